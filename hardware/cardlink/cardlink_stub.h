// The recognisable answers of the hardware-driver stand-in (tests only).
#pragma once

#include <cstdint>

namespace cardlink_stub {

// tarn_driver_initialize and tarn_get_boards_found answer this board count.
inline constexpr int16_t kBoards = 7;
// tarn_get_driver_info fills a record of this board type, memory and version.
inline constexpr uint16_t kBoardType = 2;
inline constexpr uint32_t kMemory = 0x200000;
inline constexpr uint16_t kVersion = 0x120;
// tarn_board_type_size_to_text writes this text.
inline constexpr const char* kBoardText = "Cardlink stub";

// tarn_calculate_mr_addresses: record -1 answers kRecords; a record
// 1..kRecords answers itself with trigger = 1000 r, start = trigger - 100,
// end = trigger + 100; any other record answers 0 and writes nothing.
// tarn_calculate_mra_addresses adds the low bit of the sample to the
// trigger and answers 0.
inline constexpr int32_t kRecords = 3;

// A hardware-only entry of Relay ordinal n answers 1000 n plus the sum of
// its six argument words.
constexpr intptr_t hardwareMarker(int ordinal) { return 1000 * static_cast<intptr_t>(ordinal); }

}  // namespace cardlink_stub
