// The "System Properties" pages while the card's threads run: Continuous on
// the emulated card while rate, depth, level, slope and timeout edits reach
// the card from the pages, and the page edits made while a One Shot waits
// for a trigger that never comes. Nothing hangs, every edit returns, the
// capture keeps being painted, and no blocking wait of the GUI thread reaches
// a wait slice (qx::WaitWatch). The threads' sanitizer runs it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "app/display/scopedisplay.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/channelscombo.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/cardpage.h"
#include "app/ui/pages/depthpage.h"
#include "app/ui/pages/triggerpage.h"
#include "platform/sync/sync.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/app/ui/support/edits.h"

namespace {

namespace DepthId = QxDepthPageIds;
namespace CardId = QxCardPageIds;
namespace TrigId = QxTriggerPageIds;

class SystemsBarStress : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        qxtest::DemoTest::SetUp();
        ASSERT_TRUE(demo().WaitIdle());
        // The trigger on channel 1, where level and slope matter.
        QxTriggerSourcePrprtDlg* page = bar()->TriggerPage();
        auto* list = qx::ui::item<QxChannelsComboBox>(page, TrigId::kSource);
        ASSERT_NE(list, nullptr);
        qxtest::select(page, TrigId::kSource, list->FindSource(QxTriggerSource::Of(demo().System()->GetChannelAt(0))));
        ASSERT_TRUE(demo().Card()->GetTriggers().front()->GetSource().IsChannel());
    }
    QxSystemPrprtBar* bar() { return demo().SystemBar(); }
    int paints() { return demo().Display()->DataPaints(); }
};

using qxtest::enter;

// One random edit of the kinds a user makes on the three pages. Depths stay
// small, so that no apply stops the capture; rates stay among the fastest
// rows. Without `levels` the trigger level is left as it is.
void randomEdit(QxSystemPrprtBar& bar, const QxCard& cardModel, std::mt19937& random, bool levels = true)
{
    QxCardGeneralPrprtDlg* card = bar.CardPage();
    QxTriggerDepthPrprtDlg* depth = bar.DepthPage();
    QxTriggerSourcePrprtDlg* trigger = bar.TriggerPage();
    switch (random() % 6) {
        case 0: {  // another sample rate among the four fastest internal rows
            auto* list = qx::ui::item<QComboBox>(card, CardId::kSampleRate);
            const auto& table = cardModel.GetSampleRateTable();
            std::vector<std::pair<double, int>> rows;  // (period, list position)
            for (int i = 0; i < list->count(); ++i) {
                const auto row = static_cast<std::size_t>(list->itemData(i).toLongLong());
                if (row < table.size() && table[row].period_ns > 0 && list->itemText(i) != "ExtClk")
                    rows.emplace_back(table[row].period_ns, i);
            }
            std::sort(rows.begin(), rows.end());
            if (list->isEnabled() && rows.size() > 1)
                qxtest::select(card, CardId::kSampleRate,
                               rows[random() % std::min<std::size_t>(rows.size(), 4)].second);
            break;
        }
        case 1:
            enter(depth, DepthId::kPost, QString::number(256 + 128 * (random() % 16)));
            break;
        case 2:
            if (qx::ui::itemCheck(depth, DepthId::kPreTrigger) == 0)
                qxtest::click(depth, DepthId::kPreTrigger);
            enter(depth, DepthId::kPre, QString::number(64 * (random() % 8)));
            break;
        case 3:  // a level the signal crosses
            if (levels)
                qx::ui::item<qx::ui::TrackBar>(trigger, TrigId::kLevel)->setSliderPosition(100 + random() % 56);
            break;
        case 4:
            qxtest::click(trigger, random() % 2 ? TrigId::kRising : TrigId::kFalling);
            break;
        default:  // Auto with a short time, or Normal
            if (qxtest::control(depth, DepthId::kTimeout)->isEnabled()) {
                qx::ui::setItemText(depth, DepthId::kTimeoutEdit, "20ms");
                qxtest::click(depth, DepthId::kTimeout);
            }
            break;
    }
}

