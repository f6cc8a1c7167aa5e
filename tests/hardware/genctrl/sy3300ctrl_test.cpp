// The Synthora generator board control against the generator-driver fake.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "hardware/genctrl/sy3300ctrl.h"
#include "hardware/genctrl/wavelink.h"
#include "tests/hardware/genctrl/fake_wavelink.h"

namespace {

using qxtest::FakeWavelink;
using Calls = std::vector<std::string>;

// Polls until `cond` holds; the watchdog only bounds a failing wait.
bool pollUntil(const std::function<bool()>& cond)
{
    // The steady clock doesn't follow changes of the system time, so the ten seconds hold even if
    // the clock is set meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
        // The deadline is looked at only after the condition has failed, so a condition that
        // already holds returns true however late it is.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Takes the board count first, then the number of the selected board. With one board the second
// argument picks which one channel 1 stands for; with 0 boards there are no channels and
// construction makes no driver call.
std::unique_ptr<SY3300Control> make(int boards, int board)
{
    return std::unique_ptr<SY3300Control>(new SY3300Control(boards, board));
}

// The object owns its pages and can run a worker thread, so a change that made it copyable should
// already fail at compile time.
static_assert(!std::is_copy_constructible_v<SY3300Control> && !std::is_copy_assignable_v<SY3300Control>);

TEST(SY3300Control, DefaultsPerChannel)
{
    // The fake is declared before the control because locals are destroyed in reverse order: the
    // control may still call the driver while it is being destroyed.
    FakeWavelink fake(2);
    auto c = make(2, 1);
    EXPECT_EQ(fake.calls(), (Calls{"select 1", "get_driver_info", "select 2", "get_driver_info"}))
        << "boards are numbered from 1";
    EXPECT_EQ(c->GetChannelsInSystem(), 2);
    EXPECT_TRUE(c->IsMultiBoard());
    EXPECT_FALSE(c->IsDigital());
    for (int ch : {1, 2}) {
        const tgen_driver_info_type* p = c->GetDriverStructure(ch);
        ASSERT_NE(p, nullptr);
        // The fake puts the board's number in this byte, which shows that channel 2 was filled
        // after "select 2" and not from board 1.
        EXPECT_EQ(p->driver0[0], ch) << "record read from the channel's own board";
        EXPECT_EQ(p->generate_mode, 2);
        EXPECT_EQ(p->sample_rate, 20);
        // This default depends on the channel: channel 1 gets 3, the multiplier of the MHz rows in
        // the rate table, and channel 2 gets 5, the one the ExtClk row carries.
        EXPECT_EQ(p->sample_multiplier, ch == 1 ? 3 : 5);
        EXPECT_EQ(p->outer_loop_count, 0);
        EXPECT_EQ(p->output_gain, 3);
        EXPECT_EQ(p->output_filter, 0);
        EXPECT_EQ(p->trigger_source, 1);
        EXPECT_EQ(p->trigger_word2, 0);
        EXPECT_EQ(p->trigger_word3, 1);
        EXPECT_EQ(p->trigger_word4, 192);
        // The fake reports 11 and 12 here. The control leaves this field as the driver gave it,
        // while the fields above are checked against fixed defaults.
        EXPECT_EQ(p->sync_out, 10 + ch) << "driver bytes pass through";
        tgen_driver_info_type* params = c->GetChannelStructure(ch);
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(std::memcmp(params, p, sizeof *p), 0);
        // GetChannelStructure leaves the configuration lock held, so each successful call needs
        // this release, or other threads stay locked out.
        c->ReleaseChannelStructure();
    }
    // Channels count from 1 to the number of boards, so with two boards 0 and 3 are the nearest
    // values outside the range.
    EXPECT_EQ(c->GetDriverStructure(0), nullptr);
    EXPECT_EQ(c->GetDriverStructure(3), nullptr);
    EXPECT_EQ(c->GetChannelStructure(-1), nullptr);
    EXPECT_EQ(c->GetChannelStructure(3), nullptr);
    EXPECT_EQ(c->GetDmbBufferSize(), 0x1000000);
    EXPECT_EQ(c->GetNumberOfChannelsOnBoard(1), 1);
}

TEST(SY3300Control, TtlBoardsAreDigitalAndSingleBoardReadsTheSelectedBoard)
{
    for (uint16_t type : {tgen::kBoardSY7700, tgen::kBoardSYK10}) {
        FakeWavelink fake(3, type);
        // One channel on the third of three boards: the channel number is still 1, but the record
        // and the driver calls belong to board 3.
        auto c = make(1, 3);
        EXPECT_TRUE(c->IsDigital()) << type;
        EXPECT_EQ(fake.calls().front(), "select 3");
        EXPECT_EQ(c->GetDriverStructure(1)->driver0[0], 3);
    }
}

TEST(SY3300Control, SlaveControlWithoutBoardsNeedsNoDriver)
{
    // No fake installed and no generator driver on this machine.
    EXPECT_FALSE(wavelink::available());
    auto c = make(0, -1);
    EXPECT_EQ(c->GetChannelsInSystem(), 0);
    EXPECT_EQ(c->GetChannelStructure(1), nullptr);
    EXPECT_EQ(c->GetDriverStructure(1), nullptr);
    EXPECT_FALSE(c->ConfigureGenerator(1));
    EXPECT_FALSE(c->SetChannelParameters(1, c->GetDriverStructure(1)));
    // A null buffer asks for the size only: 17 rows of 48 bytes. The tables need neither a board
    // nor the driver.
    EXPECT_EQ(c->GetGenSRTable(1024, nullptr, 0), 17u * 48u);
    // A call that needs the driver fails with the binder's error.
    EXPECT_THROW(c->StopGeneration(), wavelink::DelayLoadError);
    int32_t samples[4] = {};
    // The arguments pass the checks for null, start and count, so the call gets as far as the
    // driver and throws instead of returning false.
    EXPECT_THROW(c->TransferData(1, samples, 0, 4), wavelink::DelayLoadError);
}

TEST(SY3300Control, ControlForABoardWithoutTheDriverFailsAndFreesItsPages)
{
    // The records of a board are read at construction: without a driver the
    // new-expression fails with the binder's error, and the object's pages
    // and channel arrays go back.
    const std::size_t before = qx::memoryInUse();
    // A raw pointer shows that the assignment never happens: when a constructor throws, the
    // language destroys the finished members and frees the storage, but doesn't run the class's
    // own destructor.
    SY3300Control* c = nullptr;
    EXPECT_THROW(c = new SY3300Control(2, 1), wavelink::DelayLoadError);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(qx::memoryInUse(), before);
    // The names stay usable for the next control.
    FakeWavelink fake(1);
    auto ok = make(1, 1);
    EXPECT_EQ(ok->GetChannelsInSystem(), 1);
}

TEST(SY3300Control, ConfigureSendsTheChannelRecordInOrder)
{
    FakeWavelink fake(2);
    auto c = make(2, 1);
    tgen_driver_info_type* p = c->GetChannelStructure(2);
    ASSERT_NE(p, nullptr);
    // Each value set here differs from channel 2's default, so a default sent by mistake would
    // show. Words 3 and 4 are left alone and are expected as 1 and 192.
    p->generate_mode = 4;
    p->sample_rate = 25;
    p->sample_multiplier = 3;
    p->output_gain = 1;
    p->output_filter = 3;
    p->trigger_source = 0;
    p->trigger_word2 = 7;
    p->outer_loop_count = 9;
    p->sync_out = 2;
    c->ReleaseChannelStructure();
    fake.clearCalls();

    EXPECT_TRUE(c->ConfigureGenerator(2));
    // The output is aborted before any setting changes, and the last call goes back to board 1, so
    // later calls don't land on board 2.
    EXPECT_EQ(fake.calls(),
              (Calls{"select 2", "abort", "generate_mode 4 25 3", "output_control 1 3", "trigger_control 0 7 1 192",
                     "set_outer_loop_counter 9", "set_sync_out 2", "select 1"}));
    EXPECT_FALSE(c->ConfigureGenerator(3));

    // Single board: the selected board, no reselection.
    FakeWavelink single(2);
    auto s = make(1, 2);
    single.clearCalls();
    EXPECT_TRUE(s->ConfigureGenerator(1));
    const Calls calls = single.calls();
    EXPECT_EQ(calls.front(), "select 2");
    // No select follows the last setting. The 12 is the value the fake reports for board 2, sent
    // back unchanged.
    EXPECT_EQ(calls.back(), "set_sync_out 12");
}

TEST(SY3300Control, SetChannelParametersCopiesTheRecord)
{
    FakeWavelink fake(1);
    auto c = make(1, 1);
    tgen_driver_info_type rec{};
    rec.sample_rate = 123;
    EXPECT_TRUE(c->SetChannelParameters(1, &rec));
    // The stored record is read back through the locking accessor, hence the release on the next
    // line.
    EXPECT_EQ(c->GetChannelStructure(1)->sample_rate, 123);
    c->ReleaseChannelStructure();
    EXPECT_FALSE(c->SetChannelParameters(2, &rec));
    EXPECT_FALSE(c->SetChannelParameters(1, nullptr));
}

TEST(SY3300Control, TransferDataConvertsToTwelveBitCodes)
{
    FakeWavelink fake(1);
    auto c = make(1, 1);
    // 1002 isn't a multiple of 4, so the last two samples are dropped and 1000 codes are loaded.
    // The untouched zeros become the mid code 2047.
    std::vector<int32_t> samples(1002, 0);
    samples[0] = 3000;
    samples[1] = -3000;
    samples[2] = 0;
    samples[3] = INT32_MAX;  // no overflow on the way
    samples[4] = INT32_MIN;
    samples[5] = 100;
    fake.clearCalls();
    EXPECT_TRUE(c->TransferData(1, samples.data(), 0, 1002));
    EXPECT_EQ(fake.calls(), (Calls{"select 1", "load_vram_from_buffer 1000 1 1"}));
    const auto codes = fake.vram(1);
    ASSERT_EQ(codes.size(), 1000u);
    // A code is the sample plus 2047, limited to 0..4095: 3000 gives 5047 and is cut to 4095,
    // -3000 gives -953 and becomes 0, and 100 gives 2147. The two int32_t extremes must reach the
    // limits without wrapping round.
    EXPECT_EQ(codes[0], 4095);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], 2047);
    EXPECT_EQ(codes[3], 4095);
    EXPECT_EQ(codes[4], 0);
    EXPECT_EQ(codes[5], 2147);

