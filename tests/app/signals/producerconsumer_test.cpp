// The derived-buffer framework: requests forwarded to producers, computation
// only on a producer's new version, and the worker's ends.
#include <gtest/gtest.h>

#include "tests/app/signals/support/pipeline_fakes.h"

using namespace std::chrono_literals;
using qxtest::CardLikeBuffer;
using qxtest::CountingPCBuffer;
using qxtest::Eventually;
using qxtest::FakeCardControl;
using qxtest::kStopBound;
using qxtest::kWatchdog;
using qxtest::RampFileBuffer;
using qxtest::RampValue;
using Clock = std::chrono::steady_clock;

namespace {

bool Produce(IDirectTarnBuffer& buffer, std::int64_t version)
{
    return buffer.RequestVersion(version)->wait(kWatchdog).acquired();
}

// The first value of a buffer's data, read under its lock.
std::int32_t FirstValue(IDirectQuillscanBuffer& buffer)
{
    QxBufferDescriptor d;
    if (!buffer.LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
        return INT32_MIN;
    const std::int32_t v = d.data && d.valueCount() > 0 ? d.data[0] : INT32_MIN;
    buffer.Unlock(kQxLockShared);
    return v;
}

}  // namespace

TEST(DerivedBuffer, AChainForwardsTheRequestedVersionToTheCard)
{
    FakeCardControl control(64, 16);
    CardLikeBuffer card(control);
    CountingPCBuffer inner({&card}, 1);
    CountingPCBuffer outer({&inner}, 10);
    ASSERT_TRUE(qxtest::Settled(inner) && qxtest::Settled(outer));
    ASSERT_TRUE(Produce(outer, 7));
    EXPECT_EQ(control.LastRequestedVersion(), 7);
    EXPECT_EQ(card.GetCurrentVersion(), 7);
    EXPECT_EQ(inner.GetCurrentVersion(), 7);
    EXPECT_EQ(outer.GetCurrentVersion(), 7);
    EXPECT_EQ(FirstValue(outer), RampValue(7, 0) + 11);
    EXPECT_TRUE(outer.HasData());
}

// Two consumers of one card buffer: the derived buffer asks version 1, then
// another consumer (a newer frame) asks version 2 while the capture of 1
// runs. The derived buffer's repeated request never pulls the card back to
// 1: the card goes on to 2 and the derived buffer takes that answer.
TEST(DerivedBuffer, ARepeatedRequestNeverPullsBackAProducerANewerRequestMovedOn)
{
    FakeCardControl control(64, 16);
    control.SetAnswerDelay(700ms);  // longer than the derived buffer's wait slices
    CardLikeBuffer card(control);
    CountingPCBuffer derived({&card});
    ASSERT_TRUE(qxtest::Settled(derived));
    const std::shared_ptr<qx::Event> ready = derived.RequestVersion(1);
    ASSERT_TRUE(Eventually([&] { return control.LastRequestedVersion() == 1; }));
    card.RequestVersion(2);
    ASSERT_TRUE(Eventually([&] { return control.LastRequestedVersion() == 2 && card.GetCurrentVersion() == 2; }));
    EXPECT_EQ(card.GetRequestedVersion(), 2);
    EXPECT_TRUE(ready->wait(kWatchdog).acquired());
}

// A derived buffer asked for frame 1 whose worker comes to it only after
// the card was asked for frame 2 (a busy machine; the buffer was hidden
// meanwhile): its first request for 1 is older than the card's request for
// 2, so the card stays at 2 and captures nothing for 1. A request made
// afterwards moves the card as always.
TEST(DerivedBuffer, ALateRequestOfAFrameThatMovedOnNeverPullsAProducerBack)
{
    FakeCardControl control(64, 16);
    CardLikeBuffer card(control);
    CountingPCBuffer derived({&card}, 0, false);
    derived.RequestVersion(1);  // no worker yet: it will ask the card for 1 late
    ASSERT_TRUE(Produce(card, 2));
    ASSERT_TRUE(derived.StartWorker());
    ASSERT_TRUE(Eventually([&] { return derived.GetAnsweredVersion() == 1 && derived.ComputeCount() > 0; }));
    ASSERT_TRUE(qxtest::Settled(derived));
    EXPECT_EQ(card.GetRequestedVersion(), 2);
    EXPECT_EQ(control.LastRequestedVersion(), 2);
    EXPECT_EQ(derived.LastFirstSample(), RampValue(2, 0));

    // The same straight at the buffer: an old ticket changes nothing, and
    // gets the event that the version asked now sets.
    const std::uint64_t old = IDirectTarnBuffer::NewRequestTicket();
    ASSERT_TRUE(Produce(card, 3));
    EXPECT_EQ(card.RequestVersion(1, old), card.GetDataReadyEvent());
    EXPECT_EQ(card.GetRequestedVersion(), 3);
    EXPECT_TRUE(card.GetDataReadyEvent()->isSet());
    ASSERT_TRUE(card.RequestVersion(4, IDirectTarnBuffer::NewRequestTicket())->wait(kWatchdog).acquired());
    EXPECT_EQ(control.LastRequestedVersion(), 4);
}

TEST(DerivedBuffer, AProducerAddedTwiceIsRegisteredOnce)
{
    RampFileBuffer file(8, 1, 0, 0, false);
    CountingPCBuffer derived({&file, &file}, 0, false);
    EXPECT_EQ(derived.GetProducerCount(), 1u);
    derived.AddProducer(&file);
    derived.AddProducer(nullptr);
    EXPECT_EQ(derived.GetProducerCount(), 1u);
    derived.RemoveProducer(&file);
    EXPECT_EQ(derived.GetProducerCount(), 0u);
}

TEST(DerivedBuffer, TheFirstRequestRunsASecondCycle)
{
    // The card answers only after more than one wait slice: the first cycle
    // computes from what the card holds then (the flags ask for it), the
    // re-run cycle from the card's new data.
    FakeCardControl control(16, 0);
    control.SetAnswerDelay(700ms);
    CardLikeBuffer card(control);
    CountingPCBuffer derived({&card});
    derived.RequestVersion(1);
    ASSERT_TRUE(Eventually([&] { return derived.ComputeCount() == 2; }));
    ASSERT_TRUE(derived.GetDataReadyEvent()->wait(kWatchdog).acquired());
    EXPECT_EQ(derived.LastFirstSample(), RampValue(1, 0));
    EXPECT_EQ(derived.GetCurrentVersion(), 1);
    EXPECT_FALSE(derived.IsRerunPending());
}

TEST(DerivedBuffer, OverAFileBufferItComputesOnlyWhenMarkedChanged)
{
    RampFileBuffer file(32, 1, 0, 3);
    CountingPCBuffer derived({&file});
    // The first cycle runs as the worker starts, maybe before this request.
    ASSERT_TRUE(Produce(derived, 1));
    EXPECT_EQ(derived.ComputeCount(), 1);
    EXPECT_EQ(FirstValue(derived), RampValue(3, 0));
    const std::int64_t firstVersion = derived.GetCurrentVersion();
    for (std::int64_t v = 2; v <= 3; ++v) {
        const int published = file.PublishCount();
        ASSERT_TRUE(Produce(derived, v));
        EXPECT_EQ(derived.ComputeCount(), 1);  // only data-ready was set
        EXPECT_EQ(derived.GetCurrentVersion(), firstVersion);
        EXPECT_GT(file.PublishCount(), published);  // the request reached the file
    }
    derived.MarkChanged();
    ASSERT_TRUE(Produce(derived, 4));
    EXPECT_EQ(derived.ComputeCount(), 2);
    EXPECT_EQ(derived.GetCurrentVersion(), 4);
    EXPECT_FALSE(derived.IsChanged());
}

// An edit marked while the worker is between its computation and the
// commit of the result (which clears the changed flag) is not in that
// result: the next request computes it, with no new data from the file.
TEST(DerivedBuffer, AChangeMarkedBeforeTheCommitIsComputedByTheNextRequest)
{
    RampFileBuffer file(32, 1, 0, 3);
    CountingPCBuffer derived({&file}, 0, false);
    const auto gate = qx::Event::create(qx::Event::Reset::Manual, false);
    derived.SetPublishGate(gate);
    ASSERT_TRUE(derived.StartWorker());
    ASSERT_TRUE(Eventually([&] { return derived.PublishGatedCount() == 1; }));
    derived.MarkChanged();
    gate->set();
    ASSERT_TRUE(Produce(derived, 1));
    EXPECT_EQ(derived.ComputeCount(), 2);
    EXPECT_EQ(derived.PublishCount(), 2);
    EXPECT_FALSE(derived.IsChanged());
}

TEST(DerivedBuffer, WithoutProducersTheWorkerEndsAndItsEventStaysUsable)
{
    RampFileBuffer file(8);
    CountingPCBuffer derived({&file});
    ASSERT_TRUE(Produce(derived, 1));
    derived.RemoveProducer(&file);
    ASSERT_TRUE(Produce(derived, 2));  // answered by the worker's end
    ASSERT_TRUE(Eventually([&] { return !derived.IsWorkerRunning(); }));
    EXPECT_EQ(derived.GetWorkerExitCode(), kWorkerExitNoProducer);
    EXPECT_TRUE(derived.RequestVersion(3)->isSet());
}

TEST(DerivedBuffer, AFailedComputeStillAnswersAndKeepsResultAndStamps)
{
    FakeCardControl control(16, 4);
    CardLikeBuffer card(control);
    CountingPCBuffer derived({&card}, 5);
    ASSERT_TRUE(qxtest::Settled(derived));
    ASSERT_TRUE(Produce(derived, 1));
    ASSERT_EQ(FirstValue(derived), RampValue(1, 0) + 5);

    derived.SetComputeFails(true);
    const int computes = derived.ComputeCount();
    ASSERT_TRUE(Produce(derived, 2));
    EXPECT_GT(derived.ComputeCount(), computes);
    EXPECT_EQ(card.GetCurrentVersion(), 2);
    EXPECT_EQ(derived.GetCurrentVersion(), 1);
    EXPECT_EQ(FirstValue(derived), RampValue(1, 0) + 5);
    EXPECT_TRUE(derived.IsWorkerRunning());

    // The stamps still hold version 1: a wake without a new version finds
    // the card's version 2 new and computes it.
    derived.SetComputeFails(false);
    derived.Wake();
    ASSERT_TRUE(Eventually([&] { return derived.GetCurrentVersion() == 2; }));
    EXPECT_EQ(FirstValue(derived), RampValue(2, 0) + 5);
}

TEST(DerivedBuffer, AProducerThatNeverAnswersKeepsTheResultAndAStopStillEndsTheWorker)
{
    FakeCardControl control(16, 4);
    CardLikeBuffer card(control);
    CountingPCBuffer derived({&card});
    ASSERT_TRUE(qxtest::Settled(derived));
    ASSERT_TRUE(Produce(derived, 1));
    const std::int32_t before = FirstValue(derived);
    ASSERT_EQ(before, RampValue(1, 0));

    control.SetAnswerDelay(FakeCardControl::kNeverAnswer);
    auto ready = derived.RequestVersion(2);
    ASSERT_TRUE(Eventually([&] { return control.LastRequestedVersion() == 2; }));  // in its request loop
    EXPECT_EQ(ready->wait(3 * qx::kWaitSlice).status, qx::WaitResult::Status::Timeout);
    EXPECT_EQ(FirstValue(derived), before);
    EXPECT_EQ(derived.GetCurrentVersion(), 1);
    // While the worker waits for the producer, a writer of the buffer (the
    // channel passing its units) still gets in, several times over.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(derived.Lock(kQxLockExclusive, 10 * qx::kWaitSlice)) << "take " << i;
        ASSERT_TRUE(derived.Unlock(kQxLockExclusive));
    }

    const auto t0 = Clock::now();
    derived.StopWorker();
    EXPECT_LT(Clock::now() - t0, kStopBound);
    EXPECT_EQ(derived.GetWorkerExitCode(), kWorkerExitNormal);
    EXPECT_TRUE(ready->isSet());
    // A derived worker clears its stop when it ends: readers still get in.
    EXPECT_FALSE(derived.GetStopEvent()->isSet());
    EXPECT_EQ(FirstValue(derived), before);
}

TEST(DerivedBuffer, ASelfProducerComputesOnEveryWake)
{
    CountingPCBuffer generator({}, 0, false);
    generator.AddProducer(&generator);
    ASSERT_TRUE(generator.StartWorker());
    ASSERT_TRUE(Eventually([&] { return generator.ComputeCount() == 2; }));  // first pass and its re-run
    for (int n = 3; n <= 4; ++n) {
        generator.Wake();
        ASSERT_TRUE(Eventually([&] { return generator.ComputeCount() == n; }));
    }
    ASSERT_TRUE(Produce(generator, 9));
    EXPECT_EQ(generator.GetCurrentVersion(), 9);
    EXPECT_TRUE(generator.IsWorkerRunning());
}
