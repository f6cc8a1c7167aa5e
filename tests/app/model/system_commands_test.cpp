// The command-state rules of a system document, and a system without card
// or generator card.
#include <gtest/gtest.h>

#include "app/model/applicationcore.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/system_rig.h"

namespace {

namespace C = QxSystemCommand;
using In = QxSystemCommandInputs;
using State = QxSystemCommandState;

// Base inputs of a card system. Fields not named here keep the defaults of `In`, so a row states
// just what departs from an idle system.
In Card() { return In{.hasCard = true}; }
In Gen() { return In{.hasGenCard = true}; }
// Takes `in` by value, so `change` edits a private copy and the result can stand directly in a
// table row. Each row starts from fresh inputs and none can affect another.
template <class F>
In With(In in, F change)
{
    change(in);
    return in;
}

// One row: the inputs of a command and the exact state they must give. `name` becomes the last
// part of the test's name, so it must be unique in the table and hold only letters, digits or
// underscores.
struct Rule {
    const char* name;
    std::uint32_t command;
    In inputs;
    // Enabled flag first, then the check: 1 or 0 for commands that show a mode, -1 in the rows of
    // commands such as Abort and Print, which have no check to show.
    State expected;
};

// Neighbouring rows differ in one input where they can, so a failure points at one condition. For
// One Shot, `busy` alone gives {true, 1}; adding `continuous` gives {true, 0}, since the check
// then belongs to Continuous. Likewise 15 views leave New Display enabled and 16 disable it.
// `In{}` stands for a system with neither kind of card.
const Rule kRules[] = {
    // The three acquisition commands: enabled with a card or generator
    // card outside edit mode; the check shows the mode.
    {"ContinuousIdle", C::kContinuous, Card(), {true, 0}},
    {"ContinuousRunning", C::kContinuous, With(Card(), [](In& i) { i.continuous = true; }), {true, 1}},
    {"ContinuousGenerating", C::kContinuous, With(Gen(), [](In& i) { i.generating = true; }), {true, 1}},
    {"ContinuousEditMode", C::kContinuous, With(Card(), [](In& i) { i.editMode = true; }), {false, 0}},
    {"ContinuousNoCard", C::kContinuous, In{}, {false, 0}},
    {"OneShotBusy", C::kOneShot, With(Card(), [](In& i) { i.busy = true; }), {true, 1}},
    {"OneShotBusyContinuous", C::kOneShot, With(Card(), [](In& i) { i.busy = i.continuous = true; }), {true, 0}},
    {"OneShotNoCard", C::kOneShot, In{}, {false, 0}},
    {"StopIdle", C::kStop, Card(), {true, 1}},
    {"StopBusy", C::kStop, With(Card(), [](In& i) { i.busy = true; }), {true, 0}},
    {"StopContinuous", C::kStop, With(Card(), [](In& i) { i.continuous = true; }), {true, 0}},
    {"StopGenerator", C::kStop, Gen(), {true, 1}},
    {"StopGenerating", C::kStop, With(Gen(), [](In& i) { i.generating = true; }), {true, 0}},
    // Abort: only while something runs, never without card or in edit mode.
    {"AbortIdle", C::kAbort, Card(), {false, -1}},
    {"AbortBusy", C::kAbort, With(Card(), [](In& i) { i.busy = true; }), {true, -1}},
    {"AbortContinuous", C::kAbort, With(Card(), [](In& i) { i.continuous = true; }), {true, -1}},
    {"AbortTransferring", C::kAbort, With(Card(), [](In& i) { i.transferring = true; }), {true, -1}},
    {"AbortEditMode", C::kAbort, With(Card(), [](In& i) { i.busy = i.editMode = true; }), {false, -1}},
    {"AbortGenerator", C::kAbort, With(Gen(), [](In& i) { i.generating = true; }), {false, -1}},
    // Force Trigger: a generator system always, a card while busy or continuous.
    {"ForceIdle", C::kForceTrigger, Card(), {false, -1}},
    {"ForceBusy", C::kForceTrigger, With(Card(), [](In& i) { i.busy = true; }), {true, -1}},
    {"ForceContinuous", C::kForceTrigger, With(Card(), [](In& i) { i.continuous = true; }), {true, -1}},
    {"ForceGenerator", C::kForceTrigger, Gen(), {true, -1}},
    {"ForceEditMode", C::kForceTrigger, With(Gen(), [](In& i) { i.editMode = true; }), {false, -1}},
    // Scope mode.
    {"ScopeOn", C::kScopeMode, With(Card(), [](In& i) { i.scopeMode = true; }), {true, 1}},
    {"ScopeEditMode", C::kScopeMode, With(Card(), [](In& i) { i.editMode = true; }), {false, 0}},
    {"ScopeDecimated", C::kScopeMode, With(Card(), [](In& i) { i.decimatedDisplayOpen = true; }), {false, 0}},
    {"ScopeGeneratorMarked", C::kScopeMode, With(Gen(), [](In& i) { i.scopeCommandDisabled = true; }), {false, 0}},
    // New Display.
    {"NewDisplay", C::kNewDisplay, With(Card(), [](In& i) { i.viewCount = 15; }), {true, -1}},
    {"NewDisplaySixteenViews", C::kNewDisplay, With(Card(), [](In& i) { i.viewCount = 16; }), {false, -1}},
    {"NewDisplayScopeMode", C::kNewDisplay, With(Card(), [](In& i) { i.scopeMode = true; }), {false, -1}},
    // With a decimated display it places a zoom window (Deep Memory Zoom).
    {"NewDisplayDecimated", C::kNewDisplay, With(Card(), [](In& i) { i.decimatedDisplayOpen = true; }), {true, -1}},
    {"NewDisplayDecimatedSixteenViews",
     C::kNewDisplay,
     With(Card(),
          [](In& i) {
              // A decimated display does not lift the view limit: the row before is enabled with
              // this flag alone, and the sixteenth view turns it off.
              i.decimatedDisplayOpen = true;
              i.viewCount = 16;
          }),
     {false, -1}},
    {"NewDisplayDecimatedEditMode",
     C::kNewDisplay,
     With(Card(),
          [](In& i) {
              // Edit mode wins over the decimated display, which by itself leaves the command
              // enabled.
              i.decimatedDisplayOpen = true;
              i.editMode = true;
          }),
     {false, -1}},
    {"NewDisplayBlocked", C::kNewDisplay, With(Card(), [](In& i) { i.newDisplayBlocked = true; }), {false, -1}},
    {"NewDisplayGenerator", C::kNewDisplay, Gen(), {false, -1}},
    // Printing: not while a capture runs; always without card.
    {"PrintIdle", C::kPrint, Card(), {true, -1}},
    {"PrintBusy", C::kPrintPreview, With(Card(), [](In& i) { i.busy = true; }), {false, -1}},
    {"PrintContinuous", C::kPrintSetup, With(Card(), [](In& i) { i.continuous = true; }), {false, -1}},
    {"PrintNoCard", C::kPrint, In{}, {true, -1}},
    // Channels.
    {"NewMathNoChannel", C::kNewMathChannel, Card(), {false, -1}},
    {"NewMath", C::kNewMathChannel, With(Card(), [](In& i) { i.channelCount = 1; }), {true, -1}},
    {"NewMathEditMode", C::kNewMathChannel, With(Card(), [](In& i) { i.channelCount = i.editMode = 1; }), {false, -1}},
    {"NewChannelDisplay", C::kNewChannelDisplay, In{}, {true, -1}},
};

class CommandRules : public ::testing::TestWithParam<Rule> {};

// The rule is a function of plain inputs, so no system, card or thread is needed here.
TEST_P(CommandRules, StateFollowsTheRule)
{
    // Starts as the opposite of what is expected, so the check below passes only if the call sets
    // it.
    bool known = false;
    EXPECT_EQ(QxSystemCommandStateOf(GetParam().command, GetParam().inputs, &known), GetParam().expected);
    EXPECT_TRUE(known);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandRules, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is attached to this system, so each getter must answer from its own fallback instead of
// asking a card.
TEST(SystemWithoutCard, ReportsNoCardAndRefusesTheAcquisitionCommands)
{
    // Declared before the system and so destroyed after it; it also records the messages that are
    // counted further down.
    qxtest::ModelUi ui;
    QxSystem system;
    EXPECT_EQ(system.GetAcquisitionState(), 4u);
    EXPECT_EQ(system.GetStatusWord(), 4u);
    // The image and name differ from those of a generator system, which gives 26 and "Generator 1"
    // once its card is attached.
    EXPECT_EQ(system.GetImageIndex(), 8);
    EXPECT_EQ(system.GetSystemName(), "NoCard");
    EXPECT_EQ(system.IsBusy(), 0);
    for (std::uint32_t id : {C::kContinuous, C::kOneShot, C::kStop, C::kAbort, C::kForceTrigger}) {
        // A new item for each command, so the state left by one cannot pass for the answer of the
        // next.
        qx::ui::RecordingCmdUI item(id);
        // True means the system handled the update, which is separate from enabling the item: here
        // it handles each one and disables it.
        EXPECT_TRUE(system.runUpdate(item));
        EXPECT_FALSE(item.enabled) << id;
    }
    // The commands themselves do nothing without card.
    system.StartOneShot();
    system.StartContinuous();
    system.StopAcquisition();
    // The direct calls bypass the disabled commands and must also be silent: no message box for
    // the user.
    EXPECT_EQ(ui.shown.size(), 0u);
    // Without a thread the bounded wait answers at once.
    EXPECT_TRUE(system.WaitForRefreshThread(std::chrono::milliseconds::zero()));
    // Starts true, the reverse of the table test, so that false has to come from the call. Delete
    // Channel is not among the commands this function rules on, and its returned state is ignored.
    bool known = true;
    QxSystemCommandStateOf(C::kDeleteChannel, In{}, &known);
    EXPECT_FALSE(known);
}

}  // namespace
