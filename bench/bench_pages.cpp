// The property pages of the docked bars in the program on the emulated card
// ("-demo", offscreen). Each case is a function over a started program
// (DemoProgram below); cases of further bars join the list at the end.
//
// BM_AddSystemBar: the card system's bar made with its three pages (card,
// "Trigger", "Depth") from their templates, beside the 45-control template
// build (bench/page45.h) in the same iterations, alternating which goes
// first; ratio times_page45 (goal: at most 4). The bar's removal is not
// timed.
// BM_UpdatePages: the refresh of the three pages from the model, beside the
// same build; ratio times_page45 (goal: at most 2).
// BM_PageEditsDuringContinuous: a scripted series of page edits (rate,
// post- and pre-trigger depth, level, slope, timeout) while Continuous runs;
// longest_wait_ms is the GUI thread's longest blocking wait (qx::WaitWatch,
// as bench_refresh measures it); goal: under 16 ms.
// BM_ShowViewTraces: the Channel Properties bar rebuilt for a scope display
// with 1 visible trace and for one with 60 (the channel limit), both in each
// iteration, alternating which goes first; times_one_trace is the 60-trace
// time over the 1-trace time (goal: at most 60, work linear in the traces).
// BM_AllScaleStepTraces: the " All " Trace page's scale step over the same
// two displays, likewise (goal: at most 60).
// BM_ContinuousWithBars: Continuous on the card's records of 64 k samples
// with 4 shown channels (the two card channels and two math channels, as
// bench_refresh's BM_DemoFrames sets it up), the event loop running; each
// iteration counts the painted frames of one second with the three bars
// docked and their pages shown and of one second with the docks hidden, in
// alternating order. Counters fps_bars, fps_hidden and bars_vs_hidden
// (fps_bars / fps_hidden); goal: fps_bars >= 30 and bars_vs_hidden >= 0.95.
// BM_TimeBaseStepDeepShort: a time-base step clicked on the General page of
// a display that shows one signal-file channel of 64 M samples alone, from
// the click to the end of the display's next paint with the page's label
// showing the new time base; beside the same step on a display of a 1 M
// sample file, alternating which goes first; steps alternate down and up.
// Counters deep_ms, short_ms and times_short (deep over short); goal:
// deep_ms under 50.
// BM_SpectrumPageReaction: what one computation of a spectrum trace costs
// its shown "Trace" page (the view's report, the page's 0x8003 and the
// refresh the pass queues), the page showing "Update" before each; beside
// the repaint of a spectrum view of 1 M points of a file channel, maximised
// in a main frame of 1920 x 1080, with the page shown, alternating which
// goes first. Counters reaction_ms, repaint_ms, reaction_vs_repaint and the
// view's size; goal: reaction_ms under 1 and reaction_ms + repaint_ms under
// 16.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "app/display/childframe.h"
#include "app/display/fftframe.h"
#include "app/display/ffttrace.h"
#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/signals/fftbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/displaysbar.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/smartedit.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/cardpage.h"
#include "app/ui/pages/channelpages.h"
#include "app/ui/pages/depthpage.h"
#include "app/ui/pages/displaypages.h"
#include "app/ui/pages/fftpages.h"
#include "app/ui/pages/triggerpage.h"
#include "bench/demo_app.h"
#include "bench/page45.h"
#include "bench/side_by_side.h"
#include "bench/signal_file.h"
#include "components/include/bufcore_core.h"
#include "platform/paths/paths.h"
#include "platform/sync/sync.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program started as "-demo" starts it, closed at the end of a case.
class DemoProgram {
public:
    DemoProgram()
    {
        if (!m_program.InitInstance({"-demo"}))
            return;
        frame = m_program.MainFrame();
        if (!frame || frame->docTemplates().empty() || frame->docTemplates()[0]->documents().empty())
            return;
        system = dynamic_cast<QxSystem*>(frame->docTemplates()[0]->documents().front());
        for (qx::ui::ChildFrame* f : frame->frames())
            if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
                display = v;
        bars = frame->SystemsPrprtBar();
        bar = bars && system ? bars->FindBar(system) : nullptr;
        ok = system && system->GetCard() && display && bar;
        // The start-up's capture ends first.
        if (ok)
            qxbench::spinUntil([&] { return !system->IsBusy(); });
    }
    ~DemoProgram()
    {
        if (frame) {
            frame->routeMainCommand(kCmdStop);
            frame->close();
            qxbench::spinUntil([&] { return !frame->isVisible(); });
        }
        m_program.ExitInstance();
    }
    DemoProgram(const DemoProgram&) = delete;
    DemoProgram& operator=(const DemoProgram&) = delete;

private:
    // The Qt application exists before the program object, which makes
    // widgets as it is constructed.
    QApplication& m_qt = qxbench::demoApplication("bench_pages");
    QxApplication m_program;

public:
    QxMainFrame* frame = nullptr;
    QxSystem* system = nullptr;
    QxDisplay* display = nullptr;
    QxSystemsPrprtBar* bars = nullptr;
    QxSystemPrprtBar* bar = nullptr;
    bool ok = false;
};

