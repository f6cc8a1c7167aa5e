// The main window's commands on the demo program: every command of the
// main menu and the main tool bar reaches a handler or is disabled by its
// rule, for a card system and for a generator system; and the user's roads
// through some of them end to end: AutoSave Setup with a short run played
// back, Save Channel right after the start, of the visible window and
// again after No to replacing a file, Ctrl+S again after a save, Send To
// from a channel's menu, and Split File Save cancelled in its wait window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimeEdit>
#include <QToolBar>
#include <QTreeWidget>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/multifile.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/res/images.h"
#include "app/res/resource_ids.h"
#include "app/ui/dialogs/autosavedlg.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/ui/newdialog/newplayback.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/paths/paths.h"
#include "platform/ui/actions.h"
#include "platform/ui/command.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/popupmenu.h"
#include "tests/app/model/support/signal_file.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/ended_process.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"
#include "tests/support/waits.h"

namespace fs = std::filesystem;

namespace {

using qxtest::click;
using qxtest::expectModal;
using qxtest::spinUntil;

void collect(const QList<QAction*>& actions, std::vector<std::uint32_t>& out)
{
    for (QAction* a : actions) {
        if (a->menu())
            collect(a->menu()->actions(), out);
        else if (const std::uint32_t id = qx::ui::actionCommandId(a))
            out.push_back(id);
    }
}

// The commands of the main menu and the main tool bar, each once.
std::vector<std::uint32_t> frameCommands(QxMainFrame& frame)
{
    std::vector<std::uint32_t> all;
    collect(frame.menuBar()->actions(), all);
    if (auto* bar = frame.findChild<QToolBar*>(QStringLiteral("MAINFRAME")))
        collect(bar->actions(), all);
    std::vector<std::uint32_t> out;
    std::set<std::uint32_t> seen;
    for (std::uint32_t id : all)
        if (seen.insert(id).second)
            out.push_back(id);
    return out;
}

QxDisplay* displayOf(QxMainFrame& frame, QxSystem* system, qx::ui::ChildFrame** childFrame = nullptr)
{
    for (qx::ui::ChildFrame* f : frame.frames())
        if (auto* d = dynamic_cast<QxDisplay*>(f->viewWidget()); d && d->GetSystem() == system) {
            if (childFrame)
                *childFrame = f;
            return d;
        }
    return nullptr;
}

// The samples of a signal file, through the signal-buffer library.
std::vector<std::int32_t> fileCodes(const fs::path& file)
{
    qx::ComPtr<ITarnBuffer> buffer;
    std::vector<std::int32_t> out;
    if (FAILED(CoCreateInstance(CLSID_TarnBuffer, nullptr, 1, IID_ITarnBuffer, buffer.putVoid())) ||
        FAILED(buffer->Load(qx::Bstr::fromUtf8(file.string()).get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff)))
        return out;
    std::intptr_t base = 0;
    LONG size = 0;
    buffer->get_BaseData(&base);
    buffer->get_Size(&size);
    if (base)
        out.assign(reinterpret_cast<const std::int32_t*>(base), reinterpret_cast<const std::int32_t*>(base) + size);
    return out;
}

// The shape and comment of a signal file, through the signal-buffer library.
struct SavedSignal {
    std::int32_t records = 0;
    std::int32_t samples = 0;  // per record
    std::string comment;
};

SavedSignal savedSignal(const fs::path& file)
{
    qx::ComPtr<ITarnBuffer> buffer;
    SavedSignal out;
    if (FAILED(CoCreateInstance(CLSID_TarnBuffer, nullptr, 1, IID_ITarnBuffer, buffer.putVoid())) ||
        FAILED(buffer->Load(qx::Bstr::fromUtf8(file.string()).get(), 0, 0x7fffffff, 0x7fffffff, 0x7fffffff)))
        return out;
    LONG records = 0, size = 0;
    buffer->get_Records(&records);
    buffer->get_Size(&size);
    qx::Bstr comment;
    buffer->get_Comment(comment.out());
    out.records = records;
    out.samples = size;
    out.comment = comment.utf8();
    return out;
}

std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

std::vector<std::int32_t> channelCodes(QxChannel& channel, std::int32_t record, std::size_t count)
{
    std::vector<std::int32_t> out;
    const QxBufferBracket bracket(&channel, kQxLockShared, qxtest::kWatchdog);
    for (std::size_t i = 0; bracket && i < count; ++i) {
        std::int32_t code = 0;
        if (channel.GetSample(record, static_cast<std::int32_t>(i), code) != 0)
            break;
        out.push_back(code);
    }
    return out;
}

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Each command of the main menu and the main tool bar, with the card
// system's display active and then the generator system's: a target on the
// route serves it, or its rule disables it (a command nobody serves is
// never left to the default). In these two systems every command is served
// and the rules decide the rest (AutoSave Setup: enabled for the card
// system only); the SuperRes bits list, a control of its own, follows the
// SuperRes switch.
TEST(CommandTable, EveryMenuAndToolBarCommandIsServedOrDisabledByItsRule)
{
    qxtest::guiApp();
    qxtest::DemoApp demo({"-demo", "-generator"});
    ASSERT_TRUE(demo.Started());
    QxMainFrame& frame = *demo.Frame();
    const std::vector<std::uint32_t> commands = frameCommands(frame);
    ASSERT_GT(commands.size(), 50u);
    for (QxSystem* system : {demo.System(), demo.GeneratorSystem()}) {
        ASSERT_NE(system, nullptr);
        const bool generator = system->GetGenCard() != nullptr;
        SCOPED_TRACE(generator ? "generator system" : "card system");
        qx::ui::ChildFrame* child = nullptr;
        ASSERT_NE(displayOf(frame, system, &child), nullptr);
        frame.activateFrame(child);
        const std::vector<qx::ui::CmdTarget*> route = frame.route();
        for (const std::uint32_t id : commands) {
            qx::ui::RecordingCmdUI ui(id);
            const qx::ui::UpdateRule rule = qx::ui::routeUpdate(route, ui);
            const bool served = qx::ui::routeHasCommand(route, id);
            // The SuperRes bits list is a control: its rule is its state.
            if (id != kCmdSuperResBits) {
                EXPECT_TRUE(served) << "command " << id << " has no handler";
            }
            EXPECT_TRUE(served || (rule == qx::ui::UpdateRule::Handler && !ui.enabled))
                << "command " << id << " is neither served nor disabled by its rule";
        }
        qx::ui::RecordingCmdUI autoSave(kCmdAutoSaveSetup);
        qx::ui::routeUpdate(route, autoSave);
        EXPECT_EQ(autoSave.enabled, !generator);
    }

    // The SuperRes bits list of the card system.
    qx::ui::ChildFrame* child = nullptr;
    ASSERT_NE(displayOf(frame, demo.System(), &child), nullptr);
    frame.activateFrame(child);
    QComboBox* bits = frame.SuperResCombo();
    for (const bool on : {true, false}) {
        ASSERT_TRUE(frame.routeMainCommand(kCmdSuperRes));
        frame.actions().updateCommandUI();
        EXPECT_EQ(bits->isEnabled(), on);
        EXPECT_EQ(frame.actions().action(kCmdSuperRes)->isChecked(), on);
    }
}

// A generator system without any waveform (as "-advdemo -generator"
// starts it) lists only "All" in Save Channel (Ctrl+S with its display
// active): a name and Return write no file, and the user is told why.
class GeneratorSystemSave : public qxtest::GuiTest {};

TEST_F(GeneratorSystemSave, AllWithoutChannelsSaysThereIsNoDataToSave)
{
    namespace S = QxSaveSignalIds;
    qxtest::DemoApp demo({"-advdemo", "-generator"});
    ASSERT_TRUE(demo.Started());
    QxSystem* generator = demo.GeneratorSystem();
    ASSERT_NE(generator, nullptr);
    QxMainFrame& frame = *demo.Frame();
    ASSERT_TRUE(frame.ActivateSystemDisplay(generator->GetSystemName()));
    frame.activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &frame; }));

    const fs::path dir = qxtest::freshDir("commands_generator_all");
    QStringList listed;
    expectModal([&](QDialog& d) {
        auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
        auto* channels = qx::ui::item<QComboBox>(&save, S::kChannel);
        for (int i = 0; i < channels->count(); ++i)
            listed << channels->itemText(i);
        save.fileDialog()->selectFile(QString::fromStdString((dir / "waves.sig").string()));
        static_cast<QDialog*>(save.fileDialog())->accept();
    });
    qxtest::messages().expect(qx::IDOK, "Sorry, there is no data to save.");
    QTest::keyClick(&frame, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    EXPECT_EQ(listed, QStringList{"All"});
    EXPECT_TRUE(qxtest::filesBelow(dir).empty());
}

