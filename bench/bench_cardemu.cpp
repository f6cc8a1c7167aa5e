// Card emulator through the driver switcher: a capture followed by the
// transfer of a whole record of N samples, and the signal synthesis alone.
#include "hardware/cardemu/signals.h"
#include "hardware/include/tarn_driver_api.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// One emulated board, external trigger (each capture completes at once).
void ensureDriver()
{
    static const bool ready = [] {
        Set_DllMode(1, 0);
        char cfg[128] = {};
        if (tarn_driver_initialize(cfg, 0) != 1)
            std::abort();
        tarn_trigger_control_2(4, 5, 1, 3, 1, 1, 2048, 2048, 4096, 1, 1);
        std::atexit([] { tarn_driver_remove(); });
        return true;
    }();
    (void)ready;
}

void captureOnce()
{
    tarn_start_capture(0);
    while (tarn_busy())
        ;
}

void BM_CaptureAndTransfer(benchmark::State& state)
{
    ensureDriver();
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<int16_t> buf(n + 4);
    for (auto _ : state) {
        captureOnce();
        benchmark::DoNotOptimize(tarn_transfer_buffer_2(4098, 1, buf.data(), n + 4));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 2);
}
BENCHMARK(BM_CaptureAndTransfer)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

void BM_TransferOnly(benchmark::State& state)
{
    ensureDriver();
    captureOnce();
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    std::vector<int16_t> buf(n + 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarn_transfer_buffer_2(4098, 1, buf.data(), n + 4));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 2);
}
BENCHMARK(BM_TransferOnly)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMicrosecond);

// Synthesis of one record of each signal at 50 MHz, with noise, record
// after record as a channel of the emulator makes them (arg 1: 1, what the
// channel keeps from one record to the next reused; 0, nothing kept).
void BM_Synthesis(benchmark::State& state)
{
    const int signal = static_cast<int>(state.range(0));
    const bool kept = state.range(1) != 0;
    const double periodNs = 20.0;
    mockcard::Random rng(1);
    mockcard::WaveletCounter w;
    mockcard::SynthesisCache cache;
    std::vector<int16_t> buf(mockcard::recordLength(signal, periodNs));
    const mockcard::Conversion conv{-1, 8192, 1.0};
    for (auto _ : state) {
        if (kept)
            mockcard::generateRecord(signal, buf.data(), periodNs, conv, rng, w, cache);
        else
            mockcard::generateRecord(signal, buf.data(), periodNs, conv, rng, w);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK(BM_Synthesis)->ArgsProduct({benchmark::CreateDenseRange(0, mockcard::kSignalCount - 1, 1), {0, 1}});

}  // namespace
