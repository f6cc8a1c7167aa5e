#include "platform/sync/sync.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using qx::Event;
using qx::WaitablePtr;
using Status = qx::WaitResult::Status;

namespace {

// Failure bound for waits that are expected to end; never a pacing delay.
constexpr auto kWatchdog = 10s;

std::shared_ptr<Event> autoEvent(bool set = false) { return Event::create(Event::Reset::Auto, set); }
std::shared_ptr<Event> manualEvent(bool set = false) { return Event::create(Event::Reset::Manual, set); }

// Spins (yielding) until `cond` holds or the watchdog expires.
template <class Cond>
bool eventually(Cond cond)
{
    auto end = std::chrono::steady_clock::now() + kWatchdog;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(SyncEvent, ManualStaysSetAutoIsConsumedByOneWait)
{
    auto m = manualEvent(true);
    EXPECT_TRUE(m->tryWait());
    EXPECT_TRUE(m->tryWait());
    EXPECT_TRUE(m->isSet());
    m->reset();
    EXPECT_EQ(m->wait(0ms).status, Status::Timeout);

    auto a = autoEvent();
    EXPECT_FALSE(a->tryWait());
    a->set();
    a->set();                 // setting twice still releases only one wait
    EXPECT_TRUE(a->isSet());  // testing does not consume
    EXPECT_TRUE(a->tryWait());
    EXPECT_FALSE(a->isSet());
    EXPECT_FALSE(a->tryWait());
}

// Threads blocked on one object, each counting its acquisition.
class BlockedWaiters {
public:
    BlockedWaiters(const WaitablePtr& object, int count) : object_(object)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                if (object_->wait(kWatchdog).acquired())
                    ++acquired_;
                ++ended_;
            });
    }
    ~BlockedWaiters()
    {
        for (auto& t : threads_)
            t.join();
    }
    // True once `waiting` threads are blocked and `acquired` have acquired.
    bool reach(std::size_t waiting, int acquired)
    {
        return eventually([&] { return object_->waiterCount() == waiting && acquired_.load() == acquired; });
    }
    int acquired() const { return acquired_.load(); }
    int ended() const { return ended_.load(); }

private:
    WaitablePtr object_;
    std::atomic<int> acquired_{0}, ended_{0};
    std::vector<std::thread> threads_;
};

TEST(SyncEvent, AutoResetReleasesExactlyOneBlockedWaiterPerSet)
{
    auto e = autoEvent();
    BlockedWaiters w(e, 4);
    ASSERT_TRUE(w.reach(4, 0));
    for (int released = 1; released <= 4; ++released) {
        e->set();
        // One waiter took the event and left; the others still wait on an
        // event that is no longer set, so none of them can follow.
        ASSERT_TRUE(w.reach(std::size_t(4 - released), released)) << "after set " << released;
        EXPECT_FALSE(e->isSet());
    }
    EXPECT_TRUE(eventually([&] { return w.ended() == 4; }));
}

TEST(SyncEvent, ManualResetReleasesEveryBlockedWaiter)
{
    auto e = manualEvent();
    BlockedWaiters w(e, 5);
    ASSERT_TRUE(w.reach(5, 0));
    e->set();
    EXPECT_TRUE(w.reach(0, 5));
    EXPECT_TRUE(e->isSet());
}

TEST(SyncSemaphore, ReleaseOfNWakesNBlockedWaiters)
{
    auto s = qx::Semaphore::create(0, 10);
    BlockedWaiters w(s, 5);
    ASSERT_TRUE(w.reach(5, 0));
    ASSERT_TRUE(s->release(3));
    ASSERT_TRUE(w.reach(2, 3));
    EXPECT_EQ(s->count(), 0);
    ASSERT_TRUE(s->release(2));
    EXPECT_TRUE(w.reach(0, 5));
    EXPECT_EQ(s->count(), 0);
}

