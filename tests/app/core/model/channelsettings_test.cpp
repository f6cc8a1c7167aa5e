// The channel composite: keys per kind, the card-input restore with its
// defaults and refused values, and the pending walk of derived channels.
#include <gtest/gtest.h>

#include "app/core/channelfiledialogs.h"
#include "app/core/helpers.h"
#include "app/core/model/card.h"
#include "app/core/model/channel.h"
#include "app/core/model/channelsettings.h"
#include "app/core/model/system.h"
#include "app/core/settings.h"
#include "tests/app/core/model/support/capture_rig.h"
#include "tests/app/core/model/support/model_fakes.h"
#include "tests/app/core/model/support/restore_report.h"
#include "tests/app/core/model/support/scripted_driver.h"
#include "tests/app/core/model/support/signal_file.h"
#include "tests/support/test_home.h"

#include <fstream>

namespace {

using qxtest::RecordingRestoreReport;

// The names come back in index order, so comparing this list checks the order in which the keys
// were saved as well as their presence.
std::vector<std::string> keysOf(const QxCompositeSettingValue& c)
{
    std::vector<std::string> keys;
    for (std::int32_t i = 0; i < c.GetCount(); ++i)
        keys.push_back(c.GetAt(i)->GetName());
    return keys;
}

class ChannelSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxtest::SetRigApplication(false);
        std::int32_t board = 1;
        card = std::make_unique<QxCard>(board, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        system = std::make_unique<QxSystem>();
        system->AttachCard(card.get());
        // Two is the baseline for this rig: the tests take channels 0 and 1 as card inputs and
        // compare against 2 to show that a failed restore added nothing.
        ASSERT_EQ(system->GetChannelCount(), 2);
    }
    void TearDown() override
    {
        // The system was given a raw pointer to the card, so it has to go first; the other order
        // would leave it pointing at a destroyed card.
        system.reset();
        card.reset();
    }

    // A setup file with the given channel composites ("Channel %02d" ->
    // "key=value;key=value"), declared and read as a restore reads it.
    QxCompositeSettingValue& Stored(std::unique_ptr<QxSetupConfiguration>& config,
                                    const std::vector<std::string>& channels)
    {
        const auto file = qxtest::freshDir("channelsettings") / "setup.ini";
        std::string text;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            // The literal zero makes a two-digit channel number for indexes 0 to 9, which is
            // enough for the lists used here.
            text += "[Application\\System 00\\Channel 0" + std::to_string(i) + "]\r\n";
            std::size_t at = 0;
            const std::string& keys = channels[i];
            // Turns the key list into lines. "Name=1;Type=1" finds the semicolon at 6, writes
            // "Name=1" and moves to 7; the next search finds none, so the rest is written and the
            // position jumps to the end. An empty string gives a section without keys.
            while (at < keys.size()) {
                const auto end = keys.find(';', at);
                text += keys.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\r\n";
                at = end == std::string::npos ? keys.size() : end + 1;
            }
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the configuration reads it.
        std::ofstream(file, std::ios::binary) << text;
        config = std::make_unique<QxSetupConfiguration>(file.string(), "Application");
        auto* sys = new QxCompositeSettingValue("System 00", &config->Root());
        // The leaves have to be declared before the read, because reading fills declared leaves.
        // The returned composite belongs to the tree under config, which is why the caller holds
        // config and must keep it alive while using the reference.
        for (std::size_t i = 0; i < channels.size(); ++i)
            QxChannel::DeclareSettings(*sys, static_cast<std::int32_t>(i));
        config->Read();
        return *sys;
    }

    qxtest::ModelUi ui;
    qxtest::ScriptedDriver driver{1, 1u << 20};
    QxCommandLineInfo commandLine;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    RecordingRestoreReport report;
};

TEST_F(ChannelSettings, KeysWrittenPerKind)
{
    QxChannel& input = *system->GetChannelAt(0);
    // A math channel over one source and one over two (no data needed to save).
    auto one = std::make_unique<QxChannel>(system.get(), &input, 6, nullptr);
    auto two = std::make_unique<QxChannel>(system.get(), &input, 1, system->GetChannelAt(1));
    QxChannel generator;

    const std::vector<std::string> common{"Name", "Type", "Color", "EngUnits", "Units"};
    // Works on a copy of the common keys, so the kind's own keys follow them and the shared list
    // stays unchanged for the next case.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> all = common;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const struct {
        const char* what;
        QxChannel* channel;
        std::vector<std::string> keys;
    } cases[] = {
        {"card input", &input, with({"Range", "Impedance", "Coupling", "DiffInput", "Invert"})},
        {"math with one source", one.get(), with({"OpCode", "Source1", "Source2"})},
        {"math with two sources", two.get(), with({"OpCode", "Source1", "Source2"})},
        {"generator waveform", &generator, common},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root for each case, since they all save under the same index and so the same
        // composite name, "Channel 03".
        QxCompositeSettingValue root("Application", nullptr);
        c.channel->SaveSettings(root, 3);
        const QxCompositeSettingValue* composite = root.FindComposite("Channel 03");
        ASSERT_NE(composite, nullptr);
        EXPECT_EQ(keysOf(*composite), c.keys);
    }
    QxCompositeSettingValue root("Application", nullptr);
    // A missing second source is written as the text "None" instead of being left out, which is
    // why both math cases above expect the same key list.
    one->SaveSettings(root, 0);
    std::string source2;
    root.FindComposite("Channel 00")->Find("Source2")->GetValue(source2);
    EXPECT_EQ(source2, "None");
}

