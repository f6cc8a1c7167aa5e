// Every benchmark executable names the program to the platform layer before
// its benchmarks run, as the program's own entry does.
#include "app/core/programnames.h"

namespace {
const bool g_named = (quillscan::namePlatform(), true);
}  // namespace
