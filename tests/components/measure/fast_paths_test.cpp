// The fast statistics, level histogram, crossing engine and stretch sums
// against the plain per-sample implementations, bit for bit: random signals
// of every sample type (noise, flat stretches, ramps, extreme codes, zeros
// of both signs), random scales and stretches, at both instruction-set
// levels.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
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

void expectSameStats(const RangeStats& a, const RangeStats& b, const std::string& what)
{
    EXPECT_TRUE(same(a.min, b.min)) << what << " min " << a.min << " vs " << b.min;
    EXPECT_TRUE(same(a.max, b.max)) << what << " max " << a.max << " vs " << b.max;
    EXPECT_TRUE(same(a.mean, b.mean)) << what << " mean " << a.mean << " vs " << b.mean;
    EXPECT_TRUE(same(a.rms, b.rms)) << what << " rms " << a.rms << " vs " << b.rms;
    EXPECT_EQ(a.count, b.count) << what;
}

void expectSamePoints(const std::vector<PointRec>& a, const std::vector<PointRec>& b, const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(same(a[i].position, b[i].position) && same(a[i].value, b[i].value) && a[i].type == b[i].type &&
                    a[i].ref == b[i].ref)
            << what << " point " << i << ": " << a[i].position << " " << a[i].value << " " << a[i].type << " "
            << a[i].ref << " vs " << b[i].position << " " << b[i].value << " " << b[i].type << " " << b[i].ref;
    }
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

class FastPaths : public ::testing::TestWithParam<bufcore::simd::Level> {
protected:
    void SetUp() override { bufcore::simd::limit(GetParam()); }
    void TearDown() override { bufcore::simd::limit(bufcore::simd::Level::Avx2); }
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
        buildHistogram(v, t0, t1, a, &ra);
        measure_reference::buildHistogram(v, t0, t1, b, &rb);
        ASSERT_EQ(ra, rb) << what;
        ASSERT_EQ(a.size(), b.size()) << what;
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_TRUE(same(a[i], b[i])) << what << " bin " << i << ": " << a[i] << " vs " << b[i];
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
                        same(a.fmax, b.fmax) && same(a.fsum, b.fsum))
                << what << " " << i0 << ".." << i1;
            for (std::int32_t mode : {std::int32_t{StatMin}, std::int32_t{StatMax}, std::int32_t{StatMean},
                                      std::int32_t{StatRawMean}, std::int32_t{2}}) {
                const double x = statistic(span, i0, i1, mode, scale);
                const double y = measure_reference::numeric::statistic(span, i0, i1, mode, scale);
                EXPECT_TRUE(same(x, y)) << what << " mode " << mode << " " << i0 << ".." << i1;
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Levels, FastPaths,
                         ::testing::Values(bufcore::simd::Level::Baseline, bufcore::simd::Level::Avx2),
                         [](const ::testing::TestParamInfo<bufcore::simd::Level>& i) {
                             return i.param == bufcore::simd::Level::Avx2 ? std::string("Avx2")
                                                                          : std::string("Baseline");
                         });
