// The card-driver API: the one flat function interface through which every
// digitizer card is driven. The card emulator (libmockcard), the driver
// switcher (librelay) and the hardware driver (libcardlink) all serve it, and
// every caller binds it through this header, so that each library and each
// caller agrees on every prototype, argument width and result width.
//
// Conventions
// - Every entry is a plain extern "C" function without name decoration.
//   QX_STDCALL is kept as a marker of the driver calling convention; on this
//   platform it is empty.
// - Results that report status are 16-bit words (int16_t). They must be
//   declared int16_t by every caller: on x86-64 a 16-bit result leaves the
//   upper register bits undefined, so a caller that assumed "int" would read
//   garbage.
// - Boards are numbered from 1 (board 1 is the master); channels are 1 and 2.
// - A configuration call never refuses outright: an invalid argument is
//   replaced by a fallback, the detail is stored in the board's error word
//   ((class << 8) | detail) and the call returns 0; 1 means every argument
//   was accepted.
// - Sample codes are signed 16-bit; voltage = (zero_code - code) /
//   half_scale_code x half range, so higher voltages give lower codes.
#pragma once

#include <cstddef>
#include <cstdint>

#define QX_STDCALL
#define QX_DRIVER_EXPORT __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// The card configuration record. Exactly 140 bytes, little endian, natural
// alignment; it crosses every library boundary and is copied byte for byte.
// ---------------------------------------------------------------------------
struct tarn_driver_info_type {
    uint16_t reserved0;             // 0x00 not interpreted
    uint16_t reserved1;             // 0x02 not interpreted
    uint16_t board_type;            // 0x04 board type code; 0xFFFF = emulated board
    uint8_t align0[2];              // 0x06
    uint32_t max_memory;            // 0x08 sample memory of the board, in samples
    uint32_t depth;                 // 0x0C memory of one channel: max_memory >> (mode - 1)
    uint16_t reserved2;             // 0x10 not interpreted
    uint16_t mode;                  // 0x12 capture mode: 1 single channel, 2 dual
    uint16_t chan1_input;           // 0x14 input word of channel 1, stored as given
    uint16_t chan2_input;           // 0x16 input word of channel 2
    uint16_t sample_rate;           // 0x18 rate value, scaled by the multiplier
    uint16_t sample_multiplier;     // 0x1A 1 Hz, 2 kHz, 3 MHz, 4 GHz, 5 external clock
    uint16_t chan1_coupling;        // 0x1C coupling code 1 or 2
    uint16_t chan2_coupling;        // 0x1E
    uint16_t ext_coupling;          // 0x20 external-trigger coupling word
    uint16_t chan1_range;           // 0x22 range code; low four bits index the range table
    uint16_t chan2_range;           // 0x24
    uint16_t ext_gain;              // 0x26 external-trigger range code, 1 or 3
    uint32_t trigger_depth;         // 0x28 post-trigger samples
    uint16_t trigger_level;         // 0x2C engine 1 level, 8-bit code, 128 = centre
    uint16_t trigger_slope;         // 0x2E engine 1 slope: 1 rising, 2 falling
    uint16_t trigger_source;        // 0x30 engine 1 source: 1 ch 1, 2 ch 2, 4 external, 5 none
    uint16_t depth_granularity;     // 0x32 step in which depths are counted
    uint16_t multiple_record;       // 0x34 0 off, nonzero on
    int16_t sample_offset;          // 0x36 (formerly reserved3) signed sample offset, read by
                                    //      the card-memory readers and the signal files
    uint16_t sample_resolution;     // 0x38 (formerly reserved4) sample resolution
    uint16_t sample_bits;           // 0x3A converter bits; 8 = 8-bit trigger levels
    uint16_t reserved5;             // 0x3C not interpreted
    uint8_t align1[2];              // 0x3E
    float reserved_rate;            // 0x40 not interpreted
    float sample_rate_hz;           // 0x44 sample rate in hertz
    uint32_t reserved6;             // 0x48 not interpreted
    uint16_t trigger2_level;        // 0x4C engine 2 level
    uint16_t trigger2_slope;        // 0x4E engine 2 slope
    uint16_t trigger2_source;       // 0x50 engine 2 source
    uint16_t chan1_range_bit;       // 0x52 range modifier, 0 or 16 (bit 4 of the gain word)
    uint16_t chan2_range_bit;       // 0x54
    uint16_t reserved7;             // 0x56 not interpreted
    uint16_t reserved8;             // 0x58 not interpreted
    uint16_t version;               // 0x5A board version word
    uint32_t options;               // 0x5C option bits; 0x800 external clock offered,
                                    //      0x80 slave channels join pattern triggering
    uint16_t reserved9;             // 0x60 not interpreted
    uint8_t align2[2];              // 0x62
    int32_t zero_code;              // 0x64 sample code of zero volts
    int32_t half_scale_code;        // 0x68 codes in half the input range
    uint16_t chan1_impedance;       // 0x6C impedance code, 0 or 128 (bit 7 of the gain word)
    uint16_t chan2_impedance;       // 0x6E
    uint32_t record_count;          // 0x70 records of a multiple-record capture
    uint32_t rt_mode;               // 0x74 real-time mode requested (nonzero)
    uint16_t reserved10;            // 0x78 not interpreted
    uint16_t trigger_sensitivity;   // 0x7A engine 1 sensitivity
    uint16_t trigger_bandwidth;     // 0x7C engine 1 bandwidth (filter) code
    uint16_t trigger2_sensitivity;  // 0x7E engine 2 sensitivity
    uint16_t trigger2_bandwidth;    // 0x80 engine 2 bandwidth code
    uint16_t reserved11;            // 0x82 not interpreted
    uint16_t board_number;          // 0x84 (formerly reserved12) board number used by the
                                    //      multiple-record address refinement
    uint8_t reserved13[6];          // 0x86 not interpreted
};

