// The GUI layer's hot paths: the command-state update pass that runs on
// every idle pass, and building a page's template when it opens.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QWidget>
#include <memory>
#include <vector>

#include "bench/page45.h"
#include "platform/ui/actions.h"
#include "platform/ui/command.h"
#include "platform/ui/dlgtemplate.h"

namespace {

QApplication& app()
{
    static int argc = 1;
    static char name[] = "bench_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

constexpr int kCommands = 150;
constexpr std::uint32_t kFirstId = 32910;

// Five targets (view, document, child frame, main frame, application) that
// share 150 command ids: each handles a fifth of them, a third of the ids
// have an update handler somewhere on the route, and some have none at all.
struct FiveTargets {
    qx::ui::CmdTarget targets[5];
    std::vector<qx::ui::CmdTarget*> route;
    FiveTargets()
    {
        for (int i = 0; i < kCommands; ++i) {
            const std::uint32_t id = kFirstId + static_cast<std::uint32_t>(i);
            qx::ui::CmdTarget& owner = targets[i % 5];
            if (i % 7 != 6)
                owner.addCommand(id, [] {});
            if (i % 3 == 0)
                targets[(i / 3) % 5].addUpdate(id, [i](qx::ui::CmdUI& ui) {
                    ui.enable(i % 2 == 0);
                    ui.setCheck(i % 4 == 0 ? 1 : 0);
                });
        }
        for (auto& t : targets)
            route.push_back(&t);
    }
};

void BM_CommandStateUpdatePass(benchmark::State& state)
{
    FiveTargets t;
    int enabled = 0;
    for (auto _ : state) {
        for (int i = 0; i < kCommands; ++i) {
            qx::ui::RecordingCmdUI ui(kFirstId + static_cast<std::uint32_t>(i));
            qx::ui::routeUpdate(t.route, ui);
            enabled += ui.enabled;
        }
    }
    benchmark::DoNotOptimize(enabled);
    state.SetItemsProcessed(state.iterations());  // passes
    state.SetLabel("150 commands, 5 targets; items = passes");
}
BENCHMARK(BM_CommandStateUpdatePass);

void BM_ActionStateUpdatePass(benchmark::State& state)
{
    app();
    FiveTargets t;
    qx::ui::CommandActions actions;
    actions.setRouteProvider([&t] { return t.route; });
    for (int i = 0; i < kCommands; ++i)
        actions.action(kFirstId + static_cast<std::uint32_t>(i))->setText("Command");
    for (auto _ : state)
        actions.updateCommandUI();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("150 QActions, 5 targets; items = passes");
}
BENCHMARK(BM_ActionStateUpdatePass);

void BM_BuildTemplate45(benchmark::State& state)
{
    app();
    const std::vector<qx::ui::ControlDef> defs = qxbench::page45();
    for (auto _ : state)
        benchmark::DoNotOptimize(qxbench::buildPage45(defs));
    state.SetItemsProcessed(state.iterations());  // templates
    state.SetLabel("45 controls; items = templates");
}
BENCHMARK(BM_BuildTemplate45);

}  // namespace
