// Work that lets the user interface run: a modal box or dialog, and Load
// Setup's restore in steps. What the event loop delivers meanwhile (posted
// events, the instance channel's close) must find the program's objects
// looked up again, never through a pointer kept across the modal call; a
// close during Load Setup ends the program cleanly.
#include <gtest/gtest.h>

#include <dirent.h>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/core/appprofile.h"
#include "app/model/channel.h"
#include "app/model/configuration.h"
#include "app/model/system.h"
#include "app/res/commandids.h"
#include "app/ui/dialogs/restoredialogs.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/instancechannel.h"
#include "app/ui/frame/mainframe.h"
#include "platform/ui/services.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::dialogs;
using qxtest::messages;

constexpr const char* kDemoSetup = "User/Demo setup.ini";

using qxtest::spinUntil;

QxSystem* firstSystem(QxApplication& app)
{
    const auto docs = app.MainFrame()->docTemplates().at(0)->documents();
    return docs.empty() ? nullptr : dynamic_cast<QxSystem*>(docs[0]);
}

// The worker threads of the program (card control, refresh, buffers,
// generator control, emulator) alive in this process now.
int workerThreads()
{
    static const std::set<std::string> names = {"QxAcquisition", "refresh", "QxBuffer", "GenControl", "demo channel"};
    int n = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += names.count(name) ? 1 : 0;
    }
    ::closedir(tasks);
    return n;
}

// A math channel over `source`, numbered as the New dialog numbers it.
QxChannel* addMath(QxSystem& system, QxChannel* source)
{
    auto channel = std::make_unique<QxChannel>(&system, source, 6, nullptr);
    channel->SetNumber(system.GetChannelCount() + 1);
    if (!system.AddChannel(channel.get(), static_cast<qx::ui::View*>(nullptr)))
        return nullptr;
    return channel.release();
}

class ModalWorkTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qxtest::quietDemoProfile();
    }
};

// While the Delete Channel question is open, another command (a posted
// event) changes the channel list: after Yes the command looks the channel
// and what depends on it up again.
TEST_F(ModalWorkTest, DeleteChannelLooksTheChannelUpAgainAfterItsQuestion)
{
    enum class Meanwhile { RemoveIt, AddADependant };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        std::int32_t channelsLeft;  // besides the card inputs
    };
    const Case cases[] = {
        {"the channel was removed", Meanwhile::RemoveIt, 0},
        {"a channel over it was added", Meanwhile::AddADependant, 0},
    };
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxSystem* system = firstSystem(app);
    ASSERT_NE(system, nullptr);
    const std::int32_t inputs = system->GetChannelCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxChannel* math = addMath(*system, system->GetChannelAt(0));
        ASSERT_NE(math, nullptr);
        system->SetSelectedChannel(math);
        messages().expect(qx::IDYES, {}, [&] {
            QTimer::singleShot(0, qApp, [&] {
                if (c.meanwhile == Meanwhile::RemoveIt) {
                    qx::MutexLock set(system->GetWaitSetLock());
                    system->RemoveChannel(math);
                } else {
                    addMath(*system, math);
                }
            });
            qxtest::deliverPostedEvents();
        });
        ASSERT_TRUE(system->runCommand(QxSystemCommand::kDeleteChannel));
        EXPECT_EQ(system->GetChannelCount(), inputs + c.channelsLeft);
        qxtest::verifyGuiServices();
    }
    app.MainFrame()->close();
    app.ExitInstance();
}

// A close that arrives while the restore error dialog is open (Load Setup)
// waits: the dialog is answered, the restore ends at its next step, then the
// main window closes.
TEST_F(ModalWorkTest, ACloseDuringTheRestoreErrorDialogEndsTheRestoreAtItsNextStep)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    const std::filesystem::path user = QDir::current().absoluteFilePath("User").toStdString();
    // The demo setup with a depth the card refuses: the error dialog.
    std::string text;
    {
        std::ifstream in(user / "Demo setup.ini", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto at = text.find("PostTriggerSize=");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find('\r', at) - at, "PostTriggerSize=2147483647");
    const auto setup = user / "refused depth.ini";
    std::ofstream(setup, std::ios::binary) << text;

    bool deferred = false;
    qxtest::expectModal([&](QDialog& d) {
        ASSERT_NE(dynamic_cast<QxRestoreCfgErrorDlg*>(&d), nullptr);
        ASSERT_TRUE(QxSendInstanceCommand(app.ClassName(), QStringLiteral("close")));
        QElapsedTimer t;
        t.start();
        while (!app.InstanceCommands().contains("close") && t.elapsed() < 10000)
            qxtest::deliverPostedEvents();
        ASSERT_TRUE(app.InstanceCommands().contains("close"));
        // Kept for later: the frame still shows, the restore still runs.
        deferred = frame->isVisible() && app.IsLoadSetupRunning();
        qxtest::click(&d, QxRestoreErrorIds::kRestoreThis);
        qxtest::endDialog(d, QDialog::Accepted);
    });
    dialogs().expectOpen({QString::fromStdString(setup.string())});
    ASSERT_TRUE(frame->routeMainCommand(32967));
    ASSERT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
    EXPECT_TRUE(deferred);
    EXPECT_FALSE(app.IsLoadSetupRunning());
    EXPECT_EQ(app.Configuration().LastRestoreResult(), QxConfiguration::kAbandoned);
    EXPECT_FALSE(app.RestoreWindows().HasProgress());
    app.ExitInstance();
}

