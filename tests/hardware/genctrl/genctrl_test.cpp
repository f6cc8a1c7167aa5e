// The control-object base classes: allocator, request handling and the
// generator worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

#include "hardware/include/tarncontrol.h"
#include "platform/com/object.h"
#include "platform/memory/pages.h"
#include "platform/sync/sync.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kWatchdog = 10s;  // failure bound only

// A generator control whose operations count their calls; Generate can be
// held on a latch. Its destructor leaves the worker to the base class.
class CountingGenCore : public GenControl {
public:
    bool Generate() override
    {
        std::unique_lock lock(m);
        ++generates;
        inGenerate = true;
        cv.notify_all();
        cv.wait(lock, [&] { return !holdGenerate; });
        inGenerate = false;
        ++generatesDone;
        cv.notify_all();
        return true;
    }
    bool AbortGeneration() override { return bump(aborts); }
    bool ForceTrigger() override { return bump(forces); }

    // Waits until pred() holds (or the watchdog ends the wait).
    bool waitFor(const std::function<bool()>& pred)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, kWatchdog, pred);
    }
    void release()
    {
        std::lock_guard lock(m);
        holdGenerate = false;
        cv.notify_all();
    }
    int get(const int& counter)
    {
        std::lock_guard lock(m);
        return counter;
    }

    std::shared_ptr<qx::Semaphore> semaphore() const { return m_messageSemaphore; }
    std::shared_ptr<qx::Thread> worker() const { return m_thread; }

    std::mutex m;
    std::condition_variable cv;
    int generates = 0, generatesDone = 0, aborts = 0, forces = 0;
    bool holdGenerate = false, inGenerate = false;

    // The rest of the generator interface is not used here.
    int32_t GetDmbBufferSize() override { return 0; }
    bool ConfigureGenerator(int) override { return true; }
    bool TransferData(int, void*, int32_t, int32_t) override { return true; }
    bool StopGeneration() override { return true; }
    void GetConfiguration(int, tgen_driver_info_type*) override {}
    void CreateCardName(uint16_t, char*, uint32_t) override {}
    uint32_t GetGenSRTable(uint16_t, void*, uint32_t) override { return 0; }
    uint32_t GetGenRangeTable(uint16_t, void*, uint32_t) override { return 0; }
    int GetNumberOfChannelsOnBoard(int) override { return 1; }
    void GetGenRangeOffset(uint16_t, int16_t, int16_t&, int16_t&) override {}
    uint32_t GetGenFilterTable(uint16_t, void*, uint32_t) override { return 0; }
    void SetChannelState(int, int) override {}
    tgen_driver_info_type* GetDriverStructure(int) override { return nullptr; }
    tgen_driver_info_type* GetChannelStructure(int) override { return nullptr; }
    void ReleaseChannelStructure() override {}

private:
    bool bump(int& counter)
    {
        std::lock_guard lock(m);
        ++counter;
        cv.notify_all();
        return true;
    }
};

// The usual owner: stops its worker in its own destructor, before its
// operations go away.
class CountingGen final : public CountingGenCore {
public:
    ~CountingGen() override { StopControlThread(); }
};

// Spins (yielding) until `cond` holds or the watchdog expires.
template <class Cond>
bool eventually(Cond cond)
{
    const auto end = std::chrono::steady_clock::now() + kWatchdog;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Controls own events, a thread and locks: a copy would close them twice.
static_assert(!std::is_copy_constructible_v<TarnControl> && !std::is_copy_assignable_v<TarnControl>);
static_assert(!std::is_copy_constructible_v<GenControl> && !std::is_copy_assignable_v<GenControl>);
static_assert(!std::is_copy_constructible_v<CountingGen> && !std::is_copy_assignable_v<CountingGen>);

TEST(GenControlAllocator, PageAlignedObjectsReleasedThroughTheBase)
{
    auto* g = new CountingGen;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(g) % qx::pageSize(), 0u);
    const std::size_t before = qx::memoryInUse();
    EXPECT_GT(before, 0u);
    TarnControl* base = g;
    delete base;  // virtual destructor, sized class delete
    EXPECT_LT(qx::memoryInUse(), before);

    GenControl::operator delete(nullptr, sizeof(CountingGen));  // ignored

    qx::failNextAllocations(1);
    CountingGen* none = new CountingGen;
    EXPECT_EQ(none, nullptr) << "no memory: the new-expression yields null";
    qx::failNextAllocations(0);
}

