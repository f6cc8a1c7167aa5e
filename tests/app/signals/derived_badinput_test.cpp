// Inputs that setups, damaged files, aborted captures and other derived
// channels produce, across the four derived buffers: each gets a defined
// result, no crash, no hang and no sanitizer report. One test per kind of
// input; the cells are the result each buffer must give. (Sources of
// different rates, a division by zero and 32-bit sources of large spans
// are cells of the buffers' own tests.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/signals/avgbuffer.h"
#include "app/signals/fftbuffer.h"
#include "app/signals/mathbuffer.h"
#include "app/signals/subbuffer.h"
#include "tests/app/signals/support/derived_fakes.h"
#include "tests/app/signals/support/pipeline_fakes.h"

using qxtest::Driven;
using qxtest::kWatchdog;
using qxtest::Output;
using qxtest::ScriptedSource;
using qxtest::SourceShape;
using qxtest::Values;

namespace {

using Avg = Driven<QxAvgBuffer>;
using Math = Driven<QxMathBuffer>;
using Sub = Driven<QxSubBuffer>;
using Limit = QxSubChannelLimit;

SourceShape Shape(std::int32_t samples = 256, std::uint32_t records = 1)
{
    SourceShape s;
    s.samples = samples;
    s.records = records;
    s.pre = samples / 4;
    return s;
}

std::int32_t Wave(std::uint32_t record, std::int64_t i)
{
    return std::int32_t(((i / 16) % 2 ? 20000 : -20000) + 100 * record + i % 7);
}

QxControlVertAvgInfo Whole(const SourceShape& s, std::uint32_t numAcq = 1)
{
    QxControlVertAvgInfo p;
    p.NumAcq = numAcq;
    p.Start = static_cast<std::int32_t>(-s.pre);
    p.Depth = static_cast<std::uint32_t>(s.samples);
    return p;
}

// The four buffers over one source, each having computed once.
struct Four {
    explicit Four(ScriptedSource& s, const QxControlVertAvgInfo& avgParams)
        : source(s),
          start(1, Limit::kRefTrigger, 0, -8),
          finish(2, Limit::kRefStart, Limit::kCondUp, 0),
          avg(&s, avgParams, false),
          math(QxMathBuffer::kSum, &s, nullptr, false),
          sub(&s, &start, &finish, false)
    {
        spectrum.SetSize(64);
        spectrum.SetSource(&s);
        // The spectrum's first cycles compute the source as it is.
        EXPECT_TRUE(qxtest::Settled(spectrum));
        math.Cycle(1);
        sub.Cycle(1);
        avgBefore = Values(avg);
        subBefore = Values(sub);
        spectrumVersion = spectrum.GetCurrentVersion();
    }
    // The spectrum's answer to a request: data-ready in time, the worker on.
    void ExpectSpectrumAnswers(std::int64_t version)
    {
        EXPECT_TRUE(spectrum.RequestVersion(version)->wait(kWatchdog).acquired());
        EXPECT_TRUE(spectrum.IsWorkerRunning());
    }

    ScriptedSource& source;
    Limit start, finish;
    Avg avg;
    Math math;
    Sub sub;
    QxFFTBuffer spectrum;
    std::vector<std::int32_t> avgBefore, subBefore;
    std::int64_t spectrumVersion = 0;
};

}  // namespace

TEST(DerivedBadInput, ASourceWithoutSamples)
{
    ScriptedSource source;
    source.Fill(Shape(), 1, Wave);
    Four four(source, Whole(Shape()));
    ASSERT_TRUE(four.spectrum.RequestVersion(1)->wait(kWatchdog).acquired());
    ASSERT_FALSE(four.avgBefore.empty());
    ASSERT_FALSE(four.subBefore.empty());
    const std::int64_t spectrumVersion = four.spectrum.GetCurrentVersion();

    source.Fill(Shape(0), 2, Wave);
    // Averaged: nothing added or published, the previous output stays.
    EXPECT_FALSE(four.avg.Cycle(10));
    EXPECT_EQ(Values(four.avg), four.avgBefore);
    // Math: 0 samples, 1 record, published.
    EXPECT_TRUE(four.math.Cycle(10));
    EXPECT_EQ(Output(four.math).samplesPerRecord, 0);
    EXPECT_EQ(Output(four.math).records, 1u);
    EXPECT_EQ(four.math.GetCurrentVersion(), 10);
    // Spectrum: no result, the worker kept, data-ready set.
    four.ExpectSpectrumAnswers(10);
    EXPECT_EQ(four.spectrum.GetCurrentVersion(), spectrumVersion);
    // Sub-channel: limits not found, nothing published, the output kept.
    EXPECT_FALSE(four.sub.Cycle(10));
    EXPECT_EQ(Values(four.sub), four.subBefore);

    // Samples again: the average restarts over them.
    source.Fill(Shape(), 3, [](std::uint32_t, std::int64_t i) { return std::int32_t(i); });
    ASSERT_TRUE(four.avg.Cycle(11));
    EXPECT_EQ(Values(four.avg), Values(source));
    four.ExpectSpectrumAnswers(11);
    EXPECT_EQ(four.spectrum.GetCurrentVersion(), 11);
}

