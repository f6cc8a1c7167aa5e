// Painting a scope screen: the full paint pass of a view (background copy,
// traces and overlays into the copy, one block transfer to the target) and
// the background redraw (graticule and tick marks) that a resize, a colour
// change or a persistence wipe costs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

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

}  // namespace
