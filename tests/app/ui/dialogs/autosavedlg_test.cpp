// The AutoSave dialog over two emulated card systems that both have a
// "Ch 01": the buttons and the checks, a run from Start to "Done", Close with
// a record in hand, refused starts, a full disk, the limits, the timing run
// on the manual clock, and the control files.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTreeWidgetItem>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/commandline.h"
#include "app/core/settings.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/signals/autosavewriter.h"
#include "app/signals/seriesnames.h"
#include "app/ui/dialogs/autosavedlg.h"
#include "platform/file/atomicfile.h"
#include "platform/ui/controls.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/app/signals/support/gated_sink.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace A = QxAutoSaveIds;

namespace {

// Runs the GUI thread's events until `cond` holds; false after `limit`.
template <class Cond>
bool Pump(Cond cond, std::chrono::milliseconds limit = 20s)
{
    // The deadline is taken once from the steady clock, so the limit runs in real time even while
    // the manual test clock stands still.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline: one that already holds returns true without
    // running an event, and one met during the last sleep still counts.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Events run for at most 5 ms a turn, then the thread sleeps 1 ms, which leaves the
        // capture and writer threads time to move on.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

using qxtest::GatedSink;

// Two systems, each on its own emulated card with continuous capture off. The dialog is built for
// systems[0], the active one, and lists both through a callback. Files pass a gated sink on their
// way to `out`, so a test can hold a record at the disk and look at the state in between.
class AutoSaveDialogTest : public qxtest::GuiTest {
protected:
    // A failed ASSERT here leaves the later members null and skips the test body, but TearDown
    // still runs; that is why TearDown tests its pointers.
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        qxtest::SetRigApplication(true);
        QxApp().autoSaveLimit = 10000;
        out = qxtest::freshDir("autosave-out");
        QxApp().autoSavePath = out.string();
        // The sink is set on the class, not on one writer, so it outlasts this test unless
        // TearDown takes it out again.
        QxAutoSaveWriter::SetFileSink(sink);
        emu = std::make_unique<qxtest::EmulatorDriver>(true);
        for (int i = 0; i < 2; ++i) {
            std::int32_t board = i + 1;
            cards[i] = std::make_unique<QxCard>(board, 0, commandLine);
            ASSERT_TRUE(cards[i]->IsValid());
            systems[i] = std::make_unique<QxSystem>();
            systems[i]->AttachCard(cards[i].get());
            cards[i]->GetControl()->StartThread();
            systems[i]->StopAcquisition();  // Continuous is the page's to switch on
            systems[i]->AttachView(&views[i]);
            views[i].Show({systems[i]->GetChannelAt(0), systems[i]->GetChannelAt(1)});
            systems[i]->AdjustLiveTraceCount(true);
        }
        // The callback reads `systems` through `this` at each call, so the dialog has to go before
        // the systems do.
        dialog = std::make_unique<QxAutoSaveDialog>(systems[0].get(), [this] {
            return std::vector<QxSystem*>{systems[0].get(), systems[1].get()};
        });
        ASSERT_TRUE(dialog->create());
        page = dialog->Page();
    }
    void TearDown() override
    {
        // The gate opens first: a test that left it shut would keep a record waiting, and the wait
        // below would run out its 10 s.
        sink->Open(true);
        // A fatal assertion in the full-disk test returns before that test's own reset, so the
        // hook is taken out here too.
        qx::setAtomicWriteErrorHookForTests(nullptr);
        for (auto& s : systems)
            for (std::int32_t i = 0; s && i < s->GetChannelCount(); ++i)
                s->GetChannelAt(i)->StopAutoSave();
        // The result is not looked at: after 10 s teardown goes on even if the page still reports
        // a run.
        Pump([&] { return !page || !page->IsRunning(); }, 10s);
        // Taken down in the reverse order of SetUp: the dialog holds plain pointers to the systems
        // and the systems to the cards, and the emulator driver goes after the cards.
        dialog.reset();
        for (auto& s : systems)
            s.reset();
        for (auto& c : cards)
            c.reset();
        emu.reset();
        QxAutoSaveWriter::SetFileSink(nullptr);
        qxtest::GuiTest::TearDown();
    }

    // Finds the item by the channel's AutoSave id, because the name "Ch 01" occurs in both
    // systems. Returns null when the tree has no such item; UserCheck does not test for that.
    QTreeWidgetItem* Item(int system, int channel)
    {
        const std::uint64_t id = systems[system]->GetChannelAt(channel)->GetAutoSaveInfo().GetId();
        for (QTreeWidgetItem* item : dialog->Tree()->ChannelItems())
            if (QxAutoSaveTreeCtrl::IdOf(item) == id)
                return item;
        return nullptr;
    }
    // The user's click on an item's check box.
    void UserCheck(int system, int channel, bool on)
    {
        // Qt reports a check state set in code as an item change, as it does for a click, so the
        // dialog reacts as it would to the user.
        Item(system, channel)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    bool Enabled(const QWidget* root, int id) { return qxtest::control(root, id)->isEnabled(); }
    QString Text(const QWidget* root, int id) { return qx::ui::itemText(root, id); }
    void SetText(int id, const QString& text) { qx::ui::setItemText(page, id, text); }
    void Click(const QWidget* root, int id) { qxtest::click(root, id); }
    bool Continuous(int system) { return cards[system]->GetControl()->GetContinuousMode() != 0; }
    // A run that fails also stops running, so the end alone is not enough: the status must begin
    // with "Done " as well. False too when the run is not over within Pump's 20 s.
    bool Done()
    {
        return Pump([&] { return !page->IsRunning(); }) && Text(page, A::kStatus).startsWith("Done ");
    }

    std::shared_ptr<GatedSink> sink = std::make_shared<GatedSink>();
    fs::path out;
    std::unique_ptr<qxtest::EmulatorDriver> emu;
    QxCommandLineInfo commandLine;
    qxtest::FakeSystemView views[2];
    std::unique_ptr<QxCard> cards[2];
    std::unique_ptr<QxSystem> systems[2];
    std::unique_ptr<QxAutoSaveDialog> dialog;
    // Taken from the dialog in SetUp and not owned here; it must not be used once the dialog is
    // reset.
    QxDlgChannelAutosave* page = nullptr;
};

}  // namespace

// One checked channel is enough to switch on Start, Stop and Evaluate and to fill in the first
// file name; clearing it has to undo all four.
TEST_F(AutoSaveDialogTest, ChecksDecideTheButtons)
{
    ASSERT_EQ(dialog->Tree()->ChannelItems().size(), 4u);
    EXPECT_FALSE(Enabled(dialog.get(), A::kStart));
    EXPECT_FALSE(Enabled(page, A::kEvaluate));
    UserCheck(1, 0, true);
    EXPECT_EQ(dialog->Tree()->GetCheckedCount(), 1);
    EXPECT_TRUE(Enabled(dialog.get(), A::kStart));
    EXPECT_TRUE(Enabled(dialog.get(), A::kStop));
    EXPECT_TRUE(Enabled(page, A::kEvaluate));
    EXPECT_FALSE(Enabled(page, A::kUndecimated));           // no decimated card channel checked
    EXPECT_EQ(Text(page, A::kFirstFile), "AS_CH01-1.sig");  // 4 records: one digit
    UserCheck(1, 0, false);
    EXPECT_FALSE(Enabled(dialog.get(), A::kStart));
    EXPECT_FALSE(Enabled(dialog.get(), A::kStop));
    EXPECT_FALSE(Enabled(page, A::kEvaluate));
    EXPECT_EQ(Text(page, A::kFirstFile), "");
}

TEST_F(AutoSaveDialogTest, StartSavesTheCheckedChannelOfItsSystemAndEnds)
{
    UserCheck(1, 0, true);  // system B's Ch 01
    SetText(A::kRecords, "5");
    Click(dialog.get(), A::kStart);
    // Start switches continuous capture on for the system of the checked channel and leaves the
    // other one alone.
    EXPECT_TRUE(Continuous(1));
    EXPECT_FALSE(Continuous(0));
    EXPECT_TRUE(Text(page, A::kStatus).contains(" Waiting for trigger # 1...")) << Text(page, A::kStatus).toStdString();
    EXPECT_FALSE(Enabled(page, A::kPrefix));
    ASSERT_TRUE(Done());
    EXPECT_FALSE(Continuous(1));  // put back
    EXPECT_TRUE(Enabled(dialog.get(), A::kStart));
    EXPECT_TRUE(Enabled(page, A::kPrefix));
    const auto files = qxtest::filesBelow(out);
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files.back().filename(), "AS_CH01-5.sig");
    // One target for each file: no record was written twice or went past the sink.
    EXPECT_EQ(sink->Targets().size(), 5u);
    EXPECT_FALSE(systems[0]->GetChannelAt(0)->GetAutoSaveInfo().IsBusy());
    const QString firstPrefix = Text(page, A::kDirectoryPrefix);

