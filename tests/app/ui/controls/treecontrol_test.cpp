// The core's tree interface over QTreeWidget: insertion order, images, data
// and the counted references the items hold.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "app/ui/controls/treecontrol.h"
#include "tests/support/gui_test.h"

namespace {

// A component object that counts its references.
struct Counted final : IUnknown {
    // Starts at zero, so the count is exactly the references taken by others; the object itself
    // holds none.
    ULONG refs = 0;
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes: the tests keep these objects on the stack and read the count after it has
    // dropped to zero.
    ULONG Release() override { return --refs; }
};

class TreeControl : public qxtest::GuiTest {};

TEST_F(TreeControl, InsertsLastWithImagesAndData)
{
    QTreeWidget widget;
    QxTreeWidgetTree tree(&widget);
    EXPECT_FALSE(tree.HasChildren(nullptr));
    // A null parent makes a top-level item; of the two image numbers, the first is the normal
    // image and the second the selected one.
    auto* system = tree.InsertItem(nullptr, "Emu 1", 14, 15);
    auto* display = tree.InsertItem(system, "Display 1", 12, 13);
    auto* second = tree.InsertItem(system, "Display 2", 12, 13);
    tree.InsertItem(nullptr, "Emu 2", 14, 15);
    // Only this item gets data, so "Display 1" can show below that an item without any reads back
    // a value of 0.
    tree.SetItemData(second, QxTreeItemData{7, &widget, {}});

    ASSERT_EQ(widget.topLevelItemCount(), 2);
    EXPECT_EQ(widget.topLevelItem(0)->text(0), "Emu 1");
    EXPECT_EQ(widget.topLevelItem(1)->text(0), "Emu 2");
    QTreeWidgetItem* s = widget.topLevelItem(0);
    ASSERT_EQ(s->childCount(), 2);
    EXPECT_EQ(s->child(0)->text(0), "Display 1");
    EXPECT_EQ(s->child(1)->data(0, QxTreeWidgetTree::kImageRole).toInt(), 12);
    EXPECT_EQ(s->child(1)->data(0, QxTreeWidgetTree::kSelectedImageRole).toInt(), 13);
    EXPECT_TRUE(tree.HasChildren(system));
    EXPECT_FALSE(tree.HasChildren(display));
    // Asserted, since the next lines dereference the result.
    ASSERT_NE(tree.GetItemData(second), nullptr);
    EXPECT_EQ(tree.GetItemData(second)->value, 7);
    EXPECT_EQ(tree.GetItemData(second)->display, &widget);
    EXPECT_EQ(tree.GetItemData(display)->value, 0);

    tree.Expand(system);
    EXPECT_TRUE(s->isExpanded());
    // "Display 2" moves up from index 1 to 0; the deleted handle must not be used again.
    tree.DeleteItem(display);
    ASSERT_EQ(s->childCount(), 1);
    EXPECT_EQ(s->child(0)->text(0), "Display 2");
}

// However an item goes, the reference it held goes with it.
TEST_F(TreeControl, ItemsReleaseTheirObjectsWithThemselves)
{
    // Declared outside the block so that they outlive the widget and can still be read after it is
    // destroyed.
    Counted buffer, parameter, other;
    {
        QTreeWidget widget;
        QxTreeWidgetTree tree(&widget);
        auto* channel = tree.InsertItem(nullptr, "Ch 01", 0, 1);
        // The temporary's own reference ends with this statement, so the count of 1 checked below
        // is the item's alone.
        tree.SetItemData(channel, QxTreeItemData{0, nullptr, qx::ComPtr<IUnknown>(&buffer)});
        auto* param = tree.InsertItem(channel, "Amplitude", 16, 17);
        tree.SetItemData(param, QxTreeItemData{0, nullptr, qx::ComPtr<IUnknown>(&parameter)});
        auto* kept = tree.InsertItem(nullptr, "Ch 02", 0, 1);
        tree.SetItemData(kept, QxTreeItemData{0, nullptr, qx::ComPtr<IUnknown>(&other)});
        EXPECT_EQ(buffer.refs, 1u);
        EXPECT_EQ(parameter.refs, 1u);

        tree.DeleteItem(channel);  // with its child
        EXPECT_EQ(buffer.refs, 0u);
        EXPECT_EQ(parameter.refs, 0u);

        tree.SetItemData(kept, QxTreeItemData{});  // replaced data lets go too
        EXPECT_EQ(other.refs, 0u);
        tree.SetItemData(kept, QxTreeItemData{0, nullptr, qx::ComPtr<IUnknown>(&other)});
        // Clears through Qt, not through the tree, so the release has to hang on the item's own
        // destruction rather than on DeleteItem.
        widget.clear();
        EXPECT_EQ(other.refs, 0u);

        auto* last = tree.InsertItem(nullptr, "Ch 03", 0, 1);
        tree.SetItemData(last, QxTreeItemData{0, nullptr, qx::ComPtr<IUnknown>(&other)});
        // Locals are destroyed in reverse order, the tree before the widget, so this last
        // reference is released with the tree object already gone.
        EXPECT_EQ(other.refs, 1u);
    }  // the widget goes with its items
    EXPECT_EQ(other.refs, 0u);
}

}  // namespace
