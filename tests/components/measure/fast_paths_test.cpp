// The fast statistics, level histogram, crossing engine and stretch sums
// against the plain per-sample implementations: extremes, counts, bins and
// points bit for bit, sums (mean, RMS, the stretch sum) within a relative
// 1e-12 (1e-12 of the data's full scale near zero). Random signals of every
// sample type (noise, flat stretches, ramps, extreme codes, zeros of both
// signs), random scales and stretches, at both instruction-set levels; and
// deep records of a large offset with a small signal, where one running sum
// in sample order drifts, against their exact sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/buffers/bufnumeric.h"
#include "components/buffers/crossing_engine.h"
#include "components/buffers/range_levels.h"
#include "components/buffers/simd_dispatch.h"
#include "tests/components/measure/measure_reference.h"

using namespace bufcore::measure;

namespace {

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A record of one sample type, kept as bytes.
struct Record {
    std::int32_t type = kTypeInt32;
    std::vector<unsigned char> bytes;
    std::int32_t size = 0;
};

// Signal shapes: a noisy trapezoid with flat tops, a noisy sine, plain
// noise over the whole code range, and long flat stretches broken by spikes.
enum class Shape { Trapezoid, Sine, FullNoise, FlatSpikes };

double shapeAt(Shape s, std::int64_t i, std::int64_t period, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double ph = static_cast<double>(i % period) / static_cast<double>(period);
    switch (s) {
        case Shape::Trapezoid: {
            double v = ph < 0.25   ? 0.0
                       : ph < 0.35 ? (ph - 0.25) * 10
                       : ph < 0.75 ? 1.0
                       : ph < 0.85 ? 1 - (ph - 0.75) * 10
                                   : 0.0;
            return 2 * v - 1 + 0.02 * u(rng);
        }
        case Shape::Sine:
            return 0.9 * std::sin(2 * M_PI * ph) + 0.05 * u(rng);
        case Shape::FullNoise:
            return u(rng) * 1.2;  // past full scale: the extreme codes
        case Shape::FlatSpikes:
        default:
            return (rng() % 97 == 0) ? u(rng) : (ph < 0.5 ? 0.25 : -0.25);
    }
}

template <class T>
T codeFor(double v, int bits)
{
    // v in about -1 .. 1 maps onto the codes of `bits` bits (clamped).
    const double full = std::ldexp(1.0, bits - 1);
    double c = std::nearbyint(v * full);
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        c = std::clamp(c, -128.0, 127.0);
        return static_cast<std::uint8_t>(static_cast<int>(c) + 128);
    } else {
        const double lo = static_cast<double>(std::numeric_limits<T>::min());
        const double hi = static_cast<double>(std::numeric_limits<T>::max());
        return static_cast<T>(std::clamp(c, lo, hi));
    }
}

