// The abort window of a long capture: the program's window over a card
// control on the scripted driver (a capture that runs on after Stop for as
// long as the test wants), and in the running program on the emulated card
// ("-demo"): Stop during a multiple-record capture whose trigger never
// comes. The window counts down what is left, goes when the capture ends,
// ends the capture at the first click on "Abort", never stays up over an
// idle card and never comes back for the same capture.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/ui/dialogs/abortdialog.h"
#include "app/ui/frame/mainframe.h"
#include "platform/ui/actions.h"
#include "platform/ui/controls.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::spinUntil;

// The abort windows shown now.
std::vector<QxAbortDialog*> shownAbortWindows()
{
    std::vector<QxAbortDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QxAbortDialog*>(w); d && d->isVisible())
            out.push_back(d);
    return out;
}

// ---------------------------------------------------------------------------
// The program's window over a control on the scripted driver
// ---------------------------------------------------------------------------

// The program's abort windows for the controls built with the context.
class ProgramAbortWindows final : public IQxAbortDialogFactory {
public:
    explicit ProgramAbortWindows(QxAppContext& context) : m_context(context) { m_context.SetAbortDialogFactory(this); }
    ~ProgramAbortWindows() { m_context.SetAbortDialogFactory(nullptr); }
    ProgramAbortWindows(const ProgramAbortWindows&) = delete;
    ProgramAbortWindows& operator=(const ProgramAbortWindows&) = delete;
    std::unique_ptr<IQxAbortDialogSink> CreateAbortDialog(IQxAbortDialogOwner& owner) override
    {
        return std::make_unique<QxAbortDialogSink>(owner, &QxApp().noAbortDialog, &QxApp().alwaysAbort);
    }

private:
    QxAppContext& m_context;
};

class AbortWindowRig : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qxtest::SetRigApplication(false);
        // 0.1 s a sample: a capture of about 26 seconds, which stays busy
        // after its trigger until the test lets it end.
        card.samplePeriodNs.store(1e8);
        driver.SetBusyPollsAfterTrigger(qxtest::ScriptedDriver::kNever);
        IDirectQuillscanControl& c = card.BuildControl();
        tarn_driver_info_type d{};
        c.GetControlDesc(&d, 1);
        d.trigger_depth = 256;
        c.SetControlDesc(&d);
        c.SetPreTriggerSize(128);
        c.StartThread();
        consumer = std::make_unique<qxtest::ConsumerThread>(
            std::vector<IDirectTarnBuffer*>{c.GetChannelBuffer(0), c.GetChannelBuffer(1)}, std::chrono::seconds(60));
        control = &c;
    }
    void TearDown() override
    {
        consumer.reset();
        card.DestroyControls();
        QCoreApplication::processEvents();
        GuiTest::TearDown();
    }
    // One Shot, a frame asked for, the capture running past its trigger,
    // then Stop: the window opens.
    QxAbortDialog* StopALongCapture()
    {
        control->ResetRequestAbort();
        control->SetContinuousMode(0);
        control->_SetTriggerTimeout(0xFFFFFFFF);
        control->RestartRequests();
        consumer->RequestFrame();
        EXPECT_TRUE(
            spinUntil([&] { return (control->GetTriggerState() & (Busy | Triggered)) == (Busy | Triggered); }, 20000));
        control->Stop();
        EXPECT_TRUE(spinUntil([&] { return shownAbortWindows().size() == 1; }, 20000));
        const std::vector<QxAbortDialog*> windows = shownAbortWindows();
        return windows.size() == 1 ? windows.front() : nullptr;
    }
    // The events posted so far run; then no window is shown.
    bool NoWindowComesBack()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        return shownAbortWindows().empty();
    }

    qxtest::ScriptedDriver driver{1, 4096};
    QxAppContext context;
    ProgramAbortWindows windows{context};
    qxtest::FakeCard card{1, &context};
    IDirectQuillscanControl* control = nullptr;
    std::unique_ptr<qxtest::ConsumerThread> consumer;
};

