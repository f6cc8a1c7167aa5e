// The math channel's buffer, its cycles driven in the test's thread over
// scripted sources, against references computed here in double precision:
// the four sample-wise operations, the fast path, the derivative, the
// integral and the correlation.
#include "app/signals/mathbuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tests/app/signals/support/derived_fakes.h"
#include "tests/app/signals/support/pipeline_fakes.h"

using qxtest::Driven;
using qxtest::FakeChannel;
using qxtest::Output;
using qxtest::ScriptedSource;
using qxtest::SourceShape;
using qxtest::Values;

namespace {

using Math = Driven<QxMathBuffer>;
// Loads codes into scripted sources, drives a math buffer through a cycle and compares its
// descriptor and values with results computed independently here. Shape and Random build the
// inputs, and Src keeps the test's own copy of them, from which CheckSampleWise recomputes
// operations 1 to 4. The derivative, integral and correlation are checked against closed formulas
// or a direct Pearson computation. Throughout, a code stands for an inverted voltage, code x span
// / 2^bits millivolts with the sign turned, and output codes are 32-bit values that may exceed the
// nominal sample bits.
constexpr double kPi = std::numbers::pi;

// A period of 1000 is 1 ns, as the derivative test shows, where 30 samples before the trigger give
// a start of -30e-9 s. pre counts the samples before the trigger.
SourceShape Shape(std::int32_t samples, std::uint32_t span = 2000, std::uint32_t bits = 16, std::int64_t pre = 0,
                  std::int64_t period = 1000, std::uint32_t records = 1)
{
    SourceShape s;
    s.samples = samples;
    s.span = span;
    s.bits = bits;
    s.pre = pre;
    s.period = period;
    s.records = records;
    return s;
}

// A source as the test sees it: shape, values, polarity sign.
struct Src {
    SourceShape shape;
    std::vector<std::int32_t> values;
    int sign = 1;
    // Gives the code in whole microvolts, still inverted: code 16384 at span 2000 and 16 bits is
    // 16384 x 2000 x 1000 / 65536 = 500000. The floor comes before the sign, so code -1 is -30.5,
    // floored to -31, and reads 31 with the polarity reversed; flooring last would give 30.
    double Micro(std::int64_t k) const
    {
        return sign *
               std::floor(double(values[std::size_t(k)]) * shape.span * 1000.0 / std::ldexp(1.0, int(shape.bits)));
    }
};

// The caller's generator is advanced, so successive sources differ while the fixed seed keeps a
// run repeatable. Records lie one after another in values, which is why sample i of record r is
// read at r x samples + i.
Src Random(std::mt19937& rng, const SourceShape& shape, std::int32_t lo, std::int32_t hi)
{
    std::uniform_int_distribution<std::int32_t> d(lo, hi);
    Src s{shape, {}, 1};
    s.values.resize(std::size_t(shape.samples) * shape.records);
    for (auto& v : s.values)
        v = d(rng);
    return s;
}

// Both operands are inverted microvolts and so must the result be. In a product the two inversions
// cancel, and dividing by -1e6 restores both the unit and the sign: 1 V x 1 V is -1e6 x -1e6 /
// -1e6 = -1e6. In a quotient the unit cancels too, hence the factor -1e6.
double Combine(int op, double m1, double m2)
{
    switch (op) {
        case 1:
            return m1 + m2;
        case 2:
            return m1 - m2;
        case 3:
            return m1 * m2 / -1e6;
        default:
            return m1 * -1e6 / m2;
    }
}

// Checks the output of operations 1-4 against the physical values: output
// geometry from the two sources' times, each output sample within one code.
void CheckSampleWise(int op, const Src& a, const Src& b, bool oneSource, Math& math)
{
    const QxBufferDescriptor out = Output(math);
    const auto values = Values(math);
    const std::int64_t p1 = a.shape.period, p2 = b.shape.period;
    const std::int64_t s1 = -a.shape.pre * p1, s2 = -b.shape.pre * p2;
    const std::int64_t f1 = s1 + a.shape.samples * p1, f2 = s2 + b.shape.samples * p2;
    // The output covers the time both sources share, at the coarser period. In the "periods" pair
    // one source runs from 0 to 64000 and the other from -15000 to 75000, so the output starts at
    // 0, ends at 64000 and has 64000 / 3000 = 21.3, rounded to 21 samples.
    const std::int64_t start = std::max(s1, s2), finish = std::min(f1, f2), period = std::max(p1, p2);
    const std::int64_t n = finish > start ? std::int64_t(double(finish - start) / double(period) + 0.5) : 0;
    ASSERT_EQ(out.samplesPerRecord, n);
    ASSERT_EQ(out.records, std::min(a.shape.records, b.shape.records));
    ASSERT_EQ(out.samplePeriod, period);
    std::uint64_t spanOut;
    std::uint32_t bitsOut = 16;
    if (op <= 2) {
        // Adding the spans leaves room for the largest sum. For products and quotients the spans
        // are multiplied and divided by 1000 to stay in millivolts, 2000 x 20 / 1000 = 40, with at
        // least 1 so that the division by the span below stays defined.
        spanOut = std::uint64_t(a.shape.span) + b.shape.span;
        bitsOut = std::min(a.shape.bits, b.shape.bits);
    } else {
        spanOut = std::max<std::uint64_t>(std::uint64_t(a.shape.span) * b.shape.span / 1000, 1);
    }
    ASSERT_EQ(out.inputSpan, spanOut);
    ASSERT_EQ(out.sampleBits, bitsOut);
    // One output code, plus what one microvolt of the integer intermediate
    // weighs in output codes where the output span is below 65.536 V.
    const double tolerance = 1.0 + std::ldexp(1.0, int(bitsOut)) / (double(spanOut) * 1000);
    for (std::int64_t r = 0; r < out.records; ++r) {
        for (std::int64_t j = 0; j < n; ++j) {
            const std::int64_t t = start + j * period;
            // The division picks the source sample that covers the time t. With periods 1000 and
            // 3000, output sample 20 lies at 60000 and takes sample 60 of the first source but
            // sample (60000 + 15000) / 3000 = 25 of the second.
            const std::int64_t i1 = std::clamp<std::int64_t>((t - s1) / p1, 0, a.shape.samples - 1);
            const std::int64_t i2 = std::clamp<std::int64_t>((t - s2) / p2, 0, b.shape.samples - 1);
            const double m1 = a.Micro(r * a.shape.samples + i1);
            const double m2 = (oneSource ? a : b).Micro(r * (oneSource ? a : b).shape.samples + i2);
            double expected;
            // m2 can be 0 for a code other than 0: at span 20 and 16 bits code 3 is 0.9 microvolts
            // and floors to 0. The expected value is then the end of the first source's range with
            // the sign opposite to m1, converted to the output span, so it is a full-scale output
            // code only if the two spans agree.
            if (op == 4 && m2 == 0) {
                const double high = std::ldexp(1.0, int(bitsOut) - 1);
                const double extreme =
                    m1 == 0  ? 0
                    : m1 < 0 ? std::floor((high - 1) * a.shape.span * 1000 / std::ldexp(1.0, int(a.shape.bits)))
                             : std::floor(-high * a.shape.span * 1000 / std::ldexp(1.0, int(a.shape.bits)));
                expected = std::trunc(extreme * std::ldexp(1.0, int(bitsOut)) / (double(spanOut) * 1000));
            } else {
                expected = std::trunc(Combine(op, m1, m2) * std::ldexp(1.0, int(bitsOut)) / (double(spanOut) * 1000));
            }
            // The limit is that of the 32-bit output value, not of bitsOut, since quotients
            // regularly go beyond 16 bits.
            expected = std::clamp(expected, -2147483648.0, 2147483647.0);
            ASSERT_LE(std::abs(values[std::size_t(r * n + j)] - expected), tolerance)
                << "op " << op << " record " << r << " sample " << j;
        }
    }
}

}  // namespace