TEST(SyncWaitAny, ConsumesOnlyTheLowestSignalledObject)
{
    auto e0 = autoEvent(), e1 = autoEvent(true), e2 = autoEvent(true);
    auto r = qx::waitAny({e0, e1, e2}, 0ms);
    EXPECT_EQ(r.status, Status::Signaled);
    EXPECT_EQ(r.index, 1u);
    EXPECT_FALSE(e1->isSet());
    EXPECT_TRUE(e2->isSet());  // not touched by the first wait

    r = qx::waitAny({e0, e1, e2}, 0ms);
    EXPECT_EQ(r.index, 2u);
    EXPECT_EQ(qx::waitAny({e0, e1, e2}, 0ms).status, Status::Timeout);

    // A semaphore in the set gives up one count only.
    auto s = qx::Semaphore::create(2, 5);
    r = qx::waitAny({e0, s}, 0ms);
    EXPECT_EQ(r.index, 1u);
    EXPECT_EQ(s->count(), 1);
}

TEST(SyncWaitAny, WakesWhenAnObjectIsSignalledByAnotherThread)
{
    auto e0 = autoEvent(), e1 = autoEvent();
    qx::WaitResult r;
    std::thread waiter([&] { r = qx::waitAny({e0, e1}, kWatchdog); });
    e1->set();
    waiter.join();
    EXPECT_EQ(r.status, Status::Signaled);
    EXPECT_EQ(r.index, 1u);
    EXPECT_FALSE(e1->isSet());
}

TEST(SyncWait, BadSetsFail)
{
    auto e = manualEvent(true);
    std::vector<WaitablePtr> empty;
    EXPECT_EQ(qx::waitAny(empty, 0ms).status, Status::Failed);
    EXPECT_EQ(qx::waitAll(empty, 0ms).status, Status::Failed);
    EXPECT_EQ(qx::waitAny({e, nullptr}, 0ms).status, Status::Failed);
    // The same object twice cannot be acquired "all at once".
    EXPECT_EQ(qx::waitAll({e, e}, 0ms).status, Status::Failed);
    EXPECT_EQ(qx::waitAny({e, e}, 0ms).status, Status::Signaled);
}

TEST(SyncWaitAll, AcquiresNothingUntilEverythingIsSignalled)
{
    auto ev = autoEvent(true);
    auto sem = qx::Semaphore::create(1, 1);
    auto mtx = qx::Mutex::create();

    // The mutex is held elsewhere: the event and the semaphore stay as they are.
    std::atomic<bool> held{false}, release{false};
    std::thread owner([&] {
        mtx->lock();
        held = true;
        eventually([&] { return release.load(); });
        mtx->unlock();
    });
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    EXPECT_EQ(qx::waitAll({ev, sem, mtx}, 0ms).status, Status::Timeout);
    EXPECT_TRUE(ev->isSet());
    EXPECT_EQ(sem->count(), 1);

    // A blocked wait-all does not take the event while it waits either.
    qx::WaitResult r;
    std::thread waiter([&] { r = qx::waitAll({ev, sem, mtx}, kWatchdog); });
    EXPECT_TRUE(ev->isSet());
    EXPECT_EQ(sem->count(), 1);
    release = true;
    owner.join();
    waiter.join();
    EXPECT_EQ(r.status, Status::Signaled);
    EXPECT_FALSE(ev->isSet());
    EXPECT_EQ(sem->count(), 0);
    // The waiter owned the mutex and ended without releasing it.
    EXPECT_EQ(mtx->lock(0ms).status, Status::Abandoned);
    mtx->unlock();
}

TEST(SyncMutex, OwnerRelocksAndOthersWait)
{
    auto m = qx::Mutex::create();
    ASSERT_TRUE(m->lock(0ms));
    ASSERT_TRUE(m->lock(0ms)) << "owner deadlocked on its own mutex";
    EXPECT_EQ(m->lockCount(), 2u);
    EXPECT_TRUE(m->isOwnedByCurrentThread());

    bool otherGot = true, otherUnlocked = true;
    std::thread([&] {
        otherGot = m->tryLock();
        otherUnlocked = m->unlock();  // not the owner
    }).join();
    EXPECT_FALSE(otherGot);
    EXPECT_FALSE(otherUnlocked);
    EXPECT_EQ(m->lockCount(), 2u);

    EXPECT_TRUE(m->unlock());
    std::thread([&] { otherGot = m->tryLock(); }).join();
    EXPECT_FALSE(otherGot) << "one unlock released a doubly locked mutex";
    EXPECT_TRUE(m->unlock());
    EXPECT_FALSE(m->unlock());  // already free

    // Free now: a waiting thread gets it.
    qx::WaitResult r;
    std::thread([&] {
        r = m->lock(kWatchdog);
        m->unlock();
    }).join();
    EXPECT_EQ(r.status, Status::Signaled);
}

