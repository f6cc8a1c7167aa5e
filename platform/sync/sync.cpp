/*
 * Implements events, recursive mutexes, semaphores and threads as objects that a call can wait on
 * singly, as any of a set or as all of a set. Each kind supplies readyFor, which tests its state,
 * and acquireFor, which consumes it; WaitCore calls both under one process-wide lock, so a set is
 * taken whole or not at all. A thread that must block registers a Waiter with its objects, and a
 * change that can make an object ready wakes the registered waiters to test again. Named objects
 * are found through a separate registry of weak references.
 */
#include "platform/sync/sync.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <stdexcept>

namespace qx {

namespace {

// The one lock behind every waitable's state. Never destroyed, so that
// thread-exit handlers running late in process shutdown can still use it.
std::mutex& stateLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// One blocked thread: registered with every object it waits on; a state
// change of any of them wakes it to re-check.
struct Waiter {
    std::condition_variable cv;
};

// Must be called with the state lock held: a Waiter lives on its blocked thread's stack and leaves
// the lists under that lock, so the pointers stay valid for the whole loop.
void notifyWaiters(const std::vector<void*>& waiters)
{
    for (void* w : waiters)
        static_cast<Waiter*>(w)->cv.notify_all();
}

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(std::chrono::milliseconds timeout)
{
    if (timeout == kInfinite)
        return Clock::time_point::max();
    if (timeout.count() <= 0)
        return Clock::now();
    auto now = Clock::now();
    // The room left on the clock is measured first because now + timeout would overflow for a huge
    // timeout. Such a timeout becomes time_point::max(), which the wait loop treats as no limit.
    auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return timeout >= room ? Clock::time_point::max() : now + timeout;
}

// The thread a WaitWatch watches (none: the default id) and what it saw.
std::atomic<std::thread::id> gWatched{};
std::atomic<std::int64_t> gLongestWaitNs{0};
std::atomic<std::uint64_t> gWaitCount{0};

// Measures one blocking wait of the watched thread.
class WaitTiming {
public:
    // The watched thread is compared once, here, so a watch that begins or ends during a wait does
    // not change whether that wait is counted. m_begin depends on m_on, which must therefore stay
    // declared before it.
    explicit WaitTiming(std::thread::id self)
        : m_on(gWatched.load(std::memory_order_relaxed) == self), m_begin(m_on ? Clock::now() : Clock::time_point{})
    {}
    ~WaitTiming()
    {
        if (!m_on)
            return;
        const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_begin).count();
        gWaitCount.fetch_add(1, std::memory_order_relaxed);
        std::int64_t seen = gLongestWaitNs.load(std::memory_order_relaxed);
        // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop ends
        // as soon as another value is at least as large: with 5 ms stored, a wait of 3 ms changes
        // nothing and one of 8 ms replaces it.
        while (ns > seen && !gLongestWaitNs.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {}
    }
    WaitTiming(const WaitTiming&) = delete;
    WaitTiming& operator=(const WaitTiming&) = delete;

private:
    const bool m_on;
    const Clock::time_point m_begin;
};

}  // namespace

WaitWatch::WaitWatch(std::thread::id thread)
{
    // The figures are cleared before the thread is published, so its first waits are not wiped.
    // They are process-wide: a later WaitWatch takes over the watching and starts them again from
    // zero.
    reset();
    gWatched.store(thread);
}

WaitWatch::~WaitWatch() { gWatched.store(std::thread::id{}); }

std::chrono::nanoseconds WaitWatch::longest() const { return std::chrono::nanoseconds(gLongestWaitNs.load()); }

std::uint64_t WaitWatch::count() const { return gWaitCount.load(); }

void WaitWatch::reset()
{
    gLongestWaitNs.store(0);
    gWaitCount.store(0);
}

// Mutexes owned by the current thread, so that the thread's end can mark
// them abandoned and hand them on instead of blocking everyone for ever.
struct OwnedMutexes {
    std::vector<std::weak_ptr<Waitable>> held;

