// The acquisition thread with the scripted driver: the whole road of a
// capture from a consumer's frame request to both card buffers' data, the
// trigger and busy waits with their abort, stop, force and timeout, the
// abort window, stopping and restarting the thread.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "app/core/helpers.h"
#include "app/res/resource_ids.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/support/waits.h"

using namespace std::chrono_literals;
using qxtest::AbortSinkLog;
using qxtest::ConsumerThread;
using qxtest::FakeCard;
using qxtest::ScriptedDriver;
using qxtest::WaitUntil;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kDepth = 4096;
constexpr std::uint32_t kPost = 256;
constexpr std::uint32_t kPre = 128;
constexpr std::uint32_t kForever = 0xFFFFFFFF;

// What One Shot does on the master's control.
void OneShot(IDirectQuillscanControl& c)
{
    c.ResetRequestAbort();
    c.SetContinuousMode(0);
    c._SetTriggerTimeout(kForever);
    c.RestartRequests();
}
// Waits until the thread polls the running capture.
bool Capturing(IDirectQuillscanControl& c)
{
    return WaitUntil([&] { return c.GetBusyState() != 0; });
}
bool ThreadEndsWithin(IDirectQuillscanControl& c, std::chrono::milliseconds limit)
{
    const auto begin = Clock::now();
    c.StopControlThread();
    return Clock::now() - begin < limit && !c.GetThread();
}

class AcqTest : public ::testing::Test {
protected:
    void SetUp() override { qxtest::SetRigApplication(false); }

    IDirectQuillscanControl& Build()
    {
        IDirectQuillscanControl& c = card.BuildControl();
        tarn_driver_info_type d{};
        c.GetControlDesc(&d, 1);
        d.trigger_depth = kPost;
        c.SetControlDesc(&d);
        c.SetPreTriggerSize(kPre);
        return c;
    }
    // The control running, with a consumer of both channel buffers.
    IDirectQuillscanControl& Start()
    {
        IDirectQuillscanControl& c = Build();
        c.StartThread();
        consumer = std::make_unique<ConsumerThread>(
            std::vector<IDirectTarnBuffer*>{c.GetChannelBuffer(0), c.GetChannelBuffer(1)});
        return c;
    }
    ScriptedDriver driver{1, kDepth};
    // The abort windows of the controls call into it: it outlives them.
    QxAppContext context;
    std::unique_ptr<AbortSinkLog> log;
    FakeCard card{1, &context};
    std::unique_ptr<ConsumerThread> consumer;
};

}  // namespace

