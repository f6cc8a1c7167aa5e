// Start-up of the program: its gates, the single instance and the hand-over,
// the demo launcher, the restore and tiling gates and the end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QMdiArea>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/appprofile.h"
#include "app/model/applicationcore.h"
#include "app/model/drivertable.h"
#include "app/model/tracecolors.h"
#include "app/res/resource_ids.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/instancechannel.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/frame/startupwindows.h"
#include "platform/file/atomicfile.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/ui/ids.h"
#include "platform/ui/strings.h"
#include "tests/platform/file_bytes.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"

namespace {

using qxtest::messages;

// Start-up without drivers: systems are "found" at once.
QxApplication::Checks quietChecks()
{
    QxApplication::Checks c;
    c.connectSystems = [](QxApplication&, const QxCommandLineInfo&) { return true; };
    c.setDllMode = [](bool, bool) {};
    return c;
}

void setProfile(const char* entry, const char* value)
{
    QxAppProfile::SetRegistryKey("Tarnwell");
    QxAppProfile::SetProfileName("Quillscan");
    QxAppProfile::WriteProfileString("Application", entry, value);
}

// Each start as in a fresh process: the trace colours of a shallow screen
// until a start chooses the deep ones.
class ApplicationTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        QxResetTraceColors();
    }
};

TEST_F(ApplicationTest, StartGates)
{
    struct Case {
        const char* name;
        bool font = true, lock = true, ole = true, libraries = true;
        int width = 1024;
        std::int32_t box = 0;  // the message shown, 0 none
        bool requirementsDialog = false;
    };
    const Case cases[] = {
        {"font", false, true, true, true, 1024, IDS_COMPONENTS_MISSING},
        // The lock file cannot be made in the settings folder: said, with
        // the folder and the reason, and the start ends.
        {"lock", true, false, true, true, 1024, IDS_SETTINGS_NOT_WRITABLE_END},
        {"ole", true, true, false, true, 1024, IDS_OLE_INIT_FAILED},
        {"screen", true, true, true, true, 799, IDS_SCREEN_TOO_SMALL},
        // The library check comes first: a narrow screen is not reached.
        {"libraries", true, true, true, false, 799, 0, true},
    };
    // A user who never made the choice.
    qx::Registry::instance().deleteValue(qx::Hive::CurrentUser, "Software\\Tarnwell\\Quillscan\\Application",
                                         "AutoRestore");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxApplication::Checks checks = quietChecks();
        checks.loadFont = [&] { return c.font; };
        checks.openInstanceLock = [&](QString& reason) {
            reason = QStringLiteral("/home/user/.config/quillscan\n(Read-only file system)");
            return c.lock;
        };
        checks.oleInitialize = [&] { return c.ole; };
        checks.checkSystemLibraries = [&](QString& failures) {
            failures = QStringLiteral("Comctl32.dll\tversion found 4:0,\t required 4:71\n");
            return c.libraries;
        };
        checks.screen = [&] { return qx::ui::ScreenInfo{c.width, 600, 32, 96, 96}; };
        bool connected = false;
        checks.connectSystems = [&](QxApplication&, const QxCommandLineInfo&) { return connected = true; };
        if (c.box)
            messages().expect(qx::IDOK, qx::ui::loadQString(c.box).left(20));
        if (c.requirementsDialog) {
            qxtest::expectModal([](QDialog& d) {
                auto* dlg = dynamic_cast<CIEDlg*>(&d);
                ASSERT_NE(dlg, nullptr);
                EXPECT_TRUE(dlg->Details().contains("Comctl32"));
                qxtest::endDialog(d, QDialog::Accepted);
            });
        }
        {
            QxApplication app(checks);
            EXPECT_FALSE(app.InitInstance({}));
            EXPECT_FALSE(app.SplashExists());
            EXPECT_EQ(app.MainFrame(), nullptr);
            EXPECT_FALSE(connected);
            EXPECT_FALSE(app.ProfileRead());
            app.ExitInstance();
        }
        ASSERT_EQ(messages().shown().size(), c.box ? 1u : 0u);
        if (!c.lock) {
            EXPECT_TRUE(messages().shown()[0].text.contains("/home/user/.config/quillscan\n(Read-only file system)"));
        }
        qxtest::verifyGuiServices();
    }
    // A failed start never wrote the user's AutoRestore choice.
    EXPECT_FALSE(qx::Registry::instance().value(qx::Hive::CurrentUser, "Software\\Tarnwell\\Quillscan\\Application",
                                                "AutoRestore"));
}

