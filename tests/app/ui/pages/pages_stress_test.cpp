// The channel and display pages while Continuous runs on the emulated card
// with an averaged channel and a sub-channel shown: input, trace, drawing,
// averaging, sub-channel, " All " and display pages edited, channel tabs
// chosen, unit factors set and displays opened and closed. Nothing hangs,
// every edit returns, the capture keeps being painted, no blocking wait of
// the GUI thread reaches a wait slice (qx::WaitWatch), and the derived pages'
// edits land. The threads' sanitizer runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/displaysbar.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/avgpage.h"
#include "app/ui/pages/channelpages.h"
#include "app/ui/pages/displaypages.h"
#include "app/ui/pages/subchannelpage.h"
#include "platform/sync/sync.h"
#include "platform/ui/controls.h"
#include "platform/ui/mdi.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/app/ui/support/edits.h"

namespace {

namespace Ch = QxChannelPageIds;
namespace Disp = QxDisplayPageIds;
namespace Avg = QxAvgPageIds;
namespace Sub = QxSubPageIds;

// SetUp adds an averaged channel and a sub-channel, both fed by card channel 0, to the demo's
// display. randomEdit then makes one edit per call on their pages, the card channels' pages or the
// display's, and paints() tells the test whether frames still arrive. m_count carries the last
// average count typed over to the final check.
class PagesStress : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        qxtest::DemoTest::SetUp();
        ASSERT_TRUE(demo().WaitIdle());
        ASSERT_TRUE(demo().OneShot());
        QxSystem* system = demo().System();
        auto* view = static_cast<qx::ui::View*>(demo().Display());
        QxControlVertAvgInfo p;
        // The same as m_count's initial value, so the final check also holds if no edit happens to
        // type a count.
        p.NumAcq = 4;
        p.Depth = 100;
        auto avg = std::make_unique<QxChannel>(system, system->GetChannelAt(0), p);
        // One past the current count. The averaged channel is counted once added, so the
        // sub-channel gets the next number after it.
        avg->SetNumber(system->GetChannelCount() + 1);
        ASSERT_TRUE(system->AddChannel(avg.get(), view));
        // Released only after AddChannel succeeded; on a failure the ASSERT returns and the
        // unique_ptr still deletes the channel.
        m_avg = avg.release();  // the system owns it
        // Both limits are offsets from the trigger, so the sub-channel covers -50 to 200 around
        // it.
        const QxSubChannelLimit start(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, -50);
        const QxSubChannelLimit finish(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, 200);
        auto sub = std::make_unique<QxChannel>(system, system->GetChannelAt(0), start, finish);
        sub->SetNumber(system->GetChannelCount() + 1);
        ASSERT_TRUE(system->AddChannel(sub.get(), view));
        m_sub = sub.release();
        // randomEdit uses these pages without a null check, so a missing one has to stop the test
        // here.
        ASSERT_NE(QxChannelBarOf(m_avg)->AveragingPage(), nullptr);
        ASSERT_NE(QxChannelBarOf(m_sub)->SubChannelPage(), nullptr);
        bars()->ShowView(view);
    }
    QxChannelsPrprtBar* bars() { return demo().Frame()->ChannelsPrprtBar(); }
    QxDisplayPrprtBar* displayBar() { return demo().Frame()->DisplaysPrprtBar()->FindBar(demo().Display()); }
    int paints() { return demo().Display()->DataPaints(); }
    QxChannel* card(int i) { return demo().System()->GetChannelAt(i); }

    // One edit of the kinds a user makes on the pages.
    void randomEdit(std::mt19937& random)
    {
        // Drawn for each edit, even for kinds that ignore it. Some kinds draw again, so adding or
        // dropping a draw shifts all the edits that follow.
        const bool up = random() % 2 != 0;
        switch (random() % 10) {
            case 0:
                qxtest::click(bars()->CompositeBar()->TracePage(), up ? Ch::kScaleUp : Ch::kScaleDown);
                break;
            case 1:
                qxtest::click(QxChannelBarOf(card(0))->TracePage(), up ? Ch::kPositionUp : Ch::kPositionDown);
                break;
            case 2:
                qxtest::click(QxChannelBarOf(card(0))->DrawingPage(), Ch::kConnectDots);
                break;
            case 3:
                qxtest::click(QxChannelBarOf(card(1))->InputPage(), Ch::kInvert);
                break;
            case 4:
                // Gives 1 to 32. It is noted before the page takes it, since the buffer may
                // receive it only later.
                m_count = 1 + static_cast<int>(random() % 32);
                qxtest::replaceAndReturn(QxChannelBarOf(m_avg)->AveragingPage(), Avg::kCount, QString::number(m_count));
                break;
            case 5:
                // Here the flag picks one of two edits, the reset or the sub-channel's end offset,
                // not a direction.
                if (up)
                    qxtest::click(QxChannelBarOf(m_avg)->AveragingPage(), Avg::kReset);
                else
                    qxtest::clickSpin(QxChannelBarOf(m_sub)->SubChannelPage(), Sub::kEndOffsetSpin, true);
                break;
            case 6:
                if (up)
                    qxtest::click(displayBar()->SettingsPage(), Disp::kGrid);
                else
                    qxtest::click(displayBar()->GeneralPage(), random() % 2 ? Disp::kTimeBaseUp : Disp::kTimeBaseDown);
                break;
            case 7:
                // A whole factor from 1 to 4, set on the channel directly and not through a page;
                // IsUnitsPending() tells when it is still to land.
                m_avg->SetUnitFactor(1.0 + static_cast<double>(random() % 4));
                break;
            case 8:
                // The remainder keeps the index within the tabs present, which needs at least one
                // tab.
                qxtest::select(bars(), QxChannelsPrprtBar::kTabCtrlId,
                               static_cast<int>(random() % static_cast<unsigned>(bars()->TabCtrl()->count())));
                break;
            default:
                OpenAndCloseDisplay();
                break;
        }
    }
    std::vector<QxDisplay*> displays()
    {
        std::vector<QxDisplay*> out;
        // Frames whose view is no display are passed over.
        for (qx::ui::ChildFrame* f : demo().Frame()->frames())
            if (auto* v = dynamic_cast<QxDisplay*>(f->viewWidget()))
                out.push_back(v);
        return out;
    }
    void OpenAndCloseDisplay()
    {
        // The command doesn't return the new display, so it is found as the one missing from this
        // earlier list.
        const std::vector<QxDisplay*> before = displays();
        ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdNewDisplay));
        QCoreApplication::processEvents();
        for (QxDisplay* d : displays())
            if (std::find(before.begin(), before.end(), d) == before.end()) {
                d->GetChildFrame()->close();
                qxtest::finishClosing();
                // The list being walked still holds the closed display's pointer, so the loop ends
                // here.
                break;
            }
        // The demo's display again, as the user would.
        demo().Frame()->activateFrame(demo().Display()->GetChildFrame());
    }

    QxChannel* m_avg = nullptr;
    QxChannel* m_sub = nullptr;
    int m_count = 4;
};

