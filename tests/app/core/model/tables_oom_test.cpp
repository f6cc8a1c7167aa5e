// Running out of memory for the record-address tables of a multiple-record
// capture: the preparation fails and is reported, no capture starts, and the
// next capture plans again. This program replaces the global allocation
// functions so that allocations of one chosen size fail while armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "app/core/helpers.h"
#include "app/res/resource_ids.h"
#include "tests/app/core/model/support/capture_rig.h"

namespace {
// While not 0, every allocation of exactly this many bytes fails.
std::atomic<std::size_t> g_failSize{0};
std::atomic<std::int32_t> g_failed{0};
}  // namespace

void* operator new(std::size_t n)
{
    if (n != 0 && n == g_failSize.load(std::memory_order_relaxed)) {
        g_failed.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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

    g_failSize.store(kRecords * sizeof(std::uint32_t));
    oneShot();
    consumer.RequestFrame();
    const bool answered = consumer.WaitForFrames(1);
    g_failSize.store(0);
    ASSERT_TRUE(answered);
    EXPECT_GT(g_failed.load(), 0);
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
