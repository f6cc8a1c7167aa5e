// The derived channels' buffers, each cycle (Compute + Publish) driven in the
// benchmark's thread, against a reference measured in the same run and
// interleaved with it (bench/side_by_side.h; medians of the per-iteration
// ratios):
//
//   math      operations 1-4 on two 1,048,576-sample sources with equal
//             periods against a plain element-wise loop that applies the
//             same per-sample formula (code -> microvolts with the polarity
//             sign, the operation, microvolts -> code) with direct indices.
//             Target: counter "speed_vs_plain" >= 0.5. Reported without a
//             target: unequal periods, derivative and integral against their
//             own plain loops, correlation at 16 k and 64 k samples, and a
//             bare a[i] + b[i] loop.
//   spectrum  one spectrum-channel cycle at 2^16, 2^20 and 4,194,304 points
//             against a bare FFTW execute of the best plan of the same size
//             (the measured one). Target: counter "time_vs_fft" <= 1.2.
//   average   one acquisition at Depth 1 M: block mode, running mode with
//             NumAcq 16 and 256, against a plain loop adding the record into
//             64-bit sums.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>
#include <vector>

#include "app/signals/avgbuffer.h"
#include "app/signals/fftbuffer.h"
#include "app/signals/mathbuffer.h"
#include "components/fourier/fourier_core.h"

#include "bench/scratch_dir.h"
#include "bench/side_by_side.h"

namespace {

// Before the first plan: the transform wisdom, in the run's scratch
// folder (removed at exit). (The spectrum object's library plans with
// the same FFTW, whose wisdom is one per process: a length measured here is
// planned there at once.)
const bool wisdomSet = [] {
    spectro::plans::setWisdomFile(qxbench::scratchDir("qx-bench-spectra") / "spectrum-plans.wisdom");
    return true;
}();

constexpr std::int32_t kMega = 1048576;

// A loaded source: no worker, every request answered with what it holds.
class BenchSource final : public IDirectQuillscanBuffer {
public:
    BenchSource(std::int32_t samples, std::int64_t period, std::int64_t pre, std::uint32_t span,
                const std::function<std::int32_t(std::int64_t)>& f)
    {
        std::intptr_t base = 0;
        if (!m_pBuffer || FAILED(m_pBuffer->put_Size(samples)) || FAILED(m_pBuffer->get_BaseData(&base)))
            return;
        auto* data = reinterpret_cast<std::int32_t*>(base);
        for (std::int32_t i = 0; i < samples; ++i)
            data[i] = f(i);
        m_desc.data = data;
        m_desc.samplesPerRecord = samples;
        m_desc.records = 1;
        m_desc.samplePeriod = period;
        m_desc.triggerIndex = pre;
        m_desc.inputSpan = span;
        m_desc.sampleBits = 16;
        const double p = double(period) * 1e-12;
        m_pBuffer->put_Start(-double(pre) * p);
        m_pBuffer->put_Finish(-double(pre) * p + double(samples) * p);
        m_pBuffer->put_Min(-double(span) / 2000.0);
        m_pBuffer->put_Max(double(span) / 2000.0);
        m_pBuffer->put_SampleBits(16);
        SetCurrentVersion(1);
        UpdateHasData();
    }
    ~BenchSource() override { StopWorker(); }
    const std::int32_t* Data() const { return m_desc.data; }
    void NewVersion(std::int64_t v)
    {
        if (Lock(kQxLockExclusive, qx::kInfinite)) {
            SetCurrentVersion(v);
            Unlock(kQxLockExclusive);
        }
    }
};

// A derived buffer whose cycles the benchmark runs.
template <class B>
class Driven final : public B {
public:
    using B::B;
    ~Driven() override { this->StopWorker(); }
    bool Cycle(std::int64_t version)
    {
        this->RequestVersion(version);
        this->SnapshotRequestedVersion();
        return this->Compute() && this->Publish();
    }
};

std::int32_t Noise(std::int64_t i) { return std::int32_t((i * 7919 + (i >> 3) * 104729) % 60001) - 30000; }

// Runs `subject` and `reference` side by side (bench/side_by_side.h):
// items per second of the subject, and the median of the per-iteration
// ratios, reference time / subject time (referenceOverSubject) or the
// other way round.
template <class Subject, class Reference>
void Interleave(benchmark::State& state, std::int64_t items, Subject subject, Reference reference,
                const char* ratioName, bool referenceOverSubject)
{
    subject();
    reference();
    qxbench::sideBySide(state, ratioName,
                        referenceOverSubject ? qxbench::Ratio::SpeedOfBaseline : qxbench::Ratio::TimesBaseline, subject,
                        reference);
    state.SetItemsProcessed(state.iterations() * items);
}

// The per-sample formula of operations 1-4 with direct indices: sample i of
// a with sample i / bStep of b (b sampled bStep times slower), never past
// b's last sample.
template <int Op>
void PlainLoop(const std::int32_t* a, const std::int32_t* b, std::int64_t bSize, std::int64_t bStep, std::int32_t* out,
               std::int64_t n, std::int64_t f1, std::int64_t f2, int s1, int s2, std::int64_t divisor)
{
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t j = std::min(i / bStep, bSize - 1);
        const std::int64_t m1 = s1 * ((std::int64_t(a[i]) * f1) >> 16);
        const std::int64_t m2 = s2 * ((std::int64_t(b[j]) * f2) >> 16);
        std::int64_t v;
        if constexpr (Op == 1)
            v = m1 + m2;
        else if constexpr (Op == 2)
            v = m1 - m2;
        else if constexpr (Op == 3)
            v = m1 * m2 / -1000000;
        else
            v = m2 == 0 ? 0 : m1 * -1000000 / m2;
        out[i] = std::int32_t((v << 16) / divisor);
    }
}

