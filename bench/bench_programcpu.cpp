// The program's own processor time in its live and idle states, in one
// process (the event loop running as in the program; offscreen, or on the
// display QT_QPA_PLATFORM names, e.g. "xcb" under a virtual X server):
//
// BM_DemoProcessCpu/<state>/<spectra>/<program>:
//   state 0: Continuous until the scope display has painted a fixed number
//            of frames with new data;
//   state 1: waiting for a trigger that does not come (Normal mode: no
//            trigger time-out; channel 1 as the source with the level at
//            the top of the range, above the signal), for a fixed time;
//   state 2: stopped after Continuous, for a fixed time.
//   spectra: spectrum traces opened as a user does (Tools > FFT..., OK; the
//            second one into the same window, of channel 2) before the
//            state begins, while Continuous runs.
//   program: 0 "-demo", 1 "-advdemo".
//
// Counters: "cpu_per_s", the process's processor seconds (user + system,
// every thread) per second of wall time; "fps", the frames painted with new
// data per second; "captures_per_s"; "fft_passes_per_s", the spectrum
// view's passes per second; and the share of each of the program's threads
// by name ("thr_<name>", processor seconds per second; the GUI thread is
// "thr_gui"). The benchmark's own thread is the GUI thread: it runs the
// event loop and only looks at the paint count between events.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <dirent.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/signals/fftbuffer.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/ui/newdialog/newfftpage.h"
#include "bench/demo_app.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/services.h"

using Clock = std::chrono::steady_clock;

namespace {

double ProcessSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Processor seconds of every thread of the process so far, summed by the
// thread's name (the main thread as "gui").
std::map<std::string, double> ThreadSeconds()
{
    std::map<std::string, double> out;
    const long ticks = sysconf(_SC_CLK_TCK);
    const std::string self = std::to_string(getpid());
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return out;
    while (dirent* e = readdir(dir)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == "..")
            continue;
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream statFile("/proc/self/task/" + tid + "/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stod(field);
            if (i == 15)
                stime = std::stod(field);
        }
        if (tid == self)
            name = "gui";
        for (char& c : name)
            if (c == ' ')
                c = '_';
        out[name] += (utime + stime) / double(ticks);
    }
    closedir(dir);
    return out;
}

// Runs the event loop until done() holds or `limit` passed; looks every
// five milliseconds (a timer, so the loop sleeps in between).
template <class Done>
void RunLoopUntil(Done done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer check;
    const auto end = Clock::now() + limit;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || Clock::now() >= end)
            loop.quit();
    });
    check.start(5);
    loop.exec();
}

// Runs the event loop for `time`, waking for nothing of its own.
void RunLoopFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The system's spectrum view (null: none).
QxAxView* SpectrumView(QxSystem& system)
{
    for (qx::ui::View* v : system.views())
        if (auto* s = dynamic_cast<QxAxView*>(v))
            return s;
    return nullptr;
}

// Tools > FFT..., the source at `sourceIndex` of the page's list, OK: a new
// spectrum window, or the active one when there is one.
bool OpenSpectrum(QxMainFrame& frame, int sourceIndex)
{
    bool accepted = false;
    const qx::ui::ModalRunner previous = qx::ui::setModalRunner([&](QDialog& d) {
        auto* dialog = dynamic_cast<QxDialogNew*>(&d);
        QWidget* page = dialog && dialog->AnalysisPage() ? dialog->AnalysisPage()->KindPage(QxNewKind::kFft) : nullptr;
        auto* source = page ? qx::ui::item<QComboBox>(page, QxNewFftIds::kSource) : nullptr;
        auto* ok = qx::ui::item<QAbstractButton>(&d, qx::IDOK);
        if (!source || !ok || sourceIndex >= source->count())
            return static_cast<int>(qx::IDCANCEL);
        source->setCurrentIndex(sourceIndex);
        emit source->activated(sourceIndex);
        d.show();
        ok->click();
        accepted = d.result() == qx::IDOK;
        if (d.isVisible())
            d.done(qx::IDCANCEL);
        return d.result();
    });
    frame.routeMainCommand(kCmdNewFft);
    qx::ui::setModalRunner(previous);
    return accepted;
}

}  // namespace

