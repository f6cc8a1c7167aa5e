// Loading channels from signal files and saving them: the Load Channel and
// Save Channel commands of a system, signal files opened as documents, the
// names of save series, through scripted dialogs and a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "app/core/helpers.h"
#include "app/core/waitrunner.h"
#include "app/model/appcontext.h"
#include "app/model/channel.h"
#include "app/model/channelfiledialogsink.h"
#include "app/model/channelfiles.h"
#include "app/model/system.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/file/atomicfile.h"
#include "platform/text/text.h"
#include "platform/ui/command.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/signal_file.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using qxtest::WriteSignalFile;

class ScriptedDialogs final : public IQxChannelFileDialogs, public IQxWaitRunner {
public:
    // The wait dialog's job runs at once; between two reports, `onPump`
    // stands for what the event loop delivers meanwhile (false: the user
    // cancels).
    class Wait final : public IQxWaitDialog {
    public:
        explicit Wait(ScriptedDialogs& owner) : m_owner(owner) {}
        void SetPercent(std::int32_t p) override { m_owner.percents.push_back(p); }
        void SetText(const std::string&) override {}
        bool PumpMessages() override
        {
            if (m_owner.percents.size() == m_reported)
                return true;  // nothing reported since the last pump
            m_reported = m_owner.percents.size();
            const int n = m_owner.pumps++;
            return !m_owner.onPump || m_owner.onPump(n);
        }
        void CloseDialog() override {}
        void SetCancelFlag(QxContinueFlag) override {}
        bool PostToUiThread(std::function<void()> work) override
        {
            work();
            return true;
        }

    private:
        ScriptedDialogs& m_owner;
        std::size_t m_reported = 0;
    };

    bool RunWithWaitDialog(const std::string& caption, const std::string&, const QxWaitJob& job) override
    {
        waitCaptions.push_back(caption);
        ++waitsClosed;
        percents.clear();
        if (beforeJob)
            beforeJob();
        Wait wait(*this);
        return job(wait);
    }

    std::optional<QxSigOpenResult> OpenSignalFiles(const QxSigOpenRequest& r) override
    {
        openRequests.push_back(r);
        return open;
    }
    // Each scripted answer is given once: the dialog shown again (after No
    // to replacing files) is cancelled unless the test scripts another.
    std::optional<QxSigSaveResult> SaveSignalFile(const QxSigSaveRequest& r) override
    {
        saveRequests.push_back(r);
        if (onSaveShown)
            onSaveShown(static_cast<int>(saveRequests.size()));
        return std::exchange(save, std::nullopt);
    }
    std::optional<QxPartialLoadSelection> PartialLoad(const std::string& path, std::int32_t records, std::int32_t,
                                                      std::int32_t) override
    {
        partialAsked.push_back({path, records});
        return partial;
    }
    std::optional<QxSigOpenResult> open;
    std::optional<QxSigSaveResult> save;
    std::optional<QxPartialLoadSelection> partial;
    std::vector<QxSigOpenRequest> openRequests;
    std::vector<QxSigSaveRequest> saveRequests;
    std::vector<std::pair<std::string, std::int32_t>> partialAsked;
    std::vector<std::string> waitCaptions;
    std::vector<std::int32_t> percents;
    std::function<bool(int pump)> onPump;
    // What happens as the wait window opens, before its job starts.
    std::function<void()> beforeJob;
    // Called as the save dialog shows, with how many times it has shown.
    std::function<void(int shown)> onSaveShown;
    int pumps = 0;
    int waitsClosed = 0;
};

// A capture buffer the test fills by hand; NewCapture publishes another
// data version, as a new capture does.
class CaptureBuffer final : public IDirectQuillscanBuffer {
public:
    ~CaptureBuffer() override { StopWorker(); }
    // A capture of `records` records of `samples` samples, 1 us apart, one
    // before the trigger: every sample of record r (0-based) holds first + r.
    void Set(std::uint32_t records, std::int32_t samples, std::int32_t first = 100)
    {
        ASSERT_TRUE(Lock(kQxLockExclusive, qx::kInfinite));
        ITarnBuffer* o = GetBufferObject();
        o->put_SampleBits(12);
        o->put_Resolution(2048);
        o->put_Min(-1.0);
        o->put_Max(1.0);
        o->put_Size(samples);
        o->put_Records(LONG(records));
        o->put_Start(-1e-6);
        o->put_Finish((samples - 1) * 1e-6);
        std::intptr_t base = 0;
        o->get_BaseData(&base);
        auto* values = reinterpret_cast<std::int32_t*>(base);
        for (std::uint32_t r = 0; values && r < records; ++r)
            std::fill_n(values + std::size_t(r) * std::size_t(samples), samples, first + std::int32_t(r));
        m_desc.data = values;
        m_desc.samplesPerRecord = samples;
        m_desc.records = records;
        m_desc.triggerIndex = 1;
        m_desc.samplePeriod = 1000000;
        m_desc.inputSpan = 2000;
        m_desc.sampleBits = 12;
        m_desc.multiSampleCount = 1;
        m_desc.bytesPerSample = 4;
        m_desc.dateTime = 1;
        UpdateHasData();
        Unlock(kQxLockExclusive);
    }
    void NewCapture() { SetCurrentVersion(GetCurrentVersion() + 1); }
};

