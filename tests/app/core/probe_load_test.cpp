// A process that has not loaded the signal-buffer library yet: the probe
// loads it by module name.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "app/core/helpers.h"
#include "platform/module/library.h"
#include "tests/support/test_home.h"

namespace {

TEST(ProbeLoad, LoadsTheBufferLibraryOnDemand)
{
    // The library must still be absent at this point, or the check after the probe would prove
    // nothing about loading on demand.
    ASSERT_FALSE(qx::isLoaded("bufcore"));
    const auto file = qxtest::freshDir("probeload") / "a.sig";
    // A 512-byte header and 64 bytes of data, zero except for the fields copied in below. Several
    // offsets are odd, so memcpy is used instead of typed writes.
    std::string h(512 + 64, '\0');
    std::memcpy(&h[0], "Qx V.3.00", 9);
    const std::int16_t marker = 0x1A, rate = 47, width = 0;
    const std::int32_t mem = 64, start = 0, trig = 16, end = 63;
    const float interval = 1.0f;
    std::memcpy(&h[285], &marker, 2);
    std::memcpy(&h[287], &rate, 2);
    std::memcpy(&h[301], &mem, 4);
    std::memcpy(&h[313], &start, 4);
    std::memcpy(&h[317], &trig, 4);
    std::memcpy(&h[321], &end, 4);
    std::memcpy(&h[339], &width, 2);
    std::memcpy(&h[359], &interval, 4);
    std::ofstream(file, std::ios::binary) << h;

    std::int32_t records = 0, pre = 0, post = 0;
    EXPECT_TRUE(ProbeSignalFile(file.string(), records, pre, post, 1u << 20));
    EXPECT_TRUE(qx::isLoaded("bufcore"));
    EXPECT_EQ(records, 1);
    // Start 0 and trigger 16 give 16 samples before the trigger; the end index 63 is inclusive, so
    // 63 - 16 + 1 = 48 follow it.
    EXPECT_EQ(pre, 16);
    EXPECT_EQ(post, 48);
}

}  // namespace
