/*
 * Edits a channel buffer's samples in three stages: geometry and samples are read, the
 * signal-buffer object is resized together with its Finish, and the samples are written through a
 * newly fetched data pointer. Cut and Paste first ask CanResize under a short shared lock, then
 * take the exclusive lock and check the geometry again, because the buffer may change between the
 * two. The QxChannel versions pass the channel's buffer on and answer Nothing without one. The
 * marker shifts work on sets alone and touch no buffer.
 */
#include "app/model/freehandedit.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "app/model/channel.h"
#include "app/signals/cutpaste.h"

namespace {

// Edits run on the user-interface thread: a lock a worker holds longer
// than this ends the operation with nothing changed.
constexpr std::chrono::milliseconds kEditLockWait = kQxGuiLockWait;

// The channel buffer held exclusively for the whole operation.
class Exclusive {
public:
    // m_held is false for a null buffer or when the lock is not had in time, so held() must be
    // asked before the samples are touched; the destructor unlocks only what was taken.
    explicit Exclusive(IDirectQuillscanBuffer* b) : m_buffer(b), m_held(b && b->Lock(kQxLockExclusive, kEditLockWait))
    {}
    ~Exclusive()
    {
        if (m_held)
            m_buffer->Unlock(kQxLockExclusive);
    }
    bool held() const { return m_held; }

private:
    IDirectQuillscanBuffer* m_buffer;
    bool m_held;
};

struct Geometry {
    QxBufferDescriptor desc;
    ITarnBuffer* object = nullptr;
    LONG size = 0;
    double finish = 0.0;
};

bool readGeometry(IDirectQuillscanBuffer* buffer, Geometry& g)
{
    g.object = buffer->GetBufferObject();
    if (!g.object || !buffer->GetDescriptor(&g.desc) || !g.desc.data || g.desc.records != 1)
        return false;
    // A count of 0 is taken as 1; any other value refuses the edit, as does a size on which object
    // and descriptor disagree.
    if ((g.desc.multiSampleCount ? g.desc.multiSampleCount : 1) != 1)
        return false;
    g.object->get_Size(&g.size);
    g.object->get_Finish(&g.finish);
    return g.size > 0 && g.size == g.desc.samplesPerRecord;
}

// The samples read before a resize, in memory kept by the thread between
// edits (a fresh block of a deep record costs more in page faults than the
// copy itself).
std::vector<std::int32_t>& readSamples(const std::int32_t* data, std::int32_t n)
{
    // One vector per thread: the next call on the same thread overwrites what the returned
    // reference shows, so an edit calls this once.
    static thread_local std::vector<std::int32_t> kept;
    kept.assign(data, data + n);
    return kept;
}

// Resizes the signal-buffer object to `size` with Finish moved by `samples`
// periods; on a refusal puts the old size, Finish and samples back.
QxEditOutcome resize(IDirectQuillscanBuffer* buffer, const Geometry& g, const std::vector<std::int32_t>& old,
                     std::int64_t size, std::int64_t samples)
{
    // Callers compute in 64 bits so that this test sees the true size. A cut of all samples, such
    // as 0 .. 99 of 100, asks for size 0 and ends here with nothing changed.
    if (size < 1 || size > std::numeric_limits<std::int32_t>::max())
        return QxEditOutcome::Nothing;
    if (FAILED(g.object->put_Size(static_cast<LONG>(size)))) {
        // The object let its samples go with the refused size.
        if (FAILED(g.object->put_Size(g.size))) {
            buffer->RefreshDataPointers();
            return QxEditOutcome::Lost;
        }
        // With the old size back, the samples are written again from `old` through a pointer
        // fetched after the refresh; the one in `g.desc` dates from before the resize.
        g.object->put_Finish(g.finish);
        buffer->RefreshDataPointers();
        QxBufferDescriptor d;
        if (buffer->GetDescriptor(&d) && d.data)
            std::memcpy(d.data, old.data(), old.size() * sizeof(std::int32_t));
        return QxEditOutcome::ResizeFailed;
    }
    // samplePeriod counts picoseconds: with a period of 1000, a cut of 10 samples moves Finish by
    // -10 * 1000 * 1e-12 = -1e-8 s.
    g.object->put_Finish(g.finish + static_cast<double>(samples) * static_cast<double>(g.desc.samplePeriod) * 1e-12);
    buffer->RefreshDataPointers();
    return QxEditOutcome::Done;
}

}  // namespace

