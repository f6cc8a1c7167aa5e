// A system's composite: the round trip of a card system through a setup
// file and through the registry, the file's layout, a foreign card name,
// a count beyond the declared channels, and a stopped restore.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/appprofile.h"
#include "app/core/settings.h"
#include "app/core/setupcheck.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "platform/registry/registry.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/restore_report.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/support/test_home.h"

namespace {

// The tests set up a system over a scripted card, pass its state through QxSetupConfiguration and
// compare the result. The round trips run Edit, Dump, save, Scramble, RestoreFrom and Dump again,
// and pass when both dumps are the same string. The remaining restores use short hand-written
// setups that go through the same RestoreFrom. Setup files are read and written in binary, so that
// the CRLF endings reach the comparisons unchanged.
std::string slurpSettings(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SystemSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxtest::SetRigApplication(false);
        std::int32_t board = 1;
        card = std::make_unique<QxCard>(board, 0, commandLine);
        // A fatal failure here makes googletest skip the test body but still run TearDown, where
        // resetting the still empty system pointer does nothing.
        ASSERT_TRUE(card->IsValid());
        system = std::make_unique<QxSystem>();
        system->AttachCard(card.get());
    }
    void TearDown() override
    {
        // The system holds the raw card pointer it got from AttachCard, so it has to go before the
        // card does.
        system.reset();
        card.reset();
    }

    // What a round trip must keep: the card's and the inputs' settings and
    // the system's own state.
    std::string Dump()
    {
        QxCard& c = *card;
        std::string d = system->GetSystemName() + " scope " + std::to_string(system->IsScopeMode()) + " rate " +
                        std::to_string(c.GetSampleRateIndex()) + " mode " + std::to_string(c.GetCaptureMode()) +
                        " post " + std::to_string(c.GetPostTriggerDepth()) + " timeout " +
                        std::to_string(c.GetTriggerTimeout()) + " mulrec " + std::to_string(c.GetMultipleRecord());
        for (const auto& t : c.GetTriggers())
            d += " trig " + std::to_string(c.GetTriggerSourceCode(t.get())) + "/" +
                 std::to_string(c.GetTriggerSlope(t.get())) + "/" + std::to_string(c.GetTriggerLevel(t.get()));
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i) {
            QxChannel& ch = *system->GetChannelAt(i);
            // std::to_string prints floating values with six decimals, so a unit factor of 2.5
            // appears as 2.500000 and smaller differences would not show in the comparison.
            d += " | " + ch.GetDisplayName(false) + " type " + std::to_string(ch.GetType()) + " color " +
                 std::to_string(ch.GetColor()) + " units '" + ch.GetUnits() + "' " +
                 std::to_string(ch.GetUnitFactor()) + " range " + std::to_string(ch.GetSelectedRangeIndex()) + " imp " +
                 std::to_string(ch.GetImpedance()) + " coup " + std::to_string(ch.GetCoupling());
        }
        return d;
    }

    // Each value here differs from the one Scramble sets for the same field: depth 2048 against
    // 1024, timeout 400 against 10, level 90 against 128. A field added to one of the two belongs
    // in the other as well. An ASSERT that fails in this helper ends only the helper, not the test
    // that called it.
    void Edit()
    {
        QxCard& c = *card;
        ASSERT_TRUE(c.SetPostTriggerDepth(2048));
        c.SetTriggerTimeout(400);
        ASSERT_TRUE(c.SetTriggerLevel(c.GetTriggers()[0].get(), 90));
        QxChannel& ch = *system->GetChannelAt(1);
        ch.SetUnits("mA");
        ch.SetUnitFactor(2.5);
        ch.SetColor(0x00112233, false);
    }
    // Overwrites what Edit set, so that a restore which skips one of these fields leaves a
    // difference in Dump.
    void Scramble()
    {
        QxCard& c = *card;
        ASSERT_TRUE(c.SetPostTriggerDepth(1024));
        c.SetTriggerTimeout(10);
        ASSERT_TRUE(c.SetTriggerLevel(c.GetTriggers()[0].get(), 128));
        QxChannel& ch = *system->GetChannelAt(1);
        ch.SetUnits("Volts");
        ch.SetUnitFactor(1.0);
        ch.SetColor(0x00FFFFFF, false);
    }

    // The settings are declared before Read, so the tree has its entries when the stored values
    // come in, and the tree is checked before anything reaches the system. Index 0 in
    // DeclareSettings corresponds to the composite named "System 00". An exception from
    // RestoreSettings passes through to the caller, which the stopped restore relies on.
    void RestoreFrom(const std::string& storageName)
    {
        QxSetupConfiguration config(storageName, "Application");
        QxSystem::DeclareSettings(config.Root(), 0, system->GetContext());
        config.Read();
        ASSERT_TRUE(QxSetupCheck::CheckTree(config.Root()).ok);
        QxCompositeSettingValue* c = config.Root().FindComposite("System 00");
        ASSERT_NE(c, nullptr);
        system->RestoreSettings(*c);
    }

    // The user interface, the driver and the report are members, so they exist before SetUp makes
    // the card and are still there when TearDown destroys it.
    qxtest::ModelUi ui;
    qxtest::ScriptedDriver driver{1, 1u << 20};
    QxCommandLineInfo commandLine;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    qxtest::RecordingRestoreReport report;
};