    // From a start offset.
    EXPECT_TRUE(c->TransferData(1, samples.data(), 4, 4));
    // Samples 4 to 7 are INT32_MIN, 100, 0 and 0. The start offset moves the source only; the
    // board's memory is filled from its beginning.
    EXPECT_EQ(fake.vram(1), (std::vector<uint16_t>{0, 2147, 2047, 2047}));

    fake.clearCalls();
    EXPECT_FALSE(c->TransferData(1, nullptr, 0, 8));
    EXPECT_FALSE(c->TransferData(1, samples.data(), 0, 0));
    EXPECT_FALSE(c->TransferData(1, samples.data(), 0, -5));
    EXPECT_FALSE(c->TransferData(1, samples.data(), -1, 8));
    EXPECT_TRUE(fake.calls().empty()) << "rejected transfers make no driver call";
}

TEST(SY3300Control, GenerateForceAndAbort)
{
    FakeWavelink fake(2);
    auto c = make(2, 1);
    fake.clearCalls();
    EXPECT_TRUE(c->Generate());
    // Both boards are armed before the trigger is sent, and board 1 is selected again because the
    // software trigger goes through it. Triggering inside the loop would start board 1 before
    // board 2 is ready.
    EXPECT_EQ(fake.calls(), (Calls{"select 1", "dump_data", "select 2", "dump_data", "select 1", "software_trigger"}));

    // With trigger source 0 Generate only arms the boards and leaves out the software trigger and
    // the reselection that goes with it.
    c->GetChannelStructure(1)->trigger_source = 0;  // external start
    c->ReleaseChannelStructure();
    fake.clearCalls();
    c->Generate();
    EXPECT_EQ(fake.calls(), (Calls{"select 1", "dump_data", "select 2", "dump_data"}));

    fake.clearCalls();
    EXPECT_TRUE(c->ForceTrigger());
    // The record still says external start, so the trigger source is first switched to 1 on the
    // board; otherwise the software trigger would have no effect there. The other three words come
    // from the record.
    EXPECT_EQ(fake.calls(), (Calls{"select 1", "trigger_control 1 0 1 192", "software_trigger"}));

    fake.clearCalls();
    EXPECT_TRUE(c->AbortGeneration());
    EXPECT_TRUE(c->StopGeneration());
    EXPECT_EQ(fake.calls(), (Calls{"select 1", "abort", "select 1", "abort"}));
}

