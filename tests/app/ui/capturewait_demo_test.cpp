// Waits of captures in the running program on the emulated card ("-demo"),
// driven through the main window's commands: the display's state pane
// tells a wait for the trigger as it happens, One Shot right after Stop
// waits for its trigger, and a multiple-record capture at a level its
// signal crosses captures on, every record triggering, with forces or
// without.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <random>

#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/ui/frame/mainframe.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::spinUntil;

// The level the demo's channel 1 (a sine of 0.87 V on +/-1 V) never
// reaches, and the one it crosses (0 V).
constexpr std::int32_t kAboveTheSignal = 255;
constexpr std::int32_t kCrossed = 128;

class CaptureWaitDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        DemoTest::SetUp();
        ASSERT_TRUE(Command(kCmdStop));
        ASSERT_TRUE(demo().WaitIdle());
        card = demo().Card();
        system = demo().System();
        control = system->GetControl();
        ASSERT_TRUE(card && system && control);
        QxChildFrm* frame = QxChildFrm::Of(demo().Display());
        ASSERT_NE(frame, nullptr);
        bar = frame->StatusBar();
        ASSERT_NE(bar, nullptr);
        // Normal mode (no trigger time-out), channel 1 rising.
        card->SetTriggerTimeout(-1);
        trigger = card->GetTriggers().at(0).get();
        ASSERT_TRUE(trigger->SetSource(QxTriggerSource::Of(system->GetChannelAt(0))));
        ASSERT_TRUE(trigger->SetSlope(1));
    }
    bool Command(std::uint32_t id) { return demo().Frame()->routeMainCommand(id); }
    QString Pane() const { return QxStatusBar::StateText(bar->GetState()); }
    bool Capturing() const { return (control->GetTriggerState() & Busy) != 0; }
    bool Waiting() const { return (control->GetTriggerState() & (Busy | Triggered)) == Busy; }

    QxCard* card = nullptr;
    QxSystem* system = nullptr;
    IDirectQuillscanControl* control = nullptr;
    QxTrigger* trigger = nullptr;
    QxStatusBar* bar = nullptr;
};

// A wait paints nothing: the pane follows the capture's state all the same.
TEST_F(CaptureWaitDemo, TheStatePaneTellsTheWaitForTheTrigger)
{
    ASSERT_TRUE(trigger->SetLevel(kAboveTheSignal));
    ASSERT_TRUE(Command(kCmdContinuous));
    ASSERT_TRUE(spinUntil([&] { return Waiting(); }, 20000));
    ASSERT_TRUE(spinUntil([&] { return Pane() == "Waiting"; }, 20000)) << Pane().toStdString();
    // Still so once everything posted meanwhile has run.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(Waiting());
    EXPECT_EQ(Pane().toStdString(), "Waiting");

    // A level the signal crosses: the captures trigger by themselves and the
    // pane leaves "Waiting". (An emulated capture runs on for microseconds
    // after its trigger: the pane reads "Triggered" only now and then.)
    ASSERT_TRUE(trigger->SetLevel(kCrossed));
    EXPECT_TRUE(spinUntil(
        [&] {
            const std::uint32_t last = system->GetStatusWord();
            return (last & (Triggered | Forced | TimedOut)) == Triggered && Pane() != "Waiting";
        },
        20000))
        << Pane().toStdString();

    ASSERT_TRUE(Command(kCmdStop));
    EXPECT_TRUE(spinUntil([&] { return !Capturing() && Pane() == "Stop"; }, 20000)) << Pane().toStdString();
}

// Continuous waiting for its trigger, Stop, One Shot: the stop ends the
// capture that waited, and nothing of it reaches the One Shot's capture,
// which waits for its own trigger; fifty times in a row.
TEST_F(CaptureWaitDemo, OneShotRightAfterStopWaitsForItsTrigger)
{
    ASSERT_TRUE(trigger->SetLevel(kAboveTheSignal));
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(Command(kCmdContinuous));
        ASSERT_TRUE(spinUntil([&] { return Waiting(); }, 20000));
        const std::uint64_t stopped = control->GetDataReadyCount();
        ASSERT_TRUE(Command(kCmdStop));
        ASSERT_TRUE(spinUntil([&] { return control->GetDataReadyCount() > stopped && !Capturing(); }, 20000));
        const std::uint64_t ready = control->GetDataReadyCount();
        ASSERT_TRUE(Command(kCmdOneShot));
        ASSERT_TRUE(spinUntil([&] { return Capturing(); }, 20000));
        // A forced capture ends at once; one that waits is still waiting
        // a while later, unforced.
        EXPECT_FALSE(spinUntil([&] { return control->GetDataReadyCount() != ready || !Waiting(); }, 100))
            << std::hex << control->GetTriggerState() << " " << control->GetRequestWord();
        EXPECT_EQ(control->GetTriggerState() & (Forced | TimedOut | Aborted), 0u);
    }
    ASSERT_TRUE(Command(kCmdStop));
    EXPECT_TRUE(spinUntil([&] { return !Capturing(); }, 20000));
}

// Sixteen records a capture, channel 1 rising through 0 V, no time-out:
// every record finds its trigger, so Continuous captures on by itself; then
// forces pressed at random moments never leave a capture waiting.
TEST_F(CaptureWaitDemo, SixteenRecordsAtALevelTheSignalCrossesCaptureOn)
{
    constexpr int kStallMs = 5000;
    ASSERT_TRUE(card->IsMultipleRecordAvailable());
    ASSERT_TRUE(card->SetMultipleRecord(1));
    ASSERT_TRUE(card->SetAcquisitionCount(16));
    ASSERT_TRUE(trigger->SetLevel(kCrossed));
    ASSERT_TRUE(Command(kCmdContinuous));

    // Captures that end by themselves: none forced, none timed out.
    for (int capture = 0; capture < 120; ++capture) {
        SCOPED_TRACE(capture);
        const std::uint64_t ready = control->GetDataReadyCount();
        ASSERT_TRUE(spinUntil([&] { return control->GetDataReadyCount() > ready; }, kStallMs))
            << "stalled, state " << std::hex << control->GetTriggerState();
        // The ended capture's state stays until the next one is prepared.
        EXPECT_EQ(control->GetTriggerState() & (Forced | TimedOut | Aborted), 0u);
    }

    // Force Trigger at random moments of the captures.
    std::mt19937 random(9);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::uint64_t ready = control->GetDataReadyCount();
        const int events = static_cast<int>(random() % 8);
        for (int i = 0; i < events; ++i)
            QCoreApplication::processEvents();
        ASSERT_TRUE(Command(kCmdForceTrigger));
        ASSERT_TRUE(spinUntil([&] { return control->GetDataReadyCount() > ready; }, kStallMs))
            << "stalled, state " << std::hex << control->GetTriggerState() << " request " << control->GetRequestWord();
    }
    ASSERT_TRUE(Command(kCmdStop));
    EXPECT_TRUE(spinUntil([&] { return !Capturing(); }, 20000));
}

}  // namespace
