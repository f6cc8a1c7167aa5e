// The program itself: "quillscan -demo" under the offscreen platform keeps
// running and ends with status 0 when its instance channel is told to close.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>

#include "app/ui/instancechannel.h"
#include "platform/paths/paths.h"

namespace {

// The child gets its settings through a file written beforehand and its home through the
// environment, so the order is fixed: write, start, watch, close, then read the exit status.
TEST(ProgramTest, DemoRunsUntilToldToClose)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Keeps references to argc and argv, so both are declared before it and outlive it.
    QCoreApplication app(argc, argv);
    const std::filesystem::path home = qx::settingsDir();
    {
        // The inner block closes the stream, so the settings are on disk before the child starts.
        std::ofstream hive(home / "hkcu.ini", std::ios::binary);
        hive << "[Software\\Tarnwell\\Quillscan\\Application]\r\nShowDemoOpenDialog=\"false\"\r\n";
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUILLSCAN_HOME", QString::fromStdString(home.string()));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(QX_PROGRAM), {QStringLiteral("-demo")});
    ASSERT_TRUE(program.waitForStarted(5000));
    // Here false is the pass: the wait ran its full five seconds without the child ending.
    EXPECT_FALSE(program.waitForFinished(5000)) << "ended early with status " << program.exitCode();
    ASSERT_EQ(program.state(), QProcess::Running);
    EXPECT_TRUE(QxSendInstanceCommand(QxMainFrameClassName(true, false), QStringLiteral("close")));
    ASSERT_TRUE(program.waitForFinished(5000));
    // Checked first because the exit code means nothing after a crash.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
