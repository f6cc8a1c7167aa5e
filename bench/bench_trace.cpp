// A trace's screen points per paint (QxTrace::BuildPolyline) over a 1M-sample
// record in a 1000-pixel display: minimum/maximum segments and column means
// (samples per second), minimum/maximum pairs of decimated data (values per
// second), and 100 sparse samples with the spline fill (columns per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/display/trace.h"
#include "app/display/tracedisplay.h"
#include "app/model/channel.h"

namespace {

// Times QxTrace::BuildPolyline alone, on noise held in memory and without a window. Paint attaches
// a BenchBuffer to a channel, then gives the trace that channel and a BenchDisplay with fixed
// answers. Buffer and display must agree on time: samples are 1 us apart and the display lasts
// samples * 1e-6 seconds, so the record just fills it. This width is both what the display reports
// and what Paint passes to BuildPolyline.
constexpr std::int32_t kWidth = 1000;

class BenchBuffer final : public IDirectQuillscanBuffer {
public:
    BenchBuffer(std::int32_t samples, std::uint16_t valuesPerSample)
    {
        m_values.resize(std::size_t(samples) * valuesPerSample);
        // The fixed seed gives the same noise in each run, so results can be compared. Values run
        // from -8192 to 8191, the signed 14-bit range that sampleBits states.
        std::mt19937 rng(7);
        for (auto& v : m_values)
            v = static_cast<std::int32_t>(rng() % 16384) - 8192;
        // The descriptor is filled and UpdateHasData called under one exclusive lock, so a holder
        // of the shared lock cannot meet it half set.
        Lock(kQxLockExclusive, qx::kInfinite);
        // Points into m_values, which must not be resized from here on.
        m_desc.data = m_values.data();
        m_desc.samplesPerRecord = samples;
        m_desc.records = 1;
        m_desc.triggerIndex = 0;
        m_desc.samplePeriod = 1000000;  // 1 us
        m_desc.inputSpan = 2000;
        m_desc.sampleBits = 14;
        m_desc.multiSampleCount = valuesPerSample;
        m_desc.bytesPerSample = 4;
        UpdateHasData();
        Unlock(kQxLockExclusive);
    }
    // The worker has to stop here, before m_values is destroyed, since members go as soon as this
    // body ends.
    ~BenchBuffer() override { StopWorker(); }

private:
    std::vector<std::int32_t> m_values;
};

class BenchDisplay final : public IQxTraceDisplay {
public:
    explicit BenchDisplay(double duration) : m_duration(duration) {}
    std::uint32_t GetRangeKey() const override { return 0x10000; }
    std::int32_t GetVerticalDivisions() const override { return 8; }
    std::uint32_t GetHorizontalDivisions() const override { return 10; }
    // The divisor must stay equal to GetHorizontalDivisions, so that the divisions together cover
    // the whole duration.
    double GetTimePerDivision() const override { return m_duration / 10; }
    // Reports that no scale was found and leaves the output argument as it was.
    bool FindTraceScale(const QxChannel*, double&) const override { return false; }
    void RequestFullRedraw() override {}
    std::int32_t GetClientWidth() const override { return kWidth; }
    std::int32_t GetClientHeight() const override { return 600; }
    double GetStartTime() const override { return 0.0; }
    double GetVisibleDuration() const override { return m_duration; }
    std::uint32_t GetGridColor() const override { return 0x00C0C0C0; }
    double GetUpperPositionLimit() const override { return 4.0; }
    double GetLowerPositionLimit() const override { return -4.0; }
    bool HasWindow() const override { return false; }
    void RedrawNow() override {}
    void InvalidateDisplay() override {}
    void InvalidateLeftBar() override {}
    void UpdateVerticalScrollBar() override {}
    double UpdateTimeExtent() override { return 0.0; }
    std::size_t GetTraceCount() const override { return 0; }
    QxTrace* GetTrace(std::size_t) const override { return nullptr; }
    void AdjustLiveTraceCount(bool) override {}

private:
    double m_duration;
};

// One paint of `samples` samples filling the display; `itemsPerPaint`
// counts what the benchmark reports.
void Paint(benchmark::State& state, std::int32_t samples, std::uint16_t values, std::int32_t style,
           std::int64_t itemsPerPaint)
{
    // The order of these locals matters: they are destroyed in reverse, so the trace goes before
    // the display and channel it was given, and the channel before its buffer.
    BenchBuffer buffer(samples, values);
    QxChannel channel;
    channel.SetBuffer(&buffer);
    {
        // Taken and released at once, before the trace exists and outside the timed loop.
        const QxBufferBracket refresh(&channel, kQxLockShared, QxChannel::kLockBufferWait);
    }
    BenchDisplay display(samples * 1e-6);
    QxTrace trace(&channel, &display);
    trace.SetDrawStyle(style);
    // Set by BuildPolyline and not freed here, so Paint only borrows the arrays.
    const QPoint* points = nullptr;
    const std::int32_t* segments = nullptr;
    for (auto _ : state) {
        const std::int32_t n = trace.BuildPolyline(points, segments, kWidth, 0.0, samples * 1e-6);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(points);
    }
    state.SetItemsProcessed(state.iterations() * itemsPerPaint);
}

// About 1,049 samples fall on each of the 1000 columns.
void BM_MinMaxColumns(benchmark::State& state) { Paint(state, 1 << 20, 1, QxTrace::kDrawMinMax, 1 << 20); }
BENCHMARK(BM_MinMaxColumns);

void BM_MeanColumns(benchmark::State& state) { Paint(state, 1 << 20, 1, QxTrace::kDrawMean, 1 << 20); }
BENCHMARK(BM_MeanColumns);

// Half the samples with two values each, so 1 << 20 values are read, as many as in the cases
// above.
void BM_DecimatedPairs(benchmark::State& state) { Paint(state, 1 << 19, 2, QxTrace::kDrawMinMax, 1 << 20); }
BENCHMARK(BM_DecimatedPairs);

// 100 samples over 1000 columns leave 10 columns per sample to fill. The work follows the columns,
// so these are the items counted.
void BM_SparseSpline(benchmark::State& state) { Paint(state, 100, 1, QxTrace::kDrawMean, kWidth); }
BENCHMARK(BM_SparseSpline);

}  // namespace