TEST_F(AcqTest, AFrameRequestCapturesOnceAndBothCardBuffersHoldTheRecord)
{
    IDirectQuillscanControl& c = Start();
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    EXPECT_EQ(driver.StartCount(), 1);
    const std::uint32_t state = c.GetTriggerState();
    EXPECT_EQ(state & (Triggered | Configured | Busy), Triggered | Configured);

    for (int channel = 1; channel <= 2; ++channel) {
        SCOPED_TRACE(channel);
        QxCardBuffer& b = *c.GetChannelBuffer(channel - 1);
        const QxBufferDescriptor d = qxtest::DescriptorOf(b);
        EXPECT_EQ(d.samplesPerRecord, std::int32_t(kPre + kPost));
        EXPECT_EQ(d.records, 1u);
        EXPECT_EQ(d.triggerIndex, std::int64_t(kPre));
        EXPECT_EQ(d.samplePeriod, 20000);  // 20 ns
        EXPECT_EQ(b.GetCurrentVersion(), 0);
        const std::vector<std::int32_t> v = qxtest::ValuesOf(b);
        ASSERT_EQ(v.size(), kPre + kPost);
        // The trigger lies in the middle of memory; zero code -1.
        const std::uint32_t first = kDepth / 2 - kPre;
        for (std::uint32_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(v[i], driver.SampleAt(1, channel, first + i) + 1) << i;
    }

    // The next frame without a new start: the thread takes the request and
    // waits for a start; nothing is captured.
    consumer->RequestFrame();
    ASSERT_TRUE(WaitUntil([&] { return c.GetFlagAcquiring(); }));
    EXPECT_EQ(driver.StartCount(), 1);
    OneShot(c);
    ASSERT_TRUE(consumer->WaitForFrames(2));
    EXPECT_EQ(driver.StartCount(), 2);
}

// A start (One Shot, Continuous) between the two card buffers' requests of
// one frame: the first buffer's capture had ended and the second buffer
// asks the same version. It gets that capture at once instead of waiting
// for ever; the start's capture serves the next frame of both.
TEST_F(AcqTest, AStartBetweenTheTwoBuffersRequestsOfAFrameStallsNeither)
{
    IDirectQuillscanControl& c = Build();
    c.StartThread();
    OneShot(c);
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    QxCardBuffer& b = *c.GetChannelBuffer(1);
    // A first frame of both: the configuration is in force afterwards, so
    // that no later capture asks the second buffer on its own.
    ASSERT_TRUE(qx::waitAll({a.RequestVersion(4), b.RequestVersion(4)}, 5s).acquired());
    OneShot(c);
    const std::int32_t starts = driver.StartCount();
    ASSERT_TRUE(a.RequestVersion(5)->wait(5s).acquired());
    EXPECT_EQ(driver.StartCount(), starts + 1);
    EXPECT_EQ(b.GetRequestedVersion(), 4);
    OneShot(c);
    EXPECT_TRUE(b.RequestVersion(5)->wait(5s).acquired());
    EXPECT_EQ(b.GetAnsweredVersion(), 5);
    EXPECT_EQ(driver.StartCount(), starts + 1);
    EXPECT_TRUE(qx::waitAll({a.RequestVersion(6), b.RequestVersion(6)}, 5s).acquired());
    EXPECT_EQ(driver.StartCount(), starts + 2);
}

// A start while a frame waits for it, the second buffer's request arriving
// only after the capture ended: the capture the start let run answers the
// frame's version for both buffers; no second start is needed.
TEST_F(AcqTest, AStartWhileAFrameWaitsAnswersBothBuffersOfTheFrameWithOneCapture)
{
    IDirectQuillscanControl& c = Build();
    c.StartThread();
    OneShot(c);
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    QxCardBuffer& b = *c.GetChannelBuffer(1);
    ASSERT_TRUE(qx::waitAll({a.RequestVersion(4), b.RequestVersion(4)}, 5s).acquired());
    ASSERT_TRUE(WaitUntil([&] { return !c.GetFlagAcquiring(); }));
    const std::int32_t starts = driver.StartCount();
    const std::shared_ptr<qx::Event> first = a.RequestVersion(5);
    ASSERT_TRUE(WaitUntil([&] { return c.GetFlagAcquiring(); }));
    OneShot(c);
    ASSERT_TRUE(first->wait(5s).acquired());
    EXPECT_TRUE(b.RequestVersion(5)->wait(5s).acquired());
    EXPECT_EQ(b.GetAnsweredVersion(), 5);
    EXPECT_EQ(driver.StartCount(), starts + 1);
}

// A start just after a capture answered a frame, before every buffer of the
// frame took the answer (a worker between its wait slices): the frame's
// version stays answered, so the late buffer gets that capture and the
// start's capture is left for the next frame. Were the version forgotten,
// the late buffer would spend the start on the old frame and the next
// frame would wait for ever: a lost One Shot.
TEST_F(AcqTest, AStartAfterAFramesCaptureIsLeftForTheNextFrame)
{
    IDirectQuillscanControl& c = Build();
    c.StartThread();
    OneShot(c);
    ASSERT_TRUE(c.RequestVersion(1)->wait(5s).acquired());  // the first buffer of frame 1
    ASSERT_TRUE(WaitUntil([&] { return !c.IsCapturing(); }));
    const std::int32_t starts = driver.StartCount();
    OneShot(c);
    EXPECT_TRUE(c.RequestVersion(1)->isSet());  // the late one: answered as it is
    EXPECT_EQ(driver.StartCount(), starts);
    ASSERT_TRUE(c.RequestVersion(2)->wait(5s).acquired());  // the next frame: the start's capture
    EXPECT_EQ(driver.StartCount(), starts + 1);
}

TEST_F(AcqTest, ContinuousModeCapturesOncePerFrameUntilStoppedThenEverythingEnds)
{
    IDirectQuillscanControl& c = Start();
    c.SetContinuousMode(1);
    consumer->SetContinuous(true);
    ASSERT_TRUE(consumer->WaitForFrames(5));
    consumer->SetContinuous(false);
    const std::int64_t frames = consumer->FramesDone();
    // Every capture answers a request: never more starts than frames asked for.
    EXPECT_LE(driver.StartCount(), consumer->LastFrame() + 1);
    EXPECT_GE(driver.StartCount(), 5);
    EXPECT_GE(frames, 5);

    consumer.reset();
    std::shared_ptr<qx::Thread> thread = c.GetThread();
    ASSERT_TRUE(thread);
    card.DestroyControls();  // its stop is bounded: the thread ended within it
    EXPECT_TRUE(thread->finished());
}

// Stop between two continuous captures: the thread had armed the next one
// already. A change made just before it (its preparation would clear the
// stop request) and a trigger that never comes: the display's next frame
// must not start a capture that then waits after Stop; One Shot still does.
TEST_F(AcqTest, StopBetweenContinuousCapturesLeavesNoCaptureArmed)
{
    IDirectQuillscanControl& c = Start();
    c.ResetRequestAbort();
    c.SetContinuousMode(1);
    c.RestartRequests();
    consumer->RequestFrame();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    ASSERT_TRUE(WaitUntil([&] { return c.__GetPerformAcqEvent()->isSet(); }));  // the next one armed
    const std::int32_t starts = driver.StartCount();
    driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    c.SetControlDesc(&d);    // a change
    c.SetContinuousMode(0);  // Stop
    EXPECT_FALSE(c.__GetPerformAcqEvent()->isSet());

    consumer->RequestFrame();
    ASSERT_TRUE(WaitUntil([&] { return c.GetFlagAcquiring(); }));
    EXPECT_FALSE(WaitUntil([&] { return c.GetBusyState() != 0; }, 300ms));
    EXPECT_EQ(driver.StartCount(), starts);
    EXPECT_FALSE(c.IsCapturing());

    OneShot(c);
    ASSERT_TRUE(Capturing(c));
    EXPECT_TRUE(c.IsCapturing());
    c.ForceTrig();
    ASSERT_TRUE(consumer->WaitForFrames(2));
    EXPECT_EQ(driver.StartCount(), starts + 1);
    EXPECT_TRUE(WaitUntil([&] { return !c.IsCapturing(); }));
}

// A change meets a One Shot that waits for its trigger, and Stop comes at
// the same instant, in either order against the thread: the change's re-arm
// (which lets the next capture run with the change) must not outlive the
// Stop. The thread sees the change only after the Stop; or it re-armed
// already and the capture is still busy when the Stop comes.
TEST_F(AcqTest, AChangeMeetingAStopArmsNoCaptureAfterIt)
{
    for (const bool rearmedFirst : {false, true}) {
        SCOPED_TRACE(rearmedFirst ? "re-armed, then Stop" : "Stop, then the change seen");
        IDirectQuillscanControl& c = Start();
        driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
        driver.SetBusyPollsAfterTrigger(rearmedFirst ? ScriptedDriver::kNever : 1);
        const std::int32_t starts = driver.StartCount();
        OneShot(c);
        consumer->RequestFrame();
        ASSERT_TRUE(Capturing(c));
        if (rearmedFirst) {
            c.ConfChanged();
            // Forced and re-armed; the capture stays busy until aborted.
            ASSERT_TRUE(WaitUntil([&] { return c.__GetPerformAcqEvent()->isSet(); }));
            c.SetContinuousMode(0);
            c.Stop();
            EXPECT_FALSE(c.__GetPerformAcqEvent()->isSet());
            c.Abort();
        } else {
            driver.HoldPolls(true);
            ASSERT_TRUE(WaitUntil([&] { return driver.HeldPolls() == 1; }));
            c.SetContinuousMode(0);
            c.Stop();
            c.ConfChanged();
            driver.HoldPolls(false);
        }
        ASSERT_TRUE(consumer->WaitForFrames(1));
        ASSERT_TRUE(WaitUntil([&] { return !c.IsCapturing(); }));
        EXPECT_FALSE(c.__GetPerformAcqEvent()->isSet());
        EXPECT_EQ(driver.StartCount(), starts + 1);

        // The display's next frame starts nothing; One Shot does.
        consumer->RequestFrame();
        ASSERT_TRUE(WaitUntil([&] { return c.GetFlagAcquiring(); }));
        EXPECT_FALSE(WaitUntil([&] { return c.GetBusyState() != 0; }, 300ms));
        EXPECT_EQ(driver.StartCount(), starts + 1);
        driver.SetBusyPollsAfterTrigger(1);
        OneShot(c);
        ASSERT_TRUE(Capturing(c));
        c.ForceTrig();
        ASSERT_TRUE(consumer->WaitForFrames(2));
        EXPECT_EQ(driver.StartCount(), starts + 2);
        consumer.reset();
        card.DestroyControls();
    }
}

// The third order: the thread has already taken the capture a change
// re-armed, and Stop lands before that capture's preparation, which clears
// the request word of a changed configuration. Held on the configuration
// mutex (the preparation's first step), the thread is caught there. The
// Stop still ends that capture at once, with a trigger that never comes.
TEST_F(AcqTest, AStopBeforeTheRearmedCapturesPreparationEndsThatCapture)
{
    IDirectQuillscanControl& c = Start();
    driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(Capturing(c));
    c.ConfChanged();  // forces this capture and arms the next one
    ASSERT_TRUE(consumer->WaitForFrames(1));
    ASSERT_TRUE(WaitUntil([&] { return !c.IsCapturing(); }));
    ASSERT_TRUE(c.__GetPerformAcqEvent()->isSet());
    const std::int32_t starts = driver.StartCount();
    const std::int32_t forces = driver.ForceCount();

    c.__GetConfigMutex()->lock();  // the preparation's first step waits for it
    consumer->RequestFrame();
    ASSERT_TRUE(WaitUntil([&] { return c.IsCapturing(); }));  // taken, waiting for the mutex
    c.SetContinuousMode(0);
    c.Stop();
    c.__GetConfigMutex()->unlock();

    // Ended by the Stop, forced, not left waiting for its trigger.
    ASSERT_TRUE(consumer->WaitForFrames(2));
    EXPECT_EQ(driver.StartCount(), starts + 1);
    EXPECT_GT(driver.ForceCount(), forces);
    EXPECT_EQ(c.GetTriggerState() & (Forced | Aborted), std::uint32_t(Forced));
    ASSERT_TRUE(WaitUntil([&] { return !c.IsCapturing(); }));
    EXPECT_FALSE(c.__GetPerformAcqEvent()->isSet());
    EXPECT_EQ(c.GetRequestWord() & StopRequest, 0u);

    // Nothing follows until One Shot; a Stop before a start does not force
    // the capture the start arms.
    consumer->RequestFrame();
    ASSERT_TRUE(WaitUntil([&] { return c.GetFlagAcquiring(); }));
    EXPECT_FALSE(WaitUntil([&] { return c.GetBusyState() != 0; }, 300ms));
    EXPECT_EQ(driver.StartCount(), starts + 1);
    c.ConfChanged();
    c.Stop();
    OneShot(c);
    ASSERT_TRUE(Capturing(c));
    EXPECT_FALSE(WaitUntil([&] { return (c.GetTriggerState() & Forced) != 0; }, 300ms));
    c.ForceTrig();
    ASSERT_TRUE(consumer->WaitForFrames(3));
    EXPECT_EQ(driver.StartCount(), starts + 2);
}

TEST_F(AcqTest, ATriggerThatNeverComesIsForcedByTheTimeout)
{
    // The thread sleeps on the driver's event between polls: the time-out
    // still ends the sleep.
    driver.OfferStateChangeEvent(true);
    driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
    IDirectQuillscanControl& c = Start();
    OneShot(c);
    c._SetTriggerTimeout(10);
    const auto begin = Clock::now();
    consumer->RequestFrame();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    EXPECT_GE(Clock::now() - begin, 168ms);  // (10 + 167) / 56 x 56
    EXPECT_EQ(c.GetTriggerState() & (TimedOut | Forced | Triggered), TimedOut | Forced | Triggered);
    EXPECT_GE(driver.ForceCount(), 1);
    EXPECT_TRUE(c.__GetDataReadyEvent()->isSet());
}

TEST(AcqInputs, AWaitForATriggerThatDoesNotComeSleepsBetweenItsPollsUntilARequestEndsIt)
{
    // Polled, a board is asked about once a millisecond at most (the
    // pauses grow to 0.8 ms); with the driver's state-change event, not at
    // all while the board does not change: the thread sleeps on the event.
    // A busy loop would ask hundreds of times as often. A load only makes
    // the polls fewer.
    struct Case {
        const char* what;
        bool event;
        double mostPerSecond;
    };
    const Case cases[] = {{"polled", false, 3000.0}, {"driver event", true, 0.0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        qxtest::SetRigApplication(false);
        ScriptedDriver driver{1, kDepth};
        driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
        driver.OfferStateChangeEvent(k.event);
        FakeCard card{1};
        IDirectQuillscanControl& c = card.BuildControl();
        c.StartThread();
        ConsumerThread consumer({c.GetChannelBuffer(0), c.GetChannelBuffer(1)});
        OneShot(c);
        consumer.RequestFrame();
        ASSERT_TRUE(Capturing(c));
        if (k.event) {
            const std::shared_ptr<qx::Event> change = qx::openNamedEvent(tarn::kStateChangeEventName);
            ASSERT_TRUE(change);
            ASSERT_TRUE(WaitUntil([&] { return change->waiterCount() == 1; }, 10s));
        }
        const std::int64_t before = driver.PollCount();
        const auto begin = Clock::now();
        std::this_thread::sleep_for(300ms);  // a stretch of waiting to count the polls of
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        EXPECT_LE(double(driver.PollCount() - before) / seconds, k.mostPerSecond);
        // The wait still ends on a request.
        c.ForceTrig();
        ASSERT_TRUE(consumer.WaitForFrames(1));
        EXPECT_EQ(c.GetTriggerState() & (Forced | Triggered), Forced | Triggered);
        card.DestroyControls();
    }
}

// Two boards run independently, the capture of each waiting for its
// trigger asleep on the driver's state-change event: one event for the
// whole process, whose every setting wakes one waiter. A change of the
// driver that no request came with (the boards triggered) still reaches
// both waits.
TEST(AcqInputs, AChangeOfTheDriverReachesTheCaptureWaitOfEveryBoard)
{
    qxtest::SetRigApplication(false);
    ScriptedDriver driver{2, kDepth};
    driver.SetIndependentOperation(true);
    driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
    driver.OfferStateChangeEvent(true);
    FakeCard first{1}, second{2};
    IDirectQuillscanControl& a = first.BuildControl();
    IDirectQuillscanControl& b = second.BuildControl();
    a.StartThread();
    b.StartThread();
    ConsumerThread consumerA({a.GetChannelBuffer(0), a.GetChannelBuffer(1)});
    ConsumerThread consumerB({b.GetChannelBuffer(0), b.GetChannelBuffer(1)});
    OneShot(a);
    OneShot(b);
    consumerA.RequestFrame();
    consumerB.RequestFrame();
    ASSERT_TRUE(Capturing(a));
    ASSERT_TRUE(Capturing(b));
    const std::shared_ptr<qx::Event> change = qx::openNamedEvent(tarn::kStateChangeEventName);
    ASSERT_TRUE(change);
    ASSERT_TRUE(WaitUntil([&] { return change->waiterCount() == 2; }, 10s));
    driver.force_capture();  // the driver's own change: the event is set once
    ASSERT_TRUE(consumerA.WaitForFrames(1));
    ASSERT_TRUE(consumerB.WaitForFrames(1));
    EXPECT_EQ(a.GetTriggerState() & Triggered, Triggered);
    EXPECT_EQ(b.GetTriggerState() & Triggered, Triggered);
    first.DestroyControls();
    second.DestroyControls();
}

TEST(AcqInputs, WithoutTimeoutOnlyForceStopAbortOrAChangeEndTheTriggerWait)
{
    struct Case {
        const char* what;
        std::function<void(IDirectQuillscanControl&)> input;
        std::uint32_t set, clear;
        bool rearmed;
    };
    const std::vector<Case> cases = {
        {"force", [](IDirectQuillscanControl& c) { c.ForceTrig(); }, Forced, Aborted, false},
        {"stop", [](IDirectQuillscanControl& c) { c.Stop(); }, Forced, Aborted, false},
        {"abort", [](IDirectQuillscanControl& c) { c.Abort(); }, Aborted, Forced, false},
        {"change", [](IDirectQuillscanControl& c) { c.ConfChanged(); }, Forced, Aborted, true},
    };
    // Polled, and sleeping on the driver's state-change event.
    for (const bool event : {false, true})
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            SCOPED_TRACE(event ? "driver event" : "polled");
            qxtest::SetRigApplication(false);
            ScriptedDriver driver{1, kDepth};
            driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
            driver.OfferStateChangeEvent(event);
            FakeCard card{1};
            IDirectQuillscanControl& c = card.BuildControl();
            c.StartThread();
            ConsumerThread consumer({c.GetChannelBuffer(0), c.GetChannelBuffer(1)});
            OneShot(c);
            consumer.RequestFrame();
            ASSERT_TRUE(Capturing(c));
            k.input(c);
            // The data-ready event comes in every case, so the frame completes.
            ASSERT_TRUE(consumer.WaitForFrames(1));
            const std::uint32_t state = c.GetTriggerState();
            EXPECT_EQ(state & k.set, k.set);
            EXPECT_EQ(state & k.clear, 0u);
            EXPECT_EQ(c.__GetPerformAcqEvent()->isSet(), k.rearmed);
            if (k.rearmed) {
                // The next request captures with the new configuration, unstarted.
                driver.SetTriggerAfterPolls(1);
                consumer.RequestFrame();
                ASSERT_TRUE(consumer.WaitForFrames(2));
                EXPECT_EQ(driver.StartCount(), 2);
            }
            card.DestroyControls();
        }
}

TEST_F(AcqTest, AbortedCapturesLeaveEmptyRecordsButStillAnswer)
{
    driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
    IDirectQuillscanControl& c = Start();
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(Capturing(c));
    c.Abort();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    EXPECT_EQ(qxtest::DescriptorOf(a).samplesPerRecord, 0);
    EXPECT_FALSE(a.HasData());
    EXPECT_NE(a.GetCurrentVersion(), a.GetRequestedVersion());
    EXPECT_EQ(c.GetTriggerState() & TransferCountMask, 0u);
    EXPECT_EQ(c.GetRequestWord() & ConfigChanged, ConfigChanged);
}

TEST_F(AcqTest, ABusyTimeoutAbortsACaptureThatStaysBusy)
{
    driver.SetBusyPollsAfterTrigger(ScriptedDriver::kNever);
    IDirectQuillscanControl& c = Build();
    c.EnableBusyTimeout();
    c.StartThread();
    consumer = std::make_unique<ConsumerThread>(std::vector<IDirectTarnBuffer*>{c.GetChannelBuffer(0)});
    OneShot(c);
    const auto begin = Clock::now();
    consumer->RequestFrame();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(2 * c.GetCaptureTimeEstimate()));
    EXPECT_EQ(c.GetTriggerState() & Aborted, Aborted);
    EXPECT_GE(driver.AbortCount(), 1);
}

