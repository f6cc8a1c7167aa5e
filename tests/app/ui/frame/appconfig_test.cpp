// The configuration in the running program: the two setup commands through
// the file dialogs with the restore windows, a refused and a failed setup,
// the preferences and the bars, and the last configuration saved at close
// and restored at the next start outside demo mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/appprofile.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channelfiledialogsink.h"
#include "app/model/system.h"
#include "app/ui/dialogs/restoredialogs.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "platform/file/atomicfile.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/ui/ids.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::dialogs;
using qxtest::messages;

constexpr const char* kLastConfiguration = "Software\\Tarnwell\\Quillscan\\Last configuration";

std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void replaceIn(const std::filesystem::path& p, const std::string& from, const std::string& to)
{
    std::string text = slurp(p);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Load Setup's restore runs in steps from the event loop: runs it to its
// end (bounded).
bool finishLoadSetup(QxApplication& app)
{
    QElapsedTimer t;
    t.start();
    while (app.IsLoadSetupRunning() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !app.IsLoadSetupRunning();
}

QxSystem* firstSystem(QxApplication& app)
{
    const auto docs = app.MainFrame()->docTemplates().at(0)->documents();
    return docs.empty() ? nullptr : dynamic_cast<QxSystem*>(docs[0]);
}

class AppConfigTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qxtest::quietDemoProfile();
        QxAppProfile::WriteProfileString("Application", "AutoRestore", "true");
        qx::Registry::instance().deleteKey(qx::Hive::CurrentUser, kLastConfiguration);
        dir = qx::makeTempDir("appconfig");
    }
    void TearDown() override
    {
        qx::setAtomicWriteFailureHookForTests(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        GuiTest::TearDown();
    }
    std::filesystem::path dir;
};

TEST_F(AppConfigTest, SaveAndLoadSetupInDemoModeWithTheRestoreWindows)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    QxSystem* system = firstSystem(app);
    ASSERT_NE(system, nullptr);
    QxCard* card = system->GetCard();
    ASSERT_NE(card, nullptr);

    card->SetTriggerTimeout(300);
    QxApp().playbackDelay = 900;
    app.SetShowToolTips(false);
    frame->InfoViewBar()->hide();
    const auto file = dir / "mine.ini";
    dialogs().expectSave(QString::fromStdString(file.string()));
    EXPECT_TRUE(frame->routeMainCommand(32966));
    ASSERT_EQ(dialogs().fileRequests().size(), 1u);
    const qx::ui::FileDialogRequest& asked = dialogs().fileRequests()[0];
    EXPECT_EQ(asked.filter, "Setup files (*.ini)");
    EXPECT_EQ(asked.defaultExtension, "ini");
    EXPECT_TRUE(asked.overwritePrompt);
    EXPECT_EQ(asked.folder, QDir::current().absoluteFilePath("User"));
    EXPECT_EQ(QxApp().userConfigPath, dir.string() + "/");
    ASSERT_TRUE(std::filesystem::exists(file));

    // Back to other values; the setup asks for full screen, and a depth the
    // card refuses brings the error dialog while the progress window keeps
    // the main window disabled.
    card->SetTriggerTimeout(10);
    QxApp().playbackDelay = 600;
    app.SetShowToolTips(true);
    frame->InfoViewBar()->show();
    replaceIn(file, "FullScreen=0", "FullScreen=1");
    const std::string post = "PostTriggerSize=" + std::to_string(card->GetPostTriggerDepth());
    replaceIn(file, post, "PostTriggerSize=2147483647");
    bool dialogSeen = false;
    qxtest::expectModal([&](QDialog& d) {
        auto* dlg = dynamic_cast<QxRestoreCfgErrorDlg*>(&d);
        ASSERT_NE(dlg, nullptr);
        dialogSeen = true;
        EXPECT_FALSE(frame->isEnabled());
        EXPECT_TRUE(app.RestoreWindows().HasProgress());
        qxtest::click(dlg, QxRestoreErrorIds::kRestoreThis);
        qxtest::endDialog(d, QDialog::Accepted);
    });
    dialogs().expectOpen({QString::fromStdString(file.string())});
    EXPECT_TRUE(frame->routeMainCommand(32967));
    ASSERT_TRUE(finishLoadSetup(app));
    EXPECT_TRUE(dialogSeen);
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_FALSE(app.RestoreWindows().HasProgress());
    EXPECT_EQ(card->GetTriggerTimeout(), 300);
    EXPECT_EQ(QxApp().playbackDelay.load(), 900u);
    EXPECT_FALSE(QxApp().showToolTips);
    EXPECT_TRUE(frame->InfoViewBar()->isHidden());
    QCoreApplication::processEvents();  // full screen is posted
    EXPECT_TRUE(frame->IsFullScreen());
    EXPECT_NE(app.RestoreWindows().ErrorDialog().GetLog().find("PostTriggerSize"), std::string::npos);

    frame->close();
    app.ExitInstance();
}

