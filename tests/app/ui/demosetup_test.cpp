// The demo setup that ships with the program: the emulated card's settings,
// its triggers and inputs, math channels over one and over two sources, an
// averaged channel, a sub-channel, a file channel and a zoom channel. Built
// here on a demo system it saves to exactly the shipped file; loaded into a
// fresh demo system through Load Setup it gives the same settings back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/core/appprofile.h"
#include "app/core/helpers.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/trigger.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/subbuffer.h"
#include "app/ui/application.h"
#include "app/ui/mainframe.h"
#include "platform/file/atomicfile.h"
#include "platform/paths/paths.h"
#include "tests/support/gui_test.h"

namespace {

using qxtest::dialogs;

constexpr const char* kSetup = "Demo setup.ini";
constexpr const char* kSignal = "User/Demo signal.sig";

std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QxSystem* firstSystem(QxApplication& app)
{
    const auto docs = app.MainFrame()->docTemplates().at(0)->documents();
    return docs.empty() ? nullptr : dynamic_cast<QxSystem*>(docs[0]);
}

// A new channel numbered as the New dialog numbers it.
bool add(QxSystem& system, std::unique_ptr<QxChannel> ch, qx::ui::View* display = nullptr)
{
    ch->SetNumber(system.GetChannelCount() + 1);
    if (ch->GetRecordCount() < 1 || !system.AddChannel(ch.get(), display))
        return false;
    ch.release();  // the system owns it
    return true;
}

// The setup's model, made by hand on the demo system.
void buildFixture(QxSystem& system)
{
    QxCard& card = *system.GetCard();
    ASSERT_TRUE(card.SetPostTriggerDepth(2048));
    card.SetTriggerTimeout(250);
    QxTrigger* trigger = card.GetTriggers().at(0).get();
    ASSERT_TRUE(card.SetTriggerLevel(trigger, 100));
    ASSERT_TRUE(card.SetTriggerSlope(trigger, 2));
    QxChannel* in1 = system.GetChannelAt(0);
    QxChannel* in2 = system.GetChannelAt(1);
    ASSERT_TRUE(in1 && in2);
    in2->SetUnits("mA");
    in2->SetUnitFactor(2.5);

    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, in1, 6, nullptr)));  // one source
    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, in1, 1, in2)));      // two sources
    QxControlVertAvgInfo average;
    average.NumAcq = 8;
    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, in2, average)));
    const QxSubChannelLimit start(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, -100);
    const QxSubChannelLimit finish(1, QxSubChannelLimit::kRefTrigger, QxSubChannelLimit::kCondReference, 400);
    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, in1, start, finish)));
    std::int32_t records = 0, pre = 0, post = 0;
    ASSERT_TRUE(ProbeSignalFile(kSignal, records, pre, post)) << std::filesystem::current_path();
    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&system, std::string(kSignal), 0, records, pre, post)));
    ASSERT_TRUE(add(system, std::make_unique<QxChannel>(&card, 1, 0), QxSystem::NoDisplay()));
}

std::string kinds(QxSystem& system)
{
    std::string k;
    for (std::int32_t i = 0; i < system.GetChannelCount(); ++i)
        k += std::to_string(system.GetChannelAt(i)->GetType()) + " ";
    return k;
}

class DemoSetupTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        QxAppProfile::SetRegistryKey("Tarnwell");
        QxAppProfile::SetProfileName("Quillscan");
        QxAppProfile::WriteProfileString("Application", "ShowDemoOpenDialog", "false");
        dir = qx::makeTempDir("demosetup");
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

TEST_F(DemoSetupTest, TheShippedSetupIsTheFixtureBuiltOnADemoSystem)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    // A demo start puts the setup into the user configuration folder.
    const std::filesystem::path user = QDir::current().absoluteFilePath("User").toStdString();
    ASSERT_TRUE(std::filesystem::exists(user / kSetup));
    EXPECT_EQ(slurp(user / kSetup), slurp(QxApplication::ShippedSetupFolder() / kSetup));
    QxSystem* system = firstSystem(app);
    ASSERT_NE(system, nullptr);
    buildFixture(*system);
    app.ResetPreferences();
    const auto made = dir / kSetup;
    ASSERT_TRUE(app.SaveConfiguration(made.string()));
    if (slurp(made) != slurp(QxApplication::ShippedSetupFolder() / kSetup)) {
        // On an intended change of the fixture, this file replaces the one in
        // app/res/setups.
        const auto kept = std::filesystem::temp_directory_path() / "quillscan-demo-setup.ini";
        std::filesystem::copy_file(made, kept, std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << "the demo setup differs from the fixture built here: " << kept;
    }
    app.MainFrame()->close();
    app.ExitInstance();
}

