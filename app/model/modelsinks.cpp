#include "app/model/modelsinks.h"

#include <atomic>

#include "app/model/displayseam.h"

namespace {
std::atomic<IQxMainFrameSink*> g_mainFrame{nullptr};
std::atomic<std::uint32_t> g_nextRangeKey{0x10000};
}  // namespace

IQxMainFrameSink* QxSetMainFrameSink(IQxMainFrameSink* sink) { return g_mainFrame.exchange(sink); }
IQxMainFrameSink* QxMainFrameSink() { return g_mainFrame.load(); }

std::uint32_t QxNextDisplayRangeKey() { return g_nextRangeKey.fetch_add(1); }
