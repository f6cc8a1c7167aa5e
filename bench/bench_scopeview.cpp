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

#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/tracecolors.h"
#include "app/signals/cardcontrol.h"
#include "app/signals/directbuffer.h"
#include "bench/scratch_dir.h"
#include "bench/signal_file.h"
#include "components/include/bufcore_core.h"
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

void BM_ScopeDisplayPaint(benchmark::State& state)
{
    app();
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    // Removed however the case ends (a file that could not be written too),
    // after the channels that read from it.
    const qxbench::ScratchDir folder("bench_scopeview");
    const std::filesystem::path& dir = folder.path();
    std::vector<std::unique_ptr<QxChannel>> channels;
    for (int i = 0; i < 4; ++i) {
        const auto path = dir / ("c" + std::to_string(i) + ".sig");
        if (!qxbench::writeSignalFile(path, n)) {
            state.SkipWithError("the signal file could not be written");
            return;
        }
        channels.push_back(std::make_unique<QxChannel>(nullptr, path.string(), 1, 2147483647, 2147483647, 2147483647));
        QxChannel* c = channels.back().get();
        // The file buffer reads on request, on its own thread.
        c->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10));
        {
            const QxBufferBracket refresh(c, kQxLockShared, QxChannel::kLockBufferWait);
        }
        c->SetColor(0x00FFFFu << (i % 2 * 8), false);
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
}
BENCHMARK(BM_ScopeDisplayPaint)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
