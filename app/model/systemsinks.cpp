#include "app/model/systemsinks.h"

#include <atomic>

namespace {
std::atomic<IQxSystemUiSink*> gSystemUiSink{nullptr};
}  // namespace

IQxSystemUiSink* QxSetSystemUiSink(IQxSystemUiSink* sink) { return gSystemUiSink.exchange(sink); }
IQxSystemUiSink* QxSystemUiSink() { return gSystemUiSink.load(); }
