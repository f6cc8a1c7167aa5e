/*
 * Replaces the global allocation functions with malloc and free, and makes chosen allocations
 * fail. All the new forms end in the plain one, which checks a countdown for the calling thread
 * and then a size shared by all threads.
 */
#include "tests/support/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// The countdown is per thread, so allocations on other threads do not use it up.
thread_local int g_allocationsLeft = -1;
std::atomic<std::size_t> g_failSize{0};
std::atomic<std::int32_t> g_failedBySize{0};
}  // namespace

namespace qxtest {
void FailAfterAllocations(int n) { g_allocationsLeft = n; }
void FailAllocationsOfSize(std::size_t bytes) { g_failSize.store(bytes); }
std::int32_t FailedAllocationsOfSize() { return g_failedBySize.load(); }
}  // namespace qxtest

void* operator new(std::size_t n)
{
    // With a count of 2, two allocations bring it to 0 and the third throws. Resetting to -1 first
    // lets the next one succeed.
    if (g_allocationsLeft == 0) {
        g_allocationsLeft = -1;
        throw std::bad_alloc();
    }
    if (g_allocationsLeft > 0)
        --g_allocationsLeft;
    if (n != 0 && n == g_failSize.load(std::memory_order_relaxed)) {
        g_failedBySize.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like a failure.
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
