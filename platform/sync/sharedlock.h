#pragma once
// A shared/exclusive lock that a stop request ends: the lock of every signal
// buffer and the card control's capture-data lock.
//
// It is built from the waitable objects of sync.h: a recursive mutex, a
// manual-reset "no readers" event (set while nobody holds the lock shared)
// and a reader count, plus a stop event that the owner passes in.
//
//  * Shared: wait for the stop event or the mutex, whichever comes first.
//    Only getting the mutex succeeds; then the reader is counted, "no
//    readers" is reset and the mutex released again. A reader holds no mutex
//    while it reads. While the stop event is set, shared takes fail at once.
//  * Exclusive: wait for the mutex and "no readers" together, in slices of
//    qx::kWaitSlice; the wait ends as soon as the stop event is seen set
//    (before the first slice or between two). On success the mutex stays
//    held until unlockExclusive().
//
// What follows from that, and what callers rely on:
//  * Reader preference. A waiting writer holds nothing, so new readers keep
//    entering, and a thread that already reads may take the lock shared
//    again while a writer waits (no deadlock).
//  * The exclusive lock belongs to the thread that took it. That thread may
//    take it again, exclusive or shared, and every take needs its own unlock.
//    Another thread's unlockExclusive() fails and changes nothing.
//  * The reader count is not per thread: a shared unlock with no reader
//    counted fails and changes nothing (the count never goes below zero).
//  * A thread that ends while holding the lock exclusively abandons its
//    mutex. The take that meets the abandoned mutex fails, because the
//    guarded data may be torn, and hands the mutex on; later takes succeed.
//    (A shared unlock that meets it still uncounts its reader.)
//  * Resetting the stop event (a restarted worker) makes the lock usable
//    again: the lock keeps the event object it was given, never a copy of
//    its state.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/sync/sync.h"

namespace qx {

class SharedExclusiveLock {
public:
    // `stop` may be null: then nothing but a time-out ends a wait.
    explicit SharedExclusiveLock(std::shared_ptr<Event> stop);
    SharedExclusiveLock(const SharedExclusiveLock&) = delete;
    SharedExclusiveLock& operator=(const SharedExclusiveLock&) = delete;

    // False when the stop event is set, the time-out expired or the mutex
    // was abandoned; nothing is held then.
    bool lockShared(std::chrono::milliseconds timeout = kInfinite);
    bool lockExclusive(std::chrono::milliseconds timeout = kInfinite);
    // Waits without limit for the mutex, uncounts the reader and sets "no
    // readers" when it was the last one.
    bool unlockShared();
    // Gives up one level of the caller's exclusive ownership.
    bool unlockExclusive();

    // Waits until nobody holds the lock, shared or exclusively, whatever
    // the stop event, and takes nothing: for an owner about to free what
    // the lock guards, who makes sure that nobody takes it again. False on
    // time-out.
    bool waitUnused(std::chrono::milliseconds timeout);

    std::int32_t readerCount() const;
    bool ownedExclusivelyByCurrentThread() const { return mutex_->isOwnedByCurrentThread(); }
    const std::shared_ptr<Event>& stopEvent() const { return stop_; }
    // The "no readers" event (set while the reader count is 0), for waits
    // that must include it.
    const std::shared_ptr<Event>& noReadersEvent() const { return noReaders_; }

private:
    const std::shared_ptr<Event> stop_;
    const std::shared_ptr<Mutex> mutex_;
    const std::shared_ptr<Event> noReaders_;
    std::atomic<std::int32_t> readers_{0};  // changed only with mutex_ held
};

}  // namespace qx
