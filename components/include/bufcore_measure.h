// Measurement interfaces of the signal-buffer library: ranges, characteristic
// points, cycles and waveform parameters, with their enumerations and
// dispatch ids. The interface and class ids are defined in bufcore_core.h.
//
// Members are listed in type-library order, which is the order of each
// function table after Parent and Creator (and Count, _NewEnum for the
// collections).
#pragma once

#include <cstdint>

#include "components/include/bufcore_core.h"

struct IPictureDisp;

// ---------------------------------------------------------------------------
// Enumerations of the type library.
enum PointType : std::int32_t {
    ptTop = 1,
    ptBottom = 2,
    ptPeak = 3,  // search filter: top or bottom
    ptUp = 4,
    ptDown = 8,
    ptCross = 12,  // search filter: rising or falling
    ptStart = 4096,
    ptTrig = 8192,
    ptEnd = 16384,
};

enum enumRefType : std::int32_t {
    rtNone = 0,
    rtLowReference = 1,
    rtMiddleReference = 2,
    rtHighReference = 3,
    rtLowHighReference = 4,        // search filter only
    rtLowMiddleHighReference = 5,  // search filter only
};

enum CalculateRefMethod : std::int32_t {
    crmMinMax = 0,
    crmHistogram = 1,
};

enum PointSortBy : std::int32_t {
    SortByPosition = 0,
    SortByValueUp = 1,
    SortByValueDown = 2,
};

enum ParameterValue : std::int32_t {
    pvStandard = 0,
    pvAverage = 1,
    pvDeviation = 2,
};

enum ValueType : std::int32_t {
    vtDouble = 0,
    vtLong = 1,
    vtSec = 2,
    vtVolt = 3,
    vtHz = 4,
    vtdB = 5,
};

// ---------------------------------------------------------------------------
// Dispatch ids.
namespace dispid {
namespace range {
inline constexpr DISPID Buffer = 100, Start = 1, Finish = 2, Cycles = 3, Parameters = 4, MaxFlatValue = 5,
                        MinFlatValue = 6, MinValue = 7, MaxValue = 8, GetReferenceCrossPoints = 9, ReferenceValue = 11,
                        CalculateReferencesMethod = 12, ParameterValue = 13, RMS = 14, Mean = 15, FindPoint = 16,
                        Cookie = 17, Reference = 18, InvalidateCrossPoints = 19;
}
namespace ranges {
inline constexpr DISPID Buffer = 100, Item = 0, ActiveItem = 1, Add = 2;
}
namespace point {
inline constexpr DISPID Buffer = 100, Position = 1, Type = 2, Index = 3, Value = 4, Next = 5, Previous = 6,
                        ReferenceType = 7;
}
namespace points {
inline constexpr DISPID Item = 0, DefaultSorting = 1, Record = 2, DataID = 3, Buffer = 4, Add = 100, FindPoint = 99,
                        GetCrossPoints = 98, FindPointByPosition = 97, RFindPointByPosition = 96;
}
namespace cycle {
inline constexpr DISPID Buffer = 100, Index = 0, Start = 1, Finish = 2, Next = 4, Previous = 5, FindPoint = 6;
}
namespace cycles {
inline constexpr DISPID Buffer = 100, Item = 0, DataID = 1;
}
namespace parameter {
inline constexpr DISPID Buffer = 100, Name = 0, Value = 1, Checked = 2, Index = 5, Commentary = 6, String = 7,
                        IsAverage = 8, Icon = 9, Picture = 10, UnitName = 11, ValueWithUnitName = 12;
}
namespace parameters {
inline constexpr DISPID Buffer = 100, Item = 0, CheckAll = 4, Value = 6;
}
}  // namespace dispid

struct IRange;
struct ITarnPoint;
struct ITarnPoints;
struct ICycles;
struct ITarnParameters;