// Medians of per-iteration times and ratios of a path beside the 45-control
// build, alternating which runs first; `untimed` runs after the path, off
// the clock.
template <class Path, class Untimed>
void besidePage45(benchmark::State& state, Path&& path, Untimed&& untimed)
{
    const std::vector<qx::ui::ControlDef> defs = qxbench::page45();
    std::vector<double> ratios, pathTimes, baseTimes;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    bool pathFirst = true;
    for (auto _ : state) {
        double tp = 0.0, tb = 0.0;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == pathFirst) {
                const auto t0 = Clock::now();
                path();
                tp = seconds(Clock::now() - t0);
                untimed();
            } else {
                const auto t0 = Clock::now();
                benchmark::DoNotOptimize(qxbench::buildPage45(defs));
                tb = seconds(Clock::now() - t0);
            }
        }
        pathFirst = !pathFirst;
        state.SetIterationTime(tp);
        pathTimes.push_back(tp);
        baseTimes.push_back(tb);
        if (tp > 0.0 && tb > 0.0)
            ratios.push_back(tp / tb);
    }
    state.counters["times_page45"] = qxbench::median(ratios);
    state.counters["path_ms"] = qxbench::median(pathTimes) * 1e3;
    state.counters["page45_ms"] = qxbench::median(baseTimes) * 1e3;
}

void BM_AddSystemBar(benchmark::State& state)
{
    DemoProgram demo;
    if (!demo.ok) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    // A systems bar of its own beside the main frame's, as the main frame
    // makes it; its system bar replaces the frame's registrations while it
    // lives, which are put back afterwards.
    QxSystemsPrprtBar bars(nullptr);
    bool made = true;
    besidePage45(
        state, [&] { made = bars.AddSystemBar(demo.system) != nullptr && made; },
        [&] { bars.RemoveSystemBar(demo.system); });
    demo.system->SetCardSetupPages(demo.bar);
    if (QxTrigger* t = demo.system->GetCard()->GetTriggers().front().get())
        t->SetSourcePage(demo.bar->TriggerPage());
    if (!made)
        state.SkipWithError("AddSystemBar failed");
    state.SetLabel("card, Trigger and Depth pages; goal times_page45 <= 4");
}
BENCHMARK(BM_AddSystemBar)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_UpdatePages(benchmark::State& state)
{
    DemoProgram demo;
    if (!demo.ok) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    besidePage45(
        state, [&] { demo.bar->UpdatePages(); }, [] {});
    state.SetLabel("card, Trigger and Depth pages; goal times_page45 <= 2");
}
BENCHMARK(BM_UpdatePages)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Typing into an edit and Enter, as the user does.
void enter(QWidget* page, int id, const QString& text)
{
    auto* edit = qx::ui::item<QLineEdit>(page, id);
    if (!edit || !edit->isEnabled())
        return;
    edit->setText(text);
    if (auto* smart = dynamic_cast<QxSmartEdit*>(edit))
        smart->SetUnderline(true);
    QTest::keyClick(edit, Qt::Key_Return);
}

