// The layer with the program's own resources: the test support takes the
// display font from them, and the program's string table registers with
// the layer's string lookup.
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/ui/appfont.h"
#include "platform/ui/strings.h"
#include "tests/support/gui_test.h"

namespace {

class WithResources : public qxtest::GuiTest {};

TEST_F(WithResources, TheDisplayFontIsTheApplicationFont)
{
    EXPECT_EQ(qxtest::displayFontFamily(), "QxArial");
    EXPECT_EQ(qx::ui::applicationFont().family(), "QxArial");
}

TEST_F(WithResources, TheProgramsStringTableFormatsThroughTheLayer)
{
    qx::ui::registerStrings(qxres::stringTable());
    EXPECT_EQ(qx::ui::loadString(static_cast<std::int32_t>(IDS_NOT_A_SIGNAL_FILE)),
              qxres::loadString(IDS_NOT_A_SIGNAL_FILE));
    EXPECT_EQ(qx::ui::formatString(static_cast<std::int32_t>(IDS_NOT_A_SIGNAL_FILE), "a.sig"),
              "<a.sig> is not a Quillscan signal file.");
    EXPECT_EQ(qx::ui::formatString(static_cast<std::int32_t>(IDS_CANNOT_OPEN_FILE), "signal"),
              "Cannot open signal file.");
}

}  // namespace