TEST(SyncMutex, InitialOwnerAndScopedLock)
{
    auto m = qx::Mutex::create(true);
    EXPECT_TRUE(m->isOwnedByCurrentThread());
    {
        qx::MutexLock lock(m, 0ms);
        EXPECT_TRUE(lock.owns());
        EXPECT_EQ(m->lockCount(), 2u);
    }
    EXPECT_EQ(m->lockCount(), 1u);
    bool owned = true;
    std::thread([&] {
        qx::MutexLock lock(m, 0ms);
        owned = lock.owns();
    }).join();
    EXPECT_FALSE(owned);
    EXPECT_TRUE(m->unlock());
}

TEST(SyncMutex, EndedOwnerHandsOverAsAbandoned)
{
    auto m = qx::Mutex::create();
    std::thread([&] { m->lock(); }).join();  // ends without unlocking
    auto r = m->lock(kWatchdog);
    EXPECT_EQ(r.status, Status::Abandoned);
    EXPECT_TRUE(r.acquired());
    EXPECT_TRUE(m->isOwnedByCurrentThread());
    EXPECT_TRUE(m->unlock());
    EXPECT_EQ(m->lock(0ms).status, Status::Signaled);  // reported once only
    m->unlock();
}

TEST(SyncSemaphore, CountsStayWithinMaximum)
{
    auto s = qx::Semaphore::create(1, 2);
    std::int32_t prev = -1;
    EXPECT_TRUE(s->release(1, &prev));
    EXPECT_EQ(prev, 1);
    EXPECT_FALSE(s->release(1));  // would pass the maximum
    EXPECT_EQ(s->count(), 2);
    EXPECT_FALSE(s->release(0));
    EXPECT_FALSE(s->release(-1));
    EXPECT_TRUE(s->tryWait());
    EXPECT_TRUE(s->tryWait());
    EXPECT_FALSE(s->tryWait());
    EXPECT_FALSE(s->release(3));  // all or nothing
    EXPECT_EQ(s->count(), 0);
    EXPECT_TRUE(s->release(2));

    EXPECT_THROW(qx::Semaphore::create(3, 2), std::invalid_argument);
    EXPECT_THROW(qx::Semaphore::create(-1, 2), std::invalid_argument);
    EXPECT_THROW(qx::Semaphore::create(0, 0), std::invalid_argument);
}

TEST(SyncWait, WaiterOutlivesEveryOtherReference)
{
    auto wake = manualEvent();
    std::vector<WaitablePtr> set{autoEvent(), wake};
    std::weak_ptr<qx::Waitable> dropped = set[0];
    qx::WaitResult r;
    std::thread waiter([&] { r = qx::waitAny(set, kWatchdog); });
    // Once the waiter holds its own references, the caller's go away.
    ASSERT_TRUE(eventually([&] { return wake.use_count() > 2; }));
    set.clear();
    set.shrink_to_fit();
    wake->set();
    waiter.join();
    EXPECT_EQ(r.status, Status::Signaled);
    EXPECT_EQ(r.index, 1u);
    EXPECT_TRUE(dropped.expired());  // and it is freed after the wait
}

