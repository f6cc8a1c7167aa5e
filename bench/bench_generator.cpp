// The generator's hot paths beside their references, in one run:
// - a waveform segment of 1,048,576 samples computed through the equation
//   parser (evaluation, minimum and maximum, scaling to codes) against the
//   expression engine evaluating the same expression over the same X;
// - the conversion of samples to the board's codes against a memcpy of the
//   same bytes;
// - without a reference: the board control's transfer of 1,048,576 samples
//   into the emulated board, and one download of a generator channel of
//   1,048,576 samples (a standard sine) through its card.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/core/commandline.h"
#include "app/model/channel.h"
#include "app/model/gencard.h"
#include "app/signals/genbuffer.h"
#include "hardware/genctrl/wavelink.h"

#include "app/signals/genwaveform.h"
#include "bench/side_by_side.h"
#include "components/eqparser/eqengine.h"
#include "components/include/eqparser.h"
#include "hardware/genctrl/sy3300ctrl.h"
#include "platform/com/object.h"

namespace {

// Shared by the waveform, transfer and download benchmarks, which report kSegment items per
// iteration, so their item rates can be compared.
constexpr std::int32_t kSegment = 1'048'576;
// Indexed by the benchmark argument, so the DenseRange below must cover exactly these entries. The
// first expression has a period in X of 2 * 524288 = 1,048,576, the value of kSegment, and is
// sin(Pi / 2) = 1 at X = 0.
const char* const kExpressions[] = {
    "sin( Pi * (X + 262144) / 524288 )",
    "1 - X / 262144",
    "sin(X/1000)*exp(-X/300000)+0.2*cos(X/37)",
};

void BM_SegmentWaveform(benchmark::State& state)
{
    const char* expression = kExpressions[state.range(0)];
    qx::ComPtr<IEquationParser> parser;
    // The parser is created once, ahead of the timed bodies, so its creation does not count
    // towards the waveform's time.
    if (FAILED(CoCreateInstance(CLSID_EquationParser, nullptr, qx::CLSCTX_ALL, qx::uuid_of<IEquationParser>(),
                                parser.putVoid()))) {
        state.SkipWithError("no equation parser");
        return;
    }
    std::vector<std::int32_t> samples(kSegment);
    double sink = 0.0;
    qxbench::sideBySide(
        state, "vs_plain", qxbench::Ratio::TimesBaseline,
        [&] {
            std::vector<QxEquationSegment> segments = {{0, expression, std::to_string(kSegment), false}};
            // The callback ignores its argument and hands out the same buffer each time. That
            // buffer holds kSegment values, so the length given in the segment above must not
            // exceed kSegment.
            const QxWaveformResult r = QxComputeSegmentWaveform(parser.get(), segments, 0.0, 1.0, 1,
                                                                [&](std::int64_t) { return samples.data(); });
            benchmark::DoNotOptimize(r.total);
            benchmark::ClobberMemory();
        },
        [&] { sink += eqparser::plainEvaluation(expression, kSegment); });
    // The plain results are summed and used here so that the compiler cannot drop the reference
    // evaluations.
    benchmark::DoNotOptimize(sink);
    state.SetLabel(expression);
    state.SetItemsProcessed(state.iterations() * kSegment);
}
BENCHMARK(BM_SegmentWaveform)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CodeConversion(benchmark::State& state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::vector<std::int32_t> samples(static_cast<std::size_t>(n));
    // A repeating ramp within -2500 to 2499: i = 100 gives 3700 - 2500 = 1200. The product stays
    // within 32 bits for the largest run, 16,777,215 * 37 = 620,756,955; a much longer run would
    // need a wider type.
    for (std::int32_t i = 0; i < n; ++i)
        samples[static_cast<std::size_t>(i)] = (i * 37) % 5000 - 2500;
    std::vector<std::uint16_t> codes(static_cast<std::size_t>(n));
    qxbench::MemcpyBaseline baseline(samples.data(), samples.size() * sizeof(std::int32_t));
    qxbench::sideBySide(
        state, "vs_memcpy", qxbench::Ratio::SpeedOfBaseline,
        [&] {
            SY3300SamplesToCodes(samples.data(), codes.data(), n);
            // The codes are not read afterwards; the barrier makes the compiler treat their stores
            // as observed.
            benchmark::ClobberMemory();
        },
        baseline);
    // Counts the 4 bytes read per sample, as the memcpy does, not the 2 bytes written.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n) * 4);
}
BENCHMARK(BM_CodeConversion)->Arg(1'048'576)->Arg(16'777'216)->UseManualTime()->Unit(benchmark::kMillisecond);

// The emulated generator board, bound as the program binds it in demo mode.
class EmulatedBoard {
public:
    // Emulator mode is switched on before the driver is initialized. A result of zero or less, or
    // a driver library that fails to load, leaves ok() false, and the benchmarks then skip.
    EmulatedBoard()
    {
        wavelink::setEmulatorMode(1);
        try {
            std::uint8_t config[128] = {};
            ok_ = wavelink::tgen_driver_initialize(config, 0) > 0;
        } catch (const wavelink::DelayLoadError&) {
            ok_ = false;
        }
    }
    // Runs after a failed start too, so the mode does not stay on for later benchmarks.
    ~EmulatedBoard()
    {
        wavelink::release();
        wavelink::setEmulatorMode(0);
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

void BM_TransferData(benchmark::State& state)
{
    EmulatedBoard board;
    if (!board.ok()) {
        state.SkipWithError("no emulated generator board");
        return;
    }
    // Declared after the board, so it is destroyed before the board is released.
    SY3300Control control(1, 1);
    std::vector<std::int32_t> samples(kSegment);
    for (std::int32_t i = 0; i < kSegment; ++i)
        samples[static_cast<std::size_t>(i)] = (i * 37) % 4000 - 2000;
    for (auto _ : state)
        benchmark::DoNotOptimize(control.TransferData(1, samples.data(), 0, kSegment));
    state.SetItemsProcessed(state.iterations() * kSegment);
}
BENCHMARK(BM_TransferData)->Unit(benchmark::kMillisecond);

void BM_DownloadAndGenerate(benchmark::State& state)
{
    EmulatedBoard board;
    if (!board.ok()) {
        state.SkipWithError("no emulated generator board");
        return;
    }
    QxCommandLineInfo info;
    QxGenCard card(1, 0, info);
    QxGenWaveformInfo wave;
    wave.waveformType = kWaveformStandard;
    wave.shape = kShapeSine;
    wave.sampleCount = kSegment;
    QxChannel channel(nullptr, std::make_unique<QxGenBuffer>(std::move(wave)));
    if (!card.IsValid() || !channel.GetBuffer()->HasData()) {
        state.SkipWithError("no generator card or waveform");
        return;
    }
    card.SetChannel(0, &channel);
    for (auto _ : state)
        benchmark::DoNotOptimize(card.Download());
    // The card was given a plain pointer, and the channel, declared later, is destroyed first;
    // detaching it keeps the card from holding a dangling pointer.
    card.SetChannel(0, nullptr);
    state.SetItemsProcessed(state.iterations() * kSegment);
}
BENCHMARK(BM_DownloadAndGenerate)->Unit(benchmark::kMillisecond);

}  // namespace
