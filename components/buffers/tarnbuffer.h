// TarnBuffer: the signal buffer. One page-committed block of samples (records
// back to back), its description, optional time stamps, a data version, and
// the range collection on which measurements hang.
//
// The members are spread over several files by feature:
//   tarnbuffer.cpp          properties, sample memory, time stamps, GetIndex
//   tarnbuffer_file.cpp     Load, SaveAs, Save, GetBufferDescFromHeader
//   tarnbuffer_measure.cpp  Ranges, get_Range, the cookie-0 range hooks
//   tarnbuffer_render.cpp   RenderGraphic, GetPicture, Render, Draw
// The measurement and rendering features keep their own state behind an
// opaque slot (MeasureState, RenderState) whose deleter is defined in its file.
//
// Lock rule: every member holds lockObject() for the whole call (recursive,
// so members may call each other). The reference count and DataID are
// atomic. Never call out of the library or wait on another thread under it.
#pragma once

#include <atomic>
#include <memory>

#include "components/buffers/framework.h"
#include "platform/com/connpoint.h"
#include "platform/memory/pages.h"

namespace bufcore {

struct MeasureState;
struct RenderState;
struct MeasureStateDeleter {
    void operator()(MeasureState*) const;
};
struct RenderStateDeleter {
    void operator()(RenderState*) const;
};

// Largest sample or time-stamp block a buffer commits (bytes).
inline constexpr std::uint64_t kMaxBlockBytes = std::uint64_t(1) << 36;

class BUFCORE_API TarnBuffer final
    : public ItemObject<TarnBuffer, ITarnBuffer, IConnectionPointContainer, IBufferLock> {
public:
    TarnBuffer();
    ~TarnBuffer() override;

    // The library's own buffer behind an interface; null for a foreign one.
    static TarnBuffer* fromInterface(IUnknown* p);

    // Creation with values (IGlobal::CreateBuffer): S_OK or E_OUTOFMEMORY
    // (E_FAIL for a negative size, which leaves Size 0).
    HRESULT initWithValues(double start, double finish, double min, double max, LONG type, LONG size, BSTR name);

    // --- ITarnBuffer -------------------------------------------------------
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_Start(double* pVal) override;
    HRESULT put_Start(double newVal) override;
    HRESULT get_Finish(double* pVal) override;
    HRESULT put_Finish(double newVal) override;
    HRESULT get_Min(double* pVal) override;
    HRESULT put_Min(double newVal) override;
    HRESULT get_Max(double* pVal) override;
    HRESULT put_Max(double newVal) override;
    HRESULT get_Type(LONG* pVal) override;
    HRESULT put_Type(LONG newVal) override;
    HRESULT get_Comment(BSTR* pVal) override;
    HRESULT put_Comment(BSTR newVal) override;
    HRESULT get_Records(LONG* pVal) override;
    HRESULT put_Records(LONG newVal) override;
    HRESULT get_Size(LONG* pVal) override;
    HRESULT put_Size(LONG newVal) override;
    HRESULT get_Resolution(LONG* pVal) override;
    HRESULT put_Resolution(LONG newVal) override;
    HRESULT get_Step(double* pVal) override;
    HRESULT RenderGraphic(ITarnGraphic* pTarnGraphic) override;  // render
    HRESULT SaveAs(BSTR FileName) override;                      // file
    HRESULT Save() override;                                     // file
    HRESULT GetPicture(LONG Width, LONG Height, double Left, double Right, double Top, double Bottom, LONG OpCode,
                       OLE_COLOR Color, IPictureDisp** pVal) override;                            // render
    HRESULT Render(double StartSrc, double FinishSrc, LONG OpCode, ITarnBuffer* pDest) override;  // render
    HRESULT GetIndex(VARIANT Value, VARIANT* pVal) override;
    HRESULT Load(BSTR FileName, LONG lStartRecord, LONG lRecords, LONG lPre, LONG lPost) override;  // file
    HRESULT BufferChanged() override;
    HRESULT get_DataID(ULONG* pVal) override;
    HRESULT get_Ranges(IRanges** pVal) override;  // measure
    HRESULT get_Data(std::intptr_t* pVal) override;
    HRESULT CreateEmpty(LONG Type, LONG Size) override;
    HRESULT get_Color(OLE_COLOR* pVal) override;
    HRESULT put_Color(OLE_COLOR newVal) override;
    HRESULT Draw(QPainter* hdc, LONG x, LONG y, LONG Width, LONG Height,
                 LONG bbPatchForPreview) override;  // render
    HRESULT get_CurrentRecord(LONG* pVal) override;
    HRESULT put_CurrentRecord(LONG newVal) override;
    HRESULT get_BaseData(std::intptr_t* pVal) override;
    HRESULT get_SampleBits(LONG* pVal) override;
    HRESULT put_SampleBits(LONG newVal) override;
    HRESULT get_Scale(double* pVal) override;
    HRESULT put_Scale(double newVal) override;
    HRESULT get_ImpedCoupling(ULONG* pVal) override;
    HRESULT put_ImpedCoupling(ULONG newVal) override;
    HRESULT get_DateTime(ULONG* pVal) override;
    HRESULT put_DateTime(ULONG newVal) override;
    HRESULT get_TrigConfig(ULONG* pVal) override;
    HRESULT put_TrigConfig(ULONG newVal) override;
    HRESULT GetBufferDescFromHeader(BSTR bstrFileName, BufferDesc* lpParam1) override;  // file
    HRESULT get_MultiSampleCount(SHORT* pVal) override;
    HRESULT put_MultiSampleCount(SHORT newVal) override;
    HRESULT OutUnits(BSTR* Units, double* pVal) override;
    HRESULT InUnits(BSTR Units, double newVal) override;
    HRESULT get_Range(LONG Cookie, IRange** pRange) override;  // measure
    HRESULT get_Polarity(LONG* pVal) override;
    HRESULT put_Polarity(LONG newVal) override;
    HRESULT get_TMB(LONG* pVal) override;
    HRESULT put_TMB(LONG newVal) override;
    HRESULT get_TMBData(std::intptr_t* pVal) override;
    HRESULT get_TMBDataByteSize(ULONG* pVal) override;
    HRESULT get_TimeStamp(LONG lIndex, ULONG* plLW, ULONG* plHW) override;
    HRESULT get_SaveWFPFile(LONG* pVal) override;
    HRESULT put_SaveWFPFile(LONG newVal) override;
    HRESULT get_TMBEventCount(ULONG* pVal) override;
    HRESULT put_TMBEventCount(ULONG newVal) override;
    HRESULT get_SaveOnlyWFPFile(LONG* pVal) override;
    HRESULT put_SaveOnlyWFPFile(LONG newVal) override;
    HRESULT get_TimeStampInc(double* pVal) override;
    HRESULT put_TimeStampInc(double newVal) override;
    HRESULT get_TmbCounterBits(LONG* pVal) override;
    HRESULT put_TmbCounterBits(LONG newVal) override;

    // --- IConnectionPointContainer (one point: IPropertyNotifySink) --------
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // --- IBufferLock: lockObject() for callers in other libraries ----------
    HRESULT LockBuffer() override;
    HRESULT UnlockBuffer() override;

    // IDataObject is not offered; the internal identity is.
    bool queryExtra(REFIID iid, void** ppv);

    // --- Internal access for the library's own code (hold lockObject()) ----
    // The description block. Data, DataByteCount, TMBData and TMBByteCount
    // mirror the committed blocks: change them only through the members below.
    BufferDesc& desc() { return desc_; }
    const BufferDesc& desc() const { return desc_; }

    // Bytes of one record: Size x bytes per sample x MultiSampleCount.
    std::uint64_t recordBytes() const;
    // Start of record `record` (0-based), or null when there is no block or
    // the record lies outside it.
    void* recordData(LONG record) const;
    void* currentRecordData() const { return recordData(currentRecord_); }
    void* sampleBlock() const { return block_.data(); }
    std::uint64_t sampleBlockBytes() const { return desc_.DataByteCount; }
    std::uint64_t capacity() const { return capacity_; }
    // The re-commit algorithm for a new Size (with the current Type, Records
    // and MultiSampleCount); S_OK, or E_OUTOFMEMORY leaving no block; a
    // negative size is refused with E_FAIL and changes nothing.
    HRESULT recommit(LONG newSize);
    // Drops the sample block (Size, Records and the rest unchanged).
    void freeSamples();

    LONG currentRecord() const { return currentRecord_; }
    // Sets CurrentRecord without the range check (the file reader).
    void setCurrentRecord(LONG r) { currentRecord_ = r; }
    LONG polarity() const { return polarity_; }
    void setPolarity(LONG p) { polarity_ = p; }
    std::uint32_t dataId() const { return dataId_.load(std::memory_order_acquire); }

    const qx::Bstr& unitText() const { return unitText_; }
    double unitFactor() const { return unitFactor_; }
    LONG saveWfpFile() const { return saveWfpFile_; }
    LONG saveOnlyWfpFile() const { return saveOnlyWfpFile_; }
    // The name given to the last successful Load.
    qx::Bstr& fileName() { return fileName_; }

    // Time stamps: the committed block (null when none).
    void* timeStamps() const { return tmbBlock_.data(); }
    // Re-commits the time-stamp block for `count` stamps (contents not kept).
    HRESULT recommitTimeStamps(std::uint32_t count);

    // Feature state slots, created by their feature on first use.
    std::unique_ptr<MeasureState, MeasureStateDeleter>& measureState() { return measureState_; }
    std::unique_ptr<RenderState, RenderStateDeleter>& renderState() { return renderState_; }

    // The colour the next new buffer takes (process-wide cycle of 7).
    static OLE_COLOR nextColor();

private:
    // Hooks of the measurement feature (tarnbuffer_measure.cpp): the buffer's
    // Start or Finish changed; the cookie-0 range follows.
    HRESULT onStartChanged(double start);
    HRESULT onFinishChanged(double finish);
    // Detaches what the features hold before the buffer goes away.
    void releaseFeatures();

    BufferDesc desc_;
    std::atomic<std::uint32_t> dataId_{0};
    LONG currentRecord_ = 0;
    std::uint64_t capacity_ = 0;
    qx::PageBlock block_;
    qx::PageBlock tmbBlock_;
    std::uint64_t tmbCapacity_ = 0;
    qx::Bstr unitText_;
    double unitFactor_ = 1.0;
    LONG polarity_ = 1;
    LONG saveWfpFile_ = 0;
    LONG saveOnlyWfpFile_ = 0;
    qx::Bstr fileName_;
    qx::ConnectionPoint propertyNotify_;

    std::unique_ptr<MeasureState, MeasureStateDeleter> measureState_;
    std::unique_ptr<RenderState, RenderStateDeleter> renderState_;
};

}  // namespace bufcore
