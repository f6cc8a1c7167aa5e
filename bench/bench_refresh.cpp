// The display refresh as the GUI thread feels it, and the frames of the
// program on the emulated card.
//
// BM_GuiWaitWithALateBuffer: a system on the emulated card in Continuous
// shows its card channels and one buffer whose data come late (300 ms after
// each request, as a capture that waits for its trigger), so every frame
// waits. The benchmark's thread plays the GUI thread and does, again and
// again, what the GUI does while frames run: a display shows and hides a
// trace (SetShownBuffers), a view opens and closes, a math channel is made
// and deleted, the queued redraws are painted. Counters: the longest, 90th
// percentile and median time of one such step, and the longest blocking
// wait of the thread (qx::WaitWatch). Goal: the longest wait under 16 ms.
//
// BM_DemoFrames: the program in one process ("-demo", offscreen), the card's
// records at 64 k samples, Continuous with 1, 4 or 8 shown channels (card
// channels, then math channels of them) in the scope display, the event loop
// running. Counters: painted frames per second, the process's processor
// share (user + system time over wall time), and the capture-to-paint
// latency (from the end of a capture, seen as the card control's data-ready
// event, to the first paint after it): median and longest. Goal: 30 frames
// per second or more with 4 channels. The third argument 1 runs the baseline
// without pacing (every frame painted and waited for), interleaved with the
// paced runs of the same case: the demo's own short record with both card
// channels shows what pacing the paints to the screen saves in processor
// share; "captures_per_s" counts the frames the refresh thread completed.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/commandline.h"
#include "app/core/programnames.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/redrawproxy.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "bench/demo_app.h"
#include "platform/paths/paths.h"
#include "platform/sync/sync.h"
#include "platform/ui/services.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/system_rig.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    const auto k = static_cast<std::size_t>(p * double(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Message boxes answered with their default button, silently.
class QuietMessages final : public qx::ui::MessageService {
public:
    int show(const qx::ui::MessageBoxRequest& r) override { return qx::defaultAnswer(r.style); }
    void beep() override {}
} g_quietMessages;

// A buffer whose every answer comes `delay` after the request.
class LateBuffer final : public IDirectTarnBuffer {
public:
    explicit LateBuffer(std::chrono::milliseconds delay) : m_delay(delay) { StartWorker(); }
    ~LateBuffer() override { StopWorker(); }

protected:
    void WorkerThread() override
    {
        for (;;) {
            const qx::WaitResult r = qx::waitAny({m_stopEvent, m_updateRequestEvent});
            if (!r.acquired() || r.index == 0)
                return;
            SnapshotRequestedVersion();
            if (m_stopEvent->wait(m_delay).acquired())
                return;
            SignalCycleDone();
        }
    }

private:
    const std::chrono::milliseconds m_delay;
};

}  // namespace

