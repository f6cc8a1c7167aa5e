// The "System Properties" bar in the demo program: the emulated card's tab
// and pages, and what the user does on them reaching the next capture.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QMdiArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <bit>
#include <cstring>

#include "app/core/helpers.h"
#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/res/commandids.h"
#include "app/signals/cardcontrol.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/channelscombo.h"
#include "app/ui/controls/label.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/pages/cardpage.h"
#include "app/ui/pages/depthpage.h"
#include "app/ui/pages/pagetools.h"
#include "app/ui/pages/triggerpage.h"
#include "hardware/capabilities/boardcap.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/mdi.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/app/ui/support/edits.h"

namespace {

namespace DepthId = QxDepthPageIds;
namespace CardId = QxCardPageIds;
namespace TrigId = QxTriggerPageIds;

class SystemsBarDemo : public qxtest::DemoTest {
protected:
    void SetUp() override
    {
        qxtest::DemoTest::SetUp();
        demo().NoiseFree();
        // The start-up's capture ends before the pages are edited.
        ASSERT_TRUE(demo().WaitIdle());
    }
    QxSystemPrprtBar* bar() { return demo().SystemBar(); }
    QxCard* card() { return demo().Card(); }
    QxTriggerDepthPrprtDlg* depth() { return bar()->DepthPage(); }
    QxTriggerSourcePrprtDlg* trigger() { return bar()->TriggerPage(); }
    QxCardGeneralPrprtDlg* cardPage() { return bar()->CardPage(); }

    // The card's configuration record as the model holds it.
    std::string record() { return bytes(card()->GetRecord()); }
    static std::string bytes(const tarn_driver_info_type& r)
    {
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    }
    // The record the last capture ran with (the driver's).
    tarn_driver_info_type captured() { return demo().Captured(); }
};

using qxtest::enter;

QString text(QWidget* page, int id) { return qx::ui::itemText(page, id); }
bool visible(QWidget* page, int id) { return qxtest::control(page, id)->isVisibleTo(page); }

TEST_F(SystemsBarDemo, TheCardSystemHasItsTabAndThreePages)
{
    QxSystemsPrprtBar* bars = demo().Frame()->SystemsPrprtBar();
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->TabCtrl()->count(), 1);
    EXPECT_EQ(bars->TabCtrl()->tabText(0).toStdString(), demo().System()->GetSystemName());
    EXPECT_EQ(bars->TabCtrl()->GetItemImage(0), 4);
    ASSERT_NE(bar(), nullptr);
    EXPECT_EQ(bars->CurrentBar(), bar());
    QxPrprtTabCtrl* tabs = bar()->TabCtrl();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0).toStdString(), card()->GetName());
    EXPECT_EQ(tabs->tabText(1), "Trigger");
    EXPECT_EQ(tabs->tabText(2), "Depth");
    // The bar is the card's setup pages; one page shows, at (2, item height + 5).
    EXPECT_EQ(demo().System()->GetCardSetupPages(), bar());
    EXPECT_EQ(bar()->CurrentPage(), cardPage());
    EXPECT_TRUE(cardPage()->isVisibleTo(bar()));
    EXPECT_FALSE(depth()->isVisibleTo(bar()));
    EXPECT_EQ(cardPage()->pos(), QPoint(2, tabs->itemHeight() + 5));
    EXPECT_EQ(card()->GetTriggers().front()->GetSourcePage(), trigger());

    // The user's tab choice shows that page alone.
    qxtest::select(bar(), QxSystemPrprtBar::kTabCtrlId, 2);
    EXPECT_EQ(bar()->CurrentPage(), depth());
    EXPECT_TRUE(depth()->isVisibleTo(bar()));
    EXPECT_FALSE(cardPage()->isVisibleTo(bar()));
}

TEST_F(SystemsBarDemo, ARefreshOfAnUnchangedModelWritesNothing)
{
    const std::string before = record();
    const std::int32_t timeout = card()->GetTriggerTimeout();
    bar()->UpdatePages();
    bar()->UpdatePages();
    EXPECT_EQ(record(), before);
    EXPECT_EQ(card()->GetTriggerTimeout(), timeout);
    EXPECT_EQ(qxtest::messages().beeps(), 0);
}