void BM_MathSampleWise(benchmark::State& state)
{
    const int op = int(state.range(0));
    const bool equalPeriods = state.range(1) != 0;
    BenchSource a(kMega, 1000, 1000, 2000, Noise);
    BenchSource b(equalPeriods ? kMega : kMega / 3, equalPeriods ? 1000 : 3000, equalPeriods ? 1000 : 333, 1000,
                  [](std::int64_t i) { return Noise(i + 17) / 2 + 1; });
    Driven<QxMathBuffer> math(op, &a, &b, false);
    std::int64_t version = 10;
    math.Cycle(++version);
    const QxBufferDescriptor d = [&] {
        QxBufferDescriptor x;
        math.LockAndGetDescriptor(&x, kQxLockShared, qx::kInfinite);
        math.Unlock(kQxLockShared);
        return x;
    }();
    std::vector<std::int32_t> out(kMega);
    const std::int64_t divisor = std::int64_t(d.inputSpan) * 1000;
    // The second source holds a third of the samples when its period is
    // three times as long: the plain loop reads it at the same times.
    const std::int64_t bSize = equalPeriods ? kMega : kMega / 3;
    const std::int64_t bStep = equalPeriods ? 1 : 3;
    auto plain = [&] {
        const std::int32_t* pa = a.Data();
        const std::int32_t* pb = b.Data();
        switch (op) {
            case 1:
                return PlainLoop<1>(pa, pb, bSize, bStep, out.data(), kMega, 2000000, 1000000, 1, 1, divisor);
            case 2:
                return PlainLoop<2>(pa, pb, bSize, bStep, out.data(), kMega, 2000000, 1000000, 1, 1, divisor);
            case 3:
                return PlainLoop<3>(pa, pb, bSize, bStep, out.data(), kMega, 2000000, 1000000, 1, 1, divisor);
            default:
                return PlainLoop<4>(pa, pb, bSize, bStep, out.data(), kMega, 2000000, 1000000, 1, 1, divisor);
        }
    };
    Interleave(
        state, d.samplesPerRecord, [&] { benchmark::DoNotOptimize(math.Cycle(++version)); },
        [&] {
            plain();
            benchmark::DoNotOptimize(out.data());
        },
        "speed_vs_plain", true);
    state.counters["fast_path"] = math.LastComputationWasFast() ? 1 : 0;
    state.SetLabel(std::string("op ") + std::to_string(op) + (equalPeriods ? " equal periods" : " unequal periods"));
}
BENCHMARK(BM_MathSampleWise)
    ->ArgsProduct({{1, 2, 3, 4}, {1}})
    ->Args({1, 0})
    ->Args({4, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BareAdd(benchmark::State& state)
{
    BenchSource a(kMega, 1000, 0, 2000, Noise), b(kMega, 1000, 0, 2000, Noise);
    std::vector<std::int32_t> out(kMega);
    for (auto _ : state) {
        for (std::int64_t i = 0; i < kMega; ++i)
            out[std::size_t(i)] = a.Data()[i] + b.Data()[i];
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kMega);
}
BENCHMARK(BM_BareAdd)->Unit(benchmark::kMillisecond);

void BM_MathDerivativeIntegral(benchmark::State& state)
{
    const int op = int(state.range(0));
    BenchSource a(kMega, 1000, 0, 2000, Noise);
    Driven<QxMathBuffer> math(op, &a, nullptr, false);
    std::int64_t version = 10;
    std::vector<std::int32_t> out(kMega);
    auto plain = [&] {
        const std::int32_t* y = a.Data();
        if (op == QxMathBuffer::kDerivative) {
            std::int64_t hi = 0;
            for (std::int64_t p = 0; p + 5 <= kMega; ++p) {
                const std::int64_t sy = std::int64_t(y[p]) + y[p + 1] + y[p + 2] + y[p + 3] + y[p + 4];
                const std::int64_t sxy = std::int64_t(y[p + 1]) + 2 * std::int64_t(y[p + 2]) +
                                         3 * std::int64_t(y[p + 3]) + 4 * std::int64_t(y[p + 4]);
                const auto s = static_cast<std::int64_t>(double(16 * (5 * sxy - 10 * sy)) / 50.0);
                hi = std::max(hi, std::abs(s));
                out[std::size_t(p)] = std::int32_t(s);
            }
            const std::int64_t d = hi ? 2 * hi : 2000;
            for (std::int64_t p = 0; p + 5 <= kMega; ++p)
                out[std::size_t(p)] = std::int32_t((std::int64_t(out[std::size_t(p)]) << 16) / d);
        } else {
            std::int64_t sum = 0, hi = 0;
            for (std::int64_t p = 0; p < kMega; ++p) {
                sum += y[p];
                const std::int32_t v = std::int32_t(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
                out[std::size_t(p)] = v;
                hi = std::max<std::int64_t>(hi, std::abs(std::int64_t(v)) + 1);
            }
            for (std::int64_t p = 0; p < kMega; ++p)
                out[std::size_t(p)] = std::int32_t((std::int64_t(out[std::size_t(p)]) << 16) / (2 * hi));
        }
        benchmark::DoNotOptimize(out.data());
    };
    Interleave(
        state, kMega, [&] { benchmark::DoNotOptimize(math.Cycle(++version)); }, plain, "speed_vs_plain", true);
    state.SetLabel(op == QxMathBuffer::kDerivative ? "derivative" : "integral");
}
BENCHMARK(BM_MathDerivativeIntegral)
    ->Arg(QxMathBuffer::kDerivative)
    ->Arg(QxMathBuffer::kIntegral)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MathCorrelation(benchmark::State& state)
{
    const auto n = std::int32_t(state.range(0));
    BenchSource a(n, 1000, 0, 2000, Noise);
    Driven<QxMathBuffer> math(QxMathBuffer::kCorrelation, &a, nullptr, false);
    std::int64_t version = 10;
    for (auto _ : state)
        benchmark::DoNotOptimize(math.Cycle(++version));
    // Window positions x window length: the multiply-adds of one cycle.
    state.SetItemsProcessed(state.iterations() * std::int64_t(n / 2) * std::int64_t(n / 2));
}
BENCHMARK(BM_MathCorrelation)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_SpectrumCycle(benchmark::State& state)
{
    const auto n = std::int32_t(state.range(0));
    BenchSource a(n, 1000, 0, 2000, [](std::int64_t i) {
        return std::int32_t(std::lround(20000 * std::sin(0.01 * double(i))) + Noise(i) / 100);
    });
    // The reference: a bare execute of the best plan of the same size (the
    // measured one). Measured first, so that the spectrum object, which
    // plans with the same FFTW, finds it in the wisdom and uses it at once.
    const auto plan = spectro::plans::waitMeasured(n, std::chrono::minutes(5));
    if (!plan) {
        state.SkipWithError("no measured plan");
        return;
    }
    Driven<QxFFTBuffer> fft;
    fft.SetSource(&a);
    fft.StopWorker();  // cycles run here, without a thread wake-up
    fft.SetSize(n);
    fft.SetWindowType(spectro::WinHanning);
    std::int64_t version = 10;
    if (!fft.Cycle(++version)) {
        state.SkipWithError("the spectrum could not be calculated");
        return;
    }
    float* in = spectro::allocFloats(std::size_t(n) + 1);
    float* out = spectro::allocFloats(std::size_t(n) + 1);
    for (std::int32_t i = 0; i < n; ++i)
        in[i] = float(a.Data()[i]);
    qxbench::sideBySide(
        state, "time_vs_fft", qxbench::Ratio::TimesBaseline, [&] { benchmark::DoNotOptimize(fft.Cycle(++version)); },
        [&] {
            plan->execute(in, out);
            benchmark::DoNotOptimize(out[1]);
        });
    state.SetItemsProcessed(state.iterations() * n);
    spectro::freeFloats(in);
    spectro::freeFloats(out);
}
BENCHMARK(BM_SpectrumCycle)->Arg(1 << 16)->Arg(1 << 20)->Arg(4194304)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AverageAcquisition(benchmark::State& state)
{
    const bool running = state.range(0) != 0;
    const auto numAcq = std::uint32_t(state.range(1));
    BenchSource a(kMega, 1000, 0, 2000, Noise);
    QxControlVertAvgInfo p;
    p.Depth = kMega;
    p.NumAcq = numAcq;
    p.Running = running;
    Driven<QxAvgBuffer> avg(&a, p, false);
    std::int64_t version = 10;
    std::vector<std::int64_t> sums(kMega);
    // One acquisition: a new source version, then the cycle.
    auto acquire = [&] {
        a.NewVersion(++version);
        avg.Cycle(version + 1000000);
    };
    for (std::uint32_t k = 0; k < numAcq + 1; ++k)
        acquire();
    Interleave(
        state, kMega, acquire,
        [&] {
            const std::int32_t* x = a.Data();
            for (std::int64_t i = 0; i < kMega; ++i)
                sums[std::size_t(i)] += x[i];
            benchmark::DoNotOptimize(sums.data());
        },
        "time_vs_plain_add", false);
    state.SetLabel(std::string(running ? "running" : "block") + " NumAcq " + std::to_string(numAcq));
}
BENCHMARK(BM_AverageAcquisition)
    ->Args({0, 16})
    ->Args({1, 16})
    ->Args({1, 256})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
