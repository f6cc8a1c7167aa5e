#pragma once
// The GUI layer's reference page: 45 controls of the usual kinds built from
// their template. bench_ui measures the build on its own; benchmarks of the
// program's pages measure it beside theirs, in the same run.
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/ui/dlgtemplate.h"

namespace qxbench {

inline std::vector<qx::ui::ControlDef> page45()
{
    using qx::ui::Ctl;
    namespace F = qx::ui::CtlFlag;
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

// One build of the page (made and destroyed); the number of controls built.
inline int buildPage45(const std::vector<qx::ui::ControlDef>& defs)
{
    auto page = std::make_unique<QWidget>();
    return qx::ui::buildControls(page.get(), defs);
}

}  // namespace qxbench
