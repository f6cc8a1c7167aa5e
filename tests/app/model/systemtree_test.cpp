// The watch tree's fill over fake views of a card system: pruning, images,
// the callback, parameter nodes and the expansion rules.
#include <gtest/gtest.h>

#include <memory>

#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/system.h"
#include "app/model/systemtree.h"
#include "tests/app/model/support/model_fakes.h"
#include "tests/app/model/support/scripted_driver.h"
#include "tests/app/model/support/system_rig.h"

namespace {

// A tree in memory: every node with its parent, texts, images, data.
class FakeTree final : public QxTreeInterface {
public:
    // The address of a Node serves as the tree's Item. Nodes live on the heap behind unique_ptr,
    // so an Item stays valid while the vector grows.
    struct Node {
        Node* parent = nullptr;
        std::string text;
        std::int32_t image = 0, selected = 0;
        QxTreeItemData data;
        bool expanded = false;
        bool deleted = false;
    };
    // A null parent makes a root node. The order of calls is kept in nodes and becomes the order
    // of Outline.
    Item InsertItem(Item parent, const std::string& text, std::int32_t image, std::int32_t selected) override
    {
        nodes.push_back(std::make_unique<Node>());
        Node& n = *nodes.back();
        n.parent = static_cast<Node*>(parent);
        n.text = text;
        n.image = image;
        n.selected = selected;
        return &n;
    }
    void SetItemData(Item item, QxTreeItemData data) override { static_cast<Node*>(item)->data = std::move(data); }
    const QxTreeItemData* GetItemData(Item item) const override { return &static_cast<Node*>(item)->data; }
    // Marks the item and its whole subtree: from each node the loop climbs the parents, starting
    // at the node itself, and a chain that meets the item marks that node. Deleting a channel
    // therefore also marks its parameters and their children. Nodes are flagged rather than
    // erased, so parent pointers and Items held elsewhere stay valid.
    void DeleteItem(Item item) override
    {
        for (auto& n : nodes)
            for (Node* p = n.get(); p; p = p->parent)
                if (p == item) {
                    n->deleted = true;
                    n->data = {};
                }
    }
    // This one really frees the nodes, so Items handed out earlier must not be used afterwards.
    void DeleteAllItems() override { nodes.clear(); }
    // Counts direct children that are not deleted, so a node whose children have all been removed
    // reads as empty.
    bool HasChildren(Item item) const override
    {
        for (const auto& n : nodes)
            if (!n->deleted && n->parent == item)
                return true;
        return false;
    }
    void Expand(Item item) override { static_cast<Node*>(item)->expanded = true; }

    // "text" of every live node, indented by depth.
    std::vector<std::string> Outline() const
    {
        // Lines come in insertion order, which looks like a tree only if each subtree is filled
        // before the next begins. The indent is two spaces for each ancestor, so a channel under a
        // display under a system gets four.
        std::vector<std::string> out;
        for (const auto& n : nodes) {
            if (n->deleted)
                continue;
            std::string indent;
            for (Node* p = n->parent; p; p = p->parent)
                indent += "  ";
            out.push_back(indent + n->text);
        }
        return out;
    }
    // Matches the bare text without indent and returns the first live node, or null if there is
    // none.
    const Node* Find(const std::string& text) const
    {
        for (const auto& n : nodes)
            if (!n->deleted && n->text == text)
                return n.get();
        return nullptr;
    }
    std::vector<std::unique_ptr<Node>> nodes;
};

// Of the three attached views only first shows channels; the other two are there to be pruned.
class SystemTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxtest::SetRigApplication(false);
        std::int32_t board = 1;
        card = std::make_unique<QxCard>(board, 0, commandLine);
        system = std::make_unique<QxSystem>();
        system->AttachCard(card.get());
        system->AttachView(&first);
        system->AttachView(&empty);
        system->AttachView(&spectrum);
        first.Show({system->GetChannelAt(0), system->GetChannelAt(1)});
    }
    void TearDown() override
    {
        // The system goes before the card it points to; the views are members and outlive both.
        system.reset();
        card.reset();
    }
    QxSystemTreeOptions Options()
    {
        QxSystemTreeOptions o;
        // Any view other than first is titled "Display 2", so a node wrongly kept for an empty
        // view would show up in the outline.
        o.displayTitle = [this](IQxSystemView& v) { return &v == &first ? "Display 1" : "Display 2"; };
        o.callback = [this](QxChannel* c, std::intptr_t user) { called.emplace_back(c, user); };
        o.userValue = 42;
        return o;
    }

    qxtest::ModelUi ui;
    qxtest::ScriptedDriver driver{1, 1u << 20};
    QxCommandLineInfo commandLine;
    qxtest::FakeSystemView first;
    qxtest::FakeSystemView empty;
    qxtest::FakeSystemView spectrum{QxViewKind::SpectrumView};
    std::unique_ptr<QxCard> card;
    std::unique_ptr<QxSystem> system;
    std::vector<std::pair<QxChannel*, std::intptr_t>> called;
};

