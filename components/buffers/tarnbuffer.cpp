/*
 * A COM buffer object that owns a block of samples and a block of time stamps, along with the
 * description of both. Property puts store their value under the object lock; those that change
 * the amount of memory then go through recommit or recommitTimeStamps, which size the block and
 * hand it to commitBlock. Both keep the pointer and byte count in desc_ in step with the block,
 * and the readers check against that count. The lock has to be recursive, since methods holding it
 * call others that take it again. Addresses given out hold only until the next change of size.
 */
#include "components/buffers/tarnbuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "components/buffers/bufnumeric.h"

namespace bufcore {

namespace {
constexpr OLE_COLOR kColorCycle[7] = {0x0000FFFF, 0x000000FF, 0x0000FF00, 0x00FFFF00,
                                      0x00FF8000, 0x00FF00FF, 0x000080FF};
std::atomic<std::uint32_t> gColorIndex{0};

constexpr std::uint64_t kBlockGranule = 4096;

// Size x Records x bytes x MultiSampleCount rounded up to 4096, in 64 bits;
// false when a factor is negative, the product overflows or passes the cap.
bool blockBytesFor(LONG size, LONG records, int bytes, SHORT msc, std::uint64_t& out)
{
    // Checked before the casts below, which would turn a negative factor into a huge one.
    if (size < 0 || records < 0 || msc < 0)
        return false;
    std::uint64_t b = 0;
    if (__builtin_mul_overflow(std::uint64_t(size), std::uint64_t(records), &b) ||
        __builtin_mul_overflow(b, std::uint64_t(bytes), &b) || __builtin_mul_overflow(b, std::uint64_t(msc), &b) ||
        b > kMaxBlockBytes)
        return false;
    // 5000 bytes become 8192, and 0 stays 0, which commitBlock takes as a request for no block.
    out = (b + kBlockGranule - 1) / kBlockGranule * kBlockGranule;
    return true;
}

// The steps shared by the sample and the time-stamp block: same size keeps
// the block; no block -> a new one; smaller than the reservation -> the same
// address, recommitted; larger -> a new block. Contents are not kept. On
// failure no block is left.
bool commitBlock(qx::PageBlock& block, std::uint64_t& capacity, std::uint64_t current, std::uint64_t bytes)
{
    // An empty block counts as success, so callers must expect a null data pointer after a true
    // result.
    if (bytes == 0) {
        block.release();
        capacity = 0;
        return true;
    }
    // The one path on which the old contents survive.
    if (block && bytes == current)
        return true;
    if (!block) {
        block = qx::PageBlock::allocate(bytes);
        capacity = block ? bytes : 0;
        return bool(block);
    }
    // Dropping all pages and committing the front again keeps the address. The capacity stays at
    // the full reservation, so a later growth below it can also stay in place.
    if (bytes < capacity) {
        if (block.decommit(0, block.size()) && block.commit(0, bytes))
            return true;
        block.release();  // never leak the reservation
        capacity = 0;
        return false;
    }
    // The old block goes first, so the two never take up memory together. The address may change.
    block.release();
    block = qx::PageBlock::allocate(bytes);
    capacity = block ? bytes : 0;
    return bool(block);
}
}  // namespace

// The counter is shared by all buffers, so the eighth one gets the first colour again. Relaxed
// order is enough because nothing else depends on the number.
OLE_COLOR TarnBuffer::nextColor() { return kColorCycle[gColorIndex.fetch_add(1, std::memory_order_relaxed) % 7]; }

// No memory is committed here; the sample block comes with the first call that reaches recommit.
TarnBuffer::TarnBuffer()
    : propertyNotify_(static_cast<IConnectionPointContainer*>(this), qx::uuid_of<IPropertyNotifySink>())
{
    desc_.Color = nextColor();
    desc_.Records = 1;
    desc_.Scale = 1.0;
    desc_.TrigConfig = 0x000E8002;
    desc_.SampleBits = 12;
    desc_.Type = 0;
    desc_.MultiSampleCount = 1;
    desc_.TMB = 0;
    desc_.TMBEventCount = 1;
    // Resolution and Polarity are not given by any put yet: 0 and 1.
    desc_.Resolution = 0.0;
    polarity_ = 1;
    unitText_ = qx::Bstr(u"V");
}

TarnBuffer::~TarnBuffer() { releaseFeatures(); }

// Clears the pointers and counts in desc_ together with the blocks, so that no stale address stays
// in the description.
void TarnBuffer::releaseFeatures()
{
    auto g = lockObject();
    measureState_.reset();
    renderState_.reset();
    freeSamples();
    tmbBlock_.release();
    tmbCapacity_ = 0;
    desc_.TMBData = nullptr;
    desc_.TMBByteCount = 0;
}

// Gets from any interface of the object to the implementation behind it; null when the object is
// of another class and does not answer the private IID.
TarnBuffer* TarnBuffer::fromInterface(IUnknown* p)
{
    if (!p)
        return nullptr;
    void* impl = nullptr;
    if (FAILED(p->QueryInterface(IID_TarnBufferImpl, &impl)) || !impl)
        return nullptr;
    // The pointer has to go back through ITarnBuffer, the type queryExtra stored. A direct cast
    // from void* could miss the base-class offset.
    auto* tb = static_cast<TarnBuffer*>(static_cast<ITarnBuffer*>(impl));
    // Drops the reference QueryInterface added, so the result is borrowed and lives only as long
    // as the caller's own reference.
    tb->Release();
    return tb;
}

// Returns with the lock still held, unlike the scoped guards elsewhere, so each call needs a
// matching UnlockBuffer.
HRESULT TarnBuffer::LockBuffer()
{
    lockPtr()->lock();
    return S_OK;
}

HRESULT TarnBuffer::UnlockBuffer()
{
    lockPtr()->unlock();
    return S_OK;
}

bool TarnBuffer::queryExtra(REFIID iid, void** ppv)
{
    if (iid == IID_TarnBufferImpl) {
        *ppv = static_cast<ITarnBuffer*>(this);
        return true;
    }
    return false;
}

// The exact size of one record, without the rounding of the block: 1000 samples of 16 bits are
// 2000 bytes, though a block for them takes 4096.
std::uint64_t TarnBuffer::recordBytes() const
{
    if (desc_.Size <= 0 || desc_.MultiSampleCount <= 0)
        return 0;
    return std::uint64_t(desc_.Size) * std::uint64_t(numeric::sampleBytes(desc_.Type)) *
           std::uint64_t(desc_.MultiSampleCount);
}

// Records lie back to back, so the address is record x recordBytes. The limit is the rounded block
// size, so the caller keeps record below Records, as get_Data does through currentRecord_.
void* TarnBuffer::recordData(LONG record) const
{
    if (!block_ || record < 0)
        return nullptr;
    std::uint64_t rb = recordBytes();
    std::uint64_t offset = std::uint64_t(record) * rb;
    if (offset + rb > desc_.DataByteCount)
        return nullptr;
    return static_cast<char*>(block_.data()) + offset;
}

// Leaves Size, Type and Records alone: the description can name samples while no block exists.
void TarnBuffer::freeSamples()
{
    block_.release();
    capacity_ = 0;
    desc_.Data = nullptr;
    desc_.DataByteCount = 0;
}

// Brings the sample block in line with newSize and the Type, Records and MultiSampleCount already
// in desc_. Setters therefore store their value first and call this last.
HRESULT TarnBuffer::recommit(LONG newSize)
{
    auto g = lockObject();
    // A negative size is a rejected value: nothing changes.
    if (newSize < 0)
        return E_FAIL;
    std::uint64_t bytes = 0;
    if (!blockBytesFor(newSize, desc_.Records, numeric::sampleBytes(desc_.Type), desc_.MultiSampleCount, bytes)) {
        // Too large to address: refused, and no block is left.
        desc_.Size = newSize;
        freeSamples();
        return E_OUTOFMEMORY;
    }
    desc_.Size = newSize;
    // The old DataByteCount is passed as the current size, so it must not be updated before this
    // call.
    bool ok = commitBlock(block_, capacity_, desc_.DataByteCount, bytes);
    if (!ok) {
        freeSamples();
        return E_OUTOFMEMORY;
    }
    // With zero bytes the block is empty, and the result is a null pointer, a count of 0 and S_OK.
    desc_.Data = block_.data();
    desc_.DataByteCount = block_ ? bytes : 0;
    return S_OK;
}

HRESULT TarnBuffer::recommitTimeStamps(std::uint32_t count)
{
    auto g = lockObject();
    std::uint64_t bytes = std::uint64_t(count) * 8;  // exact, not rounded
    if (bytes > kMaxBlockBytes) {
        // Matches what commitBlock does on failure: no block is left and the description shows
        // none.
        tmbBlock_.release();
        tmbCapacity_ = 0;
        desc_.TMBData = nullptr;
        desc_.TMBByteCount = 0;
        return E_OUTOFMEMORY;
    }
    if (!commitBlock(tmbBlock_, tmbCapacity_, desc_.TMBByteCount, bytes)) {
        desc_.TMBData = nullptr;
        desc_.TMBByteCount = 0;
        return E_OUTOFMEMORY;
    }
    // The count is exact, so 100 stamps give 800 bytes and get_TimeStamp can use it as a strict
    // limit.
    desc_.TMBData = tmbBlock_.data();
    desc_.TMBByteCount = tmbBlock_ ? bytes : 0;
    return S_OK;
}

// Sets the fields directly instead of through the puts, which would recommit for half-set values
// and run the start and finish hooks.
HRESULT TarnBuffer::initWithValues(double start, double finish, double min, double max, LONG type, LONG size, BSTR name)
{
    auto g = lockObject();
    desc_.Start = start;
    desc_.Finish = finish;
    desc_.Min = min;
    desc_.Max = max;
    currentRecord_ = 0;
    desc_.Type = type;
    desc_.Records = 1;
    desc_.Name = qx::Bstr::copyOf(name);
    // Without this, a block of the same size would be kept along with its old samples. It also
    // means that a rejected negative size leaves the buffer without a block.
    freeSamples();
    return recommit(size);
}

// ---------------------------------------------------------------------------
// Properties.
#define QX_GET(member, expr)   \
    HRESULT TarnBuffer::member \
    {                          \
        if (!pVal)             \
            return E_POINTER;  \
        auto g = lockObject(); \
        *pVal = (expr);        \
        return S_OK;           \
    }
// The value is taken as it comes; puts that need a range check or a new block are written out in
// full below.
#define QX_PUT(member, stmt)   \
    HRESULT TarnBuffer::member \
    {                          \
        auto g = lockObject(); \
        stmt;                  \
        return S_OK;           \
    }

HRESULT TarnBuffer::get_Name(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    // The caller gets its own copy and frees it, so a later put_Name cannot pull the string away.
    auto g = lockObject();
    *pVal = desc_.Name.copy();
    return S_OK;
}
QX_PUT(put_Name(BSTR newVal), desc_.Name = qx::Bstr::copyOf(newVal))
HRESULT TarnBuffer::get_Comment(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    *pVal = desc_.Comment.copy();
    return S_OK;
}
QX_PUT(put_Comment(BSTR newVal), desc_.Comment = qx::Bstr::copyOf(newVal))

QX_GET(get_Start(double* pVal), desc_.Start)
HRESULT TarnBuffer::put_Start(double newVal)
{
    auto g = lockObject();
    desc_.Start = newVal;
    // The value is already stored when the hook runs, and the hook's result becomes the result of
    // the put.
    return onStartChanged(newVal);
}
QX_GET(get_Finish(double* pVal), desc_.Finish)
HRESULT TarnBuffer::put_Finish(double newVal)
{
    auto g = lockObject();
    desc_.Finish = newVal;
    return onFinishChanged(newVal);
}
QX_GET(get_Min(double* pVal), desc_.Min)
QX_PUT(put_Min(double newVal), desc_.Min = newVal)
QX_GET(get_Max(double* pVal), desc_.Max)
QX_PUT(put_Max(double newVal), desc_.Max = newVal)

QX_GET(get_Type(LONG* pVal), desc_.Type)
HRESULT TarnBuffer::put_Type(LONG newVal)
{
    auto g = lockObject();
    // Stored first because recommit reads it for the sample width. It stays set even when the
    // recommit fails.
    desc_.Type = newVal;
    return recommit(desc_.Size);
}

QX_GET(get_Records(LONG* pVal), desc_.Records)
HRESULT TarnBuffer::put_Records(LONG newVal)
{
    auto g = lockObject();
    if (newVal < 1)
        return E_FAIL;  // a buffer has at least one record
    desc_.Records = newVal;
    // Keeps currentRecord_ below Records: with record 4 selected, a cut to 3 records selects
    // record 2.
    if (currentRecord_ >= newVal)
        currentRecord_ = newVal - 1;
    return recommit(desc_.Size);
}

QX_GET(get_Size(LONG* pVal), desc_.Size)
HRESULT TarnBuffer::put_Size(LONG newVal) { return recommit(newVal); }

// Returns the magnitude; the sign given to put_Resolution is found in Polarity.
QX_GET(get_Resolution(LONG* pVal), numeric::clampToInt32(desc_.Resolution))
HRESULT TarnBuffer::put_Resolution(LONG newVal)
{
    auto g = lockObject();
    if (newVal < 0) {
        // Converted before the negation, so -2147483648 becomes 2147483648.0 instead of
        // overflowing; the getter then clamps it to 2147483647.
        desc_.Resolution = -double(newVal);
        polarity_ = 0;
    } else {
        desc_.Resolution = double(newVal);
        polarity_ = 1;
    }
    return S_OK;
}

QX_GET(get_Step(double* pVal), (desc_.Finish - desc_.Start) / double(desc_.Size))

HRESULT TarnBuffer::GetIndex(VARIANT Value, VARIANT* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    // Only initialises: whatever the caller's variant held before is not freed.
    VariantInit(pVal);
    double t = 0.0;
    // The type of Value picks the direction: a floating value is a time and yields an index as
    // VT_I4, an integer is an index and yields a time as VT_R8.
    switch (Value.vt) {
        case VT_R4:
        case VT_R8: {
            t = Value.vt == VT_R4 ? double(Value.fltVal) : Value.dblVal;
            pVal->vt = VT_I4;
            pVal->lVal = numeric::clampToInt32(double(numeric::timeToIndex(t, desc_.Size, desc_.Start, desc_.Finish)));
            return S_OK;
        }
        case VT_I2:
        case VT_I4:
        case VT_UI1: {
            double i = Value.vt == VT_I2 ? Value.iVal : Value.vt == VT_I4 ? Value.lVal : Value.bVal;
            pVal->vt = VT_R8;
            pVal->dblVal = numeric::indexToTime(i, desc_.Size, desc_.Start, desc_.Finish);
            return S_OK;
        }
        // Other types are no error: they yield the time 0.0 with S_OK.
        default:
            pVal->vt = VT_R8;
            pVal->dblVal = 0.0;
            return S_OK;
    }
}

HRESULT TarnBuffer::BufferChanged()
{
    // Takes no lock. The release half pairs with the acquire load in get_DataID, so a reader that
    // sees the new ID also sees the samples written before this call.
    dataId_.fetch_add(1, std::memory_order_acq_rel);
    return S_OK;
}

HRESULT TarnBuffer::get_DataID(ULONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = dataId_.load(std::memory_order_acquire);
    return S_OK;
}

HRESULT TarnBuffer::get_Data(std::intptr_t* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    // The address is that of the selected record, while get_BaseData gives the start of the block
    // whatever record is selected.
    void* p = recordData(currentRecord_);
    *pVal = reinterpret_cast<std::intptr_t>(p);
    return p ? S_OK : E_FAIL;
}

HRESULT TarnBuffer::get_BaseData(std::intptr_t* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    *pVal = reinterpret_cast<std::intptr_t>(block_.data());
    return block_ ? S_OK : E_FAIL;
}

// Holds the lock over both steps so that no other thread sees the new type with the old size. The
// first step already commits for the old size and can fail on it; Records and the selected record
// stay as they are.
HRESULT TarnBuffer::CreateEmpty(LONG Type, LONG Size)
{
    auto g = lockObject();
    if (FAILED(put_Type(Type)))
        return E_FAIL;
    return put_Size(Size);
}

QX_GET(get_Color(OLE_COLOR* pVal), desc_.Color)
QX_PUT(put_Color(OLE_COLOR newVal), desc_.Color = newVal)

QX_GET(get_CurrentRecord(LONG* pVal), currentRecord_)
HRESULT TarnBuffer::put_CurrentRecord(LONG newVal)
{
    auto g = lockObject();
    // Keeps the selection within 0 to Records - 1, the range get_Data relies on.
    if (newVal < 0 || newVal >= desc_.Records)
        return E_FAIL;
    currentRecord_ = newVal;
    return S_OK;
}

QX_GET(get_SampleBits(LONG* pVal), desc_.SampleBits)
HRESULT TarnBuffer::put_SampleBits(LONG newVal)
{
    auto g = lockObject();
    // The type code is the upper limit, so Type has to be set first: type 12 takes 12 bits and
    // refuses 13, and a new buffer with type 0 refuses both.
    if (newVal > desc_.Type)
        return E_FAIL;
    desc_.SampleBits = newVal;
    return S_OK;
}

QX_GET(get_Scale(double* pVal), desc_.Scale)
QX_PUT(put_Scale(double newVal), desc_.Scale = newVal)
QX_GET(get_ImpedCoupling(ULONG* pVal), desc_.ImpedCoupling)
QX_PUT(put_ImpedCoupling(ULONG newVal), desc_.ImpedCoupling = newVal)
QX_GET(get_DateTime(ULONG* pVal), desc_.DateTime)
QX_PUT(put_DateTime(ULONG newVal), desc_.DateTime = newVal)
QX_GET(get_TrigConfig(ULONG* pVal), desc_.TrigConfig)
QX_PUT(put_TrigConfig(ULONG newVal), desc_.TrigConfig = newVal)

QX_GET(get_MultiSampleCount(SHORT* pVal), desc_.MultiSampleCount)
HRESULT TarnBuffer::put_MultiSampleCount(SHORT newVal)
{
    auto g = lockObject();
    // Zero is accepted and empties the block, since the byte count becomes 0.
    if (newVal < 0)
        return E_FAIL;
    desc_.MultiSampleCount = newVal;
    return recommit(desc_.Size);
}

HRESULT TarnBuffer::OutUnits(BSTR* Units, double* pVal)
{
    if (!Units || !pVal)
        return E_POINTER;
    auto g = lockObject();
    // Units is an in-out string: the caller's old one is freed before it is replaced, so it must
    // be null or a valid BSTR, never an uninitialised pointer.
    SysFreeString(*Units);
    *Units = unitText_.copy();
    *pVal = unitFactor_;
    return S_OK;
}

HRESULT TarnBuffer::InUnits(BSTR Units, double newVal)
{
    auto g = lockObject();
    // Only the label and factor change; samples, Min and Max are not rescaled.
    unitText_ = qx::Bstr::copyOf(Units);
    unitFactor_ = newVal;
    return S_OK;
}

QX_GET(get_Polarity(LONG* pVal), polarity_)
QX_PUT(put_Polarity(LONG newVal), polarity_ = newVal)
QX_GET(get_TMB(LONG* pVal), desc_.TMB)
QX_PUT(put_TMB(LONG newVal), desc_.TMB = newVal)

HRESULT TarnBuffer::get_TMBData(std::intptr_t* pVal)
{
    if (!pVal)
        return E_POINTER;
    auto g = lockObject();
    *pVal = reinterpret_cast<std::intptr_t>(tmbBlock_.data());
    return tmbBlock_ ? S_OK : E_FAIL;
}

HRESULT TarnBuffer::get_TMBDataByteSize(ULONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    // The count is 64-bit inside, so a larger block reports 0xFFFFFFFF instead of a wrapped, small
    // number.
    auto g = lockObject();
    *pVal = static_cast<ULONG>(std::min<std::uint64_t>(desc_.TMBByteCount, 0xFFFFFFFFu));
    return S_OK;
}

HRESULT TarnBuffer::get_TimeStamp(LONG lIndex, ULONG* plLW, ULONG* plHW)
{
    if (!plLW || !plHW)
        return E_POINTER;
    auto g = lockObject();
    if (!tmbBlock_)
        return E_FAIL;
    // A negative index turns into a large one and fails the next test: -1 becomes 4294967295,
    // which no count exceeds.
    std::uint32_t index = static_cast<std::uint32_t>(lIndex);
    if (index >= desc_.TMBEventCount)
        return E_FAIL;
    // The count may have grown without a re-commit: check the block too.
    if (std::uint64_t(index) * 8 + 8 > desc_.TMBByteCount)
        return E_FAIL;
    std::uint64_t stamp;
    // Each stamp is eight bytes, split into halves for the caller: 0x0000000100000002 gives 2 in
    // plLW and 1 in plHW.
    std::memcpy(&stamp, static_cast<const char*>(tmbBlock_.data()) + std::uint64_t(index) * 8, 8);
    *plLW = static_cast<ULONG>(stamp & 0xFFFFFFFFu);
    *plHW = static_cast<ULONG>(stamp >> 32);
    return S_OK;
}

QX_GET(get_SaveWFPFile(LONG* pVal), saveWfpFile_)
QX_PUT(put_SaveWFPFile(LONG newVal), saveWfpFile_ = newVal)
QX_GET(get_SaveOnlyWFPFile(LONG* pVal), saveOnlyWfpFile_)
QX_PUT(put_SaveOnlyWFPFile(LONG newVal), saveOnlyWfpFile_ = newVal)

QX_GET(get_TMBEventCount(ULONG* pVal), desc_.TMBEventCount)
HRESULT TarnBuffer::put_TMBEventCount(ULONG newVal)
{
    auto g = lockObject();
    desc_.TMBEventCount = newVal;
    // With TMB at 0 the count is kept but nothing is committed, which S_FALSE tells the caller.
    // put_TMB commits nothing either, so set TMB first and the count after it.
    if (desc_.TMB == 0)
        return S_FALSE;
    return recommitTimeStamps(newVal);
}

QX_GET(get_TimeStampInc(double* pVal), desc_.TimeStampInc)
QX_PUT(put_TimeStampInc(double newVal), desc_.TimeStampInc = newVal)
QX_GET(get_TmbCounterBits(LONG* pVal), desc_.TmbCounterBits)
QX_PUT(put_TmbCounterBits(LONG newVal), desc_.TmbCounterBits = newVal)

// ---------------------------------------------------------------------------
HRESULT TarnBuffer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    return qx::enumConnectionPoints({&propertyNotify_}, ppEnum);
}

HRESULT TarnBuffer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    // The list must match the one in EnumConnectionPoints, so that each point a client can
    // enumerate can also be found by its IID.
    return qx::findConnectionPoint({&propertyNotify_}, riid, ppCP);
}

QX_COM_CLASS(TarnBuffer, CLSID_TarnBuffer, "Bufcore.TarnBuffer.1", "TarnBuffer Class")

}  // namespace bufcore
