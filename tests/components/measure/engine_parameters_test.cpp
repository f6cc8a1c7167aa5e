// Cycles, point searches of a range, the 21 parameters and their texts.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>

#include "components/buffers/valuetext.h"
#include "tests/components/measure/measure_fixture.h"

using namespace measure_test;

namespace {

enum {
    kTop = 1,
    kBottom,
    kMean,
    kRms,
    kAmplitude,
    kPeakToPeak,
    kPeriod,
    kFrequency,
    kTimeStamp,
    kTimeInterval,
    kFallTime,
    kRiseTime,
    kPosWidth,
    kNegWidth,
    kPosDuty,
    kNegDuty,
    kPosOvershoot,
    kNegOvershoot,
    kPeak,
    kTrough,
    kNumCycles,
};

double value(RangeEngine& r, int index, int cycle = 1, std::int32_t kind = kPvStandard)
{
    ParamValue v;
    if (!succeeded(r.parameterValue(index, kind, cycle, v)))
        return NAN;
    return v.isInt ? v.i : v.d;
}

std::u16string text(RangeEngine& r, int index, int cycle = 1, std::int32_t kind = kPvStandard)
{
    std::u16string s;
    EXPECT_EQ(r.parameterString(index, kind, cycle, s), kOk);
    return s;
}

}  // namespace

TEST(Cycles, RunBetweenLikeMiddleCrossings)
{
    // Starting low, 5 rising edges: 4 cycles from rising to rising.
    FakeSource low = FakeSource::ofValues(squareWave(11, 10, false));
    RangeEngine r = wholeRange(low);
    auto c = r.cycles();
    EXPECT_EQ(c.hr, kOk);
    ASSERT_EQ(c.cycles->size(), 4u);
    std::shared_ptr<PointList> pts;
    r.crossPoints(pts);
    const auto first = pts->findByPosition(r.start, kPtCross, kRtMiddle);
    EXPECT_EQ(pts->at(static_cast<std::size_t>(first)).type, kPtUp);
    EXPECT_DOUBLE_EQ((*c.cycles)[0].first, pts->at(static_cast<std::size_t>(first)).position);
    EXPECT_DOUBLE_EQ((*c.cycles)[1].first - (*c.cycles)[0].first, 20);
    EXPECT_FALSE(r.cycles().rebuilt);

    // Starting high: falling to falling.
    FakeSource high = FakeSource::ofValues(squareWave(11, 10, true));
    RangeEngine h = wholeRange(high);
    ASSERT_EQ(h.cycles().cycles->size(), 4u);
    h.crossPoints(pts);
    EXPECT_EQ(pts->at(static_cast<std::size_t>(pts->findByPosition(h.start, kPtCross, kRtMiddle))).type, kPtDown);

    // A range from within the record: each cycle runs from a crossing to
    // the next crossing of that direction after it.
    h.putStart(57.5);
    h.putFinish(190);
    const auto part = h.cycles();
    h.crossPoints(pts);
    std::vector<std::pair<double, double>> expected;
    const auto at = [&](std::int64_t i) { return pts->at(static_cast<std::size_t>(i)); };
    const std::int32_t dir = at(pts->findByPosition(h.start, kPtCross, kRtMiddle)).type;
    for (double cur = at(pts->findByPosition(h.start, kPtCross, kRtMiddle)).position;;) {
        const auto next = pts->findByPosition(cur, dir, kRtMiddle);
        if (next == PointList::npos)
            break;
        expected.emplace_back(cur, at(next).position);
        cur = at(next).position;
    }
    EXPECT_EQ(*part.cycles, expected);
    EXPECT_FALSE(expected.empty());

    // No middle crossing: no cycles, the build fails.
    FakeSource flat = FakeSource::ofValues(std::vector<double>(50, 100.0));
    RangeEngine f = wholeRange(flat);
    EXPECT_EQ(f.cycles().hr, kFail);
    EXPECT_TRUE(f.cycles().cycles->empty());
    EXPECT_EQ(value(f, kNumCycles), 0);
}

