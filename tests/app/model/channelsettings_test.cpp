// The channel composite: keys per kind, the card-input restore with its
// defaults and refused values, and the pending walk of derived channels.
#include <gtest/gtest.h>

#include "app/core/helpers.h"
#include "app/core/settings.h"
#include "app/model/appcontext.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/channelfiledialogsink.h"
#include "app/model/channelsettings.h"
#include "app/model/multifile.h"
#include "app/model/system.h"
#include "app/signals/avgbuffer.h"
#include "hardware/capabilities/boardcap.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/restore_report.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/app/model/support/signal_file.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/support/test_home.h"

#include <chrono>
#include <fstream>

namespace {

using qxtest::RecordingRestoreReport;

// Takes the names of the direct children in the order they are held, so a comparison with the
// result checks the order of the keys as well as which ones exist. A nested composite appears by
// its own name, not by its contents.
std::vector<std::string> keysOf(const QxCompositeSettingValue& c)
{
    std::vector<std::string> keys;
    for (std::int32_t i = 0; i < c.GetCount(); ++i)
        keys.push_back(c.GetAt(i)->GetName());
    return keys;
}

// One scripted board gives a card with two inputs, held by the system as channels 0 and 1. A
// channel that a test restores therefore lands at index 2 or later, and a count of 2 means that
// nothing was added.
class ChannelSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxtest::SetRigApplication(false);
        std::int32_t board = 1;
        card = std::make_unique<QxCard>(board, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        system = std::make_unique<QxSystem>(&context);
        // The system gets a plain pointer; the fixture keeps ownership of the card.
        system->AttachCard(card.get());
        ASSERT_EQ(system->GetChannelCount(), 2);
    }
    void TearDown() override
    {
        // The system goes first because it was given a pointer to the card, which has to outlive
        // it.
        system.reset();
        card.reset();
    }

    // A setup file with the given channel composites ("Channel %02d" ->
    // "key=value;key=value"), declared and read as a restore reads it.
    QxCompositeSettingValue& Stored(std::unique_ptr<QxSetupConfiguration>& config,
                                    const std::vector<std::string>& channels)
    {
        // Both the file and the tree under config belong to one call. The returned reference lies
        // in that tree, so a caller has to keep config for as long as it uses the composite.
        const auto file = qxtest::freshDir("channelsettings") / "setup.ini";
        std::string text;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            // The section name has one digit appended to a literal zero, so it matches the
            // two-digit form for indexes 0 to 9 only.
            text += "[Application\\System 00\\Channel 0" + std::to_string(i) + "]\r\n";
            std::size_t at = 0;
            const std::string& keys = channels[i];
            // Turns each semicolon into a line end: "Name=1;Type=1" becomes the two lines "Name=1"
            // and "Type=1". Without a further semicolon the rest is taken whole and the position
            // jumps to the end. An empty string leaves a section with a header and no keys.
            while (at < keys.size()) {
                const auto end = keys.find(';', at);
                text += keys.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\r\n";
                at = end == std::string::npos ? keys.size() : end + 1;
            }
        }
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the configuration reads it. Binary mode keeps the line ends exactly as
        // written.
        std::ofstream(file, std::ios::binary) << text;
        config = std::make_unique<QxSetupConfiguration>(file.string(), "Application");
        auto* sys = new QxCompositeSettingValue("System 00", &config->Root());
        // The channels are declared before Read, so that the tree has the entries that the file's
        // values go into.
        for (std::size_t i = 0; i < channels.size(); ++i)
            QxChannel::DeclareSettings(*sys, static_cast<std::int32_t>(i));
        config->Read();
        return *sys;
    }

    // The order of these members matters: the driver is constructed before the card that runs on
    // it and destroyed after it.
    qxtest::ModelUi ui;
    qxtest::ScriptedDriver driver{1, 1u << 20};
    QxCommandLineInfo commandLine;
    QxAppContext context;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    RecordingRestoreReport report;
};

