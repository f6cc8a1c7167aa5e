// AutoSave at disk speed.
//
// - Series rate: a card of the capture rig captures one channel
//   continuously, as fast as a consumer asks (the emulator at 1 M samples,
//   the scripted driver at 16 M, as the transfer-path benchmark does), with
//   AutoSave on that channel (long names, no delay; 64 records at 1 M, 8 at
//   16 M), timed from Start to "done" (every file on disk). Reference, in the
//   same run and folder: the same number of files of the same size written
//   one after another through the same durable commit (temporary file,
//   flush, no-replace name, folder sync). Goal: "vs_reference" >= 0.80;
//   a miss is reported as an error.
// - Reported without a goal: the same series with the writer in its
//   synchronous mode (each step waits until its file is written: the capture
//   and the disk one after the other); the worker's wait for its slot per
//   record ("slot_wait_ms"); 64 k-sample records in files per second; a save
//   from card memory (scripted, decimated) against the reference.
// Files go to a private folder below $QX_BENCH_DIR when set, else below the
// system's temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/signals/autosave.h"
#include "app/signals/autosavewriter.h"
#include "app/signals/cardbuffer.h"
#include "platform/file/atomicfile.h"
#include "platform/paths/paths.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/signals/support/pipeline_fakes.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
void Edit(IDirectQuillscanControl& c, F&& edit)
{
    tarn_driver_info_type d{};
    c.GetControlDesc(&d, 1);
    edit(d);
    c.SetControlDesc(&d);
}

fs::path BenchFolder()
{
    std::error_code ec;
    if (const char* base = std::getenv("QX_BENCH_DIR"); base && *base) {
        const fs::path below(base);
        fs::create_directories(below, ec);
        std::string tmpl = (below / "autosave-XXXXXX").string();
        if (::mkdtemp(tmpl.data()))
            return tmpl;
    }
    return qx::makeTempDir("autosave-bench", ec);
}

// `n` files of `bytes` bytes, one after another, as the writer commits them.
double ReferenceSeconds(const fs::path& folder, int n, std::uint64_t bytes)
{
    fs::create_directories(folder);
    const std::vector<std::uint8_t> data(bytes, 0x5a);
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        qx::AtomicFile f(folder / ("reference-" + std::to_string(i) + ".sig"));
        for (std::uint64_t done = 0; done < bytes; done += 1u << 20)
            f.write(data.data() + done, std::size_t(std::min<std::uint64_t>(1u << 20, bytes - done)));
        if (!f.commitNoReplace())
            return -1;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A card channel capturing continuously, with an AutoSave state.
struct Rig {
    qxtest::FakeCard card{1};
    IDirectQuillscanControl* control = nullptr;
    QxCardBuffer* buffer = nullptr;
    std::shared_ptr<ChannelAutoSaveInfo> state = ChannelAutoSaveInfo::Create();
    qxtest::FakeChannel channel{state.get()};
    std::unique_ptr<qxtest::ConsumerThread> consumer;

    void Bind()
    {
        buffer = control->GetChannelBuffer(0);
        state->SetChannelNumber(1);
        buffer->SetChannel(&channel);
        consumer = std::make_unique<qxtest::ConsumerThread>(std::vector<IDirectTarnBuffer*>{buffer});
        consumer->SetContinuous(true);
    }
    ~Rig()
    {
        if (consumer)
            consumer->SetContinuous(false);
        consumer.reset();
        if (buffer)
            buffer->SetChannel(nullptr);
        if (control)
            control->StopControlThread();
    }
    // One run of `records` into `folder`: seconds from Start to done, with
    // the size of one file; negative on a failure.
    double Run(const fs::path& folder, std::int32_t records, bool fromCardMemory, std::uint64_t& fileBytes)
    {
        auto settings = ChannelAutoSaveInfo::Create();
        settings->LoadSettings(nullptr, folder.string());
        settings->SetRecords(records);
        settings->SetLongNameMode(true, false);
        settings->SetSavesFromCardMemory(fromCardMemory);
        const auto t0 = Clock::now();
        if (!state->Start(*settings))
            return -1;
        const bool done = qxtest::WaitUntil([&] { return !state->IsBusy(); }, 600s);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const QxAutoSaveReport r = state->TakeReport();
        if (!done || !r.failure.empty() || r.filesWritten != records)
            return -1;
        fileBytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                fileBytes = std::max<std::uint64_t>(fileBytes, e.file_size());
        return seconds;
    }
};

void SeriesRate(benchmark::State& state, Rig& rig, std::int32_t records, bool synchronous, bool fromCardMemory,
                bool goal)
{
    QxAutoSaveWriter::SetSynchronous(synchronous);
    double autoSave = 0, reference = 0, slotWait = 0;
    std::int64_t files = 0, bytes = 0;
    for (auto _ : state) {
        const fs::path folder = BenchFolder();
        std::uint64_t fileBytes = 0;
        const double a = rig.Run(folder / "series", records, fromCardMemory, fileBytes);
        slotWait += double(rig.state->GetSlotWaitNs()) * 1e-6;
        const double r = a < 0 ? -1 : ReferenceSeconds(folder / "reference", records, fileBytes);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (a < 0 || r < 0) {
            state.SkipWithError("the AutoSave run or the reference failed");
            break;
        }
        state.SetIterationTime(a);
        autoSave += a;
        reference += r;
        files += records;
        bytes += std::int64_t(fileBytes) * records;
    }
    QxAutoSaveWriter::SetSynchronous(false);
    if (files == 0)
        return;
    state.SetItemsProcessed(files);
    state.SetBytesProcessed(bytes);
    const double ratio = reference / autoSave;
    state.counters["vs_reference"] = ratio;
    state.counters["files_per_s"] = double(files) / autoSave;
    state.counters["slot_wait_ms"] = slotWait / double(files);
    if (goal && ratio < 0.80)
        state.SkipWithError("AutoSave below 80 % of the plain write rate");
}

}  // namespace