std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The first sample and the record count of a signal file ({-1, 0} when it
// cannot be loaded).
std::pair<std::int32_t, LONG> FirstSampleAndRecords(const fs::path& file)
{
    qx::ComPtr<ITarnBuffer> b;
    if (CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()) != S_OK ||
        FAILED(b->Load(qx::Bstr::fromUtf8(file.string()).get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff)))
        return {-1, 0};
    LONG records = 0;
    std::intptr_t base = 0;
    b->get_Records(&records);
    b->get_BaseData(&base);
    return {base ? *reinterpret_cast<const std::int32_t*>(base) : -1, records};
}

std::set<std::string> FilesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

class ChannelFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        context.SetChannelFileDialogs(&dialogs);
        context.SetWaitRunner(&dialogs);
        dir = qxtest::freshDir("channelfiles");
        SetDeepMemoryBufferBytes(16u << 20);
    }
    void TearDown() override { SetDeepMemoryBufferBytes(16u << 20); }

    std::string Text(std::uint32_t id, const std::string& arg = {}) { return qx::format(qxres::loadString(id), arg); }

    // Loads `names` (files in `dir`) through Load Channel.
    void Load(std::vector<std::string> names, const fs::path& folder)
    {
        dialogs.open = QxSigOpenResult{folder.string(), std::move(names)};
        system.runCommand(QxChannelFileCommand::kLoadChannel);
    }
    QxChannel* LoadOne(const std::string& name, std::int32_t records, std::int32_t size = 64)
    {
        WriteSignalFile(dir / name, records, size);
        const std::int32_t before = system.GetChannelCount();
        Load({name}, dir);
        EXPECT_EQ(system.GetChannelCount(), before + 1);
        return system.GetChannelAt(system.GetChannelCount() - 1);
    }
    void SaveAs(const fs::path& path, QxSaveTarget target, QxChannel* channel, bool split,
                std::int32_t type = kQxSaveSignal)
    {
        QxSigSaveResult r;
        r.path = path.string();
        r.fileType = type;
        r.target = target;
        r.channel = channel;
        r.split = split;
        dialogs.save = r;
        system.SaveChannel(channel);
    }

    qxtest::ModelUi ui;
    ScriptedDialogs dialogs;
    QxAppContext context;
    qxtest::FakeSystemUi bars{context};
    fs::path dir;
    CaptureBuffer capture;  // outlives the system's channels
    QxSystem system{&context};
};

TEST_F(ChannelFiles, ASystemAsksOnlyTheDialogsOfItsOwnContext)
{
    WriteSignalFile(dir / "a.sig", 1, 64);
    dialogs.open = QxSigOpenResult{dir.string(), {"a.sig"}};
    // Made without the program's services: Load Channel is a Cancel, and
    // the dialogs of the fixture's context are not asked.
    QxSystem bare;
    bare.runCommand(QxChannelFileCommand::kLoadChannel);
    EXPECT_EQ(bare.GetChannelCount(), 0);
    EXPECT_TRUE(dialogs.openRequests.empty());
    // The fixture's system loads through them.
    system.runCommand(QxChannelFileCommand::kLoadChannel);
    EXPECT_EQ(system.GetChannelCount(), 1);
    EXPECT_EQ(dialogs.openRequests.size(), 1u);
}

TEST_F(ChannelFiles, SaveAllNamesEachChannelByItsNumber)
{
    QxChannel* first = LoadOne("a.sig", 1);
    QxChannel* second = LoadOne("b.sig", 1);
    second->SetNumber(3);  // renamed: "Ch 03"
    ASSERT_EQ(first->GetName(), "Ch 01");
    system.SetSelectedChannel(first);
    const fs::path out = qxtest::freshDir("channelfiles_out");
    SaveAs(out / "run.sig", QxSaveTarget::All, nullptr, false);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"run01.sig", "run03.sig"}));
    EXPECT_TRUE(ui.shown.empty());
    // The dialog as the command opens it.
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    const QxSigSaveRequest& rq = dialogs.saveRequests[0];
    EXPECT_EQ(rq.title, "Save Channel to File");
    ASSERT_EQ(rq.filters.size(), 3u);
    EXPECT_EQ(rq.filters[0].name, "ASCII file (*.asc)");
    EXPECT_EQ(rq.filters[1].name, "Quillscan signal file (*.sig)");
    EXPECT_EQ(rq.filters[2].name, "Quillscan waveform parameters file (*.wfp)");
    EXPECT_EQ(rq.filterIndex, kQxSaveSignal);
    EXPECT_EQ(rq.fileName, "*.sig");
    EXPECT_EQ(system.m_lastSaveFolder.toStdString(), out.string() + "/");
    // The text form and the parameter form: ".asc", and ".sig" for both others.
    const fs::path text = qxtest::freshDir("channelfiles_text");
    SaveAs(text / "run.wfp", QxSaveTarget::All, nullptr, false, kQxSaveAscii);
    EXPECT_EQ(FilesIn(text), (std::set<std::string>{"run01.asc", "run03.asc"}));
}

