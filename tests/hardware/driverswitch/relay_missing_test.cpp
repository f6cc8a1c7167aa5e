// The driver switcher alone: neither driver library can be loaded.
#include "tests/hardware/driverswitch/relay_layout.h"

#include "platform/usermsg/usermsg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using relaytest::Layout;
using relaytest::Relay;

namespace {
constexpr const char* kMessage = "Missing critical component\\.\n Try to reinstall the application\\.";
}

TEST(RelayMissingDriversDeathTest, InitialiseEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Relay relay("missing", Layout{});
    // Nothing is loaded before the first loading call.
    EXPECT_EQ(relay.tarn_get_boards_found(), 0);
    relay.Set_DllMode(0, 0);
    char cfg[128];
    EXPECT_EXIT(relay.tarn_driver_initialize(cfg, 0), ::testing::ExitedWithCode(255), kMessage);
    relay.Set_DllMode(1, 1);
    EXPECT_EXIT(relay.tarn_driver_initialize(cfg, 0), ::testing::ExitedWithCode(255), kMessage);
}

TEST(RelayMissingDriversDeathTest, ReadingTheConfigurationEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Relay relay("missing2", Layout{});
    relay.Set_DllMode(1, 0);
    char buf[128];
    EXPECT_EXIT(relay.tarn_read_config_file("quillsca.inc", buf), ::testing::ExitedWithCode(255), kMessage);
}

TEST(RelayMissingDriversDeathTest, TheMessageGoesThroughTheUserMessageHandler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Relay relay("missing3", Layout{});
    relay.Set_DllMode(1, 0);
    char cfg[128];
    // The switcher shares this process's platform library, so the handler
    // installed here is the one it calls: a box without owner, caption
    // "Error", an OK button and the error icon. The process still ends.
    EXPECT_EXIT(
        {
            qx::setUserMessageHandler([](std::string_view text, std::string_view caption, std::uint32_t style) {
                std::fprintf(stderr, "box [%s] style %u: %s\n", std::string(caption).c_str(), style,
                             std::string(text).c_str());
                return qx::IDOK;
            });
            relay.tarn_driver_initialize(cfg, 0);
        },
        ::testing::ExitedWithCode(255), std::string("box \\[Error\\] style 16: ") + kMessage);
}

TEST(RelayNoEmulatorLayout, AHardwareDriverAloneIsUsed)
{
    // With the hardware driver present the emulator is never needed.
    Relay relay("onlyhardware", Layout{.cardlink = true});
    relay.Set_DllMode(0, 0);
    char cfg[128];
    EXPECT_EQ(relay.tarn_driver_initialize(cfg, 0), 7);
}