    ~OwnedMutexes()
    {
        std::lock_guard lk(stateLock());
        // Runs at thread exit. An entry whose weak reference has expired belongs to a mutex freed
        // while still owned and is passed over. The cast holds because Mutex::acquireFor is what
        // fills this list.
        for (auto& w : held)
            if (auto m = w.lock())
                static_cast<Mutex*>(m.get())->abandonLocked();
        held.clear();
    }
};

namespace {
thread_local OwnedMutexes tOwned;
}

// Wait machinery shared by single and multiple waits; friend of Waitable.
struct WaitCore {
    static WaitResult run(std::span<const WaitablePtr> objects, bool all, std::chrono::milliseconds timeout)
    {
        return run(objects, all, deadlineAfter(timeout), timeout.count() <= 0);
    }

    // `test`: nothing but one attempt, whatever the deadline says. A set
    // `stop` (tested, never acquired) ends the wait with Stopped.
    static WaitResult run(std::span<const WaitablePtr> objects, bool all, Clock::time_point deadline, bool test,
                          const WaitablePtr& stop = nullptr)
    {
        WaitResult res;
        if (objects.empty())
            return res;
        // A null entry ends the call with the default-constructed result, and so does a duplicate
        // in an "all" wait. A semaphore with count 1 listed twice would pass both readiness tests
        // and then be decremented to -1. An "any" wait takes only one entry, so duplicates do no
        // harm there.
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (!objects[i])
                return res;
            if (all)
                for (std::size_t j = 0; j < i; ++j)
                    if (objects[j] == objects[i])
                        return res;
        }
        const auto self = std::this_thread::get_id();

        // Our own references for a blocking wait, so that a caller dropping
        // an object meanwhile does not free it under us. Declared before the
        // lock: releasing a last reference may run a destructor that takes it.
        std::vector<WaitablePtr> held;
        std::unique_lock lk(stateLock());
        // Tested before the objects, so a set stop wins even when they are all ready. It is not
        // acquired, so an auto-reset stop event stays set for others.
        if (stop && stop->readyFor(self))
            return {WaitResult::Status::Stopped, 0};
        if (tryAcquire(objects, all, self, res))
            return res;
        if (test) {
            res.status = WaitResult::Status::Timeout;
            return res;
        }
        // Copying the references may allocate, so it is done without the process-wide lock. The
        // state can change in this gap, which is why the loop below tests again before it sleeps.
        lk.unlock();
        held.assign(objects.begin(), objects.end());
        if (stop)
            held.push_back(stop);  // registered with, never acquired
        // Covers the caller's objects but not the stop event at the end of `held`, so tryAcquire
        // cannot consume the stop. `held` must not grow from here on, or the span would dangle.
        const std::span<const WaitablePtr> wanted(held.data(), objects.size());
        // Created only after the first attempt has failed, so waits satisfied at once and pure
        // tests are not counted.
        const WaitTiming timing(self);
        lk.lock();

        Waiter waiter;
        // Unregisters on every way out, also when registering runs out of
        // memory half-way: no object may keep a pointer to this frame.
        Registration registration(held, &waiter);
        // Registering and the first test in the loop happen under one hold of the lock, and the
        // condition variable gives it up only while sleeping. A change therefore either is seen by
        // the test or finds this waiter in the list; no wake-up is lost.
        registration.add();
        for (;;) {
            if (stop && stop->readyFor(self)) {
                res = {WaitResult::Status::Stopped, 0};
                break;
            }
            if (tryAcquire(wanted, all, self, res))
                break;
            // Checked after the attempt, so an object that became ready just as the time ran out
            // is still taken rather than reported as a time-out.
            if (Clock::now() >= deadline) {
                res.status = WaitResult::Status::Timeout;
                break;
            }
            if (deadline == Clock::time_point::max())
                waiter.cv.wait(lk);
            else
                waiter.cv.wait_until(lk, deadline);
        }
        return res;
    }

