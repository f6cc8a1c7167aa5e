// The version of the setup resource library, stated in the library itself
// (the internal code is linked into tests as well).
#include "platform/module/moduleversion.h"

QX_DEFINE_SUITE_FILE_VERSION()