TEST_F(SystemsBarDemo, DepthsTypedOnThePageShapeTheNextCapture)
{
    QxTriggerDepthPrprtDlg* page = depth();
    // Post-trigger depth alone first (pre-trigger off).
    if (qx::ui::itemCheck(page, DepthId::kPreTrigger) == 1)
        qxtest::click(page, DepthId::kPreTrigger);
    ASSERT_EQ(card()->GetPreTriggerDepth(), 0);
    enter(page, DepthId::kPost, "2048");
    EXPECT_EQ(card()->GetPostTriggerDepth(), 2048);
    EXPECT_EQ(text(page, DepthId::kPost), "2048");
    EXPECT_FALSE(QxIsItemUnderlined(page, DepthId::kPost));

    qxtest::click(page, DepthId::kPreTrigger);
    ASSERT_EQ(qx::ui::itemCheck(page, DepthId::kPreTrigger), 1);
    enter(page, DepthId::kPre, "512");
    EXPECT_EQ(card()->GetPreTriggerDepth(), 512);

    ASSERT_TRUE(demo().OneShot());
    EXPECT_EQ(captured().trigger_depth, 2048u);
    // A re-read of the previous capture (a redraw after the change) may be
    // painted first; the channel takes the new shape as the capture comes in.
    QxChannel* ch = demo().System()->GetChannelAt(0);
    std::int32_t samples = 0;
    std::int32_t pre = 0;
    const auto shaped = [&] {
        const QxBufferBracket bracket(ch, kQxLockShared, std::chrono::milliseconds(50), true);
        if (!bracket)
            return false;
        samples = ch->GetSamplesPerRecord();
        pre = ch->GetPreTriggerLength();
        return samples == 512 + 2048 && pre == 512;
    };
    EXPECT_TRUE(qxtest::spinUntil(shaped)) << samples << " samples, " << pre << " before the trigger";

    // Off keeps the depth for later; on brings it back.
    qxtest::click(page, DepthId::kPreTrigger);
    EXPECT_EQ(card()->GetPreTriggerDepth(), 0);
    EXPECT_EQ(page->GetSavedPreTrigger(), 512);
    qxtest::click(page, DepthId::kPreTrigger);
    EXPECT_EQ(card()->GetPreTriggerDepth(), 512);
    // A depth typed since stays through a refresh (the saved one is set
    // again only while the depth is 0).
    enter(page, DepthId::kPre, "768");
    ASSERT_EQ(card()->GetPreTriggerDepth(), 768);
    bar()->UpdatePages();
    EXPECT_EQ(card()->GetPreTriggerDepth(), 768);
    EXPECT_EQ(text(page, DepthId::kPre), "768");
}