TEST_F(ChannelFiles, SaveAllNumbers)
{
    struct Case {
        const char* name;
        std::int32_t own;
        std::set<std::int32_t> used;
        std::int32_t expected;
    } cases[] = {
        {"Ch 07", 7, {}, 7},   {"Ch 07", 9, {}, 7},     {"=Ch 04=", 4, {}, 4},
        {"Probe A", 5, {}, 5}, {"Ch 01", 4, {1}, 4},    {"Ch 61", 12, {}, 12},
        {"Ch 00", 2, {}, 2},   {"Ch 01", 1, {1, 2}, 3}, {"", 6, {}, 6},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QxSaveAllNumber(c.name, c.own, c.used), c.expected);
        EXPECT_TRUE(c.used.count(c.expected));
    }
}

TEST_F(ChannelFiles, SeriesNamesCutTheFileNameNotTheFolder)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* stem;
        const char* extension;
    } cases[] = {
        {"/d/run.sig", "/d/", "run", ".sig"},
        {"/d/my.folder/run", "/d/my.folder/", "run", ""},
        {"/d/my.folder/a.b.asc", "/d/my.folder/", "a.b", ".asc"},
        {"run.sig", "", "run", ".sig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QxSeriesName n = QxSplitSeriesName(c.path);
        EXPECT_EQ(n.folder, c.folder);
        EXPECT_EQ(n.stem, c.stem);
        EXPECT_EQ(n.extension, c.extension);
    }
    // Saving into a folder with a dot writes the files inside it.
    system.SetSelectedChannel(LoadOne("a.sig", 1));
    QxChannel* multi = LoadOne("m.sig", 2);
    const fs::path folder = qxtest::freshDir("channelfiles_dot") / "my.folder";
    fs::create_directories(folder);
    SaveAs(folder / "run", QxSaveTarget::All, nullptr, false);
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"run01.sig", "run02.sig"}));
    // A split series keeps the chosen name's (missing) extension; the signal
    // file writer adds its own.
    SaveAs(folder / "part", QxSaveTarget::One, multi, true);
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"run01.sig", "run02.sig", "part01.sig", "part02.sig"}));
    EXPECT_EQ(FilesIn(folder.parent_path()), (std::set<std::string>{"my.folder"}));
}

TEST_F(ChannelFiles, SplitSaveWritesOneFilePerRecordAndCancelStops)
{
    QxChannel* channel = LoadOne("three.sig", 3, 32);
    ASSERT_EQ(channel->GetRecordCount(), 3);
    channel->SetCurrentRecord(1);
    const fs::path out = qxtest::freshDir("channelfiles_split");
    // While the wait dialog shows, Save Channel is disabled and a second save
    // does not start.
    std::vector<bool> saveEnabled;
    dialogs.onPump = [&](int) {
        qx::ui::RecordingCmdUI item(QxChannelFileCommand::kSaveChannel);
        system.runUpdate(item);
        saveEnabled.push_back(item.enabled);
        system.SaveChannel(channel);
        return true;
    };
    SaveAs(out / "data.asc", QxSaveTarget::One, channel, true, kQxSaveAscii);
    EXPECT_EQ(saveEnabled, (std::vector<bool>{false, false}));
    EXPECT_EQ(dialogs.saveRequests.size(), 1u);
    qx::ui::RecordingCmdUI after(QxChannelFileCommand::kSaveChannel);
    system.runUpdate(after);
    EXPECT_TRUE(after.enabled);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"data01.asc", "data02.asc", "data03.asc"}));
    EXPECT_EQ(dialogs.waitCaptions, std::vector<std::string>{"Saving split multiple record"});
    EXPECT_EQ(dialogs.percents, (std::vector<std::int32_t>{33, 66, 100}));
    EXPECT_EQ(dialogs.waitsClosed, 1);
    LONG current = -1;
    channel->GetBuffer()->GetBufferObject()->get_CurrentRecord(&current);
    EXPECT_EQ(current, 1);
    // Each text file holds its own record only (32 lines).
    std::ifstream in(out / "data02.asc");
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    EXPECT_EQ(lines, 32);

    // Cancel in the wait dialog after the first record: one file.
    const fs::path cancelled = qxtest::freshDir("channelfiles_cancel");
    dialogs.onPump = [](int) { return false; };
    SaveAs(cancelled / "data.asc", QxSaveTarget::One, channel, true, kQxSaveAscii);
    EXPECT_EQ(FilesIn(cancelled), std::set<std::string>{"data01.asc"});
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_FALSE(system.IsSavingChannels());
}

TEST_F(ChannelFiles, SplitSaveWithFewerFreeFileSlotsThanRecordsWritesNothing)
{
    QxChannel* channel = LoadOne("three.sig", 3, 16);
    const fs::path full = qxtest::freshDir("channelfiles_full");
    // 16000 entries minus ".", ".." and 15997 files leave one free slot.
    for (int i = 0; i < 15997; ++i) {
        const std::string name = (full / ("f" + std::to_string(i))).string();
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(GetFreeFileSlots(full.string()), 1);
    SaveAs(full / "data.sig", QxSaveTarget::One, channel, true);
    EXPECT_FALSE(fs::exists(full / "data01.sig"));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], Text(IDS_SPLIT_RECORD_NO_SPACE));
    EXPECT_EQ(dialogs.waitsClosed, 0);  // told before any window shows
    fs::remove_all(full);
}