template <class T>
Record makeRecord(std::int32_t type, Shape shape, std::int32_t n, int bits, std::int64_t period, std::mt19937_64& rng)
{
    Record r;
    r.type = type;
    r.size = n;
    std::vector<T> v(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = codeFor<T>(shapeAt(shape, i, period, rng), bits);
    if constexpr (std::is_floating_point_v<T>) {
        // Zeros of both signs, and a few extreme magnitudes.
        for (int k = 0; k < 6 && n > 0; ++k) {
            const auto at = static_cast<std::size_t>(rng() % static_cast<std::uint64_t>(n));
            v[at] = (k % 2) ? T(-0.0) : T(0.0);
        }
        if (rng() % 3 == 0 && n > 0)
            v[static_cast<std::size_t>(rng() % static_cast<std::uint64_t>(n))] =
                (rng() % 2) ? std::numeric_limits<T>::max() / 4 : -std::numeric_limits<T>::max() / 4;
    } else {
        // The extreme codes of the type.
        if (rng() % 2 == 0 && n > 2) {
            if constexpr (std::is_same_v<T, std::uint8_t>) {
                v[0] = 0;
                v[1] = 255;
            } else if (bits >= static_cast<int>(8 * sizeof(T))) {
                v[0] = std::numeric_limits<T>::min();
                v[1] = std::numeric_limits<T>::max();
            }
        }
    }
    r.bytes.resize(v.size() * sizeof(T));
    if (!v.empty())
        std::memcpy(r.bytes.data(), v.data(), r.bytes.size());
    return r;
}

struct Scale {
    double min, max;
    int bits;
};

// Scales with and without a power-of-two step, offsets, and reversed ones.
const Scale kScales[] = {
    {-2048, 2048, 12}, {-1, 1, 12}, {-0.2, 0.2, 14}, {0, 10, 12}, {-5, 5, 16},
    {0.3, 0.7, 8},     {1, -1, 12}, {-1, 1, 16},     {-1, 1, 8},  {-3.7e3, 1.1e4, 13},
};

SampleView viewOf(const Record& r, const Scale& s, int polarity, double resolution, double scaleFactor)
{
    SampleView v;
    v.data = r.bytes.empty() ? nullptr : r.bytes.data();
    v.type = r.type;
    v.size = r.size;
    v.start = -1e-3;
    v.finish = v.start + 1e-6 * r.size;
    v.min = s.min;
    v.max = s.max;
    v.bits = s.bits;
    v.polarity = polarity;
    v.resolution = resolution;
    v.scale = scaleFactor;
    return v;
}

std::string describe(const SampleView& v, int seed, double t0, double t1)
{
    return "type " + std::to_string(v.type) + " size " + std::to_string(v.size) + " min " + std::to_string(v.min) +
           " max " + std::to_string(v.max) + " bits " + std::to_string(v.bits) + " polarity " +
           std::to_string(v.polarity) + " seed " + std::to_string(seed) + " stretch " + std::to_string(t0) + ".." +
           std::to_string(t1);
}

// A sum-derived result within a relative 1e-12 of the reference, or within
// 1e-12 of the full scale where the reference lies near zero. Results that
// are not numbers agree when they are the same.
::testing::AssertionResult closeSum(double a, double ref, double fullScale)
{
    if (!std::isfinite(ref) || !std::isfinite(a)) {
        if (same(a, ref) || (std::isnan(a) && std::isnan(ref)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << a << " vs " << ref;
    }
    const double tol = 1e-12 * std::max(std::fabs(ref), std::fabs(fullScale));
    if (std::fabs(a - ref) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " vs " << ref << " (off by " << std::fabs(a - ref) << ", allowed "
                                         << tol << ")";
}

// The data's full scale: the largest magnitude of its extremes.
double fullScaleOf(const RangeStats& s) { return std::max(std::fabs(s.min), std::fabs(s.max)); }

void expectSameStats(const RangeStats& a, const RangeStats& ref, const std::string& what)
{
    EXPECT_TRUE(same(a.min, ref.min)) << what << " min " << a.min << " vs " << ref.min;
    EXPECT_TRUE(same(a.max, ref.max)) << what << " max " << a.max << " vs " << ref.max;
    const double full = ref.count > 0 ? fullScaleOf(ref) : 0.0;
    EXPECT_TRUE(closeSum(a.mean, ref.mean, full)) << what << " mean";
    EXPECT_TRUE(closeSum(a.rms, ref.rms, full)) << what << " rms";
    EXPECT_EQ(a.count, ref.count) << what;
}

void expectIdenticalStats(const RangeStats& a, const RangeStats& b, const std::string& what)
{
    EXPECT_TRUE(same(a.min, b.min) && same(a.max, b.max) && same(a.mean, b.mean) && same(a.rms, b.rms) &&
                a.count == b.count)
        << what;
}

void expectSamePoints(const std::vector<PointRec>& a, const std::vector<PointRec>& b, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto eq = [](double x, double y) { return same(x, y) || (std::isnan(x) && std::isnan(y)); };
        ASSERT_TRUE(eq(a[i].position, b[i].position) && eq(a[i].value, b[i].value) && a[i].type == b[i].type &&
                    a[i].ref == b[i].ref)
            << what << " point " << i << ": " << a[i].position << " " << a[i].value << " " << a[i].type << " "
            << a[i].ref << " vs " << b[i].position << " " << b[i].value << " " << b[i].type << " " << b[i].ref;
    }
}

// Crossings of levels l over the whole record and over a stretch that
// leaves out the given fractions at its start and end: result and points
// as the plain engine finds them.
void expectCrossingsAsThePlainEngine(const SampleView& v, const double (&l)[3], double cutStart, double cutEnd,
                                     const std::string& what)
{
    std::vector<PointRec> a, b;
    ASSERT_EQ(findCrossPoints(v, l[0], l[1], l[2], 0, 0, a),
              measure_reference::findCrossPoints(v, l[0], l[1], l[2], 0, 0, b))
        << what;
    expectSamePoints(a, b, what + " whole");
    const double t0 = v.start + (v.finish - v.start) * cutStart;
    const double t1 = v.finish - (v.finish - v.start) * cutEnd;
    ASSERT_EQ(findCrossPoints(v, l[0], l[1], l[2], t0, t1, a),
              measure_reference::findCrossPoints(v, l[0], l[1], l[2], t0, t1, b))
        << what;
    expectSamePoints(a, b, what + " stretch");
}

Record recordOfType(std::int32_t type, Shape shape, std::int32_t n, int bits, std::int64_t period, std::mt19937_64& rng)
{
    switch (type) {
        case kTypeInt8:
            return makeRecord<std::uint8_t>(type, shape, n, std::min(bits, 8), period, rng);
        case kTypeInt12:
        case kTypeInt16:
            return makeRecord<std::int16_t>(type, shape, n, std::min(bits, 16), period, rng);
        case kTypeFloat:
            return makeRecord<float>(type, shape, n, bits, period, rng);
        case kTypeDouble:
            return makeRecord<double>(type, shape, n, bits, period, rng);
        default:
            return makeRecord<std::int32_t>(type, shape, n, bits, period, rng);
    }
}

const std::int32_t kTypes[] = {kTypeInt8, kTypeInt12, kTypeInt16, kTypeInt32, kTypeFloat, kTypeDouble};

struct DeepRecords;
std::unique_ptr<DeepRecords>& deepRecords();

class FastPaths : public ::testing::TestWithParam<bufcore::simd::Level> {
protected:
    void SetUp() override { bufcore::simd::limit(GetParam()); }
    void TearDown() override { bufcore::simd::limit(bufcore::simd::Level::Avx2); }
    static void TearDownTestSuite() { deepRecords().reset(); }
};

// Runs f(view, t0, t1, what) over many random records and stretches.
template <class F>
void forRandomRecords(int seeds, std::int32_t bigSize, F&& f)
{
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937_64 rng(static_cast<std::uint64_t>(seed) * 7919u);
        for (std::int32_t type : kTypes) {
            const Scale& sc = kScales[rng() % std::size(kScales)];
            const auto shape = static_cast<Shape>(rng() % 4);
            // Mostly short records; every few seeds one past the block and
            // table sizes of the fast paths.
            const std::int32_t n = seed % 5 == 0 ? bigSize + static_cast<std::int32_t>(rng() % 5000)
                                                 : 1 + static_cast<std::int32_t>(rng() % 6000);
            const std::int64_t period = 20 + static_cast<std::int64_t>(rng() % 900);
            const int bits = type == kTypeInt8 ? 8 : sc.bits;
            const Record rec = recordOfType(type, shape, n, bits, period, rng);
            const int polarity = static_cast<int>(rng() % 2);
            const double resolutions[] = {std::ldexp(1.0, std::min(bits, 16) - 1), 64.0, 2.0, 1000.5};
            const double resolution = resolutions[rng() % 4];
            const double scaleFactor = rng() % 3 == 0 ? 2.5 : 1.0;
            const SampleView v = viewOf(rec, sc, polarity, resolution, scaleFactor);
            const double span = v.finish - v.start;
            std::uniform_real_distribution<double> u(0.0, 1.0);
            double t0 = v.start + span * u(rng) * 0.3;
            double t1 = v.finish - span * u(rng) * 0.3;
            if (rng() % 3 == 0) {
                t0 = v.start;
                t1 = v.finish;
            }
            f(v, t0, t1, describe(v, seed, t0, t1));
        }
    }
}

}  // namespace

TEST_P(FastPaths, StatisticsMatchThePlainLoop)
{
    forRandomRecords(40, 70000, [](const SampleView& v, double t0, double t1, const std::string& what) {
        expectSameStats(computeStats(v, t0, t1), measure_reference::computeStats(v, t0, t1), what);
    });
}

TEST_P(FastPaths, HistogramAndFlatLevelsMatchThePlainLoop)
{
    forRandomRecords(40, 70000, [](const SampleView& v, double t0, double t1, const std::string& what) {
        std::vector<double> a, b;
        bool ra = false, rb = false;
        RangeStats withHistogram;
        const bool statsDone = buildHistogram(v, t0, t1, a, &ra, &withHistogram);
        measure_reference::buildHistogram(v, t0, t1, b, &rb);
        ASSERT_EQ(ra, rb) << what;
        ASSERT_EQ(a.size(), b.size()) << what;
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(same(a[i], b[i])) << what << " bin " << i << ": " << a[i] << " vs " << b[i];
        // Statistics that come with the histogram are those of the
        // statistics pass.
        if (statsDone)
            expectIdenticalStats(withHistogram, computeStats(v, t0, t1), what + " stats with the histogram");
        FlatLevels fa, fb;
        const FlatResult xa = computeFlatLevels(v, t0, t1, fa);
        const FlatResult xb = measure_reference::computeFlatLevels(v, t0, t1, fb);
        EXPECT_EQ(xa, xb) << what;
        EXPECT_TRUE(same(fa.minFlat, fb.minFlat) && same(fa.maxFlat, fb.maxFlat)) << what;
    });
}

TEST_P(FastPaths, CrossingPointsMatchThePlainEngine)
{
    forRandomRecords(12, 6000, [](const SampleView& v, double t0, double t1, const std::string& what) {
        // References from the stretch's own statistics, as a range sets them.
        const RangeStats s = measure_reference::computeStats(v, t0, t1);
        if (!(s.max > s.min))
            return;
        const double fr[][3] = {{0.1, 0.5, 0.9}, {0.3, 0.55, 0.7}, {0.9, 0.5, 0.1}};
        for (const auto& f : fr) {
            const double l1 = s.min + (s.max - s.min) * f[0];
            const double l2 = s.min + (s.max - s.min) * f[1];
            const double l3 = s.min + (s.max - s.min) * f[2];
            std::vector<PointRec> a, b;
            const CrossResult ra = findCrossPoints(v, l1, l2, l3, t0, t1, a);
            const CrossResult rb = measure_reference::findCrossPoints(v, l1, l2, l3, t0, t1, b);
            ASSERT_EQ(ra, rb) << what;
            expectSamePoints(a, b, what);
            // The whole buffer (start and finish both 0).
            findCrossPoints(v, l1, l2, l3, 0, 0, a);
            measure_reference::findCrossPoints(v, l1, l2, l3, 0, 0, b);
            expectSamePoints(a, b, what + " whole");
        }
    });
}

// Floating records with what the random ones lack: NaN (single, in runs,
// at the record's ends, most of the record), infinities, one and two
// samples, all samples equal.
TEST_P(FastPaths, CrossingPointsMatchThePlainEngineAtTheEdges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::int32_t size;
        // The sample at i of a sine of 40 samples per period, or what it
        // is replaced by.
        double (*at)(std::int32_t i, double sine, double nan, double inf);
    };
    const Case cases[] = {
        {"sine", 500, [](std::int32_t, double s, double, double) { return s; }},
        {"a NaN now and then", 500, [](std::int32_t i, double s, double n, double) { return i % 37 == 5 ? n : s; }},
        {"NaN runs", 500, [](std::int32_t i, double s, double n, double) { return (i / 25) % 3 == 1 ? n : s; }},
        {"NaN at both ends", 300, [](std::int32_t i, double s, double n, double) { return i < 3 || i >= 297 ? n : s; }},
        {"mostly NaN", 2000, [](std::int32_t i, double s, double n, double) { return i % 10 < 8 ? n : s; }},
        {"infinities", 500,
         [](std::int32_t i, double s, double, double f) { return i % 53 == 7 ? (i % 2 ? f : -f) : s; }},
        {"one sample", 1, [](std::int32_t, double s, double, double) { return s; }},
        {"two samples", 2, [](std::int32_t i, double, double, double) { return i == 0 ? -0.8 : 0.8; }},
        {"all equal", 400, [](std::int32_t, double, double, double) { return 0.25; }},
        {"all NaN", 100, [](std::int32_t, double, double n, double) { return n; }},
    };
    for (const Case& c : cases) {
        for (std::int32_t type : {kTypeFloat, kTypeDouble}) {
            Record rec;
            rec.type = type;
            rec.size = c.size;
            const std::size_t bytes = type == kTypeFloat ? 4 : 8;
            rec.bytes.resize(static_cast<std::size_t>(c.size) * bytes);
            for (std::int32_t i = 0; i < c.size; ++i) {
                const double v = c.at(i, 0.9 * std::sin(2 * M_PI * i / 40.0), nan, inf);
                const float f = static_cast<float>(v);
                std::memcpy(&rec.bytes[static_cast<std::size_t>(i) * bytes],
                            type == kTypeFloat ? static_cast<const void*>(&f) : &v, bytes);
            }
            for (int polarity : {0, 1}) {
                const SampleView v = viewOf(rec, Scale{-1, 1, 12}, polarity, 2048, 1.0);
                const std::string what =
                    std::string(c.name) + " type " + std::to_string(type) + " polarity " + std::to_string(polarity);
                const double fr[][3] = {{-0.8, 0.0, 0.8}, {0.8, 0.1, -0.8}};
                for (const auto& l : fr)
                    expectCrossingsAsThePlainEngine(v, l, 0.13, 0.21, what);
            }
        }
    }
}