void BM_PageEditsDuringContinuous(benchmark::State& state)
{
    DemoProgram demo;
    if (!demo.ok) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    namespace CardId = QxCardPageIds;
    namespace DepthId = QxDepthPageIds;
    namespace TrigId = QxTriggerPageIds;
    QxCardGeneralPrprtDlg* card = demo.bar->CardPage();
    QxTriggerDepthPrprtDlg* depth = demo.bar->DepthPage();
    QxTriggerSourcePrprtDlg* trigger = demo.bar->TriggerPage();
    // The four fastest internal rates of the list.
    auto* rates = qx::ui::item<QComboBox>(card, CardId::kSampleRate);
    const auto& table = demo.system->GetCard()->GetSampleRateTable();
    std::vector<std::pair<double, int>> fast;
    for (int i = 0; i < rates->count(); ++i) {
        const auto row = static_cast<std::size_t>(rates->itemData(i).toLongLong());
        if (row < table.size() && table[row].period_ns > 0 && rates->itemText(i) != "ExtClk")
            fast.emplace_back(table[row].period_ns, i);
    }
    std::sort(fast.begin(), fast.end());
    fast.resize(std::min<std::size_t>(fast.size(), 4));

    demo.frame->routeMainCommand(kCmdContinuous);
    const int start = demo.display->DataPaints();
    if (fast.empty() || !qxbench::spinUntil([&] { return demo.display->DataPaints() >= start + 2; })) {
        state.SkipWithError("no frame was painted");
        return;
    }
    auto* track = qx::ui::item<qx::ui::TrackBar>(trigger, TrigId::kLevel);
    int step = 0;
    std::chrono::nanoseconds longest{0};
    std::vector<double> edits;
    {
        qx::WaitWatch watch;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            switch (step % 6) {
                case 0:
                    rates->setCurrentIndex(fast[std::size_t(step / 6) % fast.size()].second);
                    emit rates->activated(rates->currentIndex());
                    break;
                case 1:
                    enter(depth, DepthId::kPost, QString::number(512 + 256 * (step % 4)));
                    break;
                case 2:
                    if (auto* pre = qx::ui::item<QAbstractButton>(depth, DepthId::kPreTrigger);
                        pre && !pre->isChecked())
                        pre->click();
                    enter(depth, DepthId::kPre, QString::number(128 * (step % 3)));
                    break;
                case 3:
                    track->setSliderPosition(110 + step % 40);
                    break;
                case 4:
                    if (auto* b =
                            qx::ui::item<QAbstractButton>(trigger, step % 12 < 6 ? TrigId::kFalling : TrigId::kRising))
                        b->click();
                    break;
                default:
                    qx::ui::setItemText(depth, DepthId::kTimeoutEdit, "20ms");
                    if (auto* b = qx::ui::item<QAbstractButton>(depth, DepthId::kTimeout); b && b->isEnabled())
                        b->click();
                    break;
            }
            edits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // The frame after the edit, with the event loop running.
            const int before = demo.display->DataPaints();
            qxbench::spinUntil([&] { return demo.display->DataPaints() > before; }, 5000);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
            ++step;
        }
        longest = watch.longest();
    }
    demo.frame->routeMainCommand(kCmdStop);
    std::sort(edits.begin(), edits.end());
    state.counters["longest_wait_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["edit_median_ms"] = edits.empty() ? 0.0 : edits[edits.size() / 2];
    state.counters["edit_max_ms"] = edits.empty() ? 0.0 : edits.back();
    state.SetLabel("an edit and the next frame; goal longest_wait_ms < 16");
    if (state.counters["longest_wait_ms"] >= 16.0)
        state.SkipWithError("the GUI thread waited 16 ms or more");
}
BENCHMARK(BM_PageEditsDuringContinuous)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

// A new scope display of the demo system (New Display); null when none came.
QxDisplay* OpenDisplay(DemoProgram& demo)
{
    std::vector<QxDisplay*> before;
    for (qx::ui::ChildFrame* f : demo.frame->frames())
        if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
            before.push_back(v);
    demo.frame->routeMainCommand(kCmdNewDisplay);
    QCoreApplication::processEvents();
    for (qx::ui::ChildFrame* f : demo.frame->frames())
        if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget());
            v && std::find(before.begin(), before.end(), v) == before.end())
            return v;
    return nullptr;
}

// Two scope displays of the demo system: `many` shows 60 traces (the card's
// channels and math channels up to the channel limit), `one` a single one.
struct OneAndMany {
    QxDisplay* one = nullptr;
    QxDisplay* many = nullptr;
};

