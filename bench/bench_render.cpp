// Rendering a buffer into a 1000-pixel-wide graphic: the column computation
// reads every sample once, so it should run at memory speed. Each runs side
// by side with a memcpy of the samples (bench/side_by_side.h): "vs_memcpy"
// is its speed as a fraction of memcpy's.
#include "components/buffers/render_points.h"

#include <benchmark/benchmark.h>

#include "bench/side_by_side.h"

#include <cstring>
#include <vector>

#include "components/include/bufcore_graphics.h"
#include "platform/com/object.h"

using namespace qx::render;

namespace {

void BM_RenderColumns(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    const bool mean = state.range(1) != 0;
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        v[std::size_t(i)] = std::int32_t((std::uint32_t(i) * 2654435761u) >> 20) - 2048;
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
    qxbench::MemcpyBaseline copy(v.data(), v.size() * sizeof(v[0]));
    qxbench::sideBySide(
        state, "vs_memcpy", qxbench::Ratio::SpeedOfBaseline,
        [&] {
            const PointResult res = computePoints(s, r, pts.data(), pts.size());
            benchmark::DoNotOptimize(res.points);
            benchmark::ClobberMemory();
        },
        copy);
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * 4);
    state.SetLabel(mean ? "mean" : "min/max");
}

// The whole path a display takes: the graphic asks its buffer to render
// (object lock, typed statistics per column) into its point array.
void BM_RenderGraphic(benchmark::State& state)
{
    const LONG n = LONG(state.range(0));
    qx::ComPtr<ITarnBuffer> b;
    qx::ComPtr<ITarnGraphic> g;
    if (FAILED(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITarnBuffer>(),
                                b.putVoid())) ||
        FAILED(CoCreateInstance(CLSID_TarnGraphic, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITarnGraphic>(),
                                g.putVoid())) ||
        FAILED(b->CreateEmpty(dtInt32, n))) {
        state.SkipWithError("cannot create the objects");
        return;
    }
    std::intptr_t data = 0;
    b->get_Data(&data);
    auto* p = reinterpret_cast<std::int32_t*>(data);
    for (LONG i = 0; i < n; ++i)
        p[i] = std::int32_t((std::uint32_t(i) * 2654435761u) >> 20) - 2048;
    b->put_Start(0.0);
    b->put_Finish(double(n));
    b->put_Min(-1.0);
    b->put_Max(1.0);
    g->put_Buffer(b.get());
    qx::ComPtr<IViewObjectEx> view;
    g->QueryInterface(qx::uuid_of<IViewObjectEx>(), view.putVoid());
    view->SetObjectRects(QRect(0, 0, 1000, 400), QRect(0, 0, 1000, 400));
    b->RenderGraphic(g.get());  // makes the point array
    qxbench::MemcpyBaseline copy(p, std::size_t(n) * sizeof(p[0]));
    qxbench::sideBySide(
        state, "vs_memcpy", qxbench::Ratio::SpeedOfBaseline,
        [&] { benchmark::DoNotOptimize(b->RenderGraphic(g.get())); }, copy);
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
    state.SetBytesProcessed(state.iterations() * std::int64_t(n) * 4);
}

}  // namespace

BENCHMARK(BM_RenderGraphic)->Arg(1 << 20)->Arg(64 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderColumns)
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({64 << 20, 0})
    ->Args({64 << 20, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
