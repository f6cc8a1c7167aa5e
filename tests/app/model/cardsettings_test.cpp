// The card's settings composite against the scripted driver: save order and
// conditions, the round trip through a setup file, the defaults of a setup
// without "Card", refused values and the trigger composites.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/core/settings.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/setuppages.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/restore_report.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/support/test_home.h"

namespace {

using qxtest::ModelUi;
using qxtest::RecordingRestoreReport;
using qxtest::ScriptedDriver;

// Reads in binary mode, so the "\r\n" pairs that sectionLines searches for reach it unchanged and
// two saves can be compared byte for byte. A file that cannot be opened gives an empty string,
// which then fails the caller's checks on the text.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file. Binary mode writes the "\r\n" in the tests' literals as it stands,
// and the stream closes on return, so a Restore that follows reads the complete file.
void spit(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// The section's lines as "key=value", in file order.
std::vector<std::string> sectionLines(const std::string& text, const std::string& section)
{
    std::vector<std::string> out;
    // The closing bracket and line end are part of the search, so asking for "Application\System
    // 00\Card" cannot match the header of "Application\System 00\Card\Trigger1".
    const std::string head = "[" + section + "]\r\n";
    auto at = text.find(head);
    if (at == std::string::npos)
        return out;
    at += head.size();
    // `at` stands at the start of a line on each pass, so a '[' here is the next section's header;
    // one inside a value does not end the section.
    while (at < text.size() && text[at] != '[') {
        const auto end = text.find("\r\n", at);
        out.push_back(text.substr(at, end - at));
        // Steps over the two bytes of the line end. For "Name=x\r\n" at offset 0, `end` is 6 and
        // the next line starts at 8.
        at = end + 2;
    }
    return out;
}

// Cuts each line at its first '=', so a value that contains '=' does no harm and a line without
// one stays whole. Order and duplicates are kept, which lets a test compare the save order itself.
std::vector<std::string> keysOf(const std::vector<std::string>& lines)
{
    std::vector<std::string> keys;
    for (const auto& l : lines)
        keys.push_back(l.substr(0, l.find('=')));
    return keys;
}

// Setup pages without a window. The queries answer from public fields that a test sets beforehand,
// and the commands store or count what the card asked for, so the same object serves as input to a
// save and as evidence after a restore.
class FakePages final : public IQxCardSetupPages {
public:
    bool HasCardPage() override { return cardPage; }
    void ClickCaptureMode(std::uint32_t command) override { clicks.push_back(command); }
    void ToggleSuperRes() override { ++superResToggles; }
    // Takes the bits as they come, without a range check, and ignores the second argument.
    std::int32_t SetSuperResBits(std::int32_t bits, std::int32_t) override { return superResBits = bits; }
    std::int32_t GetSuperResBits() override { return superResBits; }
    bool HasTriggerDepthPage() override { return depthPage; }
    bool IsPreTriggerChecked() override { return preTrigger; }
    void EnablePreTriggerCheck(bool enable) override { preTriggerEnabled = enable; }
    bool IsFineMode() override { return fineMode; }
    void SetFineMode(bool on) override { fineMode = on; }
    void SetTriggerTimeoutMode(std::int32_t, std::int32_t) override { ++timeoutModes; }

    bool cardPage = true, depthPage = true, preTrigger = false, preTriggerEnabled = true, fineMode = false;
    std::int32_t superResBits = 0, superResToggles = 0, timeoutModes = 0;
    // Commands in the order they were clicked, so a test can check how many there were as well as
    // which.
    std::vector<std::uint32_t> clicks;
};

// Holds one card on the scripted driver together with the objects it works against. A test calls
// Make first, then Save and Restore, which both use `card` without checking that it exists.
struct CardSettings : ::testing::Test {
    CardSettings() : driver(1, 1u << 20) { qxtest::SetRigApplication(false); }
    // Members are destroyed in reverse order, which would take `report` away before `card`.
    // Resetting the card here ends it while the report, the driver and the command line still
    // exist.
    ~CardSettings() override { card.reset(); }

    // The card is built on request and not in the constructor, so a test can change the driver or
    // `commandLine` first. The reference is good until the fixture ends or Make is called again.
    QxCard& Make()
    {
        std::int32_t b = 1;
        card = std::make_unique<QxCard>(b, 0, commandLine, nullptr);
        return *card;
    }

    // Saves the card into "System 00" of a setup file and returns its text.
    std::string Save(const std::filesystem::path& file, IQxCardSetupPages* pages = nullptr)
    {
        QxSetupConfiguration config(file.string(), "Application");
        // Attached under the root, which puts the card's keys in sections that start with
        // "Application\System 00". It has to be there before Write.
        auto* system = new QxCompositeSettingValue("System 00", &config.Root());
        card->SaveSettings(*system, pages);
        // An ASSERT cannot be used here, because it returns without a value and this function
        // returns a string.
        EXPECT_TRUE(config.Write());
        return slurp(file);
    }

    // Restores the card from the setup file as the system does.
    void Restore(const std::filesystem::path& file, IQxCardSetupPages* pages = nullptr)
    {
        QxSetupConfiguration config(file.string(), "Application");
        auto* system = new QxCompositeSettingValue("System 00", &config.Root());
        // The order matters: the settings are declared in the tree, Read then takes the file's
        // values, and RestoreSettings applies the result to the card.
        QxCard::DeclareSettings(*system);
        config.Read();
        card->RestoreSettings(*system, pages);
    }

    // A row of the table other than the selected one that serves `mode`
    // (or, with serves false, that does not); -1 when there is none.
    std::int32_t OtherRow(std::int32_t mode, bool serves = true)
    {
        const auto& table = card->GetSampleRateTable();
        // Takes the first match from row 0 up. The selected row is passed over so that choosing
        // the result really changes the card, and so is the row marked kMultExternal.
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(table.size()); ++i)
            if (i != card->GetSampleRateIndex() && table[std::size_t(i)].multiplier != tarn::kMultExternal &&
                QxCard::RowServesMode(table[std::size_t(i)], mode) == serves)
                return i;
        // Callers must test for -1 before using the result as a row: the round trip asserts on it,
        // and the tests that need an unsuitable row skip themselves.
        return -1;
    }

    ModelUi ui;
    ScriptedDriver driver;
    QxCommandLineInfo commandLine;
    std::unique_ptr<QxCard> card;
    RecordingRestoreReport report;
};

TEST_F(CardSettings, SaveOrderConditionsAndRoundTripThroughAFile)
{
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    // The row must serve the current mode, or the restore further down would report Mode as
    // refused.
    const std::int32_t row = OtherRow(c.GetCaptureMode());
    ASSERT_GE(row, 0);
    ASSERT_TRUE(c.SelectSampleRate(row, false));
    ASSERT_TRUE(c.SetPostTriggerDepth(4096));
    c.SetTriggerTimeout(250);
    QxTrigger& t = *c.GetTriggers()[0];
    ASSERT_TRUE(c.SetTriggerSlope(&t, 2));
    ASSERT_TRUE(c.SetTriggerLevel(&t, 100));
    // Read back and not assumed to be 4096, since the card may settle on another depth than the
    // one requested.
    const std::int32_t postDepth = c.GetPostTriggerDepth();
    const std::int32_t source = c.GetTriggerSourceCode(&t);

    const auto dir = qxtest::freshDir("cardsettings");
    FakePages pages;
    pages.fineMode = true;
    const std::string text = Save(dir / "card.ini", &pages);

    // The save order, not the declaration order; conditional keys absent.
    EXPECT_EQ(keysOf(sectionLines(text, "Application\\System 00\\Card")),
              (std::vector<std::string>{"Name", "SampleRate", "MulRec", "ExternalClock", "TriggerTimeout", "Mode",
                                        "SuperResMode", "EnablePreTrigger", "PostTriggerSize", "TriggerFineMode"}));
    const auto lines = sectionLines(text, "Application\\System 00\\Card");
    // In the file the card number and the name are joined without a space; the report's texts
    // below put one between them.
    EXPECT_EQ(lines[0], "Name=Card1" + c.GetName());
    EXPECT_EQ(lines[4], "TriggerTimeout=250");
    EXPECT_EQ(lines[9], "TriggerFineMode=1");
    // An external source adds the coupling and range keys, so seven keys are expected instead of
    // five.
    const std::vector<std::string> triggerKeys =
        source == tarn::kSourceExternal
            ? std::vector<std::string>{"TriggerSource", "TriggerSlope", "TriggerLevel",    "TriggerCoupling",
                                       "TriggerRange",  "TriggerSense", "TriggerBandwidth"}
            : std::vector<std::string>{"TriggerSource", "TriggerSlope", "TriggerLevel", "TriggerSense",
                                       "TriggerBandwidth"};
    EXPECT_EQ(keysOf(sectionLines(text, "Application\\System 00\\Card\\Trigger1")), triggerKeys);

    // Change everything, then restore.
    ASSERT_TRUE(c.SelectSampleRate(-1, false));
    ASSERT_TRUE(c.SetPostTriggerDepth(1024));
    c.SetTriggerTimeout(10);
    ASSERT_TRUE(c.SetTriggerSlope(&t, 1));
    ASSERT_TRUE(c.SetTriggerLevel(&t, 128));
    // Cleared on the same pages object, so finding it true afterwards shows that the restore set
    // it.
    pages.fineMode = false;
    Restore(dir / "card.ini", &pages);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(c.GetSampleRateIndex(), row);
    EXPECT_EQ(c.GetPostTriggerDepth(), postDepth);
    EXPECT_EQ(c.GetTriggerTimeout(), 250);
    EXPECT_EQ(c.GetTriggerSlope(&t), 2);
    EXPECT_EQ(c.GetTriggerLevel(&t), 100);
    EXPECT_EQ(c.GetTriggerSourceCode(&t), source);
    EXPECT_TRUE(pages.fineMode);
    // Has to stop the test on failure, because the next check reads clicks[0].
    ASSERT_EQ(pages.clicks.size(), 1u);
    EXPECT_EQ(pages.clicks[0], c.GetCaptureMode() == QxCard::kDualChannel ? IQxCardSetupPages::kDualButton
                                                                          : IQxCardSetupPages::kSingleButton);
    const std::string object = "Card1 " + c.GetName();
    EXPECT_TRUE(report.Saw(object + ": Restoring SampleRate"));
    EXPECT_TRUE(report.Saw(object + ": Restoring TriggerBandwidth"));
    // The conditional keys that were not saved are not restored either.
    EXPECT_FALSE(report.Saw(object + ": Restoring ExternalRate"));
    EXPECT_FALSE(report.Saw(object + ": Restoring MulRecCount"));

    // Saving again gives the same bytes.
    EXPECT_EQ(Save(dir / "again.ini", &pages), text);
}

// A board without the external input's range and coupling controls saves
// them with an external source; its own setup restores the coupling without
// a report (there is nothing to set) and reports the range it cannot set;
// both stay as they were.
TEST_F(CardSettings, ExternalInputWithoutControlsKeepsItsSettings)
{
    // The board type and the command line flag are set before Make, as the card is constructed
    // against both.
    driver.SetBoardType(258);  // a digital board
    commandLine.m_bDigitalBoards = true;
    QxCard& c = Make();
    ASSERT_TRUE(c.IsValid());
    QxTrigger& t = *c.GetTriggers()[0];
    ASSERT_TRUE(t.SetSource(QxTriggerSource::External()));
    // A copy, so it still holds the old range and coupling whatever the restore does to the card's
    // record.
    const tarn_driver_info_type before = c.RefreshRecord();
    const auto dir = qxtest::freshDir("cardsettings-noext");
    const std::string text = Save(dir / "card.ini");
    // Both keys must be in the file; otherwise the single error expected below would say nothing
    // about the coupling.
    ASSERT_NE(text.find("TriggerRange="), std::string::npos);
    ASSERT_NE(text.find("TriggerCoupling="), std::string::npos);
    Restore(dir / "card.ini");
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_NE(report.errors.front().find("TriggerRange"), std::string::npos) << report.errors.front();
    EXPECT_EQ(c.GetExtTriggerRange(), before.ext_gain);
    EXPECT_EQ(c.GetExtTriggerCoupling(), before.ext_coupling);
}

// SuperResMode is 1 here even without pages because it follows the card's own state, while the two
// booleans that belong to the pages are written as 0.
TEST_F(CardSettings, WithoutPagesBooleansAreFalseAndNoSuperResBits)
{
    QxCard& c = Make();
    c.SetSuperRes(true, 4);
    const auto dir = qxtest::freshDir("cardsettings-nopages");
    const std::string text = Save(dir / "card.ini");
    const auto lines = sectionLines(text, "Application\\System 00\\Card");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SuperResMode=1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "EnablePreTrigger=0"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "TriggerFineMode=0"), lines.end());
    EXPECT_EQ(text.find("SuperResBits"), std::string::npos);
    c.SetSuperRes(false, 1);
}

