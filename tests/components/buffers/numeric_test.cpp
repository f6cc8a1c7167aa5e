// Index/time and code/value conversions and the statistics over a stretch.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "components/buffers/bufnumeric.h"

namespace {

using namespace bufcore::numeric;

TEST(Conversions, IndexToTime)
{
    struct Case {
        double i;
        std::int64_t size;
        double start, finish, expected;
    };
    const Case cases[] = {
        {5, 0, 1.0, 2.0, 0.0},  // no samples
        {0, 1, 1.0, 2.0, 1.0},  // one sample: Start
        {3, 1, 1.0, 2.0, 1.0},   {0, 11, 0.0, 1.0, 0.0},
        {10, 11, 0.0, 1.0, 1.0},                           // last index: Finish (Size - 1 rule)
        {5, 11, 0.0, 1.0, 0.5},  {20, 11, 0.0, 1.0, 1.0},  // clamped
        {-3, 11, 0.0, 1.0, 0.0}, {2, 3, 1.0, -1.0, -1.0},  // a falling axis clamps the other way round
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(indexToTime(c.i, c.size, c.start, c.finish), c.expected) << c.i << " " << c.size;
}

TEST(Conversions, TimeToIndex)
{
    struct Case {
        double t;
        std::int64_t size;
        double start, finish;
        std::int64_t expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.7, 100, 1.0, 1.0, 0},   // Finish == Start
        {1.0, 100, 0.0, 1.0, 99},  // Size rule and +0.5, clamped to Size - 1
        {0.5, 100, 0.0, 1.0, 50},         {0.004, 100, 0.0, 1.0, 0},
        {0.005, 100, 0.0, 1.0, 1},        {-2.0, 100, 0.0, 1.0, 0},  // before Start
        {9.0, 100, 0.0, 1.0, 99},                                    // after Finish
        {inf, 100, 0.0, 1.0, 99},         {-inf, 100, 0.0, 1.0, 0},
        {std::nan(""), 100, 0.0, 1.0, 0}, {0.5, 0, 0.0, 1.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeToIndex(c.t, c.size, c.start, c.finish), c.expected) << c.t;
}

TEST(Conversions, CodesAndValues)
{
    const CodeScale s{12, 1.0, -1.0};               // Min 1 V, Max -1 V
    EXPECT_DOUBLE_EQ(codeToValue(2048, s), 1.0);    // +2^(bits-1) is Min
    EXPECT_DOUBLE_EQ(codeToValue(-2048, s), -1.0);  // -2^(bits-1) is Max
    EXPECT_DOUBLE_EQ(codeToValue(0, s), 0.0);
    EXPECT_EQ(valueToCode(1.0, s), 2048);
    EXPECT_EQ(valueToCode(-1.0, s), -2048);
    EXPECT_EQ(valueToCode(0.25, s), 512);
    EXPECT_EQ(valueToCode(0.3, CodeScale{12, 1.0, 1.0}), 0);  // no span
    // Huge bit counts neither overflow nor trap.
    EXPECT_DOUBLE_EQ(codeToValue(5, CodeScale{0xF100, -1.0, 1.0}), 0.0);
    EXPECT_EQ(valueToCode(1e300, CodeScale{0xF100, 1.0, -1.0}), std::numeric_limits<std::int64_t>::max());
    // The resampling rule divides by 2^bits - 1.
    EXPECT_DOUBLE_EQ(codeToValueResample(4095, CodeScale{12, 1.0, -1.0}), 2.0 * 4095 / 4095);
    // Re-expression between scales.
    EXPECT_EQ(reexpressCode(100, s, s), 100);
    EXPECT_EQ(reexpressCode(2048, s, CodeScale{16, 1.0, -1.0}), 32768);
    EXPECT_EQ(reexpressCode(-1024, s, CodeScale{12, 2.0, -2.0}), -512);
}

TEST(Conversions, Interpolation)
{
    EXPECT_DOUBLE_EQ(interpolate(0, 0, 10, 1, 0.25), 2.5);
    EXPECT_DOUBLE_EQ(interpolate(2, 5, 4, 5, 7), 3.0);  // flat: the midpoint
    EXPECT_DOUBLE_EQ(interpolate(0, 1, 1, 0, 0.5), 0.5);
}

TEST(Conversions, ClampedIntegerConversions)
{
    EXPECT_EQ(clampToInt32(std::nan("")), INT32_MIN);
    EXPECT_EQ(clampToInt32(1e20), INT32_MAX);
    EXPECT_EQ(clampToInt32(-1e20), INT32_MIN);
    EXPECT_EQ(clampToInt32(-2.7), -2);
    EXPECT_EQ(clampToInt64(1e30, 0, std::numeric_limits<std::int64_t>::max()),
              std::numeric_limits<std::int64_t>::max());
}

// Statistics over every sample type, every mode and the empty stretch.
TEST(Statistics, EveryTypeAndMode)
{
    const CodeScale scale{8, -1.0, 1.0};  // Min -1 V, Max 1 V: code r -> -r / 128
    const std::vector<std::uint8_t> i8 = {128 + 10, 128 - 20, 128 + 30, 128 + 5};  // codes 10, -20, 30, 5
    const std::vector<std::int16_t> i16 = {10, -20, 30, 5};
    const std::vector<std::int32_t> i32 = {10, -20, 30, 5};
    const std::vector<float> f32 = {0.5f, -1.5f, 2.0f, 1.0f};
    const std::vector<double> f64 = {0.5, -1.5, 2.0, 1.0};
    struct Span {
        SampleSpan span;
        bool floating;
    };
    const Span spans[] = {
        {{i8.data(), dtInt8, 4}, false},   {{i16.data(), dtInt16, 4}, false}, {{i16.data(), dtInt12, 4}, false},
        {{i32.data(), dtInt32, 4}, false}, {{f32.data(), dtFloat, 4}, true},  {{f64.data(), dtDouble, 4}, true},
    };
    for (const Span& s : spans) {
        SCOPED_TRACE(s.span.type);
        if (s.floating) {
            EXPECT_DOUBLE_EQ(statistic(s.span, 0, 3, StatMin, scale), -1.5);
            EXPECT_DOUBLE_EQ(statistic(s.span, 0, 3, StatMax, scale), 2.0);
            EXPECT_DOUBLE_EQ(statistic(s.span, 0, 3, StatMean, scale), 0.5);
            // The raw mean is one of integer codes: floating samples have none.
            EXPECT_EQ(statistic(s.span, 1, 2, StatRawMean, scale), 0.0);
        } else {
            // The integer minimum (-20) gives the highest value.
            EXPECT_DOUBLE_EQ(statistic(s.span, 0, 3, StatMin, scale), 20.0 / 128);
            EXPECT_DOUBLE_EQ(statistic(s.span, 0, 3, StatMax, scale), -30.0 / 128);
            // sum 25 / 4 = 6 by integer division.
            EXPECT_DOUBLE_EQ(statistic(s.span, 0, 3, StatMean, scale), -6.0 / 128);
            EXPECT_DOUBLE_EQ(statistic(s.span, 0, 3, StatRawMean, scale), 6.0);
            EXPECT_DOUBLE_EQ(statistic(s.span, 1, 2, StatRawMean, scale), 5.0);
            EXPECT_EQ(sampleRaw(s.span, 1), -20.0);
        }
        EXPECT_EQ(statistic(s.span, 0, 3, 2, scale), 0.0);  // not a mode
        for (int mode : {0, 1, 3, 4}) {
            EXPECT_EQ(statistic(s.span, 3, 2, mode, scale), 0.0);  // empty stretch
        }
        // A stretch reaching past the record is clipped to it.
        EXPECT_DOUBLE_EQ(statistic(s.span, 2, 99, StatMax, scale), statistic(s.span, 2, 3, StatMax, scale));
    }
    EXPECT_EQ(statistic(SampleSpan{i32.data(), dtInt24, 4}, 0, 3, StatMax, scale), 0.0);
    EXPECT_EQ(statistic(SampleSpan{nullptr, dtInt16, 4}, 0, 3, StatMax, scale), 0.0);
}

TEST(Statistics, LongStretchesSumWithoutOverflow)
{
    std::vector<std::int32_t> big(100000, INT32_MAX);
    big[500] = INT32_MIN;
    const SampleSpan span{big.data(), dtInt32, std::int64_t(big.size())};
    StretchSums s = sumStretch(span, 0, std::int64_t(big.size()) - 1);
    EXPECT_EQ(s.count, 100000);
    EXPECT_EQ(s.imin, INT32_MIN);
    EXPECT_EQ(s.imax, INT32_MAX);
    EXPECT_EQ(s.isum, std::int64_t(INT32_MAX) * 99999 + INT32_MIN);
}

}  // namespace
