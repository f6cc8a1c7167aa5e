// The pages on boards the emulator does not have, over the scripted driver:
// the card page's external clock (the list's external row, its frequency
// held to the board's limits, the divider arrows, leaving it again) and what
// the next capture's configuration tells the driver; which controls of the
// Trigger page show for each source on boards of different capabilities.
#include <gtest/gtest.h>

#include <QComboBox>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/core/commandline.h"
#include "app/core/helpers.h"
#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/trigger.h"
#include "app/ui/bars/channelsbar.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/channelscombo.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/tabctrl.h"
#include "app/ui/dialogs/triggerdialogs.h"
#include "app/ui/pages/cardpage.h"
#include "app/ui/pages/channelpages.h"
#include "app/ui/pages/depthpage.h"
#include "app/ui/pages/triggerpage.h"
#include "hardware/capabilities/boardcap.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/services.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/app/ui/support/edits.h"
#include "tests/support/gui_test.h"

namespace {

namespace Id = QxCardPageIds;
using qxtest::DriverCall;

constexpr std::uint16_t kBoard2 = 2;          // single only, divider 1 .. 8, external clock 100 .. 500 MHz
constexpr std::uint16_t kBoard1006 = 0x1006;  // both modes, external clock 1 kHz .. 125 MHz
constexpr std::uint16_t kBoard2050 = 2050;    // dual only, divider 0.5 .. 1, external clock 2 .. 80 MHz
constexpr std::uint16_t kBoard32 = 32;        // with the option: the external row alone

class BoardPages : public qxtest::GuiTest {
protected:
    // A system over one scripted board of `type` with `options` and depth
    // granularity 16, and its bar in a systems bar without a main frame.
    void Open(std::uint16_t type, std::uint32_t options = tarn::kOptionExternalClock)
    {
        qxtest::SetRigApplication(false);
        driver.SetBoardType(type);
        driver.EditRecord(1, [&](tarn_driver_info_type& r) {
            r.options = options;
            r.depth_granularity = 16;
        });
        std::int32_t one = 1;
        card = std::make_unique<QxCard>(one, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        card->SetName("Scripted board");  // the driver's boards have no name of their own
        system = std::make_unique<QxSystem>();
        system->AttachCard(card.get());
        card->GetControl()->FinishInit();
        bars = std::make_unique<QxSystemsPrprtBar>(nullptr);
        bar = bars->AddSystemBar(system.get());
        ASSERT_NE(bar, nullptr);
        page = bar->CardPage();
        ASSERT_NE(page, nullptr);
        page->show();
    }
    void Close()
    {
        if (bars && system)
            bars->RemoveSystemBar(system.get());
        bar = nullptr;
        page = nullptr;
        bars.reset();
        system.reset();
        card.reset();
    }
    void TearDown() override
    {
        Close();
        QxApp().triggerSense = false;
        qxtest::GuiTest::TearDown();
    }

    QComboBox* list() const { return qx::ui::item<QComboBox>(page, Id::kSampleRate); }
    bool visible(int id) const { return qxtest::control(page, id)->isVisibleTo(page); }
    QString text(int id) const { return qx::ui::itemText(page, id); }
    std::int32_t lastRow() const { return static_cast<std::int32_t>(card->GetSampleRateTable().size()) - 1; }
    bool hasExternalRow() const
    {
        return !card->GetSampleRateTable().empty() &&
               card->GetSampleRateTable().back().multiplier == tarn::kMultExternal;
    }
    std::string record() const
    {
        const tarn_driver_info_type r = card->GetRecord();
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    }
    // The list's entry of a row of the card's table (-1: not listed).
    int entryOf(std::int32_t row) const
    {
        for (int i = 0; i < list()->count(); ++i)
            if (QxComboBoxSink::ItemData(list(), i) == row)
                return i;
        return -1;
    }
    // The user chooses the external row; the page tells about the clock
    // (and, where the page's start frequency lies outside the board's
    // limits, about those).
    void ChooseExternal(bool startOutside = false)
    {
        const int at = entryOf(lastRow());
        ASSERT_GE(at, 0);
        qxtest::messages().expect(qx::IDOK);
        if (startOutside)
            qxtest::messages().expect(qx::IDOK, QString::fromStdString(card->GetName()));
        qxtest::select(page, Id::kSampleRate, at);
        ASSERT_EQ(qxtest::messages().pending(), 0u);
        ASSERT_TRUE(card->IsExternalClock());
    }
    // Typed into the frequency edit and ended with Enter.
    void EnterFrequency(const QString& typed) { qxtest::enter(page, Id::kExtFrequency, typed); }
    // The driver calls of the next capture's configuration.
    std::vector<DriverCall> Push()
    {
        IDirectQuillscanControl& c = *card->GetControl();
        c.ConfChanged();
        driver.ClearCalls();
        c.PrepareAcquisition();
        return driver.Calls();
    }
    static const DriverCall* Last(const std::vector<DriverCall>& calls, const char* name)
    {
        auto it = std::find_if(calls.rbegin(), calls.rend(), [&](const DriverCall& k) { return k.name == name; });
        return it == calls.rend() ? nullptr : &*it;
    }

    qxtest::ScriptedDriver driver{1, 1u << 16};
    QxCommandLineInfo commandLine;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    std::unique_ptr<QxSystemsPrprtBar> bars;
    QxSystemPrprtBar* bar = nullptr;
    QxCardGeneralPrprtDlg* page = nullptr;
};

// The frequency typed on the page, or the board's limit it violated, is the
// clock the next capture gives the driver, on the external row with the
// divider's value; text without a number changes nothing.
TEST_F(BoardPages, TheExternalClockFrequencyIsHeldToTheBoardsLimits)
{
    Open(kBoard1006);
    ASSERT_TRUE(hasExternalRow());
    const std::int32_t before = card->GetSampleRateIndex();
    ChooseExternal();
    EXPECT_TRUE(visible(Id::kExtClock));
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kExtClock), 1);
    EXPECT_FALSE(visible(Id::kSampleRate));
    EXPECT_TRUE(visible(Id::kExtFrequency));
    EXPECT_TRUE(visible(Id::kExtRateLabel));
    // Equal divider limits on this board: no arrows, the divider fixed.
    EXPECT_FALSE(visible(Id::kDividerSpin));
    EXPECT_NE(card->GetSampleRateIndex(), before);

