// The configuration push: the exact order of driver calls for a master and
// a slave board, its variants, trigger inversion, the external coupling and
// the external clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tests/app/model/support/capture_rig.h"

using qxtest::DriverCall;
using qxtest::FakeCard;
using qxtest::ScriptedDriver;

namespace {

// The arguments are doubles so that one list can hold counts, packed words and clock rates. The
// values used are whole numbers a double holds exactly, so comparing them with equality is sound.
struct Expected {
    const char* name;
    std::vector<double> args;
};

// Changes a board's description as one edit. The 1 passed to GetControlDesc opens the edit and
// SetControlDesc closes it; until then a preparation waits, so the two calls have to stay paired.
// Reads without a change pass 0 instead.
template <class F>
void Edit(IDirectQuillscanControl& c, F&& edit)
{
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    edit(d);
    c.SetControlDesc(&d);
}

// Master and one slave with multiple record on, 100 samples before the
// trigger and the master's trigger sensitivity 50, bandwidth 32.
IDirectQuillscanControl& Build(FakeCard& card)
{
    // The slave is added before BuildAll, so that the boards are built together. The control
    // returned belongs to the card and can't be used after it.
    card.AddSlave();
    IDirectQuillscanControl& c = card.BuildAll();
    Edit(c, [](tarn_driver_info_type& d) {
        d.multiple_record = 1;
        d.trigger_sensitivity = 50;
        d.trigger_bandwidth = 32;
    });
    c.SetPreTriggerSize(100);
    return c;
}

// The driver calls of one push: from the first board selection after the
// calibration-table switch to the master's read-back.
std::vector<DriverCall> Push(ScriptedDriver& driver, IDirectQuillscanControl& c)
{
    // Requests a push explicitly, so the configuration is sent even when nothing was edited since
    // the last one. The clear comes after it so that only the calls of this preparation are
    // recorded.
    c.ConfChanged();
    driver.ClearCalls();
    c.PrepareAcquisition();
    std::vector<DriverCall> calls = driver.Calls();
    auto first =
        std::find_if(calls.begin(), calls.end(), [](const DriverCall& k) { return k.name == "tarn_use_cal_table"; });
    // Searches from the back, because every board has a read-back and the master's is the last.
    auto last = std::find_if(calls.rbegin(), calls.rend(),
                             [](const DriverCall& k) { return k.name == "tarn_get_driver_info"; });
    // Without both ends there is no range to copy. The empty result then fails the caller's size
    // or lookup check.
    if (first == calls.end() || last == calls.rend())
        return {};
    // The switch itself is left out by the + 1. The base of a reverse iterator points just past
    // the element found, so the read-back is included: calibration, A, B, read-back gives A, B,
    // read-back.
    return std::vector<DriverCall>(first + 1, last.base());
}

// The count nth starts at 0 and goes down only on a matching name, so 1 means the second such
// call. The result points into the list passed in, which has to stay alive and unchanged while it
// is used; null means there were not that many.
const DriverCall* Find(const std::vector<DriverCall>& calls, const char* name, int nth = 0)
{
    for (const auto& k : calls)
        if (k.name == name && nth-- == 0)
            return &k;
    return nullptr;
}

class PushTest : public ::testing::Test {
protected:
    void SetUp() override { qxtest::SetRigApplication(false); }
    // The global qualifier is needed here and in Push: inside the class the member names hide the
    // free functions.
    IDirectQuillscanControl& Build() { return ::Build(card); }
    std::vector<DriverCall> Push(IDirectQuillscanControl& c) { return ::Push(driver, c); }

    // Two boards, for the master and its slave. The driver is declared before the card so that it
    // is there first and goes last.
    ScriptedDriver driver{2, 1 << 16};
    FakeCard card{1};
};

}  // namespace