TEST_F(SystemsBarDemo, BadDepthInputLosesNothing)
{
    QxTriggerDepthPrprtDlg* page = depth();
    if (qx::ui::itemCheck(page, DepthId::kPreTrigger) == 0)
        qxtest::click(page, DepthId::kPreTrigger);
    enter(page, DepthId::kPost, "1024");
    const std::int32_t post = card()->GetPostTriggerDepth();
    const std::int32_t pre = card()->GetPreTriggerDepth();
    qxtest::messages().verifyAndReset();

    struct Case {
        int bad;  // the field without a number
        const char* text;
    };
    const Case cases[] = {{DepthId::kPost, "abc"},
                          {DepthId::kPost, ""},
                          {DepthId::kPost, "-"},
                          {DepthId::kPre, "  "},
                          {DepthId::kPre, "+"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        const std::string before = record();
        const int other = c.bad == DepthId::kPost ? DepthId::kPre : DepthId::kPost;
        qxtest::type(page, c.bad, QString());  // the bad field has the focus
        qx::ui::setItemText(page, other, "300");
        QxSetItemUnderline(page, other, true);
        enter(page, c.bad, c.text);
        EXPECT_EQ(qxtest::messages().beeps(), 1);
        EXPECT_EQ(record(), before);  // nothing reached the card
        EXPECT_EQ(card()->GetPostTriggerDepth(), post);
        EXPECT_EQ(card()->GetPreTriggerDepth(), pre);
        // The bad field shows the card's value, plain; the other keeps what
        // was typed, still waiting.
        EXPECT_EQ(text(page, c.bad).toInt(), c.bad == DepthId::kPost ? post : pre);
        EXPECT_FALSE(QxIsItemUnderlined(page, c.bad));
        EXPECT_EQ(text(page, other), "300");
        EXPECT_TRUE(QxIsItemUnderlined(page, other));
        qxtest::messages().verifyAndReset();
        bar()->UpdatePages();
    }

    // Beyond the maximum: limited by the card, one beep, shown as limited.
    enter(page, DepthId::kPost, "2147483647999");
    EXPECT_EQ(qxtest::messages().beeps(), 1);
    EXPECT_LT(card()->GetPostTriggerDepth(), 2147483647);
    EXPECT_EQ(text(page, DepthId::kPost).toLongLong(), card()->GetPostTriggerDepth());
}

TEST_F(SystemsBarDemo, ARateChosenOnTheCardPageIsTheNextCapturesRate)
{
    QxCardGeneralPrprtDlg* page = cardPage();
    auto* list = qx::ui::item<QComboBox>(page, CardId::kSampleRate);
    ASSERT_GT(list->count(), 2);
    const std::string before = card()->GetSampleRateText();
    int pick = list->currentIndex() == 1 ? 2 : 1;
    qxtest::select(page, CardId::kSampleRate, pick);
    const auto row = static_cast<std::size_t>(list->itemData(pick).toLongLong());
    ASSERT_LT(row, card()->GetSampleRateTable().size());
    const double period = card()->GetSampleRateTable()[row].period_ns;
    EXPECT_NE(card()->GetSampleRateText(), before);
    EXPECT_EQ(card()->GetSampleRateText(), list->itemText(pick).toStdString());

    ASSERT_TRUE(demo().OneShot());
    EXPECT_EQ(captured().sample_rate, card()->GetSampleRateTable()[row].rate);
    // The channel takes the capture's period as its data come in.
    QxChannel* ch = demo().System()->GetChannelAt(0);
    EXPECT_TRUE(qxtest::spinUntil([&] { return std::abs(ch->GetSamplePeriod() * 1e9 - period) < period * 1e-9; }));

    // The card's own change of rate shows on the page silently. The card's
    // copy of the record is read afresh: the capture's push brought the
    // driver's answer (its rate in hertz among it) into the control's.
    const std::string same = bytes(card()->RefreshRecord());
    cardPage()->UpdateSampleRate(0);
    EXPECT_EQ(bytes(card()->RefreshRecord()), same);
    EXPECT_EQ(list->currentText().toStdString(), card()->GetSampleRateText());
}

// SuperRes on the card page with the main frame: the check box switches the
// system's SuperRes through the frame and enables the arrows; the arrows
// step the bits within native + 1 .. native + extra (extra from the frame's
// largest factor), each step reaching the card, the tool bar's list and the
// label; the same happens to the page when the user picks an entry of the
// tool bar's list.
TEST_F(SystemsBarDemo, SuperResFollowsTheCheckTheArrowsAndTheToolBarsList)
{
    QxCardGeneralPrprtDlg* page = cardPage();
    QxMainFrame* frame = demo().Frame();
    QComboBox* combo = frame->SuperResCombo();
    ASSERT_NE(combo, nullptr);
    QxSystem* system = demo().System();
    const std::int32_t native = static_cast<std::int16_t>(card()->RefreshRecord().sample_bits);
    ASSERT_FALSE(system->GetSuperRes());
    auto* spin = qx::ui::item<qx::ui::SpinButton>(page, CardId::kSuperResSpin);
    const int extra = std::bit_width(static_cast<unsigned>(frame->MaxSuperResFactor())) - 1;
    ASSERT_GE(extra, 3) << "the emulated card's depth allows a few SuperRes steps";
    EXPECT_EQ(spin->lower(), native);
    EXPECT_EQ(spin->upper(), native + extra);
    EXPECT_EQ(qx::ui::itemCheck(page, CardId::kSuperRes), 0);
    EXPECT_FALSE(spin->isEnabled());
    EXPECT_EQ(text(page, CardId::kSuperResBits), QString("%1bit").arg(native));
    // Exact bits at the native resolution are refused; the range's ends are not.
    EXPECT_EQ(page->SetSuperResBits(native, 2), -1);
    EXPECT_EQ(page->SetSuperResBits(native + extra + 1, 2), -1);
    EXPECT_EQ(card()->GetSuperResPair().factor, 1u);

    // What every SuperRes change shows: the card's factor, the tool bar's
    // entry, the label, the rate list on the card's (corrected) rate, and
    // the depth page's depths as the card now counts them.
    const auto shows = [&](std::uint32_t factor) {
        const int bits = native + std::bit_width(factor) - 1;
        EXPECT_EQ(card()->GetSuperResPair().factor, factor);
        EXPECT_EQ(card()->GetResolutionBits(), system->GetSuperRes() ? bits : native);
        EXPECT_EQ(combo->currentIndex(), bits - native);
        EXPECT_EQ(frame->GetSuperResFactor(), static_cast<int>(factor));
        EXPECT_EQ(text(page, CardId::kSuperResBits), QString("%1bit").arg(bits));
        auto* list = qx::ui::item<QComboBox>(page, CardId::kSampleRate);
        EXPECT_EQ(list->currentText().toStdString(), card()->GetSampleRateText());
        EXPECT_EQ(text(depth(), DepthId::kPost).toLongLong(), card()->GetPostTriggerDepth());
    };

    // The check box: SuperRes on through the frame, at the list's entry.
    qxtest::click(page, CardId::kSuperRes);
    EXPECT_TRUE(system->GetSuperRes());
    EXPECT_EQ(qx::ui::itemCheck(page, CardId::kSuperRes), 1);
    EXPECT_TRUE(spin->isEnabled());
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_TRUE(card()->GetSuperResPair().on);
    shows(1);

    struct Step {
        bool up;
        std::uint32_t factor;  // afterwards
    };
    // Down at native + 1 is refused (native is never reached by the arrows);
    // up at the top is refused.
    std::vector<Step> steps = {{true, 2}, {false, 2}, {true, 4}, {false, 2}};
    for (int i = 2; i <= extra; ++i)
        steps.push_back({true, 1u << i});
    steps.push_back({true, 1u << extra});
    for (const Step& st : steps) {
        SCOPED_TRACE(testing::Message() << (st.up ? "up" : "down") << " to factor " << st.factor);
        const std::string rate = card()->GetSampleRateText();
        const std::uint32_t was = card()->GetSuperResPair().factor;
        qxtest::clickSpin(page, CardId::kSuperResSpin, st.up);
        shows(st.factor);
        EXPECT_EQ(spin->pos(), native + std::bit_width(st.factor) - 1);
        EXPECT_EQ(page->GetSuperResBits(), native + std::bit_width(st.factor) - 1);
        if (st.factor != was) {
            EXPECT_NE(card()->GetSampleRateText(), rate);  // the corrected rate
        }
    }
    EXPECT_EQ(qxtest::messages().beeps(), 0);

    // The user's choice in the tool bar's list reaches the page: its bits,
    // its arrows' position, its rate list and the depth page.
    for (const int entry : {2, 1, 3}) {
        SCOPED_TRACE(entry);
        combo->setCurrentIndex(entry);
        emit combo->activated(entry);
        shows(1u << entry);
        EXPECT_EQ(spin->pos(), native + entry);
        EXPECT_EQ(qx::ui::itemCheck(page, CardId::kSuperRes), 1);
    }
    // A display's activation fills the list again: the same entries from
    // the native resolution, the same entry chosen.
    const int entries = combo->count();
    frame->FillSuperResCombo(nullptr);
    EXPECT_EQ(combo->count(), entries);
    EXPECT_EQ(combo->itemText(0).trimmed(), QString("%1 bits").arg(native));
    shows(8);

    // The check box again: off, the arrows disabled, the card at factor 1.
    qxtest::click(page, CardId::kSuperRes);
    EXPECT_FALSE(system->GetSuperRes());
    EXPECT_EQ(qx::ui::itemCheck(page, CardId::kSuperRes), 0);
    EXPECT_FALSE(spin->isEnabled());
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_FALSE(card()->GetSuperResPair().on);
    shows(1);
}

// A setup saved after the pages were changed and loaded again brings the
// capture mode, SuperRes with its bits, the pre-trigger check and the arrow
// step back, on the pages and in the card.
TEST_F(SystemsBarDemo, ASetupLoadedAgainBringsThePagesBack)
{
    QxCardGeneralPrprtDlg* page = cardPage();
    QxTriggerDepthPrprtDlg* depths = depth();
    QxMainFrame* frame = demo().Frame();
    const std::int32_t native = static_cast<std::int16_t>(card()->RefreshRecord().sample_bits);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("pages.ini");

    struct State {
        int mode;  // capture mode
        bool superRes;
        int bits;
        bool pre;
        bool fine;
    };
    const auto set = [&](const State& st) {
        qxtest::click(page, st.mode == 1 ? CardId::kSingle : CardId::kDual);
        if ((qx::ui::itemCheck(page, CardId::kSuperRes) == 1) != st.superRes)
            qxtest::click(page, CardId::kSuperRes);
        for (int i = card()->GetResolutionBits(); st.superRes && i < st.bits; ++i)
            qxtest::clickSpin(page, CardId::kSuperResSpin, true);
        if ((qx::ui::itemCheck(depths, DepthId::kPreTrigger) == 1) != st.pre)
            qxtest::click(depths, DepthId::kPreTrigger);
        if (depths->IsFineMode() != st.fine)
            qxtest::click(depths, DepthId::kFine);
    };
    const auto shows = [&](const State& st) {
        EXPECT_EQ(card()->GetCaptureMode(), st.mode);
        EXPECT_EQ(qx::ui::itemCheck(page, CardId::kSingle), st.mode == 1 ? 1 : 0);
        EXPECT_EQ(qx::ui::itemCheck(page, CardId::kDual), st.mode == 2 ? 1 : 0);
        EXPECT_EQ(demo().System()->GetSuperRes(), st.superRes);
        EXPECT_EQ(qx::ui::itemCheck(page, CardId::kSuperRes), st.superRes ? 1 : 0);
        EXPECT_EQ(card()->GetResolutionBits(), st.superRes ? st.bits : native);
        EXPECT_EQ(text(page, CardId::kSuperResBits), QString("%1bit").arg(st.superRes ? st.bits : native));
        EXPECT_EQ(qx::ui::itemCheck(depths, DepthId::kPreTrigger), st.pre ? 1 : 0);
        EXPECT_EQ(depths->IsFineMode(), st.fine);
        auto* list = qx::ui::item<QComboBox>(page, CardId::kSampleRate);
        EXPECT_EQ(list->currentText().toStdString(), card()->GetSampleRateText());
    };
    const State saved{2, true, native + 2, true, false};
    set(saved);
    shows(saved);
    qxtest::dialogs().expectSave(file);
    ASSERT_TRUE(frame->routeMainCommand(kCmdSaveSetup));
    ASSERT_TRUE(QFileInfo::exists(file));

    const State other{1, false, native, false, true};
    set(other);
    shows(other);
    qxtest::dialogs().expectOpen({file});
    ASSERT_TRUE(frame->routeMainCommand(kCmdLoadSetup));
    ASSERT_TRUE(qxtest::spinUntil([&] { return !demo().App().IsLoadSetupRunning(); }));
    // The pages were made again by the load: look them up afresh.
    page = cardPage();
    depths = depth();
    shows(saved);
    EXPECT_TRUE(qxtest::messages().shown().empty());
}

// Command 32996 shows the PowerOn box checked with the board's default; a
// click changes the card's setting; the next 32996 gives the card the
// default again and hides the box.
TEST_F(SystemsBarDemo, PowerOnCommandShowsAndHidesTheBox)
{
    QxCardGeneralPrprtDlg* page = cardPage();
    const tarn_driver_info_type r = card()->RefreshRecord();
    const std::int32_t power = ::GetDefaultPowerSetting(r.board_type, r.options, r.version);
    ASSERT_FALSE(visible(page, CardId::kPowerOn));
    ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdTogglePowerOn));
    ASSERT_TRUE(visible(page, CardId::kPowerOn));
    EXPECT_EQ(qx::ui::itemCheck(page, CardId::kPowerOn), power ? 1 : 0);
    qxtest::click(page, CardId::kPowerOn);
    EXPECT_EQ(card()->GetPowerOn() != 0, power == 0);
    EXPECT_EQ(qx::ui::itemCheck(page, CardId::kPowerOn), power ? 0 : 1);
    ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdTogglePowerOn));
    EXPECT_FALSE(visible(page, CardId::kPowerOn));
    EXPECT_EQ(card()->GetPowerOn() != 0, power != 0);
}