TEST_F(AcqTest, StoppingTheThreadEndsItWhileItWaitsForATriggerOrForAStuckDriver)
{
    driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
    IDirectQuillscanControl& c = Start();
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(Capturing(c));
    EXPECT_TRUE(ThreadEndsWithin(c, 1s));

    // A driver that stays busy whatever it is told.
    driver.SetTriggerAfterPolls(1);
    driver.SetStuckBusy(true);
    c.StartThread();
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(Capturing(c));
    EXPECT_TRUE(ThreadEndsWithin(c, 1500ms));
    EXPECT_GE(driver.AbortCount(), 1);
}

TEST_F(AcqTest, AStoppedControlStartsAgainAndItsBuffersPublish)
{
    IDirectQuillscanControl& c = Start();
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    c.StopControlThread();
    EXPECT_FALSE(c.GetChannelBuffer(0)->IsWorkerRunning());
    c.StartThread();
    EXPECT_TRUE(c.GetChannelBuffer(0)->IsWorkerRunning());
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(consumer->WaitForFrames(2));
    EXPECT_EQ(driver.StartCount(), 2);
    EXPECT_EQ(c.GetChannelBuffer(0)->GetCurrentVersion(), 1);
    EXPECT_TRUE(c.GetChannelBuffer(1)->HasData());
}