TEST_F(ChannelSettings, KeysWrittenPerKind)
{
    QxChannel& input = *system->GetChannelAt(0);
    // A math channel over one source and one over two (no data needed to save).
    auto one = std::make_unique<QxChannel>(system.get(), &input, 6, nullptr);
    // The arguments after the system are the first source, the operation and the second source.
    // The channel above passes a null second source, this one the card's second input.
    auto two = std::make_unique<QxChannel>(system.get(), &input, 1, system->GetChannelAt(1));
    QxChannel generator;

    const std::vector<std::string> common{"Name", "Type", "Color", "EngUnits", "Units"};
    // Works on a copy of the common keys, so each row below gets them first and then its own, in
    // the order the save must write them.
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
        // A fresh root for each kind keeps the composites apart, since all four are saved under
        // the same index.
        QxCompositeSettingValue root("Application", nullptr);
        c.channel->SaveSettings(root, 3);
        // The composite is named from the index passed to SaveSettings, not from the channel's own
        // number: the card's first input is found under "Channel 03" here.
        const QxCompositeSettingValue* composite = root.FindComposite("Channel 03");
        ASSERT_NE(composite, nullptr);
        EXPECT_EQ(keysOf(*composite), c.keys);
    }
    // The key list alone doesn't show what a missing second source is stored as. The key is
    // written all the same, with the text "None", which is also what a setup file holds for a math
    // channel with one source.
    QxCompositeSettingValue root("Application", nullptr);
    one->SaveSettings(root, 0);
    std::string source2;
    root.FindComposite("Channel 00")->Find("Source2")->GetValue(source2);
    EXPECT_EQ(source2, "None");
}

TEST_F(ChannelSettings, AnAveragedChannelSavesItsParametersBeforeItsFirstRestart)
{
    // A new averaged channel shows one acquisition until its first restart:
    // the setup keeps the parameters it was given all the same.
    QxControlVertAvgInfo parameters;
    // Eight differs from the single acquisition shown before the first restart, so a save that
    // took the number in effect instead of the number asked for would fail the check below.
    parameters.NumAcq = 8;
    parameters.AverageMethod = 1;
    auto average = std::make_unique<QxChannel>(system.get(), system->GetChannelAt(0), parameters);
    QxCompositeSettingValue root("Application", nullptr);
    average->SaveSettings(root, 2);
    // The averaging parameters are a composite nested in the channel's own, so they are looked up
    // in two steps.
    const QxCompositeSettingValue* p = root.FindComposite("Channel 02")->FindComposite("AvgParam");
    ASSERT_NE(p, nullptr);
    // The same type reads the values back from the composite, so this covers both directions of
    // the parameters' storage.
    const QxControlVertAvgInfo saved(*p);
    EXPECT_EQ(saved.NumAcq, 8u);
    EXPECT_EQ(saved.AverageMethod, 1);
}

