// Measurement throughput over deep records: statistics, the crossing
// engine, and all 21 parameters with average and deviation over the cycles.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "components/buffers/crossing_engine.h"
#include "components/buffers/range_engine.h"

using namespace bufcore::measure;

namespace {

// A trapezoid with a little deterministic ripple, one cycle per 1000 samples.
const std::vector<std::int32_t>& samples(std::int64_t n)
{
    static std::vector<std::int32_t> data;
    if (static_cast<std::int64_t>(data.size()) != n) {
        data.resize(static_cast<std::size_t>(n));
        std::uint32_t noise = 12345;
        for (std::int64_t i = 0; i < n; ++i) {
            const int ph = static_cast<int>(i % 1000);
            int v;
            if (ph < 250)
                v = 0;
            else if (ph < 350)
                v = (ph - 250) * 10;
            else if (ph < 750)
                v = 1000;
            else if (ph < 850)
                v = 1000 - (ph - 750) * 10;
            else
                v = 0;
            noise = noise * 1664525u + 1013904223u;
            data[static_cast<std::size_t>(i)] = -(v + static_cast<int>(noise >> 29) - 4);
        }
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

void BM_Statistics(benchmark::State& state)
{
    const SampleView v = viewOf(samples(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(computeStats(v, v.start, v.finish));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
}

void BM_FlatLevels(benchmark::State& state)
{
    const SampleView v = viewOf(samples(state.range(0)));
    for (auto _ : state) {
        FlatLevels f;
        benchmark::DoNotOptimize(computeFlatLevels(v, v.start, v.finish, f));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CrossingEngine(benchmark::State& state)
{
    const SampleView v = viewOf(samples(state.range(0)));
    std::vector<PointRec> pts;
    for (auto _ : state) {
        findCrossPoints(v, 100, 500, 900, 0, 0, pts);
        benchmark::DoNotOptimize(pts.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["points"] = static_cast<double>(pts.size());
}

// All 21 parameters, standard value of cycle 1 plus average and deviation
// for those that have them, on fresh data every iteration.
void BM_AllParameters(benchmark::State& state)
{
    Source src(viewOf(samples(state.range(0))));
    RangeEngine r(src);
    spanWholeRecord(r, src);
    r.method = kCrmHistogram;
    for (auto _ : state) {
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
    }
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

BENCHMARK(BM_Statistics)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatLevels)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrossingEngine)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllParameters)->Arg(1 << 20)->Arg(10'000'000)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KthPointSearch)->Arg(1 << 20)->Arg(64 << 20);
