// The averaged channel's buffer, its cycles driven in the test's thread over
// a scripted source: the averaging modes, noise, geometry changes, one
// addition per source version, 64-bit sums, allocation failures and the
// "AvgParam" keys.
#include "app/signals/avgbuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

#include "app/core/settings.h"
#include "platform/memory/pages.h"
#include "tests/app/signals/support/derived_fakes.h"

using qxtest::Driven;
using qxtest::Output;
using qxtest::ScriptedSource;
using qxtest::SourceShape;
using qxtest::Values;

namespace {

using Avg = Driven<QxAvgBuffer>;

// The output scales checked below, such as 0.5 * 3 for a co-add of three, rest on the 0.5 set
// here. With the defaults a record runs from sample -4 to 11 relative to the trigger.
SourceShape Shape(std::int32_t samples = 16, std::uint32_t records = 1, std::int64_t pre = 4)
{
    SourceShape s;
    s.samples = samples;
    s.records = records;
    s.pre = pre;
    s.scale = 0.5;
    return s;
}

// The window spans the whole record of s: Start is -pre and Depth is the sample count, so -4 and
// 16 by default. A test that uses another geometry must pass it, or the window is that of the
// default shape.
QxControlVertAvgInfo Params(std::uint32_t numAcq, std::int32_t method, bool running, bool mulRec = false,
                            const SourceShape& s = Shape())
{
    QxControlVertAvgInfo p;
    p.NumAcq = numAcq;
    p.AverageMethod = method;
    p.Running = running;
    p.AvgOnMulRec = mulRec;
    p.Start = static_cast<std::int32_t>(-s.pre);
    p.Depth = static_cast<std::uint32_t>(s.samples);
    return p;
}

// Loads an acquisition whose record r holds the constant perRecord[r].
void Acquire(ScriptedSource& source, const SourceShape& shape, std::int64_t version,
             const std::vector<std::int32_t>& perRecord)
{
    // The modulo lets a one-element list fill the records of any shape. The list must not be
    // empty, as its size is the divisor.
    source.Fill(shape, version, [&](std::uint32_t r, std::int64_t) { return perRecord[r % perRecord.size()]; });
}

bool AllEqual(const std::vector<std::int32_t>& v, std::int32_t value)
{
    // An empty vector counts as a failure; std::all_of alone would return true for it and let a
    // buffer without output pass.
    return !v.empty() && std::all_of(v.begin(), v.end(), [&](std::int32_t x) { return x == value; });
}

}  // namespace