TEST(SY3300Control, ChannelStructureHoldsTheConfigurationLock)
{
    FakeWavelink fake(1);
    auto c = make(1, 1);
    auto lock = c->__GetConfigMutex();
    ASSERT_NE(lock, nullptr);

    // The attempt has to come from another thread: the lock is recursive, so tryLock on this
    // thread would succeed even while the record is held.
    auto triedElsewhere = [&] {
        bool got = false;
        std::thread t([&] {
            got = lock->tryLock();
            // The thread that took the lock must give it back itself, before it ends.
            if (got)
                lock->unlock();
        });
        // Joining first makes it safe to read `got` here without an atomic.
        t.join();
        return got;
    };
    ASSERT_NE(c->GetChannelStructure(1), nullptr);
    EXPECT_FALSE(triedElsewhere()) << "the record is being edited";
    // The same thread may configure while it holds the record (recursive).
    EXPECT_TRUE(c->ConfigureGenerator(1));
    c->ReleaseChannelStructure();
    EXPECT_TRUE(triedElsewhere());
    c->ReleaseChannelStructure();  // an extra release is harmless
    EXPECT_TRUE(triedElsewhere());
}

TEST(SY3300Control, WorkerDrivesTheBoardAndStopsWithTheObject)
{
    FakeWavelink fake(1);
    // A plain pointer lets the test choose the moment of destruction and still look at the fake
    // afterwards.
    auto* c = new SY3300Control(1, 1);
    c->StartThread();
    fake.clearCalls();
    c->RequestAction(GenControl::ActionGenerate);
    // The software trigger is the last call of a generation, so once it is seen the earlier
    // dump_data has been recorded as well.
    ASSERT_TRUE(pollUntil([&] { return fake.count("software_trigger") == 1; }));
    EXPECT_EQ(fake.count("dump_data"), 1);
    EXPECT_EQ(fake.count("software_trigger"), 1);
    delete c;  // stops the worker (aborting the output) before the records go
    // Only a lower bound, because the test doesn't fix how many times the worker aborts on its way
    // out.
    EXPECT_GE(fake.count("abort"), 1);
}