// A demo start copies the demo files whole or not at all (a full disk
// leaves no empty setup behind), and copies again at the next demo start
// what is missing or was cut short; a file the user changed stays.
TEST_F(DemoSetupTest, TheDemoFilesAreCopiedWholeAndAgainWhenMissingOrCutShort)
{
    QxApplication::Checks quiet;
    quiet.connectSystems = [](QxApplication&, const QxCommandLineInfo&) { return true; };
    quiet.setDllMode = [](bool, bool) {};
    const std::string shipped = slurp(QxApplication::ShippedSetupFolder() / kSetup);
    const std::string signal = slurp(QxApplication::ShippedSetupFolder() / "Demo signal.sig");
    std::filesystem::path user;
    const auto start = [&] {
        QxApplication app(quiet);
        ASSERT_TRUE(app.InitInstance({"-demo"}));
        user = QDir::current().absoluteFilePath("User").toStdString();
        app.MainFrame()->close();
        app.ExitInstance();
    };
    qx::setAtomicWriteFailureHookForTests(
        [](const std::filesystem::path& p) { return p.filename() == kSetup; });  // a full disk
    start();
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_FALSE(std::filesystem::exists(user / kSetup));
    EXPECT_EQ(slurp(user / "Demo signal.sig"), signal);

    const std::string edited = shipped + "; mine\r\n";
    const struct {
        const char* what;
        std::function<void()> stage;
        std::string expected;
    } starts[] = {
        {"missing after a failed copy", nullptr, shipped},
        {"cut short",
         [&] { std::ofstream(user / kSetup, std::ios::binary | std::ios::trunc) << shipped.substr(0, 100); }, shipped},
        {"empty", [&] { std::ofstream(user / kSetup, std::ios::binary | std::ios::trunc); }, shipped},
        {"changed by the user", [&] { std::ofstream(user / kSetup, std::ios::binary | std::ios::trunc) << edited; },
         edited},
        {"deleted by the user", [&] { std::filesystem::remove(user / kSetup); }, shipped},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.what);
        if (s.stage)
            s.stage();
        start();
        EXPECT_EQ(slurp(user / kSetup), s.expected);
    }
}

// The shipped setup, and the same setup as older versions wrote it (unit
// factors with twenty fixed decimals), give the same settings; saved again
// they give the shipped file.
TEST_F(DemoSetupTest, LoadingTheShippedSetupGivesItsSettingsBack)
{
    QxApplication app;
    ASSERT_TRUE(app.InitInstance({"-demo"}));
    QxSystem* system = firstSystem(app);
    ASSERT_NE(system, nullptr);
    QxCard* card = system->GetCard();
    const std::string before = kinds(*system);

    const std::string shipped = slurp(QxApplication::ShippedSetupFolder() / kSetup);
    std::string older = shipped;
    for (const auto& [now, then] :
         {std::pair<std::string, std::string>{"Units=1\r\n", "Units=1.00000000000000000000\r\n"},
          {"Units=2.5\r\n", "Units=2.50000000000000000000\r\n"}})
        for (std::size_t at = older.find(now); at != std::string::npos; at = older.find(now, at + then.size()))
            older.replace(at, now.size(), then);
    ASSERT_NE(older, shipped);
    const auto olderFile = dir / "older.ini";
    std::ofstream(olderFile, std::ios::binary) << older;

    for (const QString& setup :
         {QDir::current().absoluteFilePath(QString("User/") + kSetup), QString::fromStdString(olderFile.string())}) {
        SCOPED_TRACE(setup.toStdString());
        dialogs().expectOpen({setup});
        EXPECT_TRUE(app.MainFrame()->routeMainCommand(32967));
        EXPECT_EQ(kinds(*system), before + "3 3 5 2 4 7 ");
        EXPECT_EQ(card->GetTriggerTimeout(), 250);
        EXPECT_EQ(card->GetPostTriggerDepth(), 2048);
        EXPECT_EQ(system->GetChannelAt(1)->GetUnits(), "mA");
        EXPECT_EQ(system->GetChannelAt(1)->GetUnitFactor(), 2.5);
        EXPECT_EQ(system->GetChannelAt(2)->GetUnits(), "");

        // Saved again: the shipped file.
        const auto again = dir / "again.ini";
        ASSERT_TRUE(app.SaveConfiguration(again.string()));
        EXPECT_EQ(slurp(again), shipped);
    }
    app.MainFrame()->close();
    app.ExitInstance();
}

}  // namespace
