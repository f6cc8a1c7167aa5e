// The spectrum window: a repaint of a spectrum view (its synchronisation
// pass and the control's synchronous repaint) beside the control's own paint
// of the same picture; the update rate of a spectrum view of four channels
// in Continuous on the emulated two-board card; and a cursor drag step
// through the control, the view's sink and the status bar beside the
// control's own step. Each figure is measured with its reference in the
// same iteration; the ratios are counters.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "app/core/programnames.h"
#include "app/display/fftframe.h"
#include "app/display/fftsink.h"
#include "app/display/fftview.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/signals/fftbuffer.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "bench/demo_app.h"
#include "components/include/bufcore_core.h"
#include "platform/paths/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A spectrum view of 1920 x 1080 without system, in its frame, whose traces
// hold result objects of `bins` float bins filled here (no worker runs).
struct Screen {
    std::unique_ptr<QxAxChildFrm> frame;
    QxAxView* view = nullptr;
};

Screen MakeScreen(int traces, int bins)
{
    qxbench::demoApplication("bench_fftview");
    Screen s;
    s.frame = std::make_unique<QxAxChildFrm>();
    s.view = new QxAxView(nullptr);
    s.frame->setView(s.view);
    s.frame->resize(1920, 1080 + s.frame->StatusBar()->sizeHint().height());
    s.frame->show();
    s.view->onInitialUpdate();
    std::uint32_t noise = 12345;
    for (int t = 0; t < traces; ++t) {
        // Each trace its own result object; the trace has no source, so its
        // spectrum buffer runs no worker.
        CAxTrace* trace = s.view->AddTrace(nullptr, 5, 0, 2 * bins, 0, 1, false);
        if (!trace)
            break;
        ITarnBuffer* result = trace->GetFFTBuffer()->GetBufferObject();
        result->CreateEmpty(dtFloat, bins);
        result->put_Start(0.0);
        result->put_Finish(5e6);
        result->put_Min(-120.0);
        result->put_Max(0.0);
        result->put_Color(0x00FFFF >> (t * 4));
        std::intptr_t data = 0;
        result->get_Data(&data);
        auto* values = reinterpret_cast<float*>(data);
        for (int i = 0; i < bins; ++i) {
            noise = noise * 1664525u + 1013904223u;
            values[i] = -100.0f + 10.0f * float(noise >> 24) / 255.0f + ((i % 9973) == 0 ? 80.0f : 0.0f) - t * 5.0f;
        }
        result->BufferChanged();
    }
    s.view->RunPass();
    QCoreApplication::processEvents();
    return s;
}