TEST(SyncNamedObjects, SameNameSameObject)
{
    bool existed = true;
    auto a = qx::createNamedMutex("Tarn_Driver_Access_Unique_Mutex", false, &existed);
    EXPECT_FALSE(existed);
    auto b = qx::createNamedMutex("Tarn_Driver_Access_Unique_Mutex", true, &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->lockCount(), 0u);  // creation arguments of a second create are ignored
    EXPECT_EQ(qx::openNamedMutex("Tarn_Driver_Access_Unique_Mutex"), a);

    // Names are case-sensitive and typed.
    EXPECT_EQ(qx::openNamedMutex("tarn_driver_access_unique_mutex"), nullptr);
    EXPECT_EQ(qx::openNamedEvent("Tarn_Driver_Access_Unique_Mutex"), nullptr);
    EXPECT_EQ(qx::createNamedEvent("Tarn_Driver_Access_Unique_Mutex", Event::Reset::Manual), nullptr);

    auto s1 = qx::createNamedSemaphore("__QxWin_Message_Semaphore", 0, 4);
    auto s2 = qx::openNamedSemaphore("__QxWin_Message_Semaphore");
    ASSERT_EQ(s1, s2);
    s1->release(2);
    EXPECT_EQ(s2->count(), 2);

    auto e = qx::createNamedEvent("QxDEMO_EVENT", Event::Reset::Auto, true);
    EXPECT_EQ(qx::openNamedEvent("QxDEMO_EVENT"), e);

    // Unnamed objects are always new.
    EXPECT_NE(qx::createNamedMutex(""), qx::createNamedMutex(""));
    EXPECT_EQ(qx::openNamedMutex(""), nullptr);
}

TEST(SyncNamedObjects, NameEndsWithTheLastReference)
{
    EXPECT_EQ(qx::openNamedMutex("QxDEMO_MUTEX"), nullptr);
    auto m = qx::createNamedMutex("QxDEMO_MUTEX", true);
    EXPECT_TRUE(m->isOwnedByCurrentThread());
    m->unlock();
    m.reset();
    EXPECT_EQ(qx::openNamedMutex("QxDEMO_MUTEX"), nullptr);
    bool existed = true;
    auto again = qx::createNamedMutex("QxDEMO_MUTEX", false, &existed);
    EXPECT_FALSE(existed);
}

TEST(SyncThread, IsWaitableJoinableAndPrioritised)
{
    auto go = manualEvent();
    std::atomic<std::uint32_t> seenId{0};
    auto t = qx::Thread::start(
        [&] {
            seenId = qx::currentThreadNumber();
            go->wait(kWatchdog);
        },
        qx::ThreadPriority::BelowNormal, "qxtest");
    ASSERT_TRUE(t);
    EXPECT_NE(t->systemId(), 0u);
    EXPECT_NE(t->systemId(), qx::currentThreadNumber());
    EXPECT_EQ(t->wait(0ms).status, Status::Timeout);
    EXPECT_FALSE(t->finished());

    // Below normal is one step down from the process level (lowering is
    // always allowed unless already at the bottom).
    int base = getpriority(PRIO_PROCESS, 0);
    if (base < 19) {
        EXPECT_EQ(t->priority(), qx::ThreadPriority::BelowNormal);
        EXPECT_EQ(getpriority(PRIO_PROCESS, t->systemId()), base + 1);
    }

    // A thread takes part in multi-object waits: here it is the one that ends.
    auto other = autoEvent();
    go->set();
    auto r = qx::waitAny({other, t}, kWatchdog);
    EXPECT_EQ(r.index, 1u);
    EXPECT_TRUE(t->finished());
    EXPECT_TRUE(t->join(kWatchdog));
    EXPECT_EQ(seenId.load(), t->systemId());
    EXPECT_TRUE(t->wait(0ms).acquired());  // stays signalled
}

TEST(SyncThread, DroppedThreadRunsToItsEndAndSelfJoinFails)
{
    auto done = manualEvent();
    auto ready = manualEvent();
    bool selfJoin = true;
    std::shared_ptr<qx::Thread> keep;
    {
        auto t = qx::Thread::start([&] {
            ready->wait(kWatchdog);
            selfJoin = keep->join(0ms);
            keep.reset();  // the thread now holds the last reference
            done->set();
        });
        keep = t;
        ready->set();
    }
    EXPECT_TRUE(done->wait(kWatchdog).acquired());
    EXPECT_FALSE(selfJoin);
}

