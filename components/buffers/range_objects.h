// The measurement objects of the signal-buffer library: ranges and their
// collection, point collections and points, cycles, parameters.
//
// The numbers come from the plain engines (range_engine.h); these classes
// give them their component form. Every member holds the object lock, which
// objects of a buffer share with the buffer.
//
// Points are kept as plain records in the collection's list; a point object
// is made when a client asks for one and kept with its record, so the same
// record always gives the same object. When a collection is cleared or
// destroyed its point objects keep a copy of their values and answer E_FAIL
// for everything that needs the collection.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "components/buffers/framework.h"
#include "components/buffers/range_engine.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/connpoint.h"

namespace bufcore {

class TarnBuffer;
class Range;
class TarnPoints;
class Cycles;
class TarnParameters;

// What a range reads of a buffer (false for a null or foreign buffer).
bool measureStateOf(TarnBuffer* buffer, measure::BufferState& out);

// A property read under the object's lock; E_POINTER for a null result.
template <class Obj, class T, class Read>
HRESULT readLocked(const Obj& self, T* out, Read&& read)
{
    if (!out)
        return E_POINTER;
    auto g = self.lockObject();
    *out = read();
    return S_OK;
}

// ---------------------------------------------------------------------------
class TarnPoint final : public qx::ComObject<TarnPoint, ITarnPoint>, public ObjectLinks {
public:
    TarnPoint() = default;
    ~TarnPoint() override = default;

    HRESULT get_Parent(IDispatch** pVal) override;
    HRESULT get_Creator(LONG*) override { return S_OK; }
    HRESULT get_Buffer(ITarnBuffer** pVal) override;
    HRESULT get_Position(double* pVal) override;
    HRESULT put_Position(double newVal) override;
    HRESULT get_Type(PointType* pVal) override;
    HRESULT put_Type(PointType newVal) override;
    HRESULT get_Index(LONG* pVal) override;
    HRESULT get_Value(double* pVal) override;
    HRESULT put_Value(double newVal) override;
    HRESULT get_Next(ITarnPoint** pVal) override;
    HRESULT get_Previous(ITarnPoint** pVal) override;
    HRESULT get_ReferenceType(enumRefType* pVal) override;
    HRESULT put_ReferenceType(enumRefType newVal) override;

    IDispatch* GetDispatch() override { return primary(); }

    // A point that belongs to no collection, with these values.
    void setRecord(const measure::PointRec& r) { own_ = r; }
    const measure::PointRec& record() const;

private:
    friend class TarnPoints;
    // Place in the owner's list, or -1 when unattached.
    std::int64_t place() const;
    void detach() override;

    TarnPoints* owner_ = nullptr;  // weak; cleared when the collection lets go
    mutable std::size_t hint_ = 0;
    measure::PointRec own_;
};

// ---------------------------------------------------------------------------
class TarnPoints final : public qx::ComObject<TarnPoints, ITarnPoints, IConnectionPointContainer>, public ObjectLinks {
public:
    TarnPoints();
    explicit TarnPoints(std::shared_ptr<measure::PointList> list);
    ~TarnPoints() override;

    HRESULT get_Parent(IDispatch** pVal) override;
    HRESULT get_Creator(LONG*) override { return S_OK; }
    HRESULT get_Count(LONG* pVal) override;
    HRESULT get__NewEnum(IUnknown** pVal) override;
    HRESULT get_Item(LONG Index, ITarnPoint** pVal) override;
    HRESULT get_DefaultSorting(PointSortBy* pVal) override;
    HRESULT put_DefaultSorting(PointSortBy newVal) override;
    HRESULT get_Record(LONG* pVal) override;
    HRESULT put_Record(LONG newVal) override;
    HRESULT get_DataID(LONG* pVal) override;
    HRESULT put_DataID(LONG newVal) override;
    HRESULT get_Buffer(ITarnBuffer** pVal) override;
    HRESULT Add(double Position, double Value, PointType Type, enumRefType RefType) override;
    HRESULT FindPoint(LONG Start, LONG Index, PointType Type, ITarnPoint** pVal) override;
    HRESULT GetCrossPoints(IRange* pRange, double Level1, double Level2, double Level3, double Start,
                           double Finish) override;
    HRESULT FindPointByPosition(double Position, PointType Type, enumRefType RefType, ITarnPoint** pVal) override;
    HRESULT RFindPointByPosition(double Position, PointType Type, enumRefType RefType, ITarnPoint** pVal) override;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    IDispatch* GetDispatch() override { return primary(); }

