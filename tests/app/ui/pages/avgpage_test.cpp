// The "Averaging" page of an averaged channel: the field checks against the
// source, the controls the parameters call for, what an apply writes and
// when it restarts the average, and an apply (or a reset) that meets the
// buffer's lock held by another thread: it writes nothing, returns at once
// and lands once the lock is free.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/display/scopedisplay.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/signals/avgbuffer.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/avgpage.h"
#include "app/ui/pages/pagetools.h"
#include "platform/sync/sync.h"
#include "platform/ui/controls.h"
#include "tests/app/signals/support/held_lock.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/app/ui/support/edits.h"

namespace {

namespace Id = QxAvgPageIds;
using qxtest::spinUntil;

TEST(AvgPageLimits, FieldsAreClampedToWhatTheSourceAllows)
{
    struct Case {
        const char* what;
        QxAvgSource source;
        bool multiRecord, averageRunning;
        QxAvgFields typed, expected;
    };
    const QxAvgSource s12{true, 4, 1000, 3000, 12};
    const Case cases[] = {
        {"12 bits: the application's limit", s12, false, false, {99999, 0, 100, 1}, {32768, 0, 100, 1}},
        {"16 bits", {true, 4, 1000, 3000, 16}, false, false, {99999, 0, 100, 1}, {32768, 0, 100, 1}},
        {"24 bits", {true, 4, 1000, 3000, 24}, false, false, {99999, 0, 100, 1}, {128, 0, 100, 1}},
        {"the sign is the polarity", {true, 4, 1000, 3000, -24}, false, false, {99999, 0, 100, 1}, {128, 0, 100, 1}},
        {"31 bits and more: 1", {true, 4, 1000, 3000, 40}, false, false, {5, 0, 100, 1}, {1, 0, 100, 1}},
        {"running average", {true, 4, 10000, 10000, 12}, false, true, {300, 0, 9000, 1}, {256, 0, 8192, 1}},
        {"multi-record: at most the records", s12, true, false, {9, 0, 100, 1}, {4, 0, 100, 1}},
        {"start before the pre-trigger data", {true, 1, 50, 3000, 12}, false, false, {4, -100, 10, 1}, {4, -50, 10, 1}},
        {"window past the end", s12, false, false, {4, 2950, 100, 1}, {4, 2900, 100, 1}},
        {"count 0, depth 0, record 0", s12, false, false, {0, 0, 0, 0}, {1, 0, 1, 1}},
        {"record past the last", s12, false, false, {4, 0, 10, 9}, {4, 0, 10, 4}},
        {"depth beyond the record", s12, false, false, {4, -1000, 99999, 1}, {4, -1000, 4000, 1}},
        // No samples around the trigger: a depth of 1, never inverted bounds.
        {"empty source", {true, 1, 0, 0, 12}, false, false, {4, 7, 9, 1}, {4, 0, 1, 1}},
        // Before the first capture: the basic bounds only.
        {"not captured", {false, 0, 0, 0, 24}, true, false, {0, -99999, 0, 0}, {1, -99999, 1, 1}},
        {"not captured, count", {false, 0, 0, 0, 24}, false, false, {40000, 5, 123456, 7}, {32768, 5, 123456, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QxValidateAvgFields(c.typed, c.source, c.multiRecord, c.averageRunning, 32768), c.expected) << c.what;
}

TEST(AvgPageControls, TheParametersDecideWhatIsCheckedEnabledAndShown)
{
    struct Case {
        std::int32_t method;
        bool running, multiRecord, records;
        QxAvgControls expected;
    };
    // average, coAdd, coAddEnabled, mulRec, mulRecEnabled, running,
    // runningEnabled, intResults, intResultsEnabled, record
    const Case cases[] = {
        {0, false, false, false, {true, false, true, false, false, false, true, false, false, false}},
        {0, false, true, false, {true, false, true, false, false, false, true, false, false, false}},
        {0, false, true, true, {true, false, true, true, true, false, false, false, false, false}},
        {0, false, false, true, {true, false, true, false, true, false, true, false, false, false}},
        {0, true, false, false, {true, false, false, false, false, true, true, false, false, false}},
        {0, true, false, true, {true, false, false, false, false, true, true, false, false, true}},
        {0, true, true, true, {true, false, false, false, false, true, true, false, false, true}},
        {1, false, false, false, {false, true, true, false, false, false, false, false, true, false}},
        {1, true, false, false, {false, true, true, false, false, false, false, true, true, false}},
        {1, true, true, true, {false, true, true, true, true, false, false, true, true, false}},
        {1, false, false, true, {false, true, true, false, true, false, false, false, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QxAvgControlsOf(c.method, c.running, c.multiRecord, c.records), c.expected)
            << "method " << c.method << " running " << c.running << " mulrec " << c.multiRecord << " records "
            << c.records;
}

class AvgPageDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        qxtest::DemoTest::SetUp();
        demo().NoiseFree();
        ASSERT_TRUE(demo().WaitIdle());
        ASSERT_TRUE(demo().OneShot());
        QxSystem* system = demo().System();
        QxControlVertAvgInfo p;
        p.NumAcq = 16;
        p.Start = 0;
        p.Depth = 100;
        auto avg = std::make_unique<QxChannel>(system, system->GetChannelAt(0), p);
        avg->SetNumber(system->GetChannelCount() + 1);
        ASSERT_TRUE(system->AddChannel(avg.get(), static_cast<qx::ui::View*>(demo().Display())));
        m_avg = avg.release();  // the system owns it
        m_buffer = dynamic_cast<QxAvgBuffer*>(m_avg->GetBuffer());
        ASSERT_NE(m_buffer, nullptr);
        QxChannelPrprtBar* bar = QxChannelBarOf(m_avg);
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->TabCtrl()->tabText(0), "Averaging");
        m_page = bar->AveragingPage();
        ASSERT_NE(m_page, nullptr);
    }
    QxVertAvgDlg* page() { return m_page; }
    const QxControlVertAvgInfo& requested() { return m_buffer->GetRequestedParameters(); }
    void enter(int id, const QString& text) { qxtest::replaceAndReturn(page(), id, text); }
    // The channel's worker may hold the buffer's lock when an apply comes
    // (its first sum, a capture): the apply then lands from the event loop.
    // These run one and wait until it has landed.
    void entered(int id, const QString& text)
    {
        enter(id, text);
        landed();
    }
    void clicked(int id)
    {
        qxtest::click(page(), id);
        landed();
    }
    void landed()
    {
        ASSERT_TRUE(spinUntil([&] { return !page()->IsApplyPending(); }, 10000));
    }
    // Captures until at least `expected` are summed (a capture under way
    // when the channel came may reach it a frame late: a few tries).
    bool captureSummed(std::uint32_t expected)
    {
        for (int i = 0; i < 4; ++i)
            if (demo().OneShot() && spinUntil([&] { return m_buffer->GetSummedCount() >= expected; }, 2000))
                return true;
        return false;
    }

    // An averaged channel of channel 1 with `p`, as a setup or the New
    // dialog hands them over, shown in the display.
    QxChannel* makeAverage(const QxControlVertAvgInfo& p)
    {
        QxSystem* system = demo().System();
        auto avg = std::make_unique<QxChannel>(system, system->GetChannelAt(0), p);
        avg->SetNumber(system->GetChannelCount() + 1);
        if (!system->AddChannel(avg.get(), static_cast<qx::ui::View*>(demo().Display())))
            return nullptr;
        return avg.release();  // the system owns it
    }
    // The channel's Averaging page shown as the user shows it: the
    // channel's tab of the Channel Properties, then another page and back.
    bool showAveragingPage(QxChannel* channel)
    {
        QxChannelsPrprtBar* bars = demo().Frame()->ChannelsPrprtBar();
        bars->ShowView(demo().Display());
        QxChannelPrprtBar* bar = QxChannelBarOf(channel);
        const int tab = bars->TabCtrl()->FindItem(bar);
        if (tab < 0)
            return false;
        bars->TabCtrl()->selectByUser(tab);
        qxtest::select(bar, QxChannelPrprtBar::kTabCtrlId, 1);
        qxtest::select(bar, QxChannelPrprtBar::kTabCtrlId, 0);
        QCoreApplication::processEvents();
        return bar->AveragingPage()->isVisible();
    }

    QxChannel* m_avg = nullptr;
    QxAvgBuffer* m_buffer = nullptr;
    QxVertAvgDlg* m_page = nullptr;
};

TEST_F(AvgPageDemo, ShowsTheParametersAndAppliesOnlyCheckedValues)
{
    EXPECT_EQ(qx::ui::itemText(page(), Id::kCount), "16");
    EXPECT_EQ(qx::ui::itemText(page(), Id::kStart), "0");
    EXPECT_EQ(qx::ui::itemText(page(), Id::kDepth), "100");
    EXPECT_EQ(qx::ui::itemCheck(page(), Id::kAverage), 1);
    EXPECT_FALSE(qxtest::control(page(), Id::kRecord)->isVisible());

    // A typed count of 0 never reaches the buffer, nor a depth of 0 or a
    // start before the source's first sample.
    entered(Id::kCount, QStringLiteral("0"));
    EXPECT_EQ(requested().NumAcq, 1u);
    EXPECT_EQ(qx::ui::itemText(page(), Id::kCount), "1");
    EXPECT_FALSE(QxIsItemUnderlined(page(), Id::kCount));
    entered(Id::kDepth, QStringLiteral("0"));
    EXPECT_EQ(requested().Depth, 1u);
    entered(Id::kStart, QStringLiteral("-2000000000"));
    EXPECT_EQ(requested().Start, -m_avg->GetSource1()->GetShape().preTrigger);
    // A spin steps and applies.
    qxtest::clickSpin(page(), Id::kCountSpin, true);
    landed();
    EXPECT_EQ(requested().NumAcq, 2u);

    // Text without a number: one beep, nothing written, the buffer's value.
    const QxControlVertAvgInfo before = requested();
    const int beeps = qxtest::messages().beeps();
    enter(Id::kDepth, QStringLiteral("abc"));
    EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
    EXPECT_EQ(requested(), before);
    EXPECT_EQ(qx::ui::itemText(page(), Id::kDepth), "1");

    // CoAdd: the one flag becomes the intermediate results.
    clicked(Id::kCoAdd);
    EXPECT_EQ(requested().AverageMethod, 1);
    EXPECT_FALSE(qxtest::control(page(), Id::kRunning)->isEnabled());
    clicked(Id::kIntResults);
    EXPECT_TRUE(requested().Running);
    clicked(Id::kAverage);
    EXPECT_EQ(requested().AverageMethod, 0);
    EXPECT_FALSE(requested().Running);
    // A running average limits the count to 256.
    entered(Id::kCount, QStringLiteral("1000"));
    clicked(Id::kRunning);
    EXPECT_TRUE(requested().Running);
    EXPECT_EQ(requested().NumAcq, 256u);
    EXPECT_FALSE(qxtest::control(page(), Id::kCoAdd)->isEnabled());
}

// Averaging parameters that the page's checks correct (a setup may hold a
// depth or a count of 0, a window beyond the source's record): the channel
// averages with the corrected values, which its page shows.
TEST_F(AvgPageDemo, TheChannelAveragesWithTheValuesItsPageShows)
{
    const QxChannelShape shape = m_avg->GetSource1()->GetShape(kQxGuiLockWait);
    ASSERT_GT(shape.preTrigger, 0);
    const std::uint32_t record = std::uint32_t(shape.preTrigger + shape.postTrigger);
    struct Case {
        const char* what;
        std::uint32_t count;
        std::int32_t start;
        std::uint32_t depth;
        std::uint32_t countUsed;
        std::int32_t startUsed;
        std::uint32_t depthUsed;
    };
    const Case cases[] = {
        {"depth and count 0", 0, 0, 0, 1, 0, 1},
        {"a window beyond the record", 16, 0, 99999, 16, -shape.preTrigger, record},
        {"a count above the application's limit", 100000, 0, 100, 32768, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxControlVertAvgInfo p;
        p.NumAcq = c.count;
        p.Start = c.start;
        p.Depth = c.depth;
        QxChannel* channel = makeAverage(p);
        ASSERT_NE(channel, nullptr);
        auto* buffer = dynamic_cast<QxAvgBuffer*>(channel->GetBuffer());
        QxVertAvgDlg* page = QxChannelBarOf(channel)->AveragingPage();
        ASSERT_TRUE(buffer && page);
        ASSERT_TRUE(showAveragingPage(channel));
        ASSERT_TRUE(spinUntil([&] { return !page->IsApplyPending(); }, 10000));
        const QxControlVertAvgInfo& used = buffer->GetRequestedParameters();
        EXPECT_EQ(used.NumAcq, c.countUsed);
        EXPECT_EQ(used.Start, c.startUsed);
        EXPECT_EQ(used.Depth, c.depthUsed);
        EXPECT_EQ(qx::ui::itemText(page, Id::kCount), QString::number(c.countUsed));
        EXPECT_EQ(qx::ui::itemText(page, Id::kStart), QString::number(c.startUsed));
        EXPECT_EQ(qx::ui::itemText(page, Id::kDepth), QString::number(c.depthUsed));
        // The sum runs over that window.
        EXPECT_TRUE(spinUntil(
            [&] {
                const QxControlVertAvgInfo active = buffer->GetActiveParameters();
                return active.Depth == c.depthUsed && active.Start == c.startUsed && channel->HasData();
            },
            10000));
    }
}

// A source whose record became shorter than the channel's window: the page
// shown again shows the window the channel then averages.
TEST_F(AvgPageDemo, ShownAgainAfterTheSourceChangedThePageShowsTheWindowInUse)
{
    QxCard* card = demo().Card();
    QxChannel* source = m_avg->GetSource1();
    const std::int32_t post = card->GetPostTriggerDepth();
    ASSERT_GE(post, 1024);
    QxControlVertAvgInfo p;
    p.NumAcq = 4;
    p.Start = 0;
    p.Depth = static_cast<std::uint32_t>(post);
    QxChannel* channel = makeAverage(p);
    ASSERT_NE(channel, nullptr);
    auto* buffer = dynamic_cast<QxAvgBuffer*>(channel->GetBuffer());
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(card->SetPostTriggerDepth(post / 2));
    const std::int32_t shorter = card->GetPostTriggerDepth();
    ASSERT_LT(shorter, post);
    ASSERT_TRUE(spinUntil(
        [&] {
            demo().OneShot(2000);
            return source->GetShape(kQxGuiLockWait).postTrigger == shorter;
        },
        20000));

    ASSERT_TRUE(showAveragingPage(channel));
    QxVertAvgDlg* page = QxChannelBarOf(channel)->AveragingPage();
    ASSERT_TRUE(spinUntil([&] { return !page->IsApplyPending(); }, 10000));
    const QxControlVertAvgInfo& used = buffer->GetRequestedParameters();
    EXPECT_EQ(qx::ui::itemText(page, Id::kStart), QString::number(used.Start));
    EXPECT_EQ(qx::ui::itemText(page, Id::kDepth), QString::number(used.Depth));
    EXPECT_LE(std::int64_t{used.Start} + used.Depth, shorter);
    ASSERT_TRUE(demo().OneShot());
    EXPECT_TRUE(spinUntil(
        [&] {
            const QxControlVertAvgInfo active = buffer->GetActiveParameters();
            return active.Start == used.Start && active.Depth == used.Depth;
        },
        10000));
}

// A channel made while its source still holds a capture of other settings
// (a setup loaded after a shorter record was captured): its hidden page
// corrects nothing against that capture, and shown after a capture of the
// settings in effect it keeps the window the channel was given.
TEST_F(AvgPageDemo, AHiddenPageKeepsTheWindowFromACaptureOfOtherSettings)
{
    QxCard* card = demo().Card();
    QxChannel* source = m_avg->GetSource1();
    const std::int32_t post = card->GetPostTriggerDepth();
    ASSERT_GE(post, 1024);
    const auto captured = [&](std::int32_t length) {
        return spinUntil(
            [&] {
                demo().OneShot(2000);
                return source->GetShape(kQxGuiLockWait).postTrigger == length;
            },
            20000);
    };
    ASSERT_TRUE(card->SetPostTriggerDepth(post / 2));
    const std::int32_t shorter = card->GetPostTriggerDepth();
    ASSERT_LT(shorter, post);
    ASSERT_TRUE(captured(shorter));

    QxControlVertAvgInfo p;
    p.NumAcq = 4;
    p.Start = 0;
    p.Depth = static_cast<std::uint32_t>(post);
    QxChannel* channel = makeAverage(p);
    ASSERT_NE(channel, nullptr);
    auto* buffer = dynamic_cast<QxAvgBuffer*>(channel->GetBuffer());
    ASSERT_NE(buffer, nullptr);
    QxVertAvgDlg* page = QxChannelBarOf(channel)->AveragingPage();
    ASSERT_NE(page, nullptr);
    ASSERT_FALSE(page->isVisible());
    ASSERT_TRUE(spinUntil([&] { return !page->IsApplyPending(); }, 10000));
    EXPECT_EQ(buffer->GetRequestedParameters().Start, 0);
    EXPECT_EQ(buffer->GetRequestedParameters().Depth, p.Depth);

    ASSERT_TRUE(card->SetPostTriggerDepth(post));
    ASSERT_TRUE(captured(post));
    ASSERT_TRUE(showAveragingPage(channel));
    ASSERT_TRUE(spinUntil([&] { return !page->IsApplyPending(); }, 10000));
    const QxControlVertAvgInfo& used = buffer->GetRequestedParameters();
    EXPECT_EQ(used.Start, 0);
    EXPECT_EQ(used.Depth, p.Depth);
    EXPECT_EQ(qx::ui::itemText(page, Id::kStart), "0");
    EXPECT_EQ(qx::ui::itemText(page, Id::kDepth), QString::number(post));
}

TEST_F(AvgPageDemo, ThePageInTheChannelPropertiesDockCutsNoText)
{
    QxChannelPrprtBar* bar = QxChannelBarOf(m_avg);
    qxtest::select(bar, QxChannelPrprtBar::kTabCtrlId, 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(bar->CurrentPage(), page());
    EXPECT_EQ(qxtest::cutTexts(page()).join(QStringLiteral(", ")).toStdString(), "");
}

TEST_F(AvgPageDemo, OnlyAChangeOrResetRestartsTheAverage)
{
    // Captures summed (the channel started with the source's data).
    ASSERT_TRUE(spinUntil([&] { return m_buffer->GetSummedCount() >= 1; }, 10000));
    ASSERT_TRUE(captureSummed(2));
    ASSERT_TRUE(captureSummed(3));

    // Enter with the values unchanged asks for no restart: the sum goes on.
    enter(Id::kCount, QStringLiteral("16"));
    EXPECT_FALSE(m_buffer->GetActiveParameters().ResetCount);
    const std::uint32_t before = m_buffer->GetSummedCount();
    ASSERT_TRUE(captureSummed(before + 1));
    EXPECT_GT(m_buffer->GetSummedCount(), before);

    // A changed count restarts with the data the source holds now.
    enter(Id::kCount, QStringLiteral("8"));
    EXPECT_TRUE(spinUntil([&] { return m_buffer->GetSummedCount() == 1; }, 10000));
    ASSERT_TRUE(captureSummed(2));
    // Reset restarts always.
    qxtest::click(page(), Id::kReset);
    EXPECT_TRUE(spinUntil([&] { return m_buffer->GetSummedCount() == 1; }, 10000));
}

TEST_F(AvgPageDemo, AnApplyOrResetMeetingAHeldLockReturnsAtOnceWritesNothingAndLandsOnceTheLockIsFree)
{
    qxtest::HeldExclusiveLock held(*m_buffer);

    const QxControlVertAvgInfo before = requested();
    qx::WaitWatch watch;
    enter(Id::kDepth, QStringLiteral("50"));
    qxtest::click(page(), Id::kReset);
    // The GUI thread only tried the lock: no wait of it reached a slice.
    EXPECT_LT(watch.longest(), qx::kWaitSlice);
    EXPECT_EQ(requested(), before);
    EXPECT_TRUE(page()->IsApplyPending());
    EXPECT_TRUE(QxIsItemUnderlined(page(), Id::kDepth));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(requested(), before);
    EXPECT_EQ(qx::ui::itemText(page(), Id::kDepth), "50");

    held.Release();
    landed();
    EXPECT_EQ(requested().Depth, 50u);
    EXPECT_FALSE(QxIsItemUnderlined(page(), Id::kDepth));
}

TEST_F(AvgPageDemo, UnitsMeetingAHeldLockAreKeptAndPassedOnceTheLockIsFree)
{
    const auto bufferFactor = [&] {
        qx::Bstr units;
        double factor = 0;
        if (!m_buffer->Lock(kQxLockShared, qx::kInfinite))
            return -1.0;
        m_buffer->GetBufferObject()->OutUnits(units.out(), &factor);
        m_buffer->Unlock(kQxLockShared);
        return factor;
    };
    const double old = bufferFactor();
    ASSERT_NE(old, 2.5);
    qxtest::HeldExclusiveLock held(*m_buffer);

    qx::WaitWatch watch;
    m_avg->SetUnitFactor(2.5);
    m_avg->SetUnits("mA");
    EXPECT_LT(watch.longest(), qx::kWaitSlice);  // the lock was only tried
    EXPECT_TRUE(m_avg->IsUnitsPending());
    EXPECT_EQ(m_avg->GetUnits(), "mA");

    held.Release();
    ASSERT_TRUE(spinUntil([&] { return !m_avg->IsUnitsPending(); }, 10000));
    EXPECT_EQ(bufferFactor(), 2.5);
}

}  // namespace

// An averaged channel over a card channel capturing several records each
// One Shot.
class AvgMultiRecord : public qxtest::DemoTest {
protected:
    static constexpr std::int32_t kRecords = 4;
    void SetUp() override
    {
        qxtest::DemoTest::SetUp();
        demo().NoiseFree();
        ASSERT_TRUE(demo().WaitIdle());
        QxCard* card = demo().Card();
        ASSERT_TRUE(card->IsMultipleRecordAvailable());
        card->SetMultipleRecord(1);
        card->SetAcquisitionCount(kRecords);
        // The first multi-record capture: a One Shot asked while the new
        // settings are pushed may be lost, so a few tries.
        QxChannel* source = demo().System()->GetChannelAt(0);
        bool in = false;
        for (int tries = 0; tries < 3 && !in; ++tries) {
            ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdOneShot));
            in = spinUntil([&] { return source->GetAvailableRecordCount() == kRecords; }, 3000);
        }
        ASSERT_TRUE(in);
        ASSERT_TRUE(demo().WaitIdle());
    }
    bool capture() { return demo().OneShot(); }
    QxAvgBuffer* makeAverage(const QxControlVertAvgInfo& p)
    {
        QxSystem* system = demo().System();
        auto avg = std::make_unique<QxChannel>(system, system->GetChannelAt(0), p);
        avg->SetNumber(system->GetChannelCount() + 1);
        if (!system->AddChannel(avg.get(), static_cast<qx::ui::View*>(demo().Display())))
            return nullptr;
        m_avg = avg.release();  // the system owns it
        return dynamic_cast<QxAvgBuffer*>(m_avg->GetBuffer());
    }
    QxChannel* m_avg = nullptr;
};

TEST_F(AvgMultiRecord, TheChosenRecordIsSummedEveryCaptureAndARecordChangeRestarts)
{
    QxControlVertAvgInfo p;
    p.NumAcq = 16;
    p.Start = 0;
    p.Depth = 100;
    p.Running = true;
    p.RecNum = 1;
    QxAvgBuffer* b = makeAverage(p);
    ASSERT_NE(b, nullptr);
    QxChannel* source = demo().System()->GetChannelAt(0);
    // Every capture keeps the source's records (not only the first one
    // after the switch) and adds one acquisition of the chosen record.
    std::uint32_t summed = b->GetSummedCount();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The channel's first computation may take a capture already in
        // as its start: a few tries.
        bool more = false;
        for (int tries = 0; tries < 4 && !more; ++tries) {
            ASSERT_TRUE(capture());
            EXPECT_EQ(source->GetAvailableRecordCount(), kRecords);
            more = spinUntil([&] { return b->GetSummedCount() > summed; }, 2000);
        }
        ASSERT_TRUE(more);
        summed = b->GetSummedCount();
    }
    EXPECT_EQ(b->GetActiveParameters().RecNum, 1u);
    EXPECT_GE(summed, 3u);

