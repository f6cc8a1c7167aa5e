// AutoSave: the series' names, the engine between a buffer's worker and the
// writer thread (statuses, the slot, the end of a run, failures), the image
// written, and the control file's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "app/core/settings.h"
#include "app/signals/autosave.h"
#include "app/signals/autosavewriter.h"
#include "app/signals/seriesnames.h"
#include "components/include/bufcore_core.h"
#include "platform/file/atomicfile.h"
#include "platform/memory/pages.h"
#include "tests/app/signals/support/gated_sink.h"
#include "tests/app/signals/support/pipeline_fakes.h"
#include "tests/support/test_home.h"

using namespace std::chrono_literals;
using qxtest::Eventually;
using qxtest::kWatchdog;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends and zero bytes as they are. A file that cannot be opened gives an
// empty string, so a caller comparing two files has to rule out emptiness.
std::string ReadFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Paths are relative and include files in subfolders, so a leftover temporary file shows up in a
// comparison. A folder that does not exist gives an empty list, because the error code ends the
// loop instead of throwing.
std::vector<std::string> Entries(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(fs::relative(it->path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The object hands out the address of its samples as an integer. The memory stays the object's
// own, so the pointer must not be used after the object is gone.
std::int32_t* BaseOf(ITarnBuffer* object)
{
    std::intptr_t base = 0;
    object->get_BaseData(&base);
    return reinterpret_cast<std::int32_t*>(base);
}

// A buffer without sources whose every cycle publishes new samples: those
// of the version the cycle answers (qxtest::RampValue), so that each record
// of a series is told apart.
class VersionedBuffer final : public IDirectQuillscanBuffer {
public:
    // The buffer object and m_desc describe the same samples, one for SaveAs and one for the base
    // class, so a change of shape belongs in both. With the default 64 samples, Start is 0 and
    // Finish 64e-6, a step of 1e-6 per sample.
    explicit VersionedBuffer(std::int32_t samples = 64, std::int32_t records = 1)
    {
        ITarnBuffer* o = GetBufferObject();
        o->put_SampleBits(16);
        o->put_Resolution(32768);
        o->put_Min(-1.0);
        o->put_Max(1.0);
        o->put_Records(records);
        o->put_Size(samples);
        o->put_Start(0.0);
        o->put_Finish(samples * 1e-6);
        m_desc.data = BaseOf(o);
        m_desc.records = std::uint32_t(records);
        m_desc.samplesPerRecord = samples;
        m_desc.samplePeriod = 1'000'000;
        UpdateHasData();
    }
    // The worker calls the PublishData below, so it has to end while this derived part still
    // exists. The base destructor would be too late.
    ~VersionedBuffer() override { StopWorker(); }

    // Fills the samples under the exclusive lock and then lets the base class publish them with
    // the lock released. If the lock is refused the samples stay as they were, and the base step
    // still runs.
    bool PublishData() override
    {
        if (Lock(kQxLockExclusive, qx::kInfinite)) {
            ITarnBuffer* o = GetBufferObject();
            LONG size = 0, records = 0;
            o->get_Size(&size);
            o->get_Records(&records);
            std::int32_t* data = BaseOf(o);
            // The product is formed in 64 bits. The remainder by 30000 keeps each value below the
            // resolution of 32768 set in the constructor.
            for (std::int64_t i = 0; i < std::int64_t(size) * records; ++i)
                data[i] = qxtest::RampValue(GetCycleVersion(), i) % 30000;
            data[0] = static_cast<std::int32_t>(GetCycleVersion() % 30000);  // the version itself
            o->BufferChanged();
            Unlock(kQxLockExclusive);
        }
        return IDirectQuillscanBuffer::PublishData();
    }
    // Waits until the version was published (data ready comes before the
    // AutoSave step). The worker's previous cycle may still wait for its
    // slot at a slow disk's writer: the bound only tells that from a hang.
    bool Publish(std::int64_t version) { return RequestVersion(version)->wait(6 * kWatchdog).acquired(); }
    // The bytes a SaveAs of the object writes now.
    std::string SaveAsBytes(const fs::path& file)
    {
        // A stopped worker leaves the stop event set: the object is then
        // nobody else's.
        const bool locked = Lock(kQxLockShared, qx::kInfinite);
        // The shared lock keeps the worker from rewriting the samples during the save. It is given
        // back only if it was obtained.
        EXPECT_EQ(GetBufferObject()->SaveAs(qx::Bstr::fromUtf8(file.string()).get()), S_OK);
        if (locked)
            Unlock(kQxLockShared);
        return ReadFile(file);
    }
};

// The page, as far as the engine tells it something: every notice is read
// at once and kept.
class RecordingOwner final : public IQxAutoSaveOwner {
public:
    // Registers itself with the state and detaches again at the end, so no notice reaches a dead
    // object. The state must outlive it.
    explicit RecordingOwner(ChannelAutoSaveInfo& state) : m_state(state) { state.SetOwner(this); }
    ~RecordingOwner() { m_state.DetachOwner(this); }

    // Runs on whichever thread posts the status. The report is taken before m_lock is acquired, so
    // this lock is never held during a call into the state; it guards only the list, which the
    // test thread reads.
    void AutoSaveStatusPosted(std::uint64_t id) override
    {
        EXPECT_EQ(id, m_state.GetId());
        const QxAutoSaveReport r = m_state.TakeReport();
        std::lock_guard lock(m_lock);
        m_reports.push_back(r);
    }
    // Returns a copy, so a test can go through the reports while new ones are still arriving.
    std::vector<QxAutoSaveReport> Reports()
    {
        std::lock_guard lock(m_lock);
        return m_reports;
    }
    // A final report is shown as kAutoSaveDone whatever its status says, so the list of a finished
    // run ends with that value.
    std::vector<std::int32_t> Statuses()
    {
        std::vector<std::int32_t> out;
        for (const QxAutoSaveReport& r : Reports())
            out.push_back(r.done ? kAutoSaveDone : r.status);
        return out;
    }
    // Looks at the newest report alone. When the same owner serves a second run, the first status
    // of that run makes this false again.
    bool Done()
    {
        const auto r = Reports();
        return !r.empty() && r.back().done;
    }
    // Before any notice this is a default report, so a test can poll its fields from the start.
    QxAutoSaveReport Last()
    {
        const auto r = Reports();
        return r.empty() ? QxAutoSaveReport{} : r.back();
    }

private:
    ChannelAutoSaveInfo& m_state;
    std::mutex m_lock;
    std::vector<QxAutoSaveReport> m_reports;
};

using qxtest::GatedSink;

// A disk that takes a different, random time for every file (busy work,
// no sleeps), then writes it as the writer's own sink does.
class JitterySink final : public IQxAutoSaveFileSink {
public:
    // The seed comes from the test, which prints it with a failure so that the same sequence of
    // delays can be drawn again.
    explicit JitterySink(std::uint32_t seed) : m_random(seed) {}
    bool WriteFile(const fs::path& target, const void* data, std::uint64_t bytes, std::string& reason) override
    {
        // Only the writer thread calls this.
        const int spins = std::uniform_int_distribution<int>(0, 4000)(m_random);
        for (int i = 0; i < spins; ++i)
            std::this_thread::yield();
        return QxAutoSaveWriter::DefaultFileSink()->WriteFile(target, data, bytes, reason);
    }

private:
    std::mt19937 m_random;
};

// The version a file's record was captured at (sample 0 of VersionedBuffer).
std::int32_t VersionInFile(const fs::path& file)
{
    // Loads the file into a fresh buffer object. Both ways to fail give -1, which matches no
    // capture because the versions here start at 1. Sample 0 holds the version modulo 30000, so it
    // equals the version only below that number.
    qx::ComPtr<ITarnBuffer> back;
    if (CoCreateInstance(CLSID_TarnBuffer, nullptr, 1, IID_ITarnBuffer, back.putVoid()) != S_OK ||
        back->Load(qx::Bstr::fromUtf8(file.string()).get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff) != S_OK)
        return -1;
    return BaseOf(back.get())[0];
}

// Each test gets an empty folder, a state reached through a fake channel, and a gated sink in
// place of the disk. The sink is set for the writer as a whole, not for one series, so every
// series in a test goes through it, and TearDown has to take it out again.
struct AutoSaveEngine : ::testing::Test {
    fs::path folder = qxtest::freshDir("autosave");
    std::shared_ptr<GatedSink> sink = std::make_shared<GatedSink>();
    std::shared_ptr<ChannelAutoSaveInfo> state = ChannelAutoSaveInfo::Create();
    qxtest::FakeChannel channel{state.get()};

    void SetUp() override { QxAutoSaveWriter::SetFileSink(sink); }
    void TearDown() override
    {
        // The order matters: the gate is opened first so that a write held there can finish, then
        // the run is stopped, and the sink is replaced only when nothing is busy any more. With
        // the gate shut, the wait for idle would run out.
        sink->Open(true);
        state->Stop();
        EXPECT_TRUE(Eventually([&] { return !state->IsBusy(); }));
        QxAutoSaveWriter::SetFileSink(nullptr);
    }
    // Settings of a page: folder, "AS", long names unless `flat`.
    std::shared_ptr<ChannelAutoSaveInfo> Settings(std::int32_t records, bool longNames = true, std::int32_t delay = 0)
    {
        // A separate object, since Start takes its values from the settings passed to it. The
        // owner is read here, so a RecordingOwner must exist before this is called or the run
        // reports to nobody.
        auto s = ChannelAutoSaveInfo::Create();
        s->SetOwner(state->GetOwner());  // the page's own, as Start copies it
        // With no composite to read, the defaults apply: prefix "AS", directory "DATE_TIME" and
        // 10000 files per folder. The tests build their expected names from these.
        s->LoadSettings(nullptr, folder.string());
        s->SetRecords(records);
        s->SetInterSampleDelay(delay);
        s->SetLongNameMode(longNames, false);
        return s;
    }
    // The plain name holds as long as the channel has no number. With number 1 the series goes to
    // "DATE_TIME_CH01" instead.
    fs::path SeriesFolder() { return folder / "DATE_TIME"; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Names

TEST(AutoSaveNames, SeriesFilesAndFolders)
{
    struct Case {
        bool longNames;
        std::int32_t channel;
        std::int64_t records, filesPerFolder, counter;
        const char* folder;
        const char* file;
    };
    // Flat names join the prefix, the counter in four digits and the channel in two: counter 1 on
    // channel 1 gives AS000101. Long names count from 1 and are as wide as the number of records,
    // so 1000 records give 0001 and 100 give three digits. The folder is counter / filesPerFolder
    // + 1: counter 4 with 2 files per folder gives 4 / 2 + 1 = 3.
    const Case cases[] = {
        {false, 1, 3, 10000, 0, "", "AS000001.sig"},
        {false, 1, 3, 10000, 1, "", "AS000101.sig"},
        {false, 1, 3, 10000, 2, "", "AS000201.sig"},
        {false, -1, 3, 10000, 7, "", "AS0007.sig"},  // without channel: no channel part
        {true, 1, 1000, 10000, 0, "Folder.00001/", "AS_CH01-0001.sig"},
        {true, 1, 12000, 10000, 9999, "Folder.00001/", "AS_CH01-10000.sig"},
        {true, 1, 12000, 10000, 10000, "Folder.00002/", "AS_CH01-10001.sig"},
        {true, 1, 12000, 10000, 11999, "Folder.00002/", "AS_CH01-12000.sig"},
        {true, 12, 100, 10000, 99, "Folder.00001/", "AS_CH12-100.sig"},
        {true, -1, 5, 2, 4, "Folder.00003/", "AS-5.sig"},
    };
    for (const Case& c : cases) {
        QxAutoSaveNaming n{"AS", c.channel, c.longNames, c.records, c.filesPerFolder};
        EXPECT_EQ(QxAutoSaveFolderName(n, c.counter), c.folder) << c.file;
        EXPECT_EQ(QxAutoSaveFileName(n, c.counter), c.file);
    }
    EXPECT_EQ(QxAutoSaveDirectoryName("DATE_TIME", 1), "DATE_TIME_CH01");
    EXPECT_EQ(QxAutoSaveDirectoryName("DATE_TIME", -1), "DATE_TIME");
}

TEST(AutoSaveNames, ChannelNumberFromTheNameElseTheChannelsOwn)
{
    // The first argument is the channel's name, the second its own number as the fallback. "Ch 60"
    // is accepted, while "Ch 99" and names without a number fall back.
    EXPECT_EQ(QxAutoSaveChannelNumber("Ch 01", 9), 1);
    EXPECT_EQ(QxAutoSaveChannelNumber("Ch 60", 9), 60);
    EXPECT_EQ(QxAutoSaveChannelNumber("Voltage", 7), 7);  // renamed: never 00 for two channels
    EXPECT_EQ(QxAutoSaveChannelNumber("C", 3), 3);
    EXPECT_EQ(QxAutoSaveChannelNumber("Ch 99", 4), 4);
}

TEST(AutoSaveNames, FlatSeriesByMaskIgnoringCase)
{
    struct Case {
        const char* what;
        std::vector<std::string> listing;
        const char* mask;
        std::int64_t count;
    };
    // The star stands for a four-digit counter that starts at 0000, and the series ends at the
    // first number missing. In the second row 0000 is there and 0001 is not, so the count is 1. In
    // the third, "AS1" is too short to hold a counter, and 0002 comes after a gap.
    const Case cases[] = {
        {"three", {"AS000001.sig", "AS000101.sig", "AS000201.sig", "AS000002.sig"}, "AS*01.sig", 3},
        {"a gap ends it", {"AS000001.sig", "AS000201.sig"}, "AS*01.sig", 1},
        {"shorter than the mask", {"AS1", "AS0000", "AS0002"}, "AS*", 1},
        {"the pages' mask", {"as000001.sig", "AS000101.SIG"}, "AS*01.Sig", 2},
        {"none", {"other.sig"}, "AS*01.sig", 0},
        {"two stars", {"AS000001.sig"}, "AS**01.sig", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QxFlatSeries s = QxIndexFlatSeries(c.listing, c.mask);
        EXPECT_EQ(s.Count(), c.count);
    }
    // Matching ignores case, but the name is returned as the folder listing spelt it, which a file
    // system that tells cases apart needs.
    EXPECT_EQ(QxIndexFlatSeries({"as000001.sig"}, "AS*01.Sig").names.at(0), "as000001.sig");
    EXPECT_FALSE(QxIsFlatSeriesMask("a/*.sig"));
    EXPECT_FALSE(QxIsFlatSeriesMask("AS01.sig"));
    // The question mark takes exactly one character: in "ac.sig" it uses up the "c", and the next
    // "c" of the mask then meets the dot.
    EXPECT_TRUE(QxWildcardMatch("a?c*.SIG", "abcdef.sig"));
    EXPECT_FALSE(QxWildcardMatch("a?c*.SIG", "ac.sig"));
}

TEST(AutoSaveNames, LongNamesAreReadBack)
{
    const auto autoSave = QxParseLongName("AS_CH01-0007.sig");
    ASSERT_TRUE(autoSave);
    EXPECT_EQ(autoSave->prefix, "AS");
    EXPECT_EQ(autoSave->channelPart, "_CH01");
    EXPECT_EQ(autoSave->digits, 4);
    EXPECT_EQ(autoSave->number, 7);
    const auto split = QxParseLongName("AA-120.Sig");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->prefix, "AA");
    EXPECT_EQ(split->channelPart, "");
    // The width is taken from the parsed name: "120" has three digits, so 7 becomes "007". The
    // match below ignores case but insists on the width, which is why "07" is refused.
    EXPECT_EQ(QxComposeLongName(*split, 7), "AA-007.sig");
    EXPECT_TRUE(QxMatchesLongName(*split, "aa-007.SIG"));
    EXPECT_FALSE(QxMatchesLongName(*split, "AA-07.sig"));
    EXPECT_FALSE(QxParseLongName("AS_CH01-x1.sig"));
    EXPECT_FALSE(QxParseLongName("AS_CH01-1.wfp"));
}

TEST(AutoSaveNames, OnlySingleNameComponents)
{
    // A name must stay inside its parent folder, so empty names, dot folders, both kinds of slash
    // and a tab are refused. Two dots within a name, as in "a..b", do not climb and are allowed.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "a\tb"})
        EXPECT_FALSE(QxIsSingleNameComponent(bad)) << bad;
    for (const char* good : {"AS", "2024-01-02_10-11-12", "a..b"})
        EXPECT_TRUE(QxIsSingleNameComponent(good)) << good;
}

// ---------------------------------------------------------------------------
// The engine

TEST_F(AutoSaveEngine, StatusesPerRecordAndTheWholeCounter)
{
    RecordingOwner owner(*state);
    VersionedBuffer buffer;
    buffer.SetChannel(&channel);
    ASSERT_TRUE(state->Start(*Settings(3)));
    ASSERT_TRUE(buffer.StartWorker());
    for (int v = 1; v <= 3; ++v)
        ASSERT_TRUE(buffer.Publish(v));
    ASSERT_TRUE(Eventually([&] { return owner.Done(); })) << ::testing::PrintToString(owner.Statuses());
    buffer.StopWorker();
    // Each record posts 2, then 3, then 1 for the pause. After the last record the pause is
    // replaced by 4, the end of the run, so positions 2 and 5 are the two pauses whose counters
    // are checked below.
    const std::vector<std::int32_t> expected{2, 3, 1, 2, 3, 1, 2, 3, 4};
    EXPECT_EQ(owner.Statuses(), expected);
    const auto reports = owner.Reports();
    EXPECT_EQ(reports[2].counter, 1);  // pausing after the first record
    EXPECT_EQ(reports[5].counter, 2);
    EXPECT_EQ(owner.Last().filesWritten, 3);
    EXPECT_EQ(owner.Last().failure, "");

    // The counter is never cut to 16 bits.
    ASSERT_TRUE(state->Start(*Settings(70001)));
    // Counts records directly, without a buffer. 70000 is above 65535, so a 16-bit counter would
    // show 70000 - 65536 = 4464. It is also one short of the 70001 records asked for, so the run
    // has not reached its end.
    for (int i = 0; i < 70000; ++i)
        state->CountRecord();
    state->PostStatus(kAutoSaveSaving);
    EXPECT_EQ(owner.Last().counter, 70000);
}

TEST_F(AutoSaveEngine, EveryPublicationBecomesTheNextFileInOrder)
{
    VersionedBuffer buffer;
    buffer.SetChannel(&channel);
    ASSERT_TRUE(state->Start(*Settings(50)));
    ASSERT_TRUE(buffer.StartWorker());
    for (int v = 1; v <= 50; ++v)
        ASSERT_TRUE(buffer.Publish(v));
    // The worker can be done with a record before the writer is, so the test waits for the state
    // to be idle before it looks at the files.
    ASSERT_TRUE(Eventually([&] { return !state->IsBusy(); }));
    buffer.StopWorker();

    std::vector<std::string> expected;
    // Records are numbered from 1 here while the naming counter starts at 0, hence r - 1.
    for (int r = 1; r <= 50; ++r)
        expected.push_back(QxAutoSaveFileName({"AS", -1, true, 50, 10000}, r - 1));
    EXPECT_EQ(sink->Written(), expected);
    // Each file holds its own record: load it back.
    for (int r = 1; r <= 50; r += 7) {
        // The step of 7 picks records 1, 8 and so on up to 50, which includes both ends of the
        // series.
        qx::ComPtr<ITarnBuffer> back;
        ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, 1, IID_ITarnBuffer, back.putVoid()), S_OK);
        const fs::path file = SeriesFolder() / "Folder.00001" / expected[std::size_t(r - 1)];
        ASSERT_EQ(back->Load(qx::Bstr::fromUtf8(file.string()).get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff), S_OK);
        // Sample 5 is compared because sample 0 is overwritten with the version and does not
        // follow the ramp.
        EXPECT_EQ(BaseOf(back.get())[5], qxtest::RampValue(r, 5) % 30000) << file;
    }
}

TEST_F(AutoSaveEngine, ASlowDiskHoldsTheCaptureBackAndLosesNothing)
{
    VersionedBuffer buffer;
    buffer.SetChannel(&channel);
    RecordingOwner owner(*state);
    // With the gate shut, the first record stays with the writer and the second has to wait for
    // the slot, so each stage can be checked while it stands still.
    sink->Open(false);
    ASSERT_TRUE(state->Start(*Settings(100)));
    ASSERT_TRUE(buffer.StartWorker());
    ASSERT_TRUE(buffer.Publish(1));
    ASSERT_TRUE(sink->WaitForWaiting(kWatchdog));  // record 1 at the disk
    ASSERT_TRUE(buffer.Publish(2));
    // The step of record 2 waits for the slot: the cycle does not return.
    ASSERT_TRUE(Eventually([&] { return owner.Last().status == kAutoSaveSaving && owner.Last().counter == 1; }));
    const auto third = buffer.RequestVersion(3);
    // The worker is still inside the step of record 2, so version 3 has been requested but cannot
    // have been served yet.
    EXPECT_FALSE(third->isSet());
    sink->Let(1);  // record 1 on disk: record 2 goes into the slot, cycle 3 runs
    ASSERT_TRUE(third->wait(kWatchdog).acquired());
    sink->Open(true);
    ASSERT_TRUE(buffer.Publish(4));
    ASSERT_TRUE(Eventually([&] { return sink->Written().size() == 4; }));
    // The series asks for 100 records and would not end by itself after four. The number 100 also
    // gives the names below their three digits.
    state->Stop();
    ASSERT_TRUE(Eventually([&] { return owner.Done(); }));
    buffer.StopWorker();
    EXPECT_EQ(sink->Written(), (std::vector<std::string>{"AS-001.sig", "AS-002.sig", "AS-003.sig", "AS-004.sig"}));
    EXPECT_EQ(owner.Last().filesWritten, 4);
}

TEST_F(AutoSaveEngine, TwoSeriesOnAnUnevenDiskKeepEveryCaptureInOrder)
{
    // Two channels capture as fast as their consumers ask while one writer
    // serves both over a disk of random speed; one series ends at its
    // Records, the other is stopped while its worker and the writer are
    // busy. Every capture counted is a file, numbered without gaps, holding
    // that capture; nothing else is left in the folders.
    const std::uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Takes the place of the fixture's gated sink; TearDown removes it from the writer like any
    // other.
    QxAutoSaveWriter::SetFileSink(std::make_shared<JitterySink>(seed));
    constexpr std::int32_t kRecords = 60;
    constexpr std::int32_t kStopAfter = 25;
    auto other = ChannelAutoSaveInfo::Create();
    qxtest::FakeChannel otherChannel{other.get()};
    state->SetChannelNumber(1);
    other->SetChannelNumber(2);
    VersionedBuffer buffers[2];
    buffers[0].SetChannel(&channel);
    buffers[1].SetChannel(&otherChannel);
    ChannelAutoSaveInfo* states[2] = {state.get(), other.get()};
    ASSERT_TRUE(state->Start(*Settings(kRecords)));
    // A record count far beyond what is captured here, so this series ends through Stop and not by
    // itself.
    ASSERT_TRUE(other->Start(*Settings(1000000)));
    std::atomic<bool> quit{false};
    std::atomic<int> publishFailures{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(buffers[i].StartWorker());
        consumers.emplace_back([&, i] {
            // Versions are requested one by one from 1 without a gap, so capture r of a series
            // carries version r. The loop ends when the series stops running, or through quit if a
            // wait below fails.
            for (std::int64_t v = 1; !quit.load() && states[i]->IsRunning(); ++v)
                if (!buffers[i].Publish(v))
                    publishFailures.fetch_add(1);
        });
    }
    // The results are kept and asserted only after the threads are joined. A failing ASSERT here
    // would leave the function with joinable threads, and destroying those terminates the process.
    const bool stopped = Eventually([&] { return other->GetRecordCounter() >= kStopAfter; }, 60s);
    other->Stop();
    const bool ended = Eventually([&] { return !state->IsBusy() && !other->IsBusy(); }, 60s);
    quit.store(true);
    for (std::thread& t : consumers)
        t.join();
    for (VersionedBuffer& b : buffers) {
        b.StopWorker();
        b.SetChannel(nullptr);
    }
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(ended);
    EXPECT_EQ(publishFailures.load(), 0);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("channel " + std::to_string(i + 1));
        const QxAutoSaveReport report = states[i]->TakeReport();
        EXPECT_EQ(report.failure, "");
        EXPECT_TRUE(report.done);
        if (i == 0)
            EXPECT_EQ(report.filesWritten, kRecords);
        else
            EXPECT_GE(report.filesWritten, kStopAfter);
        // Must be the record count the series was started with, because it sets the width of the
        // number: 1000000 gives seven digits, 60 gives two.
        const std::int32_t records = i == 0 ? kRecords : 1000000;
        const fs::path series = folder / ("DATE_TIME_CH0" + std::to_string(i + 1)) / "Folder.00001";
        std::vector<std::string> expected;
        for (std::int64_t r = 0; r < report.filesWritten; ++r)
            expected.push_back(QxAutoSaveFileName({"AS", i + 1, true, records, 10000}, r));
        // Entries returns sorted names, so the expected list is sorted the same way before the two
        // are compared.
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(Entries(series), expected);
        // File r holds capture r: the worker served no version unsaved.
        for (std::int64_t r = 0; r < report.filesWritten; ++r)
            ASSERT_EQ(VersionInFile(series / QxAutoSaveFileName({"AS", i + 1, true, records, 10000}, r)), r + 1)
                << "record " << r + 1;
    }
}

TEST_F(AutoSaveEngine, DoneComesOnlyWhenTheLastRecordIsOnDisk)
{
    struct Case {
        const char* what;
        std::int32_t records;
        bool stop;
    };
    for (const Case c : {Case{"stop with a record in the slot", 100, true}, Case{"records reached", 2, false}}) {
        SCOPED_TRACE(c.what);
        // Each pass gets its own folder, and the fixture's folder is pointed at it because
        // Settings reads the path from there.
        const fs::path series = qxtest::freshDir("done");
        folder = series;
        RecordingOwner owner(*state);
        VersionedBuffer buffer;
        buffer.SetChannel(&channel);
        ASSERT_TRUE(state->Start(*Settings(c.records)));
        ASSERT_TRUE(buffer.StartWorker());
        ASSERT_TRUE(buffer.Publish(1));
        ASSERT_TRUE(Eventually([&] { return sink->Written().size() == 1; }));
        // The first record is already written when the gate shuts, so exactly the second one is
        // held at the disk.
        sink->Open(false);
        ASSERT_TRUE(buffer.Publish(2));
        ASSERT_TRUE(sink->WaitForWaiting(kWatchdog));
        if (c.stop)
            state->Stop();
        // The run is over once no more records are taken, yet the state stays busy and posts no
        // final report while the writer still holds a record. Code that needs the files complete
        // must wait for the end of busy, not for the end of running.
        ASSERT_TRUE(Eventually([&] { return !state->IsRunning(); }));
        EXPECT_FALSE(owner.Done());
        EXPECT_TRUE(state->IsBusy());
        sink->Open(true);
        ASSERT_TRUE(Eventually([&] { return owner.Done(); }));
        EXPECT_EQ(owner.Last().filesWritten, 2);
        EXPECT_EQ(Entries(series / "DATE_TIME" / "Folder.00001").size(), 2u);
        buffer.StopWorker();
        buffer.SetChannel(nullptr);
        // A new sink for the next pass, because the old one keeps the names it has written and the
        // wait for exactly one file would no longer fit.
        sink = std::make_shared<GatedSink>();
        QxAutoSaveWriter::SetFileSink(sink);
    }
}

TEST_F(AutoSaveEngine, StopCutsThePauseAndTheSlotWaitShort)
{
    RecordingOwner owner(*state);
    VersionedBuffer buffer;
    buffer.SetChannel(&channel);
    // The third argument is the pause between records, 5000 ms, long enough to be caught waiting.
    ASSERT_TRUE(state->Start(*Settings(10, true, 5000)));
    ASSERT_TRUE(buffer.StartWorker());
    ASSERT_TRUE(buffer.Publish(1));
    ASSERT_TRUE(Eventually([&] { return owner.Last().status == kAutoSavePausing; }));
    const auto t0 = std::chrono::steady_clock::now();
    const auto next = buffer.RequestVersion(2);  // served after the pause
    state->Stop();
    // The worker keeps serving versions after the stop, but no longer saves them: version 2 is
    // published and yet only one file is written.
    ASSERT_TRUE(next->wait(kWatchdog).acquired());
    ASSERT_TRUE(Eventually([&] { return owner.Done(); }));
    // The bound is the behaviour: a pause that was not cut lasts 5 s; what a
    // cut one takes is far below 4 s even on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    EXPECT_EQ(sink->Written().size(), 1u);

    // A step that waits for its slot ends the same way (a new series folder:
    // the first one's names are taken).
    folder = qxtest::freshDir("cut");
    // Record one is held at the gate and record two waits for the slot, as in the slow-disk test,
    // and this time the wait is ended by Stop.
    sink->Open(false);
    ASSERT_TRUE(state->Start(*Settings(10)));
    ASSERT_TRUE(buffer.Publish(3));
    ASSERT_TRUE(sink->WaitForWaiting(kWatchdog));
    ASSERT_TRUE(buffer.Publish(4));
    ASSERT_TRUE(Eventually([&] { return owner.Last().status == kAutoSaveSaving && owner.Last().counter == 1; }));
    state->Stop();
    ASSERT_TRUE(buffer.Publish(5));  // the worker left the step without a record
    sink->Open(true);
    ASSERT_TRUE(Eventually([&] { return owner.Done(); }));
    buffer.StopWorker();
    // The sink counts both runs, one file from each, while the report covers the last run alone.
    // The record still waiting for its slot was dropped.
    EXPECT_EQ(sink->Written().size(), 2u);
    EXPECT_EQ(owner.Last().filesWritten, 1);
}

TEST_F(AutoSaveEngine, AFailureStopsTheRunAndLeavesEveryEarlierFileWhole)
{
    enum class Fault { FullDisk, NamePlanted, FolderRemoved, NoSlot };
    struct Case {
        const char* what;
        Fault fault;
        int failingFile;  // 1-based
        const char* reason;
    };
    const Case cases[] = {
        {"disk full at a write", Fault::FullDisk, 3, "No space left on device"},
        {"a file under the next name", Fault::NamePlanted, 3, "a file of that name exists"},
        {"the series folder removed", Fault::FolderRemoved, 2, "the folder no longer exists"},
        {"no memory for the slot", Fault::NoSlot, 1, "not enough memory"},
    };
    QxAutoSaveWriter::SetFileSink(nullptr);  // the real atomic files
    // Clears both hooks when the pass is left, also when an ASSERT returns early. They are global,
    // so a hook left set would make later tests fail.
    struct Hooks {
        ~Hooks()
        {
            qx::setAtomicWriteErrorHookForTests(nullptr);
            qx::failNextAllocations(0);
        }
    };
    for (const Case& c : cases) {
        const Hooks cleared;
        SCOPED_TRACE(c.what);
        folder = qxtest::freshDir("failure");
        const fs::path series = SeriesFolder() / "Folder.00001";
        RecordingOwner owner(*state);
        VersionedBuffer buffer(c.fault == Fault::NoSlot ? 4096 : 256);  // a slot that must grow
        buffer.SetChannel(&channel);
        ASSERT_TRUE(state->Start(*Settings(10)));
        const fs::path failing = series / QxAutoSaveFileName({"AS", -1, true, 10, 10000}, c.failingFile - 1);
        int writes = 0;
        if (c.fault == Fault::FullDisk)
            qx::setAtomicWriteErrorHookForTests([&](const fs::path& p, qx::AtomicWriteStep step) {
                // The hook answers 0 for "no error". The counter goes up only when path and step
                // both match, so exactly one write to the chosen file fails with ENOSPC.
                return p == failing && step == qx::AtomicWriteStep::Write && ++writes == 1 ? ENOSPC : 0;
            });
        if (c.fault == Fault::NamePlanted) {
            fs::create_directories(series);
            std::ofstream(failing) << "planted";
        }
        // Set just before the worker starts, so that preparing the run above does not use up the
        // one failing allocation.
        if (c.fault == Fault::NoSlot)
            qx::failNextAllocations(1);
        ASSERT_TRUE(buffer.StartWorker());
        std::vector<std::string> images;  // what SaveAs writes of each record
        // Publishes up to and including the failing record, and stops early if the end has already
        // been reported.
        for (int v = 1; v < c.failingFile + 1 && !owner.Done(); ++v) {
            // By this point the earlier record has been seen on disk, so the folder vanishes
            // between two files and not during a write.
            if (c.fault == Fault::FolderRemoved && v == c.failingFile)
                fs::remove_all(SeriesFolder());
            ASSERT_TRUE(buffer.Publish(v));
            if (v < c.failingFile) {
                const std::string name = QxAutoSaveFileName({"AS", -1, true, 10, 10000}, v - 1);
                // Waits for each earlier file, then saves the same buffer by hand while it still
                // holds that version. The next Publish would overwrite the samples and the two
                // files could not be compared.
                ASSERT_TRUE(Eventually([&] { return fs::exists(series / name); }));
                images.push_back(buffer.SaveAsBytes(folder / ("image" + std::to_string(v) + ".sig")));
            }
        }
        ASSERT_TRUE(Eventually([&] { return owner.Done(); }));
        qx::setAtomicWriteErrorHookForTests(nullptr);
        qx::failNextAllocations(0);
        buffer.StopWorker();
        buffer.SetChannel(nullptr);

        const QxAutoSaveReport report = owner.Last();
        EXPECT_EQ(report.failedFile, failing.string());
        EXPECT_NE(report.failure.find(c.reason), std::string::npos) << report.failure;
        // The failing file is counted from 1, so with a fault at file 3 two files must have been
        // completed.
        EXPECT_EQ(report.filesWritten, c.failingFile - 1);
        EXPECT_FALSE(state->IsRunning());
        // Earlier files as SaveAs writes them; no temporary or partial file.
        std::vector<std::string> expected;
        // Once the series folder is removed nothing is expected, and Entries gives an empty list
        // for a missing folder, so one comparison serves all the cases.
        for (int r = 1; r < c.failingFile && c.fault != Fault::FolderRemoved; ++r) {
            const std::string name = QxAutoSaveFileName({"AS", -1, true, 10, 10000}, r - 1);
            expected.push_back(name);
            EXPECT_EQ(ReadFile(series / name), images[std::size_t(r - 1)]) << name;
        }
        // A file already there under the next name must be neither replaced nor changed, so it is
        // listed and its content compared.
        if (c.fault == Fault::NamePlanted) {
            expected.push_back(failing.filename().string());
            EXPECT_EQ(ReadFile(failing), "planted");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Entries(series), expected);
    }
}

TEST_F(AutoSaveEngine, TheFileIsTheSaveAsFileOfTheSameBuffer)
{
    struct Case {
        const char* what;
        LONG bits;
        LONG records;
        SHORT msc;
    };
    const Case cases[] = {
        {"8-bit samples", 8, 1, 1},   {"12-bit samples", 12, 1, 1}, {"16-bit samples", 16, 1, 1},
        {"24-bit samples", 24, 1, 1}, {"three records", 12, 3, 1},  {"decimated pairs", 12, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        folder = qxtest::freshDir("identity");
        VersionedBuffer buffer(100, c.records);
        ITarnBuffer* o = buffer.GetBufferObject();
        o->put_SampleBits(c.bits);
        // Half the range of the sample width: 8 bits give 128, 12 bits 2048 and 24 bits 8388608.
        o->put_Resolution(LONG(1) << (c.bits - 1));
        o->put_MultiSampleCount(c.msc);
        o->put_Comment(qx::Bstr::fromUtf8("identity").get());
        buffer.SetChannel(&channel);
        ASSERT_TRUE(state->Start(*Settings(1, false)));
        ASSERT_TRUE(buffer.StartWorker());
        ASSERT_TRUE(buffer.Publish(1));
        ASSERT_TRUE(Eventually([&] { return !state->IsBusy(); }));
        // Flat naming without a channel number, so the single record is the prefix and counter
        // 0000.
        const std::string saved = ReadFile(SeriesFolder() / "AS0000.sig");
        // Two unreadable files would both give empty strings and compare equal.
        EXPECT_FALSE(saved.empty());
        // No version was requested since the record was captured, so the buffer still holds the
        // same samples. The reference lies outside the series folder.
        EXPECT_EQ(saved, buffer.SaveAsBytes(folder / "reference.sig"));
        buffer.StopWorker();
        buffer.SetChannel(nullptr);
    }
}

// ---------------------------------------------------------------------------
// The control file

TEST(AutoSaveControlFile, KeysRoundTripAndDefaults)
{
    const fs::path dir = qxtest::freshDir("asf");
    ChannelAutoSaveInfo defaults;
    // With a null composite every value is a default, and the second argument becomes the path.
    defaults.LoadSettings(nullptr, ".\\Autosave");
    EXPECT_EQ(defaults.GetPathSetting(), ".\\Autosave");
    EXPECT_EQ(defaults.GetPrefix(), "AS");
    EXPECT_EQ(defaults.GetInterSampleDelay(), 0);
    EXPECT_EQ(defaults.GetRecords(), 4);
    EXPECT_EQ(defaults.GetFilesPerFolder(), 10000);
    EXPECT_EQ(defaults.GetDirectoryPrefix(), "DATE_TIME");
    EXPECT_FALSE(defaults.GetLongNames());

    ChannelAutoSaveInfo written;
    written.LoadSettings(nullptr, "/data/run");
    written.SetPrefix("XY");
    written.SetInterSampleDelay(2500);
    written.SetRecords(1234);
    {
        QxSetupConfiguration out((dir / "QxWinAS.asf").string(), QxAutoSaveKey::kRoot);
        written.SaveSettings(out.Root(), "Ch 01,Ch 02");
        ASSERT_TRUE(out.Write());
    }
    QxSetupConfiguration in((dir / "QxWinAS.asf").string(), QxAutoSaveKey::kRoot);
    // The keys are declared before Read, as in each place here that reads a control file.
    ChannelAutoSaveInfo::DeclareSettings(in.Root());
    in.Read();
    ChannelAutoSaveInfo read;
    // Old values are put in first to show that LoadSettings replaces the list of channels. The
    // path passed next is a fallback that must lose to the one in the file.
    read.SetChannels("stale");
    read.LoadSettings(&in.Root(), "unused");
    EXPECT_EQ(read.GetPathSetting(), "/data/run");
    EXPECT_EQ(read.GetPrefix(), "XY");
    EXPECT_EQ(read.GetInterSampleDelay(), 2500);
    EXPECT_EQ(read.GetRecords(), 1234);
    EXPECT_EQ(read.GetChannels(), "Ch 01,Ch 02");

    // A file without "Channels" empties them.
    std::ofstream(dir / "nochannels.asf") << "[AutoSave]\r\nPrefix=AB\r\n";
    QxSetupConfiguration partial((dir / "nochannels.asf").string(), QxAutoSaveKey::kRoot);
    ChannelAutoSaveInfo::DeclareSettings(partial.Root());
    partial.Read();
    read.LoadSettings(&partial.Root(), "/x");
    EXPECT_EQ(read.GetChannels(), "");
    EXPECT_EQ(read.GetPrefix(), "AB");
    // No path is given in this file, so the fallback is used.
    EXPECT_EQ(read.GetPathSetting(), "/x");
}

// What SaveSettings wrote reads back whole, from the composite itself (as
// the system keeps the settings last applied) and from a control file.
TEST(AutoSaveControlFile, SavedSettingsReadBackInMemoryAndFromAFile)
{
    const fs::path file = qxtest::freshDir("asf-applied") / "applied.asf";
    ChannelAutoSaveInfo written;
    written.LoadSettings(nullptr, "/data/run");
    written.SetPrefix("ZQ");
    // Above 32767, so a delay squeezed into a signed 16-bit value would not come back whole. The
    // other values differ from the defaults too, so a key that is dropped shows up.
    written.SetInterSampleDelay(65000);
    written.SetRecords(6);
    written.SetFilesPerFolder(250);
    written.SetDirectoryPrefix("RUN7");
    written.SetLongNameMode(true, false);
    QxCompositeSettingValue applied(QxAutoSaveKey::kRoot, nullptr);
    ChannelAutoSaveInfo::DeclareSettings(applied);
    written.SaveSettings(applied, "Ch 02,Ch 03");
    {
        QxSetupConfiguration out(file.string(), QxAutoSaveKey::kRoot);
        written.SaveSettings(out.Root(), "Ch 02,Ch 03");
        ASSERT_TRUE(out.Write());
    }
    // A second configuration object, so the values can come only from the file and not from what
    // the writing object still holds.
    QxSetupConfiguration in(file.string(), QxAutoSaveKey::kRoot);
    ChannelAutoSaveInfo::DeclareSettings(in.Root());
    in.Read();
    // Both sources go through the same checks, so a key that is saved but lost in the file, or the
    // other way round, is named by the trace.
    const std::pair<const char*, const QxCompositeSettingValue*> sources[] = {{"in memory", &applied},
                                                                              {"from a file", &in.Root()}};
    for (const auto& [what, composite] : sources) {
        SCOPED_TRACE(what);
        ChannelAutoSaveInfo read;
        read.LoadSettings(composite, "unused");
        EXPECT_EQ(read.GetPathSetting(), "/data/run");
        EXPECT_EQ(read.GetPrefix(), "ZQ");
        EXPECT_EQ(read.GetInterSampleDelay(), 65000);
        EXPECT_EQ(read.GetRecords(), 6);
        EXPECT_EQ(read.GetFilesPerFolder(), 250);
        EXPECT_EQ(read.GetDirectoryPrefix(), "RUN7");
        EXPECT_TRUE(read.GetLongNames());
        EXPECT_EQ(read.GetChannels(), "Ch 02,Ch 03");
    }
}

TEST(AutoSaveControlFile, HostileValuesAreRefusedOrClamped)
{
    const fs::path dir = qxtest::freshDir("hostile");
    struct Case {
        const char* what;
        const char* line;
        bool starts;
        std::int32_t records, delay;
    };
    // Names that could leave the folder are kept by LoadSettings and make Start refuse. Numbers
    // are brought into range and the run starts: -1 and 4294967295 both become 2147483647, the
    // largest 32-bit value, 0 records become 1, and a delay of -5 becomes 0.
    const Case cases[] = {
        {"a prefix that climbs", "Prefix=../x", false, 4, 0},
        {"a prefix with a folder", "Prefix=a/b", false, 4, 0},
        {"a directory prefix that climbs", "DirectoryPrefix=../x", false, 4, 0},
        {"records -1", "Records=-1", true, 2147483647, 0},
        {"records 2^32 - 1", "Records=4294967295", true, 2147483647, 0},
        {"records 0", "Records=0", true, 1, 0},
        {"a negative delay", "InterSampleDelay=-5", true, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path asf = dir / "hostile.asf";
        std::ofstream(asf, std::ios::trunc) << "[AutoSave]\r\n" << c.line << "\r\n";
        QxSetupConfiguration in(asf.string(), QxAutoSaveKey::kRoot);
        ChannelAutoSaveInfo::DeclareSettings(in.Root());
        in.Read();
        ChannelAutoSaveInfo settings;
        settings.LoadSettings(&in.Root(), (dir / "out").string());
        EXPECT_EQ(settings.GetRecords(), c.records);
        EXPECT_EQ(settings.GetInterSampleDelay(), c.delay);
        auto state = ChannelAutoSaveInfo::Create();
        EXPECT_EQ(state->Start(settings), c.starts);
        // Stop and the wait apply to refused runs as well, so both must work on a state that never
        // started.
        state->Stop();
        EXPECT_TRUE(Eventually([&] { return !state->IsBusy(); }));
    }
    // The output path is "out" inside this folder, so a prefix of "../x" would have ended up right
    // here.
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "a"));

    // A path that names a file: the first record fails, nothing is written.
    std::ofstream(dir / "afile") << "x";
    auto state = ChannelAutoSaveInfo::Create();
    qxtest::FakeChannel channel(state.get());
    RecordingOwner owner(*state);
    ChannelAutoSaveInfo settings;
    // The settings carry the owner into the run, as in the fixture's Settings. Without it the
    // failure below would be reported to nobody.
    settings.SetOwner(&owner);
    settings.LoadSettings(nullptr, (dir / "afile").string());
    // Start succeeds although the path is a file: the trouble appears only when the first record
    // needs its folder, and then arrives as a failure in the final report.
    ASSERT_TRUE(state->Start(settings));
    VersionedBuffer buffer;
    buffer.SetChannel(&channel);
    ASSERT_TRUE(buffer.StartWorker());
    ASSERT_TRUE(buffer.Publish(1));
    ASSERT_TRUE(Eventually([&] { return owner.Done(); }));
    buffer.StopWorker();
    EXPECT_FALSE(owner.Last().failure.empty());
    EXPECT_EQ(ReadFile(dir / "afile"), "x");
}