    // The waiter's entries in the waiter lists of a set; only used with the
    // process-wide lock held (it is declared after the lock's guard, so it
    // is destroyed first).
    class Registration {
    public:
        Registration(std::span<const WaitablePtr> objects, void* waiter) : objects_(objects), waiter_(waiter) {}
        ~Registration()
        {
            // Removes one entry for each one added, which also balances an object listed twice in
            // an "any" wait. Only the first added_ objects are touched, since add() may have
            // stopped early.
            for (std::size_t i = 0; i < added_; ++i) {
                auto& ws = objects_[i]->waiters_;
                auto it = std::find(ws.begin(), ws.end(), waiter_);
                if (it != ws.end())
                    ws.erase(it);
            }
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

        // May throw std::bad_alloc; what was added before is undone then.
        void add()
        {
            for (; added_ < objects_.size(); ++added_)
                objects_[added_]->waiters_.push_back(waiter_);
        }

    private:
        std::span<const WaitablePtr> objects_;
        void* waiter_;
        std::size_t added_ = 0;
    };

    // One attempt with the lock held: acquires and fills `res` on success.
    static bool tryAcquire(std::span<const WaitablePtr> objects, bool all, std::thread::id self, WaitResult& res)
    {
        if (all) {
            // Readiness of the whole set is checked before anything is acquired. With a free mutex
            // and an unset event this returns false and leaves the mutex free for others.
            for (const auto& o : objects)
                if (!o->readyFor(self))
                    return false;
            res.status = WaitResult::Status::Signaled;
            res.index = 0;
            bool abandonedSeen = false;
            // Every object is acquired even after an abandoned mutex turns up; only the first such
            // index is reported. If objects 1 and 2 are both abandoned, the result is Abandoned
            // with index 1, and the caller owns both.
            for (std::size_t i = 0; i < objects.size(); ++i)
                if (objects[i]->acquireFor(self) && !abandonedSeen) {
                    abandonedSeen = true;
                    res.status = WaitResult::Status::Abandoned;
                    res.index = i;
                }
            return true;
        }
        // The lowest ready index wins, so the order of the set is a priority.
        // SharedExclusiveLock::lockShared puts its stop event first for this reason.
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (objects[i]->readyFor(self)) {
                res.status =
                    objects[i]->acquireFor(self) ? WaitResult::Status::Abandoned : WaitResult::Status::Signaled;
                res.index = i;
                return true;
            }
        return false;
    }

