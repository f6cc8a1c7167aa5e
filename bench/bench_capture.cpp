// The capture engine.
//
// - Through the card emulator (behind the driver switcher, external trigger):
//   a version request on card buffer A -> capture -> transfer -> data-ready,
//   for 64 k samples and for the whole emulated channel memory (512 k in dual
//   mode, 1 M in single mode); the transfer alone beside it; the median and
//   maximum request -> data-ready latency (counters "median_ms", "max_ms").
//   Target: no latency of 200 ms or more (that would be a lost wake-up
//   served by a time-out slice; reported as an error).
// - The transfer path alone with the scripted driver (its transfer is a plain
//   copy): 1 M and 16 M samples into a card buffer, beside a memcpy of as many
//   32-bit values in this executable. Target: at least 50 % of the memcpy
//   rate (counter "vs_memcpy" >= 0.5, both measured in this run).
// - How soon a capture ends after the board finished (scripted timed
//   captures, polled): median, 90th percentile and longest, in ms.
// - The decimated read of a 64 M-sample scripted record (minimum/maximum,
//   groups of 33), beside a plain minimum/maximum pass over the same 16-bit
//   samples. Target: at least 50 % of that pass ("vs_plain" >= 0.5).
// Every case reports samples per second (items).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/app/model/support/capture_rig.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qxtest::EmulatorDriver;
using qxtest::FakeCard;
using qxtest::ScriptedDriver;

namespace {

double Median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

template <class F>
void Edit(IDirectQuillscanControl& c, F&& edit)
{
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    edit(d);
    c.SetControlDesc(&d);
}

// Seconds per sample of a memcpy of 32-bit values, measured now.
double MemcpySecondsPerSample(std::size_t samples)
{
    std::vector<std::int32_t> from(samples, 1), to(samples, 0);
    std::memcpy(to.data(), from.data(), samples * 4);  // touch both
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), samples * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best / double(samples);
}

// The emulator's control with `post` samples after the trigger and `pre`
// before, in `mode`, its thread running in continuous mode and card buffer
// A holding a capture of that geometry. The emulator checks a depth against
// the capture mode in effect, which changes with a capture: the mode goes
// first, with one capture, then the depths.
IDirectQuillscanControl& EmulatorControl(FakeCard& card, std::uint32_t post, std::uint32_t pre, std::uint16_t mode,
                                         std::int64_t& version)
{
    IDirectQuillscanControl& c = card.BuildControl();
    Edit(c, [&](tarn_driver_info_type& d) { d.mode = mode; });
    c.FinishInit();
    c.StartThread();
    c.SetContinuousMode(1);
    c._SetTriggerTimeout(0xFFFFFFFF);
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    a.RequestVersion(++version)->wait(10s);
    Edit(c, [&](tarn_driver_info_type& d) { d.trigger_depth = post; });
    c.SetPreTriggerSize(static_cast<int>(pre));
    for (int i = 0; i < 3; ++i)
        a.RequestVersion(++version)->wait(10s);
    return c;
}

}  // namespace