TEST(DerivedBadInput, ASourceThatCannotBeLocked)
{
    ScriptedSource source;
    source.Fill(Shape(), 1, Wave);
    Four four(source, Whole(Shape()));
    ASSERT_TRUE(four.spectrum.RequestVersion(1)->wait(kWatchdog).acquired());
    const std::int64_t spectrumVersion = four.spectrum.GetCurrentVersion();
    const auto mathBefore = Values(four.math);

    source.Fill(Shape(), 2, [](std::uint32_t, std::int64_t) { return 5; });
    source.SetLockFails(true);
    EXPECT_FALSE(four.avg.Cycle(10));
    EXPECT_FALSE(four.math.Cycle(10));
    EXPECT_FALSE(four.sub.Cycle(10));
    four.ExpectSpectrumAnswers(10);
    EXPECT_EQ(four.spectrum.GetCurrentVersion(), spectrumVersion);
    EXPECT_EQ(Values(four.avg), four.avgBefore);
    EXPECT_EQ(Values(four.math), mathBefore);
    EXPECT_EQ(Values(four.sub), four.subBefore);
    source.SetLockFails(false);
}

TEST(DerivedBadInput, ZeroOrNonFinitePeriodsAndTimes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::int64_t period;
        double start, finish;  // object times; 0/0: as the data say
    };
    for (const Case& c : {Case{"period 0", 0, 0, 0}, Case{"NaN times", 1000, nan, nan},
                          Case{"infinite times", 1000, -inf, inf}, Case{"NaN finish", 1000, 0, nan}}) {
        SCOPED_TRACE(c.name);
        ScriptedSource source;
        source.Fill(Shape(), 1, Wave);
        Four four(source, Whole(Shape()));
        SourceShape damaged = Shape();
        damaged.period = c.period;
        source.Fill(damaged, 2, Wave);
        if (c.period != 0)
            source.SetObjectTimes(c.start, c.finish);
        // Averaged: a changed period restarts; nothing divides by it.
        EXPECT_TRUE(four.avg.Cycle(10));
        EXPECT_EQ(Values(four.avg), Values(source));
        // Math: 0 samples, 1 record, published.
        EXPECT_TRUE(four.math.Cycle(10));
        EXPECT_EQ(Output(four.math).samplesPerRecord, 0);
        EXPECT_EQ(Output(four.math).records, 1u);
        // Spectrum: the spectrum object's answer, the worker kept.
        four.ExpectSpectrumAnswers(10);
        // Sub-channel: limits not found.
        EXPECT_FALSE(four.sub.Cycle(10));
        EXPECT_EQ(Values(four.sub), four.subBefore);
    }
}

TEST(DerivedBadInput, FewerRecordsAndLongerSources)
{
    const SourceShape three = Shape(128, 3);
    ScriptedSource source;
    source.Fill(three, 1, Wave);
    QxControlVertAvgInfo block = Whole(three);
    Four four(source, block);
    EXPECT_EQ(Output(four.avg).records, 3u);

    // Averaged: fewer records than at the restart restart it.
    const SourceShape two = Shape(128, 2);
    source.Fill(two, 2, Wave);
    ASSERT_TRUE(four.avg.Cycle(10));
    EXPECT_EQ(Output(four.avg).records, 2u);
    EXPECT_EQ(Values(four.avg), Values(source));
    // Sub-channel: only record 0 is cut.
    ASSERT_TRUE(four.sub.Cycle(10));
    const auto cut = Values(four.sub);
    const auto data = Values(source);
    ASSERT_FALSE(cut.empty());
    EXPECT_TRUE(std::search(data.begin(), data.begin() + 128, cut.begin(), cut.end()) != data.begin() + 128);
    EXPECT_EQ(Output(four.sub).records, 1u);
}

TEST(DerivedBadInput, MinimumMaximumPairs)
{
    ScriptedSource source;
    source.Fill(Shape(), 1, Wave);
    Four four(source, Whole(Shape()));
    SourceShape pairs = Shape();
    pairs.multiSampleCount = 2;
    source.Fill(pairs, 2, Wave);
    // Averaged and sub-channel: not averaged, not cut.
    EXPECT_FALSE(four.avg.Cycle(10));
    EXPECT_EQ(Values(four.avg), four.avgBefore);
    EXPECT_FALSE(four.sub.Cycle(10));
    EXPECT_EQ(Values(four.sub), four.subBefore);
    // Math: as for any source, without reading past the data.
    EXPECT_TRUE(four.math.Cycle(10));
    EXPECT_LE(Output(four.math).valueCount(), Values(source).size());
    // Spectrum: the spectrum object's rules.
    four.ExpectSpectrumAnswers(10);
}

TEST(DerivedBadInput, HostileAveragingCounts)
{
    const SourceShape shape = Shape(32);
    ScriptedSource source;
    source.Fill(shape, 1, [](std::uint32_t, std::int64_t) { return 1; });
    // NumAcq 0 counts as 1: every acquisition is published.
    Avg none(&source, Whole(shape, 0), false);
    for (std::int64_t v = 2; v < 5; ++v) {
        source.Fill(shape, v, [&](std::uint32_t, std::int64_t) { return std::int32_t(v); });
        ASSERT_TRUE(none.Cycle(v + 10));
        EXPECT_EQ(Values(none), std::vector<std::int32_t>(32, std::int32_t(v)));
    }
    EXPECT_EQ(none.GetActiveParameters().NumAcq, 1u);
    // Depth 0: nothing published.
    QxControlVertAvgInfo empty = Whole(shape);
    empty.Depth = 0;
    Avg zero(&source, empty, false);
    EXPECT_FALSE(zero.HasData());
    source.Fill(shape, 9, [](std::uint32_t, std::int64_t) { return 3; });
    EXPECT_FALSE(zero.Cycle(20));
    EXPECT_FALSE(zero.HasData());
}
