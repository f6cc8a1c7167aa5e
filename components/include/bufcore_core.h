// Interfaces of the signal-buffer library (Bufcore) shared by every client:
// the base interfaces, the buffer, the buffer and record collections, the
// global object, and every interface, class and type-library id of Bufcore
// and Spectro. Each id is defined once, here. The measurement and graphics
// interfaces are declared in bufcore_measure.h and bufcore_graphics.h with the
// ids below; ISpectro in fourier.h.
//
// Conventions: every member returns an HRESULT; "long" is int32_t; addresses
// are pointer-sized; texts are BSTRs (an [out] text is freed by the caller).
// No type information is served: GetTypeInfoCount answers 0 and
// Invoke/GetIDsOfNames E_NOTIMPL. The dispatch ids are kept as constants.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

class QPainter;

// Marks the signal-buffer library's own C++ classes and functions that its
// sibling code and tests use (the library is built with hidden symbols).
#define BUFCORE_API __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Type libraries.
inline constexpr GUID LIBID_Bufcore = qx::guid("1E523EA3-5712-11D2-9578-966404F3F75A");
inline constexpr GUID LIBID_SPECTROLib = qx::guid("714598C0-558A-11D2-9578-AF8C970BF555");

// Classes of Bufcore.
inline constexpr CLSID CLSID_TarnBuffer = qx::guid("1E523EB0-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_TarnGraphic = qx::guid("1E523EB2-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_Global = qx::guid("1E523ECC-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_TarnGraphics = qx::guid("1E523EBE-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_TarnBuffers = qx::guid("1E523EBC-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_TarnPoints = qx::guid("1E523ECA-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_TarnPoint = qx::guid("1E523EC8-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_TarnParameter = qx::guid("1E523EC0-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_TarnParameters = qx::guid("1E523EC2-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_Cycles = qx::guid("1E523EB6-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_Cycle = qx::guid("1E523EB4-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_Range = qx::guid("1E523EB8-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_Ranges = qx::guid("1E523EBA-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_Record = qx::guid("1E523EC4-5712-11D2-9578-966404F3F75A");
inline constexpr CLSID CLSID_Records = qx::guid("1E523EC6-5712-11D2-9578-966404F3F75A");
// Declared by the type library but neither registered nor creatable.
inline constexpr CLSID CLSID_TarnRenders = qx::guid("5924A321-559F-11D2-9578-FFB453332E55");
// Spectro's one class.
inline constexpr CLSID CLSID_Spectro = qx::guid("714598CD-558A-11D2-9578-AF8C970BF555");

// Interfaces of Bufcore (all dual).
inline constexpr IID IID_ITarnBuffer = qx::guid("1E523EAF-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ITarnGraphic = qx::guid("1E523EB1-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ICycle = qx::guid("1E523EB3-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ICycles = qx::guid("1E523EB5-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_IRange = qx::guid("1E523EB7-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_IRanges = qx::guid("1E523EB9-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ITarnBuffers = qx::guid("1E523EBB-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ITarnGraphics = qx::guid("1E523EBD-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ITarnParameter = qx::guid("1E523EBF-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ITarnParameters = qx::guid("1E523EC1-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_IRecord = qx::guid("1E523EC3-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_IRecords = qx::guid("1E523EC5-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ITarnPoint = qx::guid("1E523EC7-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ITarnPoints = qx::guid("1E523EC9-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_IGlobal = qx::guid("1E523ECB-5712-11D2-9578-966404F3F75A");
inline constexpr IID IID_ITarnRenders = qx::guid("1E523ECD-5712-11D2-9578-966404F3F75A");
// Base and event interfaces. Note the near-identical pairs:
// ITarnComCollection / ITarnComCollectionItem differ in the first byte,
// ITarnComCollectionItem / ITarnRender in the last.
inline constexpr IID IID_ITarnComBasic = qx::guid("4F770883-429F-11D2-9578-CAFD1B3B3044");
inline constexpr IID IID_ITarnComCollection = qx::guid("4F779453-429F-11D2-9578-CAFD1B3B3044");
inline constexpr IID IID_ITarnComCollectionItem = qx::guid("44779453-429F-11D2-9578-CAFD1B3B3044");
inline constexpr IID IID_ITarnRender = qx::guid("44779453-429F-11D2-9578-CAFD1B3B3054");
inline constexpr IID DIID__ITarnGraphicsEvents = qx::guid("565DB2E2-5E0E-11D2-81DD-006097053D74");
// Spectro.
inline constexpr IID IID_ISpectro = qx::guid("714598CC-558A-11D2-9578-AF8C970BF555");
// Not in the type library: the object lock of Bufcore's own buffers, for the
// spectrum library (see IBufferLock).
inline constexpr IID IID_IBufferLock = qx::guid("DFAA8670-9AB2-4266-9E7A-DCC2115CC5C4");

// Declares an interface's identity with one of the ids above.
#define QX_DECLARE_INTERFACE_ID(Iface, BaseIface, iidConstant) \
    template <>                                                \
    struct qx::interface_traits<Iface> {                       \
        static constexpr GUID iid = iidConstant;               \
        using base = BaseIface;                                \
    }

// ---------------------------------------------------------------------------
// Enumerations of the type library.
enum dataType : std::int32_t {
    dtBit = 1,
    dt3State = 2,
    dtInt8 = 8,
    dtInt12 = 12,
    dtInt16 = 16,
    dtInt20 = 20,
    dtInt24 = 24,
    dtInt28 = 28,
    dtInt32 = 32,
    dtInt64 = 64,
    dtInt128 = 128,
    dtFloat = 0xF000,
    dtDouble = 0xF100,
    dtPoints = 0xF200,
    dtCustom = 0xF300,
};

enum renderOpCode : std::int32_t {
    rgSrcInver = 0,
    rgMinMax = 1,
    rgMean = 2,
    rgOriginal = 3,
    rgDerivative = 4,
    rgSecondDerivative = 5,
    rgIntegral = 6,
    rgHistogram = 7,
    rgExtractLevel = 8,
    rgDots = 9,
};

// ---------------------------------------------------------------------------
// Dispatch ids.
namespace dispid {
inline constexpr DISPID Parent = 101;
inline constexpr DISPID Creator = 102;
inline constexpr DISPID Count = 103;
inline constexpr DISPID NewEnum = DISPID_NEWENUM;  // -4
inline constexpr DISPID Item = DISPID_VALUE;       // 0

namespace buffer {
inline constexpr DISPID Name = 0, Start = 1, Finish = 2, Min = 3, Max = 4, Type = 6, Comment = 7, Records = 8, Size = 9,
                        Resolution = 10, Step = 11, RenderGraphic = 12, SaveAs = 13, Save = 14, GetPicture = 15,
                        Render = 16, GetIndex = 17, Load = 18, BufferChanged = 20, DataID = 23, Ranges = 24, Data = 30,
                        CreateEmpty = 31, Color = 32, Draw = 33, CurrentRecord = 34, BaseData = 35, SampleBits = 36,
                        Scale = 37, ImpedCoupling = 38, DateTime = 39, TrigConfig = 40, GetBufferDescFromHeader = 41,
                        MultiSampleCount = 43, OutUnits = 50, InUnits = 51, Range = 58, Polarity = 59, TMB = 60,
                        TMBData = 61, TMBDataByteSize = 62, TimeStamp = 63, SaveWFPFile = 64, TMBEventCount = 65,
                        SaveOnlyWFPFile = 66, TimeStampInc = 67, TmbCounterBits = 68;
}  // namespace buffer
namespace buffers {
inline constexpr DISPID Item = 0, Clear = 2, Remove = 3, Add = 6;
}
namespace record {
inline constexpr DISPID Buffer = 100, Index = 9, IsFirst = 10, IsLast = 11, Next = 12, Previous = 13, Delete = 14,
                        Activate = 15, Start = 16, Finish = 17, Size = 18, Data = 19;
}
namespace records {
inline constexpr DISPID Buffer = 100, Item = 0, First = 1, Last = 2, ActiveItem = 3, ClearAll = 4;
}
namespace global {
inline constexpr DISPID LoadBuffer = 1, MathBuffer = 2, TarnBuffers = 3, CreateGraphic = 4, TimeToString = 5,
                        VoltToString = 6, FreqToString = 7, dBToString = 8, SmplToSring = 9, CreateBuffer = 10,
                        TarnRenders = 11;
}
}  // namespace dispid

// ---------------------------------------------------------------------------
// Interfaces declared elsewhere (bufcore_measure.h, bufcore_graphics.h).
struct IRange;
struct IRanges;
struct ITarnPoint;
struct ITarnPoints;
struct ICycle;
struct ICycles;
struct ITarnParameter;
struct ITarnParameters;
struct ITarnGraphic;
struct ITarnGraphics;
struct IPictureDisp;
struct ITarnRenders;

// The description of a buffer. In-process only (never written to a file): it
// takes its natural layout, with owning texts.
struct BufferDesc {
    OLE_COLOR Color = 0;
    qx::Bstr Name;
    qx::Bstr Comment;
    std::int32_t Records = 1;
    double Start = 0.0;
    double Finish = 0.0;
    std::int32_t Size = 0;
    double Min = 0.0;
    double Max = 0.0;
    double Scale = 1.0;
    double Resolution = 0.0;          // magnitude; the sign is kept in Polarity
    std::uint32_t ImpedCoupling = 0;  // bits 0-15 multiplier, 16 coupling, 17 50-ohm
    std::uint32_t DateTime = 0;       // two 16-bit words
    std::uint32_t TrigConfig = 0;     // 0-15 board type, 16-23 / 24-30 trigger settings, 31 flag
    std::int32_t SampleBits = 0;
    std::uint64_t DataByteCount = 0;  // committed bytes of the sample block
    void* Data = nullptr;             // record 0
    std::int32_t Type = 0;            // dataType
    std::int16_t MultiSampleCount = 1;
    std::int32_t TMB = 0;             // time stamps present (non-zero)
    std::uint32_t TMBEventCount = 0;  // number of time stamps
    void* TMBData = nullptr;          // 8 bytes per time stamp
    std::uint64_t TMBByteCount = 0;   // committed bytes of that block
    double TimeStampInc = 0.0;
    std::int32_t TmbCounterBits = 0;
};

// ---------------------------------------------------------------------------
// Base interfaces.
struct ITarnComBasic : IDispatch {
    virtual HRESULT get_Parent(IDispatch** pVal) = 0;
    // S_OK; writes nothing.
    virtual HRESULT get_Creator(LONG* pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnComBasic, IDispatch, IID_ITarnComBasic);

struct ITarnComCollection : ITarnComBasic {
    virtual HRESULT get_Count(LONG* pVal) = 0;
    // A snapshot enumerator (IEnumVARIANT) of VT_DISPATCH items.
    virtual HRESULT get__NewEnum(IUnknown** pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnComCollection, ITarnComBasic, IID_ITarnComCollection);

// No members.
struct ITarnComCollectionItem : ITarnComBasic {};
QX_DECLARE_INTERFACE_ID(ITarnComCollectionItem, ITarnComBasic, IID_ITarnComCollectionItem);

struct ITarnRender : ITarnComBasic {
    virtual HRESULT get_Name(BSTR* pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnRender, ITarnComBasic, IID_ITarnRender);

// ---------------------------------------------------------------------------
// The signal buffer.
struct ITarnBuffer : ITarnComBasic {
    virtual HRESULT get_Name(BSTR* pVal) = 0;
    virtual HRESULT put_Name(BSTR newVal) = 0;
    virtual HRESULT get_Start(double* pVal) = 0;
    virtual HRESULT put_Start(double newVal) = 0;
    virtual HRESULT get_Finish(double* pVal) = 0;
    virtual HRESULT put_Finish(double newVal) = 0;
    virtual HRESULT get_Min(double* pVal) = 0;
    virtual HRESULT put_Min(double newVal) = 0;
    virtual HRESULT get_Max(double* pVal) = 0;
    virtual HRESULT put_Max(double newVal) = 0;
    virtual HRESULT get_Type(LONG* pVal) = 0;
    virtual HRESULT put_Type(LONG newVal) = 0;
    virtual HRESULT get_Comment(BSTR* pVal) = 0;
    virtual HRESULT put_Comment(BSTR newVal) = 0;
    virtual HRESULT get_Records(LONG* pVal) = 0;
    virtual HRESULT put_Records(LONG newVal) = 0;
    virtual HRESULT get_Size(LONG* pVal) = 0;
    virtual HRESULT put_Size(LONG newVal) = 0;
    virtual HRESULT get_Resolution(LONG* pVal) = 0;
    virtual HRESULT put_Resolution(LONG newVal) = 0;
    virtual HRESULT get_Step(double* pVal) = 0;
    virtual HRESULT RenderGraphic(ITarnGraphic* pTarnGraphic) = 0;
    virtual HRESULT SaveAs(BSTR FileName) = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT GetPicture(LONG Width, LONG Height, double Left, double Right, double Top, double Bottom,
                               LONG OpCode, OLE_COLOR Color, IPictureDisp** pVal) = 0;
    virtual HRESULT Render(double StartSrc, double FinishSrc, LONG OpCode, ITarnBuffer* pDest) = 0;
    virtual HRESULT GetIndex(VARIANT Value, VARIANT* pVal) = 0;
    virtual HRESULT Load(BSTR FileName, LONG lStartRecord, LONG lRecords, LONG lPre, LONG lPost) = 0;
    virtual HRESULT BufferChanged() = 0;
    virtual HRESULT get_DataID(ULONG* pVal) = 0;
    virtual HRESULT get_Ranges(IRanges** pVal) = 0;
    // Address of record CurrentRecord.
    virtual HRESULT get_Data(std::intptr_t* pVal) = 0;
    virtual HRESULT CreateEmpty(LONG Type, LONG Size) = 0;
    virtual HRESULT get_Color(OLE_COLOR* pVal) = 0;
    virtual HRESULT put_Color(OLE_COLOR newVal) = 0;
    // Draws into the painter (the device context) at (x, y), Width x Height.
    virtual HRESULT Draw(QPainter* hdc, LONG x, LONG y, LONG Width, LONG Height, LONG bbPatchForPreview) = 0;
    virtual HRESULT get_CurrentRecord(LONG* pVal) = 0;
    virtual HRESULT put_CurrentRecord(LONG newVal) = 0;
    // Address of record 0.
    virtual HRESULT get_BaseData(std::intptr_t* pVal) = 0;
    virtual HRESULT get_SampleBits(LONG* pVal) = 0;
    virtual HRESULT put_SampleBits(LONG newVal) = 0;
    virtual HRESULT get_Scale(double* pVal) = 0;
    virtual HRESULT put_Scale(double newVal) = 0;
    virtual HRESULT get_ImpedCoupling(ULONG* pVal) = 0;
    virtual HRESULT put_ImpedCoupling(ULONG newVal) = 0;
    virtual HRESULT get_DateTime(ULONG* pVal) = 0;
    virtual HRESULT put_DateTime(ULONG newVal) = 0;
    virtual HRESULT get_TrigConfig(ULONG* pVal) = 0;
    virtual HRESULT put_TrigConfig(ULONG newVal) = 0;
    // Reads only the header of a signal file; fills *lpParam1 when not null.
    virtual HRESULT GetBufferDescFromHeader(BSTR bstrFileName, BufferDesc* lpParam1) = 0;
    virtual HRESULT get_MultiSampleCount(SHORT* pVal) = 0;
    virtual HRESULT put_MultiSampleCount(SHORT newVal) = 0;
    // Replaces *Units with a copy of the unit text; *pVal gets the factor.
    virtual HRESULT OutUnits(BSTR* Units, double* pVal) = 0;
    virtual HRESULT InUnits(BSTR Units, double newVal) = 0;
    virtual HRESULT get_Range(LONG Cookie, IRange** pRange) = 0;
    virtual HRESULT get_Polarity(LONG* pVal) = 0;
    virtual HRESULT put_Polarity(LONG newVal) = 0;
    virtual HRESULT get_TMB(LONG* pVal) = 0;
    virtual HRESULT put_TMB(LONG newVal) = 0;
    virtual HRESULT get_TMBData(std::intptr_t* pVal) = 0;
    virtual HRESULT get_TMBDataByteSize(ULONG* pVal) = 0;
    virtual HRESULT get_TimeStamp(LONG lIndex, ULONG* plLW, ULONG* plHW) = 0;
    virtual HRESULT get_SaveWFPFile(LONG* pVal) = 0;
    virtual HRESULT put_SaveWFPFile(LONG newVal) = 0;
    virtual HRESULT get_TMBEventCount(ULONG* pVal) = 0;
    virtual HRESULT put_TMBEventCount(ULONG newVal) = 0;
    virtual HRESULT get_SaveOnlyWFPFile(LONG* pVal) = 0;
    virtual HRESULT put_SaveOnlyWFPFile(LONG newVal) = 0;
    virtual HRESULT get_TimeStampInc(double* pVal) = 0;
    virtual HRESULT put_TimeStampInc(double newVal) = 0;
    virtual HRESULT get_TmbCounterBits(LONG* pVal) = 0;
    virtual HRESULT put_TmbCounterBits(LONG newVal) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnBuffer, ITarnComBasic, IID_ITarnBuffer);

// The buffer collection (stays empty: nothing adds to it).
struct ITarnBuffers : ITarnComCollection {
    virtual HRESULT get_Item(LONG Index, ITarnBuffer** pTarnBuffer) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT Remove(SHORT Index) = 0;
    virtual HRESULT Add(LONG Type, double Start, double Finish, double Min, double Max, LONG Size,
                        ITarnBuffer** pTarnBuffer) = 0;
};
QX_DECLARE_INTERFACE_ID(ITarnBuffers, ITarnComCollection, IID_ITarnBuffers);

struct IRecord : ITarnComBasic {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT get_Index(LONG* pVal) = 0;
    virtual HRESULT get_IsFirst(LONG* pVal) = 0;
    virtual HRESULT get_IsLast(LONG* pVal) = 0;
    // The following item in the collection.
    virtual HRESULT get_Next(IRecord** pVal) = 0;
    // The preceding item in the collection.
    virtual HRESULT get_Previous(IRecord** pVal) = 0;
    virtual HRESULT Delete() = 0;
    virtual HRESULT Activate() = 0;
    virtual HRESULT get_Start(double* pVal) = 0;
    virtual HRESULT get_Finish(double* pVal) = 0;
    virtual HRESULT get_Size(LONG* pVal) = 0;
    virtual HRESULT get_Data(std::intptr_t* pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(IRecord, ITarnComBasic, IID_IRecord);

struct IRecords : ITarnComCollection {
    virtual HRESULT get_Buffer(ITarnBuffer** pVal) = 0;
    virtual HRESULT get_Item(LONG Index, IRecord** ppRecord) = 0;
    virtual HRESULT get_First(IRecord** pVal) = 0;
    virtual HRESULT get_Last(IRecord** pVal) = 0;
    virtual HRESULT get_ActiveItem(IRecord** pVal) = 0;
    virtual HRESULT ClearAll() = 0;
};
QX_DECLARE_INTERFACE_ID(IRecords, ITarnComCollection, IID_IRecords);

// The library's application object. Like every interface of the library it
// begins with Parent and Creator.
struct IGlobal : ITarnComBasic {
    virtual HRESULT LoadBuffer(BSTR FileName, ITarnBuffer** pVal) = 0;
    virtual HRESULT MathBuffer(ITarnBuffer* pBuffer1, ITarnBuffer* pBuffer2, LONG MathOpCode) = 0;
    virtual HRESULT get_TarnBuffers(ITarnBuffers** pVal) = 0;
    virtual HRESULT CreateGraphic(LONG Width, LONG Height, double Left, double Right, double Top, double Bottom,
                                  ITarnBuffer* pTarnBuffer, LONG OpCode, ITarnGraphic** ppTarnGraphic) = 0;
    virtual HRESULT TimeToString(double Time, BSTR* pTimeString) = 0;
    virtual HRESULT VoltToString(double Volt, BSTR* pVoltString) = 0;
    virtual HRESULT FreqToString(double Freq, BSTR* pFreqString) = 0;
    virtual HRESULT dBToString(double dB, BSTR* pdbString) = 0;
    virtual HRESULT SmplToSring(LONG Smpl, BSTR* pSmplString) = 0;
    virtual HRESULT CreateBuffer(double Start, double Finish, double Min, double Max, LONG Type, LONG Size, BSTR Name,
                                 ITarnBuffer** ppNewTarnBuffer) = 0;
    virtual HRESULT get_TarnRenders(ITarnRenders** pVal) = 0;
};
QX_DECLARE_INTERFACE_ID(IGlobal, ITarnComBasic, IID_IGlobal);

// Declared by the type library; no class implements it.
struct ITarnRenders : ITarnComBasic {};
QX_DECLARE_INTERFACE_ID(ITarnRenders, ITarnComBasic, IID_ITarnRenders);

// The object lock of one of Bufcore's own buffers (a foreign buffer does not
// answer it). Every member of the buffer holds this lock for the whole call;
// a caller that works on the samples behind BaseData/Data holds it for as
// long as it uses that address, so that no other thread can resize, reload
// or free the block meanwhile. The lock is recursive: the holder may call
// the buffer's members. Several buffers are locked in one order (the
// spectrum object: source before result) and never while waiting on
// another thread.
struct IBufferLock : IUnknown {
    virtual HRESULT LockBuffer() = 0;
    virtual HRESULT UnlockBuffer() = 0;
};
QX_DECLARE_INTERFACE_ID(IBufferLock, IUnknown, IID_IBufferLock);

// ---------------------------------------------------------------------------
// Server entry points of the two libraries (each library's own, by namespace;
// each library also exports them under the plain C names, see
// platform/com/object.h).
namespace bufcore {
QX_COM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
QX_COM_API HRESULT DllCanUnloadNow();
QX_COM_API HRESULT DllRegisterServer();
QX_COM_API HRESULT DllUnregisterServer();
}  // namespace bufcore
namespace spectro {
QX_COM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
QX_COM_API HRESULT DllCanUnloadNow();
QX_COM_API HRESULT DllRegisterServer();
QX_COM_API HRESULT DllUnregisterServer();
}  // namespace spectro