    const std::string name = card->GetName();
    struct Case {
        const char* typed;
        double frequency;  // what the card runs at afterwards
        bool outside;      // the board's message with the limit
    };
    for (const Case k : {Case{"20 MHz", 20e6, false}, Case{"200 MHz", 1.25e8, true}, Case{"2.5 kHz", 2500, false},
                         Case{"10", 1000, true}, Case{"-5 MHz", 1000, true}, Case{"80MHz", 80e6, false}}) {
        SCOPED_TRACE(k.typed);
        if (k.outside)
            qxtest::messages().expect(qx::IDOK, QString::fromStdString(name));
        EnterFrequency(QString::fromLatin1(k.typed));
        EXPECT_EQ(qxtest::messages().pending(), 0u);
        if (k.outside) {
            const qxtest::ShownBox& box = qxtest::messages().shown().back();
            EXPECT_EQ(box.icon(), std::uint32_t(qx::MB_ICONWARNING));
            EXPECT_TRUE(box.text.contains(QString::fromStdString(name))) << box.text.toStdString();
            EXPECT_FALSE(box.text.contains("%1")) << box.text.toStdString();
        }
        EXPECT_EQ(qxtest::messages().beeps(), 0);
        EXPECT_DOUBLE_EQ(page->GetExternalFrequency(), k.frequency);
        EXPECT_EQ(text(Id::kExtFrequency).toStdString(), FormatEngineeringValue(k.frequency, "Hz"));
        const std::int32_t divider = page->GetDivider();
        const SRTableRow& row = card->GetSampleRateTable().back();
        EXPECT_EQ(row.rate, divider / 1000);
        EXPECT_DOUBLE_EQ(row.period_ns, 1e6 / (k.frequency / divider));
        EXPECT_EQ(text(Id::kExtRateLabel).toStdString(), FormatEngineeringValue(k.frequency * 1000.0 / divider, "S/s"));

        const std::vector<DriverCall> calls = Push();
        const DriverCall* mode = Last(calls, "tarn_capture_mode");
        const DriverCall* clock = Last(calls, "tarn_set_ext_clock_variables");
        ASSERT_NE(mode, nullptr);
        ASSERT_NE(clock, nullptr);
        EXPECT_EQ(mode->args[1], divider / 1000);
        EXPECT_EQ(mode->args[2], tarn::kMultExternal);
        EXPECT_FLOAT_EQ(static_cast<float>(clock->args[2]), static_cast<float>(k.frequency));
    }

    // No number: one beep each, the edit shows the kept frequency again and
    // the card's record is untouched.
    const std::string kept = record();
    for (const char* typed : {"abc", "", " ", "-", "MHz"}) {
        SCOPED_TRACE(typed);
        const int beeps = qxtest::messages().beeps();
        EnterFrequency(QString::fromLatin1(typed));
        EXPECT_EQ(qxtest::messages().beeps(), beeps + 1);
        EXPECT_EQ(text(Id::kExtFrequency).toStdString(), FormatEngineeringValue(80e6, "Hz"));
        EXPECT_EQ(record(), kept);
    }
    EXPECT_TRUE(qxtest::messages().shown().size() >= 4u);
}

// Leaving the external clock selects the rate the user came from, in the
// list and in the card, and the next capture runs at it.
TEST_F(BoardPages, LeavingTheExternalClockReturnsToTheRememberedRate)
{
    Open(kBoard1006);
    ASSERT_TRUE(hasExternalRow());
    // A rate of the user's first, so the remembered one is not the start's.
    const int chosen = 1;
    ASSERT_GT(list()->count(), 3);
    qxtest::select(page, Id::kSampleRate, chosen);
    const std::int32_t row = card->GetSampleRateIndex();
    ASSERT_EQ(QxComboBoxSink::ItemData(list(), chosen), row);
    ChooseExternal();

    qxtest::click(page, Id::kExtClock);
    EXPECT_FALSE(card->IsExternalClock());
    EXPECT_EQ(card->GetSampleRateIndex(), row);
    EXPECT_EQ(list()->currentIndex(), chosen);
    EXPECT_TRUE(visible(Id::kSampleRate));
    EXPECT_FALSE(visible(Id::kExtClock));
    EXPECT_FALSE(visible(Id::kExtFrequency));
    const std::vector<DriverCall> calls = Push();
    const DriverCall* mode = Last(calls, "tarn_capture_mode");
    ASSERT_NE(mode, nullptr);
    const SRTableRow& r = card->GetSampleRateTable()[std::size_t(row)];
    EXPECT_EQ(mode->args[1], r.rate);
    EXPECT_EQ(mode->args[2], r.multiplier);
    EXPECT_EQ(Last(calls, "tarn_set_ext_clock_variables"), nullptr);
}

