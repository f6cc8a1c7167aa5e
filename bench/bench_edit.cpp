// Freehand editing: Cut and Paste of 1,000 samples in a 16 M-sample
// single-record buffer beside a memcpy of the buffer's bytes in the same
// run, and one spline fill step over a 1 M-sample trace 1000 pixels wide.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <set>
#include <vector>

#include "app/display/freehandfill.h"
#include "app/model/freehandedit.h"
#include "app/signals/cutpaste.h"

namespace {

// A channel buffer of one record whose samples the benchmark writes.
class BenchBuffer final : public IDirectQuillscanBuffer {
public:
    explicit BenchBuffer(std::int32_t n)
    {
        ITarnBuffer* t = GetBufferObject();
        t->put_Type(dtInt32);
        t->put_SampleBits(12);
        t->put_Records(1);
        t->put_Start(0);
        t->put_Finish(n * 1e-9);
        t->put_Size(n);
        Lock(kQxLockExclusive, qx::kInfinite);
        RefreshDataPointers();
        m_desc.records = 1;
        m_desc.samplePeriod = 1000;
        m_desc.sampleBits = 12;
        m_desc.bytesPerSample = 4;
        m_desc.multiSampleCount = 1;
        for (std::int32_t i = 0; i < n; ++i)
            m_desc.data[i] = i % 2000 - 1000;
        Unlock(kQxLockExclusive);
    }
    ~BenchBuffer() override { StopWorker(); }

protected:
    void WorkerThread() override {}
};

// Cut, paste and a memcpy of the buffer's bytes alternate; the ratios are
// reported.
void BM_CutPasteVersusMemcpy(benchmark::State& state)
{
    const std::int32_t n = 16 << 20;
    BenchBuffer buffer(n);
    QxCutPasteBuffer clip;
    std::vector<std::int32_t> copy(static_cast<std::size_t>(n));
    double cut = 0, paste = 0, memcpyTime = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        QxFreehandEdit::Cut(buffer, clip, 5000, 5999);
        auto t1 = std::chrono::steady_clock::now();
        QxFreehandEdit::Paste(buffer, clip, 5000);
        auto t2 = std::chrono::steady_clock::now();
        QxBufferDescriptor d;
        buffer.GetDescriptor(&d);
        std::memcpy(copy.data(), d.data, static_cast<std::size_t>(n) * 4);
        benchmark::DoNotOptimize(copy.data());
        auto t3 = std::chrono::steady_clock::now();
        cut += std::chrono::duration<double, std::milli>(t1 - t0).count();
        paste += std::chrono::duration<double, std::milli>(t2 - t1).count();
        memcpyTime += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    const auto it = static_cast<double>(state.iterations());
    state.counters["cut_ms"] = cut / it;
    state.counters["paste_ms"] = paste / it;
    state.counters["memcpy_ms"] = memcpyTime / it;
    state.counters["cut_ratio"] = cut / memcpyTime;
    state.counters["paste_ratio"] = paste / memcpyTime;
}
BENCHMARK(BM_CutPasteVersusMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// One spline step of a drag on a 1 M-sample trace zoomed in so that samples
// lie 5 pixels apart (edit mode with markers): the fill between the dragged
// marker's neighbours, markers 50 samples apart on a 1000-pixel screen.
void BM_SplineFillStep(benchmark::State& state)
{
    const std::int32_t n = 1 << 20, centre = 400000;
    std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        rows[static_cast<std::size_t>(i)] = 300 + (i / 10) % 200;
    QxEditGeometry g;
    g.sampleToX = [](std::int32_t i) { return (i - centre) * 5 + 500; };
    g.sampleToY = [&](std::int32_t i) { return rows[static_cast<std::size_t>(i)]; };
    g.xToSampleIndex = [](std::int32_t x) { return (x - 500 + 2) / 5 + centre; };
    const std::set<std::int32_t> markers{centre - 100, centre - 50, centre, centre + 50, centre + 100};
    std::int64_t writes = 0;
    for (auto _ : state) {
        QxSplineFill(g, markers, centre - 50, centre, centre + 50, [&](std::int32_t i, std::int32_t y) {
            rows[static_cast<std::size_t>(i)] = y;
            ++writes;
        });
        benchmark::DoNotOptimize(QxEditScale(-1.0, 1.0, -1.0, 1.0, 1.0));
    }
    state.counters["writes_per_step"] = static_cast<double>(writes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SplineFillStep)->Unit(benchmark::kMicrosecond);

}  // namespace
