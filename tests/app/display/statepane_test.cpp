// The state pane of a display's status bar over a card system on the
// scripted driver: while a capture waits for its trigger, and while it runs
// on after it, nothing is painted, and the pane follows the capture's state
// all the same (the control's state changes reach the display's frame).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <memory>

#include "app/core/commandline.h"
#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/display/statusbar.h"
#include "app/model/appcontext.h"
#include "app/model/card.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/tracecolors.h"
#include "app/res/strings.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/ui/strings.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::ScriptedDriver;
using qxtest::spinUntil;

class BarsUi final : public IQxSystemUiSink {
public:
    explicit BarsUi(QxAppContext& context) : m_context(context), m_previous(context.SystemUi())
    {
        m_context.SetSystemUi(this);
    }
    ~BarsUi() override { m_context.SetSystemUi(m_previous); }
    BarsUi(const BarsUi&) = delete;
    BarsUi& operator=(const BarsUi&) = delete;
    class Bar final : public IQxChannelPropertyBar {
    public:
        void Refresh() override {}
        void SetInvertCheck(bool) override {}
        void RefreshDisplayPage() override {}
    };
    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel*) override { return std::make_unique<Bar>(); }

private:
    QxAppContext& m_context;
    IQxSystemUiSink* m_previous;
};

class StatePaneTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qx::ui::registerStrings(qxres::stringTable());
        qxtest::SetRigApplication(false);
        driver.SetBoardType(0x1006);
        std::int32_t one = 1;
        card = std::make_unique<QxCard>(one, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        system = std::make_unique<QxSystem>(&context);
        system->AttachCard(card.get());
        ASSERT_GE(system->GetChannelCount(), 1);
        display = new QxDisplay(system.get());
        system->AttachView(display);
        frame = std::make_unique<QxChildFrm>();
        frame->setView(display);
        frame->resize(800, 600);
        frame->show();
        display->AddChannelTrace(system->GetChannelAt(0), true);
        display->ResizeClient(600, 400);
        qxtest::grab(display);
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
    void TearDown() override
    {
        frame.reset();
        system.reset();
        card.reset();
        QxResetTraceColors();
        GuiTest::TearDown();
    }
    QString Pane() const { return QxStatusBar::StateText(bar->GetState()); }

    QxAppContext context;
    BarsUi ui{context};
    ScriptedDriver driver{1, 1u << 16};
    QxCommandLineInfo commandLine;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    std::unique_ptr<QxChildFrm> frame;  // owns the display
    QxDisplay* display = nullptr;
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
