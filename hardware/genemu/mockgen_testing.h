// Test seam of the generator emulator (libmockgen). Not part of the
// generator-driver API: the lazy binding hands the board count through
// qx_mockgen_set_boards before the first driver call; tests read what the
// boards hold.
#pragma once

#include "hardware/include/tgen_driver_api.h"

#include <cstdint>

extern "C" {

// What a board holds: the record as last configured, the run state
// (0 stopped, 1 armed, 2 running), the codes held and the counts of calls.
struct qx_mockgen_state {
    tgen_driver_info_type record;
    int32_t state;
    int32_t codes;
    int32_t loads;
    int32_t starts;
    int32_t triggers;
    int32_t aborts;
};

// `count` (0..8) boards of the given board types (nullptr: all SY3300);
// every board starts afresh.
__attribute__((visibility("default"))) void qx_mockgen_set_boards(int32_t count, const uint16_t* types);
// 0 and the board's state in `out`; -1 for a bad board or a null `out`.
__attribute__((visibility("default"))) int32_t qx_mockgen_board_state(int32_t board, qx_mockgen_state* out);
// Copies at most `max` codes of the board's waveform memory; the number
// copied, -1 for a bad board.
__attribute__((visibility("default"))) int32_t qx_mockgen_read_vram(int32_t board, uint16_t* codes, int32_t max);
// One SY3300 board, nothing configured.
__attribute__((visibility("default"))) void qx_mockgen_reset(void);

}  // extern "C"

using qx_mockgen_set_boards_fn = void (*)(int32_t, const uint16_t*);
using qx_mockgen_board_state_fn = int32_t (*)(int32_t, qx_mockgen_state*);
using qx_mockgen_read_vram_fn = int32_t (*)(int32_t, uint16_t*, int32_t);
using qx_mockgen_reset_fn = void (*)(void);
