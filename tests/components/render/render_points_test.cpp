// Screen points of hand-made sample arrays: conversions, stretch statistics,
// the per-sample and per-column computations and their bounds.
#include "components/buffers/render_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace qx::render;

namespace {

SampleView view(const std::vector<std::int32_t>& v, double start, double finish)
{
    SampleView s;
    s.data = v.data();
    s.type = 32;
    s.size = std::int64_t(v.size());
    s.start = start;
    s.finish = finish;
    s.min = -1.0;
    s.max = 1.0;
    s.sampleBits = 8;  // codes -128..127
    return s;
}

PointRequest request(int w, int h, double t0, double t1, PointMode mode = PointMode::MinMax)
{
    PointRequest r;
    r.width = w;
    r.height = h;
    r.t0 = t0;
    r.t1 = t1;
    r.vTop = 1.0;  // Max at the top
    r.vBottom = -1.0;
    r.mode = mode;
    return r;
}

}  // namespace

TEST(RenderConversions, IndexTimeAndCodeRules)
{
    EXPECT_EQ(indexToTime(5, 0, 1, 2), 0.0);
    EXPECT_EQ(indexToTime(0, 1, 1, 2), 1.0);  // a single sample sits at Start
    EXPECT_EQ(indexToTime(10, 11, 0, 1), 1.0);
    EXPECT_EQ(indexToTime(20, 11, 0, 1), 1.0);  // clamped
    EXPECT_EQ(indexToTime(-3, 11, 0, 1), 0.0);

    EXPECT_EQ(timeToIndex(0.7, 10, 1, 1), 0);  // Finish = Start
    EXPECT_EQ(timeToIndex(-5, 10, 0, 1), 0);
    EXPECT_EQ(timeToIndex(5, 10, 0, 1), 9);
    EXPECT_EQ(timeToIndex(0.5, 10, 0, 1), 5);
    EXPECT_EQ(timeToIndex(0.44, 10, 0, 1), 4);  // +0.5 rounding
    EXPECT_EQ(timeToIndex(std::numeric_limits<double>::quiet_NaN(), 10, 0, 1), 0);
    EXPECT_EQ(timeToIndex(1e300, 10, 0, 1e-300), 9);

    EXPECT_DOUBLE_EQ(codeToValue(128, 8, -1, 1), -1.0);         // +2^(bits-1) is Min
    EXPECT_DOUBLE_EQ(codeToValue(-128, 8, -1, 1), 1.0);         // -2^(bits-1) is Max
    EXPECT_TRUE(std::isfinite(codeToValue(5, 0xF100, -1, 1)));  // 2^bits without overflow
}

TEST(RenderStatistics, PerTypeAndEmptyStretch)
{
    const std::vector<std::uint8_t> u8 = {128 + 10, 128 - 20, 128 + 4};
    const std::vector<std::int16_t> i16 = {10, -20, 4};
    const std::vector<std::int32_t> i32 = {10, -20, 4};
    const std::vector<float> f32 = {0.5f, -0.25f, 0.125f};
    const std::vector<double> f64 = {0.5, -0.25, 0.125};
    struct Case {
        std::int32_t type;
        const void* data;
        bool floating;
    } cases[] = {{8, u8.data(), false},   {12, i16.data(), false},    {16, i16.data(), false},
                 {32, i32.data(), false}, {0xF000, f32.data(), true}, {0xF100, f64.data(), true}};
    for (const Case& c : cases) {
        SampleView s;
        s.data = c.data;
        s.type = c.type;
        s.size = 3;
        s.min = -1;
        s.max = 1;
        s.sampleBits = 8;
        const StretchStats st = stretchStats(s, 0, 2);
        if (c.floating) {
            EXPECT_DOUBLE_EQ(st.min, -0.25) << c.type;
            EXPECT_DOUBLE_EQ(st.max, 0.5) << c.type;
            EXPECT_DOUBLE_EQ(st.mean, 0.125) << c.type;
        } else {
            // The smallest code gives the highest value; the mean is the
            // integer mean of the codes (-6 / 3 = -2).
            EXPECT_DOUBLE_EQ(st.min, codeToValue(-20, 8, -1, 1)) << c.type;
            EXPECT_DOUBLE_EQ(st.max, codeToValue(10, 8, -1, 1)) << c.type;
            EXPECT_DOUBLE_EQ(st.mean, codeToValue(-2, 8, -1, 1)) << c.type;
            EXPECT_GT(st.min, st.max) << c.type;
        }
        const StretchStats empty = stretchStats(s, 2, 1);
        EXPECT_EQ(empty.min, 0.0);
        EXPECT_EQ(empty.max, 0.0);
        EXPECT_EQ(empty.mean, 0.0);
        // A stretch running past the end is clipped to the samples there are.
        EXPECT_EQ(stretchStats(s, 0, 7).mean, st.mean) << c.type;
    }
}

