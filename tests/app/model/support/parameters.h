// A range's waveform parameter by name, for tests over real signal buffers.
#pragma once

#include "components/include/bufcore_core.h"
#include "platform/com/com.h"

namespace qxtest {

// Null when the range has no such parameter.
inline qx::ComPtr<ITarnParameter> parameterOf(IRange* r, const char16_t* name)
{
    qx::ComPtr<ITarnParameters> ps;
    r->get_Parameters(ps.put());
    qx::Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(name);
    qx::ComPtr<ITarnParameter> p;
    if (ps)
        ps->get_Item(v, p.put());
    return p;
}

}  // namespace qxtest
