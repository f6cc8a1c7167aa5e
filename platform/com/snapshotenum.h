// Snapshot enumerators (IEnumVARIANT, IEnumConnections, IEnumConnectionPoints
// and the like): each owns copies of the items taken when it was made, so later
// changes to the source do not show in it and the items it holds stay alive
// while it exists. The copy policy of the item type says what a copy holds.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/object.h"

namespace qx {

// Copy policies: copy() initialises `to` (which holds nothing yet) from `from`;
// destroy() drops what a copy holds.
template <class T>
struct EnumCopy;

template <>
struct EnumCopy<VARIANT> {
    static HRESULT copy(VARIANT* to, const VARIANT* from)
    {
        VariantInit(to);
        return VariantCopy(to, from);
    }
    static void destroy(VARIANT* v) { VariantClear(v); }
};

template <>
struct EnumCopy<CONNECTDATA> {
    static HRESULT copy(CONNECTDATA* to, const CONNECTDATA* from)
    {
        *to = *from;
        if (to->pUnk)
            to->pUnk->AddRef();
        return S_OK;
    }
    static void destroy(CONNECTDATA* c)
    {
        if (c->pUnk)
            c->pUnk->Release();
        c->pUnk = nullptr;
    }
};

// Interface pointers: one reference per copy.
template <class I>
struct EnumCopy<I*> {
    static HRESULT copy(I** to, I* const* from)
    {
        *to = *from;
        if (*to)
            (*to)->AddRef();
        return S_OK;
    }
    static void destroy(I** p)
    {
        if (*p)
            (*p)->Release();
        *p = nullptr;
    }
};

// Next, Skip, Reset and Clone over a snapshot of T. Derived is the final class
// (default-constructible); clones are counted in the same module.
template <class Derived, class IEnum, class T>
class SnapshotEnum : public ComObject<Derived, IEnum> {
public:
    ~SnapshotEnum() override
    {
        for (T& v : items_)
            EnumCopy<T>::destroy(&v);
    }

    // Appends copies of items[0..count).
    HRESULT assign(const T* items, std::size_t count)
    {
        items_.reserve(items_.size() + count);
        for (std::size_t i = 0; i < count; ++i) {
            T v{};
            HRESULT hr = EnumCopy<T>::copy(&v, &items[i]);
            if (FAILED(hr))
                return hr;
            items_.push_back(v);
        }
        return S_OK;
    }

    HRESULT Next(ULONG celt, T* out, ULONG* fetched) override
    {
        if (!out || (celt > 1 && !fetched))
            return E_POINTER;
        std::lock_guard g(mutex_);
        ULONG n = 0;
        for (; n < celt && pos_ < items_.size(); ++n, ++pos_)
            EnumCopy<T>::copy(&out[n], &items_[pos_]);
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        std::lock_guard g(mutex_);
        if (celt > items_.size() - pos_) {
            pos_ = items_.size();
            return S_FALSE;
        }
        pos_ += celt;
        return S_OK;
    }
    HRESULT Reset() override
    {
        std::lock_guard g(mutex_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        std::lock_guard g(mutex_);
        auto e = Derived::create();
        if (!e)
            return E_OUTOFMEMORY;
        if (countedIn_)
            e->countIn(*countedIn_);
        e->countedIn_ = countedIn_;
        HRESULT hr = e->assign(items_.data(), items_.size());
        if (FAILED(hr))
            return hr;
        e->pos_ = pos_;
        *ppEnum = e.detach();
        return S_OK;
    }

    std::size_t size() const { return items_.size(); }

    // Counts the enumerator (and its clones) in `m`.
    void countInModule(Module& m)
    {
        this->countIn(m);
        countedIn_ = &m;
    }

private:
    std::mutex mutex_;
    std::vector<T> items_;
    std::size_t pos_ = 0;
    Module* countedIn_ = nullptr;
};

}  // namespace qx
