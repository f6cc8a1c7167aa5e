#include "platform/debug/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx {

bool debugOutputEnabled()
{
    static const bool on = [] {
        const char* v = std::getenv("QUILLSCAN_DEBUG");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return on;
}

void debugOutput(const char* text)
{
    if (text && debugOutputEnabled())
        std::fputs(text, stderr);
}

}  // namespace qx
