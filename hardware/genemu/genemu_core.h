// The generator emulator's core: the simulated generator boards (their
// 56-byte records, waveform memory and run state) and the calls of the
// generator-driver API applied to them. No thread, no timing, no output:
// the boards hold what a real board would play. The exported library
// (mockgen.cpp) serialises every call with one lock; the core itself is
// single-threaded.
#pragma once

#include "hardware/include/tgen_driver_api.h"

#include <cstdint>
#include <vector>

namespace genemu {

// The generator's waveform memory, in codes.
inline constexpr int32_t kMaxCodes = 16'777'216;
// The largest code a board accepts (12 bits).
inline constexpr uint16_t kMaxCode = 4095;

enum class RunState : int32_t { Stopped = 0, Armed = 1, Running = 2 };

// What a board holds, as the test seam reports it.
struct BoardState {
    tgen_driver_info_type record{};
    RunState state = RunState::Stopped;
    int32_t codes = 0;     // codes held in the waveform memory
    int32_t loads = 0;     // accepted tgen_load_vram_from_buffer calls
    int32_t starts = 0;    // tgen_dump_data calls (the board armed)
    int32_t triggers = 0;  // tgen_software_trigger calls that started an armed board
    int32_t aborts = 0;    // tgen_abort calls
};

class Core {
public:
    Core();

    // The boards detection will find: `count` (0..8) boards of the given
    // types (nullptr or 0 entries: SY3300). Resets every board.
    void setBoards(int count, const uint16_t* types);
    // Back to one SY3300 board, nothing initialised.
    void reset();

    int16_t readConfigFile(const char* path, void* buffer);
    int16_t setIndependentOperation(int16_t flag);
    int16_t initialize(void* buffer, uint16_t option);
    int16_t selectBoard(int16_t board);
    int16_t getDriverInfo(tgen_driver_info_type* record) const;
    int16_t abort();
    int16_t generateMode(uint16_t mode, uint16_t rate, uint16_t multiplier);
    int16_t outputControl(uint16_t gain, uint16_t filter);
    int16_t triggerControl(uint16_t source, uint16_t word2, uint16_t word3, uint16_t word4);
    int16_t setOuterLoopCounter(uint16_t count);
    int16_t setSyncOut(uint16_t setting);
    int16_t loadVram(int32_t count, const uint16_t* codes, int16_t a, int16_t b);
    int16_t dumpData();
    int16_t softwareTrigger();

    // Test seam: false for a board number outside 1..count.
    bool boardState(int board, BoardState& out) const;
    // Copies at most `max` codes of the board's memory; the number copied,
    // -1 for a bad board.
    int32_t readVram(int board, uint16_t* codes, int32_t max) const;

    int boardCount() const { return static_cast<int>(boards_.size()); }
    int selected() const { return selected_; }
    bool independent() const { return independent_ != 0; }

private:
    struct Board {
        BoardState state;
        std::vector<uint16_t> vram;
    };
    Board* current();
    static tgen_driver_info_type defaultRecord(uint16_t type);

    std::vector<Board> boards_;
    int selected_ = 1;
    int16_t independent_ = 0;
};

}  // namespace genemu
