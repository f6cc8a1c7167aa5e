// The whole configuration: "Common" and the systems saved into a setup file
// and the registry and restored; hostile setups refused before anything
// changes; Load Setup's answers.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/core/appprofile.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/configuration.h"
#include "app/model/system.h"
#include "platform/file/atomicfile.h"
#include "platform/registry/registry.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/restore_report.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/support/test_home.h"

namespace {

// Returns the file's bytes as one string. A file that can't be opened gives an empty string and no
// error, so a missing file shows up as a failed comparison in the test.
std::string slurpConfiguration(const std::filesystem::path& p)
{
    // Binary mode keeps CR and LF apart on Windows as well. In text mode CRLF would be read as a
    // single LF there, and the byte comparisons below would fail.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Stands in for the application around the configuration. It hands out and takes back plain
// members that the tests set and read directly, and counts the calls whose number matters. The
// systems are borrowed pointers, so a test that destroys one has to take it off the list as well.
class FakeHost final : public IQxConfigurationHost {
public:
    std::vector<QxSystem*> OpenSystems() override { return systems; }
    QxCommonSettings GetPreferences() override { return preferences; }
    // Runs in the middle of a restore. The new preferences are stored before the hook is called,
    // so code in duringRestore already sees the restored values while the restore itself is still
    // going on.
    void SetPreferences(const QxCommonSettings& p) override
    {
        preferences = p;
        if (duringRestore)
            duringRestore();
    }
    QxWindowState GetWindowState() override { return window; }
    void ApplyWindowState(const QxWindowState& w) override
    {
        window = w;
        ++windowApplied;
    }
    // Each call uses up one entry from the front of the queue. An empty entry and an exhausted
    // queue both answer "no file", which is how a cancelled dialog looks to the caller, so a retry
    // loop can't run on forever here.
    std::optional<std::string> AskSetupFile(bool) override
    {
        if (files.empty())
            return std::nullopt;
        auto f = files.front();
        files.pop_front();
        return f;
    }
    void OpenRestoreProgress(const char*) override { ++progressOpened; }
    void CloseRestoreProgress() override { ++progressClosed; }

    std::vector<QxSystem*> systems;
    QxCommonSettings preferences;
    QxWindowState window;
    std::deque<std::optional<std::string>> files;
    int windowApplied = 0, progressOpened = 0, progressClosed = 0;
    // Empty by default, and tested before the call, because calling an empty std::function throws.
    // A test whose hook captures locals by reference clears it before those locals go.
    std::function<void()> duringRestore;
};

// One card with one system attached, over a scripted driver and a registry made for the test.
// Declaration order matters: the driver and the store stand above the card and the system, so they
// are built earlier and destroyed later.
class Configuration : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxtest::SetRigApplication(false);
        store = qx::Registry::createForTests();
        // Installed before the card and the system are created, so that profile access during
        // their construction already goes to the test store. Deleting the key afterwards makes
        // each test start without a saved last configuration.
        QxAppProfile::SetStoreForTests(store.get());
        store->deleteKey(qx::Hive::CurrentUser, "Software\\Tarnwell");
        std::int32_t board = 1;
        card = std::make_unique<QxCard>(board, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        card->SetName("Emulated 1");  // restores find their system by this name
        system = std::make_unique<QxSystem>();
        system->AttachCard(card.get());
        // The host gets the bare pointer while the fixture keeps ownership, so host.systems must
        // not be used once the system has been reset.
        host.systems = {system.get()};
        dir = qxtest::freshDir("configuration");
    }
    void TearDown() override
    {
        // The system was given a bare pointer to the card, so it goes first. One test has already
        // destroyed the system by this point, and resetting an empty unique_ptr does nothing.
        system.reset();
        card.reset();
        // The store is a member and is destroyed only after TearDown returns. Taking it out here
        // keeps the profile from pointing at a dead registry between two tests.
        QxAppProfile::SetStoreForTests(nullptr);
    }
    // Puts the compared state into one string, so that "nothing changed" and "everything came
    // back" are single comparisons. After Edit it begins with the load path and then
    // "|900|0|16777216|timeout 300|post 2048". The window state is not part of it and needs checks
    // of its own. It reads the system and the card, so both must still exist.
    std::string Dump()
    {
        const QxCommonSettings& p = host.preferences;
        std::string d = p.defaultLoadPath + "|" + std::to_string(p.playBackDelay) + "|" + std::to_string(p.smartTab) +
                        "|" + std::to_string(p.bufferSize) + "|timeout " + std::to_string(card->GetTriggerTimeout()) +
                        "|post " + std::to_string(card->GetPostTriggerDepth());
        for (std::int32_t i = 0; i < system->GetChannelCount(); ++i)
            d += "|" + system->GetChannelAt(i)->GetDisplayName(false) + " " + system->GetChannelAt(i)->GetUnits();
        return d;
    }
    // Moves the model away from its defaults, for example the playback delay from 600 to 900 and
    // smartTab from true to false, so that a restore which merely applied defaults would be
    // noticed. The umlaut in the path takes text outside ASCII through both kinds of storage.
    void Edit()
    {
        host.preferences.defaultLoadPath = "C:\\Data\\Läufe";
        host.preferences.playBackDelay = 900;
        host.preferences.smartTab = false;
        host.window.infoView = false;
        card->SetTriggerTimeout(300);
        // ASSERT_TRUE leaves just this helper when it fails, not the calling test: the test is
        // marked as failed but runs on, with the units of the second channel left unset.
        ASSERT_TRUE(card->SetPostTriggerDepth(2048));
        system->GetChannelAt(1)->SetUnits("mA");
    }

    qxtest::ModelUi ui;
    qxtest::ScriptedDriver driver{1, 1u << 20};
    QxCommandLineInfo commandLine;
    std::unique_ptr<qx::Registry> store;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    FakeHost host;
    // Bound to host, which therefore has to be declared above it: members are initialised in
    // declaration order, and destroyed in reverse.
    QxConfiguration configuration{host};
    qxtest::RecordingRestoreReport report;
    std::filesystem::path dir;
};

TEST_F(Configuration, SavingWithoutSystemsWritesCommonAndACountOfZero)
{
    // The system still exists and stays attached to its card. The configuration merely no longer
    // hears of it from the host, which is enough for a count of zero.
    host.systems.clear();
    ASSERT_TRUE(configuration.SaveConfiguration((dir / "none.ini").string()));
    const std::string text = slurpConfiguration(dir / "none.ini");
    EXPECT_EQ(text.find("[Application\\Common]\r\nUserConfigPath="), 0u);
    const char* keys[] = {
        "UserConfigPath",     "DefaultLoadPath", "DefaultSavePath", "EggPath",       "AutoSavePath",
        "SmartTab",           "ResoreFromDeep",  "ShowToolTip",     "PlayBackDelay", "DefaultTraceAlignment",
        "DefaultDecimMethod", "BufferSize",      "NoDialog",        "AlwaysAbort",   "FullScreen",
        "InfoView",           "SystemsCtrl",     "DisplaysCtrl",    "ChannelsCtrl",  "Toolbar"};
    std::size_t at = 0;
    // Checks the order of the keys as well as their presence, since each search starts behind the
    // previous hit. The section header is 20 characters long, so the first key is found at offset
    // 20 and the next search starts at 21. The leading CRLF ties a match to the start of a line,
    // so a key name inside a value or a longer key doesn't count.
    for (const char* k : keys) {
        const auto next = text.find(std::string("\r\n") + k + "=", at);
        ASSERT_NE(next, std::string::npos) << k;
        at = next + 1;
    }
    EXPECT_NE(text.find("[Application]\r\nSystemCount=0\r\n"), std::string::npos);
    // Cuts the text at its last section header and compares the whole rest, so anything written
    // after the signature would fail here.
    EXPECT_EQ(text.substr(text.rfind('[')), "[Tarnwell]\r\nSignature=Quillscan\r\n");
}

// A small model saves to exactly these bytes: "Common" first, then the
// system with its card (the card's own save order, its triggers), its
// channels and its keys, "SystemCount", the signature last; CRLF.
TEST_F(Configuration, ASmallModelSavesToExactlyTheExpectedFile)
{
    // The array order is the file order. On top of the paths set below, two entries come from this
    // test's own changes: TriggerTimeout=300 and EngUnits=mA of the second channel. A new saved
    // key or a changed default has to be entered here at its exact place.
    const char* const lines[] = {
        "[Application\\Common]",
        "UserConfigPath=.\\User\\",
        "DefaultLoadPath=.\\Signal Files",
        "DefaultSavePath=.\\Signal Files",
        "EggPath=.\\Equation files",
        "AutoSavePath=.\\Autosave",
        "SmartTab=1",
        "ResoreFromDeep=0",
        "ShowToolTip=1",
        "PlayBackDelay=600",
        "DefaultTraceAlignment=2",
        "DefaultDecimMethod=0",
        "BufferSize=16777216",
        "NoDialog=0",
        "AlwaysAbort=0",
        "FullScreen=0",
        "InfoView=1",
        "SystemsCtrl=1",
        "DisplaysCtrl=1",
        "ChannelsCtrl=1",
        "Toolbar=1",
        "[Application\\System 00\\Card]",
        "Name=Card1Emulated 1",
        "SampleRate=14",
        "MulRec=0",
        "ExternalClock=0",
        "TriggerTimeout=300",
        "Mode=2",
        "SuperResMode=0",
        "EnablePreTrigger=0",
        "PostTriggerSize=4096",
        "TriggerFineMode=0",
        "[Application\\System 00\\Card\\Trigger1]",
        "TriggerSource=4",
        "TriggerSlope=1",
        "TriggerLevel=128",
        "TriggerCoupling=1",
        "TriggerRange=3",
        "TriggerSense=0",
        "TriggerBandwidth=0",
        "[Application\\System 00\\Channel 00]",
        "Name=1",
        "Type=1",
        "Color=65535",
        "EngUnits=V",
        "Units=1.00000000000000000000",
        "Range=2",
        "Impedance=16",
        "Coupling=1",
        "DiffInput=0",
        "Invert=0",
        "[Application\\System 00\\Channel 01]",
        "Name=2",
        "Type=1",
        "Color=65280",
        "EngUnits=mA",
        "Units=1.00000000000000000000",
        "Range=2",
        "Impedance=16",
        "Coupling=1",
        "DiffInput=0",
        "Invert=0",
        "[Application\\System 00]",
        "CardName=Emulated 1",
        "Type=0",
        "ScopeMode=0",
        "CaptureMode=1",
        "ChannelCnt=2",
        "DecDisplay=0",
        "[Application]",
        "SystemCount=1",
        "[Tarnwell]",
        "Signature=Quillscan",
    };
    // The last line gets its CRLF too, so the expected file ends with a line break and not
    // directly behind the signature.
    std::string expected;
    for (const char* line : lines)
        expected += std::string(line) + "\r\n";
    // The paths are set explicitly, so the expected text doesn't depend on what they are by
    // default.
    host.preferences.userConfigPath = ".\\User\\";
    host.preferences.defaultLoadPath = host.preferences.defaultSavePath = ".\\Signal Files";
    host.preferences.eggPath = ".\\Equation files";
    host.preferences.autoSavePath = ".\\Autosave";
    card->SetTriggerTimeout(300);
    system->GetChannelAt(1)->SetUnits("mA");
    const auto file = dir / "golden.ini";
    ASSERT_TRUE(configuration.SaveConfiguration(file.string()));
    EXPECT_EQ(slurpConfiguration(file), expected);
}

TEST_F(Configuration, RoundTripThroughAFileAndTheRegistry)
{
    Edit();
    const std::string before = Dump();
    // An empty path stands for the last configuration in the registry. The second round starts
    // from what the first one restored, which must equal the original state for "before" to remain
    // the right reference.
    for (const std::string& path : {(dir / "setup.ini").string(), std::string()}) {
        SCOPED_TRACE(path.empty() ? "registry" : "file");
        ASSERT_TRUE(configuration.SaveConfiguration(path));
        host.preferences = QxCommonSettings{};
        host.window = QxWindowState{};
        card->SetTriggerTimeout(10);
        system->GetChannelAt(1)->SetUnits("Volts");
        // Makes sure the resets above really changed the dump. Without this, a restore that does
        // nothing could pass the comparison below.
        ASSERT_NE(Dump(), before);
        EXPECT_EQ(configuration.RestoreConfiguration(path), 0);
        EXPECT_EQ(Dump(), before);
        // The window state is missing from Dump, so its restored value is checked separately; the
        // reset above had put it back to true.
        EXPECT_FALSE(host.window.infoView);
        EXPECT_TRUE(report.errors.empty());
    }
    EXPECT_EQ(ui.unexpected, 0);
}

TEST_F(Configuration, AHostileFileChangesNothingAndSaysWhy)
{
    Edit();
    const std::string before = Dump();
    const auto file = dir / "hostile.ini";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded. PlayBackDelay=700 and TriggerTimeout=20 are acceptable values standing beside the
    // bad one: had anything been applied before the check, the dump would show 700 or 20 in place
    // of 900 or 300. The count 4000000000 also lies above 2147483647, the largest signed 32-bit
    // number.
    std::ofstream(file, std::ios::binary)
        << "[Application]\r\nSystemCount=1\r\n[Application\\Common]\r\nPlayBackDelay=700\r\n"
           "[Application\\System 00]\r\nCardName="
        << system->GetSystemName()
        << "\r\nChannelCnt=4000000000\r\n[Application\\System 00\\Card]\r\nTriggerTimeout=20\r\n"
           "[Tarnwell]\r\nSignature=Quillscan\r\n";
    host.files = {file.string()};
    ui.Expect(qx::IDCANCEL);
    // One file is offered and its box is answered with Cancel, so the load ends after a single
    // round and reports 0, not an error code.
    EXPECT_EQ(configuration.LoadSetupFile(false), 0);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], "The setup selected does not have a valid format. \nSelect a new setup or quit.");
    EXPECT_NE(ui.details[0].find("\"ChannelCnt\""), std::string::npos);  // the reason as detail text
    EXPECT_EQ(host.progressOpened, 0);                                   // nothing stopped, nothing cleared
    // The folder of the chosen file is remembered, nothing else changed.
    host.preferences.userConfigPath.clear();
    EXPECT_EQ(Dump(), before);

    // The same value in the last configuration: not restored at all.
    ASSERT_TRUE(configuration.SaveConfiguration(""));
    // Overwrites one value of a configuration that has just been saved correctly, so the refusal
    // can come from nothing else. The key path repeats the section names of the setup file.
    store->setString(qx::Hive::CurrentUser, "Software\\Tarnwell\\Quillscan\\Last configuration\\Application\\System 00",
                     "ChannelCnt", "4000000000");
    // The registry holds 900 from the save above. Moving the live value to 1500 makes a partly
    // applied restore visible in the dump.
    host.preferences.playBackDelay = 1500;
    const std::string now = Dump();
    std::string reason;
    EXPECT_EQ(configuration.RestoreConfiguration("", &reason), QxConfiguration::kRefused);
    EXPECT_NE(reason.find("\"ChannelCnt\""), std::string::npos);
    EXPECT_EQ(Dump(), now);
    // The counter is never reset, so zero covers the refused file as well as the refused registry.
    EXPECT_EQ(host.windowApplied, 0);
}