// The emulator modes need no instance lock: with a settings folder that
// cannot be written they say so once, naming the folder and the reason, and
// run on without saving settings.
TEST_F(ApplicationTest, AnUnwritableSettingsFolderIsNamedAndAnEmulatorModeRunsOn)
{
    setProfile("ShowDemoOpenDialog", "false");
    QxApplication::Checks checks = quietChecks();
    checks.openInstanceLock = [](QString& reason) {
        reason = QStringLiteral("/srv/ro/quillscan\n(Read-only file system)");
        return false;
    };
    messages().expect(qx::IDOK, "runs on without saving its settings");
    QxApplication app(checks);
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    ASSERT_EQ(messages().shown().size(), 1u);
    EXPECT_TRUE(messages().shown()[0].text.contains("/srv/ro/quillscan\n(Read-only file system)"));
    EXPECT_EQ(messages().shown()[0].icon(), static_cast<std::uint32_t>(qx::MB_ICONWARNING));
    EXPECT_TRUE(app.SettingsUnwritable());
    EXPECT_NE(app.MainFrame(), nullptr);
    app.MainFrame()->close();
    app.ExitInstance();
    EXPECT_EQ(messages().shown().size(), 1u);  // once
}

// The instance lock in a settings folder that cannot be written: it names
// the folder and the system's reason.
TEST_F(ApplicationTest, TheInstanceLockNamesAnUnwritableFolderAndWhy)
{
    const std::filesystem::path folder = qxtest::freshDir("unwritable-settings");
    // A folder below a plain file can never be made, by anyone.
    const std::filesystem::path file = folder / "a file";
    std::ofstream(file) << "x";
    const std::filesystem::path settings = file / "quillscan";
    const std::string previous = std::getenv("QUILLSCAN_HOME");
    setenv("QUILLSCAN_HOME", settings.c_str(), 1);
    QxInstanceLock lock;
    std::string reason;
    const bool opened = lock.Open(&reason);
    setenv("QUILLSCAN_HOME", previous.c_str(), 1);
    EXPECT_FALSE(opened);
    EXPECT_NE(reason.find(settings.string()), std::string::npos) << reason;
    EXPECT_NE(reason.find("Not a directory"), std::string::npos) << reason;
}

TEST_F(ApplicationTest, RestoreAndTilingGates)
{
    struct Case {
        const char* autoRestore;
        std::vector<std::string> args;
        bool restored, tiled;
    };
    const Case cases[] = {
        {"true", {}, true, false},
        {"true", {"-default"}, false, false},
        {"true", {"-demo"}, false, false},
        {"false", {}, false, true},
    };
    for (const Case& c : cases) {
        setProfile("AutoRestore", c.autoRestore);
        setProfile("ShowDemoOpenDialog", "false");
        int restores = 0;
        QxApplication::Checks checks = quietChecks();
        checks.restoreConfiguration = [&] { ++restores; };
        QxApplication app(checks);
        ASSERT_TRUE(app.InitInstance(c.args));
        EXPECT_EQ(restores, c.restored ? 1 : 0) << c.autoRestore << " " << c.args.size();
        EXPECT_EQ(app.TileSent(), c.tiled);
        EXPECT_FALSE(app.DemoNoticeOffered());
        EXPECT_FALSE(app.SplashExists());
        app.MainFrame()->close();
        app.ExitInstance();
    }
}

