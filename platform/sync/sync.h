#pragma once
// Kernel-style synchronisation objects: events, recursive mutexes,
// semaphores and threads that can all be waited on, alone or in sets,
// with a time-out.
//
// Every waitable object is created through its `create` function and held
// by std::shared_ptr: a waiter keeps its own reference for the duration of
// the wait, so dropping ("closing") an object never leaves a waiter on freed
// memory. All waitable state is guarded by one process-wide lock, which is
// what makes waitAll atomic.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qx {

// Time-out that never expires.
inline constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();
// The slice length of the usual "wait, then look at the stop request" loop.
inline constexpr std::chrono::milliseconds kWaitSlice{200};

struct WaitResult {
    enum class Status : std::uint8_t {
        Signaled,   // object `index` was signalled and has been acquired
        Abandoned,  // mutex `index` was acquired; its previous owner ended
                    // without releasing it (the data it guards may be torn)
        Timeout,    // nothing was acquired
        Stopped,    // sliced waits only: the stop request ended the wait
        Failed      // bad arguments (empty set, null object, duplicate in a
                    // wait-all set); nothing was acquired
    };
    Status status = Status::Failed;
    std::size_t index = 0;

    bool acquired() const { return status == Status::Signaled || status == Status::Abandoned; }
    explicit operator bool() const { return acquired(); }
    bool timedOut() const { return status == Status::Timeout; }
};

class Waitable;
using WaitablePtr = std::shared_ptr<Waitable>;

// Base of everything that can be waited on. Not copyable or movable.
class Waitable : public std::enable_shared_from_this<Waitable> {
public:
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;
    virtual ~Waitable();

    // Waits until the object is signalled and acquires it (an auto-reset
    // event is reset, a semaphore count taken, a mutex owned).
    // A zero time-out only tests.
    WaitResult wait(std::chrono::milliseconds timeout = kInfinite);
    // Acquires the object when it is signalled now.
    bool tryWait() { return wait(std::chrono::milliseconds::zero()).acquired(); }
    // Threads blocked on this object right now (a thread waiting on a set
    // counts once per entry of the set). Lets a caller know that waiters have
    // arrived before it signals, without sleeping.
    std::size_t waiterCount() const;

protected:
    Waitable();

private:
    friend struct WaitCore;
    // Both are called with the process-wide lock held, by the waiting thread.
    virtual bool readyFor(std::thread::id self) const = 0;
    // Returns true when the acquisition is of an abandoned mutex.
    virtual bool acquireFor(std::thread::id self) = 0;

    std::vector<void*> waiters_;  // registered waiters, guarded by the lock
};

// Waits until any object of the set is signalled. Acquires exactly one
// object: the signalled one with the lowest index, which is reported.
WaitResult waitAny(std::span<const WaitablePtr> objects, std::chrono::milliseconds timeout = kInfinite);
WaitResult waitAny(std::initializer_list<WaitablePtr> objects, std::chrono::milliseconds timeout = kInfinite);

// As waitAny, with a time-out finer than a millisecond (the short pauses of
// a polling loop). A time-out of zero or less only tests.
WaitResult waitAnyFor(std::span<const WaitablePtr> objects, std::chrono::microseconds timeout);

// Waits until all objects of the set are signalled at the same moment and
// acquires them all in one step; until then nothing is acquired. Reports
// index 0, or the lowest index of an abandoned mutex among them.
// The same object twice in the set is an error.
WaitResult waitAll(std::span<const WaitablePtr> objects, std::chrono::milliseconds timeout = kInfinite);
WaitResult waitAll(std::initializer_list<WaitablePtr> objects, std::chrono::milliseconds timeout = kInfinite);

// ---------------------------------------------------------------------------
class Event final : public Waitable {
    struct Key {};

public:
    enum class Reset : std::uint8_t { Manual, Auto };

    static std::shared_ptr<Event> create(Reset mode, bool initiallySet = false);
    Event(Key, Reset mode, bool initiallySet);

