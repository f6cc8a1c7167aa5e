// Statistics, histogram flat levels and reference values.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "components/buffers/range_levels.h"
#include "tests/components/measure/measure_fixture.h"

using namespace measure_test;

namespace {

std::vector<double> squareValues(int n, double lo, double hi)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i < n / 2 ? hi : lo);
    return v;
}

}  // namespace

TEST(RangeStatistics, FinishSampleExcludedAndSentinelsForEmptyStretch)
{
    std::vector<double> vals;
    for (int i = 0; i <= 10; ++i)
        vals.push_back(i);
    const auto codes = codesOf(vals);
    const SampleView v = viewOf(codes, 0, 10);

    const RangeStats all = computeStats(v, 0, 10);  // samples 0..9: the one at the finish index is out
    EXPECT_EQ(all.count, 10);
    EXPECT_DOUBLE_EQ(all.min, 0);
    EXPECT_DOUBLE_EQ(all.max, 9);
    EXPECT_DOUBLE_EQ(all.mean, 4.5);
    EXPECT_DOUBLE_EQ(all.rms, std::sqrt(285.0 / 10));

    struct Case {
        const char* what;
        SampleView view;
        double start, finish;
    };
    SampleView noData = v;
    noData.data = nullptr;
    SampleView empty = v;
    empty.size = 0;
    const Case cases[] = {
        {"same index", v, 4.0, 4.05},
        {"no sample block", noData, 0, 10},
        {"size 0", empty, 0, 10},
        {"reversed range", v, 8, 2},
    };
    for (const Case& c : cases) {
        const RangeStats s = computeStats(c.view, c.start, c.finish);
        EXPECT_EQ(s.min, DBL_MAX) << c.what;
        EXPECT_EQ(s.max, -DBL_MAX) << c.what;
        EXPECT_EQ(s.mean, 0.0) << c.what;
        EXPECT_EQ(s.rms, 0.0) << c.what;
    }
}

TEST(RangeStatistics, EverySampleTypeIsReadAtItsOwnWidth)
{
    // Values 1, -2, 3 stored as each type; with value = -code for integers.
    const std::vector<std::uint8_t> b8{127, 130, 125};  // codes -1, 2, -3
    const std::vector<std::int16_t> b16{-1, 2, -3};
    const std::vector<std::int32_t> b32{-1, 2, -3};
    const std::vector<float> bf{1.f, -2.f, 3.f};
    const std::vector<double> bd{1.0, -2.0, 3.0};
    struct Case {
        std::int32_t type;
        const void* data;
    } cases[] = {{kTypeInt8, b8.data()},   {kTypeInt12, b16.data()}, {kTypeInt16, b16.data()},
                 {kTypeInt32, b32.data()}, {kTypeFloat, bf.data()},  {kTypeDouble, bd.data()}};
    for (const Case& c : cases) {
        SampleView v = viewOf(b32, 0, 3);  // 3 samples over [0, 3]: idx(3) = 2, so samples 0 and 1
        v.type = c.type;
        v.data = c.data;
        const RangeStats s = computeStats(v, 0, 3);
        EXPECT_DOUBLE_EQ(s.min, -2) << c.type;
        EXPECT_DOUBLE_EQ(s.max, 1) << c.type;
        EXPECT_DOUBLE_EQ(s.mean, -0.5) << c.type;
    }
    // Polarity 0 negates the measured value.
    SampleView inv = viewOf(b32, 0, 3);
    inv.polarity = 0;
    EXPECT_DOUBLE_EQ(computeStats(inv, 0, 3).max, 2);
}