TEST_F(CardSettings, NoCardSectionGivesTheBoardDefaultsWithoutAReport)
{
    QxCard& c = Make();
    QxTrigger& t = *c.GetTriggers()[0];
    const std::int32_t coupling = c.GetExtTriggerCoupling();
    const std::int32_t range = c.GetExtTriggerRange();
    // Differs from the 10 expected after the restore, so the later check cannot pass on an
    // untouched card.
    c.SetTriggerTimeout(500);
    ASSERT_TRUE(c.SetTriggerSlope(&t, 2));
    const auto dir = qxtest::freshDir("cardsettings-nocard");
    spit(dir / "old.ini", "[Application\\System 00]\r\nCardName=x\r\n[Tarnwell]\r\nSignature=Quillscan\r\n");
    Restore(dir / "old.ini");
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(c.GetTriggerTimeout(), 10);
    // The defaults are worked out on a copy of the record, which gives the expected slope without
    // changing the card.
    tarn_driver_info_type def = c.RefreshRecord();
    ::MakeDefaultSettingsForCard(&def, 1);
    EXPECT_EQ(c.GetTriggerSlope(&t), def.trigger_slope);
    EXPECT_EQ(c.GetExtTriggerCoupling(), coupling);  // "All" leaves them alone
    EXPECT_EQ(c.GetExtTriggerRange(), range);
    EXPECT_TRUE(report.Saw("Card1 " + c.GetName() + ": Restoring default values."));
}

