#pragma once
// A small tree control interface: what the core needs of a tree of items
// (the watch bar, the New dialog's parameter page) without any window code.
// The user interface implements it over its tree widget; tests use a fake.
//
// Every item may carry data: a number, a display (not owned) and a counted
// reference to a component object (a signal buffer, a waveform parameter),
// which the item holds until the item itself is deleted, so an item never
// points at an object that is gone.
#include <cstdint>
#include <string>

#include "platform/com/com.h"

struct QxTreeItemData {
    std::intptr_t value = 0;
    // A view of the core (a scope display); not owned.
    void* display = nullptr;
    qx::ComPtr<IUnknown> object;
};

class QxTreeInterface {
public:
    // An item of the tree; null stands for the root.
    using Item = void*;

    virtual ~QxTreeInterface() = default;
    // Inserts an item as the last child of `parent` (null: the root) and
    // answers it.
    virtual Item InsertItem(Item parent, const std::string& text, std::int32_t image, std::int32_t selectedImage) = 0;
    virtual void SetItemData(Item item, QxTreeItemData data) = 0;
    // The item's data; null for an unknown item.
    virtual const QxTreeItemData* GetItemData(Item item) const = 0;
    // Deletes the item with everything below it, releasing their data.
    virtual void DeleteItem(Item item) = 0;
    virtual void DeleteAllItems() = 0;
    virtual bool HasChildren(Item item) const = 0;
    virtual void Expand(Item item) = 0;
};