TEST(MathBuffer, SampleWiseOperationsFollowThePhysicalValues)
{
    std::mt19937 rng(77);
    struct Pair {
        const char* name;
        Src a, b;
        bool oneSource;
    };
    std::vector<Pair> pairs;
    pairs.push_back({"one source", Random(rng, Shape(64, 2000, 16, 10), -30000, 30000), {}, true});
    pairs.push_back({"spans and bits", Random(rng, Shape(64, 500, 12, 10), -2000, 2000),
                     Random(rng, Shape(64, 4000, 16, 10), -30000, 30000), false});
    pairs.push_back({"periods", Random(rng, Shape(64, 2000, 16, 0, 1000), -30000, 30000),
                     Random(rng, Shape(30, 1000, 16, 5, 3000), -30000, 30000), false});
    pairs.push_back({"record counts", Random(rng, Shape(40, 2000, 16, 8, 1000, 3), -30000, 30000),
                     Random(rng, Shape(40, 2000, 16, 8, 1000, 2), -30000, 30000), false});
    pairs.push_back({"polarity", Random(rng, Shape(48, 2000, 16, 4), -30000, 30000),
                     Random(rng, Shape(48, 20, 16, 4), -30000, 30000), false});
    // The reversed polarity has to be set twice: here for the expected values, and below as a
    // negative resolution of the channel, from which the math buffer learns it. The first source
    // alone is reversed, so sums and differences would show a sign applied to the wrong operand.
    pairs.back().a.sign = -1;
    for (auto& p : pairs) {
        if (p.oneSource)
            p.b = p.a;
        for (int op = 1; op <= 4; ++op) {
            SCOPED_TRACE(std::string(p.name) + " op " + std::to_string(op));
            ScriptedSource s1, s2;
            FakeChannel c1, c2;
            c1.SetResolution(p.a.sign < 0 ? -16 : 16);
            c2.SetResolution(16);
            s1.SetChannel(&c1);
            s2.SetChannel(&c2);
            s1.Load(p.a.shape, p.a.values, 1);
            s2.Load(p.b.shape, p.b.values, 1);
            // A null second source makes the first one serve as both operands; the expected values
            // then come from p.b, set to a copy of p.a, and from a itself.
            Math math(op, &s1, p.oneSource ? nullptr : &s2, false);
            ASSERT_TRUE(math.Cycle(10));
            CheckSampleWise(op, p.a, p.b, p.oneSource, math);
        }
    }
}

