// The windows of the start and About, through the real modal path: each
// dialog runs in its own event loop (qx::ui::runModal without a test's
// runner), shows its controls with their texts while it runs, and ends on a
// posted key press, as a user's Return does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/core/appprofile.h"
#include "app/ui/dialogs/appdialogs.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/frame/startupwindows.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ids.h"
#include "tests/support/gui_test.h"

namespace {

// Start-up without drivers: systems are "found" at once.
QxApplication::Checks quietStartupChecks()
{
    // Checks not set here keep their defaults, so a test can replace one more on its own copy.
    QxApplication::Checks c;
    c.connectSystems = [](QxApplication&, const QxCommandLineInfo&) { return true; };
    c.setDllMode = [](bool, bool) {};
    return c;
}

// The real modal runner (QDialog::exec) while it lives.
class RealModalRunner {
public:
    // Setting an empty runner makes runModal use the dialog's own loop, and the call hands back
    // the runner it replaces. That one is kept for the destructor, so the tests that follow get
    // their scripted dialogs again.
    RealModalRunner() : m_previous(qx::ui::setModalRunner({})) {}
    ~RealModalRunner() { qx::ui::setModalRunner(std::move(m_previous)); }

private:
    qx::ui::ModalRunner m_previous;
};

// While the next modal dialog runs in its own loop: `check` looks at it,
// then `key` is posted to it. A dialog still open 10 s later fails the test
// and is closed, so nothing waits for ever.
class WhileModal {
public:
    // Must be built before the call that opens the dialog, because that call returns only once the
    // dialog is closed. The poll timer then fires inside the dialog's own loop. The callback
    // captures `this`, so the object has to outlive the modal call.
    WhileModal(std::function<void(QDialog&)> check, Qt::Key key)
    {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this, check = std::move(check), key] {
            // Null while no modal widget is up or it isn't a QDialog; the tick then does nothing
            // and the next one looks again.
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            if (!m_seen) {
                // Set before `check` runs, so a tick arriving while `check` handles events doesn't
                // run it a second time.
                m_seen = true;
                m_title = dialog->windowTitle();
                check(*dialog);
                // Posted, not sent: the dialog's loop handles the key after this callback has
                // returned, so the dialog doesn't end underneath `check`. The event queue owns
                // both events.
                QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
                QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
                return;
            }
            // The time counts from construction, so it includes whatever ran before the dialog
            // opened. This is reached only on a tick after the key was posted.
            if (m_watch.elapsed() > 10000) {
                ADD_FAILURE() << "\"" << m_title.toStdString() << "\" did not close on the key";
                // Ends the dialog's loop, so the blocked call returns and the test can finish as
                // failed.
                dialog->done(QDialog::Rejected);
            }
        });
        m_watch.start();
        m_poll.start();
    }
    // A test has to assert this: if no dialog opens, `check` never runs and its expectations can't
    // fail.
    bool Seen() const { return m_seen; }

private:
    QTimer m_poll;
    QElapsedTimer m_watch;
    bool m_seen = false;
    QString m_title;
};

QString text(const QDialog& d, int id)
{
    // Buttons and check boxes answer with their own text; other controls, and an id that finds no
    // button, go through itemText.
    QWidget* w = qxtest::control(&d, id);
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return qx::ui::itemText(&d, id);
}

class StartupWindowsTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The tests write profile values before they create the application, so the key and the
        // profile name have to be set by then.
        QxAppProfile::SetRegistryKey("Tarnwell");
        QxAppProfile::SetProfileName("Quillscan");
    }
};

TEST_F(StartupWindowsTest, TheEmulatorNoticeShowsItsTextsAndReturnClosesIt)
{
    // Turns the notice on; the tests that aren't about it write "false" so that it doesn't
    // interrupt their start.
    QxAppProfile::WriteProfileString("Application", "ShowDemoOpenDialog", "true");
    RealModalRunner real;
    WhileModal notice(
        [](QDialog& d) {
            EXPECT_NE(dynamic_cast<CShowOpenDemoDialog*>(&d), nullptr);
            // The label is looked for by its text among all labels of the dialog; one exact match
            // is enough.
            bool noted = false;
            for (const QLabel* l : d.findChildren<QLabel*>())
                noted = noted || l->text() == "Please note that\n  Demo Mode is for Ostrasense products only.";
            EXPECT_TRUE(noted);
            EXPECT_EQ(text(d, QxDemoNoticeIds::kDontShowAgain), "Don't Show This Again");
            EXPECT_EQ(text(d, qx::IDOK), "OK");
            // Big enough for its texts, not an empty box.
            EXPECT_GT(d.width(), 200);
            EXPECT_GT(d.height(), 60);
        },
        Qt::Key_Return);
    QxApplication app(quietStartupChecks());
    // Blocks while the notice is open and returns after the posted Return has closed it.
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    EXPECT_TRUE(notice.Seen());
    EXPECT_TRUE(app.DemoNoticeOffered());
    // OK (Return) stored the profile value: shown again next time.
    EXPECT_EQ(QxAppProfile::GetProfileString("Application", "ShowDemoOpenDialog"), "true");
    app.MainFrame()->close();
    app.ExitInstance();
}