// The slope buttons set the engine's slope in the card's record, which the
// driver takes with the next capture.
TEST_F(SystemsBarDemo, TheSlopeButtonsSetTheEnginesSlope)
{
    QxTriggerSourcePrprtDlg* page = trigger();
    QxTrigger* t = card()->GetTriggers().front().get();
    QxChannel* ch = demo().System()->GetChannelAt(0);
    auto* list = qx::ui::item<QxChannelsComboBox>(page, TrigId::kSource);
    qxtest::select(page, TrigId::kSource, list->FindSource(QxTriggerSource::Of(ch)));
    ASSERT_EQ(t->GetSource(), QxTriggerSource::Of(ch));
    for (const int slope : {2, 1, 2}) {
        SCOPED_TRACE(slope);
        qxtest::click(page, slope == 1 ? TrigId::kRising : TrigId::kFalling);
        EXPECT_EQ(card()->GetTriggerSlope(t), slope);
        EXPECT_EQ(card()->GetRecord().trigger_slope, slope);
        EXPECT_EQ(qx::ui::itemCheck(page, TrigId::kRising), slope == 1 ? 1 : 0);
        EXPECT_EQ(qx::ui::itemCheck(page, TrigId::kFalling), slope == 2 ? 1 : 0);
    }
}

// The slope and level chosen on the Trigger page shape the next capture: as
// the display draws channel 1, the trace falls through the level's mark at
// the trigger index after the falling slope and rises through it after the
// rising one. (Codes grow opposite to the voltage: a falling edge is one of
// rising codes.) Each case has its own pre-trigger depth, so the test knows
// when its capture is in.
TEST_F(SystemsBarDemo, TheNextCaptureCrossesTheChosenLevelInTheChosenDirection)
{
    QxTriggerSourcePrprtDlg* page = trigger();
    QxTriggerDepthPrprtDlg* depths = depth();
    QxTrigger* t = card()->GetTriggers().front().get();
    QxChannel* ch = demo().System()->GetChannelAt(0);
    QxTrace* trace = demo().Display()->FindTrace(ch);
    ASSERT_NE(trace, nullptr);
    auto* list = qx::ui::item<QxChannelsComboBox>(page, TrigId::kSource);
    qxtest::select(page, TrigId::kSource, list->FindSource(QxTriggerSource::Of(ch)));
    ASSERT_EQ(t->GetSource(), QxTriggerSource::Of(ch));
    if (qx::ui::itemCheck(depths, DepthId::kPreTrigger) == 0)
        qxtest::click(depths, DepthId::kPreTrigger);
    enter(depths, DepthId::kPost, "1024");
    auto* track = qx::ui::item<qx::ui::TrackBar>(page, TrigId::kLevel);

    struct Case {
        int slope;
        int level;
        int pre;
    };
    const Case cases[] = {{2, 128, 256}, {1, 128, 320}, {2, 160, 384}, {1, 96, 448}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slope " << c.slope << ", level " << c.level);
        qxtest::click(page, c.slope == 1 ? TrigId::kRising : TrigId::kFalling);
        track->setSliderPosition(255 - c.level);
        ASSERT_EQ(card()->GetTriggerLevel(t), c.level);
        enter(depths, DepthId::kPre, QString::number(c.pre));
        ASSERT_EQ(card()->GetPreTriggerDepth(), c.pre);
        ASSERT_TRUE(demo().OneShot());
        EXPECT_EQ(captured().trigger_slope, c.slope);
        EXPECT_EQ(captured().trigger_level, c.level);

        // The rows (y grows downwards) of the samples a few before and after
        // the trigger index, and of the level's mark.
        int before = 0;
        int after = 0;
        const int level = trace->CodeToY(trace->TriggerLevelToOffset(static_cast<std::int16_t>(c.level)), 8);
        const auto in = [&] {
            std::int32_t b = 0;
            std::int32_t a = 0;
            std::int32_t bits = 0;
            bool ok = false;
            {
                const QxBufferBracket bracket(ch, kQxLockShared, std::chrono::milliseconds(50), true);
                if (!bracket)
                    return false;
                const std::int32_t at = ch->GetPreTriggerLength();
                ok = at == c.pre && ch->GetSamplesPerRecord() == c.pre + 1024;
                ok = ok && ch->GetSample(0, at - 8, b) == 0 && ch->GetSample(0, at + 8, a) == 0;  // 0: read
                bits = ch->GetSampleBits();
            }
            before = trace->CodeToY(b, bits);
            after = trace->CodeToY(a, bits);
            return ok;
        };
        ASSERT_TRUE(qxtest::spinUntil(in));
        if (c.slope == 2) {  // falling: from above the mark to below it
            EXPECT_LT(before, level);
            EXPECT_GT(after, level);
        } else {
            EXPECT_GT(before, level);
            EXPECT_LT(after, level);
        }
    }
}

