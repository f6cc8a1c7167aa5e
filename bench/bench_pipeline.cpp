// The buffer pipeline: how long a frame takes from a consumer's version
// request to the data-ready event of a chain of derived buffers over a file
// buffer (1 k-sample records), next to the platform's event hand-over
// between two threads measured in the same run; and the uncontended buffer
// lock.
//
// Targets: the median frame at most 3 x hops x the event round trip
// (counter "vs_target" <= 1 against the round trip measured between the
// frames, "vs_target_hot" against back-to-back round trips; hops = buffers
// in the chain, each one request down and one data-ready up); no frame of 200 ms or more (a lost wake-up
// served by a time-out slice: reported as an error); a shared lock + unlock
// pair under 1 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/signals/producerconsumer.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int32_t kSamples = 1024;

// A loaded file buffer: no sources, publishes on every request.
class FileBuffer final : public IDirectQuillscanBuffer {
public:
    FileBuffer()
    {
        std::intptr_t base = 0;
        if (m_pBuffer && SUCCEEDED(m_pBuffer->put_Size(kSamples)) && SUCCEEDED(m_pBuffer->get_BaseData(&base))) {
            auto* data = reinterpret_cast<std::int32_t*>(base);
            for (std::int32_t i = 0; i < kSamples; ++i)
                data[i] = i;
            m_desc.data = data;
            m_desc.samplesPerRecord = kSamples;
            m_desc.samplePeriod = 1000;
            UpdateHasData();
        }
        StartWorker();
    }
    ~FileBuffer() override { StopWorker(); }
};

// A derived buffer that copies its producer's record.
class CopyBuffer final : public QxPCBuffer {
public:
    explicit CopyBuffer(IDirectQuillscanBuffer& source)
        : QxPCBuffer("QxBenchBuffer_InsideUniqueMutex"), m_source(source)
    {
        AddProducer(&source);
        StartWorker();
    }
    ~CopyBuffer() override { StopWorker(); }
    bool Settled() const { return !IsRerunPending() && !IsChanged(); }

protected:
    bool Compute() override
    {
        if (!Lock(kQxLockExclusive, qx::kInfinite))
            return false;
        QxBufferDescriptor in;
        bool ok = false;
        if (m_source.LockAndGetDescriptor(&in, kQxLockShared, qx::kInfinite)) {
            std::intptr_t base = 0;
            if (in.data && SUCCEEDED(m_pBuffer->put_Size(in.samplesPerRecord)) &&
                SUCCEEDED(m_pBuffer->get_BaseData(&base))) {
                std::copy_n(in.data, in.valueCount(), reinterpret_cast<std::int32_t*>(base));
                m_desc = in;
                m_desc.data = reinterpret_cast<std::int32_t*>(base);
                ok = true;
            }
            m_source.Unlock(kQxLockShared);
        }
        Unlock(kQxLockExclusive);
        return ok;
    }
    bool Publish() override
    {
        if (!Lock(kQxLockExclusive, qx::kInfinite))
            return false;
        CommitResult();
        Unlock(kQxLockExclusive);
        return true;
    }
    bool Prepare() override { return true; }
    bool SetupOutput() override { return true; }

private:
    IDirectQuillscanBuffer& m_source;
};

// Hand-over and back between two threads through a pair of auto-reset
// events (the platform's cheapest wake-up, as in bench_sync).
class PingPong {
public:
    PingPong()
        : m_peer([this] {
              for (;;) {
                  if (qx::waitAny({m_stop, m_ping}).index == 0)
                      return;
                  m_pong->set();
              }
          })
    {}
    ~PingPong()
    {
        m_stop->set();
        m_peer.join();
    }
    // One round trip, in nanoseconds.
    double Round()
    {
        const auto t0 = Clock::now();
        m_ping->set();
        m_pong->wait();
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    }

private:
    const std::shared_ptr<qx::Event> m_ping = qx::Event::create(qx::Event::Reset::Auto);
    const std::shared_ptr<qx::Event> m_pong = qx::Event::create(qx::Event::Reset::Auto);
    const std::shared_ptr<qx::Event> m_stop = qx::Event::create(qx::Event::Reset::Manual);
    std::thread m_peer;
};

