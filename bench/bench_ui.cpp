// The GUI layer's hot paths: the command-state update pass that runs on
// every idle pass, and building a page's template when it opens.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QWidget>
#include <memory>
#include <vector>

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

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;

// A page of 45 controls of the usual kinds.
std::vector<qx::ui::ControlDef> page45()
{
    static const Ctl kinds[] = {Ctl::Label,       Ctl::Edit,          Ctl::Spin,       Ctl::CheckBox, Ctl::RadioButton,
                                Ctl::RadioButton, Ctl::ComboDropList, Ctl::PushButton, Ctl::GroupBox};
    std::vector<qx::ui::ControlDef> defs;
    for (int i = 0; i < 45; ++i) {
        const Ctl kind = kinds[i % 9];
        const std::uint32_t flags = kind == Ctl::Spin ? F::AutoBuddy | F::SetBuddyInt : 0;
        defs.push_back({1000 + i, kind, "Text", static_cast<std::int16_t>(7 + (i % 3) * 60),
                        static_cast<std::int16_t>(7 + (i / 3) * 14), 55, 12, flags});
    }
    return defs;
}

void BM_BuildTemplate45(benchmark::State& state)
{
    app();
    const std::vector<qx::ui::ControlDef> defs = page45();
    for (auto _ : state) {
        auto page = std::make_unique<QWidget>();
        benchmark::DoNotOptimize(qx::ui::buildControls(page.get(), defs));
    }
    state.SetItemsProcessed(state.iterations());  // templates
    state.SetLabel("45 controls; items = templates");
}
BENCHMARK(BM_BuildTemplate45);

}  // namespace