TEST_F(AcqTest, AReReadAnswersWithoutStartingACapture)
{
    QxApp().bufferSize.store(4 * 100);  // a deep capture: shown decimated
    IDirectQuillscanControl& c = Start();
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    ASSERT_TRUE(c.IsDecimated());
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    EXPECT_TRUE(a.IsDecimated());
    EXPECT_TRUE(a.IsLastTransferDecimated());
    EXPECT_EQ(qxtest::DescriptorOf(a).multiSampleCount, 2);
    // A new frame waits for a start; another record of the capture is
    // delivered without one.
    consumer->RequestFrame();
    ASSERT_TRUE(WaitUntil([&] { return c.GetFlagAcquiring(); }));
    a.SelectDecimatedRecord(2);
    ASSERT_TRUE(consumer->WaitForFrames(2));
    EXPECT_EQ(driver.StartCount(), 1);
    EXPECT_EQ(a.GetCurrentDecimatedRecord(), 1);  // only one record was captured
}

TEST_F(AcqTest, APendingAbortSurvivesAChangeAndNoStaleStopOrForceOutlivesAPreparation)
{
    IDirectQuillscanControl& c = Build();
    c.PrepareAcquisition();  // the first one discards; later ones keep an abort
    c.Abort();
    c.ConfChanged();
    c.PrepareAcquisition();
    EXPECT_EQ(c.GetRequestWord(), std::uint32_t(AbortRequest));
    c.ResetRequestAbort();
    c.ConfChanged();
    c.PrepareAcquisition();
    EXPECT_EQ(c.GetRequestWord(), 0u);

    // A stop or a force that no capture took (none was armed since) is
    // not carried into the next one: that would end it at once. A Stop
    // after a capture was armed survives its preparation (the thread's
    // tests below).
    c.Stop();
    c.ForceTrig();
    EXPECT_FALSE(c.PrepareAcquisition());  // nothing changed: nothing pushed
    EXPECT_EQ(c.GetRequestWord(), 0u);
    EXPECT_EQ(c.GetTriggerState() & 0xFF, std::uint32_t(Configured));
}

