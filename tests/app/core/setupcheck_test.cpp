// The check of a setup before its restore: hostile files refused with a
// reason, older and foreign-but-harmless setups let through, in a file and
// in the registry's last configuration.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/appprofile.h"
#include "app/core/settings.h"
#include "app/core/settingstorage.h"
#include "app/core/setupcheck.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "tests/support/test_home.h"

namespace {

// Binary mode writes the bytes as given, so the "\r\n" line ends of the fixtures and the padding
// of the oversized file reach the disk unchanged. The stream closes when the function returns, so
// the file is complete before a caller opens it for the check.
void spitSetup(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Goes at the end of a fixture, which leaves the front free for keys that must win over later
// duplicates. Cases about the signature itself leave it out and write their own text.
const std::string kSigned = "[Tarnwell]\r\nSignature=Quillscan\r\n";

// A valid setup of one card system with a card input, a math channel over
// it and an averaged channel, then `extra` lines appended to the sections
// they name (later duplicates lose, so hostile values go into new sections
// or replace keys by writing them first).
std::string setup(const std::string& front, const std::string& back = "")
{
    // The channels form a chain: number 1 is the card input, number 2 computes from "Ch 01" and
    // number 3 averages "Ch 02". A channel's number is its "Name" value and not the index of its
    // section, so "Channel 00" holds number 1 and a source "Ch 01" leads to section "Channel 00".
    return front +
           "[Application]\r\nSystemCount=1\r\n"
           "[Application\\Common]\r\nPlayBackDelay=600\r\nDefaultTraceAlignment=2\r\nDefaultDecimMethod=0\r\n"
           "[Application\\System 00]\r\nCardName=Emu\r\nChannelCnt=3\r\n"
           "[Application\\System 00\\Card]\r\nTriggerTimeout=-1\r\n"
           "[Application\\System 00\\Card\\Trigger1]\r\nTriggerSource=1\r\nTriggerSlope=1\r\nTriggerBandwidth=0\r\n"
           "[Application\\System 00\\Channel 00]\r\nName=1\r\nType=1\r\nUnits=1.0\r\n"
           "[Application\\System 00\\Channel 01]\r\nName=2\r\nType=3\r\nOpCode=1\r\nSource1=Ch 01\r\n"
           "Source2=None\r\n"
           "[Application\\System 00\\Channel 02]\r\nName=3\r\nType=5\r\nSource=Ch 02\r\n"
           "[Application\\System 00\\Channel 02\\AvgParam]\r\nNumAcq=16\r\nAverageMethod=1\r\n" +
           back + kSigned;
}

// A setup with one system whose sections are given whole.
std::string systemWith(const std::string& sections)
{
    // The argument follows directly after CardName inside the section "System 00", so it may begin
    // with bare keys of that section, as the ChannelCnt cases do, or open a section of its own. It
    // has to end with a line break, or the signature's section header would run into its last
    // line.
    return "[Application]\r\nSystemCount=1\r\n[Application\\System 00]\r\nCardName=Emu\r\n" + sections + kSigned;
}

// Runs the two stages in the order a restore needs: first the file as a whole, then the values in
// the tree read from it. The result of the first stage that refuses is returned, so a case need
// not say which stage it expects.
QxSetupCheckResult checkFile(const std::filesystem::path& file)
{
    QxSetupConfiguration config(file.string(), "Application");
    // GetStorage hands out the general storage type, while CheckFile needs the file-backed one.
    // The cast gives null for any other storage.
    auto* storage = dynamic_cast<QxFileSettingStorage*>(config.GetStorage());
    // This reason matches no entry of the tables, so landing here fails accepted and refused cases
    // alike instead of passing as an expected refusal.
    if (!storage)
        return {false, "no file storage", std::nullopt};
    QxSetupCheckResult r = QxSetupCheck::CheckFile(*storage);
    // A refused file must stop here: the next step declares as many systems as the file's count
    // says, and a count that was turned down must not drive that.
    if (!r)
        return r;
    // Declaring comes before Read, because the tree takes up what has been declared. A file
    // without "SystemCount", such as those holding just the "Common" section, has no value here
    // and is declared with one system.
    QxSetupCheck::DeclareCheckedKeys(config.Root(), r.systemCount.value_or(1));
    config.Read();
    return QxSetupCheck::CheckTree(config.Root());
}

// Puts one table text through the same path as a real file. The directory is asked for anew on
// every call, so a case does not build on the file of the case before it.
QxSetupCheckResult checkText(const std::string& text)
{
    const auto dir = qxtest::freshDir("setupcheck");
    spitSetup(dir / "setup.ini", text);
    return checkFile(dir / "setup.ini");
}

// One row of the table that the file test and the registry test share, so a row added for one is
// also run by the other unless its reason marks it as a matter for files.
struct Case {
    const char* what;
    std::string text;
    // Looked for as a substring. Key names keep their quotes so that "ZoomNumber" cannot be
    // satisfied by a message about "ZoomNumberInCard", and some rows include the end of the
    // section name to pin down where the value was found.
    const char* reason;  // part of the reason; nullptr: accepted
};

// Rows are built anew on every call, since their texts are joined at run time. The wording of a
// reason matters beyond the match: the registry test picks the rows it skips by it.
std::vector<Case> cases()
{
    // Header of the first channel section. The rows put the channel's number in "Name" themselves,
    // so the same header serves number 1 as well as the out-of-range numbers 0 and 61.
    const std::string ch = "[Application\\System 00\\Channel 00]\r\n";
    // Many rows sit just past a limit: SystemCount 33 against 32, NumAcq 32769 against 32768, a
    // frame edge of 1048577 against 1048576. A source that names no channel is accepted, but a
    // loop is not: 5 takes from 6, 6 from 7 and 7 from 5 again. Count=4294967295 is accepted
    // because as a signed 32-bit number it is -1, while -2147483648 is refused; it has no positive
    // counterpart in 32 bits.
    return {
        {"the valid fixture", setup(""), nullptr},
        {"an older setup: no Card, Common or triggers, unknown keys and sections, comments",
         ";old\r\n[Application]\r\nsystemcount=\"1\"\r\nFoo=1\r\n[Application\\System 00]\r\ncardname=Emu\r\n"
         "[Application\\System 00\\Channel 00]\r\nNAME=1\r\ntype=1\r\nWhatever=9\r\n[Elsewhere]\r\nX=1\r\n" +
             kSigned,
         nullptr},
        {"sources that name no channel", systemWith(ch + "Name=2\r\nType=2\r\nSource=Ch 07\r\n"), nullptr},
        {"a source named other than by number", systemWith(ch + "Name=2\r\nType=2\r\nSource=Sum\r\n"), nullptr},
        {"no signature", "[Application]\r\nSystemCount=0\r\n", "not a Quillscan setup"},
        {"a longer signature", "[Tarnwell]\r\nSignature=QuillscanX\r\n", "not a Quillscan setup"},
        {"a huge SystemCount", "[Application]\r\nSystemCount=99999999999\r\n" + kSigned, "\"SystemCount\""},
        {"a negative SystemCount", "[Application]\r\nSystemCount=-3\r\n" + kSigned, "\"SystemCount\""},
        {"SystemCount above 32", "[Application]\r\nSystemCount=33\r\n" + kSigned, "\"SystemCount\""},
        {"SystemCount promising missing sections",
         "[Application]\r\nSystemCount=2\r\n[Application\\System 00]\r\nCardName=A\r\n" + kSigned, "System 01"},
        {"ChannelCnt above 61", systemWith("ChannelCnt=4000000000\r\n"), "\"ChannelCnt\""},
        {"ChannelCnt promising missing channels", systemWith("ChannelCnt=2\r\n" + ch + "Name=1\r\nType=1\r\n"),
         "promises 2 channels"},
        {"an unknown channel type", systemWith(ch + "Name=1\r\nType=9\r\n"), "\"Type\""},
        {"a negative channel type", systemWith(ch + "Name=1\r\nType=-1\r\n"), "\"Type\""},
        {"channel number 0", systemWith(ch + "Name=0\r\nType=1\r\n"), "\"Name\""},
        {"channel number 61", systemWith(ch + "Name=61\r\nType=1\r\n"), "\"Name\""},
        {"a channel number that wraps", systemWith(ch + "Name=70000\r\nType=1\r\n"), "\"Name\""},
        {"two channels of one number",
         systemWith(ch + "Name=4\r\nType=1\r\n[Application\\System 00\\Channel 01]\r\nName=4\r\nType=1\r\n"),
         "used twice"},
        {"an operation code 0", systemWith(ch + "Name=1\r\nType=3\r\nOpCode=0\r\n"), "\"OpCode\""},
        {"an operation code 8", systemWith(ch + "Name=1\r\nType=3\r\nOpCode=8\r\n"), "\"OpCode\""},
        {"a unit factor 0", systemWith(ch + "Name=1\r\nType=1\r\nUnits=0.0\r\n"), "\"Units\""},
        {"a unit factor beyond a double", systemWith(ch + "Name=1\r\nType=1\r\nUnits=1e999\r\n"), "\"Units\""},
        {"a zoom input 3", systemWith(ch + "Name=1\r\nType=7\r\nZoomNumberInCard=3\r\nZoomNumber=0\r\n"),
         "\"ZoomNumberInCard\""},
        {"a zoom window 4", systemWith(ch + "Name=1\r\nType=7\r\nZoomNumberInCard=1\r\nZoomNumber=4\r\n"),
         "\"ZoomNumber\""},
        {"an averaging count 0",
         systemWith(ch + "Name=1\r\nType=5\r\n[Application\\System 00\\Channel 00\\AvgParam]\r\nNumAcq=0\r\n"),
         "\"NumAcq\""},
        {"an averaging count above 32768",
         systemWith(ch + "Name=1\r\nType=5\r\n[Application\\System 00\\Channel 00\\AvgParam]\r\nNumAcq=32769\r\n"),
         "\"NumAcq\""},
        {"an averaging method 2",
         systemWith(ch + "Name=1\r\nType=5\r\n[Application\\System 00\\Channel 00\\AvgParam]\r\nAverageMethod=2\r\n"),
         "\"AverageMethod\""},
        {"a sub-channel that is its own source", systemWith(ch + "Name=5\r\nType=2\r\nSource=Ch 05\r\n"), "lead back"},
        {"math and average that feed each other",
         systemWith(ch + "Name=5\r\nType=3\r\nOpCode=1\r\nSource1=Ch 01\r\nSource2=Ch 06\r\n"
                         "[Application\\System 00\\Channel 01]\r\nName=6\r\nType=5\r\nSource=Ch 07\r\n"
                         "[Application\\System 00\\Channel 02]\r\nName=7\r\nType=2\r\nSource=Ch 05\r\n"),
         "lead back"},
        {"a playback delay of 100", "[Application\\Common]\r\nPlayBackDelay=100\r\n" + kSigned, "\"PlayBackDelay\""},
        {"a playback delay of 2001", "[Application\\Common]\r\nPlayBackDelay=2001\r\n" + kSigned, "\"PlayBackDelay\""},
        {"a trace alignment of 7", "[Application\\Common]\r\nDefaultTraceAlignment=7\r\n" + kSigned,
         "\"DefaultTraceAlignment\""},
        {"a decimation method of 2", "[Application\\Common]\r\nDefaultDecimMethod=2\r\n" + kSigned,
         "\"DefaultDecimMethod\""},
        {"a trigger source 3", systemWith("[Application\\System 00\\Card\\Trigger2]\r\nTriggerSource=3\r\n"),
         "\"TriggerSource\""},
        {"a trigger source 0", systemWith("[Application\\System 00\\Card\\Trigger32]\r\nTriggerSource=0\r\n"),
         "\"TriggerSource\""},
        {"a trigger slope 3", systemWith("[Application\\System 00\\Card\\Trigger1]\r\nTriggerSlope=3\r\n"),
         "\"TriggerSlope\""},
        {"a trigger bandwidth 16", systemWith("[Application\\System 00\\Card\\Trigger1]\r\nTriggerBandwidth=16\r\n"),
         "\"TriggerBandwidth\""},
        {"a trigger timeout of -5", systemWith("[Application\\System 00\\Card]\r\nTriggerTimeout=-5\r\n"),
         "\"TriggerTimeout\""},
        // Codes that go into the card's record: only those the pages offer.
        {"the codes the pages offer",
         systemWith(ch + "Name=1\r\nType=1\r\nImpedance=0\r\nCoupling=2\r\n"
                         "[Application\\System 00\\Card\\Trigger1]\r\nTriggerCoupling=2\r\nTriggerRange=1\r\n"
                         "TriggerSense=100\r\n[Application\\System 00\\Card\\Trigger2]\r\nTriggerSense=0\r\n"),
         nullptr},
        {"an impedance code 8", systemWith(ch + "Name=1\r\nType=1\r\nImpedance=8\r\n"), "\"Impedance\""},
        {"a coupling code 0", systemWith(ch + "Name=1\r\nType=1\r\nCoupling=0\r\n"), "\"Coupling\""},
        {"a coupling code -32768", systemWith(ch + "Name=1\r\nType=1\r\nCoupling=-32768\r\n"), "\"Coupling\""},
        {"an external trigger coupling 3",
         systemWith("[Application\\System 00\\Card\\Trigger1]\r\nTriggerCoupling=3\r\n"), "\"TriggerCoupling\""},
        {"an external trigger range 2", systemWith("[Application\\System 00\\Card\\Trigger1]\r\nTriggerRange=2\r\n"),
         "\"TriggerRange\""},
        {"a trigger sensitivity of 101", systemWith("[Application\\System 00\\Card\\Trigger1]\r\nTriggerSense=101\r\n"),
         "\"TriggerSense\""},
        {"a negative trigger sensitivity",
         systemWith("[Application\\System 00\\Card\\Trigger3]\r\nTriggerSense=-1\r\n"), "\"TriggerSense\""},
        // A sub-channel's offsets and counts (stored unsigned, used signed).
        {"offsets and counts a record can hold",
         systemWith(ch + "Name=1\r\nType=1\r\n[Application\\System 00\\Channel 01]\r\nName=2\r\nType=2\r\n"
                         "Source=Ch 01\r\n[Application\\System 00\\Channel 01\\StartCond]\r\nCount=4294967295\r\n"
                         "Offset=-2147483647\r\n[Application\\System 00\\Channel 01\\FinishCond]\r\n"
                         "Count=-3\r\nOffset=2147483647\r\n"),
         nullptr},
        {"a finish offset of -2147483648",
         systemWith(ch + "Name=2\r\nType=2\r\nSource=Ch 01\r\n"
                         "[Application\\System 00\\Channel 00\\FinishCond]\r\nOffset=-2147483648\r\n"),
         "\"Offset\""},
        {"a start offset of 2147483648",
         systemWith(ch + "Name=2\r\nType=2\r\nSource=Ch 01\r\n"
                         "[Application\\System 00\\Channel 00\\StartCond]\r\nOffset=2147483648\r\n"),
         "\"Offset\""},
        {"a start count of -2147483648",
         systemWith(ch + "Name=2\r\nType=2\r\nSource=Ch 01\r\n"
                         "[Application\\System 00\\Channel 00\\StartCond]\r\nCount=-2147483648\r\n"),
         "StartCond\": \"Count\""},
        // Frame rectangles (top, bottom, left, right) of every view kind.
        {"frame rectangles a screen could have",
         systemWith("[Application\\System 00\\Display 00]\r\nWindowRect=-1048576,1048576,0,1048576\r\n"
                    "[Application\\System 00\\FFT View 15]\r\nWindowRect=10,-20,1048576,-1048576\r\n"),
         nullptr},
        {"a display frame at the 32-bit ends",
         systemWith("[Application\\System 00\\Display 03]\r\nWindowRect=-2147483648,2147483647,-2147483648,"
                    "2147483647\r\n"),
         "Display 03\": \"WindowRect\""},
        {"a spectrum frame just beyond any screen",
         systemWith("[Application\\System 00\\FFT View 00]\r\nWindowRect=0,0,0,1048577\r\n"),
         "FFT View 00\": \"WindowRect\""},
        {"positions that are numbers",
         systemWith("[Application\\System 00\\Display 00]\r\nTriggerPosition=-1e300\r\nCursor1=0.5\r\n"
                    "[Application\\System 00\\Display 00\\Trace 60]\r\nVerticalPosition=-3.5\r\n"
                    "[Application\\System 00\\FFT View 02]\r\nHorizontalCenter=1e300\r\nVerticalMinimum=-120\r\n"),
         nullptr},
        {"a trigger position that is no number",
         systemWith("[Application\\System 00\\Display 01]\r\nTriggerPosition=nan\r\n"), "\"TriggerPosition\""},
        {"an infinite trace position",
         systemWith("[Application\\System 00\\Display 00\\Trace 07]\r\nVerticalPosition=-inf\r\n"),
         "Trace 07\": \"VerticalPosition\""},
        {"an infinite spectrum span", systemWith("[Application\\System 00\\FFT View 00]\r\nHorizontalSpan=inf\r\n"),
         "\"HorizontalSpan\""},
        {"a display frame far up", systemWith("[Application\\System 00\\Display 15]\r\nWindowRect=-1048577,0,0,0\r\n"),
         "\"WindowRect\""},
    };
}

TEST(SetupCheck, FilesAsOneTable)
{
    for (const Case& c : cases()) {
        // Names the row in any failure message below, since every row fails at the same source
        // lines.
        SCOPED_TRACE(c.what);
        const QxSetupCheckResult r = checkText(c.text);
        // Acceptance has two parts: the result is ok and it carries no reason, so a leftover
        // message on a good setup also fails.
        if (!c.reason) {
            EXPECT_TRUE(r.ok) << r.reason;
            EXPECT_TRUE(r.reason.empty());
        } else {
            // These are EXPECT and not ASSERT checks, so one wrong row is reported and the
            // remaining rows still run.
            EXPECT_FALSE(r.ok);
            // Checking the reason as well as the refusal keeps a row from passing when the setup
            // was turned down for something else. The actual reason is printed on a mismatch.
            EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        }
    }
}

// Goes through checkFile directly, because here it is the kind or size of the file that matters
// and checkText can write nothing but ordinary small files.
TEST(SetupCheck, FileThatIsNoUsableSetup)
{
    const auto dir = qxtest::freshDir("setupcheck-files");
    // A folder, a named pipe (never waited on), a missing file, a file above the size limit.
    std::filesystem::create_directory(dir / "folder.ini");
    // Opening a pipe for reading normally blocks until a writer appears, so this test would hang
    // if the check opened it first. The assertion stops the test when the pipe cannot be made, as
    // the row would then meet a missing file. Mode 0600 lets the owner read it, so permissions are
    // not what gets it refused.
    ASSERT_EQ(::mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    std::string big = setup("");
    // The text is a valid signed setup followed by a comment of kMaxBytes semicolons. The total
    // exceeds the limit by the length of the setup, and size is the one thing wrong with it.
    big += std::string(qx::ProfileDocument::kMaxBytes, ';');
    spitSetup(dir / "big.ini", big);

    // The name "missing.ini" is deliberately never created above; the other three exist by now.
    const struct {
        const char* name;
        const char* reason;
    } files[] = {{"folder.ini", "not a regular file"},
                 {"pipe.ini", "not a regular file"},
                 {"missing.ini", "does not exist"},
                 {"big.ini", "larger than a setup"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QxSetupCheckResult r = checkFile(dir / f.name);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.reason.find(f.reason), std::string::npos) << r.reason;
    }
}

// Covers the optional count in the result, which checkFile uses to decide how many systems to
// declare.
TEST(SetupCheck, FileCountIsHandedToTheDeclaration)
{
    const auto dir = qxtest::freshDir("setupcheck-count");
    spitSetup(dir / "a.ini", setup(""));
    QxSetupConfiguration config((dir / "a.ini").string(), "Application");
    auto r = QxSetupCheck::CheckFile(*dynamic_cast<QxFileSettingStorage*>(config.GetStorage()));
    ASSERT_TRUE(r.ok);
    // An empty optional never equals 1, so this also proves that a count was found.
    EXPECT_EQ(r.systemCount, 1);

    // A signed setup with just the "Common" section is valid although it says nothing about
    // systems.
    spitSetup(dir / "b.ini", "[Application\\Common]\r\nSmartTab=1\r\n" + kSigned);
    QxSetupConfiguration other((dir / "b.ini").string(), "Application");
    r = QxSetupCheck::CheckFile(*dynamic_cast<QxFileSettingStorage*>(other.GetStorage()));
    ASSERT_TRUE(r.ok);
    // An absent count is reported as no value and not as 0, which leaves the choice of a default
    // to the caller, such as the 1 in checkFile.
    EXPECT_FALSE(r.systemCount.has_value());
}

// Only the sections the open systems take are declared: each in section
// order by the first open system of its name not yet given one; sections of
// other names, without a name, past the count or beyond the open systems of
// their name are left out.
TEST(SetupCheck, OnlyTheSectionsOpenSystemsTakeAreDeclared)
{
    const auto dir = qxtest::freshDir("setupcheck-restorable");
    // Sections 01, 03 and 05 are named "Emu", 04 and 06 "Emu A", 00 has a foreign name and 02 has
    // none. With a count of 6 the indices 00 to 05 are looked at, so 06 lies past the end. Section
    // 00 also holds a ChannelCnt that the tree check would refuse, which the end of the test
    // relies on.
    spitSetup(dir / "s.ini",
              "[Application]\r\nSystemCount=6\r\n"
              "[Application\\System 00]\r\nCardName=Other\r\nChannelCnt=4000000000\r\n"
              "[Application\\System 01]\r\nCardName=Emu\r\n"
              "[Application\\System 02]\r\nChannelCnt=1\r\n"
              "[Application\\System 03]\r\nCardName=Emu\r\n"
              "[Application\\System 04]\r\nCardName=Emu A\r\n"
              "[Application\\System 05]\r\nCardName=Emu\r\n"
              "[Application\\System 06]\r\nCardName=Emu A\r\n" +
                  kSigned);
    QxSetupConfiguration config((dir / "s.ini").string(), "Application");
    QxPersistentSettingStorage& storage = *config.GetStorage();
    using V = std::vector<std::int32_t>;
    // Section 01 goes to the first open "Emu", 03 to the second and 04 to "Emu A"; 05 finds no
    // "Emu" left. The result is in section order although "Emu A" is listed first among the open
    // systems.
    EXPECT_EQ(QxSetupCheck::RestorableSystems(storage, "Application", 6, {"Emu A", "Emu", "Emu"}), (V{1, 3, 4}));
    // A count of 7 brings section 06 in, so the two open "Emu A" systems take 04 and 06. The count
    // passed in decides here, not the file's SystemCount of 6.
    EXPECT_EQ(QxSetupCheck::RestorableSystems(storage, "Application", 7, {"Emu A", "Emu A"}), (V{4, 6}));
    // System names are compared with their case, unlike key names, which the older setup in the
    // table spells in other cases and still gets accepted.
    EXPECT_EQ(QxSetupCheck::RestorableSystems(storage, "Application", 6, {"emu"}), V{});
    // With no open system there is nobody to take a section, so the list is empty whatever the
    // file holds.
    EXPECT_EQ(QxSetupCheck::RestorableSystems(storage, "Application", 6, {}), V{});

    // The section no open system takes is neither declared nor checked.
    QxSetupCheck::DeclareCheckedKeys(config.Root(),
                                     QxSetupCheck::RestorableSystems(storage, "Application", 6, {"Emu"}));
    // One open "Emu" takes section 01 alone, so the list passed to the declaration is {1}. Read
    // then has to leave the undeclared sections out of the tree.
    config.Read();
    EXPECT_EQ(config.Root().FindComposite("System 00"), nullptr);
    ASSERT_NE(config.Root().FindComposite("System 01"), nullptr);
    // Passes just because "System 00" is absent: its ChannelCnt of 4000000000 is above the limit
    // of 61 and would be refused if it had been declared.
    EXPECT_TRUE(QxSetupCheck::CheckTree(config.Root()).ok);
}

// The same contents in the registry's last configuration are refused by the
// tree check alone (the registry keeps its own "SystemCount" read).
class SetupCheckRegistry : public ::testing::Test {
protected:
    // Puts a test registry in place of the one the profile code would use, so that configurations
    // made without a file name read from it. The key is removed as well, so a test starts without
    // stored settings.
    void SetUp() override
    {
        store_ = qx::Registry::createForTests();
        QxAppProfile::SetStoreForTests(store_.get());
        store_->deleteKey(qx::Hive::CurrentUser, "Software\\Tarnwell");
    }
    // Withdraws the raw pointer before the fixture, and with it store_, is destroyed, so the
    // profile code is not left pointing at a dead registry.
    void TearDown() override { QxAppProfile::SetStoreForTests(nullptr); }

    // Carries a file text over into the registry and then checks the tree read back from there.
    // CheckFile is not called, so whatever is refused here is refused by CheckTree.
    QxSetupCheckResult checkStored(const std::string& text)
    {
        // One test calls this for many rows, so the keys of the row before must go first;
        // otherwise its bad values could get a later good row refused.
        store_->deleteKey(qx::Hive::CurrentUser, "Software\\Tarnwell");
        const auto doc = qx::ProfileDocument::parse(text);
        QxRegSettingStorage storage(store_.get());
        for (const std::string& section : doc.sectionNames()) {
            // The signature marks a file as a setup and is not part of the stored settings.
            if (section == "Tarnwell")
                continue;
            // Entries are written under the section and key names as parsed, odd spellings and
            // unknown sections included, so the tree check meets the same contents as in the file
            // test.
            for (const auto& [k, v] : doc.entries(section))
                EXPECT_TRUE(storage.Write(section, k, v));
        }
        // The empty file name selects the registry as storage, here the one installed by SetUp.
        QxSetupConfiguration config("", "Application");
        // The number of systems is fixed at 1 and not taken from the stored text, which fits the
        // rows left to run: their systems are all "System 00".
        QxSetupCheck::DeclareCheckedKeys(config.Root(), 1);
        config.Read();
        return QxSetupCheck::CheckTree(config.Root());
    }

    // Owns the registry for the length of one test; the profile code and the storage in
    // checkStored get plain pointers to it.
    std::unique_ptr<qx::Registry> store_;
};

TEST_F(SetupCheckRegistry, SameTableWithoutTheFileChecks)
{
    for (const Case& c : cases()) {
        // An accepted row has a null reason, from which a std::string must not be built. The empty
        // string contains none of the texts searched for below, so accepted rows are never
        // skipped.
        const std::string r(c.reason ? c.reason : "");
        // Signature, file and "SystemCount" cases belong to files only.
        if (r.find("Quillscan setup") != std::string::npos || r.find("SystemCount") != std::string::npos ||
            r.find("System 01") != std::string::npos)
            continue;
        SCOPED_TRACE(c.what);
        const QxSetupCheckResult got = checkStored(c.text);
        // One comparison covers both kinds of row: ok must be true exactly when the row names no
        // reason.
        EXPECT_EQ(got.ok, c.reason == nullptr) << got.reason;
        if (c.reason) {
            // The expected text is the same as in the file test, so the tree check has to name the
            // same key or section whichever storage the values came from.
            EXPECT_NE(got.reason.find(c.reason), std::string::npos) << got.reason;
        }
    }
}

}  // namespace
