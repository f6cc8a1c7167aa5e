// A channel's sample statistics through its locked access (GetMinMax,
// GetMean over a 1M-sample record, samples per second) and its text export
// of a 1M-sample record (bytes per second), side by side with writing the
// same bytes with qx::AtomicFile (the floor the export's formatting adds
// to).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/model/channel.h"
#include "platform/file/atomicfile.h"

#include "bench/side_by_side.h"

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
        Lock(kQxLockExclusive, qx::kInfinite);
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
        {
            const QxBufferBracket bracket(&c, kQxLockShared, QxChannel::kLockBufferWait);
            c.GetMinMax(0, 0, kSamples - 1, lo, hi);
        }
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
        {
            const QxBufferBracket bracket(&c, kQxLockShared, QxChannel::kLockBufferWait);
            c.GetMean(0, 0, kSamples, mean);
        }
        benchmark::DoNotOptimize(mean);
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_ChannelMean)->Unit(benchmark::kMicrosecond);

// The bytes of a file.
std::string contentOf(const std::filesystem::path& file)
{
    std::string content(std::filesystem::file_size(file), '\0');
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f) {
        content.resize(std::fread(content.data(), 1, content.size(), f));
        std::fclose(f);
    }
    return content;
}

// The text export of the 1M-sample record (mode 0 volts, 3 corrected;
// range(1) 2: with the time column), side by side with writing the same
// bytes through qx::AtomicFile in the same blocks (bench/side_by_side.h):
// "vs_write" is the export's speed as a fraction of the plain write's.
void BM_ChannelSaveAsAscii(benchmark::State& state)
{
    QxChannel& c = rig().channel;
    const auto mode = static_cast<std::int32_t>(state.range(0));
    const auto options = static_cast<std::int32_t>(state.range(1));
    const auto file = benchFile("qx_bench_ascii");
    const auto plainFile = benchFile("qx_bench_plain");
    c.SaveAsAscii(file.string(), 1.0, -1.0, options, mode);
    const std::string content = contentOf(file);
    qxbench::sideBySide(
        state, "vs_write", qxbench::Ratio::SpeedOfBaseline,
        [&] { c.SaveAsAscii(file.string(), 1.0, -1.0, options, mode); },
        [&] {
            qx::AtomicFile out(plainFile);
            for (std::size_t at = 0; at < content.size(); at += 1 << 20)
                out.write(std::string_view(content).substr(at, 1 << 20));
            out.commit();
        });
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(content.size()));
    state.SetItemsProcessed(state.iterations() * kSamples);
    std::filesystem::remove(file);
    std::filesystem::remove(plainFile);
}
BENCHMARK(BM_ChannelSaveAsAscii)
    ->Args({0, 2})
    ->Args({0, 1})
    ->Args({3, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