TEST(CaptureEstimate, TableOfEstimatesAndAbortWindowTotals)
{
    EXPECT_EQ(IDirectQuillscanControl::EstimateCaptureMs(0, 20.0), 112u);
    EXPECT_EQ(IDirectQuillscanControl::EstimateCaptureMs(10, 1e6), 168u);                 // 10 ms
    EXPECT_EQ(IDirectQuillscanControl::EstimateCaptureMs(1, 1e6 + 1), 168u);              // rounded up to 2 ms
    EXPECT_EQ(IDirectQuillscanControl::EstimateCaptureMs(0xFFFFFFFF, 1e9), 0xFFFFFFFFu);  // saturated
    EXPECT_EQ(IDirectQuillscanControl::AbortTotalTenths(168, false, 10, 1), 2);
    EXPECT_EQ(IDirectQuillscanControl::AbortTotalTenths(168, true, -1, 5), -1);
    EXPECT_EQ(IDirectQuillscanControl::AbortTotalTenths(168, true, 32, 5), 10);
    EXPECT_EQ(IDirectQuillscanControl::AbortTotalTenths(0xFFFFFFFF, true, 0x7FFFFFFF, 0x7FFFFFFF), 0x7FFFFFFF);
}

TEST_F(AcqTest, AStopOfALongCaptureOffersTheAbortWindowWhichAbortsIt)
{
    log = std::make_unique<AbortSinkLog>(context, AbortSinkLog::Answer::Abort);
    card.samplePeriodNs.store(1e8);  // 0.1 s a sample: a capture of seconds
    driver.SetBusyPollsAfterTrigger(ScriptedDriver::kNever);
    IDirectQuillscanControl& c = Start();
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(WaitUntil([&] { return (c.GetTriggerState() & (Busy | Triggered)) == (Busy | Triggered); }));
    c.Stop();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    EXPECT_EQ(log->Shows(), 1);
    EXPECT_EQ(log->LastTotal(), std::int32_t((c.GetCaptureTimeEstimate() + 50) / 100));
    ASSERT_TRUE(WaitUntil([&] { return log->Answers() == 1; }));
    EXPECT_EQ(c.GetTriggerState() & Aborted, Aborted);
}