TEST_F(ApplicationTest, DemoStartShowsTheNoticeAndListens)
{
    setProfile("ShowDemoOpenDialog", "true");
    setProfile("AutoRestore", "true");
    qxtest::expectModal([](QDialog& d) {
        EXPECT_NE(dynamic_cast<CShowOpenDemoDialog*>(&d), nullptr);
        qxtest::endDialog(d, QDialog::Accepted);
    });
    QxApplication app(quietChecks());
    ASSERT_TRUE(app.InitInstance({"-demo", "-unknownswitch"}));
    EXPECT_TRUE(QxApp().demoMode.load());
    EXPECT_FALSE(QxApp().advancedDemo.load());
    EXPECT_TRUE(app.DemoNoticeOffered());
    EXPECT_FALSE(app.RestoreRan());
    QxMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_TRUE(frame->windowTitle().contains("(Demo edition)")) << frame->windowTitle().toStdString();
    ASSERT_NE(app.InstanceServer(), nullptr);
    EXPECT_TRUE(app.InstanceServer()->IsListening());
    EXPECT_EQ(app.InstanceServer()->FullName(), QxInstanceSocketName("QxMainFrame Quillscan Demo"));
    EXPECT_TRUE(app.InstanceServer()->FullName().startsWith(QString::fromStdString(qx::settingsDir().string())));
    EXPECT_EQ(QxApp().derivedLengthLimit, 2147483647);
    EXPECT_EQ(QxApp().fftLengthLimit, 4194304);
    EXPECT_EQ(QxApp().averagesLimit, 32768);
    EXPECT_EQ(QxApp().autoSaveLimit, 10000);
    EXPECT_EQ(app.ObjectImages().count(), 30);
    EXPECT_EQ(app.PropertyImages().count(), 11);
    EXPECT_EQ(app.CheckImages().count(), 2);
    EXPECT_TRUE(app.TraceColoursChanged());
    EXPECT_EQ(QxTraceColors(), kQxDeepTraceColors);
    frame->close();
    EXPECT_FALSE(frame->isVisible());
    app.ExitInstance();
    EXPECT_EQ(QxAppProfile::GetProfileString("Application", "AutoRestore"), "true");
}

// The end keeps the user's AutoRestore choice and the recent files in one
// write of the settings file, and writes nothing when the file holds them
// already; a value that did change is written.
TEST_F(ApplicationTest, TheEndWritesTheSettingsOnceAndNotAtAllWithoutAChange)
{
    setProfile("ShowDemoOpenDialog", "false");
    const std::filesystem::path hive = qx::Registry::instance().hiveFile(qx::Hive::CurrentUser);
    // The writes of the settings file from the close of the main window to
    // the end of the program.
    auto run = [&](const QString& recent) {
        QxApplication app(quietChecks());
        EXPECT_TRUE(app.InitInstance({"-demo"}));
        if (!recent.isEmpty())
            app.AddToRecentFileList(recent);
        int writes = 0;
        qx::setAtomicWriteFailureHookForTests([&](const std::filesystem::path& p) {
            writes += p == hive;
            return false;
        });
        app.MainFrame()->close();
        app.ExitInstance();
        qx::setAtomicWriteFailureHookForTests(nullptr);
        return writes;
    };
    const std::string section = "Software\\Tarnwell\\Quillscan\\Application";
    ASSERT_FALSE(qx::Registry::instance().value(qx::Hive::CurrentUser, section, "AutoRestore"));
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(QxAppProfile::GetProfileString("Application", "AutoRestore"), "true");
    EXPECT_EQ(QxAppProfile::GetProfileString("Recent File List", "File4", "absent"), "");

    const std::string kept = qxtest::readFile(hive);
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(qxtest::readFile(hive), kept);

    const QString file = QDir::temp().absoluteFilePath(QStringLiteral("recent.sig"));
    EXPECT_EQ(run(file), 1);
    qx::Registry::instance().reloadForTests();  // what the file holds
    EXPECT_EQ(QxAppProfile::GetProfileString("Recent File List", "File1"), file.toStdString());
    EXPECT_EQ(QxAppProfile::GetProfileString("Recent File List", "File2", "absent"), "");
    EXPECT_EQ(QxAppProfile::GetProfileString("Application", "AutoRestore"), "true");
    EXPECT_EQ(QxAppProfile::GetProfileString("Application", "ShowDemoOpenDialog"), "false");
}

// Runs the event loop until `done` or 5 s.
template <class F>
bool spinUntil(F done)
{
    return qxtest::spinUntil(done, 5000);
}

TEST_F(ApplicationTest, SecondInstanceHandsOverAndEnds)
{
    setProfile("AutoRestore", "false");
    QxApplication first(quietChecks());
    ASSERT_TRUE(first.InitInstance({}));
    ASSERT_TRUE(first.InstanceServer()->IsListening());
    EXPECT_EQ(first.InstanceServer()->FullName(), QxInstanceSocketName("QxMainFrame"));
    {
        // Instances do not normally share a process; flock tells them apart all
        // the same, since each opens the lock file itself.
        QxApplication::Checks checks = quietChecks();
        bool connected = false;
        checks.connectSystems = [&](QxApplication&, const QxCommandLineInfo&) { return connected = true; };
        // The first one stays the application's command target.
        qxtest::expectUiWarning("second install");
        QxApplication second(checks);
        EXPECT_FALSE(second.InitInstance({}));
        EXPECT_FALSE(connected);
        EXPECT_EQ(second.MainFrame(), nullptr);
        second.ExitInstance();
    }
    EXPECT_TRUE(spinUntil([&] { return first.InstanceCommands().contains("activate"); }));
    EXPECT_TRUE(messages().shown().empty());
    // The second instance left the user's choice alone.
    EXPECT_EQ(QxAppProfile::GetProfileString("Application", "AutoRestore"), "false");
    // A demo instance runs beside it.
    setProfile("ShowDemoOpenDialog", "false");
    {
        // The first instance's target and main window keep the commands.
        qxtest::expectUiWarning("second install");
        qxtest::expectUiWarning("second install");
        QxApplication demo(quietChecks());
        EXPECT_TRUE(demo.InitInstance({"-demo"}));
        demo.MainFrame()->close();
        demo.ExitInstance();
    }
    first.MainFrame()->close();
    first.ExitInstance();
}

