// Measurement throughput over deep records: statistics, flat levels, the
// crossing engine, and all 21 parameters with average and deviation over
// the cycles. Each runs side by side with a memcpy of the same samples
// (bench/side_by_side.h): "vs_memcpy" is the path's speed as a fraction of
// memcpy's, "memcpy_times" the path's time in memcpy times.
#include <benchmark/benchmark.h>

#include "bench/side_by_side.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "components/buffers/crossing_engine.h"
#include "components/buffers/range_engine.h"

#include <string>

using namespace bufcore::measure;

namespace {

// A trapezoid with a little deterministic ripple, one cycle per `period`
// samples (1000 unless asked otherwise).
const std::vector<std::int32_t>& samples(std::int64_t n, std::int64_t period = 1000)
{
    static std::vector<std::int32_t> data;
    static std::int64_t lastPeriod = 0;
    if (static_cast<std::int64_t>(data.size()) != n || lastPeriod != period) {
        data.resize(static_cast<std::size_t>(n));
        std::uint32_t noise = 12345;
        const std::int64_t q1 = period / 4, q2 = period * 35 / 100, q3 = period * 3 / 4, q4 = period * 85 / 100;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t ph = i % period;
            std::int64_t v;
            if (ph < q1)
                v = 0;
            else if (ph < q2)
                v = (ph - q1) * 1000 / (q2 - q1);
            else if (ph < q3)
                v = 1000;
            else if (ph < q4)
                v = 1000 - (ph - q3) * 1000 / (q4 - q3);
            else
                v = 0;
            noise = noise * 1664525u + 1013904223u;
            data[static_cast<std::size_t>(i)] = -(static_cast<int>(v) + static_cast<int>(noise >> 29) - 4);
        }
        lastPeriod = period;
    }
    return data;
}

SampleView viewOf(const std::vector<std::int32_t>& d)
{
    SampleView v;
    v.data = d.data();
    v.type = kTypeInt32;
    v.size = static_cast<std::int32_t>(d.size());
    v.start = 0;
    v.finish = static_cast<double>(d.size()) * 1e-9;
    v.min = -2048;
    v.max = 2048;
    v.bits = 12;
    v.resolution = 2048;
    return v;
}

class Source : public MeasureSource {
public:
    explicit Source(const SampleView& v) : v_(v) {}
    std::uint32_t dataId = 1;
    bool state(BufferState& out) override
    {
        out.view = v_;
        out.dataId = dataId;
        out.record = 0;
        out.records = 1;
        return true;
    }
    std::int32_t timeStamp(std::int32_t i, std::uint64_t& s) override
    {
        if (i < 0 || i > 1000)
            return kFail;
        s = static_cast<std::uint64_t>(i) * 100;
        return kOk;
    }
    double timeStampInc() override { return 1e-6; }
    std::int32_t counterBits() override { return 0; }
    bool voltUnits(std::uint32_t& ic, std::u16string& u, double& f) override
    {
        ic = 1;
        u = u"V";
        f = 1;
        return true;
    }

private:
    SampleView v_;
};

// Sets the range to the whole record of the source.
void spanWholeRecord(RangeEngine& r, Source& src)
{
    BufferState st;
    src.state(st);
    r.start = st.view.start;
    r.finish = st.view.finish;
}

