// The New dialog, its playback search and the wait dialog.
//
// BM_OpenNewDialog: the New dialog with tab mask 0x1F (Channel, Parameter,
// Analysis: every page made, combos and the system tree filled) opened on
// the program's card system grown to 60 channels, from the opener to the
// modal run (the dialog's removal is not timed), beside the 45-control
// template build (bench/page45.h) in the same iterations, alternating which
// goes first. Goal: times_page45 at most 10 and path_ms under 100.
// BM_AutoSaveSearchFlat: the AutoSave page's search over 10,000 flat series
// files of 8 channels in one folder (the files-per-folder limit) beside one
// plain std::filesystem::directory_iterator listing of that folder. Goal:
// times_listing at most 3.
// BM_AutoSaveSearchLongNames: the same search over 50 long-name series
// sub-folders of 100 files each, every sub-folder probed by a playback
// channel as the page probes it; per_subfolder_ms is reported (the search
// runs on the user-interface thread and grows with the folder the user
// points it at).
// BM_SplitSaveWaitDialog: a split save of 1,000 small records, one file per
// record, the records written on the user-interface thread one per step as
// the split save of a channel does, run through QxRunWithWaitDialog with the
// wait dialog shown (offscreen), beside the same job run without a window.
// Goal: speed_without_window (records per second with the window over those
// without) at least 0.95.
//
// Files are written once per process below $QX_BENCH_DIR when set, else
// below the system's temporary folder, and removed at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/core/waitrunner.h"
#include "app/display/scopedisplay.h"
#include "app/model/channel.h"
#include "app/model/modelsinks.h"
#include "app/model/multifile.h"
#include "app/model/playbacksearch.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/signals/seriesnames.h"
#include "app/ui/dialogs/waitdialog.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/newdialog.h"
#include "bench/demo_app.h"
#include "bench/page45.h"
#include "bench/scratch_dir.h"
#include "bench/side_by_side.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/paths/paths.h"
#include "platform/ui/dialog.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// This run's files, removed when the process ends.
fs::path Root() { return qxbench::scratchDir("newdialog-bench"); }

void touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).put('\0');
}

// ---------------------------------------------------------------------------
// The New dialog on a system of 60 channels.

class DemoProgram {
public:
    DemoProgram()
    {
        qxbench::demoApplication("bench_newdialog");
        if (!m_program.InitInstance({"-demo"}))
            return;
        frame = m_program.MainFrame();
        if (!frame || frame->docTemplates().empty() || frame->docTemplates()[0]->documents().empty())
            return;
        system = dynamic_cast<QxSystem*>(frame->docTemplates()[0]->documents().front());
        ok = system && system->GetCard();
        if (ok)
            qxbench::spinUntil([&] { return !system->IsBusy(); });
    }
    ~DemoProgram()
    {
        if (frame) {
            frame->routeMainCommand(kCmdStop);
            frame->close();
            qxbench::spinUntil([&] { return !frame->isVisible(); });
        }
        m_program.ExitInstance();
    }
    DemoProgram(const DemoProgram&) = delete;
    DemoProgram& operator=(const DemoProgram&) = delete;

private:
    QxApplication m_program;

public:
    QxMainFrame* frame = nullptr;
    QxSystem* system = nullptr;
    bool ok = false;
};

// Grows the system to `total` channels with sums of its first two.
bool growTo(QxSystem& system, std::int32_t total)
{
    QxChannel* a = system.GetChannelAt(0);
    QxChannel* b = system.GetChannelAt(1);
    if (!a || !b)
        return false;
    for (std::int32_t n = 1; system.GetChannelCount() < total && n <= 60; ++n) {
        if (system.IsChannelNumberUsed(n))
            continue;
        auto* c = new QxChannel(&system, a, 1, b);
        c->SetNumber(n);
        if (!system.AddChannel(c, static_cast<qx::ui::View*>(nullptr), false)) {
            delete c;
            return false;
        }
    }
    return system.GetChannelCount() == total;
}

