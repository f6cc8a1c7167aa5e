// Cycle and Cycles.
#include "components/buffers/range_objects.h"

namespace bufcore {

HRESULT Cycle::get_Buffer(ITarnBuffer** pVal) { return GetOwnerBuffer(pVal); }

HRESULT Cycle::get_Index(LONG* pVal) { return GetItemIndex(pVal); }

HRESULT Cycle::get_Start(double* pVal)
{
    return readLocked(*this, pVal, [&] { return start_; });
}

HRESULT Cycle::get_Finish(double* pVal)
{
    return readLocked(*this, pVal, [&] { return finish_; });
}

// The following and the preceding cycle, as the names say.
HRESULT Cycle::get_Next(ICycle** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    qx::ComPtr<IDispatch> d;
    const HRESULT hr = GetNextItem(d.put());
    // For the last cycle, or one in no list, GetNextItem returns E_FAIL and the caller's pointer
    // stays null.
    if (FAILED(hr))
        return hr;
    // The reference that goes to the caller comes from this QueryInterface; d gives up its own on
    // return.
    return d->QueryInterface(qx::uuid_of<ICycle>(), reinterpret_cast<void**>(pVal));
}

HRESULT Cycle::get_Previous(ICycle** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    qx::ComPtr<IDispatch> d;
    // Fails in the same way for the first cycle of the list.
    const HRESULT hr = GetPrevItem(d.put());
    if (FAILED(hr))
        return hr;
    return d->QueryInterface(qx::uuid_of<ICycle>(), reinterpret_cast<void**>(pVal));
}

// Looks the point up in the reference crossing points of the range that holds this cycle, starting
// from a position. The search itself is left to the point collection, so the cycle keeps no
// points.
HRESULT Cycle::FindPoint(PointType Type, enumRefType RefType, ITarnPoint* pStartPoint, ITarnPoint** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    // The cycle's start is the default position; a given start point replaces it, and a failure to
    // read that point ends the call.
    double p = start_;
    if (pStartPoint && FAILED(pStartPoint->get_Position(&p)))
        return E_FAIL;
    // cycle -> cycle collection -> range
    IDispatch* coll = parent();
    // The parent is a weak link that detach() sets to null, so a cycle that has left its
    // collection ends here.
    if (!coll)
        return E_FAIL;
    qx::ComPtr<ITarnComBasic> basic;
    if (FAILED(coll->QueryInterface(qx::uuid_of<ITarnComBasic>(), basic.putVoid())) || !basic)
        return E_FAIL;
    qx::ComPtr<IDispatch> rangeDisp;
    if (FAILED(basic->get_Parent(rangeDisp.put())) || !rangeDisp)
        return E_FAIL;
    qx::ComPtr<IRange> range;
    if (FAILED(rangeDisp->QueryInterface(qx::uuid_of<IRange>(), range.putVoid())) || !range)
        return E_FAIL;
    qx::ComPtr<ITarnPoints> pts;
    range->GetReferenceCrossPoints(pts.put());
    // Success is judged by the pointer, not by the result of the call before.
    if (!pts)
        return E_FAIL;
    return pts->FindPointByPosition(p, Type, RefType, pVal);
}

HRESULT Cycles::get_Buffer(ITarnBuffer** pVal) { return GetOwnerBuffer(pVal); }

HRESULT Cycles::get_Item(LONG Index, ICycle** pVal) { return itemAt(Index, pVal); }

HRESULT Cycles::get_DataID(LONG* pVal)
{
    return readLocked(*this, pVal, [&] { return dataId_; });
}

QX_COM_CLASS(Cycle, CLSID_Cycle, "Bufcore.Cycle.1", "Cycle Class")
QX_COM_CLASS(Cycles, CLSID_Cycles, "Bufcore.Cycles.1", "Cycles Class")

}  // namespace bufcore