TEST(AvgBuffer, ModesPublishTheirTruncatedMeansAndSums)
{
    struct Case {
        const char* name;
        QxControlVertAvgInfo params;
        std::uint32_t records;
        std::vector<std::vector<std::int32_t>> acquisitions;  // per acquisition: the record constants
        std::vector<std::optional<std::int32_t>> outputs;     // nullopt: nothing published
        std::vector<double> scaleFactors;                     // output scale / source scale when published
    };
    const SourceShape one = Shape();
    const SourceShape four = Shape(16, 4);
    // Negative sums show that means truncate toward zero: -10 - 1 - 1 - 1 is -13, and -13 / 4
    // gives -3, where flooring would give -4. The running average divides by the count so far,
    // then drops the oldest: the fifth output is (-9 - 2 + 1 + 20) / 4 = 2. The running co-add
    // drops nothing; it grows to three acquisitions and then starts again, hence 5, 11, 18, 1, 3
    // with the scale growing alongside.
    const std::vector<Case> cases = {
        {"block of 4",
         Params(4, 0, false),
         1,
         {{10}, {-7}, {3}, {5}, {-10}, {-1}, {-1}, {-1}},
         {std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt, std::nullopt, -3},
         {1, 1, 1, 1, 1, 1, 1, 1}},
        {"running 4",
         Params(4, 0, true),
         1,
         {{8}, {-9}, {-2}, {1}, {20}, {-40}},
         {8, 0, -1, 0, 2, -5},
         {1, 1, 1, 1, 1, 1}},
        {"co-add 3",
         Params(3, 1, false),
         1,
         {{5}, {6}, {7}, {1}, {1}, {-1}},
         {std::nullopt, std::nullopt, 18, std::nullopt, std::nullopt, 1},
         {3, 3, 3, 3, 3, 3}},
        {"running co-add 3", Params(3, 1, true), 1, {{5}, {6}, {7}, {1}, {2}}, {5, 11, 18, 1, 3}, {1, 2, 3, 1, 2}},
        {"multi-record over 4 records",
         Params(4, 0, false, true, four),
         4,
         {{1, 2, 3, 4}, {-1, -2, -3, -5}, {7, 7, 7, 8}},
         {2, -2, 7},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SourceShape shape = c.records == 1 ? one : four;
        ScriptedSource source;
        // Version 1 exists before the buffer is created and supplies its first output. The 1000
        // must not enter later sums: the first block of four gives 11 / 4 = 2 from the scripted
        // captures alone.
        Acquire(source, shape, 1, {1000, 1000, 1000, 1000});
        Avg avg(&source, c.params, false);
        // Right after creation: one acquisition, the source itself.
        EXPECT_TRUE(AllEqual(Values(avg), 1000));
        // Holds the output expected at the moment. A cycle that publishes nothing must leave the
        // former values in place, so "block of 4" still shows 1000 for three cycles and then 2
        // until the eighth.
        std::int32_t last = 1000;
        for (std::size_t k = 0; k < c.acquisitions.size(); ++k) {
            SCOPED_TRACE(k);
            // Versions go on from 2 because 1 was used at creation; a repeated version would not
            // be added again.
            Acquire(source, shape, std::int64_t(k) + 2, c.acquisitions[k]);
            const bool published = avg.Cycle(std::int64_t(k) + 100);
            EXPECT_EQ(published, c.outputs[k].has_value());
            if (c.outputs[k]) {
                last = *c.outputs[k];
                EXPECT_DOUBLE_EQ(Output(avg).scale, 0.5 * c.scaleFactors[k]);
            }
            const auto v = Values(avg);
            EXPECT_TRUE(AllEqual(v, last)) << (v.empty() ? 0 : v[0]) << " expected " << last;
        }
    }
}

TEST(AvgBuffer, AveragingNoisyCapturesLowersTheNoiseByTheirSquareRoot)
{
    // Sixteen captures should cut the noise by sqrt(16) = 4, so from a sigma of 300 to about 75.
    constexpr int kCaptures = 16;
    constexpr std::int32_t kSamples = 4096;
    constexpr double kSigma = 300.0;
    constexpr std::int32_t kLevel = 1200;
    struct Mode {
        const char* name;
        bool running;
        bool mulRec;
    };
    // The three modes reach the same sixteen captures in different ways: sixteen single-record
    // acquisitions for the first two, one acquisition of sixteen records for the last.
    for (const Mode& mode :
         {Mode{"block", false, false}, Mode{"running", true, false}, Mode{"multi-record", false, true}}) {
        SCOPED_TRACE(mode.name);
        // The generator is seeded anew for each mode, so a run can be repeated and a failure in
        // one mode does not depend on the modes before it.
        std::mt19937 rng(1234);
        std::normal_distribution<double> noise(0.0, kSigma);
        const std::uint32_t records = mode.mulRec ? kCaptures : 1;
        const SourceShape shape = Shape(kSamples, records, 0);
        auto capture = [&] {
            std::vector<std::int32_t> v(std::size_t(kSamples) * records);
            for (auto& x : v)
                x = kLevel + static_cast<std::int32_t>(std::lround(noise(rng)));
            return v;
        };
        ScriptedSource source;
        // This first capture only serves the creation of the buffer. It is left out of sum, as the
        // average must leave it out too.
        source.Load(shape, capture(), 1);
        Avg avg(&source, Params(kCaptures, 0, mode.running, mode.mulRec, shape), false);
        std::vector<double> sum(kSamples, 0.0);
        // The running average is read only after its sixteenth cycle, when its window is just
        // full, so it can share the reference of the block average.
        const int acquisitions = mode.mulRec ? 1 : kCaptures;
        for (int k = 0; k < acquisitions; ++k) {
            const auto v = capture();
            for (std::uint32_t r = 0; r < records; ++r)
                for (std::int32_t i = 0; i < kSamples; ++i)
                    sum[std::size_t(i)] += v[std::size_t(r) * kSamples + std::size_t(i)];
            source.Load(shape, v, k + 2);
            avg.Cycle(k + 100);
        }
        const auto out = Values(avg);
        // Multi-record averaging folds the sixteen records into one, so here too the output has
        // the length of a single record.
        ASSERT_EQ(out.size(), std::size_t(kSamples));
        double mean = 0, var = 0;
        for (std::int32_t i = 0; i < kSamples; ++i) {
            // The reference is built separately from the raw captures and truncated like the
            // output; a difference of one count is accepted.
            const double reference = std::trunc(sum[std::size_t(i)] / kCaptures);
            ASSERT_LE(std::abs(out[std::size_t(i)] - reference), 1.0) << i;
            mean += out[std::size_t(i)];
        }
        mean /= kSamples;
        for (std::int32_t x : out)
            var += (x - mean) * (x - mean);
        // With 4096 samples the estimate of the deviation itself scatters by about 1 / sqrt(2 *
        // 4095), or 1.1 percent, so the 10 percent tolerance below leaves a wide margin.
        const double sd = std::sqrt(var / (kSamples - 1));
        EXPECT_NEAR(sd, kSigma / 4.0, kSigma / 4.0 * 0.10);
    }
}

TEST(AvgBuffer, AChangedGeometryRestartsFromZero)
{
    const SourceShape shape = Shape(16, 1, 4);
    struct Step {
        SourceShape shape;
        std::int32_t value;
        std::optional<std::int32_t> output;
    };
    // Each variant differs from the base shape in a single field, so each case shows that this
    // field alone forces a restart. The sample count and the window stay the same.
    SourceShape span = shape, period = shape, pairs = shape;
    span.span = 4000;
    period.period = 2000;
    pairs.multiSampleCount = 2;
    // Each case: an acquisition of 100 is in the sum of 2 when the geometry
    // changes; the average then starts again without it.
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"span", {{span, 9, std::nullopt}, {span, 11, 10}}},
        {"period", {{period, 9, std::nullopt}, {period, 11, 10}}},
        {"multi-sample count", {{pairs, 9, std::nullopt}, {shape, 11, std::nullopt}, {shape, 13, 12}}},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        ScriptedSource source;
        // A ramp instead of a constant, so that the comparison with the source would also reveal
        // shifted samples.
        source.Fill(shape, 1, [](std::uint32_t, std::int64_t i) { return std::int32_t(i * 10); });
        Avg avg(&source, Params(2, 0, false), false);
        // Right after creation the output equals the source.
        EXPECT_EQ(Values(avg), Values(source));
        EXPECT_EQ(Output(avg).triggerIndex, 4);
        // The first half of an average of two, so nothing is published yet. If the 100 survived
        // the change, the next cycle would publish (100 + 9) / 2 = 54.
        Acquire(source, shape, 2, {100});
        EXPECT_FALSE(avg.Cycle(100));
        std::int64_t version = 3;
        // With the new geometry 9 and 11 complete an average of 10. The multi-sample case goes
        // back to the base shape after one step, which is a change again: the 9 is dropped too,
        // and 11 and 13 give 12.
        for (const Step& step : steps) {
            Acquire(source, step.shape, version, {step.value});
            EXPECT_EQ(avg.Cycle(100 + version), step.output.has_value());
            if (step.output) {
                EXPECT_TRUE(AllEqual(Values(avg), *step.output));
            }
            ++version;
        }
    }
}

