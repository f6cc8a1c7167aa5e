// Costs of the synchronisation objects on the paths the emulator's workers
// and the acquisition loop take for every capture, and of page blocks.
#include "platform/memory/pages.h"
#include "platform/sync/sync.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;

static void BM_EventSetWait(benchmark::State& state)
{
    auto e = qx::Event::create(qx::Event::Reset::Auto);
    for (auto _ : state) {
        e->set();
        benchmark::DoNotOptimize(e->wait(0ms));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventSetWait);

static void BM_MutexLockUnlock(benchmark::State& state)
{
    auto m = qx::Mutex::create();
    for (auto _ : state) {
        m->lock();
        m->unlock();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexLockUnlock);

// The "is the capture done" probe: a zero-time wait for all done events.
static void BM_WaitAllZeroTimeout(benchmark::State& state)
{
    std::vector<qx::WaitablePtr> set;
    for (int i = 0; i < state.range(0); ++i)
        set.push_back(qx::Event::create(qx::Event::Reset::Manual, true));
    for (auto _ : state)
        benchmark::DoNotOptimize(qx::waitAll(set, 0ms));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WaitAllZeroTimeout)->Arg(4)->Arg(16);

// Hand-over between two threads through a pair of auto-reset events.
static void BM_EventPingPong(benchmark::State& state)
{
    auto ping = qx::Event::create(qx::Event::Reset::Auto);
    auto pong = qx::Event::create(qx::Event::Reset::Auto);
    auto stop = qx::Event::create(qx::Event::Reset::Manual);
    std::thread peer([&] {
        for (;;) {
            auto r = qx::waitAny({stop, ping});
            if (r.index == 0)
                return;
            pong->set();
        }
    });
    for (auto _ : state) {
        ping->set();
        pong->wait();
    }
    stop->set();
    peer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

static void BM_PageBlockAllocate(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto b = qx::PageBlock::allocate(bytes);
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PageBlockAllocate)->Arg(64 << 10)->Arg(16 << 20);
