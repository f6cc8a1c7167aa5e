// The Info View's measurements: all 21 parameters (standard, average and
// deviation where they exist) through get_String under the object lock and
// through the entry that measures outside it, interleaved in one run; the
// latency of the buffer's other calls while a deep measurement runs on
// another thread; and the measurer's pass over four channels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/model/watchmeasurer.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/object.h"
#include "platform/sync/sharedlock.h"

namespace {

const char16_t* const kNames[] = {
    u"Top",       u"Bottom",    u"Mean",         u"RMS",          u"Amplitude", u"PeakToPeak", u"Period",
    u"Frequency", u"TimeStamp", u"TimeInterval", u"FallTime",     u"RiseTime",  u"PosWidth",   u"NegWidth",
    u"PosDuty",   u"NegDuty",   u"PosOvershoot", u"NegOvershoot", u"Peak",      u"Trough",     u"NumCycles"};

qx::ComPtr<ITarnBuffer> makeBuffer(std::int64_t n)
{
    qx::ComPtr<ITarnBuffer> b;
    if (FAILED(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid())))
        return b;
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-2048);
    b->put_Max(2048);
    b->put_Resolution(2048);
    b->put_Records(1);
    b->put_Finish(static_cast<double>(n - 1) * 1e-9);
    b->put_Start(0);
    b->put_Size(static_cast<LONG>(n));
    std::intptr_t data = 0;
    b->get_Data(&data);
    auto* codes = reinterpret_cast<std::int32_t*>(data);
    std::uint32_t noise = 12345;
    for (std::int64_t i = 0; codes && i < n; ++i) {
        const int ph = static_cast<int>(i % 1000);
        const int v = ph < 250   ? 0
                      : ph < 350 ? (ph - 250) * 10
                      : ph < 750 ? 1000
                      : ph < 850 ? 1000 - (ph - 750) * 10
                                 : 0;
        noise = noise * 1664525u + 1013904223u;
        codes[i] = -(v + static_cast<int>(noise >> 29) - 4);
    }
    b->BufferChanged();
    return b;
}

struct Rows {
    qx::ComPtr<IRange> range;
    std::vector<std::pair<qx::ComPtr<ITarnParameter>, ParameterValue>> rows;
};

Rows rowsOf(ITarnBuffer* b)
{
    Rows r;
    b->get_Range(0, r.range.put());
    qx::ComPtr<ITarnParameters> ps;
    r.range->get_Parameters(ps.put());
    for (const char16_t* name : kNames) {
        qx::Variant v;
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(name);
        qx::ComPtr<ITarnParameter> p;
        ps->get_Item(v, p.put());
        LONG avg = 0;
        p->get_IsAverage(&avg);
        r.rows.emplace_back(p, pvStandard);
        if (avg) {
            r.rows.emplace_back(p, pvAverage);
            r.rows.emplace_back(p, pvDeviation);
        }
    }
    return r;
}

// One pass over every row, on fresh data (a new capture).
void pass(ITarnBuffer* b, const Rows& r, bool unlocked)
{
    b->BufferChanged();
    for (const auto& [p, kind] : r.rows) {
        qx::Bstr t;
        if (unlocked)
            bufcore::ParameterStringUnlocked(p.get(), kind, 1, t.out());
        else
            p->get_String(kind, qx::Variant::i4(1), t.out());
        benchmark::DoNotOptimize(t.get());
    }
}

