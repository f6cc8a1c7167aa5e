// Statistics over a stretch of samples (minimum, maximum, mean) per sample
// type, in samples per second, on 1M and 64M samples, side by side with a
// memcpy of the same bytes (bench/side_by_side.h): "vs_memcpy" is the
// statistic's speed as a fraction of memcpy's (the machine may be shared;
// read the ratio, not the time).
#include <benchmark/benchmark.h>

#include "bench/side_by_side.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "components/buffers/bufnumeric.h"

namespace {

using namespace bufcore::numeric;

template <class T>
const std::vector<T>& samples(std::int64_t n)
{
    static std::vector<T> data;
    if (std::int64_t(data.size()) != n) {
        data.assign(std::size_t(n), T{});
        std::mt19937 rng(7);
        for (auto& v : data)
            v = static_cast<T>(rng() % 2000) - static_cast<T>(900);
    }
    return data;
}

// One statistic (mode) per call, as the buffer's Min, Max and Mean read them.
template <class T, std::int32_t Type>
void BM_Statistic(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const auto mode = static_cast<std::int32_t>(state.range(1));
    const auto& data = samples<T>(n);
    const SampleSpan span{data.data(), Type, n};
    const CodeScale scale{12, -1.0, 1.0};
    qxbench::MemcpyBaseline copy(data.data(), data.size() * sizeof(T));
    qxbench::sideBySide(
        state, "vs_memcpy", qxbench::Ratio::SpeedOfBaseline,
        [&] { benchmark::DoNotOptimize(statistic(span, 0, n - 1, mode, scale)); }, copy);
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * std::int64_t(sizeof(T)));
    state.SetLabel(mode == StatMin ? "min" : mode == StatMax ? "max" : "mean");
}

// All three at once from one pass, as the drawing uses them.
template <class T, std::int32_t Type>
void BM_SumStretch(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const auto& data = samples<T>(n);
    const SampleSpan span{data.data(), Type, n};
    qxbench::MemcpyBaseline copy(data.data(), data.size() * sizeof(T));
    qxbench::sideBySide(
        state, "vs_memcpy", qxbench::Ratio::SpeedOfBaseline,
        [&] { benchmark::DoNotOptimize(sumStretch(span, 0, n - 1)); }, copy);
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * std::int64_t(sizeof(T)));
}

constexpr std::int64_t k1M = 1 << 20;
constexpr std::int64_t k64M = std::int64_t(64) << 20;

void sizesAndModes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t n : {k1M, k64M})
        for (std::int64_t m : {StatMin, StatMax, StatMean})
            b->Args({n, m});
}

#define QX_STAT_BENCH(T, Type)                                                                              \
    BENCHMARK(BM_Statistic<T, Type>)->Apply(sizesAndModes)->UseManualTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK(BM_SumStretch<T, Type>)->Arg(k1M)->Arg(k64M)->UseManualTime()->Unit(benchmark::kMillisecond)

QX_STAT_BENCH(std::uint8_t, dtInt8);
QX_STAT_BENCH(std::int16_t, dtInt16);
QX_STAT_BENCH(std::int32_t, dtInt32);
QX_STAT_BENCH(float, dtFloat);
QX_STAT_BENCH(double, dtDouble);

}  // namespace
