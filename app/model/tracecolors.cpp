#include "app/model/tracecolors.h"

namespace {
const std::array<QxColorRef, kQxTraceColorCount>* g_traceColors = &kQxShallowTraceColors;

std::size_t Wrap(std::int32_t number, std::size_t count)
{
    // (n - 1) mod count, never negative (a number of 0 or below comes from
    // a bad setup and still gets a colour).
    const std::int64_t i = (static_cast<std::int64_t>(number) - 1) % static_cast<std::int64_t>(count);
    return static_cast<std::size_t>(i < 0 ? i + static_cast<std::int64_t>(count) : i);
}
}  // namespace

const std::array<QxColorRef, kQxTraceColorCount>& QxTraceColors() { return *g_traceColors; }

void QxChooseTraceColors(int screenBitsPerPixel)
{
    g_traceColors = screenBitsPerPixel >= 16 ? &kQxDeepTraceColors : &kQxShallowTraceColors;
}

void QxResetTraceColors() { g_traceColors = &kQxShallowTraceColors; }

QxColorRef QxTraceColorOf(std::int32_t number) { return QxTraceColors()[Wrap(number, kQxTraceColorCount)]; }

QxColorRef QxPrintColorOf(std::int32_t number) { return kQxPrintColors[Wrap(number, kQxPrintColorCount)]; }