TEST(GenControlAllocator, FreshControlState)
{
    std::unique_ptr<CountingGen> g(new CountingGen);
    EXPECT_FALSE(g->GetTmbPresent());
    EXPECT_FALSE(g->IsDigital());
    EXPECT_EQ(g->_GetMaxPreTrig(), 0xFFFFu);
    EXPECT_EQ(g->GetCaptruredSource(1), 5);
    EXPECT_EQ(g->GetCaptruredLevel(1), 0);
    EXPECT_EQ(g->__GetConfigMutex(), nullptr);
    EXPECT_EQ(g->semaphore(), nullptr) << "no message semaphore in this process";

    // Only the bool overload sets the continuous flag.
    g->SetContinuousMode(1);
    EXPECT_FALSE(g->GetContinuousGeneration());
    g->SetContinuousMode(true);
    EXPECT_TRUE(g->GetContinuousGeneration());
    EXPECT_EQ(g->GetContinuousMode(), 0);

    // Channel parameters need a channel array (owned by derived classes).
    tgen_driver_info_type rec{};
    EXPECT_FALSE(g->SetChannelParameters(1, &rec));
}

TEST(GenControlWorker, RequestsBeforeTheWorkerWakesAreMerged)
{
    std::unique_ptr<CountingGen> g(new CountingGen);
    EXPECT_TRUE(g->RequestAction(GenControl::ActionGenerate));
    EXPECT_TRUE(g->RequestAction(GenControl::ActionGenerate));
    g->StartThread();
    ASSERT_TRUE(g->waitFor([&] { return g->generatesDone == 1; }));
    // A force request after it is performed in order; by then a second
    // generation would have shown.
    g->RequestAction(GenControl::ActionForceTrigger);
    ASSERT_TRUE(g->waitFor([&] { return g->forces == 1; }));
    EXPECT_EQ(g->get(g->generates), 1);
    EXPECT_TRUE(g->IsGenerating());

    g->RequestAction(GenControl::ActionForceTrigger);
    ASSERT_TRUE(g->waitFor([&] { return g->forces == 2; })) << "a repeated force is performed again";

    g->RequestAction(GenControl::ActionAbort);
    ASSERT_TRUE(g->waitFor([&] { return g->aborts == 1; }));
    g->RequestAction(GenControl::ActionAbortOutput);
    ASSERT_TRUE(g->waitFor([&] { return g->aborts == 2; }));
    EXPECT_FALSE(g->IsGenerating());
}

TEST(GenControlWorker, AbortRequestedDuringAGenerationIsPerformed)
{
    std::unique_ptr<CountingGen> g(new CountingGen);
    g->holdGenerate = true;
    g->StartThread();
    g->RequestAction(GenControl::ActionGenerate);
    ASSERT_TRUE(g->waitFor([&] { return g->inGenerate; }));
    g->RequestAction(GenControl::ActionAbort);
    g->release();
    ASSERT_TRUE(g->waitFor([&] { return g->aborts == 1; })) << "the abort was lost";
    EXPECT_EQ(g->get(g->generates), 1);

    // A generate request made during a generation gives one more.
    g->holdGenerate = true;
    g->RequestAction(GenControl::ActionGenerate);
    ASSERT_TRUE(g->waitFor([&] { return g->inGenerate; }));
    g->RequestAction(GenControl::ActionGenerate);
    g->release();
    ASSERT_TRUE(g->waitFor([&] { return g->generatesDone == 3; }));
}

TEST(GenControlWorker, ContinuousModeRequestsTheNextGeneration)
{
    std::unique_ptr<CountingGen> g(new CountingGen);
    g->SetContinuousMode(true);
    g->StartThread();
    g->RequestAction(GenControl::ActionForceTrigger);
    ASSERT_TRUE(g->waitFor([&] { return g->forces == 1 && g->generatesDone >= 3; }));
    g->SetContinuousMode(false);
}