TEST_F(Configuration, AFailedSaveKeepsThePreviousFileAndIsShown)
{
    const auto file = dir / "kept.ini";
    ASSERT_TRUE(configuration.SaveConfiguration(file.string()));
    const std::string before = slurpConfiguration(file);
    // Makes the model differ from the saved file. If the failing save did write, the file would
    // then hold 777 and the comparison with "before" would notice it.
    card->SetTriggerTimeout(777);
    // Returning true makes the write fail. The hook is global, so it stays set for both the direct
    // save and the command below, and is removed before the ASSERT that could leave the test
    // early; otherwise later tests would inherit it.
    qx::setAtomicWriteFailureHookForTests([](const std::filesystem::path&) { return true; });
    std::string error;
    EXPECT_FALSE(configuration.SaveConfiguration(file.string(), &error));
    EXPECT_NE(error.find("write failed (simulated)"), std::string::npos) << error;
    // The command shows the failure, naming the file and the cause.
    host.files = {file.string()};
    ui.Expect(qx::IDOK);
    configuration.OnSaveSetup();
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_EQ(slurpConfiguration(file), before);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].find(file.string()), std::string::npos);
    EXPECT_NE(ui.shown[0].find("write failed (simulated)"), std::string::npos) << ui.shown[0];
}

TEST_F(Configuration, AnOlderSetupWrittenByHandRestoresWithoutErrors)
{
    // CRLF, keys in other cases, quoted values, comments, a Windows-1252
    // path, later keys missing, unknown keys and sections.
    const auto file = dir / "old.ini";
    // The byte E4 is "ä" in Windows-1252 and is not valid UTF-8 in this place, so the reader has
    // to convert it. The quotes around the path and around 250 must not become part of the values.
    std::ofstream(file, std::ios::binary)
        << "; written by an older version\r\n[Application]\r\nsystemcount=1\r\nObsolete=3\r\n"
           "[Application\\Common]\r\ndefaultloadpath=\"C:\\Messungen\\L\xe4ufe\"\r\nPLAYBACKDELAY=800\r\n"
           "[Application\\System 00]\r\ncardname=Emulated 1\r\nType=0\r\nchannelcnt=2\r\n"
           "[Application\\System 00\\Card]\r\ntriggertimeout=\"250\"\r\n"
           "[Application\\System 00\\Channel 00]\r\nName=1\r\nType=1\r\nCoupling=1\r\n"
           "[Application\\System 00\\Channel 01]\r\nname=2\r\ntype=1\r\nengunits=mV\r\n"
           "[Somewhere else]\r\nKey=Value\r\n[Tarnwell]\r\nSignature=Quillscan\r\n";
    EXPECT_EQ(configuration.RestoreConfiguration(file.string()), 0);
    // The single byte E4 has become the two UTF-8 bytes C3 A4, and the surrounding quotes are
    // gone.
    EXPECT_EQ(host.preferences.defaultLoadPath, "C:\\Messungen\\L\xc3\xa4ufe");
    EXPECT_EQ(host.preferences.playBackDelay, 800u);
    EXPECT_TRUE(host.preferences.smartTab);  // missing: its default
    EXPECT_EQ(card->GetTriggerTimeout(), 250);
    EXPECT_EQ(system->GetChannelAt(1)->GetUnits(), "mV");
    // The streamed message is evaluated only if the check fails. That matters here, because
    // front() on an empty list is undefined.
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_TRUE(ui.shown.empty());
    const std::string object = "Card1 " + card->GetName();
    // A missing key is reported as a restored default under the name of its object and doesn't
    // count as an error, so the error list above stays empty.
    EXPECT_TRUE(report.Saw(object + ": Restoring default value for PostTriggerSize"));
    EXPECT_TRUE(report.Saw("Channel 1: Restoring default value for Impedance"));
}