// A board whose list holds the external row alone starts on it with the
// check box disabled; should leaving it be asked all the same, nothing has
// to be gone to: the clock stays and so does the check.
TEST_F(BoardPages, ABoardWithTheExternalRowAloneStaysOnIt)
{
    Open(kBoard32);
    ASSERT_EQ(list()->count(), 1);
    ASSERT_TRUE(hasExternalRow());
    EXPECT_TRUE(visible(Id::kExtClock));
    EXPECT_FALSE(qxtest::control(page, Id::kExtClock)->isEnabled());
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kExtClock), 1);
    EXPECT_TRUE(visible(Id::kExtFrequency));
    EXPECT_FALSE(visible(Id::kSampleRate));

    const std::string before = record();
    qx::ui::setItemCheck(page, Id::kExtClock, 0);
    page->onCommand(Id::kExtClock, qx::ui::BN_CLICKED);
    EXPECT_EQ(qx::ui::itemCheck(page, Id::kExtClock), 1);
    EXPECT_EQ(card->GetSampleRateIndex(), lastRow());
    EXPECT_EQ(record(), before);
}

// The divider arrows: up doubles, down halves, both held to the board's
// limits; 0.5 gives the external row the value 0.
TEST_F(BoardPages, TheDividerArrowsDoubleAndHalveWithinTheBoardsLimits)
{
    Open(kBoard2050);
    ASSERT_TRUE(hasExternalRow());
    const tarn_driver_info_type r = card->RefreshRecord();
    std::int32_t lowest = 0, highest = 0;
    ::GetSkipLimits(r.board_type, r.options, r.version, r.mode, &lowest, &highest);
    ASSERT_EQ(lowest, 500);
    ASSERT_EQ(highest, 1000);
    ChooseExternal(true);  // 1 MHz lies below this board's 2 MHz
    EXPECT_DOUBLE_EQ(page->GetExternalFrequency(), 2e6);
    ASSERT_TRUE(visible(Id::kDividerSpin));
    EnterFrequency("40 MHz");
    ASSERT_DOUBLE_EQ(page->GetExternalFrequency(), 40e6);

    struct Step {
        bool up;
        std::int32_t divider;
        const char* shown;
        std::int16_t value;  // the external row's
    };
    for (const Step s : {Step{true, 1000, "1.0", 1}, Step{false, 500, "0.5", 0}, Step{false, 500, "0.5", 0},
                         Step{true, 1000, "1.0", 1}}) {
        SCOPED_TRACE(s.divider);
        qxtest::clickSpin(page, Id::kDividerSpin, s.up);
        EXPECT_EQ(page->GetDivider(), s.divider);
        EXPECT_EQ(text(Id::kDivider), s.shown);
        EXPECT_EQ(card->GetSampleRateTable().back().rate, s.value);
        EXPECT_DOUBLE_EQ(card->GetSampleRateTable().back().period_ns, 1e6 / (40e6 / s.divider));
        EXPECT_EQ(text(Id::kExtRateLabel).toStdString(), FormatEngineeringValue(40e6 * 1000.0 / s.divider, "S/s"));
    }
    EXPECT_EQ(qxtest::messages().beeps(), 0);
}

// A divider with room for several steps (1.0 .. 8.0): the arrows double up
// to the highest and halve down to the lowest, each step reaching the next
// capture; leaving the external clock hides them and runs the internal rate
// with no clock; the divider waits for the clock's return.
TEST_F(BoardPages, TheDividerStepsThroughItsRangeAndWaitsWhileTheClockIsInternal)
{
    Open(kBoard2);
    ASSERT_TRUE(hasExternalRow());
    const tarn_driver_info_type r = card->RefreshRecord();
    std::int32_t lowest = 0, highest = 0;
    ::GetSkipLimits(r.board_type, r.options, r.version, r.mode, &lowest, &highest);
    ASSERT_EQ(lowest, 1000);
    ASSERT_EQ(highest, 8000);
    const int internal = 1;
    ASSERT_GT(list()->count(), 2);
    qxtest::select(page, Id::kSampleRate, internal);
    const std::int32_t internalRow = card->GetSampleRateIndex();
    ChooseExternal(true);  // 1 MHz lies below this board's 100 MHz
    EXPECT_TRUE(visible(Id::kDividerSpin));
    EXPECT_EQ(page->GetDivider(), 1000);
    EnterFrequency("200 MHz");
    ASSERT_DOUBLE_EQ(page->GetExternalFrequency(), 2e8);

    // What the page, the external row and the next capture show for a divider.
    const auto runsAt = [&](std::int32_t divider) {
        EXPECT_EQ(page->GetDivider(), divider);
        EXPECT_EQ(text(Id::kDivider), QString::number(divider / 1000.0, 'f', 1));
        const SRTableRow& row = card->GetSampleRateTable().back();
        EXPECT_EQ(row.rate, divider / 1000);
        EXPECT_DOUBLE_EQ(row.period_ns, 1e6 / (2e8 / divider));
        EXPECT_EQ(text(Id::kExtRateLabel).toStdString(), FormatEngineeringValue(2e8 * 1000.0 / divider, "S/s"));
        const std::vector<DriverCall> calls = Push();
        const DriverCall* mode = Last(calls, "tarn_capture_mode");
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(mode->args[1], divider / 1000);
        EXPECT_EQ(mode->args[2], tarn::kMultExternal);
        const DriverCall* clock = Last(calls, "tarn_set_ext_clock_variables");
        ASSERT_NE(clock, nullptr);
        EXPECT_FLOAT_EQ(static_cast<float>(clock->args[2]), 2e8f);
    };
    struct Step {
        bool up;
        std::int32_t divider;  // afterwards
    };
    for (const Step st :
         {Step{true, 2000}, Step{true, 4000}, Step{true, 8000}, Step{true, 8000}, Step{false, 4000}, Step{false, 2000},
          Step{false, 1000}, Step{false, 1000}, Step{true, 2000}, Step{true, 4000}}) {
        SCOPED_TRACE(testing::Message() << (st.up ? "up" : "down") << " to " << st.divider);
        qxtest::clickSpin(page, Id::kDividerSpin, st.up);
        runsAt(st.divider);
    }

    // The internal clock: no arrows, no divider, the remembered rate and no
    // external clock for the driver.
    qxtest::click(page, Id::kExtClock);
    ASSERT_FALSE(card->IsExternalClock());
    EXPECT_EQ(card->GetSampleRateIndex(), internalRow);
    for (const int id : {Id::kDividerSpin, Id::kDivider, Id::kExtFrequency, Id::kExtRateLabel})
        EXPECT_FALSE(visible(id)) << id;
    const std::vector<DriverCall> calls = Push();
    const DriverCall* mode = Last(calls, "tarn_capture_mode");
    ASSERT_NE(mode, nullptr);
    const SRTableRow& row = card->GetSampleRateTable()[std::size_t(internalRow)];
    EXPECT_EQ(mode->args[1], row.rate);
    EXPECT_EQ(mode->args[2], row.multiplier);
    EXPECT_EQ(Last(calls, "tarn_set_ext_clock_variables"), nullptr);

    // Back on the external clock: the divider the user left, and its arrows.
    ChooseExternal();
    EXPECT_TRUE(visible(Id::kDividerSpin));
    runsAt(4000);
    qxtest::clickSpin(page, Id::kDividerSpin, false);
    runsAt(2000);
    EXPECT_EQ(qxtest::messages().beeps(), 0);
}