// Levels that fall exactly on sample values (where "above" and "not below"
// part), just beside them (between two floating values), beyond every
// sample, infinite or not a number, on every sample type and both
// polarities, on a sine and on flat stretches (many samples on one value);
// with a reversed scale and one with a large offset, where hundreds of
// neighbouring codes share one value.
TEST_P(FastPaths, CrossingPointsMatchThePlainEngineWithLevelsOnSampleValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Scale scales[] = {{-1, 1, 12}, {1, -1, 12}, {1e15, 1e15 + 1, 12}};
    for (std::int32_t type : kTypes) {
        for (const auto& [sc, shape] : {std::pair{scales[0], Shape::Sine}, std::pair{scales[1], Shape::Sine},
                                        std::pair{scales[2], Shape::Sine}, std::pair{scales[0], Shape::FlatSpikes}}) {
            std::mt19937_64 rng(17);
            const int bits = type == kTypeInt8 ? 8 : sc.bits;
            const Record rec = recordOfType(type, shape, 3000, bits, 300, rng);
            for (int polarity : {0, 1}) {
                const SampleView v = viewOf(rec, sc, polarity, 2048, 1.0);
                std::vector<double> values;
                withValueReader(v, [&](auto value) {
                    for (std::int32_t i = 0; i < v.size; ++i)
                        values.push_back(value(i));
                });
                std::sort(values.begin(), values.end());
                auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
                const double l1 = at(0.2), l2 = at(0.5), l3 = at(0.8);
                const double beside = std::nextafter(l2, inf);
                auto below = [&](double x) { return std::nextafter(x, -inf); };
                auto above = [&](double x) { return std::nextafter(x, inf); };
                const double levels[][3] = {
                    {l1, l2, l3},
                    {l3, l2, l1},
                    {l1, beside, l3},
                    {at(0), l2, at(1)},
                    {l1, at(1), l3},
                    {l1, at(0), l3},
                    {l1, nan, l3},
                    {-inf, l2, inf},
                    {l1, l2, inf},
                    {-1e300, -1e299, 1e300},
                    {-1e300, 1e299, 1e300},
                    {below(l1), below(l2), above(l3)},
                    {above(l1), above(l2), below(l3)},
                };
                for (const auto& l : levels) {
                    const std::string what = "type " + std::to_string(type) + " scale " + std::to_string(sc.min) +
                                             " polarity " + std::to_string(polarity) + " levels " +
                                             std::to_string(l[0]) + " " + std::to_string(l[1]) + " " +
                                             std::to_string(l[2]);
                    expectCrossingsAsThePlainEngine(v, l, 0.31, 0.17, what);
                }
            }
        }
    }
}