TEST(AvgBuffer, WindowsAreFittedToTheRecordOnce)
{
    const SourceShape shape = Shape(16, 1, 4);
    // The record covers samples -4 to 11. A request for 100 samples from -10 therefore becomes 16
    // from -4, one from 2 keeps the 10 up to the end, and 4 from -2 fits as it is.
    struct Case {
        std::int32_t start;
        std::uint32_t depth;
        std::int32_t activeStart;
        std::uint32_t activeDepth;
    };
    // A Start before the first sample moves to it; a window past the end is
    // shortened. The fitted window is no change: the average completes.
    for (const Case& c : {Case{-10, 100, -4, 16}, Case{2, 100, 2, 10}, Case{-2, 4, -2, 4}}) {
        SCOPED_TRACE(c.start);
        ScriptedSource source;
        source.Fill(shape, 1, [](std::uint32_t, std::int64_t i) { return std::int32_t(i); });
        QxControlVertAvgInfo p = Params(2, 0, false);
        p.Start = c.start;
        p.Depth = c.depth;
        Avg avg(&source, p, false);
        // The same ramp under a new version still counts as an acquisition, the first of the two.
        source.Fill(shape, 2, [](std::uint32_t, std::int64_t i) { return std::int32_t(i); });
        EXPECT_FALSE(avg.Cycle(100));
        EXPECT_EQ(avg.GetActiveParameters().Start, c.activeStart);
        EXPECT_EQ(avg.GetActiveParameters().Depth, c.activeDepth);
        source.Fill(shape, 3, [](std::uint32_t, std::int64_t i) { return std::int32_t(i) + 2; });
        // If the fitted window were compared with the requested one and taken for a change, the
        // sum would restart here and nothing would be published.
        ASSERT_TRUE(avg.Cycle(101));
        const auto v = Values(avg);
        ASSERT_EQ(v.size(), std::size_t(c.activeDepth));
        // The ramps i and i + 2 average to i + 1, where i counts from the start of the record. The
        // window begins at index 4 + activeStart: for a start of 2 the first output is the mean of
        // 6 and 8, which is 7.
        for (std::size_t i = 0; i < v.size(); ++i)
            EXPECT_EQ(v[i], std::int32_t(i) + 4 + c.activeStart + 1);
        // The index is relative to the window, so it is negative when the window begins after the
        // trigger: -2 for a start of 2.
        EXPECT_EQ(Output(avg).triggerIndex, -c.activeStart);
    }
}