// The divider's limits are those of the capture mode: on this board one
// value each, 1.0 in single and 2.0 in dual mode; the external row of each
// mode runs with its own. Back in single mode the card returns to the
// external clock it left there.
TEST_F(BoardPages, TheDividerTakesTheLimitOfEachCaptureMode)
{
    Open(kBoard1006);
    ASSERT_TRUE(hasExternalRow());
    struct Case {
        int mode;
        bool returns;  // to the external clock left in this mode
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{1, true}}) {
        SCOPED_TRACE(c.mode);
        qxtest::click(page, c.mode == 1 ? Id::kSingle : Id::kDual);
        ASSERT_EQ(card->GetCaptureMode(), c.mode);
        EXPECT_EQ(card->IsExternalClock(), c.returns);
        if (!c.returns)
            ChooseExternal();
        const std::int32_t divider = c.mode == 1 ? 1000 : 2000;
        EXPECT_FALSE(visible(Id::kDividerSpin));
        EXPECT_TRUE(visible(Id::kExtClock));
        EXPECT_EQ(page->GetDivider(), divider);
        EXPECT_EQ(text(Id::kDivider), QString::number(divider / 1000.0, 'f', 1));
        EXPECT_EQ(card->GetSampleRateTable().back().rate, divider / 1000);
        const std::vector<DriverCall> calls = Push();
        const DriverCall* call = Last(calls, "tarn_capture_mode");
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->args[1], divider / 1000);
        EXPECT_EQ(call->args[2], tarn::kMultExternal);
    }
}