namespace {

class CommandsEndToEnd : public qxtest::DemoTest {
protected:
    QxMainFrame& frame() { return *demo().Frame(); }
    QxSystem& system() { return *demo().System(); }
    // Stops the start-up's capture: the data stay as they are.
    void Stop()
    {
        ASSERT_TRUE(demo().FirstCaptureShown());
        ASSERT_TRUE(frame().routeMainCommand(kCmdStop));
        ASSERT_TRUE(demo().WaitIdle());
    }
};

}  // namespace

// Capture > AutoSave Setup opens the AutoSave dialog; a run of three records
// of Ch 01 writes its numbered files, Save Setup its control file; Tools >
// AutoSave play back lists the series, makes its playback channel, and the
// record player plays it to its last record.
TEST_F(CommandsEndToEnd, AutoSaveSetupRunsAndItsSeriesPlaysBack)
{
    namespace A = QxAutoSaveIds;
    constexpr int kRecords = 3;
    const fs::path out = qxtest::freshDir("commands_autosave");
    const fs::path control = out / "run.asf";
    QxApp().autoSavePath = out.string();
    Stop();

    bool opened = false;
    expectModal([&](QDialog& d) {
        auto* dialog = dynamic_cast<QxAutoSaveDialog*>(&d);
        ASSERT_NE(dialog, nullptr);
        opened = true;
        QxDlgChannelAutosave* page = dialog->Page();
        for (QTreeWidgetItem* item : dialog->Tree()->ChannelItems())
            if (item->text(0) == "Ch 01")
                item->setCheckState(0, Qt::Checked);
        ASSERT_EQ(dialog->Tree()->GetCheckedCount(), 1);
        qx::ui::setItemText(page, A::kRecords, QString::number(kRecords));
        click(dialog, A::kStart);
        ASSERT_TRUE(spinUntil([&] { return !page->IsRunning(); }, 60000));
        EXPECT_TRUE(qx::ui::itemText(page, A::kStatus).startsWith("Done "))
            << qx::ui::itemText(page, A::kStatus).toStdString();
        qxtest::dialogs().expectSave(QString::fromStdString(control.string()));
        click(dialog, A::kSaveSetup);
        click(dialog, A::kClose);
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdAutoSaveSetup));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(demo().WaitIdle());

    std::vector<fs::path> series;
    for (const fs::path& f : qxtest::filesBelow(out))
        if (f.extension() == ".sig")
            series.push_back(f);
    ASSERT_EQ(series.size(), std::size_t{kRecords});
    for (int r = 1; r <= kRecords; ++r)
        EXPECT_TRUE(
            series[static_cast<std::size_t>(r - 1)].filename().string().ends_with("-" + std::to_string(r) + ".sig"))
            << series[static_cast<std::size_t>(r - 1)];
    const std::string asf = readAll(control);
    EXPECT_NE(asf.find("Channels=Ch 01"), std::string::npos) << asf;
    EXPECT_NE(asf.find("Records=3"), std::string::npos) << asf;

    // Play back.
    const std::int32_t before = system().GetChannelCount();
    expectModal([&](QDialog& d) {
        auto* dialog = dynamic_cast<QxDialogNew*>(&d);
        ASSERT_NE(dialog, nullptr);
        QWidget* page = dialog->ChannelPage()->KindPage(QxNewKind::kAutoSave);
        ASSERT_NE(page, nullptr);
        auto* list = qx::ui::item<qx::ui::ListView>(page, QxNewPlaybackIds::kList);
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->text(2), QString::number(kRecords));
        click(&d, qx::IDOK);
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdAutoSavePlayback));
    ASSERT_EQ(system().GetChannelCount(), before + 1);
    QxChannel* playback = system().GetChannelAt(before);
    ASSERT_EQ(playback->GetAvailableRecordCount(), kRecords);
    QxTrace* trace = demo().Display()->FindTrace(playback);
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(trace->GetCurrentRecord(), 0);

    // The player steps on the program's clock, one record per delay.
    ASSERT_TRUE(frame().routeMainCommand(kCmdRunPlayer));
    ASSERT_TRUE(demo().Display()->Player().IsRunning());
    ASSERT_TRUE(spinUntil(
        [&] {
            qxtest::clock().advance(2000);
            return trace->GetCurrentRecord() == kRecords - 1 && !demo().Display()->Player().IsRunning();
        },
        20000));
    const std::vector<std::int32_t> last = fileCodes(series.back());
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(channelCodes(*playback, kRecords - 1, last.size()), last);
}