TEST(SY3300Control, WorkerSurvivesAMissingDriver)
{
    auto c = make(0, -1);
    c->StartThread();
    c->RequestAction(GenControl::ActionGenerate);
    // The flag becomes true although the driver call throws. The worker has to catch that error,
    // since an exception that leaves a thread function ends the whole process.
    ASSERT_TRUE(pollUntil([&] { return c->IsGenerating(); })) << "the failed generation was attempted";
    c->StopControlThread();  // its abort fails too, and is swallowed
    EXPECT_FALSE(c->IsWorkerRunning());
}

// --- tables -----------------------------------------------------------------------

TEST(SY3300Tables, SampleRates)
{
    auto c = make(0, 0);
    std::array<SRTableRow, 32> rows{};
    const uint32_t bytes = c->GetGenSRTable(2048, rows.data(), sizeof rows);
    ASSERT_EQ(bytes, c->GetGenSRTable(2048, nullptr, 0));
    const std::size_t n = bytes / sizeof(SRTableRow);
    ASSERT_EQ(n, 16u);  // 50, 25, 10, 5, 2, 1 MHz, nine kHz rates, ExtClk
    EXPECT_STREQ(rows[0].text, " 50 MS/s");
    EXPECT_EQ(rows[0].index, 27);
    EXPECT_STREQ(rows[1].text, " 25 MS/s");
    EXPECT_STREQ(rows[2].text, " 10 MS/s");
    EXPECT_STREQ(rows[n - 2].text, "  1 kS/s");
    EXPECT_STREQ(rows[n - 1].text, "ExtClk");
    EXPECT_EQ(rows[n - 1].rate, 5);
    EXPECT_EQ(rows[n - 1].multiplier, 5);
    EXPECT_EQ(rows[n - 1].index, 0);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NE(rows[i].multiplier, 1) << "no hertz rates";
        EXPECT_NE(rows[i].multiplier, 6) << "no single step";
        EXPECT_EQ(rows[i].availability, 0u);
        // These three MHz rates are missing for type 2048. Type 1024 does offer 80, as its first
        // row shows further down.
        for (int excluded : {80, 40, 20}) {
            EXPECT_FALSE(rows[i].multiplier == 3 && rows[i].rate == excluded) << excluded;
        }
        if (i > 0) {
            // The indices fall strictly but needn't be consecutive.
            EXPECT_LT(rows[i].index, rows[i - 1].index) << "fastest first";
        }
    }

    const uint32_t sy3300 = c->GetGenSRTable(1024, rows.data(), sizeof rows);
    EXPECT_EQ(sy3300 / 48, 17u);
    EXPECT_STREQ(rows[0].text, " 80 MS/s");
    // 80 million samples a second are 1000 / 80 = 12.5 ns apart.
    EXPECT_DOUBLE_EQ(rows[0].period_ns, 12.5);

    // Small buffers: whole rows only.
    std::array<unsigned char, 200> buf;
    // The fill pattern makes a write past the last whole row visible.
    buf.fill(0xA5);
    // A row takes 48 bytes: 47 hold none, and 100 hold two, so 96 bytes are reported and the
    // remaining 4 stay untouched.
    EXPECT_EQ(c->GetGenSRTable(2048, buf.data(), 47), 0u);
    EXPECT_EQ(c->GetGenSRTable(2048, buf.data(), 100), 96u);
    for (std::size_t i = 96; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], 0xA5) << i;
}