TEST(Cycles, RebuiltForAnotherRecordOrReferenceChange)
{
    FakeSource src = FakeSource::ofValues(squareWave(11, 10, false));
    src.records.push_back(codesOf(squareWave(7, 10, false)));
    RangeEngine r = wholeRange(src);
    EXPECT_EQ(value(r, kNumCycles), 4);
    src.current = 1;
    EXPECT_EQ(value(r, kNumCycles), 2);
    EXPECT_FALSE(r.cycles().rebuilt);
    r.fractions[1] = 0.4;
    EXPECT_TRUE(r.cycles().rebuilt);
    r.method = kCrmHistogram;
    EXPECT_TRUE(r.cycles().rebuilt);
}

TEST(RangeSearch, FindPointAndTheKeptCrossings)
{
    FakeSource src = FakeSource::ofValues(trapezoid({10, 10, 10, 10}));
    RangeEngine r = wholeRange(src);
    r.start = 2;
    r.finish = 150;
    PointRec p;
    EXPECT_EQ(r.findPoint(0, kPtUp, kRtMiddle, nullptr, p), kFail);
    struct Fixed {
        std::int32_t type;
        double pos;
    } fixed[] = {{kPtStart, 2}, {kPtTrig, 0}, {kPtEnd, 150}};
    for (const Fixed& f : fixed) {
        ASSERT_EQ(r.findPoint(0, f.type, kRtMiddle, nullptr, p), kOk);
        EXPECT_EQ(p.position, f.pos);
        EXPECT_EQ(p.type, f.type);
        EXPECT_EQ(p.ref, kRtNone);
    }
    EXPECT_EQ(r.findPoint(1, 5000, kRtNone, nullptr, p), kFail);

    ASSERT_EQ(r.findPoint(3, kPtUp, kRtMiddle, nullptr, p), kOk);
    EXPECT_DOUBLE_EQ(p.position, 94.5);
    const double from = 60;
    ASSERT_EQ(r.findPoint(-1, kPtUp, kRtMiddle, &from, p), kOk);
    EXPECT_DOUBLE_EQ(p.position, 54.5);
    // Tops come twice per half-cycle; the second top is the next half-cycle's.
    ASSERT_EQ(r.findPoint(2, kPtTop, kRtNone, nullptr, p), kOk);
    EXPECT_DOUBLE_EQ(p.position, 60);

    std::shared_ptr<PointList> a, b;
    bool rebuilt = false;
    EXPECT_EQ(r.crossPoints(a, &rebuilt), kOk);
    EXPECT_EQ(r.crossPoints(b, &rebuilt), kOk);
    EXPECT_FALSE(rebuilt);
    EXPECT_EQ(a, b);
    EXPECT_EQ(r.invalidateCrossPoints(), kOk);
    r.crossPoints(b, &rebuilt);
    EXPECT_TRUE(rebuilt);
    EXPECT_NE(a, b);
    src.dataId++;
    r.crossPoints(a, &rebuilt);
    EXPECT_TRUE(rebuilt);
    src.current = 0;

    RangeEngine fresh(src);
    EXPECT_EQ(fresh.invalidateCrossPoints(), kFalse);
}

