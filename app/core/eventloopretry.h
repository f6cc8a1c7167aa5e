#pragma once
// A GUI-thread edit that meets a buffer's lock held by a worker is not
// waited for: the lock is tried for a few milliseconds, and on failure the
// edit keeps its values and runs again from the event loop.
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

// How long a GUI-thread edit tries a buffer's lock before it retries later.
inline constexpr std::chrono::milliseconds kQxGuiLockTry{5};

// Runs `retry` once from the event loop of the thread that schedules it,
// however often it was scheduled meanwhile. The timer is made on the first
// Schedule. Not copyable; the retry never runs after destruction.
class QxEventLoopRetry {
public:
    explicit QxEventLoopRetry(std::function<void()> retry);
    ~QxEventLoopRetry();
    QxEventLoopRetry(const QxEventLoopRetry&) = delete;
    QxEventLoopRetry& operator=(const QxEventLoopRetry&) = delete;

    void Schedule();
    void Cancel();
    bool IsPending() const;

private:
    std::function<void()> m_retry;
    std::unique_ptr<QTimer> m_timer;
};
