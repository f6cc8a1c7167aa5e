// A snapshot enumerator over VARIANTs: it owns copies of the items taken when
// it was made (interfaces AddRef'd), so later changes to the collection do not
// show in it and its items stay alive while it exists.
#pragma once

#include <vector>

#include "platform/com/snapshotenum.h"

namespace qx {

class VariantEnum final : public SnapshotEnum<VariantEnum, IEnumVARIANT, VARIANT> {
public:
    VariantEnum() = default;

    // A new enumerator over copies of items[0..count), counted in `module`
    // when given.
    static HRESULT make(const VARIANT* items, std::size_t count, IEnumVARIANT** out, Module* module = nullptr)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        auto e = create();
        if (!e)
            return E_OUTOFMEMORY;
        if (module)
            e->countInModule(*module);
        HRESULT hr = e->assign(items, count);
        if (FAILED(hr))
            return hr;
        *out = e.detach();
        return S_OK;
    }
    // A new enumerator over interface pointers, each as VT_DISPATCH.
    static HRESULT makeFromDispatch(IDispatch* const* items, std::size_t count, IEnumVARIANT** out,
                                    Module* module = nullptr)
    {
        std::vector<VARIANT> tmp(count);
        for (std::size_t i = 0; i < count; ++i) {
            VariantInit(&tmp[i]);
            tmp[i].vt = VT_DISPATCH;
            tmp[i].pdispVal = items[i];  // no reference: make() copies with one
        }
        return make(tmp.data(), count, out, module);
    }
};

}  // namespace qx