static void BM_DemoProcessCpu(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool waiting = mode == 1;
    const bool stopped = mode == 2;
    const int spectra = static_cast<int>(state.range(1));
    const bool advanced = state.range(2) != 0;
    constexpr int kFrames = 240;
    constexpr std::chrono::seconds kIdleTime{4};
    qxbench::demoApplication("bench_programcpu");
    QxApplication program;
    if (!program.InitInstance({advanced ? "-advdemo" : "-demo"})) {
        state.SkipWithError("start-up failed");
        return;
    }
    QxMainFrame* frame = program.MainFrame();
    auto* system = dynamic_cast<QxSystem*>(frame->docTemplates()[0]->documents().at(0));
    QxDisplay* view = nullptr;
    for (qx::ui::ChildFrame* f : frame->frames())
        if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
            view = v;
    if (!system || !view || !system->GetCard()) {
        state.SkipWithError("no system or no scope view");
        return;
    }
    frame->resize(1280, 900);
    QxCard* card = system->GetCard();
    frame->routeMainCommand(QxSystemCommand::kContinuous);
    RunLoopUntil([&] { return view->DataPaints() >= 3; }, std::chrono::seconds(10));
    if (view->DataPaints() < 3) {
        state.SkipWithError("no frame was painted");
        return;
    }
    QxAxView* spectrum = nullptr;
    for (int i = 0; i < spectra; ++i) {
        if (!OpenSpectrum(*frame, i) || !(spectrum = SpectrumView(*system)) ||
            spectrum->GetTraceCount() != static_cast<std::size_t>(i + 1)) {
            state.SkipWithError("the spectrum window did not open with its trace");
            return;
        }
    }
    if (spectrum) {
        // Each spectrum computed from the capture before the state begins.
        RunLoopUntil(
            [&] {
                for (std::size_t i = 0; i < spectrum->GetTraceCount(); ++i)
                    if (spectrum->GetTrace(i)->GetFFTBuffer()->GetCurrentVersion() <= 0)
                        return false;
                return true;
            },
            std::chrono::seconds(10));
    }
    if (waiting) {
        // Normal mode, channel 1 as the source, the level above the signal.
        card->SetTriggerTimeout(-1);
        QxTrigger* trigger = card->GetTriggers().front().get();
        card->SetTriggerSource(trigger, QxTriggerSource::Of(system->GetChannelAt(0)));
        card->SetTriggerLevel(trigger, 255);
        frame->routeMainCommand(QxSystemCommand::kContinuous);
        // The capture under way when the settings changed ends first.
        RunLoopFor(std::chrono::milliseconds(500));
    }
    if (stopped) {
        frame->routeMainCommand(QxSystemCommand::kStop);
        // The last capture and its spectra come in first.
        RunLoopFor(std::chrono::milliseconds(1000));
    }

    double wall = 0, cpu = 0, frames = 0, captures = 0, passes = 0;
    std::map<std::string, double> threads;
    for (auto _ : state) {
        const int before = view->DataPaints();
        const int passesBefore = spectrum ? spectrum->PassCount() : 0;
        const std::uint64_t framesBefore = system->GetFrameCounter();
        const auto th0 = ThreadSeconds();
        const double c0 = ProcessSeconds();
        const auto t0 = Clock::now();
        if (waiting || stopped)
            RunLoopFor(kIdleTime);
        else
            RunLoopUntil([&] { return view->DataPaints() - before >= kFrames; }, std::chrono::seconds(30));
        const double w = std::chrono::duration<double>(Clock::now() - t0).count();
        cpu += ProcessSeconds() - c0;
        for (const auto& [name, s] : ThreadSeconds()) {
            const auto it = th0.find(name);
            threads[name] += s - (it == th0.end() ? 0.0 : it->second);
        }
        wall += w;
        frames += view->DataPaints() - before;
        captures += double(system->GetFrameCounter() - framesBefore);
        passes += spectrum ? spectrum->PassCount() - passesBefore : 0;
        state.SetIterationTime(w);
    }
    frame->routeMainCommand(QxSystemCommand::kStop);
    frame->close();
    qxbench::spinUntil([&] { return !frame->isVisible(); });
    program.ExitInstance();

    state.counters["cpu_per_s"] = wall > 0 ? cpu / wall : 0.0;
    state.counters["fps"] = wall > 0 ? frames / wall : 0.0;
    state.counters["captures_per_s"] = wall > 0 ? captures / wall : 0.0;
    if (spectra > 0)
        state.counters["fft_passes_per_s"] = wall > 0 ? passes / wall : 0.0;
    for (const auto& [name, s] : threads)
        if (wall > 0 && s / wall >= 0.0005)
            state.counters["thr_" + name] = s / wall;
    std::string label = waiting ? "waiting for a trigger" : stopped ? "stopped" : "Continuous";
    label += spectra == 0 ? "" : spectra == 1 ? ", one spectrum" : ", two spectra";
    label += advanced ? " (-advdemo)" : " (-demo)";
    state.SetLabel(label);
}
BENCHMARK(BM_DemoProcessCpu)
    ->ArgNames({"state", "spectra", "adv"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 2, 0})
    ->Args({2, 1, 0})
    ->Args({2, 2, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