    // Signals the event. A manual-reset event stays signalled and releases
    // every waiter; an auto-reset event releases exactly one waiter and
    // returns to unsignalled (or stays signalled until a waiter comes).
    void set();
    void reset();
    // Tests the state without acquiring (an auto-reset event stays set).
    bool isSet() const;
    Reset mode() const { return mode_; }

private:
    bool readyFor(std::thread::id) const override;
    bool acquireFor(std::thread::id) override;

    const Reset mode_;
    bool set_;
};

// ---------------------------------------------------------------------------
// Recursive mutex that knows its owner thread. The owner may lock it again
// (each lock needs its own unlock); any other thread waits. When the owner
// thread ends while holding it, the next waiter gets it as Abandoned.
class Mutex final : public Waitable {
    struct Key {};

public:
    static std::shared_ptr<Mutex> create(bool initiallyOwned = false);
    Mutex(Key, bool initiallyOwned);

    // Same as wait(): acquires ownership (again).
    WaitResult lock(std::chrono::milliseconds timeout = kInfinite) { return wait(timeout); }
    bool tryLock() { return tryWait(); }
    // Gives up one level of ownership. Returns false, changing nothing, when
    // the calling thread is not the owner.
    bool unlock();
    bool isOwnedByCurrentThread() const;
    // Lock depth of the owner (0 when free).
    std::uint32_t lockCount() const;

private:
    bool readyFor(std::thread::id self) const override;
    bool acquireFor(std::thread::id self) override;
    friend struct OwnedMutexes;
    void abandonLocked();

    std::thread::id owner_{};
    std::uint32_t count_ = 0;
    bool abandoned_ = false;
};

// Scoped ownership of a Mutex with a time-out: check owns() before use.
class MutexLock {
public:
    explicit MutexLock(std::shared_ptr<Mutex> mutex, std::chrono::milliseconds timeout = kInfinite);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    bool owns() const { return owns_; }
    explicit operator bool() const { return owns_; }
    WaitResult result() const { return result_; }
    void unlock();

private:
    std::shared_ptr<Mutex> mutex_;
    WaitResult result_;
    bool owns_ = false;
};

// ---------------------------------------------------------------------------
class Semaphore final : public Waitable {
    struct Key {};

public:
    // Throws std::invalid_argument unless 0 <= initial <= maximum and maximum > 0.
    static std::shared_ptr<Semaphore> create(std::int32_t initial, std::int32_t maximum);
    Semaphore(Key, std::int32_t initial, std::int32_t maximum);

    // Adds `count` (> 0). Fails, changing nothing, when the count would pass
    // the maximum. `previous` receives the count before the call on success.
    bool release(std::int32_t count = 1, std::int32_t* previous = nullptr);
    std::int32_t count() const;
    std::int32_t maximum() const { return max_; }

private:
    bool readyFor(std::thread::id) const override;
    bool acquireFor(std::thread::id) override;

    std::int32_t count_;
    const std::int32_t max_;
};

// ---------------------------------------------------------------------------
// Named objects: one registry of names per process. Creating a name that
// exists returns the existing object (its creation arguments are then
// ignored; `alreadyExisted` tells) unless it is of another kind, which
// fails with nullptr. A name lives while any reference to its object does.
// Opening fails with nullptr when the name does not exist. Names are
// case-sensitive; an empty name creates an unnamed object.
std::shared_ptr<Mutex> createNamedMutex(std::string_view name, bool initiallyOwned = false,
                                        bool* alreadyExisted = nullptr);
std::shared_ptr<Event> createNamedEvent(std::string_view name, Event::Reset mode, bool initiallySet = false,
                                        bool* alreadyExisted = nullptr);
std::shared_ptr<Semaphore> createNamedSemaphore(std::string_view name, std::int32_t initial, std::int32_t maximum,
                                                bool* alreadyExisted = nullptr);
std::shared_ptr<Mutex> openNamedMutex(std::string_view name);
std::shared_ptr<Event> openNamedEvent(std::string_view name);
std::shared_ptr<Semaphore> openNamedSemaphore(std::string_view name);