TEST(AvgBuffer, EachSourceVersionIsAddedOnce)
{
    // The source publishes a new capture every 700 ms, the consumer asks
    // every 100 ms: seven requests per capture.
    const SourceShape shape = Shape();
    ScriptedSource source;
    Acquire(source, shape, 1, {-1});
    Avg avg(&source, Params(4, 0, false), false);
    // The count is taken as a baseline so that computations done during creation do not enter the
    // differences below.
    const int computesAfterCreation = avg.ComputesDone();
    // Loads a new capture before every seventh request and returns how many cycles published. The
    // request number is passed by reference so that it keeps rising across calls, while the source
    // version stays the same between captures.
    auto run = [&](std::int64_t firstVersion, int requests, std::int64_t& request, std::vector<std::int32_t> values) {
        int published = 0;
        for (int k = 0; k < requests; ++k) {
            if (k % 7 == 0) {
                const std::size_t capture = std::size_t(k / 7);
                Acquire(source, shape, firstVersion + std::int64_t(capture), {values[capture % values.size()]});
            }
            published += avg.Cycle(++request) ? 1 : 0;
        }
        return published;
    };
    std::int64_t request = 1000;
    // 28 requests bring four captures, just enough for one average: 1001 / 4 gives 250.
    EXPECT_EQ(run(10, 28, request, {100, 200, 300, 401}), 1);
    EXPECT_TRUE(AllEqual(Values(avg), (100 + 200 + 300 + 401) / 4));
    EXPECT_EQ(avg.ComputesDone() - computesAfterCreation, 4);
    EXPECT_GT(avg.ComputeCalls(), 20);  // asked all along, computed once per capture

    // Right after a restart: the capture held now starts the new average,
    // and no capture counts twice.
    ASSERT_TRUE(avg.Lock(kQxLockExclusive, qx::kInfinite));
    // The restart is requested under the exclusive lock and takes effect in a later cycle, not in
    // the call itself.
    avg.RequestRestart();
    avg.Unlock(kQxLockExclusive);
    const int before = avg.ComputesDone();
    // The source still holds the 401. Six more cycles add it once, which leaves the average at one
    // of four.
    for (int k = 0; k < 6; ++k)
        EXPECT_FALSE(avg.Cycle(++request));
    EXPECT_EQ(avg.ComputesDone() - before, 1);
    // Three new captures join the 401: 6404 / 4 = 1601. Had the 401 been added twice, the average
    // would have completed one capture early with 3802 / 4 = 950.
    EXPECT_EQ(run(20, 21, request, {1000, 2000, 3003}), 1);
    EXPECT_TRUE(AllEqual(Values(avg), (401 + 1000 + 2000 + 3003) / 4));
}