TEST_F(CardSettings, ARowThatDoesNotServeTheModeIsOneReportForMode)
{
    QxCard& c = Make();
    const std::int32_t other = c.GetCaptureMode();
    // `other` is the mode the card is already in, so the refusal comes from pairing it with this
    // row and not from the mode's value.
    const std::int32_t row = OtherRow(other, false);
    if (row < 0)
        GTEST_SKIP() << "every row serves the mode on this board";
    const auto dir = qxtest::freshDir("cardsettings-mode");
    spit(dir / "s.ini", "[Application\\System 00\\Card]\r\nSampleRate=" + std::to_string(row) +
                            "\r\nMode=" + std::to_string(other) + "\r\n[Tarnwell]\r\nSignature=Quillscan\r\n");
    Restore(dir / "s.ini");
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], "Card1 " + c.GetName() + " - could not reset Mode.");
}

TEST_F(CardSettings, ExternalRateAndSkipOnlyWithTheExternalClock)
{
    QxCard& c = Make();
    // Rate and skip count are noted beforehand. The exact comparison of the doubles below is
    // intended, as the value must be left alone and not set again.
    const double rate = c.GetExternalRate();
    const std::int32_t skip = c.GetSkipCount();
    const auto dir = qxtest::freshDir("cardsettings-ext");
    spit(dir / "s.ini",
         "[Application\\System 00\\Card]\r\nExternalClock=0\r\nExternalRate=5000000.0\r\nSkipCount=3000\r\n"
         "[Tarnwell]\r\nSignature=Quillscan\r\n");
    Restore(dir / "s.ini");
    EXPECT_EQ(c.GetExternalRate(), rate);
    EXPECT_EQ(c.GetSkipCount(), skip);
    EXPECT_FALSE(report.Saw("Card1 " + c.GetName() + ": Restoring ExternalRate"));
}

