// QxCard, its channels' input settings and its triggers against the
// scripted driver and the real capability library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/scripted_driver.h"

namespace {

using qxtest::ComboSpy;
using qxtest::FakeDisplay;
using qxtest::FakeSystem;
using qxtest::ModelUi;
using qxtest::ScriptedDriver;

// Drives a card object through its public setters and looks for the outcome in the returned
// result, in the card's record as read back afterwards, and in what the faked user interface,
// system and pages were told. A fixture owns the driver and one card; tests set board type and
// option bits on the driver before building the card, because the tables and engines follow from
// them. Objects local to a test, such as a system or a page, die before the fixture's card, so
// tests that attach them detach them again at the end. Many tests run a table of cases in order on
// one card, where a row starts from the settings the previous row left.
constexpr std::uint16_t kBoard1006 = 0x1006;

// The capability library's name of a card's board.
std::string BaseName(QxCard& c)
{
    // The name is built from the board type, options and version of a freshly read record, so
    // tests can compare composed names, such as the one with "(2)" behind it, without spelling out
    // the library's name for a board.
    const tarn_driver_info_type r = c.RefreshRecord();
    char text[20] = {};
    ::CreateCardName(r.board_type, r.options, r.version, text, 20);
    // The length is bounded by the array, so a name that fills all 20 bytes without a terminator
    // still ends there.
    return std::string(text, strnlen(text, sizeof text));
}

// True when another thread can take the mutex at once (nobody holds it).
bool FreeElsewhere(const std::shared_ptr<qx::Mutex>& mutex)
{
    // A plain bool is enough: the other thread writes it, and it is read only after the join,
    // which orders the two.
    bool free = false;
    // The try has to come from a second thread. If the mutex lets its owner in again, a try on the
    // calling thread would succeed even with a lock that this same thread had left behind. A
    // successful try is undone at once, so the look leaves the mutex as it was.
    std::thread t([&] {
        free = mutex->tryLock();
        if (free)
            mutex->unlock();
    });
    // Without the join the result could be read before it is written, and destroying a joinable
    // thread ends the program.
    t.join();
    return free;
}

// The base of the fixtures here. Derived ones choose the number of boards and the memory depth;
// the driver exists before a test body runs, while the card is made by the test itself through
// Make, after it has scripted the driver.
struct CardTest : ::testing::Test {
    explicit CardTest(int boards = 1, std::uint32_t depth = 1u << 20) : driver(boards, depth)
    {
        qxtest::SetRigApplication(false);
    }
    // The card goes while the driver, the user interface and the command line it was built with
    // still exist. Member order would give the same result, as the card is declared last; the
    // reset keeps it so if a member is added below.
    ~CardTest() override { card.reset(); }

    // Replaces the fixture's card. The new card is built completely before the old one is
    // destroyed, and references taken from an earlier call dangle afterwards. The result may be an
    // invalid card, so a test of a doubtful board asks IsValid first.
    QxCard& Make(std::int32_t board = 1, std::int32_t slaves = 0)
    {
        // The constructor takes the board number by reference and moves it on when it skips a
        // board, so it gets a copy here. A test that wants to see the moved number builds the card
        // directly.
        std::int32_t b = board;
        card = std::make_unique<QxCard>(b, slaves, commandLine, nullptr);
        return *card;
    }
    // Needs a valid card: an invalid one has no control, and the call would go through a null
    // pointer.
    std::shared_ptr<qx::Mutex> ConfigMutex() { return card->GetControl()->__GetConfigMutex(); }
    // Reads the record anew and returns a copy, so a record taken before an edit keeps the old
    // values and can be compared with one taken after it.
    tarn_driver_info_type Record(QxCard& c) { return c.RefreshRecord(); }

    ModelUi ui;
    ScriptedDriver driver;
    QxCommandLineInfo commandLine;
    std::unique_ptr<QxCard> card;
};

// Two boards at the driver only make slaves possible. The test must still ask for one, as in
// Make(1, 1).
struct TwoBoards : CardTest {
    TwoBoards() : CardTest(2) {}
};
// Make(1, 2) on this fixture gives a master and two slaves, with six channels in all.
struct ThreeBoards : CardTest {
    ThreeBoards() : CardTest(3) {}
};

// ---------------------------------------------------------------------------
// Construction

TEST_F(CardTest, TheEmulatedBoardGetsChannelsTriggersAndItsTable)
{
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(c.GetImageIndex(), QxImageIndex::kCard);
    ASSERT_EQ(c.GetChannels().size(), 2u);
    EXPECT_EQ(c.GetChannels()[0]->GetName(), "Ch 01");
    EXPECT_EQ(c.GetChannels()[1]->GetName(), "Ch 02");
    EXPECT_EQ(c.GetChannels()[0]->GetBuffer(), c.GetControl()->GetChannelBuffer(0));
    EXPECT_EQ(c.GetChannels()[1]->GetType(), kQxChannelCard);
    EXPECT_EQ(c.GetTriggers().size(), 1u);
    EXPECT_EQ(c.GetName(), BaseName(c));  // no suffix on a single board
    EXPECT_EQ(c.GetSampleRateTable().size(), 16u);
    // The record's 50 MHz is row 14.
    EXPECT_EQ(c.GetSampleRateIndex(), 14);
    // 50 MHz gives 1 / 50,000,000 s, which is 20 ns.
    EXPECT_DOUBLE_EQ(c.GetSamplePeriodNs(), 20.0);
    // The leading blank belongs to the text. A rate of three digits, such as the "250 kS/s" of the
    // SuperRes list, has none.
    EXPECT_EQ(c.GetSampleRateText(), " 50 MS/s");
    // Range code 3 is the last row with that code: 2 V span.
    EXPECT_DOUBLE_EQ(c.GetChannels()[0]->GetFullScaleMv(), 2000.0);
    EXPECT_EQ(c.GetTriggers()[0]->GetSource(), c.GetTriggerSourceByIndex(0));
}

TEST_F(CardTest, ABoardThatCannotBeSelectedMakesAnInvalidCard)
{
    // An unselectable board does not throw. The object exists, its lists are empty and its control
    // is null, but the queries below must still answer with fixed neutral values instead of
    // reaching for a control or a table row.
    QxCard& c = Make(3);  // the driver has one board
    EXPECT_FALSE(c.IsValid());
    EXPECT_EQ(c.GetControl(), nullptr);
    EXPECT_TRUE(c.GetChannels().empty());
    EXPECT_TRUE(c.GetTriggers().empty());
    EXPECT_TRUE(c.GetSampleRateTable().empty());
    EXPECT_EQ(c.GetTriggerState(), 4u);
    EXPECT_EQ(c.GetBusyState(), 0);
    EXPECT_DOUBLE_EQ(c.GetSamplePeriodNs(), 1000.0);
    EXPECT_EQ(c.GetSampleRateText(), "");
    // -1 asks for the fastest row, and an empty table has none, so the call must refuse rather
    // than index into it.
    EXPECT_FALSE(c.SelectSampleRate(-1, true));
}

TEST_F(TwoBoards, ADriverTooOldRefusesTheCardSystem)
{
    // The version has to be scripted before construction, because that is where it is checked.
    // Unlike a board that cannot be selected, a driver that is too old throws, so no card object
    // comes into being.
    driver.SetDriverVersion(3, 11);
    std::int32_t board = 1;
    EXPECT_THROW(QxCard(board, 1, commandLine, nullptr), DriverTooOldError);
}

TEST_F(TwoBoards, NamesCarryTheBoardCount)
{
    // The master's name carries the number of boards in the system, "(2)", while a slave's carries
    // its own position, "-2", counted from 1 with the master as the first. Channel names run on
    // across the cards: the master has Ch 01 and Ch 02, so the slave begins at Ch 03.
    QxCard& c = Make(1, 1);
    ASSERT_TRUE(c.IsValid());
    ASSERT_EQ(c.GetSlaves().size(), 1u);
    EXPECT_EQ(c.GetName(), BaseName(c) + "(2)");
    EXPECT_EQ(c.GetSlaves()[0]->GetName(), BaseName(c) + "-2");
    EXPECT_EQ(c.GetSlaves()[0]->GetPosition(), 2);
    EXPECT_EQ(c.GetSlaves()[0]->GetChannels()[0]->GetName(), "Ch 03");
}

TEST_F(ThreeBoards, ChannelLookupAcrossTheCardSystem)
{
    QxCard& c = Make(1, 2);
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(c.GetTotalChannelCount(), 6);
    struct Case {
        std::int32_t index;
        const QxCard* card;
        std::int32_t own;
    };
    const QxCard* s1 = c.GetSlaves()[0].get();
    const QxCard* s2 = c.GetSlaves()[1].get();
    // An index counts through the master's channels and then through those of each slave in turn.
    // Index 3 passes the master's two channels and lands on own channel 1 of the first slave. 6
    // and -1 lie just outside the six channels and must find no card.
    const Case cases[] = {{0, &c, 0}, {1, &c, 1}, {2, s1, 0},      {3, s1, 1},
                          {4, s2, 0}, {5, s2, 1}, {6, nullptr, 6}, {-1, nullptr, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.index);
        // FindCardOfChannel rewrites its argument into the index on the card it found, so it works
        // on a copy. GetChannel below still needs the index within the whole system.
        std::int32_t i = k.index;
        EXPECT_EQ(c.FindCardOfChannel(i), k.card);
        if (k.card) {
            EXPECT_EQ(i, k.own);
        }
        QxChannel* ch = c.GetChannel(k.index);
        EXPECT_EQ(ch, k.card ? k.card->GetChannels()[std::size_t(k.own)].get() : nullptr);
    }
    // Indexes count from 0 and system channel numbers from 1, so index 4 is channel 5.
    EXPECT_EQ(c.GetChannel(4)->GetSystemChannelNumber(), 5);
}

TEST_F(CardTest, QueriesOfTheRecord)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    EXPECT_EQ(c.GetTriggers().size(), 2u);
    EXPECT_EQ(c.GetSkipCount(), 1000);
    // This board has two engines, so index 2 is past the end and reads as 0, while the first
    // engine stands at 128, the middle of its levels of 0 to 255.
    EXPECT_EQ(c.GetTriggerLevelByIndex(2), 0);
    EXPECT_EQ(c.GetTriggerLevelByIndex(0), 128);
    EXPECT_EQ(c.GetSourceSpan(QxTriggerSource::Disabled()), 0);
    EXPECT_EQ(c.GetSourceSpan(QxTriggerSource::External()), 2000);  // range code 3
    EXPECT_EQ(c.GetSourceSpan(QxTriggerSource::Of(c.GetChannels()[0].get())), 2000);
    EXPECT_EQ(c.GetTriggerIndex(c.GetTriggers()[1].get()), 1);
    EXPECT_EQ(c.GetDepthGranularity(), 64);
    EXPECT_EQ(c.GetResolutionBits(), 14);
    // Four samples are combined into one, so the period grows from 20 ns to 80 ns, and the
    // resolution rises from 14 to 16 bits.
    c.SetSuperRes(true, 4);
    EXPECT_EQ(c.GetResolutionBits(), 16);
    EXPECT_DOUBLE_EQ(c.GetSamplePeriod(), 20e-9 * 4);
    c.SetSuperRes(true, 0);  // a factor of 0 changes nothing
    EXPECT_EQ(c.GetSuperResPair().factor, 4u);
    c.SetSuperRes(false, 1);
    EXPECT_TRUE(c.UsesChannel(c.GetChannels()[1].get()));
}