// A restore asked for inside a restore does nothing; the last configuration
// is saved inside one (the decimated view's switch asks for it while a setup
// loads).
TEST_F(Configuration, NoRestoreInsideARestoreButTheLastConfigurationSaves)
{
    // Gives the nested restore a valid last configuration to find, so that its result of 0 below
    // can't be explained by an empty registry.
    ASSERT_TRUE(configuration.SaveConfiguration(""));
    const auto file = dir / "setup.ini";
    ASSERT_TRUE(configuration.SaveConfiguration(file.string()));
    int inner = 0;
    // Called from the host's SetPreferences, that is, while the outer restore is running. A nested
    // restore that really ran would set the preferences again and so enter this hook without end.
    host.duringRestore = [&] {
        ++inner;
        std::string error;
        EXPECT_TRUE(configuration.SaveConfiguration("", &error)) << error;
        EXPECT_EQ(configuration.RestoreConfiguration(""), 0);
    };
    EXPECT_EQ(configuration.RestoreConfiguration(file.string()), 0);
    host.duringRestore = nullptr;
    // The checks inside the hook prove nothing unless it was called at least once.
    EXPECT_GT(inner, 0);
    EXPECT_TRUE(configuration.SaveConfiguration(""));  // after the restore, again
}

TEST_F(Configuration, WrongSignatureRetryThenCancel)
{
    const auto file = dir / "foreign.ini";
    std::ofstream(file, std::ios::binary) << "[Something]\r\nA=1\r\n";
    // The same file is offered twice: the first box answers Retry, which asks for a file again,
    // and the second answers Cancel, which ends the load with 0.
    host.files = {file.string(), file.string()};
    ui.Expect(qx::IDRETRY);
    ui.Expect(qx::IDCANCEL);
    EXPECT_EQ(configuration.LoadSetupFile(false), 0);
    EXPECT_EQ(ui.shown.size(), 2u);
    // Cancel in the file dialog: 3, and the command resets the preferences.
    host.preferences.playBackDelay = 1234;
    host.files = {std::nullopt};
    configuration.OnLoadSetup();
    EXPECT_EQ(host.preferences.playBackDelay, 600u);
    // Counts over the whole test, so the load above and the command together closed the progress
    // display exactly once.
    EXPECT_EQ(host.progressClosed, 1);
}