TEST(AvgBuffer, SumsAre64BitAndTheCoAddSaturates)
{
    // 32768 acquisitions of about 2^19: the sum needs 34 bits.
    constexpr std::uint32_t kAcquisitions = 32768;
    // The sum is 524291 * 32768 = 17179967488, about eight times the 32-bit maximum. Wrapped to 32
    // bits it would be 98304, and the mean would come out as 3.
    constexpr std::int32_t kValue = (1 << 19) + 3;
    const SourceShape shape = Shape(4, 1, 0);
    for (std::int32_t method : {0, 1}) {
        SCOPED_TRACE(method);
        ScriptedSource source;
        Acquire(source, shape, 1, {kValue});
        Avg avg(&source, Params(kAcquisitions, method, false, false, shape), false);
        int published = 0;
        for (std::uint32_t k = 0; k < kAcquisitions; ++k) {
            Acquire(source, shape, k + 2, {kValue});
            published += avg.Cycle(k + 100) ? 1 : 0;
        }
        EXPECT_EQ(published, 1);
        if (method == 0) {
            EXPECT_TRUE(AllEqual(Values(avg), kValue));
        } else {
            // The co-add publishes the sum itself, which does not fit the 32-bit output and is
            // held at the maximum. The scale still reflects the full count of acquisitions.
            EXPECT_TRUE(AllEqual(Values(avg), std::numeric_limits<std::int32_t>::max()));
            EXPECT_DOUBLE_EQ(Output(avg).scale, 0.5 * kAcquisitions);
        }
    }
}

TEST(AvgBuffer, AnAllocationFailureComputesNothingUntilMemoryIsBack)
{
    const SourceShape shape = Shape();
    ScriptedSource source;
    Acquire(source, shape, 1, {5});
    // With a count of 1 each new capture completes an average, so a cycle that returns false below
    // can only be due to the failed allocation.
    Avg avg(&source, Params(1, 0, false), false);
    ASSERT_TRUE(avg.Lock(kQxLockExclusive, qx::kInfinite));
    // A different depth makes the restart need buffers of another size, which brings the failing
    // allocation into play.
    avg.GetRequestedParameters().Depth = 8;
    avg.RequestRestart();
    avg.Unlock(kQxLockExclusive);
    Acquire(source, shape, 2, {6});
    qx::failNextAllocations(1000);
    EXPECT_FALSE(avg.Cycle(100));
    // Allocations work again from here, which the retry in cycle 101 needs. Until then the old
    // output must stand whole, with its value of 5 and its 16 samples.
    qx::failNextAllocations(0);
    EXPECT_TRUE(AllEqual(Values(avg), 5));
    EXPECT_EQ(Output(avg).samplesPerRecord, 16);
    // The next cycle tries again (with the same capture: nothing was added).
    EXPECT_TRUE(avg.Cycle(101));
    EXPECT_TRUE(AllEqual(Values(avg), 6));
    EXPECT_EQ(Output(avg).samplesPerRecord, 8);

    // A hostile count: the ring of a running average beyond the memory cap
    // takes the same path.
    ASSERT_TRUE(avg.Lock(kQxLockExclusive, qx::kInfinite));
    avg.GetRequestedParameters().Depth = 16;
    // A ring of this many acquisitions of 16 samples would hold about 69 billion samples, far
    // beyond the 64 MiB allowed below.
    avg.GetRequestedParameters().NumAcq = 0xFFFFFFFFu;
    avg.GetRequestedParameters().Running = true;
    avg.RequestRestart();
    avg.Unlock(kQxLockExclusive);
    Acquire(source, shape, 3, {7});
    // The cap is set relative to the memory in use now, so the test does not depend on what was
    // allocated earlier.
    qx::setMemoryCap(qx::memoryInUse() + (std::size_t(64) << 20));
    EXPECT_FALSE(avg.Cycle(102));
    // The second attempt must fail in the same way, leaving the output of 6 untouched.
    EXPECT_FALSE(avg.Cycle(103));
    qx::setMemoryCap(0);
    EXPECT_TRUE(AllEqual(Values(avg), 6));
}