TEST_F(CardTest, SampleRateListWithSuperResAndItsSelection)
{
    driver.SetBoardType(kBoard1006);
    // The option bit must be in the record before the card is built, because the rate table made
    // then gets its external clock row from it.
    driver.EditRecord(1, [](tarn_driver_info_type& r) { r.options |= tarn::kOptionExternalClock; });
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    const auto& table = c.GetSampleRateTable();
    ASSERT_FALSE(table.empty());
    const bool hasExtClk = table.back().multiplier == tarn::kMultExternal;

    ComboSpy combo;
    ASSERT_TRUE(c.FillSampleRateCombo(combo, QxCard::kDualChannel));
    EXPECT_TRUE(combo.displayFont);
    ASSERT_GE(combo.current, 0);
    // The second value of an item is its row in the rate table. The position in the list is no
    // substitute for it, since the list is made for one capture mode and a row that does not serve
    // the mode would shift those after it.
    EXPECT_EQ(table[std::size_t(combo.items[std::size_t(combo.current)].second)].rate, 50);  // the found item

    // With a factor of 4 the texts show the rate after combining, so the 1 MHz row reads 250 kS/s,
    // while the item still carries the unscaled row. The external clock has no known rate to
    // divide and keeps its text.
    c.SetSuperRes(true, 4);
    ASSERT_TRUE(c.FillSampleRateCombo(combo, QxCard::kDualChannel));
    // Shows that the loop met the 1 MHz row at all. Without the flag, a list that lacks the row
    // would pass unchecked.
    bool sawOneMega = false;
    for (const auto& [text, row] : combo.items) {
        const SRTableRow& r = table[std::size_t(row)];
        if (r.multiplier == tarn::kMultMHz && r.rate == 1) {
            EXPECT_EQ(text, "250 kS/s");
            sawOneMega = true;
        }
        if (r.multiplier == tarn::kMultExternal) {
            EXPECT_EQ(text, "ExtClk");
        }
    }
    EXPECT_TRUE(sawOneMega);
    c.SetSuperRes(false, 1);

    if (hasExtClk) {
        // Remembered -1 and found is ExtClk: the item before it.
        ASSERT_TRUE(c.SelectSampleRate(static_cast<std::int32_t>(table.size()) - 1, true));
        c.RefreshRecord();
        // SelectSampleRate(-1) skips the external clock.
        ASSERT_TRUE(c.SelectSampleRate(-1, false));
        EXPECT_NE(table[std::size_t(c.GetSampleRateIndex())].multiplier, tarn::kMultExternal);
    }
    // A remembered position outside the list is clamped into it.
    c.m_rememberedRateDual = 1000;
    ASSERT_TRUE(c.FillSampleRateCombo(combo, QxCard::kDualChannel));
    EXPECT_EQ(combo.current, static_cast<int>(combo.items.size()) - 1);
}

// ---------------------------------------------------------------------------
// Settings edits

