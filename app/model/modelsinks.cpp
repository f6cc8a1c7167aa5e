/*
 * Finds the main frame through a system's context, null when either is absent, and hands out
 * rising range keys from one atomic counter.
 */
#include "app/model/modelsinks.h"

#include <atomic>

#include "app/model/appcontext.h"
#include "app/model/displayseam.h"

namespace {
std::atomic<std::uint32_t> g_nextRangeKey{0x10000};
}  // namespace

IQxMainFrameSink* QxMainFrameOf(const IQxSystemSeam* system)
{
    QxAppContext* context = system ? system->GetContext() : nullptr;
    return context ? context->MainFrame() : nullptr;
}

std::uint32_t QxNextDisplayRangeKey() { return g_nextRangeKey.fetch_add(1); }