// Which of the Trigger page's controls show: the source chosen by the user
// (a channel, "External", "Disable") on boards whose trigger and external
// trigger capabilities differ, with and without the sensitivity setting.
TEST_F(BoardPages, TheTriggerPageShowsWhatTheSourceAndTheBoardOffer)
{
    namespace T = QxTriggerPageIds;
    namespace Code = QxTriggerCode;
    struct Board {
        std::uint16_t type;
        int caps;     // the board's trigger capabilities
        int extCaps;  // its external trigger's
        std::size_t engines;
    };
    // Sensitivity; high reject and sensitivity; none with an external
    // trigger without coupling; none with an external slope alone; one or
    // two engines.
    const Board boards[] = {{kBoard1006, 0x1, 0xF, 2}, {130, 0x3, 0xF, 1}, {3, 0x0, 0xB, 1}, {kBoard32, 0x0, 0x2, 2}};
    enum class Source { Channel, External, Disabled };
    for (const Board& b : boards)
        for (const bool sense : {false, true})
            for (const Source source : {Source::Channel, Source::External, Source::Disabled}) {
                SCOPED_TRACE(testing::Message()
                             << "board " << b.type << (sense ? " sensitivity" : "") << " source " << int(source));
                QxApp().triggerSense = sense;
                Open(b.type);
                const tarn_driver_info_type r = card->RefreshRecord();
                ASSERT_EQ(::GetTrigCaps(r.board_type, r.options, r.version), b.caps);
                ASSERT_EQ(::GetExtTrigCaps(r.board_type, r.options, r.version), b.extCaps);
                QxTriggerSourcePrprtDlg* trigger = bar->TriggerPage();
                trigger->show();
                auto* list = qx::ui::item<QxChannelsComboBox>(trigger, T::kSource);
                const QxTriggerSource wanted = source == Source::Channel ? QxTriggerSource::Of(system->GetChannelAt(0))
                                               : source == Source::External ? QxTriggerSource::External()
                                                                            : QxTriggerSource::Disabled();
                const int at = list->FindSource(wanted);
                ASSERT_GE(at, 0);
                // From another entry, so that the choice is a change.
                qxtest::select(trigger, T::kSource, at == 0 ? 1 : 0);
                qxtest::select(trigger, T::kSource, at);
                ASSERT_EQ(card->GetTriggers().front()->GetSource(), wanted);

                const std::size_t engines = card->GetTriggers().size();
                EXPECT_EQ(engines, b.engines);
                const bool on = source != Source::Disabled;
                const bool external = source == Source::External;
                const bool level = on && (!external || (b.extCaps & Code::kExtCapLevel));
                const bool slope = on && (!external || (b.extCaps & Code::kExtCapSlope));
                const bool high = on && (b.caps & Code::kCapHighReject);
                const bool low = on && (b.caps & Code::kCapLowReject);
                const bool sensitivity = on && sense && (b.caps & Code::kCapSensitivity);
                const struct {
                    int id;
                    bool shown;
                } want[] = {
                    {T::kLevel, level},
                    {T::kLevelLabel, level},
                    {T::kLevelReset, level},
                    {T::kRising, slope},
                    {T::kFalling, slope},
                    {T::kRange1V, external && (b.extCaps & Code::kExtCapRange)},
                    {T::kRange5V, external && (b.extCaps & Code::kExtCapRange)},
                    {T::kAc, external && (b.extCaps & Code::kExtCapCoupling)},
                    {T::kDc, external && (b.extCaps & Code::kExtCapCoupling)},
                    {T::kHighReject, high},
                    {T::kLowReject, low},
                    {T::kFull, high || low},
                    {T::kSensitivity, sensitivity},
                    {T::kSensitivityLabel, sensitivity},
                    {T::kSensitivitySpin, sensitivity},
                    {T::kSource, true},
                    {T::kPattern, engines > 1},  // no slave cards: several engines offer patterns
                };
                for (const auto& w : want)
                    EXPECT_EQ(qxtest::control(trigger, w.id)->isVisibleTo(trigger), w.shown) << "control " << w.id;
                Close();
            }
}

// The depth arrows: up adds and down takes away the granularity (times ten
// in "Coarse"), never below 0 and saturating at the top before the card
// limits the depth; board 512 doubles and halves the post-trigger depth.
TEST_F(BoardPages, TheDepthArrowsStepByTheBoardsRule)
{
    namespace D = QxDepthPageIds;
    constexpr std::int64_t kTop = 2147483600;
    struct Case {
        std::uint16_t type;
        bool fine;
        bool post;
        bool up;
        std::int64_t typed;
        std::int64_t steps;  // granularities added (not used on board 512's post arrows)
        std::int64_t depth;  // board 512's post-trigger result (-1: the card's least, for 0)
    };
    const Case cases[] = {
        {kBoard1006, true, true, true, 1024, 1, 0}, {kBoard1006, false, true, false, 1024, -10, 0},
        {kBoard1006, true, false, true, 64, 1, 0},  {kBoard1006, false, false, true, 64, 10, 0},
        {kBoard1006, true, false, false, 0, -1, 0}, {kBoard1006, false, true, true, kTop, 0, 0},
        {512, true, true, true, 1024, 0, 2048},     {512, false, true, false, 1024, 0, 512},
        {512, true, true, false, 1, 0, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "board " << k.type << (k.fine ? " fine " : " coarse ")
                                        << (k.post ? "post " : "pre ") << (k.up ? "up " : "down ") << k.typed);
        Open(k.type, 0);
        QxTriggerDepthPrprtDlg* depth = bar->DepthPage();
        depth->show();
        QxTrigger* trigger = card->GetTriggers().front().get();
        if (!k.post && qx::ui::itemCheck(depth, D::kPreTrigger) != 1)
            qxtest::click(depth, D::kPreTrigger);
        if (k.fine != depth->IsFineMode())
            qxtest::click(depth, D::kFine);
        ASSERT_EQ(depth->IsFineMode(), k.fine);
        const std::int64_t g = card->GetDepthGranularity();
        ASSERT_GT(g, 0);
        qx::ui::setItemInt(depth, k.post ? D::kPost : D::kPre, k.typed);
        qxtest::clickSpin(depth, k.post ? D::kPostSpin : D::kPreSpin, k.up);
        const std::int32_t got = k.post ? trigger->GetPostTriggerDepth() : trigger->GetPreTriggerDepth();
        if (k.typed == kTop || k.depth < 0) {
            // Saturated, not wrapped: what the card makes of the largest
            // depth (or of 0).
            trigger->SetPostTriggerDepth(k.depth < 0 ? 0 : INT32_MAX);
            EXPECT_EQ(got, trigger->GetPostTriggerDepth());
            EXPECT_GT(got, 0);
        } else if (k.type == 512 && k.post) {
            EXPECT_EQ(got, k.depth);
        } else {
            EXPECT_EQ(got, std::max<std::int64_t>(k.typed + k.steps * g, 0));
        }
        EXPECT_EQ(qx::ui::itemText(depth, k.post ? D::kPost : D::kPre).toLongLong(), got);
        Close();
    }
}

