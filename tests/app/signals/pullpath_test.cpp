// The whole pull path without a window: a consumer thread plays the
// display refresh of a system and pulls frames through two derived buffers
// from a card buffer whose control "captures" on its own thread.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/signals/support/pipeline_fakes.h"

using namespace std::chrono_literals;
using qxtest::CardLikeBuffer;
using qxtest::CountingPCBuffer;
using qxtest::FakeCardControl;
using qxtest::kStopBound;
using qxtest::kWatchdog;
using qxtest::RampValue;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int32_t kDepth = 256;
constexpr std::int32_t kPre = 64;
constexpr std::int64_t kFrames = 100;

// What the consumer saw; written by its thread, read after the join.
struct Report {
    std::int64_t framesChecked = 0;
    std::string firstFault;
    void Fault(const std::string& what)
    {
        if (firstFault.empty())
            firstFault = what;
    }
};

// Requests `frame` from `top` and waits for it in 200 ms slices, as the
// display refresh does; false when `stop` ended the wait or the watchdog
// expired.
bool PullFrame(IDirectTarnBuffer& top, std::int64_t frame, const std::shared_ptr<qx::Event>& stop)
{
    auto ready = top.RequestVersion(frame);
    const qx::WaitablePtr set[] = {ready};
    return qx::waitSliced(qx::WaitMode::All, set, stop, kWatchdog).acquired();
}

}  // namespace

TEST(PullPath, ConsumerThreadPullsFramesThroughTwoDerivedBuffersThenStopsMidFrame)
{
    FakeCardControl control(kDepth, kPre);
    control.SetAnswerDelay(1ms);
    CardLikeBuffer card(control);
    CountingPCBuffer first({&card}, 1);
    CountingPCBuffer top({&first}, 1);
    ASSERT_TRUE(qxtest::Settled(first) && qxtest::Settled(top));

    auto consumerStop = qx::Event::create(qx::Event::Reset::Manual);
    Report report;
    std::thread consumer([&] {
        for (std::int64_t frame = 1; frame <= kFrames; ++frame) {
            const std::string at = "frame " + std::to_string(frame) + ": ";
            if (!PullFrame(top, frame, consumerStop))
                return report.Fault(at + "no data-ready");
            if (top.GetCurrentVersion() != frame || first.GetCurrentVersion() != frame ||
                card.GetCurrentVersion() != frame)
                return report.Fault(at + "versions " + std::to_string(card.GetCurrentVersion()) + "/" +
                                    std::to_string(first.GetCurrentVersion()) + "/" +
                                    std::to_string(top.GetCurrentVersion()));
            QxBufferDescriptor d;
            if (!top.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
                return report.Fault(at + "no shared lock");
            bool valuesOk = d.data && d.samplesPerRecord == kDepth && d.records == 1 && d.triggerIndex == kPre;
            for (std::int64_t i = 0; valuesOk && i < d.valueCount(); ++i)
                valuesOk = d.data[i] == RampValue(frame, i) + 2;
            top.Unlock(kQxLockShared);
            if (!valuesOk)
                return report.Fault(at + "values");
            ++report.framesChecked;
        }
    });
    consumer.join();
    EXPECT_EQ(report.firstFault, "");
    EXPECT_EQ(report.framesChecked, kFrames);
    EXPECT_EQ(control.CaptureCount(), kFrames);  // one capture per frame, none twice

    // A frame that never completes: stopping in its middle ends every
    // worker and the consumer within one wait slice each.
    control.SetAnswerDelay(FakeCardControl::kNeverAnswer);
    std::atomic<bool> consumerGotFrame{true};
    std::thread stalled([&] { consumerGotFrame = PullFrame(top, kFrames + 1, consumerStop); });
    ASSERT_TRUE(qxtest::Eventually([&] { return control.LastRequestedVersion() == kFrames + 1; }));

    const auto t0 = Clock::now();
    consumerStop->set();
    stalled.join();
    EXPECT_LT(Clock::now() - t0, kStopBound);
    EXPECT_FALSE(consumerGotFrame.load());
    for (IDirectTarnBuffer* buffer : std::initializer_list<IDirectTarnBuffer*>{&top, &first, &card}) {
        const auto t1 = Clock::now();
        buffer->StopWorker();
        EXPECT_LT(Clock::now() - t1, kStopBound);
        EXPECT_FALSE(buffer->IsWorkerRunning());
    }
    // The last complete frame is still there to be drawn.
    QxBufferDescriptor d;
    ASSERT_TRUE(top.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite));
    EXPECT_EQ(d.data[0], RampValue(kFrames, 0) + 2);
    top.Unlock(kQxLockShared);
}

// After a single capture nothing captures again until the next start: a
// request that came while that capture was read (the display's first frame
// asking past a request left from before the start) is answered with it
// instead of waiting for a capture that never comes.
TEST(PullPath, ARequestThatComesWhileTheCaptureIsReadIsAnsweredWithIt)
{
    FakeCardControl control(kDepth, kPre);
    control.SetAnswerDelay(1ms);
    CardLikeBuffer card(control);
    card.SetDuringTransfer([&] {
        control.SetAnswerDelay(FakeCardControl::kNeverAnswer);  // the single shot is taken
        card.SetDuringTransfer({});
        card.RequestVersion(2);
    });
    card.RequestVersion(1);
    ASSERT_TRUE(qxtest::Eventually([&] { return card.GetAnsweredVersion() == 2; }))
        << "answered " << card.GetAnsweredVersion();
    EXPECT_TRUE(card.GetDataReadyEvent()->isSet());
    EXPECT_EQ(card.GetCurrentVersion(), 2);
    EXPECT_EQ(control.CaptureCount(), 1);
    QxBufferDescriptor d;
    ASSERT_TRUE(card.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite));
    EXPECT_EQ(d.data[0], RampValue(1, 0));  // the data of the one capture
    card.Unlock(kQxLockShared);
}