    static void notify(Waitable& w) { notifyWaiters(w.waiters_); }
};

// ---------------------------------------------------------------------------
Waitable::Waitable() = default;
Waitable::~Waitable() = default;

std::size_t Waitable::waiterCount() const
{
    std::lock_guard lk(stateLock());
    return waiters_.size();
}

WaitResult Waitable::wait(std::chrono::milliseconds timeout)
{
    // Needs an object already owned by a shared_ptr, otherwise shared_from_this throws. The local
    // reference also backs the one-element span for the length of the call.
    WaitablePtr self = shared_from_this();
    return WaitCore::run(std::span<const WaitablePtr>(&self, 1), false, timeout);
}

WaitResult waitAny(std::span<const WaitablePtr> objects, std::chrono::milliseconds timeout)
{
    return WaitCore::run(objects, false, timeout);
}

WaitResult waitAny(std::initializer_list<WaitablePtr> objects, std::chrono::milliseconds timeout)
{
    return WaitCore::run(std::span<const WaitablePtr>(objects.begin(), objects.size()), false, timeout);
}

WaitResult waitAnyFor(std::span<const WaitablePtr> objects, std::chrono::microseconds timeout)
{
    const auto now = Clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::microseconds>(Clock::time_point::max() - now);
    // The same limits as deadlineAfter, in microseconds: zero or less makes a single attempt, and
    // a value beyond the clock's range waits without limit.
    const auto deadline = timeout.count() <= 0 ? now : timeout >= room ? Clock::time_point::max() : now + timeout;
    return WaitCore::run(objects, false, deadline, timeout.count() <= 0);
}

WaitResult waitAll(std::span<const WaitablePtr> objects, std::chrono::milliseconds timeout)
{
    return WaitCore::run(objects, true, timeout);
}

WaitResult waitAll(std::initializer_list<WaitablePtr> objects, std::chrono::milliseconds timeout)
{
    return WaitCore::run(std::span<const WaitablePtr>(objects.begin(), objects.size()), true, timeout);
}

WaitResult waitAllUnlessStopped(std::span<const WaitablePtr> objects, const std::shared_ptr<Event>& stop,
                                std::chrono::milliseconds timeout)
{
    // The stop event is registered along with the objects, so setting it wakes the wait at once,
    // unlike waitSliced, which looks at it between slices. A null stop makes this a plain waitAll.
    return WaitCore::run(objects, true, deadlineAfter(timeout), timeout.count() <= 0, stop);
}

// ---------------------------------------------------------------------------
std::shared_ptr<Event> Event::create(Reset mode, bool initiallySet)
{
    return std::make_shared<Event>(Key{}, mode, initiallySet);
}

Event::Event(Key, Reset mode, bool initiallySet) : mode_(mode), set_(initiallySet) {}

void Event::set()
{
    std::lock_guard lk(stateLock());
    // Sets do not add up: two calls before anyone waits on an auto-reset event let one waiter
    // through, not two.
    if (set_)
        return;
    set_ = true;
    WaitCore::notify(*this);
}

void Event::reset()
{
    std::lock_guard lk(stateLock());
    set_ = false;
}

bool Event::isSet() const
{
    std::lock_guard lk(stateLock());
    return set_;
}

bool Event::readyFor(std::thread::id) const { return set_; }

bool Event::acquireFor(std::thread::id)
{
    // An auto-reset event is consumed by the wait that takes it, so of several woken threads the
    // first to get the lock succeeds and the others sleep on. The return value means "was
    // abandoned", which an event cannot be.
    if (mode_ == Reset::Auto)
        set_ = false;
    return false;
}

// ---------------------------------------------------------------------------
std::shared_ptr<Mutex> Mutex::create(bool initiallyOwned)
{
    auto m = std::make_shared<Mutex>(Key{}, false);
    if (initiallyOwned)
        m->tryLock();
    return m;
}

Mutex::Mutex(Key, bool) {}

bool Mutex::readyFor(std::thread::id self) const { return count_ == 0 || owner_ == self; }

bool Mutex::acquireFor(std::thread::id self)
{
    if (count_ == 0) {
        tOwned.held.push_back(weak_from_this());  // first: running out of memory here changes nothing
        owner_ = self;
        count_ = 1;
        // Abandonment is reported once: the first take after it gets true and clears the flag, and
        // later takes see an ordinary mutex.
        bool was = abandoned_;
        abandoned_ = false;
        return was;
    }
    // A recursive take by the owner only raises the count; tOwned keeps one entry per mutex, not
    // one per level.
    ++count_;
    return false;
}

bool Mutex::unlock()
{
    std::lock_guard lk(stateLock());
    if (count_ == 0 || owner_ != std::this_thread::get_id())
        return false;
    // Only the last level frees the mutex. After three takes, two unlocks leave count_ at 1 with
    // the owner unchanged, and nobody is woken.
    if (--count_ == 0) {
        owner_ = std::thread::id{};
        auto& held = tOwned.held;
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->lock().get() == this) {
                held.erase(it);
                break;
            }
        }
        WaitCore::notify(*this);
    }
    return true;
}

void Mutex::abandonLocked()
{
    if (count_ == 0)
        return;
    // All recursion levels go at once, since the thread that would have undone them is ending. The
    // caller holds the state lock.
    count_ = 0;
    owner_ = std::thread::id{};
    abandoned_ = true;
    WaitCore::notify(*this);
}

bool Mutex::isOwnedByCurrentThread() const
{
    std::lock_guard lk(stateLock());
    return count_ > 0 && owner_ == std::this_thread::get_id();
}

std::uint32_t Mutex::lockCount() const
{
    std::lock_guard lk(stateLock());
    return count_;
}

MutexLock::MutexLock(std::shared_ptr<Mutex> mutex, std::chrono::milliseconds timeout) : mutex_(std::move(mutex))
{
    if (mutex_) {
        result_ = mutex_->lock(timeout);
        owns_ = result_.acquired();
    }
}

MutexLock::~MutexLock() { unlock(); }

