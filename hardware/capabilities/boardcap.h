// Card capability library (libboardcap): what a card of a given board type
// can do. Every function is stateless; answers are computed from the board
// type, option word and version word of a card configuration record, or
// from a whole record.
//
// The two row formats below are handed out to the caller's buffer; they are
// also used by the generator control for its own tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hardware/include/tarn_driver_api.h"

#define QX_BOARDCAP_EXPORT __attribute__((visibility("default")))

// One sample-rate row, 48 bytes. Bytes marked "not written" are left as the
// caller had them.
struct SRTableRow {
    int16_t rate;           // 0  rate value, scaled by the multiplier
    int16_t multiplier;     // 2  1 Hz, 2 kHz, 3 MHz, 4 GHz, 5 external clock
    int16_t index;          // 4  index of the entry in the sample-rate table
    uint8_t unused0[2];     // 6  not written
    uint32_t availability;  // 8  0x000000FF dual, 0x0000FF00 dual (second mask),
                            //    0x00FF0000 single, 0xFF000000 single (second mask)
    uint8_t unused1[12];    // 12 not written
    double period_ns;       // 24 period in nanoseconds
    char text[16];          // 32 zero-terminated text
};
static_assert(sizeof(SRTableRow) == 48);
static_assert(offsetof(SRTableRow, rate) == 0);
static_assert(offsetof(SRTableRow, multiplier) == 2);
static_assert(offsetof(SRTableRow, index) == 4);
static_assert(offsetof(SRTableRow, availability) == 8);
static_assert(offsetof(SRTableRow, period_ns) == 24);
static_assert(offsetof(SRTableRow, text) == 32);

// One input-range row, 40 bytes. Texts are 8-bit (Windows-1252): the
// plus-minus sign is the single byte 0xB1, the micro sign 0xB5.
struct RangeTableRow {
    int16_t index;       // 0  range index (extra rows: their own code)
    uint8_t unused0[2];  // 2  not written
    uint32_t bits;       // 4  coupling and impedance choice bits
    double span_uv;      // 8  full span of the range in microvolts
    uint32_t zero[2];    // 16 zero
    char text[8];        // 24 range text
    char text2[8];       // 32 the same text again
};
static_assert(sizeof(RangeTableRow) == 40);
static_assert(offsetof(RangeTableRow, index) == 0);
static_assert(offsetof(RangeTableRow, bits) == 4);
static_assert(offsetof(RangeTableRow, span_uv) == 8);
static_assert(offsetof(RangeTableRow, zero) == 16);
static_assert(offsetof(RangeTableRow, text) == 24);
static_assert(offsetof(RangeTableRow, text2) == 32);

// Board type, option word and version word travel as 16-, 32- and 16-bit
// values in 32-bit slots.
extern "C" {
QX_BOARDCAP_EXPORT char* CreateCardName(uint16_t type, uint32_t options, uint16_t version, char* text, int32_t length);
QX_BOARDCAP_EXPORT int32_t GetDefaultPowerSetting(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t MakeDefaultSettingsForCard(tarn_driver_info_type* record, int32_t master);
QX_BOARDCAP_EXPORT int32_t GetNumChannels(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t GetNumCannels(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT void GetSkipLimits(uint16_t type, uint32_t options, uint16_t version, int32_t mode, int32_t* first,
                                      int32_t* second);
QX_BOARDCAP_EXPORT int32_t GetCardModes(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT uint16_t SetCardModeOptions(uint16_t type, uint32_t options, uint16_t version, uint16_t* mode);
QX_BOARDCAP_EXPORT uint16_t SetCardModeOptionsEx(const tarn_driver_info_type* record, uint16_t* mode);
QX_BOARDCAP_EXPORT int32_t GetMaxPreMulRec(const tarn_driver_info_type* record);
QX_BOARDCAP_EXPORT int32_t GetCardTriggerChannelSource(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t GetCardTriggerNum(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t GetEnablePreTrig(uint16_t type, uint32_t options, uint16_t version, int32_t unused);
QX_BOARDCAP_EXPORT int32_t GetTrigCaps(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t GetExtTrigCaps(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t CheckExtRateLimit(uint16_t type, uint32_t options, uint16_t version, double* rate);
QX_BOARDCAP_EXPORT int32_t GetDataRange(const tarn_driver_info_type* record, int32_t channel);
QX_BOARDCAP_EXPORT uint32_t GetImpedCoupling(const tarn_driver_info_type* record, int32_t channel);
QX_BOARDCAP_EXPORT uint32_t GetTrigConfig(const tarn_driver_info_type* record);
QX_BOARDCAP_EXPORT int32_t IsSampleRateChangeNullInput(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t IsBufferDemuxed(uint16_t type, uint32_t options, uint16_t version, int32_t mode);
QX_BOARDCAP_EXPORT int32_t UseTransferBuffer(uint16_t type, uint32_t options, uint16_t version, int32_t unused);
QX_BOARDCAP_EXPORT int32_t AcqCountAvailable(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t IsDiffInputAvailable(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t IsNullInputAvailable(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t IsRealTimeAvailable(uint16_t type, uint32_t options, uint16_t version);
QX_BOARDCAP_EXPORT int32_t GetCardSRTable(int32_t mode, uint16_t type, uint32_t options, uint16_t version, void* rows,
                                          int32_t size);
QX_BOARDCAP_EXPORT int32_t GetCardRangeTable(uint16_t type, uint32_t options, uint16_t version, void* rows,
                                             int32_t size);
QX_BOARDCAP_EXPORT int32_t IsDllUsed(const char* moduleFileName);
QX_BOARDCAP_EXPORT int32_t GetMaxGroupNum(const tarn_driver_info_type* record);
QX_BOARDCAP_EXPORT int32_t GetGroupSize(const tarn_driver_info_type* record, int32_t count);
QX_BOARDCAP_EXPORT int32_t GetMinDepth(const tarn_driver_info_type* record);
QX_BOARDCAP_EXPORT void GetTmbParams(const tmb_board_info_type* description, double* period, int32_t* bits);
QX_BOARDCAP_EXPORT int32_t IsDigital(const tarn_driver_info_type* record);
}

// Loader-style codes of IsDllUsed.
namespace boardcap {
inline constexpr int32_t kModuleFree = 0;
inline constexpr int32_t kModuleNotFound = 126;
}  // namespace boardcap