// What Apply took stays with the system: the AutoSave dialog opened again
// shows it (folder, prefix, records, delay, files per folder, a named
// directory prefix, the naming mode, the checked channel), Save Setup
// writes it, and Load Setup of that file gives it back after changes.
TEST_F(CommandsEndToEnd, AutoSaveSetupReopensWithWhatWasApplied)
{
    namespace A = QxAutoSaveIds;
    const fs::path out = qxtest::freshDir("commands_autosave_apply");
    const fs::path folder = out / "new folder";
    const fs::path control = out / "applied.asf";
    QxApp().autoSavePath = out.string();
    Stop();

    const auto checkedNames = [](QxAutoSaveDialog& dialog) {
        QStringList names;
        for (QTreeWidgetItem* item : dialog.Tree()->ChannelItems())
            if (item->checkState(0) == Qt::Checked)
                names << item->text(0);
        return names;
    };
    const auto delay = [](QxDlgChannelAutosave* page) { return qx::ui::item<QTimeEdit>(page, A::kDelay)->time(); };
    // What the page shows of the applied settings.
    const auto expectApplied = [&](QxAutoSaveDialog& dialog, const char* when) {
        SCOPED_TRACE(when);
        QxDlgChannelAutosave* page = dialog.Page();
        EXPECT_EQ(qx::ui::itemText(page, A::kPath), QString::fromStdString(folder.string()));
        EXPECT_EQ(qx::ui::itemText(page, A::kPrefix), "ZQ");
        EXPECT_EQ(qx::ui::itemText(page, A::kRecords), "6");
        EXPECT_EQ(delay(page), QTime(0, 1, 5));
        EXPECT_EQ(qx::ui::itemText(page, A::kPerFolder), "250");
        EXPECT_EQ(qx::ui::itemText(page, A::kDirectoryPrefix), "RUN7");
        EXPECT_EQ(qx::ui::itemCheck(page, A::kLongNames), 0);
        EXPECT_EQ(checkedNames(dialog), QStringList{"Ch 02"});
        EXPECT_EQ(qx::ui::itemText(page, A::kFirstFile), "ZQ000002.sig");
        EXPECT_TRUE(qxtest::control(&dialog, A::kStart)->isEnabled());
    };

    bool applied = false;
    expectModal([&](QDialog& d) {
        auto& dialog = dynamic_cast<QxAutoSaveDialog&>(d);
        QxDlgChannelAutosave* page = dialog.Page();
        for (QTreeWidgetItem* item : dialog.Tree()->ChannelItems())
            if (item->text(0) == "Ch 02")
                item->setCheckState(0, Qt::Checked);
        ASSERT_EQ(checkedNames(dialog), QStringList{"Ch 02"});
        qx::ui::setItemText(page, A::kPath, QString::fromStdString(folder.string()));
        qx::ui::setItemText(page, A::kPrefix, "ZQ");
        qx::ui::setItemText(page, A::kRecords, "6");
        qx::ui::item<QTimeEdit>(page, A::kDelay)->setTime(QTime(0, 1, 5));
        qx::ui::setItemText(page, A::kPerFolder, "250");
        qx::ui::setItemText(page, A::kDirectoryPrefix, "RUN7");
        ASSERT_EQ(qx::ui::itemCheck(page, A::kLongNames), 1);
        click(page, A::kLongNames);  // 8.3 names
        click(&dialog, A::kApply);
        applied = fs::is_directory(folder);
        click(&dialog, A::kClose);
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdAutoSaveSetup));
    ASSERT_TRUE(applied);

    bool reopened = false;
    expectModal([&](QDialog& d) {
        auto& dialog = dynamic_cast<QxAutoSaveDialog&>(d);
        QxDlgChannelAutosave* page = dialog.Page();
        reopened = true;
        expectApplied(dialog, "opened again");
        qxtest::dialogs().expectSave(QString::fromStdString(control.string()));
        click(&dialog, A::kSaveSetup);

        // Everything changed, then the setup loaded again.
        for (QTreeWidgetItem* item : dialog.Tree()->ChannelItems())
            item->setCheckState(0, item->text(0) == "Ch 01" ? Qt::Checked : Qt::Unchecked);
        qx::ui::setItemText(page, A::kPath, QString::fromStdString(out.string()));
        qx::ui::setItemText(page, A::kPrefix, "AB");
        qx::ui::setItemText(page, A::kRecords, "3");
        qx::ui::item<QTimeEdit>(page, A::kDelay)->setTime(QTime(0, 0, 0));
        click(page, A::kLongNames);
        qx::ui::setItemText(page, A::kPerFolder, "10");
        qx::ui::setItemText(page, A::kDirectoryPrefix, "OTHER");
        qxtest::dialogs().expectOpen({QString::fromStdString(control.string())});
        click(&dialog, A::kLoadSetup);
        expectApplied(dialog, "setup loaded");
        click(&dialog, A::kClose);
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdAutoSaveSetup));
    ASSERT_TRUE(reopened);
    const std::string asf = readAll(control);
    EXPECT_NE(asf.find("Channels=Ch 02"), std::string::npos) << asf;
    EXPECT_NE(asf.find("Prefix=ZQ"), std::string::npos) << asf;
}

// Right after the start no channel is selected: Save Channel opens its
// dialog with the display's first channel preselected, says so, and the
// file it writes loads back with the same samples.
TEST_F(CommandsEndToEnd, SaveChannelRightAfterTheStartWritesTheFirstShownChannel)
{
    namespace S = QxSaveSignalIds;
    Stop();
    ASSERT_EQ(system().GetSelectedChannel(), nullptr);
    const fs::path file = qxtest::freshDir("commands_save") / "first.sig";
    QString chosen;
    expectModal([&](QDialog& d) {
        auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
        chosen = qx::ui::item<QComboBox>(&save, S::kChannel)->currentText();
        EXPECT_FALSE(qx::ui::item(&save, S::kNote)->isHidden());
        EXPECT_TRUE(qx::ui::itemText(&save, S::kNote).contains(chosen))
            << qx::ui::itemText(&save, S::kNote).toStdString();
        save.fileDialog()->selectFile(QString::fromStdString(file.string()));
        static_cast<QDialog*>(save.fileDialog())->accept();
    });
    // The file is written by the wait window's job.
    qxtest::expectModalEndingItself([](QDialog& wait) { EXPECT_EQ(wait.windowTitle(), "Save Channel to File"); });
    ASSERT_TRUE(frame().routeMainCommand(kCmdSaveChannel));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    QxChannel* saved = system().GetSelectedChannel();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(chosen.toStdString(), saved->GetDisplayName(false));
    ASSERT_TRUE(fs::exists(file));

    // Load Channel reads it back as a file channel with the same samples.
    const std::int32_t before = system().GetChannelCount();
    expectModal([&](QDialog& d) {
        auto& open = dynamic_cast<QxSigOpenDialog&>(d);
        open.fileDialog()->selectFile(QString::fromStdString(file.string()));
        static_cast<QDialog*>(open.fileDialog())->accept();
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdLoadChannel));
    ASSERT_EQ(system().GetChannelCount(), before + 1);
    QxChannel* loaded = system().GetChannelAt(before);
    const std::size_t n = static_cast<std::size_t>(saved->GetShape(qxtest::kWatchdog).samplesPerRecord);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(loaded->GetShape(qxtest::kWatchdog).samplesPerRecord, saved->GetShape().samplesPerRecord);
    EXPECT_EQ(channelCodes(*loaded, 0, n), channelCodes(*saved, 0, n));
}