TEST(AvgBuffer, AvgParamKeysRoundTripThroughASetupFile)
{
    QxControlVertAvgInfo p;
    p.Depth = 70000;
    p.Start = -1234;
    p.RecNum = 3;
    p.Running = true;
    p.AvgOnMulRec = false;
    p.AverageMethod = 1;
    p.ResetCount = true;
    p.NumAcq = 32768;
    {
        QxSetupConfiguration setup("avg_setup.ini", "Application");
        auto* composite = new QxCompositeSettingValue(std::string(kAvgParamComposite), &setup.Root());
        p.SaveSettings(*composite);
        ASSERT_TRUE(setup.Write());
    }
    // A fresh configuration object, so the values compared can only have come from the file.
    QxSetupConfiguration back("avg_setup.ini", "Application");
    auto* composite = new QxCompositeSettingValue(std::string(kAvgParamComposite), &back.Root());
    // The keys are declared before the file is read; the parameters are then built from the filled
    // composite.
    QxControlVertAvgInfo::DeclareSettings(*composite);
    back.Read();
    EXPECT_EQ(QxControlVertAvgInfo(*composite), p);

    // A key missing from the setup keeps its default.
    {
        QxSetupConfiguration setup("avg_partial.ini", "Application");
        auto* c = new QxCompositeSettingValue(std::string(kAvgParamComposite), &setup.Root());
        (new QxUIntSettingValue("NumAcq", c, 1))->SetValue(std::uint32_t{8});
        ASSERT_TRUE(setup.Write());
    }
    QxSetupConfiguration partial("avg_partial.ini", "Application");
    auto* c = new QxCompositeSettingValue(std::string(kAvgParamComposite), &partial.Root());
    QxControlVertAvgInfo::DeclareSettings(*c);
    partial.Read();
    // A default-constructed object is the reference, so the defaults declared for the keys must
    // agree with those of the constructor.
    QxControlVertAvgInfo expected;
    expected.NumAcq = 8;
    EXPECT_EQ(QxControlVertAvgInfo(*c), expected);
}

TEST(AvgBuffer, DiffersAndCopyForRestartFollowTheRunningFlag)
{
    QxControlVertAvgInfo a, b;
    a.RecNum = 2;
    EXPECT_FALSE(a.Differs(b));  // the record counts only while running
    a.Running = b.Running = true;
    EXPECT_TRUE(a.Differs(b));
    b.RecNum = 2;
    EXPECT_FALSE(a.Differs(b));
    // The comparison is not symmetric: a reset request counts when it is set in the argument, not
    // in the object asked.
    b.ResetCount = true;
    EXPECT_TRUE(a.Differs(b));  // the other record's reset request
    EXPECT_FALSE(b.Differs(a));
    QxControlVertAvgInfo c;
    // Both fields start with values that the copy must visibly clear.
    c.done = 5;
    c.ResetCount = true;
    c.CopyForRestart(a);
    EXPECT_EQ(c.RecNum, 2u);
    EXPECT_EQ(c.done, 0u);
    EXPECT_FALSE(c.ResetCount);
    // RecNum is still 2 in both objects, so the 0 expected below shows that a copy from stopped
    // parameters resets the field instead of skipping it.
    a.Running = false;
    c.CopyForRestart(a);
    EXPECT_EQ(c.RecNum, 0u);
}
