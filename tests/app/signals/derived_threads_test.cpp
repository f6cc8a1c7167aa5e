// The derived buffers on their workers: a chain card -> math -> average ->
// spectrum answering every frame, and math buffers that are stopped in the
// middle of a long correlation or while they wait for another one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/signals/avgbuffer.h"
#include "app/signals/fftbuffer.h"
#include "app/signals/mathbuffer.h"
#include "tests/app/signals/support/derived_fakes.h"
#include "tests/app/signals/support/pipeline_fakes.h"

using namespace std::chrono_literals;
using qxtest::CardLikeBuffer;
using qxtest::Eventually;
using qxtest::FakeCardControl;
using qxtest::kStopBound;
using qxtest::kWatchdog;
using qxtest::ScriptedSource;
using qxtest::SourceShape;
using Clock = std::chrono::steady_clock;

TEST(DerivedThreads, AChainCardMathAverageSpectrumAnswersEveryFrame)
{
    constexpr int kFrames = 300;
    FakeCardControl control(1024, 256);
    CardLikeBuffer card(control);
    qxtest::DerivedChain chain(&card);
    QxMathBuffer& math = chain.math;
    QxAvgBuffer& average = chain.average;
    QxFFTBuffer& spectrum = chain.spectrum;
    ASSERT_EQ(spectrum.SetSize(1024), S_OK);
    std::int64_t frame = chain.Settle(kWatchdog);
    ASSERT_GE(frame, 0) << "the chain did not settle";
    std::int64_t computed = 0;
    const std::int64_t first = frame + 1;
    for (frame = first; frame < first + kFrames; ++frame) {
        ASSERT_TRUE(spectrum.RequestVersion(frame)->wait(kWatchdog).acquired()) << frame;
        ASSERT_EQ(card.GetCurrentVersion(), frame);
        ASSERT_EQ(math.GetCurrentVersion(), frame);
        if (spectrum.GetCurrentVersion() == frame)
            ++computed;
    }
    // The average publishes every second acquisition, the spectrum follows it.
    EXPECT_GE(computed, kFrames / 2 - 2);
    EXPECT_LE(computed, kFrames / 2 + 2);
    EXPECT_GE(average.GetCurrentVersion(), first + kFrames - 2);
    EXPECT_TRUE(spectrum.IsWorkerRunning());
}

namespace {

// A 64 k-sample source the constructor cannot read yet, so that the first
// computation runs on the worker.
void LoadLong(ScriptedSource& source, std::uint32_t records)
{
    SourceShape shape;
    shape.samples = 65536;
    shape.records = records;
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::int32_t> d(-30000, 30000);
    source.Fill(shape, 1, [&](std::uint32_t, std::int64_t) { return d(rng); });
}

}  // namespace

TEST(DerivedThreads, DeletingACorrelationWhileItComputesReturnsPromptly)
{
    ScriptedSource source;
    LoadLong(source, 3);
    source.SetLockFails(true);
    auto correlation = std::make_unique<QxMathBuffer>(QxMathBuffer::kCorrelation, &source, nullptr, false);
    source.SetLockFails(false);
    const std::shared_ptr<qx::Mutex> classMutex = correlation->GetClassMutex();
    ASSERT_TRUE(correlation->StartWorker());
    // Computing: the worker holds the math buffers' class mutex.
    ASSERT_TRUE(Eventually([&] { return classMutex->lockCount() > 0; }));

    // Another math buffer waits for it; it too stops at once.
    ScriptedSource small;
    SourceShape shape;
    shape.samples = 64;
    small.Fill(shape, 1, [](std::uint32_t, std::int64_t i) { return std::int32_t(i); });
    small.SetLockFails(true);
    auto waiting = std::make_unique<QxMathBuffer>(QxMathBuffer::kSum, &small, nullptr, false);
    small.SetLockFails(false);
    ASSERT_TRUE(waiting->StartWorker());

    const auto t0 = Clock::now();
    waiting.reset();
    EXPECT_LT(Clock::now() - t0, kStopBound);
    ASSERT_GT(classMutex->lockCount(), 0u) << "the correlation ended before it could be stopped";
    const auto t1 = Clock::now();
    correlation->StopWorker();
    EXPECT_LT(Clock::now() - t1, kStopBound);
    // Nothing was published.
    EXPECT_EQ(correlation->GetCurrentVersion(), IDirectTarnBuffer::kInitialCurrentVersion);
    EXPECT_FALSE(correlation->HasData());
    EXPECT_EQ(classMutex->lockCount(), 0u);
    correlation.reset();
}

