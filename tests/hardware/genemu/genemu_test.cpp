// The generator emulator: its core call by call, and the whole path from
// the board control through the lazy binding into the loaded emulator.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/genctrl/sy3300ctrl.h"
#include "hardware/genctrl/wavelink.h"
#include "hardware/genemu/genemu_core.h"
#include "hardware/genemu/mockgen_testing.h"
#include "platform/module/library.h"

namespace {

using genemu::BoardState;
using genemu::Core;
using genemu::RunState;

// Uses EXPECT_TRUE because the ASSERT macros return without a value and can't be used in a
// function that returns one.
BoardState stateOf(const Core& c, int board)
{
    BoardState s;
    EXPECT_TRUE(c.boardState(board, s));
    return s;
}

TEST(GenEmuCore, SelectAndRecordDefaults)
{
    Core c;
    const uint16_t types[] = {tgen::kBoardSY3300, tgen::kBoardSY7700};
    c.setBoards(2, types);
    uint8_t config[128] = {};
    // The result is the number of boards, not a plain 0 for success.
    EXPECT_EQ(c.initialize(config, 0), 2);
    EXPECT_EQ(c.selectBoard(2), 2);
    EXPECT_EQ(c.selectBoard(3), -1);
    EXPECT_EQ(c.selected(), 2) << "a refused selection leaves the selection";
    EXPECT_EQ(c.selectBoard(0), -1);
    tgen_driver_info_type r{};
    // Board 2 is still selected after the refusals of 3 and 0, so the record read here is the
    // SY7700's.
    ASSERT_EQ(c.getDriverInfo(&r), 0);
    EXPECT_EQ(r.board_type, tgen::kBoardSY7700);
    EXPECT_EQ(r.generate_mode, 2);
    EXPECT_EQ(r.sample_rate, 20);
    // The core gives board 2 the multiplier 3 as well; the 5 for a second channel is the board
    // control's own default.
    EXPECT_EQ(r.sample_multiplier, 3);
    EXPECT_EQ(r.output_gain, 3);
    EXPECT_EQ(r.output_filter, 0);
    EXPECT_EQ(r.trigger_source, 1);
    EXPECT_EQ(r.trigger_word3, 1);
    EXPECT_EQ(r.trigger_word4, 192);
    EXPECT_EQ(c.getDriverInfo(nullptr), -1);
    EXPECT_EQ(c.setIndependentOperation(1), 0);
    EXPECT_TRUE(c.independent());
    BoardState none;
    EXPECT_FALSE(c.boardState(0, none));
    EXPECT_FALSE(c.boardState(3, none));
}

TEST(GenEmuCore, ConfigurationCallsWriteTheirWords)
{
    Core c;
    // Without setBoards the core has a single SY3300 board.
    c.initialize(nullptr, 0);
    c.selectBoard(1);
    // The arguments within each call differ from one another, so two swapped words would show up
    // in the record.
    EXPECT_EQ(c.generateMode(1, 50, 2), 0);
    EXPECT_EQ(c.outputControl(5, 2), 0);
    EXPECT_EQ(c.triggerControl(0, 7, 8, 9), 0);
    EXPECT_EQ(c.setOuterLoopCounter(12), 0);
    EXPECT_EQ(c.setSyncOut(6), 0);
    const tgen_driver_info_type r = stateOf(c, 1).record;
    EXPECT_EQ(r.generate_mode, 1);
    EXPECT_EQ(r.sample_rate, 50);
    EXPECT_EQ(r.sample_multiplier, 2);
    EXPECT_EQ(r.output_gain, 5);
    EXPECT_EQ(r.output_filter, 2);
    EXPECT_EQ(r.trigger_source, 0);
    EXPECT_EQ(r.trigger_word2, 7);
    EXPECT_EQ(r.trigger_word3, 8);
    EXPECT_EQ(r.trigger_word4, 9);
    EXPECT_EQ(r.outer_loop_count, 12);
    EXPECT_EQ(r.sync_out, 6);
    // The configuration calls must leave the board's type as it was.
    EXPECT_EQ(r.board_type, tgen::kBoardSY3300);
}

TEST(GenEmuCore, LoadsRefusedAndAccepted)
{
    Core c;
    c.initialize(nullptr, 0);
    const std::vector<uint16_t> good = {0, 1, 2047, 4095, 5, 6, 7, 8};
    ASSERT_EQ(c.loadVram(8, good.data(), 1, 1), 0);
    std::vector<uint16_t> tooHigh = good;
    // 4096 is one above the largest 12-bit code and stands in the middle of the block, so a single
    // bad code has to refuse the whole load.
    tooHigh[3] = 4096;
    struct Case {
        const char* what;
        int32_t count;
        const uint16_t* codes;
    } refused[] = {
        {"not a multiple of 4", 6, good.data()},
        {"negative", -4, good.data()},
        {"beyond the memory", genemu::kMaxCodes + 4, good.data()},
        {"null codes", 4, nullptr},
        {"a code above 4095", 8, tooHigh.data()},
    };
    // Each case breaks one rule only: kMaxCodes + 4, for example, is still tested with good codes.
    // That count must be refused before the codes are read, because the vector holds just eight.
    for (const Case& k : refused) {
        EXPECT_EQ(c.loadVram(k.count, k.codes, 1, 1), -1) << k.what;
    }
    std::vector<uint16_t> held(16);
    // Room for 16 is offered but 8 come back: the result is the number of codes held, not the size
    // of the buffer.
    EXPECT_EQ(c.readVram(1, held.data(), 16), 8) << "the previous memory kept";
    held.resize(8);
    EXPECT_EQ(held, good);
    // Refused loads don't count.
    EXPECT_EQ(stateOf(c, 1).loads, 1);
    // A null pointer is accepted here because there is nothing to read; with a count of 4 it was
    // refused above.
    EXPECT_EQ(c.loadVram(0, nullptr, 1, 1), 0) << "0 codes empties the memory";
    EXPECT_EQ(stateOf(c, 1).codes, 0);
    EXPECT_EQ(c.readVram(2, held.data(), 8), -1);
}

TEST(GenEmuCore, RunStates)
{
    Core c;
    c.initialize(nullptr, 0);
    // The call itself succeeds on a stopped board; it just doesn't start anything.
    EXPECT_EQ(c.softwareTrigger(), 0);
    EXPECT_EQ(stateOf(c, 1).state, RunState::Stopped) << "a trigger starts only an armed board";
    c.dumpData();
    EXPECT_EQ(stateOf(c, 1).state, RunState::Armed);
    const std::vector<uint16_t> codes(4, 100);
    EXPECT_EQ(c.loadVram(4, codes.data(), 1, 1), 0) << "a load while armed or running is accepted";
    c.softwareTrigger();
    BoardState s = stateOf(c, 1);
    EXPECT_EQ(s.state, RunState::Running);
    EXPECT_EQ(s.starts, 1);
    // Two triggers were sent, but the one that met a stopped board isn't counted.
    EXPECT_EQ(s.triggers, 1);
    c.abort();
    s = stateOf(c, 1);
    EXPECT_EQ(s.state, RunState::Stopped);
    EXPECT_EQ(s.aborts, 1);
    // A board set to trigger externally stays armed.
    c.triggerControl(0, 0, 1, 192);
    c.dumpData();
    c.softwareTrigger();
    EXPECT_EQ(stateOf(c, 1).state, RunState::Armed);
}

// The program's path: the binding in emulator mode loads the emulator, and
// the board control configures, loads and starts it.
TEST(GenEmuBinding, ControlThroughTheLoadedEmulator)
{
    // The mode is also the number of emulated boards, so initialising returns 1 below.
    wavelink::setEmulatorMode(1);
    ASSERT_TRUE(wavelink::available());
    EXPECT_TRUE(qx::isLoaded("Mockgen"));
    EXPECT_FALSE(qx::isLoaded("Wavelink"));
    uint8_t config[128] = {};
    ASSERT_EQ(wavelink::tgen_driver_initialize(config, 0), 1);
    // Attaches to the emulator the binding has already loaded, so the state read here is that of
    // the instance the control drives.
    qx::Library lib = qx::Library::attach("Mockgen");
    ASSERT_TRUE(lib);
    const auto boardState = lib.function<qx_mockgen_board_state_fn>("qx_mockgen_board_state");
    const auto readVram = lib.function<qx_mockgen_read_vram_fn>("qx_mockgen_read_vram");
    ASSERT_TRUE(boardState && readVram);
    {
        // The block destroys the control before the emulator is unloaded, as its destructor may
        // still need the driver.
        SY3300Control control(1, 1);
        tgen_driver_info_type* p = control.GetChannelStructure(1);
        ASSERT_NE(p, nullptr);
        p->sample_rate = 50;
        p->output_gain = 4;
        control.ReleaseChannelStructure();
        ASSERT_TRUE(control.ConfigureGenerator(1));
        std::vector<int32_t> samples(1000);
        // The first sample gives -2500 + 2047 = -453 and is cut to 0; the last gives 2495 + 2047 =
        // 4542 and is cut to 4095.
        for (int i = 0; i < 1000; ++i)
            samples[static_cast<size_t>(i)] = (i - 500) * 5;  // -2500 .. 2495: both limits reached
        ASSERT_TRUE(control.TransferData(1, samples.data(), 0, 1000));
        ASSERT_TRUE(control.Generate());
        qx_mockgen_state s{};
        ASSERT_EQ(boardState(1, &s), 0);
        EXPECT_EQ(s.record.sample_rate, 50);
        EXPECT_EQ(s.record.output_gain, 4);
        EXPECT_EQ(s.state, 2) << "running after the software trigger";
        std::vector<uint16_t> codes(2000);
        ASSERT_EQ(readVram(1, codes.data(), 2000), 1000);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(codes[static_cast<size_t>(i)], std::clamp(samples[static_cast<size_t>(i)] + 2047, 0, 4095)) << i;
    }
    // The test's own handle is closed before the binding releases its one, so nothing here keeps
    // the emulator loaded for the check that follows.
    lib.close();
    wavelink::release();
    EXPECT_FALSE(qx::isLoaded("Mockgen")) << "release unloads the emulator";
    // The mode outlives the test, so it is put back for the tests that run after it.
    wavelink::setEmulatorMode(0);
}

TEST(GenEmuBinding, InstalledTableWinsAndEmulatorModeNeedsNoDriver)
{
    wavelink::setEmulatorMode(2);
    tgen_function_table table{};
    // 7 can't be mistaken for the emulator's answer, which is 2 in this mode. The other entries
    // stay null, so no other driver call may be made while this table is installed.
    table.tgen_driver_initialize = [](void*, uint16_t) -> int16_t { return 7; };
    wavelink::installFunctionTable(&table);
    EXPECT_EQ(wavelink::tgen_driver_initialize(nullptr, 0), 7);
    EXPECT_FALSE(qx::isLoaded("Mockgen"));
    // The table is a local variable and must be taken out before the test returns. After that the
    // binding falls back to the emulator, which it loads only now.
    wavelink::installFunctionTable(nullptr);
    EXPECT_EQ(wavelink::tgen_driver_initialize(nullptr, 0), 2) << "the board count reached the emulator";
    wavelink::release();
    wavelink::setEmulatorMode(0);
}

TEST(SY3300Codes, ConversionClampsWithoutOverflow)
{
    // The inputs sit on both sides of each limit: -2047 gives exactly 0 and 2048 exactly 4095,
    // while -2048 and 2049 would give -1 and 4096 and are cut.
    const int32_t in[] = {INT32_MIN, -2048, -2047, 0, 2048, 2049, INT32_MAX, 7};
    uint16_t out[8] = {};
    SY3300SamplesToCodes(in, out, 8);
    const uint16_t expected[] = {0, 0, 0, 2047, 4095, 4095, 4095, 2054};
    EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
}

}  // namespace
