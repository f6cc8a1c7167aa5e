// The program's user interface of the systems: the colour dialog and the
// calls that go nowhere while their windows are not built.
#include <gtest/gtest.h>

#include <optional>

#include "app/model/modelsinks.h"
#include "app/ui/frame/systemui.h"
#include "tests/support/gui_test.h"

namespace {

class SystemUi : public qxtest::GuiTest {};

TEST_F(SystemUi, ChooseColorOpensTheColourDialogAndAnswersTheStoredForm)
{
    QxSystemUi ui(nullptr);
    struct Case {
        std::optional<QColor> chosen;
        std::optional<std::uint32_t> answer;
    };
    const Case cases[] = {
        {QColor(0x12, 0x34, 0x56), 0x00563412u},
        {QColor(255, 255, 255), 0x00FFFFFFu},
        {std::nullopt, std::nullopt},  // cancelled
    };
    for (const Case& c : cases) {
        qxtest::dialogs().expectColor(c.chosen);
        EXPECT_EQ(ui.ChooseColor(0x000000FF), c.answer);
    }
    EXPECT_EQ(qxtest::dialogs().asked().size(), std::size(cases));
}

TEST_F(SystemUi, WithoutItsWindowsEveryCallIsHarmless)
{
    QxSystemUi ui(nullptr);
    EXPECT_FALSE(ui.IsAnyDisplayInEditMode());
    EXPECT_FALSE(ui.HasDecimatedDisplay());
    EXPECT_EQ(ui.GetActiveView(), nullptr);
    EXPECT_EQ(ui.GetCardPage(nullptr), nullptr);
    EXPECT_TRUE(ui.AddSystemBar(nullptr));
    // A channel is accepted although the channels bar is not there yet.
    std::unique_ptr<IQxChannelPropertyBar> bar = ui.CreateChannelBar(static_cast<QxChannel*>(nullptr));
    // A spectrum trace gets no page without the channels bar.
    EXPECT_EQ(ui.CreateChannelBar(static_cast<CAxTrace*>(nullptr)), nullptr);
    ASSERT_NE(bar, nullptr);
    bar->Refresh();
    ui.FocusMainWindow();
    ui.ShowNewDialog(nullptr, 1, 1, 0);
}

}  // namespace