TEST_F(SystemsBarDemo, TheLevelTrackBarSetsTheLevelAndColoursItsLabel)
{
    QxTriggerSourcePrprtDlg* page = trigger();
    QxTrigger* t = card()->GetTriggers().front().get();
    auto* track = qx::ui::item<qx::ui::TrackBar>(page, TrigId::kLevel);
    auto* label = qx::ui::item<CLabel>(page, TrigId::kLevelLabel);
    ASSERT_NE(track, nullptr);
    // A user move to position 55: level 200, red.
    track->setSliderPosition(55);
    EXPECT_EQ(card()->GetTriggerLevel(t), 200);
    EXPECT_EQ(text(page, TrigId::kLevelLabel).toStdString(), t->GetLevelText());
    EXPECT_EQ(label->TextColor(), QColor(255, 0, 0));
    // Positions set by code call no setter.
    track->setPos(200);
    EXPECT_EQ(card()->GetTriggerLevel(t), 200);
    // "Level" goes back to zero, green; below zero is blue.
    qxtest::click(page, TrigId::kLevelReset);
    EXPECT_EQ(card()->GetTriggerLevel(t), 128);
    EXPECT_EQ(track->pos(), 127);
    EXPECT_EQ(label->TextColor(), QColor(0, 128, 0));
    track->setSliderPosition(155);
    EXPECT_EQ(card()->GetTriggerLevel(t), 100);
    EXPECT_EQ(label->TextColor(), QColor(0, 0, 255));

    EXPECT_EQ(card()->GetRecord().trigger_level, 100);
}