// Flat stretches with a few codes of noise (counted by value, a chunk at a
// time) next to steep edges and wide noise (counted sample by sample), at
// the extreme codes of the type too, in short stretches and in deep ones
// (2-byte samples in a table of every code; 4-byte samples in one pass, in
// a table that grows with their range, or too wide for one).
TEST_P(FastPaths, HistogramOfFlatStretchesWithNoiseMatchesThePlainLoop)
{
    struct Case {
        std::int32_t type;
        std::int32_t size;
        int noise;         // codes of noise on the flat stretches
        std::int32_t low;  // the two flat levels, as codes
        std::int32_t high;
        int drift = 0;  // codes added every 10,000 samples
    };
    const Case cases[] = {
        {kTypeInt8, 5000, 0, -40, 70},
        {kTypeInt8, 300000, 15, -128, 112},
        {kTypeInt8, 20000, 16, 100, 111},
        {kTypeInt8, 20000, 3, -128, 124},
        {kTypeInt16, 5000, 11, -1000, 900},
        {kTypeInt16, 300000, 11, -32768, 32756},
        {kTypeInt16, 300000, 12, -20, 20},
        {kTypeInt16, 400000, 2000, -9000, 9000},
        {kTypeInt12, 300000, 7, -2048, 2040},
        {kTypeInt32, 1100000, 7, 30, -1000, -90},
        {kTypeInt32, 1100000, 7, -1000, 30, 40},
        {kTypeInt32, 1100000, 900, -300000, 200000},
        {kTypeInt32, 1100000, 5, -3000000, 3000000},
        {kTypeFloat, 20000, 7, -2048, 2040},
        {kTypeFloat, 300000, 8, -300, 1500},
        {kTypeDouble, 20000, 3, -100, 100},
    };
    for (const Case& c : cases) {
        std::mt19937_64 rng(static_cast<std::uint64_t>(c.size + c.noise));
        Record rec;
        rec.type = c.type;
        rec.size = c.size;
        const std::size_t bytes = static_cast<std::size_t>(sampleBytes(c.type));
        rec.bytes.resize(static_cast<std::size_t>(c.size) * bytes);
        const double full = c.type == kTypeInt8    ? 128.0
                            : c.type == kTypeInt12 ? 2048.0
                            : c.type == kTypeInt32 ? 8388608.0
                                                   : 32768.0;
        for (std::int32_t i = 0; i < c.size; ++i) {
            // Flat for 900 samples, an edge of 100, flat, an edge back.
            const std::int32_t ph = i % 2000;
            double code = ph < 900    ? c.low
                          : ph < 1000 ? c.low + (c.high - c.low) * (ph - 900) / 100.0
                          : ph < 1900 ? c.high
                                      : c.high - (c.high - c.low) * (ph - 1900) / 100.0;
            code = std::floor(code) + static_cast<double>(rng() % static_cast<std::uint64_t>(c.noise + 1)) +
                   static_cast<double>(i / 10000 * c.drift);
            code = std::min(code, full - 1);
            unsigned char* at = &rec.bytes[static_cast<std::size_t>(i) * bytes];
            if (c.type == kTypeInt8) {
                *at = static_cast<unsigned char>(static_cast<int>(code) + 128);
            } else if (c.type == kTypeFloat) {
                const auto f = static_cast<float>(code / full);
                std::memcpy(at, &f, sizeof f);
            } else if (c.type == kTypeDouble) {
                const double d = code / full;
                std::memcpy(at, &d, sizeof d);
            } else if (c.type == kTypeInt32) {
                const auto x = static_cast<std::int32_t>(code);
                std::memcpy(at, &x, sizeof x);
            } else {
                const auto x = static_cast<std::int16_t>(code);
                std::memcpy(at, &x, sizeof x);
            }
        }
        const int bits = c.type == kTypeInt8 ? 8 : c.type == kTypeInt12 ? 12 : c.type == kTypeInt32 ? 24 : 16;
        const bool floating = c.type == kTypeFloat || c.type == kTypeDouble;
        const SampleView v = viewOf(rec, floating ? Scale{-1, 1, 12} : Scale{-5, 5, bits}, 1,
                                    floating || bits > 16 ? 2048.0 : std::ldexp(1.0, bits - 1), 1.0);
        const std::string what =
            "type " + std::to_string(c.type) + " size " + std::to_string(c.size) + " noise " + std::to_string(c.noise);
        for (const auto& [t0, t1] : {std::pair{v.start, v.finish}, std::pair{v.start + 3e-6, v.finish - 7e-6}}) {
            std::vector<double> a, b;
            RangeStats withHistogram;
            const bool statsDone = buildHistogram(v, t0, t1, a, nullptr, &withHistogram);
            measure_reference::buildHistogram(v, t0, t1, b, nullptr);
            ASSERT_EQ(a.size(), b.size()) << what;
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_TRUE(same(a[i], b[i])) << what << " bin " << i << ": " << a[i] << " vs " << b[i];
            // (Codes too large for exact sums leave the statistics to
            // their own pass.)
            if (statsDone)
                expectIdenticalStats(withHistogram, computeStats(v, t0, t1), what + " stats with the histogram");
            FlatLevels fa, fb;
            EXPECT_EQ(computeFlatLevels(v, t0, t1, fa), measure_reference::computeFlatLevels(v, t0, t1, fb)) << what;
            EXPECT_TRUE(same(fa.minFlat, fb.minFlat) && same(fa.maxFlat, fb.maxFlat)) << what;
        }
    }
}

