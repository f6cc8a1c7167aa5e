// Capability row queries (asked by the user interface and by every signal
// buffer that describes its card) and the generator sample conversion.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "hardware/capabilities/boardcap.h"
#include "hardware/capabilities/cardtables.h"
#include "hardware/genctrl/sy3300ctrl.h"
#include "hardware/genctrl/wavelink.h"

namespace {

// Times one table query per pass for the board type given as the benchmark argument. The row
// buffer is reused, so no allocation enters the timing.
void BM_CardSRTable(benchmark::State& state)
{
    std::array<SRTableRow, 48> rows{};
    const auto type = static_cast<uint16_t>(state.range(0));
    int64_t written = 0;
    for (auto _ : state) {
        // The size goes in as bytes, not rows, and the result is summed as bytes for the
        // throughput figure.
        written += GetCardSRTable(1, type, 0x14000, 0x110, rows.data(), sizeof rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetBytesProcessed(written);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CardSRTable)->Arg(0xFFFF)->Arg(0x4000)->Arg(130);

void BM_CardRangeTable(benchmark::State& state)
{
    std::array<RangeTableRow, 16> rows{};
    int64_t written = 0;
    for (auto _ : state) {
        written += GetCardRangeTable(0xFFFF, 0x14000, 0x110, rows.data(), sizeof rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetBytesProcessed(written);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CardRangeTable);

void BM_DefaultSettings(benchmark::State& state)
{
    tarn_driver_info_type r{};
    for (auto _ : state) {
        // Set again on each pass because the call gets a writable pointer to r, so every pass
        // starts from the same board type.
        r.board_type = 0xFFFF;
        benchmark::DoNotOptimize(MakeDefaultSettingsForCard(&r, 1));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefaultSettings);

// Generator waveform load: 32-bit samples to 12-bit codes, against a driver
// table that accepts everything.
int16_t acceptAny(int32_t, const uint16_t*, int16_t, int16_t) { return 1; }
int16_t selectAny(int16_t b) { return b; }
int16_t infoAny(tgen_driver_info_type*) { return 1; }

void BM_GeneratorTransfer(benchmark::State& state)
{
    tgen_function_table table;
    table.tgen_load_vram_from_buffer = acceptAny;
    table.tgen_select_board = selectAny;
    table.tgen_get_driver_info = infoAny;
    // The table must be installed before the control is built and outlive it; the inner block
    // destroys the control first.
    wavelink::installFunctionTable(&table);
    {
        std::unique_ptr<SY3300Control> c(new SY3300Control(1, 1));
        std::vector<int32_t> samples(static_cast<std::size_t>(state.range(0)));
        // A repeating ramp from -3000 to 2999: index 0 gives -3000, 5999 gives 2999, 6000 starts
        // over. The 4096-sample run stops at 1095.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int32_t>(i % 6000) - 3000;
        for (auto _ : state)
            benchmark::DoNotOptimize(c->TransferData(1, samples.data(), 0, static_cast<int32_t>(samples.size())));
        state.SetItemsProcessed(state.iterations() * state.range(0));
        // Counts the 32-bit input samples, four bytes each, not the 16-bit codes handed to the
        // driver.
        state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
    }
    // The table is a local, so its pointer is withdrawn before the function returns.
    wavelink::installFunctionTable(nullptr);
}
BENCHMARK(BM_GeneratorTransfer)->Arg(1 << 12)->Arg(1 << 20);

}  // namespace