// Every setter closes the edits it opened (on every path) and never takes
// the configuration mutex, which is the acquisition thread's.
TEST_F(CardTest, EverySetterClosesItsEditsAndLeavesTheConfigurationMutexAlone)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    QxChannel& ch1 = *c.GetChannels()[0];
    QxTrigger& t1 = *c.GetTriggers()[0];
    // The steps run in order on one card, so "mode back" undoes "mode" and "superres off" undoes
    // "superres". The refused, clamped and empty ones matter most: they may leave a setter early,
    // which is where an opened edit could stay open. A new setter belongs in this table.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"rate", [&] { c.SelectSampleRate(3, false); }},
        {"rate forced", [&] { c.SelectSampleRate(3, true); }},
        {"rate refused", [&] { c.SelectSampleRate(99, false); }},
        {"mode", [&] { c.SetCaptureMode(1, 15); }},
        {"mode back", [&] { c.SetCaptureMode(2, 3); }},
        {"mode refused", [&] { c.SetCaptureMode(4, 3); }},
        {"ext clock", [&] { c.EnableExternalClock(true); }},
        {"post", [&] { c.SetPostTriggerDepth(100); }},
        {"post clamped", [&] { c.SetPostTriggerDepth(-5); }},
        {"pre", [&] { c.SetPreTriggerDepth(300); }},
        {"pre clamped", [&] { c.SetPreTriggerDepth(-5); }},
        {"count", [&] { c.SetAcquisitionCount(0); }},
        {"timeout", [&] { c.SetTriggerTimeout(-1); }},
        {"superres", [&] { c.SetSuperRes(true, 2); }},
        {"superres off", [&] { c.SetSuperRes(false, 1); }},
        {"level", [&] { t1.SetLevel(300); }},
        {"slope", [&] { t1.SetSlope(2); }},
        {"source", [&] { t1.SetSource(QxTriggerSource::External()); }},
        {"sensitivity", [&] { t1.SetSensitivity(20); }},
        {"bandwidth refused", [&] { t1.SetBandwidth(32); }},
        {"ext range", [&] { c.SetExtTriggerRange(&t1, 1); }},
        {"ext coupling", [&] { c.SetExtTriggerCoupling(&t1, 2); }},
        {"disable all", [&] { c.DisableAllTriggers(); }},
        {"range", [&] { ch1.SelectRange(0); }},
        {"range empty", [&] { ch1.SelectRange(99); }},
        {"coupling", [&] { ch1.SetCoupling(1); }},
        {"coupling refused", [&] { ch1.SetCoupling(7); }},
        {"impedance", [&] { ch1.SetImpedance(16); }},
        {"differential refused", [&] { ch1.SetDifferentialInput(true); }},
        {"null input", [&] { ch1.CorrectNullInput(); }},
        {"from driver", [&] { ch1.SelectRangeFromDriver(0xFFFFFFFF); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        EXPECT_EQ(c.GetControl()->GetOpenEditCount(), 0);
        // Both looks come after each step, so a lock that was left behind is reported under the
        // step that left it and not under a later one.
        EXPECT_TRUE(FreeElsewhere(ConfigMutex()));
        EXPECT_EQ(ConfigMutex()->lockCount(), 0u);
    }
    EXPECT_EQ(ui.unexpected, 0);
}

TEST_F(CardTest, PostTriggerDepthTable)
{
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    // Pre- and post-trigger samples share one maximum, so the most that fits after the trigger is
    // what the pre-trigger depth leaves. The rows do not touch the pre-trigger depth, so one
    // reading serves them all.
    const std::int64_t most = c.GetMaxDepth(true) - c.GetPreTriggerDepth();
    struct Case {
        const char* name;
        std::uint32_t factor;
        std::int32_t depth;
        std::int64_t stored, read;
        bool result, beep;
    };
    // Depths are rounded up to steps of 64 stored samples: 100 becomes 128. With factor 4, 100
    // means 400 stored samples, rounded to 448 and read back as 448 / 4 = 112. The two large rows
    // guard the arithmetic: 0x7FFFFFF0 plus 63 for rounding no longer fits 32 signed bits, and
    // 2^30 times 4 is 2^32, which would wrap to 0 in 32 bits. Both must end at the maximum.
    const Case cases[] = {
        {"step 64", 1, 100, 128, 128, true, false},
        {"SuperRes 4", 4, 100, 448, 112, true, false},
        {"negative", 1, -5, 64, 64, false, true},
        {"above the maximum", 1, 0x7FFFFFF0, most, most, false, true},
        {"2^30 with factor 4", 4, 1 << 30, most, most / 4, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each row sets its own factor first, so no row depends on the factor of the row before.
        c.SetSuperRes(k.factor > 1, k.factor);
        const int beeps = ui.beeps;
        // False does not mean that nothing happened: a depth out of range is replaced by the
        // nearest allowed one, which is stored, and the caller learns of it by the result and the
        // beep.
        EXPECT_EQ(c.SetPostTriggerDepth(k.depth), k.result);
        EXPECT_EQ(Record(c).trigger_depth, static_cast<std::uint32_t>(k.stored));
        EXPECT_EQ(c.GetPostTriggerDepth(), k.read);
        EXPECT_EQ(ui.beeps > beeps, k.beep);
    }
}

TEST_F(CardTest, PreTriggerDepthClampsAndScales)
{
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    // Nothing before the trigger is a valid setting, so a negative depth becomes 0 here, where a
    // negative post-trigger depth becomes 64.
    EXPECT_FALSE(c.SetPreTriggerDepth(-5));
    EXPECT_EQ(c.GetPreTriggerDepth(), 0);
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_TRUE(c.SetPreTriggerDepth(100));
    EXPECT_EQ(c.GetPreTriggerDepth(), 128);
    // With SuperRes the limit counts in stored samples: a deep pre-trigger
    // depth is not cut by the factor.
    c.SetPostTriggerDepth(64);
    c.SetSuperRes(true, 4);
    const std::int64_t perCard = c.GetMaxDepth(true);
    // Half the maximum is chosen because it lies above a quarter of it, which is all that would
    // remain if the limit were divided by the factor of 4. Such a cut would show in the depth read
    // back. The margin of 64 below allows for one step of rounding.
    const std::int32_t wanted = static_cast<std::int32_t>(perCard / 2);
    c.SetPreTriggerDepth(wanted);
    EXPECT_GE(c.GetPreTriggerDepth(), wanted - 64);
}

TEST_F(TwoBoards, SharedSettingsReachTheSlaveAndInputSettingsDoNot)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make(1, 1);
    ASSERT_TRUE(c.IsValid());
    QxCard& slave = *c.GetSlaves()[0];
    // The sample rate, capture mode and depths belong to the card system as a whole, so the edits
    // made on the master must be found in the slave's record as well. 1000 samples are rounded up
    // to 1024, which is 16 steps of 64.
    ASSERT_TRUE(c.SelectSampleRate(5, false));
    ASSERT_TRUE(c.SetCaptureMode(1, 15));
    ASSERT_TRUE(c.SetPostTriggerDepth(1000));
    const tarn_driver_info_type m = Record(c);
    const tarn_driver_info_type s = Record(slave);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.sample_rate, m.sample_rate);
    EXPECT_EQ(s.sample_multiplier, m.sample_multiplier);
    EXPECT_EQ(s.trigger_depth, m.trigger_depth);
    EXPECT_EQ(m.trigger_depth, 1024u);
    // An input range belongs to one board. Row 0 puts code 1 into the master's record, and the
    // slave must keep the code 3 it started with.
    ASSERT_TRUE(c.GetChannels()[0]->SelectRange(0));
    EXPECT_EQ(Record(c).chan1_range, 1);
    EXPECT_EQ(Record(slave).chan1_range, 3);
    EXPECT_TRUE(FreeElsewhere(ConfigMutex()));
    // Channel 2 of the card is not acquired in single-channel mode.
    EXPECT_FALSE(c.UsesChannel(c.GetChannels()[1].get()));
    EXPECT_FALSE(slave.UsesChannel(slave.GetChannels()[1].get()));
}