    // A second Start: a new folder, never the first one's.
    Click(dialog.get(), A::kStart);
    ASSERT_TRUE(Done());
    const auto all = qxtest::filesBelow(out);
    ASSERT_EQ(all.size(), 10u);
    // Two parent_path steps lead to the folder above the file's own, which is where the two runs
    // must differ.
    EXPECT_NE(all.front().parent_path().parent_path(), all.back().parent_path().parent_path());

    // A typed directory prefix whose first file exists: refused, nothing written.
    EXPECT_NE(Text(page, A::kDirectoryPrefix), firstPrefix);
    SetText(A::kDirectoryPrefix, firstPrefix);
    // The answer is queued before the click because the message comes up while the click is being
    // handled.
    qxtest::messages().expect(qx::IDOK, "already holds this AutoSave series");
    Click(dialog.get(), A::kStart);
    EXPECT_FALSE(page->IsRunning());
    EXPECT_EQ(qxtest::filesBelow(out).size(), 10u);
    EXPECT_TRUE(Enabled(dialog.get(), A::kStart));
}

TEST_F(AutoSaveDialogTest, StatusTextsAndCloseWithARecordInHand)
{
    UserCheck(0, 0, true);
    // Shut before Start, so that not even the first record gets through.
    sink->Open(false);
    Click(dialog.get(), A::kStart);
    ASSERT_TRUE(Pump([&] { return sink->Waiting(); }));  // record 1 at the disk
    ChannelAutoSaveInfo& state = systems[0]->GetChannelAt(0)->GetAutoSaveInfo();
    // Record 1 is still held at the gate while the channel has gone on to the next one, so the
    // status already speaks of record 2.
    ASSERT_TRUE(Pump([&] { return Text(page, A::kStatus) == "Ch 01 Saving record 2..."; }))
        << Text(page, A::kStatus).toStdString();
    struct Case {
        std::int32_t status;
        const char* text;
    };
    for (const Case c : {Case{1, "Ch 01 Pausing before record 2..."}, Case{2, "Ch 01 Waiting for trigger # 2..."},
                         Case{3, "Ch 01 Saving record 2..."}}) {
        // The three statuses are posted by hand, since a live run may pass through them too fast
        // to be seen. The number stays 2 because the shut gate keeps the run where it is. The text
        // follows by way of the event loop, hence the Pump.
        state.PostStatus(c.status);
        EXPECT_TRUE(Pump([&] { return Text(page, A::kStatus) == c.text; })) << c.text;
    }

    // Close: the run stops, the record in hand is written, then the dialog ends.
    bool finished = false;
    // Close does not end the dialog at once, so its finished signal is recorded and looked at
    // twice: not yet sent while the gate is shut, sent after it opens.
    QObject::connect(dialog.get(), &QDialog::finished, [&](int) { finished = true; });
    Click(dialog.get(), A::kClose);
    EXPECT_EQ(Text(page, A::kStatus), "Finishing AutoSave files...");
    EXPECT_FALSE(Enabled(dialog.get(), A::kStart));
    EXPECT_FALSE(Enabled(dialog.get(), A::kClose));
    EXPECT_FALSE(finished);
    sink->Open(true);
    ASSERT_TRUE(Pump([&] { return finished; }));
    // The one file is record 1, which was in hand at Close; record 2, already named in the status,
    // is not written.
    EXPECT_EQ(qxtest::filesBelow(out).size(), 1u);
    EXPECT_FALSE(Continuous(0));
}