OneAndMany MakeOneAndMany(DemoProgram& demo)
{
    OneAndMany out;
    QxSystem* system = demo.system;
    QxChannel* source = system->GetChannelAt(0);
    while (source && system->GetChannelCount() < QxChannel::kMaxChannels) {
        auto math = std::make_unique<QxChannel>(system, source, 6, nullptr);
        math->SetNumber(system->GetChannelCount() + 1);
        if (!system->AddChannel(math.get(), static_cast<qx::ui::View*>(demo.display)))
            break;
        math.release();  // the system owns it
    }
    out.one = OpenDisplay(demo);
    if (!out.one)
        return out;
    for (std::int32_t i = 0; i < system->GetChannelCount(); ++i) {
        QxChannel* c = system->GetChannelAt(i);
        if (QxTrace* t = out.one->FindTrace(c); t && c != source && t->IsVisible())
            out.one->HideTrace(t);
        if (QxTrace* t = demo.display->FindTrace(c); t && !t->IsVisible())
            demo.display->ShowTrace(t);
    }
    out.many = demo.display;
    QCoreApplication::processEvents();
    return out;
}

int VisibleTraces(const QxDisplay* display)
{
    int n = 0;
    for (std::size_t i = 0; i < display->GetTraceCount(); ++i)
        n += display->GetTrace(i)->IsVisible() ? 1 : 0;
    return n;
}

// The counters of oneBesideMany: the ratio (many over one) and the two
// medians in milliseconds.
struct PairNames {
    const char* ratio = "times_one_trace";
    const char* one = "one_ms";
    const char* many = "sixty_ms";
};

// Medians of per-iteration times of `path(one)` and `path(many)`, run one
// after the other in alternating order; `prepare(display)` runs off the
// clock before each. The iteration time is the `many` one's.
template <class Path, class Prepare>
void oneBesideMany(benchmark::State& state, const OneAndMany& views, Path&& path, Prepare&& prepare,
                   const PairNames& names = {})
{
    std::vector<double> ones, manys, ratios;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    bool oneFirst = true;
    for (auto _ : state) {
        double t1 = 0.0, t60 = 0.0;
        for (int half = 0; half < 2; ++half) {
            const bool one = (half == 0) == oneFirst;
            QxDisplay* display = one ? views.one : views.many;
            prepare(display);
            const auto t0 = Clock::now();
            path(display);
            (one ? t1 : t60) = seconds(Clock::now() - t0);
        }
        oneFirst = !oneFirst;
        state.SetIterationTime(t60);
        ones.push_back(t1);
        manys.push_back(t60);
        if (t1 > 0.0)
            ratios.push_back(t60 / t1);
    }
    state.counters[names.ratio] = qxbench::median(ratios);
    state.counters[names.one] = qxbench::median(ones) * 1e3;
    state.counters[names.many] = qxbench::median(manys) * 1e3;
}

void BM_ShowViewTraces(benchmark::State& state)
{
    DemoProgram demo;
    if (!demo.ok) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    const OneAndMany views = MakeOneAndMany(demo);
    QxChannelsPrprtBar* bars = demo.frame->ChannelsPrprtBar();
    if (!views.one || !bars || VisibleTraces(views.one) != 1 || VisibleTraces(views.many) != 60) {
        state.SkipWithError("the two displays could not be made");
        return;
    }
    int tabs = 0;
    oneBesideMany(
        state, views, [&](QxDisplay* d) { tabs += bars->ShowView(d); }, [](QxDisplay*) {});
    benchmark::DoNotOptimize(tabs);
    state.SetLabel("1 and 60 visible traces; goal times_one_trace <= 60");
}
BENCHMARK(BM_ShowViewTraces)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_AllScaleStepTraces(benchmark::State& state)
{
    DemoProgram demo;
    if (!demo.ok) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    const OneAndMany views = MakeOneAndMany(demo);
    QxChannelsPrprtBar* bars = demo.frame->ChannelsPrprtBar();
    QxCompositeChannelDisplayPrprtDlg* page = bars ? bars->GetCompositeDisplayPage() : nullptr;
    auto* up = page ? qx::ui::item<QAbstractButton>(page, QxChannelPageIds::kScaleUp) : nullptr;
    auto* down = page ? qx::ui::item<QAbstractButton>(page, QxChannelPageIds::kScaleDown) : nullptr;
    if (!views.one || !up || !down || VisibleTraces(views.many) != 60) {
        state.SkipWithError("the two displays could not be made");
        return;
    }
    // Up and down in turn, so that the scales stay within their table.
    int step = 0;
    oneBesideMany(
        state, views, [&](QxDisplay*) { ((step++ / 2) % 2 == 0 ? up : down)->click(); },
        [&](QxDisplay* d) {
            if (demo.frame->activeView() != d)
                demo.frame->activateFrame(d->GetChildFrame());
        });
    state.SetLabel("the \" All \" scale step over 1 and 60 traces; goal times_one_trace <= 60");
}
BENCHMARK(BM_AllScaleStepTraces)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Frames painted in `span` with the event loop running.
double FramesPerSecond(QxDisplay* view, std::chrono::milliseconds span)
{
    const int before = view->DataPaints();
    const auto t0 = Clock::now();
    while (Clock::now() - t0 < span)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return wall > 0 ? (view->DataPaints() - before) / wall : 0.0;
}

