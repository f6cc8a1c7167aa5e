// Playback channels over series of signal files: the record-to-file
// mapping, the flat and the tree kind's names, files that do not load,
// setups, a stepping thread against a reading one, and series written by
// AutoSave from the emulated card.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/settings.h"
#include "app/model/multifile.h"
#include "app/model/system.h"
#include "app/signals/autosave.h"
#include "app/signals/cardbuffer.h"
#include "app/signals/seriesnames.h"
#include "components/include/bufcore_core.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/signals/support/pipeline_fakes.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;

namespace {

// Stays below 10 so that the sample digit in ValueOf never carries into the record digit. With the
// two records these series use at most, one file's values span 0 to 17 above its base and never
// reach the next file's hundred.
constexpr std::int32_t kSamples = 8;

// The value of sample i of record r of the file tagged f.
std::int32_t ValueOf(std::int32_t f, std::int32_t r, std::int32_t i) { return f * 100 + r * 10 + i - 1000; }

// A small signal file through the signal-buffer library's own writer.
void WriteSeriesFile(const fs::path& path, std::int32_t tag, std::int32_t records = 1)
{
    IDirectQuillscanBuffer buffer;
    ITarnBuffer* o = buffer.GetBufferObject();
    // A failed ASSERT returns from this helper only. The test that called it runs on with the file
    // missing, so look for the first failure in the log.
    ASSERT_NE(o, nullptr);
    o->put_SampleBits(12);
    o->put_Resolution(2048);
    o->put_Min(-1.0);
    o->put_Max(1.0);
    o->put_Records(records);
    o->put_Size(kSamples);
    o->put_Start(0.0);
    o->put_Finish(kSamples * 1e-6);
    // Asked for after the record count and size are put, because a new shape moves the data block
    // and an earlier address would point into the old one.
    std::intptr_t base = 0;
    o->get_BaseData(&base);
    ASSERT_NE(base, 0);
    // Records lie one after another in the block: sample 2 of record 1 is value 1 * 8 + 2 = 10.
    for (std::int32_t r = 0; r < records; ++r)
        for (std::int32_t i = 0; i < kSamples; ++i)
            reinterpret_cast<std::int32_t*>(base)[r * kSamples + i] = ValueOf(tag, r, i);
    // SaveAs gets a path whose folder may not exist yet, as the tree series name a new sub-folder
    // every few files.
    fs::create_directories(path.parent_path());
    ASSERT_EQ(o->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

// Uses EXPECT because an ASSERT cannot leave a function that returns a value. When the read fails,
// the failure is recorded and the code as it stands, 0 at the start, goes back to the caller's
// comparison.
std::int32_t Sample(QxChannel& channel, std::int32_t record, std::int32_t index)
{
    std::int32_t code = 0;
    EXPECT_EQ(channel.GetSample(record, index, code), 0) << "record " << record;
    return code;
}

// A composite as a setup file gives it: every key loaded.
std::unique_ptr<QxCompositeSettingValue> Loaded(const std::vector<std::pair<std::string, std::string>>& keys)
{
    // Only the keys passed in become leaves, so a case gets a missing key by leaving it out, which
    // differs from a key that is there with an empty text.
    auto c = std::make_unique<QxCompositeSettingValue>("Channel 00", nullptr);
    for (const auto& [key, value] : keys) {
        auto* leaf = new QxStringSettingValue(key, c.get());
        leaf->SetValue(value);
        leaf->MarkLoaded();
    }
    return c;
}

// Marks every leaf of a saved composite as read back.
void MarkAllLoaded(QxCompositeSettingValue& c)
{
    // Walks the tree depth first. Composites are only descended into, and the mark goes on the
    // leaves.
    for (std::int32_t i = 0; i < c.GetCount(); ++i) {
        QxBaseSettingValue* child = c.GetAt(i);
        if (auto* sub = dynamic_cast<QxCompositeSettingValue*>(child))
            MarkAllLoaded(*sub);
        else
            child->MarkLoaded();
    }
}

class Playback : public ::testing::Test {
protected:
    // The flat series of three files (two records each) in `dir`.
    void WriteFlat(std::int32_t records = 2)
    {
        // The tag equals the file's place in the series: AS000001.sig holds tag 0, AS000101.sig
        // tag 1 and AS000201.sig tag 2. The last two digits are the channel, the four before them
        // the counter.
        for (std::int32_t f = 0; f < 3; ++f)
            WriteSeriesFile(dir / QxAutoSaveFileName({"AS", 1, false, 3, 10000}, f), f, records);
    }

    qxtest::ModelUi ui;
    qxtest::FakeSystem seam;
    fs::path dir = qxtest::freshDir("playback");
};

}  // namespace

TEST_F(Playback, RecordsMapToFilesAndStepsReadNoFolder)
{
    // Three files of two records give six series records; record r lies in file r / 2 as its
    // record r % 2.
    WriteFlat();
    // The New dialog's pages name the files ".Sig".
    QxChannel83DosFlat channel(&seam, (dir / "AS000001.Sig").string(), "AS*01.Sig", dir.string());
    EXPECT_EQ(channel.GetType(), kQxChannelAutoSavePlayback);
    EXPECT_EQ(channel.GetFileCount(), 3);
    EXPECT_EQ(channel.GetRecordsPerFile(), 2);
    EXPECT_EQ(channel.GetAvailableRecordCount(), 6);
    EXPECT_EQ(QxChannelMultiFileAb::CountNumberedFiles((dir / "AS*01.Sig").string()), 3);

    // The baseline is taken after the channel is built, so listings made while opening the series
    // don't count, and one made by a later step does.
    const std::uint64_t listings = QxFolderListingCount();
    // The expected value is 2 * 100 + 1 * 10 + 3 - 1000 = -787. A wrong file, record or sample
    // each changes a different digit, so a failure shows which part of the mapping is off.
    EXPECT_EQ(Sample(channel, 5, 3), ValueOf(2, 1, 3));  // record 5: record 1 of file 2
    // One load in total after the first read: opening the series and counting its records added
    // none.
    EXPECT_EQ(channel.GetLoadCount(), 1);
    EXPECT_EQ(channel.GetCurrentRecord(), 5);
    EXPECT_EQ(Sample(channel, 4, 7), ValueOf(2, 0, 7));  // the same file: no load
    EXPECT_EQ(channel.GetLoadCount(), 1);
    // With record -1 the index runs through the whole series: 3 * 8 + 2 = 26 is sample 2 of series
    // record 3, which is record 1 of file 1.
    EXPECT_EQ(Sample(channel, -1, 3 * kSamples + 2), ValueOf(1, 1, 2));  // counted over the series
    // The read through record -1 also changed the file held, from file 2 to file 1.
    EXPECT_EQ(fs::path(channel.GetFileName()).filename(), "AS000101.sig");

    for (std::int32_t r = 0; r < 6; ++r) {
        ASSERT_TRUE(channel.SetCurrentRecord(r));
        EXPECT_EQ(Sample(channel, r, 0), ValueOf(r / 2, r % 2, 0));
    }
    // Record 6 is one past the end. The step is refused and the channel stays at the last record
    // it reached.
    EXPECT_FALSE(channel.SetCurrentRecord(6));
    EXPECT_EQ(channel.GetCurrentRecord(), 5);
    EXPECT_EQ(QxFolderListingCount(), listings);  // names came from the index
    EXPECT_EQ(ui.shown.size(), 0u);
}

TEST_F(Playback, TreesAreFoundAtTheSeriesLevelAndSplitFilesHaveNoChannelPart)
{
    // An AutoSave series of 5 records, 3 files per folder, opened at the
    // series folder's own level.
    const fs::path series = dir / "DATE_TIME_CH01";
    // Captures 0 to 2 go to Folder.00001, 3 and 4 to Folder.00002. Each file holds one record and
    // is tagged with its capture number, so the record number is also the tag.
    for (std::int32_t c = 0; c < 5; ++c) {
        const QxAutoSaveNaming n{"AS", 1, true, 5, 3};
        WriteSeriesFile(series / QxAutoSaveFolderName(n, c) / QxAutoSaveFileName(n, c), c);
    }
    // The probe is opened without a first file and works out the names from the folder. The name
    // it gives for record 0 then opens the real channel below, the same two steps the later tree
    // tests use.
    QxChannelLongNameTree probe(&seam, series.string());
    EXPECT_EQ(probe.GetType(), kQxChannelMultiFile);
    EXPECT_EQ(probe.GetAvailableRecordCount(), 5);
    EXPECT_EQ(probe.GetSubFolderCount(), 2);
    EXPECT_EQ(probe.GetPrefix(), "AS");
    EXPECT_EQ(probe.GetChannelPart(), "_CH01");
    const std::string first = probe.GetRecordFileName(0, true);
    // Numbers in long names start at 1, so record 0 is the file ending in -1.
    EXPECT_EQ(first, (series / "Folder.00001" / "AS_CH01-1.sig").string());
    QxChannelLongNameTree channel(&seam, series.string(), first);
    EXPECT_EQ(channel.GetAvailableRecordCount(), 5);
    EXPECT_EQ(Sample(channel, 4, 2), ValueOf(4, 0, 2));  // in Folder.00002
    EXPECT_EQ(Sample(channel, 1, 2), ValueOf(1, 0, 2));

    // A split-file series AA-001 .. AA-120 over two folders (the second one
    // written with other letter cases).
    const fs::path split = dir / "split";
    // An empty channel part and three digits give AA-001.sig for n = 1. The tag is n, so record r
    // carries tag r + 1.
    for (std::int32_t n = 1; n <= 120; ++n) {
        const std::string name = QxComposeLongName({"AA", "", 3, 0}, n);
        const fs::path sub = split / (n <= 100 ? "Folder.00001" : "Folder.00002");
        WriteSeriesFile(sub / name, n);
        // Cuts the two prefix letters and the four characters of the extension: AA-101.sig has ten
        // characters, the middle four are "-101", and the new name is aa-101.SIG.
        if (n > 100)
            fs::rename(sub / name, sub / ("aa" + name.substr(2, name.size() - 6) + ".SIG"));
    }
    // Opened at the second folder, the probe takes its prefix from the names there, hence "aa".
    // The count must still cover the 100 files of the folder beside it, whose names differ in
    // case.
    QxChannelLongNameTree splitProbe(&seam, (split / "Folder.00002").string());
    EXPECT_EQ(splitProbe.GetPrefix(), "aa");
    EXPECT_EQ(splitProbe.GetChannelPart(), "");
    EXPECT_EQ(splitProbe.GetAvailableRecordCount(), 120);
    QxChannelLongNameTree splitChannel(&seam, (split / "Folder.00002").string(), splitProbe.GetRecordFileName(0, true));
    // Record 119 is file number 120 in the second folder, and record 6 below is number 7 in the
    // first: one channel has to read across both letter cases.
    EXPECT_EQ(Sample(splitChannel, 119, 1), ValueOf(120, 0, 1));
    EXPECT_EQ(Sample(splitChannel, 6, 1), ValueOf(7, 0, 1));
}

TEST_F(Playback, AFileThatDoesNotLoadLeavesTheRecordShown)
{
    // One record per file makes record number and file number the same, so each failed step below
    // points at exactly one file.
    WriteFlat(1);
    std::ofstream(dir / "AS000101.sig", std::ios::trunc) << "not a signal file";
    QxChannel83DosFlat channel(&seam, (dir / "AS000001.sig").string(), "AS*01.sig", dir.string());
    // The damaged file still counts as a record, since the series is counted without its contents.
    // The damage shows only when a step tries to load it.
    ASSERT_EQ(channel.GetAvailableRecordCount(), 3);
    const std::string shown = channel.GetFileName();
    // The state a refused step must leave behind: record, file name and data all still those of
    // file 0. Reading a sample matters, because the first two could be right while the buffer
    // holds something else.
    const auto still = [&] {
        EXPECT_EQ(channel.GetCurrentRecord(), 0);
        EXPECT_EQ(channel.GetFileName(), shown);
        EXPECT_EQ(Sample(channel, 0, 3), ValueOf(0, 0, 3));
    };

    // A damaged file in the middle: told once, however often it is tried.
    EXPECT_FALSE(channel.SetCurrentRecord(1));
    still();
    EXPECT_FALSE(channel.SetCurrentRecord(1));
    std::int32_t code = 0;
    EXPECT_NE(channel.GetSample(1, 0, code), 0);  // never answered from another file
    still();
    // Two steps and one direct read hit the damaged file, yet only one message is expected.
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].find("AS000101.sig"), std::string::npos) << ui.shown[0];