TEST(Parameters, TrapezoidTable)
{
    FakeSource src = FakeSource::ofValues(trapezoid({10, 10, 10, 10}));
    RangeEngine r = wholeRange(src);
    struct Case {
        int index;
        int cycle;
        double want;
    } cases[] = {
        {kTop, 1, 1000},        {kBottom, 1, 0},    {kAmplitude, 1, 1000}, {kPeriod, 1, 40},  {kPeriod, 3, 40},
        {kFrequency, 2, 0.025}, {kPosWidth, 1, 20}, {kNegWidth, 2, 20},    {kPosDuty, 1, 50}, {kNegDuty, 3, 50},
        {kRiseTime, 1, 8},      {kFallTime, 2, 8},  {kPeak, 2, 1000},      {kTrough, 1, 0},   {kPeakToPeak, 1, 1000},
        {kNumCycles, 1, 3},     {kTop, 5, 1000},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(value(r, c.index, c.cycle), c.want) << c.index << " cycle " << c.cycle;
    EXPECT_TRUE(std::isnan(value(r, kPeriod, 4)));
    EXPECT_TRUE(std::isnan(value(r, kPeriod, 0)));
    ParamValue n;
    ASSERT_EQ(r.parameterValue(kNumCycles, kPvStandard, 1, n), kOk);
    EXPECT_TRUE(n.isInt);
    EXPECT_DOUBLE_EQ(value(r, kMean), r.stats().mean);
    EXPECT_EQ(r.parameterValue(0, kPvStandard, 1, n), kFail);
    EXPECT_EQ(r.parameterValue(22, kPvStandard, 1, n), kFail);

    // A period below 1e-25 has the largest double as its frequency.
    FakeSource tiny = FakeSource::ofValues(trapezoid({10, 10}), 0, 1e-25);
    RangeEngine t = wholeRange(tiny);
    EXPECT_GT(value(t, kPeriod, 1), 0.0);
    EXPECT_LT(value(t, kPeriod, 1), 1e-25);
    EXPECT_EQ(value(t, kFrequency, 1), DBL_MAX);
}

TEST(Parameters, AverageAndPopulationDeviation)
{
    FakeSource src = FakeSource::ofValues(trapezoid({10, 20, 30, 10}));
    RangeEngine r = wholeRange(src);
    EXPECT_DOUBLE_EQ(value(r, kPeriod, 1), 50);
    EXPECT_DOUBLE_EQ(value(r, kPeriod, 2), 60);
    EXPECT_DOUBLE_EQ(value(r, kPeriod, 3), 40);
    EXPECT_DOUBLE_EQ(value(r, kPeriod, 1, kPvAverage), 50);
    EXPECT_DOUBLE_EQ(value(r, kPeriod, 7, kPvAverage), 50);
    EXPECT_DOUBLE_EQ(value(r, kPeriod, 1, kPvDeviation), std::sqrt(200.0 / 3));
    // Parameters without an average.
    EXPECT_TRUE(std::isnan(value(r, kTop, 1, kPvAverage)));
    EXPECT_TRUE(std::isnan(value(r, kNumCycles, 1, kPvDeviation)));
    // No cycle at all: the average fails.
    FakeSource flat = FakeSource::ofValues(std::vector<double>(40, 0.0));
    RangeEngine f = wholeRange(flat);
    EXPECT_TRUE(std::isnan(value(f, kPeriod, 1, kPvAverage)));
}

// Average and deviation walk the crossing list once for all cycles: each
// cycle's value and the average and deviation must be those of the cycles
// asked one by one, to the bit.
TEST(Parameters, AverageOverTheCyclesEqualsTheCyclesAskedOneByOne)
{
    // Irregular cycles: lows, heights, ramps and ripple vary; some rising
    // edges stop short of the high level (substitute crossings), and a
    // flat-topped stretch gives several tops at one place.
    std::vector<double> irregular;
    std::uint32_t seed = 99;
    auto rnd = [&](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
    };
    for (int c = 0; c < 60; ++c) {
        irregular.insert(irregular.end(), static_cast<std::size_t>(5 + rnd(30)), static_cast<double>(rnd(40)));
        const int high = c % 7 == 3 ? 600 : 900 + rnd(300);
        const int ramp = 2 + rnd(12);
        for (int i = 1; i <= ramp; ++i)
            irregular.push_back(high * i / ramp);
        for (int i = 0; i < 4 + rnd(25); ++i)
            irregular.push_back(high - rnd(60));
        for (int i = ramp; i-- > 0;)
            irregular.push_back(high * i / ramp - rnd(30));
    }
    std::vector<double> sine;
    for (int i = 0; i < 4000; ++i)
        sine.push_back(std::round(900 * std::sin(i * 0.0377) + rnd(90) - 45));

    struct Case {
        const char* name;
        const std::vector<double>* values;
        double finish;    // the buffer's last position
        double from, to;  // the range, as fractions of the span
        std::int32_t method;
    };
    const Case cases[] = {
        {"irregular, min/max", &irregular, 1.0, 0.0, 1.0, kCrmMinMax},
        {"irregular, histogram", &irregular, 3e-3, 0.0, 1.0, kCrmHistogram},
        {"irregular, range inside", &irregular, 7.0, 0.013, 0.77, kCrmHistogram},
        {"noisy sine", &sine, 1e-6, 0.0, 1.0, kCrmHistogram},
        {"noisy sine, range inside", &sine, 1e-6, 0.31, 0.62, kCrmMinMax},
    };
    const int averaged[] = {kPeakToPeak, kPeriod,  kFrequency,    kFallTime,     kRiseTime, kPosWidth, kNegWidth,
                            kPosDuty,    kNegDuty, kPosOvershoot, kNegOvershoot, kPeak,     kTrough};
    for (const Case& c : cases) {
        FakeSource src = FakeSource::ofValues(*c.values, 0.0, c.finish);
        auto range = [&] {
            RangeEngine r(src);
            r.start = c.finish * c.from;
            r.finish = c.finish * c.to;
            r.method = c.method;
            return r;
        };
        RangeEngine walked = range();
        RangeEngine asked = range();
        for (const int index : averaged) {
            SCOPED_TRACE(::testing::Message() << c.name << ", parameter " << index);
            const double avg = value(walked, index, 1, kPvAverage);
            const double dev = value(walked, index, 1, kPvDeviation);
            std::vector<double> x;
            for (int k = 1;; ++k) {
                const double v = value(asked, index, k);
                if (std::isnan(v))
                    break;
                x.push_back(v);
            }
            if (x.empty()) {
                EXPECT_TRUE(std::isnan(avg));
                continue;
            }
            EXPECT_GT(x.size(), 5u);
            double sum = 0.0;
            for (const double v : x)
                sum += v;
            const double mean = sum / static_cast<double>(x.size());
            double sq = 0.0;
            for (const double v : x)
                sq += (mean - v) * (mean - v);
            EXPECT_EQ(avg, mean);
            EXPECT_EQ(dev, std::sqrt(sq / static_cast<double>(x.size())));
            for (std::size_t k = 0; k < x.size(); ++k)
                ASSERT_EQ(value(walked, index, static_cast<int>(k + 1)), x[k]) << "cycle " << k + 1;
            EXPECT_TRUE(std::isnan(value(walked, index, static_cast<int>(x.size() + 1))));
        }
    }
}

TEST(Parameters, FallbacksSubstitutesAndOvershoots)
{
    // One rising step, no complete half-cycle: no tops or bottoms.
    std::vector<double> step(10, 0.0);
    step.resize(20, 1000.0);
    FakeSource s1 = FakeSource::ofValues(step);
    RangeEngine r1 = wholeRange(s1);
    EXPECT_DOUBLE_EQ(value(r1, kPeakToPeak, 1), 1000);  // Top - Bottom
    EXPECT_TRUE(std::isnan(value(r1, kPeakToPeak, 2)));

    // A rising edge that never reaches the high level ends at the
    // half-cycle's maximum (the substitute high crossing).
    const std::vector<double> low{0, 0, 0,    0,    0,    700,  700,  700, 700, 700, 0, 0, 0,
                                  0, 0, 1000, 1000, 1000, 1000, 1000, 0,   0,   0,   0, 0};
    FakeSource s2 = FakeSource::ofValues(low);
    RangeEngine r2 = wholeRange(s2);
    EXPECT_NEAR(value(r2, kRiseTime, 1), 6.0 / 7, 1e-12);

    // Overshoots need flat levels.
    std::vector<double> sq = squareWave(10, 50, false);
    sq[160] = 1100;  // a spike on the second high half
    FakeSource s3 = FakeSource::ofValues(sq);
    RangeEngine r3 = wholeRange(s3);
    EXPECT_TRUE(std::isnan(value(r3, kPosOvershoot)));
    EXPECT_EQ(text(r3, kPosOvershoot), u"--");
    r3.method = kCrmHistogram;
    const double maxFlat = r3.flatLevels().maxFlat;
    EXPECT_DOUBLE_EQ(value(r3, kPosOvershoot, 1), 0.0);  // the first top, 1000, lies below the level
    // One peak per positive half-cycle (both of its tops lie at one place).
    const double peaks[] = {1000, 1100, 1000, 1000};
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(value(r3, kPeak, k), peaks[k - 1]) << k;
        EXPECT_DOUBLE_EQ(value(r3, kPosOvershoot, k), std::max(peaks[k - 1] - maxFlat, 0.0)) << k;
    }
    EXPECT_TRUE(std::isnan(value(r3, kPeak, 5)));
    EXPECT_LE(value(r3, kNegOvershoot, 1), 0.0);
    EXPECT_DOUBLE_EQ(value(r3, kTop), maxFlat);
}