void MutexLock::unlock()
{
    if (owns_) {
        mutex_->unlock();
        owns_ = false;
    }
}

// ---------------------------------------------------------------------------
std::shared_ptr<Semaphore> Semaphore::create(std::int32_t initial, std::int32_t maximum)
{
    if (maximum <= 0 || initial < 0 || initial > maximum)
        throw std::invalid_argument("semaphore counts out of range");
    return std::make_shared<Semaphore>(Key{}, initial, maximum);
}

Semaphore::Semaphore(Key, std::int32_t initial, std::int32_t maximum) : count_(initial), max_(maximum) {}

bool Semaphore::release(std::int32_t count, std::int32_t* previous)
{
    std::lock_guard lk(stateLock());
    // Written as a subtraction so that count_ + count cannot overflow. With 3 of at most 5,
    // releasing 2 succeeds, while releasing 3 fails and leaves both the count and `previous`
    // untouched.
    if (count <= 0 || count > max_ - count_)
        return false;
    if (previous)
        *previous = count_;
    count_ += count;
    WaitCore::notify(*this);
    return true;
}

std::int32_t Semaphore::count() const
{
    std::lock_guard lk(stateLock());
    return count_;
}

bool Semaphore::readyFor(std::thread::id) const { return count_ > 0; }

bool Semaphore::acquireFor(std::thread::id)
{
    // Relies on readyFor having returned true under the same hold of the lock; that keeps the
    // count from going below zero.
    --count_;
    return false;
}

// ---------------------------------------------------------------------------
namespace {

struct NameRegistry {
    std::mutex lock;
    // Weak references: a name lasts only as long as somebody holds its object. std::less<> allows
    // the lookup by string_view without building a string.
    std::map<std::string, std::weak_ptr<Waitable>, std::less<>> names;
};

NameRegistry& registry()
{
    static auto* r = new NameRegistry;
    return *r;
}

// Looks up `name`; creates it with `make` when absent (or expired).
template <class T, class Make>
std::shared_ptr<T> createNamed(std::string_view name, bool* alreadyExisted, Make make)
{
    if (alreadyExisted)
        *alreadyExisted = false;
    // An empty name gives a private object that is not registered, so two such calls never share
    // one.
    if (name.empty())
        return make();
    auto& r = registry();
    // Held from the lookup to the insertion, so two threads asking for the same new name get one
    // object, not two.
    std::lock_guard lk(r.lock);
    auto it = r.names.find(name);
    if (it != r.names.end()) {
        if (auto existing = it->second.lock()) {
            auto typed = std::dynamic_pointer_cast<T>(existing);
            if (typed && alreadyExisted)
                *alreadyExisted = true;
            return typed;  // nullptr when the name belongs to another kind
        }
    }
    std::shared_ptr<T> obj = make();
    // Assigning through operator[] also replaces an expired entry left under this name. Should
    // make() throw, the map has not been changed.
    r.names[std::string(name)] = obj;
    // Forget expired names now and then so the map does not grow for ever.
    for (auto i = r.names.begin(); i != r.names.end();)
        i = i->second.expired() ? r.names.erase(i) : std::next(i);
    return obj;
}

template <class T>
std::shared_ptr<T> openNamed(std::string_view name)
{
    if (name.empty())
        return nullptr;
    auto& r = registry();
    std::lock_guard lk(r.lock);
    auto it = r.names.find(name);
    if (it == r.names.end())
        return nullptr;
    // Yields null both when the object has expired and when the name belongs to another kind.
    return std::dynamic_pointer_cast<T>(it->second.lock());
}

}  // namespace

std::shared_ptr<Mutex> createNamedMutex(std::string_view name, bool initiallyOwned, bool* alreadyExisted)
{
    bool existed = false;
    // initiallyOwned acts only when the mutex is newly made. For an existing name this call does
    // not take it, so a caller that needs ownership must look at alreadyExisted and lock it.
    auto m = createNamed<Mutex>(name, &existed, [&] { return Mutex::create(initiallyOwned); });
    if (alreadyExisted)
        *alreadyExisted = existed;
    return m;
}