namespace QxFreehandEdit {

bool CanResize(QxChannel& channel) { return channel.GetBuffer() && CanResize(*channel.GetBuffer()); }

QxEditOutcome Copy(QxChannel& channel, QxCutPasteBuffer& clip, std::int32_t lo, std::int32_t hi)
{
    return channel.GetBuffer() ? Copy(*channel.GetBuffer(), clip, lo, hi) : QxEditOutcome::Nothing;
}

QxEditOutcome Cut(QxChannel& channel, QxCutPasteBuffer& clip, std::int32_t lo, std::int32_t hi, std::int32_t* removed)
{
    // Set here too, since without a buffer the other Cut is not reached.
    if (removed)
        *removed = 0;
    return channel.GetBuffer() ? Cut(*channel.GetBuffer(), clip, lo, hi, removed) : QxEditOutcome::Nothing;
}

QxEditOutcome Paste(QxChannel& channel, QxCutPasteBuffer& clip, std::int32_t at, std::int32_t* inserted)
{
    if (inserted)
        *inserted = 0;
    return channel.GetBuffer() ? Paste(*channel.GetBuffer(), clip, at, inserted) : QxEditOutcome::Nothing;
}

bool CanResize(IDirectQuillscanBuffer& b)
{
    QxBufferDescriptor d;
    if (!b.LockAndGetDescriptor(&d, kQxLockShared, kEditLockWait))
        return false;
    // The lock can go before the test: `d.data` is only compared with null, not read.
    b.Unlock(kQxLockShared);
    return d.data && d.records == 1;
}

QxEditOutcome Copy(IDirectQuillscanBuffer& b, QxCutPasteBuffer& clip, std::int32_t lo, std::int32_t hi)
{
    if (lo >= hi)
        return QxEditOutcome::Nothing;
    LONG record = 0;
    if (ITarnBuffer* o = b.GetBufferObject())
        o->get_CurrentRecord(&record);
    return SUCCEEDED(clip.CopyFrom(&b, lo, hi, record)) ? QxEditOutcome::Done : QxEditOutcome::CopyFailed;
}

QxEditOutcome Cut(IDirectQuillscanBuffer& b, QxCutPasteBuffer& clip, std::int32_t lo, std::int32_t hi,
                  std::int32_t* removed)
{
    if (removed)
        *removed = 0;
    IDirectQuillscanBuffer* buffer = &b;
    if (lo >= hi || !CanResize(b))
        return QxEditOutcome::Nothing;
    const QxEditOutcome copied = Copy(b, clip, lo, hi);
    if (copied != QxEditOutcome::Done)
        return copied;
    Exclusive lock(buffer);
    if (!lock.held())
        return QxEditOutcome::LockFailed;
    Geometry g;
    if (!readGeometry(buffer, g) || hi >= g.size)
        return QxEditOutcome::Nothing;
    const std::vector<std::int32_t>& old = readSamples(g.desc.data, g.size);
    // Both ends belong to the cut: lo = 10 and hi = 19 give c = 10, and of 100 samples 0 .. 9 and
    // 20 .. 99 stay, 90 in all.
    const std::int32_t c = hi - lo + 1;
    const QxEditOutcome r = resize(buffer, g, old, std::int64_t(g.size) - c, -c);
    if (r != QxEditOutcome::Done)
        return r;
    // The resize may have moved the data, so the pointer is asked for again; `g.size` is still the
    // old size, which the loop runs over.
    QxBufferDescriptor d;
    if (!buffer->GetDescriptor(&d) || !d.data)
        return QxEditOutcome::Lost;
    // The kept samples go back as they were: a Scale above 1 lets them
    // lie beyond the resolution.
    std::int32_t* out = d.data;
    for (std::int32_t i = 0; i < g.size; ++i)
        if (i < lo || i > hi)
            *out++ = old[static_cast<std::size_t>(i)];
    if (removed)
        *removed = c;
    return QxEditOutcome::Done;
}

QxEditOutcome Paste(IDirectQuillscanBuffer& b, QxCutPasteBuffer& clip, std::int32_t at, std::int32_t* inserted)
{
    if (inserted)
        *inserted = 0;
    IDirectQuillscanBuffer* buffer = &b;
    if (!CanResize(b))
        return QxEditOutcome::Nothing;
    Exclusive lock(buffer);
    if (!lock.held())
        return QxEditOutcome::LockFailed;
    Geometry g;
    // `at` equal to the size is allowed and appends.
    if (!readGeometry(buffer, g) || at < 0 || at > g.size)
        return QxEditOutcome::Nothing;
    const std::int32_t c = clip.GetPasteLength(buffer);
    if (c <= 0 || std::int64_t(g.size) + c > std::numeric_limits<std::int32_t>::max())
        return QxEditOutcome::Nothing;
    const std::vector<std::int32_t>& old = readSamples(g.desc.data, g.size);
    const QxEditOutcome r = resize(buffer, g, old, std::int64_t(g.size) + c, c);
    if (r != QxEditOutcome::Done)
        return r;
    QxBufferDescriptor d;
    if (!buffer->GetDescriptor(&d) || !d.data)
        return QxEditOutcome::Lost;
    // Opens a gap of c samples: with at = 10 and c = 5, sample 9 stays and sample 10 goes to 15;
    // PasteInto then fills 10 .. 14.
    for (std::int32_t i = 0; i < g.size; ++i)
        d.data[i < at ? i : i + c] = old[static_cast<std::size_t>(i)];
    if (FAILED(clip.PasteInto(buffer, at, c)))
        return QxEditOutcome::Nothing;
    if (inserted)
        *inserted = c;
    return QxEditOutcome::Done;
}

void ShiftMarkersAfterCut(std::set<std::int32_t>& markers, std::int32_t a, std::int32_t b)
{
    // Rebuilt because the keys of a set cannot be changed in place. A cut of 10 .. 19 leaves 9,
    // drops 15 and moves 20 to 10.
    std::set<std::int32_t> out;
    for (std::int32_t m : markers) {
        if (m < a)
            out.insert(m);
        else if (m > b)
            out.insert(m - (b - a + 1));
    }
    markers.swap(out);
}

void ShiftMarkersAfterPaste(std::set<std::int32_t>& markers, std::int32_t a, std::int32_t count)
{
    std::set<std::int32_t> out;
    // A marker exactly at `a` moves with its sample: a = 10 and count = 5 turn 10 into 15.
    for (std::int32_t m : markers)
        out.insert(m >= a ? m + count : m);
    markers.swap(out);
}

}  // namespace QxFreehandEdit