    // A file gone since the series was read.
    fs::remove(dir / "AS000201.sig");
    EXPECT_FALSE(channel.SetCurrentRecord(2));
    still();
    // A different file gets its own message, even though one was already shown for the damaged
    // file.
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_NE(ui.shown[1].find("AS000201.sig"), std::string::npos) << ui.shown[1];
}

TEST_F(Playback, SetupsRestoreTheSeries)
{
    WriteFlat();
    QxSystem system;
    struct Case {
        const char* what;
        bool tree;
        std::vector<std::pair<std::string, std::string>> keys;
        // The result and the channel are checked apart because 1 alone does not mean a channel: an
        // empty text gives 1 with none, a good setup gives 1 with one. A missing key gives 4, and
        // a mask or folder that yields no series gives 3.
        std::int16_t result;
        bool channel;
    };
    const std::string folder = dir.string() + "/";
    const Case cases[] = {
        {"flat: a key missing", false, {{"InitialName", folder + "AS000001.sig"}, {"AsPath", folder}}, 4, false},
        {"flat: an empty text", false, {{"InitialName", ""}, {"Mask", "AS*01.sig"}, {"AsPath", folder}}, 1, false},
        {"flat: no file of the series",
         false,
         {{"InitialName", folder + "XY000001.sig"}, {"Mask", "XY*01.sig"}, {"AsPath", folder}},
         3,
         false},
        {"flat: two stars",
         false,
         {{"InitialName", folder + "AS000001.sig"}, {"Mask", "AS**01.sig"}, {"AsPath", folder}},
         3,
         false},
        {"flat: a mask with a folder",
         false,
         {{"InitialName", folder + "AS000001.sig"}, {"Mask", "../AS*01.sig"}, {"AsPath", folder}},
         3,
         false},
        {"flat", false, {{"InitialName", folder + "AS000001.sig"}, {"Mask", "AS*01.sig"}, {"AsPath", folder}}, 1, true},
        {"tree: a key missing", true, {{"SplitPath", folder}}, 4, false},
        {"tree: an empty path", true, {{"SplitPath", ""}, {"Seperator", "."}}, 1, false},
        {"tree: no series", true, {{"SplitPath", folder}, {"Seperator", "."}}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto composite = Loaded(c.keys);
        QxPlaybackRestoreResult r = c.tree ? QxChannelLongNameTree::CreateFromSettings(*composite, system)
                                           : QxChannel83DosFlat::CreateFromSettings(*composite, system);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.channel != nullptr, c.channel);
    }

    // Saved and restored: the same series, and saving loads no file.
    const fs::path series = dir / "DATE_TIME_CH02";
    // The tree series lies in a sub-folder of the flat one's folder: four captures, two to a
    // sub-folder.
    for (std::int32_t c = 0; c < 4; ++c) {
        const QxAutoSaveNaming n{"AS", 2, true, 4, 2};
        WriteSeriesFile(series / QxAutoSaveFolderName(n, c) / QxAutoSaveFileName(n, c), c);
    }
    QxChannel83DosFlat flat(&seam, folder + "AS000001.sig", "AS*01.sig", folder);
    QxChannelLongNameTree tree(&seam, series.string(),
                               QxChannelLongNameTree(&seam, series.string()).GetRecordFileName(0, true));
    // Both channels move off record 0 first, so the check at the end can tell that a restored
    // channel starts at record 0 and does not take over the position.
    ASSERT_TRUE(flat.SetCurrentRecord(5));
    ASSERT_TRUE(tree.SetCurrentRecord(3));
    for (QxChannelMultiFileAb* saved :
         {static_cast<QxChannelMultiFileAb*>(&flat), static_cast<QxChannelMultiFileAb*>(&tree)}) {
        SCOPED_TRACE(saved->GetClassName());
        // Taken after the steps above, so that only a load made by saving would change it.
        const std::int64_t loads = saved->GetLoadCount();
        QxCompositeSettingValue root("System 00", nullptr);
        saved->SaveSettings(root, 0);
        EXPECT_EQ(saved->GetLoadCount(), loads);
        QxCompositeSettingValue* c = root.FindComposite("Channel 00");
        ASSERT_NE(c, nullptr);
        // The composite goes straight from saving to restoring without passing through a setup
        // file, so its leaves get the mark by hand that reading would have given them.
        MarkAllLoaded(*c);
        // The address tells which of the two channels was saved, and with it which class has to
        // restore it.
        QxPlaybackRestoreResult r = saved == &flat ? QxChannel83DosFlat::CreateFromSettings(*c, system)
                                                   : QxChannelLongNameTree::CreateFromSettings(*c, system);
        ASSERT_EQ(r.result, 1);
        ASSERT_TRUE(r.channel);
        auto* back = dynamic_cast<QxChannelMultiFileAb*>(r.channel.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetType(), saved->GetType());
        EXPECT_EQ(back->GetAvailableRecordCount(), saved->GetAvailableRecordCount());
        EXPECT_EQ(back->GetRecordFileName(0, true), saved->GetRecordFileName(0, true));
        EXPECT_EQ(back->GetCurrentRecord(), 0);
    }
}