TEST(SY3300Tables, RangesAndFilters)
{
    auto c = make(0, 0);
    std::array<RangeTableRow, 8> rows{};
    uint32_t bytes = c->GetGenRangeTable(4096, rows.data(), sizeof rows);
    ASSERT_EQ(bytes, 40u);
    EXPECT_EQ(rows[0].index, 1);
    EXPECT_STREQ(rows[0].text, "TTL");
    EXPECT_STREQ(rows[0].text2, "TTL");
    EXPECT_DOUBLE_EQ(rows[0].span_uv, 10e6);

    bytes = c->GetGenRangeTable(1024, rows.data(), sizeof rows);
    ASSERT_EQ(bytes, 6u * 40u);
    EXPECT_EQ(c->GetGenRangeTable(1024, nullptr, 0), 240u);
    // Each literal is split after \xB1 because a hex escape takes in every hex digit that follows,
    // so the 5, 2 or 1 would become part of the character code.
    const char* texts[] = {
        "\xB1"
        "5.0 v",
        "\xB1"
        "2.0 v",
        "\xB1"
        "1.0 v",
        "\xB1"
        "500 mv",
        "\xB1"
        "200 mv",
        "\xB1"
        "100 mv"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i].index, i + 1);
        EXPECT_EQ(rows[i].bits, 0u);
        EXPECT_STREQ(rows[i].text, texts[i]);
    }
    // 79 bytes are one short of two 40-byte rows, so a single row is written.
    EXPECT_EQ(c->GetGenRangeTable(1024, rows.data(), 79), 40u);

    // Both start at a value other than 0, so the zeros below must have been written by the call.
    int16_t lo = 5, hi = 5;
    c->GetGenRangeOffset(1024, 1, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);

    std::array<GenFilterRow, 4> filters{};
    EXPECT_EQ(c->GetGenFilterTable(1024, nullptr, 0), 60u) << "the size query matches the rows";
    EXPECT_EQ(c->GetGenFilterTable(1024, filters.data(), sizeof filters), 60u);
    EXPECT_STREQ(filters[1].name, "20 Mhz");
    // The code isn't the row's position: the third row carries 3.
    EXPECT_EQ(filters[2].code, 3);
    EXPECT_EQ(c->GetGenFilterTable(2048, nullptr, 0), 20u);
    EXPECT_EQ(c->GetGenFilterTable(2048, filters.data(), sizeof filters), 20u);
    EXPECT_EQ(c->GetGenFilterTable(1024, filters.data(), 39), 20u);
}

TEST(SY3300Tables, CardNames)
{
    auto c = make(0, 0);
    char text[16];
    struct {
        uint16_t type;
        const char* name;
    } cases[] = {{1024, "SY3300"}, {2048, "SY7700"}, {4096, "SYK10"}, {7, "NOTHING"}};
    // Type 7 matches none of the known boards and gets the fallback name.
    for (const auto& k : cases) {
        c->CreateCardName(k.type, text, sizeof text);
        EXPECT_STREQ(text, k.name);
    }
    std::memset(text, 'x', sizeof text);
    // A size of 3 leaves room for two characters and the terminator; the byte after them must keep
    // its 'x'.
    c->CreateCardName(1024, text, 3);
    EXPECT_STREQ(text, "SY");
    EXPECT_EQ(text[3], 'x');
}

}  // namespace