TEST_F(AutoSaveDialogTest, BothChannelsNamedCh01AreRefused)
{
    UserCheck(0, 0, true);
    UserCheck(1, 0, true);
    qxtest::messages().expect(qx::IDOK, "would write the same AutoSave series");
    Click(dialog.get(), A::kStart);
    // An ASSERT, because the next line reads the first message. Its text must name system and
    // channel, as "Ch 01" alone would not tell the two apart.
    ASSERT_EQ(qxtest::messages().shown().size(), 1u);
    const QString text = qxtest::messages().shown()[0].text;
    EXPECT_TRUE(text.contains(QString::fromStdString(systems[0]->GetSystemName() + " Ch 01")));
    EXPECT_TRUE(text.contains(QString::fromStdString(systems[1]->GetSystemName() + " Ch 01")));
    EXPECT_FALSE(page->IsRunning());
    EXPECT_TRUE(qxtest::filesBelow(out).empty());
    EXPECT_FALSE(Continuous(0));
}

TEST_F(AutoSaveDialogTest, AFolderThatCannotBeMadeStartsNothing)
{
    // A plain file stands where the path asks for a folder, so the folder cannot be made. It is
    // also the one file counted at the end.
    std::ofstream(out / "afile") << "x";
    UserCheck(0, 0, true);
    SetText(A::kPath, QString::fromStdString((out / "afile").string()));
    qxtest::messages().expect(qx::IDOK, "A non-existing directory was specified");
    qx::ui::sendCommand(dialog.get(), A::kStart, qx::ui::BN_CLICKED);
    EXPECT_FALSE(page->IsRunning());
    EXPECT_FALSE(Continuous(0));
    EXPECT_TRUE(Enabled(dialog.get(), A::kStart));
    EXPECT_EQ(qxtest::filesBelow(out).size(), 1u);
}

