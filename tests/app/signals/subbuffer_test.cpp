// The sub-channel's buffer over a synthetic square wave, through the real
// range and point search of the signal-buffer library; cycles driven in the
// test's thread.
#include "app/signals/subbuffer.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/core/settings.h"
#include "components/include/bufcore_measure.h"
#include "tests/app/signals/support/derived_fakes.h"
#include "tests/app/signals/support/pipeline_fakes.h"

using qxtest::Driven;
using qxtest::FakeChannel;
using qxtest::Output;
using qxtest::ScriptedSource;
using qxtest::SourceShape;
using qxtest::Values;

namespace {

using Sub = Driven<QxSubBuffer>;
using Limit = QxSubChannelLimit;

constexpr std::int32_t kSamples = 400;
constexpr std::int64_t kPre = 100;

SourceShape Shape()
{
    SourceShape s;
    s.samples = kSamples;
    s.pre = kPre;
    return s;
}

// Codes high on [20, 40), [60, 80), ... (physically low there: codes are
// negative-sense); every value distinct enough to tell where a copy starts.
std::int32_t Square(std::int64_t i) { return ((i / 20) % 2 ? 20000 : -20000) + std::int32_t(i % 13); }

// Codes high on [50, 100) and [200, 250) only: two crossings each way.
std::int32_t TwoPulses(std::int64_t i) { return (i >= 50 && i < 100) || (i >= 200 && i < 250) ? 20000 : -20000; }

// The source samples an output copies, found by its first value and its length.
std::vector<std::int32_t> SourceRun(const std::vector<std::int32_t>& source, std::int64_t first, std::size_t n)
{
    return std::vector<std::int32_t>(source.begin() + first, source.begin() + first + std::int64_t(n));
}

}  // namespace

