// Card settings edited on the user-interface thread while the system's
// acquisition thread captures without pause: the values the control reads
// of the card (sample period, skip count, SuperRes pair) and the locked
// edits meet there. Bounded in time; no Qt in any thread.
#include <gtest/gtest.h>

#include <chrono>

#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/support/waits.h"

namespace {

TEST(CardStress, EditsWhileTheAcquisitionThreadCaptures)
{
    qxtest::SetRigApplication(false);
    qxtest::ScriptedDriver driver(2, 4096);
    driver.SetBoardType(0x1006);
    driver.SetLogging(false);
    QxCommandLineInfo commandLine;
    std::int32_t board = 1;
    QxCard card(board, 1, commandLine, nullptr);
    ASSERT_TRUE(card.IsValid());
    IDirectQuillscanControl& control = *card.GetControl();
    control.SetContinuousMode(1);
    control.StartThread();

    std::vector<IDirectTarnBuffer*> buffers;
    for (const auto& c : card.GetChannels())
        buffers.push_back(c->GetBuffer());
    qxtest::ConsumerThread consumer(buffers);
    consumer.SetContinuous(true);

    const qxtest::StressBound bound;
    constexpr int kRounds = 400;
    int round = 0;
    QxChannel& ch = *card.GetChannels()[0];
    while (round < kRounds) {
        ASSERT_FALSE(bound.passed()) << "only " << round << " rounds";
        ++round;
        card.SetSuperRes((round & 1) != 0, (round & 1) ? 4u : 1u);
        card.SelectSampleRate(3 + (round % 8), false);
        card.SetPostTriggerDepth(256 + 64 * (round % 8));
        card.SetPreTriggerDepth(64 * (round % 3));
        ch.SelectRange(round % 6);
        card.GetTriggers()[0]->SetLevel(100 + round % 50);
    }
    consumer.SetContinuous(false);
    // One frame more after the edits (an idle consumer is asked for it).
    const std::int64_t done = consumer.FramesDone();
    consumer.RequestFrame();
    EXPECT_TRUE(consumer.WaitForFrames(done + 1, std::chrono::seconds(10)));
    EXPECT_EQ(consumer.FramesLost(), 0);
    // Every edit gave the configuration mutex back; the acquisition thread
    // takes it for each capture, so look once it has stopped.
    control.StopControlThread();
    EXPECT_EQ(control.__GetConfigMutex()->lockCount(), 0u);
}

}  // namespace
