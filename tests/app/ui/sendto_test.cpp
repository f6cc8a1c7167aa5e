// The Send To list and the submenu it fills.
#include <gtest/gtest.h>

#include <QMenu>

#include "app/res/commandids.h"
#include "app/ui/sendto.h"
#include "tests/support/gui_test.h"

namespace {

// Builds the Send To submenu from a list whose source is a callback, and checks when that callback
// runs. The fixture keeps the folder contents in a member that the callback copies on each call,
// so a test changes what the next read delivers by changing that member. Menus start with a
// placeholder action, which filling has to remove whether or not there are targets. A read that
// yields targets is kept, while an empty or missing folder is asked again.
class SendToMenu : public qxtest::GuiTest {
protected:
    std::optional<std::vector<qx::SendToTarget>> folder = std::vector<qx::SendToTarget>{
        {"Notes", "/usr/bin/notes", ""}, {"R&D", "/opt/rd", "/work"}, {"Plot", "/usr/bin/plot", "/tmp"}};
    // The lambda captures this and looks at folder when called, not when the list is constructed.
    // folder is declared above it and so is initialised first.
    QxSendToList list{[this] { return folder; }};

    static void withPlaceholder(QMenu& m) { m.addAction("(placeholder)"); }
};

}  // namespace

TEST_F(SendToMenu, FillsOnceAndReusesTheList)
{
    QMenu menu;
    withPlaceholder(menu);
    // The result says that entries were inserted, not how many: three targets still give 1. With
    // the placeholder left in, the next count would be 4.
    EXPECT_EQ(BuildSendToMenu(menu, list), 1);
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0]->text(), "Notes");
    EXPECT_EQ(menu.actions()[1]->text(), "R&&D");  // shows as "R&D"
    // Command ids run on from kCmdSendToFirst by list index, so the third entry, index 2, is found
    // under kCmdSendToFirst + 2.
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
    for (auto empty : {std::optional<std::vector<qx::SendToTarget>>{},
                       std::optional<std::vector<qx::SendToTarget>>{std::vector<qx::SendToTarget>{}}}) {
        folder = empty;
        // A fresh list for each case, as a list that was already built would not read the folder
        // again.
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
        // One read for the failed attempt and one for the successful one, since an empty result
        // does not mark the list as built.
        EXPECT_EQ(fresh.Reads(), 2);
        EXPECT_EQ(second.actions().size(), 1);
    }
}

TEST_F(SendToMenu, LookupsByIndex)
{
    ASSERT_TRUE(list.Build());
    std::string s = "unchanged";
    EXPECT_TRUE(list.GetTargetPath(1, s));
    EXPECT_EQ(s, "/opt/rd");
    EXPECT_TRUE(list.GetWorkingDirectory(2, s));
    EXPECT_EQ(s, "/tmp");
    EXPECT_TRUE(list.GetName(0, s));
    EXPECT_EQ(s, "Notes");
    s = "unchanged";
    // With three targets the valid indexes are 0 to 2, so 3 is the first one past the end. A
    // failed lookup must leave the output string alone, which the check after the loop relies on.
    for (int bad : {-1, 3, 31}) {
        EXPECT_FALSE(list.GetTargetPath(bad, s));
        EXPECT_FALSE(list.GetWorkingDirectory(bad, s));
        EXPECT_FALSE(list.GetName(bad, s));
        EXPECT_EQ(list.FindByIndex(bad), nullptr);
    }
    EXPECT_EQ(s, "unchanged");
    for (int i = 2; i >= 0; --i)
        EXPECT_EQ(list.FindByIndex(i)->GetIndex(), i);

    // At most 32 entries.
    std::vector<qx::SendToTarget> many(40, qx::SendToTarget{"x", "/bin/x", ""});
    // The source offers 40 targets; the list keeps indexes 0 to 31 and drops the other 8.
    QxSendToList big{[&] { return std::optional(many); }};
    ASSERT_TRUE(big.Build());
    EXPECT_EQ(big.Count(), 32u);
    EXPECT_EQ(big.FindByIndex(31)->GetIndex(), 31);
}