TEST_F(PushTest, GoldenCallSequenceOfAMasterAndASlave)
{
    IDirectQuillscanControl& c = Build();
    const std::vector<DriverCall> calls = Push(c);
    // The shift binds tighter than the or: 50 << 8 is 12800, and with 32 and the coupling 1 this
    // makes 12833. Only the master's trigger call has the packed word; the slave's has the plain
    // 1.
    const double ext = 1 | 50 << 8 | 32;
    // The order is part of the contract. Multiple record is set on both boards first, then mode
    // and inputs, master before slave. The trigger part runs the other way round: the slave is
    // finished and read back before the master, whose trigger call comes last.
    const std::vector<Expected> expected = {
        {"tarn_select_board", {1}},
        {"tarn_multiple_record", {1}},
        {"tarn_multiple_record_acquisitions", {16}},
        {"tarn_select_board", {2}},
        {"tarn_multiple_record", {1}},
        {"tarn_multiple_record_acquisitions", {16}},
        {"tarn_select_board", {1}},
        {"tarn_capture_mode", {2, 50, 3}},
        {"tarn_input_control", {1, 1, 1, 19}},
        {"tarn_input_control", {2, 1, 1, 19}},
        {"tarn_select_board", {2}},
        {"tarn_capture_mode", {2, 50, 3}},
        {"tarn_input_control", {1, 1, 1, 19}},
        {"tarn_input_control", {2, 1, 1, 19}},
        {"tarn_set_delay_trigger", {1, 2}},
        {"tarn_trigger_control_2", {5, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1}},
        {"tarn_multiple_record_acquisitions", {16}},
        {"tarn_get_driver_info", {0}},
        {"tarn_select_board", {1}},
        {"tarn_set_delay_trigger", {1, 2}},
        {"tarn_trigger_control_2", {4, 5, ext, 3, 1, 1, 2048, 2048, 4096, 1, 1}},
        {"tarn_multiple_record_acquisitions", {16}},
        {"tarn_get_driver_info", {0}},
    };
    // The sizes are asserted first, so the loop can index both lists without running past the
    // shorter one.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].name, expected[i].name);
        EXPECT_EQ(calls[i].args, expected[i].args);
    }
    // The pre-trigger was set on the master only, and after the push it is in effect on the slave
    // as well.
    EXPECT_EQ(c.GetPreTriggerInEffect(), 100u);
    EXPECT_EQ(card.Slave(0).Control().GetPreTriggerInEffect(), 100u);
    EXPECT_EQ(c.GetCapturedRecordCount(), 16);
}