TEST_F(Playback, AReaderNeverSeesAHalfLoadedFile)
{
    WriteFlat();
    QxChannel83DosFlat channel(&seam, (dir / "AS000001.sig").string(), "AS*01.sig", dir.string());
    ASSERT_EQ(channel.GetAvailableRecordCount(), 6);
    IDirectQuillscanBuffer* buffer = channel.GetBuffer();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        // Runs until stepping is over and at least 100 reads were made. Without the second
        // condition a reader scheduled late could end with hardly any reads, and the test would
        // pass without having looked.
        while (!done.load() || reads.load() < 100) {
            QxBufferDescriptor d;
            if (!buffer->LockAndGetDescriptor(&d, kQxLockShared, qx::kInfinite))
                continue;
            // Every value of the data held belongs to one file.
            const std::int32_t file = (d.data[0] + 1000) / 100;
            for (std::uint32_t i = 0; i < d.records * std::uint32_t(d.samplesPerRecord); ++i)
                if ((d.data[i] + 1000) / 100 != file)
                    torn.fetch_add(1);
            // The descriptor's data pointer may be used only up to here; once the lock is gone the
            // next step may replace the data.
            buffer->Unlock(kQxLockShared);
            reads.fetch_add(1);
        }
    });
    int stepped = 0;
    // The record alternates between 0 and 3, so file 0 and file 1 take turns and each successful
    // step after the first needs another file in the buffer.
    for (int n = 0; n < 400; ++n)
        stepped += channel.SetCurrentRecord((n * 3) % 6) ? 1 : 0;  // a busy buffer may refuse a step
    done.store(true);
    // Joined before the counters are compared, so no read is still under way and the channel
    // outlives its reader.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(stepped, 0);
    // A step refused because the buffer was busy must not be reported to the user like a file that
    // does not load.
    EXPECT_EQ(ui.shown.size(), 0u);
}

