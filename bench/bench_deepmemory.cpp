// The deep-memory view's read path: the card buffer's decimated read of one
// 64 M-sample record of 16-bit codes (the scripted driver, whose transfer is
// a plain copy, so that our code is measured), minimum/maximum pairs in
// groups of 33 and every 33rd sample, each beside a memcpy of the same
// 128 MiB measured in the same loop (interleaved, best of each).
// Target: the minimum/maximum read at no less than half the bytes per second
// of the memcpy (counter "vs_memcpy" >= 0.5).
//
// And a zoom window over the record: the card control's window set and both
// channels' zoom buffers read (as a new zoom's OK and an edit's OK do; the
// zoom display's drawing not included), windows of 1 M and 4 M samples over
// records of 64 M and 256 M samples, each beside a memcpy of the window's
// bytes of both channels. Target: under 50 ms; the 256 M record within
// 1.25 x of the 64 M one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "app/signals/cardbuffer.h"
#include "app/signals/zoomcondition.h"
#include "tests/app/model/support/capture_rig.h"

using Clock = std::chrono::steady_clock;
using qxtest::FakeCard;
using qxtest::ScriptedDriver;

namespace {

constexpr std::uint32_t kDeep = 64u << 20;
constexpr std::int32_t kGroup = 33;
constexpr std::uint32_t kPre = 4096;

template <class F>
void Edit(IDirectQuillscanControl& c, F&& edit)
{
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    edit(d);
    c.SetControlDesc(&d);
}

void DecimatedRead(benchmark::State& state, int method)
{
    qxtest::SetRigApplication(false);
    ScriptedDriver driver(1, kDeep + 4096);
    driver.SetLogging(false);
    driver.SetAddresses(kPre, 0, kDeep - 1);
    FakeCard card(1);
    IDirectQuillscanControl& c = card.BuildControl();
    Edit(c, [&](tarn_driver_info_type& d) { d.trigger_depth = kDeep - kPre; });
    c.SetPreTriggerSize(static_cast<int>(kPre));
    c.PrepareAcquisition();
    c.CalcAddr();
    if (!c.IsDecimated()) {
        state.SkipWithError("the record is not deep");
        return;
    }
    const std::int64_t capacity = 2 * (kDeep / kGroup + 1);
    std::vector<std::int32_t> out(static_cast<std::size_t>(capacity));
    std::vector<std::int16_t> from(kDeep, 1), to(kDeep, 0);
    c.ReadDecimated(1, out.data(), capacity, 1, kGroup, method);  // the driver's memory exists
    double bestRead = 1e30;
    double bestCopy = 1e30;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), kDeep * sizeof(std::int16_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        bestCopy = std::min(bestCopy, std::chrono::duration<double>(Clock::now() - t0).count());
        t0 = Clock::now();
        if (c.ReadDecimated(1, out.data(), capacity, 1, kGroup, method) < 0) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        bestRead = std::min(bestRead, std::chrono::duration<double>(Clock::now() - t0).count());
        bytes += std::int64_t{kDeep} * 2;
    }
    state.SetBytesProcessed(bytes);
    if (bytes == 0)
        return;
    const double size = double(kDeep) * 2;
    state.counters["read_GBps"] = size / bestRead * 1e-9;
    state.counters["memcpy_GBps"] = size / bestCopy * 1e-9;
    state.counters["vs_memcpy"] = bestCopy / bestRead;
}

// A window of `window` samples moved between two places of a record of
// `memory` samples, both channels read each time.
void ZoomWindow(benchmark::State& state, std::uint32_t memory, std::int32_t window)
{
    qxtest::SetRigApplication(false);
    ScriptedDriver driver(1, memory + 4096);
    driver.SetLogging(false);
    driver.SetAddresses(kPre, 0, memory - 1);
    FakeCard card(1);
    IDirectQuillscanControl& c = card.BuildControl();
    Edit(c, [&](tarn_driver_info_type& d) { d.trigger_depth = memory - kPre; });
    c.SetPreTriggerSize(static_cast<int>(kPre));
    c.PrepareAcquisition();
    c.CalcAddr();
    c.FinishInit();
    QxCardBuffer* zoom[2] = {c.GetZoomBuffer(1, 0), c.GetZoomBuffer(2, 0)};
    if (!zoom[0] || !zoom[1] || c.GetDmbBufferSize() < window) {
        state.SkipWithError("no zoom buffers for such a window");
        return;
    }
    const std::size_t bytes = std::size_t(window) * 2 * sizeof(std::int16_t);
    std::vector<char> from(bytes, 1), to(bytes, 0);
    QxZoomCondition z;
    z.length = window;
    z.numberOfRecords = 1;
    z.startRecord = 1;
    double bestMove = 1e30, bestCopy = 1e30;
    std::int64_t i = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        bestCopy = std::min(bestCopy, std::chrono::duration<double>(Clock::now() - t0).count());
        // Alternately near the start of the record and near its end.
        z.startAddress = (i++ % 2 == 0) ? -std::int32_t(kPre) : std::int32_t(memory - kPre) - window - 1;
        z.virtualTriggerSample = z.startAddress;
        t0 = Clock::now();
        c.SetZoomCondition(z, 0);
        for (QxCardBuffer* b : zoom)
            b->Refresh();
        bestMove = std::min(bestMove, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    QxBufferDescriptor d;
    if (!zoom[1]->LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite) || d.samplesPerRecord != window) {
        state.SkipWithError("the window was not read");
        return;
    }
    zoom[1]->Unlock(kQxLockShared);
    state.counters["window_ms"] = bestMove * 1e3;
    state.counters["memcpy_ms"] = bestCopy * 1e3;
    state.counters["vs_memcpy"] = bestMove / bestCopy;
}

}  // namespace

static void BM_ZoomWindow(benchmark::State& state)
{
    ZoomWindow(state, static_cast<std::uint32_t>(state.range(0)) << 20,
               static_cast<std::int32_t>(state.range(1)) << 20);
}
BENCHMARK(BM_ZoomWindow)
    ->ArgNames({"record_M", "window_M"})
    ->Args({64, 1})
    ->Args({64, 4})
    ->Args({256, 1})
    ->Args({256, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

static void BM_DeepDecimatedReadMinMax(benchmark::State& state) { DecimatedRead(state, 0); }
BENCHMARK(BM_DeepDecimatedReadMinMax)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_DeepDecimatedReadEveryNth(benchmark::State& state) { DecimatedRead(state, 1); }
BENCHMARK(BM_DeepDecimatedReadEveryNth)->Unit(benchmark::kMillisecond)->Iterations(5);