// Floating samples on flat stretches are binned by comparison with the
// lowest value of each bin: values right at, just below and just past the
// bin edges, zeros of both signs, the smallest (subnormal) magnitudes, and
// now and then an infinity or NaN, on scales with bin widths of a power of
// two and not, reversed, offset (zero out of range), and beyond full scale.
TEST_P(FastPaths, FloatBinEdgesOnFlatStretchesMatchThePlainLoop)
{
    struct Case {
        double min, max, resolution, scale;
    };
    const Case cases[] = {
        {-1, 1, 2048, 1}, {-0.2, 0.2, 1000.5, 1}, {1, -1, 512, 1}, {0.3, 0.7, 64, 2.5}, {-1e-3, 1e-3, 3, 1},
    };
    auto run = [&](auto zero, std::int32_t type) {
        using T = decltype(zero);
        for (const Case& c : cases) {
            const auto bins = static_cast<std::int64_t>(std::trunc(c.resolution)) * 2;
            const double width = (c.max - c.min) * c.scale / static_cast<double>(bins);
            const double base = c.scale * c.min;
            std::mt19937_64 rng(static_cast<std::uint64_t>(bins));
            // Values near the edges of a few neighbouring bins at a time,
            // the stretch moving over every bin (and past both ends).
            std::vector<T> v;
            for (std::int64_t k = -3; k <= bins + 3; ++k) {
                std::vector<T> near;
                for (std::int64_t e = k; e < k + 4; ++e) {
                    const auto at = static_cast<T>(base - width / 2.0 + static_cast<double>(e) * width);
                    near.push_back(at);
                    near.push_back(std::nextafter(at, -std::numeric_limits<T>::infinity()));
                    near.push_back(std::nextafter(at, std::numeric_limits<T>::infinity()));
                }
                // Zeros and subnormals join the stretch around zero.
                if (std::fabs(static_cast<double>(near[0])) <= 4 * std::fabs(width))
                    for (T z : {T(0), T(-0.0), std::numeric_limits<T>::denorm_min(),
                                -std::numeric_limits<T>::denorm_min(), std::numeric_limits<T>::min()})
                        near.push_back(z);
                for (int i = 0; i < 192; ++i)
                    v.push_back(near[rng() % near.size()]);
                if (rng() % 7 == 0)
                    v[v.size() - 1 - rng() % 192] = rng() % 2
                                                        ? std::numeric_limits<T>::quiet_NaN()
                                                        : (rng() % 2 ? 1 : -1) * std::numeric_limits<T>::infinity();
            }
            Record rec;
            rec.type = type;
            rec.size = static_cast<std::int32_t>(v.size());
            rec.bytes.resize(v.size() * sizeof(T));
            std::memcpy(rec.bytes.data(), v.data(), rec.bytes.size());
            const SampleView view = viewOf(rec, Scale{c.min, c.max, 12}, 1, c.resolution, c.scale);
            std::vector<double> a, b;
            buildHistogram(view, view.start, view.finish, a, nullptr);
            measure_reference::buildHistogram(view, view.start, view.finish, b, nullptr);
            const std::string what = "type " + std::to_string(type) + " min " + std::to_string(c.min) + " max " +
                                     std::to_string(c.max) + " resolution " + std::to_string(c.resolution);
            ASSERT_EQ(a.size(), b.size()) << what;
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_TRUE(same(a[i], b[i])) << what << " bin " << i << ": " << a[i] << " vs " << b[i];
        }
    };
    run(float{}, kTypeFloat);
    run(double{}, kTypeDouble);
}