TEST(MathBuffer, EdgeCasesOfTheSampleWiseOperations)
{
    const SourceShape shape = Shape(8, 1000, 16, 2);
    const std::vector<std::int32_t> codes = {0, 100, -100, 32767, -32768, 5, -5, 0};
    ScriptedSource s, zero;
    s.Load(shape, codes, 1);
    zero.Load(shape, std::vector<std::int32_t>(8, 0), 1);

    // Sum with itself doubles, difference with itself is 0.
    Math sum(QxMathBuffer::kSum, &s, &s, false);
    ASSERT_TRUE(sum.Cycle(1));
    EXPECT_EQ(Output(sum).inputSpan, 2000u);
    // The span doubles along with the voltage, so the codes stay as they were: code 100 at span
    // 1000 is the same voltage doubled as code 100 at span 2000.
    const auto doubled = Values(sum);
    for (std::size_t i = 0; i < codes.size(); ++i)
        EXPECT_LE(std::abs(doubled[i] * 2000.0 - 2.0 * codes[i] * 1000.0) / 2000.0, 1.0) << i;
    Math difference(QxMathBuffer::kDifference, &s, nullptr, false);
    ASSERT_TRUE(difference.Cycle(1));
    EXPECT_EQ(Values(difference), std::vector<std::int32_t>(8, 0));

    // Quotient with itself: 1 V where the source is not 0 (0/0 gives 0).
    Math ratio(QxMathBuffer::kQuotient, &s, nullptr, false);
    ASSERT_TRUE(ratio.Cycle(1));
    const auto q = Values(ratio);
    const double span = Output(ratio).inputSpan;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The output span is 1000 x 1000 / 1000 = 1000, so 1 V is code -65536, twice the lower end
        // of a signed 16-bit code.
        const double volts = -q[i] * span / 65536.0 / 1000.0;
        if (codes[i] == 0)
            EXPECT_EQ(q[i], 0);
        else
            EXPECT_NEAR(volts, 1.0, span / 65536.0 / 1000.0) << i;
    }

    // Quotient by zero: the two extreme codes; never a division by zero.
    Math byZero(QxMathBuffer::kQuotient, &s, &zero, false);
    ASSERT_TRUE(byZero.Cycle(1));
    // The span is 1000 on both sides, so the ends arrive nearly unchanged. The upper one loses a
    // code to rounding, because 32767 is 499984.7 microvolts, floored to 499984, which converts
    // back to 32766; -32768 is exactly -500000 and stays exact.
    const auto z = Values(byZero);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == 0)
            EXPECT_EQ(z[i], 0);
        else if (codes[i] < 0)
            EXPECT_NEAR(z[i], 32767, 1) << i;
        else
            EXPECT_EQ(z[i], -32768) << i;
    }

    // Small spans: the product span is at least 1 mV; a quotient of large
    // values saturates instead of wrapping to the other sign.
    SourceShape tiny = Shape(8, 20, 16, 2);
    ScriptedSource t;
    t.Load(tiny, codes, 1);
    // 20 x 20 / 1000 is 0 in integers, and the span is raised to 1.
    Math product(QxMathBuffer::kProduct, &t, &t, false);
    ASSERT_TRUE(product.Cycle(1));
    EXPECT_EQ(Output(product).inputSpan, 1u);
    SourceShape wide = Shape(8, 100000, 16, 2);
    ScriptedSource w, small;
    w.Load(wide, codes, 1);
    // Code 4 is 1.2 microvolts at this span and floors to 1; code 3 would floor to 0 and take the
    // path for division by zero instead.
    small.Load(tiny, std::vector<std::int32_t>(8, 4), 1);  // 1 uV each
    Math big(QxMathBuffer::kQuotient, &w, &small, false);
    ASSERT_TRUE(big.Cycle(1));
    const auto b = Values(big);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // Code 100 is 152587 microvolts here. Divided by 1 microvolt and scaled to the output span
        // of 2000 it gives about -5.0e9, beyond the 32-bit limit of about -2.1e9. Codes of 5 and
        // -5 reach only about 2.5e8 in size, so they are left out of both checks.
        if (codes[i] >= 100) {
            EXPECT_EQ(b[i], std::numeric_limits<std::int32_t>::min()) << i;
        }
        if (codes[i] <= -100) {
            EXPECT_EQ(b[i], std::numeric_limits<std::int32_t>::max()) << i;
        }
    }
}