    const std::shared_ptr<measure::PointList>& list() const { return list_; }
    // The point object of list place i (made on first request), AddRef'd.
    HRESULT pointAt(std::int64_t i, ITarnPoint** out);
    // Releases every point object after giving it a copy of its values.
    void clearPoints();
    void detach() override;

private:
    friend class TarnPoint;
    void insertSlot(std::int64_t i);
    void eraseSlot(std::int64_t i);

    std::shared_ptr<measure::PointList> list_;
    std::vector<TarnPoint*> objects_;  // parallel to the list; each holds one reference
    qx::ConnectionPoint events_;
};

// ---------------------------------------------------------------------------
class Cycle final : public ItemObject<Cycle, ICycle> {
public:
    Cycle() = default;
    Cycle(double start, double finish) : start_(start), finish_(finish) {}

    HRESULT get_Buffer(ITarnBuffer** pVal) override;
    HRESULT get_Index(LONG* pVal) override;
    HRESULT get_Start(double* pVal) override;
    HRESULT get_Finish(double* pVal) override;
    HRESULT get_Next(ICycle** pVal) override;
    HRESULT get_Previous(ICycle** pVal) override;
    HRESULT FindPoint(PointType Type, enumRefType RefType, ITarnPoint* pStartPoint, ITarnPoint** pVal) override;

private:
    double start_ = 0.0;
    double finish_ = 0.0;
};

class Cycles final : public CollectionObject<Cycles, ICycles, ICycle> {
public:
    HRESULT get_Buffer(ITarnBuffer** pVal) override;
    HRESULT get_Item(LONG Index, ICycle** pVal) override;
    HRESULT get_DataID(LONG* pVal) override;

    void setDataId(LONG id) { dataId_ = id; }

private:
    LONG dataId_ = 0;
};

// ---------------------------------------------------------------------------
class TarnParameter final : public ItemObject<TarnParameter, ITarnParameter> {
public:
    TarnParameter() = default;
    explicit TarnParameter(int index) : index_(index) {}

    HRESULT get_Buffer(ITarnBuffer** pVal) override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT get_Value(ParameterValue Type, VARIANT varIndex, VARIANT* pVal) override;
    HRESULT get_Checked(LONG* pVal) override;
    HRESULT put_Checked(LONG newVal) override;
    HRESULT get_Index(LONG* pVal) override;
    HRESULT get_Commentary(BSTR* pVal) override;
    HRESULT get_String(ParameterValue Type, VARIANT Cycle, BSTR* pVal) override;
    HRESULT get_IsAverage(LONG* pVal) override;
    HRESULT get_Icon(LONG* pVal) override;
    HRESULT get_Picture(LONG bSel, IPictureDisp** pVal) override;
    HRESULT get_UnitName(BSTR* pVal) override;
    HRESULT get_ValueWithUnitName(VARIANT varIndex, VARIANT* pValue, BSTR* pUnit) override;

