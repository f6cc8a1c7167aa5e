#pragma once
// The core's tree interface over a QTreeWidget (the watch bar's tree, the
// New dialog's parameter tree). Each item keeps its data (and so its
// counted object reference) for as long as the item exists, however it is
// deleted: through this interface, by the widget's clear() or with the
// widget.
#include <QPointer>
#include <QTreeWidget>

#include "app/model/treeinterface.h"

namespace qx::ui {
class ImageList;
}

class QxTreeWidgetTree : public QxTreeInterface {
public:
    // Roles of the image indices on an item's first column.
    static constexpr int kImageRole = Qt::UserRole + 1;
    static constexpr int kSelectedImageRole = Qt::UserRole + 2;

    // `images` (may be null) gives the items their pictures; it must live
    // as long as the tree.
    explicit QxTreeWidgetTree(QTreeWidget* tree, const qx::ui::ImageList* images = nullptr);

    Item InsertItem(Item parent, const std::string& text, std::int32_t image, std::int32_t selectedImage) override;
    void SetItemData(Item item, QxTreeItemData data) override;
    const QxTreeItemData* GetItemData(Item item) const override;
    void DeleteItem(Item item) override;
    void DeleteAllItems() override;
    bool HasChildren(Item item) const override;
    void Expand(Item item) override;

    QTreeWidget* widget() const { return m_tree; }
    // The widget's item of an interface item, and back.
    static QTreeWidgetItem* ToWidgetItem(Item item);
    // The data of a widget item (null when it carries none).
    static const QxTreeItemData* DataOf(const QTreeWidgetItem* item);

private:
    QPointer<QTreeWidget> m_tree;
    const qx::ui::ImageList* m_images;
};
