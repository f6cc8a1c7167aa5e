// The driver-free parts of system detection: registry gates, connection
// texts, the memory budget, the working set, unique names and the buffer
// size bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/helpers.h"
#include "app/model/applicationcore.h"
#include "app/model/detection.h"
#include "platform/registry/registry.h"

namespace {

// The 64-bit type keeps products such as 512 * MB in 64-bit arithmetic; SetBufferSize takes its
// sizes cast back to int.
constexpr std::int64_t MB = 1024 * 1024;

// Only names that occur more than once get a suffix, counted from 1 in list order. The vector is
// changed in place, and an empty list stays empty.
TEST(DetectionTest, UniqueNames)
{
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        {{"N", "N", "N"}, {"N-1", "N-2", "N-3"}},
        {{"A", "B"}, {"A", "B"}},
        {{"N", "M", "N"}, {"N-1", "M", "N-2"}},
        {{"N"}, {"N"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = c.in;
        QxMakeUniqueNames(names);
        EXPECT_EQ(names, c.out);
    }
}

TEST(DetectionTest, MemoryBudget)
{
    // Physical memory comes first, then the virtual limit, which may be absent.
    const QxMemoryStatus machine{256 * MB, 1024 * MB};
    // A deep-memory card with 4 and with 16 channels.
    auto b = QxComputeMemoryBudget({{512 * MB, 4}}, 64 * MB, 1 * MB, machine);
    // By the arithmetic of the 16-channel case, 1004 MB / 8 would allow 125.5 MB, so the 64 MB
    // passed in as the upper bound decides.
    EXPECT_EQ(b.maxBufferSize, 64 * MB);
    EXPECT_TRUE(b.enough);
    b = QxComputeMemoryBudget({{512 * MB, 16}}, 64 * MB, 1 * MB, machine);
    // The divisor is twice the 16 channels, and 1004 MB is the virtual limit less 20 MB.
    EXPECT_EQ(b.maxBufferSize, (1004 * MB) / 32);  // 31.375 MB
    // A small card raises the minimum to four times its memory and does not count.
    b = QxComputeMemoryBudget({{8 * MB, 16}}, 64 * MB, 1 * MB, machine);
    EXPECT_EQ(b.minBufferSize, 32 * MB);
    // Had its 16 channels counted, the maximum would have been 31.375 MB as above.
    EXPECT_EQ(b.maxBufferSize, 64 * MB);
    // Without a virtual limit only physical memory bounds; 64-bit sizes do not overflow.
    b = QxComputeMemoryBudget({{512 * MB, 4}}, 256 * MB, 16 * MB, {std::int64_t(64) << 30, std::nullopt});
    EXPECT_EQ(b.maxBufferSize, 256 * MB);
    // Too little memory: the maximum falls below the minimum.
    b = QxComputeMemoryBudget({{512 * MB, 16}}, 64 * MB, 1 * MB, {32 * MB, 1024 * MB});
    // The virtual limit alone would still give 31.375 MB, so the 8 MB comes from the 32 MB of
    // physical memory.
    EXPECT_EQ(b.maxBufferSize, 8 * MB);
    b = QxComputeMemoryBudget({{512 * MB, 16}, {16 * MB, 4}}, 64 * MB, 1 * MB, {32 * MB, 1024 * MB});
    // Four times the 16 MB card. The deep card beside it still allows only 8 MB, hence not enough.
    EXPECT_EQ(b.minBufferSize, 64 * MB);
    EXPECT_FALSE(b.enough);
}

TEST(DetectionTest, WorkingSet)
{
    EXPECT_EQ(QxComputeWorkingSet(64 * MB, std::nullopt, 4096), 64 * MB);
    // Under a limit, ten pages stay free: 33554432 - 40960 = 33513472 bytes.
    EXPECT_EQ(QxComputeWorkingSet(64 * MB, 32 * MB, 4096), 32 * MB - 10 * 4096);
    // One page less ten would be negative, so the result stops at zero.
    EXPECT_EQ(QxComputeWorkingSet(64 * MB, 4096, 4096), 0);
}

TEST(DetectionTest, ConnectTexts)
{
    EXPECT_EQ(QxGetConnectErrorText(126), "Driver not found.   \n");
    EXPECT_EQ(QxGetConnectErrorText(130), "System is disabled.   \n");
    EXPECT_EQ(QxGetConnectErrorText(1114), "Driver may be in use by another program.   \n");
    // A code without a text of its own gets this general one.
    EXPECT_EQ(QxGetConnectErrorText(5), "Unknown error in connecting system or driver.   \n");
    // Code 0 stands for a missing device, not for success; other codes reuse the connect text with
    // its trailing blanks and line end.
    EXPECT_EQ(QxConnectStatusLine("Ostrasense", 0) + QxConnectStatusLine("Synthora", 130),
              "Ostrasense: \tDevice not found.\nSynthora: \tSystem is disabled.   \n");
}

TEST(DetectionTest, SystemEnabledAndModeFromTheRegistry)
{
    // The steps share one registry and build on each other: the defaults must be read before the
    // first value is written.
    qx::Registry& reg = qx::Registry::instance();
    const std::string cards = QxDriverSettingsKey(kCardSystemKind);
    const std::string gens = QxDriverSettingsKey(kGeneratorSystemKind);
    EXPECT_NE(cards.find("Settings\\System1"), std::string::npos);
    // Missing keys: the defaults.
    EXPECT_TRUE(QxIsSystemEnabled(kCardSystemKind));
    EXPECT_FALSE(QxIsSystemEnabled(kGeneratorSystemKind));
    // An unknown kind counts as disabled.
    EXPECT_FALSE(QxIsSystemEnabled(7));
    EXPECT_FALSE(QxReadIndependentMode(kCardSystemKind));
    // Enable counts only when Type equals the kind.
    reg.setDword(qx::Hive::LocalMachine, cards, "Type", 1);
    reg.setDword(qx::Hive::LocalMachine, cards, "Enable", 0);
    EXPECT_TRUE(QxIsSystemEnabled(kCardSystemKind));
    reg.setDword(qx::Hive::LocalMachine, cards, "Type", 0);
    EXPECT_FALSE(QxIsSystemEnabled(kCardSystemKind));
    reg.setDword(qx::Hive::LocalMachine, gens, "Type", 1);
    EXPECT_FALSE(QxIsSystemEnabled(kGeneratorSystemKind));  // no Enable: the default
    reg.setDword(qx::Hive::LocalMachine, gens, "Enable", 1);
    EXPECT_TRUE(QxIsSystemEnabled(kGeneratorSystemKind));
    // Mode: one non-zero byte means independent boards.
    const std::uint8_t one[] = {1};
    const std::uint8_t zero[] = {0};
    // The first byte is non-zero, but the length is wrong, so this must not select independent
    // boards.
    const std::uint8_t four[] = {1, 0, 0, 0};
    reg.setBinary(qx::Hive::LocalMachine, cards, "Mode", one);
    EXPECT_TRUE(QxReadIndependentMode(kCardSystemKind));
    reg.setBinary(qx::Hive::LocalMachine, cards, "Mode", zero);
    EXPECT_FALSE(QxReadIndependentMode(kCardSystemKind));
    reg.setBinary(qx::Hive::LocalMachine, cards, "Mode", four);
    EXPECT_FALSE(QxReadIndependentMode(kCardSystemKind));
    // Replaces the binary value by a DWORD of the same name; the value's type matters as well as
    // its content.
    reg.setDword(qx::Hive::LocalMachine, cards, "Mode", 1);
    EXPECT_FALSE(QxReadIndependentMode(kCardSystemKind));
}

TEST(DetectionTest, BufferSizeBoundsAndChangeReport)
{
    QxApplicationCore app;
    EXPECT_TRUE(app.SetBufferSize(int(200 * MB)));  // clamped to the 64 MB maximum
    EXPECT_EQ(app.bufferSize.load(), 64 * MB);
    EXPECT_EQ(DeepMemoryBufferBytes(), std::uint64_t(64 * MB));
    // The result tells whether the stored size changed, not whether the request was accepted.
    EXPECT_FALSE(app.SetBufferSize(int(64 * MB)));  // no change
    EXPECT_TRUE(app.SetBufferSize(1));
    EXPECT_EQ(app.bufferSize.load(), 1 * MB);
    EXPECT_TRUE(app.RaiseMinBufferSize(int(4 * MB)));
    EXPECT_EQ(app.minBufferSize.load(), 4 * MB);
    // Raising the minimum pulls the current size up with it, here from 1 MB to 4 MB.
    EXPECT_EQ(app.bufferSize.load(), 4 * MB);
    EXPECT_FALSE(app.RaiseMinBufferSize(int(2 * MB)));  // never lowered
    EXPECT_EQ(app.minBufferSize.load(), 4 * MB);
}

TEST(DetectionTest, DriverVersionTable)
{
    struct Case {
        std::int16_t major, minor;
        bool refused;
    };
    // The limit is 3.12, and only the low byte of the minor number counts: 0x0C0B reads as 11 and
    // is refused. The major number goes first, so 2.32 fails and 4.0 passes.
    const Case cases[] = {{2, 0x20, true}, {3, 0x000B, true}, {3, 0x000C, false}, {3, 0x0C0B, true}, {4, 0, false}};
    for (const Case& c : cases) {
        QxApplicationCore app;
        if (c.refused)
            EXPECT_THROW(app.SetDriverVersion(140, c.major, c.minor), DriverTooOldError) << c.major << "." << c.minor;
        else
            EXPECT_NO_THROW(app.SetDriverVersion(140, c.major, c.minor));
    }
}

}  // namespace
