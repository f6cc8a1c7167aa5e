// Statistics over a stretch of samples (minimum, maximum, mean) per sample
// type, in samples per second, on 1M and 64M samples.
#include <benchmark/benchmark.h>

#include <cstdint>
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

template <class T, std::int32_t Type>
void BM_Statistics(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const auto& data = samples<T>(n);
    const SampleSpan span{data.data(), Type, n};
    const CodeScale scale{12, -1.0, 1.0};
    for (auto _ : state) {
        double mn = statistic(span, 0, n - 1, StatMin, scale);
        double mx = statistic(span, 0, n - 1, StatMax, scale);
        double mean = statistic(span, 0, n - 1, StatMean, scale);
        benchmark::DoNotOptimize(mn + mx + mean);
    }
    // Each pass reads the stretch three times (one statistic each).
    state.SetItemsProcessed(state.iterations() * n * 3);
    state.SetBytesProcessed(state.iterations() * n * 3 * std::int64_t(sizeof(T)));
}

// All three at once from one pass, as the measurements use them.
template <class T, std::int32_t Type>
void BM_SumStretch(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const auto& data = samples<T>(n);
    const SampleSpan span{data.data(), Type, n};
    for (auto _ : state) {
        StretchSums s = sumStretch(span, 0, n - 1);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * std::int64_t(sizeof(T)));
}

constexpr std::int64_t k1M = 1 << 20;
constexpr std::int64_t k64M = std::int64_t(64) << 20;

BENCHMARK(BM_Statistics<std::uint8_t, dtInt8>)->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Statistics<std::int16_t, dtInt16>)->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Statistics<std::int32_t, dtInt32>)->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Statistics<float, dtFloat>)->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Statistics<double, dtDouble>)->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumStretch<std::int16_t, dtInt16>)->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumStretch<std::int32_t, dtInt32>)->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumStretch<float, dtFloat>)->Arg(k1M)->Arg(k64M)->Unit(benchmark::kMillisecond);

}  // namespace