TEST(Parameters, IdenticalCyclesGiveOnePeakAndTroughWhicheverScanFoundThem)
{
    // 30 identical periods of 40 samples: an overshoot in the first sample
    // after each rising edge and an undershoot after each falling edge. Over
    // a long buffer the crossings' sample indices drift by up to one sample,
    // so every way an edge can fall between two samples is met.
    std::vector<double> v;
    for (int c = 0; c < 30; ++c) {
        v.push_back(1100);
        v.insert(v.end(), 19, 1000.0);
        v.push_back(-100);
        v.insert(v.end(), 19, 0.0);
    }
    FakeSource src = FakeSource::ofValues(v);
    RangeEngine r = wholeRange(src);
    r.method = kCrmHistogram;
    const FlatLevels f = r.flatLevels();
    ASSERT_NEAR(f.maxFlat, 1000, 1);
    ASSERT_NEAR(f.minFlat, 0, 1);
    // 29 complete half-cycles of each kind, each with its top (or bottom)
    // twice at one place: one peak (trough) per half-cycle.
    for (int k = 1; k <= 29; ++k) {
        EXPECT_EQ(value(r, kPeak, k), 1100) << k;
        EXPECT_EQ(value(r, kTrough, k), -100) << k;
    }
    EXPECT_TRUE(std::isnan(value(r, kPeak, 30)));
    EXPECT_EQ(value(r, kPeak, 1, kPvDeviation), 0);
    EXPECT_EQ(value(r, kTrough, 1, kPvDeviation), 0);
    EXPECT_DOUBLE_EQ(value(r, kPosOvershoot, 1, kPvAverage), 1100 - f.maxFlat);
    EXPECT_DOUBLE_EQ(value(r, kNegOvershoot, 1, kPvAverage), -100 - f.minFlat);
    EXPECT_EQ(value(r, kPosOvershoot, 1, kPvDeviation), 0);
    EXPECT_EQ(value(r, kNegOvershoot, 1, kPvDeviation), 0);
}