TEST_F(CardTest, CaptureModeAndRateEdits)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    FakeSystem system;
    c.AttachToSystem(&system);
    EXPECT_TRUE(c.SetCaptureMode(2, 3));  // the current mode: nothing
    EXPECT_EQ(system.HintCount(QxViewHint::kCardModeChanged), 0);
    EXPECT_FALSE(c.SetCaptureMode(4, 3));   // a mode the board lacks
    EXPECT_FALSE(c.SetCaptureMode(2, 15));  // a row that does not serve dual mode
    // Mode and row are given together because a row need not serve every mode: row 15, 100 MHz or
    // 10 ns, serves the single-channel mode but was refused for dual mode just above. The one hint
    // counted below also shows that neither refusal told the views anything.
    EXPECT_TRUE(c.SetCaptureMode(1, 15));
    EXPECT_EQ(system.HintCount(QxViewHint::kCardModeChanged), 1);
    EXPECT_EQ(c.GetSampleRateIndex(), 15);
    EXPECT_DOUBLE_EQ(c.GetSamplePeriodNs(), 10.0);
    // The fastest row of the mode; again without force: no change.
    EXPECT_TRUE(c.SetCaptureMode(2, 3));
    EXPECT_TRUE(c.SelectSampleRate(-1, false));
    EXPECT_EQ(c.GetSampleRateIndex(), 14);  // row 15 does not serve dual mode
    EXPECT_TRUE(c.SelectSampleRate(14, false));
    EXPECT_EQ(Record(c).sample_rate, 50);
    // The system is a local of this test and the card lives on in the fixture, so the card must
    // let go of it before the test returns.
    c.AttachToSystem(nullptr);
}

TEST_F(CardTest, CountsAndSuperResRefusals)
{
    QxCard& c = Make();
    // At least one acquisition is needed, so 0 is refused and 1 is the smallest count that is
    // accepted.
    EXPECT_FALSE(c.SetAcquisitionCount(0));
    EXPECT_TRUE(c.SetAcquisitionCount(1));
    c.SetSuperRes(true, 0);
    EXPECT_FALSE(c.GetSuperResPair().on);
    // A negative timeout is stored as given, unlike a negative depth, which is clamped.
    c.SetTriggerTimeout(-1);
    EXPECT_EQ(c.GetTriggerTimeout(), -1);
}

TEST_F(CardTest, AttachDetachAndAttachAgain)
{
    QxCard& c = Make();
    FakeSystem system;
    // The system takes the first channel and refuses the second. The card stops offering channels
    // there, but it stays attached.
    system.refuseAfter = 1;
    c.AttachToSystem(&system);
    EXPECT_EQ(system.channels.size(), 1u);  // stops at the first refusal
    EXPECT_EQ(c.GetSystem(), &system);
    c.GetControl()->StartThread();
    // Detaching also stops the control's thread, which is why it is null below. Attaching to the
    // second system starts one again without a call of StartThread here.
    c.AttachToSystem(nullptr);
    EXPECT_EQ(c.GetSystem(), nullptr);
    EXPECT_EQ(c.GetControl()->GetThread(), nullptr);
    FakeSystem second;
    c.AttachToSystem(&second);
    EXPECT_EQ(second.channels.size(), 2u);
    EXPECT_NE(c.GetControl()->GetThread(), nullptr);  // the card runs again
    c.AttachToSystem(nullptr);
}

TEST_F(CardTest, Board512DepthsArePowersOfTwo)
{
    driver.SetBoardType(512);
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    EXPECT_TRUE(c.SetPostTriggerDepth(100));
    EXPECT_EQ(Record(c).trigger_depth, 128u);
    c.SetPostTriggerDepth(10);
    // The next power of two above 10 is 16, but the depth goes below neither 32 nor the minimum
    // the library gives for this board, so the larger of those two is expected.
    EXPECT_EQ(Record(c).trigger_depth, std::max<std::uint32_t>(32u, std::uint32_t(::GetMinDepth(&c.GetRecord()))));
}

TEST_F(CardTest, DigitalBoardsAreSkippedUnlessAsked)
{
    driver.SetBoardType(258);
    std::int32_t board = 1;
    // Built without Make, because Make hands the constructor a copy and the moved board number
    // would be lost.
    QxCard skipped(board, 0, commandLine, nullptr);
    EXPECT_FALSE(skipped.IsValid());
    EXPECT_EQ(board, 2);  // moved past the digital board; there is no board 2
    EXPECT_EQ(skipped.GetControl(), nullptr);
}

TEST_F(CardTest, ABoardWithoutChannelSourcesOrExternalControls)
{
    driver.SetBoardType(258);  // a digital board, built on request
    // Must be set before Make. Without it this board is skipped, as the test above shows, and the
    // card would be invalid.
    commandLine.m_bDigitalBoards = true;
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    ASSERT_FALSE(c.GetTriggers().empty());
    QxTrigger& t = *c.GetTriggers()[0];
    const tarn_driver_info_type before = Record(c);
    QxChannel* ch1 = c.GetChannels()[0].get();
    // Refused, yet the trigger keeps the value it was given.
    EXPECT_FALSE(t.SetSource(QxTriggerSource::Of(ch1)));
    EXPECT_EQ(t.GetSource(), QxTriggerSource::Of(ch1));
    EXPECT_EQ(Record(c).trigger_source, before.trigger_source);
    EXPECT_EQ(c.GetTriggerChannelCount(), 0);
    ComboSpy combo;
    t.FillSourceCombo(combo);
    ASSERT_EQ(combo.items.size(), 2u);  // External, Disable
    // No coupling control: accepted without an edit; no range control: refused.
    EXPECT_TRUE(c.SetExtTriggerCoupling(&t, before.ext_coupling == 1 ? 2 : 1));
    EXPECT_EQ(Record(c).ext_coupling, before.ext_coupling);
    EXPECT_FALSE(c.SetExtTriggerRange(&t, before.ext_gain == 1 ? 3 : 1));
    EXPECT_EQ(Record(c).ext_gain, before.ext_gain);
    // Range texts fill their 8 bytes without a terminator on this board.
    ASSERT_FALSE(ch1->GetRangeTable().empty());
    // The reader must stop after 8 bytes by itself. If it looked for a terminator it would run on
    // into the following bytes, and the texts would come out longer than 8.
    ch1->FillRangeComboBox(combo);
    for (const auto& item : combo.items)
        EXPECT_LE(item.first.size(), 8u);
}

TEST_F(CardTest, MultipleRecordNeedsTheDriversSupport)
{
    QxCard& c = Make();
    ASSERT_FALSE(c.IsMultipleRecordAvailable());  // the scripted driver reports none
    EXPECT_FALSE(c.SetMultipleRecord(1));
    // The value in force is accepted even though the board cannot change it, so support matters
    // only when there is something to change.
    EXPECT_TRUE(c.SetMultipleRecord(0));  // the same value: nothing to do
    EXPECT_EQ(Record(c).multiple_record, 0);
}

TEST(CardOnTheEmulator, OneAndTwoEmulatedBoards)
{
    ModelUi ui;
    qxtest::SetRigApplication(true);
    for (bool two : {false, true}) {
        SCOPED_TRACE(two);
        // Each round has its own emulator, declared before the card, so the card is destroyed
        // first and never outlives its driver.
        qxtest::EmulatorDriver emulator(two);
        QxCommandLineInfo commandLine;
        std::int32_t board = 1;
        QxCard c(board, two ? 1 : 0, commandLine, nullptr);
        ASSERT_TRUE(c.IsValid());
        EXPECT_EQ(c.GetTotalChannelCount(), two ? 4 : 2);
        // Keeps the comparison of names below from holding merely because both names are empty.
        EXPECT_FALSE(BaseName(c).empty());
        EXPECT_EQ(c.GetName(), two ? BaseName(c) + "(2)" : BaseName(c));
        EXPECT_GT(c.GetSampleRateTable().size(), 0u);
        // 1024 is already a whole number of depth steps, so it must come back exactly as it was
        // set.
        EXPECT_TRUE(c.SetPostTriggerDepth(1024));
        EXPECT_EQ(c.GetPostTriggerDepth(), 1024);
        EXPECT_TRUE(c.GetChannels()[0]->SelectRange(0));
    }
}