// The sizes of the bars, and which one shows: a card system's bar takes its
// largest page, each page keeps its own size at (2, item height + 5); a
// bar without pages (a system with neither card) is smaller, and the
// systems bar's tab control never shrinks for it. One bar shows at a time:
// a later system's stays hidden until it is selected.
TEST_F(BoardPages, TheBarsTakeTheLargestPageAndOneShowsAtATime)
{
    Open(kBoard1006);
    bars->resize(800, 200);
    bars->show();
    QxPrprtTabCtrl* pages = bar->TabCtrl();
    const int m = QxSystemPrprtBar::kMargin;
    QSize largest(0, 0);
    for (int i = 0; i < pages->count(); ++i)
        largest = largest.expandedTo(pages->GetPage(i)->size());
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->geometry(), QRect(2, 2, largest.width() + m, largest.height() + pages->itemHeight() + 3 * m / 2));
    EXPECT_EQ(bar->size(), QSize(largest.width() + 2 * m, pages->height() + m));
    for (int i = 0; i < pages->count(); ++i) {
        SCOPED_TRACE(i);
        qxtest::select(bar, QxSystemPrprtBar::kTabCtrlId, i);
        QWidget* page = pages->GetPage(i);
        EXPECT_EQ(page->pos(), QPoint(2, pages->itemHeight() + m));
        EXPECT_LE(page->width(), largest.width());
        EXPECT_LE(page->height(), largest.height());
        for (int j = 0; j < pages->count(); ++j)
            EXPECT_EQ(pages->GetPage(j)->isVisibleTo(bar), i == j) << j;
    }
    QxMainTabCtrl* tabs = bars->TabCtrl();
    EXPECT_EQ(bar->pos(), QPoint(2, 2));
    EXPECT_GE(tabs->width(), bar->width() + m);
    EXPECT_GE(tabs->height(), bar->height() + tabs->itemHeight() + m);
    const QRect grown = tabs->geometry();

    // A system with neither card: a tab with image 8, a smaller bar with no
    // pages, hidden until selected; the systems bar keeps its size.
    QxSystem file;
    QxSystemPrprtBar* empty = bars->AddSystemBar(&file);
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->GetItemImage(1), 8);
    EXPECT_EQ(tabs->GetItemImage(0), 4);
    EXPECT_EQ(empty->TabCtrl()->count(), 0);
    EXPECT_LT(empty->width(), bar->width());
    EXPECT_EQ(tabs->geometry(), grown);
    EXPECT_TRUE(bar->isVisibleTo(bars.get()));
    EXPECT_FALSE(empty->isVisibleTo(bars.get()));
    EXPECT_EQ(bars->CurrentBar(), bar);

    bars->SelectSystemBar(empty);
    EXPECT_EQ(bars->CurrentBar(), empty);
    EXPECT_TRUE(empty->isVisibleTo(bars.get()));
    EXPECT_FALSE(bar->isVisibleTo(bars.get()));
    EXPECT_EQ(tabs->geometry(), grown);

    // Its document closes: the tab goes and tab 0's bar shows again.
    bars->RemoveSystemBar(&file);
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(bars->FindBar(&file), nullptr);
    EXPECT_EQ(bars->CurrentBar(), bar);
    EXPECT_TRUE(bar->isVisibleTo(bars.get()));
    EXPECT_EQ(tabs->geometry(), grown);
}