TEST_F(SystemsBarStress, PageEditsReachTheCardWhileContinuousRuns)
{
    QxMainFrame* frame = demo().Frame();
    ASSERT_TRUE(frame->routeMainCommand(kCmdContinuous));
    ASSERT_TRUE(qxtest::spinUntil([&] { return paints() >= 2; }));

    std::mt19937 random(28);
    int stalls = 0;
    int edits = 0;
    qx::WaitWatch watch;
    for (; edits < 60; ++edits) {
        randomEdit(*bar(), *demo().Card(), random);
        // The event loop until a frame after the edit is painted (bounded).
        const int before = paints();
        if (!qxtest::spinUntil([&] { return paints() > before; }, 5000))
            ++stalls;
        if (stalls > 2)
            break;
    }
    const std::chrono::nanoseconds longest = watch.longest();
    EXPECT_EQ(stalls, 0) << "edits without a painted frame within 5 s, of " << edits;
    EXPECT_LT(longest, qx::kWaitSlice) << "the GUI thread's longest wait of " << watch.count();

    // Stop ends the running capture (its trigger is forced) and leaves none
    // armed behind it.
    ASSERT_TRUE(frame->routeMainCommand(kCmdStop));
    ASSERT_TRUE(demo().WaitIdle());
    // The last edits are the card's: the next capture runs with its record
    // (at the zero level, which the signal crosses).
    qxtest::click(bar()->TriggerPage(), TrigId::kLevelReset);
    ASSERT_TRUE(demo().OneShot());
    const tarn_driver_info_type want = demo().Card()->GetRecord();
    const tarn_driver_info_type got = demo().Captured();
    EXPECT_EQ(got.sample_rate, want.sample_rate);
    EXPECT_EQ(got.trigger_depth, want.trigger_depth);
    EXPECT_EQ(got.trigger_slope, want.trigger_slope);
    EXPECT_EQ(got.trigger_level, want.trigger_level);
}

// An edit of a page meets the running capture and Stop follows at once,
// round after round: whichever of the two the capture's thread sees first,
// once the capture ended nothing is armed and nothing captures.
TEST_F(SystemsBarStress, AnEditAtTheInstantOfStopLeavesNoCaptureArmed)
{
    QxMainFrame* frame = demo().Frame();
    IDirectQuillscanControl* control = demo().Card()->GetControl();
    std::mt19937 random(2802);
    qx::WaitWatch watch;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(frame->routeMainCommand(kCmdContinuous));
        const int before = paints();
        ASSERT_TRUE(qxtest::spinUntil([&] { return paints() > before; }, 5000));
        randomEdit(*bar(), *demo().Card(), random);
        ASSERT_TRUE(frame->routeMainCommand(kCmdStop));
        ASSERT_TRUE(demo().WaitIdle());
        EXPECT_FALSE(control->__GetPerformAcqEvent()->isSet());
        EXPECT_FALSE(control->IsCapturing());
        EXPECT_FALSE(control->GetContinuousMode());
    }
    EXPECT_LT(watch.longest(), qx::kWaitSlice);
}

TEST_F(SystemsBarStress, EditsReturnWhileAOneShotWaitsForATriggerThatNeverComes)
{
    QxMainFrame* frame = demo().Frame();
    QxSystemPrprtBar* b = bar();
    // Level 255: the emulated signal never crosses it.
    qx::ui::item<qx::ui::TrackBar>(b->TriggerPage(), TrigId::kLevel)->setSliderPosition(0);
    ASSERT_EQ(demo().Card()->GetTriggerLevel(demo().Card()->GetTriggers().front().get()), 255);
    ASSERT_TRUE(frame->routeMainCommand(kCmdOneShot));
    ASSERT_TRUE(qxtest::spinUntil([&] { return demo().System()->IsBusy(); }, 5000));

    std::mt19937 random(2801);
    qx::WaitWatch watch;
    for (int i = 0; i < 30; ++i) {
        randomEdit(*b, *demo().Card(), random, false);
        QCoreApplication::processEvents();
        b->UpdatePages();
    }
    EXPECT_LT(watch.longest(), qx::kWaitSlice);
    // An edit that changes the card's configuration forces the waiting
    // capture and arms one with the new settings, which waits again: the
    // level is still beyond the signal.
    IDirectQuillscanControl* control = demo().Card()->GetControl();
    const auto waiting = [&] {
        return control->GetBusyState() && !(control->GetTriggerState() & (Triggered | Forced | TimedOut));
    };
    EXPECT_TRUE(qxtest::spinUntil(waiting));
    EXPECT_EQ(demo().Card()->GetTriggerLevel(demo().Card()->GetTriggers().front().get()), 255);

    // Force Trigger ends the wait. An edit the bar applied late (its apply
    // waited for the event loop) arms one more capture with its settings,
    // which waits at the same level: it is forced as well.
    ASSERT_TRUE(frame->routeMainCommand(kCmdForceTrigger));
    bool idle = demo().WaitIdle(3000);
    for (int i = 0; i < 4 && !idle; ++i) {
        frame->routeMainCommand(kCmdForceTrigger);
        idle = demo().WaitIdle(3000);
    }
    EXPECT_TRUE(idle);
}

}  // namespace
