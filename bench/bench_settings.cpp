// Settings-tree hot paths: a restore declares and reads some 17,000 leaves
// per system (16 displays x 61 traces x 15 keys and more), a save writes
// every set leaf; the engineering texts are formatted on every repaint of a
// property page.
#include <benchmark/benchmark.h>

#include "app/core/programnames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/helpers.h"
#include "app/core/settings.h"
#include "bench/scratch_dir.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace {

constexpr int kDisplays = 16;
constexpr int kTraces = 61;
constexpr int kKeys = 15;
// Per-iteration item count for the three tree benchmarks: 16 x 61 x 15 = 14,640. It must match the
// loops in declare(), or the reported items per second are wrong. The braces widen the first
// factor, so the whole product is computed in 64 bits.
constexpr std::int64_t kLeaves = std::int64_t{kDisplays} * kTraces * kKeys;

// Declares one system's display tree; with `set`, every leaf gets a value.
void declare(QxCompositeSettingValue& root, bool set)
{
    auto* sys = new QxCompositeSettingValue("System 00", &root);
    for (int d = 0; d < kDisplays; ++d) {
        auto* disp = new QxCompositeSettingValue(qx::format("Display %02d", d), sys);
        for (int t = 0; t < kTraces; ++t) {
            auto* trace = new QxCompositeSettingValue(qx::format("Trace %02d", t), disp);
            for (int k = 0; k < kKeys; ++k) {
                // The default is the largest finite double, which no set value can equal: 0.1 * k
                // + t runs from 0 to 61.4 (k = 14, t = 60). Every leaf set here therefore differs
                // from its default.
                auto* v = new QxDoubleSettingValue(qx::format("Key%d", k), trace, 1.7976931348623157e308);
                if (set)
                    v->SetValue(0.1 * k + t);
            }
        }
    }
}

// The first call also points the home variable at the scratch directory, replacing any inherited
// value; later calls only return the path. The spelled-out return type keeps the lambda from
// returning a copy of the path.
const std::filesystem::path& benchDir()
{
    static const std::filesystem::path& dir = []() -> const std::filesystem::path& {
        const std::filesystem::path& d = qxbench::scratchDir("qxbench-settings");
        setenv(quillscan::kHomeVariable, d.c_str(), 1);
        return d;
    }();
    return dir;
}

// Written once per process, on the first call, with a value in every leaf.
const std::string& setupFile()
{
    static const std::string file = [] {
        const std::string f = (benchDir() / "setup.ini").string();
        QxSetupConfiguration config(f, "Application");
        declare(config.Root(), true);
        config.Write();
        return f;
    }();
    return file;
}

// The tree is built once, ahead of the loop, so only Write() is timed, each pass writing the same
// leaves to the same file.
void BM_SetupWrite(benchmark::State& state)
{
    const std::string file = (benchDir() / "write.ini").string();
    QxSetupConfiguration config(file, "Application");
    declare(config.Root(), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(config.Write());
    state.SetItemsProcessed(state.iterations() * kLeaves);
}
BENCHMARK(BM_SetupWrite)->Unit(benchmark::kMillisecond);

void BM_SetupDeclareAndRead(benchmark::State& state)
{
    // Fetched before the loop so that creating the file is not timed.
    const std::string& file = setupFile();
    for (auto _ : state) {
        QxSetupConfiguration config(file, "Application");
        // Declared without values, so what the leaves hold after Read() does not come from
        // declare(). The configuration is new in each pass, so its construction and destruction
        // are timed too.
        declare(config.Root(), false);
        config.Read();
        benchmark::DoNotOptimize(config.Root().IsLoaded());
    }
    state.SetItemsProcessed(state.iterations() * kLeaves);
}
BENCHMARK(BM_SetupDeclareAndRead)->Unit(benchmark::kMillisecond);

void BM_RegistryWrite(benchmark::State& state)
{
    // Called only for its side effect: the home variable must be set before the configuration is
    // made and written.
    benchDir();
    QxSetupConfiguration config("", "Application");
    declare(config.Root(), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(config.Write());
    state.SetItemsProcessed(state.iterations() * kLeaves);
}
BENCHMARK(BM_RegistryWrite)->Unit(benchmark::kMillisecond);

void BM_RectTextRoundTrip(benchmark::State& state)
{
    QxRect r{-120, 35, 1919, 1079};
    for (auto _ : state) {
        const std::string t = QxSettingText::FormatRect(r);
        // The parsed rectangle is the next pass's input, which chains the passes together.
        r = QxSettingText::ParseRect(t);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RectTextRoundTrip);

// The text form of a real leaf, written and read back: the shortest exact
// form the settings write, interleaved with the twenty fixed decimals they
// wrote before (the reference); counter fixed_over_shortest > 1 means the
// shortest form is the faster one.
void BM_RealTextRoundTrip(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kValues = 1024;
    std::vector<double> values(kValues);
    // Exponents cycle from -20 to 19, mixing tiny and huge values: i = 0 gives 1e-20, i = 25 gives
    // 3.5 x 10^5.
    for (int i = 0; i < kValues; ++i)
        values[std::size_t(i)] = (0.1 * i + 1.0) * std::pow(10.0, (i % 40) - 20);
    std::vector<double> shortest, fixed;
    double sink = 0;
    for (auto _ : state) {
        // Both forms are timed back to back within one pass, so slow drifts in machine load affect
        // them alike.
        const auto t0 = Clock::now();
        for (double v : values)
            sink += QxSettingText::ParseDouble(QxSettingText::FormatDouble(v));
        const auto t1 = Clock::now();
        for (double v : values)
            sink += QxSettingText::ParseDouble(qx::formatFixed(v, 20));
        const auto t2 = Clock::now();
        // Only the shortest form counts as the benchmark's time; the fixed form shows up solely in
        // the ratio.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        shortest.push_back(std::chrono::duration<double>(t1 - t0).count());
        fixed.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    benchmark::DoNotOptimize(sink);
    // Reorders the samples in place and needs at least one. With an even count it takes the upper
    // middle: index 2 of 4.
    const auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double s = median(shortest), f = median(fixed);
    state.SetItemsProcessed(state.iterations() * kValues);
    if (s > 0)
        state.counters["fixed_over_shortest"] = f / s;
}
BENCHMARK(BM_RealTextRoundTrip)->UseManualTime();

void BM_FormatEngineeringValue(benchmark::State& state)
{
    double v = 1.234e-7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatEngineeringValue(v, "S/s"));
        // Growing by 1.7 varies the magnitude from call to call; after 96 steps the value passes
        // 1e15 and starts over.
        v *= 1.7;
        if (v > 1e15)
            v = 1.234e-7;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatEngineeringValue);

void BM_ParseTimeText(benchmark::State& state)
{
    // Covers a unit after a space, a two-byte UTF-8 micro sign, a unit without a space and no unit
    // at all. The mask below relies on there being exactly four texts: i = 5 picks index 1.
    const std::string texts[] = {"5 ms", "2.5 \xC2\xB5s", "100ns", "1.5"};
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseTimeText(texts[i++ & 3]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseTimeText);

}  // namespace