TEST_F(StartupWindowsTest, TheSystemRequirementsDialogShowsTheFailuresAndEndsTheStart)
{
    RealModalRunner real;
    WhileModal requirements(
        [](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "System requirements");
            EXPECT_EQ(text(d, QxSystemRequirementsIds::kMessage),
                      "Some of the system DLLs are not of required version.\nThe application will be terminated.");
            EXPECT_TRUE(text(d, QxSystemRequirementsIds::kDetails).contains("Comctl32.dll"));
            EXPECT_EQ(text(d, qx::IDOK), "OK");
        },
        Qt::Key_Return);
    QxApplication::Checks checks = quietStartupChecks();
    // Returning false makes the start fail, and the text put into `failures` has to turn up in the
    // details control: the check for "Comctl32.dll" above relies on it.
    checks.checkSystemLibraries = [](QString& failures) {
        failures = QStringLiteral("Comctl32.dll\tversion found 4:0,\t required 4:71\n");
        return false;
    };
    QxApplication app(checks);
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_TRUE(requirements.Seen());
    app.ExitInstance();
}

TEST_F(StartupWindowsTest, AboutShowsTheVersionOfTheRunningModeAndTheMachine)
{
    QxAppProfile::WriteProfileString("Application", "ShowDemoOpenDialog", "false");
    QxApplication app(quietStartupChecks());
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    // Installed only after the start, so just the About dialog runs in its own loop.
    RealModalRunner real;
    WhileModal about(
        [](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "About Quillscan");
            EXPECT_TRUE(text(d, QxAboutIds::kVersion).contains("Demo")) << text(d, QxAboutIds::kVersion).toStdString();
            // The figures depend on the machine, so only the unit is checked here, and below only
            // that there is some text.
            EXPECT_TRUE(text(d, QxAboutIds::kPhysicalMemory).endsWith(" kB"));
            EXPECT_FALSE(text(d, QxAboutIds::kFreeDiskSpace).isEmpty());
            EXPECT_EQ(text(d, QxAboutIds::kSystemInformation), "System Information");
            EXPECT_EQ(text(d, QxAboutIds::kDriverInformation), "Driver information");
            EXPECT_EQ(text(d, qx::IDOK), "OK");
        },
        Qt::Key_Return);
    EXPECT_TRUE(app.MainFrame()->routeMainCommand(qx::ui::ID_APP_ABOUT));
    EXPECT_TRUE(about.Seen());
    app.MainFrame()->close();
    app.ExitInstance();
}

TEST_F(StartupWindowsTest, TheSplashShowsItsPictureDuringTheStartAndGoesAtItsEnd)
{
    QxAppProfile::WriteProfileString("Application", "ShowDemoOpenDialog", "false");
    QxApplication::Checks checks = quietStartupChecks();
    bool splashShown = false;
    // This hook runs inside InitInstance, while the splash should still be up. It only records
    // what it sees; the expectations follow once the start is over, when the splash has to be
    // gone.
    checks.connectSystems = [&](QxApplication&, const QxCommandLineInfo&) {
        auto* splash = dynamic_cast<QxSplashWnd*>(qx::ui::splashWindow());
        // The null test comes first, so a missing splash gives false and nothing is dereferenced.
        splashShown =
            splash && splash->isVisible() && !splash->Bitmap().isNull() && splash->size() == splash->Bitmap().size();
        return true;
    };
    QxApplication app(checks);
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    EXPECT_TRUE(splashShown);
    EXPECT_FALSE(app.SplashExists());
    app.MainFrame()->close();
    app.ExitInstance();
}

}  // namespace
