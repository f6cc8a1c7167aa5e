// The channel list of a system document: limits, displays and hints,
// generator outputs, the free-number combo, deleting channels with their
// dependants, and when a channel may be deleted.
#include <gtest/gtest.h>

#include "app/core/commandline.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/tracecolors.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/text/text.h"
#include "platform/ui/strings.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/system_rig.h"

using namespace std::chrono_literals;
using qxtest::FakeSystemView;

namespace {

QxChannel* CardChannel() { return new QxChannel(static_cast<QxCard*>(nullptr), 0); }

class SystemChannels : public ::testing::Test {
protected:
    // A derived channel of `source` (no data: the operation makes no buffer).
    QxChannel* Derived(QxChannel* source) { return new QxChannel(&system, source, 0, nullptr); }
    void Show(FakeSystemView& view, std::vector<QxChannel*> channels) { view.Show(std::move(channels)); }

    qxtest::ModelUi ui;
    QxAppContext context;
    qxtest::FakeSystemUi bars{context};
    std::vector<std::unique_ptr<QxChannel>> lent;  // card channels outlive the system
    FakeSystemView decimated{QxViewKind::DecimatedDisplay};
    FakeSystemView scope;
    FakeSystemView spectrum{QxViewKind::SpectrumView};
    QxSystem system{&context};

