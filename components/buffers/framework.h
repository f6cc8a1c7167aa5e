// The item and collection framework shared by every Bufcore object.
//
// Items (ItemObject) carry weak links: their Parent, their owning buffer and
// their place in a collection's list. A collection (CollectionObject) holds
// one reference on each item; when it clears or dies it detaches its items
// first, so an item that outlives its collection answers E_FAIL (or does
// nothing) instead of touching freed memory.
//
// Locking: objects that belong to a buffer share the buffer's recursive
// object lock (ObjectLinks::lockObject()); every member holds it for the
// whole call. Free-standing objects have a lock of their own. The lock is a
// leaf lock: never call out of the library or wait on another thread while
// holding it.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "components/include/bufcore_core.h"
#include "platform/com/enumvariant.h"
#include "platform/com/object.h"

namespace bufcore {

using ObjectLock = std::recursive_mutex;
using ObjectGuard = std::unique_lock<ObjectLock>;

class ItemCore;

// The library's module (live objects and server locks).
BUFCORE_API qx::Module& module();

// Weak links and the object lock, common to items and collections.
class BUFCORE_API ObjectLinks {
public:
    ObjectLinks() : lock_(std::make_shared<ObjectLock>()) {}
    virtual ~ObjectLinks() = default;

    // The object's dual interface (not AddRef'd).
    virtual IDispatch* GetDispatch() = 0;

    IDispatch* parent() const { return parent_; }
    void setParent(IDispatch* p) { parent_ = p; }
    // The buffer this object measures or describes (weak; null for a buffer
    // itself and for unattached objects).
    ITarnBuffer* ownerBuffer() const { return ownerBuffer_; }
    // Also makes the object share the buffer's lock when it is a TarnBuffer.
    void setOwnerBuffer(ITarnBuffer* b);

    // Own item operation: the owning buffer, AddRef'd (null allowed); S_OK.
    HRESULT GetOwnerBuffer(ITarnBuffer** out);
    // The parent walk: the first object up the Parent chain that is a
    // buffer, returned with a reference. E_FAIL for a null parent anywhere on
    // the way; a failing Parent call is returned as it is.
    HRESULT FindOwnerBuffer(qx::ComPtr<ITarnBuffer>& out) const;

    ObjectGuard lockObject() const { return ObjectGuard(*lock_); }
    const std::shared_ptr<ObjectLock>& lockPtr() const { return lock_; }
    void shareLock(std::shared_ptr<ObjectLock> lock) { lock_ = std::move(lock); }

    // Drops every link (parent, owning buffer; for items also the list).
    virtual void detach()
    {
        parent_ = nullptr;
        ownerBuffer_ = nullptr;
    }

private:
    IDispatch* parent_ = nullptr;
    ITarnBuffer* ownerBuffer_ = nullptr;
    std::shared_ptr<ObjectLock> lock_;
};

// The list of a collection: items in insertion order, one reference each.
class BUFCORE_API ItemList {
public:
    struct Node {
        IDispatch* item;  // holds one reference
        ItemCore* core;
    };

    ItemList() = default;
    ~ItemList() { clear(); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    // Appends an item that belongs to no list; AddRefs it.
    void append(ItemCore* core);
    std::int32_t count() const { return static_cast<std::int32_t>(nodes_.size()); }
    // The index-th item (1-based), not AddRef'd; null outside 1..count.
    IDispatch* at(std::int32_t index) const;
    ItemCore* coreAt(std::int32_t index) const;
    // The items in order (not AddRef'd).
    std::vector<IDispatch*> items() const;
    // Removes the item's node and releases the list's reference; false when
    // it is not in this list.
    bool remove(ItemCore* core);
    // Copies the list, empties it, detaches every item, then releases them,
    // so that an item released meanwhile never sees a half-cleared list.
    void clear();
    // The first half of clear(): empties the list and detaches every item,
    // handing over the list's references. Call under the object lock, then
    // pass the result to releaseAll() after the lock is dropped: the last
    // release of an item may free a buffer, whose own lock must never be
    // taken while a collection's lock is held (rendering nests them the
    // other way round).
    std::vector<IDispatch*> detachAll();
    static void releaseAll(const std::vector<IDispatch*>& items);

private:
    friend class ItemCore;
    // The index-th node (1-based); null outside 1..count.
    const Node* nodeAt(std::int32_t index) const;
    std::list<Node> nodes_;
};

// What every item carries beyond the common links: its place in a list.
class BUFCORE_API ItemCore : public ObjectLinks {
public:
    ItemList* ownerList() const { return list_; }