// ---------------------------------------------------------------------------
// A characteristic point.
struct ITarnPoint : ITarnComBasic {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT get_Position(double* pVal) = 0;
    virtual HRESULT put_Position(double newVal) = 0;
    virtual HRESULT get_Type(PointType* pVal) = 0;
    virtual HRESULT put_Type(PointType newVal) = 0;
    virtual HRESULT get_Index(LONG* pVal) = 0;
    virtual HRESULT get_Value(double* pVal) = 0;
    virtual HRESULT put_Value(double newVal) = 0;
    virtual HRESULT get_Next(ITarnPoint** pVal) = 0;
    virtual HRESULT get_Previous(ITarnPoint** pVal) = 0;
    virtual HRESULT get_ReferenceType(enumRefType* pVal) = 0;
    virtual HRESULT put_ReferenceType(enumRefType newVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnPoint, ITarnComBasic, IID_ITarnPoint);

// A point collection; the range's reference crossings are one.
struct ITarnPoints : ITarnComCollection {
    virtual HRESULT get_Item(LONG Index, ITarnPoint** pVal) = 0;
    virtual HRESULT get_DefaultSorting(PointSortBy* pVal) = 0;
    virtual HRESULT put_DefaultSorting(PointSortBy newVal) = 0;
    virtual HRESULT get_Record(LONG* pVal) = 0;
    virtual HRESULT put_Record(LONG newVal) = 0;
    virtual HRESULT get_DataID(LONG* pVal) = 0;
    virtual HRESULT put_DataID(LONG newVal) = 0;
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT Add(double Position, double Value, PointType Type, enumRefType RefType) = 0;
    virtual HRESULT FindPoint(LONG Start, LONG Index, PointType Type, ITarnPoint** pVal) = 0;
    virtual HRESULT GetCrossPoints(IRange* pRange, double Level1, double Level2, double Level3, double Start,
                                   double Finish) = 0;
    virtual HRESULT FindPointByPosition(double Position, PointType Type, enumRefType RefType, ITarnPoint** pVal) = 0;
    virtual HRESULT RFindPointByPosition(double Position, PointType Type, enumRefType RefType, ITarnPoint** pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnPoints, ITarnComCollection, IID_ITarnPoints);

// A cycle: from one middle crossing to the next of the same direction.
struct ICycle : ITarnComBasic {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT get_Index(LONG* pVal) = 0;
    virtual HRESULT get_Start(double* pVal) = 0;
    virtual HRESULT get_Finish(double* pVal) = 0;
    virtual HRESULT get_Next(ICycle** pVal) = 0;
    virtual HRESULT get_Previous(ICycle** pVal) = 0;
    virtual HRESULT FindPoint(PointType Type, enumRefType RefType, ITarnPoint* pStartPoint, ITarnPoint** pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ICycle, ITarnComBasic, IID_ICycle);

struct ICycles : ITarnComCollection {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT get_Item(LONG Index, ICycle** pVal) = 0;
    virtual HRESULT get_DataID(LONG* pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ICycles, ITarnComCollection, IID_ICycles);

// A waveform parameter of a range.
struct ITarnParameter : ITarnComBasic {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT get_Name(BSTR* pVal) = 0;
    virtual HRESULT get_Value(ParameterValue Type, VARIANT varIndex, VARIANT* pVal) = 0;
    virtual HRESULT get_Checked(LONG* pVal) = 0;
    virtual HRESULT put_Checked(LONG newVal) = 0;
    virtual HRESULT get_Index(LONG* pVal) = 0;
    virtual HRESULT get_Commentary(BSTR* pVal) = 0;
    virtual HRESULT get_String(ParameterValue Type, VARIANT Cycle, BSTR* pVal) = 0;
    virtual HRESULT get_IsAverage(LONG* pVal) = 0;
    virtual HRESULT get_Icon(LONG* pVal) = 0;
    virtual HRESULT get_Picture(LONG bSel, IPictureDisp** pVal) = 0;
    virtual HRESULT get_UnitName(BSTR* pVal) = 0;
    virtual HRESULT get_ValueWithUnitName(VARIANT varIndex, VARIANT* pValue, BSTR* pUnit) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnParameter, ITarnComBasic, IID_ITarnParameter);

struct ITarnParameters : ITarnComCollection {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT get_Item(VARIANT Index, ITarnParameter** pVal) = 0;
    virtual HRESULT CheckAll(LONG Check) = 0;
    virtual HRESULT get_Value(VARIANT Index, VARIANT Cycle, VARIANT* pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnParameters, ITarnComCollection, IID_ITarnParameters);

// A measurement range of a buffer.
struct IRange : ITarnComBasic {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT get_Start(double* pVal) = 0;
    virtual HRESULT put_Start(double newVal) = 0;
    virtual HRESULT get_Finish(double* pVal) = 0;
    virtual HRESULT put_Finish(double newVal) = 0;
    virtual HRESULT get_Cycles(ICycles** pVal) = 0;
    virtual HRESULT get_Parameters(ITarnParameters** pVal) = 0;
    virtual HRESULT get_MaxFlatValue(double* pVal) = 0;
    virtual HRESULT get_MinFlatValue(double* pVal) = 0;
    virtual HRESULT get_MinValue(double* pVal) = 0;
    virtual HRESULT get_MaxValue(double* pVal) = 0;
    virtual HRESULT GetReferenceCrossPoints(ITarnPoints** pVal) = 0;
    virtual HRESULT get_ReferenceValue(enumRefType RefType, double* pVal) = 0;
    virtual HRESULT get_CalculateReferencesMethod(CalculateRefMethod* pVal) = 0;
    virtual HRESULT put_CalculateReferencesMethod(CalculateRefMethod newVal) = 0;
    virtual HRESULT get_ParameterValue(VARIANT Index, VARIANT Cycle, VARIANT* pVal) = 0;
    virtual HRESULT get_RMS(double* pVal) = 0;
    virtual HRESULT get_Mean(double* pVal) = 0;
    virtual HRESULT FindPoint(std::int32_t nIndex, PointType Type, enumRefType RefType, ITarnPoint* pStartPoint,
                              ITarnPoint** pVal) = 0;
    virtual HRESULT get_Cookie(LONG* pVal) = 0;
    virtual HRESULT put_Cookie(LONG newVal) = 0;
    virtual HRESULT get_Reference(enumRefType Type, double* pVal) = 0;
    virtual HRESULT put_Reference(enumRefType Type, double newVal) = 0;
    virtual HRESULT InvalidateCrossPoints() = 0;
};
QX_DECLARE_INTERFACE_ID(IRange, ITarnComBasic, IID_IRange);

struct IRanges : ITarnComCollection {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT get_Item(LONG Index, IRange** pVal) = 0;
    virtual HRESULT get_ActiveItem(IRange** pVal) = 0;
    virtual HRESULT Add(LONG lCookie, double Start, double Finish, IRange** pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(IRanges, ITarnComCollection, IID_IRanges);

// ---------------------------------------------------------------------------
// A parameter's text computed outside the buffer's object lock, for callers
// that keep the buffer's samples in place meanwhile (the program holds the
// channel buffer's shared lock). The range's inputs are taken under the
// lock, the measurement runs without it, and its results are kept by the
// range only when the inputs are still the same then; the text is always
// that of the inputs taken, and equals get_String's for them. A value the
// range already keeps is answered under the lock. `held` (may be null) is
// called with `context` between taking the inputs and measuring (tests).
// A parameter of another library is asked through get_String.
namespace bufcore {
BUFCORE_API HRESULT ParameterStringUnlocked(ITarnParameter* parameter, ParameterValue type, std::int32_t cycle,
                                            BSTR* text, void (*held)(void*) = nullptr, void* context = nullptr);
}  // namespace bufcore