TEST_F(SystemsBarDemo, TheSourceListIsSortedAndChoosesBySource)
{
    QxTriggerSourcePrprtDlg* page = trigger();
    QxTrigger* t = card()->GetTriggers().front().get();
    auto* list = qx::ui::item<QxChannelsComboBox>(page, TrigId::kSource);
    ASSERT_GE(list->count(), 3);
    for (int i = 1; i < list->count(); ++i)
        EXPECT_LE(list->itemText(i - 1).compare(list->itemText(i), Qt::CaseInsensitive), 0);
    const int disable = list->FindSource(QxTriggerSource::Disabled());
    const int external = list->FindSource(QxTriggerSource::External());
    ASSERT_GE(disable, 0);
    ASSERT_GE(external, 0);
    EXPECT_EQ(list->itemText(disable), "Disable");
    EXPECT_EQ(list->itemText(external), "External");

    // Disable hides every setting; a channel shows slope and level again.
    qxtest::select(page, TrigId::kSource, disable);
    EXPECT_TRUE((t->GetSource().kind == QxTriggerSource::Kind::Disabled));
    for (int id : {TrigId::kLevel, TrigId::kLevelLabel, TrigId::kLevelReset, TrigId::kRising, TrigId::kFalling,
                   TrigId::kAc, TrigId::kDc, TrigId::kRange1V, TrigId::kRange5V, TrigId::kFull, TrigId::kSensitivity})
        EXPECT_FALSE(visible(page, id)) << id;
    QxChannel* ch1 = demo().System()->GetChannelAt(0);
    qxtest::select(page, TrigId::kSource, list->FindSource(QxTriggerSource::Of(ch1)));
    EXPECT_TRUE(t->GetSource().IsChannel());
    EXPECT_TRUE(visible(page, TrigId::kLevel));
    EXPECT_TRUE(visible(page, TrigId::kRising));
    EXPECT_FALSE(visible(page, TrigId::kRange5V));
    // The page's refresh selects by source, silently.
    const std::string before = record();
    page->UpdateFromTrigger();
    EXPECT_EQ(record(), before);
    EXPECT_EQ(list->CurrentSource(), QxTriggerSource::Of(ch1));
}