TEST_F(ChannelSettings, CardInputRoundTripAndAMissingImpedance)
{
    QxChannel& input = *system->GetChannelAt(0);
    // Picks whichever of 1 and 2 is not in effect. If the card refuses it, the current coupling is
    // used, so that the expected value is one the input can really have.
    std::uint16_t coupling = input.GetCoupling() == 1 ? 2 : 1;
    if (!input.SetCoupling(coupling))
        coupling = input.GetCoupling();
    // The fake bar writes through these two pointers. The start value -1 is neither off nor on, so
    // a 1 at the end can only come from a call to the bar.
    int invert = -1, refreshes = 0;
    input.SetPropertyBar(std::make_unique<qxtest::FakeChannelBar>(&refreshes, &invert));
    const std::int32_t range = input.GetSelectedRangeIndex();
    // Invert is saved as set, before any capture is made with it.
    input.SetInvert(true);
    QxCompositeSettingValue saved("Application", nullptr);
    input.SaveSettings(saved, 0);
    // Range is stored as a rank among the spans, not as the row index that GetSelectedRangeIndex
    // returns. The saved rank goes into the file text below, and the index is compared after the
    // restore.
    std::int16_t rank = 0;
    saved.FindComposite("Channel 00")->Find("Range")->GetValue(rank);
    bool inverted = false;
    saved.FindComposite("Channel 00")->Find("Invert")->GetValue(inverted);
    EXPECT_TRUE(inverted);
    // The save has the requested state while IsInverted still reports false: the two differ until
    // a capture is made with the new setting.
    EXPECT_FALSE(input.IsInverted());
    input.SetInvert(false);

    // Moves the input away from the saved coupling, just as Invert was cleared above, so that the
    // checks after the restore can't pass on values that were simply left in place.
    input.SetCoupling(coupling == 1 ? 2 : 1);
    std::unique_ptr<QxSetupConfiguration> config;
    // Impedance, Units, EngUnits and Color are left out on purpose. A missing key must not make
    // the restore incomplete: the result is still kRestored, with a progress text for the defaults
    // used.
    QxCompositeSettingValue& c = *Stored(config, {"Name=1;Type=1;Range=" + std::to_string(rank) +
                                                  ";Coupling=" + std::to_string(coupling) + ";DiffInput=0;Invert=1"})
                                      .FindComposite("Channel 00");
    QxChannelRestorePass pass(*system);
    EXPECT_EQ(pass.RestoreSettings(c, true), QxChannelRestorePass::kRestored);
    EXPECT_EQ(input.GetCoupling(), coupling);
    EXPECT_EQ(invert, 1);
    EXPECT_GE(refreshes, 1);  // the input page follows
    EXPECT_EQ(input.GetSelectedRangeIndex(), range);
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
    struct Case {
        std::int32_t answer;
        bool thrown;
    };
    // One refused value is answered in four ways. Answers 1 and 2 let the restore go on with
    // defaults, while 3 and 4 end it with an exception that carries the answer to the caller.
    for (const Case k : {Case{2, false}, Case{1, false}, Case{3, true}, Case{4, true}}) {
        SCOPED_TRACE(k.answer);
        // The four rounds share one fixture, so what the last round reported has to go before the
        // counts and texts of this one are checked.
        report.errors.clear();
        report.progress.clear();
        report.answers = {k.answer};
        input.SetInvert(true);
        std::unique_ptr<QxSetupConfiguration> config;
        // Range 99 is the refused value; the stored Invert is acceptable. That makes it possible
        // to tell a reset of the range alone from a reset of all the input settings.
        QxCompositeSettingValue& c = *Stored(config, {"Name=1;Type=1;Range=99;Invert=1"}).FindComposite("Channel 00");
        QxChannelRestorePass pass(*system);
        bool thrown = false;
        try {
            pass.RestoreSettings(c, true);
        } catch (const QxRestoreCfgException& e) {
            thrown = true;
            EXPECT_EQ(e.GetChoice(), k.answer);
        }
        EXPECT_EQ(thrown, k.thrown);
        // A single error means the question was asked once, even when the answer resets every
        // setting. The size is asserted first because the next line indexes the list.
        ASSERT_EQ(report.errors.size(), 1u);
        EXPECT_EQ(report.errors[0], "Channel 1 - could not reset Range.");
        if (!k.thrown) {
            // Answer 1 resets every input setting: the default text of each
            // follows, Invert's included; answer 2 only the range.
            EXPECT_TRUE(report.Saw("Channel 1: Restoring default value for Range"));
            // Compares two truth values, so for answer 2 the text for Invert must be absent, not
            // merely unchecked.
            EXPECT_EQ(report.Saw("Channel 1: Restoring default value for Invert"), k.answer == 1);
        }
    }
}

