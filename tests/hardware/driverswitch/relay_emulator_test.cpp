// The driver switcher in a folder that holds the emulator but no hardware
// driver: the layout of every machine without card hardware.
#include "hardware/cardemu/mockcard_testing.h"
#include "hardware/driverswitch/relay_exports.h"
#include "tests/hardware/driverswitch/relay_layout.h"
#include "tests/support/test_home.h"
#include "tests/support/waits.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using relaytest::Layout;
using relaytest::Relay;

namespace {
using Clock = std::chrono::steady_clock;

template <class F>
bool eventually(F cond)
{
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Number of arguments of a driver-function pointer type.
template <class R, class... A>
constexpr int arity(R (*)(A...))
{
    return static_cast<int>(sizeof...(A));
}
}  // namespace

TEST(RelayExports, EveryOrdinalNameResolvesAndNothingElse)
{
    Relay relay("exports", Layout{.emulator = true});
    std::set<std::string> names;
    for (const auto& e : relay::kExportTable) {
        EXPECT_NE(dlsym(relay.handle(), e.name), nullptr) << e.name;
        names.insert(e.name);
    }
    EXPECT_EQ(names.size(), 69u);
    // Entries of the API that the switcher does not forward stay unexported.
#define QX_CHECK_NOT_EXPORTED(ret, name, params, args, ordinal, kind) \
    if (ordinal == 0) {                                               \
        EXPECT_EQ(dlsym(relay.handle(), #name), nullptr) << #name;    \
    }
    QX_TARN_DRIVER_FUNCTIONS(QX_CHECK_NOT_EXPORTED)
#undef QX_CHECK_NOT_EXPORTED
    EXPECT_EQ(dlsym(relay.handle(), "tarn_rt_mode"), nullptr);
    // The table and the generated forwarders agree on every ordinal and on
    // the number of arguments each one passes on.
#define QX_CHECK_ORDINAL(ret_, fn_, params_, args_, ord_, kind_)                                  \
    if (ord_ != 0) {                                                                              \
        EXPECT_TRUE(std::any_of(std::begin(relay::kExportTable), std::end(relay::kExportTable),   \
                                [](const relay::ExportEntry& e) {                                 \
                                    return e.ordinal == ord_ && std::strcmp(e.name, #fn_) == 0 && \
                                           e.arguments == arity(fn_##_fn{});                      \
                                }))                                                               \
            << #fn_;                                                                              \
    }
    QX_TARN_DRIVER_FUNCTIONS(QX_CHECK_ORDINAL)
#undef QX_CHECK_ORDINAL
    EXPECT_EQ(std::count_if(std::begin(relay::kExportTable), std::end(relay::kExportTable),
                            [](const relay::ExportEntry& e) { return e.imported; }),
              46);
}

TEST(RelayEmulatorLayout, ForwardersAnswerZeroWithoutADriver)
{
    Relay relay("nodriver", Layout{.emulator = true});
    char text[16] = "unchanged";
    int16_t buf[8] = {};
    EXPECT_EQ(relay.tarn_get_boards_found(), 0);
    EXPECT_EQ(relay.tarn_busy(), 0);
    EXPECT_EQ(relay.tarn_board_type_size_to_text(text, sizeof text, 1, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(relay.tarn_transfer_buffer_2(0, 1, buf, 8), nullptr);
    EXPECT_EQ(relay.tarn_ets_detect(1, 2, 3, 4, 5, 6), 0);
    EXPECT_EQ(relay.tarn_driver_remove(), 0);
    EXPECT_FALSE(relay.isLoaded("libmockcard.so"));
}

TEST(RelayEmulatorLayout, HardwareModeFallsBackToOneEmulatedBoard)
{
    Relay relay("fallback", Layout{.emulator = true});
    EXPECT_EQ(relay.Set_DllMode(0, 1), 0);  // two boards only with the emulator
    EXPECT_EQ(relay.Set_DllMode(0, 0), 0);
    char cfg[128];
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), 1);
    EXPECT_TRUE(relay.isLoaded("libmockcard.so"));
    EXPECT_EQ(relay.tarn_get_boards_found(), 1);
    // The emulator's hardware-only gaps answer 0 instead of calling through null.
    EXPECT_EQ(relay.tarn_ets_detect(1, 2, 3, 4, 5, 6), 0);
}

TEST(RelayEmulatorLayout, TwoBoardsReplaceTheOptionWord)
{
    Relay relay("twoboards", Layout{.emulator = true});
    EXPECT_EQ(relay.Set_DllMode(0x101, 0x201), 1);  // low bytes count
    char cfg[128];
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), 2);
    EXPECT_EQ(relay.tarn_get_boards_found(), 2);
    // Only the low byte counts: 0x100 is "off".
    EXPECT_EQ(relay.Set_DllMode(1, 0x100), 0);
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), 1);
}

TEST(RelayEmulatorLayout, RemoveTearsDownTheDriverAndClearsEveryEntry)
{
    Relay relay("remove", Layout{.emulator = true});
    relay.Set_DllMode(1, 0);
    char cfg[128];
    ASSERT_EQ(relay.tarn_driver_initialize(cfg, 0), 1);
    ASSERT_EQ(relay.tarn_busy(), 0);  // binds tarn_busy
    ASSERT_EQ(relay.tarn_get_boards_found(), 1);
    EXPECT_EQ(relay.tarn_driver_remove(), 1);
    // The emulator's own driver is gone (its boards and workers with it).
    EXPECT_EQ(relaytest::ownBoardsFound(relay, "libmockcard.so"), 0);
    // Calls after removal answer 0 without reaching a driver.
    EXPECT_EQ(relay.tarn_busy(), 0);
    EXPECT_EQ(relay.tarn_get_boards_found(), 0);
    EXPECT_EQ(relay.tarn_start_capture(0), 0);
    // A new initialisation binds again and serves a fresh driver.
    ASSERT_EQ(relay.tarn_driver_initialize(cfg, 0), 1);
    EXPECT_EQ(relay.tarn_get_boards_found(), 1);
    EXPECT_EQ(relaytest::ownBoardsFound(relay, "libmockcard.so"), 1);
}

// One thread calls through the switcher without pause while another removes
// and initialises the driver: a forwarded call must never run into code or
// state that went away, and each answer is "no driver" or the board count.
TEST(RelayEmulatorLayout, CallsDuringRemoveAndInitialiseStaySafe)
{
    Relay relay("removeloop", Layout{.emulator = true});
    relay.Set_DllMode(1, 1);
    char cfg[128];
    ASSERT_EQ(relay.tarn_driver_initialize(cfg, 0), 2);
    std::atomic<bool> done{false};
    std::atomic<int> calls{0}, odd{0};
    std::thread poller([&] {
        while (!done.load()) {
            const int n = relay.tarn_get_boards_found();
            if (n != 0 && n != 2)
                ++odd;
            tarn_driver_info_type rec{};
            relay.tarn_get_driver_info(&rec);
            relay.tarn_busy();
            ++calls;
        }
    });
    const qxtest::StressBound bound;
    int rounds = 0;
    while (rounds < 300 && !bound.passed()) {
        relay.tarn_driver_remove();
        EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), 2);
        ++rounds;
        // Let the poller in between rounds, however the threads are scheduled.
        const int seen = calls.load();
        while (calls.load() == seen && !bound.passed())
            std::this_thread::yield();
    }
    done = true;
    poller.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(rounds, 300);
    EXPECT_GT(calls.load(), 0);
    // The last initialisation is the one that answers.
    EXPECT_EQ(relay.tarn_get_boards_found(), 2);
}

