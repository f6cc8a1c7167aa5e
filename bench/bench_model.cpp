// A channel's sample statistics through its locked access (GetMinMax,
// GetMean over a 1M-sample record, samples per second) and its text export
// of a 1M-sample record (bytes per second), beside writing the same bytes
// with qx::AtomicFile (the floor the export's formatting adds to).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/model/channel.h"
#include "platform/file/atomicfile.h"

namespace {

constexpr std::int32_t kSamples = 1 << 20;

class BenchBuffer final : public IDirectQuillscanBuffer {
public:
    BenchBuffer()
    {
        m_values.resize(kSamples);
        std::mt19937 rng(7);
        for (auto& v : m_values)
            v = static_cast<std::int32_t>(rng() % 16384) - 8192;
        Lock(kQxLockExclusive);
        m_desc.data = m_values.data();
        m_desc.samplesPerRecord = kSamples;
        m_desc.records = 1;
        m_desc.triggerIndex = kSamples / 4;
        m_desc.samplePeriod = 20000;  // 20 ns
        m_desc.inputSpan = 2000;
        m_desc.sampleBits = 14;
        m_desc.multiSampleCount = 1;
        m_desc.bytesPerSample = 4;
        UpdateHasData();
        Unlock(kQxLockExclusive);
    }
    ~BenchBuffer() override { StopWorker(); }

private:
    std::vector<std::int32_t> m_values;
};

struct Rig {
    Rig() { channel.SetBuffer(&buffer); }
    BenchBuffer buffer;
    QxChannel channel;
};

// Kept to the end of the process: the signal-buffer object's library may
// be gone before static destructors run.
Rig& rig()
{
    static Rig* r = new Rig;
    return *r;
}

std::filesystem::path benchFile(const char* name)
{
    return std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()) + ".txt");
}

void BM_ChannelMinMax(benchmark::State& state)
{
    QxChannel& c = rig().channel;
    for (auto _ : state) {
        std::int32_t lo = 0, hi = 0;
        c.LockBuffer(kQxLockShared);
        c.GetMinMax(0, 0, kSamples - 1, lo, hi);
        c.UnlockBuffer(kQxLockShared);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ChannelMinMax)->Unit(benchmark::kMicrosecond);

void BM_ChannelMean(benchmark::State& state)
{
    QxChannel& c = rig().channel;
    for (auto _ : state) {
        std::int32_t mean = 0;
        c.LockBuffer(kQxLockShared);
        c.GetMean(0, 0, kSamples, mean);
        c.UnlockBuffer(kQxLockShared);
        benchmark::DoNotOptimize(mean);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ChannelMean)->Unit(benchmark::kMicrosecond);

// mode 0 volts, 3 corrected; range(1) 2: with the time column.
void BM_ChannelSaveAsAscii(benchmark::State& state)
{
    QxChannel& c = rig().channel;
    const auto file = benchFile("qx_bench_ascii");
    std::int64_t bytes = 0;
    for (auto _ : state) {
        c.SaveAsAscii(file.string(), 1.0, -1.0, static_cast<std::int32_t>(state.range(1)),
                      static_cast<std::int32_t>(state.range(0)));
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(file));
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(state.iterations() * kSamples);
    std::filesystem::remove(file);
}
BENCHMARK(BM_ChannelSaveAsAscii)
    ->Args({0, 2})
    ->Args({0, 1})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same bytes as the volts export with time column, written in 64 kB
// pieces through qx::AtomicFile.
void BM_AtomicFileSameBytes(benchmark::State& state)
{
    QxChannel& c = rig().channel;
    const auto source = benchFile("qx_bench_ascii_src");
    c.SaveAsAscii(source.string(), 1.0, -1.0, 2, 0);
    std::string content(std::filesystem::file_size(source), '\0');
    {
        FILE* f = std::fopen(source.c_str(), "rb");
        if (f) {
            std::size_t got = std::fread(content.data(), 1, content.size(), f);
            content.resize(got);
            std::fclose(f);
        }
    }
    std::filesystem::remove(source);
    const auto file = benchFile("qx_bench_atomic");
    for (auto _ : state) {
        qx::AtomicFile out(file);
        for (std::size_t at = 0; at < content.size(); at += 1 << 16)
            out.write(std::string_view(content).substr(at, 1 << 16));
        out.commit();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content.size()));
    std::filesystem::remove(file);
}
BENCHMARK(BM_AtomicFileSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
