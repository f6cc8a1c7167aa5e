// Rendering a buffer into a 1000-pixel-wide graphic: the column computation
// reads every sample once, so it should run at memory speed.
#include "components/buffers/render_points.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace qx::render;

namespace {

void BM_RenderColumns(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const bool mean = state.range(1) != 0;
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        v[std::size_t(i)] = std::int32_t((i * 2654435761u) >> 20) - 2048;
    SampleView s;
    s.data = v.data();
    s.type = 32;
    s.size = n;
    s.start = 0.0;
    s.finish = double(n);  // one time unit per sample
    s.min = -1;
    s.max = 1;
    PointRequest r;
    r.width = 1000;
    r.height = 400;
    r.t0 = 0;
    r.t1 = double(n);
    r.vTop = 1;
    r.vBottom = -1;
    r.mode = mean ? PointMode::Mean : PointMode::MinMax;
    std::vector<QPoint> pts(pointCapacityFor(r.width));
    for (auto _ : state) {
        const PointResult res = computePoints(s, r, pts.data(), pts.size());
        benchmark::DoNotOptimize(res.points);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * 4);
    state.SetLabel(mean ? "mean" : "min/max");
}

}  // namespace

BENCHMARK(BM_RenderColumns)
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({64 << 20, 0})
    ->Args({64 << 20, 1})
    ->Unit(benchmark::kMillisecond);