TEST_F(AppConfigTest, RefusedAndUnsavableSetupsAreShownWithTheirReasons)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    QxSystem* system = firstSystem(app);
    ASSERT_NE(system, nullptr);
    const std::int32_t channels = system->GetChannelCount();

    // A file the check refuses (in the section of the demo's card, which
    // the restore would take): 1102 with the reason as detail text; Retry
    // offers the file dialog again, Cancel there resets the preferences.
    const auto hostile = dir / "hostile.ini";
    std::ofstream(hostile, std::ios::binary)
        << "[Application]\r\nSystemCount=1\r\n[Application\\System 00]\r\nCardName=" << system->GetSystemName()
        << "\r\nChannelCnt=4000000000\r\n[Tarnwell]\r\nSignature=Quillscan\r\n";
    QxApp().playbackDelay = 1200;
    dialogs().expectOpen({QString::fromStdString(hostile.string())});
    messages().expect(qx::IDRETRY, "does not have a valid format");
    dialogs().expectOpen({});
    EXPECT_TRUE(frame->routeMainCommand(32967));
    ASSERT_TRUE(finishLoadSetup(app));
    ASSERT_EQ(messages().shown().size(), 1u);
    EXPECT_EQ(messages().shown()[0].icon(), static_cast<std::uint32_t>(qx::MB_ICONERROR));
    EXPECT_TRUE(messages().shown()[0].detail.contains("ChannelCnt"));
    EXPECT_FALSE(messages().shown()[0].text.contains("ChannelCnt"));
    EXPECT_EQ(system->GetChannelCount(), channels);  // nothing stopped or cleared
    EXPECT_EQ(QxApp().playbackDelay.load(), 600u);
    EXPECT_TRUE(frame->isEnabled());

    // A save that cannot be stored: the previous file kept, the file and the
    // reason shown.
    const auto file = dir / "kept.ini";
    dialogs().expectSave(QString::fromStdString(file.string()));
    EXPECT_TRUE(frame->routeMainCommand(32966));
    const std::string before = slurp(file);
    ASSERT_FALSE(before.empty());
    QxApp().playbackDelay = 1500;
    qx::setAtomicWriteFailureHookForTests([](const std::filesystem::path&) { return true; });
    dialogs().expectSave(QString::fromStdString(file.string()));
    messages().expect(qx::IDOK, QString::fromStdString(file.string()));
    EXPECT_TRUE(frame->routeMainCommand(32966));
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_EQ(slurp(file), before);

    // A read-only setup file is never replaced: the file and the reason
    // are shown, its bytes stay.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    dialogs().expectSave(QString::fromStdString(file.string()));
    messages().expect(qx::IDOK,
                      QString::fromStdString(file.string() + "\n\ncannot replace the file: the file is read-only"));
    EXPECT_TRUE(frame->routeMainCommand(32966));
    EXPECT_EQ(slurp(file), before);
    ::chmod(file.c_str(), 0644);

    frame->close();
    app.ExitInstance();
}

// A view that records the hints of its document.
struct HintView final : qx::ui::View {
    std::vector<std::intptr_t> hints;
    void onUpdate(qx::ui::View*, std::intptr_t hint, void*) override { hints.push_back(hint); }
};

TEST_F(AppConfigTest, ToolTipsTellTheViewsOfAChangeAndTheDefaultsAreSetQuietly)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxSystem* system = firstSystem(app);
    ASSERT_NE(system, nullptr);
    HintView view;
    system->addView(&view);
    app.SetShowToolTips(true);
    app.SetShowToolTips(true);
    view.hints.clear();
    app.SetShowToolTips(false);
    EXPECT_EQ(view.hints, std::vector<std::intptr_t>{SystemViewHint::kToolTipsChanged});
    EXPECT_FALSE(QxApp().showToolTips);

    // The default preferences: tool tips on without a hint, 16 MB of deep
    // memory, the default folders.
    view.hints.clear();
    QxApp().SetBufferSize(0x2000000);
    QxApp().defaultLoadPath = "elsewhere";
    app.ResetPreferences();
    EXPECT_TRUE(QxApp().showToolTips);
    EXPECT_TRUE(view.hints.empty());
    EXPECT_EQ(QxApp().bufferSize.load(), 0x1000000);
    EXPECT_EQ(QxApp().defaultLoadPath, "./Signal Files");
    system->removeView(&view);
    app.MainFrame()->close();
    app.ExitInstance();
}

