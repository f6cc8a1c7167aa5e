/*
 * Copies a stretch of one record into storage of its own and writes it back elsewhere, picking
 * samples by time so that the two sample periods may differ. CopyFrom fills m_desc, which the
 * other methods read; GetPasteLength converts the content to a destination count that a caller can
 * hand to PasteInto. Each lock is tried for a limited time, and a refusal ends the call with
 * E_FAIL or 0.
 */
#include "app/signals/cutpaste.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Works in 64 bits so that 32 bits needs no special case: 8 bits gives -128 .. 127, 32 bits the
// full range of the return type, so the final cast loses nothing.
std::int32_t QxClampCode(std::int64_t code, std::uint32_t bits)
{
    const std::uint32_t b = std::clamp<std::uint32_t>(bits, 1, 32);
    const std::int64_t top = (std::int64_t(1) << (b - 1)) - 1;
    const std::int64_t bottom = -(std::int64_t(1) << (b - 1));
    return static_cast<std::int32_t>(std::clamp(code, bottom, top));
}

namespace {

// Edits run on the user-interface thread: a lock a worker holds longer
// than this ends the operation with nothing changed.
constexpr std::chrono::milliseconds kEditLockWait = kQxGuiLockWait;

}  // namespace

QxCutPasteBuffer::QxCutPasteBuffer() = default;

QxCutPasteBuffer::~QxCutPasteBuffer() { StopWorker(); }

HRESULT QxCutPasteBuffer::CopyFrom(IDirectQuillscanBuffer* source, std::int32_t first, std::int32_t last,
                                   std::int32_t record)
{
    if (!source || last < first || first < 0 || record < 0)
        return E_FAIL;
    if (!Lock(kQxLockExclusive, kEditLockWait))
        return E_FAIL;
    // Releases on every return below. Guards unwind in reverse, so the source is unlocked before
    // this buffer.
    struct Own {
        QxCutPasteBuffer& b;
        ~Own() { b.Unlock(kQxLockExclusive); }
    } own{*this};
    QxBufferDescriptor src;
    if (!source->LockAndGetDescriptor(&src, kQxLockShared, kEditLockWait))
        return E_FAIL;
    struct Source {
        IDirectQuillscanBuffer* b;
        ~Source() { b->Unlock(kQxLockShared); }
    } held{source};
    // Positions count stored values, not sample times: 1000 samples of multiSampleCount 2 make
    // 2000 values, so `last` may reach 1999. A multiSampleCount of 0 counts as 1.
    const std::int64_t perRecord =
        std::int64_t(src.samplesPerRecord) * (src.multiSampleCount ? src.multiSampleCount : 1);
    if (!src.data || last >= perRecord || std::uint32_t(record) >= src.records)
        return E_FAIL;
    const std::int32_t count = last - first + 1;
    ITarnBuffer* object = GetBufferObject();
    if (!object || FAILED(object->put_Records(1)) || FAILED(object->put_Size(count)))
        return E_FAIL;
    // Fetched after the resize, so that the address belongs to storage of the new size.
    std::intptr_t base = 0;
    if (FAILED(object->get_BaseData(&base)) || !base)
        return E_FAIL;
    std::memcpy(reinterpret_cast<void*>(base), src.data + perRecord * record + first,
                static_cast<std::size_t>(count) * sizeof(std::int32_t));
    object->put_SampleBits(static_cast<LONG>(src.sampleBits));
    m_desc.data = reinterpret_cast<std::int32_t*>(base);
    m_desc.samplesPerRecord = count;
    m_desc.records = 1;
    // PasteInto counts time from the first copied sample, which needs the trigger index at 0.
    m_desc.triggerIndex = 0;
    m_desc.multiSampleCount = 1;
    m_desc.bytesPerSample = 4;
    m_desc.samplePeriod = src.samplePeriod;
    m_desc.sampleBits = src.sampleBits;
    m_desc.inputSpan = src.inputSpan;
    m_desc.scale = src.scale;
    m_desc.sampleOffset = src.sampleOffset;
    UpdateHasData();
    return S_OK;
}

std::int32_t QxCutPasteBuffer::GetLength()
{
    // The descriptor is a local copy, so its count stays usable after the unlock; the data pointer
    // is only tested for null.
    QxBufferDescriptor d;
    if (!LockAndGetDescriptor(&d, kQxLockShared, kEditLockWait))
        return 0;
    Unlock(kQxLockShared);
    return d.data ? std::max(d.samplesPerRecord, 0) : 0;
}

// Takes the two locks one after the other, never together. The quotient rounds down: 3 samples of
// 1000 ps fill one sample of 2000 ps, and a single one fills none. A lock not had in time also
// gives 0.
std::int32_t QxCutPasteBuffer::GetPasteLength(IDirectQuillscanBuffer* destination)
{
    if (!destination)
        return 0;
    QxBufferDescriptor own, dst;
    if (!LockAndGetDescriptor(&own, kQxLockShared, kEditLockWait))
        return 0;
    Unlock(kQxLockShared);
    if (!destination->LockAndGetDescriptor(&dst, kQxLockShared, kEditLockWait))
        return 0;
    destination->Unlock(kQxLockShared);
    if (!own.data || own.samplesPerRecord <= 0 || dst.samplePeriod <= 0 || own.samplePeriod <= 0)
        return 0;
    const __int128 span = __int128(own.samplesPerRecord) * own.samplePeriod / dst.samplePeriod;
    if (span > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(span);
}

HRESULT QxCutPasteBuffer::PasteInto(IDirectQuillscanBuffer* destination, std::int32_t first, std::int32_t count,
                                    std::int32_t record)
{
    if (!destination || first < 0 || count < 0 || record < 0)
        return E_FAIL;
    // This shared lock covers only the descriptor read; the caller's exclusive hold is what keeps
    // dst.data valid for the writes below.
    QxBufferDescriptor dst;
    if (!destination->LockAndGetDescriptor(&dst, kQxLockShared, kEditLockWait))
        return E_FAIL;
    destination->Unlock(kQxLockShared);
    const std::int64_t perRecord =
        std::int64_t(dst.samplesPerRecord) * (dst.multiSampleCount ? dst.multiSampleCount : 1);
    if (!dst.data || std::int64_t(first) + count > perRecord || std::uint32_t(record) >= dst.records)
        return E_FAIL;
    if (!Lock(kQxLockShared, kEditLockWait))
        return E_FAIL;
    struct Own {
        QxCutPasteBuffer& b;
        ~Own() { b.Unlock(kQxLockShared); }
    } own{*this};
    // Tested under the same shared lock as the loop, so CopyFrom cannot replace the content in
    // between.
    if (!m_desc.data || m_desc.samplesPerRecord <= 0)
        return E_FAIL;
    // The samples go in as they were cut or copied: a drag may have put
    // them beyond the resolution (the caller raises the destination's Scale
    // to cover them).
    std::int32_t* out = dst.data + perRecord * record + first;
    // Time starts at 0 for the first value written, wherever `first` lies: at a 500 ps destination
    // period, j = 3 asks for the sample at 1500 ps. A finer destination repeats samples, a coarser
    // one skips some. A count of 0 writes nothing and succeeds.
    for (std::int32_t j = 0; j < count; ++j)
        out[j] = m_desc.data[TimeToSampleIndex(std::int64_t(j) * dst.samplePeriod)];
    return S_OK;
}