TEST_P(FastPaths, StretchSumsAndStatisticsMatchThePlainLoop)
{
    using namespace bufcore::numeric;
    forRandomRecords(40, 70000, [](const SampleView& v, double, double, const std::string& what) {
        const std::int32_t dt = v.type == kTypeInt8     ? dtInt8
                                : v.type == kTypeInt12  ? dtInt12
                                : v.type == kTypeInt16  ? dtInt16
                                : v.type == kTypeFloat  ? dtFloat
                                : v.type == kTypeDouble ? dtDouble
                                                        : dtInt32;
        const SampleSpan span{v.data, dt, v.size};
        const CodeScale scale{v.bits, v.min, v.max};
        std::mt19937_64 rng(static_cast<std::uint64_t>(v.size));
        for (int k = 0; k < 8; ++k) {
            std::int64_t i0 = static_cast<std::int64_t>(rng() % (static_cast<std::uint64_t>(v.size) + 2)) - 1;
            std::int64_t i1 = static_cast<std::int64_t>(rng() % (static_cast<std::uint64_t>(v.size) + 2)) - 1;
            if (k == 0) {
                i0 = 0;
                i1 = v.size - 1;
            }
            const StretchSums a = sumStretch(span, i0, i1);
            const StretchSums b = measure_reference::numeric::sumStretch(span, i0, i1);
            ASSERT_EQ(a.count, b.count) << what;
            EXPECT_TRUE(a.imin == b.imin && a.imax == b.imax && a.isum == b.isum && same(a.fmin, b.fmin) &&
                        same(a.fmax, b.fmax))
                << what << " " << i0 << ".." << i1;
            const double full = std::max(std::fabs(b.fmin), std::fabs(b.fmax));
            EXPECT_TRUE(closeSum(a.fsum, b.fsum, full * static_cast<double>(b.count))) << what;
            const StretchSums r = rangeStretch(span, i0, i1);
            EXPECT_TRUE(r.count == b.count && r.imin == b.imin && r.imax == b.imax && same(r.fmin, b.fmin) &&
                        same(r.fmax, b.fmax))
                << what << " extremes only";
            for (std::int32_t mode : {std::int32_t{StatMin}, std::int32_t{StatMax}, std::int32_t{StatMean},
                                      std::int32_t{StatRawMean}, std::int32_t{2}}) {
                const double x = statistic(span, i0, i1, mode, scale);
                const double y = measure_reference::numeric::statistic(span, i0, i1, mode, scale);
                if (mode == StatMean && b.floating)
                    EXPECT_TRUE(closeSum(x, y, full)) << what << " mean " << i0 << ".." << i1;
                else
                    EXPECT_TRUE(same(x, y)) << what << " mode " << mode << " " << i0 << ".." << i1;
            }
        }
    });
}

