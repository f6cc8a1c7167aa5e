#pragma once
// A buffer's lock held exclusively by a thread of its own, as a worker in
// the middle of a transfer holds it: taken before the constructor returns,
// given back by Release() (or at the end of the object's life).
#include <future>
#include <thread>

#include "app/signals/cardcontrol.h"

namespace qxtest {

template <class Buffer>
class HeldExclusiveLock {
public:
    explicit HeldExclusiveLock(Buffer& buffer)
        : m_holder([this, &buffer] {
              buffer.Lock(kQxLockExclusive, qx::kInfinite);
              m_held.set_value();
              m_release.get_future().wait();
              buffer.Unlock(kQxLockExclusive);
          })
    {
        m_held.get_future().wait();
    }
    ~HeldExclusiveLock() { Release(); }
    HeldExclusiveLock(const HeldExclusiveLock&) = delete;
    HeldExclusiveLock& operator=(const HeldExclusiveLock&) = delete;

    // Gives the lock back and waits until the holder let go of it.
    void Release()
    {
        if (!m_holder.joinable())
            return;
        m_release.set_value();
        m_holder.join();
    }

private:
    std::promise<void> m_held;
    std::promise<void> m_release;
    std::thread m_holder;  // last: it uses the promises
};

}  // namespace qxtest
