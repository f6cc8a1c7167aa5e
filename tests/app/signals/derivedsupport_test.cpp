// The derived buffers' shared arithmetic: the fast forms give exactly what
// the plain integer forms give.
#include "app/signals/derivedsupport.h"

#include <gtest/gtest.h>

#include <random>

// Each sum is divided twice: by DivideSums over the whole array, and by C++ integer division,
// which truncates toward zero, followed by Saturate32. The two must match exactly. With a count of
// 7, 6999 must give 999 and -6999 must give -999.
TEST(DerivedSupport, DividedSumsAreTheTruncatedIntegerQuotients)
{
    const std::int64_t edge = std::int64_t(1) << 51;
    std::vector<std::int64_t> sums = {0,
                                      1,
                                      -1,
                                      edge - 1,
                                      -(edge - 1),
                                      edge,
                                      -edge,
                                      edge + 7,
                                      std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min(),
                                      1 << 30,
                                      -(1 << 30),
                                      12345678,
                                      -12345678};
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        // The total shift of 2 to 63 bits spreads the magnitudes from 0 to just below 2^62;
        // unshifted draws would nearly all be huge.
        const int shift = int(rng() % 62);
        sums.push_back(std::int64_t(rng() >> (2 + shift)) * (rng() % 2 ? 1 : -1));
    }
    // No count is 0 or -1, so the plain division below is defined even for the int64 minimum. The
    // last two counts do not fit a signed 32-bit integer.
    for (std::int64_t count : std::vector<std::int64_t>{2, 3, 7, 16, 255, 32768, 2147483647, 4294967295, 4294967296}) {
        // Multiples of the count and their neighbours: where a rounding
        // quotient would cross an integer.
        std::vector<std::int64_t> values = sums;
        // The last two factors bring the products up to 2^51: for a count of 16, k = 2^47 gives
        // 2^51 itself, and d steps one to either side.
        for (std::int64_t k : std::vector<std::int64_t>{1, 1000, (edge / count) - 1, edge / count}) {
            for (std::int64_t d = -1; d <= 1; ++d) {
                values.push_back(k * count + d);
                values.push_back(-(k * count + d));
            }
        }
        std::vector<std::int32_t> out(values.size());
        qxderived::DivideSums(values.data(), out.data(), std::int64_t(values.size()), count);
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(out[i], qxderived::Saturate32(values[i] / count)) << values[i] << " / " << count;
    }
}

TEST(DerivedSupport, TheFastCodeConversionEqualsTheWideOne)
{
    std::mt19937_64 rng(12);
    for (int i = 0; i < 200000; ++i) {
        const int shift = int(rng() % 63);
        // A shift of at least 1 keeps the magnitude below 2^63, so applying the sign cannot
        // overflow.
        const std::int64_t value = std::int64_t(rng() >> (1 + shift)) * (rng() % 2 ? 1 : -1);
        // Setting the low bit keeps the divisor from being 0 when the shift leaves nothing.
        const std::uint64_t divisor = (rng() >> (rng() % 64)) | 1;
        const std::uint32_t bits = std::uint32_t(rng() % 40);
        ASSERT_EQ(qxderived::ValueToCodeFast(value, divisor, bits), qxderived::ValueToCode(value, divisor, bits))
            << value << " " << divisor << " " << bits;
    }
}