void BM_OpenNewDialog(benchmark::State& state)
{
    qxbench::demoApplication("bench_newdialog");  // before the program's members
    DemoProgram demo;
    if (!demo.ok || !growTo(*demo.system, 60)) {
        state.SkipWithError("the demo program did not start with 60 channels");
        return;
    }
    // The opener's clock stops when the dialog is ready to run; the modal
    // run ends at once.
    Clock::time_point ready{};
    bool complete = true;
    const qx::ui::ModalRunner previous = qx::ui::setModalRunner([&](QDialog& d) {
        ready = Clock::now();
        auto* n = dynamic_cast<QxDialogNew*>(&d);
        complete = complete && n && n->ChannelPage() && n->AnalysisPage() && n->ParameterPage();
        return static_cast<int>(qx::IDCANCEL);
    });
    const std::vector<qx::ui::ControlDef> defs = qxbench::page45();
    std::vector<double> ratios, pathTimes, baseTimes;
    bool pathFirst = true;
    for (auto _ : state) {
        double tp = 0.0, tb = 0.0;
        for (int half = 0; half < 2; ++half) {
            if ((half == 0) == pathFirst) {
                ready = {};
                const auto t0 = Clock::now();
                QxOpenNewDialog(0x1F, 0x001, demo.frame);
                if (ready == Clock::time_point{})
                    complete = false;
                tp = seconds(ready - t0);
            } else {
                const auto t0 = Clock::now();
                benchmark::DoNotOptimize(qxbench::buildPage45(defs));
                tb = seconds(Clock::now() - t0);
            }
        }
        pathFirst = !pathFirst;
        state.SetIterationTime(std::max(tp, 0.0));
        pathTimes.push_back(tp);
        baseTimes.push_back(tb);
        if (tp > 0.0 && tb > 0.0)
            ratios.push_back(tp / tb);
    }
    qx::ui::setModalRunner(previous);
    if (!complete) {
        state.SkipWithError("the New dialog did not open with its three tabs");
        return;
    }
    state.counters["times_page45"] = qxbench::median(ratios);
    state.counters["path_ms"] = qxbench::median(pathTimes) * 1e3;
    state.counters["page45_ms"] = qxbench::median(baseTimes) * 1e3;
    state.counters["channels"] = demo.system->GetChannelCount();
}
BENCHMARK(BM_OpenNewDialog)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The AutoSave search.

// 10,000 flat series files: channels 1..8, 1,250 records each.
fs::path FlatFolder()
{
    static const fs::path folder = [] {
        const fs::path f = Root() / "flat";
        for (int channel = 1; channel <= 8; ++channel)
            for (int r = 0; r < 1250; ++r) {
                char name[32];
                std::snprintf(name, sizeof name, "AS%04d%02d.sig", r, channel);
                touch(f / name);
            }
        return f;
    }();
    return folder;
}

// 50 long-name series sub-folders of 100 small signal files each, as
// AutoSave's long names write them.
fs::path LongNameFolder()
{
    static const fs::path folder = [] {
        const fs::path f = Root() / "long";
        qx::ComPtr<ITarnBuffer> o;
        CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, o.putVoid());
        o->put_Type(dtInt32);
        o->put_SampleBits(16);
        o->put_Resolution(32768);
        o->put_Min(-1.0);
        o->put_Max(1.0);
        o->put_Records(1);
        o->put_Size(64);
        o->put_Start(0.0);
        o->put_Finish(64e-6);
        o->BufferChanged();
        for (int s = 1; s <= 50; ++s) {
            const QxAutoSaveNaming naming{"AS", s, true, 100, 10000};
            const fs::path series = f / QxAutoSaveDirectoryName("Run", s);
            for (int r = 0; r < 100; ++r) {
                const fs::path file = series / QxAutoSaveFolderName(naming, r) / QxAutoSaveFileName(naming, r);
                fs::create_directories(file.parent_path());
                o->SaveAs(qx::Bstr::fromUtf8(file.string()).get());
            }
        }
        return f;
    }();
    return folder;
}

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

// The page's probe: a playback channel on the sub-folder, deleted after.
QxSeriesProber prober(NullSystem& system)
{
    return [&system](const std::string& folder) {
        QxSeriesProbe p;
        QxChannelLongNameTree probe(&system, folder);
        p.firstFile = probe.GetRecordFileName(0, true);
        p.count = probe.GetAvailableRecordCount();
        return p;
    };
}

std::size_t plainListing(const fs::path& folder)
{
    std::size_t n = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
        benchmark::DoNotOptimize(e.path());
        ++n;
    }
    return n;
}