TEST(MathBuffer, TheFastPathEqualsThePerSamplePath)
{
    std::mt19937 rng(5);
    struct Case {
        SourceShape a, b;
        std::int32_t lo, hi;
    };
    // The cases stress different limits: unequal lengths, triggers, record counts and bits with
    // codes past 16 bits; full 32-bit codes with very large spans; and spans so small that 9 x 11
    // / 1000 has to be raised to 1.
    const std::vector<Case> cases = {
        {Shape(257, 2000, 16, 17, 1000, 2), Shape(300, 700, 14, 40, 1000, 3), -40000, 40000},
        {Shape(100, 3000000, 32, 0), Shape(120, 5000000, 31, 10), std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<std::int32_t>::max()},
        {Shape(64, 9, 8, 3), Shape(64, 11, 8, 3), -300, 300},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        for (int op = 1; op <= 4; ++op) {
            SCOPED_TRACE(std::to_string(k) + " op " + std::to_string(op));
            const Src a = Random(rng, cases[k].a, cases[k].lo, cases[k].hi);
            Src b = Random(rng, cases[k].b, cases[k].lo, cases[k].hi);
            for (std::size_t i = 0; i < b.values.size(); i += 7)
                b.values[i] = 0;  // quotients by zero
            ScriptedSource s1, s2;
            s1.Load(a.shape, a.values, 1);
            s2.Load(b.shape, b.values, 1);
            Math fast(op, &s1, &s2, false), slow(op, &s1, &s2, false);
            slow.SetFastPathEnabled(false);
            ASSERT_TRUE(fast.Cycle(1));
            ASSERT_TRUE(slow.Cycle(1));
            EXPECT_TRUE(fast.LastComputationWasFast());
            EXPECT_FALSE(slow.LastComputationWasFast());
            // The results must match exactly, without the tolerance of one code used against the
            // double references, since both paths are meant to be interchangeable.
            EXPECT_EQ(Values(fast), Values(slow));
        }
    }
}