TEST_F(AppConfigTest, LastConfigurationSavedAtCloseAndRestoredAtStartOutsideDemoMode)
{
    QxApplication::Checks quiet;
    quiet.connectSystems = [](QxApplication&, const QxCommandLineInfo&) { return true; };
    quiet.setDllMode = [](bool, bool) {};
    qx::Registry& registry = qx::Registry::instance();
    const std::string common = std::string(kLastConfiguration) + "\\Application\\Common";
    {
        QxApplication app(quiet);
        ASSERT_TRUE(app.InitInstance({}));
        ASSERT_TRUE(app.RestoreRan());
        QxApp().playbackDelay = 900;
        app.MainFrame()->close();
        app.ExitInstance();
    }
    EXPECT_EQ(registry.getString(qx::Hive::CurrentUser, common, "PlayBackDelay").value_or(""), "900");
    QxApp().playbackDelay = 700;
    {
        QxApplication app(quiet);
        ASSERT_TRUE(app.InitInstance({}));
        EXPECT_EQ(QxApp().playbackDelay.load(), 900u);
        QxApp().playbackDelay = 1100;
        app.MainFrame()->close();
        app.ExitInstance();
    }
    EXPECT_EQ(registry.getString(qx::Hive::CurrentUser, common, "PlayBackDelay").value_or(""), "1100");
    // Demo mode neither restores nor saves it.
    QxApp().playbackDelay = 700;
    {
        QxApplication app(quiet);
        ASSERT_TRUE(app.InitInstance({"-demo"}));
        EXPECT_EQ(QxApp().playbackDelay.load(), 700u);
        app.MainFrame()->close();
        app.ExitInstance();
    }
    EXPECT_EQ(registry.getString(qx::Hive::CurrentUser, common, "PlayBackDelay").value_or(""), "1100");
}

// The default folders of the preferences are the Windows-style ones of the
// string table; on this machine they lie below the user's Quillscan folder
// beside "User", and no dialog and no stored preference shows a backslash.
TEST_F(AppConfigTest, DefaultFoldersLieBesideTheUserFolderWithoutBackslashes)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    const QxApplicationCore& a = QxApp();
    EXPECT_EQ(a.defaultLoadPath, "./Signal Files");
    EXPECT_EQ(a.defaultSavePath, "./Signal Files");
    EXPECT_EQ(a.equationPath, "./Equation files");
    EXPECT_EQ(a.autoSavePath, "./Autosave");
    EXPECT_EQ(a.userConfigPath, "./User");
    // They exist from the first start: a dialog opens in them.
    for (const char* folder : {"Signal Files", "Equation files", "Autosave", "User"})
        EXPECT_TRUE(QFileInfo(QDir::current().absoluteFilePath(folder)).isDir()) << folder;

    // Load Channel's dialog starts in the folder below the work folder.
    struct Recorder final : IQxChannelFileDialogs {
        std::vector<std::string> folders;
        std::optional<QxSigOpenResult> OpenSignalFiles(const QxSigOpenRequest& r) override
        {
            folders.push_back(r.folder);
            return std::nullopt;
        }
        std::optional<QxSigSaveResult> SaveSignalFile(const QxSigSaveRequest& r) override
        {
            folders.push_back(r.folder);
            return std::nullopt;
        }
        std::optional<QxPartialLoadSelection> PartialLoad(const std::string&, std::int32_t, std::int32_t,
                                                          std::int32_t) override
        {
            return std::nullopt;
        }
    } recorder;
    IQxChannelFileDialogs* previous = app.Context().ChannelFileDialogs();
    app.Context().SetChannelFileDialogs(&recorder);
    QxSystem* system = firstSystem(app);
    ASSERT_NE(system, nullptr);
    system->LoadChannels();
    system->SaveChannel(system->GetChannelAt(0));
    app.Context().SetChannelFileDialogs(previous);
    const std::string signalFiles = QDir::current().absoluteFilePath("Signal Files").toStdString();
    EXPECT_EQ(recorder.folders, (std::vector<std::string>{signalFiles, signalFiles}));

    // A setup written on Windows keeps its folders, in this machine's form;
    // saved again, none has a backslash.
    const auto file = dir / "windows.ini";
    dialogs().expectSave(QString::fromStdString(file.string()));
    EXPECT_TRUE(app.MainFrame()->routeMainCommand(32966));
    replaceIn(file, "DefaultLoadPath=./Signal Files", "DefaultLoadPath=.\\Data\\Runs");
    EXPECT_EQ(app.RestoreConfiguration(file.string()), 0);
    EXPECT_EQ(QxApp().defaultLoadPath, "./Data/Runs");
    const auto again = dir / "again.ini";
    ASSERT_TRUE(app.SaveConfiguration(again.string()));
    const std::string text = slurp(again);
    const std::string common = text.substr(0, text.find("[Application\\System"));
    EXPECT_EQ(common.find('\\', common.find(']')), std::string::npos) << common;

    app.MainFrame()->close();
    app.ExitInstance();
}

}  // namespace