    // Own item operations (results as the framework defines them).
    HRESULT GetPrevItem(IDispatch** out);  // E_FAIL when first or unattached
    HRESULT GetNextItem(IDispatch** out);  // E_FAIL when last or unattached
    HRESULT GetItemIndex(LONG* out);       // 1-based; E_FAIL when unattached
    HRESULT DeleteItem();                  // leaves the list; S_OK also when unattached

    void detach() override;

private:
    friend class ItemList;
    ItemList* list_ = nullptr;
    std::list<ItemList::Node>::iterator node_;
};

// Base of item classes: implements Parent and Creator.
template <class Derived, class Primary, class... Others>
class ItemObject : public qx::ComObject<Derived, Primary, Others...>, public ItemCore {
public:
    static qx::Module& objectModule() { return bufcore::module(); }
    HRESULT get_Parent(IDispatch** pVal) override
    {
        if (!pVal)
            return E_POINTER;
        auto g = lockObject();
        return qx::copyOut(parent(), pVal);
    }
    HRESULT get_Creator(LONG*) override { return S_OK; }
    IDispatch* GetDispatch() override { return this->primary(); }
};

// Base of collection classes: implements Parent, Creator, Count, _NewEnum,
// and the 1-based Item walk.
template <class Derived, class Primary, class ItemIface, class... Others>
class CollectionObject : public qx::ComObject<Derived, Primary, Others...>, public ObjectLinks {
public:
    static qx::Module& objectModule() { return bufcore::module(); }
    ~CollectionObject() override { clearList(); }

    HRESULT get_Parent(IDispatch** pVal) override
    {
        if (!pVal)
            return E_POINTER;
        auto g = lockObject();
        return qx::copyOut(parent(), pVal);
    }
    HRESULT get_Creator(LONG*) override { return S_OK; }
    HRESULT get_Count(LONG* pVal) override
    {
        if (!pVal)
            return E_POINTER;
        auto g = lockObject();
        *pVal = list_.count();
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** pVal) override
    {
        if (!pVal)
            return E_POINTER;
        *pVal = nullptr;
        std::vector<IDispatch*> items;
        auto g = lockObject();
        items = list_.items();
        IEnumVARIANT* e = nullptr;
        HRESULT hr = qx::VariantEnum::makeFromDispatch(items.data(), items.size(), &e, &bufcore::module());
        if (SUCCEEDED(hr))
            *pVal = e;
        return hr;
    }
    IDispatch* GetDispatch() override { return this->primary(); }

    // Item(index): the index-th item (1-based) AddRef'd; null and E_FAIL
    // outside 1..Count.
    HRESULT itemAt(LONG index, ItemIface** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        auto g = lockObject();
        IDispatch* d = list_.at(index);
        if (!d)
            return E_FAIL;
        return d->QueryInterface(qx::uuid_of<ItemIface>(), reinterpret_cast<void**>(out));
    }
    // Item with a variant index (converted to a 4-byte integer).
    HRESULT itemAtVariant(const VARIANT& index, ItemIface** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        VARIANT v;
        VariantInit(&v);
        if (FAILED(VariantChangeType(&v, &index, 0, VT_I4)))
            return E_FAIL;
        return itemAt(v.lVal, out);
    }

    // Collection operations of the framework.
    HRESULT ClearItems()
    {
        clearList();
        return S_OK;
    }
    HRESULT GetFirstItem(ItemIface** out)
    {
        itemAt(1, out);
        return S_OK;
    }

    // Appends an item: it becomes this collection's item, with this
    // collection as Parent and the collection's owning buffer.
    template <class Item>
    void addItem(Item* item)
    {
        auto g = lockObject();
        item->setParent(GetDispatch());
        item->setOwnerBuffer(ownerBuffer());
        item->shareLock(lockPtr());
        list_.append(item);
    }

    ItemList& list() { return list_; }
    const ItemList& list() const { return list_; }

    void detach() override
    {
        ObjectLinks::detach();
        clearList();
    }

private:
    // Empties the list under the lock; the references go after it is dropped.
    void clearList()
    {
        std::vector<IDispatch*> gone;
        {
            auto g = lockObject();
            gone = list_.detachAll();
        }
        ItemList::releaseAll(gone);
    }

    ItemList list_;
};

// Internal identity of the library's TarnBuffer, for down-casting an
// ITarnBuffer that this library implements.
inline constexpr IID IID_TarnBufferImpl = qx::guid("6E0A6C51-2F43-4D1B-9B1E-3A1C0B6D5E01");

}  // namespace bufcore