TEST(Parameters, InvertedChannelMeasuresAsTheMirrorWithTheHistogramMethod)
{
    // Pulses with an overshoot and an undershoot, unequal edges and widths.
    std::vector<double> v;
    for (int c = 0; c < 6; ++c) {
        v.push_back(-80);
        v.insert(v.end(), 11, 0.0);
        for (int i = 1; i <= 8; ++i)
            v.push_back(100.0 * i);
        v.push_back(1090);
        v.insert(v.end(), 19, 1000.0);
        for (int i = 4; i >= 1; --i)
            v.push_back(200.0 * i);
    }
    v.insert(v.end(), 12, 0.0);
    // The same samples on a channel of each polarity: the inverted one reads
    // every value negated, so each of its parameters is the mirrored
    // parameter of the other (its top the other's base negated, its rise
    // times the other's fall times, ...).
    FakeSource plain = FakeSource::ofValues(v);
    FakeSource inverted = plain;
    inverted.base.polarity = 0;
    RangeEngine p = wholeRange(plain);
    RangeEngine n = wholeRange(inverted);
    p.method = n.method = kCrmHistogram;
    const FlatLevels fp = p.flatLevels();
    const FlatLevels fn = n.flatLevels();
    EXPECT_LT(fn.minFlat, fn.maxFlat);
    EXPECT_EQ(fn.minFlat, -fp.maxFlat);
    EXPECT_EQ(fn.maxFlat, -fp.minFlat);

    struct Mirror {
        int inverted, plain;
        double sign;
    } mirrors[] = {
        {kTop, kBottom, -1},
        {kBottom, kTop, -1},
        {kMean, kMean, -1},
        {kRms, kRms, 1},
        {kAmplitude, kAmplitude, 1},
        {kPeakToPeak, kPeakToPeak, 1},
        {kPeriod, kPeriod, 1},
        {kFrequency, kFrequency, 1},
        {kFallTime, kRiseTime, 1},
        {kRiseTime, kFallTime, 1},
        {kPosWidth, kNegWidth, 1},
        {kNegWidth, kPosWidth, 1},
        {kPosDuty, kNegDuty, 1},
        {kNegDuty, kPosDuty, 1},
        {kPosOvershoot, kNegOvershoot, -1},
        {kNegOvershoot, kPosOvershoot, -1},
        {kPeak, kTrough, -1},
        {kTrough, kPeak, -1},
        {kNumCycles, kNumCycles, 1},
    };
    for (const Mirror& m : mirrors) {
        for (int k = 1; k <= 5; ++k) {
            const double want = m.sign * value(p, m.plain, k);
            ASSERT_FALSE(std::isnan(want)) << m.plain << " cycle " << k;
            EXPECT_NEAR(value(n, m.inverted, k), want, 1e-9 * std::max(1.0, std::fabs(want)))
                << m.inverted << " cycle " << k;
        }
    }
    // The rise time is that of a five-sample edge, not a period.
    EXPECT_LT(value(n, kRiseTime, 1), 5.0);
}

