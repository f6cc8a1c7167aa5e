// Running out of memory for the record-address tables of a multiple-record
// capture: the preparation fails and is reported, no capture starts, and the
// next capture plans again. Allocations of one chosen size fail while armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "app/core/helpers.h"
#include "app/res/resource_ids.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/support/failing_new.h"

using qxtest::ConsumerThread;
using qxtest::FakeCard;
using qxtest::ScriptedDriver;

TEST(RecordTables, AnAllocationFailureFailsThePreparationReportedAndTheNextCapturePlansAgain)
{
    // A record count within the card's memory, whose tables are of a size
    // nothing else of a capture allocates.
    constexpr std::int32_t kRecords = 997;
    qxtest::SetRigApplication(false);
    std::atomic<std::int32_t> told{0};
    SetHelperMessageSink([&](std::int32_t id, const std::string&) { told.store(id); });
    ScriptedDriver driver{1, 1 << 16};
    driver.SetRecordsFitting(kRecords);
    FakeCard card{1};
    IDirectQuillscanControl& c = card.BuildControl();
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    d.multiple_record = 1;
    d.trigger_depth = 16;
    c.SetControlDesc(&d);
    c.SetPreTriggerSize(0);
    c.SetAcqNum(kRecords);
    ASSERT_EQ(c.GetAcq(), kRecords);
    c.StartThread();
    ConsumerThread consumer({c.GetChannelBuffer(0)});
    auto oneShot = [&] {
        c.ResetRequestAbort();
        c.SetContinuousMode(0);
        c._SetTriggerTimeout(0xFFFFFFFF);
        c.__GetPerformAcqEvent()->set();
        c.__GetDataReadyEvent()->reset();
    };

    qxtest::FailAllocationsOfSize(kRecords * sizeof(std::uint32_t));
    oneShot();
    consumer.RequestFrame();
    const bool answered = consumer.WaitForFrames(1);
    qxtest::FailAllocationsOfSize(0);
    ASSERT_TRUE(answered);
    EXPECT_GT(qxtest::FailedAllocationsOfSize(), 0);
    EXPECT_EQ(driver.StartCount(), 0);
    EXPECT_EQ(told.load(), std::int32_t(IDS_OUT_OF_MEMORY));
    EXPECT_EQ(c.GetTriggerState() & Configured, 0u);

    oneShot();
    consumer.RequestFrame();
    ASSERT_TRUE(consumer.WaitForFrames(2));
    EXPECT_EQ(driver.StartCount(), 1);
    EXPECT_EQ(c.GetTriggerState() & Configured, Configured);
    EXPECT_EQ(c.GetCapturedRecordCount(), kRecords);
    c.StopControlThread();
    SetHelperMessageSink(nullptr);
}