void BM_ContinuousWithBars(benchmark::State& state)
{
    DemoProgram demo;
    if (!demo.ok) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    QxMainFrame* frame = demo.frame;
    QxSystem* system = demo.system;
    QxDisplay* view = demo.display;
    frame->resize(1280, 900);
    QxCard* card = system->GetCard();
    card->SetPreTriggerDepth(32768);
    card->SetPostTriggerDepth(32768);
    QxChannel* a = system->GetChannelAt(0);
    QxChannel* b = system->GetChannelAt(1);
    for (int i = 2; a && b && i < 4; ++i) {
        auto math = std::make_unique<QxChannel>(system, a, 1 + i % 4, b);
        if (system->AddChannel(math.get(), static_cast<qx::ui::View*>(view), true))
            math.release();  // the system owns it
    }
    view->OnArrangeChannels();
    const std::vector<QWidget*> docks = {frame->SystemsBar(), frame->DisplaysBar(), frame->ChannelsBar()};
    if (VisibleTraces(view) != 4 || std::find(docks.begin(), docks.end(), nullptr) != docks.end()) {
        state.SkipWithError("4 shown channels and the three docks were not made");
        return;
    }
    // The channels bar on a channel's "Trace" page, which follows the
    // display.
    QxChannelsPrprtBar* bars = frame->ChannelsPrprtBar();
    bars->ShowView(view);
    if (bars->TabCtrl()->count() > 1)
        bars->SelectChannelBar(QxChannelBarOf(a));
    frame->routeMainCommand(kCmdContinuous);
    if (!qxbench::spinUntil([&] { return view->DataPaints() >= 3; })) {
        state.SkipWithError("no frame was painted");
        return;
    }
    std::vector<double> shown, hidden, ratios;
    bool barsFirst = true;
    for (auto _ : state) {
        double withBars = 0.0, without = 0.0;
        for (int half = 0; half < 2; ++half) {
            const bool on = (half == 0) == barsFirst;
            for (QWidget* d : docks)
                d->setVisible(on);
            QCoreApplication::processEvents();
            (on ? withBars : without) = FramesPerSecond(view, std::chrono::milliseconds(1000));
        }
        barsFirst = !barsFirst;
        state.SetIterationTime(1.0);
        shown.push_back(withBars);
        hidden.push_back(without);
        if (without > 0)
            ratios.push_back(withBars / without);
    }
    for (QWidget* d : docks)
        d->setVisible(true);
    frame->routeMainCommand(kCmdStop);
    state.counters["fps_bars"] = qxbench::median(shown);
    state.counters["fps_hidden"] = qxbench::median(hidden);
    state.counters["bars_vs_hidden"] = qxbench::median(ratios);
    state.SetLabel("4 channels of 64 k; goal fps_bars >= 30, bars_vs_hidden >= 0.95");
}
BENCHMARK(BM_ContinuousWithBars)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// A temporary folder, removed with everything in it at the end of a case
// (after the program, which is made later, closed its files).
struct TempDir {
    const std::filesystem::path path = qx::makeTempDir("bench_pages");
    TempDir() = default;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A channel of the demo system over a new signal file of `n` samples, in
// `view` (or NoDisplay()), read in once; null when it could not be made.
QxChannel* AddFileChannel(DemoProgram& demo, const std::filesystem::path& file, std::int32_t n, qx::ui::View* view)
{
    QxSystem* system = demo.system;
    if (!qxbench::writeSignalFile(file, n))
        return nullptr;
    auto made = std::make_unique<QxChannel>(system, file.string(), 1, 2147483647, 2147483647, 2147483647);
    made->SetNumber(system->GetChannelCount() + 1);
    const QxChannelShape shape = made->GetShape(std::chrono::seconds(10));
    if (!made->HasData() || std::int64_t{shape.preTrigger} + shape.postTrigger != n ||
        !system->AddChannel(made.get(), view, true))
        return nullptr;
    QxChannel* channel = made.release();  // the system owns it
    channel->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(120));
    return channel;
}

