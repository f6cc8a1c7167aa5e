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

// A hardware-only entry of Relay ordinal n answers 1000 n plus the sum of
// its six argument words.
constexpr intptr_t hardwareMarker(int ordinal) { return 1000 * static_cast<intptr_t>(ordinal); }

}  // namespace cardlink_stub