TEST_F(PagesStress, PageEditsAndDisplaysComingAndGoingWhileContinuousRuns)
{
    QxMainFrame* frame = demo().Frame();
    ASSERT_TRUE(frame->routeMainCommand(kCmdContinuous));
    // Two painted frames show that the capture is running before the first edit.
    ASSERT_TRUE(qxtest::spinUntil([&] { return paints() >= 2; }));

    // A fixed seed gives the same series of draws in each run, though thread timing still differs.
    std::mt19937 random(29);
    int stalls = 0;
    int edits = 0;
    // Started after the capture is up, so waits during the start don't count.
    qx::WaitWatch watch;
    for (; edits < 80; ++edits) {
        randomEdit(random);
        // The event loop until a frame after the edit is painted (bounded).
        const int before = paints();
        if (!qxtest::spinUntil([&] { return paints() > before; }, 5000))
            ++stalls;
        // The third stall ends the loop: about 15 s lost at most, where 80 stalls of 5 s would
        // take 400 s.
        if (stalls > 2)
            break;
    }
    // Taken before the stop, whose own waiting is not part of what is measured.
    const std::chrono::nanoseconds longest = watch.longest();
    EXPECT_EQ(stalls, 0) << "edits without a painted frame within 5 s, of " << edits;
    EXPECT_LT(longest, qx::kWaitSlice) << "the GUI thread's longest wait of " << watch.count();

    ASSERT_TRUE(frame->routeMainCommand(kCmdStop));
    ASSERT_TRUE(demo().WaitIdle());
    // Edits that met a worker's lock landed later: the last count typed is
    // the averaged buffer's, and nothing waits any more.
    QxVertAvgDlg* avgPage = QxChannelBarOf(m_avg)->AveragingPage();
    QxSubChannelPrprtPage* subPage = QxChannelBarOf(m_sub)->SubChannelPage();
    // An edit still pending would make the count below an older one, so the pages and the unit
    // factor are waited for first.
    EXPECT_TRUE(qxtest::spinUntil(
        [&] { return !avgPage->IsApplyPending() && !subPage->IsApplyPending() && !m_avg->IsUnitsPending(); }, 10000));
    auto* buffer = dynamic_cast<QxAvgBuffer*>(m_avg->GetBuffer());
    ASSERT_NE(buffer, nullptr);
    // The requested parameters are compared, so the check doesn't depend on an average with the
    // new count having been taken.
    EXPECT_EQ(buffer->GetRequestedParameters().NumAcq, static_cast<std::uint32_t>(m_count));
}

}  // namespace