// "open <path>" on the instance channel opens a signal file as a document,
// as File > Open does; anything that is not the absolute path of a regular
// file (relative, a device, a folder, several lines) opens nothing.
TEST_F(ApplicationTest, TheInstanceChannelOpensASignalFileAsADocument)
{
    setProfile("ShowDemoOpenDialog", "false");
    QxApplication app(quietChecks());
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    const QString demo =
        QString::fromStdString((QxApplication::ShippedSetupFolder() / "Demo signal.sig").lexically_normal().string());
    const auto documents = [&] { return app.SystemTemplate()->documents().size(); };
    const std::size_t before = documents();
    for (const QString& refused : {QStringLiteral("open Demo signal.sig"), QStringLiteral("open /dev/null"),
                                   "open " + QString::fromStdString(qx::settingsDir().string()),
                                   QStringLiteral("open "), QStringLiteral("opened ") + demo})
        ASSERT_TRUE(QxSendInstanceCommand(app.ClassName(), refused));
    ASSERT_TRUE(QxSendInstanceCommand(app.ClassName(), "open " + demo));
    ASSERT_TRUE(spinUntil([&] { return app.InstanceCommands().size() == 6 && documents() == before + 1; }));
    EXPECT_TRUE(app.RecentFiles().contains(demo));
    EXPECT_TRUE(messages().shown().empty());
    // Only the last few commands are kept.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(QxSendInstanceCommand(app.ClassName(), QStringLiteral("activate")));
    ASSERT_TRUE(
        spinUntil([&] { return app.InstanceCommands().count("activate") == QxApplication::kKeptInstanceCommands; }));
    EXPECT_EQ(app.InstanceCommands().size(), QxApplication::kKeptInstanceCommands);
    app.MainFrame()->close();
    app.ExitInstance();
}

// A demo start on a full disk: the user is told once, in one box, which
// demo files could not be copied and why; the demo runs on.
TEST_F(ApplicationTest, ADemoStartOnAFullDiskSaysOnceWhyTheDemoFilesAreMissing)
{
    setProfile("ShowDemoOpenDialog", "false");
    // The first demo start on the user folder of the start's work folder
    // (an earlier start copied the files already).
    const std::filesystem::path user = qx::settingsDir() / "work" / "User";
    for (const char* name : {"Demo setup.ini", "Deep memory demo.ini", "Demo signal.sig", "Demo records.sig"})
        std::filesystem::remove(user / name);
    qx::setAtomicWriteErrorHookForTests([](const std::filesystem::path& target, qx::AtomicWriteStep) {
        return target.parent_path().filename() == "User" ? ENOSPC : 0;
    });
    messages().expect(qx::IDOK, "could not all be copied");
    QxApplication app(quietChecks());
    const bool started = app.InitInstance({"-demo"});
    qx::setAtomicWriteErrorHookForTests(nullptr);
    ASSERT_TRUE(started);
    ASSERT_EQ(messages().shown().size(), 1u);
    const QString text = messages().shown()[0].text;
    for (const char* name : {"Demo setup.ini", "Deep memory demo.ini", "Demo signal.sig", "Demo records.sig"})
        EXPECT_TRUE(text.contains(name)) << name;
    EXPECT_EQ(messages().shown()[0].icon(), qx::MB_ICONWARNING);
    app.MainFrame()->close();
    app.ExitInstance();
}

TEST_F(ApplicationTest, LockHeldWithoutAnsweringInstance)
{
    QxInstanceLock holder;
    ASSERT_TRUE(holder.Open());
    ASSERT_TRUE(holder.TryLock());
    messages().expect(qx::IDOK, "already an instance");
    QxApplication app(quietChecks());
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_FALSE(app.SplashExists());
    app.ExitInstance();
}

