// Playback channels over file series.
//
// - Open: a flat series of 10,000 small files (AS000001.sig .. AS999901.sig,
//   1 k samples each) and a long-name series of 10,000 files (in one
//   sub-folder, and over two), from the constructor to the first record
//   available, beside one plain listing of the folder ("listing_ms").
//   Goal: under 1 s; a miss is reported as an error.
// - Step: 32 files of 1 M 16-bit samples, flat and tree; each step is
//   SetCurrentRecord(r + 1) and the 1000 GetMinMax calls over the record's
//   columns that a display step makes. Reference, in the same run: the
//   signal-buffer library's load of the same file into a reused buffer
//   object plus one min/max pass into 1000 columns. Goal: "vs_reference"
//   at most 4 and no folder listing during the steps (an error otherwise).
// The page cache is warm: each series is written once per process, below
// $QX_BENCH_DIR when set, else below the system's temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/model/modelsinks.h"
#include "app/model/multifile.h"
#include "app/signals/seriesnames.h"
#include "bench/scratch_dir.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/paths/paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class NullSystem final : public IQxSystemSeam {
public:
    bool IsChannelNumberUsed(std::int32_t) override { return false; }
    bool AddChannel(QxChannel*, IQxDisplay*, bool) override { return true; }
    void RemoveChannel(QxChannel*) override {}
    void NotifyChannelRenamed(QxChannel*) override {}
    void UpdateAllViews(int, QxObject*) override {}
    IQxDisplay* GetFirstDisplay() override { return nullptr; }
    bool IsScopeMode() override { return false; }
    void SetScopeMode(bool) override {}
    void ClearSuperRes() override {}
    void SwitchDecimatedView() override {}
    IQxCardPage* GetCardPage() override { return nullptr; }
    void RefreshPropertyBar(int) override {}
};

fs::path Root() { return qxbench::scratchDir("playback-bench"); }

// Writes one file of `samples` 16-bit samples whose values tell the file.
void WriteFile(ITarnBuffer* o, const fs::path& path, std::int32_t samples, std::int32_t tag)
{
    LONG size = 0;
    o->get_Size(&size);
    if (size != samples) {
        o->put_SampleBits(16);
        o->put_Resolution(32768);
        o->put_Min(-1.0);
        o->put_Max(1.0);
        o->put_Records(1);
        o->put_Size(samples);
        o->put_Start(0.0);
        o->put_Finish(samples * 1e-6);
    }
    std::intptr_t base = 0;
    o->get_BaseData(&base);
    auto* data = reinterpret_cast<std::int32_t*>(base);
    for (std::int32_t i = 0; i < samples; ++i)
        data[i] = std::int32_t((i * 37 + tag * 101) % 60000) - 30000;
    o->BufferChanged();
    fs::create_directories(path.parent_path());
    o->SaveAs(qx::Bstr::fromUtf8(path.string()).get());
}

qx::ComPtr<ITarnBuffer> NewObject()
{
    qx::ComPtr<ITarnBuffer> o;
    CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, o.putVoid());
    o->put_Type(dtInt32);
    return o;
}

enum class Kind { Flat, TreeOne, TreeTwo };

// The series folder of a kind and size, written on first use.
fs::path Series(Kind kind, std::int32_t files, std::int32_t samples)
{
    static std::map<std::tuple<int, int, int>, fs::path> made;
    const auto key = std::make_tuple(int(kind), files, samples);
    if (auto it = made.find(key); it != made.end())
        return it->second;
    const fs::path folder =
        Root() / ("series-" + std::to_string(int(kind)) + "-" + std::to_string(files) + "-" + std::to_string(samples));
    auto o = NewObject();
    const std::int64_t perFolder = kind == Kind::TreeTwo ? (files + 1) / 2 : files;
    for (std::int32_t c = 0; c < files; ++c) {
        const QxAutoSaveNaming naming{"AS", 1, kind != Kind::Flat, files, perFolder};
        WriteFile(o.get(), folder / QxAutoSaveFolderName(naming, c) / QxAutoSaveFileName(naming, c), samples, c);
    }
    made[key] = folder;
    return folder;
}

std::unique_ptr<QxChannelMultiFileAb> Open(NullSystem& system, Kind kind, const fs::path& folder)
{
    if (kind == Kind::Flat)
        return std::make_unique<QxChannel83DosFlat>(&system, (folder / "AS000001.Sig").string(), "AS*01.Sig",
                                                    folder.string());
    const std::string first = QxChannelLongNameTree(&system, folder.string()).GetRecordFileName(0, true);
    return std::make_unique<QxChannelLongNameTree>(&system, folder.string(), first);
}

}  // namespace

