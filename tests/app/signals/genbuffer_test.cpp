// The generator waveform buffer with the real equation parser: builds,
// setters, refusals, hand-edited samples and its worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/helpers.h"
#include "app/signals/genbuffer.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/memory/pages.h"
#include "platform/paths/paths.h"
#include "tests/support/waits.h"

namespace {

using namespace std::chrono_literals;

// The messages told to the user.
class Told {
public:
    // The sink captures this object, so the destructor has to clear it before the members go. The
    // lock is there because a message may come from a thread other than the one that reads the
    // texts.
    Told()
    {
        SetHelperMessageSink([this](std::int32_t, const std::string& text) {
            std::lock_guard lock(m_lock);
            m_texts.push_back(text);
        });
    }
    ~Told() { SetHelperMessageSink(nullptr); }
    std::vector<std::string> texts()
    {
        std::lock_guard lock(m_lock);
        return m_texts;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

// A bound channel and the hooks it set, counting their calls.
class CountingChannel final : public IQxBufferChannel {
public:
    // The hooks only count, in atomics, since a buffer with a running worker may call them from
    // that thread. The buffer must outlive the channel, whose destructor still calls into it; the
    // tests declare the buffer first.
    explicit CountingChannel(QxGenBuffer& buffer) : m_buffer(buffer)
    {
        QxGenBufferHooks hooks;
        hooks.published = [this] { ++published; };
        hooks.segmentsSet = [this] { ++segmentsSet; };
        hooks.edited = [this] { ++edited; };
        buffer.SetHooks(std::move(hooks));
        buffer.SetChannel(this);
    }
    ~CountingChannel() { m_buffer.SetChannel(nullptr); }
    IQxAutoSaveState* GetAutoSaveState() override { return nullptr; }
    std::atomic<int> published{0}, segmentsSet{0}, edited{0};

private:
    QxGenBuffer& m_buffer;
};

// Amplitude, offset and full scale keep the defaults of the description, which give the levels
// 2000 and -2000 that the tests below expect.
QxGenWaveformInfo standard(std::int32_t shape, std::int32_t samples, double duty = 0.5)
{
    QxGenWaveformInfo info;
    info.waveformType = kWaveformStandard;
    info.shape = shape;
    info.sampleCount = samples;
    info.duty = duty;
    return info;
}

QxGenWaveformInfo equations(std::vector<QxEquationSegment> segments)
{
    QxGenWaveformInfo info;
    info.waveformType = kWaveformEquation;
    info.segments = std::move(segments);
    return info;
}

// Takes the duration first, though the struct wants the equation before it. The length and the
// valid flag start as 0 and false; a build fills them in.
QxEquationSegment seg(const char* duration, const char* equation) { return {0, equation, duration, false}; }

// Copies the samples while the shared lock is held, because the descriptor's data pointer must not
// be used after the unlock. An empty result means either a failed lock or a buffer without
// samples.
std::vector<std::int32_t> samples(QxGenBuffer& b)
{
    QxBufferDescriptor d;
    if (!b.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
        return {};
    std::vector<std::int32_t> out;
    if (d.data)
        out.assign(d.data, d.data + d.samplesPerRecord);
    b.Unlock(kQxLockShared);
    return out;
}

TEST(GenBuffer, BuildsAtConstructionAndPublishesThroughTheChannel)
{
    QxGenBuffer b(standard(kShapeSquare, 1000, 0.25), false);
    ASSERT_TRUE(b.HasParser());
    ASSERT_TRUE(b.HasData());
    // The duty is the share of the second segment: 0.25 of 1000 is 250 samples, which leaves 750
    // for the first, so the level changes between index 749 and 750.
    const auto s = samples(b);
    ASSERT_EQ(s.size(), 1000u);
    EXPECT_EQ(s[0], 2000);
    EXPECT_EQ(s[749], 2000);
    EXPECT_EQ(s[750], -2000);
    const auto segments = b.GetSegments();
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].length, 750);
    EXPECT_EQ(segments[1].length, 250);
    QxBufferDescriptor d;
    ASSERT_TRUE(b.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite));
    b.Unlock(kQxLockShared);
    // The plain values of the descriptor are a copy and can be read after the unlock; only its
    // data pointer depends on the lock.
    EXPECT_EQ(d.samplePeriod, 10'000) << "1e-8 s in picoseconds";
    EXPECT_EQ(d.inputSpan, 2000u);
    EXPECT_EQ(d.sampleBits, 12u);
    EXPECT_EQ(d.trigConfig, 0x5000000u);
    EXPECT_EQ(d.triggerIndex, 0);
    EXPECT_EQ(b.GetPublishCount(), 0u) << "the constructor's build is not published";

    CountingChannel channel(b);
    // The first cycle publishes the constructor's waveform as version 1 even though no setter ran.
    // After it nothing is pending, so the second cycle returns false and calls no hook.
    ASSERT_TRUE(b.RunSelfCycle());
    EXPECT_EQ(b.GetCurrentVersion(), 1);
    EXPECT_EQ(channel.published.load(), 1);
    EXPECT_EQ(samples(b), s) << "nothing changed: the same samples";
    EXPECT_FALSE(b.IsChanged());
    EXPECT_FALSE(b.RunSelfCycle()) << "a cycle without a change publishes nothing";
    EXPECT_EQ(b.GetCurrentVersion(), 1);
    EXPECT_EQ(channel.published.load(), 1);
}

TEST(GenBuffer, SettersRebuild)
{
    struct Case {
        const char* what;
        std::function<void(QxGenBuffer&)> set;
        std::size_t size;
        std::int32_t first, last;
    };
    // Each row changes one setting of a square that runs from 2000 to -2000. The offset 0.5 moves
    // the codes down by 1000: 2000 becomes 1000, while -2000 would become -3000 and is limited to
    // -2000. The full scale factor 2 moves the limit as well, so 4000 is not cut.
    const Case cases[] = {
        {"amplitude", [](QxGenBuffer& b) { b.SetAmplitude(0.5); }, 1000, 1000, -1000},
        {"offset", [](QxGenBuffer& b) { b.SetOffset(0.5); }, 1000, 1000, -2000},
        {"duty", [](QxGenBuffer& b) { b.SetDuty(0.9); }, 1000, 2000, -2000},
        {"samples", [](QxGenBuffer& b) { b.SetSampleCount(10); }, 10, 2000, -2000},
        {"full scale", [](QxGenBuffer& b) { b.SetFullScaleFactor(2); }, 1000, 4000, -4000},
        {"shape", [](QxGenBuffer& b) { b.SetStandardShape(kShapeTriangle); }, 1000, -2000, -1994},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new buffer for each row keeps one setter's effect out of the next row's numbers.
        QxGenBuffer b(standard(kShapeSquare, 1000, 0.25), false);
        c.set(b);
        EXPECT_TRUE(b.IsChanged());
        ASSERT_TRUE(b.RunSelfCycle());
        const auto s = samples(b);
        ASSERT_EQ(s.size(), c.size);
        EXPECT_EQ(s.front(), c.first);
        EXPECT_EQ(s.back(), c.last);
    }
    // The duty's percent times the samples in 64 bits: 90 % of 1000.
    QxGenBuffer b(standard(kShapeSquare, 1000, 0.25), false);
    b.SetDuty(0.9);
    b.RunSelfCycle();
    // The second segment takes 900 of the 1000 samples, which leaves 100 for the first.
    EXPECT_EQ(b.GetSegments()[0].length, 100);
}

TEST(GenBuffer, ShapeChangesOnlyForStandardShapesThatDiffer)
{
    QxGenBuffer b(standard(kShapeSine, 100), false);
    // This cycle uses up what the construction left to publish, so IsChanged afterwards reports
    // the setter's effect alone.
    b.RunSelfCycle();
    ASSERT_FALSE(b.IsChanged());
    b.SetStandardShape(kShapeSine);
    EXPECT_FALSE(b.IsChanged());
    // An equation waveform has no standard shape: the setter is ignored, nothing is marked as
    // changed and the shape stays unknown.
    QxGenBuffer e(equations({seg("10", "X")}), false);
    e.RunSelfCycle();
    e.SetStandardShape(kShapeSquare);
    EXPECT_FALSE(e.IsChanged());
    EXPECT_EQ(e.GetDescription().shape, kShapeUnknown);
    EXPECT_STREQ(QxGenBuffer::GetShapeName(kShapeTriangle), "Triangle");
    EXPECT_STREQ(QxGenBuffer::GetShapeName(7), "Unknown");
}

TEST(GenBuffer, RefusedBuildsKeepSamplesAndVersionAndTellOnce)
{
    Told told;
    QxGenBuffer b(standard(kShapeTriangle, 100), false);
    ASSERT_TRUE(b.RunSelfCycle());
    const auto before = samples(b);
    const std::int64_t version = b.GetCurrentVersion();
    ASSERT_EQ(before.size(), 100u);

    // A triangle of 2 samples divides 0 by 0 at X = 0.
    b.SetSampleCount(2);
    EXPECT_FALSE(b.RunSelfCycle());
    // The second cycle tries the same settings and fails again, but adds no message; the
    // comparison below accepts exactly one text.
    EXPECT_FALSE(b.RunSelfCycle());
    EXPECT_EQ(samples(b), before);
    EXPECT_EQ(b.GetCurrentVersion(), version);
    EXPECT_EQ(told.texts(), std::vector<std::string>{"Segment 1: the equation has no finite value at X = 0."});

    // Beyond the generator's memory (the second segment ends past it):
    // refused before any allocation.
    const std::size_t inUse = qx::memoryInUse();
    // With the default duty each of the two segments gets about half of 16777217 samples and would
    // fit alone. Only their sum passes the limit, by one sample.
    b.SetSampleCount(kQxMaxWaveformSamples + 1);
    EXPECT_FALSE(b.RunSelfCycle());
    EXPECT_EQ(qx::memoryInUse(), inUse);
    EXPECT_EQ(samples(b), before);
    ASSERT_EQ(told.texts().size(), 2u);
    EXPECT_EQ(told.texts()[1], "The waveform is longer than the generator memory (16777216 samples).");

    // An unknown shape builds nothing, silently.
    b.SetSampleCount(100);
    QxGenBuffer u(standard(kShapeUnknown, 100), false);
    EXPECT_FALSE(u.HasData());
    EXPECT_FALSE(u.RunSelfCycle());
    EXPECT_EQ(told.texts().size(), 2u);
}

TEST(GenBuffer, ConstructionThatCannotBuildHasNoDataAndTellsOnce)
{
    Told told;
    QxGenBuffer b(equations({seg("10", "1/X")}), false);
    // The constructor has already told the message, so the failing cycle after it must not tell it
    // a second time.
    EXPECT_FALSE(b.HasData());
    EXPECT_FALSE(b.RunSelfCycle()) << "the worker's first cycle fails the same way";
    EXPECT_EQ(told.texts(), std::vector<std::string>{"Segment 1: the equation has no finite value at X = 0."});

    // The first segment fills the generator memory exactly, 16777216 samples, and is allowed by
    // itself; the single sample after it makes the waveform too long.
    QxGenBuffer out(equations({seg("16777216", "0"), seg("1", "0")}), false);
    EXPECT_FALSE(out.HasData());
    ASSERT_EQ(told.texts().size(), 2u);
    EXPECT_EQ(told.texts()[1], "The waveform is longer than the generator memory (16777216 samples).");
}

TEST(GenBuffer, Segments)
{
    // A ramp segment between two plain ones; a refused duration gives 0
    // samples and does not move the start.
    QxGenBuffer b(equations({seg("4", "X"), seg("For_( 5", "7"), seg("Ramp_( 4 )", "0"), seg("2", "3")}), false);
    auto s = samples(b);
    auto segments = b.GetSegments();
    ASSERT_EQ(segments.size(), 4u);
    // The duration without its closing parenthesis is the refused one. It keeps its place in the
    // list with length 0, so the samples add up to 4 + 0 + 4 + 2 = 10.
    EXPECT_EQ(segments[1].length, 0);
    EXPECT_TRUE(segments[2].valid);
    ASSERT_EQ(s.size(), 10u);
    // Peak 3: X = 3 gives -2000; the ramp runs from 3 down to its value at
    // X = 4 (the valid segments' lengths), 0, in 4 samples.
    EXPECT_EQ(s[3], -2000);
    // The ramp takes indexes 4 to 7 and includes both ends. Index 8 then starts the last segment,
    // whose constant 3 equals the peak and so gives -2000 again.
    EXPECT_EQ(s[4], -2000);
    EXPECT_EQ(s[7], 0);
    EXPECT_EQ(s[8], -2000);

    // All zeros: the offset code alone.
    b.SetSegments({seg("3", "0")});
    // With a peak of 0 there is nothing to scale by, and what remains is -2000 x 0.25 = -500 for
    // each sample.
    b.SetOffset(0.25);
    ASSERT_TRUE(b.RunSelfCycle());
    EXPECT_EQ(samples(b), (std::vector<std::int32_t>{-500, -500, -500}));
    // No segments: no samples.
    b.SetSegments({});
    // An empty list is a valid build, not a refusal: the cycle succeeds and the old samples go,
    // whereas a refused build would keep them.
    ASSERT_TRUE(b.RunSelfCycle());
    EXPECT_TRUE(samples(b).empty());
    EXPECT_FALSE(b.HasData());
}

// Several equation segments: each one's samples follow the one before, each
// evaluated from X = 0, scaled by the largest magnitude of all of them.
TEST(GenBuffer, EverySegmentOfAnEquationWaveformIsPublished)
{
    QxGenBuffer b(equations({seg("1000", "X"), seg("500", "1"), seg("For_( 1000 )", "0.5"), seg("300", "-X")}), false);
    CountingChannel channel(b);
    ASSERT_TRUE(b.RunSelfCycle());
    const auto s = samples(b);
    ASSERT_EQ(s.size(), 2800u);
    // The peak is 999, the last value of the first segment, and codes are cut towards zero: 1
    // gives -2.002 and so -2, 0.5 gives -1.001 and so -1, and -299 gives 598.6 and so 598.
    const auto code = [](double y) { return static_cast<std::int32_t>(std::trunc(-2000.0 * y / 999.0)); };
    for (const int i : {0, 1, 500, 999})
        EXPECT_EQ(s[std::size_t(i)], code(i)) << i;
    for (const int i : {1000, 1499})
        EXPECT_EQ(s[std::size_t(i)], code(1.0)) << i;
    for (const int i : {1500, 2499})
        EXPECT_EQ(s[std::size_t(i)], code(0.5)) << i;
    // X restarts at 0 in the last segment, so index 2650 stands for X = 150 and not for its place
    // in the whole waveform.
    for (const int i : {2500, 2650, 2799})
        EXPECT_EQ(s[std::size_t(i)], code(-(i - 2500))) << i;
}

TEST(GenBuffer, SetSegmentsGivesATokenAndTheCopyIsTheBuffersOwn)
{
    QxGenBuffer b(equations({seg("2", "1")}), false);
    CountingChannel channel(b);
    auto copy = b.GetSegments();
    copy[0].equation = "-1";
    EXPECT_EQ(b.GetSegments()[0].equation, "1") << "a copy, not the buffer's list";
    copy.push_back(seg("2", "0"));
    b.SetSegments(std::move(copy));
    // The hook runs within SetSegments itself, before a cycle has built the new list.
    EXPECT_EQ(channel.segmentsSet.load(), 1);
    ASSERT_TRUE(b.RunSelfCycle());
    // The edited equation -1 has the peak 1 and gives 2000; the first list's equation 1 would have
    // given -2000.
    EXPECT_EQ(samples(b), (std::vector<std::int32_t>{2000, 2000, 0, 0}));
}

TEST(GenBuffer, FreehandEditedSamplesStayAndAreRepublished)
{
    Told told;  // the file type without a file
    for (const std::int32_t type : {kWaveformEquation, kWaveformFile, kWaveformStandard}) {
        SCOPED_TRACE(type);
        QxGenWaveformInfo info = standard(kShapeSquare, 4);
        info.waveformType = type;
        if (type == kWaveformEquation)
            info.segments = {seg("4", "X")};
        QxGenBuffer b(std::move(info), false);
        CountingChannel channel(b);
        b.MarkFreehandEdited(4);
        // The second call finds the type already edited and does nothing, which is why the hook
        // counts one call and not two.
        b.MarkFreehandEdited(4);
        EXPECT_EQ(b.GetWaveformType(), kWaveformEdited);
        EXPECT_EQ(channel.edited.load(), 1);
    }
    QxGenBuffer b(standard(kShapeSquare, 4), false);
    b.MarkFreehandEdited(3);
    EXPECT_EQ(b.GetWaveformType(), kWaveformStandard) << "only type 4 is asked for";
    b.MarkFreehandEdited(4);
    // The user's samples, written as the display's edit mode writes them.
    ASSERT_TRUE(b.Lock(kQxLockExclusive, qx::kInfinite));
    QxBufferDescriptor d;
    ASSERT_TRUE(b.GetDescriptor(&d));
    for (int i = 0; i < 4; ++i)
        d.data[i] = 100 * i;
    b.Unlock(kQxLockExclusive);
    // These settings would rebuild a standard waveform. On an edited one they must leave the
    // samples alone, or the user's drawing would be lost; the last check finds 0 to 300 unscaled.
    b.SetAmplitude(0.1);
    b.SetStandardShape(kShapeSine);
    ASSERT_TRUE(b.RunSelfCycle());
    const std::int64_t version = b.GetCurrentVersion();
    // Without a new setting the next cycle would have nothing to publish. The request makes it
    // publish the same samples under the next version.
    b.RequestUpdate();
    ASSERT_TRUE(b.RunSelfCycle());
    EXPECT_EQ(b.GetCurrentVersion(), version + 1);
    EXPECT_EQ(samples(b), (std::vector<std::int32_t>{0, 100, 200, 300}));
}

class GenBufferFile : public ::testing::Test {
protected:
    void SetUp() override { dir = qx::makeTempDir("genbuffer"); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A file of one record: -2000, -1000, 0, 1000, 2000, 3000.
    std::string write(std::int32_t extra = 0)
    {
        const std::string path = (dir / "wave.sig").string();
        IDirectQuillscanBuffer buffer;
        ITarnBuffer* o = buffer.GetBufferObject();
        o->put_Type(dtInt32);
        o->put_SampleBits(12);
        o->put_Records(1);
        o->put_Start(0.0);
        // The finish grows by 1e-8 s with each extra sample, so the sample period stays 1e-8 s
        // whatever the record's length.
        o->put_Finish(6e-8 + extra * 1e-8);
        o->put_Size(6 + extra);
        std::intptr_t base = 0;
        o->get_BaseData(&base);
        auto* v = reinterpret_cast<std::int32_t*>(base);
        for (int i = 0; i < 6 + extra; ++i)
            v[i] = -2000 + 1000 * (i % 6);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns a string.
        EXPECT_EQ(o->SaveAs(qx::Bstr::fromUtf8(path).get()), S_OK);
        return path;
    }
    std::filesystem::path dir;
};

TEST_F(GenBufferFile, ScalesTheFirstRecordAndRefusesWhatCannotBeUsed)
{
    Told told;
    QxGenWaveformInfo info;
    info.waveformType = kWaveformFile;
    info.waveformFile = write();
    info.offset = 0.5;
    info.amplitude = 0.5;
    QxGenBuffer b(std::move(info), false);
    // Each sample is halved and then lowered by 1000: -2000 becomes -1000 - 1000 = -2000, and 3000
    // becomes 1500 - 1000 = 500. The limit is applied after the scaling, so 3000 is not cut here.
    EXPECT_EQ(samples(b), (std::vector<std::int32_t>{-2000, -1500, -1000, -500, 0, 500}));
    b.SetOffset(0.0);
    b.SetAmplitude(1.0);
    ASSERT_TRUE(b.RunSelfCycle());
    EXPECT_EQ(samples(b), (std::vector<std::int32_t>{-2000, -1000, 0, 1000, 2000, 2000})) << "limited at 2000";
    const auto before = samples(b);
    const std::int64_t version = b.GetCurrentVersion();

    // A missing file: refused, told, nothing changed.
    std::filesystem::remove(dir / "wave.sig");
    // The changed amplitude makes the next cycle build again and so look for the file, which is
    // gone by now.
    b.SetAmplitude(0.5);
    EXPECT_FALSE(b.RunSelfCycle());
    EXPECT_EQ(samples(b), before);
    EXPECT_EQ(b.GetCurrentVersion(), version);
    ASSERT_EQ(told.texts().size(), 1u);
    EXPECT_EQ(told.texts()[0], "The waveform file " + (dir / "wave.sig").string() + " cannot be used.");

    // A record longer than the generator's memory: refused before loading.
    write(kQxMaxWaveformSamples);
    // The file now holds 6 + 16777216 = 16777222 samples. The new amplitude again forces a build
    // that has to look at it.
    b.SetAmplitude(0.25);
    EXPECT_FALSE(b.RunSelfCycle());
    EXPECT_EQ(samples(b), before);
    EXPECT_EQ(told.texts().size(), 2u);
}

TEST(GenBuffer, VersionRequestsStartNothing)
{
    QxGenBuffer b(standard(kShapeSine, 100));
    // No cycle is run by hand in this test: the constructor's second argument is left out, and the
    // requests are answered by the buffer's own worker.
    ASSERT_TRUE(b.RequestVersion(1)->wait(10s));
    const std::uint64_t published = b.GetPublishCount();
    const std::int64_t version = b.GetCurrentVersion();
    for (std::int64_t v = 2; v <= 4; ++v) {
        ASSERT_TRUE(b.RequestVersion(v)->wait(10s));
        EXPECT_EQ(b.GetAnsweredVersion(), v) << "answered with the samples held";
    }
    // The answered version went up to 4, yet neither the publish count nor the current version
    // moved, because no setting changed.
    EXPECT_EQ(b.GetPublishCount(), published);
    EXPECT_EQ(b.GetCurrentVersion(), version);
}

// The waveform page's setters and getters run on the user-interface thread
// while the worker may hold the buffer for a whole build: they never wait
// for it. The getters show the change at once; the build after the lock is
// free makes it, and gives the segments back as built.
TEST(GenBufferThreads, SettersAndGettersNeverWaitForTheWorkersBuild)
{
    QxGenBuffer b(standard(kShapeSquare, 1000, 0.25), false);
    const auto held = qx::Event::create(qx::Event::Reset::Manual);
    const auto release = qx::Event::create(qx::Event::Reset::Manual);
    // This thread plays the worker in the middle of a build. Its wait is bounded, so a failing
    // test cannot leave the exclusive lock held for good.
    std::thread build([&] {
        ASSERT_TRUE(b.Lock(kQxLockExclusive, qx::kInfinite));
        held->set();
        release->wait(qxtest::kWatchdog);
        b.Unlock(kQxLockExclusive);
    });
    ASSERT_TRUE(held->wait(qxtest::kWatchdog).acquired());
    // The watch starts only after the wait for the held event, so that wait is not counted and any
    // wait seen comes from the calls below.
    qx::WaitWatch watch;
    b.SetStandardShape(kShapeTriangle);
    b.SetSampleCount(10);
    b.SetAmplitude(0.5);
    b.RequestUpdate();
    const QxGenWaveformInfo info = b.GetDescription();
    const std::vector<QxEquationSegment> before = b.GetSegments();
    EXPECT_EQ(watch.count(), 0u);  // not one blocking wait
    EXPECT_EQ(info.shape, kShapeTriangle);
    EXPECT_EQ(info.sampleCount, 10);
    EXPECT_DOUBLE_EQ(info.amplitude, 0.5);
    EXPECT_EQ(before.size(), 2u) << "the square's, until the triangle is built";
    EXPECT_TRUE(b.IsChanged());
    release->set();
    build.join();

    ASSERT_TRUE(b.RunSelfCycle());
    const auto s = samples(b);
    ASSERT_EQ(s.size(), 10u);
    // Amplitude 0.5 limits the codes to half of 2000 in either direction.
    for (const std::int32_t v : s)
        EXPECT_LE(std::abs(v), 1000);
    std::int32_t built = 0;
    for (const QxEquationSegment& segment : b.GetSegments())
        built += segment.length;
    EXPECT_EQ(built, 10);
}

// Setters on one thread while a reader checks that every waveform it sees
// is whole: one build's samples (a square of the sample count the
// descriptor gives), whatever the worker does meanwhile.
TEST(GenBufferThreads, ReadersSeeWholeWaveformsWhileSettersRun)
{
    QxGenBuffer b(standard(kShapeSquare, 64));
    CountingChannel channel(b);
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            QxBufferDescriptor d;
            // The bounded wait lets the reader look at the done flag again even when it does not
            // get the lock.
            if (!b.LockAndGetDescriptor(&d, kQxLockShared, 100ms))
                continue;
            if (d.samplesPerRecord > 0 && d.data) {
                // A square with duty 0.5: the first half one level, the
                // rest the other, with the levels of one amplitude.
                const std::int32_t n = d.samplesPerRecord;
                // The reader cannot know which amplitude was built, so it takes the first sample
                // as the level and checks the rest against it. Samples of two builds in one
                // waveform would break the pattern.
                const std::int32_t high = d.data[0];
                const std::int32_t half = n - n / 2;
                for (std::int32_t i = 0; i < n; ++i)
                    if (d.data[i] != (i < half ? high : -high))
                        ++torn;
                ++seen;
            }
            b.Unlock(kQxLockShared);
        }
    });
    // Settings until the reader has looked at a number of whole waveforms
    // built meanwhile, and at least a count of them.
    constexpr int kSettings = 2000;
    constexpr int kLooks = 100;
    const qxtest::StressBound bound;
    int i = 0;
    for (; (i < kSettings || seen.load() < kLooks) && !bound.passed(); ++i) {
        // The counts run from 64 to 162 and are all even, and the amplitudes from 0.1 to 1.0. Both
        // change with nearly every step, so a mixture of two builds would show.
        b.SetSampleCount(64 + 2 * (i % 50));
        b.SetAmplitude(0.1 * (1 + i % 10));
    }
    EXPECT_FALSE(bound.passed()) << "settings " << i << ", looks " << seen.load();
    // The last setting is built and published in bounded time.
    const std::int32_t lastCount = 64 + 2 * ((i - 1) % 50);
    auto ready = b.RequestVersion(1);
    ASSERT_TRUE(ready->wait(10s));
    // The request may be answered with samples of an earlier setting, so the loop waits until the
    // size fits or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (samples(b).size() != std::size_t(lastCount) && std::chrono::steady_clock::now() < deadline)
        b.GetDataReadyEvent()->wait(50ms);
    // The flag has to be set before the join, or the reader would never leave its loop.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(samples(b).size(), std::size_t(lastCount));
    EXPECT_GT(channel.published.load(), 0);
    // The channel is declared after the buffer and destroyed before it. With the worker stopped
    // here, no cycle of it can call the hooks once the channel is gone.
    b.StopWorker();
}

}  // namespace