static_assert(sizeof(tarn_driver_info_type) == 140);
static_assert(alignof(tarn_driver_info_type) == 4);
static_assert(offsetof(tarn_driver_info_type, reserved0) == 0x00);
static_assert(offsetof(tarn_driver_info_type, reserved1) == 0x02);
static_assert(offsetof(tarn_driver_info_type, board_type) == 0x04);
static_assert(offsetof(tarn_driver_info_type, align0) == 0x06);
static_assert(offsetof(tarn_driver_info_type, max_memory) == 0x08);
static_assert(offsetof(tarn_driver_info_type, depth) == 0x0C);
static_assert(offsetof(tarn_driver_info_type, reserved2) == 0x10);
static_assert(offsetof(tarn_driver_info_type, mode) == 0x12);
static_assert(offsetof(tarn_driver_info_type, chan1_input) == 0x14);
static_assert(offsetof(tarn_driver_info_type, chan2_input) == 0x16);
static_assert(offsetof(tarn_driver_info_type, sample_rate) == 0x18);
static_assert(offsetof(tarn_driver_info_type, sample_multiplier) == 0x1A);
static_assert(offsetof(tarn_driver_info_type, chan1_coupling) == 0x1C);
static_assert(offsetof(tarn_driver_info_type, chan2_coupling) == 0x1E);
static_assert(offsetof(tarn_driver_info_type, ext_coupling) == 0x20);
static_assert(offsetof(tarn_driver_info_type, chan1_range) == 0x22);
static_assert(offsetof(tarn_driver_info_type, chan2_range) == 0x24);
static_assert(offsetof(tarn_driver_info_type, ext_gain) == 0x26);
static_assert(offsetof(tarn_driver_info_type, trigger_depth) == 0x28);
static_assert(offsetof(tarn_driver_info_type, trigger_level) == 0x2C);
static_assert(offsetof(tarn_driver_info_type, trigger_slope) == 0x2E);
static_assert(offsetof(tarn_driver_info_type, trigger_source) == 0x30);
static_assert(offsetof(tarn_driver_info_type, depth_granularity) == 0x32);
static_assert(offsetof(tarn_driver_info_type, multiple_record) == 0x34);
static_assert(offsetof(tarn_driver_info_type, sample_offset) == 0x36);
static_assert(offsetof(tarn_driver_info_type, sample_resolution) == 0x38);
static_assert(offsetof(tarn_driver_info_type, sample_bits) == 0x3A);
static_assert(offsetof(tarn_driver_info_type, reserved5) == 0x3C);
static_assert(offsetof(tarn_driver_info_type, align1) == 0x3E);
static_assert(offsetof(tarn_driver_info_type, reserved_rate) == 0x40);
static_assert(offsetof(tarn_driver_info_type, sample_rate_hz) == 0x44);
static_assert(offsetof(tarn_driver_info_type, reserved6) == 0x48);
static_assert(offsetof(tarn_driver_info_type, trigger2_level) == 0x4C);
static_assert(offsetof(tarn_driver_info_type, trigger2_slope) == 0x4E);
static_assert(offsetof(tarn_driver_info_type, trigger2_source) == 0x50);
static_assert(offsetof(tarn_driver_info_type, chan1_range_bit) == 0x52);
static_assert(offsetof(tarn_driver_info_type, chan2_range_bit) == 0x54);
static_assert(offsetof(tarn_driver_info_type, reserved7) == 0x56);
static_assert(offsetof(tarn_driver_info_type, reserved8) == 0x58);
static_assert(offsetof(tarn_driver_info_type, version) == 0x5A);
static_assert(offsetof(tarn_driver_info_type, options) == 0x5C);
static_assert(offsetof(tarn_driver_info_type, reserved9) == 0x60);
static_assert(offsetof(tarn_driver_info_type, align2) == 0x62);
static_assert(offsetof(tarn_driver_info_type, zero_code) == 0x64);
static_assert(offsetof(tarn_driver_info_type, half_scale_code) == 0x68);
static_assert(offsetof(tarn_driver_info_type, chan1_impedance) == 0x6C);
static_assert(offsetof(tarn_driver_info_type, chan2_impedance) == 0x6E);
static_assert(offsetof(tarn_driver_info_type, record_count) == 0x70);
static_assert(offsetof(tarn_driver_info_type, rt_mode) == 0x74);
static_assert(offsetof(tarn_driver_info_type, reserved10) == 0x78);
static_assert(offsetof(tarn_driver_info_type, trigger_sensitivity) == 0x7A);
static_assert(offsetof(tarn_driver_info_type, trigger_bandwidth) == 0x7C);
static_assert(offsetof(tarn_driver_info_type, trigger2_sensitivity) == 0x7E);
static_assert(offsetof(tarn_driver_info_type, trigger2_bandwidth) == 0x80);
static_assert(offsetof(tarn_driver_info_type, reserved11) == 0x82);
static_assert(offsetof(tarn_driver_info_type, board_number) == 0x84);
static_assert(offsetof(tarn_driver_info_type, reserved13) == 0x86);