TEST_F(ChannelSettings, PendingWalkEndsOnSourcesThatNeverCome)
{
    // Two channels that wait on each other, and one on a channel that is not there.
    std::unique_ptr<QxSetupConfiguration> config;
    QxCompositeSettingValue* sys = &Stored(config, {"Name=5;Type=2;Source=Ch 06", "Name=6;Type=5;Source=Ch 05",
                                                    "Name=7;Type=3;OpCode=1;Source1=Ch 09;Source2=None"});

    // The pass carries state from call to call: each deferred channel is kept in it, and
    // RetryPending works on what the earlier calls on the same object left behind.
    QxChannelRestorePass pass(*system);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pass.RestoreFromSetup(i, *sys), QxChannelRestorePass::kDeferred);
    EXPECT_EQ(pass.GetPendingCount(), 3u);
    // The result names only the channels still waiting for a source. Ch 07 is missing from it
    // because it ended as a failure, as no stored channel is called Ch 09.
    const auto left = pass.RetryPending();
    // The two that wait on each other stay pending through the passes but
    // the walk ends; the third fails at once in the second pass.
    EXPECT_EQ(left, (std::vector<std::string>{"Ch 05", "Ch 06"}));
    // The walk empties the list even for the channels it gave up on, and the system still has just
    // its two card inputs.
    EXPECT_EQ(pass.GetPendingCount(), 0u);
    EXPECT_EQ(system->GetChannelCount(), 2);
}

TEST(RangeRank, RowsOfEqualSpanKeepTheirTableOrder)
{
    // A small range, then larger ones, two pairs of equal spans.
    const double spans[] = {200e3, 10e6, 2e6, 10e6, 2e6, 50e6};
    std::vector<RangeTableRow> table(std::size(spans));
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].index = static_cast<std::int16_t>(i);
        table[i].span_uv = spans[i];
    }
    // Largest span first, equal spans in table order: 50e6 is row 5, 10e6 is rows 1 and 3, 2e6 is
    // rows 2 and 4, and 200e3 is row 0.
    EXPECT_EQ(QxRangeRowsBySpan(table), (std::vector<std::int32_t>{5, 1, 3, 2, 4, 0}));
    // A saved rank (the rows with a larger span) comes back as a row of the
    // same span; of two equal rows, the first in the table.
    for (std::size_t row = 0; row < table.size(); ++row) {
        std::int32_t rank = 0;
        // For row 4, with a span of 2e6, three rows are larger (50e6 and twice 10e6), so the rank
        // is 3. Entry 3 of the sorted list is row 2, which has the same span and comes earlier in
        // the table.
        for (const RangeTableRow& r : table)
            rank += r.span_uv > table[row].span_uv ? 1 : 0;
        const std::int32_t back = QxRangeRowsBySpan(table)[std::size_t(rank)];
        EXPECT_EQ(table[std::size_t(back)].span_uv, table[row].span_uv) << row;
        EXPECT_LE(back, static_cast<std::int32_t>(row));
    }
}