TEST(Parameters, TimeStampsWithCounterWrap)
{
    FakeSource src = FakeSource::ofValues(trapezoid({10}));
    src.inc = 0.5;
    src.bits = 8;
    src.stamps = {250, 5, 20};
    RangeEngine r = wholeRange(src);
    EXPECT_DOUBLE_EQ(value(r, kTimeStamp, 1), 0);
    EXPECT_DOUBLE_EQ(value(r, kTimeStamp, 2), (5 + 256 - 250) * 0.5);
    EXPECT_DOUBLE_EQ(value(r, kTimeInterval, 1), (5 + 256 - 250) * 0.5);
    EXPECT_DOUBLE_EQ(value(r, kTimeInterval, 2), 15 * 0.5);
    EXPECT_TRUE(std::isnan(value(r, kTimeStamp, 4)));
    EXPECT_TRUE(std::isnan(value(r, kTimeInterval, 3)));
    EXPECT_DOUBLE_EQ(value(r, kTimeInterval, 1, kPvAverage), (11 + 15) * 0.5 / 2);

    // 64-bit counters (and width 0): the plain 64-bit difference.
    FakeSource wide = FakeSource::ofValues(trapezoid({10}));
    wide.bits = 64;
    wide.stamps = {~std::uint64_t{0}, 9};
    RangeEngine w = wholeRange(wide);
    EXPECT_DOUBLE_EQ(value(w, kTimeStamp, 2), 10);

    // Several records: the current record's stamp.
    FakeSource multi = FakeSource::ofValues(trapezoid({10}));
    multi.records.push_back(multi.records[0]);
    multi.records.push_back(multi.records[0]);
    multi.stamps = {100, 130, 190};
    multi.current = 2;
    RangeEngine m = wholeRange(multi);
    EXPECT_DOUBLE_EQ(value(m, kTimeStamp, 1), 90);
    multi.current = 1;
    EXPECT_DOUBLE_EQ(value(m, kTimeInterval, 1), 60);
    EXPECT_DOUBLE_EQ(value(m, kTimeInterval, 2), 60);  // k > 1 uses k - 1
}