// The 80-byte time-stamp unit description filled by tmb_get_board_info.
// Its first word is the unit type: 0 or 0xFFFF none, 1 or 2 a unit.
struct tmb_board_info_type {
    uint16_t unit_type;
    uint8_t rest[78];
};
static_assert(sizeof(tmb_board_info_type) == 80);

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
namespace tarn {

inline constexpr uint32_t kDriverInfoSize = 140;

// Board type codes the capability rules distinguish.
inline constexpr uint16_t kBoardTypeEmulated = 0xFFFF;
inline constexpr uint16_t kBoardTypeDemo = 0x1006;  // 4102, the board the emulator imitates

// A driver that runs in the program's process may offer this named event
// (an auto-reset event of the process's named objects): it is set after
// every change of what tarn_triggered or tarn_busy answer, so that a
// caller can sleep on it between two polls instead of polling blind. The
// emulator offers it; a driver without it is polled.
inline constexpr const char* kStateChangeEventName = "Tarn_Driver_State_Change";

// Option word of tarn_driver_initialize that asks the emulator for two boards.
inline constexpr uint16_t kTwoBoardOption = 0xFFFF;

// Option bits of the record.
inline constexpr uint32_t kOptionExternalClock = 0x800;
inline constexpr uint32_t kOptionSlavePatternTrigger = 0x80;

// Trigger sources and slopes (driver codes).
inline constexpr uint16_t kSourceChannel1 = 1;
inline constexpr uint16_t kSourceChannel2 = 2;
inline constexpr uint16_t kSourceExternal = 4;
inline constexpr uint16_t kSourceNone = 5;
inline constexpr uint16_t kSlopePositive = 1;
inline constexpr uint16_t kSlopeNegative = 2;

// Sample-rate multipliers.
inline constexpr uint16_t kMultHz = 1;
inline constexpr uint16_t kMultKHz = 2;
inline constexpr uint16_t kMultMHz = 3;
inline constexpr uint16_t kMultGHz = 4;
inline constexpr uint16_t kMultExternal = 5;

// Error details of the emulated board (error class 0).
inline constexpr uint16_t kErrCaptureMode = 2;
inline constexpr uint16_t kErrSampleRate = 4;
inline constexpr uint16_t kErrCoupling = 5;
inline constexpr uint16_t kErrChannel = 6;
inline constexpr uint16_t kErrRange = 7;
inline constexpr uint16_t kErrTriggerDepth = 8;
inline constexpr uint16_t kErrTriggerSlope = 10;
inline constexpr uint16_t kErrTriggerSource = 11;

constexpr uint16_t makeErrorWord(unsigned cls, unsigned detail)
{
    return static_cast<uint16_t>(((cls & 0xFF) << 8) | (detail & 0xFF));
}

// Results of tarn_read_config_file.
inline constexpr int16_t kCfgAbsent = -1;
inline constexpr int16_t kCfgOpenFailed = -2;
inline constexpr int16_t kCfgLengthUnknown = -3;
inline constexpr int16_t kCfgNotWordMultiple = -4;
inline constexpr int16_t kCfgTooLong = -5;
inline constexpr int16_t kCfgReadFailed = -6;
inline constexpr int16_t kCfgCloseFailed = -7;

// Sizes of the configuration file and of the buffer it is read into.
inline constexpr size_t kConfigFileMaxBytes = 64;
inline constexpr size_t kConfigBufferBytes = 128;
// tarn_get_config_filename writes at most this many bytes (directory of at
// most 259 characters, separator, file name, terminator).
inline constexpr size_t kConfigDirMax = 259;
inline constexpr size_t kConfigNameBufferBytes = 260 + 13;

// The configuration file names, in the settings folder that stands in for
// the Windows directory.
inline constexpr const char* kCardConfigFileName = "quillsca.inc";
inline constexpr const char* kGeneratorConfigFileName = "tarn_gen.inc";

}  // namespace tarn

