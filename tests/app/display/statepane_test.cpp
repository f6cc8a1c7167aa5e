// The state pane of a display's status bar over a card system on the
// scripted driver: while a capture waits for its trigger, and while it runs
// on after it, nothing is painted, and the pane follows the capture's state
// all the same (the control's state changes reach the display's frame).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>

#include "app/display/statusbar.h"
#include "app/model/directcontrol.h"
#include "hardware/include/tarn_driver_api.h"
#include "tests/app/display/card_display_fixture.h"

namespace {

using qxtest::ScriptedDriver;
using qxtest::spinUntil;

class StatePaneTest : public qxtest::CardDisplayTest<> {
protected:
    void SetUp() override
    {
        CardDisplayTest::SetUp();
        if (HasFatalFailure())
            return;
        bar = frame->StatusBar();
        ASSERT_NE(bar, nullptr);
        control = card->GetControl();
        ASSERT_NE(control, nullptr);
        if (!control->GetThread())
            control->StartThread();
        // The system captures from the start: stopped, and idle, before a
        // test scripts the driver.
        system->StopAcquisition();
        ASSERT_TRUE(spinUntil([&] { return !control->IsCapturing() && control->GetBusyState() == 0; }, 20000));
    }
    QString Pane() const { return QxStatusBar::StateText(bar->GetState()); }

    QxStatusBar* bar = nullptr;
    IDirectQuillscanControl* control = nullptr;
};

TEST_F(StatePaneTest, ThePaneFollowsACaptureThatPaintsNothing)
{
    // Polled, and asleep on the driver's state-change event.
    for (const bool event : {false, true}) {
        SCOPED_TRACE(event ? "driver event" : "polled");
        driver.OfferStateChangeEvent(event);
        driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
        driver.SetBusyPollsAfterTrigger(ScriptedDriver::kNever);
        const std::uint64_t captures = control->GetDataReadyCount();
        system->StartOneShot();
        // The capture is prepared and runs (a force before that would be
        // dropped with the requests of the capture before).
        ASSERT_TRUE(spinUntil([&] { return control->GetBusyState() != 0 && Pane() == "Waiting"; }, 20000))
            << Pane().toStdString();
        // What the start posted has run; from here on the display paints
        // nothing until the capture's data come.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        const int paints = display->Paints();
        // The trigger comes (forced), the capture runs on.
        control->ForceTrig();
        ASSERT_TRUE(spinUntil([&] { return Pane() == "Triggered"; }, 20000)) << Pane().toStdString();
        EXPECT_EQ(display->Paints(), paints);
        EXPECT_EQ(control->GetDataReadyCount(), captures);
        // It ends (the driver tells it, where it offers its event): One
        // Shot has stopped.
        driver.SetBusyPollsAfterTrigger(0);
        if (event)
            qx::openNamedEvent(tarn::kStateChangeEventName)->set();
        ASSERT_TRUE(spinUntil([&] { return Pane() == "Stop" && control->GetDataReadyCount() > captures; }, 20000))
            << Pane().toStdString() << ", state " << std::hex << control->GetTriggerState();
    }
}

}  // namespace
