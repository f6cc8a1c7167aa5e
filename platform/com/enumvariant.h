// A snapshot enumerator over VARIANTs: it owns copies of the items taken when
// it was made (interfaces AddRef'd), so later changes to the collection do not
// show in it and its items stay alive while it exists.
#pragma once

#include <vector>

#include "platform/com/object.h"

namespace qx {

class VariantEnum final : public ComObject<VariantEnum, IEnumVARIANT> {
public:
    VariantEnum() = default;
    ~VariantEnum() override {
        for (auto& v : items_) VariantClear(&v);
    }

    // A new enumerator over copies of items[0..count), counted in `module`
    // when given.
    static HRESULT make(const VARIANT* items, std::size_t count, IEnumVARIANT** out, Module* module = nullptr) {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto e = create();
        if (!e) return E_OUTOFMEMORY;
        if (module) {
            e->countIn(*module);
            e->module_ = module;
        }
        e->items_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            VariantInit(&e->items_[i]);
            HRESULT hr = VariantCopy(&e->items_[i], &items[i]);
            if (FAILED(hr)) return hr;
        }
        *out = e.detach();
        return S_OK;
    }
    // A new enumerator over interface pointers, each as VT_DISPATCH.
    static HRESULT makeFromDispatch(IDispatch* const* items, std::size_t count, IEnumVARIANT** out,
                                    Module* module = nullptr) {
        std::vector<VARIANT> tmp(count);
        for (std::size_t i = 0; i < count; ++i) {
            VariantInit(&tmp[i]);
            tmp[i].vt = VT_DISPATCH;
            tmp[i].pdispVal = items[i];  // no reference: make() copies with one
        }
        return make(tmp.data(), count, out, module);
    }

    HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) override {
        if (!rgVar || (celt > 1 && !fetched)) return E_POINTER;
        std::lock_guard g(mutex_);
        ULONG n = 0;
        while (n < celt && pos_ < items_.size()) {
            VariantInit(&rgVar[n]);
            VariantCopy(&rgVar[n], &items_[pos_]);
            ++n;
            ++pos_;
        }
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override {
        std::lock_guard g(mutex_);
        std::size_t left = items_.size() - pos_;
        if (celt > left) {
            pos_ = items_.size();
            return S_FALSE;
        }
        pos_ += celt;
        return S_OK;
    }
    HRESULT Reset() override {
        std::lock_guard g(mutex_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        std::lock_guard g(mutex_);
        HRESULT hr = make(items_.data(), items_.size(), ppEnum, module_);
        if (SUCCEEDED(hr)) static_cast<VariantEnum*>(*ppEnum)->pos_ = pos_;
        return hr;
    }

    std::size_t size() const { return items_.size(); }

private:
    std::mutex mutex_;
    std::vector<VARIANT> items_;
    std::size_t pos_ = 0;
    Module* module_ = nullptr;  // where clones are counted
};

}  // namespace qx