TEST_F(Configuration, AnUnknownCardGetsItsDefaultsWithMessage33137)
{
    const auto file = dir / "other.ini";
    std::ofstream(file, std::ios::binary) << "[Application]\r\nSystemCount=1\r\n[Application\\System 00]\r\n"
                                             "CardName=Another card\r\n[Tarnwell]\r\nSignature=Quillscan\r\n";
    // Moves the timeout away from its default of 10, so that the check below can tell applied
    // defaults from an untouched card.
    card->SetTriggerTimeout(500);
    ui.Expect(qx::IDOK);
    EXPECT_EQ(configuration.RestoreConfiguration(file.string()), 0);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0], "Configuration information does not contain settings for the " + system->GetSystemName() +
                               " system.\nDefault settings will be restored.");
    EXPECT_EQ(card->GetTriggerTimeout(), 10);

    // The system goes while its box is shown (the box lets the user
    // interface run): the restore does not touch it again.
    card->SetTriggerTimeout(500);
    // The callback runs while the box is up. It takes the system off the host's list before
    // destroying it, so the list never holds a dangling pointer. The card lives on, and its
    // timeout of 500 shows that no defaults were applied after the box closed.
    ui.Expect(qx::IDOK, [this] {
        host.systems.clear();
        system.reset();
    });
    EXPECT_EQ(configuration.RestoreConfiguration(file.string()), 0);
    EXPECT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(card->GetTriggerTimeout(), 500);
}

