// Signal-file load and save throughput against a plain read/write of the
// same number of bytes, for 1 M and 64 M samples.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "components/buffers/sigfile_reader.h"
#include "components/buffers/sigfile_writer.h"

#include "bench/scratch_dir.h"

namespace {

// Times saving and loading signal files, with bare POSIX writes and reads as the yardstick.
// makeSource fills a sample buffer before the timed loop; the save cases write it anew in each
// iteration, while the load cases write one file first and then time opening it and reading header
// and data. The plain cases move 4 bytes a sample, so their byte rate compares directly with the
// 4-byte signal cases. Item rates count samples, which lets cases of different widths be compared.
const std::filesystem::path& benchDir() { return qxbench::scratchDir("qxbench-sig"); }

// A buffer of n samples of the given type, written with the given bits.
struct Source {
    std::vector<std::uint8_t> block;
    // src.data points into block, so the two must stay together: moving a Source keeps the pointer
    // valid, but a copy would still point at the first one's block.
    bufcore::sig::SaveSource src;
};

Source makeSource(std::int64_t n, std::int32_t type, std::int32_t bits)
{
    Source s;
    const std::size_t bytes = type == 32 ? 4 : (type == 8 ? 1 : 2);
    s.block.resize(std::size_t(n) * bytes);
    // The factor is odd, so the low byte runs through 256 different values before it repeats: 0,
    // 131, 6, 137 and so on.
    for (std::size_t i = 0; i < s.block.size(); ++i)
        s.block[i] = static_cast<std::uint8_t>(i * 131u);
    s.src.start = -1e-6;
    // Samples lie 10 ns apart: 1 << 20 of them span about 10.5 ms, beginning 1 us before zero.
    s.src.finish = s.src.start + double(n) * 1e-8;
    s.src.min = -1;
    s.src.max = 1;
    s.src.size = static_cast<std::int32_t>(n);
    s.src.sampleBits = bits;
    s.src.type = type;
    // Half the code range: 8388608 for 24 bits, 2048 for 12, 128 for 8.
    s.src.resolution = 1 << (bits - 1);
    s.src.data = s.block.data();
    s.src.dataBytes = s.block.size();
    return s;
}

// width only scales the reported byte rate and does not reach the writer, so it has to agree with
// the sample size that type and bits lead to in the file.
void saveBench(benchmark::State& state, std::int32_t type, std::int32_t bits, int width)
{
    const Source s = makeSource(state.range(0), type, bits);
    const auto path = benchDir() / "save.sig";
    for (auto _ : state)
        if (!bufcore::sig::writeSignalFile(path, s.src))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * state.range(0) * width);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SaveInt32As4Byte(benchmark::State& st) { saveBench(st, 32, 24, 4); }
void BM_SaveInt16As2Byte(benchmark::State& st) { saveBench(st, 16, 12, 2); }
void BM_SaveInt32As1Byte(benchmark::State& st) { saveBench(st, 32, 8, 1); }

// The plain reference: the same bytes written in one go, synced like the
// writer syncs.
bool writeWholeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may accept fewer bytes than asked for, so the loop goes on from done until nothing
        // is left.
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            break;
        done += std::size_t(put);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when the write or the sync
    // failed.
    return ::close(fd) == 0 && ok;
}

void BM_PlainWrite(benchmark::State& state)
{
    const std::vector<std::uint8_t> bytes(std::size_t(state.range(0)) * 4, 0x5A);
    const auto path = benchDir() / "plain.bin";
    for (auto _ : state)
        if (!writeWholeFile(path, bytes))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void loadBench(benchmark::State& state, std::int32_t type, std::int32_t bits, int width)
{
    const Source s = makeSource(state.range(0), type, bits);
    // The width in the name gives each load case its own file, load4.sig for instance.
    const auto path = benchDir() / ("load" + std::to_string(width) + ".sig");
    if (!bufcore::sig::writeSignalFile(path, s.src)) {
        state.SkipWithError("write failed");
        return;
    }
    std::vector<std::int32_t> out(std::size_t(state.range(0)));
    for (auto _ : state) {
        bufcore::sig::FileSource src;
        src.open(path);
        bufcore::sig::SignalFileReader reader(src);
        bufcore::sig::SignalDescription d;
        // The header has to be read first; if that fails, || skips the data read.
        if (!reader.readHeader({}, d) || !reader.readData(out.data(), out.size()))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * width);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Load4Byte(benchmark::State& st) { loadBench(st, 32, 24, 4); }
void BM_Load2Byte(benchmark::State& st) { loadBench(st, 16, 12, 2); }
void BM_Load1Byte(benchmark::State& st) { loadBench(st, 32, 8, 1); }

void BM_PlainRead(benchmark::State& state)
{
    const std::size_t n = std::size_t(state.range(0)) * 4;
    const auto path = benchDir() / "plainread.bin";
    if (!writeWholeFile(path, std::vector<std::uint8_t>(n, 0x5A))) {
        state.SkipWithError("setup failed");
        return;
    }
    std::vector<std::uint8_t> in(n);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd, in.data() + done, n - done, off_t(done));
            if (got <= 0)
                break;
            done += std::size_t(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 4);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Wall time, because waiting for fsync uses hardly any CPU time. The macro is a chain of calls and
// must directly follow BENCHMARK(...).
#define SIG_SIZES ->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_SaveInt32As4Byte) SIG_SIZES;
BENCHMARK(BM_SaveInt16As2Byte) SIG_SIZES;
BENCHMARK(BM_SaveInt32As1Byte) SIG_SIZES;
BENCHMARK(BM_PlainWrite) SIG_SIZES;
BENCHMARK(BM_Load4Byte) SIG_SIZES;
BENCHMARK(BM_Load2Byte) SIG_SIZES;
BENCHMARK(BM_Load1Byte) SIG_SIZES;
BENCHMARK(BM_PlainRead) SIG_SIZES;
