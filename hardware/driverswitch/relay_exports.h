// The export table of the driver switcher (librelay), in ordinal order.
//
// ELF has no export ordinals: the linker version script relay.map limits
// the exports to these names, and this table keeps the ordinal of each name,
// the number of 32-bit argument slots it forwards (-1: the hardware-only
// entries with their fixed six-word prototype) and whether the main program
// imports it. Ordinals 2 to 4 are unused. The export test checks that every
// name resolves in the library.
#pragma once

#include <cstdint>

namespace relay {

struct ExportEntry {
    uint16_t ordinal;
    const char* name;
    int8_t arguments;
    bool imported;
};

inline constexpr ExportEntry kExportTable[] = {
    {1, "Set_DllMode", 2, true},
    {5, "tarn_abort_capture", 1, true},
    {6, "tarn_busy", 0, true},
    {7, "tarn_capture_mode", 3, true},
    {8, "tarn_calculate_addresses", 6, true},
    {9, "tarn_calculate_mr_addresses", 10, true},
    {10, "tarn_calculate_mra_addresses", 9, true},
    {11, "tarn_driver_initialize", 2, true},
    {12, "tarn_detect_multiple_record", 0, true},
    {13, "tarn_ets_detect", -1, false},
    {14, "tarn_force_capture", 1, true},
    {15, "tarn_get_config_filename", 1, false},
    {16, "tarn_get_driver_info", 1, true},
    {17, "tarn_get_driver_info_structure", 5, true},
    {18, "tarn_get_boards_found", 0, false},
    {19, "tarn_get_data", -1, false},
    {20, "tarn_init_clock", -1, false},
    {21, "tarn_initialize_start_capture", 1, false},
    {22, "tarn_input_control", 4, true},
    {23, "tarn_multiple_record", 1, true},
    {24, "tarn_multiple_record_acquisitions", 1, true},
    {25, "tarn_multiple_record_acquisitions_32", 1, true},
    {26, "tarn_mem_read_master", 1, true},
    {27, "tarn_mem_read_chan_a", 1, true},
    {28, "tarn_mem_read_chan_b", 1, true},
    {29, "tarn_need_ram", 1, true},
    {30, "tarn_normalize_address", 3, false},
    {31, "tarn_offset_adjust", 2, true},
    {32, "tarn_read_master_status", -1, false},
    {33, "tarn_read_config_file", 2, true},
    {34, "tarn_set_delay_trigger", 2, true},
    {35, "tarn_set_records", 6, false},
    {36, "tarn_select_board", 1, true},
    {37, "tarn_start_capture", 1, true},
    {38, "tarn_set_ext_clock_variables", 3, true},
    {39, "tarn_set_independant_operation", 1, true},
    {40, "tarn_triggered", 0, true},
    {41, "tarn_trigger_control_2", 11, true},
    {42, "tarn_trigger_address", -1, false},
    {43, "tarn_transfer_buffer", 4, false},
    {44, "tarn_transfer_buffer_2", 4, true},
    {45, "tarn_transfer_buffer_3", 4, true},
    {46, "tarn_driver_remove", 0, true},
    {47, "tarn_get_independant_operation", 0, true},
    {48, "tarn_use_cal_table", 1, true},
    {49, "tarn_power_control", 1, true},
    {50, "tarn_read_cal_table", 1, true},
    {51, "tarn_board_start_capture", 2, true},
    {52, "tarn_board_abort_capture", 1, true},
    {53, "tarn_board_force_capture", 1, true},
    {54, "tarn_mem_read_single", 1, true},
    {55, "tarn_board_type_size_to_text", 8, false},
    {56, "tarn_delay_trigger_32", 3, true},
    {57, "tarn_abort", 0, false},
    {58, "tmb_set_default_board", 1, false},
    {59, "tmb_get_board_info", 1, true},
    {60, "tmb_init_board", 1, false},
    {61, "tmb_enable_operation", 1, false},
    {62, "tmb_disable_operation", 1, true},
    {63, "tmb_write_board_memory", 3, false},
    {64, "tmb_read_board_memory", 3, false},
    {65, "tmb_write_tc", 2, false},
    {66, "tmb_write_control_reg", 2, false},
    {67, "tmb_set_index_event_polarity", 3, true},
    {68, "tmb_read_index_value", 2, false},
    {69, "tmb_read_event_count", 2, true},
    {70, "tmb_read_status_reg", 2, false},
    {71, "tmb_transfer", 4, true},
    {72, "tmb_verify_memory_size", 1, false},
};

inline constexpr int kExportCount = sizeof(kExportTable) / sizeof(kExportTable[0]);
static_assert(kExportCount == 69);

// Error text shown when neither driver library can be loaded.
inline constexpr const char* kMissingComponentText = "Missing critical component.\n Try to reinstall the application.";

}  // namespace relay