// ---------------------------------------------------------------------------
enum class ThreadPriority : std::int8_t { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// A thread that is signalled (for waits) once its body has returned.
// Dropping the last reference neither stops nor waits for a running thread;
// it ends on its own. Call join() to wait for it and reclaim it.
class Thread final : public Waitable {
    struct Key {};

public:
    // Starts `body` at the given priority (best effort: a priority the
    // system refuses, e.g. raising without privileges, is left at normal).
    static std::shared_ptr<Thread> start(std::function<void()> body, ThreadPriority priority = ThreadPriority::Normal,
                                         std::string name = {});
    Thread(Key);
    ~Thread() override;

    // Waits for the body to return and joins the thread. False on time-out.
    // Joining from the thread itself fails.
    bool join(std::chrono::milliseconds timeout = kInfinite);
    bool finished() const;
    std::thread::id id() const;
    // Kernel thread number (what a debugger shows); 0 before the body runs.
    std::uint32_t systemId() const;
    // Best effort; false when the system refused (the old priority stays).
    bool setPriority(ThreadPriority priority);
    ThreadPriority priority() const;

private:
    bool readyFor(std::thread::id) const override;
    bool acquireFor(std::thread::id) override;

    std::thread thread_;
    std::thread::id id_{};
    std::mutex joinLock_;
    bool finished_ = false;
    std::uint32_t systemId_ = 0;
    ThreadPriority priority_ = ThreadPriority::Normal;
};

// Kernel thread number of the calling thread.
std::uint32_t currentThreadNumber();
// Sets the calling thread's priority, best effort. False when refused.
bool setCurrentThreadPriority(ThreadPriority priority);

// ---------------------------------------------------------------------------
// Diagnostics: the longest blocking wait of one thread (any wait on the
// objects above, alone or in sets, mutexes included), for tests and
// benchmarks that check a thread which must never wait long, such as the
// GUI thread. One watch at a time, installed for its lifetime; waits that
// end at once (zero time-out, or the objects were ready) do not count.
class WaitWatch {
public:
    explicit WaitWatch(std::thread::id thread = std::this_thread::get_id());
    ~WaitWatch();
    WaitWatch(const WaitWatch&) = delete;
    WaitWatch& operator=(const WaitWatch&) = delete;

    // The longest blocking wait since the start (or the last reset).
    std::chrono::nanoseconds longest() const;
    // Blocking waits counted since then.
    std::uint64_t count() const;
    void reset();
};

// ---------------------------------------------------------------------------
// Light-weight recursive lock for code paths that never wait with a
// time-out or in sets; use with std::lock_guard / std::unique_lock.
using CriticalSection = std::recursive_mutex;

// ---------------------------------------------------------------------------
// The stop-aware wait: waits for any (or all) of `objects` in slices of
// `slice`, and between slices ends with Status::Stopped when `stop` is set
// (tested, never consumed) or `stopRequested` returns true. Both stop
// conditions are also tested before the first slice, so a stop that is
// already requested never acquires anything. `timeout` bounds the whole wait.
// `stop` and `stopRequested` may be empty.
enum class WaitMode : std::uint8_t { Any, All };
WaitResult waitSliced(WaitMode mode, std::span<const WaitablePtr> objects, const std::shared_ptr<Event>& stop,
                      std::chrono::milliseconds timeout = kInfinite, const std::function<bool()>& stopRequested = {},
                      std::chrono::milliseconds slice = kWaitSlice);
// One object.
WaitResult waitSliced(const WaitablePtr& object, const std::shared_ptr<Event>& stop,
                      std::chrono::milliseconds timeout = kInfinite, const std::function<bool()>& stopRequested = {},
                      std::chrono::milliseconds slice = kWaitSlice);

// As waitAll, ended at once by `stop` (an event that is tested, never
// consumed): Status::Stopped, nothing acquired, when `stop` is set before
// or while the objects are waited for; a stop that is set already wins over
// objects that are ready. The same stop-aware wait as waitSliced with
// WaitMode::All, without slices: the thread sleeps until one of them
// changes. A null `stop` makes it a plain waitAll.
WaitResult waitAllUnlessStopped(std::span<const WaitablePtr> objects, const std::shared_ptr<Event>& stop,
                                std::chrono::milliseconds timeout = kInfinite);

}  // namespace qx