// Ctrl+S, the file written in the wait window, and Ctrl+S again: once the
// modal windows have closed, the main window is the active one again with
// the focus where it was (the desktop may leave no window active after one
// that came and went within a moment), so the shortcut reaches Save Channel.
TEST_F(CommandsEndToEnd, AfterASaveTheMainWindowIsActiveAgainAndCtrlSReachesSaveChannel)
{
    namespace S = QxSaveSignalIds;
    Stop();
    QWidget* main = &frame();
    QWidget* focus = demo().Display();
    main->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == main; }));
    focus->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), focus);

    const fs::path file = qxtest::freshDir("commands_activation") / "saved.sig";
    expectModal([&](QDialog& d) {
        auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
        qxtest::select(&save, S::kChannel, qx::ui::item<QComboBox>(&save, S::kChannel)->findText("Ch 01"));
        save.fileDialog()->selectFile(QString::fromStdString(file.string()));
        static_cast<QDialog*>(save.fileDialog())->accept();
    });
    qxtest::expectModalEndingItself([](QDialog& wait) { EXPECT_EQ(wait.windowTitle(), "Save Channel to File"); });
    QTest::keyClick(main, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    ASSERT_TRUE(fs::exists(file));
    // Both the program's active window and the window the platform gives
    // the keyboard to.
    EXPECT_TRUE(spinUntil([&] {
        return QApplication::activeWindow() == main && QGuiApplication::focusWindow() == main->windowHandle();
    })) << "no window of the program is active after the save";
    EXPECT_EQ(QApplication::focusWidget(), focus);

    bool asked = false;
    expectModal([&](QDialog& d) {
        asked = true;
        static_cast<QDialog*>(dynamic_cast<QxSaveSignalDlg&>(d).fileDialog())->reject();
    });
    QTest::keyClick(main, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(asked) << "Ctrl+S did not reach Save Channel";
}

// Save Channel (Ctrl+S) over an existing file: No leaves every byte and
// writes nothing; Yes replaces it, the file written by the wait window's
// job while the user-interface thread runs no event; a read-only file is
// refused with its name and the reason, before any question.
TEST_F(CommandsEndToEnd, SaveChannelReplacesAFileOnlyAfterTheUsersYes)
{
    namespace S = QxSaveSignalIds;
    Stop();
    const fs::path victim = qxtest::freshDir("commands_replace") / "victim.sig";
    std::ofstream(victim, std::ios::binary) << "the user's earlier file";
    const std::string earlier = readAll(victim);
    const auto chooseVictim = [&] {
        expectModal([&](QDialog& d) {
            auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
            qxtest::select(&save, S::kChannel, qx::ui::item<QComboBox>(&save, S::kChannel)->findText("Ch 01"));
            save.fileDialog()->selectFile(QString::fromStdString(victim.string()));
            static_cast<QDialog*>(save.fileDialog())->accept();
        });
    };

    chooseVictim();
    qxtest::messages().expect(qx::IDNO, "victim.sig already exists.\nDo you want to replace it?");
    // After No the dialog shows again with the name chosen; the user
    // cancels there.
    QString shownAgain;
    expectModal([&](QDialog& d) {
        auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
        shownAgain = save.fileDialog()->selectedFiles().value(0);
        static_cast<QDialog*>(save.fileDialog())->reject();
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdSaveChannel));
    EXPECT_EQ(QFileInfo(shownAgain).absoluteFilePath().toStdString(), victim.string());
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    EXPECT_EQ(readAll(victim), earlier);

    chooseVictim();
    qxtest::messages().expect(qx::IDYES, "victim.sig already exists.");
    bool writtenWhileWaiting = false;
    expectModal([&](QDialog& wait) {
        EXPECT_EQ(wait.windowTitle(), "Save Channel to File");
        // No event runs here: the file that appears is the job's.
        QElapsedTimer t;
        t.start();
        while (readAll(victim) == earlier && t.elapsed() < 20000)
            std::this_thread::yield();
        writtenWhileWaiting = readAll(victim) != earlier;
        bool ended = false;
        QObject::connect(&wait, &QDialog::finished, [&] { ended = true; });
        t.restart();
        while (!ended && t.elapsed() < 20000)
            qxtest::deliverPostedEvents();
        EXPECT_TRUE(ended);
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdSaveChannel));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    EXPECT_TRUE(writtenWhileWaiting) << "the file was not written while the user-interface thread waited";
    QxChannel* channel = system().GetChannelAt(0);
    const std::vector<std::int32_t> codes = fileCodes(victim);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(channelCodes(*channel, 0, codes.size()), codes);

    // Read-only: refused, nothing asked, the bytes kept.
    const std::string saved = readAll(victim);
    ASSERT_EQ(::chmod(victim.c_str(), 0444), 0);
    chooseVictim();
    qxtest::messages().expect(qx::IDOK, "victim.sig: the file is read-only");
    ASSERT_TRUE(frame().routeMainCommand(kCmdSaveChannel));
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    EXPECT_EQ(readAll(victim), saved);
    ::chmod(victim.c_str(), 0644);
}

// Save Channel after No to replacing a file: the dialog shows again with
// every choice as the user left it (channel or "All", type, text options,
// visible portion, split, the other file, comment, name and folder), and
// another name saves exactly those choices.
TEST_F(CommandsEndToEnd, SaveChannelAfterNoKeepsEveryChoiceForTheNextName)
{
    namespace S = QxSaveSignalIds;
    Stop();
    const fs::path dir = qxtest::freshDir("commands_choices");
    // A file channel of three records (split per record is offered).
    const fs::path three = qxtest::freshDir("commands_choices_in") / "three.sig";
    qxtest::WriteSignalFile(three, 3, 64);
    const std::int32_t before = system().GetChannelCount();
    expectModal([&](QDialog& d) {
        auto& open = dynamic_cast<QxSigOpenDialog&>(d);
        open.fileDialog()->selectFile(QString::fromStdString(three.string()));
        static_cast<QDialog*>(open.fileDialog())->accept();
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdLoadChannel));
    ASSERT_EQ(system().GetChannelCount(), before + 1);
    const QString threeName = QString::fromStdString(system().GetChannelAt(before)->GetDisplayName(false));
    ASSERT_EQ(system().GetChannelAt(before)->GetRecordCount(), 3);
    // A window narrower than Ch 01's record, for the visible portion.
    QxDisplay* display = demo().Display();
    const QxChannelShape shape = system().GetChannelAt(0)->GetShape(qxtest::kWatchdog);
    const std::int32_t recordSamples = shape.samplesPerRecord;
    for (int i = 0; i < 3; ++i)
        display->TimeBaseDown();
    qxtest::grab(display);
    ASSERT_LT(display->GetVisibleDuration(), recordSamples * shape.samplePeriod / 4);
    // Ch 01 measures a parameter in the display (as its New parameter page
    // checks one): a waveform-parameter file asked for has something to hold.
    {
        QxTrace* trace = display->FindTrace(system().GetChannelAt(0));
        ASSERT_NE(trace, nullptr);
        const qx::ComPtr<IRange> range = trace->GetDisplayRange();
        qx::ComPtr<ITarnParameters> parameters;
        qx::ComPtr<ITarnParameter> first;
        ASSERT_TRUE(range && SUCCEEDED(range->get_Parameters(parameters.put())) && parameters &&
                    SUCCEEDED(parameters->get_Item(qx::Variant::i4(1), first.put())) && first);
        ASSERT_EQ(first->put_Checked(1), S_OK);
    }

    struct Case {
        const char* what;
        QString channel;
        int type;  // the filter: 1 text, 2 signal file, 3 waveform parameters
        int format = 0;
        bool timeColumn = true;
        bool visible = false;
        bool split = false;
        bool otherFile = false;  // "Save wfp file" / "Save sig file"
        QString comment = {};
        std::string ext;
        std::string planted;                    // the existing file the first name writes
        std::vector<std::string> written = {};  // what the second name writes (suffixes)
    };
    const std::vector<Case> cases = {
        {.what = "signal file, its wfp, comment",
         .channel = "Ch 01",
         .type = 2,
         .otherFile = true,
         .comment = "kept across No",
         .ext = ".sig",
         .planted = "a.sig",
         .written = {".sig", ".wfp"}},
        {.what = "text file, Raw Hex, no time column, visible portion",
         .channel = "Ch 01",
         .type = 1,
         .format = 2,
         .timeColumn = false,
         .visible = true,
         .ext = ".asc",
         .planted = "b.asc",
         .written = {".asc"}},
        {.what = "signal file of the visible portion, its wfp",
         .channel = "Ch 01",
         .type = 2,
         .visible = true,
         .otherFile = true,
         .comment = "a window",
         .ext = ".sig",
         .planted = "f.sig",
         .written = {".sig", ".wfp"}},
        {.what = "the waveform-parameter file alone",
         .channel = "Ch 01",
         .type = 3,
         .otherFile = false,
         .ext = ".wfp",
         .planted = "c.wfp",
         .written = {".wfp"}},
        {.what = "split per record, comment",
         .channel = threeName,
         .type = 2,
         .split = true,
         .comment = "per record",
         .ext = ".sig",
         .planted = "d02.sig",
         .written = {"01.sig", "02.sig", "03.sig"}},
        {.what = "all channels, comment",
         .channel = "All",
         .type = 2,
         .comment = "for all",
         .ext = ".sig",
         .planted = "e01.sig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base(1, c.planted[0]);
        const fs::path chosen = dir / (base + c.ext);
        const fs::path other = dir / ("new_" + base + c.ext);
        std::ofstream(dir / c.planted, std::ios::binary) << "the user's earlier file";
        const std::set<std::string> earlier = namesIn(dir);
        // The files the second name writes, and how many wait windows.
        std::vector<std::string> written;
        for (const std::string& suffix : c.written)
            written.push_back("new_" + base + suffix);
        int saves = 1;
        if (c.channel == "All") {
            saves = 0;
            for (std::int32_t i = 0; i < system().GetChannelCount(); ++i)
                if (QxChannel* ch = system().GetChannelAt(i); ch->IsActive() && ch->HasData()) {
                    written.push_back("new_" + base + ch->GetDisplayName(false).substr(3) + c.ext);
                    ++saves;
                }
        }
        if (c.channel == "All") {
            ASSERT_GE(saves, 2);
        }

        expectModal([&](QDialog& d) {
            auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
            qxtest::select(&save, S::kChannel, qx::ui::item<QComboBox>(&save, S::kChannel)->findText(c.channel));
            auto* types = save.fileDialog()->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(types, nullptr);
            // As a choice in the list does.
            types->setCurrentIndex(c.type - 1);
            emit types->activated(c.type - 1);
            emit types->textActivated(types->currentText());
            ASSERT_EQ(save.GetFileType(), c.type);
            if (c.type == 1) {
                qxtest::select(&save, S::kDataFormat, c.format);
                if (!c.timeColumn)
                    click(&save, S::kTimeColumn);
            } else {
                if ((qx::ui::itemCheck(&save, S::kParameterFile) == 1) != c.otherFile)
                    click(&save, S::kParameterFile);
                qx::ui::setItemText(&save, S::kComment, QString());
                qxtest::type(&save, S::kComment, c.comment);
            }
            if (c.visible)
                click(&save, S::kVisibleOnly);
            if (c.split)
                click(&save, S::kSplitRecords);
            save.fileDialog()->selectFile(QString::fromStdString(chosen.string()));
            static_cast<QDialog*>(save.fileDialog())->accept();
        });
        qxtest::messages().expect(qx::IDNO, "already exist");
        expectModal([&](QDialog& d) {
            auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
            EXPECT_EQ(qx::ui::item<QComboBox>(&save, S::kChannel)->currentText(), c.channel);
            EXPECT_EQ(save.GetFileType(), c.type);
            EXPECT_EQ(save.fileDialog()->selectedNameFilter(), save.fileDialog()->nameFilters().value(c.type - 1));
            EXPECT_EQ(QFileInfo(save.fileDialog()->selectedFiles().value(0)).absoluteFilePath().toStdString(),
                      chosen.string());
            EXPECT_EQ(qx::ui::itemCheck(&save, S::kVisibleOnly), c.visible ? 1 : 0);
            EXPECT_EQ(qx::ui::itemCheck(&save, S::kSplitRecords), c.split ? 1 : 0);
            if (c.split) {
                EXPECT_FALSE(qx::ui::item(&save, S::kVisibleOnly)->isEnabled());
                EXPECT_EQ(qx::ui::item<QComboBox>(&save, S::kChannel)->findText("All"), -1);
            }
            if (c.visible) {
                EXPECT_FALSE(qx::ui::item(&save, S::kSplitRecords)->isEnabled());
            }
            if (c.type == 1) {
                EXPECT_FALSE(qx::ui::item(&save, S::kDataFormat)->isHidden());
                EXPECT_EQ(qx::ui::item<QComboBox>(&save, S::kDataFormat)->currentIndex(), c.format);
                EXPECT_EQ(qx::ui::itemCheck(&save, S::kTimeColumn), c.timeColumn ? 1 : 0);
                EXPECT_FALSE(qx::ui::item(&save, S::kComment)->isEnabled());
            } else {
                EXPECT_EQ(qx::ui::itemCheck(&save, S::kParameterFile), c.otherFile ? 1 : 0);
                EXPECT_EQ(qx::ui::itemText(&save, S::kComment), c.comment);
            }
            save.fileDialog()->selectFile(QString::fromStdString(other.string()));
            static_cast<QDialog*>(save.fileDialog())->accept();
        });
        for (int i = 0; i < saves; ++i)
            qxtest::expectModalEndingItself();
        ASSERT_TRUE(frame().routeMainCommand(kCmdSaveChannel));
        EXPECT_EQ(qxtest::pendingModals(), 0u);
        EXPECT_EQ(qxtest::messages().pending(), 0u);

        // Exactly the files of the choices, under the new name.
        std::set<std::string> added;
        for (const std::string& name : namesIn(dir))
            if (!earlier.contains(name))
                added.insert(name);
        EXPECT_EQ(added, std::set<std::string>(written.begin(), written.end()));
        EXPECT_EQ(readAll(dir / c.planted), "the user's earlier file");
        for (const std::string& name : written) {
            if (!name.ends_with(".sig"))
                continue;
            const SavedSignal file = savedSignal(dir / name);
            EXPECT_EQ(file.comment, c.comment.toStdString()) << name;
            if (c.split) {
                EXPECT_EQ(file.records, 1) << name;
                EXPECT_EQ(file.samples, 64) << name;
            }
            if (c.visible) {
                EXPECT_GT(file.samples, 0) << name;
                EXPECT_LT(file.samples, recordSamples / 2) << name;
            }
        }
        if (c.type == 1) {
            // Raw Hex without time: one "%08X" per line.
            std::istringstream lines(readAll(other));
            std::string line;
            int count = 0;
            while (std::getline(lines, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                ASSERT_EQ(line.size(), 8u) << line;
                EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
                ++count;
            }
            EXPECT_GT(count, 0);
            EXPECT_LT(count, recordSamples / 2);  // the display's window
        }
    }
}

// A signal file whose header names the format but whose body is torn,
// opened with File > Open: an empty system opens, and the user is told why.
TEST_F(CommandsEndToEnd, OpeningATornSignalFileSaysWhy)
{
    const fs::path torn = qxtest::freshDir("commands_torn") / "torn.sig";
    {
        std::ofstream f(torn, std::ios::binary);
        f.write("Qx V.3.00\0\0\0\0\0", 14);
        f << "and nothing a signal file holds";
    }
    const std::size_t before = frame().docTemplates().front()->documents().size();
    qxtest::dialogs().expectOpen({QString::fromStdString(torn.string())});
    qxtest::messages().expect(qx::IDOK,
                              QString::fromStdString("<" + torn.string() + "> is not a Quillscan signal file."));
    frame().routeMainCommand(qx::ui::ID_FILE_OPEN);
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    EXPECT_EQ(frame().docTemplates().front()->documents().size(), before + 1);
}

// Temporary files that an interrupted save left behind (their writer gone)
// are removed when the program starts: in the settings folder, in its data
// folders and in the folders an earlier run wrote into; a temporary file
// whose writer still holds it, and files of other names, stay.
class StartUp : public qxtest::GuiTest {};

TEST_F(StartUp, RemovesTemporariesOfInterruptedSaves)
{
    const pid_t gone = qxtest::endedProcess();
    const fs::path dataFolder = qx::settingsDir() / "work" / "Signal Files";
    fs::create_directories(dataFolder);
    const std::string stale = ".qxtmp-" + std::to_string(gone) + "-Ab12Cd";
    const std::vector<fs::path> leftOver = {qx::settingsDir() / stale, dataFolder / stale};
    for (const fs::path& f : leftOver)
        std::ofstream(f) << "half a file";
    // A folder that an earlier run wrote into (an AutoSave series), noted in
    // the program's list of save folders.
    const fs::path series = qx::settingsDir() / "work" / "Autosave" / "DATE_TIME_CH01" / "Folder.00001";
    fs::create_directories(series);
    std::ofstream(series / stale) << "half a record";
    std::ofstream(qx::settingsDir() / "savefolders.lst") << series.string() << "\n";
    const std::vector<fs::path> leftOverToo = {series / stale};
    const fs::path held = dataFolder / (".qxtmp-" + std::to_string(gone) + "-InUse1");
    const fs::path other = dataFolder / "keep.sig";
    std::ofstream(held) << "a save under way";
    std::ofstream(other) << "the user's";
    const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    {
        qxtest::DemoApp demo;
        ASSERT_TRUE(demo.Started());
        for (const fs::path& f : leftOver)
            EXPECT_FALSE(fs::exists(f)) << f;
        for (const fs::path& f : leftOverToo)
            EXPECT_FALSE(fs::exists(f)) << f;
        EXPECT_TRUE(fs::exists(held));
        EXPECT_TRUE(fs::exists(other));
    }
    ::close(fd);
    fs::remove(held);
}

// Send To from channel 1's menu: the target (a small script, entered in the
// Send To folder) runs once with one argument, the channel's signal file
// "QxW_Ch_01.sig", which reads back; nothing else is left in the file's
// folder. The list stays as first read when the folder changes; a target
// that does not start is told and leaves no file. The file stays while the
// program runs (the target may read it late) and its folder goes when the
// program ends.
TEST_F(CommandsEndToEnd, SendToStartsTheTargetWithTheChannelsFile)
{
    const fs::path work = qxtest::freshDir("commands_sendto");
    const fs::path log = work / "calls.txt";
    const fs::path script = work / "target.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "cp \"$1\" '" << (work / "copy.sig").string() << "'\n"
                          << "printf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string() << "'\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const fs::path folder = qx::settingsDir() / "SendTo";
    fs::create_directories(folder);
    const auto entry = [&](const char* name) {
        std::ofstream(folder / name) << "[Desktop Entry]\nType=Application\nName=Target\nExec=" << script.string()
                                     << " %f\n";
    };
    entry("Viewer.desktop");
    // Noise-free captures, then two single shots: a shot may return on the
    // late transfer of a capture taken before it, but every capture from
    // the first shot on holds the same codes, so whatever lands while the
    // file is compared changes nothing.
    demo().NoiseFree();
    Stop();
    ASSERT_TRUE(demo().OneShot());
    ASSERT_TRUE(demo().OneShot());

    QxDisplay* display = demo().Display();
    QxChannel* channel = system().GetChannelAt(0);
    ASSERT_EQ(channel->GetDisplayName(false), "Ch 01");
    QxTrace* trace = display->FindTrace(channel);
    ASSERT_NE(trace, nullptr);
    const QPoint at = qxtest::emptyPoint(*display);
    ASSERT_FALSE(at.isNull());
    const auto sendTo = [&] {
        display->SetHighlightedTrace(trace);
        qxtest::expectPopup([&](QMenu& menu) -> std::uint32_t {
            QAction* first = qx::ui::findMenuCommand(menu, kCmdSendToFirst);
            auto* list = first ? qobject_cast<QMenu*>(first->parent()) : nullptr;
            if (!list) {
                ADD_FAILURE() << "no Send To entry";
                return 0;
            }
            QStringList names;
            for (QAction* a : list->actions())
                names << a->text();
            EXPECT_EQ(names, QStringList{"Viewer"});
            return kCmdSendToFirst;
        });
        display->OnContextMenu(at.x(), at.y());
    };
    const auto calls = [&] {
        std::vector<std::string> lines;
        std::istringstream in(readAll(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    };

    sendTo();
    ASSERT_TRUE(spinUntil([&] { return calls().size() == 1; }, 20000));
    const std::string line = calls()[0];
    ASSERT_EQ(line.substr(0, 2), "1|") << line;
    const fs::path sent = line.substr(2);
    EXPECT_EQ(sent.filename(), "QxW_Ch_01.sig");
    EXPECT_EQ(qxtest::filesBelow(sent.parent_path()), std::vector<fs::path>{sent});
    const std::vector<std::int32_t> codes = fileCodes(work / "copy.sig");
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(channelCodes(*channel, 0, codes.size()), codes);

    // The folder changes: the list does not.
    fs::remove(folder / "Viewer.desktop");
    entry("Another.desktop");
    sendTo();
    ASSERT_TRUE(spinUntil([&] { return calls().size() == 2; }, 20000));
    EXPECT_EQ(calls()[1], line);
    EXPECT_EQ(qxtest::filesBelow(sent.parent_path()), std::vector<fs::path>{sent});

    // A target that no longer starts: told, and its file goes.
    fs::remove(script);
    qxtest::messages().expect(qx::IDOK, "could not be started");
    sendTo();
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    EXPECT_TRUE(qxtest::filesBelow(sent.parent_path()).empty());
    EXPECT_EQ(calls().size(), 2u);

    // The program ends: its folder of sent files goes with it.
    ASSERT_TRUE(fs::is_directory(sent.parent_path()));
    EXPECT_EQ(sent.parent_path().filename().string().rfind("sendto-", 0), 0u) << sent;
    frame().close();
    ASSERT_TRUE(spinUntil([&] { return !frame().isVisible(); }));
    demo().App().ExitInstance();
    EXPECT_FALSE(fs::exists(sent.parent_path())) << sent;
}

// File > Split File Save of Ch 01 with a file size of one sample (a file
// per sample): the card channel was made before its card joined the
// system, and still its series is written by the wait window's job: the
// window shows while the files appear (the user-interface thread, held in
// this handler without running an event, writes none of them), and Cancel
// ends the job after the file under way, long before the series is done.
TEST_F(CommandsEndToEnd, SplitFileSaveOfACardChannelRunsInItsWaitWindowAndCancelEndsIt)
{
    namespace P = QxSplitSaveIds;
    Stop();
    QxChannel* channel = system().GetChannelAt(0);
    ASSERT_EQ(channel->GetDisplayName(false), "Ch 01");
    ASSERT_NE(channel->GetCard(), nullptr);
    const fs::path out = qxtest::freshDir("commands_split_cancel");
    const auto written = [&] {
        std::size_t n = 0;
        for (const fs::path& f : qxtest::filesBelow(out))
            n += f.extension() == ".sig" ? 1 : 0;
        return n;
    };
    std::int64_t planned = 0;
    bool waited = false;
    expectModal([&](QDialog& d) {
        ASSERT_EQ(d.windowTitle(), "Split File Save");
        qxtest::dialogs().expectFolder(QString::fromStdString(out.string()));
        click(&d, P::kBrowse);
        auto* channels = qx::ui::item<QComboBox>(&d, P::kChannel);
        ASSERT_GE(channels->findText("Ch 01"), 0);
        qxtest::select(&d, P::kChannel, channels->findText("Ch 01"));
        qx::ui::setItemText(&d, P::kSamples, "1");
        qx::ui::sendCommand(&d, P::kSamples, qx::ui::EN_KILLFOCUS);
        planned = qx::ui::itemInt(&d, P::kFiles).value_or(0);
        ASSERT_GT(planned, 1000);
        expectModal([&](QDialog& wait) {
            EXPECT_EQ(wait.windowTitle(), "Saving Undecimated Data in Split Files");
            // No event runs here: the files that appear meanwhile are the
            // job's, written on its own thread.
            QElapsedTimer t;
            t.start();
            while (written() < 3 && t.elapsed() < 20000)
                std::this_thread::yield();
            EXPECT_GE(written(), 3u) << "no file written while the user-interface thread waited";
            bool ended = false;
            QObject::connect(&wait, &QDialog::finished, [&] { ended = true; });
            click(&wait, qx::IDCANCEL);
            t.restart();
            while (!ended && t.elapsed() < 20000)
                qxtest::deliverPostedEvents();
            EXPECT_TRUE(ended);
            waited = true;
        });
        click(&d, qx::IDOK);
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdSplitFileSave));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    EXPECT_TRUE(waited);
    // The job has ended: nothing is added after the window closed.
    const std::size_t after = written();
    EXPECT_GE(after, 3u);
    EXPECT_LT(static_cast<std::int64_t>(after), planned);
    QCoreApplication::processEvents();
    EXPECT_EQ(written(), after);
}

// Save Channel's "Split" button shows its picture (icon 477, two disks) and
// opens Split File Save in place of the save dialog.
TEST_F(CommandsEndToEnd, SaveChannelsSplitButtonShowsItsPictureAndOpensSplitFileSave)
{
    namespace S = QxSaveSignalIds;
    Stop();
    const QImage want = qxres::icon(IDI_SPLIT_FILE_SAVE).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(want.isNull());
    bool split = false;
    expectModal([&](QDialog& d) {
        auto* button = qx::ui::item<QAbstractButton>(&d, S::kSplit);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_GE(button->iconSize().width(), want.width());
        EXPECT_EQ(button->icon().pixmap(want.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  want);
        expectModal([&](QDialog& next) {
            split = next.windowTitle() == "Split File Save";
            qxtest::endDialog(next, qx::IDCANCEL);
        });
        click(&d, S::kSplit);
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdSaveChannel));
    EXPECT_TRUE(spinUntil([&] { return split; }));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
}

// File > Split File Save twice into the same folder and directory prefix:
// the second save finds the earlier series' folder and stops, the earlier
// files keep every byte.
TEST_F(CommandsEndToEnd, SplitFileSaveNeverReplacesAnEarlierSeries)
{
    namespace P = QxSplitSaveIds;
    Stop();
    const fs::path out = qxtest::freshDir("commands_split_again");
    const auto splitSave = [&] {
        expectModal([&](QDialog& d) {
            qxtest::dialogs().expectFolder(QString::fromStdString(out.string()));
            click(&d, P::kBrowse);
            auto* channels = qx::ui::item<QComboBox>(&d, P::kChannel);
            qxtest::select(&d, P::kChannel, channels->findText("Ch 01"));
            qx::ui::setItemText(&d, P::kDirectoryPrefix, "series");
            qx::ui::setItemText(&d, P::kSamples, "4096");
            qx::ui::sendCommand(&d, P::kSamples, qx::ui::EN_KILLFOCUS);
            qxtest::expectModalEndingItself();
            click(&d, qx::IDOK);
        });
        ASSERT_TRUE(frame().routeMainCommand(kCmdSplitFileSave));
        EXPECT_EQ(qxtest::pendingModals(), 0u);
    };
    splitSave();
    const std::vector<fs::path> series = qxtest::filesBelow(out);
    ASSERT_GE(series.size(), 2u);
    std::vector<std::string> bytes;
    for (const fs::path& f : series)
        bytes.push_back(readAll(f));

    qxtest::messages().expect(qx::IDOK, "Abandoning save.");
    splitSave();
    QCoreApplication::processEvents();
    EXPECT_EQ(qxtest::messages().pending(), 0u);
    EXPECT_EQ(qxtest::filesBelow(out), series);
    for (std::size_t i = 0; i < series.size(); ++i)
        EXPECT_EQ(readAll(series[i]), bytes[i]) << series[i];
}

// Save Channel with "Save visible portion of the channel": the file holds
// the samples of the display's time window, and, once Ch 01's trace is
// aligned by its start, of the window shifted by that alignment.
TEST_F(CommandsEndToEnd, SaveVisiblePortionWritesTheSamplesOfTheDisplaysWindow)
{
    namespace S = QxSaveSignalIds;
    demo().NoiseFree();
    Stop();
    QxDisplay* display = demo().Display();
    QxChannel* channel = system().GetChannelAt(0);
    ASSERT_EQ(channel->GetDisplayName(false), "Ch 01");
    QxTrace* trace = display->FindTrace(channel);
    ASSERT_NE(trace, nullptr);
    const QxChannelShape shape = channel->GetShape(qxtest::kWatchdog);
    const std::int32_t samples = shape.samplesPerRecord;
    const double period = shape.samplePeriod;
    ASSERT_GT(samples, 100);
    ASSERT_GT(period, 0.0);
    const std::vector<std::int32_t> record = channelCodes(*channel, 0, static_cast<std::size_t>(samples));
    ASSERT_EQ(record.size(), static_cast<std::size_t>(samples));
    const double first = -shape.preTrigger * period;  // the first sample's time

    // A narrow window a little after the trigger (so that the window shifted
    // by the alignment below lies in the record too).
    display->TimeBaseDown();
    display->TimeBaseDown();
    display->TimeBaseDown();
    const double duration = display->GetVisibleDuration();
    ASSERT_LT(duration, samples * period / 8);
    ASSERT_LT(first, 0.0);
    display->SetStartTime(samples * period / 8);
    qxtest::grab(display);

    const auto saveVisible = [&](const fs::path& file) {
        expectModal([&](QDialog& d) {
            auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
            qxtest::select(&save, S::kChannel, qx::ui::item<QComboBox>(&save, S::kChannel)->findText("Ch 01"));
            click(&save, S::kVisibleOnly);
            ASSERT_EQ(qx::ui::itemCheck(&save, S::kVisibleOnly), 1);
            save.fileDialog()->selectFile(QString::fromStdString(file.string()));
            static_cast<QDialog*>(save.fileDialog())->accept();
        });
        qxtest::expectModalEndingItself();
        ASSERT_TRUE(frame().routeMainCommand(kCmdSaveChannel));
        EXPECT_EQ(qxtest::pendingModals(), 0u);
    };
    // The samples a window [start, finish] cuts from the record: from the
    // sample nearest to its start to the one nearest to its end.
    const auto cut = [&](double start, double finish) {
        const auto index = [&](double t) { return static_cast<std::int64_t>(std::floor(t / period + 0.5)); };
        const std::int64_t i0 = std::llround(first / period);
        const std::int64_t from = index(start) - i0, to = index(finish) - i0;
        EXPECT_TRUE(from >= 0 && from < to && to <= samples) << from << ".." << to;
        if (!(from >= 0 && from < to && to <= samples))
            return std::vector<std::int32_t>();
        return std::vector<std::int32_t>(record.begin() + from, record.begin() + to);
    };

    const fs::path dir = qxtest::freshDir("commands_visible");
    saveVisible(dir / "window.sig");
    const std::vector<std::int32_t> window = fileCodes(dir / "window.sig");
    const double start = display->GetStartTime(), finish = display->GetEndTime();
    ASSERT_FALSE(window.empty());
    EXPECT_LT(window.size(), record.size() / 4);
    EXPECT_EQ(window, cut(start, finish));

    // Aligned by its start, the record's first sample is drawn at the
    // trigger: the window holds the samples drawn in it.
    trace->SetAlignment(QxTrace::kAlignStart);
    qxtest::grab(display);
    const std::int32_t shift = trace->GetAlignmentShift();
    ASSERT_LT(shift, 0);
    const double shiftTime = shift * display->GetVisibleDuration() / display->GetClientWidth();
    saveVisible(dir / "aligned.sig");
    const std::vector<std::int32_t> aligned = fileCodes(dir / "aligned.sig");
    ASSERT_FALSE(aligned.empty());
    EXPECT_EQ(aligned, cut(start + shiftTime, finish + shiftTime));
    EXPECT_NE(aligned, window);
}

// Save Channel of the visible portion as text, of a short file channel
// while the display's window (inside Ch 01's record) lies wholly past that
// channel's samples: no file, and the user is told that there is no data to
// save.
TEST_F(CommandsEndToEnd, SaveVisiblePortionPastAChannelsSamplesSaysThereIsNoData)
{
    namespace S = QxSaveSignalIds;
    Stop();
    // 64 samples of 100 ns from -2 us.
    const fs::path shortFile = qxtest::freshDir("commands_visible_past_in") / "short.sig";
    qxtest::WriteSignalFile(shortFile, 1, 64);
    const std::int32_t before = system().GetChannelCount();
    expectModal([&](QDialog& d) {
        auto& open = dynamic_cast<QxSigOpenDialog&>(d);
        open.fileDialog()->selectFile(QString::fromStdString(shortFile.string()));
        static_cast<QDialog*>(open.fileDialog())->accept();
    });
    ASSERT_TRUE(frame().routeMainCommand(kCmdLoadChannel));
    ASSERT_EQ(system().GetChannelCount(), before + 1);
    const QString shortName = QString::fromStdString(system().GetChannelAt(before)->GetDisplayName(false));

    // A narrow window an eighth into Ch 01's record, past the short one's.
    QxDisplay* display = demo().Display();
    const QxChannelShape shape = system().GetChannelAt(0)->GetShape(qxtest::kWatchdog);
    for (int i = 0; i < 3; ++i)
        display->TimeBaseDown();
    display->SetStartTime(shape.samplesPerRecord * shape.samplePeriod / 8);
    qxtest::grab(display);
    ASSERT_GT(display->GetStartTime(), 4.4e-6);

    const fs::path dir = qxtest::freshDir("commands_visible_past");
    expectModal([&](QDialog& d) {
        auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
        qxtest::select(&save, S::kChannel, qx::ui::item<QComboBox>(&save, S::kChannel)->findText(shortName));
        auto* types = save.fileDialog()->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        types->setCurrentIndex(0);
        emit types->activated(0);
        emit types->textActivated(types->currentText());
        ASSERT_EQ(save.GetFileType(), 1);
        click(&save, S::kVisibleOnly);
        ASSERT_EQ(qx::ui::itemCheck(&save, S::kVisibleOnly), 1);
        save.fileDialog()->selectFile(QString::fromStdString((dir / "past.asc").string()));
        static_cast<QDialog*>(save.fileDialog())->accept();
    });
    qxtest::expectModalEndingItself();
    qxtest::messages().expect(qx::IDOK, "Sorry, there is no data to save.");
    ASSERT_TRUE(frame().routeMainCommand(kCmdSaveChannel));
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    EXPECT_TRUE(spinUntil([&] { return qxtest::messages().pending() == 0u; }));
    EXPECT_TRUE(qxtest::filesBelow(dir).empty());
}
