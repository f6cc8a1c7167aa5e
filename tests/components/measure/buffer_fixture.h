// Real signal buffers for the tests of the measurement objects and the
// parameter-file writer (built through the library's class factory).
#pragma once

#include <cstring>
#include <vector>

#include "components/include/bufcore_measure.h"
#include "tests/components/measure/measure_fixture.h"

namespace measure_test {

template <class I>
qx::ComPtr<I> make(REFCLSID clsid)
{
    qx::ComPtr<IClassFactory> f;
    if (FAILED(bufcore::DllGetClassObject(clsid, qx::uuid_of<IClassFactory>(), f.putVoid())))
        return {};
    qx::ComPtr<I> obj;
    f->CreateInstance(nullptr, qx::uuid_of<I>(), obj.putVoid());
    return obj;
}

// A 12-bit buffer (value = -code) over [0, n - 1] with one record per list
// of values; int32 or int16 samples.
inline qx::ComPtr<ITarnBuffer> makeBuffer(const std::vector<std::vector<double>>& records, LONG type = dtInt32)
{
    auto b = make<ITarnBuffer>(CLSID_TarnBuffer);
    const auto n = static_cast<LONG>(records.at(0).size());
    b->put_Type(type);
    b->put_SampleBits(12);
    b->put_Min(-2048);
    b->put_Max(2048);
    b->put_Resolution(2048);
    b->put_Finish(n - 1);
    b->put_Start(0);
    b->put_Records(static_cast<LONG>(records.size()));
    b->put_Size(n);
    for (LONG r = 0; r < static_cast<LONG>(records.size()); ++r) {
        b->put_CurrentRecord(r);
        std::intptr_t data = 0;
        if (FAILED(b->get_Data(&data)) || !data)
            continue;
        const auto codes = codesOf(records[static_cast<std::size_t>(r)]);
        if (type == dtInt32)
            std::memcpy(reinterpret_cast<void*>(data), codes.data(), codes.size() * 4);
        else if (type == dtInt16)
            for (std::size_t i = 0; i < codes.size(); ++i)
                reinterpret_cast<std::int16_t*>(data)[i] = static_cast<std::int16_t>(codes[i]);
    }
    b->put_CurrentRecord(0);
    b->BufferChanged();
    return b;
}

// A range's parameter by name (null when there is none).
inline qx::ComPtr<ITarnParameter> param(IRange* r, const char16_t* name)
{
    qx::ComPtr<ITarnParameters> ps;
    r->get_Parameters(ps.put());
    qx::Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(name);
    qx::ComPtr<ITarnParameter> p;
    ps->get_Item(v, p.put());
    return p;
}

}  // namespace measure_test
