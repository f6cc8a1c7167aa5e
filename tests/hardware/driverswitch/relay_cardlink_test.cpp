// The driver switcher next to the hardware-driver stand-in and the emulator.
#include "hardware/cardlink/cardlink_stub.h"
#include "tests/hardware/driverswitch/relay_layout.h"

#include <gtest/gtest.h>

#include <string>

using relaytest::Layout;
using relaytest::Relay;

TEST(RelayHardwareLayout, HardwareDriverIsPreferredAndForwardedUnchanged)
{
    Relay relay("hardware", Layout{.emulator = true, .cardlink = true});
    relay.Set_DllMode(0, 0);
    char cfg[128];
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), cardlink_stub::kBoards);
    EXPECT_TRUE(relay.isLoaded("libcardlink.so"));
    EXPECT_FALSE(relay.isLoaded("libmockcard.so"));
    EXPECT_EQ(relay.tarn_get_boards_found(), cardlink_stub::kBoards);
    tarn_driver_info_type rec{};
    EXPECT_EQ(relay.tarn_get_driver_info(&rec), 1);
    EXPECT_EQ(rec.board_type, cardlink_stub::kBoardType);
    char text[32];
    EXPECT_EQ(
        std::string(relay.tarn_board_type_size_to_text(text, sizeof text, 1, 0, nullptr, nullptr, nullptr, nullptr)),
        cardlink_stub::kBoardText);
    // The hardware-only entries pass all six words through.
    EXPECT_EQ(relay.tarn_ets_detect(1, 2, 3, 4, 5, 6), cardlink_stub::hardwareMarker(13) + 21);
    EXPECT_EQ(relay.tarn_get_data(0, 0, 0, 0, 0, 1), cardlink_stub::hardwareMarker(19) + 1);
    EXPECT_EQ(relay.tarn_init_clock(0, 0, 0, 0, 0, 0), cardlink_stub::hardwareMarker(20));
    EXPECT_EQ(relay.tarn_read_master_status(-1, 0, 0, 0, 0, 0), cardlink_stub::hardwareMarker(32) - 1);
    EXPECT_EQ(relay.tarn_trigger_address(0, 0, 0, 0, 1 << 20, 0), cardlink_stub::hardwareMarker(42) + (1 << 20));
    uint32_t t = 0, st = 0, e = 0;
    EXPECT_EQ(relay.tarn_calculate_mr_addresses(-1, 2, 4096, 0x200000, 0, 1, 20.0f, &t, &st, &e),
              cardlink_stub::kRecords);
    EXPECT_EQ(relay.tarn_calculate_mr_addresses(2, 2, 4096, 0x200000, 0, 1, 20.0f, &t, &st, &e), 2);
    EXPECT_EQ(t, 2000u);
    EXPECT_EQ(st, 1900u);
    EXPECT_EQ(e, 2100u);
    // An entry the driver lacks answers 0.
    EXPECT_EQ(relay.tarn_capture_mode(1, 100, 3), 0);
    EXPECT_EQ(relay.tarn_transfer_buffer_2(0, 1, nullptr, 0), nullptr);
}

TEST(RelayHardwareLayout, RemoveThenEmulatorRebindsEveryEntry)
{
    Relay relay("rebind", Layout{.emulator = true, .cardlink = true});
    EXPECT_EQ(relay.Set_DllMode(0, 1), 0);
    char cfg[128];
    ASSERT_EQ(relay.tarn_driver_initialize(cfg, 0xFFFF), cardlink_stub::kBoards);
    ASSERT_EQ(relay.tarn_get_boards_found(), cardlink_stub::kBoards);
    EXPECT_EQ(relay.tarn_driver_remove(), 1);
    EXPECT_FALSE(relay.isLoaded("libcardlink.so"));

    EXPECT_EQ(relay.Set_DllMode(1, 0), 0);
    ASSERT_EQ(relay.tarn_driver_initialize(cfg, 0), 1);
    EXPECT_TRUE(relay.isLoaded("libmockcard.so"));
    EXPECT_EQ(relay.tarn_get_boards_found(), 1);
    char text[32];
    EXPECT_EQ(
        std::string(relay.tarn_board_type_size_to_text(text, sizeof text, 3, 1, nullptr, nullptr, nullptr, nullptr)),
        "VEDide1M");
    EXPECT_EQ(relay.tarn_ets_detect(1, 2, 3, 4, 5, 6), 0);  // the emulator has no such entry
}

TEST(RelayHardwareLayout, ModeChangeWhileLoadedLoadsTheOtherDriver)
{
    Relay relay("switch", Layout{.emulator = true, .cardlink = true});
    relay.Set_DllMode(0, 0);
    char cfg[128];
    ASSERT_EQ(relay.tarn_driver_initialize(cfg, 0), cardlink_stub::kBoards);
    relay.Set_DllMode(1, 1);
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), 2);
    EXPECT_EQ(relay.tarn_get_boards_found(), 2);
    EXPECT_FALSE(relay.isLoaded("libcardlink.so"));

    // Back to the hardware driver while emulated boards run their workers:
    // the emulator's driver ends and the library is unmapped.
    char text[32];
    relay.Set_DllMode(0, 0);
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), cardlink_stub::kBoards);
    EXPECT_FALSE(relay.isLoaded("libmockcard.so"));
    EXPECT_EQ(
        std::string(relay.tarn_board_type_size_to_text(text, sizeof text, 1, 0, nullptr, nullptr, nullptr, nullptr)),
        cardlink_stub::kBoardText);

    // The same library again keeps its mapping; its driver is replaced.
    relay.Set_DllMode(0, 0);
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), cardlink_stub::kBoards);
    EXPECT_TRUE(relay.isLoaded("libcardlink.so"));
}

TEST(RelayHardwareLayout, BrokenHardwareDriverFallsBackAtLoad)
{
    Relay relay("broken", Layout{.emulator = true, .brokenCardlink = true});
    relay.Set_DllMode(0, 1);
    char cfg[128];
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), 1);
    EXPECT_TRUE(relay.isLoaded("libmockcard.so"));
}
