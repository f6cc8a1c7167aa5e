// Compiled into the executables whose main function is not ours (benchmarks,
// fuzz targets): names the program to the platform layer before main runs,
// as the program's own entry does first thing.
#include "app/core/programnames.h"

namespace {
const bool g_named = (quillscan::namePlatform(), true);
}  // namespace