// A new capture's transfer (which takes the buffer exclusively) waits while
// a split save writes its series: every file holds the one capture, and
// the capture goes in once the series is written.
TEST_F(ChannelFiles, ACaptureWaitsForASplitSaveSoTheSeriesHoldsOneCapture)
{
    capture.Set(3, 4);
    auto* channel = new QxChannel;
    channel->SetBuffer(&capture);
    ASSERT_TRUE(QxBufferBracket(channel, kQxLockShared, QxChannel::kLockBufferWait));
    ASSERT_TRUE(system.AddChannel(channel, QxSystem::NoDisplay(), true));
    ASSERT_EQ(channel->GetRecordCount(), 3);
    bool transferWaited = false;
    dialogs.onPump = [&](int pump) {
        if (pump == 0) {
            std::thread transfer([&] { transferWaited = !capture.Lock(kQxLockExclusive, 50ms); });
            transfer.join();
        }
        return true;
    };
    const fs::path out = qxtest::freshDir("channelfiles_capture");
    SaveAs(out / "data.asc", QxSaveTarget::One, channel, true, kQxSaveAscii);
    EXPECT_TRUE(transferWaited);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"data01.asc", "data02.asc", "data03.asc"}));
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(dialogs.waitsClosed, 1);
    std::thread transfer([&] {
        EXPECT_TRUE(capture.Lock(kQxLockExclusive, 0ms));
        capture.Unlock(kQxLockExclusive);
    });
    transfer.join();
}

// A capture that comes in after Save Channel planned its files and before
// the job has its own lock on the buffer (while the user is asked about
// replacing a file, or as the wait window opens). A series, or the window
// of the record shown, planned on 16 records is not written from a capture
// of 4 (neither 4 of the files nor another record passes for the save):
// nothing is written and the user is told. A capture of the same records is
// written as planned, every file of it; the whole channel is written as it
// is now.
TEST_F(ChannelFiles, ACaptureAfterThePlanNeverPassesForThePlannedSave)
{
    auto* channel = new QxChannel;
    channel->SetBuffer(&capture);
    capture.Set(16, 4);
    ASSERT_TRUE(QxBufferBracket(channel, kQxLockShared, QxChannel::kLockBufferWait));
    ASSERT_TRUE(system.AddChannel(channel, QxSystem::NoDisplay(), true));
    std::vector<std::string> told;
    SetHelperMessageSink([&told](std::int32_t, const std::string& t) { told.push_back(t); });
    const std::string changed = Text(IDS_SAVE_CAPTURE_CHANGED);
    enum class When : std::uint8_t { WhileAsked, AsTheWindowOpens };
    const struct {
        const char* name;
        bool split, visible;
        std::int32_t type;
        When when;
        std::uint32_t recordsNow;
        std::vector<std::pair<std::string, std::pair<std::int32_t, LONG>>> files;  // first sample, records
    } cases[] = {
        {"series, 4 records now", true, false, kQxSaveSignal, When::AsTheWindowOpens, 4, {}},
        {"text series, 4 records now", true, false, kQxSaveAscii, When::AsTheWindowOpens, 4, {}},
        {"series, 4 records while asked", true, false, kQxSaveSignal, When::WhileAsked, 4, {}},
        {"series, the same records",
         true,
         false,
         kQxSaveSignal,
         When::AsTheWindowOpens,
         16,
         {{"data01.sig", {200, 1}}, {"data16.sig", {215, 1}}}},
        {"record 16's window, 4 records now", false, true, kQxSaveSignal, When::AsTheWindowOpens, 4, {}},
        {"record 16's window, the same records",
         false,
         true,
         kQxSaveSignal,
         When::AsTheWindowOpens,
         16,
         {{"data.sig", {215, 1}}}},
        {"the whole channel, 4 records now",
         false,
         false,
         kQxSaveSignal,
         When::AsTheWindowOpens,
         4,
         {{"data.sig", {200, 4}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.Set(16, 4);
        channel->SetCurrentRecord(15);
        told.clear();
        ui.shown.clear();
        const fs::path out = qxtest::freshDir("channelfiles_changed");
        const auto newCapture = [&] { capture.Set(c.recordsNow, 4, 200); };
        const std::string planted = c.type == kQxSaveAscii ? "data01.asc" : "data01.sig";
        if (c.when == When::WhileAsked) {
            std::ofstream(out / planted) << "earlier";
            ui.Expect(qx::IDYES, newCapture);
            ui.Expect(qx::IDOK);  // the capture changed
        }
        dialogs.beforeJob = c.when == When::AsTheWindowOpens ? std::function<void()>(newCapture) : nullptr;
        const int windows = dialogs.waitsClosed;
        QxSigSaveResult r;
        r.path = (out / (c.type == kQxSaveAscii ? "data.asc" : "data.sig")).string();
        r.fileType = c.type;
        r.target = QxSaveTarget::One;
        r.channel = channel;
        r.split = c.split;
        r.visibleOnly = c.visible;
        dialogs.save = r;
        system.SaveChannel(channel);
        dialogs.beforeJob = nullptr;

        const bool whole = !c.split && !c.visible;
        const bool written = c.recordsNow == 16 || whole;
        std::vector<std::string> messages = told;
        messages.insert(messages.end(), ui.shown.begin() + (c.when == When::WhileAsked ? 1 : 0), ui.shown.end());
        EXPECT_EQ(messages, written ? std::vector<std::string>{} : std::vector<std::string>{changed});
        EXPECT_EQ(dialogs.waitsClosed - windows, c.when == When::WhileAsked ? 0 : 1);
        if (!written) {
            // Nothing written; a file the user agreed to replace is as it was.
            const std::set<std::string> left =
                c.when == When::WhileAsked ? std::set<std::string>{planted} : std::set<std::string>{};
            EXPECT_EQ(FilesIn(out), left);
            if (c.when == When::WhileAsked) {
                EXPECT_EQ(Bytes(out / planted), "earlier");
            }
            continue;
        }
        EXPECT_EQ(FilesIn(out).size(), c.split ? 16u : 1u);
        for (const auto& [file, expected] : c.files)
            EXPECT_EQ(FirstSampleAndRecords(out / file), expected) << file;
    }
    SetHelperMessageSink(nullptr);
    EXPECT_EQ(ui.unexpected, 0);
}

// The channel deleted while its records are written: the series holds the
// channel's buffer, so it is written whole, and the buffer goes after it.
TEST_F(ChannelFiles, AChannelDeletedDuringASplitSaveLetsTheSeriesEnd)
{
    QxChannel* channel = LoadOne("three.sig", 3, 16);
    dialogs.onPump = [&](int pump) {
        if (pump == 0)
            system.RemoveChannel(channel);  // deletes it
        return true;
    };
    const fs::path out = qxtest::freshDir("channelfiles_deleted");
    SaveAs(out / "data.asc", QxSaveTarget::One, channel, true, kQxSaveAscii);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"data01.asc", "data02.asc", "data03.asc"}));
    EXPECT_EQ(dialogs.waitsClosed, 1);
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_TRUE(IDirectTarnBuffer::WaitHandedOverWithin(5s));
}

