// Test module: counts its loads in the environment so that a test can tell
// whether a query loaded it.
#include <cstdio>
#include <cstdlib>

namespace {
struct CountLoads {
    CountLoads()
    {
        const char* v = std::getenv("QX_MODPROBE_LOADS");
        int n = v ? std::atoi(v) : 0;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", n + 1);
        setenv("QX_MODPROBE_LOADS", buf, 1);
    }
} countLoads;
}  // namespace

extern "C" __attribute__((visibility("default"))) int qx_modprobe_value() { return 42; }