TEST_F(SystemTree, WithoutParametersChannelsStayAndEmptyNodesGo)
{
    FakeTree tree;
    // The null entry in the list must be skipped without leaving a node.
    FillSystemTree(tree, {system.get(), nullptr}, Options());
    const std::string name = system->GetSystemName();
    EXPECT_EQ(tree.Outline(), (std::vector<std::string>{name, "  Display 1", "    Ch 01", "    Ch 02"}));
    const auto* sys = tree.Find(name);
    EXPECT_EQ(sys->image, 14);
    EXPECT_EQ(sys->selected, 15);
    EXPECT_TRUE(sys->expanded);
    const auto* display = tree.Find("Display 1");
    EXPECT_EQ(display->image, 12);
    // The item data holds an untyped pointer, so the view is first converted to its interface; the
    // address of that base may differ from the address of the whole object.
    EXPECT_EQ(display->data.display, static_cast<void*>(static_cast<IQxSystemView*>(&first)));
    QxChannel* ch1 = system->GetChannelAt(0);
    EXPECT_EQ(tree.Find("Ch 01")->image, ch1->GetImageIndex() - 6);
    EXPECT_EQ(tree.Find("Ch 01")->selected, ch1->GetImageIndex() - 5);
    // One call for each of the two shown channels, in display order and with the user value passed
    // through.
    ASSERT_EQ(called.size(), 2u);
    EXPECT_EQ(called[0], std::make_pair(ch1, std::intptr_t{42}));
}

TEST_F(SystemTree, WithParametersOnlyCheckedOnesWithImagesByPosition)
{
    FakeTree tree;
    QxSystemTreeOptions o = Options();
    o.withParameters = true;
    o.parameters = [this](IQxSystemView&, QxChannel& c) {
        if (&c != system->GetChannelAt(0))
            return std::vector<QxTreeParameter>{{"Mean", false, false, {}}};  // nothing checked
        // The first flag says whether a parameter is checked, so Amplitude gets no node. The
        // second, set only for Mean, adds the Average and Deviation nodes below it.
        return std::vector<QxTreeParameter>{
            {"Amplitude", false, false, {}}, {"Mean", true, true, {}}, {"Rise", true, false, {}}};
    };
    system->m_restoring = true;  // no expansion of channel nodes while the system restores
    FillSystemTree(tree, {system.get()}, o);
    system->m_restoring = false;
    EXPECT_EQ(tree.Outline(),
              (std::vector<std::string>{system->GetSystemName(), "  Display 1", "    Ch 01", "      Mean",
                                        "        Average", "        Deviation", "      Rise"}));
    // The image follows the position in the full list, unchecked entries included: Mean at
    // position 1 gets 18 and Rise at 2 gets 20. Counting only checked ones would give 16 and 18.
    EXPECT_EQ(tree.Find("Mean")->image, 16 + 2 * 1);
    EXPECT_EQ(tree.Find("Rise")->image, 16 + 2 * 2);
    EXPECT_EQ(tree.Find("Average")->data.value, 1);
    EXPECT_EQ(tree.Find("Deviation")->data.value, 2);
    EXPECT_FALSE(tree.Find("Ch 01")->expanded);
    EXPECT_EQ(called.size(), 2u);  // the callback ran for the removed channel node too
}

TEST_F(SystemTree, ASystemWithoutVisibleChannelsOrACardGetsNoNode)
{
    // With this no view shows a channel, so the display nodes go and then the system's own node,
    // left without children, goes too.
    first.Show({});
    QxSystem generatorLike;  // no card
    FakeTree tree;
    FillSystemTree(tree, {system.get(), &generatorLike}, Options());
    EXPECT_TRUE(tree.Outline().empty());
}

}  // namespace
