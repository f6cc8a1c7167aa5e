// The card capability core: the static sample-rate and input-range tables
// of every card model and the per-type, option and version rules that adapt
// them. It is one static, hidden-visibility library linked into the
// capability library (libboardcap), the card emulator and the signal-file
// code, so that every user answers from the same tables.
//
// The static tables are never modified: every adjusted view is a copy made
// for the call that needs it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hardware/capabilities/boardcap.h"
#include "hardware/include/tarn_driver_api.h"

namespace cardtables {

// ---------------------------------------------------------------------------
// Table forms (32 bytes each)
// ---------------------------------------------------------------------------

// Sample-rate entry. An entry serves pattern P when (mask & P) == P and P is
// not 0. The dual-mode pattern is T = type & 0xFFEB in the low half, the
// single-mode pattern T << 16.
struct SampleRateEntry {
    int16_t rate;
    int16_t multiplier;  // 1 Hz, 2 kHz, 3 MHz, 4 GHz, 5 external clock
    uint32_t mask;       // availability
    uint32_t reserved;   // 0
    uint32_t mask2;      // second availability mask (set per capture mode)
    float period_ns;
    char name[12];
};
static_assert(sizeof(SampleRateEntry) == 32);
static_assert(offsetof(SampleRateEntry, rate) == 0);
static_assert(offsetof(SampleRateEntry, multiplier) == 2);
static_assert(offsetof(SampleRateEntry, mask) == 4);
static_assert(offsetof(SampleRateEntry, reserved) == 8);
static_assert(offsetof(SampleRateEntry, mask2) == 12);
static_assert(offsetof(SampleRateEntry, period_ns) == 16);
static_assert(offsetof(SampleRateEntry, name) == 20);

// Input-range entry; index is the value kept in the low four bits of a
// channel's range field.
struct RangeEntry {
    int32_t index;
    uint32_t mask;
    double half_range_v;
    char name[16];
};
static_assert(sizeof(RangeEntry) == 32);
static_assert(offsetof(RangeEntry, index) == 0);
static_assert(offsetof(RangeEntry, mask) == 4);
static_assert(offsetof(RangeEntry, half_range_v) == 8);
static_assert(offsetof(RangeEntry, name) == 16);

inline constexpr int kSampleRateCount = 48;
inline constexpr int kRangeCount = 13;
inline constexpr int kFirstListedRate = 9;  // 1 kHz: the first entry listed in rows
inline constexpr int kLastListedRate = 46;  // 10 GHz
inline constexpr int kExternalRate = 47;    // the external-clock entry

using SampleRateTable = std::array<SampleRateEntry, kSampleRateCount>;

// The static tables (never modified).
const SampleRateTable& staticSampleRates();
const std::array<RangeEntry, kRangeCount>& staticRanges();

// An adjusted input-range list: up to 13 entries in listing order. Type 3
// gets a rebuilt list whose positions differ from the static indices.
struct RangeTable {
    std::array<RangeEntry, kRangeCount> entries{};
    int count = 0;
};

// ---------------------------------------------------------------------------
// Patterns
// ---------------------------------------------------------------------------

inline constexpr uint16_t kEmulatedType = 0xFFFF;
inline constexpr uint16_t kDemoType = 0x1006;

// 0xFFFF (the emulated board) answers as 0x1006.
constexpr uint16_t effectiveType(uint16_t type) { return type == kEmulatedType ? kDemoType : type; }
constexpr uint32_t typePattern(uint16_t type) { return static_cast<uint32_t>(type & 0xFFEBu); }
constexpr uint32_t dualPattern(uint16_t type) { return typePattern(type); }
constexpr uint32_t singlePattern(uint16_t type) { return typePattern(type) << 16; }
constexpr bool serves(uint32_t mask, uint32_t pattern) { return pattern != 0 && (mask & pattern) == pattern; }

// ---------------------------------------------------------------------------
// Adjusted copies
// ---------------------------------------------------------------------------

// The sample-rate table for one board: type adjustment (with the option and
// version rules), the single-mode removal, and, for captureMode 1 (single)
// or 2 (dual), the capture-mode adjustment of the second masks. Any other
// captureMode leaves the second masks at 0. Type 0xFFFF answers as 0x1006.
SampleRateTable sampleRateTable(uint16_t type, uint32_t options, uint16_t version, int captureMode);

// The input-range list for one board after the range adjustment.
RangeTable rangeTable(uint16_t type, uint32_t options, uint16_t version);

// Index of the fastest sample-rate entry for the type in capture mode 1
// (single) or 2 (dual), as the default settings choose it; -1 when no entry
// serves the type in that mode.
int fastestEntry(uint16_t type, uint32_t options, uint16_t version, int captureMode);

// Row text of a sample-rate entry: "%3d %s" below 1000, else "%.1f %s" of
// rate / 1000 with the next unit. Always terminated, at most size - 1 chars.
void formatRateText(int rate, int multiplier, char* out, std::size_t size);
// Row text of a range span in microvolts: the plus-minus sign (0xB1) and
// half the span in volts ("%3.1f V") from 1 V up, in millivolts ("%3.0f mV")
// from 1 mV up, else in microvolts ("%3.0f \xB5V"). The generator tables
// spell the units "v", "mv" and "uv". 8-bit text, always terminated.
enum class UnitStyle { Card, Generator };
void formatRangeText(double span_uv, char* out, std::size_t size, UnitStyle style = UnitStyle::Card);

// One row written at `row` in the caller's buffer (any alignment): the text
// is cut to its field and zero-padded; the bytes a row marks "not written"
// keep the caller's values. Shared by the card and generator tables.
void writeRateRow(unsigned char* row, int16_t rate, int16_t multiplier, int16_t index, uint32_t availability,
                  double period_ns, const char* text);
void writeRangeRow(unsigned char* row, int16_t index, uint32_t bits, double span_uv, const char* text);

// ---------------------------------------------------------------------------
// Row queries (SRTableRow / RangeTableRow in the caller's buffer).
// With a null buffer: the bytes needed. Otherwise the rows that fit in size
// bytes are written and the bytes written are returned; nothing is written
// past size.
// ---------------------------------------------------------------------------
int32_t cardSampleRateRows(int captureMode, uint16_t type, uint32_t options, uint16_t version, void* rows,
                           int32_t size);
int32_t cardRangeRows(uint16_t type, uint32_t options, uint16_t version, void* rows, int32_t size);

// ---------------------------------------------------------------------------
// Rules. Unless noted, type 0xFFFF answers as 0x1006.
// ---------------------------------------------------------------------------
int defaultPowerSetting(uint16_t type, uint32_t options, uint16_t version);
int makeDefaultSettings(tarn_driver_info_type& record, bool master);
int numChannels(uint16_t type, uint32_t options, uint16_t version);
void skipLimits(uint16_t type, uint32_t options, uint16_t version, int mode, int32_t& first, int32_t& second);
int cardModes(uint16_t type, uint32_t options, uint16_t version);
uint16_t modeOptions(uint16_t type, uint32_t options, uint16_t version, uint16_t& mode);
int maxPreMulRec(const tarn_driver_info_type& record);
int triggerChannelSource(uint16_t type, uint32_t options, uint16_t version);
int triggerNum(uint16_t type, uint32_t options, uint16_t version);  // 0xFFFF answers 1
int enablePreTrig(uint16_t type, uint32_t options, uint16_t version);
int trigCaps(uint16_t type, uint32_t options, uint16_t version);
int extTrigCaps(uint16_t type, uint32_t options, uint16_t version);
// 1 when rate (Hz) lies inside the external-clock limits; otherwise writes
// the violated limit into rate and returns 0.
int checkExtRateLimit(uint16_t type, uint32_t options, uint16_t version, double& rate);
int dataRange(const tarn_driver_info_type& record, int channel);
uint32_t impedCoupling(const tarn_driver_info_type& record, int channel);
uint32_t trigConfig(const tarn_driver_info_type& record);  // type not replaced
int sampleRateChangeNullInput(uint16_t type, uint32_t options, uint16_t version);
int bufferDemuxed(uint16_t type, uint32_t options, uint16_t version, int mode);  // 0xFFFF answers 1
int useTransferBuffer(uint16_t type, uint32_t options, uint16_t version);
int acqCountAvailable(uint16_t type, uint32_t options, uint16_t version);
int diffInputAvailable(uint16_t type, uint32_t options, uint16_t version);
int nullInputAvailable(uint16_t type, uint32_t options, uint16_t version);  // 0xFFFF answers 0
int32_t maxGroupNum(const tarn_driver_info_type& record);                   // 0xFFFF answers 16
int32_t groupSize(const tarn_driver_info_type& record, int32_t count);
int32_t minDepth(const tarn_driver_info_type& record);
// Time-stamp unit clock period (s) and counter width; false (nothing
// written) for an unknown unit type. A null description counts as unit 1.
bool tmbParams(const tmb_board_info_type* description, double& period, int32_t& bits);
int isDigital(const tarn_driver_info_type& record);

}  // namespace cardtables
