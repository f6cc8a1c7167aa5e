// The driver switcher next to the hardware-driver stand-in and the emulator.
#include "hardware/cardlink/cardlink_stub.h"
#include "tests/hardware/driverswitch/relay_layout.h"
#include "tests/support/waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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
    // The -1 has to arrive with its sign: the expected answer is one below the marker.
    EXPECT_EQ(relay.tarn_read_master_status(-1, 0, 0, 0, 0, 0), cardlink_stub::hardwareMarker(32) - 1);
    // 1 << 20 does not fit in 16 bits, so a forwarder that narrowed this word would lose it and
    // return the bare marker.
    EXPECT_EQ(relay.tarn_trigger_address(0, 0, 0, 0, 1 << 20, 0), cardlink_stub::hardwareMarker(42) + (1 << 20));
    uint32_t t = 0, st = 0, e = 0;
    // A record count of -1 comes back as kRecords, while an explicit 2 in the next call comes back
    // as 2. The three output addresses are checked only after that second call.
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

// Goes through an explicit remove before choosing the emulator. The board count, the board text
// and an entry that only the hardware driver has are then checked, so a binding left over from the
// first library would show.
TEST(RelayHardwareLayout, RemoveThenEmulatorRebindsEveryEntry)
{
    Relay relay("rebind", Layout{.emulator = true, .cardlink = true});
    EXPECT_EQ(relay.Set_DllMode(0, 1), 0);
    char cfg[128];
    ASSERT_EQ(relay.tarn_driver_initialize(cfg, 0xFFFF), cardlink_stub::kBoards);
    ASSERT_EQ(relay.tarn_get_boards_found(), cardlink_stub::kBoards);
    EXPECT_EQ(relay.tarn_driver_remove(), 1);
    EXPECT_EQ(relaytest::ownBoardsFound(relay, "libcardlink.so"), 0);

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

// No remove is called between the modes here: Set_DllMode followed by initialize has to shut down
// the old driver as well as start the new one.
TEST(RelayHardwareLayout, ModeChangeWhileLoadedLoadsTheOtherDriver)
{
    Relay relay("switch", Layout{.emulator = true, .cardlink = true});
    relay.Set_DllMode(0, 0);
    char cfg[128];
    ASSERT_EQ(relay.tarn_driver_initialize(cfg, 0), cardlink_stub::kBoards);
    relay.Set_DllMode(1, 1);
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), 2);
    EXPECT_EQ(relay.tarn_get_boards_found(), 2);
    EXPECT_EQ(relaytest::ownBoardsFound(relay, "libcardlink.so"), 0) << "the hardware driver was removed";

    // Back to the hardware driver while emulated boards run their workers:
    // the emulator's driver ends (its workers with it).
    char text[32];
    relay.Set_DllMode(0, 0);
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), cardlink_stub::kBoards);
    EXPECT_EQ(relaytest::ownBoardsFound(relay, "libmockcard.so"), 0);
    EXPECT_EQ(
        std::string(relay.tarn_board_type_size_to_text(text, sizeof text, 1, 0, nullptr, nullptr, nullptr, nullptr)),
        cardlink_stub::kBoardText);

    // The same library again keeps its mapping; its driver is replaced.
    relay.Set_DllMode(0, 0);
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), cardlink_stub::kBoards);
    EXPECT_TRUE(relay.isLoaded("libcardlink.so"));
}

// Mode 0 asks for the hardware driver, but its library is the broken one, so initialize must end
// up with the emulator and its single board instead of reporting none.
TEST(RelayHardwareLayout, BrokenHardwareDriverFallsBackAtLoad)
{
    Relay relay("broken", Layout{.emulator = true, .brokenCardlink = true});
    relay.Set_DllMode(0, 1);
    char cfg[128];
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), 1);
    EXPECT_TRUE(relay.isLoaded("libmockcard.so"));
}

// One thread calls through the switcher without pause while another switches
// between the hardware driver and the emulator: every call reaches a live
// library, and answers "no driver" or the board count of one of the two.
TEST(RelayHardwareLayout, CallsDuringDriverSwitchesStaySafe)
{
    Relay relay("switchloop", Layout{.emulator = true, .cardlink = true});
    char cfg[128];
    relay.Set_DllMode(0, 0);
    ASSERT_EQ(relay.tarn_driver_initialize(cfg, 0), cardlink_stub::kBoards);
    std::atomic<bool> done{false};
    std::atomic<int> calls{0}, odd{0};
    // The thread captures the test's locals by reference, so it must be joined before they go out
    // of scope. Checks between here and the join use EXPECT, since a failed ASSERT would return
    // with the thread still joinable and terminate the process.
    std::thread poller([&] {
        while (!done.load()) {
            const int n = relay.tarn_get_boards_found();
            if (n != 0 && n != 1 && n != cardlink_stub::kBoards)
                ++odd;
            char text[32];
            relay.tarn_board_type_size_to_text(text, sizeof text, 1, 0, nullptr, nullptr, nullptr, nullptr);
            ++calls;
        }
    });
    // Caps both loops below so a stall cannot hang the test. Ending early still fails, because 300
    // rounds are required afterwards.
    const qxtest::StressBound bound;
    int rounds = 0;
    while (rounds < 300 && !bound.passed()) {
        // Hardware is loaded before the loop, so starting with the emulator at round 0 makes every
        // round a real change of driver.
        const bool emulator = rounds % 2 == 0;
        relay.Set_DllMode(emulator ? 1 : 0, 0);
        EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), emulator ? 1 : cardlink_stub::kBoards);
        ++rounds;
        // Waits until the poller finishes at least one more pass before the next switch. Otherwise
        // all the rounds could run before that thread was scheduled, and nothing would overlap.
        const int seen = calls.load();
        while (calls.load() == seen && !bound.passed())
            std::this_thread::yield();
    }
    // Must come before the join, as the poller leaves its loop only when it sees this flag.
    done = true;
    poller.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(rounds, 300);
    EXPECT_GT(calls.load(), 0);
    // The driver chosen last answers; the other one is torn down.
    const bool emulatorLast = (rounds - 1) % 2 == 0;
    // After 300 rounds the last index is 299, which is odd, so the hardware driver answers and the
    // emulator must report 0 boards.
    EXPECT_EQ(relay.tarn_get_boards_found(), emulatorLast ? 1 : cardlink_stub::kBoards);
    EXPECT_EQ(relaytest::ownBoardsFound(relay, emulatorLast ? "libcardlink.so" : "libmockcard.so"), 0);
}