// A new display of the demo system showing a file channel of `n` samples
// alone (the channel shown nowhere else), a tenth of the record on its
// width; null when it could not be made.
QxDisplay* FileDisplay(DemoProgram& demo, const std::filesystem::path& file, std::int32_t n)
{
    QxDisplay* display = OpenDisplay(demo);
    QxChannel* channel = display ? AddFileChannel(demo, file, n, static_cast<qx::ui::View*>(display)) : nullptr;
    if (!channel)
        return nullptr;
    for (qx::ui::ChildFrame* f : demo.frame->frames()) {
        auto* d = dynamic_cast<QxDisplay*>(f->viewWidget());
        for (std::size_t i = 0; d && i < d->GetTraceCount(); ++i) {
            QxTrace* t = d->GetTrace(i);
            if (t->IsVisible() && ((d == display) != (t->GetChannel() == channel)))
                d->HideTrace(t);
        }
    }
    QxTrace* trace = display->FindTrace(channel);
    if (!trace || !trace->IsVisible())
        return nullptr;
    const QxBufferBracket bracket(channel, kQxLockShared, std::chrono::seconds(10));
    display->GetTimeBase().SetValue(static_cast<float>((trace->GetEndTime() - trace->GetStartTime()) / 10));
    display->ApplyTimeBase(0.0, false, false);
    display->SetStartTime(trace->GetStartTime());
    QCoreApplication::processEvents();
    return display;
}