std::shared_ptr<Event> createNamedEvent(std::string_view name, Event::Reset mode, bool initiallySet,
                                        bool* alreadyExisted)
{
    // For an existing name, mode and initiallySet are ignored and the event keeps its own.
    return createNamed<Event>(name, alreadyExisted, [&] { return Event::create(mode, initiallySet); });
}

std::shared_ptr<Semaphore> createNamedSemaphore(std::string_view name, std::int32_t initial, std::int32_t maximum,
                                                bool* alreadyExisted)
{
    // Validate first, so that bad counts fail even for an existing name.
    if (maximum <= 0 || initial < 0 || initial > maximum)
        throw std::invalid_argument("semaphore counts out of range");
    return createNamed<Semaphore>(name, alreadyExisted, [&] { return Semaphore::create(initial, maximum); });
}

std::shared_ptr<Mutex> openNamedMutex(std::string_view name) { return openNamed<Mutex>(name); }
std::shared_ptr<Event> openNamedEvent(std::string_view name) { return openNamed<Event>(name); }
std::shared_ptr<Semaphore> openNamedSemaphore(std::string_view name) { return openNamed<Semaphore>(name); }

// ---------------------------------------------------------------------------
namespace {

int niceDelta(ThreadPriority p)
{
    // Nice values run backwards: a lower number means more processor time, so the higher
    // priorities have negative deltas.
    switch (p) {
        case ThreadPriority::Idle:
            return 19;
        case ThreadPriority::Lowest:
            return 2;
        case ThreadPriority::BelowNormal:
            return 1;
        case ThreadPriority::Normal:
            return 0;
        case ThreadPriority::AboveNormal:
            return -1;
        case ThreadPriority::Highest:
            return -2;
        case ThreadPriority::TimeCritical:
            return -20;
    }
    return 0;
}

// Nice value of the process's main thread: the "normal" level.
int baseNice()
{
    static const int base = [] {
        // getpriority may return -1 as a valid nice value, so only errno, cleared beforehand,
        // tells a failure from a result.
        errno = 0;
        int v = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno ? 0 : v;
    }();
    return base;
}

bool applyPriority(std::uint32_t tid, ThreadPriority p)
{
    // On Linux, setpriority with a thread number changes that one thread. The sum is kept within
    // the nice range: from a base of 5, Idle gives 24, cut to 19, and TimeCritical gives -15.
    // Lowering a nice value can be refused for lack of privilege, which returns false.
    int value = std::clamp(baseNice() + niceDelta(p), -20, 19);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), value) == 0;
}

}  // namespace

std::uint32_t currentThreadNumber() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

bool setCurrentThreadPriority(ThreadPriority priority) { return applyPriority(currentThreadNumber(), priority); }

std::shared_ptr<Thread> Thread::start(std::function<void()> body, ThreadPriority priority, std::string name)
{
    baseNice();  // fix the reference level before any thread changes its own
    auto t = std::make_shared<Thread>(Key{});
    t->priority_ = priority;
    std::mutex startLock;
    std::condition_variable started;
    bool ready = false;
    // The body keeps the object alive until it has finished; a thread that
    // outlives every other reference detaches itself at its end.
    t->thread_ =
        std::thread([self = t, body = std::move(body), name = std::move(name), &startLock, &started, &ready]() mutable {
            {
                std::lock_guard lk(stateLock());
                self->systemId_ = currentThreadNumber();
            }
            // Linux limits a thread name to 16 bytes with its terminator, and a longer one is
            // refused altogether, hence the cut to 15.
            if (!name.empty())
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            // When the system refuses the requested priority, the thread still runs, and
            // priority() reports Normal rather than the wish.
            if (self->priority_ != ThreadPriority::Normal && !applyPriority(self->systemId_, self->priority_)) {
                std::lock_guard lk(stateLock());
                self->priority_ = ThreadPriority::Normal;
            }
            {
                // startLock, started and ready live on the stack of start(), which returns once it
                // sees ready. They must not be used after this block.
                std::lock_guard lk(startLock);
                ready = true;
                started.notify_all();
            }
            // An exception that leaves the body ends the process through std::terminate, as in any
            // std::thread.
            body();
            {
                std::lock_guard lk(stateLock());
                // Waits on this object succeed from here on, although thread-local destructors,
                // among them the one that abandons owned mutexes, have yet to run. join() waits
                // for those too.
                self->finished_ = true;
                WaitCore::notify(*self);
            }
            // May drop the last reference, in which case ~Thread runs on this very thread.
            self.reset();
        });
    t->id_ = t->thread_.get_id();
    // Wait until the thread runs, so that systemId() and priority() are set.
    std::unique_lock lk(startLock);
    started.wait(lk, [&] { return ready; });
    return t;
}

