/*
 * Supplies the level that run() in the header dispatches on: the processor's own, detected once,
 * or a lower limit that can be changed at any time.
 */
#include "components/buffers/simd_dispatch.h"

#include <atomic>

namespace bufcore::simd {

namespace {

Level detected() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2"))
        return Level::Avx2;
#endif
    return Level::Baseline;
}

std::atomic<int>& limitSlot()
{
    // Starts at the top level, so the processor alone decides until limit() is called.
    static std::atomic<int> slot{static_cast<int>(Level::Avx2)};
    return slot;
}

}  // namespace

Level level() noexcept
{
    static const Level cpu = detected();
    const int lim = limitSlot().load(std::memory_order_relaxed);
    return static_cast<Level>(lim < static_cast<int>(cpu) ? lim : static_cast<int>(cpu));
}

void limit(Level l) noexcept { limitSlot().store(static_cast<int>(l), std::memory_order_relaxed); }

}  // namespace bufcore::simd
