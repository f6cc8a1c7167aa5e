// The stand-in control's class, registered in the test program.
#include "tests/app/display/fft_standin.h"

using spectrumtest::StandInControl;
QX_COM_CLASS(StandInControl, spectrumtest::CLSID_StandInTracelet, "QuillscanTest.StandIn.1", "Stand-in control");