Thread::Thread(Key) {}

Thread::~Thread()
{
    // The running body holds a reference, so a destructor on another thread finds the body
    // finished and waits only for the thread's last steps. On the thread itself a join would wait
    // for its own end, so it detaches.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

bool Thread::join(std::chrono::milliseconds timeout)
{
    // A thread joining itself could never finish, so it gets false at once instead of a deadlock.
    if (std::this_thread::get_id() == id())
        return false;
    if (!wait(timeout).acquired())
        return false;
    // Several threads may pass the wait together; the lock lets one of them join, and the others
    // then find the thread no longer joinable and return true as well.
    std::lock_guard lk(joinLock_);
    if (thread_.joinable())
        thread_.join();
    return true;
}

bool Thread::finished() const
{
    std::lock_guard lk(stateLock());
    return finished_;
}

// A stored copy, because std::thread loses its id once joined or detached.
std::thread::id Thread::id() const { return id_; }

std::uint32_t Thread::systemId() const
{
    std::lock_guard lk(stateLock());
    return systemId_;
}

bool Thread::setPriority(ThreadPriority priority)
{
    // finished_ is set under this same lock, so the thread cannot end between the test and the
    // call, and its number cannot pass to another thread meanwhile.
    std::lock_guard lk(stateLock());
    if (finished_ || systemId_ == 0)
        return false;
    if (!applyPriority(systemId_, priority))
        return false;
    priority_ = priority;
    return true;
}

ThreadPriority Thread::priority() const
{
    std::lock_guard lk(stateLock());
    return priority_;
}

bool Thread::readyFor(std::thread::id) const { return finished_; }
// Nothing is consumed: once the thread has finished, every wait on it succeeds, however many there
// are.
bool Thread::acquireFor(std::thread::id) { return false; }

// ---------------------------------------------------------------------------
WaitResult waitSliced(WaitMode mode, std::span<const WaitablePtr> objects, const std::shared_ptr<Event>& stop,
                      std::chrono::milliseconds timeout, const std::function<bool()>& stopRequested,
                      std::chrono::milliseconds slice)
{
    if (slice.count() <= 0)
        slice = kWaitSlice;
    const auto deadline = deadlineAfter(timeout);
    auto stopped = [&] { return (stop && stop->isSet()) || (stopRequested && stopRequested()); };
    for (;;) {
        // Tested before each slice, the first included, so a stop already set wins over ready
        // objects. A stop that comes during a slice is noticed after at most that slice, unless
        // the objects become ready first; then their result is returned.
        if (stopped())
            return {WaitResult::Status::Stopped, 0};
        auto step = slice;
        if (deadline != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0)
                left = std::chrono::milliseconds::zero();
            // The last steps shrink to the time left: with a slice of 50 ms and a timeout of 120
            // ms they begin with 50, 50 and then at most 20. A timeout of zero still makes one
            // attempt.
            step = std::min(step, left);
        }
        WaitResult r = mode == WaitMode::All ? waitAll(objects, step) : waitAny(objects, step);
        if (r.status != WaitResult::Status::Timeout)
            return r;
        if (Clock::now() >= deadline)
            return r;
    }
}

WaitResult waitSliced(const WaitablePtr& object, const std::shared_ptr<Event>& stop, std::chrono::milliseconds timeout,
                      const std::function<bool()>& stopRequested, std::chrono::milliseconds slice)
{
    return waitSliced(WaitMode::Any, std::span<const WaitablePtr>(&object, 1), stop, timeout, stopRequested, slice);
}

}  // namespace qx