void BM_TimeBaseStepDeepShort(benchmark::State& state)
{
    const TempDir dir;  // goes after the program
    DemoProgram demo;
    if (!demo.ok) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    OneAndMany views;
    views.many = FileDisplay(demo, dir.path / "deep.sig", 1 << 26);
    views.one = FileDisplay(demo, dir.path / "short.sig", 1 << 20);
    QxDisplaysPrprtBar* bars = demo.frame->DisplaysPrprtBar();
    auto general = [&](QxDisplay* d) -> QWidget* {
        QxDisplayPrprtBar* bar = bars && d ? bars->FindBar(d) : nullptr;
        return bar ? bar->GeneralPage() : nullptr;
    };
    if (!views.many || !views.one || !general(views.many) || !general(views.one)) {
        state.SkipWithError("the two file displays could not be made");
    } else {
        namespace Id = QxDisplayPageIds;
        int late = 0;  // steps whose paint or label did not come within 5 s
        int steps = 0;
        auto step = [&](QxDisplay* d) {
            QWidget* page = general(d);
            const int paints = d->DataPaints();
            const float before = d->GetTimeBase().GetValue();
            // Down on even steps of each display, up on odd ones.
            const bool down = (steps++ / 2) % 2 == 0;
            qx::ui::item<QAbstractButton>(page, down ? Id::kTimeBaseDown : Id::kTimeBaseUp)->click();
            const bool done = qxbench::spinUntil(
                [&] {
                    return d->DataPaints() > paints && d->GetTimeBase().GetValue() != before &&
                           qx::ui::itemText(page, Id::kTimeBaseLabel).toStdString() == d->GetTimeBaseText() + "/d";
                },
                5000);
            late += done ? 0 : 1;
        };
        auto activate = [&](QxDisplay* d) {
            if (demo.frame->activeView() != d) {
                demo.frame->activateFrame(d->GetChildFrame());
                QCoreApplication::processEvents();
            }
        };
        // Each display's first paints (its column summary) are not timed.
        for (QxDisplay* d : {views.many, views.one}) {
            activate(d);
            for (int i = 0; i < 4; ++i)
                step(d);
        }
        steps = 0;
        oneBesideMany(state, views, step, activate, {"times_short", "short_ms", "deep_ms"});
        state.counters["late_steps"] = late;
        state.SetLabel("64 M against 1 M samples; goal deep_ms < 50");
        if (late > 0)
            state.SkipWithError("a step was not painted within 5 s");
    }
}
BENCHMARK(BM_TimeBaseStepDeepShort)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SpectrumPageReaction(benchmark::State& state)
{
    constexpr std::int32_t kPoints = 1 << 20;
    const TempDir dir;  // goes after the program
    DemoProgram demo;
    if (!demo.ok) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    // The same size in every run (a program may start maximised).
    demo.frame->showNormal();
    demo.frame->resize(1920, 1080);
    // The spectrum of a file channel of 1 M samples.
    QxChannel* source = AddFileChannel(demo, dir.path / "source.sig", kPoints, QxSystem::NoDisplay());
    QxAxView* view = source ? demo.frame->OpenSpectrumView(nullptr) : nullptr;
    CAxTrace* trace = view ? view->AddTrace(source->GetBuffer(), 5, 0, kPoints, 0, 1, false) : nullptr;
    auto* handle = trace ? dynamic_cast<QxChannelBarHandle*>(trace->GetPropertyBar()) : nullptr;
    QxChannelPrprtBar* bar = handle ? handle->Bar() : nullptr;
    QxFFTTracePrprtDlg* page = bar ? bar->SpectrumPage() : nullptr;
    QxChannelsPrprtBar* bars = demo.frame->ChannelsPrprtBar();
    if (!page || !bars) {
        state.SkipWithError("no spectrum view of 1 M points with its trace page");
        return;
    }
    // The first computation, then the trace's tab and its page shown.
    qxbench::spinUntil([&] { return !page->IsPending() && trace->GetSize() == kPoints; }, 30000);
    // The window maximised in the main frame, the docks beside it.
    view->Frame()->showMaximized();
    bars->ShowView(view);
    bars->SelectChannelBar(bar);
    QCoreApplication::processEvents();
    const QWidget* window = view->GetControlWindow();
    if (trace->GetSize() != kPoints || !page->isVisible() || !window || !window->isVisible()) {
        state.SkipWithError("the spectrum of 1 M points or its shown page did not come");
        return;
    }
    auto* windows = qx::ui::item<QComboBox>(page, QxFFTPageIds::kWindow);
    QxFFTBuffer* fft = trace->GetFFTBuffer();
    int changes = 0;
    int notPending = 0;  // reactions the page did not need (nothing shown)
    std::vector<double> reactions, repaints, ratios;
    bool reactionFirst = true;
    for (auto _ : state) {
        double tr = 0.0, tp = 0.0;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == reactionFirst) {
                // A window chosen by the user: "Update" shows (off the clock,
                // with whatever came meanwhile).
                QCoreApplication::processEvents();
                windows->setCurrentIndex(2 + changes++ % 2);
                emit windows->activated(windows->currentIndex());
                notPending += page->IsPending() ? 0 : 1;
                const auto t0 = Clock::now();
                view->OnTraceComputed(fft, nullptr);
                QCoreApplication::sendPostedEvents(page, 0);
                handle->UpdateFromTrace();
                tr = std::chrono::duration<double>(Clock::now() - t0).count();
                notPending += page->IsPending() ? 1 : 0;
            } else {
                const auto t0 = Clock::now();
                view->RedrawNow();
                tp = std::chrono::duration<double>(Clock::now() - t0).count();
            }
        }
        reactionFirst = !reactionFirst;
        state.SetIterationTime(tr);
        reactions.push_back(tr);
        repaints.push_back(tp);
        if (tp > 0.0)
            ratios.push_back(tr / tp);
    }
    state.counters["reaction_ms"] = qxbench::median(reactions) * 1e3;
    state.counters["repaint_ms"] = qxbench::median(repaints) * 1e3;
    state.counters["reaction_vs_repaint"] = qxbench::median(ratios);
    state.counters["not_pending"] = notPending;
    state.counters["view_width"] = window->width();
    state.counters["view_height"] = window->height();
    state.SetLabel("1 M points, main frame 1920 x 1080; goal reaction_ms < 1, reaction_ms + repaint_ms < 16");
    view->Frame()->close();
    qxbench::spinUntil([&] { return demo.frame->frames().size() == 1; }, 5000);
}
BENCHMARK(BM_SpectrumPageReaction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
