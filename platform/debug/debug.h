#pragma once
// Diagnostic trace for developers: texts go to standard error only when the
// environment variable the program names (setDebugVariable) is set to
// something other than "0". The platform layer knows no program: until the
// program names its variable, the trace is off.
#include <string_view>

namespace qx {

// Names the variable and reads it now; the program calls it once at start.
void setDebugVariable(std::string_view name);
bool debugOutputEnabled();
void debugOutput(const char* text);

}  // namespace qx