// A large offset with a small signal over 64 M samples: one running sum in
// sample order loses the same fraction in every addition (each value's
// lowest bits lie below the growing sum's last place), so it drifts by
// far more than 1e-12; the sums must still match the exact ones. Every
// value is a multiple of 2^-14, so the exact sums are integer sums (over
// all samples but the last, which the statistics leave out).
namespace {

using Wide = __int128;

// The two deep records, made once for both instruction-set levels.
struct DeepRecords {
    static constexpr std::int64_t n = std::int64_t{64} << 20;
    static constexpr std::int64_t counted = n - 1;
    // Doubles: 1e6 + 2^-12 + k / 64.
    std::vector<double> d;
    // 32-bit codes on a scale around 1e6: value 1e6 - code / 2^14.
    std::vector<std::int32_t> c;
    // The exact sums of the values and of their squares, in units of 2^-14
    // and 2^-28.
    Wide dSum = 0, dSq = 0, cSum = 0, cSq = 0;
    double naiveMean = 0.0;  // of the doubles, by one running sum

    DeepRecords() : d(static_cast<std::size_t>(n)), c(static_cast<std::size_t>(n))
    {
        for (std::int64_t i = 0; i < n; ++i) {
            const auto k = static_cast<std::int64_t>((static_cast<std::uint64_t>(i) * 2654435761u >> 7) % 129) - 64;
            const std::int64_t dk = (std::int64_t{1000000} << 14) + 4 + k * 256;
            d[static_cast<std::size_t>(i)] = std::ldexp(static_cast<double>(dk), -14);
            const auto code = static_cast<std::int32_t>(k * 500 + 3);
            c[static_cast<std::size_t>(i)] = code;
            const std::int64_t ck = (std::int64_t{1000000} << 14) - code;
            if (i < counted) {
                dSum += dk;
                dSq += Wide(dk) * dk;
                cSum += ck;
                cSq += Wide(ck) * ck;
            }
        }
        naiveMean = measure_reference::computeStats(doubles(), 0, 0).mean;
    }

