// The generator waveform computation with the real equation parser.
#include <gtest/gtest.h>

#include <vector>

#include "app/signals/genwaveform.h"
#include "components/include/eqparser.h"
#include "platform/com/object.h"
#include "platform/memory/pages.h"

namespace {

// Turns equation segments into generator codes and compares codes, lengths, flags and messages
// with fixed expectations. parser() supplies the COM parser, seg() describes a segment, and
// build() runs the computation with a callback that provides the sample memory and counts its
// calls. Segments are passed by reference because the computation writes length and valid back
// into them. Codes are inverted with a full scale of 2000, so the value 1 becomes -2000.
qx::ComPtr<IEquationParser> parser()
{
    qx::ComPtr<IEquationParser> p;
    // A fatal gtest assertion cannot be used in a function that returns a value, so a failure here
    // is recorded and the test goes on.
    EXPECT_EQ(
        CoCreateInstance(CLSID_EquationParser, nullptr, qx::CLSCTX_ALL, qx::uuid_of<IEquationParser>(), p.putVoid()),
        S_OK);
    return p;
}

// The duration comes first here but third in the struct, after length and equation. Both are
// strings, so swapped arguments would still compile.
QxEquationSegment seg(const char* duration, const char* equation) { return {0, equation, duration, false}; }

struct Built {
    QxWaveformResult result;
    std::vector<int32_t> samples;
    int asked = 0;
};

Built build(IEquationParser* p, std::vector<QxEquationSegment>& segments, double offset = 0.0, double amplitude = 1.0)
{
    Built b;
    b.result = QxComputeSegmentWaveform(p, segments, offset, amplitude, 1, [&](int64_t total) {
        ++b.asked;
        // 99999 lies outside the codes of -2000 to 2000, so a sample left unwritten shows up in
        // the comparisons.
        b.samples.assign(static_cast<size_t>(total), 99999);
        return b.samples.data();
    });
    return b;
}

TEST(GenWaveform, StandardShapes)
{
    auto p = parser();
    std::vector<QxEquationSegment> s;
    ASSERT_TRUE(QxStandardShapeSegments(kShapeSquare, 1000, 0.25, s));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].equation, "-1");
    EXPECT_EQ(s[0].duration, "750");
    EXPECT_EQ(s[1].equation, "1");
    EXPECT_EQ(s[1].duration, "250");
    Built b = build(p.get(), s);
    ASSERT_TRUE(b.result.ok) << b.result.message;
    ASSERT_EQ(b.samples.size(), 1000u);
    EXPECT_EQ(b.samples[0], 2000) << "full scale is inverted";
    EXPECT_EQ(b.samples[749], 2000);
    EXPECT_EQ(b.samples[750], -2000);
    EXPECT_EQ(b.samples[999], -2000);
    EXPECT_FALSE(s[0].valid || s[1].valid) << "no standard segment is valid";

    ASSERT_TRUE(QxStandardShapeSegments(kShapeSquare, 1000, 0.333, s));
    // 1000 x 0.333 is 333, but the high part comes out as 330 and the low part takes the rest,
    // 670, so the period stays 1000.
    EXPECT_EQ(s[0].duration, "670");
    EXPECT_EQ(s[1].duration, "330");

    ASSERT_TRUE(QxStandardShapeSegments(kShapeSine, 1048576, 0.5, s));
    // The shift by a quarter period, 262144, starts the first half at sin(Pi / 2) = 1 and brings
    // it to sin(3 Pi / 2) = -1 at X = 524288. The second half begins at X = 0 with -1, so the two
    // join without a step.
    EXPECT_EQ(s[0].equation, "sin( Pi * (X + 262144) / 524288 )");
    EXPECT_EQ(s[0].duration, "524288");
    EXPECT_EQ(s[1].equation, "-1 * sin( Pi * (X + 262144) / 524288 )");
    ASSERT_TRUE(QxStandardShapeSegments(kShapeTriangle, 1000, 0.5, s));
    EXPECT_EQ(s[0].equation, "1 - X / 250");
    EXPECT_EQ(s[0].duration, "For_( 500 )");
    EXPECT_EQ(s[1].equation, "-1 + ( X / 250 )");
    EXPECT_EQ(s[1].duration, "For_( 500 )");
    EXPECT_FALSE(QxStandardShapeSegments(kShapeUnknown, 1000, 0.5, s));
    EXPECT_TRUE(s.empty());

    // A triangle of 2 samples divides 0 by 0 at X = 0: refused, nothing written.
    ASSERT_TRUE(QxStandardShapeSegments(kShapeTriangle, 2, 0.5, s));
    b = build(p.get(), s);
    EXPECT_FALSE(b.result.ok);
    EXPECT_EQ(b.result.message, "Segment 1: the equation has no finite value at X = 0.");
    EXPECT_EQ(b.asked, 0);
}