TEST_F(ChannelSettings, PlaybackKindsGoThroughTheirRestore)
{
    std::unique_ptr<QxSetupConfiguration> config;
    QxCompositeSettingValue* sys =
        &Stored(config, {"Name=3;Type=6", "Name=4;Type=8", "Name=5;Type=8", "Name=6;Type=8", "Name=7;Type=8"});
    // Counts the multi-file requests only, and so also selects the answer each of them gets.
    int asked = 0;
    // The AutoSave playback kind is the program's (its keys are missing
    // here); the multi-file kind answers, in turn: a channel made from the
    // card's first input, no series, a missing key, a failure.
    const auto playback = [&](std::int16_t type, QxSystem& s,
                              const QxCompositeSettingValue& c) -> QxPlaybackRestoreResult {
        // Other playback kinds go on to the program's own restore, so the first composite tests
        // that function and leaves the counter alone.
        if (type != kQxChannelMultiFile)
            return QxRestorePlaybackChannel(type, s, c);
        switch (++asked) {
            case 1:
                return {QxChannelRestorePass::kRestored,
                        std::make_unique<QxChannel>(&s, s.GetChannelAt(0), 1, s.GetChannelAt(1))};
            case 2:
                // Success without a channel is a valid answer: nothing is added to the system and
                // no error is reported, which is why Channel 5 is missing from the list of errors
                // below.
                return {QxChannelRestorePass::kRestored, nullptr};
            case 3:
                return {QxChannelRestorePass::kIncomplete, nullptr};
            default:
                return {QxChannelRestorePass::kFailed, nullptr};
        }
    };
    // The handler captures the counter by reference, so the counter is declared before it and
    // outlives the pass.
    QxChannelRestorePass pass(*system, playback);
    EXPECT_EQ(pass.RestoreFromSetup(0, *sys), QxChannelRestorePass::kIncomplete);
    EXPECT_EQ(pass.RestoreFromSetup(1, *sys), QxChannelRestorePass::kRestored);
    EXPECT_EQ(pass.RestoreFromSetup(2, *sys), QxChannelRestorePass::kRestored);
    EXPECT_EQ(pass.RestoreFromSetup(3, *sys), QxChannelRestorePass::kIncomplete);
    EXPECT_EQ(pass.RestoreFromSetup(4, *sys), QxChannelRestorePass::kFailed);
    EXPECT_EQ(asked, 4);
    // An incomplete and a failed restore both give an error, in the order of the calls. The
    // AutoSave channel, number 3, gets the same wording as the multi-file ones.
    EXPECT_EQ(report.errors, (std::vector<std::string>{"Channel 3 - Could not restore Multi File channel",
                                                       "Channel 6 - Could not restore Multi File channel",
                                                       "Channel 7 - Could not restore Multi File channel"}));
    ASSERT_EQ(system->GetChannelCount(), 3);
    // The channel came from the handler without a number of its own from the file; its name shows
    // that the pass applied the stored Name=4 to it.
    EXPECT_EQ(system->GetChannelAt(2)->GetDisplayName(false), "Ch 04");
    EXPECT_TRUE(report.Saw("Channel 3: Restoring AutoSave channel"));
}

// A math channel saved before its source comes back in a later pass and
// computes what the same channel made by hand computes.
TEST(ChannelSettingsCapture, ALaterPassChannelComputes)
{
    using namespace std::chrono_literals;
    qxtest::SetRigApplication(true);
    qxtest::ModelUi ui;
    RecordingRestoreReport report;
    qxtest::EmulatorDriver emu(false);
    QxCommandLineInfo commandLine;
    std::int32_t board = 1;
    auto card = std::make_unique<QxCard>(board, 0, commandLine);
    ASSERT_TRUE(card->IsValid());
    // The view is declared before the system that is given a pointer to it, so it outlives that
    // system.
    qxtest::FakeSystemView view;
    auto system = std::make_unique<QxSystem>();
    auto queue = qxtest::UseRedrawQueue(*system);
    system->AttachCard(card.get());
    card->GetControl()->StartThread();
    system->AttachView(&view);

    const auto file = qxtest::freshDir("laterpass") / "setup.ini";
    // The first section, Ch 03, reads from Ch 04, which only the second section creates. Restoring
    // in file order therefore has to defer index 0, and the retry finds its source once index 1 is
    // in the system.
    std::ofstream(file, std::ios::binary) << "[Application\\System 00\\Channel 00]\r\nName=3\r\nType=3\r\nOpCode=1\r\n"
                                             "Source1=Ch 04\r\nSource2=Ch 02\r\n"
                                             "[Application\\System 00\\Channel 01]\r\nName=4\r\nType=3\r\nOpCode=1\r\n"
                                             "Source1=Ch 01\r\nSource2=Ch 02\r\n";
    QxSetupConfiguration config(file.string(), "Application");
    auto* sys = new QxCompositeSettingValue("System 00", &config.Root());
    QxChannel::DeclareSettings(*sys, 0);
    QxChannel::DeclareSettings(*sys, 1);
    config.Read();
    {
        QxChannelRestorePass pass(*system);
        EXPECT_EQ(pass.RestoreFromSetup(0, *sys), QxChannelRestorePass::kDeferred);
        EXPECT_EQ(pass.RestoreFromSetup(1, *sys), QxChannelRestorePass::kRestored);
        EXPECT_TRUE(pass.RetryPending().empty());
    }
    ASSERT_EQ(system->GetChannelCount(), 4);
    QxChannel* later = system->FindChannel("Ch 03");
    QxChannel* source = system->FindChannel("Ch 04");
    ASSERT_NE(later, nullptr);
    ASSERT_NE(source, nullptr);
    // Same source, operation and second source as the restored Ch 03, so both have to compute the
    // same values from the same acquisitions. Number 9 keeps it apart from channels 1 to 4.
    auto* byHand = new QxChannel(system.get(), source, 1, system->GetChannelAt(1));
    byHand->SetNumber(9);
    ASSERT_TRUE(system->AddChannel(byHand, QxSystem::NoDisplay(), false));
    // Both channels are shown in one view, so that the frames which update one update the other
    // too.
    view.Show({later, byHand});
    system->AdjustLiveTraceCount(true);
    system->StartContinuous();
    ASSERT_TRUE(qxtest::PumpUntil(
        *system, *queue, [&] { return view.paints.load() >= 2; }, 20s));
    system->StopAcquisition();
    // The frame that runs while the capture stops ends before the values are read.
    const int painted = view.paints.load();
    // The result is left unchecked because a further frame may not come; the wait then just runs
    // out after one second.
    qxtest::PumpUntil(
        *system, *queue, [&] { return view.paints.load() > painted; }, 1s);

    const std::vector<std::int32_t> restored = qxtest::ValuesOf(*later->GetBuffer());
    // Two empty buffers would compare equal, so the values must exist before the comparison means
    // anything.
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(restored, qxtest::ValuesOf(*byHand->GetBuffer()));
    EXPECT_EQ(restored.size(), qxtest::ValuesOf(*system->GetChannelAt(0)->GetBuffer()).size());
    // Takes back the live trace added before the start. The system is then released ahead of its
    // card.
    system->AdjustLiveTraceCount(false);
    system.reset();
    card.reset();
}

