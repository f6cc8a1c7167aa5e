// The parameter-file viewer's hot paths over a large file: reading a record
// range in one block, and turning it into the export text.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/scratch_dir.h"
#include "components/wfpfile/wfpfile.h"
#include "viewer/wfpreport.h"

namespace {

constexpr std::uint32_t kRecords = 1000, kValues = 10, kParams = 20;

// 1000 records x 10 measurements x 20 parameters (11 MB), written once.
const std::filesystem::path& largeFile()
{
    // The first call writes the file and later calls return the same path, so each benchmark calls
    // this ahead of its timed loop to keep the write out of the measurement.
    static const std::filesystem::path path = [] {
        // In the run's scratch folder, removed with it at exit.
        const auto p = qxbench::scratchDir("bench_metrobrowse") / "large.wfp";
        wfp::Header h;
        h.name = "Ch 1";
        h.records = kRecords;
        h.valuesPerRecord = kValues;
        h.parameters = kParams;
        // One entry per record, measurement and parameter, 1000 * 10 * 20 = 200,000, which has to
        // agree with the three counts in the header.
        std::vector<wfp::Entry> es(std::size_t{kRecords} * kValues * kParams);
        for (std::size_t i = 0; i < es.size(); ++i) {
            es[i].name = "Param " + std::to_string(i % kParams);
            es[i].unit = "mV";
            // Names repeat every 20 entries and 20 is a multiple of 4, so a parameter keeps one
            // value type in every record: 3, 7, 11, 15 and 19 are integers, the rest doubles.
            // Entry 4, for example, holds 0.004 - 17.5 = -17.496.
            if (i % 4 == 3)
                es[i].setInt32(static_cast<std::int32_t>(i));
            else
                es[i].setDouble(0.001 * static_cast<double>(i) - 17.5);
        }
        wfp::writeFile(p, h, es);
        return p;
    }();
    return path;
}

void BM_ReadRecordRange(benchmark::State& state)
{
    const auto& path = largeFile();
    const auto last = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        // A new range each time, so its set-up and release are timed along with the read.
        wfp::RecordRange range;
        if (!wfp::readRecordRange(path, 1, last, range).ok())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(range.bytes.data());
    }
    // Widened to 64 bits before multiplying; for 100 records this gives 100 * 10 * 20 * 56 =
    // 1,120,000 bytes per iteration.
    const std::int64_t bytes = std::int64_t{last} * kValues * kParams * 56;
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ReadRecordRange)->Arg(1000)->Arg(100);

void BM_ExportText(benchmark::State& state)
{
    wfp::RecordRange range;
    // Read once before the loop, so only the text formatting is timed.
    wfp::readRecordRange(largeFile(), 1, kRecords, range);
    for (auto _ : state) {
        const std::string text = metrobrowse::exportText(range, "/data/trace.txt", "/data/trace.wfp");
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(range.entryCount()));
}
BENCHMARK(BM_ExportText);

void BM_CellText(benchmark::State& state)
{
    wfp::RecordRange range;
    wfp::readRecordRange(largeFile(), 1, 10, range);
    std::string cell;
    const std::uint64_t n = range.entryCount();
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < n; ++i) {
            // The text is appended, so without this the string would grow with every cell;
            // clearing also lets its storage be reused.
            cell.clear();
            metrobrowse::appendCellText(cell, range, i);
            benchmark::DoNotOptimize(cell.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_CellText);

}  // namespace