TEST_F(SystemSettings, RoundTripThroughAFileAndTheFilesLayout)
{
    Edit();
    const std::string before = Dump();
    const auto file = qxtest::freshDir("systemsettings") / "setup.ini";
    {
        QxSetupConfiguration config(file.string(), "Application");
        system->SaveSettings(config.Root(), 0);
        ASSERT_TRUE(config.Write());
    }
    const std::string text = slurpSettings(file);
    // Card first, then the channels in list order, the system's keys, the
    // signature last; CRLF throughout.
    const auto card = text.find("[Application\\System 00\\Card]\r\n");
    const auto ch0 = text.find("[Application\\System 00\\Channel 00]\r\n");
    const auto ch1 = text.find("[Application\\System 00\\Channel 01]\r\n");
    const auto keys = text.find("[Application\\System 00]\r\n");
    // In this test card is the text offset found above; it hides the fixture's card pointer.
    ASSERT_NE(card, std::string::npos);
    EXPECT_LT(card, ch0);
    EXPECT_LT(ch0, ch1);
    EXPECT_NE(keys, std::string::npos);
    // The keys are searched as one run of text, which fixes their order and adjacency as well as
    // their values.
    EXPECT_NE(text.find("CardName=" + system->GetSystemName() + "\r\nType=0\r\nScopeMode=0\r\nCaptureMode="),
              std::string::npos);
    EXPECT_NE(text.find("ChannelCnt=2\r\nDecDisplay=0\r\n"), std::string::npos);
    // Comparing from the last bracket to the end of the text also proves that nothing follows the
    // signature.
    EXPECT_EQ(text.substr(text.rfind('[')), "[Tarnwell]\r\nSignature=Quillscan\r\n");
    EXPECT_EQ(text.find("\n\n"), std::string::npos);

    Scramble();
    // Without this check a Scramble that changed nothing would let the round trip pass even if the
    // restore did no work.
    ASSERT_NE(Dump(), before);
    RestoreFrom(file.string());
    EXPECT_EQ(Dump(), before);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_FALSE(system->m_restoring);
    EXPECT_TRUE(system->m_restoreFinished);

    // Saving again gives the same bytes.
    const auto again = file.parent_path() / "again.ini";
    QxSetupConfiguration config(again.string(), "Application");
    system->SaveSettings(config.Root(), 0);
    ASSERT_TRUE(config.Write());
    EXPECT_EQ(slurpSettings(again), text);
}

TEST_F(SystemSettings, RoundTripThroughTheRegistry)
{
    auto store = qx::Registry::createForTests();
    // The profile gets a raw pointer to a store owned by this test, which is why it is set back to
    // null before the test ends.
    QxAppProfile::SetStoreForTests(store.get());
    // Removes the key first, so that the values read back are the ones this test saved.
    store->deleteKey(qx::Hive::CurrentUser, "Software\\Tarnwell");
    Edit();
    const std::string before = Dump();
    {
        QxSetupConfiguration config("", "Application");
        system->SaveSettings(config.Root(), 0);
        ASSERT_TRUE(config.Write());
    }
    Scramble();
    RestoreFrom("");
    EXPECT_EQ(Dump(), before);
    QxAppProfile::SetStoreForTests(nullptr);
}

TEST_F(SystemSettings, AnotherCardsSetupAppliesNothing)
{
    const auto file = qxtest::freshDir("systemsettings-other") / "setup.ini";
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before RestoreFrom opens it.
    std::ofstream(file, std::ios::binary) << "[Application\\System 00]\r\nCardName=Some other card\r\nChannelCnt=0\r\n"
                                             "[Application\\System 00\\Card]\r\nTriggerTimeout=999\r\n"
                                             "[Tarnwell]\r\nSignature=Quillscan\r\n";
    RestoreFrom(file.string());
    // 10 is the timeout the card already had; the 999 in the file's card section must not reach
    // it.
    EXPECT_EQ(card->GetTriggerTimeout(), 10);
    EXPECT_TRUE(report.progress.empty());
    EXPECT_FALSE(system->m_restoring);
}

TEST_F(SystemSettings, AStoppedRestoreClearsTheRestoringFlag)
{
    const auto file = qxtest::freshDir("systemsettings-stop") / "setup.ini";
    std::ofstream(file, std::ios::binary) << "[Application\\System 00]\r\nChannelCnt=1\r\n"
                                             "[Application\\System 00\\Channel 00]\r\nName=1\r\nType=1\r\nRange=99\r\n"
                                             "[Tarnwell]\r\nSignature=Quillscan\r\n";
    report.answers = {3};
    // The setup names no card, yet the restore goes far enough to use the scripted answer and
    // leave by exception.
    EXPECT_THROW(RestoreFrom(file.string()), QxRestoreCfgException);
    // The flag has to be cleared on the exception path too, or the system would go on behaving as
    // if a restore were running.
    EXPECT_FALSE(system->m_restoring);
}

TEST_F(SystemSettings, ClearingForARestoreKeepsTheCardChannels)
{
    auto* derived = new QxChannel(system.get(), system->GetChannelAt(0), 6, nullptr);
    // Once AddChannel succeeds the channel belongs to the system, so the test does not delete it.
    ASSERT_TRUE(system->AddChannel(derived, QxSystem::NoDisplay(), false));
    ASSERT_EQ(system->GetChannelCount(), 3);
    system->ClearChannelsForRestore();
    EXPECT_EQ(system->GetChannelCount(), 2);
    EXPECT_TRUE(report.Saw("Cleaning existing channels list"));
}

}  // namespace