TEST_F(CardTest, ExternalClockRowRateAndSkipCount)
{
    driver.SetBoardType(kBoard1006);
    driver.EditRecord(1, [](tarn_driver_info_type& r) { r.options |= tarn::kOptionExternalClock; });
    QxCard& c = Make();
    FakeSystem system;
    qxtest::FakeCardPage page;
    system.cardPage = &page;
    c.AttachToSystem(&system);
    const auto last = static_cast<std::int32_t>(c.GetSampleRateTable().size()) - 1;
    ASSERT_EQ(c.GetSampleRateTable().back().multiplier, tarn::kMultExternal);
    EXPECT_DOUBLE_EQ(c.GetExternalRate(), 10000000.0);  // not on the external clock
    // The external clock row is the last one of the table, which the check above makes sure of.
    // The skip counts and external rates below count only while this row is selected.
    ASSERT_TRUE(c.SelectSampleRate(last, false));
    EXPECT_TRUE(c.EnableExternalClock(true));
    EXPECT_TRUE(c.IsExternalClock());
    c.SetExternalClockRow(0, 0.0);  // skip factor one half, no period yet
    EXPECT_EQ(c.GetSkipCount(), 500);
    EXPECT_DOUBLE_EQ(c.GetExternalRate(), 10000000.0);  // a period of 0 reads as the default
    // A skip count of 1000 stands for a factor of 1, so row 2 with its factor of 2 gives 2000. A
    // sample period of 400 ns is 2.5 MHz, and the external clock runs at twice that, 5 MHz. The
    // sample period itself stays at 400 ns.
    c.SetExternalClockRow(2, 400.0);
    EXPECT_EQ(c.GetSkipCount(), 2000);
    EXPECT_DOUBLE_EQ(c.GetExternalRate(), 2 * 1e9 / 400.0);
    EXPECT_DOUBLE_EQ(c.GetSamplePeriodNs(), 400.0);
    EXPECT_EQ(c.GetSampleRateText(), "ExtClk");
    // The page keeps what the checks let through.
    EXPECT_TRUE(c.SetExternalRate(1e7));
    EXPECT_DOUBLE_EQ(page.externalRate, 1e7);
    EXPECT_FALSE(c.SetExternalRate(1e12));
    EXPECT_TRUE(c.SetSkipCount(2000));
    EXPECT_EQ(page.skipCount, 2000);
    EXPECT_FALSE(c.SetSkipCount(1000));
    EXPECT_TRUE(FreeElsewhere(ConfigMutex()));
    c.AttachToSystem(nullptr);
}

TEST_F(CardTest, AutomaticRateFitsTheDepthsIntoTheScreen)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    FakeSystem system;
    FakeDisplay display;  // 10 divisions of 1 ms
    qxtest::FakeCardPage page;
    system.display = &display;
    system.cardPage = &page;
    c.AttachToSystem(&system);
    c.SetPreTriggerDepth(0);
    // Scope mode is turned on only now, so the setting of the pre-trigger depth above takes no
    // part and the rate checked below was chosen for the 1024 samples alone.
    system.scopeMode = true;
    ASSERT_TRUE(c.SetPostTriggerDepth(1024));  // 1024 samples in 10 ms: 102.4 kHz
    EXPECT_EQ(c.GetSampleRateTable()[std::size_t(c.GetSampleRateIndex())].rate, 100);
    EXPECT_EQ(c.GetSampleRateTable()[std::size_t(c.GetSampleRateIndex())].multiplier, tarn::kMultKHz);
    EXPECT_GE(page.rateUpdates, 1);
    // The rate is derived from the time the screen covers. Without divisions that time is 0 and no
    // rate follows from it, so the row must stay as it is.
    display.horizontalDivisions = 0;  // a display without divisions chooses nothing
    const std::int32_t row = c.GetSampleRateIndex();
    c.SelectAutoSampleRate();
    EXPECT_EQ(c.GetSampleRateIndex(), row);
    c.AttachToSystem(nullptr);
}

TEST_F(CardTest, InversionAndRangePagesAreTold)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    // The main frame of the context of the card's system.
    QxAppContext context;
    qxtest::FakeMainFrame frame{context};
    FakeSystem system;
    system.context = &context;
    c.AttachToSystem(&system);
    FakeDisplay active;
    frame.activeDisplay = &active;
    QxChannel& ch = *c.GetChannels()[0];
    int invert = -1, refreshes = 0;
    // The channel takes ownership of its bar, so the bar reports through pointers to locals of the
    // test instead of being asked itself.
    ch.SetPropertyBar(std::make_unique<qxtest::FakeChannelBar>(&refreshes, &invert));
    ch.SetInvert(true);
    EXPECT_EQ(invert, 1);
    EXPECT_EQ(active.fullRedraws, 1);
    QxTrigger& t = *c.GetTriggers()[0];
    qxtest::FakeTriggerPage page;
    t.SetSourcePage(&page);
    // The page hears of a range change because this channel is now the trigger's source: the same
    // level code stands for another voltage once the range differs.
    ASSERT_TRUE(t.SetSource(QxTriggerSource::Of(&ch)));
    ASSERT_TRUE(ch.SelectRange(0));
    EXPECT_EQ(page.levelUpdates, 1);
    ASSERT_TRUE(ch.SelectRange(0));  // the selected row: nothing to tell
    EXPECT_EQ(page.levelUpdates, 1);
    ASSERT_TRUE(c.SelectSampleRate(2, false));
    EXPECT_EQ(page.sourceUpdates, 1);
    ch.UpdatePropertyBar();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(frame.channelsBarRefreshes, 1);
    // The page is a local while the trigger lives on with the fixture's card, so the pointer must
    // be cleared before the page goes.
    t.SetSourcePage(nullptr);
    c.AttachToSystem(nullptr);
}

// ---------------------------------------------------------------------------
// Decimation

struct DeepCard : CardTest {
    // Decimation begins above 16 MB / 4 = 4,194,304 samples. The usual depth of 1,048,576 could
    // not hold that many, while these 8,388,608 leave room for the 5,000,000 and 6,000,000 asked
    // for below.
    DeepCard() : CardTest(1, 8u << 20) {}
};

TEST_F(DeepCard, EnteringAndLeavingTheDecimatedMode)
{
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    FakeSystem system;
    system.scopeMode = true;
    c.AttachToSystem(&system);
    QxTrigger& t = *c.GetTriggers()[0];
    // These are the depths that the answer No goes back to, so 4096 has to be saved before the
    // deep request is made.
    t.SetSavedDepths(0, 4096);

    // Above 16 MB / 4 samples: one question; No restores the saved depths
    // without asking again.
    ui.Expect(qx::IDNO);
    c.SetPostTriggerDepth(5000000);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].find("decimation mode"), std::string::npos);
    EXPECT_EQ(c.GetPostTriggerDepth(), 4096);
    EXPECT_FALSE(c.GetDecimationMode());

    // The question comes up inside the setter, so its answer must be lined up before the call.
    ui.Expect(qx::IDYES);
    c.SetPostTriggerDepth(5000000);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_TRUE(c.GetDecimationMode());
    EXPECT_EQ(system.decimatedViewSwitches, 1);
    // Entering the mode switches the view and ends both scope mode and SuperRes at the system. The
    // count of view switches reaches 2 further down, because leaving the mode switches the view
    // once more.
    EXPECT_FALSE(system.scopeMode);
    EXPECT_TRUE(system.superResCleared);
    EXPECT_EQ(system.HintCount(QxViewHint::kEnteredDecimation), 1);

    // Staying decimated raises the decimated view's time base.
    c.SetPostTriggerDepth(6000000);
    EXPECT_EQ(ui.shown.size(), 2u);
    ASSERT_FALSE(ui.commands.empty());
    EXPECT_EQ(ui.commands.back(), QxModelCommand::kDecimatedMinimumTimeBase);

    ui.Expect(qx::IDYES);
    c.SetPostTriggerDepth(4096);
    ASSERT_EQ(ui.shown.size(), 3u);
    EXPECT_NE(ui.shown[2].find("normal mode"), std::string::npos);
    EXPECT_FALSE(c.GetDecimationMode());
    EXPECT_EQ(system.decimatedViewSwitches, 2);
    EXPECT_EQ(system.HintCount(QxViewHint::kLeftDecimation), 1);
    EXPECT_EQ(ui.unexpected, 0);
    // The check is kept for the class and not for one card, so a value left set would also reach
    // cards made later.
    EXPECT_FALSE(QxCard::IsCheckingDecimation());
    c.AttachToSystem(nullptr);
}