// The GUI thread removing derived buffers whose workers are at every stage:
// computing for as long as they like (handed over, deleted once they end),
// computing from a producer that is removed next (it goes only once read),
// waiting for a producer's lock that a writer keeps, waiting for a producer
// that never answers, or working through the frames another thread asks
// for. Every removal returns within the bound, and every buffer is gone in
// the end (the sanitizers watch the ones deleted late, on other threads).
TEST(DerivedThreads, RemovingDerivedBuffersNeverWaitsLongWhateverTheirWorkersDo)
{
    // The removal's own limit plus room for a loaded machine.
    constexpr auto kRemovalBound = kQxBufferDisposeLimit + kStopBound;
    FakeCardControl control(1024, 256);
    CardLikeBuffer card(control);
    FakeCardControl silentControl(64, 0);
    silentControl.SetAnswerDelay(FakeCardControl::kNeverAnswer);
    CardLikeBuffer silent(silentControl);
    qxtest::RampFileBuffer ramp(256, 1, 0, 0, false);    // read by the long computations
    qxtest::RampFileBuffer locked(256, 1, 0, 0, false);  // kept by a writer

    // Frames asked of the card and of every buffer alive, through the
    // handles a display refresh keeps (they outlive the buffers).
    std::mutex handlesLock;
    std::vector<std::shared_ptr<QxBufferHandle>> handles;
    std::atomic<bool> done{false};
    std::thread frames([&] {
        for (std::int64_t v = 1; !done.load(); ++v) {
            std::vector<std::shared_ptr<QxBufferHandle>> now;
            {
                std::lock_guard lock(handlesLock);
                now = handles;
            }
            for (const auto& h : now)
                h->RequestVersion(v);
            card.RequestVersion(v)->wait(100ms);  // the pace of the frames only
        }
    });
    std::vector<std::shared_ptr<qx::Event>> gates;
    // However the test ends, the computations end and the frames stop.
    struct Ending {
        std::vector<std::shared_ptr<qx::Event>>& gates;
        std::atomic<bool>& done;
        std::thread& frames;
        ~Ending()
        {
            for (const auto& gate : gates)
                gate->set();
            done.store(true);
            frames.join();
        }
    } ending{gates, done, frames};

    std::vector<std::shared_ptr<QxBufferHandle>> all;
    const auto keep = [&](IDirectTarnBuffer& b) {
        std::lock_guard lock(handlesLock);
        handles.push_back(b.GetHandle());
        all.push_back(b.GetHandle());
    };
    // A computation that holds its source's lock until its gate opens.
    const auto computing = [&](IDirectTarnBuffer* source) {
        auto b = std::make_unique<qxtest::CountingPCBuffer>(std::vector<IDirectTarnBuffer*>{source}, 0, false);
        gates.push_back(qx::Event::create(qx::Event::Reset::Manual, false));
        b->SetComputeGate(gates.back());
        EXPECT_TRUE(b->StartWorker());
        EXPECT_TRUE(Eventually([&] { return b->GatedCount() > 0; }));
        keep(*b);
        return QxOwnedBuffer<QxProducerConsumer>(std::move(b));
    };
    const auto removePromptly = [&](QxOwnedBuffer<QxProducerConsumer>& b, const char* what) {
        const auto t0 = Clock::now();
        b.reset();
        EXPECT_LT(Clock::now() - t0, kRemovalBound) << what;
    };

    enum class Stage { Computing, ProducerUnderAComputation, WaitingForALock, WaitingForAnAnswer, Working, Spectrum };
    constexpr int kStages = 6;
    constexpr int kRounds = 36;
    const auto begin = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_LT(Clock::now() - begin, 60s) << "only " << round << " removals in a minute";
        switch (static_cast<Stage>(round % kStages)) {
            case Stage::Computing: {
                auto b = computing(&ramp);
                removePromptly(b, "computing");
                EXPECT_FALSE(all.back()->IsGone()) << "a computing worker keeps its buffer";
                break;
            }
            case Stage::ProducerUnderAComputation: {
                QxOwnedBuffer<QxProducerConsumer> producer =
                    std::make_unique<qxtest::CountingPCBuffer>(std::vector<IDirectTarnBuffer*>{&ramp});
                ASSERT_TRUE(qxtest::Settled(*producer));
                keep(*producer);
                const std::shared_ptr<QxBufferHandle> producerHandle = producer->GetHandle();
                auto consumer = computing(producer.get());
                removePromptly(consumer, "the consumer");
                removePromptly(producer, "the producer under a computation");
                EXPECT_FALSE(producerHandle->IsGone()) << "a producer still read goes only once read";
                break;
            }
            case Stage::WaitingForALock: {
                ASSERT_TRUE(locked.Lock(kQxLockExclusive, kWatchdog));
                QxOwnedBuffer<QxProducerConsumer> b =
                    std::make_unique<qxtest::CountingPCBuffer>(std::vector<IDirectTarnBuffer*>{&locked});
                keep(*b);
                ASSERT_TRUE(Eventually([&] { return static_cast<qxtest::CountingPCBuffer&>(*b).ComputeCount() > 0; }));
                removePromptly(b, "waiting for a lock");
                // Gone while the writer still keeps the lock.
                EXPECT_TRUE(Eventually([&] { return all.back()->IsGone(); }, kStopBound))
                    << "a stop ends the wait for a producer's lock";
                ASSERT_TRUE(locked.Unlock(kQxLockExclusive));
                break;
            }
            case Stage::WaitingForAnAnswer: {
                QxOwnedBuffer<QxProducerConsumer> b =
                    std::make_unique<qxtest::CountingPCBuffer>(std::vector<IDirectTarnBuffer*>{&silent});
                ASSERT_TRUE(qxtest::Settled(*b));
                b->RequestVersion(round + 1);
                ASSERT_TRUE(Eventually([&] { return silentControl.LastRequestedVersion() == round + 1; }));
                keep(*b);
                removePromptly(b, "waiting for an answer");
                EXPECT_TRUE(Eventually([&] { return all.back()->IsGone(); }, kStopBound))
                    << "a stop ends the wait for an answer";
                break;
            }
            case Stage::Working:
            case Stage::Spectrum: {
                QxOwnedBuffer<QxProducerConsumer> b;
                if (static_cast<Stage>(round % kStages) == Stage::Working) {
                    b = std::make_unique<qxtest::CountingPCBuffer>(std::vector<IDirectTarnBuffer*>{&card});
                } else {
                    auto spectrum = std::make_unique<QxFFTBuffer>();
                    ASSERT_EQ(spectrum->SetSize(1024), S_OK);
                    spectrum->SetSource(&card);
                    b = std::move(spectrum);
                }
                keep(*b);
                const std::int64_t seen = card.GetCurrentVersion();
                ASSERT_TRUE(Eventually([&] { return card.GetCurrentVersion() >= seen + 2; }));
                removePromptly(b, "working");
                break;
            }
        }
        // The computations handed over end a few rounds later, among others.
        if (gates.size() > 2)
            gates[gates.size() - 3]->set();
    }
    for (const auto& gate : gates)
        gate->set();
    EXPECT_TRUE(Eventually([&] {
        return std::all_of(all.begin(), all.end(), [](const auto& h) { return h->IsGone(); });
    })) << "a buffer handed over was never deleted";
}