TEST_F(ChannelFiles, WithoutASelectionTheDialogPreselectsTheFirstShownChannel)
{
    const fs::path out = qxtest::freshDir("channelfiles_selected");
    QxSigSaveResult none;
    none.target = QxSaveTarget::None;
    const auto answer = [&](const char* name) {
        none.path = (out / name).string();
        dialogs.save = none;
    };
    // No channel anywhere: the dialog opens all the same, and an answer
    // without a channel says that nothing was saved.
    answer("nothing.sig");
    system.runCommand(QxChannelFileCommand::kSaveChannel);
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_TRUE(dialogs.saveRequests[0].note.empty());
    EXPECT_TRUE(FilesIn(out).empty());
    EXPECT_EQ(ui.shown, std::vector<std::string>{Text(IDS_NO_DATA_TO_SAVE)});

    // A display showing two channels, none selected: the first shown is
    // preselected, and the dialog names it.
    QxChannel* a = LoadOne("a.sig", 1);
    QxChannel* b = LoadOne("b.sig", 1);
    qxtest::FakeSystemView view;
    system.AttachView(&view);
    view.Show({b, a});
    system.SetSelectedChannel(nullptr);
    answer("first.sig");
    system.runCommand(QxChannelFileCommand::kSaveChannel);
    EXPECT_EQ(system.GetSelectedChannel(), b);
    EXPECT_NE(dialogs.saveRequests.back().note.find(b->GetDisplayName(false)), std::string::npos)
        << dialogs.saveRequests.back().note;
    EXPECT_EQ(FilesIn(out), std::set<std::string>{"first.sig"});

    // A selected channel is saved as it is, without a note; a channel of
    // another system does not replace it.
    system.SetSelectedChannel(a);
    QxChannel stranger;
    answer("selected.sig");
    system.SaveChannel(&stranger);
    EXPECT_TRUE(dialogs.saveRequests.back().note.empty());
    EXPECT_EQ(system.GetSelectedChannel(), a);
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"first.sig", "selected.sig"}));
    EXPECT_EQ(ui.shown.size(), 1u);
}

// A save that writes no file tells the user why: "All" in a system
// without a channel holding data, and a save whose channel was removed
// while the user was asked about replacing a file.
TEST_F(ChannelFiles, ASaveThatWritesNothingSaysThereIsNoData)
{
    const fs::path out = qxtest::freshDir("channelfiles_nothing");
    const std::string noData = Text(IDS_NO_DATA_TO_SAVE);
    ui.Expect(qx::IDOK);
    SaveAs(out / "run.sig", QxSaveTarget::All, nullptr, false);
    EXPECT_EQ(ui.shown, std::vector<std::string>{noData});
    EXPECT_TRUE(FilesIn(out).empty());

    for (const QxSaveTarget target : {QxSaveTarget::One, QxSaveTarget::All}) {
        SCOPED_TRACE(target == QxSaveTarget::One ? "one channel" : "all channels");
        ui.shown.clear();
        QxChannel* channel = LoadOne("gone.sig", 1);
        ASSERT_EQ(channel->GetName(), "Ch 01");
        const fs::path planted = out / (target == QxSaveTarget::One ? "data.sig" : "data01.sig");
        std::ofstream(planted) << "earlier";
        ui.Expect(qx::IDYES, [&] { system.RemoveChannel(channel); });
        ui.Expect(qx::IDOK);
        SaveAs(out / "data.sig", target, channel, false);
        ASSERT_EQ(ui.shown.size(), 2u);
        EXPECT_EQ(ui.shown[1], noData);
        EXPECT_EQ(Bytes(planted), "earlier");
        fs::remove(planted);
        EXPECT_TRUE(FilesIn(out).empty());
    }
    EXPECT_EQ(ui.unexpected, 0);
}