void BM_AutoSaveSearchFlat(benchmark::State& state)
{
    const fs::path folder = FlatFolder();
    const std::string text = folder.string() + "/";
    NullSystem system;
    const QxSeriesProber probe = prober(system);
    std::vector<QxSeriesLine> lines;
    std::size_t listed = 0;
    qxbench::sideBySide(
        state, "times_listing", qxbench::Ratio::TimesBaseline, [&] { lines = FillSeriesList(text, "AS", true, probe); },
        [&] { listed = plainListing(folder); });
    if (lines.size() != 8 || lines.front().count != 1250 || listed != 10000)
        state.SkipWithError("the search did not find the 8 series of 1,250 files");
}
BENCHMARK(BM_AutoSaveSearchFlat)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_AutoSaveSearchLongNames(benchmark::State& state)
{
    const fs::path folder = LongNameFolder();
    const std::string text = folder.string() + "/";
    NullSystem system;
    const QxSeriesProber probe = prober(system);
    std::vector<QxSeriesLine> lines;
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        lines = FillSeriesList(text, "AS", true, probe);
        const double t = seconds(Clock::now() - t0);
        state.SetIterationTime(t);
        times.push_back(t);
    }
    if (lines.size() != 50 || lines.front().count != 100) {
        state.SkipWithError("the search did not find the 50 series of 100 files");
        return;
    }
    state.counters["search_ms"] = qxbench::median(times) * 1e3;
    state.counters["per_subfolder_ms"] = qxbench::median(times) * 1e3 / 50.0;
}
BENCHMARK(BM_AutoSaveSearchLongNames)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The split save through the wait dialog.

constexpr int kRecords = 1000;

// The records' writer: one small signal file per record, on the thread that
// calls it (the user-interface thread, as a channel's records are).
class RecordWriter {
public:
    RecordWriter()
    {
        CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, m_object.putVoid());
        m_object->put_Type(dtInt32);
        m_object->put_SampleBits(16);
        m_object->put_Resolution(32768);
        m_object->put_Min(-1.0);
        m_object->put_Max(1.0);
        m_object->put_Records(1);
        m_object->put_Size(256);
        m_object->put_Start(0.0);
        m_object->put_Finish(256e-6);
        m_object->BufferChanged();
    }
    bool Write(const fs::path& folder, int record)
    {
        std::intptr_t base = 0;
        m_object->get_BaseData(&base);
        auto* data = reinterpret_cast<std::int32_t*>(base);
        for (int i = 0; i < 256; ++i)
            data[i] = (i * 31 + record * 7) % 30000;
        m_object->BufferChanged();
        char name[32];
        std::snprintf(name, sizeof name, "Split%04d.sig", record + 1);
        return SUCCEEDED(m_object->SaveAs(qx::Bstr::fromUtf8((folder / name).string()).get()));
    }

private:
    qx::ComPtr<ITarnBuffer> m_object;
};

// The split save's job: per record the continue flag, the record's write
// on the job's worker, the percentage.
QxWaitJob splitJob(RecordWriter& writer, const fs::path& folder, std::atomic<int>& written)
{
    return [&writer, folder, &written](IQxWaitDialog& dialog) {
        for (int r = 0; r < kRecords; ++r) {
            if (!dialog.PumpMessages())
                return false;
            if (!writer.Write(folder, r))
                return false;
            written.fetch_add(1, std::memory_order_relaxed);
            dialog.SetPercent(static_cast<std::int32_t>(std::int64_t{100} * (r + 1) / kRecords));
        }
        return true;
    };
}

void BM_SplitSaveWaitDialog(benchmark::State& state)
{
    qxbench::demoApplication("bench_newdialog");
    const fs::path withWindow = Root() / "split-window";
    const fs::path without = Root() / "split-plain";
    fs::create_directories(withWindow);
    fs::create_directories(without);
    RecordWriter writer;
    QxHaldenWaitRunner runner(nullptr);
    std::atomic<int> written{0};
    bool complete = true;
    qxbench::sideBySide(
        state, "speed_without_window", qxbench::Ratio::SpeedOfBaseline,
        [&] {
            complete = QxRunWithWaitDialog(&runner, "Saving split multiple record", "",
                                           splitJob(writer, withWindow, written)) &&
                       complete;
        },
        [&] {
            QxNoWaitDialog plain;
            complete = splitJob(writer, without, written)(plain) && complete;
        });
    if (!complete || written.load() % (2 * kRecords) != 0) {
        state.SkipWithError("a split save did not complete");
        return;
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SplitSaveWaitDialog)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
