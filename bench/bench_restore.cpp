// Load Setup of the shipped demo setup, and of a small file that promises
// many systems, in the program running on the emulated card, in one
// process: the command, its file dialog answered at once, and the restore's
// steps run from the event loop until the command has ended. Milliseconds per Load Setup (wall time: what the user
// waits).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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

// A small setup that promises the most systems a setup may hold, of
// which only the first names a card of the program: the demo setup's
// sections with "SystemCount" 32 and 31 sections of a card name nobody has.
QString smallSetupOf32Systems()
{
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("32 systems.ini"));
    std::ifstream in(QDir::current().absoluteFilePath(QStringLiteral("User/Demo setup.ini")).toStdString(),
                     std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string count = "SystemCount=1";
    if (const auto at = text.find(count); at != std::string::npos)
        text.replace(at, count.size(), "SystemCount=32");
    for (int i = 1; i < 32; ++i)
        text += "[Application\\System " + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                "]\r\nCardName=Elsewhere\r\n";
    std::ofstream(path.toStdString(), std::ios::binary) << text;
    return path;
}

// Load Setup of the file chosen by `state.range(0)`.
void BM_LoadSetup(benchmark::State& state)
{
    qxbench::demoApplication("bench_restore");
    QxApplication program;
    if (!program.InitInstance({"-demo"})) {
        state.SkipWithError("start-up failed");
        return;
    }
    SetupDialogs dialogs;
    dialogs.path = state.range(0) == 0 ? QDir::current().absoluteFilePath(QStringLiteral("User/Demo setup.ini"))
                                       : smallSetupOf32Systems();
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
// 0: the demo setup; 1: the small file of 32 systems.
BENCHMARK(BM_LoadSetup)
    ->ArgName("small32")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
