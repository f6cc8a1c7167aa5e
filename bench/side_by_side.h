// Side-by-side timing of a hot path and its baseline (a memcpy of the same
// bytes, a bare transform, a plain write): both run in every iteration, one
// right after the other and in alternating order, so that both see the same
// machine. The ratio a benchmark prints is the median of the per-iteration
// ratios; with --benchmark_repetitions the "_median" aggregate is the median
// over repetitions too. The iteration time is the path's own.
//
// Besides the wall-clock ratio, <ratio>_cpu gives the same ratio of the
// thread's processor time: on a machine that other work keeps busy a
// thread is preempted now and then, which lengthens whichever of the two
// was running; its processor time (stalls for memory included) is what
// the path itself costs.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace qxbench {

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1)
        return *mid;
    const double upper = *mid;
    const double lower = *std::max_element(v.begin(), mid);
    return (lower + upper) / 2.0;
}

enum class Ratio {
    // baseline time / path time: the path's speed as a fraction of the
    // baseline's (vs_memcpy: 0.5 means half the speed of memcpy).
    SpeedOfBaseline,
    // path time / baseline time: how many baselines the path costs
    // (vs_bare: 1.2 means 20 % over the bare transform).
    TimesBaseline,
};

// Runs path() and baseline() once each per iteration and sets the counters
// <ratioName> (median of the per-iteration ratios), path_ms and base_ms
// (medians).
inline double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs path() and baseline() once each per iteration and sets the counters
// <ratioName> (median of the per-iteration ratios of wall-clock times),
// <ratioName>_cpu (the same of processor times), path_ms and base_ms
// (medians of the wall-clock times).
template <class Path, class Baseline>
void sideBySide(benchmark::State& state, const char* ratioName, Ratio kind, Path&& path, Baseline&& baseline)
{
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    std::vector<double> pathTimes, baseTimes, ratios, cpuRatios;
    auto ratio = [kind](double tp, double tb) { return kind == Ratio::SpeedOfBaseline ? tb / tp : tp / tb; };
    bool pathFirst = true;
    for (auto _ : state) {
        double tp = 0.0, tb = 0.0, cp = 0.0, cb = 0.0;
        if (pathFirst) {
            const double c0 = threadSeconds();
            const auto t0 = Clock::now();
            path();
            const auto t1 = Clock::now();
            const double c1 = threadSeconds();
            baseline();
            const auto t2 = Clock::now();
            const double c2 = threadSeconds();
            tp = seconds(t1 - t0);
            tb = seconds(t2 - t1);
            cp = c1 - c0;
            cb = c2 - c1;
        } else {
            const double c0 = threadSeconds();
            const auto t0 = Clock::now();
            baseline();
            const auto t1 = Clock::now();
            const double c1 = threadSeconds();
            path();
            const auto t2 = Clock::now();
            const double c2 = threadSeconds();
            tb = seconds(t1 - t0);
            tp = seconds(t2 - t1);
            cb = c1 - c0;
            cp = c2 - c1;
        }
        pathFirst = !pathFirst;
        state.SetIterationTime(tp);
        pathTimes.push_back(tp);
        baseTimes.push_back(tb);
        if (tp > 0.0 && tb > 0.0)
            ratios.push_back(ratio(tp, tb));
        if (cp > 0.0 && cb > 0.0)
            cpuRatios.push_back(ratio(cp, cb));
    }
    state.counters[ratioName] = median(ratios);
    state.counters[std::string(ratioName) + "_cpu"] = median(cpuRatios);
    state.counters["path_ms"] = median(pathTimes) * 1e3;
    state.counters["base_ms"] = median(baseTimes) * 1e3;
}

// A memcpy of `bytes` bytes from src into a destination buffer, touched
// beforehand so that no page fault lands in a timed copy. The destination
// is kept for the whole run (a benchmark function runs several times), so
// that setting up does not fault in hundreds of megabytes each time.
class MemcpyBaseline {
public:
    MemcpyBaseline(const void* src, std::size_t bytes) : src_(src), bytes_(bytes)
    {
        static std::vector<unsigned char> destination;
        if (destination.size() < bytes)
            destination.resize(bytes);
        dst_ = destination.data();
        if (bytes)
            std::memcpy(dst_, src_, bytes);
    }
    void operator()()
    {
        if (bytes_)
            std::memcpy(dst_, src_, bytes_);
        benchmark::ClobberMemory();
    }

private:
    const void* src_;
    std::size_t bytes_;
    unsigned char* dst_ = nullptr;
};

}  // namespace qxbench
