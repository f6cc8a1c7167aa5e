// Derived buffers over captures that take longer than a wait slice, pulled
// frame by frame as the display refresh pulls them (each shown buffer asked
// for the frame's version, all awaited together). A derived buffer that was
// changed (a restart of its average, another operation) computes at once
// from what its producers hold, but answers a frame only from its
// producers' data of that frame: the average adds every capture once, the
// math channel never completes a frame with the capture before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/signals/avgbuffer.h"
#include "app/signals/mathbuffer.h"
#include "tests/app/signals/support/pipeline_fakes.h"

using namespace std::chrono_literals;
using qxtest::CardLikeBuffer;
using qxtest::FakeCardControl;
using qxtest::kWatchdog;

namespace {

constexpr std::int32_t kDepth = 256;
constexpr std::int32_t kPre = 64;
// Two and a half wait slices from a request to its capture.
constexpr std::chrono::milliseconds kSlowCapture = qx::kWaitSlice * 5 / 2;

// One frame: every buffer asked for `frame`, then all their data-ready
// events awaited together (the refresh's order: the derived buffer first).
bool PullFrame(const std::vector<IDirectTarnBuffer*>& shown, std::int64_t frame)
{
    std::vector<qx::WaitablePtr> ready;
    for (IDirectTarnBuffer* b : shown)
        ready.push_back(b->RequestVersion(frame));
    if (!qx::waitAll(ready, kWatchdog).acquired())
        return false;
    for (IDirectTarnBuffer* b : shown)
        if (b->GetAnsweredVersion() != frame)
            return false;
    return true;
}

TEST(SlowCapture, ARestartedAverageAddsTheCaptureOfEveryFrame)
{
    FakeCardControl control(kDepth, kPre);
    control.SetAnswerDelay(1ms);
    CardLikeBuffer card(control);
    ASSERT_TRUE(PullFrame({&card}, 1));
    QxControlVertAvgInfo p;
    p.NumAcq = 1000;  // one block for the whole test: nothing is published
    p.Depth = 64;
    QxAvgBuffer average(&card, p);
    control.SetAnswerDelay(kSlowCapture);
    // The block of the given parameters, like a restart (the averaging
    // page's Reset), starts from the capture held then; each frame adds its
    // own.
    const struct {
        bool restart;
        std::uint32_t summed;
    } frames[] = {{false, 2}, {true, 2}, {false, 3}, {true, 2}, {false, 3}};
    std::int64_t frame = 1;
    for (const auto& f : frames) {
        ++frame;
        SCOPED_TRACE("frame " + std::to_string(frame));
        if (f.restart)
            average.RequestRestart();
        ASSERT_TRUE(PullFrame({&average, &card}, frame));
        EXPECT_EQ(card.GetCurrentVersion(), frame);
        EXPECT_EQ(average.GetSummedCount(), f.summed);
    }
    EXPECT_EQ(control.CaptureCount(), 6);
}

TEST(SlowCapture, AMathChannelGivenAnotherOperationShowsTheFramesCapture)
{
    FakeCardControl control(kDepth, kPre);
    control.SetAnswerDelay(1ms);
    CardLikeBuffer first(control);
    CardLikeBuffer second(control);
    QxMathBuffer math(QxMathBuffer::kSum, &first, &second);
    control.SetAnswerDelay(kSlowCapture);
    for (std::int64_t frame = 1; frame <= 4; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_TRUE(math.SelectOperation(frame % 2 ? QxMathBuffer::kDifference : QxMathBuffer::kSum));
        ASSERT_TRUE(PullFrame({&math, &first, &second}, frame));
        EXPECT_EQ(first.GetCurrentVersion(), frame);
        EXPECT_EQ(second.GetCurrentVersion(), frame);
        EXPECT_EQ(math.GetSourceStamps(), (std::vector<std::int64_t>{frame, frame}));
    }
    EXPECT_EQ(control.CaptureCount(), 4);
}

}  // namespace