// ---------------------------------------------------------------------------
// The functions. One list, from which every prototype, every function-pointer
// type, Relay's forwarders and the exports of the emulator are generated.
//
// X(result, name, (parameters), (argument names), relay ordinal, kind)
//   relay ordinal: the export ordinal of the driver switcher (0: not
//   forwarded by it);
//   kind: F forwarded unchanged, S forwarded by a hand-written forwarder
//   (it loads or unloads the driver), N not forwarded.
// ---------------------------------------------------------------------------
#define QX_TARN_DRIVER_FUNCTIONS(X)                                                                                    \
    /* set-up and removal */                                                                                           \
    X(int16_t, tarn_driver_initialize, (void* config, uint16_t option), (config, option), 11, S)                       \
    X(int16_t, tarn_driver_remove, (void), (), 46, S)                                                                  \
    X(int16_t, tarn_get_boards_found, (void), (), 18, F)                                                               \
    X(int16_t, tarn_select_board, (int16_t board), (board), 36, F)                                                     \
    X(int16_t, tarn_get_driver_info, (tarn_driver_info_type * info), (info), 16, F)                                    \
    X(int16_t, tarn_get_driver_info_structure,                                                                         \
      (uint16_t * a, uint16_t * b, uint16_t * board_type, uint32_t * d, uint32_t * size), (a, b, board_type, d, size), \
      17, F)                                                                                                           \
    X(int16_t, tarn_get_error_code, (void), (), 0, N)                                                                  \
    X(int16_t, tarn_make_error_code, (int16_t cls, int16_t detail), (cls, detail), 0, N)                               \
    X(int16_t, tarn_get_config_filename, (char* buffer), (buffer), 15, F)                                              \
    X(int16_t, tarn_read_config_file, (const char* name, void* buffer), (name, buffer), 33, S)                         \
    X(int16_t, tarn_need_ram, (int16_t flag), (flag), 29, F)                                                           \
    X(int16_t, tarn_set_independant_operation, (int16_t flag), (flag), 39, F)                                          \
    X(int16_t, tarn_get_independant_operation, (void), (), 47, F)                                                      \
    X(int16_t, tarn_power_control, (int16_t state), (state), 49, F)                                                    \
    X(int16_t, tarn_read_cal_table, (const char* name), (name), 50, F)                                                 \
    X(int16_t, tarn_use_cal_table, (int16_t flag), (flag), 48, F)                                                      \
    X(int16_t, tarn_offset_adjust, (int16_t channel, int16_t value), (channel, value), 31, F)                          \
    X(int16_t, tarn_set_ext_clock_variables, (uint16_t mode, uint16_t word, float clock), (mode, word, clock), 38, F)  \
    X(char*, tarn_board_type_size_to_text,                                                                             \
      (char* text, int16_t length, int16_t flags, int16_t board, uint16_t* type, uint32_t* options, uint16_t* version, \
       uint32_t* memory),                                                                                              \
      (text, length, flags, board, type, options, version, memory), 55, F)                                             \
    X(char*, tarn_support_to_text, (char* text, int16_t length, uint16_t type_mask), (text, length, type_mask), 0, N)  \
    /* configuration */                                                                                                \
    X(int16_t, tarn_capture_mode, (int16_t mode, int16_t rate, int16_t multiplier), (mode, rate, multiplier), 7, F)    \
    X(int16_t, tarn_input_control, (int16_t channel, int16_t input, int16_t coupling, int16_t gain),                   \
      (channel, input, coupling, gain), 22, F)                                                                         \
    X(int16_t, tarn_trigger_control_2,                                                                                 \
      (int16_t source1, int16_t source2, int16_t ext_coupling, int16_t ext_range, int16_t slope1, int16_t slope2,      \
       int16_t level1, int16_t level2, uint32_t depth, int16_t unused1, int16_t unused2),                              \
      (source1, source2, ext_coupling, ext_range, slope1, slope2, level1, level2, depth, unused1, unused2), 41, F)     \
    X(int16_t, tarn_trigger_control,                                                                                   \
      (int16_t source, int16_t ext_coupling, int16_t ext_range, int16_t slope, int16_t level, uint32_t depth),         \
      (source, ext_coupling, ext_range, slope, level, depth), 0, N)                                                    \
    X(int16_t, tarn_multiple_record, (int16_t on), (on), 23, F)                                                        \
    X(int16_t, tarn_multiple_record_acquisitions, (int16_t count), (count), 24, F)                                     \
    X(int32_t, tarn_multiple_record_acquisitions_32, (int32_t count), (count), 25, F)                                  \
    X(int16_t, tarn_detect_multiple_record, (void), (), 12, F)                                                         \
    X(int16_t, tarn_set_delay_trigger, (int16_t flag, uint16_t delay), (flag, delay), 34, F)                           \
    X(int32_t, tarn_delay_trigger_32, (int16_t unused1, uint32_t * delay, uint32_t * unused2),                         \
      (unused1, delay, unused2), 56, F)                                                                                \
    X(int32_t, tarn_set_trigger_view_offset, (int32_t offset), (offset), 0, N)                                         \
    X(int16_t, tarn_set_records,                                                                                       \
      (uint16_t * table, int16_t index, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4),                           \
      (table, index, v1, v2, v3, v4), 35, F)                                                                           \
    X(int16_t, tarn_get_records,                                                                                       \
      (const uint16_t* table, int16_t index, uint16_t* v1, uint16_t* v2, uint16_t* v3, uint16_t* v4),                  \
      (table, index, v1, v2, v3, v4), 0, N)                                                                            \
    /* capture control */                                                                                              \
    X(int16_t, tarn_start_capture, (int16_t start_mode), (start_mode), 37, F)                                          \
    X(int16_t, tarn_board_start_capture, (int16_t board, int16_t start_mode), (board, start_mode), 51, F)              \
    X(int16_t, tarn_initialize_start_capture, (int16_t mode), (mode), 21, F)                                           \
    X(int16_t, tarn_busy, (void), (), 6, F)                                                                            \
    X(int16_t, tarn_triggered, (void), (), 40, F)                                                                      \
    X(int16_t, tarn_abort, (void), (), 57, F)                                                                          \
    X(int16_t, tarn_abort_capture, (int16_t board), (board), 5, F)                                                     \
    X(int16_t, tarn_board_abort_capture, (int16_t board), (board), 52, F)                                              \
    X(int16_t, tarn_force_capture, (int16_t source), (source), 14, F)                                                  \
    X(int16_t, tarn_software_trigger, (void), (), 0, N)                                                                \
    X(int16_t, tarn_board_force_capture, (int16_t board), (board), 53, F)                                              \
    /* addresses */                                                                                                    \
    X(int16_t, tarn_calculate_addresses,                                                                               \
      (int16_t channel, uint32_t mode, float period, uint32_t* trigger, uint32_t* start, uint32_t* end),               \
      (channel, mode, period, trigger, start, end), 8, F)                                                              \
    X(int32_t, tarn_calculate_mr_addresses,                                                                            \
      (int32_t record, uint16_t board_type, uint32_t record_size, uint32_t memory_size, int16_t word, uint32_t mode,   \
       float period, uint32_t* trigger, uint32_t* start, uint32_t* end),                                               \
      (record, board_type, record_size, memory_size, word, mode, period, trigger, start, end), 9, F)                   \
    X(int32_t, tarn_calculate_mra_addresses,                                                                           \
      (uint16_t board_type, uint16_t version, uint16_t board_channel, uint32_t mode, float period, uint32_t* trigger,  \
       uint32_t* start, uint32_t* end, int32_t sample),                                                                \
      (board_type, version, board_channel, mode, period, trigger, start, end, sample), 10, F)                          \
    X(uint32_t, tarn_normalize_address, (uint32_t start, uint32_t address, uint32_t size), (start, address, size), 30, \
      F)                                                                                                               \
    /* memory reads */                                                                                                 \
    X(int16_t, tarn_mem_read_chan_a, (uint32_t address), (address), 27, F)                                             \
    X(int16_t, tarn_mem_read_chan_b, (uint32_t address), (address), 28, F)                                             \
    X(int16_t, tarn_mem_read_single, (uint32_t address), (address), 54, F)                                             \
    X(int16_t, tarn_mem_read_dual, (int16_t channel, uint32_t address), (channel, address), 0, N)                      \
    X(int16_t, tarn_mem_read_master, (uint32_t address), (address), 26, F)                                             \
    X(int16_t, tarn_transfer_buffer, (uint32_t address, int16_t channel, int16_t * buffer, uint32_t count),            \
      (address, channel, buffer, count), 43, F)                                                                        \
    X(int16_t*, tarn_transfer_buffer_2, (uint32_t address, int16_t channel, int16_t * buffer, uint32_t count),         \
      (address, channel, buffer, count), 44, F)                                                                        \
    X(int32_t, tarn_transfer_buffer_3, (uint32_t address, int16_t channel, int16_t * buffer, uint32_t count),          \
      (address, channel, buffer, count), 45, F)                                                                        \
    X(int16_t, tarn_trigger_view_transfer, (int16_t channel, int16_t * buffer, uint32_t count),                        \
      (channel, buffer, count), 0, N)                                                                                  \
    X(int16_t*, tarn_trigger_view_transfer_2, (int16_t channel, int16_t * buffer, uint32_t count),                     \
      (channel, buffer, count), 0, N)                                                                                  \
    X(int32_t, tarn_trigger_view_transfer_3, (int16_t channel, int16_t * buffer, uint32_t count),                      \
      (channel, buffer, count), 0, N)                                                                                  \
    /* time-stamp unit */                                                                                              \
    X(int16_t, tmb_set_default_board, (int16_t board), (board), 58, F)                                                 \
    X(int16_t, tmb_get_board_info, (tmb_board_info_type * info), (info), 59, F)                                        \
    X(int16_t, tmb_init_board, (int16_t board), (board), 60, F)                                                        \
    X(int16_t, tmb_enable_operation, (int16_t board), (board), 61, F)                                                  \
    X(int16_t, tmb_disable_operation, (int16_t board), (board), 62, F)                                                 \
    X(int16_t, tmb_write_board_memory, (int16_t a, int32_t b, int32_t c), (a, b, c), 63, F)                            \
    X(int16_t, tmb_read_board_memory, (int16_t a, int32_t b, int32_t c), (a, b, c), 64, F)                             \
    X(int16_t, tmb_write_tc, (int16_t a, int32_t b), (a, b), 65, F)                                                    \
    X(int16_t, tmb_write_control_reg, (int16_t a, int32_t b), (a, b), 66, F)                                           \
    X(int16_t, tmb_set_index_event_polarity, (int16_t a, int32_t b, int32_t c), (a, b, c), 67, F)                      \
    X(int16_t, tmb_read_index_value, (int16_t board, uint32_t * value), (board, value), 68, F)                         \
    X(int16_t, tmb_read_event_count, (int16_t board, uint32_t * value), (board, value), 69, F)                         \
    X(int16_t, tmb_read_status_reg, (int16_t board, uint32_t * value), (board, value), 70, F)                          \
    X(int16_t, tmb_transfer, (int16_t board, void* buffer, uint32_t a, uint32_t b), (board, buffer, a, b), 71, F)      \
    X(int16_t, tmb_verify_memory_size, (int16_t board), (board), 72, F)