// The emulator. Args: samples after the trigger, before it, capture mode,
// records, synchronous writer.
static void BM_SeriesEmulator(benchmark::State& state)
{
    qxtest::SetRigApplication(true);
    qxtest::EmulatorDriver emu(false);
    Rig rig;
    IDirectQuillscanControl& c = rig.card.BuildControl();
    Edit(c, [&](tarn_driver_info_type& d) { d.mode = static_cast<std::uint16_t>(state.range(2)); });
    c.FinishInit();
    c.StartThread();
    c.SetContinuousMode(1);
    c._SetTriggerTimeout(0xFFFFFFFF);
    rig.control = &c;
    QxCardBuffer& a = *c.GetChannelBuffer(0);
    std::int64_t version = 1000000;
    a.RequestVersion(++version)->wait(10s);
    Edit(c, [&](tarn_driver_info_type& d) { d.trigger_depth = static_cast<std::uint32_t>(state.range(0)); });
    c.SetPreTriggerSize(static_cast<int>(state.range(1)));
    for (int i = 0; i < 3; ++i)
        a.RequestVersion(++version)->wait(10s);
    rig.Bind();
    const bool synchronous = state.range(4) != 0;
    SeriesRate(state, rig, std::int32_t(state.range(3)), synchronous, false, !synchronous && state.range(0) > 65536);
}
BENCHMARK(BM_SeriesEmulator)
    ->Args({1048448, 128, 1, 64, 0})
    ->Args({1048448, 128, 1, 64, 1})
    ->Args({32768, 32768, 2, 256, 0})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The scripted driver. Args: samples, records, synchronous writer, saved
// from card memory (decimated).
static void BM_SeriesScripted(benchmark::State& state)
{
    const auto samples = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t pre = 1024;
    const bool fromCardMemory = state.range(3) != 0;
    qxtest::SetRigApplication(false);
    QxApp().bufferSize.store(fromCardMemory ? 4 * 4096 : 0x7FFFFFFF);
    qxtest::ScriptedDriver driver(1, samples + 4096);
    driver.SetLogging(false);
    driver.SetAddresses(pre, 0, samples - 1);
    Rig rig;
    IDirectQuillscanControl& c = rig.card.BuildControl();
    Edit(c, [&](tarn_driver_info_type& d) { d.trigger_depth = samples - pre; });
    c.SetPreTriggerSize(static_cast<int>(pre));
    c.StartThread();
    c.SetContinuousMode(1);
    rig.control = &c;
    rig.Bind();
    const bool synchronous = state.range(2) != 0;
    SeriesRate(state, rig, std::int32_t(state.range(1)), synchronous, fromCardMemory, !synchronous && !fromCardMemory);
}
BENCHMARK(BM_SeriesScripted)
    ->Args({1 << 24, 8, 0, 0})
    ->Args({1 << 24, 8, 1, 0})
    ->Args({1 << 20, 16, 0, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
