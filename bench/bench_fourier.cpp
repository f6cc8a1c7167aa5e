// Spectrum calculation per window type against a bare transform of the same
// length (the ratio is the object's own overhead: record, window, averaging,
// output); planning is measured on its own.
#include "components/fourier/fourier_core.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

using namespace spectro;

namespace {

std::vector<std::int32_t> sourceCodes(int n)
{
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        v[std::size_t(j)] = std::int32_t(2000 * std::sin(0.01 * j) + (j * 7919) % 97);
    return v;
}

void BM_Calculate(benchmark::State& state)
{
    const int N = int(state.range(0));
    const int window = int(state.range(1));
    const auto codes = sourceCodes(N);
    const SourceSamples src{codes.data(), 32, N};
    std::vector<float> out(static_cast<std::size_t>(N / 2 + 1));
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
    for (auto _ : state) {
        e.prepare(s);
        benchmark::DoNotOptimize(e.run(src, factor, out.data(), nullptr));
    }
    state.SetItemsProcessed(state.iterations() * N);
    state.SetLabel("window " + std::to_string(window));
}

void BM_BareTransform(benchmark::State& state)
{
    const int N = int(state.range(0));
    float* in = allocFloats(std::size_t(N) + 1);
    float* out = allocFloats(std::size_t(N) + 1);
    const auto codes = sourceCodes(N);
    for (int j = 0; j < N; ++j)
        in[j] = float(codes[std::size_t(j)]);
    R2HCPlan plan;
    plan.create(N, in, out);
    for (auto _ : state) {
        plan.execute(in, out);
        benchmark::DoNotOptimize(out[1]);
    }
    state.SetItemsProcessed(state.iterations() * N);
    plan.reset();
    freeFloats(in);
    freeFloats(out);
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

BENCHMARK(BM_Calculate)->Apply(sizesAndWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTransform)->Arg(1 << 16)->Arg(1 << 20)->Arg(4194304)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Planning)->Arg(1 << 16)->Arg(1 << 20)->Arg(4194304)->Unit(benchmark::kMillisecond);