TEST(MathBuffer, TheDerivativeOfASineIsACosineAtTheCentreOfItsFit)
{
    constexpr double kA = 10000;
    const double w = 2 * kPi / 64;
    const SourceShape shape = Shape(256, 2000, 16, 32);
    ScriptedSource s;
    s.Fill(shape, 1, [&](std::uint32_t, std::int64_t i) { return std::lround(kA * std::sin(w * double(i))); });
    Math math(QxMathBuffer::kDerivative, &s, nullptr, false);
    ASSERT_TRUE(math.Cycle(1));
    const QxBufferDescriptor out = Output(math);
    ASSERT_EQ(out.samplesPerRecord, 256 - 5);
    // The first output sample belongs to source sample 2, so the trigger moves from 32 to 30 and
    // keeps its place in time.
    EXPECT_EQ(out.triggerIndex, 32 - 2);
    const auto v = Values(math);
    for (std::int64_t p = 0; p < out.samplesPerRecord; ++p) {
        // Output sample p and source sample p + 2 lie at the same time.
        const std::int64_t sourceIndex = p - out.triggerIndex + shape.pre;
        const double slope = v[std::size_t(p)] * double(out.inputSpan) / 65536.0;  // source codes per sample
        ASSERT_NEAR(slope, kA * w * std::cos(w * double(sourceIndex)), 0.01 * kA * w) << p;
    }
    double start = 0;
    math.GetBufferObject()->get_Start(&start);
    EXPECT_NEAR(start, -30e-9, 1e-18);

    // A constant: slope 0, span 125. Five samples or fewer: no samples.
    ScriptedSource flat;
    flat.Fill(shape, 1, [](std::uint32_t, std::int64_t) { return 1234; });
    Math constant(QxMathBuffer::kDerivative, &flat, nullptr, false);
    ASSERT_TRUE(constant.Cycle(1));
    EXPECT_EQ(Output(constant).inputSpan, 125u);
    EXPECT_EQ(Values(constant), std::vector<std::int32_t>(251, 0));
    for (std::int32_t n : {5, 3, 0}) {
        ScriptedSource shortSource;
        shortSource.Fill(Shape(n), 1, [](std::uint32_t, std::int64_t i) { return std::int32_t(i); });
        Math shortMath(QxMathBuffer::kDerivative, &shortSource, nullptr, false);
        ASSERT_TRUE(shortMath.Cycle(1));
        // The usual count n - 5 would be 0, -2 and -5 here; it has to stop at 0 while the record
        // itself and a span of at least 1 remain.
        EXPECT_EQ(Output(shortMath).samplesPerRecord, 0) << n;
        EXPECT_EQ(Output(shortMath).records, 1u);
        EXPECT_GE(Output(shortMath).inputSpan, 1u);
    }
}