// A sine of 1000 samples per period with noise, in 12-bit codes.
const std::vector<std::int32_t>& noisySine(std::int64_t n)
{
    static std::vector<std::int32_t> data;
    if (static_cast<std::int64_t>(data.size()) != n) {
        data.resize(static_cast<std::size_t>(n));
        std::uint32_t noise = 777;
        for (std::int64_t i = 0; i < n; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double s = 900.0 * std::sin(2.0 * 3.14159265358979 * static_cast<double>(i % 1000) / 1000.0);
            data[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(s) + static_cast<int>(noise >> 28) - 8;
        }
    }
    return data;
}

// The trapezoid in another sample type: the same values, with the scale
// of `kind` (0: a power-of-two step, min -2048, max 2048; 1: +-0.2 V, a
// step that is no power of two).
struct TypedRecord {
    std::vector<unsigned char> bytes;
    SampleView view;
};

const TypedRecord& typedSamples(std::int32_t type, std::int64_t n, int kind, bool noisy = false)
{
    static TypedRecord r;
    static std::int32_t lastType = -1;
    static std::int64_t lastN = -1;
    static int lastKind = -1;
    static bool lastNoisy = false;
    if (lastType == type && lastN == n && lastKind == kind && lastNoisy == noisy)
        return r;
    const auto& codes = noisy ? noisySine(n) : samples(n);
    const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(sampleBytes(type));
    r.bytes.assign(bytes, 0);
    r.view = viewOf(codes);
    r.view.data = r.bytes.data();
    r.view.type = type;
    if (kind == 1) {
        r.view.min = -0.2;
        r.view.max = 0.2;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int32_t c = codes[static_cast<std::size_t>(i)];
        const double value = r.view.mid() + r.view.span() * c * r.view.inverseFullScale();
        switch (type) {
            case kTypeInt8:
                r.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(c / 16 + 128);
                break;
            case kTypeInt16: {
                const auto x = static_cast<std::int16_t>(c);
                std::memcpy(&r.bytes[static_cast<std::size_t>(i) * 2], &x, 2);
                break;
            }
            case kTypeFloat: {
                const auto x = static_cast<float>(value);
                std::memcpy(&r.bytes[static_cast<std::size_t>(i) * 4], &x, 4);
                break;
            }
            case kTypeDouble:
                std::memcpy(&r.bytes[static_cast<std::size_t>(i) * 8], &value, 8);
                break;
            default:
                std::memcpy(&r.bytes[static_cast<std::size_t>(i) * 4], &c, 4);
                break;
        }
    }
    if (type == kTypeInt8) {
        r.view.bits = 8;
        r.view.resolution = 128;
    }
    lastType = type;
    lastN = n;
    lastKind = kind;
    lastNoisy = noisy;
    return r;
}

const char* typeName(std::int32_t type)
{
    switch (type) {
        case kTypeInt8:
            return "int8";
        case kTypeInt16:
            return "int16";
        case kTypeFloat:
            return "float";
        case kTypeDouble:
            return "double";
        default:
            return "int32";
    }
}

// Minimum, maximum, mean and RMS at once.
void BM_Statistics(benchmark::State& state)
{
    const auto type = static_cast<std::int32_t>(state.range(1));
    const int kind = static_cast<int>(state.range(2));
    const TypedRecord& rec = typedSamples(type, state.range(0), kind);
    const SampleView& v = rec.view;
    qxbench::MemcpyBaseline copy(rec.bytes.data(), rec.bytes.size());
    qxbench::sideBySide(
        state, "vs_memcpy", qxbench::Ratio::SpeedOfBaseline,
        [&] { benchmark::DoNotOptimize(computeStats(v, v.start, v.finish)); }, copy);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rec.bytes.size()));
    state.SetLabel(std::string(typeName(type)) + (kind == 1 ? " +-0.2 V" : " +-2048"));
}

// The two flat levels (the value histogram and its peaks), on the
// trapezoid (clean) or the noisy sine (a value that changes every sample).
void BM_FlatLevels(benchmark::State& state)
{
    const auto type = static_cast<std::int32_t>(state.range(1));
    const bool noisy = state.range(2) != 0;
    const TypedRecord& rec = typedSamples(type, state.range(0), 1, noisy);
    const SampleView& v = rec.view;
    qxbench::MemcpyBaseline copy(rec.bytes.data(), rec.bytes.size());
    qxbench::sideBySide(
        state, "vs_memcpy", qxbench::Ratio::SpeedOfBaseline,
        [&] {
            FlatLevels f;
            benchmark::DoNotOptimize(computeFlatLevels(v, v.start, v.finish, f));
        },
        copy);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetLabel(std::string(typeName(type)) + (noisy ? " noisy" : " clean"));
}

// The flat levels of the trapezoid in 32-bit codes with a chosen period:
// the histogram pass that all parameters start with, with as many edges
// (chunks of samples that span many values) as there are cycles.
void BM_FlatLevelsOfCycles(benchmark::State& state)
{
    const auto& data = samples(state.range(0), state.range(1));
    const SampleView v = viewOf(data);
    qxbench::MemcpyBaseline copy(data.data(), data.size() * sizeof(data[0]));
    qxbench::sideBySide(
        state, "vs_memcpy", qxbench::Ratio::SpeedOfBaseline,
        [&] {
            FlatLevels f;
            benchmark::DoNotOptimize(computeFlatLevels(v, v.start, v.finish, f));
        },
        copy);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["cycles"] = static_cast<double>(state.range(0) / state.range(1));
}