// Every save ends the brackets it takes on the user-interface thread and
// lets the buffer go when its job ends: after saves of every kind, many
// more in a row than a thread may hold brackets at once, the thread holds
// none, another thread takes the buffer at once, and every file is there.
TEST_F(ChannelFiles, EverySaveEndsItsBracketsAndLetsTheBufferGo)
{
    QxChannel* one = LoadOne("one.sig", 1);
    QxChannel* three = LoadOne("three.sig", 3, 16);
    const fs::path out = qxtest::freshDir("channelfiles_many");
    const struct {
        const char* name;
        QxSaveTarget target;
        QxChannel* channel;
        bool split;
        std::int32_t type;
        const char* extension;
        std::size_t files;
    } kinds[] = {
        {"signal", QxSaveTarget::One, one, false, kQxSaveSignal, ".sig", 1},
        {"text", QxSaveTarget::One, one, false, kQxSaveAscii, ".asc", 1},
        {"parameters", QxSaveTarget::One, one, false, kQxSaveParameters, ".wfp", 0},  // none chosen: no file
        {"records", QxSaveTarget::One, three, true, kQxSaveSignal, ".sig", 3},
        {"all", QxSaveTarget::All, nullptr, false, kQxSaveSignal, ".sig", 2},
    };
    const auto takenByAnother = [](QxChannel* c) {
        bool taken = false;
        std::thread([&] {
            taken = c->GetBuffer()->Lock(kQxLockExclusive, std::chrono::milliseconds::zero());
            if (taken)
                c->GetBuffer()->Unlock(kQxLockExclusive);
        }).join();
        return taken;
    };
    std::size_t files = 0;
    for (int round = 0; round < 15; ++round) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(testing::Message() << kind.name << " " << round);
            SaveAs(out / (kind.name + std::to_string(round) + kind.extension), kind.target, kind.channel, kind.split,
                   kind.type);
            files += kind.files;
            ASSERT_FALSE(one->HoldsBufferLock());
            ASSERT_FALSE(three->HoldsBufferLock());
            ASSERT_EQ(FilesIn(out).size(), files);
        }
    }
    EXPECT_TRUE(takenByAnother(one));
    EXPECT_TRUE(takenByAnother(three));
    EXPECT_TRUE(ui.shown.empty());
}

