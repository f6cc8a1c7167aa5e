// The program itself: "quillscan -demo" under the offscreen platform keeps
// running and ends with status 0 when its instance channel is told to close.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>

#include "app/ui/frame/instancechannel.h"
#include "platform/paths/paths.h"

namespace {

TEST(ProgramTest, DemoRunsUntilToldToClose)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const std::filesystem::path home = qx::settingsDir();
    {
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
    // The instance channel listens once the main window stands; on a loaded
    // machine (sanitizers, two cores) that can take a while: keep asking,
    // within a bound, and make sure the program stays up meanwhile.
    bool told = false;
    for (int attempt = 0; attempt < 120 && !told; ++attempt) {
        ASSERT_FALSE(program.waitForFinished(500)) << "ended early with status " << program.exitCode();
        told = QxSendInstanceCommand(QxMainFrameClassName(true, false), QStringLiteral("close"), 500);
    }
    ASSERT_TRUE(told) << "the instance channel never answered";
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