TEST(SubBuffer, EdgeCasesOfTheLimits)
{
    ScriptedSource source;
    source.Fill(Shape(), 1, [](std::uint32_t, std::int64_t i) { return Square(i); });
    const auto data = Values(source);
    struct Case {
        const char* name;
        Limit start, finish;
        std::int64_t triggerIndex;  // of the output
        std::int64_t firstSample;   // of the source copied to output index 0
        std::int32_t samples;
    };
    const std::vector<Case> cases = {
        // k samples before the trigger: index -k - 1, the trigger at output index k + 1.
        {"10 before the trigger", Limit(1, Limit::kRefTrigger, 0, -10), Limit(1, Limit::kRefTrigger, 0, 50), 11, 90,
         62},
        {"at the trigger", Limit(1, Limit::kRefTrigger, 0, 0), Limit(1, Limit::kRefTrigger, 0, 50), 0, 100, 51},
        {"5 after the trigger", Limit(1, Limit::kRefTrigger, 0, 5), Limit(1, Limit::kRefTrigger, 0, 50), -5, 105, 46},
        // An offset before the first sample starts at the first sample.
        {"before the record", Limit(1, Limit::kRefStart, 0, -50), Limit(1, Limit::kRefStart, 0, 30), 101, 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Limit start = c.start, finish = c.finish;
        Sub sub(&source, &start, &finish, false);
        ASSERT_TRUE(sub.Cycle(10));
        const QxBufferDescriptor out = Output(sub);
        EXPECT_EQ(out.triggerIndex, c.triggerIndex);
        EXPECT_EQ(out.samplesPerRecord, c.samples);
        EXPECT_EQ(out.records, 1u);
        EXPECT_EQ(Values(sub), SourceRun(data, c.firstSample, std::size_t(c.samples)));
    }

    // Finish before start: the same section as with the two exchanged.
    Limit late(1, Limit::kRefEnd, 0, -20), early(1, Limit::kRefTrigger, 0, 30);
    Sub reversed(&source, &late, &early, false), ordered(&source, &early, &late, false);
    ASSERT_TRUE(reversed.Cycle(10));
    ASSERT_TRUE(ordered.Cycle(10));
    EXPECT_EQ(Values(reversed), Values(ordered));
    EXPECT_EQ(Output(reversed).triggerIndex, Output(ordered).triggerIndex);

    // Offsets at the ends of their range (a setup may hold them): the section
    // stays within the record, also when the limits change places, and is
    // the one the record's own points give.
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const struct {
        const char* name;
        Limit start, finish, sameStart, sameFinish;
    } extremes[] = {
        {"finish far before the record", Limit(1, Limit::kRefTrigger, 0, 0), Limit(1, Limit::kRefTrigger, 0, kMin),
         Limit(1, Limit::kRefStart, 0, 0), Limit(1, Limit::kRefTrigger, 0, 0)},
        {"start far after the record", Limit(1, Limit::kRefTrigger, 0, kMax), Limit(1, Limit::kRefTrigger, 0, 0),
         Limit(1, Limit::kRefTrigger, 0, 0), Limit(1, Limit::kRefEnd, 0, 0)},
        {"both far outside", Limit(1, Limit::kRefStart, 0, kMin), Limit(1, Limit::kRefEnd, 0, kMax),
         Limit(1, Limit::kRefStart, 0, 0), Limit(1, Limit::kRefEnd, 0, 0)},
        {"both far before", Limit(1, Limit::kRefEnd, 0, kMin), Limit(1, Limit::kRefStart, 0, kMin),
         Limit(1, Limit::kRefStart, 0, 0), Limit(1, Limit::kRefStart, 0, 0)},
    };
    for (const auto& c : extremes) {
        SCOPED_TRACE(c.name);
        Limit start = c.start, finish = c.finish, sameStart = c.sameStart, sameFinish = c.sameFinish;
        Sub hostile(&source, &start, &finish, false), same(&source, &sameStart, &sameFinish, false);
        ASSERT_TRUE(hostile.Cycle(10));
        ASSERT_TRUE(same.Cycle(10));
        EXPECT_EQ(Output(hostile).triggerIndex, Output(same).triggerIndex);
        EXPECT_EQ(Values(hostile), Values(same));
    }

    // A reference code outside 1..3 finds nothing.
    for (std::int32_t ref : {0, 4, -1}) {
        Limit bad(1, ref, 0, 0), end(1, Limit::kRefEnd, 0, 0);
        Sub sub(&source, &bad, &end, false);
        EXPECT_FALSE(sub.HasData()) << ref;
        EXPECT_FALSE(sub.Cycle(10)) << ref;
    }
}

TEST(SubBuffer, TheSectionBetweenTwoCrossingsIsTheSourceBetweenThem)
{
    ScriptedSource source;
    source.Fill(Shape(), 1, [](std::uint32_t, std::int64_t i) { return Square(i); });
    const auto data = Values(source);
    // The upward crossings located directly: codes are negative-sense, so
    // the physical value rises where the code falls through zero.
    std::vector<std::int64_t> ups;
    for (std::int64_t i = 1; i < kSamples; ++i)
        if (data[std::size_t(i - 1)] > 0 && data[std::size_t(i)] < 0)
            ups.push_back(i);
    ASSERT_GE(ups.size(), 3u);

    Limit start(1, Limit::kRefStart, Limit::kCondUp, 0), finish(3, Limit::kRefStart, Limit::kCondUp, 0);
    Sub sub(&source, &start, &finish, false);
    FakeChannel channel;
    channel.SetNumber(5);
    sub.SetChannel(&channel);
    ASSERT_TRUE(sub.Cycle(10));
    const auto out = Values(sub);
    ASSERT_FALSE(out.empty());
    // One sample of tolerance at each end.
    bool matched = false;
    for (std::int64_t first = ups[0] - 1; first <= ups[0] + 1 && !matched; ++first)
        matched = out == SourceRun(data, first, out.size());
    EXPECT_TRUE(matched);
    EXPECT_NEAR(double(out.size()), double(ups[2] - ups[0] + 1), 2.0);
    // The range lies on the source under the channel's number.
    qx::ComPtr<IRange> range;
    EXPECT_EQ(source.GetBufferObject()->get_Range(5, range.put()), S_OK);

    // A channel without a number keys it by its input-channel number.
    FakeChannel unnumbered;
    unnumbered.SetNumber(-1, 2);
    Limit end(1, Limit::kRefEnd, 0, 0);
    Sub other(&source, &start, &end, false);
    other.SetChannel(&unnumbered);
    ASSERT_TRUE(other.Cycle(10));
    qx::ComPtr<IRange> byInput;
    EXPECT_EQ(source.GetBufferObject()->get_Range(2, byInput.put()), S_OK);
}

TEST(SubBuffer, AFeatureNotFoundKeepsThePreviousOutput)
{
    ScriptedSource source;
    source.Fill(Shape(), 1, [](std::uint32_t, std::int64_t i) { return Square(i); });
    // Start at the 3rd upward crossing after the record start.
    Limit start(3, Limit::kRefStart, Limit::kCondUp, 0), finish(1, Limit::kRefEnd, 0, 0);
    Sub sub(&source, &start, &finish, false);
    ASSERT_TRUE(sub.Cycle(10));
    const auto before = Values(sub);
    const QxBufferDescriptor outBefore = Output(sub);
    ASSERT_FALSE(before.empty());
    const std::int64_t version = sub.GetCurrentVersion();

    source.Fill(Shape(), 2, [](std::uint32_t, std::int64_t i) { return TwoPulses(i); });
    EXPECT_FALSE(sub.Cycle(11));
    EXPECT_EQ(Values(sub), before);
    EXPECT_EQ(Output(sub).samplesPerRecord, outBefore.samplesPerRecord);
    EXPECT_EQ(Output(sub).triggerIndex, outBefore.triggerIndex);
    EXPECT_EQ(sub.GetCurrentVersion(), version);
}

TEST(SubBuffer, AnEditedLimitTakesEffectAtTheNextComputation)
{
    ScriptedSource source;
    source.Fill(Shape(), 1, [](std::uint32_t, std::int64_t i) { return Square(i); });
    const auto data = Values(source);
    Limit start(1, Limit::kRefTrigger, 0, 0), finish(1, Limit::kRefTrigger, 0, 40);
    Sub sub(&source, &start, &finish, false);
    ASSERT_TRUE(sub.Cycle(10));
    EXPECT_EQ(Values(sub).front(), data[kPre]);
    EXPECT_FALSE(sub.Cycle(11));  // nothing new

    ASSERT_TRUE(sub.Lock(kQxLockExclusive, qx::kInfinite));
    start.Offset = 7;
    sub.MarkChanged();
    sub.Unlock(kQxLockExclusive);
    ASSERT_TRUE(sub.Cycle(12));  // the same source version
    EXPECT_EQ(Values(sub).front(), data[kPre + 7]);
    EXPECT_EQ(sub.GetLimit(true), start);
    EXPECT_EQ(sub.GetLimit(false), finish);
}

TEST(SubBuffer, LimitKeysRoundTripAndKeepDefaults)
{
    const Limit saved(-3, Limit::kRefEnd, Limit::kCondDown, -25);
    QxCompositeSettingValue composite(std::string(kStartCondComposite), nullptr);
    saved.SaveSettings(composite);
    EXPECT_EQ(Limit(composite), saved);
    // Count and Offset are kept as unsigned keys.
    std::uint32_t count = 0;
    composite.Find("Count")->GetValue(count);
    EXPECT_EQ(count, 0xFFFFFFFDu);

    QxCompositeSettingValue partial(std::string(kFinishCondComposite), nullptr);
    Limit::DeclareSettings(partial);
    EXPECT_EQ(Limit(partial), Limit());
}
