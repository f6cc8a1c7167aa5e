// The derived channels' buffers, each cycle (Compute + Publish) driven in the
// benchmark's thread, against a reference measured in the same run and
// interleaved with it (so that both see the same machine):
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
//             against a bare FFTW execute of a ready plan of the same size.
//             Target at 2^20 and 4,194,304: counter "time_vs_fft" <= 1.2.
//   average   one acquisition at Depth 1 M: block mode, running mode with
//             NumAcq 16 and 256, against a plain loop adding the record into
//             64-bit sums.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "app/signals/avgbuffer.h"
#include "app/signals/fftbuffer.h"
#include "app/signals/mathbuffer.h"
#include "components/fourier/fourier_core.h"

using Clock = std::chrono::steady_clock;

namespace {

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
        if (Lock(kQxLockExclusive)) {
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

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Runs `subject` as the benchmark's iterations and `reference` after each,
// both timed; reports items per second of the subject and the ratio of the
// reference's median time to the subject's.
template <class Subject, class Reference>
void Interleave(benchmark::State& state, std::int64_t items, Subject subject, Reference reference,
                const char* ratioName, bool referenceOverSubject)
{
    std::vector<double> subjectTimes, referenceTimes;
    subject();
    reference();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        subject();
        const auto t1 = Clock::now();
        reference();
        const auto t2 = Clock::now();
        state.SetIterationTime(Seconds(t1 - t0));
        subjectTimes.push_back(Seconds(t1 - t0));
        referenceTimes.push_back(Seconds(t2 - t1));
    }
    const double s = Median(subjectTimes), r = Median(referenceTimes);
    state.SetItemsProcessed(state.iterations() * items);
    state.counters["subject_ms"] = s * 1e3;
    state.counters["reference_ms"] = r * 1e3;
    if (s > 0 && r > 0)
        state.counters[ratioName] = referenceOverSubject ? r / s : s / r;
}

// The per-sample formula of operations 1-4 with direct indices.
template <int Op>
void PlainLoop(const std::int32_t* a, const std::int32_t* b, std::int32_t* out, std::int64_t n, std::int64_t f1,
               std::int64_t f2, int s1, int s2, std::int64_t divisor)
{
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t m1 = s1 * ((std::int64_t(a[i]) * f1) >> 16);
        const std::int64_t m2 = s2 * ((std::int64_t(b[i]) * f2) >> 16);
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
        math.LockAndGetDescriptor(&x, kQxLockShared);
        math.Unlock(kQxLockShared);
        return x;
    }();
    std::vector<std::int32_t> out(kMega);
    const std::int64_t divisor = std::int64_t(d.inputSpan) * 1000;
    auto plain = [&] {
        switch (op) {
            case 1:
                return PlainLoop<1>(a.Data(), b.Data(), out.data(), kMega, 2000000, 1000000, 1, 1, divisor);
            case 2:
                return PlainLoop<2>(a.Data(), b.Data(), out.data(), kMega, 2000000, 1000000, 1, 1, divisor);
            case 3:
                return PlainLoop<3>(a.Data(), b.Data(), out.data(), kMega, 2000000, 1000000, 1, 1, divisor);
            default:
                return PlainLoop<4>(a.Data(), b.Data(), out.data(), kMega, 2000000, 1000000, 1, 1, divisor);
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
    // The reference: a bare execute of a ready plan of the same size. For
    // the breakdown, the spectrum object's own calculation (record, window,
    // transform, levels) on the same samples.
    float* in = spectro::allocFloats(std::size_t(n) + 1);
    float* out = spectro::allocFloats(std::size_t(n) + 1);
    for (std::int32_t i = 0; i < n; ++i)
        in[i] = float(a.Data()[i]);
    spectro::R2HCPlan plan;
    plan.create(n, in, out);
    spectro::SpectrumEngine engine;
    spectro::SpectrumEngine::Settings settings;
    settings.size = n;
    settings.window = spectro::WinHanning;
    engine.prepare(settings);
    const spectro::SourceSamples samples{a.Data(), 32, n};
    const double factor = spectro::scaleFactor(spectro::OutDBfs, 16, -1, 1, 0);
    std::vector<float> levels(std::size_t(n / 2 + 1));
    std::vector<double> cycleTimes, engineTimes, fftTimes;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(fft.Cycle(++version));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(engine.run(samples, factor, levels.data(), nullptr));
        const auto t2 = Clock::now();
        plan.execute(in, out);
        benchmark::DoNotOptimize(out[1]);
        const auto t3 = Clock::now();
        state.SetIterationTime(Seconds(t1 - t0));
        cycleTimes.push_back(Seconds(t1 - t0));
        engineTimes.push_back(Seconds(t2 - t1));
        fftTimes.push_back(Seconds(t3 - t2));
    }
    const double cycle = Median(cycleTimes), own = Median(engineTimes), bare = Median(fftTimes);
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["subject_ms"] = cycle * 1e3;
    state.counters["reference_ms"] = bare * 1e3;
    state.counters["spectrum_object_ms"] = own * 1e3;
    state.counters["time_vs_fft"] = cycle / bare;
    state.counters["object_vs_fft"] = own / bare;
    plan.reset();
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