TEST_F(ApplicationTest, LaunchDemoInstance)
{
    struct Sent {
        QString className, command;
    };
    std::vector<Sent> sent;
    std::vector<QStringList> started;
    QStringList running;  // class names that answer
    QxApplication::Checks checks = quietChecks();
    checks.sendInstanceCommand = [&](const QString& name, const QString& command) {
        sent.push_back({name, command});
        return running.contains(name);
    };
    checks.startProcess = [&](const QString& program, const QStringList& args, const QString&, QString*) {
        started.push_back(QStringList{program} + args);
        return true;
    };
    QxApplication app(checks);
    // Advanced demo while an ordinary demo runs: the ordinary one is closed,
    // a new process started with a separate argument.
    running = {"QxMainFrame Quillscan Demo"};
    app.LaunchDemoInstance(true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].className, "QxMainFrame Quillscan Demo");
    EXPECT_EQ(sent[0].command, "close");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (QStringList{QCoreApplication::applicationFilePath(), "-advdemo"}));
    // An advanced demo already runs: it is activated, nothing is started.
    sent.clear();
    started.clear();
    running = {"QxMainFrame Quillscan Advanced Demo"};
    app.LaunchDemoInstance(true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].className, "QxMainFrame Quillscan Advanced Demo");
    EXPECT_EQ(sent[1].command, "activate");
    EXPECT_TRUE(started.empty());
    // A start that fails is told.
    checks.startProcess = [](const QString&, const QStringList&, const QString&, QString*) { return false; };
    qxtest::expectUiWarning("second install");  // the first stays the command target
    QxApplication failing(checks);
    running.clear();
    messages().expect(qx::IDOK, "Unable to start demo");
    failing.LaunchDemoInstance(false);
}

TEST_F(ApplicationTest, ShallowScreenKeepsTheColoursAndTheEndRemovesTheDriver)
{
    static int removes = 0;
    TarnDriverTable table = QxDriver();
    table.tarn_driver_remove = [] {
        ++removes;
        return std::int16_t(0);
    };
    const TarnDriverTable* previous = QxInstallDriverTable(&table);
    QxApplication::Checks checks = quietChecks();
    checks.screen = [] { return qx::ui::ScreenInfo{1024, 768, 8, 96, 96}; };
    checks.connectSystems = [](QxApplication&, const QxCommandLineInfo&) {
        QxApp().cardDriverLoaded = true;
        return true;
    };
    {
        QxApplication app(checks);
        setProfile("ShowDemoOpenDialog", "false");
        ASSERT_TRUE(app.InitInstance({"-demo"}));
        EXPECT_FALSE(app.TraceColoursChanged());
        EXPECT_EQ(QxTraceColors(), kQxShallowTraceColors);
        app.MainFrame()->close();
        app.ExitInstance();
        app.ExitInstance();  // once only
    }
    EXPECT_EQ(removes, 1);
    QxInstallDriverTable(previous);
}

TEST(InstanceNames, ClassNamesAndSockets)
{
    EXPECT_EQ(QxMainFrameClassName(false, false), "QxMainFrame");
    EXPECT_EQ(QxMainFrameClassName(true, false), "QxMainFrame Quillscan Demo");
    EXPECT_EQ(QxMainFrameClassName(true, true), "QxMainFrame Quillscan Advanced Demo");
    EXPECT_EQ(QxMainFrameClassName(false, true), "QxMainFrame Quillscan Advanced Demo");
    const QString name = QxInstanceSocketName("QxMainFrame");
    EXPECT_TRUE(name.endsWith("/QxMainFrame")) << name.toStdString();
}

}  // namespace