TEST_F(SystemsBarDemo, TimeoutBoxFollowsTheCaptureMode)
{
    QxTriggerDepthPrprtDlg* page = depth();
    // Not continuous: the box is disabled, "Normal".
    bar()->SetTriggerTimeoutMode(false, false);
    EXPECT_FALSE(qxtest::control(page, DepthId::kTimeout)->isEnabled());
    EXPECT_EQ(text(page, DepthId::kTimeout), "Normal");
    // As Continuous enables it: "Auto" with "10ms" → 10 ms on the card.
    bar()->SetTriggerTimeoutMode(false, true);
    ASSERT_TRUE(qxtest::control(page, DepthId::kTimeout)->isEnabled());
    qx::ui::setItemText(page, DepthId::kTimeoutEdit, "10ms");
    qxtest::click(page, DepthId::kTimeout);
    EXPECT_EQ(text(page, DepthId::kTimeout), "Auto");
    EXPECT_EQ(card()->GetTriggerTimeout(), 10);
    EXPECT_TRUE(qxtest::control(page, DepthId::kTimeoutEdit)->isEnabled());

    struct Case {
        const char* text;
        std::int32_t ms;
        int beeps;
    };
    const Case cases[] = {{"2.5", 2500, 0}, {"-5", 0, 1}, {"1e12", 2147483647, 1}, {"abc", 2147483647, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        enter(page, DepthId::kTimeoutEdit, c.text);
        EXPECT_EQ(qxtest::messages().beeps(), c.beeps);
        EXPECT_EQ(card()->GetTriggerTimeout(), c.ms);  // "abc" kept the last one
        qxtest::messages().verifyAndReset();
    }
    qxtest::click(page, DepthId::kTimeout);
    EXPECT_EQ(card()->GetTriggerTimeout(), -1);
    EXPECT_EQ(text(page, DepthId::kTimeout), "Normal");
    EXPECT_FALSE(qxtest::control(page, DepthId::kTimeoutEdit)->isEnabled());
}

// During Continuous with a level the signal never crosses: "Auto" with a
// short time keeps the display updating after each timeout, a second click
// gives "Normal", which waits; Stop ends the capture.
TEST_F(SystemsBarDemo, TimeoutAutoKeepsUpdatingAndNormalWaitsDuringContinuous)
{
    QxTriggerDepthPrprtDlg* page = depth();
    QxTriggerSourcePrprtDlg* trig = trigger();
    QxChannel* ch = demo().System()->GetChannelAt(0);
    auto* list = qx::ui::item<QxChannelsComboBox>(trig, TrigId::kSource);
    qxtest::select(trig, TrigId::kSource, list->FindSource(QxTriggerSource::Of(ch)));
    qx::ui::item<qx::ui::TrackBar>(trig, TrigId::kLevel)->setSliderPosition(0);  // level 255
    ASSERT_EQ(card()->GetRecord().trigger_level, 255);
    QxDisplay* view = demo().Display();
    IDirectQuillscanControl* control = card()->GetControl();

    ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdContinuous));
    ASSERT_TRUE(qxtest::control(page, DepthId::kTimeout)->isEnabled());
    // Continuous shows the card's mode: "Normal" first, whatever it was.
    if (text(page, DepthId::kTimeout) == "Auto")
        qxtest::click(page, DepthId::kTimeout);
    ASSERT_EQ(text(page, DepthId::kTimeout), "Normal");
    ASSERT_EQ(card()->GetTriggerTimeout(), -1);
    qx::ui::setItemText(page, DepthId::kTimeoutEdit, "10ms");
    qxtest::click(page, DepthId::kTimeout);
    ASSERT_EQ(text(page, DepthId::kTimeout), "Auto");
    ASSERT_EQ(card()->GetTriggerTimeout(), 10);
    // Each capture times out and is painted.
    int paints = view->DataPaints();
    EXPECT_TRUE(qxtest::spinUntil([&] { return view->DataPaints() >= paints + 3; }));
    EXPECT_TRUE(qxtest::spinUntil([&] { return (control->GetTriggerState() & TimedOut) != 0; }));

    // "Normal": the box stays so, and the capture waits for its trigger.
    qxtest::click(page, DepthId::kTimeout);
    EXPECT_EQ(text(page, DepthId::kTimeout), "Normal");
    EXPECT_EQ(card()->GetTriggerTimeout(), -1);
    const auto waiting = [&] {
        return control->GetBusyState() && !(control->GetTriggerState() & (Triggered | TimedOut | Forced));
    };
    ASSERT_TRUE(qxtest::spinUntil(waiting));
    paints = view->DataPaints();
    qxtest::spinUntil([] { return false; }, 600);  // the time of several timeouts
    EXPECT_TRUE(waiting());
    // The last capture that timed out may still be painted once (its frame
    // comes through the event loop); a capture per timeout would paint
    // dozens of times.
    EXPECT_LE(view->DataPaints(), paints + 1);
    EXPECT_EQ(text(page, DepthId::kTimeout), "Normal");
    EXPECT_TRUE(qxtest::control(page, DepthId::kTimeout)->isEnabled());

    // Stop ends it.
    ASSERT_TRUE(demo().Frame()->routeMainCommand(kCmdStop));
    EXPECT_TRUE(qxtest::spinUntil([&] { return !control->GetBusyState(); }));
    EXPECT_FALSE(qxtest::control(page, DepthId::kTimeout)->isEnabled());
}

}  // namespace

// Two systems, the emulated card's and the emulated generator's, each with
// its display; the card system gets a second display and a spectrum view.
// Who selects a system's tab, and which view is active then, decide whether
// the system's first display is brought to the front.
class SystemsBarTwoSystems : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"});
        ASSERT_TRUE(demo->Started());
        for (qx::ui::Document* d : demo->Frame()->docTemplates()[0]->documents())
            if (auto* s = dynamic_cast<QxSystem*>(d))
                (s->GetGenCard() ? gen : cardSystem) = s;
        ASSERT_NE(cardSystem, nullptr);
        ASSERT_NE(gen, nullptr) << "the generator system's document";
        first = dynamic_cast<qx::ui::View*>(cardSystem->GetFirstDisplayView());
        genDisplay = dynamic_cast<qx::ui::View*>(gen->GetFirstDisplayView());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(genDisplay, nullptr);
        ASSERT_TRUE(Activate(first));
        const std::vector<qx::ui::View*> before = views(cardSystem);
        ASSERT_TRUE(frame()->routeMainCommand(kCmdNewDisplay));
        QCoreApplication::processEvents();
        for (qx::ui::View* v : views(cardSystem))
            if (std::find(before.begin(), before.end(), v) == before.end() && dynamic_cast<QxDisplay*>(v))
                second = v;
        ASSERT_NE(second, nullptr);
        const std::string name = cardSystem->GetSystemName();
        spectrum = dynamic_cast<qx::ui::View*>(frame()->OpenSpectrumView(&name));
        ASSERT_NE(spectrum, nullptr);
        ASSERT_EQ(cardSystem->GetFirstDisplayView(), dynamic_cast<IQxSystemView*>(first));
    }
    void TearDown() override
    {
        demo.reset();
        qxtest::GuiTest::TearDown();
    }

    QxMainFrame* frame() const { return demo->Frame(); }
    QxSystemsPrprtBar* bars() const { return frame()->SystemsPrprtBar(); }
    static std::vector<qx::ui::View*> views(QxSystem* s) { return s->views(); }
    qx::ui::ChildFrame* frameOf(const qx::ui::View* v) const
    {
        for (qx::ui::ChildFrame* f : frame()->frames())
            if (f->view() == v)
                return f;
        return nullptr;
    }
    // Activates a view's frame (null: none is active) and lets the bars
    // follow.
    bool Activate(qx::ui::View* v)
    {
        if (v)
            frame()->activateFrame(frameOf(v));
        else
            frame()->mdiArea()->setActiveSubWindow(nullptr);
        qxtest::deliverPostedEvents();
        return frame()->activeView() == v;
    }

    std::unique_ptr<qxtest::DemoApp> demo;
    QxSystem* cardSystem = nullptr;
    QxSystem* gen = nullptr;
    qx::ui::View* first = nullptr;
    qx::ui::View* second = nullptr;
    qx::ui::View* spectrum = nullptr;
    qx::ui::View* genDisplay = nullptr;
};