TEST_F(ChannelSettings, CardInputRoundTripAndAMissingImpedance)
{
    QxChannel& input = *system->GetChannelAt(0);
    // Picks the coupling that is not in force, so that a later match is the work of the restore.
    // If the input refuses it, the test goes on with the value it has.
    std::uint16_t coupling = input.GetCoupling() == 1 ? 2 : 1;
    if (!input.SetCoupling(coupling))
        coupling = input.GetCoupling();
    // Invert starts at -1, which is neither on nor off, so a 1 afterwards can only have come
    // through the property bar.
    int invert = -1, refreshes = 0;
    input.SetPropertyBar(std::make_unique<qxtest::FakeChannelBar>(&refreshes, &invert));
    const std::int32_t range = input.GetSelectedRangeIndex();
    QxCompositeSettingValue saved("Application", nullptr);
    input.SaveSettings(saved, 0);
    std::int16_t rank = 0;
    // The saved Range number goes back into the setup text as it is; the test then compares the
    // selected index with the one before saving, without assuming that the two numbers are equal.
    saved.FindComposite("Channel 00")->Find("Range")->GetValue(rank);

    // Moves the coupling away from the saved value; otherwise the check after the restore would
    // pass even if nothing had been restored.
    input.SetCoupling(coupling == 1 ? 2 : 1);
    std::unique_ptr<QxSetupConfiguration> config;
    QxCompositeSettingValue& c = *Stored(config, {"Name=1;Type=1;Range=" + std::to_string(rank) +
                                                  ";Coupling=" + std::to_string(coupling) + ";DiffInput=0;Invert=1"})
                                      .FindComposite("Channel 00");
    QxChannelRestorePass pass(*system);
    EXPECT_EQ(pass.RestoreSettings(c, true), QxChannelRestorePass::kRestored);
    EXPECT_EQ(input.GetCoupling(), coupling);
    EXPECT_EQ(invert, 1);
    EXPECT_GE(refreshes, 1);  // the input page follows
    EXPECT_EQ(input.GetSelectedRangeIndex(), range);
    // Impedance and Units are absent from the stored text. An absent key takes its default with a
    // progress line and does not count as an error.
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.Saw("Channel 1: Restoring hardware channel"));
    EXPECT_TRUE(report.Saw(system->GetSystemName() + ":  Restoring Ch 01 Coupling"));
    EXPECT_TRUE(report.Saw("Channel 1: Restoring default value for Impedance"));
    // No unit text stored: the channel keeps its own; the factor is reset.
    EXPECT_TRUE(report.Saw("Channel 1: Restoring default value for Units"));
}

TEST_F(ChannelSettings, ARefusedInputValueByAnswer)
{
    QxChannel& input = *system->GetChannelAt(0);
    // What the answer to the error report leads to: 1 and 2 let the restore go on with defaults, 3
    // and 4 end it with an exception.
    struct Case {
        std::int32_t answer;
        bool thrown;
    };
    for (const Case k : {Case{2, false}, Case{1, false}, Case{3, true}, Case{4, true}}) {
        SCOPED_TRACE(k.answer);
        // The report outlives the loop pass, so old entries must go; otherwise the count of
        // exactly one error below would fail from the second answer on.
        report.errors.clear();
        report.progress.clear();
        report.answers = {k.answer};
        input.SetInvert(true);
        std::unique_ptr<QxSetupConfiguration> config;
        // Range 99 is the value the input refuses. Invert=1 is acceptable, so a default reported
        // for it must come from the answer and not from its own text.
        QxCompositeSettingValue& c = *Stored(config, {"Name=1;Type=1;Range=99;Invert=1"}).FindComposite("Channel 00");
        QxChannelRestorePass pass(*system);
        bool thrown = false;
        try {
            pass.RestoreSettings(c, true);
        } catch (const QxRestoreCfgException& e) {
            thrown = true;
            // The exception carries the chosen answer, so a caller can tell 3 from 4.
            EXPECT_EQ(e.GetChoice(), k.answer);
        }
        EXPECT_EQ(thrown, k.thrown);
        ASSERT_EQ(report.errors.size(), 1u);
        EXPECT_EQ(report.errors[0], "Channel 1 - could not reset Range.");
        if (!k.thrown) {
            // Answer 1 resets every input setting: the default text of each
            // follows, Invert's included; answer 2 only the range.
            EXPECT_TRUE(report.Saw("Channel 1: Restoring default value for Range"));
            // With answer 1 the stored Invert is passed over and its default line appears; with
            // answer 2 it must not appear.
            EXPECT_EQ(report.Saw("Channel 1: Restoring default value for Invert"), k.answer == 1);
        }
    }
}