TEST_F(DeepCard, LeavingWhileACaptureNeverTriggersEndsInBoundedTime)
{
    // The capture started below stays waiting for its trigger, so it cannot end by itself and only
    // being abandoned can finish it.
    driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    ui.Expect(qx::IDYES);
    c.SetPostTriggerDepth(5000000);
    ASSERT_TRUE(c.GetDecimationMode());
    c.GetControl()->SetContinuousMode(1);
    c.GetControl()->StartThread();
    c.StartAcquisition();
    c.GetControl()->RequestVersion(1);
    // Leaving the mode has to meet a capture that is really under way. Without this wait the depth
    // could change before the control's thread had started one, and the time limit would prove
    // nothing.
    ASSERT_TRUE(qxtest::WaitUntil([&] { return c.GetBusyState() != 0; }));
    ui.Expect(qx::IDYES);
    // The bound is the behaviour: leaving abandons the capture instead of
    // waiting for its trigger. It is far above the thread's stop limit, so
    // that a loaded two-core machine under the sanitizers meets it.
    const auto start = std::chrono::steady_clock::now();
    c.SetPostTriggerDepth(4096);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              IDirectQuillscanControl::kThreadStopLimit + std::chrono::seconds(5));
    EXPECT_FALSE(c.GetDecimationMode());
    c.GetControl()->StopControlThread();
}

// ---------------------------------------------------------------------------
// Triggers

TEST_F(CardTest, TriggerLevelTable)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    FakeSystem system;
    c.AttachToSystem(&system);
    QxTrigger& t = *c.GetTriggers()[0];
    struct Case {
        std::int32_t level;
        bool result;
        std::uint16_t stored;
        int hints;
    };
    // The rows build on one another: -1 leaves the level at 0, so the third row asks for the value
    // already stored, which succeeds without telling the views. A level outside 0 to 255 is
    // clamped and reported as false, but it is still stored and told: 300 becomes 255.
    const Case cases[] = {{300, false, 255, 1}, {-1, false, 0, 1}, {0, true, 0, 0}, {128, true, 128, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.level);
        const int before = system.HintCount(QxViewHint::kCardSettingsChanged);
        EXPECT_EQ(t.SetLevel(k.level), k.result);
        EXPECT_EQ(Record(c).trigger_level, k.stored);
        EXPECT_EQ(system.HintCount(QxViewHint::kCardSettingsChanged) - before, k.hints);
    }
    // The second engine's fields.
    QxTrigger& t2 = *c.GetTriggers()[1];
    // Each engine has its own fields in the record. The second engine's slope goes to
    // trigger2_slope, and the first engine's slope must remain 1.
    EXPECT_TRUE(t2.SetLevel(10));
    EXPECT_TRUE(t2.SetSlope(2));
    EXPECT_EQ(Record(c).trigger2_level, 10);
    EXPECT_EQ(Record(c).trigger2_slope, 2);
    EXPECT_EQ(Record(c).trigger_slope, 1);
    c.AttachToSystem(nullptr);
}

TEST_F(CardTest, TriggerSourcesAndTheirLists)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    QxTrigger& t1 = *c.GetTriggers()[0];
    QxTrigger& t2 = *c.GetTriggers()[1];
    QxChannel* ch2 = c.GetChannels()[1].get();
    EXPECT_TRUE(t1.SetSource(QxTriggerSource::Of(ch2)));
    EXPECT_EQ(Record(c).trigger_source, 2);
    EXPECT_TRUE(t2.SetSource(QxTriggerSource::External()));
    EXPECT_EQ(Record(c).trigger2_source, 4);

    ComboSpy combo;
    t1.FillSourceCombo(combo);
    // The item data identifies the source: 0 for External and 1 for Disable, while a channel's
    // item carries a value that FromItemData turns back into that channel. Position and data
    // therefore must not be confused: Ch 02 stands at position 1, and the data 1 means Disable.
    ASSERT_EQ(combo.items.size(), 4u);  // Ch 01, Ch 02, External, Disable
    EXPECT_EQ(combo.items[2].first, "External");
    EXPECT_EQ(combo.items[2].second, 0);
    EXPECT_EQ(combo.items[3].first, "Disable");
    EXPECT_EQ(combo.items[3].second, 1);
    EXPECT_EQ(combo.current, 1);
    EXPECT_EQ(QxTriggerSource::FromItemData(combo.items[1].second), QxTriggerSource::Of(ch2));
    t2.FillSourceCombo(combo);
    ASSERT_EQ(combo.items.size(), 3u);  // no External on the second engine
    EXPECT_EQ(combo.items[2].first, "Disable");
    EXPECT_EQ(combo.current, -1);  // its source (External) is not listed

    // Writes code 5 into both engines' source fields, whatever they held before: here 2 for
    // channel 2 and 4 for External.
    c.DisableAllTriggers();
    EXPECT_EQ(Record(c).trigger_source, 5);
    EXPECT_EQ(Record(c).trigger2_source, 5);
}

TEST_F(TwoBoards, ASlaveEngineListsItsOwnCardsChannels)
{
    QxCard& c = Make(1, 1);
    QxCard& slave = *c.GetSlaves()[0];
    QxTrigger& t = *slave.GetTriggers()[0];
    ComboSpy combo;
    t.FillSourceCombo(combo);
    ASSERT_GE(combo.items.size(), 2u);
    // The list shows the channel under its number in the whole system, but the slave's record
    // counts its own inputs from 1. Choosing Ch 03 must therefore store 1 and not 3.
    EXPECT_EQ(combo.items[0].first, "Ch 03");
    EXPECT_TRUE(t.SetSource(QxTriggerSource::FromItemData(combo.items[0].second)));
    EXPECT_EQ(Record(slave).trigger_source, 1);
    t.FillSourceCombo(combo);
    EXPECT_EQ(combo.current, 0);
}

TEST_F(CardTest, LevelTextsAndExternalSettings)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    QxTrigger& t = *c.GetTriggers()[0];
    QxChannel& ch1 = *c.GetChannels()[0];  // 2 V span
    ch1.SetUnitFactor(10.0);
    ch1.SetUnits("A");
    t.SetSource(QxTriggerSource::Of(&ch1));
    t.SetLevel(192);
    EXPECT_EQ(t.GetLevelText(), "5.00 A");  // 0.25 of 2 V, times 10
    ASSERT_TRUE(c.SetExtTriggerRange(&t, 1));
    t.SetSource(QxTriggerSource::External());
    // Both end codes read as full scale, although 255 lies only 127 steps above the middle at 128;
    // counted in plain steps it would give 127 / 128 of 5 V, or 4.96 V. The channel's unit factor
    // and "A" do not apply to the external source.
    t.SetLevel(255);
    EXPECT_EQ(t.GetLevelText(), "5.00 V");
    t.SetLevel(0);
    EXPECT_EQ(t.GetLevelText(), "-5.00 V");
    EXPECT_TRUE(c.SetExtTriggerCoupling(&t, 2));
    EXPECT_EQ(Record(c).ext_coupling, 2);
    EXPECT_EQ(t.GetTimeoutText(), "10.0 ms");
    // A trigger of another card is refused.
    QxTrigger stranger(&c, QxTriggerSource::Disabled());
    // This trigger names the card as its own but is not one of the engines in the card's list, and
    // that is enough for it to be refused.
    EXPECT_FALSE(c.SetTriggerLevel(&stranger, 1));
}