TEST_F(SystemsBarTwoSystems, ATabChoiceBringsTheFirstDisplayUnlessAViewOfItsSystemIsActive)
{
    QxSystemPrprtBar* cardBar = bars()->FindBar(cardSystem);
    QxSystemPrprtBar* genBar = bars()->FindBar(gen);
    ASSERT_NE(cardBar, nullptr);
    ASSERT_NE(genBar, nullptr);
    const int cardTab = bars()->TabCtrl()->FindItem(cardBar);
    ASSERT_GE(cardTab, 0);

    enum class Active { None, First, Second, Spectrum, OtherSystem };
    struct Case {
        bool click;  // the user's click on the tab, or SelectSystemBar
        Active active;
        bool brought;  // the card system's first display is activated
    };
    const Case cases[] = {
        {true, Active::None, true},
        {true, Active::First, false},  // already the active view
        {true, Active::Second, false},
        {true, Active::Spectrum, false},
        {true, Active::OtherSystem, true},
        // The bar of a view's system selected by code (as a view's
        // activation does) never moves the user to another view.
        {false, Active::None, false},
        {false, Active::First, false},
        {false, Active::Second, false},
        {false, Active::Spectrum, false},
        {false, Active::OtherSystem, false},
    };
    for (const Case& c : cases) {
        static const char* const names[] = {"none", "the first display", "the second display", "the spectrum view",
                                            "the other system's display"};
        SCOPED_TRACE(testing::Message() << (c.click ? "click" : "SelectSystemBar")
                                        << ", active: " << names[static_cast<int>(c.active)]);
        qx::ui::View* active = nullptr;
        switch (c.active) {
            case Active::None:
                break;
            case Active::First:
                active = first;
                break;
            case Active::Second:
                active = second;
                break;
            case Active::Spectrum:
                active = spectrum;
                break;
            case Active::OtherSystem:
                active = genDisplay;
                break;
        }
        ASSERT_TRUE(Activate(active));
        // The other system's tab is current, silently.
        bars()->SelectSystemBar(genBar);
        qxtest::deliverPostedEvents();
        ASSERT_EQ(bars()->CurrentBar(), genBar);
        ASSERT_EQ(frame()->activeView(), active);

        QSignalSpy activations(frame()->mdiArea(), &QMdiArea::subWindowActivated);
        if (c.click)
            qxtest::select(bars(), QxSystemsPrprtBar::kTabCtrlId, cardTab);
        else
            bars()->SelectSystemBar(cardBar);
        // The activation is queued: one turn of the event loop delivers it.
        qxtest::deliverPostedEvents();
        qxtest::deliverPostedEvents();

        EXPECT_EQ(frame()->activeView(), c.brought ? first : active);
        EXPECT_EQ(activations.count(), c.brought ? 1 : 0);
        // One system bar shows: the card system's, with one page.
        EXPECT_EQ(bars()->CurrentBar(), cardBar);
        EXPECT_TRUE(cardBar->isVisibleTo(bars()));
        EXPECT_FALSE(genBar->isVisibleTo(bars()));
        EXPECT_EQ(bars()->TabCtrl()->currentIndex(), cardTab);
    }

    // A view's activation selects its system's tab and posts nothing.
    ASSERT_TRUE(Activate(spectrum));
    EXPECT_EQ(bars()->CurrentBar(), cardBar);
    ASSERT_TRUE(Activate(genDisplay));
    EXPECT_EQ(bars()->CurrentBar(), genBar);
    QSignalSpy activations(frame()->mdiArea(), &QMdiArea::subWindowActivated);
    ASSERT_TRUE(Activate(second));
    EXPECT_EQ(bars()->CurrentBar(), cardBar);
    qxtest::deliverPostedEvents();
    EXPECT_EQ(frame()->activeView(), second);
    EXPECT_EQ(activations.count(), 1);  // the test's own
}
