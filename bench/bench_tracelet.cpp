// Painting the spectrum display control: background reused, a spectrum of
// many points drawn by the graphics collection, composed off screen and
// copied out once per paint. Items are spectrum points per second.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "displaycontrol/include/tracelet.h"
#include "platform/com/dispatch.h"
#include "platform/com/object.h"

namespace {

QApplication& app()
{
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static,
    // and the application itself is never deleted.
    static int argc = 1;
    static char name[] = "bench_tracelet";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        // Set before the constructor runs, because Qt picks its platform plugin while the
        // application object is being built.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

struct Screen {
    qx::ComPtr<IDispatch> ctrl;
    qx::ComPtr<ITarnGraphics> graphics;
    qx::ComPtr<ITarnBuffer> buffer;
    qx::ComPtr<IViewObject> view;
};

// A control showing one spectrum of n points: a noise floor with peaks.
Screen makeScreen(int n)
{
    // Comes first because Qt's font and window code needs an application object, and the control
    // may use it from creation on.
    app();
    Screen s;
    CoCreateInstance(CLSID_Tracelet, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<IDispatch>(), s.ctrl.putVoid());
    qx::Variant g;
    qx::dispatchGet(s.ctrl.get(), dispid::tracelet::Graphics, &g);
    g.pdispVal->QueryInterface(qx::uuid_of<ITarnGraphics>(), s.graphics.putVoid());
    CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITarnBuffer>(),
                     s.buffer.putVoid());
    s.buffer->CreateEmpty(dtInt32, n);
    s.buffer->put_Start(0);
    s.buffer->put_Finish(n * 10.0);
    s.buffer->put_Min(-120);
    s.buffer->put_Max(0);
    s.buffer->put_SampleBits(16);
    std::intptr_t data = 0;
    s.buffer->get_Data(&data);
    auto* codes = reinterpret_cast<std::int32_t*>(data);
    // The fixed seed gives the same spectrum on each run, so timings of different runs compare.
    std::uint32_t noise = 12345;
    for (int i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
        noise = noise * 1664525u + 1013904223u;
        const double peak = (i % 997 == 0) ? 20000 : 0;
        // The shift leaves the top 12 bits, 0 to 4095, so the floor runs from 10000 to 14095; each
        // 997th point, starting with point 0, lies 20000 higher.
        codes[i] = std::int32_t(10000 + peak + double(noise >> 20));
    }
    s.graphics->Add(s.buffer.get(), nullptr);
    s.ctrl->QueryInterface(qx::uuid_of<IViewObject>(), s.view.putVoid());
    return s;
}

void BM_PaintSpectrum(benchmark::State& state)
{
    const int n = int(state.range(0));
    Screen s = makeScreen(n);
    QImage target(1000, 400, QImage::Format_RGB32);
    for (auto _ : state) {
        // Made anew in each iteration and ended at its close, since Qt lets only one painter at a
        // time be active on an image. Its set-up is therefore part of the timed work.
        QPainter p(&target);
        s.view->Draw(&p, QRect(0, 0, 1000, 400));
        benchmark::DoNotOptimize(target.constBits());
    }
    // One paint counts as n items, so the reported rate stays comparable between spectrum sizes.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PaintSpectrum)->Arg(1024)->Arg(16384)->Arg(262144)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The same with the background redrawn at every paint (grid and labels).
void BM_PaintSpectrumDirtyBackground(benchmark::State& state)
{
    const int n = int(state.range(0));
    Screen s = makeScreen(n);
    QImage target(1000, 400, QImage::Format_RGB32);
    std::int32_t colour = 0x0000FFFF;
    for (auto _ : state) {
        // Flipping the lowest bit alternates between 0xFFFE and 0xFFFF, so no put repeats the
        // colour already set. The put lies inside the timed loop and is measured with the paint.
        qx::dispatchPut(s.ctrl.get(), dispid::tracelet::GridColor, qx::Variant::i4(colour ^= 1));
        QPainter p(&target);
        s.view->Draw(&p, QRect(0, 0, 1000, 400));
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PaintSpectrumDirtyBackground)->Arg(16384)->Unit(benchmark::kMicrosecond);

}  // namespace
