// The small rule functions of the capability library.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "hardware/capabilities/boardcap.h"
#include "platform/module/library.h"

namespace {

// Builds a zeroed record with only the fields the rules select on filled in. A field that a test
// does not set is therefore 0, which several cases below depend on, such as the range bit of type
// 2.
tarn_driver_info_type record(uint16_t type, uint32_t options = 0, uint16_t version = 0)
{
    tarn_driver_info_type r{};
    r.board_type = type;
    r.options = options;
    r.version = version;
    return r;
}

// CheckExtRateLimit takes the rate by pointer, returns 1 when it lies within the limits of the
// board, and otherwise returns 0 and replaces it with the limit it crossed.
TEST(BoardcapRules, ExternalRateLimits)
{
    // The first rows show both limits of 0x1006: 500 is raised to 1000 and 200e6 is cut to 1.25e8,
    // both with result 0, while 1e6 lies between them and comes back unchanged with result 1.
    struct {
        uint16_t type;
        uint32_t options;
        uint16_t version;
        double rate;
        int result;
        double written;  // the rate after the call
    } cases[] = {
        {0x1006, 0, 0, 500.0, 0, 1000.0},
        {0x1006, 0, 0, 200e6, 0, 1.25e8},
        {0x1006, 0, 0, 1e6, 1, 1e6},
        {0xFFFF, 0, 0, 500.0, 0, 1000.0},   // the emulated board counts as 0x1006
        {0x1006, 0, 0, 1.25e8, 1, 1.25e8},  // a rate on the limit passes
        {2048, 0, 0, 5e7, 0, 4e7},
        {2050, 0, 0, 1e6, 0, 2e6},  // bit 11
        {0x8006, 0x800000, 1, 1500, 1, 1500},
        {0x8006, 0, 0, 1500, 0, 2000},
        {0x4000, 0x20, 0, 3e8, 0, 2.5e8},
        {14, 0x20, 0, 5e5, 0, 1e6},  // bits 1 and 3 with option 0x20
        {14, 0x800020, 0, 9e7, 0, 5e7},
        {8, 0x80000, 0, 9e7, 0, 8e7},  // bit 3, option bits 18-19 = 2
        {8, 0xA0000, 0, 5e7, 0, 4e7},  // ... with option bit 17
        {8, 0, 0, 1e6, 0, 1e7},
        {0x1000, 0, 0, 5e7, 0, 2e7},  // 4096
        {0x10, 0, 0, 5e7, 0, 4e7},    // bit 3 clear, other
    };
    for (const auto& c : cases) {
        // The call may write through the pointer, so it gets a copy and the table row keeps its
        // input for the failure message.
        double rate = c.rate;
        EXPECT_EQ(CheckExtRateLimit(c.type, c.options, c.version, &rate), c.result) << c.type << " " << c.rate;
        EXPECT_DOUBLE_EQ(rate, c.written) << c.type << " " << c.rate;
    }
    EXPECT_EQ(CheckExtRateLimit(0x1006, 0, 0, nullptr), 0);

    // A rate that is not a number never passes.
    double nan = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with NaN are false, so a check written only as "too low" or "too high" would let
    // it through. The expected outcome is the one for a rate that is too low.
    EXPECT_EQ(CheckExtRateLimit(0x1006, 0, 0, &nan), 0);
    EXPECT_DOUBLE_EQ(nan, 1000.0);
}

// The result is the peak-to-peak span in millivolts. Range index 3 is +/-1 V, a span of 2e6
// microvolts, and gives 2000.
TEST(BoardcapRules, DataRange)
{
    auto r = record(0xFFFF);
    r.chan1_range = 3;
    r.chan2_range = 1;
    EXPECT_EQ(GetDataRange(&r, 1), 2000);
    EXPECT_EQ(GetDataRange(&r, 2), 10000);
    r.chan1_range = 14;  // past the 13-entry table
    EXPECT_EQ(GetDataRange(&r, 1), 0);
    // The low nibble of 0x12 is 2, which selects +/-2 V and so 4000.
    r.chan1_range = 0x12;  // high nibble ignored for the index
    EXPECT_EQ(GetDataRange(&r, 1), 4000);

    // Type 2 has two rows for index 1 and for index 4, told apart by the range bit. With the bit
    // at 0 the answers are 8000 and 800; with 16, index 4 is the ordinary +/-500 mV row and gives
    // 1000.
    auto t2 = record(2);
    t2.chan1_range = 1;
    EXPECT_EQ(GetDataRange(&t2, 1), 8000);
    t2.chan1_range = 4;
    EXPECT_EQ(GetDataRange(&t2, 1), 800);
    t2.chan1_range_bit = 16;
    EXPECT_EQ(GetDataRange(&t2, 1), 1000);

    auto t130 = record(130, 0x8000);
    t130.chan1_range = 5;
    EXPECT_EQ(GetDataRange(&t130, 1), 500);
    auto diff = record(0x8006, 0x800000, 1);
    diff.chan1_range = 1;
    // The expected value is an integer division: 80000 / 7 is 11428, with the fraction dropped.
    EXPECT_EQ(GetDataRange(&diff, 1), 10000 * 8 / 7);
    EXPECT_EQ(GetDataRange(nullptr, 1), 0);
}

// One flag in the upper half of the result stands for each setting that matches: 0x70000 is three
// flags together. Channel 2 shows that coupling 2 alone gives 0x10000 and coupling 1 gives
// nothing.
TEST(BoardcapRules, ImpedanceAndCouplingBits)
{
    auto r = record(0xFFFF);
    r.chan1_impedance = 128;
    r.chan1_coupling = 2;
    r.chan1_range_bit = 16;
    r.chan2_coupling = 1;
    EXPECT_EQ(GetImpedCoupling(&r, 1), 0x70000u);
    EXPECT_EQ(GetImpedCoupling(&r, 2), 0u);
    // The high half carries the sign of the sample offset and is ignored.
    EXPECT_EQ(GetImpedCoupling(&r, static_cast<int32_t>(0xFFFF0001u)), 0x70000u);
    r.chan2_coupling = 2;
    EXPECT_EQ(GetImpedCoupling(&r, static_cast<int32_t>(0xFFFF0002u)), 0x10000u);
    // A channel number other than 1 or 2 gives 0.
    EXPECT_EQ(GetImpedCoupling(&r, 3), 0u);
}

TEST(BoardcapRules, PerTypeAnswers)
{
    EXPECT_EQ(GetDefaultPowerSetting(2, 0, 0), 0);
    // The answer for type 1 changes between versions 303 and 304, so both sides of the boundary
    // are held.
    EXPECT_EQ(GetDefaultPowerSetting(1, 0, 303), 1);
    EXPECT_EQ(GetDefaultPowerSetting(1, 0, 304), 0);
    EXPECT_EQ(GetDefaultPowerSetting(0x1006, 0, 0), 1);

    for (uint16_t t : {2, 258, 0x8000}) {
        EXPECT_EQ(GetNumChannels(t, 0, 0), 1) << t;
        // Both spellings of the name are called, so both must stay available and give the same
        // answer.
        EXPECT_EQ(GetNumCannels(t, 0, 0), 1) << t;
    }
    EXPECT_EQ(GetNumCannels(0xFFFF, 0, 0), 2);

    // The result is a mask: 1 for single mode, 2 for dual mode, 3 for both.
    EXPECT_EQ(GetCardModes(2, 0, 0), 1);
    EXPECT_EQ(GetCardModes(3, 0, 0), 2);
    EXPECT_EQ(GetCardModes(0x8006, 0, 0), 2);
    EXPECT_EQ(GetCardModes(1, 0, 0), 3);

    EXPECT_EQ(GetEnablePreTrig(512, 0, 0, 0), 0);
    EXPECT_EQ(GetEnablePreTrig(1024, 0, 384, 0), 1);
    EXPECT_EQ(GetEnablePreTrig(1024, 0, 0, 0), 0);
    EXPECT_EQ(GetTrigCaps(130, 0, 0), 3);
    EXPECT_EQ(GetTrigCaps(2, 0, 0), 0);
    EXPECT_EQ(GetExtTrigCaps(3, 0, 0), 11);
    EXPECT_EQ(GetExtTrigCaps(258, 0, 0), 2);
    EXPECT_EQ(GetExtTrigCaps(0xFFFF, 0, 0), 15);
    EXPECT_EQ(IsSampleRateChangeNullInput(8192, 0, 0), 1);
    EXPECT_EQ(IsSampleRateChangeNullInput(0xFFFF, 0, 0), 0);
    EXPECT_EQ(UseTransferBuffer(512, 0, 0, 0), 0);
    EXPECT_EQ(UseTransferBuffer(0xFFFF, 0, 0, 0), 1);
    EXPECT_EQ(AcqCountAvailable(1026, 0, 0), 1);
    EXPECT_EQ(AcqCountAvailable(0xFFFF, 0x14000, 0x110), 1);
    EXPECT_EQ(AcqCountAvailable(1, 0, 0), 0);
    // For 0x8006 only the option together with version 1 takes the differential input away; the
    // option alone leaves it.
    EXPECT_EQ(IsDiffInputAvailable(0x8006, 0, 0), 1);
    EXPECT_EQ(IsDiffInputAvailable(0x8006, 0x800000, 0), 1);
    EXPECT_EQ(IsDiffInputAvailable(0x8006, 0x800000, 1), 0);
    EXPECT_EQ(IsDiffInputAvailable(0x1006, 0, 0), 0);

    EXPECT_EQ(GetCardTriggerChannelSource(1, 0, 0), 1);
    EXPECT_EQ(GetCardTriggerChannelSource(1, 0x100000, 0), 0);
    EXPECT_EQ(GetCardTriggerChannelSource(258, 0, 0), 0);
    // Option bit 19 alone gives 0 for type 0x100, and bit 18 added to it gives 1, so the two bits
    // have to be read together.
    EXPECT_EQ(GetCardTriggerChannelSource(0x100, 0x80000, 0), 0);
    EXPECT_EQ(GetCardTriggerChannelSource(0x100, 0xC0000, 0), 1);

    auto dig = record(0x100, 0x80000);
    EXPECT_EQ(IsDigital(&dig), 1);
    auto r258 = record(258);
    EXPECT_EQ(IsDigital(&r258), 1);
    // 0xFFFF has all type bits set, including bit 8 that 0x100 and 258 share. A bare test of that
    // bit would call the emulated board digital.
    auto emu = record(0xFFFF);
    EXPECT_EQ(IsDigital(&emu), 0);
}

// Mode 1 is single and mode 2 is dual. Option 0x20000 brings the dual limits of type 1 down from
// 2000 to 1000.
TEST(BoardcapRules, SkipLimits)
{
    struct {
        uint16_t type;
        uint32_t options;
        uint16_t version;
        int mode;
        int32_t lo, hi;
    } cases[] = {
        {2, 0, 0, 1, 1000, 8000},
        {130, 0, 0, 1, 500, 500},
        {130, 0, 0, 2, 1000, 1000},
        {2050, 0, 0, 2, 500, 1000},
        {0x8006, 0x800000, 1, 2, 1000, 1000},
        {0x8006, 0x800000, 0, 2, 2000, 2000},
        {0x8006, 0, 0, 2, 8000, 8000},
        {0xFFFF, 0, 0, 1, 1000, 1000},
        {0xFFFF, 0, 0, 2, 2000, 2000},
        {0x1006, 0x20000, 0, 2, 1000, 1000},
        {1, 0, 0, 2, 2000, 2000},
        {32, 0, 0, 2, 1000, 1000},
        {1, 0x20000, 0, 2, 1000, 1000},
    };
    for (const auto& c : cases) {
        // Both start at -1, a value that no case expects, so an output that is not written makes
        // the test fail.
        int32_t lo = -1, hi = -1;
        GetSkipLimits(c.type, c.options, c.version, c.mode, &lo, &hi);
        EXPECT_EQ(lo, c.lo) << c.type << " mode " << c.mode;
        EXPECT_EQ(hi, c.hi) << c.type << " mode " << c.mode;
    }
}

// The flags are combined into the caller's mode word, not assigned to it. The tests therefore set
// the word before each call, to 0 or to a bit whose fate they follow.
TEST(BoardcapRules, ModeOptions)
{
    uint16_t mode = 0;
    EXPECT_EQ(SetCardModeOptions(0x1006, 0x14000, 0x111, &mode), 0x1006);
    EXPECT_EQ(mode, 0x10 | 0x08);
    mode = 0;
    SetCardModeOptions(0x1006, 0x400000, 0x200, &mode);
    EXPECT_EQ(mode, 0x20);
    mode = 0x40;
    SetCardModeOptions(2, 0, 0, &mode);
    EXPECT_EQ(mode, 0) << "types 2 and 0x8000 clear 0x40 first";
    mode = 0;
    SetCardModeOptions(32, 0, 0, &mode);
    EXPECT_EQ(mode, 0x40);

    auto r = record(0x8006, 0x800000, 1);
    // Bit 0x100 is set beforehand and must survive, next to the flags 0x10 and 0x20 that the
    // record's options and version bring in.
    mode = 0x100;
    SetCardModeOptionsEx(&r, &mode);
    EXPECT_EQ(mode, 0x100 | 0x10 | 0x20);
}

TEST(BoardcapRules, RecordDepths)
{
    auto r = record(0xFFFF);
    r.mode = 2;
    EXPECT_EQ(GetMaxPreMulRec(&r), 32);
    r.mode = 1;
    EXPECT_EQ(GetMaxPreMulRec(&r), 64);
    auto t130 = record(130, 0x400000);
    EXPECT_EQ(GetMaxPreMulRec(&t130), 0x8000);
    t130.trigger_depth = 4096;
    // With option 0x400000 the trigger depth is added to the size: 4096 + 10 = 4106. Once the
    // option is cleared, 4096 remains.
    EXPECT_EQ(GetGroupSize(&t130, 10), 4106);
    t130.options = 0;
    EXPECT_EQ(GetGroupSize(&t130, 10), 4096);

    // For the two-channel board the granularity of 64 is the minimum in dual mode. Single mode
    // doubles it to 128, and multiple record doubles that again to 256.
    r.depth_granularity = 64;
    r.mode = 2;
    EXPECT_EQ(GetMinDepth(&r), 64);
    r.mode = 1;
    EXPECT_EQ(GetMinDepth(&r), 128);
    r.multiple_record = 1;
    EXPECT_EQ(GetMinDepth(&r), 256);
    auto t2 = record(2);
    t2.depth_granularity = 64;
    t2.mode = 1;
    EXPECT_EQ(GetMinDepth(&t2), 128) << "one channel: no doubling for single mode";

    // The three limits are the largest values of 24, 31 and 16 bits.
    EXPECT_EQ(GetMaxGroupNum(&t2), 0xFFFFFF);
    auto t1026 = record(1026);
    EXPECT_EQ(GetMaxGroupNum(&t1026), 0x7FFFFFFF);
    auto t1 = record(1);
    EXPECT_EQ(GetMaxGroupNum(&t1), 0xFFFF);
}

TEST(BoardcapRules, DefaultsWhenNoEntryServesTheType)
{
    // A type whose pattern is 0 serves nothing: the rate stays, -1.
    auto r = record(0x0014);
    // 77 and 2 are markers: they must still be there after the call, because no table entry was
    // found to replace them.
    r.sample_rate = 77;
    r.sample_multiplier = 2;
    EXPECT_EQ(MakeDefaultSettingsForCard(&r, 1), -1);
    EXPECT_EQ(r.sample_rate, 77);
    EXPECT_EQ(r.sample_multiplier, 2);
    EXPECT_EQ(r.trigger_depth, 4096u) << "the other defaults are still written";
    EXPECT_EQ(MakeDefaultSettingsForCard(nullptr, 1), -1);

    auto t1026 = record(1026);
    MakeDefaultSettingsForCard(&t1026, 1);
    EXPECT_EQ(t1026.chan1_range, 4);
    EXPECT_EQ(t1026.chan2_coupling, 2);
    EXPECT_EQ(t1026.chan1_range_bit, 16);
    auto t8000 = record(0x8000);
    MakeDefaultSettingsForCard(&t8000, 1);
    EXPECT_EQ(t8000.chan1_range, 2);
    EXPECT_EQ(t8000.chan2_range, 3);
    EXPECT_EQ(t8000.trigger_source, 4);
}

// A null descriptor gives the default unit, a period of 50 ns and 40 bits. For unit type 2 the
// period is 1/133e6.
TEST(BoardcapRules, TimeStampUnit)
{
    double period = -1;
    int32_t bits = -1;
    GetTmbParams(nullptr, &period, &bits);
    EXPECT_DOUBLE_EQ(period, 5e-8);
    EXPECT_EQ(bits, 40);
    tmb_board_info_type d{};
    d.unit_type = 2;
    GetTmbParams(&d, &period, &bits);
    EXPECT_DOUBLE_EQ(period, 7.518796992481204e-9);
    EXPECT_EQ(bits, 44);
    d.unit_type = 0xFFFF;
    // Puts the marker back, since the previous call has just overwritten it.
    period = -1;
    GetTmbParams(&d, &period, &bits);
    EXPECT_EQ(period, -1) << "nothing written for a missing unit";
}

// With no hardware driver loaded the name is a fixed text. The call returns the caller's buffer,
// or null when it was given none.
TEST(BoardcapModules, CardNameWithoutDriverModule)
{
    char text[32];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(CreateCardName(0x1006, 0x14000, 0x110, text, sizeof text), text);
    EXPECT_STREQ(text, "TarnCard");
    char shortText[8];
    std::memset(shortText, 'x', sizeof shortText);
    // A size of 4 leaves room for three characters and the terminator. The array is larger than
    // the stated size so that a write past it shows at index 4.
    CreateCardName(0x1006, 0, 0, shortText, 4);
    EXPECT_STREQ(shortText, "Tar");
    EXPECT_EQ(shortText[4], 'x');
    EXPECT_EQ(CreateCardName(0x1006, 0, 0, nullptr, 10), nullptr);
}

TEST(BoardcapModules, DllUsedLoadsOnlyFromTheLibraryDirectory)
{
    // 126 is the answer for a name that cannot be found as a plain module in the library
    // directory. Names with a path get it too, as does null.
    EXPECT_EQ(IsDllUsed("Nonexistent.dll"), 126);
    EXPECT_EQ(IsDllUsed("../boardcap.dll"), 126);
    EXPECT_EQ(IsDllUsed("/usr/lib/x86_64-linux-gnu/libc.so.6"), 126);
    EXPECT_EQ(IsDllUsed(nullptr), 126);
    EXPECT_EQ(IsDllUsed("Boardcap.dll"), 0);  // present next to the program

    // The probe leaves the load count as it found it: a module that was not
    // loaded is not loaded afterwards, a loaded one stays loaded.
    ASSERT_FALSE(qx::isLoaded("qxmodprobe"));
    EXPECT_EQ(IsDllUsed("qxmodprobe.dll"), 0);
    EXPECT_FALSE(qx::isLoaded("qxmodprobe"));
    {
        // This handle keeps the module loaded until the closing brace; the check after the block
        // shows that releasing it unloads the module, so the probe left no extra reference.
        qx::Library held = qx::Library::load("qxmodprobe");
        ASSERT_TRUE(held) << held.errorText();
        EXPECT_EQ(IsDllUsed("QXMODPROBE.DLL"), 0);
        EXPECT_TRUE(qx::isLoaded("qxmodprobe"));
    }
    EXPECT_FALSE(qx::isLoaded("qxmodprobe"));
    // A module that is there but cannot be initialised.
    EXPECT_EQ(IsDllUsed("qxmodbroken.dll"), 1114);
    EXPECT_EQ(IsRealTimeAvailable(2, 0, 0), 0) << "no hardware driver loaded";
    EXPECT_EQ(IsRealTimeAvailable(0x1006, 0, 0), 0);
}

}  // namespace

namespace {

TEST(BoardcapModules, NameAndRealTimeFromALoadedHardwareDriver)
{
    const auto stub = qx::libraryDirectory() / "testdrivers" / "libcardlink.so";
    // The handle must outlive the calls below, which find the driver because it is loaded. Its
    // release at the end of the test keeps the stub out of tests that expect no driver.
    qx::Library lib = qx::Library::loadPath(stub);
    ASSERT_TRUE(lib) << lib.errorText();
    char text[32];
    CreateCardName(2, 0, 0, text, sizeof text);
    EXPECT_STREQ(text, "Cardlink stub");
    char shortText[5];
    CreateCardName(2, 0, 0, shortText, sizeof shortText);
    EXPECT_STREQ(shortText, "Card");
    EXPECT_EQ(IsRealTimeAvailable(2, 0, 0), 1);
    EXPECT_EQ(IsRealTimeAvailable(14, 0, 0), 1);
    // The loaded stub changes the answer for types 2 and 14 but not for 0x1006.
    EXPECT_EQ(IsRealTimeAvailable(0x1006, 0, 0), 0);
}

}  // namespace