static void BM_GuiWaitWithALateBuffer(benchmark::State& state)
{
    qx::ui::MessageService* previousMessages = qx::ui::setMessageService(&g_quietMessages);
    qxtest::SetRigApplication(true);
    qxtest::EmulatorDriver emu(false);
    QxCommandLineInfo commandLine;
    std::int32_t board = 1;
    QxCard card(board, 0, commandLine);
    if (!card.IsValid()) {
        state.SkipWithError("the emulated card is not valid");
        return;
    }
    LateBuffer late(300ms);
    qxtest::FakeSystemView scope, other;
    std::vector<double> steps;
    std::chrono::nanoseconds longestWait{0};
    {
        QxSystem system;
        auto queue = qxtest::UseRedrawQueue(system);
        system.AttachCard(&card);
        card.GetControl()->StartThread();
        QxChannel* a = system.GetChannelAt(0);
        QxChannel* b = system.GetChannelAt(1);
        system.AttachView(&scope);
        scope.Show({a, b}, {&late});
        system.AdjustLiveTraceCount(true);
        system.StartContinuous();
        qxtest::PumpUntil(
            system, *queue, [&] { return scope.paints.load() >= 1; }, 10s);

        qx::WaitWatch watch;
        int step = 0;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            switch (step++ % 4) {
                case 0:  // a trace hidden, then shown again
                    scope.Show({a}, {&late});
                    scope.Show({a, b}, {&late});
                    break;
                case 1:  // a view opens and closes
                    system.AttachView(&other);
                    other.Show({b});
                    system.DetachView(&other);
                    break;
                case 2: {  // a math channel made, shown and deleted
                    auto* m = new QxChannel(&system, a, 1, b);
                    if (system.AddChannel(m, QxSystem::NoDisplay(), false)) {
                        scope.channels.push_back(m);
                        scope.Publish();
                        scope.Show({a, b}, {&late});
                        system.RemoveChannel(m);
                    } else {
                        delete m;
                    }
                    break;
                }
                default:  // the queued redraws
                    queue->Serve(system);
                    break;
            }
            const auto t1 = Clock::now();
            steps.push_back(Ms(t1 - t0));
            state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
            // A user's pace between two steps.
            std::this_thread::sleep_for(2ms);
        }
        longestWait = watch.longest();
        system.StopAcquisition();
        system.SignalQuit();
        system.WaitForRefreshThread(2s);
        system.DetachView(&scope);
    }
    qx::ui::setMessageService(previousMessages);
    if (steps.empty())
        return;
    const double worst = *std::max_element(steps.begin(), steps.end());
    state.counters["worst_ms"] = worst;
    state.counters["p90_ms"] = Percentile(steps, 0.9);
    state.counters["median_ms"] = Percentile(steps, 0.5);
    state.counters["longest_wait_ms"] = std::chrono::duration<double, std::milli>(longestWait).count();
    // The goal holds for the waits; a step's wall time also counts the
    // machine's other load (a preempted thread), so it is only reported.
    if (state.counters["longest_wait_ms"] >= 16.0) {
        // A skipped run prints no counters: the figures that missed.
        std::fprintf(stderr, "worst_ms=%.2f p90_ms=%.2f median_ms=%.3f longest_wait_ms=%.2f\n", worst,
                     double(state.counters["p90_ms"]), double(state.counters["median_ms"]),
                     double(state.counters["longest_wait_ms"]));
        state.SkipWithError("the GUI thread waited 16 ms or more");
    }
}
BENCHMARK(BM_GuiWaitWithALateBuffer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(800);

namespace {

double ProcessorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The ends of captures, as the card control's data-ready event shows them:
// it is set when a capture ends and stays set until the next frame asks.
class CaptureEnds {
public:
    explicit CaptureEnds(std::shared_ptr<qx::Event> ready) : m_ready(std::move(ready)), m_thread([this] { Run(); }) {}
    ~CaptureEnds()
    {
        m_stop.store(true);
        m_thread.join();
    }
    // Capture ends not yet taken, oldest first.
    std::vector<Clock::time_point> Take()
    {
        std::lock_guard lock(m_lock);
        return std::exchange(m_ends, {});
    }

private:
    void Run()
    {
        bool wasSet = m_ready->isSet();
        while (!m_stop.load()) {
            const bool set = m_ready->isSet();
            if (set && !wasSet) {
                std::lock_guard lock(m_lock);
                m_ends.push_back(Clock::now());
            }
            wasSet = set;
            std::this_thread::sleep_for(100us);
        }
    }

    const std::shared_ptr<qx::Event> m_ready;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Clock::time_point> m_ends;
    std::thread m_thread;
};

}  // namespace

static void BM_DemoFrames(benchmark::State& state)
{
    const auto shown = static_cast<std::size_t>(state.range(0));
    const auto samples = static_cast<std::int32_t>(state.range(1));  // 0: the demo's own record
    // 0: paints paced to the screen (the program); 1: every frame painted and
    // waited for (the baseline without pacing).
    const bool everyFrame = state.range(2) != 0;
    QxRedrawProxy::SetPacedForBenchmarks(!everyFrame);
    qxbench::demoApplication("bench_refresh");
    QxApplication program;
    if (!program.InitInstance({"-demo"})) {
        state.SkipWithError("start-up failed");
        return;
    }
    QxMainFrame* frame = program.MainFrame();
    auto* system = dynamic_cast<QxSystem*>(frame->docTemplates()[0]->documents().at(0));
    QxDisplay* view = nullptr;
    for (qx::ui::ChildFrame* f : frame->frames())
        if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
            view = v;
    if (!system || !view || system->GetChannelCount() < 2) {
        state.SkipWithError("no system or no scope view");
        return;
    }
    frame->resize(1280, 900);
    QxCard* card = system->GetCard();
    if (samples > 0) {
        card->SetPreTriggerDepth(samples / 2);
        card->SetPostTriggerDepth(samples - samples / 2);
    }
    const double record = double(std::int64_t{card->GetPreTriggerDepth()} + card->GetPostTriggerDepth());
    QxChannel* a = system->GetChannelAt(0);
    QxChannel* b = system->GetChannelAt(1);
    if (shown == 1)
        view->HideTrace(view->FindTrace(b));
    for (std::size_t i = 2; i < shown; ++i) {
        auto* m = new QxChannel(system, a, 1 + static_cast<std::int32_t>(i % 4), b);
        if (!system->AddChannel(m, static_cast<qx::ui::View*>(view), true))
            delete m;
    }
    view->OnArrangeChannels();
    frame->routeMainCommand(QxSystemCommand::kContinuous);
    if (!qxbench::spinUntil([&] { return view->DataPaints() >= 3; })) {
        state.SkipWithError("no frame was painted");
        return;
    }

    CaptureEnds ends(card->GetControl()->__GetDataReadyEvent());
    std::vector<double> latency;
    double frames = 0.0, seconds = 0.0, processor = 0.0, completed = 0.0;
    for (auto _ : state) {
        ends.Take();
        const int before = view->DataPaints();
        const std::uint64_t framesBefore = system->GetFrameCounter();
        const double cpu0 = ProcessorSeconds();
        const auto t0 = Clock::now();
        std::vector<Clock::time_point> pending;
        int last = before;
        while (Clock::now() - t0 < 2s) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const int now = view->DataPaints();
            if (now == last)
                continue;
            last = now;
            const auto paintedAt = Clock::now();
            std::vector<Clock::time_point> fresh = ends.Take();
            pending.insert(pending.end(), fresh.begin(), fresh.end());
            // The capture that ended last before this paint is what it shows.
            auto it = std::find_if(pending.rbegin(), pending.rend(), [&](auto t) { return t <= paintedAt; });
            if (it != pending.rend())
                latency.push_back(Ms(paintedAt - *it));
            pending.clear();
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        frames += view->DataPaints() - before;
        completed += double(system->GetFrameCounter() - framesBefore);
        seconds += wall;
        processor += ProcessorSeconds() - cpu0;
        state.SetIterationTime(wall);
    }
    frame->routeMainCommand(QxSystemCommand::kStop);
    frame->close();
    qxbench::spinUntil([&] { return !frame->isVisible(); });
    program.ExitInstance();
    QxRedrawProxy::SetPacedForBenchmarks(true);

    state.counters["fps"] = seconds > 0 ? frames / seconds : 0.0;
    state.counters["cpu_share"] = seconds > 0 ? processor / seconds : 0.0;
    state.counters["captures_per_s"] = seconds > 0 ? completed / seconds : 0.0;
    state.counters["latency_median_ms"] = Percentile(latency, 0.5);
    state.counters["latency_max_ms"] = latency.empty() ? 0.0 : *std::max_element(latency.begin(), latency.end());
    state.counters["channels"] = double(shown);
    state.counters["record"] = record;
    if (shown == 4 && samples == 65536 && seconds > 0 && frames / seconds < 30.0)
        state.SkipWithError("fewer than 30 frames per second with 4 channels");
}
BENCHMARK(BM_DemoFrames)
    ->Args({1, 65536, 0})
    ->Args({4, 65536, 0})
    ->Args({8, 65536, 0})
    ->Args({2, 0, 0})
    ->Args({2, 0, 1})
    ->Args({2, 0, 0})
    ->Args({2, 0, 1})
    ->Args({4, 65536, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