TEST(DerivedThreads, TheEndOfTheProgramCanWaitForBuffersHandedToTheirWorkers)
{
    // A consumer still computing when it is removed goes with its worker, and
    // a producer it still reads goes after it: until both are gone the cards
    // must stay, so the wait says false; it says true once they are gone.
    qxtest::RampFileBuffer ramp(256, 1, 0, 0, false);
    QxOwnedBuffer<QxProducerConsumer> producer =
        std::make_unique<qxtest::CountingPCBuffer>(std::vector<IDirectTarnBuffer*>{&ramp});
    ASSERT_TRUE(qxtest::Settled(*producer));
    const std::shared_ptr<QxBufferHandle> producerHandle = producer->GetHandle();
    auto gate = qx::Event::create(qx::Event::Reset::Manual, false);
    struct Open {
        std::shared_ptr<qx::Event> gate;
        ~Open() { gate->set(); }
    } open{gate};
    auto consumer =
        std::make_unique<qxtest::CountingPCBuffer>(std::vector<IDirectTarnBuffer*>{producer.get()}, 0, false);
    consumer->SetComputeGate(gate);
    ASSERT_TRUE(consumer->StartWorker());
    ASSERT_TRUE(Eventually([&] { return consumer->GatedCount() > 0; }));
    const std::shared_ptr<QxBufferHandle> consumerHandle = consumer->GetHandle();
    QxOwnedBuffer<QxProducerConsumer> owned(std::move(consumer));
    owned.reset();
    producer.reset();

    EXPECT_FALSE(IDirectTarnBuffer::WaitHandedOverWithin(20ms)) << "a computing consumer is still going";
    EXPECT_FALSE(consumerHandle->IsGone());
    EXPECT_FALSE(producerHandle->IsGone());
    gate->set();
    EXPECT_TRUE(IDirectTarnBuffer::WaitHandedOverWithin(kWatchdog));
    EXPECT_TRUE(consumerHandle->IsGone());
    EXPECT_TRUE(producerHandle->IsGone());
}