TEST(MathBuffer, TheIntegralOfACosineIsASineAndSaturatesAtBothEnds)
{
    constexpr double kA = 8000;
    const double w = 2 * kPi / 64;
    const SourceShape shape = Shape(512, 2000, 16, 0);
    ScriptedSource s;
    FakeChannel channel;
    channel.SetResolution(16);
    s.SetChannel(&channel);
    s.Fill(shape, 1, [&](std::uint32_t, std::int64_t i) { return std::lround(kA * std::cos(w * double(i))); });
    Math math(QxMathBuffer::kIntegral, &s, nullptr, false);
    ASSERT_TRUE(math.Cycle(1));
    const QxBufferDescriptor out = Output(math);
    ASSERT_EQ(out.samplesPerRecord, 512);
    const auto v = Values(math);
    const double amplitude = kA / (2 * std::sin(w / 2));
    for (std::int64_t n = 0; n < 512; ++n) {
        // This is the closed form of the sum of kA cos(w k) for k from 0 to n, sample n included.
        // At n = 0 it gives kA / 2 + kA / 2 = 8000, the first sample; the constant kA / 2 remains
        // because the sum starts at a peak of the cosine.
        const double expected = kA * std::sin(w * (double(n) + 0.5)) / (2 * std::sin(w / 2)) + kA / 2;
        const double got = v[std::size_t(n)] * double(out.inputSpan) / 65536.0;
        ASSERT_NEAR(got, expected, 0.01 * amplitude) << n;
    }

    // Long records of large codes: the stored sums stay at the limits, the
    // span is limited to its field, nothing overflows.
    for (std::int32_t level : {40000, -40000}) {
        ScriptedSource big;
        big.Fill(Shape(100000), 1, [&](std::uint32_t, std::int64_t) { return level; });
        Math integral(QxMathBuffer::kIntegral, &big, nullptr, false);
        ASSERT_TRUE(integral.Cycle(1));
        const auto sums = Values(integral);
        EXPECT_EQ(Output(integral).inputSpan, std::numeric_limits<std::uint32_t>::max());
        EXPECT_EQ(sums.back(), level > 0 ? 32767 : -32768);
        // The sum would grow to 40000 x 100000 = 4e9, but the largest span holds about 2.1e9 on
        // either side, so the limit is met a little past the middle of the record. The order check
        // below would catch a sum that wraps after that point.
        EXPECT_EQ(sums[99000], sums.back());
        EXPECT_TRUE(std::is_sorted(sums.begin(), sums.end(), [&](int x, int y) { return level > 0 ? x < y : x > y; }));
    }
}