    int tableIndex() const { return index_; }
    void setCollection(TarnParameters* c) { collection_ = c; }
    void detach() override;
    // The range (weak), or null; read under the object lock.
    Range* range() const;

private:
    int index_ = 0;  // 1..21; 0 for an object created on its own
    LONG checked_ = 0;
    TarnParameters* collection_ = nullptr;  // weak
};

class TarnParameters final : public CollectionObject<TarnParameters, ITarnParameters, ITarnParameter> {
public:
    HRESULT get_Buffer(ITarnBuffer** pVal) override;
    HRESULT get_Item(VARIANT Index, ITarnParameter** pVal) override;
    HRESULT CheckAll(LONG Check) override;
    HRESULT get_Value(VARIANT Index, VARIANT Cycle, VARIANT* pVal) override;

    Range* range() const { return range_; }
    void setRange(Range* r) { range_ = r; }
    // The parameter of a table index, not AddRef'd (null when absent).
    TarnParameter* parameterAt(int index) const;
    void detach() override;

private:
    Range* range_ = nullptr;  // weak; cleared when the range goes
};

// ---------------------------------------------------------------------------
class Range final : public ItemObject<Range, IRange>, public measure::MeasureSource {
public:
    Range();
    ~Range() override;

    HRESULT get_Buffer(ITarnBuffer** pVal) override;
    HRESULT get_Start(double* pVal) override;
    HRESULT put_Start(double newVal) override;
    HRESULT get_Finish(double* pVal) override;
    HRESULT put_Finish(double newVal) override;
    HRESULT get_Cycles(ICycles** pVal) override;
    HRESULT get_Parameters(ITarnParameters** pVal) override;
    HRESULT get_MaxFlatValue(double* pVal) override;
    HRESULT get_MinFlatValue(double* pVal) override;
    HRESULT get_MinValue(double* pVal) override;
    HRESULT get_MaxValue(double* pVal) override;
    HRESULT GetReferenceCrossPoints(ITarnPoints** pVal) override;
    HRESULT get_ReferenceValue(enumRefType RefType, double* pVal) override;
    HRESULT get_CalculateReferencesMethod(CalculateRefMethod* pVal) override;
    HRESULT put_CalculateReferencesMethod(CalculateRefMethod newVal) override;
    HRESULT get_ParameterValue(VARIANT Index, VARIANT Cycle, VARIANT* pVal) override;
    HRESULT get_RMS(double* pVal) override;
    HRESULT get_Mean(double* pVal) override;
    HRESULT FindPoint(std::int32_t nIndex, PointType Type, enumRefType RefType, ITarnPoint* pStartPoint,
                      ITarnPoint** pVal) override;
    HRESULT get_Cookie(LONG* pVal) override;
    HRESULT put_Cookie(LONG newVal) override;
    HRESULT get_Reference(enumRefType Type, double* pVal) override;
    HRESULT put_Reference(enumRefType Type, double newVal) override;
    HRESULT InvalidateCrossPoints() override;

    // MeasureSource.
    bool state(measure::BufferState& out) override;
    std::int32_t timeStamp(std::int32_t index, std::uint64_t& stamp) override;
    double timeStampInc() override;
    std::int32_t counterBits() override;
    bool voltUnits(std::uint32_t& impedCoupling, std::u16string& unit, double& factor) override;

    measure::RangeEngine& engine() { return engine_; }
    // The buffer of the range (weak), or null.
    TarnBuffer* buffer() const;
    // The kept crossing collection, in step with the engine's list.
    HRESULT keptPoints(qx::ComPtr<TarnPoints>& out);

private:
    measure::RangeEngine engine_;
    qx::ComPtr<TarnPoints> points_;
    qx::ComPtr<Cycles> cycles_;
    std::uint64_t cyclesGeneration_ = 0;
    qx::ComPtr<TarnParameters> parameters_;
};

class Ranges final : public CollectionObject<Ranges, IRanges, IRange> {
public:
    HRESULT get_Buffer(ITarnBuffer** pVal) override;
    HRESULT get_Item(LONG Index, IRange** pVal) override;
    HRESULT get_ActiveItem(IRange** pVal) override;
    HRESULT Add(LONG lCookie, double Start, double Finish, IRange** pVal) override;
};

}  // namespace bufcore