    QxChannel* Lent(QxChannel* c)
    {
        lent.emplace_back(c);
        return c;
    }
};

TEST_F(SystemChannels, SixtyChannelsAtMostAndNoDuplicates)
{
    for (int i = 0; i < QxSystem::kMaxChannels - 1; ++i)
        ASSERT_TRUE(system.AddChannel(new QxChannel, QxSystem::NoDisplay(), true)) << i;
    // A channel already in the list: true, and no second entry.
    EXPECT_TRUE(system.AddChannel(system.GetChannelAt(7), QxSystem::NoDisplay(), true));
    EXPECT_EQ(system.GetChannelCount(), 59);
    ASSERT_TRUE(system.AddChannel(new QxChannel, QxSystem::NoDisplay(), true));
    auto extra = std::make_unique<QxChannel>();
    EXPECT_FALSE(system.AddChannel(extra.get(), QxSystem::NoDisplay(), true));
    EXPECT_FALSE(system.AddChannel(static_cast<QxChannel*>(nullptr), QxSystem::NoDisplay(), true));
    EXPECT_EQ(system.GetChannelCount(), 60);
    EXPECT_EQ(system.GetChannelAt(60), nullptr);
    EXPECT_EQ(bars.barsMade.size(), 60u);
    // The New math command refuses only from 61 on: with 60 it opens the
    // dialog (here: no message).
    system.runCommand(QxSystemCommand::kNewMathChannel);
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(SystemChannels, AChannelGoesToTheFirstDisplayThatIsNotDecimatedAndTheOtherViewsHearOfIt)
{
    system.AttachView(&decimated);
    system.AttachView(&scope);
    system.AttachView(&spectrum);
    QxChannel* c = Lent(CardChannel());
    ASSERT_TRUE(system.AddChannel(c, static_cast<qx::ui::View*>(nullptr), true));
    EXPECT_EQ(scope.channels, std::vector<QxChannel*>{c});
    EXPECT_TRUE(decimated.channels.empty());
    // Hint 3 reaches every view but the display that got the trace.
    EXPECT_EQ(decimated.hints, std::vector<int>{SystemViewHint::kChannelAdded});
    EXPECT_EQ(spectrum.hints, std::vector<int>{SystemViewHint::kChannelAdded});
    EXPECT_TRUE(scope.hints.empty());
    EXPECT_EQ(bars.selectedBars, &scope);
    EXPECT_EQ(bars.shownView, &scope);

    // A channel whose bar cannot be made is refused and not kept.
    bars.refuseBars = true;
    QxChannel* refused = Lent(CardChannel());
    EXPECT_FALSE(system.AddChannel(refused, static_cast<qx::ui::View*>(nullptr), true));
    EXPECT_EQ(system.GetChannelCount(), 1);
    EXPECT_EQ(scope.channels.size(), 1u);

    // Removing a card channel tells the views and keeps the channel alive.
    system.RemoveChannel(c);
    EXPECT_EQ(system.GetChannelCount(), 0);
    EXPECT_EQ(spectrum.hints.back(), SystemViewHint::kChannelRemoved);
    EXPECT_EQ(bars.barsRemoved, std::vector<QxChannel*>{c});
    EXPECT_EQ(bars.watchRemoved, std::vector<QxChannel*>{c});
}

TEST_F(SystemChannels, AGeneratorChannelTakesTheFirstFreeOutput)
{
    qxtest::FakeGenCard gen(3);
    QxChannel* busy = Lent(CardChannel());
    gen.SetOutputChannel(0, busy);
    system.AttachGenCard(&gen);
    EXPECT_EQ(system.GetImageIndex(), 26);
    EXPECT_EQ(system.GetSystemName(), "Generator 1");
    auto* waveform = new QxChannel;  // a generator channel
    ASSERT_TRUE(system.AddChannel(waveform, QxSystem::NoDisplay(), true));
    EXPECT_EQ(gen.GetOutputChannel(1), waveform);
    EXPECT_EQ(gen.GetOutputChannel(2), nullptr);

    // Generating: a channel feeding an output cannot go.
    gen.generating = true;
    system.AdjustLiveTraceCount(true);
    EXPECT_FALSE(system.CanDeleteChannel(waveform));
    gen.generating = false;
    EXPECT_TRUE(system.CanDeleteChannel(waveform));
    system.SignalQuit();
    EXPECT_TRUE(system.WaitForRefreshThread(1s));
    system.DetachGenCard();
}

TEST_F(SystemChannels, TheFreeNumberComboSkipsOneAndUsedNumbers)
{
    for (int n : {2, 5}) {
        auto* c = new QxChannel;
        c->SetNumber(n);
        ASSERT_TRUE(system.AddChannel(c, QxSystem::NoDisplay(), true));
    }
    EXPECT_TRUE(system.IsChannelNumberUsed(5));
    EXPECT_FALSE(system.IsChannelNumberUsed(4));
    qxtest::ComboSpy combo;
    system.FillFreeChannelNumberCombo(combo);
    ASSERT_EQ(combo.items.size(), 57u);  // 2..60 without 2 and 5
    EXPECT_EQ(combo.items.front(), (std::pair<std::string, std::intptr_t>{"Ch 03", 3}));
    EXPECT_EQ(combo.items.back(), (std::pair<std::string, std::intptr_t>{"Ch 60", 60}));
    for (const auto& item : combo.items)
        EXPECT_TRUE(item.second != 1 && item.second != 2 && item.second != 5) << item.first;
    EXPECT_EQ(combo.current, 0);
}

TEST_F(SystemChannels, DeletingAChannelThatFeedsAnotherAsksAndRemovesBothWithoutAVisibleTrace)
{
    system.AttachView(&scope);
    QxChannel* card = Lent(CardChannel());
    ASSERT_TRUE(system.AddChannel(card, QxSystem::NoDisplay(), true));
    QxChannel* first = Derived(card);
    first->SetNumber(3);
    QxChannel* second = Derived(first);
    second->SetNumber(4);
    ASSERT_TRUE(system.AddChannel(first, QxSystem::NoDisplay(), true));
    ASSERT_TRUE(system.AddChannel(second, QxSystem::NoDisplay(), true));
    Show(scope, {first, second});
    // The refresh thread runs, waiting for a live trace that never comes:
    // the GUI thread's wait-set rebuild must not wait for it.
    QxSystemTestAccess::StartRefresh(system);

    std::vector<QxChannel*> collected;
    EXPECT_EQ(system.CollectDependentChannels(collected, first), 2);
    EXPECT_EQ(collected, (std::vector<QxChannel*>{first, second}));

    system.SetSelectedChannel(first);
    ui.Expect(qx::IDNO);
    ASSERT_TRUE(system.runCommand(QxSystemCommand::kDeleteChannel));
    EXPECT_EQ(system.GetChannelCount(), 3);

    scope.hints.clear();
    ui.Expect(qx::IDYES);
    // The view drops the traces of removed channels, as a display does.
    scope.Show({});
    ASSERT_TRUE(system.runCommand(QxSystemCommand::kDeleteChannel));
    ASSERT_EQ(ui.shown.size(), 2u);
    const std::string asked = qx::ui::formatText(qxres::loadString(IDS_REMOVE_DEPENDENT_CHANNELS), "Ch 03");
    EXPECT_EQ(ui.shown[1], asked);
    EXPECT_EQ(ui.styles[1] & 0xF, static_cast<std::uint32_t>(qx::MB_YESNO));
    EXPECT_EQ(system.GetChannelCount(), 1);
    EXPECT_EQ(system.GetChannelAt(0), card);
    // The dependant went first.
    EXPECT_EQ(bars.barsRemoved, (std::vector<QxChannel*>{second, first}));
    EXPECT_EQ(system.GetSelectedChannel(), nullptr);
    EXPECT_EQ(system.GetWaitSetSize(), 0u);

    // A lone channel: the short question.
    QxChannel* lone = Derived(card);
    lone->SetNumber(7);
    ASSERT_TRUE(system.AddChannel(lone, QxSystem::NoDisplay(), true));
    system.SetSelectedChannel(lone);
    ui.Expect(qx::IDYES);
    system.runCommand(QxSystemCommand::kDeleteChannel);
    EXPECT_EQ(ui.shown.back(), qx::ui::formatText(qxres::loadString(IDS_REMOVE_CHANNEL), "Ch 07"));
    EXPECT_EQ(system.GetChannelCount(), 1);

    // A hardware channel is never deleted.
    system.SetSelectedChannel(card);
    system.runCommand(QxSystemCommand::kDeleteChannel);
    EXPECT_EQ(ui.shown.back(), qxres::loadString(IDS_CANT_DELETE_HARDWARE_CHANNEL));
    EXPECT_EQ(system.GetChannelCount(), 1);
    EXPECT_EQ(ui.unexpected, 1);  // the warning has no scripted answer

    system.SignalQuit();
    EXPECT_TRUE(system.WaitForRefreshThread(1s));
}

TEST_F(SystemChannels, CombosAndTheColourDialog)
{
    system.AttachView(&scope);
    QxChannel* card = Lent(CardChannel());
    card->SetNumber(1);
    auto* file = new QxChannel(&system, std::string("missing.sig"), 0, 1, 0, 0);
    file->SetNumber(9);
    ASSERT_TRUE(system.AddChannel(card, QxSystem::NoDisplay(), true));
    ASSERT_TRUE(system.AddChannel(file, QxSystem::NoDisplay(), true));
    system.SetSelectedChannel(file);
    // A card channel of no card is not active: only the file channel shows.
    qxtest::ComboSpy combo;
    system.FillChannelCombo(combo, true, false, false, true, false);
    ASSERT_EQ(combo.items.size(), 2u);
    EXPECT_EQ(combo.items[0], (std::pair<std::string, std::intptr_t>{"Ch 09", reinterpret_cast<std::intptr_t>(file)}));
    EXPECT_EQ(combo.items[1], (std::pair<std::string, std::intptr_t>{"All", -1}));
    EXPECT_EQ(combo.current, 0);
    system.FillChannelCombo(combo, false, true, false, true, false);
    EXPECT_TRUE(combo.items.empty());

    // The colour dialog starts from the channel's colour; its choice is applied
    // and the views hear of it.
    bars.chosenColor = 0x00123456u;
    scope.hints.clear();
    system.runCommand(QxSystemCommand::kChannelColor);
    EXPECT_EQ(bars.offeredColor, QxTraceColorOf(9));
    EXPECT_EQ(file->GetColor(), 0x00123456u);
    EXPECT_EQ(scope.hints, std::vector<int>{SystemViewHint::kChannelColorChanged});
    bars.chosenColor.reset();
    system.runCommand(QxSystemCommand::kChannelColor);
    EXPECT_EQ(file->GetColor(), 0x00123456u);
}

struct DeleteCase {
    const char* name;
    int live;         // live-trace count
    int kind;         // 0 not card-derived, 1 card channel, 2 derived from card
    bool otherShown;  // another card-derived channel, independent of it, is visible
    bool expected;
};

// The rules of a card system: the system has a card (over the scripted
// driver); the channels under test are made by hand.
class CanDelete : public SystemChannels, public ::testing::WithParamInterface<DeleteCase> {
protected:
    void SetUp() override
    {
        qxtest::SetRigApplication(false);
        std::int32_t board = 1;
        card = std::make_unique<QxCard>(board, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        system.AttachCard(card.get());
        // Not capturing (a new control starts in continuous mode).
        ASSERT_NE(system.GetControl(), nullptr);
        system.GetControl()->SetContinuousMode(0);
    }
    void TearDown() override
    {
        system.SignalQuit();
        EXPECT_TRUE(system.WaitForRefreshThread(5s));
        system.DetachCard();
    }
    qxtest::ScriptedDriver driver{1, 1u << 16};
    QxCommandLineInfo commandLine;
    std::unique_ptr<QxCard> card;
};

TEST_P(CanDelete, FollowsTheRules)
{
    const DeleteCase& p = GetParam();
    system.AttachView(&scope);
    QxChannel* cardA = Lent(CardChannel());
    QxChannel* cardB = Lent(CardChannel());
    QxChannel* plain = new QxChannel;
    QxChannel* derived = Derived(cardA);
    QxChannel* dependant = Derived(derived);  // depends on `derived`: never counts
    for (QxChannel* c : {cardA, cardB, plain, derived, dependant})
        ASSERT_TRUE(system.AddChannel(c, QxSystem::NoDisplay(), true));
    std::vector<QxChannel*> shown{dependant};
    if (p.otherShown)
        shown.push_back(cardB);
    Show(scope, shown);
    for (int i = 0; i < p.live; ++i)
        system.AdjustLiveTraceCount(true);
    QxChannel* subject = p.kind == 0 ? plain : p.kind == 1 ? cardA : derived;
    EXPECT_EQ(system.CanDeleteChannel(subject), p.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CanDelete,
                         ::testing::Values(DeleteCase{"NoLiveTrace", 0, 0, true, false},
                                           DeleteCase{"NotFromCard", 1, 0, false, true},
                                           DeleteCase{"CardChannel", 1, 1, true, false},
                                           DeleteCase{"DerivedWithAnotherVisible", 1, 2, true, true},
                                           DeleteCase{"DerivedAlone", 1, 2, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A system of neither kind (a document of signal files) never has a live
// trace: its channels may go all the same, and the delete command removes
// them.
TEST_F(SystemChannels, ASystemWithoutCardsLetsItsChannelsGo)
{
    system.AttachView(&scope);
    auto* file = new QxChannel(&system, std::string("missing.sig"), 0, 1, 0, 0);
    file->SetNumber(3);
    auto* math = Derived(file);
    ASSERT_TRUE(system.AddChannel(file, QxSystem::NoDisplay(), true));
    ASSERT_TRUE(system.AddChannel(math, QxSystem::NoDisplay(), true));
    Show(scope, {file});
    ASSERT_EQ(system.GetLiveTraceCount(), 0);
    EXPECT_TRUE(system.CanDeleteChannel(file));
    EXPECT_TRUE(system.CanDeleteChannel(math));
    EXPECT_FALSE(system.CanDeleteChannel(nullptr));
    system.SetSelectedChannel(math);
    ui.Expect(qx::IDYES);
    system.runCommand(QxSystemCommand::kDeleteChannel);
    EXPECT_EQ(system.GetChannelCount(), 1);
    EXPECT_EQ(system.GetChannelAt(0), file);
}

}  // namespace