TEST(RelayEmulatorLayout, ReadingTheConfigurationFileLoadsTheDriver)
{
    Relay relay("config", Layout{.emulator = true});
    relay.Set_DllMode(1, 0);
    const std::string name = (qxtest::home() / "quillsca.inc").string();
    char buf[128];
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(relay.tarn_read_config_file(name.c_str(), buf), -1);
    EXPECT_TRUE(std::all_of(std::begin(buf), std::end(buf), [](char c) { return c == 0; }));
    EXPECT_TRUE(relay.isLoaded("libmockcard.so"));
}

// The road of the first program: initialise an emulated card through the
// switcher, configure it, capture, read the samples.
TEST(RelayEmulatorLayout, CaptureAndReadThroughTheSwitcher)
{
    Relay relay("capture", Layout{.emulator = true});
    ASSERT_EQ(relay.Set_DllMode(1, 0), 0);
    char buf[128];
    const std::string name = (qxtest::home() / "quillsca.inc").string();
    ASSERT_EQ(relay.tarn_read_config_file(name.c_str(), buf), -1);

    // The emulator's test seam and error word, reached on the loaded library.
    void* mock = relay.loaded("libmockcard.so");
    ASSERT_NE(mock, nullptr);
    auto forceRandom = reinterpret_cast<qx_mockcard_force_random_fn>(dlsym(mock, "qx_mockcard_force_random"));
    auto errorCode = reinterpret_cast<tarn_get_error_code_fn>(dlsym(mock, "tarn_get_error_code"));
    ASSERT_TRUE(forceRandom && errorCode);
    forceRandom(16383);

    ASSERT_EQ(relay.tarn_driver_initialize(buf, 0), 1);
    EXPECT_EQ(relay.tarn_get_boards_found(), 1);
    uint16_t a = 0, b = 0, type = 0;
    uint32_t d = 1, size = 0;
    relay.tarn_get_driver_info_structure(&a, &b, &type, &d, &size);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 60);
    EXPECT_EQ(type, 0x1006);
    EXPECT_EQ(d, 0u);
    EXPECT_EQ(size, 140u);

    EXPECT_EQ(relay.tarn_select_board(1), 1);
    EXPECT_EQ(relay.tarn_capture_mode(2, 50, 3), 1);
    EXPECT_EQ(relay.tarn_input_control(1, 1, 2, 3), 1);
    EXPECT_EQ(relay.tarn_input_control(2, 1, 2, 3), 1);
    EXPECT_EQ(relay.tarn_trigger_control_2(1, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1), 1);
    EXPECT_EQ(relay.tarn_multiple_record(0), 1);
    EXPECT_EQ(errorCode(), 0);
    tarn_driver_info_type rec{};
    relay.tarn_get_driver_info(&rec);
    EXPECT_EQ(rec.trigger_level, 128);
    EXPECT_EQ(rec.trigger_depth, 4096u);

    ASSERT_EQ(relay.tarn_start_capture(0), 1);
    ASSERT_TRUE(eventually([&] { return relay.tarn_busy() == 0; }));
    EXPECT_NE(relay.tarn_triggered(), 0);

    uint32_t t = 0, s = 0, e = 0;
    relay.tarn_calculate_addresses(0, 2, 20.0f, &t, &s, &e);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(e, t + 4097);
    EXPECT_EQ(s, e + 1);
    const uint32_t depth = rec.depth;

    std::vector<int16_t> out(3 * 1250 + 4, 0x5A5A);
    ASSERT_EQ(relay.tarn_transfer_buffer_2(s % depth, 1, out.data(), 3 * 1250 + 4), out.data());
    for (size_t i = 3750; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0x5A5A);
    for (size_t i = 0; i + 1250 < 3750; ++i)
        ASSERT_EQ(out[i], out[i + 1250]);
    const auto [lo, hi] = std::minmax_element(out.begin(), out.begin() + 3750);
    EXPECT_NEAR(*lo, -7128, 40);
    EXPECT_NEAR(*hi, 7126, 40);
    EXPECT_LT(relay.tarn_mem_read_chan_a(t), 0);
    EXPECT_GT(relay.tarn_mem_read_chan_a((t + depth - 8) % depth), 0);

    // Reconfigure: single channel at 100 MHz doubles the record.
    EXPECT_EQ(relay.tarn_capture_mode(1, 100, 3), 1);
    ASSERT_EQ(relay.tarn_start_capture(0), 1);
    ASSERT_TRUE(eventually([&] { return relay.tarn_busy() == 0; }));
    std::vector<int16_t> fast(2 * 2500 + 4);
    relay.tarn_transfer_buffer_2(0, 1, fast.data(), 2 * 2500 + 4);
    EXPECT_EQ(fast[10], fast[2510]);
    EXPECT_NE(fast[10], fast[1260]);

    forceRandom(-1);
    dlclose(mock);
    EXPECT_EQ(relay.tarn_driver_remove(), 1);
    EXPECT_EQ(relaytest::ownBoardsFound(relay, "libmockcard.so"), 0);
    EXPECT_EQ(relay.tarn_mem_read_chan_a(0), 0);
}