TEST_F(AutoSaveDialogTest, AFullDiskStopsTheRunWithOneMessage)
{
    // Without the gated sink the records go through the atomic file writes, where the hook below
    // can make one fail.
    QxAutoSaveWriter::SetFileSink(nullptr);
    ChannelAutoSaveInfo& ch02 = systems[0]->GetChannelAt(1)->GetAutoSaveInfo();
    // Atomic, because the hook runs on writer threads and two channels save at the same time.
    std::atomic<bool> failed{false};
    qx::setAtomicWriteErrorHookForTests([&](const fs::path& p, qx::AtomicWriteStep step) {
        // An error is injected at the write step alone; 0 lets every other step go ahead.
        if (step != qx::AtomicWriteStep::Write)
            return 0;
        const std::string name = p.filename().string();
        if (name == "AS_CH01-03.sig" && !failed.exchange(true))
            return ENOSPC;
        // The failure stops the run from the user-interface thread, which a
        // loaded machine may keep waiting for as long as Ch 02 takes to
        // finish its series: its records after the failure wait for the stop.
        if (failed.load() && name.rfind("AS_CH02", 0) == 0) {
            // The wait is bounded, so a stop that never comes shows up as a failed check and not
            // as a hang.
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (ch02.IsRunning() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(1ms);
        }
        return 0;
    });
    UserCheck(0, 0, true);
    UserCheck(0, 1, true);  // Ch 02 runs beside it and is stopped with it
    // 50 records give two-digit numbers, hence the name "AS_CH01-03.sig" for the third record in
    // the hook and in the expected message.
    SetText(A::kRecords, "50");
    qxtest::messages().expect(qx::IDOK, "AS_CH01-03.sig");
    Click(dialog.get(), A::kStart);
    ASSERT_TRUE(Pump([&] { return !page->IsRunning(); }));
    qx::setAtomicWriteErrorHookForTests(nullptr);
    ASSERT_EQ(qxtest::messages().shown().size(), 1u);
    const QString text = qxtest::messages().shown()[0].text;
    EXPECT_TRUE(text.contains("No space left on device")) << text.toStdString();
    // Records 1 and 2 were written before the third one failed.
    EXPECT_TRUE(text.contains("Ch 01: 2")) << text.toStdString();
    const qsizetype at = text.indexOf("Ch 02: ");
    ASSERT_GE(at, 0) << text.toStdString();
    // Skips the seven characters of "Ch 02: " and reads to the end of that line, so "Ch 02: 4"
    // gives 4. How far Ch 02 gets depends on timing, so the count is read from the message and
    // compared with the files on disk.
    const std::size_t ch02Files = text.mid(at + 7).section('\n', 0, 0).toUInt();
    EXPECT_EQ(Text(page, A::kStatus), "AutoSave stopped: a file could not be written.");
    EXPECT_FALSE(Continuous(0));
    EXPECT_FALSE(systems[0]->GetChannelAt(1)->GetAutoSaveInfo().IsBusy());
    // Fewer than the 50 asked for: Ch 02 was stopped along with Ch 01 and did not run to its end.
    EXPECT_LT(ch02Files, 50u);
    // Ch 01's two files and every file Ch 02 reported; no partial file.
    EXPECT_EQ(qxtest::filesBelow(out).size(), 2u + ch02Files);
}

TEST_F(AutoSaveDialogTest, RecordsAreLimitedByTheNamingMode)
{
    // Setting the box does not tell the page about it; the BN_CLICKED sent next does. Both steps
    // are needed for each change of the naming mode.
    qx::ui::setItemCheck(page, A::kLongNames, 0);
    qx::ui::sendCommand(page, A::kLongNames, qx::ui::BN_CLICKED);
    SetText(A::kRecords, "10001");
    // The limit is applied when the field loses the focus: without long names 10001 becomes 10000,
    // with one beep. With long names the same number stays.
    qx::ui::notifyCommand(qxtest::control(page, A::kRecords), qx::ui::EN_KILLFOCUS);
    EXPECT_EQ(Text(page, A::kRecords), "10000");
    EXPECT_EQ(qxtest::messages().beeps(), 1);
    qx::ui::setItemCheck(page, A::kLongNames, 1);
    qx::ui::sendCommand(page, A::kLongNames, qx::ui::BN_CLICKED);
    SetText(A::kRecords, "10001");
    qx::ui::notifyCommand(qxtest::control(page, A::kRecords), qx::ui::EN_KILLFOCUS);
    EXPECT_EQ(Text(page, A::kRecords), "10001");

    // A loaded 20000 stays with long names.
    QxCompositeSettingValue c(QxAutoSaveKey::kRoot, nullptr);
    auto* records = new QxUIntSettingValue(QxAutoSaveKey::kRecords, &c, 0);
    records->SetValue(std::uint32_t(20000));
    records->MarkLoaded();
    // The long names box is still checked from the step above, so 20000 is not cut to 10000.
    page->LoadFromSettings(&c);
    EXPECT_EQ(Text(page, A::kRecords), "20000");
}

// The size is records times the sum over the channels of 512 bytes plus samples times records per
// capture times bytes per sample, a sample taking 1, 2 or 4 bytes. With 3 records of 100 samples,
// 4 per capture, at 16 bits: 3 * (512 + 100 * 4 * 2) = 3936. In the last case 2^31 records of more
// than 2^62 bytes pass 64 bits, and the result must stay at the maximum and not wrap around.
TEST(AutoSaveRequiredSpace, BytesPerChannelAndRecordSaturating)
{
    struct Case {
        const char* what;
        std::int64_t records;
        std::vector<QxAutoSaveChannelSize> channels;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"8-bit samples", 2, {{1000, 1, 8, 1.0}}, 2 * (512 + 1000)},
        {"12-bit samples take two bytes", 2, {{1000, 1, 12, 1.0}}, 2 * (512 + 2000)},
        {"24-bit samples take four", 1, {{1000, 1, 24, 1.0}}, 512 + 4000},
        {"records per capture", 3, {{100, 4, 16, 1.0}}, 3 * (512 + 800)},
        {"several channels", 1, {{100, 1, 8, 1.0}, {100, 1, 16, 1.0}}, 512 + 100 + 512 + 200},
        {"the card's whole depth", 1, {{1 << 26, 1, 12, 1.0}}, 512 + (std::uint64_t(1) << 27)},
        {"2^31 records saturate", std::int64_t(1) << 31, {{1 << 30, 1 << 30, 24, 1.0}}, UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QxAutoSaveRequiredBytes(c.records, c.channels), c.bytes) << c.what;
}

// Evaluate makes two passes. The first saves one record and times it; the second saves as many as
// fill about 1120 ms at that pace, and its time divided by its records is the cycle time shown.
// Trigger timeout and continuous mode are changed for the run and must be back afterwards, also
// when Close cuts it short.
TEST_F(AutoSaveDialogTest, TheTimingRunUsesAPrivateFolderAndTheClock)
{
    // Kept for comparison, as the timing run sets the timeout to 0 while it lasts.
    const std::int32_t timeout = cards[0]->GetTriggerTimeout();
    UserCheck(0, 0, true);
    sink->Open(false);  // files go through one by one as the test lets them
    qx::ui::sendCommand(page, A::kEvaluate, qx::ui::BN_CLICKED);
    ASSERT_EQ(page->TimingPass(), QxDlgChannelAutosave::Timing::First);
    EXPECT_EQ(cards[0]->GetTriggerTimeout(), 0);
    EXPECT_TRUE(Continuous(0));
    const std::string first = page->TimingFolder();
    // The clock moves while the gate still holds the record, so the first pass measures exactly 56
    // ms.
    qxtest::clock().advance(56);  // one save cycle: 56 ms
    sink->Let(1);
    // The page must have reached the second pass and be running again before the record count of
    // that pass is read.
    ASSERT_TRUE(Pump([&] { return page->TimingPass() == QxDlgChannelAutosave::Timing::Second && page->IsRunning(); }));
    EXPECT_EQ(systems[0]->GetChannelAt(0)->GetAutoSaveInfo().GetRecords(), 20);  // ceil(1120 / 56)
    const std::string second = page->TimingFolder();
    EXPECT_FALSE(fs::exists(first));
    // 100 ms over the 20 records of the second pass give the 5 ms shown below.
    qxtest::clock().advance(100);
    sink->Open(true);
    ASSERT_TRUE(Pump([&] { return page->TimingPass() == QxDlgChannelAutosave::Timing::None; }));
    EXPECT_EQ(Text(page, A::kCycleTime), "5 ms");
    EXPECT_TRUE(Text(page, A::kStatus).startsWith("Done "));
    EXPECT_EQ(cards[0]->GetTriggerTimeout(), timeout);
    EXPECT_FALSE(Continuous(0));
    // One record from the first pass and 20 from the second.
    ASSERT_EQ(sink->Targets().size(), 21u);
    for (const std::string& target : sink->Targets())
        EXPECT_TRUE(target.rfind(first, 0) == 0 || target.rfind(second, 0) == 0) << target;
    // The second folder may go a little after the pass has ended, so its removal is waited for.
    EXPECT_TRUE(Pump([&] { return !fs::exists(second); }));
    EXPECT_TRUE(qxtest::filesBelow(out).empty());  // Path untouched

    // A pass that took no time on the clock counts one millisecond.
    sink->Open(false);
    qx::ui::sendCommand(page, A::kEvaluate, qx::ui::BN_CLICKED);
    sink->Let(1);
    ASSERT_TRUE(Pump([&] { return page->TimingPass() == QxDlgChannelAutosave::Timing::Second && page->IsRunning(); }));
    // 0 ms is taken as 1 ms, which avoids a division by zero: 1120 / 1 = 1120 records.
    EXPECT_EQ(systems[0]->GetChannelAt(0)->GetAutoSaveInfo().GetRecords(), 1120);
    bool finished = false;
    QObject::connect(dialog.get(), &QDialog::finished, [&](int) { finished = true; });
    // Close comes while the gate is shut and the second pass is under way; opening the gate
    // afterwards lets the record in hand finish and the dialog end.
    qx::ui::sendCommand(dialog.get(), A::kClose, qx::ui::BN_CLICKED);
    sink->Open(true);
    ASSERT_TRUE(Pump([&] { return finished; }));
    EXPECT_EQ(cards[0]->GetTriggerTimeout(), timeout);
    EXPECT_FALSE(Continuous(0));
}

TEST_F(AutoSaveDialogTest, ControlFilesKeepTheParameters)
{
    // Checked in the second system on purpose: loading checks the channel at the same place in the
    // active system, so the file does not bind the setup to the system it was saved from.
    UserCheck(1, 1, true);
    SetText(A::kPrefix, "XY");
    SetText(A::kRecords, "77");
    const fs::path file = qxtest::freshDir("asf") / "run.asf";
    qxtest::dialogs().expectSave(QString::fromStdString(file.string()));
    Click(dialog.get(), A::kSaveSetup);
    ASSERT_TRUE(fs::exists(file));

    // Everything saved is changed first, so that the values seen after loading can have come from
    // the file alone.
    UserCheck(1, 1, false);
    SetText(A::kPrefix, "AS");
    SetText(A::kRecords, "4");
    qxtest::dialogs().expectOpen({QString::fromStdString(file.string())});
    Click(dialog.get(), A::kLoadSetup);
    EXPECT_EQ(Text(page, A::kPrefix), "XY");
    EXPECT_EQ(Text(page, A::kRecords), "77");
    EXPECT_EQ(dialog->CheckedChannels(), std::vector<QxChannel*>{systems[0]->GetChannelAt(1)});  // the active system's
    EXPECT_TRUE(Enabled(dialog.get(), A::kStart));

    // A file whose prefix or directory prefix climbs out of the folder is
    // refused as a whole.
    const QString directoryPrefix = Text(page, A::kDirectoryPrefix);
    // Each bad entry is tried by itself, next to a valid Records=9. That 77 stays shows that no
    // part of a refused file is taken over.
    for (const char* line : {"Prefix=../x", "DirectoryPrefix=../x"}) {
        SCOPED_TRACE(line);
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the dialog reads it.
        std::ofstream(file, std::ios::trunc) << "[AutoSave]\r\n" << line << "\r\nRecords=9\r\n";
        qxtest::dialogs().expectOpen({QString::fromStdString(file.string())});
        qxtest::messages().expect(qx::IDOK, "not a single file name");
        Click(dialog.get(), A::kLoadSetup);
        EXPECT_EQ(Text(page, A::kPrefix), "XY");
        EXPECT_EQ(Text(page, A::kRecords), "77");
        EXPECT_EQ(Text(page, A::kDirectoryPrefix), directoryPrefix);
    }
}
