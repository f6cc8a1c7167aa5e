// The main window's keys on the X11 platform, whose keyboard scheme gives an
// edit bindings that the offscreen platform of the other tests lacks (Ctrl+U
// empties the line): the program on the card emulator, on an X server of
// the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QTest>

#include "app/model/card.h"
#include "app/model/directcontrol.h"
#include "app/res/commandids.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/depthpage.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"
#include "tests/support/x_server.h"

namespace {

namespace D = QxDepthPageIds;
using qxtest::spinUntil;

class X11Keys : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qxtest::useOwnXServer());
        DemoTest::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    }
};

// Ctrl+U with the focus in the record count of the Depth page (MulRec on):
// Continuous starts, and the edit keeps its text, though the platform's
// scheme binds the key to emptying the line.
TEST_F(X11Keys, CtrlUInTheRecordCountStartsContinuousAndLeavesTheEditAlone)
{
    const QKeySequence ctrlU(Qt::CTRL | Qt::Key_U);
    ASSERT_TRUE(QKeySequence::keyBindings(QKeySequence::DeleteCompleteLine).contains(ctrlU));
    IDirectQuillscanControl* control = demo().Card()->GetControl();
    ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdStop));
    ASSERT_TRUE(demo().WaitIdle());
    ASSERT_EQ(control->GetContinuousMode(), 0);

    QxSystemPrprtBar* bar = demo().SystemBar();
    qxtest::select(bar, QxSystemPrprtBar::kTabCtrlId, 2);
    QxTriggerDepthPrprtDlg* page = bar->DepthPage();
    ASSERT_EQ(bar->CurrentPage(), page);
    if (!qx::ui::itemCheck(page, D::kMulRec))
        qxtest::click(page, D::kMulRec);
    ASSERT_TRUE(qx::ui::itemCheck(page, D::kMulRec));
    auto* count = qx::ui::item<QLineEdit>(page, D::kCount);
    ASSERT_NE(count, nullptr);
    ASSERT_TRUE(count->isEnabled());
    QWidget* main = demo().Frame();
    main->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == main; }));
    qxtest::click(page, D::kCount);
    ASSERT_EQ(QApplication::focusWidget(), count);
    const QString text = count->text();
    ASSERT_FALSE(text.isEmpty());

    QTest::keyClick(count, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(count->text(), text);
    EXPECT_TRUE(spinUntil([&] { return control->GetContinuousMode() != 0; })) << "Ctrl+U did not start Continuous";
}

}  // namespace