TEST_F(AcqTest, TheWindowIsNotShownWhenTheUserSaidSoAndItsDefaultActionApplies)
{
    log = std::make_unique<AbortSinkLog>(context, AbortSinkLog::Answer::Continue);
    QxApp().noAbortDialog.store(true);
    QxApp().alwaysAbort.store(true);
    card.samplePeriodNs.store(1e8);
    driver.SetBusyPollsAfterTrigger(ScriptedDriver::kNever);
    IDirectQuillscanControl& c = Start();
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(WaitUntil([&] { return (c.GetTriggerState() & (Busy | Triggered)) == (Busy | Triggered); }));
    c.Stop();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    EXPECT_EQ(log->Shows(), 0);
    EXPECT_EQ(c.GetTriggerState() & Aborted, Aborted);
}

TEST_F(AcqTest, AWindowClosedBeforeItOpenedClosesAtOnceAndAShownOneThroughTheSink)
{
    log = std::make_unique<AbortSinkLog>(context, AbortSinkLog::Answer::WaitForClose);
    card.samplePeriodNs.store(1e8);
    driver.SetBusyPollsAfterTrigger(ScriptedDriver::kNever);
    IDirectQuillscanControl& c = Start();
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(WaitUntil([&] { return (c.GetTriggerState() & (Busy | Triggered)) == (Busy | Triggered); }));
    c.Stop();
    ASSERT_TRUE(WaitUntil([&] { return log->Shows() == 1; }));
    // The capture ends by itself; the window goes.
    driver.SetBusyPollsAfterTrigger(0);
    ASSERT_TRUE(consumer->WaitForFrames(1));
    ASSERT_TRUE(WaitUntil([&] { return log->Answers() == 1; }));
    EXPECT_GE(log->Closes() + log->RefusedOpens(), 1);
    EXPECT_EQ(c.GetTriggerState() & Aborted, 0u);
    EXPECT_EQ(c.GetRequestWord() & StopRequest, 0u);
}

TEST_F(AcqTest, TheMessageSemaphoreIsGivenBackEveryRound)
{
    QxApp().CreateMessageSemaphore();
    IDirectQuillscanControl& c = Start();
    c.SetContinuousMode(1);
    consumer->SetContinuous(true);
    ASSERT_TRUE(consumer->WaitForFrames(12));
    consumer->SetContinuous(false);
    c.StopControlThread();
    EXPECT_EQ(QxApp().GetMessageSemaphore()->count(), 10);
}

TEST_F(AcqTest, WithoutTheDataLockNoCaptureRunsAndWaitersStillGetTheirAnswer)
{
    struct Probe : IDirectQuillscanControl {
        using IDirectQuillscanControl::IDirectQuillscanControl;
        using IDirectQuillscanControl::m_stopEvent;
    };
    Probe c(&card, false, 0);
    c.m_stopEvent->set();
    c.__GetDataReadyEvent()->reset();
    EXPECT_EQ(c.PerformAcquisition(), 1);
    EXPECT_TRUE(c.__GetDataReadyEvent()->isSet());
    EXPECT_EQ(driver.StartCount(), 0);
}

TEST_F(AcqTest, AFailedComponentInitialisationTellsTheUserAndEndsTheThread)
{
    std::atomic<std::int32_t> told{0};
    SetHelperMessageSink([&](std::int32_t id, const std::string&) { told.store(id); });
    QxFailAcquisitionComInitForTests(true);
    IDirectQuillscanControl& c = Build();
    c.StartThread();
    ASSERT_TRUE(WaitUntil([&] { return c.GetThread() && c.GetThread()->finished(); }));
    QxFailAcquisitionComInitForTests(false);
    SetHelperMessageSink(nullptr);
    EXPECT_EQ(told.load(), std::int32_t(IDS_OLE_INIT_FAILED));
    c.StopControlThread();
}

// Spins (yielding) until `cond` holds or `limit` passed.
template <class Cond>
bool SpinUntil(Cond cond, std::chrono::milliseconds limit = 5s)
{
    const auto end = Clock::now() + limit;
    while (!cond())
        if (Clock::now() > end)
            return false;
        else
            std::this_thread::yield();
    return true;
}

