#pragma once
// Diagnostic trace for developers: texts go to standard error only when the
// environment variable QUILLSCAN_DEBUG is set to something other than "0".

namespace qx {

bool debugOutputEnabled();
void debugOutput(const char* text);

}  // namespace qx
