// Calling a dispatch interface by dispatch id: property get and put and
// method calls with scalar arguments, as a host drives a control.
#pragma once

#include <initializer_list>
#include <vector>

#include "platform/com/com.h"

namespace qx {

inline constexpr DISPID DISPID_PROPERTYPUT = -3;

// Calls member `dispid` with the arguments in their natural order (they are
// handed over in reverse, as dispatch expects); `result` may be null.
inline HRESULT dispatchInvoke(IDispatch* target, DISPID dispid, std::uint16_t flags,
                              std::initializer_list<Variant> args, VARIANT* result = nullptr)
{
    if (!target)
        return E_POINTER;
    std::vector<Variant> reversed(args.begin(), args.end());
    for (std::size_t i = 0, j = reversed.size(); i + 1 < j; ++i, --j)
        std::swap(static_cast<VARIANT&>(reversed[i]), static_cast<VARIANT&>(reversed[j - 1]));
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                      static_cast<std::uint32_t>(reversed.size()), 0};
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    static_assert(sizeof(Variant) == sizeof(VARIANT));
    if (result)
        VariantClear(result);
    return target->Invoke(dispid, GUID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

inline HRESULT dispatchGet(IDispatch* target, DISPID dispid, VARIANT* result, std::initializer_list<Variant> args = {})
{
    return dispatchInvoke(target, dispid, DISPATCH_PROPERTYGET, args, result);
}
inline HRESULT dispatchPut(IDispatch* target, DISPID dispid, const Variant& value)
{
    return dispatchInvoke(target, dispid, DISPATCH_PROPERTYPUT, {value});
}
inline HRESULT dispatchCall(IDispatch* target, DISPID dispid, std::initializer_list<Variant> args = {},
                            VARIANT* result = nullptr)
{
    return dispatchInvoke(target, dispid, DISPATCH_METHOD, args, result);
}

}  // namespace qx