// An existing file is replaced only after the user's yes: one question for
// all the files of a save (a series, all channels), naming how many exist;
// No writes nothing and leaves every byte. A read-only file is never
// replaced: the save stops with the file and the reason, and asks nothing.
TEST_F(ChannelFiles, SaveAsksBeforeReplacingAndNeverReplacesAReadOnlyFile)
{
    QxChannel* one = LoadOne("one.sig", 1);
    QxChannel* three = LoadOne("three.sig", 3, 16);
    const fs::path out = qxtest::freshDir("channelfiles_replace");
    const auto plant = [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "earlier " << f.filename(); };
    const auto untouched = [](const fs::path& f) { return Bytes(f) == "earlier \"" + f.filename().string() + "\""; };

    // One file: No keeps it, no window opens, and the file dialog shows
    // again with the name chosen, for another one.
    plant(out / "victim.sig");
    ui.Expect(qx::IDNO);
    SaveAs(out / "victim.sig", QxSaveTarget::One, one, false);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], (out / "victim.sig").string() + " already exists.\nDo you want to replace it?");
    EXPECT_EQ(ui.styles[0] & qx::MB_DEFMASK, qx::MB_DEFBUTTON2);  // No unless the user says yes
    EXPECT_TRUE(untouched(out / "victim.sig"));
    EXPECT_EQ(dialogs.waitsClosed, 0);
    ASSERT_EQ(dialogs.saveRequests.size(), 2u);
    EXPECT_EQ(dialogs.saveRequests[1].fileName, "victim.sig");
    EXPECT_EQ(fs::path(dialogs.saveRequests[1].folder), out);
    EXPECT_EQ(dialogs.saveRequests[1].filterIndex, kQxSaveSignal);
    // Another name chosen there is written at once.
    ui.Expect(qx::IDNO);
    QxSigSaveResult other;
    other.path = (out / "other.sig").string();
    other.target = QxSaveTarget::One;
    other.channel = one;
    int shows = 0;
    dialogs.onSaveShown = [&](int) {
        if (++shows == 2)
            dialogs.save = other;
    };
    SaveAs(out / "victim.sig", QxSaveTarget::One, one, false);
    dialogs.onSaveShown = nullptr;
    EXPECT_EQ(shows, 2);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_TRUE(untouched(out / "victim.sig"));
    EXPECT_TRUE(fs::exists(out / "other.sig"));
    // Yes replaces it with the channel's file.
    ui.Expect(qx::IDYES);
    SaveAs(out / "victim.sig", QxSaveTarget::One, one, false);
    std::int32_t records = 0, pre = 0, post = 0;
    EXPECT_TRUE(ProbeSignalFile((out / "victim.sig").string(), records, pre, post));
    EXPECT_EQ(records, 1);

    // A series of records, two of its three files there already.
    plant(out / "rec01.sig");
    plant(out / "rec03.sig");
    ui.Expect(qx::IDNO);
    SaveAs(out / "rec.sig", QxSaveTarget::One, three, true);
    ASSERT_EQ(ui.shown.size(), 4u);
    EXPECT_NE(ui.shown[3].find("2 of the files to be written already exist"), std::string::npos) << ui.shown[3];
    EXPECT_NE(ui.shown[3].find((out / "rec01.sig").string()), std::string::npos) << ui.shown[3];
    EXPECT_TRUE(untouched(out / "rec01.sig"));
    EXPECT_TRUE(untouched(out / "rec03.sig"));
    EXPECT_FALSE(fs::exists(out / "rec02.sig"));

    // All channels: one question for both channels' files.
    plant(out / "run02.sig");
    ui.Expect(qx::IDNO);
    SaveAs(out / "run.sig", QxSaveTarget::All, nullptr, false);
    ASSERT_EQ(ui.shown.size(), 5u);
    EXPECT_EQ(ui.shown[4], (out / "run02.sig").string() + " already exists.\nDo you want to replace it?");
    EXPECT_FALSE(fs::exists(out / "run01.sig"));
    EXPECT_TRUE(untouched(out / "run02.sig"));

    // Read-only: refused before any question, the bytes kept.
    ASSERT_EQ(::chmod((out / "rec03.sig").c_str(), 0444), 0);
    ui.Expect(qx::IDOK);
    SaveAs(out / "rec.sig", QxSaveTarget::One, three, true);
    ASSERT_EQ(ui.shown.size(), 6u);
    EXPECT_EQ(ui.shown[5],
              Text(IDS_SAVE_CHANNEL_FAILED) + "\n\n" + (out / "rec03.sig").string() + ": the file is read-only");
    EXPECT_TRUE(untouched(out / "rec03.sig"));
    EXPECT_TRUE(untouched(out / "rec01.sig"));
    EXPECT_EQ(ui.unexpected, 0);
    ::chmod((out / "rec03.sig").c_str(), 0644);
}

// A save that fails names the file and the system's reason; the previous
// file stays.
TEST_F(ChannelFiles, AFailedSaveSaysWhichFileAndWhy)
{
    QxChannel* one = LoadOne("one.sig", 1);
    const fs::path out = qxtest::freshDir("channelfiles_full_disk");
    const fs::path target = out / "full.sig";
    std::vector<std::string> told;
    SetHelperMessageSink([&told](std::int32_t, const std::string& text) { told.push_back(text); });
    qx::setAtomicWriteErrorHookForTests([&](const fs::path& p, qx::AtomicWriteStep step) {
        return p == target && step == qx::AtomicWriteStep::Flush ? ENOSPC : 0;
    });
    SaveAs(target, QxSaveTarget::One, one, false);
    qx::setAtomicWriteErrorHookForTests(nullptr);
    SetHelperMessageSink(nullptr);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind(Text(IDS_SAVE_CHANNEL_FAILED) + "\n\n" + target.string() + ": ", 0), 0u) << told[0];
    EXPECT_NE(told[0].find(std::strerror(ENOSPC)), std::string::npos) << told[0];
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_TRUE(FilesIn(out).empty());
    EXPECT_EQ(dialogs.waitCaptions, std::vector<std::string>{"Save Channel to File"});
}

