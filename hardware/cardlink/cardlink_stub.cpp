// Stand-in of the hardware card driver, for tests only. There is no card
// hardware on this platform; this library lets tests reach the hardware
// branches of the driver switcher, the capability library, the signal-file
// code and the card control. It serves a subset of the card-driver API with
// recognisable answers and the entries only the hardware driver has.
//
// It is built into a test-only folder (bin/testdrivers), so the program
// never finds it in a normal run.
#include "hardware/cardlink/cardlink_stub.h"
#include "hardware/include/tarn_config_file.h"
#include "hardware/include/tarn_driver_api.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<int> g_boards{0};
std::atomic<int> g_rtMode{-1};
std::atomic<uint32_t> g_delay{0};
std::atomic<int32_t> g_records{1};
std::atomic<uint16_t> g_lastOption{0};
}  // namespace

extern "C" {

int16_t QX_STDCALL tarn_driver_initialize(void*, uint16_t option)
{
    g_lastOption = option;
    g_boards = cardlink_stub::kBoards;
    return cardlink_stub::kBoards;
}

int16_t QX_STDCALL tarn_driver_remove(void)
{
    g_boards = 0;
    return 1;
}

int16_t QX_STDCALL tarn_get_boards_found(void) { return static_cast<int16_t>(g_boards.load()); }

int16_t QX_STDCALL tarn_select_board(int16_t board)
{
    return (board >= 1 && board <= g_boards.load()) ? board : int16_t{0};
}

int16_t QX_STDCALL tarn_read_config_file(const char* name, void* buffer) { return tarn::readConfigFile(name, buffer); }

int16_t QX_STDCALL tarn_get_driver_info(tarn_driver_info_type* info)
{
    if (!info)
        return 0;
    std::memset(info, 0, sizeof *info);
    info->board_type = cardlink_stub::kBoardType;
    info->max_memory = cardlink_stub::kMemory;
    info->depth = cardlink_stub::kMemory;
    info->mode = 1;
    info->version = cardlink_stub::kVersion;
    info->record_count = 1;
    info->rt_mode = g_rtMode.load() == 1 ? 1 : 0;
    info->board_number = 1;
    return 1;
}

int16_t QX_STDCALL tarn_busy(void) { return 0; }
int16_t QX_STDCALL tarn_triggered(void) { return 1; }

char* QX_STDCALL tarn_board_type_size_to_text(char* text, int16_t length, int16_t, int16_t, uint16_t*, uint32_t*,
                                              uint16_t*, uint32_t*)
{
    if (text && length > 0)
        std::snprintf(text, static_cast<size_t>(length), "%s", cardlink_stub::kBoardText);
    return text;
}

// Entries the card control looks up only in the hardware driver.
int16_t QX_STDCALL tarn_rt_mode(int32_t mode)
{
    g_rtMode = mode;
    return 1;
}

int32_t QX_STDCALL tarn_delay_trigger_32(int16_t, uint32_t* delay, uint32_t*)
{
    if (!delay)
        return 0;
    g_delay = *delay;
    return static_cast<int32_t>(*delay);
}

int16_t QX_STDCALL tarn_mem_read_master(uint32_t address) { return static_cast<int16_t>(address & 0x7FFF); }

int32_t QX_STDCALL tarn_multiple_record_acquisitions_32(int32_t count)
{
    g_records = count;
    return count;
}

// Multiple-record addresses, which the signal-file code prefers from the
// hardware driver when it is loaded.
int32_t QX_STDCALL tarn_calculate_mr_addresses(int32_t record, uint16_t, uint32_t, uint32_t, int16_t, uint32_t, float,
                                               uint32_t* trigger, uint32_t* start, uint32_t* end)
{
    if (record == -1)
        return cardlink_stub::kRecords;
    if (record < 1 || record > cardlink_stub::kRecords)
        return 0;
    const uint32_t t = 1000u * static_cast<uint32_t>(record);
    if (trigger)
        *trigger = t;
    if (start)
        *start = t - 100;
    if (end)
        *end = t + 100;
    return record;
}

int32_t QX_STDCALL tarn_calculate_mra_addresses(uint16_t, uint16_t, uint16_t, uint32_t, float, uint32_t* trigger,
                                                uint32_t*, uint32_t*, int32_t sample)
{
    if (trigger)
        *trigger += static_cast<uint32_t>(sample & 1);
    return 0;
}

// Hardware-only entries: each answers its marker plus the sum of its
// arguments, so a test sees that all six words were passed through.
#define QX_CARDLINK_HW(name, ordinal)                                                \
    intptr_t QX_STDCALL name QX_TARN_HW_PARAMS                                       \
    {                                                                                \
        return cardlink_stub::hardwareMarker(ordinal) + a0 + a1 + a2 + a3 + a4 + a5; \
    }
QX_TARN_HARDWARE_ONLY_FUNCTIONS(QX_CARDLINK_HW)
#undef QX_CARDLINK_HW

}  // extern "C"