double Median(std::vector<double>& v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

static void BM_EventRoundTrip(benchmark::State& state)
{
    PingPong pingPong;
    for (auto _ : state)
        benchmark::DoNotOptimize(pingPong.Round());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventRoundTrip)->UseRealTime();

// One frame: a new version requested from the top of the chain until its
// data-ready event is set. Arg: derived buffers in the chain.
static void BM_PipelineFrame(benchmark::State& state)
{
    const auto derivedCount = static_cast<int>(state.range(0));
    const int hops = derivedCount + 1;
    FileBuffer file;
    std::vector<std::unique_ptr<CopyBuffer>> chain;
    IDirectQuillscanBuffer* top = &file;
    for (int i = 0; i < derivedCount; ++i) {
        chain.push_back(std::make_unique<CopyBuffer>(*top));
        top = chain.back().get();
    }
    // Let every derived buffer finish its start-up cycles, then warm up.
    const auto settleEnd = Clock::now() + 10s;
    while (Clock::now() < settleEnd &&
           !std::all_of(chain.begin(), chain.end(), [](const auto& b) { return b->Settled(); }))
        std::this_thread::sleep_for(1ms);
    std::int64_t frame = 0;
    for (int i = 0; i < 20; ++i)
        top->RequestVersion(++frame)->wait(10s);

    // The round trip is measured between the frames, so that both see the
    // same load of the machine and both wake threads that slept for a while;
    // and once back to back (hot), as bench_sync's ping-pong does.
    PingPong pingPong;
    std::vector<double> hotNs;
    for (int i = 0; i < 2000; ++i)
        hotNs.push_back(pingPong.Round());
    const double hotRoundTrip = Median(hotNs);
    std::vector<double> frameNs, roundTripNs;
    bool lost = false;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto ready = top->RequestVersion(++frame);
        if (!ready->wait(10s).acquired()) {
            state.SkipWithError("a frame never completed");
            break;
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        state.SetIterationTime(ns * 1e-9);
        frameNs.push_back(ns);
        lost = lost || ns >= 200e6;
        roundTripNs.push_back(pingPong.Round());
    }
    if (frameNs.empty())
        return;
    const double worst = *std::max_element(frameNs.begin(), frameNs.end());
    const double median = Median(frameNs);
    const double roundTrip = Median(roundTripNs);
    state.SetItemsProcessed(static_cast<std::int64_t>(frameNs.size()));
    state.counters["hops"] = hops;
    state.counters["frame_median_us"] = median / 1e3;
    state.counters["frame_max_us"] = worst / 1e3;
    state.counters["hop_median_us"] = median / hops / 1e3;
    state.counters["hop_max_us"] = worst / hops / 1e3;
    state.counters["event_round_trip_us"] = roundTrip / 1e3;
    state.counters["hot_round_trip_us"] = hotRoundTrip / 1e3;
    state.counters["vs_target"] = median / (3.0 * hops * roundTrip);
    state.counters["vs_target_hot"] = median / (3.0 * hops * hotRoundTrip);
    if (lost)
        state.SkipWithError("a frame took 200 ms or more: a wake-up was lost and served by a time-out slice");
}
BENCHMARK(BM_PipelineFrame)->Arg(1)->Arg(4)->UseManualTime()->MinTime(2.0);

static void BM_BufferSharedLockUnlock(benchmark::State& state)
{
    IDirectQuillscanBuffer buffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer.Lock(kQxLockShared, qx::kInfinite));
        buffer.Unlock(kQxLockShared);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferSharedLockUnlock);

static void BM_BufferExclusiveLockUnlock(benchmark::State& state)
{
    IDirectQuillscanBuffer buffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer.Lock(kQxLockExclusive, qx::kInfinite));
        buffer.Unlock(kQxLockExclusive);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferExclusiveLockUnlock);
