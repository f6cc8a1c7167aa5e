#pragma once
// The 512-byte header of a signal file (".sig") and its codec.
//
// The header is little-endian and unaligned: many fields start at odd
// offsets, so it is never overlaid on memory. `disk_file_header` holds the
// fields as plain members; decodeHeader()/encodeHeader() move them to and
// from the exact byte offsets below. The signal-buffer library and the main
// program's card-memory writer both go through this one codec.
//
// Where the card-memory writer gives a field a different meaning, its name
// for the same bytes is noted after "card:".

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The codec is exported by the signal-buffer library (bufcore_sigfile.h).
#ifndef BUFCORE_API
#define BUFCORE_API __attribute__((visibility("default")))
#endif

namespace bufcore::sig {

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::uint16_t kHeaderMarker = 0x1A;
inline constexpr const char* kWriterVersion = "Qx V.3.00";

// Byte offsets of every field (from the start of the file).
namespace off {
inline constexpr std::size_t version = 0;  // char[14]
inline constexpr std::size_t crlf1 = 14;
inline constexpr std::size_t name = 16;  // char[9]
inline constexpr std::size_t crlf2 = 25;
inline constexpr std::size_t comment = 27;  // char[256]
inline constexpr std::size_t crlf3 = 283;
inline constexpr std::size_t marker = 285;            // u16
inline constexpr std::size_t rate_index = 287;        // i16
inline constexpr std::size_t channel_mode = 289;      // i16
inline constexpr std::size_t depth = 291;             // i32
inline constexpr std::size_t trigger1 = 295;          // i16
inline constexpr std::size_t trigger2 = 297;          // i16
inline constexpr std::size_t trigger3 = 299;          // i16
inline constexpr std::size_t memory_size = 301;       // i32
inline constexpr std::size_t range_code = 305;        // i16
inline constexpr std::size_t coupling_code = 307;     // i16
inline constexpr std::size_t pretrigger_depth = 309;  // i32
inline constexpr std::size_t start_address = 313;     // i32
inline constexpr std::size_t trigger_address = 317;   // i32
inline constexpr std::size_t end_address = 321;       // i32
inline constexpr std::size_t datetime_low = 325;      // u16
inline constexpr std::size_t datetime_high = 327;     // u16
inline constexpr std::size_t card_setting1 = 329;     // i16
inline constexpr std::size_t card_setting2 = 331;     // i16
inline constexpr std::size_t probe_code = 333;        // i16
inline constexpr std::size_t inversion_code = 335;    // i16
inline constexpr std::size_t board_type = 337;        // u16
inline constexpr std::size_t sample_width = 339;      // i16
inline constexpr std::size_t record_layout = 341;     // i16
inline constexpr std::size_t reserved343 = 343;       // i16
inline constexpr std::size_t sample_offset = 345;     // i16
inline constexpr std::size_t code_scale = 347;        // i16
inline constexpr std::size_t sample_bits = 349;       // i16
inline constexpr std::size_t legacy_time = 351;       // u32
inline constexpr std::size_t impedance_code = 355;    // i16
inline constexpr std::size_t reserved357 = 357;       // i16
inline constexpr std::size_t sample_interval = 359;   // f32
inline constexpr std::size_t sample_rate = 363;       // f32
inline constexpr std::size_t reserved367 = 367;       // f32
inline constexpr std::size_t board_options = 371;     // u16
inline constexpr std::size_t record_flags = 373;      // u32
inline constexpr std::size_t reserved377 = 377;       // u32
inline constexpr std::size_t reserved381 = 381;       // u32
inline constexpr std::size_t offset32 = 385;          // i32
inline constexpr std::size_t resolution32 = 389;      // i32
inline constexpr std::size_t end_of_fields = 393;     // bytes 393..511 are zero
}  // namespace off

struct disk_file_header {
    std::array<char, 14> version{};  // zero-terminated when shorter than 14
    std::array<char, 2> crlf1{};     // 0x0D 0x0A
    std::array<char, 9> name{};      // Windows-1252, zero-padded, no terminator when full
    std::array<char, 2> crlf2{};
    std::array<char, 256> comment{};  // Windows-1252, zero-padded, no terminator when full
    std::array<char, 2> crlf3{};
    std::uint16_t marker = 0;           // must be 0x1A
    std::int16_t rate_index = 0;        // 0..46 sample-rate table, 47 external clock
    std::int16_t channel_mode = 0;      // bit 0: two banks. card: operation mode (1 interleaved, 2 channel-separated)
    std::int32_t depth = 0;             // samples of one record from the trigger on
    std::int16_t trigger1 = 0;          // card: trigger slope
    std::int16_t trigger2 = 0;          // card: trigger source
    std::int16_t trigger3 = 0;          // card: trigger level
    std::int32_t memory_size = 0;       // sample addresses in the data (ring size). card: sample count
    std::int16_t range_code = 0;        // card: channel input word
    std::int16_t coupling_code = 0;     // 2 = coupling flag. card: coupling word
    std::int32_t pretrigger_depth = 0;  // our writer: trigger index. card: 0
    std::int32_t start_address = 0;
    std::int32_t trigger_address = 0;  // card: pre-trigger samples
    std::int32_t end_address = 0;
    std::uint16_t datetime_low = 0;   // card: DOS time
    std::uint16_t datetime_high = 0;  // card: DOS date
    std::int16_t card_setting1 = 0;   // card: external coupling
    std::int16_t card_setting2 = 0;   // card: external gain
    std::int16_t probe_code = 0;      // card: gain code
    std::int16_t inversion_code = 0;  // 0 plain, 1 inverted bytes, 2 inverted and exchanged
    std::uint16_t board_type = 0;
    std::int16_t sample_width = 0;   // bytes per stored sample - 1
    std::int16_t record_layout = 0;  // 0 ring, 1 card records, 2 consecutive. card: multiple-record flag
    std::int16_t reserved343 = 0;
    std::int16_t sample_offset = 0;
    std::int16_t code_scale = 0;  // card: sample resolution
    std::int16_t sample_bits = 0;
    std::uint32_t legacy_time = 0;
    std::int16_t impedance_code = 0;  // 16 = 50 ohm. card: driver word at 0x52
    std::int16_t reserved357 = 0;     // card: driver word at 0x54
    float sample_interval = 0.0f;     // ns
    float sample_rate = 0.0f;         // Hz
    float reserved367 = 0.0f;
    std::uint16_t board_options = 0;  // card: version word
    std::uint32_t record_flags = 0;   // bit 3: refine record addresses. card: option word
    std::uint32_t reserved377 = 0;
    std::uint32_t reserved381 = 0;
    std::int32_t offset32 = 0;
    std::int32_t resolution32 = 0;
};

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// Reads every field from its offset. Never fails: validation is the reader's.
BUFCORE_API disk_file_header decodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);
// Writes every field to its offset; bytes not covered by a field are zero.
BUFCORE_API void encodeHeader(const disk_file_header& h, std::span<std::uint8_t, kHeaderSize> bytes);
BUFCORE_API HeaderBytes encodeHeader(const disk_file_header& h);