// Args: kind (0 flat, 1 tree in one sub-folder, 2 tree over two).
static void BM_OpenSeries(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    const fs::path folder = Series(kind, 10000, 1024);
    NullSystem system;
    double worst = 0, listing = 0;
    std::int64_t opened = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto channel = Open(system, kind, folder);
        std::int32_t code = 0;
        const bool ok = channel->GetAvailableRecordCount() == 10000 && channel->GetSample(0, 0, code) == 0;
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError("the series did not open");
            break;
        }
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        const auto l0 = Clock::now();
        benchmark::DoNotOptimize(
            QxListFolder(kind == Kind::Flat ? folder.string() : (folder / "Folder.00001").string()));
        listing += std::chrono::duration<double, std::milli>(Clock::now() - l0).count();
        ++opened;
    }
    if (opened == 0)
        return;
    state.SetItemsProcessed(opened * 10000);
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["listing_ms"] = listing / double(opened);
    if (worst >= 1.0)
        state.SkipWithError("a 10,000-file series took 1 s or more to open");
}
BENCHMARK(BM_OpenSeries)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Args: kind (0 flat, 1 tree).
static void BM_StepSeries(benchmark::State& state)
{
    constexpr std::int32_t kFiles = 32;
    constexpr std::int32_t kSamples = 1 << 20;
    constexpr std::int32_t kColumns = 1000;
    const Kind kind = Kind(state.range(0));
    const fs::path folder = Series(kind, kFiles, kSamples);
    NullSystem system;
    auto channel = Open(system, kind, folder);
    auto reference = NewObject();
    const auto minMax = [](const std::int32_t* data, std::int32_t samples) {
        std::int64_t sum = 0;
        for (std::int32_t c = 0; c < kColumns; ++c) {
            const std::int32_t first = std::int32_t(std::int64_t(samples) * c / kColumns);
            const std::int32_t last = std::int32_t(std::int64_t(samples) * (c + 1) / kColumns) - 1;
            std::int32_t lo = data[first], hi = data[first];
            for (std::int32_t i = first + 1; i <= last; ++i) {
                lo = std::min(lo, data[i]);
                hi = std::max(hi, data[i]);
            }
            sum += hi - lo;
        }
        return sum;
    };
    double stepSeconds = 0, referenceSeconds = 0;
    std::int64_t steps = 0;
    std::int32_t record = 0;
    const std::uint64_t listings = QxFolderListingCount();
    for (auto _ : state) {
        record = (record + 1) % kFiles;
        const auto t0 = Clock::now();
        if (!channel->SetCurrentRecord(record)) {
            state.SkipWithError("a step failed");
            break;
        }
        std::int64_t sum = 0;
        for (std::int32_t c = 0; c < kColumns; ++c) {
            std::int32_t lo = 0, hi = 0;
            channel->GetMinMax(record, std::int32_t(std::int64_t(kSamples) * c / kColumns),
                               std::int32_t(std::int64_t(kSamples) * (c + 1) / kColumns) - 1, lo, hi);
            sum += hi - lo;
        }
        benchmark::DoNotOptimize(sum);
        const double step = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(step);
        stepSeconds += step;

        // The reference: the library's load of the same file, one pass.
        const std::string path = channel->GetRecordFileName(record, true);
        const auto r0 = Clock::now();
        reference->Load(qx::Bstr::fromUtf8(path).get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff);
        std::intptr_t base = 0;
        reference->get_BaseData(&base);
        benchmark::DoNotOptimize(minMax(reinterpret_cast<const std::int32_t*>(base), kSamples));
        referenceSeconds += std::chrono::duration<double>(Clock::now() - r0).count();
        ++steps;
    }
    if (steps == 0)
        return;
    state.SetItemsProcessed(steps);
    const double ratio = stepSeconds / referenceSeconds;
    state.counters["vs_reference"] = ratio;
    state.counters["listings"] = double(QxFolderListingCount() - listings);
    if (QxFolderListingCount() != listings)
        state.SkipWithError("a step listed a folder");
    else if (ratio > 4.0)
        state.SkipWithError("a step took more than 4 times the reference");
}
BENCHMARK(BM_StepSeries)->Arg(0)->Arg(1)->UseManualTime()->Iterations(64)->Unit(benchmark::kMillisecond);