TEST(SyncSlicedWait, StopEndsTheWaitWithoutConsuming)
{
    auto target = autoEvent(true);
    auto stop = manualEvent(true);
    auto r = qx::waitSliced(target, stop, qx::kInfinite);
    EXPECT_EQ(r.status, Status::Stopped);
    EXPECT_TRUE(target->isSet());  // an already requested stop acquires nothing
    EXPECT_TRUE(stop->isSet());

    stop->reset();
    EXPECT_EQ(qx::waitSliced(target, stop, qx::kInfinite).status, Status::Signaled);
    EXPECT_FALSE(target->isSet());

    // Set from another thread while waiting without limit.
    std::thread stopper([&] { stop->set(); });
    r = qx::waitSliced(target, stop, qx::kInfinite, {}, 2ms);
    stopper.join();
    EXPECT_EQ(r.status, Status::Stopped);

    // A stop flag instead of an event; and the overall time-out.
    std::atomic<bool> flag{true};
    EXPECT_EQ(qx::waitSliced(target, nullptr, qx::kInfinite, [&] { return flag.load(); }).status, Status::Stopped);
    EXPECT_EQ(qx::waitSliced(target, nullptr, 3ms, {}, 1ms).status, Status::Timeout);
}

TEST(SyncSlicedWait, AllModeAcquiresTheWholeSet)
{
    auto a = autoEvent(true), b = autoEvent();
    std::vector<WaitablePtr> set{a, b};
    EXPECT_EQ(qx::waitSliced(qx::WaitMode::All, set, nullptr, 2ms, {}, 1ms).status, Status::Timeout);
    EXPECT_TRUE(a->isSet());
    std::thread setter([&] { b->set(); });
    auto r = qx::waitSliced(qx::WaitMode::All, set, nullptr, kWatchdog, {}, 1ms);
    setter.join();
    EXPECT_EQ(r.status, Status::Signaled);
    EXPECT_FALSE(a->isSet());
    EXPECT_FALSE(b->isSet());
}

TEST(SyncWaitAllUnlessStopped, TheStopEndsTheWaitAtOnceAndAcquiresNothing)
{
    auto a = autoEvent(true), b = autoEvent();
    auto stop = manualEvent();
    std::vector<WaitablePtr> set{a, b};

    // Half the set: nothing acquired at the time-out.
    EXPECT_EQ(qx::waitAllUnlessStopped(set, stop, 2ms).status, Status::Timeout);
    EXPECT_TRUE(a->isSet());

    // A stop set already wins over a set that is ready.
    b->set();
    stop->set();
    EXPECT_EQ(qx::waitAllUnlessStopped(set, stop, qx::kInfinite).status, Status::Stopped);
    EXPECT_TRUE(a->isSet());
    EXPECT_TRUE(b->isSet());
    EXPECT_TRUE(stop->isSet());  // tested, never consumed

    // Without the stop the whole set is acquired in one step.
    stop->reset();
    EXPECT_EQ(qx::waitAllUnlessStopped(set, stop, qx::kInfinite).status, Status::Signaled);
    EXPECT_FALSE(a->isSet());
    EXPECT_FALSE(b->isSet());

    // Waiting without limit, with half the set ready: only the stop, set by
    // another thread, can end it; the object that was ready stays so.
    a->set();
    std::thread stopper([&] {
        eventually([&] { return stop->waiterCount() == 1 && b->waiterCount() == 1; });
        stop->set();
    });
    EXPECT_EQ(qx::waitAllUnlessStopped(set, stop, qx::kInfinite).status, Status::Stopped);
    stopper.join();
    EXPECT_TRUE(a->isSet());
    EXPECT_EQ(stop->waiterCount(), 0u);
    EXPECT_EQ(a->waiterCount(), 0u);

    // The set completed by another thread while waiting; a null stop is a
    // plain wait-all.
    stop->reset();
    std::thread setter([&] {
        eventually([&] { return b->waiterCount() == 1; });
        b->set();
    });
    EXPECT_EQ(qx::waitAllUnlessStopped(set, nullptr, kWatchdog).status, Status::Signaled);
    setter.join();
    EXPECT_FALSE(a->isSet());
    EXPECT_FALSE(b->isSet());
}