TEST(FlatLevels, SquareWaveGivesTheWorkedLevels)
{
    const auto codes = codesOf(squareValues(1000, -1000, 1000));
    const SampleView v = viewOf(codes, 0, 1000);
    FlatLevels f;
    ASSERT_EQ(computeFlatLevels(v, 0, 1000, f), FlatResult::Found);
    EXPECT_DOUBLE_EQ(f.minFlat, -2048.0 + 4096.0 * 1048 / 4095);
    EXPECT_DOUBLE_EQ(f.maxFlat, -2048.0 + 4096.0 * 3048 / 4095);
    EXPECT_NEAR(f.minFlat, -999.744078, 1e-6);
    EXPECT_NEAR(f.maxFlat, 1000.744322, 1e-6);

    SampleView inv = v;
    inv.polarity = 0;
    FlatLevels g;
    ASSERT_EQ(computeFlatLevels(inv, 0, 1000, g), FlatResult::Found);
    EXPECT_DOUBLE_EQ(g.minFlat, -f.maxFlat);
    EXPECT_DOUBLE_EQ(g.maxFlat, -f.minFlat);
    EXPECT_LT(g.minFlat, g.maxFlat);
}

TEST(FlatLevels, ClippedSignalKeepsItsFullScaleLevel)
{
    // 600 samples at full scale (code -2048, value +2048: half a bin past the
    // last bin) and 400 at 0. The full-scale samples count in the last bin,
    // so the clipped top is still a level.
    std::vector<double> vals(600, 2048.0);
    vals.resize(1000, 0.0);
    const auto codes = codesOf(vals);
    FlatLevels f;
    ASSERT_EQ(computeFlatLevels(viewOf(codes, 0, 1000), 0, 1000, f), FlatResult::Found);
    EXPECT_DOUBLE_EQ(f.maxFlat, 2048.0);
    EXPECT_DOUBLE_EQ(f.minFlat, -2048.0 + 4096.0 * 2048 / 4095);

    // Codes below the scale count in the first bin.
    std::vector<std::int32_t> low(600, 5000);
    low.resize(1000, 0);
    ASSERT_EQ(computeFlatLevels(viewOf(low, 0, 1000), 0, 1000, f), FlatResult::Found);
    EXPECT_DOUBLE_EQ(f.minFlat, -2048.0);
}

TEST(FlatLevels, DegenerateHistogramsEndWithoutLevels)
{
    const auto constant = codesOf(std::vector<double>(500, 300.0));
    const auto square = codesOf(squareValues(1000, -1000, 1000));
    FlatLevels f{5, 6};

    EXPECT_EQ(computeFlatLevels(viewOf(constant, 0, 500), 0, 500, f), FlatResult::TooFewPeaks);
    EXPECT_EQ(f.minFlat, 0);
    EXPECT_EQ(f.maxFlat, 0);

    SampleView zeroRes = viewOf(square, 0, 1000);
    zeroRes.resolution = 0;
    f = FlatLevels{5, 6};
    EXPECT_EQ(computeFlatLevels(zeroRes, 0, 1000, f), FlatResult::TooFewPeaks);
    EXPECT_EQ(f.maxFlat, 0);

    // A resolution that would need gigabytes of bins is refused, levels untouched.
    SampleView huge = viewOf(square, 0, 1000);
    huge.resolution = 2147483648.0;
    f = FlatLevels{5, 6};
    EXPECT_EQ(computeFlatLevels(huge, 0, 1000, f), FlatResult::Refused);
    EXPECT_EQ(f.minFlat, 5);

    // Max == Min: zero bin width, nothing binned.
    SampleView flatScale = viewOf(square, 0, 1000);
    flatScale.max = flatScale.min;
    EXPECT_EQ(computeFlatLevels(flatScale, 0, 1000, f), FlatResult::TooFewPeaks);
}

TEST(FlatLevels, HighestPeakFallbackUsesItsOwnIndex)
{
    // Sparse histogram: 64 coarse bins of w fine bins, only two counts per
    // peak, spread so that no bin passes the bars: the fallback places each
    // level in the middle of its own peak's scan window.
    const std::int64_t n = 64 * 10;  // w = 11
    std::vector<double> c(static_cast<std::size_t>(n), 0.0);
    c[100] = 1;  // coarse 9
    c[500] = 1;  // coarse 45
    c[501] = 1;
    FlatLevels f;
    ASSERT_EQ(flatLevelsFromHistogram(c, 0, static_cast<double>(n - 1), 1, f), FlatResult::Found);
    // Highest peak at coarse 46: its level is (46 * 11 + 527) div 2 = 516, not near the other peak.
    EXPECT_DOUBLE_EQ(f.maxFlat, 516);
    EXPECT_DOUBLE_EQ(f.minFlat, 120);
    EXPECT_GT(f.maxFlat, 400);
    EXPECT_LT(f.minFlat, 200);
}