TEST_F(CardSettings, ExtraTriggerCompositesAreIgnoredAndMissingOnesKeepTheEngine)
{
    QxCard& c = Make();
    QxTrigger& t = *c.GetTriggers()[0];
    const auto dir = qxtest::freshDir("cardsettings-trig");
    std::string text = "[Application\\System 00\\Card]\r\nTriggerTimeout=20\r\n";
    for (int n = 1; n <= 5; ++n)
        text += "[Application\\System 00\\Card\\Trigger" + std::to_string(n) + "]\r\nTriggerSlope=2\r\n";
    spit(dir / "more.ini", text + "[Tarnwell]\r\nSignature=Quillscan\r\n");
    Restore(dir / "more.ini");
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(c.GetTriggerSlope(&t), 2);

    // Without any trigger composite the engine keeps its settings.
    ASSERT_TRUE(c.SetTriggerLevel(&t, 77));
    spit(dir / "none.ini",
         "[Application\\System 00\\Card]\r\nTriggerTimeout=20\r\n[Tarnwell]\r\nSignature=Quillscan\r\n");
    // Drops the first restore's progress, so the "Restoring Trigger Settings" entry checked below
    // has to come from the second.
    report.progress.clear();
    Restore(dir / "none.ini");
    EXPECT_EQ(c.GetTriggerSlope(&t), 2);
    EXPECT_EQ(c.GetTriggerLevel(&t), 77);
    EXPECT_TRUE(report.Saw("Card1 " + c.GetName() + ": Restoring Trigger Settings"));
}

