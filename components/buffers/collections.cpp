/*
 * Defines the collection classes' constructors, destructors and COM class entries, and steps from
 * a Record to its neighbours by fetching the item as IDispatch and querying it for IRecord.
 */
#include "components/buffers/collections.h"

namespace bufcore {

TarnBuffers::TarnBuffers() = default;
TarnBuffers::~TarnBuffers() = default;
Record::Record() = default;
Record::~Record() = default;
Records::Records() = default;
Records::~Records() = default;

namespace {
HRESULT asRecord(HRESULT hr, IDispatch* d, IRecord** out)
{
    // Takes over the reference in d before any test, so that each return path releases it.
    qx::ComPtr<IDispatch> held = qx::ComPtr<IDispatch>::attach(d);
    // A success code without an item is returned unchanged, and *out stays null as the callers set
    // it.
    if (FAILED(hr) || !held)
        return hr;
    return held->QueryInterface(qx::uuid_of<IRecord>(), reinterpret_cast<void**>(out));
}
}  // namespace

// Next and Previous answer the following and the preceding item, as their
// names say.
HRESULT Record::get_Next(IRecord** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    IDispatch* d = nullptr;
    HRESULT hr = GetNextItem(&d);
    return asRecord(hr, d, pVal);
}

HRESULT Record::get_Previous(IRecord** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    IDispatch* d = nullptr;
    HRESULT hr = GetPrevItem(&d);
    return asRecord(hr, d, pVal);
}

QX_COM_CLASS(TarnBuffers, CLSID_TarnBuffers, "Bufcore.TarnBuffers.1", "TarnBuffers Class")
QX_COM_CLASS(Record, CLSID_Record, "Bufcore.Record.1", "Record Class")
QX_COM_CLASS(Records, CLSID_Records, "Bufcore.Records.1", "Records Class")

}  // namespace bufcore