// The external trigger's codes and the sensitivity reach the record only
// as the trigger pages offer them.
TEST_F(CardTest, TriggerCodesOutsideThePagesAreRefused)
{
    driver.SetBoardType(kBoard1006);  // sensitivity, external range and coupling controls
    QxCard& c = Make();
    QxTrigger& t = *c.GetTriggers()[0];
    // Known codes to start from, so that the first accepted case of each kind is a real change:
    // range 3 to 1, coupling 1 to 2, sensitivity 50 to 100.
    ASSERT_TRUE(c.SetExtTriggerRange(&t, 3));
    ASSERT_TRUE(c.SetExtTriggerCoupling(&t, 1));
    ASSERT_TRUE(c.SetTriggerSensitivity(&t, 50));
    const struct {
        const char* name;
        std::function<bool()> set;
        bool result;
    } cases[] = {
        {"range 5 V", [&] { return c.SetExtTriggerRange(&t, 1); }, true},
        {"range 2", [&] { return c.SetExtTriggerRange(&t, 2); }, false},
        {"range 0", [&] { return c.SetExtTriggerRange(&t, 0); }, false},
        {"coupling AC", [&] { return c.SetExtTriggerCoupling(&t, 2); }, true},
        {"coupling 3", [&] { return c.SetExtTriggerCoupling(&t, 3); }, false},
        {"coupling -1", [&] { return c.SetExtTriggerCoupling(&t, -1); }, false},
        {"sensitivity 100", [&] { return c.SetTriggerSensitivity(&t, 100); }, true},
        {"sensitivity 101", [&] { return c.SetTriggerSensitivity(&t, 101); }, false},
        {"sensitivity -5", [&] { return c.SetTriggerSensitivity(&t, -5); }, false},
        {"sensitivity default", [&] { return c.SetTriggerSensitivity(&t, 0); }, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const tarn_driver_info_type before = Record(c);
        EXPECT_EQ(k.set(), k.result);
        if (!k.result) {
            const tarn_driver_info_type after = Record(c);
            // The whole record is compared, so a refused code must leave not only its own field
            // but all the others untouched.
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        }
    }
    // What remains is the last accepted code of each kind. The sensitivity ends at 0 because the
    // default was set last, after 101 and -5 had been refused.
    EXPECT_EQ(c.GetExtTriggerRange(), 1);
    EXPECT_EQ(c.GetExtTriggerCoupling(), 2);
    EXPECT_EQ(c.GetTriggerSensitivity(&t), 0);
}

// The external input's range and coupling: a code the pages do not offer
// is refused and the code already in force is met without an edit; a board
// without the control refuses a range but meets a coupling without an edit;
// a changed range is told to the views, a changed coupling is written
// quietly.
TEST_F(CardTest, ExternalRangeAndCouplingRules)
{
    using Field = std::uint16_t tarn_driver_info_type::*;
    // Describes the two setters by their differences, so one loop can check both. The first two
    // codes are the ones offered, the third is not. Pointers to members let the loop call the
    // setter and reach its field without naming either.
    const struct {
        const char* name;
        bool (QxCard::*set)(QxTrigger*, std::int32_t);
        Field field;
        std::int32_t first, second, notOffered;
        bool refusedWithoutControl, tellsViews;
    } setters[] = {
        {"range", &QxCard::SetExtTriggerRange, &tarn_driver_info_type::ext_gain, 1, 3, 2, true, true},
        {"coupling", &QxCard::SetExtTriggerCoupling, &tarn_driver_info_type::ext_coupling, 1, 2, 0, false, false},
    };
    for (const bool controls : {true, false}) {
        driver.SetBoardType(controls ? kBoard1006 : 258);  // 258: a digital board without them
        // The board without the controls is a digital one, which is skipped unless the command
        // line asks for such boards.
        commandLine.m_bDigitalBoards = !controls;
        QxCard& c = Make();
        ASSERT_TRUE(c.IsValid());
        FakeSystem system;
        c.AttachToSystem(&system);
        QxTrigger& t = *c.GetTriggers()[0];
        for (const auto& s : setters) {
            // Picks the offered code that is not in force, so "another code" is a true change
            // whatever the record starts with. The case after it then repeats that code and must
            // write nothing.
            const std::int32_t other = Record(c).*s.field == s.first ? s.second : s.first;
            const struct {
                const char* what;
                std::int32_t code;
                bool result, written;
            } cases[] = {
                {"not offered", s.notOffered, false, false},
                {"another code", other, controls || !s.refusedWithoutControl, controls},
                {"the same again", other, controls || !s.refusedWithoutControl, false},
            };
            for (const auto& k : cases) {
                SCOPED_TRACE(std::string(controls ? "controls, " : "no controls, ") + s.name + ", " + k.what);
                const tarn_driver_info_type before = Record(c);
                const int hints = system.HintCount(QxViewHint::kCardSettingsChanged);
                EXPECT_EQ((c.*s.set)(&t, k.code), k.result);
                // The expectation is the earlier record with at most this one field replaced.
                // Comparing it whole shows both that the code arrived and that nothing else moved.
                tarn_driver_info_type expected = before;
                if (k.written)
                    expected.*s.field = static_cast<std::uint16_t>(k.code);
                const tarn_driver_info_type after = Record(c);
                EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);
                EXPECT_EQ(system.HintCount(QxViewHint::kCardSettingsChanged) - hints,
                          k.written && s.tellsViews ? 1 : 0);
            }
        }
        // The system ends with this round of the loop, and the card outlives it until the next
        // Make, so it is detached here.
        c.AttachToSystem(nullptr);
    }
}

TEST_F(CardTest, DepthChangesOfAtLeastOneStepSaveTheDepths)
{
    QxCard& c = Make();
    QxTrigger& t = *c.GetTriggers()[0];
    ASSERT_TRUE(t.SetPostTriggerDepth(1024));
    ASSERT_TRUE(t.SetPreTriggerDepth(256));
    // Marker values that no real change would save, so it is plain whether the next calls replaced
    // them.
    t.SetSavedDepths(1, 2);
    t.SetPostTriggerDepth(1024 + 10);  // less than a step
    EXPECT_EQ(t.GetSavedPreTriggerDepth(), 1);
    EXPECT_EQ(t.GetSavedPostTriggerDepth(), 2);
    // Read back instead of computed, because the request for 1034 samples may have been rounded to
    // a step.
    const std::int32_t post = c.GetPostTriggerDepth();
    // A change of ten steps saves the depths that were in force before it: 256 before the trigger
    // and the depth just read.
    t.SetPostTriggerDepth(post + 640);
    EXPECT_EQ(t.GetSavedPreTriggerDepth(), 256);
    EXPECT_EQ(t.GetSavedPostTriggerDepth(), post);
}

// ---------------------------------------------------------------------------
// Input settings