TEST_F(ChannelSettings, PendingWalkEndsOnSourcesThatNeverCome)
{
    // Two channels that wait on each other, and one on a channel that is not there.
    std::unique_ptr<QxSetupConfiguration> config;
    // Ch 06 is the second composite here and Ch 05 the first, so neither can be built before the
    // other. Ch 09 is in neither the file nor the system.
    QxCompositeSettingValue* sys = &Stored(config, {"Name=5;Type=2;Source=Ch 06", "Name=6;Type=5;Source=Ch 05",
                                                    "Name=7;Type=3;OpCode=1;Source1=Ch 09;Source2=None"});

    QxChannelRestorePass pass(*system);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pass.RestoreFromSetup(i, *sys), QxChannelRestorePass::kDeferred);
    // Deferring keeps the entry for later, so three deferred restores leave three pending, the one
    // with the absent source included.
    EXPECT_EQ(pass.GetPendingCount(), 3u);
    const auto left = pass.RetryPending();
    // The two that wait on each other stay pending through the passes but
    // the walk ends; the third fails at once in the second pass.
    EXPECT_EQ(left, (std::vector<std::string>{"Ch 05", "Ch 06"}));
    // The walk empties the pending list even for channels it gives up on; their names survive in
    // the returned list alone.
    EXPECT_EQ(pass.GetPendingCount(), 0u);
    EXPECT_EQ(system->GetChannelCount(), 2);
}

// Answers only the partial-load dialog.
class PartialLoadOnly final : public IQxChannelFileDialogs {
public:
    // Installs itself for its own lifetime and remembers the dialogs it replaced, which the
    // destructor puts back. Nested instances therefore have to end in reverse order.
    PartialLoadOnly() { m_previous = QxSetChannelFileDialogs(this); }
    ~PartialLoadOnly() override { QxSetChannelFileDialogs(m_previous); }
    std::optional<QxSigOpenResult> OpenSignalFiles(const QxSigOpenRequest&) override { return std::nullopt; }
    std::optional<QxSigSaveResult> SaveSignalFile(const QxSigSaveRequest&) override { return std::nullopt; }
    std::optional<QxPartialLoadSelection> PartialLoad(const std::string&, std::int32_t records, std::int32_t,
                                                      std::int32_t) override
    {
        // Noted before the answer is given, so a refused offer is counted too.
        offered.push_back(records);
        return answer;
    }
    std::unique_ptr<IQxWaitDialog> OpenWaitDialog(const std::string&, const std::string&) override { return nullptr; }
    // Empty until a test sets it, which stands for a user who cancels the dialog.
    std::optional<QxPartialLoadSelection> answer;
    std::vector<std::int32_t> offered;

private:
    IQxChannelFileDialogs* m_previous = nullptr;
};

TEST_F(ChannelSettings, AFileChannelTooLargeForMemoryRestoresOnlyThePartChosen)
{
    const auto file = qxtest::freshDir("channelsettings_file") / "big.sig";
    qxtest::WriteSignalFile(file, 4, 1024);
    // The limit is 16383 bytes, one less than 4 * 1024 * 4 = 16384, so the whole file just fails
    // to fit and the dialog has to be asked.
    SetDeepMemoryBufferBytes(4 * 1024 * 4 - 1);
    PartialLoadOnly dialogs;
    std::unique_ptr<QxSetupConfiguration> config;
    QxCompositeSettingValue* sys = &Stored(config, {"Name=5;Type=4;Filename=" + file.string()});

    // Refused: no channel.
    QxChannelRestorePass refused(*system);
    EXPECT_EQ(refused.RestoreFromSetup(0, *sys), QxChannelRestorePass::kFailed);
    EXPECT_EQ(system->GetChannelCount(), 2);
    // Two records chosen: the channel holds those.
    dialogs.answer = QxPartialLoadSelection{3, 2, 10, 100};
    QxChannelRestorePass part(*system);
    EXPECT_EQ(part.RestoreFromSetup(0, *sys), QxChannelRestorePass::kRestored);
    // Stops the test here if the channel is missing, because the next line uses index 2.
    ASSERT_EQ(system->GetChannelCount(), 3);
    EXPECT_EQ(system->GetChannelAt(2)->GetRecordCount(), 2);
    // Both attempts asked the dialog, and both offered the file's full 4 records, not the 2 that
    // were chosen.
    EXPECT_EQ(dialogs.offered, (std::vector<std::int32_t>{4, 4}));
    // The limit is set through a free function and outlasts the fixture, so it is raised to 16 MiB
    // for the tests that follow.
    SetDeepMemoryBufferBytes(16u << 20);
}

}  // namespace
