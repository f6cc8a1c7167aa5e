// The program in one process with the emulated generator boards: "-demo
// -generator" adds a generator system beside the card system.
#include <gtest/gtest.h>

#include "app/model/applicationcore.h"
#include "app/model/gencard.h"
#include "app/model/system.h"
#include "app/ui/frame/mainframe.h"
#include "components/include/eqparser.h"
#include "hardware/genemu/mockgen_testing.h"
#include "platform/module/library.h"
#include "tests/app/ui/support/demo_app.h"

namespace {

// Each test starts the application through DemoApp with its own switches, then reads the global
// QxApp() state to see what the start detected and loaded. Two tests also reach into a module by
// name through qx::Library: one reads back what a download left on an emulated board, the other
// makes the parser's creation fail before the start.
class GeneratorStartTest : public qxtest::GuiTest {};

qx_mockgen_state boardState(int board)
{
    // Zeroed so that a failed lookup returns defined values: the caller's check for 40 codes then
    // fails on 0.
    qx_mockgen_state s{};
    qx::Library lib = qx::Library::attach("Mockgen");
    const auto fn = lib.function<qx_mockgen_board_state_fn>("qx_mockgen_board_state");
    EXPECT_TRUE(fn);
    // ASSERT_ macros need a void function, so the lookup is checked with EXPECT_ and the call
    // guarded here.
    if (fn) {
        EXPECT_EQ(fn(board, &s), 0);
    }
    return s;
}

TEST_F(GeneratorStartTest, DemoWithGeneratorDetectsTheEmulatedBoard)
{
    qxtest::DemoApp demo({"-demo", "-generator"});
    ASSERT_TRUE(demo.Started());
    ASSERT_EQ(QxApp().detectedCards.size(), 1u);
    // Fatal, because element 0 is read below.
    ASSERT_EQ(QxApp().detectedGenCards.size(), 1u);
    EXPECT_TRUE(QxApp().generatorDriverLoaded);
    EXPECT_TRUE(QxApp().scriptingAvailable) << "the equation parser could be created";
    EXPECT_TRUE(qx::isLoaded("Mockgen"));
    EXPECT_FALSE(qx::isLoaded("Wavelink"));
    auto* gen = dynamic_cast<QxGenCard*>(QxApp().detectedGenCards[0]);
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(gen->GetName(), "SY3300");
    EXPECT_EQ(gen->GetOutputCount(), 1);
    EXPECT_EQ(QxApp().generatorCursor, 1) << "File New looked at the generator card";
    // The card drives the emulated board: an output without a channel gets
    // 40 codes of 2047 and the board runs.
    ASSERT_TRUE(gen->Download());
    const qx_mockgen_state s = boardState(1);
    EXPECT_EQ(s.codes, 40);
    EXPECT_EQ(s.state, 2);
}

TEST_F(GeneratorStartTest, AdvancedDemoWithGeneratorHasTwoBoards)
{
    qxtest::DemoApp demo({"-advdemo", "-generator"});
    ASSERT_TRUE(demo.Started());
    // Both boards show up as one detected card, with "(2)" in its name and two outputs.
    ASSERT_EQ(QxApp().detectedGenCards.size(), 1u);
    auto* gen = dynamic_cast<QxGenCard*>(QxApp().detectedGenCards[0]);
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(gen->GetName(), "SY3300(2)");
    EXPECT_EQ(gen->GetOutputCount(), 2);
}

TEST_F(GeneratorStartTest, DemoAloneLoadsNoGenerator)
{
    qxtest::DemoApp demo({"-demo"});
    ASSERT_TRUE(demo.Started());
    EXPECT_TRUE(QxApp().detectedGenCards.empty());
    EXPECT_FALSE(QxApp().generatorDriverLoaded);
    EXPECT_FALSE(qx::isLoaded("Mockgen"));
    EXPECT_EQ(demo.Frame()->docTemplates()[0]->documents().size(), 1u);
}

TEST_F(GeneratorStartTest, StartEndsWhenTheParserCannotBeCreated)
{
    // The parser's library is loaded first so that its creation can be
    // made to fail.
    qx::Library lib = qx::Library::load(kEqparserModule, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_TRUE(lib) << lib.errorText();
    const auto fail = lib.function<qx_eqparser_fail_creation_fn>("qx_eqparser_fail_creation");
    ASSERT_TRUE(fail);
    // Set before DemoApp is constructed, since the start has already run when Started() is asked.
    fail(1);
    qxtest::messages().expect(qx::IDOK, "Formulink");
    qxtest::DemoApp demo({"-demo", "-generator"});
    // Not fatal, so that the reset below still runs: RTLD_NODELETE keeps the module and its static
    // data in the process for later tests.
    EXPECT_FALSE(demo.Started());
    fail(0);
}

}  // namespace
