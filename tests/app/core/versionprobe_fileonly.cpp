// A library that states its version with the file-version export only.
#include "platform/module/moduleversion.h"

QX_DEFINE_FILE_VERSION(2, 7, 1, 0)