// The advanced trigger dialog: one row per enabled engine, Add only while
// an engine is free, Remove disables the row's engine; the external input's
// range and coupling show while an engine uses it and act as pairs, and do
// nothing without one.
TEST_F(BoardPages, TheAdvancedDialogListsTheEnabledEngines)
{
    namespace A = QxAdvTrigIds;
    namespace Code = QxTriggerCode;
    const auto shown = [](QWidget& d, int id) { return qxtest::control(&d, id)->isVisibleTo(&d); };
    const auto enabled = [](QWidget& d, int id) { return qxtest::control(&d, id)->isEnabled(); };

    // One engine: one row and nothing to add.
    Open(130);
    ASSERT_EQ(card->GetTriggers().size(), 1u);
    card->GetTriggers().front()->SetSource(QxTriggerSource::Of(system->GetChannelAt(0)));
    {
        QxAdvTrigCong dialog([this] { return system.get(); });
        ASSERT_TRUE(dialog.create());
        EXPECT_EQ(dialog.Rows().size(), 1u);
        EXPECT_EQ(dialog.MaximumRows(), 1);
        EXPECT_FALSE(enabled(dialog, A::kAdd));
        EXPECT_FALSE(shown(dialog, A::kRange5V));
        EXPECT_FALSE(shown(dialog, A::kDc));
    }
    Close();

    // Two engines, the second on the external input.
    Open(kBoard1006);
    const auto& engines = card->GetTriggers();
    ASSERT_EQ(engines.size(), 2u);
    QxTrigger* first = engines[0].get();
    QxTrigger* second = engines[1].get();
    first->SetSource(QxTriggerSource::Of(system->GetChannelAt(0)));
    second->SetSource(QxTriggerSource::External());
    card->SetExtTriggerRange(second, Code::kRange5V);
    card->SetExtTriggerCoupling(second, Code::kCouplingDc);
    QxAdvTrigCong dialog([this] { return system.get(); });
    ASSERT_TRUE(dialog.create());
    dialog.show();
    EXPECT_EQ(dialog.Rows(), (std::vector<QxTrigger*>{first, second}));
    EXPECT_FALSE(enabled(dialog, A::kAdd));
    ASSERT_TRUE(shown(dialog, A::kRange5V));
    ASSERT_TRUE(shown(dialog, A::kDc));
    EXPECT_EQ(qx::ui::itemCheck(&dialog, A::kRange5V), 1);
    EXPECT_EQ(qx::ui::itemCheck(&dialog, A::kDc), 1);

    struct Click {
        int id;
        std::int32_t range, coupling;
    };
    for (const Click c :
         {Click{A::kRange1V, Code::kRange1V, Code::kCouplingDc}, Click{A::kAc, Code::kRange1V, Code::kCouplingAc},
          Click{A::kRange5V, Code::kRange5V, Code::kCouplingAc}, Click{A::kDc, Code::kRange5V, Code::kCouplingDc}}) {
        SCOPED_TRACE(c.id);
        qxtest::click(&dialog, c.id);
        EXPECT_EQ(card->GetExtTriggerRange(), c.range);
        EXPECT_EQ(card->GetExtTriggerCoupling(), c.coupling);
        EXPECT_EQ(qx::ui::itemCheck(&dialog, A::kRange5V), c.range == Code::kRange5V ? 1 : 0);
        EXPECT_EQ(qx::ui::itemCheck(&dialog, A::kRange1V), c.range == Code::kRange1V ? 1 : 0);
        EXPECT_EQ(qx::ui::itemCheck(&dialog, A::kDc), c.coupling == Code::kCouplingDc ? 1 : 0);
        EXPECT_EQ(qx::ui::itemCheck(&dialog, A::kAc), c.coupling == Code::kCouplingAc ? 1 : 0);
    }

    // Remove the external row: its engine is disabled, the rows rebuilt,
    // an engine is free again and the external settings go.
    qxtest::select(&dialog, A::kList, 1);
    qxtest::click(&dialog, A::kRemove);
    EXPECT_EQ(second->GetSource(), QxTriggerSource::Disabled());
    EXPECT_EQ(first->GetSource(), QxTriggerSource::Of(system->GetChannelAt(0)));
    EXPECT_EQ(dialog.Rows(), (std::vector<QxTrigger*>{first}));
    EXPECT_TRUE(enabled(dialog, A::kAdd));
    EXPECT_FALSE(shown(dialog, A::kRange5V));
    EXPECT_FALSE(shown(dialog, A::kDc));
    // Without an external engine the pairs change nothing.
    const tarn_driver_info_type before = card->GetRecord();
    dialog.onCommand(A::kRange1V, qx::ui::BN_CLICKED);
    dialog.onCommand(A::kAc, qx::ui::BN_CLICKED);
    const tarn_driver_info_type after = card->GetRecord();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// "Differential Input" on the pages of a board whose inputs have one (type
// 0x8006), in a display the test makes the active one: the channel's own
// page and " All ", each clicked from all off, all on and mixed. Each click
// reaches the card's record, and each box shows what the channels took.
class DifferentialInput : public qxtest::GuiTest {
protected:
    // The pages' side of the program: channel bars in a channels bar, the
    // display as the active view; the user interface of `context`.
    class PagesUi final : public IQxSystemUiSink {
    public:
        explicit PagesUi(QxAppContext& context)
            : bars(nullptr, &context), m_context(context), m_previous(context.SystemUi())
        {
            m_context.SetSystemUi(this);
        }
        ~PagesUi() override { m_context.SetSystemUi(m_previous); }
        std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel* channel) override
        {
            QxChannelPrprtBar* bar = bars.CreateChannelBar(channel);
            return bar ? std::make_unique<QxChannelBarHandle>(bar) : nullptr;
        }
        qx::ui::View* GetActiveView() override { return active; }
        QxChannelsPrprtBar bars;
        qx::ui::View* active = nullptr;

    private:
        QxAppContext& m_context;
        IQxSystemUiSink* m_previous;
    };

    void SetUp() override
    {
        GuiTest::SetUp();
        ui = std::make_unique<PagesUi>(context);
        qxtest::SetRigApplication(false);
        driver.SetBoardType(0x8006);
        std::int32_t one = 1;
        card = std::make_unique<QxCard>(one, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        system = std::make_unique<QxSystem>(&context);
        system->AttachCard(card.get());
        ASSERT_EQ(system->GetChannelCount(), 2);
        display = new QxDisplay(system.get());
        system->AttachView(display);
        frame = std::make_unique<QxChildFrm>();
        frame->setView(display);
        for (int i = 0; i < 2; ++i)
            ASSERT_NE(display->AddChannelTrace(system->GetChannelAt(i), true), nullptr);
        ui->active = display;
        ui->bars.resize(400, 300);
        ui->bars.show();
        ASSERT_EQ(ui->bars.ShowView(display), 3);
    }
    void TearDown() override
    {
        if (ui)
            ui->active = nullptr;
        frame.reset();
        system.reset();
        card.reset();
        ui.reset();
        GuiTest::TearDown();
    }
    QxChannel* channel(int i) { return system->GetChannelAt(i); }
    // The input page of channel i (-1: " All "), shown as the user shows it.
    QxChannelParametersPrprtDlg* Page(int i)
    {
        qxtest::select(&ui->bars, QxChannelsPrprtBar::kTabCtrlId, i + 1);
        if (i < 0) {
            qxtest::select(ui->bars.CompositeBar(), QxCompositeChannelPrprtBar::kTabCtrlId, 0);
            return ui->bars.CompositeBar()->InputPage();
        }
        QxChannelPrprtBar* bar = QxChannelBarOf(channel(i));
        qxtest::select(bar, QxChannelPrprtBar::kTabCtrlId, 0);
        return bar->InputPage();
    }
    void Set(bool first, bool second)
    {
        ASSERT_TRUE(channel(0)->SetDifferentialInput(first));
        ASSERT_TRUE(channel(1)->SetDifferentialInput(second));
        for (int i = 0; i < 2; ++i)
            QxChannelBarOf(channel(i))->InputPage()->Refresh();
        ui->bars.CompositeBar()->InputPage()->RefreshComposite();
    }
    bool RecordSays(int i)
    {
        const tarn_driver_info_type r = card->RefreshRecord();
        return ((i == 0 ? r.chan1_input : r.chan2_input) & 0x80) != 0;
    }

    QxAppContext context;
    std::unique_ptr<PagesUi> ui;
    qxtest::ScriptedDriver driver{1, 1u << 16};
    QxCommandLineInfo commandLine;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    std::unique_ptr<QxChildFrm> frame;  // owns the display
    QxDisplay* display = nullptr;
};

// The same board's impedance and coupling radios, on a channel's own page
// and on " All ": AC at 1 MOhm reaches every channel clicked, and 50 Ohm
// forces DC; the radios show what the channels took.
using InputPages = DifferentialInput;

TEST_F(InputPages, FiftyOhmForcesDcAndTheRadiosShowWhatTheChannelsTook)
{
    namespace C = QxChannelPageIds;
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t masks = channel(i)->GetAllowedMasks();
        ASSERT_TRUE((masks & QxRangeMask::kFiftyOhm) && (masks & QxRangeMask::kAC)) << i;
    }
    for (const int at : {0, -1}) {
        SCOPED_TRACE(at < 0 ? "All" : "own page");
        const std::vector<int> clicked = at < 0 ? std::vector<int>{0, 1} : std::vector<int>{at};
        QxChannelParametersPrprtDlg* page = Page(at);
        qxtest::click(page, C::kOneMegOhm);
        qxtest::click(page, C::kAC);
        for (const int i : clicked) {
            EXPECT_EQ(channel(i)->GetImpedance(), 0) << i;
            EXPECT_EQ(channel(i)->GetCoupling(), 2) << i;
        }
        EXPECT_EQ(qx::ui::itemCheck(page, C::kAC), 1);
        EXPECT_EQ(qx::ui::itemCheck(page, C::kDC), 0);
        EXPECT_EQ(qx::ui::itemCheck(page, C::kOneMegOhm), 1);
        qxtest::click(page, C::kFiftyOhm);
        for (const int i : clicked) {
            EXPECT_EQ(channel(i)->GetImpedance(), 16) << i;
            EXPECT_EQ(channel(i)->GetCoupling(), 1) << i;
            QxChannelParametersPrprtDlg* own = QxChannelBarOf(channel(i))->InputPage();
            EXPECT_EQ(qx::ui::itemCheck(own, C::kDC), 1) << i;
            EXPECT_EQ(qx::ui::itemCheck(own, C::kAC), 0) << i;
            EXPECT_EQ(qx::ui::itemCheck(own, C::kFiftyOhm), 1) << i;
            EXPECT_EQ(qx::ui::itemCheck(own, C::kOneMegOhm), 0) << i;
        }
        EXPECT_EQ(qx::ui::itemCheck(page, C::kFiftyOhm), 1);
        EXPECT_EQ(qx::ui::itemCheck(page, C::kOneMegOhm), 0);
        EXPECT_EQ(qx::ui::itemCheck(page, C::kDC), 1);
        EXPECT_EQ(qx::ui::itemCheck(page, C::kAC), 0);
    }
}

