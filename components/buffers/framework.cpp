/*
 * Maintains the weak links from items to parents and buffers, and the list through which a
 * collection owns its items. Appending takes a reference and tells the item its own node, which
 * the neighbour, index and delete calls then use under the object lock. On leaving, the links are
 * cleared first and the reference is released last. Emptying a whole list is split in two, so that
 * a caller can drop its lock before the releases.
 */
#include "components/buffers/framework.h"

#include "components/buffers/tarnbuffer.h"

namespace bufcore {

// The module of whatever links this code: libbufcore, or a test or tool that
// links the objects themselves. Defined here, beside the objects that ask
// for it, so that any object of the library links without its entry points.
qx::Module& module() { return qx::currentModule(); }

void ObjectLinks::setOwnerBuffer(ITarnBuffer* b)
{
    ownerBuffer_ = b;
    if (TarnBuffer* tb = TarnBuffer::fromInterface(b)) {
        // A buffer that is its own owner already has this lock. The cast compares addresses of the
        // same base class.
        if (static_cast<ObjectLinks*>(tb) != this)
            shareLock(tb->lockPtr());
    }
}

HRESULT ObjectLinks::GetOwnerBuffer(ITarnBuffer** out)
{
    if (!out)
        return E_POINTER;
    auto g = lockObject();
    return qx::copyOut(ownerBuffer_, out);
}

HRESULT ObjectLinks::FindOwnerBuffer(qx::ComPtr<ITarnBuffer>& out) const
{
    out = nullptr;
    qx::ComPtr<IDispatch> current;
    {
        // The lock covers only the reading of parent_; the calls up the chain run without it.
        auto g = lockObject();
        current = qx::ComPtr<IDispatch>(parent_);
    }
    // Bounded, in case a chain of parents ever loops.
    for (int depth = 0; depth < 64; ++depth) {
        if (!current)
            return E_FAIL;
        if (SUCCEEDED(current->QueryInterface(qx::uuid_of<ITarnBuffer>(), out.putVoid())) && out)
            return S_OK;
        qx::ComPtr<ITarnComBasic> basic;
        if (FAILED(current.query(basic)) || !basic)
            return E_FAIL;
        qx::ComPtr<IDispatch> next;
        HRESULT hr = basic->get_Parent(next.put());
        if (FAILED(hr))
            return hr;
        current = next;
    }
    return E_FAIL;
}

// ---------------------------------------------------------------------------
void ItemList::append(ItemCore* core)
{
    IDispatch* d = core->GetDispatch();
    d->AddRef();
    nodes_.push_back(Node{d, core});
    core->list_ = this;
    // A std::list iterator stays valid while other nodes come and go, so the item can keep it
    // until its own node is erased.
    core->node_ = std::prev(nodes_.end());
}

const ItemList::Node* ItemList::nodeAt(std::int32_t index) const
{
    // Index 1 is begin() and count() the last node; the test keeps std::next from walking past the
    // end.
    if (index < 1 || index > count())
        return nullptr;
    // Walks from the first node, counting from 1.
    return &*std::next(nodes_.begin(), index - 1);
}

IDispatch* ItemList::at(std::int32_t index) const
{
    const Node* n = nodeAt(index);
    return n ? n->item : nullptr;
}

ItemCore* ItemList::coreAt(std::int32_t index) const
{
    const Node* n = nodeAt(index);
    return n ? n->core : nullptr;
}

std::vector<IDispatch*> ItemList::items() const
{
    std::vector<IDispatch*> v;
    v.reserve(nodes_.size());
    for (const Node& n : nodes_)
        v.push_back(n.item);
    return v;
}

bool ItemList::remove(ItemCore* core)
{
    if (core->list_ != this)
        return false;
    // Read before the node is erased. Release comes last because it may destroy the item, and core
    // with it.
    IDispatch* d = core->node_->item;
    nodes_.erase(core->node_);
    core->list_ = nullptr;
    core->node_ = {};
    d->Release();
    return true;
}

void ItemList::clear() { releaseAll(detachAll()); }

std::vector<IDispatch*> ItemList::detachAll()
{
    std::list<Node> copy;
    // After the swap the list is already empty while the items are detached, and the nodes live on
    // in the copy.
    copy.swap(nodes_);
    std::vector<IDispatch*> refs;
    refs.reserve(copy.size());
    for (Node& n : copy) {
        n.core->detach();
        refs.push_back(n.item);
    }
    return refs;
}

void ItemList::releaseAll(const std::vector<IDispatch*>& items)
{
    for (IDispatch* d : items)
        d->Release();
}

// ---------------------------------------------------------------------------
HRESULT ItemCore::GetPrevItem(IDispatch** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto g = lockObject();
    // The first node has no predecessor, so std::prev must not be reached for it.
    if (!list_ || node_ == list_->nodes_.begin())
        return E_FAIL;
    return qx::copyOut(std::prev(node_)->item, out);
}

HRESULT ItemCore::GetNextItem(IDispatch** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto g = lockObject();
    if (!list_)
        return E_FAIL;
    auto next = std::next(node_);
    if (next == list_->nodes_.end())
        return E_FAIL;
    return qx::copyOut(next->item, out);
}

HRESULT ItemCore::GetItemIndex(LONG* out)
{
    if (!out)
        return E_POINTER;
    auto g = lockObject();
    if (!list_ || list_->nodes_.empty())
        return E_FAIL;
    LONG i = 1;
    // The position is not stored but counted, so the cost grows with the index and removals need
    // no renumbering.
    for (auto it = list_->nodes_.begin(); it != list_->nodes_.end(); ++it, ++i) {
        if (it == node_) {
            *out = i;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT ItemCore::DeleteItem()
{
    // The list may hold the last reference: stay alive until the call ends.
    qx::ComPtr<IDispatch> self(GetDispatch());
    auto g = lockObject();
    // remove() sets list_ to null, so a second call finds nothing to do and still returns S_OK.
    if (list_)
        list_->remove(this);
    return S_OK;
}

void ItemCore::detach()
{
    // The base drops the parent and buffer but keeps the lock, so a detached item can still be
    // locked and then answers as unattached.
    ObjectLinks::detach();
    list_ = nullptr;
    node_ = {};
}

}  // namespace bufcore
