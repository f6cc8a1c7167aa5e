// Painting a scope screen: the full paint pass of a view (background copy,
// traces and overlays into the copy, one block transfer to the target), the
// background redraw (graticule and tick marks) that a resize, a colour
// change or a persistence wipe costs, and the full pass of a scope display
// with four deep signal-file traces (points built per pixel column).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/core/model/channel.h"
#include "app/core/model/tracecolors.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "platform/paths/paths.h"

#include "app/display/scopeview.h"
#include "platform/gfx/gfx.h"

namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "bench_scopeview";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

class BenchView final : public QxView {
public:
    BenchView() : QxView(nullptr) {}
    QxViewKind GetViewKind() const override { return QxViewKind::Other; }
};

void BM_ScopeViewPaint(benchmark::State& state)
{
    app();
    const int w = static_cast<int>(state.range(0));
    const int h = w * 3 / 4;
    BenchView view;
    view.resize(w, h);
    view.ResizeScreen(w, h);
    QImage window(w, h, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&window);
        qx::prepareAliased(p);
        benchmark::DoNotOptimize(view.OnDraw(p));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(window.sizeInBytes()));
}
BENCHMARK(BM_ScopeViewPaint)->Arg(800)->Arg(1600);

void BM_ScopeViewBackground(benchmark::State& state)
{
    app();
    const int w = static_cast<int>(state.range(0));
    const int h = w * 3 / 4;
    BenchView view;
    view.resize(w, h);
    view.ResizeScreen(w, h);
    for (auto _ : state)
        view.DrawBackground(nullptr);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScopeViewBackground)->Arg(800)->Arg(1600);

// A signal file of one record of `n` two-byte samples (a triangle wave),
// the trigger at a quarter.
void WriteSignalFile(const std::filesystem::path& path, std::int32_t n)
{
    std::string h(512, '\0');
    const auto put = [&h](std::size_t off, const void* v, std::size_t k) { std::memcpy(&h[off], v, k); };
    const auto put16 = [&put](std::size_t off, std::int16_t v) { put(off, &v, 2); };
    const auto put32 = [&put](std::size_t off, std::int32_t v) { put(off, &v, 4); };
    std::memcpy(&h[0], "Qx V.3.00", 9);
    h[14] = '\r', h[15] = '\n', h[25] = '\r', h[26] = '\n', h[283] = '\r', h[284] = '\n';
    put16(287, 47);
    put32(291, n);
    put32(301, n);
    put32(313, 0);
    put32(317, n / 4);
    put32(321, n - 1);
    put16(339, 1);
    put16(341, 0);
    const float interval = 1024.0f;
    put(359, &interval, 4);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        samples[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>((i % 2000 < 1000 ? i % 1000 : 1000 - i % 1000) - 500);
    std::ofstream f(path, std::ios::binary);
    f << h;
    f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

void BM_ScopeDisplayPaint(benchmark::State& state)
{
    app();
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::filesystem::path dir = qx::makeTempDir("bench_scopeview");
    std::vector<std::unique_ptr<QxChannel>> channels;
    for (int i = 0; i < 4; ++i) {
        const auto path = dir / ("c" + std::to_string(i) + ".sig");
        WriteSignalFile(path, n);
        channels.push_back(std::make_unique<QxChannel>(nullptr, path.string(), 0, 2147483647, 2147483647, 2147483647));
    }
    {
        QxDisplay display(nullptr);
        display.resize(1000, 800);
        display.ResizeScreen(1000, 800);
        for (auto& c : channels)
            display.AddChannelTrace(c.get(), true);
        const QxTrace* t = display.GetTrace(0);
        display.GetTimeBase().SetValue(static_cast<float>((t->GetEndTime() - t->GetStartTime()) / 10));
        display.ApplyTimeBase(0.0, false, false);
        display.SetStartTime(t->GetStartTime());
        QImage window(1000, 800, QImage::Format_RGB32);
        for (auto _ : state) {
            QPainter p(&window);
            qx::prepareAliased(p);
            benchmark::DoNotOptimize(display.OnDraw(p));
        }
        if (display.GetDrawnTraceCount() != 4)
            state.SkipWithError("not every trace was drawn");
        state.SetItemsProcessed(state.iterations() * 4 * n);
    }
    channels.clear();
    QxResetTraceColors();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ScopeDisplayPaint)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
