#include "platform/sync/sharedlock.h"

#include <array>

namespace qx {

SharedExclusiveLock::SharedExclusiveLock(std::shared_ptr<Event> stop)
    : stop_(std::move(stop)), mutex_(Mutex::create()), noReaders_(Event::create(Event::Reset::Manual, true))
{}

bool SharedExclusiveLock::lockShared(std::chrono::milliseconds timeout)
{
    WaitResult r;
    std::size_t mutexIndex = 0;
    if (stop_) {
        // The stop event first: while it is set it wins, and nothing is taken.
        const std::array<WaitablePtr, 2> set{stop_, mutex_};
        r = waitAny(set, timeout);
        mutexIndex = 1;
    } else {
        r = mutex_->lock(timeout);
    }
    if (r.index != mutexIndex || !r.acquired())
        return false;
    if (r.status == WaitResult::Status::Abandoned) {
        mutex_->unlock();
        return false;
    }
    readers_.fetch_add(1, std::memory_order_relaxed);
    noReaders_->reset();
    mutex_->unlock();
    return true;
}

bool SharedExclusiveLock::lockExclusive(std::chrono::milliseconds timeout)
{
    const std::array<WaitablePtr, 2> set{mutex_, noReaders_};
    const WaitResult r = waitSliced(WaitMode::All, set, stop_, timeout);
    if (r.status == WaitResult::Status::Signaled)
        return true;
    if (r.status == WaitResult::Status::Abandoned)
        mutex_->unlock();
    return false;
}

bool SharedExclusiveLock::unlockShared()
{
    if (!mutex_->lock().acquired())
        return false;
    bool counted = readers_.load(std::memory_order_relaxed) > 0;
    if (counted && readers_.fetch_sub(1, std::memory_order_relaxed) == 1)
        noReaders_->set();
    mutex_->unlock();
    return counted;
}

bool SharedExclusiveLock::unlockExclusive() { return mutex_->unlock(); }

bool SharedExclusiveLock::waitUnused(std::chrono::milliseconds timeout)
{
    // Taking the mutex with "no readers" also waits out a last reader that
    // is still leaving (it sets "no readers" before it lets the mutex go).
    const std::array<WaitablePtr, 2> set{mutex_, noReaders_};
    const WaitResult r = waitAll(set, timeout);
    if (!r.acquired())
        return false;
    mutex_->unlock();
    return true;
}

std::int32_t SharedExclusiveLock::readerCount() const { return readers_.load(std::memory_order_relaxed); }

}  // namespace qx
