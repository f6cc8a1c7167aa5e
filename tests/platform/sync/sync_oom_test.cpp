// Running out of memory inside a wait: replaces the global allocation
// functions, so it is an executable of its own.
#include "platform/sync/sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

using namespace std::chrono_literals;

namespace {
// Allocations of this thread left before the next one fails; -1: none fails.
thread_local int g_allocationsLeft = -1;
}  // namespace

void* operator new(std::size_t n)
{
    if (g_allocationsLeft == 0) {
        g_allocationsLeft = -1;
        throw std::bad_alloc();
    }
    if (g_allocationsLeft > 0)
        --g_allocationsLeft;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
        g_allocationsLeft = k;
        try {
            EXPECT_EQ(qx::waitAny({a, b}, 1ms).status, qx::WaitResult::Status::Timeout);
            completed = true;
        } catch (const std::bad_alloc&) {}
        g_allocationsLeft = -1;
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