// The window counts down while the capture runs on, and goes when the
// capture ends by itself; the capture is not aborted.
TEST_F(AbortWindowRig, TheWindowCountsDownAndGoesWhenTheCaptureEnds)
{
    QxAbortDialog* window = StopALongCapture();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Acquisition in progress");
    // Every text whole.
    EXPECT_EQ(qxtest::cutTexts(window).join(QLatin1Char('\n')).toStdString(), "");
    const QString first = qx::ui::itemText(window, QxAbortIds::kTimeLine);
    EXPECT_TRUE(first.startsWith("Time remaining: ")) << first.toStdString();
    EXPECT_TRUE(first.endsWith(" sec.")) << first.toStdString();
    // A later progress shows less time left.
    ASSERT_TRUE(spinUntil([&] { return qx::ui::itemText(window, QxAbortIds::kTimeLine) != first; }, 20000));
    EXPECT_GT(window->Elapsed(), 0);

    driver.SetBusyPollsAfterTrigger(0);
    ASSERT_TRUE(spinUntil([&] { return consumer->FramesDone() == 1 && shownAbortWindows().empty(); }, 20000));
    EXPECT_TRUE(NoWindowComesBack());
    EXPECT_EQ(control->GetTriggerState() & (Aborted | Busy), 0u);
    EXPECT_EQ(control->GetRequestWord() & StopRequest, 0u);
}

// The first click on "Abort" ends the capture, aborted; no window follows.
TEST_F(AbortWindowRig, TheFirstAbortClickEndsTheCapture)
{
    QxAbortDialog* window = StopALongCapture();
    ASSERT_NE(window, nullptr);
    qx::ui::item<QAbstractButton>(window, QxAbortIds::kAbort)->click();
    ASSERT_TRUE(spinUntil([&] { return consumer->FramesDone() == 1; }, 20000));
    EXPECT_TRUE(NoWindowComesBack());
    EXPECT_EQ(control->GetTriggerState() & (Aborted | Busy), std::uint32_t(Aborted));
    EXPECT_EQ(control->GetRequestWord() & StopRequest, 0u);
}

// The window starts from the options the control set for this capture, not
// from what an earlier window was left with.
TEST_F(AbortWindowRig, EachWindowStartsFromTheCapturesOptions)
{
    QxAbortDialog* window = StopALongCapture();
    ASSERT_NE(window, nullptr);
    // "Do not ask me this question for current acquisition", then Continue:
    // the capture runs on without asking again.
    qx::ui::item<QAbstractButton>(window, QxAbortIds::kNotThisAcquisition)->click();
    qx::ui::item<QAbstractButton>(window, QxAbortIds::kContinue)->click();
    ASSERT_TRUE(spinUntil([&] { return shownAbortWindows().empty(); }));
    EXPECT_EQ(control->GetAbortDialogOptionBits(), kAbortNotThisAcquisition);
    driver.SetBusyPollsAfterTrigger(0);
    ASSERT_TRUE(spinUntil([&] { return consumer->FramesDone() == 1; }, 20000));
    EXPECT_EQ(control->GetTriggerState() & Aborted, 0u);

    // The next capture asks again, its window with the box clear.
    driver.SetBusyPollsAfterTrigger(qxtest::ScriptedDriver::kNever);
    window = StopALongCapture();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(qx::ui::itemCheck(window, QxAbortIds::kNotThisAcquisition), 0);
    qx::ui::item<QAbstractButton>(window, QxAbortIds::kAbort)->click();
    ASSERT_TRUE(spinUntil([&] { return consumer->FramesDone() == 2; }, 20000));
    EXPECT_TRUE(NoWindowComesBack());
}

// ---------------------------------------------------------------------------
// The running program on the card emulator
// ---------------------------------------------------------------------------

class AbortWindowDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        DemoTest::SetUp();
        ASSERT_TRUE(demo().FirstCaptureShown());
        ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdStop));
        ASSERT_TRUE(demo().WaitIdle());
        card = demo().Card();
        system = demo().System();
        control = system->GetControl();
        ASSERT_TRUE(card && system && control);
        // MulRec 16, triggered by channel 1 at a level its signal never
        // reaches: every record waits for its trigger.
        ASSERT_TRUE(card->IsMultipleRecordAvailable());
        ASSERT_TRUE(card->SetMultipleRecord(1));
        ASSERT_TRUE(card->SetAcquisitionCount(16));
        QxTrigger* trigger = card->GetTriggers().at(0).get();
        ASSERT_TRUE(trigger->SetSource(QxTriggerSource::Of(system->GetChannelAt(0))));
        ASSERT_TRUE(trigger->SetSlope(1));
        ASSERT_TRUE(trigger->SetLevel(255));
        // Seconds of capture: the window is offered for what is left.
        card->SetTriggerTimeout(2000);
    }
    bool Capturing() const { return (control->GetTriggerState() & Busy) != 0; }
    bool Waiting() const { return (control->GetTriggerState() & (Busy | Triggered)) == Busy; }

    QxCard* card = nullptr;
    QxSystem* system = nullptr;
    IDirectQuillscanControl* control = nullptr;
};