// ---------------------------------------------------------------------------
// Series that AutoSave wrote from the emulated card, played back.
TEST(PlaybackOfAutoSave, EveryRecordIsItsFile)
{
    qxtest::SetRigApplication(true);
    qxtest::ModelUi ui;
    qxtest::FakeSystem seam;
    // Declared before the card and so destroyed after it: the card's destructor stops its control
    // while the driver is still there.
    qxtest::EmulatorDriver emu(false, false);  // noisy: every capture differs
    qxtest::FakeCard card(1);
    IDirectQuillscanControl& c = card.BuildControl();
    c.FinishInit();
    c.StartThread();
    QxCardBuffer* buffer = c.GetChannelBuffer(0);
    auto state = ChannelAutoSaveInfo::Create();
    state->SetChannelNumber(1);
    qxtest::FakeChannel channel(state.get());
    buffer->SetChannel(&channel);
    // Declared last, so its thread ends before the channel, the state and the card it works
    // against are destroyed.
    qxtest::ConsumerThread consumer({buffer});
    c.SetContinuousMode(1);
    c.__GetPerformAcqEvent()->set();

    // Both name kinds run on the same card and thread; only the settings and the target folder are
    // new in each pass.
    for (const bool longNames : {false, true}) {
        SCOPED_TRACE(longNames ? "long names" : "8.3 names");
        const fs::path folder = qxtest::freshDir(longNames ? "e2e-long" : "e2e-flat");
        auto settings = ChannelAutoSaveInfo::Create();
        settings->LoadSettings(nullptr, folder.string());
        settings->SetRecords(20);
        settings->SetLongNameMode(longNames, false);
        ASSERT_TRUE(state->Start(*settings));
        // The consumer's steady requests keep new captures coming for AutoSave to write. It is
        // switched off again once the series is complete.
        consumer.SetContinuous(true);
        ASSERT_TRUE(qxtest::WaitUntil([&] { return !state->IsBusy(); }, std::chrono::seconds(60)));
        consumer.SetContinuous(false);
        ASSERT_EQ(state->TakeReport().filesWritten, 20);

        const fs::path series = folder / "DATE_TIME_CH01";
        std::unique_ptr<QxChannelMultiFileAb> playback;
        if (longNames)
            playback = std::make_unique<QxChannelLongNameTree>(
                &seam, series.string(), QxChannelLongNameTree(&seam, series.string()).GetRecordFileName(0, true));
        else
            playback = std::make_unique<QxChannel83DosFlat>(&seam, (series / "AS000001.Sig").string(), "AS*01.Sig",
                                                            series.string());
        ASSERT_EQ(playback->GetAvailableRecordCount(), 20);
        // Reads records 0, 3, 6 and so on up to 18. The expected values come from loading the same
        // file into a separate buffer object, so an error in the playback mapping cannot hide in
        // both sides of the comparison.
        for (std::int32_t r = 0; r < 20; r += 3) {
            // The file of record r, through the signal-buffer library.
            qx::ComPtr<ITarnBuffer> file;
            ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, 1, IID_ITarnBuffer, file.putVoid()), S_OK);
            const std::string path = playback->GetRecordFileName(r, true);
            ASSERT_EQ(file->Load(qx::Bstr::fromUtf8(path).get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff), S_OK);
            std::intptr_t base = 0;
            LONG size = 0;
            file->get_BaseData(&base);
            file->get_Size(&size);
            ASSERT_GT(size, 0);
            ASSERT_TRUE(playback->SetCurrentRecord(r));
            // A stride of 97 spreads the comparison over the whole record without checking every
            // sample.
            for (LONG i = 0; i < size; i += 97)
                ASSERT_EQ(Sample(*playback, r, i), reinterpret_cast<const std::int32_t*>(base)[i]) << path << " " << i;
        }
    }
    // The card and its buffer outlive the channel on the stack, so the buffer has to drop its
    // pointer before the channel goes.
    buffer->SetChannel(nullptr);
    c.StopControlThread();
}