TEST(Parameters, StoredValuesFollowTheKey)
{
    FakeSource src = FakeSource::ofValues(trapezoid({10, 10, 10, 10}));
    RangeEngine r = wholeRange(src);
    EXPECT_DOUBLE_EQ(value(r, kRiseTime), 8);
    r.fractions = {0.2, 0.5, 0.8};
    EXPECT_DOUBLE_EQ(value(r, kRiseTime), 6);
    r.cookie = 99;
    EXPECT_DOUBLE_EQ(value(r, kRiseTime), 6);
    src.records[0] = codesOf(trapezoid({20, 0, 10, 10}));
    EXPECT_DOUBLE_EQ(value(r, kPeriod), 40);  // new samples, same DataID: the stored value
    src.dataId++;
    EXPECT_DOUBLE_EQ(value(r, kPeriod), 30);

    // An empty stretch with a low fraction of 0 has a NaN reference in its
    // key; the key still matches itself, so stored values are kept.
    FakeSource empty = FakeSource::ofValues(trapezoid({10}));
    empty.stamps = {0, 10};
    RangeEngine e(empty);
    e.start = e.finish = 5;
    e.fractions[0] = 0.0;
    double low = 0;
    ASSERT_EQ(e.referenceValue(1, low), kOk);
    EXPECT_TRUE(std::isnan(low));
    EXPECT_DOUBLE_EQ(value(e, kTimeStamp, 2), 10);
    empty.stamps[1] = 20;  // same DataID: the stored value
    EXPECT_DOUBLE_EQ(value(e, kTimeStamp, 2), 10);
    empty.dataId++;
    EXPECT_DOUBLE_EQ(value(e, kTimeStamp, 2), 20);
}

TEST(ParameterTexts, WatchTextsAndFileValues)
{
    auto check = [] {
        EXPECT_EQ(bufcore::shortValueText(33.3), u"33");  // the duty-cycle form
        EXPECT_EQ(bufcore::shortValueText(123), u"1.2e+02");

        FakeSource src = FakeSource::ofValues(trapezoid({10, 10, 10, 10}));
        src.unitFactor = 1.234e-9;
        RangeEngine r = wholeRange(src);
        EXPECT_EQ(text(r, kTop), u"1.234 \u00B5V");
        std::u16string unit;
        EXPECT_EQ(r.parameterUnitName(kTop, unit), kOk);
        EXPECT_EQ(unit, u"\u00B5V");
        ParamValue v;
        ASSERT_EQ(r.parameterValueWithUnit(kTop, 1, v, unit), kOk);
        EXPECT_DOUBLE_EQ(v.d, 1.234);  // as printed, in the printed prefix's unit
        EXPECT_EQ(unit, u"\u00B5V");
        EXPECT_EQ(text(r, kPosDuty), u"50");
        EXPECT_EQ(text(r, kNumCycles), u"3");
        EXPECT_EQ(text(r, kPeriod, 2), u"40.000 S");
        ASSERT_EQ(r.parameterValueWithUnit(kNumCycles, 1, v, unit), kOk);
        EXPECT_TRUE(v.isInt);
        EXPECT_EQ(v.i, 3);
        EXPECT_EQ(unit, u"");
        // A failure is "--" for the watch text, but a failure for the file value.
        EXPECT_EQ(text(r, kPeriod, 4), u"--");
        EXPECT_EQ(r.parameterValueWithUnit(kPeriod, 4, v, unit), kFail);

        // Probe factor 0 (a buffer that never got one) reads as 1.
        src.unitFactor = 1.0;
        src.impedCoupling = 0x00010000;  // coupling flag only
        RangeEngine z = wholeRange(src);
        EXPECT_EQ(text(z, kTop), u"1.000 KV");
        src.impedCoupling = 2;
        RangeEngine two = wholeRange(src);
        EXPECT_EQ(text(two, kTop), u"2.000 KV");
    };
    check();
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        check();
        std::setlocale(LC_ALL, "C");
    } else {
        ADD_FAILURE() << "de_DE.UTF-8 missing (scripts/setup generates it)";
    }
}

TEST(ParameterTable, NamesAndFlags)
{
    EXPECT_EQ(parameterIndex(u"Top"), 1);
    EXPECT_EQ(parameterIndex(u"NumCycles"), 21);
    EXPECT_EQ(parameterIndex(u"top"), 0);
    EXPECT_EQ(parameterIndex(u""), 0);
    const int averaged[] = {6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    int count = 0;
    for (int i = 1; i <= kParamCount; ++i)
        count += parameterInfo(i).isAverage;
    EXPECT_EQ(count, 14);
    for (int i : averaged)
        EXPECT_EQ(parameterInfo(i).isAverage, 1) << i;
    EXPECT_EQ(parameterInfo(9).icon, 282);
    EXPECT_EQ(parameterInfo(21).valueKind, 1);
}