TEST_F(DifferentialInput, EachClickOnEitherPageSwitchesTheChannelsAndTheBoxShowsWhatTheyTook)
{
    namespace C = QxChannelPageIds;
    ASSERT_TRUE(QxChannelBarOf(channel(0))->InputPage()->isAncestorOf(qxtest::control(Page(0), C::kDifferential)));
    struct Case {
        const char* name;
        int page;            // channel index, -1 for " All "
        bool first, second;  // before the click
        bool firstAfter, secondAfter;
    };
    const Case cases[] = {
        {"own page, off", 0, false, false, true, false},
        {"own page, on", 0, true, true, false, true},
        {"own page of the second, mixed", 1, true, false, true, true},
        {"All, all off", -1, false, false, true, true},
        {"All, all on", -1, true, true, false, false},
        {"All, mixed", -1, true, false, false, false},
        {"All, mixed the other way", -1, false, true, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Set(k.first, k.second);
        QxChannelParametersPrprtDlg* page = Page(k.page);
        ASSERT_TRUE(qxtest::control(page, C::kDifferential)->isVisible());
        const int before =
            k.page < 0 ? (k.first == k.second ? (k.first ? 1 : 0) : 2) : ((k.page == 0 ? k.first : k.second) ? 1 : 0);
        EXPECT_EQ(qx::ui::itemCheck(page, C::kDifferential), before);
        qxtest::click(page, C::kDifferential);
        EXPECT_EQ(channel(0)->IsDifferential(), k.firstAfter);
        EXPECT_EQ(channel(1)->IsDifferential(), k.secondAfter);
        EXPECT_EQ(RecordSays(0), k.firstAfter);
        EXPECT_EQ(RecordSays(1), k.secondAfter);
        const int after = k.page < 0 ? (k.firstAfter ? 1 : 0) : ((k.page == 0 ? k.firstAfter : k.secondAfter) ? 1 : 0);
        EXPECT_EQ(qx::ui::itemCheck(page, C::kDifferential), after);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(qx::ui::itemCheck(QxChannelBarOf(channel(i))->InputPage(), C::kDifferential),
                      channel(i)->IsDifferential() ? 1 : 0)
                << "channel " << i;
    }
}

}  // namespace
