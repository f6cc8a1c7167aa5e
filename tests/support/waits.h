#pragma once
// What a test waits for, and the bounds that only tell an end from a hang.
//
// A test never measures how fast something is: it checks the event it waits
// for (a flag, a count, a thread that ended), or that a thread never waited
// out a whole slice (qx::WaitWatch). Wall-clock limits here are failure
// bounds, far above what a loaded two-core machine under ThreadSanitizer
// needs, so that a hang fails the test instead of hanging it.
#include <chrono>

#include "platform/sync/sync.h"

namespace qxtest {

// Failure bound of waits that are expected to end; never a pacing delay.
inline constexpr std::chrono::seconds kWatchdog{10};

// How long a stop may take to end a worker that waits in slices: it sees the
// stop at its next slice at the latest. The bound only tells that from a
// worker that ignores the stop and waits without limit; it is ten slices so
// that a starved thread on a loaded machine still meets it.
inline constexpr std::chrono::milliseconds kStopBound = 10 * qx::kWaitSlice;

// Whether no blocking wait of the watched thread reached one slice: it never
// sat out a slice on something another thread held, and never hung.
inline bool NoWaitReachedASlice(const qx::WaitWatch& watch) { return watch.longest() < qx::kWaitSlice; }

// The overall safety bound of a stress loop that runs a count of rounds: the
// count is what the test asks for; the bound only ends a loop that hangs, well
// inside the test's own time-out.
class StressBound {
public:
    using Clock = std::chrono::steady_clock;
    explicit StressBound(std::chrono::seconds limit = std::chrono::seconds(60)) : m_end(Clock::now() + limit) {}
    bool passed() const { return Clock::now() > m_end; }

private:
    Clock::time_point m_end;
};

}  // namespace qxtest
