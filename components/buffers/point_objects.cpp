// TarnPoint and TarnPoints.
#include "components/buffers/crossing_engine.h"
#include "components/buffers/range_objects.h"
#include "components/buffers/tarnbuffer.h"

namespace bufcore {

// ---------------------------------------------------------------------------
// TarnPoint

std::int64_t TarnPoint::place() const
{
    if (!owner_)
        return -1;
    const auto& objs = owner_->objects_;
    // hint_ is only a guess. insertSlot() and eraseSlot() shift the pointers in objects_ without
    // telling the points, so a slot counts only if it holds this very object, and the bounds test
    // covers a vector that has shrunk. A point that remembers 2 still does so after an insert at
    // 0; slot 2 then holds something else, and the scan below finds the point at 3 and stores
    // that.
    if (hint_ < objs.size() && objs[hint_] == this)
        return static_cast<std::int64_t>(hint_);
    for (std::size_t i = 0; i < objs.size(); ++i)
        if (objs[i] == this) {
            hint_ = i;
            return static_cast<std::int64_t>(i);
        }
    return -1;
}

// While the point is attached, the result refers into the owner's list, otherwise to own_. It
// holds only until the list next changes, so use it under the lock and copy whatever has to last.
const measure::PointRec& TarnPoint::record() const
{
    const std::int64_t i = place();
    return i < 0 ? own_ : owner_->list_->at(static_cast<std::size_t>(i));
}

void TarnPoint::detach()
{
    if (owner_) {
        // record() reads through owner_, so the copy has to be taken before owner_ is cleared.
        // From then on place() gives -1 and the properties work on own_.
        own_ = record();
        owner_ = nullptr;
    }
    ObjectLinks::detach();
}

HRESULT TarnPoint::get_Parent(IDispatch** pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    return qx::copyOut(parent(), pVal);
}

HRESULT TarnPoint::get_Buffer(ITarnBuffer** pVal) { return GetOwnerBuffer(pVal); }

HRESULT TarnPoint::get_Position(double* pVal)
{
    return readLocked(*this, pVal, [&] { return record().position; });
}

HRESULT TarnPoint::put_Position(double newVal)
{
    auto g = lockObject();
    // The setters share this split: -1 means the point stands alone and keeps the value in own_,
    // otherwise the write goes to the list. It must use the list's own setter, because the list
    // answers searches from indexes built on its positions.
    const std::int64_t i = place();
    if (i < 0)
        own_.position = newVal;
    else
        owner_->list_->setPosition(static_cast<std::size_t>(i), newVal);
    return S_OK;
}

HRESULT TarnPoint::get_Type(PointType* pVal)
{
    return readLocked(*this, pVal, [&] { return static_cast<PointType>(record().type); });
}

HRESULT TarnPoint::put_Type(PointType newVal)
{
    auto g = lockObject();
    const std::int64_t i = place();
    if (i < 0)
        own_.type = newVal;
    else
        owner_->list_->setType(static_cast<std::size_t>(i), newVal);
    return S_OK;
}

HRESULT TarnPoint::get_Index(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    const std::int64_t i = place();
    // A point outside a collection has no index and fails here, while Position, Type and Value
    // still answer from own_. Indexes count from 1, so place 0 is reported as 1.
    if (i < 0)
        return E_FAIL;
    *pVal = static_cast<LONG>(i + 1);
    return S_OK;
}

HRESULT TarnPoint::get_Value(double* pVal)
{
    return readLocked(*this, pVal, [&] { return record().value; });
}

HRESULT TarnPoint::put_Value(double newVal)
{
    auto g = lockObject();
    const std::int64_t i = place();
    if (i < 0)
        own_.value = newVal;
    else
        owner_->list_->setValue(static_cast<std::size_t>(i), newVal);
    return S_OK;
}

HRESULT TarnPoint::get_Next(ITarnPoint** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    const std::int64_t i = place();
    // The test for -1 comes first because owner_ may be null in that case. In a list of 3 the last
    // place is 2, and 2 + 1 >= 3 ends the walk with E_FAIL.
    if (i < 0 || i + 1 >= static_cast<std::int64_t>(owner_->list_->size()))
        return E_FAIL;
    return owner_->pointAt(i + 1, pVal);
}

HRESULT TarnPoint::get_Previous(ITarnPoint** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    const std::int64_t i = place();
    // Covers both the detached point (-1) and the first one (0).
    if (i <= 0)
        return E_FAIL;
    return owner_->pointAt(i - 1, pVal);
}

HRESULT TarnPoint::get_ReferenceType(enumRefType* pVal)
{
    return readLocked(*this, pVal, [&] { return static_cast<enumRefType>(record().ref); });
}

HRESULT TarnPoint::put_ReferenceType(enumRefType newVal)
{
    auto g = lockObject();
    const std::int64_t i = place();
    if (i < 0)
        own_.ref = newVal;
    else
        owner_->list_->setRef(static_cast<std::size_t>(i), newVal);
    return S_OK;
}

// ---------------------------------------------------------------------------
// TarnPoints

TarnPoints::TarnPoints() : TarnPoints(std::make_shared<measure::PointList>()) {}

// The list must not be null. objects_ is sized from the member list_, since the parameter has been
// moved from by then, so list_ has to stay declared ahead of objects_ in the class.
TarnPoints::TarnPoints(std::shared_ptr<measure::PointList> list)
    : list_(std::move(list)),
      objects_(list_->size(), nullptr),
      events_(static_cast<IConnectionPointContainer*>(this), DIID__ITarnGraphicsEvents)
{}

TarnPoints::~TarnPoints()
{
    // Points refer back to the collection by a bare pointer and a client may hold them for longer,
    // so they must be detached before the collection goes away.
    auto g = lockObject();
    clearPoints();
}

void TarnPoints::clearPoints()
{
    // Each point copies its values out of the list before letting go.
    for (TarnPoint* p : objects_)
        if (p)
            p->detach();
    // The old pointers are moved aside first, so that objects_ again has one empty slot per list
    // entry by the time Release() runs and may destroy points.
    std::vector<TarnPoint*> objs;
    objs.swap(objects_);
    objects_.assign(list_->size(), nullptr);
    for (TarnPoint* p : objs)
        if (p)
            p->Release();
}

void TarnPoints::detach()
{
    ObjectLinks::detach();
    clearPoints();
}

// Slot i belongs to list entry i. Whatever inserts into or erases from the list has to do the same
// here at the same place, or the points behind it would read a neighbour's record.
void TarnPoints::insertSlot(std::int64_t i) { objects_.insert(objects_.begin() + i, nullptr); }

void TarnPoints::eraseSlot(std::int64_t i) { objects_.erase(objects_.begin() + i); }

HRESULT TarnPoints::pointAt(std::int64_t i, ITarnPoint** out)
{
    *out = nullptr;
    if (i < 0 || i >= static_cast<std::int64_t>(list_->size()))
        return E_FAIL;
    if (objects_.size() != list_->size())
        objects_.resize(list_->size(), nullptr);
    TarnPoint*& slot = objects_[static_cast<std::size_t>(i)];
    // Objects are made on first request and then stay in their slot, so asking twice for the same
    // place gives the same object. The new point shares the collection's lock because its
    // properties read and write the collection's list under their own lockObject().
    if (!slot) {
        auto p = TarnPoint::create();
        if (!p)
            return E_OUTOFMEMORY;
        p->owner_ = this;
        p->hint_ = static_cast<std::size_t>(i);
        p->setParent(GetDispatch());
        p->setOwnerBuffer(ownerBuffer());
        p->shareLock(lockPtr());
        slot = p.detach();  // the collection's reference
    }
    return qx::copyOut(static_cast<ITarnPoint*>(slot), out);
}

HRESULT TarnPoints::get_Parent(IDispatch** pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    return qx::copyOut(parent(), pVal);
}

HRESULT TarnPoints::get_Count(LONG* pVal)
{
    return readLocked(*this, pVal, [&] { return static_cast<LONG>(list_->size()); });
}

HRESULT TarnPoints::get__NewEnum(IUnknown** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    std::vector<IDispatch*> items;
    items.reserve(list_->size());
    // Enumerating creates the object of every point that has none yet. If one fails, those already
    // made stay in their slots for later calls.
    for (std::size_t i = 0; i < list_->size(); ++i) {
        qx::ComPtr<ITarnPoint> p;
        const HRESULT hr = pointAt(static_cast<std::int64_t>(i), p.put());
        if (FAILED(hr))
            return hr;
        items.push_back(p.get());  // the collection keeps it alive
    }
    IEnumVARIANT* e = nullptr;
    const HRESULT hr = qx::VariantEnum::makeFromDispatch(items.data(), items.size(), &e);
    if (SUCCEEDED(hr))
        *pVal = e;
    return hr;
}

HRESULT TarnPoints::get_Item(LONG Index, ITarnPoint** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    // Clients count from 1, so Index 1 is place 0. The test for less than 1 has to come before the
    // unsigned comparison, which 0 would pass.
    if (Index < 1 || static_cast<std::uint64_t>(Index) > list_->size())
        return E_FAIL;
    return pointAt(Index - 1, pVal);
}

HRESULT TarnPoints::get_DefaultSorting(PointSortBy* pVal)
{
    return readLocked(*this, pVal, [&] { return static_cast<PointSortBy>(list_->sorting); });
}

HRESULT TarnPoints::put_DefaultSorting(PointSortBy newVal)
{
    auto g = lockObject();
    // Only the order for later insertions changes; the points already stored are not moved by this
    // assignment.
    list_->sorting = newVal;
    return S_OK;
}

HRESULT TarnPoints::get_Record(LONG* pVal)
{
    return readLocked(*this, pVal, [&] { return list_->record; });
}

HRESULT TarnPoints::put_Record(LONG newVal)
{
    auto g = lockObject();
    list_->record = newVal;
    return S_OK;
}

HRESULT TarnPoints::get_DataID(LONG* pVal)
{
    return readLocked(*this, pVal, [&] { return list_->dataId; });
}

HRESULT TarnPoints::put_DataID(LONG newVal)
{
    auto g = lockObject();
    list_->dataId = newVal;
    return S_OK;
}

HRESULT TarnPoints::get_Buffer(ITarnBuffer** pVal) { return GetOwnerBuffer(pVal); }

HRESULT TarnPoints::Add(double Position, double Value, PointType Type, enumRefType RefType)
{
    auto g = lockObject();
    // The slots must match the list before it grows. With 3 entries but only 2 slots, a point
    // added at place 3 would make insertSlot() insert beyond the end of the vector.
    if (objects_.size() != list_->size())
        objects_.resize(list_->size(), nullptr);
    const std::int64_t at = list_->add(measure::PointRec{Position, Value, Type, RefType});
    // A sort order the collection does not know: nothing is stored, and the
    // call succeeds all the same.
    if (at != measure::PointList::npos)
        insertSlot(at);
    return S_OK;
}

HRESULT TarnPoints::FindPoint(LONG Start, LONG Index, PointType Type, ITarnPoint** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    // Start and Index both count from 1, while the result is a place from 0, as pointAt() expects.
    // Start 3 with Index 2 asks for the second match from the third point onwards.
    const std::int64_t i = list_->findNth(Start, Index, Type);
    if (i == measure::PointList::npos)
        return E_FAIL;
    return pointAt(i, pVal);
}

HRESULT TarnPoints::FindPointByPosition(double Position, PointType Type, enumRefType RefType, ITarnPoint** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    // The search is strict: a point exactly at Position is not found, so passing the position of
    // the last hit moves on to the next distinct one.
    const std::int64_t i = list_->findByPosition(Position, Type, RefType);
    if (i == measure::PointList::npos)
        return E_FAIL;
    return pointAt(i, pVal);
}

HRESULT TarnPoints::RFindPointByPosition(double Position, PointType Type, enumRefType RefType, ITarnPoint** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    const std::int64_t i = list_->rfindByPosition(Position, Type, RefType);
    if (i == measure::PointList::npos)
        return E_FAIL;
    return pointAt(i, pVal);
}

HRESULT TarnPoints::GetCrossPoints(IRange* pRange, double Level1, double Level2, double Level3, double Start,
                                   double Finish)
{
    auto g = lockObject();
    // The merge further down relies on add() inserting by position. The order is set before any
    // check, so it stays by position even when the call fails.
    list_->sorting = measure::kSortByPosition;
    if (!pRange)
        return E_FAIL;
    qx::ComPtr<ITarnBuffer> buf;
    if (FAILED(pRange->get_Buffer(buf.put())) || !buf)
        return E_FAIL;
    measure::BufferState st;
    if (!measureStateOf(TarnBuffer::fromInterface(buf.get()), st) || !st.view.hasSamples())
        return E_FAIL;
    list_->dataId = static_cast<std::int32_t>(st.dataId);
    std::vector<measure::PointRec> pts;
    const auto r = measure::findCrossPoints(st.view, Level1, Level2, Level3, Start, Finish, pts);
    if (r == measure::CrossResult::Failed)
        return E_FAIL;
    // The points already in the list are left alone here. S_FALSE passes SUCCEEDED(), so a caller
    // has to compare with it to notice that nothing was found.
    if (r == measure::CrossResult::NoCrossing)
        return S_FALSE;
    if (list_->empty()) {
        clearPoints();
        list_->assign(std::move(pts));
        objects_.assign(list_->size(), nullptr);
    } else {
        // Into a list that already holds points: insert each by position,
        // last first, so that equal positions keep the engine's order.
        if (objects_.size() != list_->size())
            objects_.resize(list_->size(), nullptr);
        // add() puts a new point ahead of those with the same position: for A and B both at 5,
        // adding B and then A leaves A, B. Its result needs no npos check because the sort order
        // was set to a known one above.
        for (auto it = pts.rbegin(); it != pts.rend(); ++it)
            insertSlot(list_->add(*it));
    }
    return S_OK;
}

HRESULT TarnPoints::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    return qx::enumConnectionPoints({&events_}, ppEnum);
}

HRESULT TarnPoints::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    return qx::findConnectionPoint({&events_}, riid, ppCP);
}

QX_COM_CLASS_EX(TarnPoint, CLSID_TarnPoint, "Bufcore.TarnPoint.1", "TarnPoint Class", "Point Class", qx::ClassNone)
QX_COM_CLASS(TarnPoints, CLSID_TarnPoints, "Bufcore.TarnPoints.1", "TarnPoints Class")

}  // namespace bufcore
