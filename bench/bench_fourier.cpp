// Spectrum calculation per window type side by side with a bare transform
// of the same length by the best plan (the measured one the spectrum uses
// too): "vs_bare" is the calculation's time in bare transforms (the
// object's own overhead: record, window, averaging, output). The measured
// plan against the estimated one, and planning, are measured on their own.
//
// The measured plans come from the background planner, whose wisdom is
// kept in a folder of the system's temporary folder, so that a second run
// does not measure again.
#include "components/fourier/fourier_core.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/scratch_dir.h"
#include "bench/side_by_side.h"

using namespace spectro;

namespace {

// Before the first plan: the wisdom folder.
const bool wisdomSet = [] {
    spectro::plans::setWisdomFile(qxbench::scratchDir("qx-bench-spectra") / "spectrum-plans.wisdom");
    return true;
}();

std::vector<std::int32_t> sourceCodes(int n)
{
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        v[std::size_t(j)] = std::int32_t(2000 * std::sin(0.01 * j) + (j * 7919) % 97);
    return v;
}

std::shared_ptr<const Plan> measuredPlan(benchmark::State& state, int n)
{
    auto plan = plans::waitMeasured(n, std::chrono::minutes(5));
    if (!plan)
        state.SkipWithError("no measured plan");
    return plan;
}

void BM_Calculate(benchmark::State& state)
{
    const int N = int(state.range(0));
    const int window = int(state.range(1));
    const auto codes = sourceCodes(N);
    const SourceSamples src{codes.data(), 32, N};
    std::vector<float> out(static_cast<std::size_t>(N / 2 + 1));
    const auto plan = measuredPlan(state, N);
    if (!plan)
        return;
    SpectrumEngine e;
    SpectrumEngine::Settings s;
    s.size = N;
    s.window = window;
    if (e.prepare(s) != SpectrumEngine::PlanStatus::Ready) {
        state.SkipWithError("planning failed");
        return;
    }
    const double factor = scaleFactor(OutDBfs, 12, -1, 1, 0);
    e.run(src, factor, out.data(), nullptr);  // window table cached, as in use
    float* in = allocFloats(std::size_t(N) + 1);
    float* bare = allocFloats(std::size_t(N) + 1);
    std::copy(e.record(), e.record() + N, in);
    qxbench::sideBySide(
        state, "vs_bare", qxbench::Ratio::TimesBaseline,
        [&] {
            e.prepare(s);
            benchmark::DoNotOptimize(e.run(src, factor, out.data(), nullptr));
        },
        [&] {
            plan->execute(in, bare);
            benchmark::DoNotOptimize(bare[1]);
        });
    state.counters["measured_plan"] = e.measuredPlan() ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * N);
    state.SetLabel("window " + std::to_string(window));
    freeFloats(in);
    freeFloats(bare);
}

// The measured plan side by side with the estimated one of the same length:
// "vs_estimate" is its time in estimated-plan times.
void BM_MeasuredTransform(benchmark::State& state)
{
    const int N = int(state.range(0));
    const auto plan = measuredPlan(state, N);
    if (!plan)
        return;
    float* in = allocFloats(std::size_t(N) + 1);
    float* out = allocFloats(std::size_t(N) + 1);
    float* out2 = allocFloats(std::size_t(N) + 1);
    const auto codes = sourceCodes(N);
    for (int j = 0; j < N; ++j)
        in[j] = float(codes[std::size_t(j)]);
    // The estimate as a first run makes it: FFTW would otherwise take the
    // measured wisdom it holds for an estimate too.
    R2HCPlan estimated;
    std::string wisdom;
    {
        std::lock_guard<R2HCPlan::PlannerLock> lock(R2HCPlan::plannerMutex());
        if (char* text = fftwf_export_wisdom_to_string()) {
            wisdom = text;
            std::free(text);
        }
        fftwf_forget_wisdom();
    }
    estimated.create(N, in, out2);
    {
        std::lock_guard<R2HCPlan::PlannerLock> lock(R2HCPlan::plannerMutex());
        fftwf_import_wisdom_from_string(wisdom.c_str());
    }
    qxbench::sideBySide(
        state, "vs_estimate", qxbench::Ratio::TimesBaseline,
        [&] {
            plan->execute(in, out);
            benchmark::DoNotOptimize(out[1]);
        },
        [&] {
            estimated.execute(in, out2);
            benchmark::DoNotOptimize(out2[1]);
        });
    state.SetItemsProcessed(state.iterations() * N);
    estimated.reset();
    freeFloats(in);
    freeFloats(out);
    freeFloats(out2);
}

void BM_Planning(benchmark::State& state)
{
    const int N = int(state.range(0));
    float* in = allocFloats(std::size_t(N) + 1);
    float* out = allocFloats(std::size_t(N) + 1);
    for (auto _ : state) {
        R2HCPlan plan;
        benchmark::DoNotOptimize(plan.create(N, in, out));
    }
    state.SetItemsProcessed(state.iterations() * N);
    freeFloats(in);
    freeFloats(out);
}

void sizesAndWindows(benchmark::internal::Benchmark* b)
{
    for (int n : {1 << 16, 1 << 20, 4194304})
        for (int w = WinRect; w <= WinBlackmanHarris; ++w)
            b->Args({n, w});
}

}  // namespace

BENCHMARK(BM_Calculate)->Apply(sizesAndWindows)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasuredTransform)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Arg(4194304)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Planning)->Arg(1 << 16)->Arg(1 << 20)->Arg(4194304)->Unit(benchmark::kMillisecond);