// A waveform-parameter save with "Save sig file" checked writes the signal
// file beside it; unchecked, the parameter file alone.
TEST_F(ChannelFiles, AParameterSaveWritesTheSignalFileWhenAskedTo)
{
    QxChannel* one = LoadOne("one.sig", 1);
    const fs::path out = qxtest::freshDir("channelfiles_wfp");
    QxSigSaveResult r;
    r.fileType = kQxSaveParameters;
    r.target = QxSaveTarget::One;
    r.channel = one;
    for (const bool signalToo : {true, false}) {
        SCOPED_TRACE(signalToo);
        const std::string stem = signalToo ? "both" : "alone";
        r.path = (out / (stem + ".wfp")).string();
        r.header = !signalToo;
        dialogs.save = r;
        system.SaveChannel(one);
        EXPECT_EQ(fs::exists(out / (stem + ".sig")), signalToo);
    }
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(ChannelFiles, LoadChannelsTakesSeveralFilesAndSkipsTheUnreadable)
{
    WriteSignalFile(dir / "one.sig", 1, 64);
    WriteSignalFile(dir / "two.sig", 2, 64);
    WriteSignalFile(dir / "big.sig", 4, 4096);
    std::ofstream(dir / "notes.sig") << "not a signal file";
    ASSERT_EQ(::mkfifo((dir / "pipe.sig").c_str(), 0600), 0);
    SetDeepMemoryBufferBytes(4 * 4096 * 4 - 1);  // "big.sig" does not fit

    Load({"one.sig", "notes.sig", "pipe.sig", "big.sig", "two.sig"}, dir);
    ASSERT_EQ(system.GetChannelCount(), 2);
    EXPECT_EQ(system.GetChannelAt(0)->GetFileName(), (dir / "one.sig").string());
    EXPECT_EQ(system.GetChannelAt(1)->GetRecordCount(), 2);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{Text(IDS_NOT_A_SIGNAL_FILE, (dir / "notes.sig").string()),
                                                  Text(IDS_NOT_A_SIGNAL_FILE, (dir / "pipe.sig").string())}));
    ASSERT_EQ(dialogs.partialAsked.size(), 1u);
    EXPECT_EQ(dialogs.partialAsked[0].second, 4);
    EXPECT_EQ(system.m_lastLoadFolder.toStdString(), dir.string());

    const QxSigOpenRequest& rq = dialogs.openRequests.at(0);
    EXPECT_EQ(rq.title, "Load channel");
    EXPECT_EQ(rq.filter, "Quillscan signal file (*.sig)");
    EXPECT_EQ(rq.pattern, "*.sig");

    // The next dialog starts in the last folder; a partial load chosen loads
    // that part.
    dialogs.partial = QxPartialLoadSelection{2, 2, 100, 200};
    Load({"big.sig"}, dir);
    EXPECT_EQ(dialogs.openRequests.at(1).folder, dir.string());
    ASSERT_EQ(system.GetChannelCount(), 3);
    EXPECT_EQ(system.GetChannelAt(2)->GetRecordCount(), 2);
}

TEST_F(ChannelFiles, WithSixtyChannelsTheLoadedChannelIsRefused)
{
    WriteSignalFile(dir / "one.sig", 1, 64);
    for (int i = 0; i < QxSystem::kMaxChannels; ++i)
        ASSERT_TRUE(system.AddChannel(new QxChannel, QxSystem::NoDisplay(), true));
    Load({"one.sig"}, dir);
    EXPECT_EQ(dialogs.openRequests.size(), 1u);
    EXPECT_EQ(system.GetChannelCount(), QxSystem::kMaxChannels);
    EXPECT_EQ(ui.shown, std::vector<std::string>{Text(IDS_CANNOT_LOAD_CHANNEL) + "\n" + (dir / "one.sig").string()});
}

TEST_F(ChannelFiles, AGeneratorSystemOpensTheGeneratorPages)
{
    qxtest::FakeGenCard generator;
    system.AttachGenCard(&generator);
    system.runCommand(QxChannelFileCommand::kLoadChannel);
    EXPECT_TRUE(dialogs.openRequests.empty());
    EXPECT_EQ(bars.newDialogs, (std::vector<std::array<int, 3>>{{32, 256, 0}}));
    system.DetachGenCard();
}

TEST_F(ChannelFiles, OpeningAFileAsADocument)
{
    WriteSignalFile(dir / "doc.sig", 2, 64);
    std::ofstream(dir / "notes.txt") << "plain text";
    ASSERT_EQ(::mkfifo((dir / "pipe.sig").c_str(), 0600), 0);
    {
        QxSystem doc;
        EXPECT_TRUE(doc.OnOpenDocument((dir / "doc.sig").string()));
        ASSERT_EQ(doc.GetChannelCount(), 1);
        EXPECT_EQ(doc.GetChannelAt(0)->GetRecordCount(), 2);
    }
    // A file refused opens an empty document, and the user is told why.
    std::ofstream(dir / "torn.sig") << "Qx V.3.00";
    for (const char* name : {"notes.txt", "pipe.sig", "missing.sig", "torn.sig"}) {
        SCOPED_TRACE(name);
        ui.shown.clear();
        QxSystem doc;
        EXPECT_TRUE(doc.OnOpenDocument((dir / name).string()));
        EXPECT_EQ(doc.GetChannelCount(), 0);
        EXPECT_EQ(ui.shown, std::vector<std::string>{Text(IDS_NOT_A_SIGNAL_FILE, (dir / name).string())});
    }
    ui.shown.clear();
    // A file cut short after its header (a copy that stopped, a full disk)
    // opened as a document or through Load Channel: "Cannot load channel."
    // with the path and the reason on the next line.
    WriteSignalFile(dir / "cut.sig", 2, 1024);
    fs::resize_file(dir / "cut.sig", 1024);
    const std::string cut = Text(IDS_CANNOT_LOAD_CHANNEL) + "\n" + (dir / "cut.sig").string() +
                            ": the file ends after 1024 bytes, before all the samples its header announces";
    {
        QxSystem doc;
        EXPECT_FALSE(doc.OnOpenDocument((dir / "cut.sig").string()));
        EXPECT_EQ(ui.shown, std::vector<std::string>{cut});
    }
    ui.shown.clear();
    Load({"cut.sig"}, dir);
    EXPECT_EQ(ui.shown, std::vector<std::string>{cut});
    EXPECT_EQ(system.GetChannelCount(), 0);
    ui.shown.clear();
    // A document that cannot be made refuses the file.
    bars.refuseSystemBar = true;
    QxSystem refused{&context};
    EXPECT_FALSE(refused.OnOpenDocument((dir / "doc.sig").string()));
}

}  // namespace