TEST(RenderPoints, DenseBufferUsesColumns)
{
    // 10000 samples over 100 px: one min/max pair per column.
    std::vector<std::int32_t> v(10000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = (i % 100 < 50) ? -100 : 100;  // a square wave, 100 samples per period
    const SampleView s = view(v, 0.0, 10000.0);
    std::vector<QPoint> pts(pointCapacityFor(100));
    const PointResult r = computePoints(s, request(100, 100, 0.0, 10000.0), pts.data(), pts.size());
    EXPECT_TRUE(r.perColumn);
    // Column times run t0..t1 over W - 1 steps, so the column whose next
    // column reaches Finish (column 98) is the last.
    EXPECT_EQ(r.count, 99);
    EXPECT_EQ(r.points, 198);
    for (int c = 0; c < 99; ++c) {
        EXPECT_EQ(pts[std::size_t(2 * c)].x(), c);
        EXPECT_EQ(pts[std::size_t(2 * c + 1)].x(), c);
    }
    // Each column spans a whole period: top near row 10, bottom near row 89.
    const int yMin = pts[20].y(), yMax = pts[21].y();
    EXPECT_EQ(yMax, int(100 * (codeToValue(100, 8, -1, 1) - 0) / -2.0 + 50));
    EXPECT_EQ(yMin, int(100 * (codeToValue(-100, 8, -1, 1) - 0) / -2.0 + 50));
}

TEST(RenderPoints, SparseBufferUsesSamples)
{
    // 50 samples over 100 px: one doubled point per sample.
    std::vector<std::int32_t> v(50, 0);
    v[10] = -128;  // Max: row 0
    const SampleView s = view(v, 0.0, 49.0);
    std::vector<QPoint> pts(pointCapacityFor(100));
    PointResult r = computePoints(s, request(100, 100, 0.0, 49.0), pts.data(), pts.size());
    EXPECT_FALSE(r.perColumn);
    EXPECT_EQ(r.count, 100);
    EXPECT_EQ(pts[0], QPoint(0, 50));
    EXPECT_EQ(pts[1], QPoint(0, 51));  // doubled one pixel lower
    EXPECT_EQ(pts[20].y(), 0);
    EXPECT_EQ(pts[21].y(), 1);
    EXPECT_EQ(pts[99].x(), 99);

    r = computePoints(s, request(100, 100, 0.0, 49.0, PointMode::Mean), pts.data(), pts.size());
    EXPECT_EQ(r.count, 50);
}

TEST(RenderPoints, OverlapAndOffsets)
{
    std::vector<std::int32_t> v(1000, 0);
    std::vector<QPoint> pts(pointCapacityFor(100));

    // A window wholly after Finish gives nothing.
    SampleView s = view(v, 0.0, 1000.0);
    EXPECT_EQ(computePoints(s, request(100, 100, 2000, 3000), pts.data(), pts.size()).count, 0);

    // A buffer starting inside the window starts at its column.
    s = view(v, 500.0, 1500.0);
    PointRequest rq = request(100, 100, 0.0, 1000.0);
    rq.x = 10;
    rq.y = 20;
    const PointResult r = computePoints(s, rq, pts.data(), pts.size());
    ASSERT_GT(r.count, 0);
    EXPECT_EQ(pts[0].x(), 10 + 50);
    EXPECT_EQ(pts[0].y(), 20 + 50);

    // Rows are clamped to [0, H] before the offset.
    std::vector<std::int32_t> big(1000, -1000000);
    s = view(big, 0.0, 1000.0);
    computePoints(s, rq, pts.data(), pts.size());
    EXPECT_EQ(pts[0].y(), 20 + 0);
    big.assign(1000, 1000000);
    computePoints(s, rq, pts.data(), pts.size());
    EXPECT_EQ(pts[0].y(), 20 + 100);
}

TEST(RenderPoints, DegenerateInputsGiveNoPoints)
{
    std::vector<std::int32_t> v(100, 0);
    const SampleView s = view(v, 0.0, 100.0);
    std::vector<QPoint> pts(pointCapacityFor(100));
    PointRequest r = request(100, 100, 0.0, 100.0);

    PointRequest zeroWidth = r;
    zeroWidth.width = 0;
    PointRequest flatValue = r;
    flatValue.vBottom = flatValue.vTop;
    PointRequest flatTime = r;
    flatTime.t1 = flatTime.t0;
    PointRequest nanTime = r;
    nanTime.t1 = std::numeric_limits<double>::quiet_NaN();
    for (const PointRequest& q : {zeroWidth, flatValue, flatTime, nanTime})
        EXPECT_EQ(computePoints(s, q, pts.data(), pts.size()).points, 0);

    SampleView noMemory = s;
    noMemory.data = nullptr;
    EXPECT_EQ(computePoints(noMemory, r, pts.data(), pts.size()).points, 0);
    SampleView noBytes = s;
    noBytes.type = 0xF200;
    EXPECT_EQ(computePoints(noBytes, r, pts.data(), pts.size()).points, 0);
    EXPECT_EQ(computePoints(s, r, nullptr, 0).points, 0);
}

TEST(RenderPoints, NeverWritesPastCapacity)
{
    // W + 1 samples in the window of a sparse min/max render: 2W + 2 points
    // wanted, only 2W room. A heap array of exactly 2W catches an overrun.
    // Samples one time unit apart; the window 0..39.5 holds samples 0..39
    // and the sample at 40 that reaches its end.
    const int W = 40;
    std::vector<std::int32_t> v(1000, 3);
    const SampleView s = view(v, 0.0, 999.0);
    auto pts = std::make_unique<QPoint[]>(2 * W);
    const PointResult r = computePoints(s, request(W, 50, 0.0, 39.5), pts.get(), 2 * W);
    EXPECT_FALSE(r.perColumn);
    EXPECT_EQ(r.points, 2 * W);
    std::vector<QPoint> roomy(pointCapacityFor(W));
    EXPECT_EQ(computePoints(s, request(W, 50, 0.0, 39.5), roomy.data(), roomy.size()).points, 2 * W + 2);

    // Dense, with room for only three pairs.
    std::vector<std::int32_t> d(10000, 0);
    const PointResult rd = computePoints(view(d, 0, 1e4), request(100, 50, 0, 1e4), pts.get(), 7);
    EXPECT_EQ(rd.points, 6);
    EXPECT_EQ(rd.count, 3);
}

TEST(RenderPoints, PreviewStepsEverySecondColumn)
{
    std::vector<std::int32_t> v(10000);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::int32_t(i % 7) - 3;
    const SampleView s = view(v, 0.0, 10000.0);
    std::vector<QPoint> pts(pointCapacityFor(100));
    PointRequest rq = request(100, 100, 0.0, 10000.0);
    rq.preview = true;
    const PointResult r = computePoints(s, rq, pts.data(), pts.size());
    EXPECT_TRUE(r.perColumn);
    EXPECT_EQ(r.count, r.points);  // columns stepped over = points of the pairs
    EXPECT_EQ(pts[0].x(), pts[1].x());
    EXPECT_EQ(pts[2].x(), pts[0].x() + 2);
    EXPECT_NE(pts[0].y(), pts[1].y());

    rq.mode = PointMode::Mean;
    const PointResult m = computePoints(s, rq, pts.data(), pts.size());
    EXPECT_EQ(m.count, m.points);
    EXPECT_EQ(pts[1].x(), pts[0].x() + 1);
}

TEST(RenderPoints, ColumnStretchesEndWhereTheirModeSays)
{
    // 50 samples over 0..100 (two time units a sample), 11 columns over
    // 0..100: column c starts at time 10c. Only sample 5 is off zero, at the
    // top (code -128 reads +1). Column 0's min/max stretch runs to the index
    // of 10 - 1.0 = 9, trunc(9 x 50 / 100 + 0.5) = 5, so it holds the spike
    // (one sample, 2.0, below 10 would stop at index 4); its mean stretch
    // runs to the index of 10, also 5.
    std::vector<std::int32_t> v(50, 0);
    v[5] = -128;
    const SampleView s = view(v, 0.0, 100.0);
    std::vector<QPoint> pts(pointCapacityFor(11));

    PointResult r = computePoints(s, request(11, 100, 0.0, 100.0), pts.data(), pts.size());
    ASSERT_TRUE(r.perColumn);
    ASSERT_GE(r.points, 6);
    // Column 0 and column 1 (which starts at index 5) span row 0 (the
    // spike: the integer minimum, the highest value) to row 50 (zero).
    EXPECT_EQ(pts[0], QPoint(0, 0));
    EXPECT_EQ(pts[1], QPoint(0, 50));
    EXPECT_EQ(pts[2], QPoint(1, 0));
    EXPECT_EQ(pts[3], QPoint(1, 50));
    // Column 2 is flat: equal rows, the second one pixel lower.
    EXPECT_EQ(pts[4], QPoint(2, 50));
    EXPECT_EQ(pts[5], QPoint(2, 51));

    // Mean: samples 0..5 sum to -128, integer mean -21, the value
    // 2 x 21 / 256 = 0.164, row trunc(100 x -0.082 + 50) = 41.
    r = computePoints(s, request(11, 100, 0.0, 100.0, PointMode::Mean), pts.data(), pts.size());
    ASSERT_GE(r.points, 3);
    EXPECT_EQ(pts[0], QPoint(0, 41));
    EXPECT_EQ(pts[1], QPoint(1, 41));  // samples 5..10
    EXPECT_EQ(pts[2], QPoint(2, 50));
}

TEST(RenderPoints, FarRectanglesStayInTheIntegerRange)
{
    // A rectangle at the far end of the coordinate range: the points are
    // clamped into it instead of overflowing.
    const std::vector<std::int32_t> many(10000, -128), few(50, -128);
    std::vector<QPoint> pts(pointCapacityFor(100));
    for (bool dense : {true, false}) {
        const SampleView s = dense ? view(many, 0.0, 10000.0) : view(few, 0.0, 50.0);
        PointRequest rq = request(100, 100, 0.0, dense ? 10000.0 : 50.0);
        rq.x = std::numeric_limits<int>::max() - 10;
        rq.y = std::numeric_limits<int>::max() - 10;
        const PointResult r = computePoints(s, rq, pts.data(), pts.size());
        ASSERT_GT(r.points, 0) << dense;
        EXPECT_EQ(r.perColumn, dense);
        for (std::int64_t i = 0; i < r.points; ++i) {
            EXPECT_GE(pts[std::size_t(i)].x(), rq.x);
            EXPECT_GE(pts[std::size_t(i)].y(), rq.y);
        }
        EXPECT_EQ(pts[std::size_t(r.points - 1)].x(), std::numeric_limits<int>::max()) << dense;
    }
}