    SampleView doubles() const
    {
        SampleView v =
            viewOf(Record{kTypeDouble, {}, static_cast<std::int32_t>(n)}, Scale{-2e6, 2e6, 16}, 1, 32768.0, 1.0);
        v.data = d.data();
        return v;
    }
    SampleView codes() const
    {
        SampleView v = viewOf(Record{kTypeInt32, {}, static_cast<std::int32_t>(n)}, Scale{1e6 - 2.0, 1e6 + 2.0, 16}, 1,
                              32768.0, 1.0);
        v.data = c.data();
        return v;
    }
};

std::unique_ptr<DeepRecords>& deepRecords()
{
    static std::unique_ptr<DeepRecords> records;
    if (!records)
        records = std::make_unique<DeepRecords>();
    return records;
}

}  // namespace

// A large offset with a small signal over 64 M samples: one running sum in
// sample order loses the same fraction in every addition (each value's
// lowest bits lie below the growing sum's last place), so it drifts by far
// more than 1e-12; the sums must still match the exact ones. Every value is
// a multiple of 2^-14, so the exact sums are integer sums (over all samples
// but the last, which the statistics leave out).
TEST_P(FastPaths, LargeOffsetAndSmallSignalSumExactly)
{
    const DeepRecords& r = *deepRecords();
    const double counted = static_cast<double>(DeepRecords::counted);
    auto expectExact = [&](const SampleView& v, Wide sum14, Wide sumSq28, const char* what) {
        // Whole-buffer positions map to the sample indices 0 .. n - 1.
        const RangeStats s = computeStats(v, v.start, v.finish);
        ASSERT_EQ(s.count, DeepRecords::counted) << what;
        const double mean = std::ldexp(static_cast<double>(sum14), -14) / counted;
        const double rms = std::sqrt(std::ldexp(static_cast<double>(sumSq28), -28) / counted);
        EXPECT_TRUE(closeSum(s.mean, mean, 0.0)) << what << " mean";
        EXPECT_TRUE(closeSum(s.rms, rms, 0.0)) << what << " rms";
        RangeStats fused;
        std::vector<double> counts;
        if (buildHistogram(v, v.start, v.finish, counts, nullptr, &fused))
            expectIdenticalStats(fused, s, std::string(what) + " with the histogram");
    };
    expectExact(r.doubles(), r.dSum, r.dSq, "double");
    expectExact(r.codes(), r.cSum, r.cSq, "int32");
    // The data does punish one running sum.
    EXPECT_FALSE(closeSum(r.naiveMean, std::ldexp(static_cast<double>(r.dSum), -14) / counted, 0.0));
}

INSTANTIATE_TEST_SUITE_P(Levels, FastPaths,
                         ::testing::Values(bufcore::simd::Level::Baseline, bufcore::simd::Level::Avx2),
                         [](const ::testing::TestParamInfo<bufcore::simd::Level>& i) {
                             return i.param == bufcore::simd::Level::Avx2 ? std::string("Avx2")
                                                                          : std::string("Baseline");
                         });
