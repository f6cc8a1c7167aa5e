// Running out of memory inside a wait: allocations fail on request, so it
// is an executable of its own.
#include "platform/sync/sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tests/support/failing_new.h"

using namespace std::chrono_literals;

namespace {

// A wait on two objects whose registration runs out of memory at each of its
// allocations in turn: whatever failed, no object keeps the waiter (a
// pointer into the ended wait's frame, which a later signal would use).
TEST(SyncWaitOutOfMemory, AFailedWaitLeavesNoWaiterRegistered)
{
    bool completed = false;
    for (int k = 0; k < 16 && !completed; ++k) {
        SCOPED_TRACE(k);
        auto a = qx::Event::create(qx::Event::Reset::Auto);
        auto b = qx::Event::create(qx::Event::Reset::Auto);
        // A wait that timed out leaves room for one waiter on `a`, so that
        // registering there needs no memory and the failure comes after it.
        ASSERT_EQ(a->wait(1ms).status, qx::WaitResult::Status::Timeout);
        qxtest::FailAfterAllocations(k);
        try {
            EXPECT_EQ(qx::waitAny({a, b}, 1ms).status, qx::WaitResult::Status::Timeout);
            completed = true;
        } catch (const std::bad_alloc&) {}
        qxtest::FailAfterAllocations(-1);
        EXPECT_EQ(a->waiterCount(), 0u);
        EXPECT_EQ(b->waiterCount(), 0u);
        // Both still work.
        a->set();
        b->set();
        EXPECT_EQ(qx::waitAll({a, b}, 0ms).status, qx::WaitResult::Status::Signaled);
    }
    EXPECT_TRUE(completed);
}

}  // namespace