void BM_CrossingEngine(benchmark::State& state)
{
    const bool sine = state.range(1) != 0;
    const auto& data = sine ? noisySine(state.range(0)) : samples(state.range(0));
    const SampleView v = viewOf(data);
    std::vector<PointRec> pts;
    CrossScratch scratch;
    auto find = [&] {
        if (sine)
            findCrossPoints(v, -700, 0, 700, 0, 0, pts, scratch);
        else
            findCrossPoints(v, 100, 500, 900, 0, 0, pts, scratch);
        benchmark::DoNotOptimize(pts.data());
    };
    find();  // the working memory, as a range that measures again and again has it
    qxbench::MemcpyBaseline copy(data.data(), data.size() * sizeof(data[0]));
    qxbench::sideBySide(state, "vs_memcpy", qxbench::Ratio::SpeedOfBaseline, find, copy);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["points"] = static_cast<double>(pts.size());
    state.SetLabel(sine ? "noisy sine" : "trapezoid");
}

// All 21 parameters, standard value of cycle 1 plus average and deviation
// for those that have them, on fresh data every iteration. Args: samples,
// and the trapezoid's period (its cycles: samples / period).
void BM_AllParameters(benchmark::State& state)
{
    const auto& data = samples(state.range(0), state.range(1));
    Source src(viewOf(data));
    RangeEngine r(src);
    spanWholeRecord(r, src);
    r.method = kCrmHistogram;
    auto all = [&] {
        ++src.dataId;
        for (int i = 1; i <= kParamCount; ++i) {
            ParamValue v;
            r.parameterValue(i, kPvStandard, 1, v);
            if (parameterInfo(i).isAverage) {
                r.parameterValue(i, kPvAverage, 1, v);
                r.parameterValue(i, kPvDeviation, 1, v);
            }
            benchmark::DoNotOptimize(v);
        }
    };
    all();  // the stores' memory, as a range that measures again and again has it
    qxbench::MemcpyBaseline copy(data.data(), data.size() * sizeof(data[0]));
    qxbench::sideBySide(state, "memcpy_times", qxbench::Ratio::TimesBaseline, all, copy);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["cycles"] = static_cast<double>(r.cycles().cycles->size());
}

// The k-th point search that every per-cycle value makes.
void BM_KthPointSearch(benchmark::State& state)
{
    Source src(viewOf(samples(state.range(0))));
    RangeEngine r(src);
    spanWholeRecord(r, src);
    std::shared_ptr<PointList> list;
    r.crossPoints(list);
    const std::int64_t cycles = state.range(0) / 1000 - 2;
    std::int64_t k = 1;
    for (auto _ : state) {
        PointRec p;
        benchmark::DoNotOptimize(r.findPoint(static_cast<std::int32_t>(k), kPtUp, kRtMiddle, nullptr, p));
        k = k % cycles + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

namespace {

void sizesAndTypes(benchmark::internal::Benchmark* b, bool kinds)
{
    for (std::int64_t n : {std::int64_t{1} << 20, std::int64_t{64} << 20})
        for (std::int64_t t : {kTypeInt8, kTypeInt16, kTypeInt32, kTypeFloat, kTypeDouble})
            for (std::int64_t k : {0, 1})
                if (kinds || k == 0)
                    b->Args({n, t, k});
}

}  // namespace

BENCHMARK(BM_Statistics)
    ->Apply([](benchmark::internal::Benchmark* b) { sizesAndTypes(b, true); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatLevels)
    ->Apply([](benchmark::internal::Benchmark* b) { sizesAndTypes(b, true); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatLevelsOfCycles)
    ->Args({64 << 20, 1000})
    ->Args({64 << 20, 373})
    ->Args({64 << 20, 100})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossingEngine)
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({64 << 20, 0})
    ->Args({64 << 20, 1})
    ->MinTime(2.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllParameters)
    ->Args({1 << 20, 1000})
    ->Args({10'000'000, 1000})
    ->Args({64 << 20, 1000})
    ->Args({64 << 20, 373})
    ->Args({64 << 20, 100})
    ->MinTime(3.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KthPointSearch)->Arg(1 << 20)->Arg(64 << 20);