// `close` on the instance channel while "Restore Configuration Progress"
// shows: the program's own loop ends with status 0, and no worker thread is
// left after the end.
TEST_F(ModalWorkTest, CloseDuringLoadSetupEndsTheProgramWithStatusZeroAndNoThreadLeft)
{
    const int before = workerThreads();
    ASSERT_GE(before, 0);
    int status = -1;
    {
        QxApplication app;
        ASSERT_TRUE(app.InitInstance({"-demo"}));
        dialogs().expectOpen({QDir::current().absoluteFilePath(kDemoSetup)});
        ASSERT_TRUE(app.MainFrame()->routeMainCommand(32967));
        ASSERT_TRUE(app.IsLoadSetupRunning());
        ASSERT_TRUE(app.RestoreWindows().HasProgress());
        ASSERT_TRUE(QxSendInstanceCommand(app.ClassName(), QStringLiteral("close")));
        // The program's loop, as main() runs it; a watchdog bounds it.
        QObject watchdog;
        QTimer::singleShot(30000, &watchdog, [] { QCoreApplication::exit(99); });
        status = QApplication::exec();
        EXPECT_TRUE(app.InstanceCommands().contains("close"));
        EXPECT_FALSE(app.IsLoadSetupRunning());
        EXPECT_FALSE(app.RestoreWindows().HasProgress());
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(spinUntil([&] { return workerThreads() == before; }, 5000)) << workerThreads() << " vs " << before;
}

// `close` on the instance channel, twice, while a box is open (the error
// of a failed Save Setup): the box stays, the main window stays and nothing
// of the closing starts while it shows; once it is answered the program
// closes, in one pass, and its loop ends with status 0.
TEST_F(ModalWorkTest, ACloseWhileABoxIsOpenWaitsForTheBoxThenEndsTheProgramOnce)
{
    int status = -1;
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    const QString nowhere = QDir::current().absoluteFilePath("no such folder/setup.ini");
    bool stayedOpen = false;
    messages().expect(qx::IDOK, "could not be saved", [&] {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(QxSendInstanceCommand(app.ClassName(), QStringLiteral("close")));
        ASSERT_TRUE(spinUntil(
            [&] {
                qxtest::deliverPostedEvents();
                return app.InstanceCommands().count("close") == 2;
            },
            10000));
        for (int i = 0; i < 5; ++i)
            qxtest::deliverPostedEvents();
        stayedOpen = frame->isVisible() && frame->ClosePasses() == 0;
    });
    dialogs().expectSave(nowhere);
    ASSERT_TRUE(frame->routeMainCommand(32966));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(qx::ui::modalDepth(), 0);
    QObject watchdog;
    QTimer::singleShot(30000, &watchdog, [] { QCoreApplication::exit(99); });
    status = QApplication::exec();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(frame->ClosePasses(), 1);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(status, 0);
}

// Closing while Continuous runs the demo setup (a spectrum view, derived
// channels): the display refresh ends within a frame, so the close takes
// one pass and does not wait out slices for it.
TEST_F(ModalWorkTest, CloseDuringContinuousEndsTheRefreshWithinAFrame)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxMainFrame* frame = app.MainFrame();
    dialogs().expectOpen({QDir::current().absoluteFilePath(kDemoSetup)});
    ASSERT_TRUE(frame->routeMainCommand(32967));
    ASSERT_TRUE(spinUntil([&] { return !app.IsLoadSetupRunning(); }));
    QxSystem* system = firstSystem(app);
    ASSERT_NE(system, nullptr);
    ASSERT_TRUE(frame->routeMainCommand(kCmdContinuous));
    const std::uint64_t start = system->GetFrameCounter();
    ASSERT_TRUE(spinUntil([&] { return system->GetFrameCounter() >= start + 5; }));
    QElapsedTimer t;
    t.start();
    frame->close();
    ASSERT_TRUE(spinUntil([&] { return !frame->isVisible(); }));
    std::fprintf(stderr, "close: %lld ms, %d passes\n", static_cast<long long>(t.elapsed()), frame->ClosePasses());
    EXPECT_EQ(frame->ClosePasses(), 1);
    app.ExitInstance();
}

}  // namespace
