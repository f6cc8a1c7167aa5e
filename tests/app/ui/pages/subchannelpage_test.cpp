// The "Subchannel" page of a sub-channel in the demo program: the count
// rules of each reference, what the controls write into the limits, and an
// apply that meets the buffer's lock held by another thread (it writes
// nothing, returns at once and lands once the lock is free).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <limits>

#include "app/display/scopedisplay.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/signals/directbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/pagetools.h"
#include "app/ui/pages/subchannelpage.h"
#include "platform/sync/sync.h"
#include "platform/ui/controls.h"
#include "tests/app/signals/support/held_lock.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/app/ui/support/edits.h"

namespace {

namespace Id = QxSubPageIds;
using qxtest::spinUntil;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(SubChannelCount, BoundsTypedCountsAndStepsFollowTheReference)
{
    struct Case {
        std::int32_t ref;
        std::int64_t count;
        int step;  // 0 typed, +1 up, -1 down
        std::int32_t expected;
    };
    const Case cases[] = {
        {QxSubChannelLimit::kRefEnd, 3, 0, -1},            // Src End accepts only negative counts
        {QxSubChannelLimit::kRefEnd, -1, -1, -2},          //
        {QxSubChannelLimit::kRefEnd, -2, +1, -1},          //
        {QxSubChannelLimit::kRefEnd, -1, +1, -1},          // never 0 or above
        {QxSubChannelLimit::kRefEnd, 0, 0, -1},            // 0 taken as 1, then clamped
        {QxSubChannelLimit::kRefTrigger, 1, -1, -1},       // 0 skipped
        {QxSubChannelLimit::kRefTrigger, -1, +1, 1},       //
        {QxSubChannelLimit::kRefTrigger, 0, 0, 1},         //
        {QxSubChannelLimit::kRefTrigger, kMax, +1, kMax},  // saturates
        {QxSubChannelLimit::kRefTrigger, kMin, -1, kMin},  //
        {QxSubChannelLimit::kRefStart, -5, 0, 1},          //
        {QxSubChannelLimit::kRefStart, 1, -1, 1},          //
        {QxSubChannelLimit::kRefStart, 5'000'000'000, 0, kMax},
    };
    for (const Case& c : cases) {
        const QxSubCountBounds b = QxSubCountBoundsOf(c.ref);
        const std::int32_t got = c.step == 0 ? QxSubCountTyped(c.count, b) : QxSubCountStep(c.count, c.step > 0, b);
        EXPECT_EQ(got, c.expected) << "ref " << c.ref << " count " << c.count << " step " << c.step;
    }
}

class SubChannelPageDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        qxtest::DemoTest::SetUp();
        demo().NoiseFree();
        ASSERT_TRUE(demo().WaitIdle());
        ASSERT_TRUE(demo().OneShot());
        QxSystem* system = demo().System();
        const QxSubChannelLimit start(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, -100);
        const QxSubChannelLimit finish(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, 400);
        auto sub = std::make_unique<QxChannel>(system, system->GetChannelAt(0), start, finish);
        sub->SetNumber(system->GetChannelCount() + 1);
        ASSERT_TRUE(system->AddChannel(sub.get(), static_cast<qx::ui::View*>(demo().Display())));
        m_sub = sub.release();  // the system owns it
        ASSERT_NE(dynamic_cast<QxSubBuffer*>(m_sub->GetBuffer()), nullptr);
        QxChannelPrprtBar* bar = QxChannelBarOf(m_sub);
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->TabCtrl()->tabText(0), "Subchannel");
        m_page = bar->SubChannelPage();
        ASSERT_NE(m_page, nullptr);
    }
    QxSubChannelPrprtPage* page() { return m_page; }
    const QxSubChannelLimit& start() { return *m_sub->GetStartCondition(); }
    const QxSubChannelLimit& finish() { return *m_sub->GetFinishCondition(); }
    // A worker holding the buffer's lock defers an apply to the event loop.
    template <class F>
    static bool applied(F done)
    {
        return spinUntil(done, 10000);
    }
    void enter(int id, const QString& text) { qxtest::replaceAndReturn(page(), id, text); }

    QxChannel* m_sub = nullptr;
    QxSubChannelPrprtPage* m_page = nullptr;
};