TEST_F(CardTest, InputSettersTable)
{
    driver.SetBoardType(kBoard1006);  // rows allow 1 MOhm DC and AC, 50 Ohm DC
    QxCard& c = Make();
    QxChannel& ch = *c.GetChannels()[1];
    struct Case {
        const char* name;
        std::function<bool()> set;
        bool result;
        std::function<bool(const tarn_driver_info_type&)> check;
    };
    // The rows run in order, and a refused one checks that the value of an earlier row is still
    // there: after "impedance other" the code is the 0 set just before it. Row numbers behave
    // differently from codes: 50 is past the six rows, yet it is accepted and ends at the last
    // row, whose code is 6.
    const Case cases[] = {
        {"coupling DC", [&] { return ch.SetCoupling(1); }, true, [](auto& r) { return r.chan2_coupling == 1; }},
        {"coupling current", [&] { return ch.SetCoupling(1); }, true, [](auto& r) { return r.chan2_coupling == 1; }},
        {"impedance 50", [&] { return ch.SetImpedance(16); }, true, [](auto& r) { return r.chan2_range_bit == 16; }},
        {"impedance 1M", [&] { return ch.SetImpedance(0); }, true, [](auto& r) { return r.chan2_range_bit == 0; }},
        // Only the codes the input page offers reach the record.
        {"impedance other", [&] { return ch.SetImpedance(3); }, false, [](auto& r) { return r.chan2_range_bit == 0; }},
        {"coupling 7", [&] { return ch.SetCoupling(7); }, false, [](auto& r) { return r.chan2_coupling == 1; }},
        {"coupling 0", [&] { return ch.SetCoupling(0); }, false, [](auto& r) { return r.chan2_coupling == 1; }},
        {"differential", [&] { return ch.SetDifferentialInput(true); }, false,
         [](auto& r) { return (r.chan2_input & 0x80) == 0; }},
        {"differential off", [&] { return ch.SetDifferentialInput(false); }, true,
         [](auto& r) { return (r.chan2_input & 0x80) == 0; }},
        {"range 0", [&] { return ch.SelectRange(0); }, true, [](auto& r) { return r.chan2_range == 1; }},
        {"range past the end", [&] { return ch.SelectRange(50); }, true, [](auto& r) { return r.chan2_range == 6; }},
        {"range negative", [&] { return ch.SelectRange(-3); }, true, [](auto& r) { return r.chan2_range == 6; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.set(), k.result);
        const tarn_driver_info_type r = Record(c);
        EXPECT_TRUE(k.check(r));
        EXPECT_EQ(r.chan1_range, 3);  // the other input is never touched
        EXPECT_TRUE(FreeElsewhere(ConfigMutex()));
    }
    EXPECT_DOUBLE_EQ(ch.GetFullScaleMv(), 200.0);
    EXPECT_EQ(ch.GetSelectedRangeIndex(), 5);
}

TEST_F(CardTest, CouplingChangesToggleAndCorrectionClears)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    QxChannel& ch = *c.GetChannels()[0];
    const std::uint16_t first = ch.GetCoupling();
    // Asks for the coupling that is not in force, whichever the card started with. The flag shows
    // whether the coupling differs from its state at the last correction, so changing it back
    // clears the flag again.
    EXPECT_TRUE(ch.SetCoupling(first == 1 ? 2 : 1));
    EXPECT_EQ(ch.GetChangedSinceCorrection(), 1u);
    EXPECT_TRUE(ch.SetCoupling(first));
    EXPECT_EQ(ch.GetChangedSinceCorrection(), 0u);
    EXPECT_TRUE(ch.SetImpedance(16));
    // Coupling and impedance have separate bits, 1 and 2. The coupling is back where it was, so
    // only the impedance counts here.
    EXPECT_EQ(ch.GetChangedSinceCorrection(), 2u);
    EXPECT_EQ(ch.GetInputText(true), "50 OHm");
    EXPECT_EQ(ch.GetInputText(false), first == 1 ? "DC" : "AC");
    ASSERT_TRUE(c.IsNullInputAvailable());
    ch.CorrectNullInput();
    EXPECT_EQ(ch.GetChangedSinceCorrection(), 0u);
    EXPECT_TRUE(FreeElsewhere(ConfigMutex()));
}

TEST_F(CardTest, CouplingMaskAndRangeList)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    QxChannel& ch = *c.GetChannels()[0];
    ASSERT_TRUE(ch.SetCoupling(2));
    EXPECT_EQ(ch.GetCouplingMask(), 0xFFFFFFFFu);  // 1 MOhm: DC and AC
    // The impedance is accepted although AC coupling is not possible with it, and the coupling is
    // not corrected. The channel may thus hold a pair that no range serves, and filling the list
    // must cope with that. Going back to 1 MOhm makes AC valid again and brings back all six rows.
    ASSERT_TRUE(ch.SetImpedance(16));
    EXPECT_EQ(ch.GetCouplingMask(), 0x55555555u);  // 50 Ohm: DC only
    ComboSpy combo;
    ch.FillRangeComboBox(combo);  // 50 Ohm and AC: no row allows both
    EXPECT_TRUE(combo.items.empty());
    ASSERT_TRUE(ch.SetImpedance(0));
    ch.FillRangeComboBox(combo);
    ASSERT_EQ(combo.items.size(), 6u);
    EXPECT_EQ(combo.items[0].first, ">5.0 V");
    EXPECT_EQ(combo.items[3].first, ">500 mV");
    EXPECT_EQ(combo.current, 2);  // two rows span more than the selected 2 V
    // Not the current row: the first row of the code with a matching mask.
    EXPECT_TRUE(ch.SelectRangeFromDriver(0x2));
    EXPECT_FALSE(ch.SelectRangeFromDriver(0x100));
}

TEST_F(CardTest, AutoSelectRangeCoversTheScreen)
{
    driver.SetBoardType(kBoard1006);
    QxCard& c = Make();
    FakeSystem system;
    FakeDisplay display;
    system.display = &display;
    system.scopeMode = true;
    c.AttachToSystem(&system);
    QxChannel& ch = *c.GetChannels()[0];
    // The smallest range that still covers the 800 mV is the one of 1000 mV. When no range is
    // large enough, as with the 40 V below, the largest one is taken.
    display.traces[&ch] = 0.1;  // 0.1 V x 8 divisions: 800 mV
    ch.AutoSelectRange();
    EXPECT_DOUBLE_EQ(ch.GetFullScaleMv(), 1000.0);
    display.traces[&ch] = 5.0;  // 40 V: larger than every range
    ch.AutoSelectRange();
    EXPECT_DOUBLE_EQ(ch.GetFullScaleMv(), 10000.0);
    ch.SetUnitFactor(0.0);  // a unit factor of 0 changes nothing
    // With a usable unit factor this trace would choose 1000 mV again, as it did above, so the
    // unchanged 10000 mV shows that the factor of 0 stopped the choice.
    display.traces[&ch] = 0.1;
    ch.AutoSelectRange();
    EXPECT_DOUBLE_EQ(ch.GetFullScaleMv(), 10000.0);
    c.AttachToSystem(nullptr);
}

TEST_F(CardTest, ActiveChannelsAndZoomDependencies)
{
    QxCard& c = Make();
    FakeSystem system;
    QxChannel* ch1 = c.GetChannels()[0].get();
    QxChannel* ch2 = c.GetChannels()[1].get();
    // Computed channels follow the channels they are made from: this one needs both inputs and the
    // next needs only the first. In single-channel mode the second input is not acquired, so this
    // one becomes inactive while the other stays active.
    QxChannel sum(&system, ch1, 1, ch2);
    QxChannel deriv(&system, ch1, 5, nullptr);
    EXPECT_TRUE(sum.IsActive());
    ASSERT_TRUE(c.SetCaptureMode(1, 15));
    EXPECT_FALSE(ch2->IsActive());
    EXPECT_FALSE(sum.IsActive());
    EXPECT_TRUE(deriv.IsActive());
    QxChannel zoom(&c, 1, 0);
    EXPECT_TRUE(zoom.DependsOn(ch1));
    EXPECT_FALSE(zoom.DependsOn(ch2));
    // A description counts the channel on its own card, without a leading zero, so it reads "Ch 1"
    // where the channel's name is "Ch 01".
    EXPECT_EQ(zoom.GetDescription(), "Subset of Ch 1 of " + c.GetName());
    EXPECT_EQ(ch1->GetDescription(), "Ch 1 of " + c.GetName());
}

}  // namespace
