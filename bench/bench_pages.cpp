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
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "app/display/scopedisplay.h"
#include "app/model/card.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/ui/application.h"
#include "app/ui/cardpage.h"
#include "app/ui/depthpage.h"
#include "app/ui/mainframe.h"
#include "app/ui/smartedit.h"
#include "app/ui/systemsbar.h"
#include "app/ui/triggerpage.h"
#include "bench/demo_app.h"
#include "bench/page45.h"
#include "bench/side_by_side.h"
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
        qxbench::demoApplication("bench_pages");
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

}  // namespace
