// Load Setup of the shipped demo setup in the program running on the
// emulated card, in one process: the command, its file dialog answered at
// once, and the restore's steps run from the event loop until the command
// has ended. Milliseconds per Load Setup (wall time: what the user waits).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/core/programnames.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "bench/demo_app.h"
#include "platform/paths/paths.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"

namespace {

// The file dialog answers the demo setup; nothing else is expected.
class SetupDialogs final : public qx::ui::DialogService {
public:
    QString path;
    QStringList openFiles(const qx::ui::FileDialogRequest&) override { return {path}; }
    QString saveFile(const qx::ui::FileDialogRequest&) override { return {}; }
    QString folder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QColor> color(QWidget*, const QColor&) override { return std::nullopt; }
    bool print(QWidget*, QPrinter&, bool) override { return false; }
};

void BM_LoadSetupOfTheDemoSetup(benchmark::State& state)
{
    qxbench::demoApplication("bench_restore");
    QxApplication program;
    if (!program.InitInstance({"-demo"})) {
        state.SkipWithError("start-up failed");
        return;
    }
    SetupDialogs dialogs;
    dialogs.path = QDir::current().absoluteFilePath(QStringLiteral("User/Demo setup.ini"));
    qx::ui::DialogService* previous = qx::ui::setDialogService(&dialogs);
    QxMainFrame* frame = program.MainFrame();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame->routeMainCommand(32967);
        if (!qxbench::spinUntil([&] { return !program.IsLoadSetupRunning(); }, 60000)) {
            state.SkipWithError("Load Setup did not end");
            break;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
    }
    state.SetItemsProcessed(state.iterations());
    qx::ui::setDialogService(previous);
    frame->close();
    qxbench::spinUntil([&] { return !frame->isVisible(); }, 60000);
    program.ExitInstance();
}
BENCHMARK(BM_LoadSetupOfTheDemoSetup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
