// The generator-card driver API (Wavelink): the tgen_ functions through which
// the arbitrary-waveform generator boards are driven, and the 56-byte
// per-channel record exchanged with the driver.
//
// The driver is not part of this program and may be absent: nothing links
// against it. Callers reach it through a binding table resolved by name on
// first use (see hardware/genctrl/wavelink.h).
//
// Boards are numbered from 1. Results that report status are 16-bit words.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef QX_STDCALL
#define QX_STDCALL
#endif

// One generator output channel, 56 bytes, little endian. The words named
// here are the ones the program reads or writes; the other bytes belong to
// the driver and are passed through unchanged.
struct tgen_driver_info_type {
    uint8_t driver0[6];          // 0  driver data
    int16_t output_offset;       // 6  output offset in mV (set by the generator card object)
    uint8_t driver8[4];          // 8  driver data
    uint16_t generate_mode;      // 12 generation mode (default 2)
    uint16_t sample_rate;        // 14 sample-rate value (default 20)
    uint16_t sample_multiplier;  // 16 3 MHz for the first channel, 5 external clock for others
    uint16_t outer_loop_count;   // 18 outer loop (burst) count (default 0)
    uint8_t driver20[4];         // 20 driver data
    uint16_t board_type;         // 24 1024 SY3300, 2048 SY7700, 4096 SYK10
    uint16_t output_gain;        // 26 output gain (range) code (default 3)
    uint16_t output_filter;      // 28 output filter code (default 0)
    uint16_t trigger_source;     // 30 1 = start by software trigger (default 1), 0 external
    uint16_t trigger_word2;      // 32 (default 0)
    uint16_t trigger_word3;      // 34 (default 1)
    uint16_t trigger_word4;      // 36 (default 192)
    uint8_t driver38[10];        // 38 driver data
    uint16_t sync_out;           // 48 sync output setting
    uint8_t driver50[4];         // 50 driver data
    uint16_t generation_kind;    // 54 0 triggered, 3 continuous, 4 burst (set by the card object)
};
static_assert(sizeof(tgen_driver_info_type) == 56);
static_assert(alignof(tgen_driver_info_type) == 2);
static_assert(offsetof(tgen_driver_info_type, output_offset) == 6);
static_assert(offsetof(tgen_driver_info_type, generate_mode) == 12);
static_assert(offsetof(tgen_driver_info_type, sample_rate) == 14);
static_assert(offsetof(tgen_driver_info_type, sample_multiplier) == 16);
static_assert(offsetof(tgen_driver_info_type, outer_loop_count) == 18);
static_assert(offsetof(tgen_driver_info_type, board_type) == 24);
static_assert(offsetof(tgen_driver_info_type, output_gain) == 26);
static_assert(offsetof(tgen_driver_info_type, output_filter) == 28);
static_assert(offsetof(tgen_driver_info_type, trigger_source) == 30);
static_assert(offsetof(tgen_driver_info_type, trigger_word2) == 32);
static_assert(offsetof(tgen_driver_info_type, trigger_word3) == 34);
static_assert(offsetof(tgen_driver_info_type, trigger_word4) == 36);
static_assert(offsetof(tgen_driver_info_type, sync_out) == 48);
static_assert(offsetof(tgen_driver_info_type, generation_kind) == 54);

namespace tgen {

// Generator board types (also the bits of the generator table masks).
inline constexpr uint16_t kBoardSY3300 = 1024;
inline constexpr uint16_t kBoardSY7700 = 2048;
inline constexpr uint16_t kBoardSYK10 = 4096;

// Size of the buffer the configuration file is read into.
inline constexpr std::size_t kConfigBufferBytes = 128;

}  // namespace tgen

// ---------------------------------------------------------------------------
// The functions, one list from which the prototypes, the pointer types and
// the binding table are generated.
// X(result, name, (parameters), (argument names))
// ---------------------------------------------------------------------------
#define QX_TGEN_DRIVER_FUNCTIONS(X)                                                                               \
    X(int16_t, tgen_read_config_file, (const char* path, void* buffer), (path, buffer))                           \
    X(int16_t, tgen_set_independent_operation, (int16_t flag), (flag))                                            \
    X(int16_t, tgen_driver_initialize, (void* buffer, uint16_t option), (buffer, option))                         \
    X(int16_t, tgen_select_board, (int16_t board), (board))                                                       \
    X(int16_t, tgen_get_driver_info, (tgen_driver_info_type * record), (record))                                  \
    X(int16_t, tgen_abort, (void), ())                                                                            \
    X(int16_t, tgen_generate_mode, (uint16_t mode, uint16_t rate, uint16_t multiplier), (mode, rate, multiplier)) \
    X(int16_t, tgen_output_control, (uint16_t gain, uint16_t filter), (gain, filter))                             \
    X(int16_t, tgen_trigger_control, (uint16_t source, uint16_t word2, uint16_t word3, uint16_t word4),           \
      (source, word2, word3, word4))                                                                              \
    X(int16_t, tgen_set_outer_loop_counter, (uint16_t count), (count))                                            \
    X(int16_t, tgen_set_sync_out, (uint16_t setting), (setting))                                                  \
    X(int16_t, tgen_load_vram_from_buffer, (int32_t count, const uint16_t* codes, int16_t a, int16_t b),          \
      (count, codes, a, b))                                                                                       \
    X(int16_t, tgen_dump_data, (void), ())                                                                        \
    X(int16_t, tgen_software_trigger, (void), ())

#define QX_TGEN_POINTER_TYPE(ret, name, params, args) using name##_fn = ret(QX_STDCALL*) params;
QX_TGEN_DRIVER_FUNCTIONS(QX_TGEN_POINTER_TYPE)
#undef QX_TGEN_POINTER_TYPE

// The binding table: one pointer per function.
struct tgen_function_table {
#define QX_TGEN_TABLE_MEMBER(ret, name, params, args) name##_fn name = nullptr;
    QX_TGEN_DRIVER_FUNCTIONS(QX_TGEN_TABLE_MEMBER)
#undef QX_TGEN_TABLE_MEMBER
};