TEST(References, MinMaxAndHistogramMethods)
{
    FakeSource src = FakeSource::ofValues(squareValues(1000, -1000, 1000), 0, 1000);
    RangeEngine r = wholeRange(src);

    double l1, l2, l3;
    r.method = kCrmHistogram;
    ASSERT_EQ(r.referenceValue(1, l1), kOk);
    r.referenceValue(2, l2);
    r.referenceValue(3, l3);
    EXPECT_NEAR(l1, -799.6952, 1e-4);
    EXPECT_NEAR(l2, 0.500122, 1e-6);
    EXPECT_NEAR(l3, 800.6955, 1e-4);

    r.method = kCrmMinMax;
    r.referenceValue(1, l1);
    r.referenceValue(3, l3);
    EXPECT_DOUBLE_EQ(l1, -1000 + 2000 * 0.1);
    EXPECT_DOUBLE_EQ(l3, -1000 + 2000 * 0.9);

    r.method = 7;  // any other method reads like the histogram
    r.referenceValue(1, l1);
    EXPECT_NEAR(l1, -799.6952, 1e-4);

    double keep = 42;
    EXPECT_EQ(r.referenceValue(0, keep), kFail);
    EXPECT_EQ(r.referenceValue(4, keep), kFail);
    EXPECT_EQ(keep, 42);
    EXPECT_EQ(r.getFraction(4, keep), kFail);
    EXPECT_EQ(r.putFraction(0, 0.3), kFail);

    FakeSource flat = FakeSource::ofValues(std::vector<double>(300, 250.0));
    RangeEngine c = wholeRange(flat);
    c.method = kCrmHistogram;
    for (int t = 1; t <= 3; ++t) {
        double v = -1;
        c.referenceValue(t, v);
        EXPECT_EQ(v, 0) << t;
    }
}

TEST(RangeKeys, RecordSwitchRecomputesStatisticsAndLevels)
{
    FakeSource src = FakeSource::ofValues(squareValues(1000, -1000, 1000), 0, 1000);
    src.records.push_back(codesOf(squareValues(1000, -500, 500)));
    RangeEngine r = wholeRange(src);
    const double max0 = r.stats().max;
    const double flat0 = r.flatLevels().maxFlat;
    src.current = 1;
    EXPECT_DOUBLE_EQ(r.stats().max, 500);
    EXPECT_NE(max0, r.stats().max);
    // Levels belong to the record they came from.
    EXPECT_DOUBLE_EQ(r.flatLevels().maxFlat, -2048.0 + 4096.0 * 2548 / 4095);
    EXPECT_NE(flat0, r.flatLevels().maxFlat);
    src.current = 0;
    EXPECT_DOUBLE_EQ(r.flatLevels().maxFlat, flat0);
}

TEST(RangeKeys, StartAndFinishWritesClampAndSwap)
{
    FakeSource src = FakeSource::ofValues(std::vector<double>(11, 0.0), 0, 10);
    struct Case {
        bool start;
        double value;
        double wantStart, wantFinish;
    } cases[] = {
        {true, 5, 3, 5}, {true, -4, 0, 3}, {false, 0.5, 0.5, 1}, {false, 25, 1, 10}, {true, 2, 2, 3},
    };
    for (const Case& c : cases) {
        RangeEngine r(src);
        r.start = 1;
        r.finish = 3;
        if (c.start)
            r.putStart(c.value);
        else
            r.putFinish(c.value);
        EXPECT_EQ(r.start, c.wantStart) << c.value;
        EXPECT_EQ(r.finish, c.wantFinish) << c.value;
    }
}