TEST_F(SubChannelPageDemo, ControlsWriteBothLimitsAndUncheckingAFeatureShowsItsDefaultCount)
{
    // The page shows the limits.
    EXPECT_EQ(qx::ui::itemText(page(), Id::kStartOffset), "-100");
    EXPECT_EQ(qx::ui::itemText(page(), Id::kEndOffset), "400");
    EXPECT_EQ(qx::ui::itemCheck(page(), Id::kStartFeature), 0);
    EXPECT_EQ(qx::ui::itemText(page(), Id::kStartCount), "1");
    EXPECT_EQ(qx::ui::itemText(page(), Id::kEndCount), "2");
    EXPECT_FALSE(qxtest::control(page(), Id::kStartCount)->isEnabled());

    // Checking the end feature takes the list's feature ("Rise").
    qxtest::click(page(), Id::kEndFeature);
    EXPECT_TRUE(applied([&] { return finish().Cond == QxSubChannelLimit::kCondUp; }));
    EXPECT_TRUE(qxtest::control(page(), Id::kEndCount)->isEnabled());
    // "Src End" for the start: a typed 3 becomes -1.
    qxtest::select(page(), Id::kStartRef, 2);
    EXPECT_TRUE(applied([&] { return start().Ref == QxSubChannelLimit::kRefEnd; }));
    qxtest::click(page(), Id::kStartFeature);
    enter(Id::kStartCount, QStringLiteral("3"));
    // The count may be -1 already (the reference's bounds): the typed text
    // is applied once the page shows the clamped value.
    EXPECT_TRUE(applied([&] { return qx::ui::itemText(page(), Id::kStartCount) == "-1"; }));
    EXPECT_EQ(start().Count, -1);
    qxtest::clickSpin(page(), Id::kStartCountSpin, false);
    EXPECT_TRUE(applied([&] { return start().Count == -2; }));

    // An offset spin, and text without a number refused with one beep.
    qxtest::clickSpin(page(), Id::kEndOffsetSpin, true);
    EXPECT_TRUE(applied([&] { return finish().Offset == 401; }));
    const int beeps = qxtest::messages().beeps();
    const QxSubChannelLimit before = finish();
    enter(Id::kEndOffset, QStringLiteral("x"));
    EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
    EXPECT_EQ(finish(), before);
    EXPECT_EQ(qx::ui::itemText(page(), Id::kEndOffset), "401");

    // Unchecking the start feature: no feature, count "1", disabled.
    qxtest::click(page(), Id::kStartFeature);
    EXPECT_TRUE(applied([&] { return start().Cond == QxSubChannelLimit::kCondReference; }));
    EXPECT_EQ(qx::ui::itemText(page(), Id::kStartCount), "1");
    EXPECT_FALSE(qxtest::control(page(), Id::kStartCount)->isEnabled());
}

TEST_F(SubChannelPageDemo, EachPageOfTheBarInTheChannelPropertiesDockCutsNoText)
{
    QxChannelPrprtBar* bar = QxChannelBarOf(m_sub);
    for (int tab = 0; tab < bar->TabCtrl()->count(); ++tab) {
        SCOPED_TRACE(bar->TabCtrl()->tabText(tab).toStdString());
        qxtest::select(bar, QxChannelPrprtBar::kTabCtrlId, tab);
        QCoreApplication::processEvents();
        ASSERT_NE(bar->CurrentPage(), nullptr);
        EXPECT_EQ(qxtest::cutTexts(bar->CurrentPage()).join(QStringLiteral(", ")).toStdString(), "");
    }
}

TEST_F(SubChannelPageDemo, AnApplyMeetingAHeldLockReturnsAtOnceWritesNothingAndLandsOnceTheLockIsFree)
{
    IDirectQuillscanBuffer* buffer = m_sub->GetBuffer();
    qxtest::HeldExclusiveLock held(*buffer);

    const QxSubChannelLimit before = start();
    qx::WaitWatch watch;
    enter(Id::kStartOffset, QStringLiteral("-17"));
    // The GUI thread only tried the lock: no wait of it reached a slice.
    EXPECT_LT(watch.longest(), qx::kWaitSlice);
    EXPECT_EQ(start(), before);
    EXPECT_TRUE(page()->IsApplyPending());
    EXPECT_TRUE(QxIsItemUnderlined(page(), Id::kStartOffset));
    // Retries meanwhile change nothing either.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(start(), before);
    EXPECT_EQ(qx::ui::itemText(page(), Id::kStartOffset), "-17");

    held.Release();
    ASSERT_TRUE(spinUntil([&] { return start().Offset == -17; }, 10000));
    EXPECT_FALSE(page()->IsApplyPending());
    EXPECT_FALSE(QxIsItemUnderlined(page(), Id::kStartOffset));
}

}  // namespace