namespace {

TEST_F(ApplicationTest, RecentFilesOpenAndPrintSetup)
{
    setProfile("ShowDemoOpenDialog", "false");
    QxAppProfile::WriteProfileString("Recent File List", "File1", "/data/a.sig");
    QxAppProfile::WriteProfileString("Recent File List", "File3", "/data/c.sig");
    std::vector<std::uint32_t> tabs;
    QxApplication::Checks checks = quietChecks();
    checks.openNewDialog = [&](std::uint32_t tab, std::uint32_t) { tabs.push_back(tab); };
    QxApplication app(checks);
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    EXPECT_EQ(app.RecentFiles(), (QStringList{"/data/a.sig", "/data/c.sig"}));

    // Newest first, four at most, each once.
    for (const char* f : {"/data/b.sig", "/data/d.sig", "/data/e.sig", "/data/a.sig"})
        app.AddToRecentFileList(f);
    EXPECT_EQ(app.RecentFiles(), (QStringList{"/data/a.sig", "/data/e.sig", "/data/d.sig", "/data/b.sig"}));

    // A file that is not a signal file is refused with the check's message
    // and stays out of the list.
    const auto bad = qx::settingsDir() / "bad.sig";
    {
        std::ofstream f(bad);
        f << "not a signal file";
    }
    messages().expect(qx::IDOK, "is not a Quillscan signal file");
    qxtest::dialogs().expectOpen({QString::fromStdString(bad.string())});
    app.MainFrame()->routeMainCommand(qx::ui::ID_FILE_OPEN);
    EXPECT_FALSE(app.RecentFiles().contains(QString::fromStdString(bad.string())));

    // Print Setup runs the printer set-up form.
    qxtest::dialogs().expectPrint(false);
    app.MainFrame()->routeMainCommand(qx::ui::ID_FILE_PRINT_SETUP);
    ASSERT_FALSE(qxtest::dialogs().asked().empty());
    EXPECT_EQ(qxtest::dialogs().asked().back(), qxtest::ScriptedDialogs::Kind::Print);

    // New Channel, Display needs an active system.
    app.MainFrame()->routeMainCommand(32915);
    EXPECT_TRUE(tabs.empty());

    app.MainFrame()->close();
    app.ExitInstance();
    EXPECT_EQ(QxAppProfile::GetProfileString("Recent File List", "File1"), "/data/a.sig");
    EXPECT_EQ(QxAppProfile::GetProfileString("Recent File List", "File4"), "/data/b.sig");
}

// A file named on the command line that cannot be opened: the user is told
// which and why, and the start ends (the program opens that file instead of
// new systems, and a failed open ends the start).
TEST_F(ApplicationTest, ABadFileOnTheCommandLineIsNamedAndEndsTheStart)
{
    setProfile("ShowDemoOpenDialog", "false");
    const auto folder = qxtest::freshDir("badfiles");
    const auto text = folder / "text.sig";
    std::ofstream(text) << "not a signal file";
    const struct {
        std::filesystem::path file;
        const char* told;
    } cases[] = {
        {text, "is not a Quillscan signal file"},
        {folder / "missing.sig", "missing.sig"},
        {folder, "is not a Quillscan signal file"},  // a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        messages().expect(qx::IDOK, c.told);
        QxApplication app(quietChecks());
        EXPECT_FALSE(app.InitInstance({"-demo", c.file.string()}));
        EXPECT_FALSE(app.SplashExists());
        EXPECT_FALSE(app.RecentFiles().contains(QString::fromStdString(c.file.string())));
        app.ExitInstance();
        qxtest::verifyGuiServices();
    }
}

}  // namespace

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The program started a second time, as its own process beside a running
// instance of the same user: it tells the first to come forward and ends
// before it reads or writes the profile.
TEST_F(ApplicationTest, SecondProcessHandsOverWithoutTouchingTheProfile)
{
    setProfile("AutoRestore", "false");
    setProfile("ShowDemoOpenDialog", "false");
    QxApplication first(quietChecks());
    ASSERT_TRUE(first.InitInstance({}));
    ASSERT_TRUE(first.InstanceServer()->IsListening());
    const std::filesystem::path hive = qx::settingsDir() / "hkcu.ini";
    const std::string profile = readFile(hive);
    ASSERT_FALSE(profile.empty());
    const auto stamp = std::filesystem::last_write_time(hive);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUILLSCAN_HOME", QString::fromStdString(qx::settingsDir().string()));
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QStringLiteral(QX_PROGRAM), {});
    ASSERT_TRUE(second.waitForStarted(5000));
    // The first instance answers on this thread's event loop.
    QElapsedTimer t;
    t.start();
    while (second.state() != QProcess::NotRunning && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (second.state() != QProcess::NotRunning) {
        second.kill();
        second.waitForFinished(5000);
        FAIL() << "the second instance did not end";
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);  // the start was handed over, not run
    EXPECT_TRUE(spinUntil([&] { return first.InstanceCommands().contains("activate"); }));
    EXPECT_EQ(first.InstanceCommands(), QStringList{"activate"});
    EXPECT_EQ(readFile(hive), profile);
    EXPECT_EQ(std::filesystem::last_write_time(hive), stamp);

    first.MainFrame()->close();
    first.ExitInstance();
}

}  // namespace
