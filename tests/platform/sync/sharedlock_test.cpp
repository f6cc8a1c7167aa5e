#include "platform/sync/sharedlock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/waits.h"

using namespace std::chrono_literals;
using qx::Event;
using qx::SharedExclusiveLock;

namespace {

// Failure bound for waits that are expected to end; never a pacing delay.
constexpr auto kWatchdog = 10s;

using Clock = std::chrono::steady_clock;

template <class Cond>
bool eventually(Cond cond)
{
    auto end = Clock::now() + kWatchdog;
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct LockFixture : ::testing::Test {
    std::shared_ptr<Event> stop = Event::create(Event::Reset::Manual);
    SharedExclusiveLock lock{stop};
};

}  // namespace

TEST_F(LockFixture, StopMakesEveryTakeFailAtOnceUntilReset)
{
    stop->set();
    {
        qx::WaitWatch watch;
        EXPECT_FALSE(lock.lockShared());
        EXPECT_FALSE(lock.lockExclusive());
        EXPECT_FALSE(lock.lockExclusive(0ms));
        EXPECT_EQ(watch.count(), 0u);  // nothing was waited for
    }
    EXPECT_EQ(lock.readerCount(), 0);
    EXPECT_FALSE(lock.ownedExclusivelyByCurrentThread());

    stop->reset();  // a restarted worker: the same lock works again
    ASSERT_TRUE(lock.lockShared());
    EXPECT_EQ(lock.readerCount(), 1);
    EXPECT_TRUE(lock.unlockShared());
    ASSERT_TRUE(lock.lockExclusive());
    EXPECT_TRUE(lock.unlockExclusive());
}

TEST_F(LockFixture, ExclusiveWithoutLimitEndsSoonAfterStop)
{
    ASSERT_TRUE(lock.lockShared());  // keeps the writer waiting
    std::atomic<bool> ended{false};
    std::atomic<bool> result{true};
    const auto go = qx::Event::create(qx::Event::Reset::Manual);
    std::thread writer([&] {
        go->wait(kWatchdog);
        result = lock.lockExclusive();
        ended = true;
    });
    // The writer's waits are counted: it waits in slices, and the stop ends
    // it at the next one, so at most the slice under way ends after the stop.
    qx::WaitWatch watch(writer.get_id());
    go->set();
    ASSERT_TRUE(eventually([&] { return watch.count() >= 2; }));  // a slice waited out, the next begun
    stop->set();
    const std::uint64_t atStop = watch.count();
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
    writer.join();
    EXPECT_FALSE(result.load());
    EXPECT_LE(watch.count() - atStop, 1u);
    stop->reset();
    EXPECT_TRUE(lock.unlockShared());
}

TEST_F(LockFixture, FiniteTimeoutFailsWhileReadersRemain)
{
    ASSERT_TRUE(lock.lockShared());
    std::atomic<bool> result{true};
    std::thread writer([&] { result = lock.lockExclusive(30ms); });
    writer.join();
    EXPECT_FALSE(result.load());
    EXPECT_TRUE(lock.unlockShared());
    // The writer left nothing behind: the lock is free for everyone.
    std::thread other([&] { result = lock.lockExclusive(0ms) && lock.unlockExclusive(); });
    other.join();
    EXPECT_TRUE(result.load());
}

TEST_F(LockFixture, LastSharedUnlockReleasesTheWaitingWriter)
{
    ASSERT_TRUE(lock.lockShared());
    std::thread otherReader([&] { ASSERT_TRUE(lock.lockShared()); });
    otherReader.join();
    EXPECT_EQ(lock.readerCount(), 2);

    auto acquired = Event::create(Event::Reset::Manual);
    auto release = Event::create(Event::Reset::Manual);
    std::thread writer([&] {
        if (lock.lockExclusive()) {
            acquired->set();
            release->wait(kWatchdog);
            lock.unlockExclusive();
        }
    });
    EXPECT_TRUE(lock.unlockShared());  // one reader left: the writer cannot be in
    EXPECT_FALSE(acquired->isSet());
    EXPECT_TRUE(lock.unlockShared());  // counted for the other thread; any thread may uncount
    EXPECT_TRUE(acquired->wait(kWatchdog).acquired());
    // While the writer holds it, neither kind of take gets in.
    EXPECT_FALSE(lock.lockShared(0ms));
    EXPECT_FALSE(lock.lockExclusive(0ms));
    release->set();
    writer.join();
    EXPECT_TRUE(lock.lockShared(0ms));
    EXPECT_TRUE(lock.unlockShared());
}

TEST_F(LockFixture, OwnerTakesItAgainExclusiveAndSharedWithBalancedUnlocks)
{
    ASSERT_TRUE(lock.lockExclusive());
    ASSERT_TRUE(lock.lockExclusive());
    ASSERT_TRUE(lock.lockShared());
    EXPECT_EQ(lock.readerCount(), 1);
    EXPECT_TRUE(lock.unlockShared());

    auto tryFromOther = [&] {
        bool got = false;
        std::thread t([&] {
            got = lock.lockShared(0ms);
            if (got)
                lock.unlockShared();
        });
        t.join();
        return got;
    };
    EXPECT_TRUE(lock.unlockExclusive());
    EXPECT_TRUE(lock.ownedExclusivelyByCurrentThread());
    EXPECT_FALSE(tryFromOther());  // one level still held
    EXPECT_TRUE(lock.unlockExclusive());
    EXPECT_FALSE(lock.ownedExclusivelyByCurrentThread());
    EXPECT_TRUE(tryFromOther());
    EXPECT_FALSE(lock.unlockExclusive());  // nothing left to give up
}

TEST_F(LockFixture, NestedSharedTakeWhileAWriterWaitsDoesNotDeadlock)
{
    ASSERT_TRUE(lock.lockShared());
    std::atomic<bool> started{false}, wrote{false};
    std::thread writer([&] {
        started = true;
        if (lock.lockExclusive()) {
            wrote = true;
            lock.unlockExclusive();
        }
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    for (int i = 0; i < 100; ++i)
        std::this_thread::yield();  // let the writer reach its wait
    // Reader preference: the reader enters again although a writer waits.
    ASSERT_TRUE(lock.lockShared(kWatchdog));
    EXPECT_FALSE(wrote.load());
    EXPECT_TRUE(lock.unlockShared());
    EXPECT_TRUE(lock.unlockShared());
    writer.join();
    EXPECT_TRUE(wrote.load());
}

TEST_F(LockFixture, StrayUnlocksFailAndChangeNothing)
{
    EXPECT_FALSE(lock.unlockShared());
    EXPECT_EQ(lock.readerCount(), 0);
    EXPECT_TRUE(lock.noReadersEvent()->isSet());
    EXPECT_FALSE(lock.unlockExclusive());

    ASSERT_TRUE(lock.lockExclusive());
    bool strayResult = true;
    std::thread stray([&] { strayResult = lock.unlockExclusive(); });
    stray.join();
    EXPECT_FALSE(strayResult);  // not the owner
    EXPECT_TRUE(lock.ownedExclusivelyByCurrentThread());
    EXPECT_TRUE(lock.unlockExclusive());
}

TEST_F(LockFixture, AnAbandonedWriterFailsTheNextTakeOnce)
{
    for (bool sharedTake : {false, true}) {
        SCOPED_TRACE(sharedTake ? "shared" : "exclusive");
        std::thread([&] { ASSERT_TRUE(lock.lockExclusive()); }).join();  // ends holding it
        bool first = true;
        std::thread([&] { first = sharedTake ? lock.lockShared(kWatchdog) : lock.lockExclusive(kWatchdog); }).join();
        EXPECT_FALSE(first);
        ASSERT_TRUE(sharedTake ? lock.lockShared(0ms) : lock.lockExclusive(0ms));
        EXPECT_TRUE(sharedTake ? lock.unlockShared() : lock.unlockExclusive());
    }
}

// Readers, nested readers and recursive writers, each for a count of rounds:
// no reader ever sees a half-written record and nobody stays stuck.
TEST(SharedExclusiveLockStress, ReadersAndWritersKeepTheDataWhole)
{
    auto stop = Event::create(Event::Reset::Manual);
    SharedExclusiveLock lock(stop);
    std::array<std::int64_t, 64> data{};
    std::atomic<std::int64_t> torn{0}, reads{0}, writes{0};

    // Every thread does its rounds, so that both kinds are seen however the
    // machine shares its time (readers may keep a writer out for a while:
    // they are preferred). The bound only ends a loop that hangs.
    constexpr std::int64_t kReaderRounds = 2000;
    constexpr std::int64_t kWriterRounds = 2500;
    const qxtest::StressBound bound;
    auto reader = [&] {
        for (std::int64_t n = 0; n < kReaderRounds && !bound.passed(); ++n) {
            if (!lock.lockShared(kWatchdog))
                continue;
            const bool nested = (reads.load(std::memory_order_relaxed) & 3) == 0 && lock.lockShared(kWatchdog);
            const auto first = data[0];
            for (auto v : data)
                if (v != first)
                    ++torn;
            if (nested)
                lock.unlockShared();
            lock.unlockShared();
            ++reads;
            std::this_thread::yield();
        }
    };
    auto writer = [&](std::int64_t id) {
        std::int64_t n = 0;
        while (n < kWriterRounds && !bound.passed()) {
            if (!lock.lockExclusive(kWatchdog))
                continue;
            const bool again = (n & 1) && lock.lockExclusive(0ms);
            const bool alsoShared = (n & 2) && lock.lockShared(0ms);
            for (auto& v : data)
                v = id * 1'000'000 + n;
            if (alsoShared)
                lock.unlockShared();
            if (again)
                lock.unlockExclusive();
            lock.unlockExclusive();
            ++n;
            ++writes;
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(reader);
    for (int i = 1; i <= 2; ++i)
        threads.emplace_back(writer, i);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_FALSE(bound.passed()) << "reads " << reads.load() << ", writes " << writes.load();
    EXPECT_EQ(reads.load(), 3 * kReaderRounds);
    EXPECT_EQ(writes.load(), 2 * kWriterRounds);
    EXPECT_EQ(lock.readerCount(), 0);
    EXPECT_TRUE(lock.lockExclusive(0ms));
    lock.unlockExclusive();
}