TEST(GenControlWorker, StopControlThread)
{
    std::unique_ptr<CountingGen> g(new CountingGen);
    g->StopControlThread();  // no thread: returns at once
    EXPECT_EQ(g->get(g->aborts), 0);

    g->StartThread();
    EXPECT_TRUE(g->IsWorkerRunning());
    g->StopControlThread();
    EXPECT_FALSE(g->IsWorkerRunning());
    EXPECT_EQ(g->get(g->aborts), 1);

    // It can be started again.
    g->StartThread();
    g->RequestAction(GenControl::ActionForceTrigger);
    ASSERT_TRUE(g->waitFor([&] { return g->forces == 1; }));
}

TEST(GenControlWorker, TheBaseDestructorEndsAWorkerItsOwnerLeftRunning)
{
    auto* g = new CountingGenCore;  // its own destructor stops nothing
    g->StartThread();
    g->RequestAction(GenControl::ActionGenerate);
    ASSERT_TRUE(g->waitFor([&] { return g->generatesDone == 1; }));
    const std::shared_ptr<qx::Thread> worker = g->worker();
    ASSERT_TRUE(worker);
    EXPECT_FALSE(worker->finished());
    delete g;  // GenControl's destructor stops and joins it
    EXPECT_TRUE(worker->finished());
}

TEST(GenControlWorker, AWorkerThatEndedOnItsOwnCanBeStartedAgain)
{
    std::unique_ptr<CountingGen> g(new CountingGen);
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        GenControl::FailComInitForTests(true);
        g->StartThread();
        const bool ended = eventually([&] { return !g->IsWorkerRunning(); });
        GenControl::FailComInitForTests(false);
        ASSERT_TRUE(ended) << "a worker that ended still counts as running";
        g->StartThread();
        EXPECT_TRUE(g->IsWorkerRunning());
        g->RequestAction(GenControl::ActionForceTrigger);
        ASSERT_TRUE(g->waitFor([&] { return g->forces == round; })) << "no new worker took the request";
        g->StopControlThread();
        EXPECT_FALSE(g->IsWorkerRunning());
    }
}

TEST(GenControlWorker, StartGateOnTheMessageSemaphore)
{
    // No counts: the worker waits at its gate until it is stopped.
    {
        auto sem = qx::createNamedSemaphore(kMessageSemaphoreName, 0, 10);
        std::unique_ptr<CountingGen> g(new CountingGen);
        ASSERT_EQ(g->semaphore(), sem);
        g->StartThread();
        g->RequestAction(GenControl::ActionForceTrigger);
        // Give it a count: the gate opens, takes it and gives it back.
        sem->release();
        ASSERT_TRUE(g->waitFor([&] { return g->forces == 1; }));
        EXPECT_EQ(sem->count(), 1);
        g->StopControlThread();
    }
    // Later workers never starve: many rounds on a ten-count semaphore.
    auto sem = qx::createNamedSemaphore(kMessageSemaphoreName, 10, 10);
    for (int round = 0; round < 15; ++round) {
        std::unique_ptr<CountingGen> g(new CountingGen);
        g->StartThread();
        g->RequestAction(GenControl::ActionForceTrigger);
        ASSERT_TRUE(g->waitFor([&] { return g->forces == 1; })) << "round " << round;
        g->StopControlThread();
    }
    EXPECT_EQ(sem->count(), 10);
}

TEST(GenControlWorker, GateWithoutCountsEndsOnStop)
{
    auto sem = qx::createNamedSemaphore(kMessageSemaphoreName, 0, 10);
    std::unique_ptr<CountingGen> g(new CountingGen);
    g->StartThread();
    g->RequestAction(GenControl::ActionGenerate);
    g->StopControlThread();  // must not hang at the gate
    EXPECT_EQ(g->get(g->generates), 0);
    EXPECT_EQ(sem->count(), 0);
}

TEST(GenControlWorker, FailedComInitialisationEndsTheWorkerQuietly)
{
    GenControl::FailComInitForTests(true);
    std::unique_ptr<CountingGen> g(new CountingGen);
    g->StartThread();
    g->RequestAction(GenControl::ActionForceTrigger);
    g->StopControlThread();
    GenControl::FailComInitForTests(false);
    EXPECT_EQ(g->get(g->forces), 0);
}

}  // namespace