// Through the emulator. Args: samples after the trigger, before it, capture mode.
static void BM_EmulatorCapture(benchmark::State& state)
{
    const auto post = static_cast<std::uint32_t>(state.range(0));
    const auto pre = static_cast<std::uint32_t>(state.range(1));
    const auto mode = static_cast<std::uint16_t>(state.range(2));
    qxtest::SetRigApplication(true);
    EmulatorDriver emu(false);
    FakeCard card(1);
    std::int64_t version = 0;
    IDirectQuillscanControl& c = EmulatorControl(card, post, pre, mode, version);
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    const std::int32_t startsBefore = emu.StartCount();
    std::vector<double> ms;
    std::int64_t samples = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!a.RequestVersion(++version)->wait(10s).acquired()) {
            state.SkipWithError("a capture never completed");
            break;
        }
        const double d = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(d * 1e-3);
        ms.push_back(d);
        samples += qxtest::DescriptorOf(a).samplesPerRecord;
    }
    if (ms.empty())
        return;
    state.SetItemsProcessed(samples);
    state.counters["samples"] = double(samples) / double(ms.size());
    state.counters["captures_per_request"] = double(emu.StartCount() - startsBefore) / double(ms.size());
    state.counters["median_ms"] = Median(ms);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    if (*std::max_element(ms.begin(), ms.end()) >= 200.0)
        state.SkipWithError("a request took 200 ms or more");
    c.StopControlThread();
}
BENCHMARK(BM_EmulatorCapture)
    ->Args({32768, 32768, 2})
    ->Args({524160, 128, 2})
    ->Args({1048448, 128, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The transfer of the emulator's capture alone (card buffer A, on this thread).
static void BM_EmulatorTransfer(benchmark::State& state)
{
    const auto post = static_cast<std::uint32_t>(state.range(0));
    const auto pre = static_cast<std::uint32_t>(state.range(1));
    const auto mode = static_cast<std::uint16_t>(state.range(2));
    qxtest::SetRigApplication(true);
    EmulatorDriver emu(false);
    FakeCard card(1);
    std::int64_t version = 0;
    IDirectQuillscanControl& c = EmulatorControl(card, post, pre, mode, version);
    c.SetContinuousMode(0);  // no further capture: the last one stays in card memory
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    std::int64_t samples = 0;
    for (auto _ : state) {
        if (!a.TransferFromCard()) {
            state.SkipWithError("the transfer failed");
            break;
        }
        samples += qxtest::DescriptorOf(a).samplesPerRecord;
    }
    state.SetItemsProcessed(samples);
}
BENCHMARK(BM_EmulatorTransfer)
    ->Args({32768, 32768, 2})
    ->Args({524160, 128, 2})
    ->Args({1048448, 128, 1})
    ->Unit(benchmark::kMillisecond);

// How soon a capture ends after the board finished: the scripted driver's
// timed captures (the trigger 0.2 ms after the start, the end 1 to 5 ms
// after it, a different moment each time) polled by the acquisition thread,
// from the board's end to the card control's data-ready event as a thread
// that waits on it sees it (its own wake-up included). Counters in
// milliseconds: "median_ms", "p90_ms", "max_ms". Target: within 1 ms.
static void BM_CaptureEndLatency(benchmark::State& state)
{
    qxtest::SetRigApplication(false);
    ScriptedDriver driver(1, 4096);
    driver.SetLogging(false);
    FakeCard card(1);
    IDirectQuillscanControl& c = card.BuildControl();
    c.StartThread();
    c.SetContinuousMode(0);
    c._SetTriggerTimeout(0xFFFFFFFF);
    std::int64_t version = 0;
    std::vector<double> ms;
    int round = 0;
    for (auto _ : state) {
        driver.SetTimedCapture(200us, std::chrono::microseconds(1000 + (round++ * 1237) % 4000));
        c.RestartRequests();
        const std::shared_ptr<qx::Event> ready = c.RequestVersion(++version);
        if (!ready->wait(10s).acquired()) {
            state.SkipWithError("a capture never completed");
            break;
        }
        const double d = std::chrono::duration<double, std::milli>(Clock::now() - driver.LastEnd()).count();
        ms.push_back(d);
        state.SetIterationTime(d * 1e-3);
    }
    c.StopControlThread();
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_CaptureEndLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

// The scripted driver's transfer into a card buffer. Arg: samples.
static void BM_TransferPath(benchmark::State& state)
{
    const auto samples = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t pre = 1024;
    qxtest::SetRigApplication(false);
    QxApp().bufferSize.store(0x7FFFFFFF);  // nothing is decimated
    ScriptedDriver driver(1, samples + 4096);
    driver.SetLogging(false);
    driver.SetAddresses(pre, 0, samples - 1);
    FakeCard card(1);
    IDirectQuillscanControl& c = card.BuildControl();
    Edit(c, [&](tarn_driver_info_type& d) { d.trigger_depth = samples - pre; });
    c.SetPreTriggerSize(static_cast<int>(pre));
    c.PrepareAcquisition();
    c.CalcAddr();
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    a.TransferFromCard();  // the object's block and the driver's memory exist
    const double memcpyPerSample = MemcpySecondsPerSample(samples);
    double seconds = 0;
    std::int64_t moved = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!a.TransferFromCard()) {
            state.SkipWithError("the transfer failed");
            break;
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        moved += samples;
    }
    state.SetItemsProcessed(moved);
    if (moved == 0)
        return;
    const double perSample = seconds / double(moved);
    state.counters["memcpy_Msps"] = 1e-6 / memcpyPerSample;
    state.counters["vs_memcpy"] = memcpyPerSample / perSample;
}
BENCHMARK(BM_TransferPath)->Arg(1 << 20)->Arg(1 << 24)->Unit(benchmark::kMillisecond);

// A memcpy of as many 32-bit values, as the transfer path's yardstick.
static void BM_Memcpy32(benchmark::State& state)
{
    const auto samples = static_cast<std::size_t>(state.range(0));
    std::vector<std::int32_t> from(samples, 1), to(samples, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), samples * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(samples));
}
BENCHMARK(BM_Memcpy32)->Arg(1 << 20)->Arg(1 << 24)->Unit(benchmark::kMillisecond);

namespace {

constexpr std::uint32_t kDeep = 64u << 20;
constexpr std::int32_t kGroup = 33;

// A plain minimum/maximum pass over 16-bit samples in groups.
void PlainMinMax(const std::vector<std::int16_t>& s, std::vector<std::int32_t>& out)
{
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size(); i += kGroup) {
        const std::size_t end = std::min(s.size(), i + kGroup);
        std::int32_t lo = s[i], hi = s[i];
        for (std::size_t j = i + 1; j < end; ++j) {
            lo = std::min<std::int32_t>(lo, s[j]);
            hi = std::max<std::int32_t>(hi, s[j]);
        }
        out[w++] = lo;
        out[w++] = hi;
    }
}

double PlainSecondsPerSample()
{
    std::vector<std::int16_t> s(kDeep);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>((i & 0x3FFF) - 0x2000);
    std::vector<std::int32_t> out(2 * (kDeep / kGroup + 1));
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto t0 = Clock::now();
        PlainMinMax(s, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best / double(kDeep);
}

}  // namespace

// The decimated read of one deep record.
static void BM_DecimatedRead(benchmark::State& state)
{
    qxtest::SetRigApplication(false);
    ScriptedDriver driver(1, kDeep + 4096);
    driver.SetLogging(false);
    const std::uint32_t pre = 4096;
    driver.SetAddresses(pre, 0, kDeep - 1);
    FakeCard card(1);
    IDirectQuillscanControl& c = card.BuildControl();
    Edit(c, [&](tarn_driver_info_type& d) { d.trigger_depth = kDeep - pre; });
    c.SetPreTriggerSize(static_cast<int>(pre));
    c.PrepareAcquisition();
    c.CalcAddr();
    if (!c.IsDecimated()) {
        state.SkipWithError("the record is not deep");
        return;
    }
    const std::int64_t capacity = 2 * (kDeep / kGroup + 1);
    std::vector<std::int32_t> out(static_cast<std::size_t>(capacity));
    c.ReadDecimated(1, out.data(), capacity, 1, kGroup, 0);  // the driver's memory exists
    const double plainPerSample = PlainSecondsPerSample();
    double seconds = 0;
    std::int64_t read = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (c.ReadDecimated(1, out.data(), capacity, 1, kGroup, 0) < 0) {
            state.SkipWithError("the read failed");
            break;
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        read += kDeep;
    }
    state.SetItemsProcessed(read);
    if (read == 0)
        return;
    state.counters["plain_Msps"] = 1e-6 / plainPerSample;
    state.counters["vs_plain"] = plainPerSample / (seconds / double(read));
}
BENCHMARK(BM_DecimatedRead)->Unit(benchmark::kMillisecond)->Iterations(5);
