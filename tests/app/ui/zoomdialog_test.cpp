// The zoom dialog's template and its refusal without a capture: a new
// window placed before any capture is freed again and nothing opens.
#include "app/ui/zoomdialog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/res/commandids.h"
#include "app/res/strings.h"
#include "platform/ui/strings.h"
#include "tests/support/gui_test.h"

namespace {

class ZoomDialogTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        qx::ui::registerStrings(qxres::stringTable());
    }
};

}  // namespace

TEST_F(ZoomDialogTest, TemplateHasTheIdsOnceEach)
{
    const qx::ui::DialogTemplate& t = QxDialogZoomDMBChannels::Template();
    EXPECT_EQ(t.id, 465);
    EXPECT_STREQ(t.caption, "Zoom Deep Memory Channels");
    EXPECT_FALSE(qx::ui::duplicateControlId(t.controls).has_value());
    for (int id : {1392, 1393, 1394, 1467, 1474, 1492, 1475, 1477, 1478, 1479, 1480, 1481, 1482, 1494, 1495, 1496, 1497,
                   qx::ui::IDOK, qx::ui::IDCANCEL})
        EXPECT_TRUE(std::any_of(t.controls.begin(), t.controls.end(), [id](const auto& c) { return c.id == id; }))
            << id;
}

TEST_F(ZoomDialogTest, WithoutACaptureTheDialogRefusesAndTheSlotIsFreed)
{
    QxDecDisplay display(nullptr);
    display.ResizeClient(400, 200);
    QxZoomDialogRunnerInstall install(&QxDialogZoomDMBChannels::Run);
    // The display's current slot, as placing leaves it.
    display.Slot(0).start = 0.0;
    display.Slot(0).end = 1e-6;
    qxtest::messages().expect(qx::ui::IDOK, QStringLiteral("There is no signal."));
    EXPECT_FALSE(QxDialogZoomDMBChannels::Run(display, false));
    EXPECT_EQ(qxtest::modalCount(), 0);
    qxtest::verifyGuiServices();
}
