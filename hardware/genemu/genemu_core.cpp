/*
 * Simulates generator boards by storing what each driver call sets and counting loads, starts,
 * triggers and aborts. Settings, waveform loads and run control act on the selected board and
 * return -1 when there is none. A waveform normally plays by selecting a board, setting it up,
 * loading codes, arming with dumpData and then calling softwareTrigger; only that last step checks
 * the state left by an earlier one.
 */
#include "hardware/genemu/genemu_core.h"

#include "hardware/include/tarn_config_file.h"

#include <algorithm>
#include <cstring>

namespace genemu {

namespace {
constexpr int kMaxBoards = 8;
}

Core::Core() { reset(); }

tgen_driver_info_type Core::defaultRecord(uint16_t type)
{
    // Fields not set below stay zero. Trigger source 1 is the one softwareTrigger accepts, so a
    // board with default settings starts once it is armed.
    tgen_driver_info_type r{};
    r.generate_mode = 2;
    r.sample_rate = 20;
    r.sample_multiplier = 3;
    r.outer_loop_count = 0;
    r.board_type = type ? type : tgen::kBoardSY3300;
    r.output_gain = 3;
    r.output_filter = 0;
    r.trigger_source = 1;
    r.trigger_word2 = 0;
    r.trigger_word3 = 1;
    r.trigger_word4 = 192;
    return r;
}

void Core::setBoards(int count, const uint16_t* types)
{
    // A count of 12 gives 8 boards and -3 gives none. With no boards, selected_ is still 1, which
    // current() rejects.
    count = std::clamp(count, 0, kMaxBoards);
    boards_.assign(static_cast<size_t>(count), Board{});
    // A non-null types must hold at least as many entries as the clamped count.
    for (int i = 0; i < count; ++i)
        boards_[static_cast<size_t>(i)].state.record = defaultRecord(types ? types[i] : 0);
    selected_ = 1;
}

void Core::reset()
{
    setBoards(1, nullptr);
    // setBoards leaves this flag alone, so it is cleared here.
    independent_ = 0;
}

// The pointer is good only until setBoards next rebuilds the vector.
Core::Board* Core::current()
{
    if (selected_ < 1 || selected_ > boardCount())
        return nullptr;
    return &boards_[static_cast<size_t>(selected_ - 1)];
}

int16_t Core::readConfigFile(const char* path, void* buffer)
{
    if (!buffer)
        return tarn::kCfgOpenFailed;
    // The caller's buffer is the driver's configuration buffer, 128 bytes.
    return tarn::readConfigFile(path, buffer);
}

int16_t Core::setIndependentOperation(int16_t flag)
{
    independent_ = flag;
    return 0;
}

int16_t Core::initialize(void* buffer, uint16_t option)
{
    (void)buffer;  // the emulator ignores the configuration's contents
    (void)option;
    // Only the run state is cleared; records, waveform memory and counters survive. The return
    // value is the number of boards, not a zero status.
    for (Board& b : boards_) {
        b.state.state = RunState::Stopped;
    }
    selected_ = 1;
    return static_cast<int16_t>(boardCount());
}

int16_t Core::selectBoard(int16_t board)
{
    // A refused number leaves the earlier selection in force. Success returns the board number, so
    // callers must not test for 0.
    if (board < 1 || board > boardCount())
        return -1;
    selected_ = board;
    return board;
}

int16_t Core::getDriverInfo(tgen_driver_info_type* record) const
{
    if (!record || selected_ < 1 || selected_ > boardCount())
        return -1;
    *record = boards_[static_cast<size_t>(selected_ - 1)].state.record;
    return 0;
}

int16_t Core::abort()
{
    Board* b = current();
    if (!b)
        return -1;
    b->state.state = RunState::Stopped;
    ++b->state.aborts;
    return 0;
}

int16_t Core::generateMode(uint16_t mode, uint16_t rate, uint16_t multiplier)
{
    Board* b = current();
    if (!b)
        return -1;
    b->state.record.generate_mode = mode;
    b->state.record.sample_rate = rate;
    b->state.record.sample_multiplier = multiplier;
    return 0;
}

int16_t Core::outputControl(uint16_t gain, uint16_t filter)
{
    Board* b = current();
    if (!b)
        return -1;
    b->state.record.output_gain = gain;
    b->state.record.output_filter = filter;
    return 0;
}

int16_t Core::triggerControl(uint16_t source, uint16_t word2, uint16_t word3, uint16_t word4)
{
    Board* b = current();
    if (!b)
        return -1;
    b->state.record.trigger_source = source;
    b->state.record.trigger_word2 = word2;
    b->state.record.trigger_word3 = word3;
    b->state.record.trigger_word4 = word4;
    return 0;
}

int16_t Core::setOuterLoopCounter(uint16_t count)
{
    Board* b = current();
    if (!b)
        return -1;
    b->state.record.outer_loop_count = count;
    return 0;
}

int16_t Core::setSyncOut(uint16_t setting)
{
    Board* b = current();
    if (!b)
        return -1;
    b->state.record.sync_out = setting;
    return 0;
}

int16_t Core::loadVram(int32_t count, const uint16_t* codes, int16_t a, int16_t b)
{
    (void)a;
    (void)b;
    Board* board = current();
    // The count must be a multiple of 4: 1024 is accepted, 1022 refused. A count of 0 needs no
    // buffer, empties the memory and still counts as a load.
    if (!board || count < 0 || count > kMaxCodes || count % 4 != 0 || (count > 0 && !codes))
        return -1;
    // The whole buffer is checked before anything is stored, so a single code of 4096 refuses the
    // load and keeps the previous waveform and counters.
    if (std::any_of(codes, codes + count, [](uint16_t c) { return c > kMaxCode; }))
        return -1;
    board->vram.assign(codes, codes + count);
    board->state.codes = count;
    ++board->state.loads;
    return 0;
}

int16_t Core::dumpData()
{
    Board* b = current();
    if (!b)
        return -1;
    // Arms from any state, so a running board goes back to Armed and needs a new trigger.
    b->state.state = RunState::Armed;
    ++b->state.starts;
    return 0;
}

int16_t Core::softwareTrigger()
{
    Board* b = current();
    if (!b)
        return -1;
    // Only a board armed for the software trigger starts; one set to an
    // external trigger waits for a signal that is never emulated.
    if (b->state.state == RunState::Armed && b->state.record.trigger_source == 1) {
        b->state.state = RunState::Running;
        ++b->state.triggers;
    }
    // Also 0 when nothing started; only the state and the triggers counter show whether the board
    // began to run.
    return 0;
}

bool Core::boardState(int board, BoardState& out) const
{
    if (board < 1 || board > boardCount())
        return false;
    out = boards_[static_cast<size_t>(board - 1)].state;
    return true;
}

int32_t Core::readVram(int board, uint16_t* codes, int32_t max) const
{
    if (board < 1 || board > boardCount() || max < 0 || (max > 0 && !codes))
        return -1;
    const std::vector<uint16_t>& v = boards_[static_cast<size_t>(board - 1)].vram;
    // With 1024 codes held, a max of 100 copies 100 and a max of 5000 copies 1024. A max of 0
    // returns 0, not the size held.
    const int32_t n = std::min<int32_t>(max, static_cast<int32_t>(v.size()));
    std::copy_n(v.data(), n, codes);
    return n;
}

}  // namespace genemu
