// A card system on the scripted driver with a scope display in a shown
// display frame, for the display tests that need a real card behind the
// display: the card's board is of type 0x1006 (inputs with AC and DC at 1
// megohm, DC at 50 ohm), its first channel is shown as the display's trace.
// The display in its frame alone serves a system of any kind.
#pragma once

#include <cstdint>
#include <memory>

#include "app/core/commandline.h"
#include "app/display/childframe.h"
#include "app/display/scopedisplay.h"
#include "app/model/appcontext.h"
#include "app/model/card.h"
#include "app/model/system.h"
#include "app/model/tracecolors.h"
#include "app/res/strings.h"
#include "platform/ui/strings.h"
#include "tests/app/model/support/capture_rig.h"
#include "tests/app/model/support/system_rig.h"
#include "tests/support/gui_test.h"

namespace qxtest {

// A scope display of `system` in a display frame (`frame`, which owns it)
// of 800 x 600, shown.
inline QxDisplay* OpenDisplayInFrame(QxSystem& system, std::unique_ptr<QxChildFrm>& frame)
{
    auto* display = new QxDisplay(&system);
    system.AttachView(display);
    frame = std::make_unique<QxChildFrm>();
    frame->setView(display);
    frame->resize(800, 600);
    frame->show();
    return display;
}

// `Ui` is the system's user interface (made from `context`, which it serves
// while it lives). A test sets up the driver's further scripts before
// SetUp; a fixture that adds to SetUp returns when this one failed.
template <class Ui = FakeSystemUi>
class CardDisplayTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qx::ui::registerStrings(qxres::stringTable());
        SetRigApplication(false);
        driver.SetBoardType(0x1006);
        std::int32_t one = 1;
        card = std::make_unique<QxCard>(one, 0, commandLine);
        ASSERT_TRUE(card->IsValid());
        system = std::make_unique<QxSystem>(&context);
        system->AttachCard(card.get());
        ASSERT_GE(system->GetChannelCount(), 1);
        input = system->GetChannelAt(0);
        display = OpenDisplayInFrame(*system, frame);
        trace = display->AddChannelTrace(input, true);
        display->ResizeClient(600, 400);
        grab(display);
    }
    void TearDown() override
    {
        frame.reset();
        system.reset();
        card.reset();
        QxResetTraceColors();
        GuiTest::TearDown();
    }

    QxAppContext context;
    Ui ui{context};
    ScriptedDriver driver{1, 1u << 16};
    QxCommandLineInfo commandLine;
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    std::unique_ptr<QxChildFrm> frame;  // owns the display
    QxDisplay* display = nullptr;
    QxChannel* input = nullptr;  // the card's first channel
    QxTrace* trace = nullptr;    // its trace
};

}  // namespace qxtest
