// The names by which this program is known outside its own code: the one
// place that states them. The platform layer knows no program; every entry
// of the program (its main function, cardtool, the test and benchmark
// mains) hands them over with namePlatform() before anything else runs.
#pragma once

#include "platform/debug/debug.h"
#include "platform/paths/paths.h"

namespace quillscan {

// The environment variable that names the settings folder outright (tests
// point it at a temporary folder).
inline constexpr const char* kHomeVariable = "QUILLSCAN_HOME";
// The settings folder's name below $XDG_CONFIG_HOME (or ~/.config).
inline constexpr const char* kSettingsFolder = "quillscan";
// The environment variable that switches the developer trace on.
inline constexpr const char* kDebugVariable = "QUILLSCAN_DEBUG";

inline void namePlatform()
{
    qx::setSettingsNames(kHomeVariable, kSettingsFolder);
    qx::setDebugVariable(kDebugVariable);
}

}  // namespace quillscan