TEST(PushVariants, AgainstTheGoldenSequence)
{
    // The step before acts on the driver while no card exists yet, so that the card is built
    // against the changed board. The step after changes the finished control, and check gets the
    // calls of one push.
    struct Case {
        const char* what;
        std::function<void(ScriptedDriver&)> before;
        std::function<void(FakeCard&, IDirectQuillscanControl&)> after;
        std::function<void(const std::vector<DriverCall>&)> check;
    };
    const std::vector<Case> cases = {
        {"8-bit levels unchanged",
         [](ScriptedDriver& d) { d.SetSampleBits(8); },
         {},
         [](const std::vector<DriverCall>& k) {
             // Index 1 is the master's call, because the slave's trigger is sent first. The level
             // stays 128 here, where the golden sequence has 2048, which is 128 * 16.
             const DriverCall* t = Find(k, "tarn_trigger_control_2", 1);
             ASSERT_TRUE(t);
             EXPECT_EQ(t->args[6], 128);
             EXPECT_EQ(t->args[7], 128);
         }},
        {"pre 0 sends 0",
         {},
         [](FakeCard&, IDirectQuillscanControl& c) { c.SetPreTriggerSize(0); },
         [](const std::vector<DriverCall>& k) {
             const DriverCall* d = Find(k, "tarn_set_delay_trigger", 1);
             ASSERT_TRUE(d);
             EXPECT_EQ(d->args, (std::vector<double>{1, 0}));
         }},
        {"long delay sends 0xFFFF",
         {},
         [](FakeCard& card, IDirectQuillscanControl& c) {
             // At 1e6 ns a sample, 100000 samples are 100 seconds. The delay sent stops at 0xFFFF
             // instead of wrapping to a small number.
             card.samplePeriodNs.store(1e6);
             c.SetPreTriggerSize(100000);
         },
         [](const std::vector<DriverCall>& k) {
             const DriverCall* d = Find(k, "tarn_set_delay_trigger", 1);
             ASSERT_TRUE(d);
             EXPECT_EQ(d->args, (std::vector<double>{1, 0xFFFF}));
         }},
        {"emulator mode: 32-bit delay and count",
         [](ScriptedDriver&) { QxApp().demoMode.store(true); },
         {},
         [](const std::vector<DriverCall>& k) {
             EXPECT_EQ(Find(k, "tarn_set_delay_trigger"), nullptr);
             EXPECT_NE(Find(k, "tarn_delay_trigger_32", 1), nullptr);
             EXPECT_EQ(Find(k, "tarn_multiple_record_acquisitions"), nullptr);
             // Index 2 asks for a third call, so the 32-bit form has to be used repeatedly in the
             // push and not just once.
             EXPECT_NE(Find(k, "tarn_multiple_record_acquisitions_32", 2), nullptr);
         }},
        {"single channel: channel 2 gets channel 1's input",
         {},
         [](FakeCard&, IDirectQuillscanControl& c) {
             Edit(c, [](tarn_driver_info_type& d) {
                 // Channel 2 gets a coupling and range of its own that differ from channel 1's.
                 // The input call for channel 2 must still carry 1, 1 and 19, the same as channel
                 // 1's.
                 d.mode = 1;
                 d.chan2_coupling = 2;
                 d.chan2_range = 5;
             });
         },
         [](const std::vector<DriverCall>& k) {
             const DriverCall* in2 = Find(k, "tarn_input_control", 1);
             ASSERT_TRUE(in2);
             EXPECT_EQ(in2->args, (std::vector<double>{2, 1, 1, 19}));
             const DriverCall* mode = Find(k, "tarn_capture_mode");
             ASSERT_TRUE(mode);
             EXPECT_EQ(mode->args[0], 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Done again in every round because the emulator case changes the application's demoMode,
        // which is held by neither the driver nor the card.
        qxtest::SetRigApplication(false);
        ScriptedDriver driver{2, 1 << 16};
        // Calling an empty std::function throws, and most cases leave one of the two steps empty.
        if (k.before)
            k.before(driver);
        FakeCard card{1};
        IDirectQuillscanControl& c = Build(card);
        if (k.after)
            k.after(card, c);
        // The list is a temporary that lives until check returns, so the pointers Find gives the
        // check stay valid. A failed ASSERT leaves only that check, and the other cases still run.
        k.check(Push(driver, c));
    }
}

TEST_F(PushTest, InvertedEnginesGetTheInvertedLevelAndSlopeAndTheDescriptionKeepsTheUsers)
{
    IDirectQuillscanControl& c = Build();
    // Channel 1 alone is inverted. Engine 1 triggers on it and engine 2 on channel 2, so one push
    // shows both the changed and the unchanged path.
    c.SetInvert(1, 1);
    Edit(c, [](tarn_driver_info_type& d) {
        d.trigger_source = 1;
        d.trigger_level = 200;
        d.trigger_slope = 1;
        d.trigger2_source = 2;  // channel 2 is not inverted
        d.trigger2_level = 60;
        d.trigger2_slope = 2;
    });
    std::vector<DriverCall> calls = Push(c);
    const DriverCall* t = Find(calls, "tarn_trigger_control_2", 1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->args[4], 2);        // slope 1 -> 2
    EXPECT_EQ(t->args[6], 56 * 16);  // 256 - 200, 12-bit code
    EXPECT_EQ(t->args[5], 2);        // engine 2 untouched
    EXPECT_EQ(t->args[7], 60 * 16);
    EXPECT_EQ(driver.Record(1).trigger_level, 56);  // what the driver holds
    tarn_driver_info_type d{};
    // The read-back must not bring the driver's inverted values into the description: the driver
    // holds 56, the user still sees 200 and the original slope.
    c.GetControlDesc(&d, 0);
    EXPECT_EQ(d.trigger_level, 200);
    EXPECT_EQ(d.trigger_slope, 1);
    EXPECT_EQ(d.trigger2_level, 60);
    EXPECT_EQ(c.GetCaptruredLevel(0), 200);

    // Level 0 inverted is sent as 255, not 256, and stays 0 for the user.
    Edit(c, [](tarn_driver_info_type& d) { d.trigger_level = 0; });
    calls = Push(c);
    // Looked up again, because assigning the new list above made the earlier pointer invalid.
    t = Find(calls, "tarn_trigger_control_2", 1);
    ASSERT_TRUE(t);
    // 256 - 0 would be one more than an 8-bit level can hold, so the result is limited to 255,
    // sent as 4080.
    EXPECT_EQ(t->args[6], 255 * 16);
    c.GetControlDesc(&d, 0);
    EXPECT_EQ(d.trigger_level, 0);
    EXPECT_EQ(d.trigger_slope, 1);
}

TEST_F(PushTest, TheExternalCouplingIsPackedOnlyIntoWhatTheDriverGets)
{
    IDirectQuillscanControl& c = Build();
    Edit(c, [](tarn_driver_info_type& d) { d.ext_coupling = 2; });
    // The second round is the real test: had the first push stored the packed word in the
    // description, the coupling read afterwards would no longer be 2. Both rounds have to send 2 +
    // 12800 + 32 = 12834.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<DriverCall> calls = Push(c);
        const DriverCall* t = Find(calls, "tarn_trigger_control_2", 1);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->args[2], 2 | 50 << 8 | 32);
        tarn_driver_info_type d{};
        c.GetControlDesc(&d, 0);
        EXPECT_EQ(d.ext_coupling, 2);
    }
}

TEST_F(PushTest, ASlaveOfAMasterWithoutTheClockBitsRunsOnTheMastersClock)
{
    // Set before the card is built, so that the boards are created with this type.
    driver.SetBoardType(512);
    IDirectQuillscanControl& c = Build();
    const std::vector<DriverCall> calls = Push(c);
    const DriverCall* slaveMode = Find(calls, "tarn_capture_mode", 1);
    ASSERT_TRUE(slaveMode);
    // The golden sequence has 50 and 3 in these two places. Here the slave gets 0 and 5, while its
    // mode call keeps its place after the master's.
    EXPECT_EQ(slaveMode->args[1], 0);
    EXPECT_EQ(slaveMode->args[2], 5);
}

TEST_F(PushTest, NullInputWorkIsConsumedOnceAndMarksTheChannel)
{
    IDirectQuillscanControl& c = Build();
    c.SetNullInput(1);
    std::vector<DriverCall> calls = Push(c);
    ASSERT_NE(Find(calls, "tarn_offset_adjust"), nullptr);
    EXPECT_EQ(Find(calls, "tarn_offset_adjust")->args, (std::vector<double>{1, 0}));
    EXPECT_TRUE(c.IsNullInputCorrected(1));
    // A second push with no new request must not repeat the adjustment, though Push asks for the
    // whole configuration to be sent again.
    calls = Push(c);
    EXPECT_EQ(Find(calls, "tarn_offset_adjust"), nullptr);
    c.ResetNullInput(1);
    // The mark is checked after another push, since the reset is requested like the adjustment and
    // carried out by the preparation.
    Push(c);
    EXPECT_FALSE(c.IsNullInputCorrected(1));
}

TEST_F(PushTest, AnExternalClockGetsItsRateOnlyFromAUsablePeriod)
{
    IDirectQuillscanControl& c = Build();
    Edit(c, [](tarn_driver_info_type& d) { d.sample_multiplier = tarn::kMultExternal; });
    card.skipCount.store(500);
    struct Case {
        double periodNs;
        bool sent;
    };
    // Zero would divide by zero, a negative period gives a negative rate and infinity a rate of 0.
    // NaN needs its own row because every ordered comparison with it is false, so a test for "not
    // above zero" written as <= 0 would let it through.
    for (const Case k : {Case{0.0, false}, Case{-20.0, false}, Case{std::nan(""), false},
                         Case{std::numeric_limits<double>::infinity(), false}, Case{20.0, true}}) {
        SCOPED_TRACE(k.periodNs);
        card.samplePeriodNs.store(k.periodNs);
        const std::vector<DriverCall> calls = Push(c);
        const DriverCall* clock = Find(calls, "tarn_set_ext_clock_variables");
        ASSERT_EQ(clock != nullptr, k.sent);
        if (clock) {  // 50 MHz at a skip count of 500 per thousand
            // 1e9 / 20 ns is 50e6, and 500 / 1000 of that is 25e6.
            EXPECT_EQ(clock->args, (std::vector<double>{2, 0xFFFF, 25e6}));
        }
        // The rest of the push goes on either way.
        EXPECT_NE(Find(calls, "tarn_capture_mode"), nullptr);
        EXPECT_NE(Find(calls, "tarn_trigger_control_2", 1), nullptr);
    }
}

// An edit that lands during a push (after the records were taken, before
// the read-back) keeps its record: the read-back does not overwrite it, and
// although the push clears the requests, the change is pushed before the
// next capture.
TEST_F(PushTest, AnEditDuringAPushKeepsItsRecordAndIsPushedNext)
{
    IDirectQuillscanControl& c = Build();
    IDirectQuillscanControl& slave = card.Slave(0).Control();
    Push(c);
    int hooked = 0;
    // The hook runs inside the driver call, so the edits land at a fixed point of the push: at the
    // slave's trigger call, with the master's trigger call and both read-backs still to come.
    driver.SetCallHook("tarn_trigger_control_2", [&] {
        if (hooked++ != 0)
            return;  // the slave's comes first
        Edit(c, [](tarn_driver_info_type& d) { d.trigger_level = 99; });
        Edit(slave, [](tarn_driver_info_type& d) { d.chan1_coupling = 2; });
    });
    Push(c);
    // Removed before the next preparation, which would otherwise run the hook again. The count of
    // 2 shows that both boards' trigger calls passed through it.
    driver.SetCallHook({}, {});
    ASSERT_EQ(hooked, 2);
    tarn_driver_info_type m{}, s{};
    c.GetControlDesc(&m, 0);
    slave.GetControlDesc(&s, 0);
    EXPECT_EQ(m.trigger_level, 99);
    EXPECT_EQ(s.chan1_coupling, 2);
    EXPECT_NE(c.GetRequestWord() & ConfigChanged, 0u);

    driver.ClearCalls();
    // Called directly and not through Push, whose ConfChanged would request the push by itself and
    // hide a lost request.
    EXPECT_TRUE(c.PrepareAcquisition());
    const std::vector<DriverCall> calls = driver.Calls();
    const DriverCall* master = Find(calls, "tarn_trigger_control_2", 1);
    ASSERT_TRUE(master);
    EXPECT_EQ(master->args[6], 99 << 4);
    // The input calls run master 1, master 2, slave 1, slave 2, so index 2 is the slave's first
    // channel, the one edited in the hook.
    const DriverCall* slaveInput = Find(calls, "tarn_input_control", 2);
    ASSERT_TRUE(slaveInput);
    EXPECT_EQ(slaveInput->args[2], 2);
    EXPECT_EQ(c.GetRequestWord() & ConfigChanged, 0u);
}

// A change that spans boards is pushed whole: while an edit of the card
// system is open, a preparation waits for it to close before it takes the
// records, then pushes the master's and the slave's parts together.
TEST_F(PushTest, AnEditSpanningBoardsIsPushedWhole)
{
    IDirectQuillscanControl& c = Build();
    IDirectQuillscanControl& slave = card.Slave(0).Control();
    Push(c);
    tarn_driver_info_type m{};
    c.GetControlDesc(&m, 1);  // the master's edit opens
    // The slave's edit opens and closes while the master's is still open, so closing it must not
    // let the preparation go on.
    Edit(slave, [](tarn_driver_info_type& d) { d.chan1_coupling = 2; });
    c.ConfChanged();
    driver.ClearCalls();
    // Read before the thread starts, so that a wait which begins at once is still seen as an
    // increase.
    const std::uint64_t waits = c.GetEditWaitCount();
    // The preparation needs a thread of its own: it blocks until the edit closes, and the edit is
    // closed by this thread further down.
    std::thread preparation([&] { c.PrepareAcquisition(); });
    ASSERT_TRUE(qxtest::WaitUntil([&] { return c.GetEditWaitCount() > waits; }));
    EXPECT_TRUE(driver.CallsOf("tarn_input_control").empty());  // nothing pushed meanwhile
    m.chan1_coupling = 2;
    c.SetControlDesc(&m);  // the master's part; the edit closes
    // The push is complete only after the join, so the calls are read after it.
    preparation.join();
    const std::vector<DriverCall> inputs = driver.CallsOf("tarn_input_control");
    ASSERT_EQ(inputs.size(), 4u);  // master 1, 2; slave 1, 2
    EXPECT_EQ(inputs[0].args[2], 2);
    EXPECT_EQ(inputs[2].args[2], 2);
}