    // Another record typed on the page (1-based), nothing else changed,
    // restarts the average: the sum starts again from that record's data.
    QxChannelPrprtBar* bar = QxChannelBarOf(m_avg);
    ASSERT_NE(bar, nullptr);
    QxVertAvgDlg* page = bar->AveragingPage();
    ASSERT_NE(page, nullptr);
    ASSERT_NO_FATAL_FAILURE(qxtest::replaceAndReturn(page, Id::kRecord, QStringLiteral("3")));
    EXPECT_EQ(b->GetRequestedParameters().RecNum, 2u);
    ASSERT_TRUE(capture());
    ASSERT_TRUE(spinUntil([&] { return b->GetActiveParameters().RecNum == 2u; }, 5000));
    EXPECT_LE(b->GetSummedCount(), 2u);
}

TEST_F(AvgMultiRecord, AveragingOverTheRecordsSumsEveryRecordOfOneCapture)
{
    QxControlVertAvgInfo p;
    p.NumAcq = 16;  // more than the records: the records bound it
    p.Start = 0;
    p.Depth = 100;
    p.AvgOnMulRec = true;
    QxAvgBuffer* b = makeAverage(p);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(capture());
        ASSERT_TRUE(spinUntil([&] { return b->GetSummedCount() == std::uint32_t(kRecords); }, 5000))
            << b->GetSummedCount();
        EXPECT_EQ(b->GetActiveParameters().NumAcq, std::uint32_t(kRecords));
    }
}