// Plain and unlocked passes alternate in one benchmark, so both see the
// same machine; the ratio is reported.
void BM_AllParametersPlainVersusUnlocked(benchmark::State& state)
{
    auto b = makeBuffer(state.range(0));
    const Rows r = rowsOf(b.get());
    double plain = 0, unlocked = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        pass(b.get(), r, false);
        auto t1 = std::chrono::steady_clock::now();
        pass(b.get(), r, true);
        auto t2 = std::chrono::steady_clock::now();
        plain += std::chrono::duration<double>(t1 - t0).count();
        unlocked += std::chrono::duration<double>(t2 - t1).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain / n * 1e3;
    state.counters["unlocked_ms"] = unlocked / n * 1e3;
    state.counters["ratio"] = unlocked / plain;
    state.SetItemsProcessed(state.iterations() * 2 * static_cast<std::int64_t>(r.rows.size()));
}
BENCHMARK(BM_AllParametersPlainVersusUnlocked)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The buffer's other calls while another thread measures it outside the
// object lock: the measurer works on the display's range (its window moved
// each pass, so every pass measures anew); the calls go to the buffer and to
// a second range whose Top is kept. The longest call, beside the
// measurement's time.
void BM_CallsDuringDeepMeasurement(benchmark::State& state)
{
    auto b = makeBuffer(state.range(0));
    const Rows r = rowsOf(b.get());
    qx::ComPtr<IRanges> ranges;
    b->get_Ranges(ranges.put());
    qx::ComPtr<IRange> other;
    double finish = 0;
    b->get_Finish(&finish);
    ranges->Add(5, 0.0, finish, other.put());
    qx::ComPtr<ITarnParameters> ps;
    other->get_Parameters(ps.put());
    qx::Variant name;
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(u"Top");
    qx::ComPtr<ITarnParameter> top;
    ps->get_Item(name, top.put());
    qx::Bstr warm;
    top->get_String(pvStandard, qx::Variant::i4(1), warm.out());  // kept from now on
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::atomic<double> passMs{0};
    std::thread measurer([&] {
        for (int k = 0; !stop; ++k) {
            r.range->put_Start(k % 2 ? 1e-9 : 0.0);
            const auto t0 = std::chrono::steady_clock::now();
            for (const auto& [p, kind] : r.rows) {
                qx::Bstr t;
                bufcore::ParameterStringUnlocked(p.get(), kind, 1, t.out());
            }
            passMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            ++passes;
        }
    });
    double worst = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        double d = 0;
        b->get_Min(&d);
        other->put_Start(0.0);
        qx::ComPtr<IRange> range;
        b->get_Range(5, range.put());
        qx::Bstr t;
        top->get_String(pvStandard, qx::Variant::i4(1), t.out());
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1e3);
    }
    stop = true;
    measurer.join();
    state.counters["worst_call_ms"] = worst;
    state.counters["measurement_ms"] = passMs.load();
    state.counters["passes"] = passes.load();
}
BENCHMARK(BM_CallsDuringDeepMeasurement)
    ->Arg(64 << 20)
    ->Iterations(5000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The measurer's pass over four channels of 1 M samples with every
// parameter: from the request to the last batch.
void BM_MeasurerPassFourChannels(benchmark::State& state)
{
    std::vector<qx::ComPtr<ITarnBuffer>> buffers;
    std::vector<Rows> rows;
    std::vector<std::shared_ptr<qx::SharedExclusiveLock>> locks;
    for (int c = 0; c < 4; ++c) {
        buffers.push_back(makeBuffer(1 << 20));
        rows.push_back(rowsOf(buffers.back().get()));
        locks.push_back(std::make_shared<qx::SharedExclusiveLock>(nullptr));
    }
    std::mutex m;
    std::condition_variable cv;
    int batches = 0;
    QxWatchMeasurer measurer([&](std::uint64_t, std::vector<QxWatchResult>) {
        std::lock_guard g(m);
        ++batches;
        cv.notify_all();
    });
    for (auto _ : state) {
        std::vector<QxWatchChannel> channels;
        for (int c = 0; c < 4; ++c) {
            buffers[c]->BufferChanged();
            QxWatchChannel ch;
            ch.key = static_cast<std::uint64_t>(c + 1);
            ch.lock = locks[c];
            ch.buffer = buffers[c];
            ch.range = rows[c].range;
            ch.cancel = std::make_shared<std::atomic<bool>>(false);
            std::uint64_t key = 100 * (c + 1);
            for (const auto& [p, kind] : rows[c].rows)
                ch.rows.push_back(QxWatchRow{++key, p, kind});
            channels.push_back(std::move(ch));
        }
        std::unique_lock g(m);
        batches = 0;
        g.unlock();
        measurer.Request(std::move(channels));
        g.lock();
        cv.wait(g, [&] { return batches == 4; });
    }
}
BENCHMARK(BM_MeasurerPassFourChannels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
