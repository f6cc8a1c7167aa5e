// The waveform-parameter file writer, run by the buffer's save when
// SaveWFPFile is set.
#pragma once

#include <functional>

#include "components/include/bufcore_core.h"
#include "components/wfpfile/wfpfile.h"

namespace bufcore {

// Writes the parameter file of `buffer` for the signal file name as given
// to SaveAs ("trace.sig" and "trace" both give "trace.wfp"): the parameters
// chosen in the buffer's ranges (range 1 takes the union of the others'
// checks and keeps it), measured with the histogram references for every
// record, or for every time-stamp event of a single record.
// S_OK: written. S_FALSE: nothing chosen, no file. E_INVALIDARG: an empty
// file name (nothing is touched). E_FAIL: the entry block
// is too large or the file cannot be written; the failure of a range,
// parameter or record call it makes is returned as it is (no file).
HRESULT WriteParameterFile(ITarnBuffer* buffer, BSTR fileName);

// The writer with its seams, for tests: the record switch and the clock.
struct WfpWriteHooks {
    std::function<HRESULT(ITarnBuffer*, LONG)> setRecord;  // default: put_CurrentRecord
    std::function<wfp::FileTime()> now;                    // default: the system clock in UTC
};
HRESULT WriteParameterFile(ITarnBuffer* buffer, BSTR fileName, const WfpWriteHooks& hooks);

// The parameter file's name for a signal file name: a name ending in ".sig"
// gets ".wfp" in its place, a name without ".wfp" at its end gets ".wfp"
// appended.
std::u16string parameterFileName(std::u16string_view sigName);

}  // namespace bufcore