TEST_F(CardSettings, AStopChoiceLeavesTheRestoreAsTheException)
{
    QxCard& c = Make();
    const std::int32_t other = c.GetCaptureMode();
    const std::int32_t row = OtherRow(other, false);
    if (row < 0)
        GTEST_SKIP() << "every row serves the mode on this board";
    const auto dir = qxtest::freshDir("cardsettings-stop");
    spit(dir / "s.ini", "[Application\\System 00\\Card]\r\nSampleRate=" + std::to_string(row) +
                            "\r\nMode=" + std::to_string(other) +
                            "\r\nTriggerTimeout=777\r\n"
                            "[Tarnwell]\r\nSignature=Quillscan\r\n");
    // The scripted answer to the refused Mode. It comes back in the exception as choice 4, and the
    // 777 in the file serves as the marker for a restore that went on regardless.
    report.answers = {QxRestoreCfgException::StopAndSelectAnother};
    try {
        Restore(dir / "s.ini");
        // Reached when Restore returns normally, which would otherwise let the test pass without
        // its exception.
        ADD_FAILURE() << "no exception";
    } catch (const QxRestoreCfgException& e) {
        EXPECT_EQ(e.GetChoice(), 4);
    }
    EXPECT_NE(c.GetTriggerTimeout(), 777);  // the restore ended there
}

}  // namespace