// A header with the version text of this writer, the three line ends and the
// end-of-text marker; every other field zero.
BUFCORE_API disk_file_header makeHeader();

// Bounded text of a fixed field: up to the first zero byte, at most N bytes.
template <std::size_t N>
std::string_view fieldText(const std::array<char, N>& field)
{
    std::size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return std::string_view(field.data(), n);
}
// Copies at most N bytes of text, zero-padding the rest (no terminator when full).
template <std::size_t N>
void setFieldText(std::array<char, N>& field, std::string_view text)
{
    field.fill('\0');
    for (std::size_t i = 0; i < N && i < text.size(); ++i)
        field[i] = text[i];
}

// ---- Version texts -------------------------------------------------------

// Index of the header's version text among the accepted ones, or -1. The
// text must be zero-terminated inside its 14 bytes.
int acceptedVersionIndex(const disk_file_header& h);
// The accepted version texts, oldest first ("Qx Win" spellings last).
std::span<const std::string_view> acceptedVersions();
// True when the header's version text sorts before `reference` in byte order.
bool versionOlderThan(const disk_file_header& h, std::string_view reference);

// Brings the fields of a header written by an older version up to date:
// rate index, sample format defaults, range code, board type, sample bits.
void upgradeHeader(disk_file_header& h);

// ---- Codes ---------------------------------------------------------------

// Half the input range in volts for a range code; 0 when the code has no
// defined range.
double rangeFromCode(std::int16_t code);
// The code written for a half-span in volts, with the power of ten that had
// to be divided out of very large spans (it goes into the probe product).
// A span that is not finite or below 1 mV is written as 2 mV.
struct RangeCode {
    std::int16_t code;
    std::int64_t factor;  // 1, or 10^k for half-spans of 998.001 V and above
};
RangeCode rangeCodeFor(double halfSpanVolts);

// Probe factor for a probe code (negative -n: factor n; unknown: 1).
double probeFromCode(std::int16_t code);
// Code for a probe product: 0..7 for 1,10,...,1000; else -p clamped to 16 bits.
std::int16_t probeCodeFor(std::int64_t product);

// The date/time word of a header: high word 327, low word 325, or, when 325
// is 0, the converted legacy time at 351.
std::uint32_t headerDateTime(const disk_file_header& h);
std::uint32_t convertLegacyTime(std::uint32_t d);

}  // namespace bufcore::sig