TEST(MathBuffer, TheCorrelationFollowsThePearsonCoefficient)
{
    // The coefficient x 1000 (the output in half-span units), in double.
    auto pearson = [](const std::vector<double>& x, const std::vector<double>& y) {
        const double n = double(x.size());
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        for (std::size_t k = 0; k < x.size(); ++k) {
            sx += x[k];
            sy += y[k];
            sxx += x[k] * x[k];
            syy += y[k] * y[k];
            sxy += x[k] * y[k];
        }
        const double vx = (n * sxx - sx * sx) / (n * n), vy = (n * syy - sy * sy) / (n * n);
        const double cov = (n * sxy - sx * sy) / (n * n);
        // Without variance in one of the two the quotient is undefined: two constants count as
        // fully correlated, 1000, and a constant against a varying signal as 0.
        return vx * vy != 0 ? 1000 * cov / std::sqrt(vx * vy) : (vx != vy ? 0 : 1000);
    };
    // An output code in the same units: q truncated, one code = 2000 / 2^16.
    auto q = [](std::int32_t code) { return -double(code) * 2000.0 / 65536.0; };
    const double w = 2 * kPi / 64;
    const SourceShape shape = Shape(256, 2000, 16, 0, 1000, 3);
    ScriptedSource s1, s2;
    // Three records of phase-shifted sines against the start of source 2.
    s1.Fill(shape, 1, [&](std::uint32_t r, std::int64_t i) {
        // The small second sine does not share the 64-sample period, so windows one period apart
        // differ and a misplaced window can be noticed.
        return std::lround(9000 * std::sin(w * double(i) + 0.7 * r) + 37 * std::sin(0.31 * double(i)));
    });
    s2.Fill(Shape(100), 1, [&](std::uint32_t, std::int64_t i) { return std::lround(5000 * std::sin(w * double(i))); });
    Math math(QxMathBuffer::kCorrelation, &s1, &s2, false);
    ASSERT_TRUE(math.Cycle(1));
    const QxBufferDescriptor out = Output(math);
    // The window is the shorter of source 2 and half of source 1; with one source it is half the
    // record, which is why 256 samples give 256 - 128 = 128 outputs further down. Source 2 has a
    // single record, which serves as the reference for the three records of source 1.
    const std::int64_t g = 100;  // source 2's samples, below half of 256
    ASSERT_EQ(out.samplesPerRecord, 256 - g);
    ASSERT_EQ(out.records, 3u);
    // A result is placed at the centre of its window: the first window covers samples 0 to 99, so
    // output sample 0 lies 50 samples after the trigger.
    EXPECT_EQ(out.triggerIndex, -g / 2);
    EXPECT_EQ(out.inputSpan, 2000u);
    const auto v = Values(math);
    const auto x = Values(s1), y = Values(s2);
    std::vector<double> ref(y.begin(), y.begin() + g);
    for (std::int64_t r = 0; r < 3; ++r) {
        for (std::int64_t pos = 0; pos < out.samplesPerRecord; ++pos) {
            std::vector<double> window(x.begin() + r * 256 + pos, x.begin() + r * 256 + pos + g);
            ASSERT_NEAR(q(v[std::size_t(r * out.samplesPerRecord + pos)]), pearson(window, ref), 1.0 + 2000.0 / 65536)
                << r << " " << pos;
        }
    }

    // One source over whole periods: cos(w x lag).
    ScriptedSource sine;
    sine.Fill(Shape(256), 1,
              [&](std::uint32_t, std::int64_t i) { return std::lround(9000 * std::sin(w * double(i))); });
    Math self(QxMathBuffer::kCorrelation, &sine, nullptr, false);
    ASSERT_TRUE(self.Cycle(1));
    const auto c = Values(self);
    ASSERT_EQ(c.size(), 128u);
    for (std::size_t lag = 0; lag < c.size(); ++lag)
        ASSERT_NEAR(-c[lag] * 2000.0 / 65536.0 / 1000.0, std::cos(w * double(lag)), 0.002) << lag;

    // A constant: code -32768; sources that are negatives of each other:
    // code 32768.
    ScriptedSource flat, up, down;
    flat.Fill(Shape(64), 1, [](std::uint32_t, std::int64_t) { return 77; });
    up.Fill(Shape(64), 1, [](std::uint32_t, std::int64_t i) { return std::int32_t(i * 3 - 90); });
    down.Fill(Shape(64), 1, [](std::uint32_t, std::int64_t i) { return -std::int32_t(i * 3 - 90); });
    Math constant(QxMathBuffer::kCorrelation, &flat, nullptr, false);
    Math opposite(QxMathBuffer::kCorrelation, &up, &down, false);
    ASSERT_TRUE(constant.Cycle(1));
    ASSERT_TRUE(opposite.Cycle(1));
    EXPECT_EQ(Values(constant), std::vector<std::int32_t>(32, -32768));
    // Coefficient -1 needs code 32768, one more than a signed 16-bit value holds, so the result
    // must not be cut to 16 bits.
    EXPECT_EQ(Values(opposite), std::vector<std::int32_t>(32, 32768));
}

TEST(MathBuffer, SelectOperationTakesOnlyTheSevenCodes)
{
    ScriptedSource s;
    s.Fill(Shape(16), 1, [](std::uint32_t, std::int64_t i) { return std::int32_t(i); });
    Math math(QxMathBuffer::kSum, &s, nullptr, false);
    EXPECT_FALSE(math.SelectOperation(0));
    EXPECT_FALSE(math.SelectOperation(8));
    EXPECT_EQ(math.GetOperation(), QxMathBuffer::kSum);
    EXPECT_TRUE(math.SelectOperation(QxMathBuffer::kCorrelation));
    // The span of the new operation is in the descriptor as soon as it is selected, before a cycle
    // has run; the sample count follows with the cycle, 16 - 8 = 8.
    EXPECT_EQ(Output(math).inputSpan, 2000u);
    EXPECT_TRUE(math.IsChanged());
    ASSERT_TRUE(math.Cycle(2));
    EXPECT_EQ(Output(math).samplesPerRecord, 8);
}