// Entries that only the hardware driver serves. Their arguments are not
// known to any caller of ours, so they carry one fixed prototype: six
// pointer-sized words in, one pointer-sized word out.
// X(name, relay ordinal)
#define QX_TARN_HARDWARE_ONLY_FUNCTIONS(X) \
    X(tarn_ets_detect, 13)                 \
    X(tarn_get_data, 19)                   \
    X(tarn_init_clock, 20)                 \
    X(tarn_read_master_status, 32)         \
    X(tarn_trigger_address, 42)

#define QX_TARN_HW_PARAMS (intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5)
#define QX_TARN_HW_ARGS (a0, a1, a2, a3, a4, a5)

extern "C" {

#define QX_TARN_DECLARE(ret, name, params, args, ordinal, kind) QX_DRIVER_EXPORT ret QX_STDCALL name params;
QX_TARN_DRIVER_FUNCTIONS(QX_TARN_DECLARE)
#undef QX_TARN_DECLARE

#define QX_TARN_DECLARE_HW(name, ordinal) QX_DRIVER_EXPORT intptr_t QX_STDCALL name QX_TARN_HW_PARAMS;
QX_TARN_HARDWARE_ONLY_FUNCTIONS(QX_TARN_DECLARE_HW)
#undef QX_TARN_DECLARE_HW

// Real-time mode switch: served by the hardware driver only and looked up
// there by name (1 on, -1 off).
QX_DRIVER_EXPORT int16_t QX_STDCALL tarn_rt_mode(int32_t mode);

// Driver switcher only: chooses the emulator (nonzero) or the hardware
// driver, and two emulated boards; both arguments are used by their low
// byte. Returns the two-board flag in effect.
QX_DRIVER_EXPORT int16_t QX_STDCALL Set_DllMode(int32_t emulator, int32_t two_boards);

}  // extern "C"

// Function-pointer types: tarn_busy_fn, tarn_transfer_buffer_2_fn, ...
#define QX_TARN_POINTER_TYPE(ret, name, params, args, ordinal, kind) using name##_fn = ret(QX_STDCALL*) params;
QX_TARN_DRIVER_FUNCTIONS(QX_TARN_POINTER_TYPE)
#undef QX_TARN_POINTER_TYPE
#define QX_TARN_POINTER_TYPE_HW(name, ordinal) using name##_fn = intptr_t(QX_STDCALL*) QX_TARN_HW_PARAMS;
QX_TARN_HARDWARE_ONLY_FUNCTIONS(QX_TARN_POINTER_TYPE_HW)
#undef QX_TARN_POINTER_TYPE_HW
using tarn_rt_mode_fn = int16_t(QX_STDCALL*)(int32_t);
using Set_DllMode_fn = int16_t(QX_STDCALL*)(int32_t, int32_t);