// Answers only the partial-load dialog.
class PartialLoadOnly final : public IQxChannelFileDialogs {
public:
    // Registers itself for its own lifetime and puts null back at the end, so the context is not
    // left with a pointer to a destroyed object. The context has to outlive it.
    explicit PartialLoadOnly(QxAppContext& context) : m_context(context) { m_context.SetChannelFileDialogs(this); }
    ~PartialLoadOnly() override { m_context.SetChannelFileDialogs(nullptr); }
    std::optional<QxSigOpenResult> OpenSignalFiles(const QxSigOpenRequest&) override { return std::nullopt; }
    std::optional<QxSigSaveResult> SaveSignalFile(const QxSigSaveRequest&) override { return std::nullopt; }
    std::optional<QxPartialLoadSelection> PartialLoad(const std::string&, std::int32_t records, std::int32_t,
                                                      std::int32_t) override
    {
        // Noted before the answer is returned, so refused requests are counted too.
        offered.push_back(records);
        return answer;
    }
    // Empty at first, which refuses the load until a test sets a selection.
    std::optional<QxPartialLoadSelection> answer;
    std::vector<std::int32_t> offered;

private:
    QxAppContext& m_context;
};

TEST_F(ChannelSettings, AFileChannelTooLargeForMemoryRestoresOnlyThePartChosen)
{
    const auto file = qxtest::freshDir("channelsettings_file") / "big.sig";
    qxtest::WriteSignalFile(file, 4, 1024);
    // One byte less than 4 * 1024 * 4 = 16384, so the four records of 1024 samples just fail to
    // fit and the restore has to ask.
    SetDeepMemoryBufferBytes(4 * 1024 * 4 - 1);
    PartialLoadOnly dialogs(context);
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
    ASSERT_EQ(system->GetChannelCount(), 3);
    EXPECT_EQ(system->GetChannelAt(2)->GetRecordCount(), 2);
    // One question for each attempt, each offering all four records of the file and not the number
    // chosen.
    EXPECT_EQ(dialogs.offered, (std::vector<std::int32_t>{4, 4}));
    // The limit is not part of the fixture, so it has to be set back by hand for the tests that
    // follow.
    SetDeepMemoryBufferBytes(16u << 20);
}

}  // namespace