// One repaint of the view (pass and the control's synchronous repaint),
// against the control's own paint of the same picture into an image of its
// size.
void BM_RepaintSpectrum(benchmark::State& state)
{
    const int traces = int(state.range(0));
    const int bins = 1 << 20;
    Screen s = MakeScreen(traces, bins);
    QWidget* window = s.view->GetControlWindow();
    QImage target(window->size(), QImage::Format_RGB32);
    double repaint = 0.0, control = 0.0, pass = 0.0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        s.view->RedrawNow();
        const auto b = Clock::now();
        {
            QPainter p(&target);
            s.view->GetControlItem().Draw(p, target.rect());
        }
        const auto c = Clock::now();
        s.view->RunPass();
        const auto d = Clock::now();
        repaint += Seconds(b - a);
        control += Seconds(c - b);
        pass += Seconds(d - c);
        ++n;
        state.SetIterationTime(Seconds(b - a));
    }
    state.counters["repaint_ms"] = 1e3 * repaint / double(n);
    state.counters["control_paint_ms"] = 1e3 * control / double(n);
    state.counters["ratio"] = repaint / control;
    state.counters["pass_us_per_trace"] = 1e6 * pass / double(n) / traces;
    state.SetItemsProcessed(state.iterations() * std::int64_t{bins} * traces);
}
BENCHMARK(BM_RepaintSpectrum)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Continuous on the emulated two-board card: four channels of 65,536
// samples, one spectrum view of the four at 65,536 points, the system's
// refresh thread and redraw path. Passes per captured frame, frames per
// second, and the GUI thread's longest pass.
void BM_ContinuousUpdates(benchmark::State& state)
{
    qxbench::demoApplication("bench_fftview");
    for (auto _ : state) {
        QxApplication program;
        if (!program.InitInstance({"-advdemo"})) {
            state.SkipWithError("start-up failed");
            return;
        }
        QxMainFrame* frame = program.MainFrame();
        auto* system = dynamic_cast<QxSystem*>(frame->docTemplates().at(0)->documents().at(0));
        QxCard* card = system ? system->GetCard() : nullptr;
        if (!card || system->GetChannelCount() < 4) {
            state.SkipWithError("no two-board system");
            return;
        }
        card->SetPreTriggerDepth(0);
        card->SetPostTriggerDepth(65536);
        QxAxView* view = frame->OpenSpectrumView(nullptr);
        if (!view) {
            state.SkipWithError("no spectrum view");
            return;
        }
        for (int i = 0; i < 4; ++i)
            view->AddTrace(system->GetChannelAt(i)->GetBuffer(), 5, 0, 65536, 0, 1, false);
        frame->routeMainCommand(kCmdContinuous);
        // Warm up: the first frames plan the transforms.
        QElapsedTimer warm;
        warm.start();
        while (warm.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        view->ResetPassStats();
        const std::uint64_t frames0 = system->GetFrameCounter();
        const int passes0 = view->PassCount();
        const auto start = Clock::now();
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double seconds = Seconds(Clock::now() - start);
        const double frames = double(system->GetFrameCounter() - frames0);
        const double passes = double(view->PassCount() - passes0);
        state.SetIterationTime(seconds);
        state.counters["frames_per_s"] = frames / seconds;
        state.counters["passes_per_frame"] = frames > 0 ? passes / frames : 0.0;
        state.counters["longest_pass_ms"] = 1e-6 * double(view->LongestPass().count());
        frame->routeMainCommand(kCmdStop);
        frame->close();
        QElapsedTimer closing;
        closing.start();
        while (frame->isVisible() && closing.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        program.ExitInstance();
    }
}
BENCHMARK(BM_ContinuousUpdates)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// A cursor drag step: the move, the control's synchronous repaint (which
// reports the cursor) and the status bar's repaint, against the same step
// of a control with no sink and no bar.
void SendMove(QWidget* w, int x, int y)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

void Press(QWidget* w, int x, int y)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

void BM_CursorDragStep(benchmark::State& state)
{
    Screen withBar = MakeScreen(1, 4096);
    Screen plain = MakeScreen(1, 4096);
    plain.view->GetControlItem().DisconnectSink();
    plain.frame->StatusBar()->hide();
    for (Screen* s : {&withBar, &plain}) {
        s->view->Driver().EnableCursor(0, 1, nullptr);
        s->view->GetControlWindow()->repaint();
    }
    QWidget* a = withBar.view->GetControlWindow();
    QWidget* b = plain.view->GetControlWindow();
    const int x0 = a->width() / 3;
    const int y = a->height() / 2;
    Press(a, x0, y);
    Press(b, x0, y);
    CAxStatusBar* bar = withBar.frame->StatusBar();
    double full = 0.0, control = 0.0;
    std::int64_t n = 0;
    int step = 0;
    for (auto _ : state) {
        const int x = x0 + ((step++ & 1) ? 10 : -10);
        const auto t0 = Clock::now();
        SendMove(a, x, y);
        a->repaint();
        bar->repaint();
        const auto t1 = Clock::now();
        SendMove(b, x, y);
        b->repaint();
        const auto t2 = Clock::now();
        full += Seconds(t1 - t0);
        control += Seconds(t2 - t1);
        ++n;
        state.SetIterationTime(Seconds(t1 - t0));
    }
    state.counters["step_us"] = 1e6 * full / double(n);
    state.counters["control_step_us"] = 1e6 * control / double(n);
    state.counters["ratio"] = full / control;
}
BENCHMARK(BM_CursorDragStep)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
