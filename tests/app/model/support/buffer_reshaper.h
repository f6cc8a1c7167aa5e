#pragma once
// A worker's part in a test: a thread that takes a buffer's lock exclusively,
// gives the buffer's data a new shape (more records or samples: the data
// block moves, the old one is unmapped) as the first transfer after a
// change of depth or record count does, and holds the lock until the test
// lets it go. Whatever the GUI thread does meanwhile must not read the old
// block, nor wait for the lock without bound.
#include <functional>
#include <future>
#include <thread>

#include "app/signals/directbuffer.h"
#include "tests/support/waits.h"

namespace qxtest {

class BufferReshaper {
public:
    // `reshape` runs on the thread with the lock held (e.g. put_Records(16)).
    BufferReshaper(IDirectQuillscanBuffer* buffer, std::function<void(ITarnBuffer&)> reshape)
    {
        std::future<void> release = m_release.get_future();
        std::promise<bool> holding;
        std::future<bool> held = holding.get_future();
        m_thread = std::thread([buffer, reshape = std::move(reshape), release = std::move(release),
                                holding = std::move(holding)]() mutable {
            if (!buffer->Lock(kQxLockExclusive, kWatchdog)) {
                holding.set_value(false);
                return;
            }
            if (ITarnBuffer* object = buffer->GetBufferObject())
                reshape(*object);
            buffer->RefreshDataPointers();
            holding.set_value(true);
            release.wait_for(kWatchdog);
            buffer->Unlock(kQxLockExclusive);
        });
        m_holding = held.wait_for(kWatchdog) == std::future_status::ready && held.get();
    }
    // Lets the lock go and waits for the thread.
    ~BufferReshaper() { Release(); }
    BufferReshaper(const BufferReshaper&) = delete;
    BufferReshaper& operator=(const BufferReshaper&) = delete;

    // Whether the thread holds the reshaped buffer.
    bool Holding() const { return m_holding; }
    void Release()
    {
        if (!m_thread.joinable())
            return;
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_release;
    std::thread m_thread;
    bool m_holding = false;
};

}  // namespace qxtest