// One Shots racing the end of a frame's capture, as the user's click races
// the display's refresh: each start comes after the frame's capture began,
// a moment after it, at its answer or just after it, while the two card
// buffers' workers take that answer. Every frame gets exactly one capture
// and no start is lost: the next frame always finds the start waiting.
TEST_F(AcqTest, StartsRacingTheAnswerOfAFrameAreNeverLost)
{
    IDirectQuillscanControl& c = Start();
    std::minstd_rand random(7);
    const std::int32_t starts = driver.StartCount();
    OneShot(c);
    const qxtest::StressBound bound;
    std::int64_t frames = 0;
    while (frames < 400) {
        ASSERT_FALSE(bound.passed()) << "only " << frames << " frames";
        const std::int32_t before = driver.StartCount();
        const bool atAnswer = random() % 2 == 0;
        const int yields = static_cast<int>(random() % 64);
        std::thread starter([&] {
            if (!SpinUntil([&] { return driver.StartCount() > before; }))
                return;
            if (atAnswer)
                SpinUntil([&] { return c.__GetDataReadyEvent()->isSet(); });
            for (int i = 0; i < yields; ++i)
                std::this_thread::yield();
            OneShot(c);
        });
        consumer->RequestFrame();
        ++frames;
        const bool done = consumer->WaitForFrames(frames);
        starter.join();
        ASSERT_TRUE(done) << "frame " << frames << (atAnswer ? ", start at the answer" : ", start during the capture")
                          << " after " << yields << " yields";
    }
    EXPECT_EQ(driver.StartCount() - starts, frames);
    // The last start is kept for the next frame.
    consumer->RequestFrame();
    ASSERT_TRUE(consumer->WaitForFrames(frames + 1));
    EXPECT_EQ(driver.StartCount() - starts, frames + 1);
}

// Both card buffers wait for a frame's One Shot, and another request of the
// system (a zoom window's buffer, a consumer one frame ahead) asks the card
// for the next version the moment the capture has ended: the card's
// data-ready event is reset again, maybe before either worker got to look
// at it. Both still get that capture: after a One Shot no other comes.
TEST_F(AcqTest, BothBuffersGetTheOneShotWhenTheNextVersionIsAskedAsItEnds)
{
    IDirectQuillscanControl& c = Build();
    c.StartThread();
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    QxCardBuffer& b = *c.GetChannelBuffer(1);
    OneShot(c);
    ASSERT_TRUE(qx::waitAll({a.RequestVersion(0), b.RequestVersion(0)}, 5s).acquired());
    std::minstd_rand random(5);
    const qxtest::StressBound bound;
    std::int64_t version = 0;
    for (int round = 0; round < 100; ++round) {
        ASSERT_FALSE(bound.passed()) << "only " << round << " rounds";
        version += 2;
        const std::shared_ptr<qx::Event> first = a.RequestVersion(version);
        const std::shared_ptr<qx::Event> second = b.RequestVersion(version);
        ASSERT_TRUE(WaitUntil([&] { return c.__GetDataReadyEvent()->waiterCount() >= 2; })) << "round " << round;
        const std::uint64_t before = c.GetDataReadyCount();
        const int yields = static_cast<int>(random() % 8);
        std::thread next([&] {
            if (!SpinUntil([&] { return c.GetDataReadyCount() != before; }))
                return;
            for (int i = 0; i < yields; ++i)
                std::this_thread::yield();
            c.RequestVersion(version + 1);
        });
        OneShot(c);
        const bool answered = qx::waitAll({first, second}, 5s).acquired();
        next.join();
        ASSERT_TRUE(answered) << "round " << round << ", the next version asked after " << yields
                              << " yields; answered " << a.GetAnsweredVersion() << " and " << b.GetAnsweredVersion();
        // The next version takes a start of its own.
        OneShot(c);
        ASSERT_TRUE(c.RequestVersion(version + 1)->wait(5s).acquired()) << "round " << round;
    }
}

// A card's buffers made anew (a system built, a card added) whose traces are
// shown before the first frame asks them: the wake of a shown trace asks the
// card for no capture, so that the One Shot that follows serves the frame.
TEST_F(AcqTest, NewBuffersWokenBeforeTheirFirstFrameLeaveTheOneShotToIt)
{
    IDirectQuillscanControl& c = Build();
    c.StartThread();
    c.SetContinuousMode(0);
    c.Stop();
    const qxtest::StressBound bound;
    std::int64_t version = 100;
    for (int round = 0; round < 40; ++round) {
        ASSERT_FALSE(bound.passed()) << "only " << round << " rounds";
        auto a = std::make_unique<QxCardBuffer>(c, false, nullptr);
        auto b = std::make_unique<QxCardBuffer>(c, true, nullptr);
        a->Wake();
        b->Wake();
        const std::int32_t starts = driver.StartCount();
        OneShot(c);
        ++version;
        ASSERT_TRUE(qx::waitAll({a->RequestVersion(version), b->RequestVersion(version)}, 5s).acquired())
            << "round " << round << ": " << driver.StartCount() - starts << " captures";
        EXPECT_EQ(driver.StartCount(), starts + 1);
    }
}

