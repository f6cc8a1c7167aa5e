// Start-up of the program on the emulated card, in one process: the whole
// start (InitInstance), One Shot, until the scope view painted the captured
// record; then the closing loop and the end. Milliseconds per start.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/core/programnames.h"
#include "app/display/scopedisplay.h"
#include "app/model/applicationcore.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "bench/demo_app.h"
#include "platform/paths/paths.h"
#include "platform/ui/services.h"

namespace {

void BM_StartToFirstCapturedFrame(benchmark::State& state)
{
    qxbench::demoApplication("bench_startup");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QxApplication program;
        if (!program.InitInstance({"-demo"})) {
            state.SkipWithError("start-up failed");
            break;
        }
        QxMainFrame* frame = program.MainFrame();
        QxDisplay* view = nullptr;
        for (qx::ui::ChildFrame* f : frame->frames())
            if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
                view = v;
        if (!view) {
            state.SkipWithError("no scope view");
            break;
        }
        const int before = view->DataPaints();
        frame->routeMainCommand(32944);
        if (!qxbench::spinUntil([&] { return view->DataPaints() > before; })) {
            state.SkipWithError("no captured frame was painted");
            break;
        }
        frame->close();
        qxbench::spinUntil([&] { return !frame->isVisible(); });
        program.ExitInstance();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
    }
}
BENCHMARK(BM_StartToFirstCapturedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