// Only the sections an open system takes are declared and checked: a later
// section of this system's card is restored, an earlier one of another card
// (whose value the check would refuse) is passed over.
TEST_F(Configuration, ASectionNoOpenSystemTakesIsPassedOver)
{
    // This system saved as the second section, after one of another card.
    const auto file = dir / "two.ini";
    card->SetTriggerTimeout(300);
    ASSERT_TRUE(configuration.SaveConfiguration(file.string()));
    std::string text = slurpConfiguration(file);
    // Renames the sections of the system together with its card, trigger and channel sections,
    // because the prefix of 22 characters is common to them. The position needn't be advanced
    // after a replacement: the new text no longer matches, so the next search moves on by itself.
    for (std::size_t at = 0; (at = text.find("[Application\\System 00", at)) != std::string::npos;)
        text.replace(at, 22, "[Application\\System 01");
    const std::string count = "SystemCount=1";
    // Without a hit, replace() would be given npos as its position and throw, so the test stops
    // here first.
    ASSERT_NE(text.find(count), std::string::npos);
    text.replace(text.find(count), count.size(), "SystemCount=2");
    // The foreign section is added at the end of the file, behind the signature, but carries the
    // lower number 00. It holds the same channel count that made the load fail in the hostile
    // file.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << text << "[Application\\System 00]\r\nCardName=Another card\r\nChannelCnt=4000000000\r\n";
    card->SetTriggerTimeout(500);
    EXPECT_EQ(configuration.RestoreConfiguration(file.string()), 0);
    EXPECT_EQ(card->GetTriggerTimeout(), 300);
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(ui.unexpected, 0);
}

TEST_F(Configuration, ARegistryCountOfAHundredDeclaresTheOpenSystems)
{
    ASSERT_TRUE(configuration.SaveConfiguration(""));
    // The save wrote a count of 1 and one system section. With 100 the count promises many
    // sections that have no keys at all, and the restore has to cope with that.
    store->setString(qx::Hive::CurrentUser, "Software\\Tarnwell\\Quillscan\\Last configuration\\Application",
                     "SystemCount", "100");
    card->SetTriggerTimeout(10);
    EXPECT_EQ(configuration.RestoreConfiguration(""), 0);  // no crash, the open system restored
}

}  // namespace
