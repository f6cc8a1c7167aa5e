// A library that states its version with both exports.
#include "platform/module/moduleversion.h"

QX_DEFINE_MODULE_VERSION(3, 50, 968, 2)
