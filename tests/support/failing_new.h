#pragma once
// Allocations that fail on request. A test program that links qx_failing_new
// gets global allocation functions of its own (plain, array and nothrow
// forms) that throw std::bad_alloc, or answer null, when told to.
#include <cstddef>
#include <cstdint>

namespace qxtest {

// This thread's allocation after `n` more succeeds fails once (0: the next
// one); -1 fails none.
void FailAfterAllocations(int n);

// While `bytes` is not 0, every allocation of exactly that many bytes fails,
// on every thread.
void FailAllocationsOfSize(std::size_t bytes);

// Allocations failed by size so far.
std::int32_t FailedAllocationsOfSize();

}  // namespace qxtest
