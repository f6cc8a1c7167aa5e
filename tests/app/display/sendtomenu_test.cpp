// The Send To submenu, filled from the Send To list.
#include <gtest/gtest.h>

#include <QMenu>

#include "app/display/sendtomenu.h"
#include "app/model/sendto.h"
#include "app/res/commandids.h"
#include "tests/support/gui_test.h"

namespace {

class SendToMenu : public qxtest::GuiTest {
protected:
    // The tests replace or extend this value; the list reads it through the lambda, so a change
    // shows only when the list reads again.
    std::optional<std::vector<qx::SendToTarget>> folder = std::vector<qx::SendToTarget>{
        {"Notes", "/usr/bin/notes", ""}, {"R&D", "/opt/rd", "/work"}, {"Plot", "/usr/bin/plot", "/tmp"}};
    QxSendToList list{[this] { return folder; }};

    // Gives a menu an entry that BuildSendToMenu has to remove: three targets must leave three
    // actions, not four.
    static void withPlaceholder(QMenu& m) { m.addAction("(placeholder)"); }
};

}  // namespace

TEST_F(SendToMenu, FillsOnceAndReusesTheList)
{
    QMenu menu;
    withPlaceholder(menu);
    // The result says that entries were put in, not how many: three targets give 1.
    EXPECT_EQ(BuildSendToMenu(menu, list), 1);
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0]->text(), "Notes");
    // Qt takes a single ampersand as the mark of a mnemonic, so a literal one is doubled.
    EXPECT_EQ(menu.actions()[1]->text(), "R&&D");  // shows as "R&D"
    // Ids follow the position, so first + 2 finds the third entry.
    EXPECT_EQ(qx::ui::findMenuCommand(menu, kCmdSendToFirst + 2), menu.actions()[2]);

    // The second opening inserts the same entries without reading again: an
    // entry added meanwhile does not appear.
    folder->push_back({"Late", "/usr/bin/late", ""});
    QMenu again;
    withPlaceholder(again);
    EXPECT_EQ(BuildSendToMenu(again, list), 1);
    EXPECT_EQ(list.Reads(), 1);
    EXPECT_EQ(again.actions().size(), 3);
}

TEST_F(SendToMenu, EmptyOrMissingFolderBuildsNothingAndAsksAgain)
{
    // The missing optional is a folder that could not be read, the empty vector one without
    // entries.
    for (auto empty : {std::optional<std::vector<qx::SendToTarget>>{},
                       std::optional<std::vector<qx::SendToTarget>>{std::vector<qx::SendToTarget>{}}}) {
        folder = empty;
        QxSendToList fresh{[this] { return folder; }};
        QMenu menu;
        withPlaceholder(menu);
        EXPECT_EQ(BuildSendToMenu(menu, fresh), 0);
        EXPECT_TRUE(menu.actions().isEmpty());
        EXPECT_FALSE(fresh.IsBuilt());
        folder = std::vector<qx::SendToTarget>{{"Now", "/bin/now", ""}};
        QMenu second;
        withPlaceholder(second);
        EXPECT_EQ(BuildSendToMenu(second, fresh), 1);
        // An empty read is not kept: each of the two builds read the folder once.
        EXPECT_EQ(fresh.Reads(), 2);
        EXPECT_EQ(second.actions().size(), 1);
    }
}
