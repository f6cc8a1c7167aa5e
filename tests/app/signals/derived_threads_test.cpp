// The derived buffers on their workers: a chain card -> math -> average ->
// spectrum answering every frame, and math buffers that are stopped in the
// middle of a long correlation or while they wait for another one.
#include <gtest/gtest.h>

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
