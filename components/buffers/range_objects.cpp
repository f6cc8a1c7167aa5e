// Range and Ranges.
#include "components/buffers/range_objects.h"

#include "components/buffers/tarnbuffer.h"

namespace bufcore {

// Fills out with a fresh snapshot of the buffer's current record. The view copies the scale but
// only borrows the sample pointer, so it is valid no longer than the buffer keeps that block. No
// lock is taken here.
bool measureStateOf(TarnBuffer* b, measure::BufferState& out)
{
    // Reset before the null check, so a false return leaves plain defaults and nothing from an
    // earlier use of out.
    out = measure::BufferState{};
    if (!b)
        return false;
    const BufferDesc& d = b->desc();
    measure::SampleView& v = out.view;
    // May be set back to null below. 1000 samples of type 16 need 2000 bytes; with a shorter block
    // hasSamples() turns false while size, type and scale stay filled in. The byte count is worked
    // out in 64 bits so that a large Size cannot wrap.
    v.data = b->currentRecordData();
    v.type = d.Type;
    v.size = d.Size;
    v.start = d.Start;
    v.finish = d.Finish;
    v.min = d.Min;
    v.max = d.Max;
    v.scale = d.Scale;
    v.resolution = d.Resolution;
    v.bits = d.SampleBits;
    v.polarity = b->polarity();
    // Only a block that holds the whole record is read.
    if (v.data && d.Size > 0 &&
        b->recordBytes() <
            static_cast<std::uint64_t>(d.Size) * static_cast<std::uint64_t>(measure::sampleBytes(d.Type)))
        v.data = nullptr;
    out.dataId = b->dataId();
    out.record = b->currentRecord();
    out.records = d.Records;
    return true;
}

// ---------------------------------------------------------------------------
Range::Range() : engine_(*this) {}

// Clients may still hold the cycles or parameters after the range is gone, so the pointers leading
// back here are cut before the references are dropped. points_ was given no parent and is simply
// released.
Range::~Range()
{
    auto g = lockObject();
    if (cycles_) {
        cycles_->setParent(nullptr);
        cycles_ = nullptr;
    }
    if (parameters_) {
        // Runs while the collection still has its range; the next line takes that link away.
        parameters_->CheckAll(0);
        parameters_->setRange(nullptr);
        parameters_->setParent(nullptr);
        parameters_ = nullptr;
    }
    points_ = nullptr;
}

// Looked up through the owner link on every call and not cached; callers have to expect null.
TarnBuffer* Range::buffer() const { return TarnBuffer::fromInterface(ownerBuffer()); }

bool Range::state(measure::BufferState& out) { return measureStateOf(buffer(), out); }

std::int32_t Range::timeStamp(std::int32_t index, std::uint64_t& stamp)
{
    TarnBuffer* b = buffer();
    if (!b)
        return E_FAIL;
    ULONG lo = 0, hi = 0;
    const HRESULT hr = b->get_TimeStamp(index, &lo, &hi);
    if (FAILED(hr))
        return hr;
    // The high half is widened before the shift, which would not fit a 32-bit type. With hi = 1
    // and lo = 5 the stamp is 4294967301. On a failure above, stamp keeps its old value.
    stamp = (static_cast<std::uint64_t>(hi) << 32) | lo;
    return S_OK;
}

double Range::timeStampInc()
{
    TarnBuffer* b = buffer();
    return b ? b->desc().TimeStampInc : 0.0;
}

std::int32_t Range::counterBits()
{
    TarnBuffer* b = buffer();
    return b ? b->desc().TmbCounterBits : 0;
}

// On false the three outputs are left as they were. The unit text is copied into the caller's own
// string.
bool Range::voltUnits(std::uint32_t& impedCoupling, std::u16string& unit, double& factor)
{
    TarnBuffer* b = buffer();
    if (!b)
        return false;
    impedCoupling = b->desc().ImpedCoupling;
    unit = std::u16string(b->unitText().view());
    factor = b->unitFactor();
    return true;
}

HRESULT Range::get_Buffer(ITarnBuffer** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    qx::ComPtr<ITarnBuffer> b;
    const HRESULT hr = FindOwnerBuffer(b);
    *pVal = b.detach();
    // Success codes other than S_OK, such as S_FALSE, are folded into S_OK; failures pass through
    // unchanged.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT Range::get_Start(double* pVal)
{
    return readLocked(*this, pVal, [&] { return engine_.start; });
}

// Goes through the engine's setter, unlike Ranges::Add, which writes the fields directly.
HRESULT Range::put_Start(double newVal)
{
    auto g = lockObject();
    engine_.putStart(newVal);
    return S_OK;
}

HRESULT Range::get_Finish(double* pVal)
{
    return readLocked(*this, pVal, [&] { return engine_.finish; });
}

HRESULT Range::put_Finish(double newVal)
{
    auto g = lockObject();
    engine_.putFinish(newVal);
    return S_OK;
}

// Returns the same collection object until the engine's cycle generation changes, then builds a
// new one.
HRESULT Range::get_Cycles(ICycles** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    // Must come before the generation is compared, so that a list renewed by this very call is
    // noticed.
    const auto result = engine_.cycles();
    if (!cycles_ || engine_.cyclesGeneration() != cyclesGeneration_) {
        // Built aside and stored only when complete. An early return leaves the old collection and
        // its generation in place, so the next call tries again.
        auto fresh = Cycles::create();
        if (!fresh)
            return E_FAIL;
        fresh->setParent(GetDispatch());
        fresh->setOwnerBuffer(ownerBuffer());
        fresh->shareLock(lockPtr());
        measure::BufferState st;
        // The result can be ignored: without a buffer st holds its defaults, and the data id comes
        // from those.
        state(st);
        fresh->setDataId(static_cast<LONG>(st.dataId));
        for (const auto& c : *result.cycles) {
            auto item = Cycle::create(c.first, c.second);
            if (!item)
                return E_OUTOFMEMORY;
            fresh->addItem(item.get());
        }
        // A client may still hold the replaced collection; it must not keep pointing at this
        // range.
        if (cycles_)
            cycles_->setParent(nullptr);
        cycles_ = fresh;
        cyclesGeneration_ = engine_.cyclesGeneration();
    }
    return qx::copyOut(static_cast<ICycles*>(cycles_.get()), pVal);
}

// The collection is built on the first request and then kept for the life of the range, so the
// buffer type is looked at just once.
HRESULT Range::get_Parameters(ITarnParameters** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    if (!parameters_) {
        auto coll = TarnParameters::create();
        if (!coll)
            return E_FAIL;
        coll->setParent(GetDispatch());
        coll->setOwnerBuffer(ownerBuffer());
        coll->shareLock(lockPtr());
        // A weak link, which the destructor clears.
        coll->setRange(this);
        // Float buffers carry no parameters.
        TarnBuffer* b = buffer();
        // A range without a buffer gets the full set too; only dtFloat leaves the collection
        // empty.
        if (!b || b->desc().Type != dtFloat) {
            for (int i = 1; i <= measure::kParamCount; ++i) {
                auto p = TarnParameter::create(i);
                if (!p)
                    return E_OUTOFMEMORY;
                p->setCollection(coll.get());
                coll->addItem(p.get());
            }
        }
        // Stored last, so running out of memory halfway leaves parameters_ null and the next call
        // starts over.
        parameters_ = coll;
    }
    return qx::copyOut(static_cast<ITarnParameters*>(parameters_.get()), pVal);
}

HRESULT Range::get_MaxFlatValue(double* pVal)
{
    return readLocked(*this, pVal, [&] { return engine_.flatLevels().maxFlat; });
}

HRESULT Range::get_MinFlatValue(double* pVal)
{
    return readLocked(*this, pVal, [&] { return engine_.flatLevels().minFlat; });
}

// As with the other readLocked getters, S_OK says only that pVal was not null, not that there were
// samples to measure.
HRESULT Range::get_MinValue(double* pVal)
{
    return readLocked(*this, pVal, [&] { return engine_.stats().min; });
}

HRESULT Range::get_MaxValue(double* pVal)
{
    return readLocked(*this, pVal, [&] { return engine_.stats().max; });
}

HRESULT Range::get_RMS(double* pVal)
{
    return readLocked(*this, pVal, [&] { return engine_.stats().rms; });
}

HRESULT Range::get_Mean(double* pVal)
{
    return readLocked(*this, pVal, [&] { return engine_.stats().mean; });
}

// Keeps one collection per engine list, compared by pointer: while the engine hands out the same
// list, clients get the same collection and so the same point objects. The caller must hold the
// lock. out is set even when the returned engine status is a failure.
HRESULT Range::keptPoints(qx::ComPtr<TarnPoints>& out)
{
    std::shared_ptr<measure::PointList> list;
    const HRESULT hr = engine_.crossPoints(list);
    if (!points_ || points_->list() != list) {
        auto fresh = TarnPoints::create(list);
        if (!fresh)
            return E_FAIL;
        // The crossing collection has no parent and no buffer; it shares
        // the range's lock.
        fresh->shareLock(lockPtr());
        points_ = fresh;
    }
    out = points_;
    return hr;
}

HRESULT Range::GetReferenceCrossPoints(ITarnPoints** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    qx::ComPtr<TarnPoints> pts;
    const HRESULT hr = keptPoints(pts);
    if (pts)
        qx::copyOut(static_cast<ITarnPoints*>(pts.get()), pVal);
    // The status of the crossing search, returned beside whatever collection was handed out.
    return hr;
}

HRESULT Range::get_ReferenceValue(enumRefType RefType, double* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    // An unknown reference type leaves the output as it is; the call
    // succeeds all the same.
    engine_.referenceValue(RefType, *pVal);
    return S_OK;
}

HRESULT Range::get_CalculateReferencesMethod(CalculateRefMethod* pVal)
{
    return readLocked(*this, pVal, [&] { return static_cast<CalculateRefMethod>(engine_.method); });
}

HRESULT Range::put_CalculateReferencesMethod(CalculateRefMethod newVal)
{
    auto g = lockObject();
    engine_.method = newVal;
    return S_OK;
}

HRESULT Range::get_ParameterValue(VARIANT Index, VARIANT Cycle, VARIANT* pVal)
{
    auto g = lockObject();
    qx::ComPtr<ITarnParameters> params;
    // Takes the object lock a second time on this thread, so the lock has to be re-entrant.
    HRESULT hr = get_Parameters(params.put());
    if (FAILED(hr))
        return hr;
    return params->get_Value(Index, Cycle, pVal);
}

HRESULT Range::FindPoint(std::int32_t nIndex, PointType Type, enumRefType RefType, ITarnPoint* pStartPoint,
                         ITarnPoint** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    double startPos = 0.0;
    const double* from = nullptr;
    // A start point counts only for types below ptStart; for the others it is ignored and from
    // stays null.
    if (pStartPoint && Type < ptStart) {
        if (FAILED(pStartPoint->get_Position(&startPos)))
            return E_FAIL;
        from = &startPos;
    }
    measure::PointRec rec;
    std::int64_t where = measure::PointList::npos;
    // where tells the two outcomes apart: npos for a point made from rec alone, otherwise a place
    // in the engine's crossing list.
    const std::int32_t hr = engine_.findPoint(nIndex, Type, RefType, from, rec, &where);
    if (hr != measure::kOk)
        return E_FAIL;
    if (where == measure::PointList::npos) {
        // The range's own start, trigger or end point: a new point of no collection.
        auto p = TarnPoint::create();
        if (!p)
            return E_OUTOFMEMORY;
        p->setRecord(rec);
        *pVal = p.detach();
        return S_OK;
    }
    qx::ComPtr<TarnPoints> pts;
    // Brings the collection in step with the engine's list, to which where refers. Both steps need
    // the same hold of the lock, or the place could belong to another list. The null check below
    // decides, not the status.
    keptPoints(pts);
    if (!pts)
        return E_FAIL;
    return pts->pointAt(where, pVal);
}

HRESULT Range::get_Cookie(LONG* pVal)
{
    return readLocked(*this, pVal, [&] { return engine_.cookie; });
}

HRESULT Range::put_Cookie(LONG newVal)
{
    auto g = lockObject();
    engine_.cookie = newVal;
    return S_OK;
}

HRESULT Range::get_Reference(enumRefType Type, double* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    return engine_.getFraction(Type, *pVal) == measure::kOk ? S_OK : E_FAIL;
}

HRESULT Range::put_Reference(enumRefType Type, double newVal)
{
    auto g = lockObject();
    return engine_.putFraction(Type, newVal) == measure::kOk ? S_OK : E_FAIL;
}

HRESULT Range::InvalidateCrossPoints()
{
    auto g = lockObject();
    // S_FALSE is a success code, so a FAILED() test does not see this case.
    return engine_.invalidateCrossPoints() == measure::kOk ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------
HRESULT Ranges::get_Buffer(ITarnBuffer** pVal) { return GetOwnerBuffer(pVal); }

HRESULT Ranges::get_Item(LONG Index, IRange** pVal) { return itemAt(Index, pVal); }

// The active item is simply the first one, as indexes start at 1. S_OK is returned whatever itemAt
// answers, so the code does not tell whether there was an item.
HRESULT Ranges::get_ActiveItem(IRange** pVal)
{
    itemAt(1, pVal);
    return S_OK;
}

// Returns the existing range when start, finish and cookie all match, otherwise appends a new one.
HRESULT Ranges::Add(LONG lCookie, double Start, double Finish, IRange** pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    auto g = lockObject();
    for (IDispatch* d : list().items()) {
        // The downcast relies on every item of the list being a Range.
        auto* r = static_cast<Range*>(static_cast<IRange*>(d));
        const measure::RangeEngine& e = r->engine();
        // Exact comparison with the arguments as passed, before 0, 0 is replaced below.
        if (e.start == Start && e.finish == Finish && e.cookie == lCookie)
            return qx::copyOut(static_cast<IRange*>(r), pVal);
    }
    auto r = Range::create();
    if (!r)
        return E_FAIL;
    // Has to precede state(): the range reaches its buffer through its owner link, and nothing
    // else here could set one.
    addItem(r.get());
    measure::RangeEngine& e = r->engine();
    // 0, 0 stands for the whole buffer: with a buffer from -0.5 to 1.5 the range gets those
    // limits. Without a buffer it stays 0, 0.
    if (Start == 0.0 && Finish == 0.0) {
        measure::BufferState st;
        if (r->state(st)) {
            Start = st.view.start;
            Finish = st.view.finish;
        }
    }
    // Stored as given: no clamping, no exchange.
    e.start = Start;
    e.finish = Finish;
    e.cookie = lCookie;
    return qx::copyOut(static_cast<IRange*>(r.get()), pVal);
}

QX_COM_CLASS(Range, CLSID_Range, "Bufcore.Range.1", "Range Class")
QX_COM_CLASS(Ranges, CLSID_Ranges, "Bufcore.Ranges.1", "Ranges Class")

}  // namespace bufcore
