// The program itself: "quillscan -demo" under the offscreen platform keeps
// running and ends with status 0 when its instance channel is told to close,
// and shares the channel with another demo instance on its settings folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <memory>

#include "app/ui/frame/instancechannel.h"
#include "platform/paths/paths.h"

namespace {

// Starts "quillscan -demo" on the test's settings folder, past the emulator
// notice.
void startDemo(QProcess& program)
{
    const std::filesystem::path home = qx::settingsDir();
    {
        std::ofstream hive(home / "hkcu.ini", std::ios::binary);
        hive << "[Software\\Tarnwell\\Quillscan\\Application]\r\nShowDemoOpenDialog=\"false\"\r\n";
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUILLSCAN_HOME", QString::fromStdString(home.string()));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(QX_PROGRAM), {QStringLiteral("-demo")});
    ASSERT_TRUE(program.waitForStarted(5000));
}

// Sends `command` to the demo's channel until it is delivered. The channel
// listens once the main window stands; on a loaded machine (sanitizers, two
// cores) that can take a while: keep asking, within a bound, and make sure
// the program stays up meanwhile.
void tellUntilHeard(QProcess& program, const QString& command)
{
    bool told = false;
    for (int attempt = 0; attempt < 120 && !told; ++attempt) {
        ASSERT_FALSE(program.waitForFinished(500)) << "ended early with status " << program.exitCode();
        told = QxSendInstanceCommand(QxMainFrameClassName(true, false), command, 500);
    }
    ASSERT_TRUE(told) << "the instance channel never answered";
}

void expectClosed(QProcess& program)
{
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(ProgramTest, DemoRunsUntilToldToClose)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startDemo(program));
    ASSERT_NO_FATAL_FAILURE(tellUntilHeard(program, QStringLiteral("close")));
    ASSERT_NO_FATAL_FAILURE(expectClosed(program));
}

// The program and a second demo instance started after it (its end of the
// channel, in this process): the second leaves the program's socket alone,
// so "close" ends the program; then the second takes the channel and
// answers. The other way round, a program started while an instance here
// holds the channel has it once that one ends (taken at its start, or
// later by its watch), and answers "close".
TEST(ProgramTest, TwoDemoInstancesShareTheChannelWhicheverEndsFirst)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString kind = QxMainFrameClassName(true, false);
    const auto eventsUntil = [](auto done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    {
        QProcess program;
        ASSERT_NO_FATAL_FAILURE(startDemo(program));
        ASSERT_NO_FATAL_FAILURE(tellUntilHeard(program, QStringLiteral("activate")));
        QStringList received;
        QxInstanceServer second([&](const QString& command) { received << command; });
        second.SetWatchInterval(20);
        EXPECT_FALSE(second.Listen(kind));
        ASSERT_TRUE(QxSendInstanceCommand(kind, QStringLiteral("close")));
        ASSERT_NO_FATAL_FAILURE(expectClosed(program));
        EXPECT_TRUE(received.isEmpty());
        ASSERT_TRUE(eventsUntil([&] { return second.IsListening(); }));
        ASSERT_TRUE(QxSendInstanceCommand(kind, QStringLiteral("activate")));
        EXPECT_TRUE(eventsUntil([&] { return received == QStringList{"activate"}; }));
    }
    {
        auto first = std::make_unique<QxInstanceServer>([](const QString&) {});
        ASSERT_TRUE(first->Listen(kind));
        QProcess program;
        ASSERT_NO_FATAL_FAILURE(startDemo(program));
        first.reset();
        ASSERT_NO_FATAL_FAILURE(tellUntilHeard(program, QStringLiteral("close")));
        ASSERT_NO_FATAL_FAILURE(expectClosed(program));
    }
}

}  // namespace
