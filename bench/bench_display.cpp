// The scope display in its frame (left bar, status bar, both cursors shown),
// 1000 x 600, rendered offscreen into an image: a redraw of one deep trace
// whose data change every frame, side by side with the same redraw without
// traces; and the user's steps with their redraw over unchanged data: one
// zoom by rectangle, one time-base step down, one horizontal scroll step
// and one cursor move with the cursor panes, on 1 M and on 16 M samples.
// BM_DisplayStepBeforeAfter: the scroll step and the cursor move with the
// columns read through the per-block summary and the kept column codes,
// side by side with the same step over plain scans (times_plain: the
// step's time over the plain one's, interleaved in the same iterations).
// BM_DisplayStepDeepShort: each step on 64 M samples side by side with the
// same step on 1 M samples (times_short: the deep step's time over the
// short one's, interleaved in the same iterations); a zoom step alternates
// with the step back, so that every iteration is a step with its redraw.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/tracecolors.h"
#include "bench/demo_app.h"
#include "bench/side_by_side.h"
#include "bench/signal_file.h"
#include "components/include/bufcore_core.h"
#include "platform/gfx/gfx.h"
#include "platform/paths/paths.h"
#include "platform/ui/scrollbar.h"

namespace {

// A display of `n` samples (none: no trace) in its frame.
class Rig {
public:
    explicit Rig(std::int32_t n)
    {
        m_dir = qx::makeTempDir("bench_display");
        if (n > 0) {
            const auto path = m_dir / "c.sig";
            if (!qxbench::writeSignalFile(path, n))
                return;
            m_channel = std::make_unique<QxChannel>(nullptr, path.string(), 1, 2147483647, 2147483647, 2147483647);
            m_channel->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(60));
            {
                const QxBufferBracket refresh(m_channel.get(), kQxLockShared, QxChannel::kLockBufferWait);
            }
            m_channel->SetColor(0x00FFFFu, false);
        }
        display = new QxDisplay(nullptr);
        frame.setView(display);
        frame.resize(1000 + 80, 600 + 40);
        frame.widget()->resize(1000 + 80, 600 + 24);
        display->ResizeClient(1000, 600);
        if (m_channel) {
            QxTrace* t = display->AddChannelTrace(m_channel.get(), true);
            display->GetTimeBase().SetValue(static_cast<float>((t->GetEndTime() - t->GetStartTime()) / 10));
            display->ApplyTimeBase(0.0, false, false);
            display->SetStartTime(t->GetStartTime());
        }
        display->SetCursorTime(0, display->GetStartTime() + display->GetVisibleDuration() * 0.25);
        display->SetCursorTime(1, display->GetStartTime() + display->GetVisibleDuration() * 0.75);
        image = QImage(frame.widget()->size(), QImage::Format_RGB32);
        ok = true;
    }
    ~Rig()
    {
        frame.setView(nullptr);
        delete display;
        m_channel.reset();
        QxResetTraceColors();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // One redraw of the frame's widgets (view, left bar, status bar).
    void Render()
    {
        image.fill(Qt::black);
        frame.widget()->render(&image);
    }
    QxChannel* Channel() const { return m_channel.get(); }

private:
    // The application comes before the frame's widgets.
    struct Application {
        Application() { qxbench::demoApplication("bench_display"); }
    } m_application;

public:
    QxChildFrm frame;
    QxDisplay* display = nullptr;
    QImage image;
    bool ok = false;

private:
    std::filesystem::path m_dir;
    std::unique_ptr<QxChannel> m_channel;
};

// One deep trace whose data change every frame, beside the same redraw of
// a display without traces.
void BM_DisplayRedrawNewData(benchmark::State& state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    Rig rig(n);
    Rig empty(0);
    if (!rig.ok || !empty.ok || !rig.Channel()) {
        state.SkipWithError("the display could not be set up");
        return;
    }
    std::int32_t code = 0;
    qxbench::sideBySide(
        state, "times_empty", qxbench::Ratio::TimesBaseline,
        [&] {
            rig.Channel()->SetSample(0, n / 2, (code++ % 100) - 50);
            rig.Render();
        },
        [&] { empty.Render(); });
    if (rig.display->GetDrawnTraceCount() != 1)
        state.SkipWithError("the trace was not drawn");
}
BENCHMARK(BM_DisplayRedrawNewData)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseManualTime();

// The user's steps over unchanged data, each with its redraw.
enum Step { kZoomRectangle, kTimeBaseDown, kScroll, kCursorMove };

void BM_DisplayStep(benchmark::State& state)
{
    const auto step = static_cast<Step>(state.range(0));
    const auto n = static_cast<std::int32_t>(state.range(1));
    Rig rig(n);
    if (!rig.ok || !rig.Channel()) {
        state.SkipWithError("the display could not be set up");
        return;
    }
    QxDisplay& d = *rig.display;
    const float timeBase = d.GetTimeBase().GetValue();
    const double start = d.GetStartTime();
    rig.Render();
    int i = 0;
    for (auto _ : state) {
        switch (step) {
            case kZoomRectangle:
                state.PauseTiming();
                d.GetTimeBase().SetValue(timeBase);
                d.ApplyTimeBase(0.0, false, false);
                d.SetStartTime(start);
                rig.Render();
                state.ResumeTiming();
                d.ZoomToRectangle(300, 100, 500, 400);
                break;
            case kTimeBaseDown:
                if (i % 8 == 0) {
                    state.PauseTiming();
                    d.GetTimeBase().SetValue(timeBase);
                    d.ApplyTimeBase(0.0, false, false);
                    d.SetStartTime(start);
                    rig.Render();
                    state.ResumeTiming();
                }
                d.TimeBaseDown();
                break;
            case kScroll:
                d.OnHScroll(i % 20 < 10 ? qx::ui::SB_LINEDOWN : qx::ui::SB_LINEUP, 0);
                break;
            case kCursorMove:
                d.SetCursorTime(0, start + d.GetVisibleDuration() * (0.2 + 0.01 * (i % 50)));
                if (QxStatusBar* s = rig.frame.StatusBar())
                    s->UpdateCursorPanes();
                break;
        }
        rig.Render();
        ++i;
    }
    state.SetLabel(step == kZoomRectangle  ? "zoom rectangle"
                   : step == kTimeBaseDown ? "time base down"
                   : step == kScroll       ? "scroll step"
                                           : "cursor move");
}
BENCHMARK(BM_DisplayStep)
    ->ArgsProduct({{kZoomRectangle, kTimeBaseDown, kScroll, kCursorMove}, {1 << 20, 1 << 24}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DisplayStepBeforeAfter(benchmark::State& state)
{
    const auto step = static_cast<Step>(state.range(0));
    const auto n = static_cast<std::int32_t>(state.range(1));
    Rig rig(n);
    if (!rig.ok || !rig.Channel()) {
        state.SkipWithError("the display could not be set up");
        return;
    }
    QxDisplay& d = *rig.display;
    const double start = d.GetStartTime();
    int i = 0;
    auto once = [&](bool shortcuts) {
        QxChannel::SetColumnShortcutsForBenchmarks(shortcuts);
        if (step == kScroll) {
            d.OnHScroll(i % 20 < 10 ? qx::ui::SB_LINEDOWN : qx::ui::SB_LINEUP, 0);
        } else {
            d.SetCursorTime(0, start + d.GetVisibleDuration() * (0.2 + 0.01 * (i % 50)));
            if (QxStatusBar* s = rig.frame.StatusBar())
                s->UpdateCursorPanes();
        }
        rig.Render();
        ++i;
    };
    for (int warm = 0; warm < 4; ++warm)
        once(true);
    qxbench::sideBySide(
        state, "times_plain", qxbench::Ratio::TimesBaseline, [&] { once(true); }, [&] { once(false); });
    QxChannel::SetColumnShortcutsForBenchmarks(true);
    state.SetLabel(step == kScroll ? "scroll step" : "cursor move");
}
BENCHMARK(BM_DisplayStepBeforeAfter)
    ->ArgsProduct({{kScroll, kCursorMove}, {1 << 20, 1 << 24}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_DisplayStepDeepShort(benchmark::State& state)
{
    const auto step = static_cast<Step>(state.range(0));
    Rig deep(1 << 26);
    Rig shortRig(1 << 20);
    if (!deep.ok || !deep.Channel() || !shortRig.ok || !shortRig.Channel()) {
        state.SkipWithError("the displays could not be set up");
        return;
    }
    struct Start {
        float timeBase;
        double start;
    };
    const Start deepStart{deep.display->GetTimeBase().GetValue(), deep.display->GetStartTime()};
    const Start shortStart{shortRig.display->GetTimeBase().GetValue(), shortRig.display->GetStartTime()};
    const auto once = [step](Rig& rig, const Start& s, int i) {
        QxDisplay& d = *rig.display;
        switch (step) {
            case kZoomRectangle:
                if (i % 2 == 0) {
                    d.ZoomToRectangle(300, 100, 500, 400);
                } else {
                    d.GetTimeBase().SetValue(s.timeBase);
                    d.ApplyTimeBase(0.0, false, false);
                    d.SetStartTime(s.start);
                }
                break;
            case kTimeBaseDown:
                if (i % 2 == 0)
                    d.TimeBaseDown();
                else
                    d.TimeBaseUp();
                break;
            case kScroll:
                d.OnHScroll(i % 20 < 10 ? qx::ui::SB_LINEDOWN : qx::ui::SB_LINEUP, 0);
                break;
            case kCursorMove:
                d.SetCursorTime(0, s.start + d.GetVisibleDuration() * (0.2 + 0.01 * (i % 50)));
                if (QxStatusBar* bar = rig.frame.StatusBar())
                    bar->UpdateCursorPanes();
                break;
        }
        rig.Render();
    };
    deep.Render();
    shortRig.Render();
    int iDeep = 0;
    int iShort = 0;
    qxbench::sideBySide(
        state, "times_short", qxbench::Ratio::TimesBaseline, [&] { once(deep, deepStart, iDeep++); },
        [&] { once(shortRig, shortStart, iShort++); });
    state.SetLabel(step == kZoomRectangle  ? "zoom rectangle"
                   : step == kTimeBaseDown ? "time base down and up"
                   : step == kScroll       ? "scroll step"
                                           : "cursor move");
}
BENCHMARK(BM_DisplayStepDeepShort)
    ->DenseRange(kZoomRectangle, kCursorMove)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
