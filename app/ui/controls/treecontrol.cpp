/*
 * Carries out the tree interface on a QTreeWidget, with widget item pointers serving as the Item
 * handles. Inserted items are DataItem objects whose data is a member and so dies with them. A
 * null handle stands for the root when inserting or asking for children.
 */
#include "app/ui/controls/treecontrol.h"

#include "platform/ui/imagelist.h"

namespace {

// A widget item that owns its data: the data goes with the item.
class DataItem final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    QxTreeItemData data;
};

}  // namespace

QxTreeWidgetTree::QxTreeWidgetTree(QTreeWidget* tree, const qx::ui::ImageList* images) : m_tree(tree), m_images(images)
{}

QTreeWidgetItem* QxTreeWidgetTree::ToWidgetItem(Item item) { return static_cast<QTreeWidgetItem*>(item); }

const QxTreeItemData* QxTreeWidgetTree::DataOf(const QTreeWidgetItem* item)
{
    // The cast gives null both for a null item and for a widget item that was not made by
    // InsertItem.
    auto* d = dynamic_cast<const DataItem*>(item);
    return d ? &d->data : nullptr;
}

QxTreeInterface::Item QxTreeWidgetTree::InsertItem(Item parent, const std::string& text, std::int32_t image,
                                                   std::int32_t selectedImage)
{
    if (!m_tree)
        return nullptr;
    auto* item = new DataItem(QStringList{QString::fromStdString(text)});
    item->setData(0, kImageRole, image);
    item->setData(0, kSelectedImageRole, selectedImage);
    // The roles above keep the indices even when they lie outside the list. The selected picture
    // is added only to an icon with a valid normal one.
    if (m_images && image >= 0 && image < m_images->count()) {
        QIcon icon = m_images->icon(image);
        if (selectedImage >= 0 && selectedImage < m_images->count())
            icon.addPixmap(m_images->pixmap(selectedImage), QIcon::Selected);
        item->setIcon(0, icon);
    }
    if (auto* p = ToWidgetItem(parent))
        p->addChild(item);
    else
        m_tree->addTopLevelItem(item);
    return item;
}

void QxTreeWidgetTree::SetItemData(Item item, QxTreeItemData data)
{
    // Data for an item of another class is dropped.
    if (auto* d = dynamic_cast<DataItem*>(ToWidgetItem(item)))
        d->data = std::move(data);
}

const QxTreeItemData* QxTreeWidgetTree::GetItemData(Item item) const { return DataOf(ToWidgetItem(item)); }

void QxTreeWidgetTree::DeleteItem(Item item)
{
    // Deleting a null handle does nothing.
    delete ToWidgetItem(item);  // takes itself out of its parent, with its children
}

void QxTreeWidgetTree::DeleteAllItems()
{
    if (m_tree)
        m_tree->clear();
}

bool QxTreeWidgetTree::HasChildren(Item item) const
{
    // Without an item the question is about the top level.
    if (auto* i = ToWidgetItem(item))
        return i->childCount() > 0;
    return m_tree && m_tree->topLevelItemCount() > 0;
}

void QxTreeWidgetTree::Expand(Item item)
{
    if (auto* i = ToWidgetItem(item))
        i->setExpanded(true);
}
