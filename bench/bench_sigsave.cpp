// Saving card memory as signal files: a deep record streamed from card
// memory into one file, and the same capture as a split series, each
// against a plain write of the same bytes (the floor the writers sit on).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/signals/sigsave.h"
#include "platform/file/atomicfile.h"

namespace fs = std::filesystem;

namespace {

// Card memory that answers every transfer with a ramp, as fast as memory
// allows (the driver's own cost is not ours to measure).
class RampMemory final : public IQxCardMemory {
public:
    bool BeginDriverAccess() override { return true; }
    void EndDriverAccess() override {}
    bool ReadDriverRecord(tarn_driver_info_type*) override { return false; }
    // The answer is the same for any arguments and has to fit what Source states: 1000 samples
    // before the trigger match usablePre, and addresses 0 to 0x3FFFFFFF are the 0x40000000 samples
    // of the record depth.
    std::int16_t CalculateAddresses(std::int16_t, std::uint32_t, float, std::uint32_t* trigger, std::uint32_t* start,
                                    std::uint32_t* end) override
    {
        *trigger = 1000;
        *start = 0;
        *end = 0x3FFFFFFF;
        return 1;
    }
    std::int16_t* TransferBuffer2(std::uint32_t address, std::int16_t, std::int16_t* buffer,
                                  std::uint32_t count) override
    {
        // The value depends on the address alone, so the ramp runs on unbroken however a range is
        // cut into transfers. The mask keeps it within 12 bits: address 4095 gives 4095, address
        // 4096 gives 0.
        for (std::uint32_t i = 0; i < count; ++i)
            buffer[i] = std::int16_t((address + i) & 0x0FFF);
        return buffer;
    }
    std::int32_t TransferBuffer3(std::uint32_t address, std::int16_t c, std::int16_t* buffer,
                                 std::uint32_t count) override
    {
        TransferBuffer2(address, c, buffer, count);
        return 0;
    }
};

// The result keeps a plain pointer to memory, so the caller's RampMemory must outlive it; both
// benchmarks declare it first.
QxCardWriteSource Source(RampMemory& memory)
{
    QxCardWriteSource src;
    src.memory = &memory;
    src.record.depth = 0x40000000;
    src.record.sample_bits = 12;
    src.record.mode = 1;
    src.record.board_type = 0xFFFF;  // channel-separated memory
    src.periodNs = 1.0f;
    src.usablePre = 1000;
    src.recordDepth = 0x40000000;
    src.chunkLimit = 1 << 24;
    return src;
}

// The process id keeps parallel runs apart. Each benchmark removes the directory when it ends, so
// the next call creates it again; an existing one is no error.
fs::path BenchDir()
{
    const fs::path dir = fs::temp_directory_path() / ("qx_bench_sigsave_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

void BM_DeepRecordFromCard(benchmark::State& state)
{
    const std::int64_t n = state.range(0);
    RampMemory memory;
    const QxCardWriteSource src = Source(memory);
    bufcore::sig::disk_file_header header;
    QxBufferDescriptor d;
    // In picoseconds, the same 1 ns that Source gives as periodNs.
    d.samplePeriod = 1000;
    // Built once, outside the timed loop, and passed to each write.
    BuildSignalFileHeader(header, src.record, d, "CH1", 1);
    const fs::path file = BenchDir() / "deep.sig";
    for (auto _ : state) {
        if (!WriteRangeFromCard(n, -1000, file.string(), src, header, nullptr))
            state.SkipWithError("write failed");
    }
    // Two bytes a sample plus a 512-byte header: 1 << 20 samples make 2,097,664 bytes.
    state.SetBytesProcessed(state.iterations() * (n * 2 + 512));
    fs::remove_all(file.parent_path());
}
BENCHMARK(BM_DeepRecordFromCard)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitSeriesFromCard(benchmark::State& state)
{
    // With 256 << 10 samples per file the 64 files hold 16 << 20 samples, as many as the larger
    // deep record, so those two cases differ in the number of files and not in the amount of data.
    const std::int64_t files = 64, perFile = state.range(0);
    RampMemory memory;
    const QxCardWriteSource src = Source(memory);
    bufcore::sig::disk_file_header header;
    QxBufferDescriptor d;
    d.samplePeriod = 1000;
    BuildSignalFileHeader(header, src.record, d, "CH1", 1);
    const fs::path dir = BenchDir();
    for (auto _ : state) {
        // Starts over in each iteration, which rewrites the same 64 names. The ranges join without
        // a gap: at 4096 samples the first file covers -1000 to 3095 and the second begins at
        // 3096.
        std::int64_t first = -1000;
        for (std::int64_t f = 0; f < files; ++f, first += perFile) {
            const fs::path file = dir / ("AA-" + std::to_string(f) + ".sig");
            if (!WriteRangeFromCard(perFile, first, file.string(), src, header, nullptr))
                state.SkipWithError("write failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * files * (perFile * 2 + 512));
    fs::remove_all(dir);
}
BENCHMARK(BM_SplitSeriesFromCard)->Arg(4096)->Arg(256 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes written through the same atomic file, in the
// same chunk size, without transfer or header work.
void BM_PlainWrite(benchmark::State& state)
{
    // Must follow the same size formula as the two benchmarks above, or the comparison is lost.
    const std::int64_t bytes = state.range(0) * 2 + 512;
    const std::int64_t files = state.range(1);
    std::vector<char> chunk(614400 * 2, 7);
    const fs::path dir = BenchDir();
    for (auto _ : state) {
        for (std::int64_t f = 0; f < files; ++f) {
            // Created inside the loop so that opening and committing each file count towards the
            // floor.
            qx::AtomicFile out(dir / ("plain-" + std::to_string(f)));
            for (std::int64_t done = 0; done < bytes;) {
                // The last piece is shorter: 2,097,664 bytes go out as 1,228,800 and then 868,864.
                const std::size_t k = std::size_t(std::min<std::int64_t>(bytes - done, std::int64_t(chunk.size())));
                out.write(chunk.data(), k);
                done += std::int64_t(k);
            }
            if (!out.commit())
                state.SkipWithError("write failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * files * bytes);
    fs::remove_all(dir);
}
// Pairs of samples per file and number of files, matching the deep-record sizes (one file) and the
// split-series sizes (64 files). Change them together.
BENCHMARK(BM_PlainWrite)
    ->Args({1 << 20, 1})
    ->Args({16 << 20, 1})
    ->Args({4096, 64})
    ->Args({256 << 10, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
