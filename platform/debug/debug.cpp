/*
 * Keeps one process-wide switch, set from an environment variable, that decides whether texts
 * reach standard error.
 */
#include "platform/debug/debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qx {

namespace {
std::atomic<bool> g_enabled{false};
}  // namespace

void setDebugVariable(std::string_view name)
{
    const std::string variable(name);
    const char* v = variable.empty() ? nullptr : std::getenv(variable.c_str());
    // An unset or empty variable gives off; "00" gives on, being a different string.
    g_enabled = v && *v && std::strcmp(v, "0") != 0;
}

bool debugOutputEnabled() { return g_enabled.load(std::memory_order_relaxed); }

void debugOutput(const char* text)
{
    if (text && debugOutputEnabled())
        std::fputs(text, stderr);
}

}  // namespace qx