TEST(GenWaveform, SegmentsRampAndRefusals)
{
    auto p = parser();
    // A Ramp_ segment between two plain ones ramps from the previous last
    // value to its value at X = p (the valid lengths so far).
    std::vector<QxEquationSegment> s = {seg("4", "0.5"), seg("Ramp_( 5 )", "X / 5"), seg("2", "-1")};
    Built b = build(p.get(), s);
    ASSERT_TRUE(b.result.ok) << b.result.message;
    EXPECT_EQ(s[0].length, 4);
    // A plain number leaves valid false and Ramp_ sets it, yet both kinds of length count: 4 + 5 +
    // 2 = 11 samples.
    EXPECT_FALSE(s[0].valid);
    EXPECT_TRUE(s[1].valid);
    EXPECT_EQ(s[2].length, 2);
    // Values 0.5 x4, a ramp 0.5 -> 1 (X = 5), -1 x2; peak 1, full -2000.
    EXPECT_EQ(b.samples,
              (std::vector<int32_t>{-1000, -1000, -1000, -1000, -1000, -1250, -1500, -1750, -2000, 2000, 2000}));

    // A duration refused for its syntax or its range (negative, not
    // finite, beyond the memory on its own) gives length 0 and moves
    // nothing.
    s = {seg("3", "1"),    seg("For_( 5", "1"),     seg("-2", "1"),         seg("1/0", "1"),
         seg("1e12", "1"), seg("Until_( 1 )", "1"), seg("Until_( 5 )", "1")};
    b = build(p.get(), s);
    ASSERT_TRUE(b.result.ok) << b.result.message;
    for (std::size_t i = 1; i < 6; ++i)
        EXPECT_EQ(s[i].length, 0) << s[i].duration;
    // The refused durations moved nothing, so the start is still 3: Until_( 5 ) gives 5 - 3 = 2,
    // while Until_( 1 ) lies before the start and gives 0.
    EXPECT_EQ(s[6].length, 2) << "Until_ counts from the running start";
    EXPECT_EQ(b.result.total, 5);

    // All zeros: the offset code only; an empty list: 0 samples.
    s = {seg("3", "0")};
    b = build(p.get(), s, 0.25);
    EXPECT_EQ(b.samples, (std::vector<int32_t>{-500, -500, -500}));
    s.clear();
    b = build(p.get(), s);
    EXPECT_TRUE(b.result.ok);
    EXPECT_EQ(b.result.total, 0);

    // Here the lengths fit the memory one by one and only their sum is too long, 9000000 + 9000000
    // = 18000000. That refuses the whole waveform, whereas 1e12 above merely got length 0.
    struct Refusal {
        std::vector<QxEquationSegment> segments;
        const char* message;
    } refusals[] = {
        {{seg("5", "1"), seg("3", "1/X")}, "Segment 2: the equation has no finite value at X = 0."},
        {{seg("16777216", "1"), seg("1", "1")}, "The waveform is longer than the generator memory (16777216 samples)."},
        {{seg("9000000", "1"), seg("For_( 9000000 )", "0")},
         "The waveform is longer than the generator memory (16777216 samples)."},
        {{seg("5", "foo(X)")}, "Segment 1: Unexpected token \"foo\" found at position 0."},
    };
    for (Refusal& r : refusals) {
        const std::vector<QxEquationSegment> before = r.segments;
        const std::size_t inUse = qx::memoryInUse();
        b = build(p.get(), r.segments);
        EXPECT_FALSE(b.result.ok) << r.message;
        EXPECT_EQ(b.result.message, r.message);
        EXPECT_EQ(b.asked, 0) << r.message;
        EXPECT_EQ(r.segments, before) << "the segments are left as they were";
        EXPECT_EQ(qx::memoryInUse(), inUse);
    }
    // Without a parser every length is 0.
    s = {seg("5", "1")};
    b = build(nullptr, s);
    EXPECT_TRUE(b.result.ok);
    EXPECT_EQ(b.result.total, 0);
}

TEST(GenWaveform, FileCodes)
{
    std::vector<int32_t> codes = {-2000, 0, 2000, 4000};
    QxScaleFileCodes(codes.data(), 4, 0.5, 0.5);
    // Amplitude 0.5 halves a code and offset 0.5 adds 0.5 x -2000 = -1000, so 4000 becomes 2000 -
    // 1000 = 1000. The limit must come after the scaling: 4000 cut to 2000 first would end at 0.
    EXPECT_EQ(codes, (std::vector<int32_t>{-2000, -1000, 0, 1000}));
    codes = {1500, 3000, -3000};
    QxScaleFileCodes(codes.data(), 3, 0.0, 1.0);
    EXPECT_EQ(codes, (std::vector<int32_t>{1500, 2000, -2000})) << "codes past 2000 limited";
}

}  // namespace