// A page edit and Stop at about the same instant, while a One Shot waits
// for a trigger that never comes and the display asks its next frame as
// soon as the forced capture answered: whichever comes first (the Stop, the
// change's re-arm, the thread taking the re-armed capture, its
// preparation), no capture is left waiting after the Stop.
TEST_F(AcqTest, StopsRacingChangesAndTheRearmedCaptureLeaveNoCaptureWaiting)
{
    IDirectQuillscanControl& c = Start();
    driver.SetTriggerAfterPolls(ScriptedDriver::kNever);
    std::minstd_rand random(11);
    const qxtest::StressBound bound;
    std::int64_t version = 0;
    for (int round = 0; round < 150; ++round) {
        ASSERT_FALSE(bound.passed()) << "only " << round << " rounds";
        OneShot(c);
        const std::shared_ptr<qx::Event> frame = c.RequestVersion(++version);
        ASSERT_TRUE(Capturing(c)) << "round " << round;
        const int editYields = static_cast<int>(random() % 32);
        const int stopYields = static_cast<int>(random() % 256);
        std::thread editor([&] {
            for (int i = 0; i < editYields; ++i)
                std::this_thread::yield();
            c.ConfChanged();
        });
        std::thread stopper([&] {
            for (int i = 0; i < stopYields; ++i)
                std::this_thread::yield();
            c.SetContinuousMode(0);
            c.Stop();
        });
        const bool answered = frame->wait(5s).acquired();
        const std::shared_ptr<qx::Event> next = c.RequestVersion(++version);
        editor.join();
        stopper.join();
        ASSERT_TRUE(answered) << "round " << round;
        // At rest: nothing captures and nothing is armed; the next frame has
        // its answer (a re-armed capture the Stop ended) or waits for a start.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return !c.IsCapturing() && !c.__GetPerformAcqEvent()->isSet() && c.GetBusyState() == 0 &&
                       (next->isSet() || c.GetFlagAcquiring());
            },
            5s))
            << "round " << round << ", edit after " << editYields << " and Stop after " << stopYields
            << " yields: capturing " << c.IsCapturing() << ", armed " << c.__GetPerformAcqEvent()->isSet() << ", busy "
            << c.GetBusyState() << ", next frame answered " << next->isSet() << ", acquiring flag "
            << c.GetFlagAcquiring() << ", request word " << c.GetRequestWord() << ", trigger state "
            << c.GetTriggerState() << ", driver starts " << driver.StartCount();
    }
}

TEST_F(AcqTest, StateAndRequestWordsLoseNoUpdateWhenManyThreadsChangeThem)
{
    IDirectQuillscanControl& c = Build();
    c.PrepareAcquisition();
    const std::uint32_t before = c.GetTriggerState();
    constexpr int kRounds = 20000;
    std::atomic<bool> go{false};
    auto reader = [&](bool decimating) {
        while (!go.load()) {}
        for (int i = 0; i < kRounds; ++i) {
            c.CountCardRead(decimating, +1);
            c.CountCardRead(decimating, -1);
        }
    };
    std::thread a(reader, false), b(reader, true), d(reader, false);
    std::thread requests([&] {
        while (!go.load()) {}
        for (int i = 0; i < kRounds; ++i) {
            if (i % 3 == 0)
                c.ForceTrig();
            else if (i % 3 == 1)
                c.Stop();
            else
                (void)c.GetTriggerState();
        }
        c.Abort();
    });
    go.store(true);
    a.join();
    b.join();
    d.join();
    requests.join();
    EXPECT_EQ(c.GetTriggerState(), before);
    EXPECT_EQ(c.GetDecimatingState(), 0);
    EXPECT_EQ(c.GetRequestWord() & (AbortRequest | StopRequest | ForceRequest),
              std::uint32_t(AbortRequest | StopRequest | ForceRequest));
}

TEST_F(AcqTest, RecordTablesThatCannotBeHadFailThePreparationNotTheProcess)
{
    std::atomic<std::int32_t> told{0};
    SetHelperMessageSink([&](std::int32_t id, const std::string&) { told.store(id); });
    driver.SetDepth(1024);
    driver.SetRecordsFitting(5000);  // more records than samples in memory
    IDirectQuillscanControl& c = Build();
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    d.multiple_record = 1;
    d.trigger_depth = 1;
    c.SetControlDesc(&d);
    c.SetPreTriggerSize(0);
    c.SetAcqNum(5000);
    c.StartThread();
    consumer = std::make_unique<ConsumerThread>(std::vector<IDirectTarnBuffer*>{c.GetChannelBuffer(0)});
    OneShot(c);
    consumer->RequestFrame();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    EXPECT_EQ(driver.StartCount(), 0);
    EXPECT_EQ(told.load(), std::int32_t(IDS_OUT_OF_MEMORY));
    EXPECT_EQ(c.GetTriggerState() & Configured, 0u);
    EXPECT_EQ(c.GetRequestWord() & ConfigChanged, ConfigChanged);  // the next capture plans again
    c.StopControlThread();
    SetHelperMessageSink(nullptr);
}

TEST_F(AcqTest, TheAbortWindowIsOfferedForAMultipleRecordCaptureOfUnknownLength)
{
    log = std::make_unique<AbortSinkLog>(context, AbortSinkLog::Answer::WaitForClose);
    driver.SetBusyPollsAfterTrigger(ScriptedDriver::kNever);
    IDirectQuillscanControl& c = Build();
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    d.multiple_record = 1;
    c.SetControlDesc(&d);
    c.StartThread();
    consumer = std::make_unique<ConsumerThread>(std::vector<IDirectTarnBuffer*>{c.GetChannelBuffer(0)});
    OneShot(c);  // no trigger timeout: the capture's length is unknown
    consumer->RequestFrame();
    ASSERT_TRUE(Capturing(c));
    c.Stop();
    // Shown; forcing the records closes it and shows it again.
    ASSERT_TRUE(WaitUntil([&] { return log->Shows() >= 1; }));
    EXPECT_EQ(log->LastTotal(), -1);
    c.Abort();
    ASSERT_TRUE(consumer->WaitForFrames(1));
    EXPECT_EQ(c.GetTriggerState() & Aborted, Aborted);
}