// Continuous, then Stop while the records wait: the capture ends (Stop
// forces the records), and whatever window the Stop offered goes with it;
// a window still up while the capture runs ends it at the first Abort.
TEST_F(AbortWindowDemo, StopDuringAMultipleRecordCaptureEndsItAndTheWindowGoes)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdContinuous));
        ASSERT_TRUE(spinUntil([&] { return Capturing(); }, 20000));
        ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdStop));
        bool clicked = false;
        // Until the card is idle and no window is left: a window met while
        // the capture still runs is answered with Abort, once.
        ASSERT_TRUE(spinUntil(
            [&] {
                const std::vector<QxAbortDialog*> windows = shownAbortWindows();
                if (!windows.empty() && Capturing() && !clicked) {
                    clicked = true;
                    qx::ui::item<QAbstractButton>(windows.front(), QxAbortIds::kAbort)->click();
                }
                return !Capturing() && shownAbortWindows().empty();
            },
            20000))
            << "capturing " << Capturing() << ", windows " << shownAbortWindows().size();
        // Nothing comes back once the events posted meanwhile have run.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(shownAbortWindows().empty());
        EXPECT_FALSE(Capturing());
        EXPECT_EQ(control->GetRequestWord() & StopRequest, 0u);
    }
}

// An owner that lets the window open and keeps what it answered.
class WindowOwner final : public IQxAbortDialogOwner {
public:
    bool AbortDialogOpened() override { return true; }
    void AbortDialogClosed(bool abort, std::uint8_t, bool) override { answers += abort ? "abort " : "continue "; }
    std::uint8_t GetAbortDialogOptionBits() override { return 0; }
    bool GetAbortDialogDefaultAbort() override { return false; }
    std::string answers;
};

// The window offers to end a wait; the commands that end it otherwise stay
// with the user while it is up: Force Trigger (Ctrl+F) and Abort (Ctrl+A)
// pressed on the window reach the capture that waits for its trigger.
TEST_F(AbortWindowDemo, TheCommandsThatEndAWaitWorkWhileTheWindowIsUp)
{
    const struct {
        const char* what;
        Qt::Key key;
        std::uint32_t command;
        std::uint32_t outcome;
    } cases[] = {{"Ctrl+F", Qt::Key_F, kCmdForceTrigger, Forced}, {"Ctrl+A", Qt::Key_A, kCmdAbort, Aborted}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdOneShot));
        ASSERT_TRUE(spinUntil([&] { return Waiting(); }, 20000));
        WindowOwner owner;
        {
            // This window, told apart from any the capture offers itself
            // (a slow machine can make the capture's own wait long enough).
            const std::vector<QxAbortDialog*> before = shownAbortWindows();
            const auto isUp = [](QxAbortDialog* w) {
                const std::vector<QxAbortDialog*> now = shownAbortWindows();
                return std::find(now.begin(), now.end(), w) != now.end();
            };
            QxAbortDialogSink window(owner, nullptr, nullptr);
            window.Show(kAbortTotalUnknown, 0);
            QxAbortDialog* shown = nullptr;
            ASSERT_TRUE(spinUntil(
                [&] {
                    for (QxAbortDialog* w : shownAbortWindows())
                        if (std::find(before.begin(), before.end(), w) == before.end())
                            shown = w;
                    return shown != nullptr;
                },
                20000));
            EXPECT_FALSE(shown->isModal());
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            // The key is pressed once the program offers the command for the
            // wait (its state update follows the capture's start).
            ASSERT_TRUE(spinUntil([&] { return demo().Frame()->actions().action(k.command)->isEnabled(); }, 20000));
            QTest::keyClick(shown, k.key, Qt::ControlModifier);
            ASSERT_TRUE(spinUntil([&] { return !Capturing(); }, 20000));
            EXPECT_EQ(control->GetTriggerState() & (Forced | Aborted), k.outcome);
            // Still up: the user's answer is still to come.
            EXPECT_TRUE(isUp(shown));
            qx::ui::item<QAbstractButton>(shown, QxAbortIds::kContinue)->click();
            ASSERT_TRUE(spinUntil([&] { return !isUp(shown); }));
        }
        EXPECT_EQ(owner.answers, "continue ");
    }
}

}  // namespace
