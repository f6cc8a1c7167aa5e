/*
 * Averages or co-adds a window of a source buffer into 64-bit sums and publishes the result as
 * 32-bit samples. Each cycle runs Compute, then Publish if something was added. Compute checks the
 * source's geometry, carries out any pending restart and adds the new acquisition; Publish sizes
 * the output object, divides the sums into it and flags the next restart when a block is complete.
 * Restarts are therefore requested by flags in one place and performed at the start of a later
 * Compute, where the requested parameters are turned into active ones that fit the source.
 */
#include "app/signals/avgbuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "app/signals/derivedsupport.h"
#include "app/signals/settingkeys.h"

namespace {

constexpr const char* kDepthKey = "Depth";
constexpr const char* kStartKey = "Start";
constexpr const char* kRecNumKey = "RecNum";
constexpr const char* kRunningKey = "Running";
constexpr const char* kAvgOnMulRecKey = "AvgOnMulRec";
constexpr const char* kAverageMethodKey = "AverageMethod";
constexpr const char* kResetCountKey = "ResetCount";
constexpr const char* kNumAcqKey = "NumAcq";

}  // namespace

// ---------------------------------------------------------------------------
QxControlVertAvgInfo::QxControlVertAvgInfo(const QxCompositeSettingValue& composite)
{
    qxsettingkeys::Read(composite, kDepthKey, Depth);
    // The key is unsigned while Start is signed, so the value passes through its two's complement:
    // -100 is stored as 4294967196 and comes back as -100. The local begins with the default in
    // case the key is missing.
    std::uint32_t start = static_cast<std::uint32_t>(Start);
    qxsettingkeys::Read(composite, kStartKey, start);
    Start = static_cast<std::int32_t>(start);
    qxsettingkeys::Read(composite, kRecNumKey, RecNum);
    qxsettingkeys::Read(composite, kRunningKey, Running);
    qxsettingkeys::Read(composite, kAvgOnMulRecKey, AvgOnMulRec);
    std::int16_t method = static_cast<std::int16_t>(AverageMethod);
    qxsettingkeys::Read(composite, kAverageMethodKey, method);
    AverageMethod = method;
    qxsettingkeys::Read(composite, kResetCountKey, ResetCount);
    qxsettingkeys::Read(composite, kNumAcqKey, NumAcq);
}

void QxControlVertAvgInfo::CopyForRestart(const QxControlVertAvgInfo& other)
{
    AverageMethod = other.AverageMethod;
    AvgOnMulRec = other.AvgOnMulRec;
    Running = other.Running;
    Depth = other.Depth;
    Start = other.Start;
    NumAcq = other.NumAcq;
    // A plain block sums all records from 0 up. A leftover RecNum of 2 on a 4-record source would
    // make Compute ask for 6 records and add nothing.
    RecNum = other.Running ? other.RecNum : 0;
    done = 0;
    ResetCount = false;
}

bool QxControlVertAvgInfo::Differs(const QxControlVertAvgInfo& other) const
{
    // Not symmetric: only the reset of `other` counts, and RecNum matters only if this object
    // runs. RestartIfNeeded relies on that by passing the side that carries the pending reset as
    // `other`. The done counter is left out because it moves with every acquisition.
    const bool same = AverageMethod == other.AverageMethod && AvgOnMulRec == other.AvgOnMulRec &&
                      Depth == other.Depth && Start == other.Start && NumAcq == other.NumAcq &&
                      Running == other.Running && (!Running || RecNum == other.RecNum) && !other.ResetCount;
    return !same;
}

void QxControlVertAvgInfo::SaveSettings(QxCompositeSettingValue& composite) const
{
    qxsettingkeys::Write<QxUIntSettingValue>(composite, kDepthKey, Depth);
    qxsettingkeys::Write<QxUIntSettingValue>(composite, kStartKey, static_cast<std::uint32_t>(Start));
    qxsettingkeys::Write<QxUIntSettingValue>(composite, kRecNumKey, RecNum);
    qxsettingkeys::Write<QxBoolSettingValue>(composite, kRunningKey, Running);
    qxsettingkeys::Write<QxBoolSettingValue>(composite, kAvgOnMulRecKey, AvgOnMulRec);
    qxsettingkeys::Write<QxShortSettingValue>(composite, kAverageMethodKey, static_cast<std::int16_t>(AverageMethod));
    qxsettingkeys::Write<QxBoolSettingValue>(composite, kResetCountKey, ResetCount);
    qxsettingkeys::Write<QxUIntSettingValue>(composite, kNumAcqKey, NumAcq);
}

void QxControlVertAvgInfo::DeclareSettings(QxCompositeSettingValue& composite)
{
    // The declared defaults come from a default-constructed object, so they follow the member
    // initializers in the header.
    const QxControlVertAvgInfo d;
    qxsettingkeys::Declare<QxUIntSettingValue>(composite, kDepthKey, d.Depth);
    qxsettingkeys::Declare<QxUIntSettingValue>(composite, kStartKey, static_cast<std::uint32_t>(d.Start));
    qxsettingkeys::Declare<QxUIntSettingValue>(composite, kRecNumKey, d.RecNum);
    qxsettingkeys::Declare<QxBoolSettingValue>(composite, kRunningKey, d.Running);
    qxsettingkeys::Declare<QxBoolSettingValue>(composite, kAvgOnMulRecKey, d.AvgOnMulRec);
    qxsettingkeys::Declare<QxShortSettingValue>(composite, kAverageMethodKey,
                                                static_cast<std::int16_t>(d.AverageMethod));
    qxsettingkeys::Declare<QxBoolSettingValue>(composite, kResetCountKey, d.ResetCount);
    qxsettingkeys::Declare<QxUIntSettingValue>(composite, kNumAcqKey, d.NumAcq);
}

// ---------------------------------------------------------------------------
QxAvgBuffer::QxAvgBuffer(IDirectQuillscanBuffer* source, const QxControlVertAvgInfo& parameters, bool startWorker)
    : QxPCBuffer(kMutexName), m_requested(parameters)
{
    m_savedSource = QxBufferDescriptor();
    AddProducer(source);
    // Show the source's current data at once: one acquisition. The channel
    // is made on the GUI thread: a source whose worker keeps its lock is not
    // waited for, and the first average comes from this buffer's worker.
    if (QxBufferLock shown(source, kQxLockShared, kQxGuiLockWait); shown) {
        // With one acquisition as the target, Publish finds the block complete right after the
        // first Compute.
        m_requested.NumAcq = 1;
        if (Compute())
            Publish();
    }
    // Puts the caller's parameters back. If they ask for 16 acquisitions, they differ from the
    // basis with 1, so the next Compute restarts and adds the version already shown as the first
    // of the 16.
    m_requested.CopyForRestart(parameters);
    if (startWorker)
        StartWorker();
}

QxAvgBuffer::~QxAvgBuffer()
{
    // The worker goes first, since it adds into the blocks that are released next.
    StopWorker();
    FreeBlocks();
}

IDirectQuillscanBuffer* QxAvgBuffer::SourceBuffer() const
{
    return m_producers.empty() ? nullptr : dynamic_cast<IDirectQuillscanBuffer*>(m_producers.front());
}

// The only mode in which an old acquisition has to be taken out of the sum again, and so the only
// one that keeps a copy of each acquisition.
bool QxAvgBuffer::RingMode() const { return m_active.Running && m_active.AverageMethod == 0 && !m_active.AvgOnMulRec; }

QxControlVertAvgInfo QxAvgBuffer::GetActiveParameters()
{
    QxControlVertAvgInfo copy;
    if (QxBufferLock own(this, kQxLockShared, qx::kInfinite); own)
        copy = m_active;
    return copy;
}

std::uint32_t QxAvgBuffer::GetSummedCount()
{
    std::uint32_t n = 0;
    if (QxBufferLock own(this, kQxLockShared, qx::kInfinite); own)
        n = m_summed;
    return n;
}

void QxAvgBuffer::RequestRestart()
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return;
    SetChanged(true);
    // Stays set until the next restart, where CopyForRestart clears it. m_fullRestart makes that
    // restart drop the ring and accept the source's current version even if it was added before.
    m_active.ResetCount = true;
    m_fullRestart = true;
}

void QxAvgBuffer::FreeBlocks()
{
    m_sum.release();
    m_ring.release();
    m_ringSlots = 0;
    m_ringNewest = 0;
    m_ringHeld = 0;
    // A zero length marks that there is no block; Compute adds nothing while it is zero.
    m_blockLength = 0;
}

// The window of the active parameters inside a source record: its first
// sample counted from the record start. Positions are 64-bit.
namespace {
struct Window {
    std::int64_t first = 0;
    std::int64_t length = 0;
};

Window WindowOf(const QxBufferDescriptor& d, std::int32_t start, std::uint32_t depth)
{
    // With the trigger at sample 500, a start of -200 and a depth of 400, the window covers
    // samples 300 to 699.
    return Window{d.triggerIndex + start, depth};
}

bool FitsRecord(const QxBufferDescriptor& d, const Window& w)
{
    // The end is exclusive, so a window may reach exactly to the record's last sample. A negative
    // record length counts as empty.
    return w.first >= 0 && w.first + w.length <= std::max<std::int64_t>(d.samplesPerRecord, 0);
}
}  // namespace

bool QxAvgBuffer::Prepare()
{
    IDirectQuillscanBuffer* source = SourceBuffer();
    QxBufferDescriptor d;
    QxBufferLock read(source, kQxLockShared, qx::kInfinite);
    // A source that can't be read flags nothing: the sums stay and a later cycle checks again.
    if (!read || !source->GetDescriptor(&d))
        return true;
    const QxBufferDescriptor& s = m_savedSource;
    // More records than at the last restart are fine, because the block reads only those it was
    // made for; fewer force a restart. Record length and trigger position may change as long as
    // the window still lies inside the record.
    bool fits = d.inputSpan == s.inputSpan && d.samplePeriod == s.samplePeriod && d.impedCoupling == s.impedCoupling &&
                d.records >= s.records && d.multiSampleCount == s.multiSampleCount && d.multiSampleCount == 1 &&
                FitsRecord(d, WindowOf(d, m_active.Start, m_active.Depth));
    // A window that the last restart had to clip is clipped again once the
    // record changes: it may fit better now (a source that was empty).
    if (fits && m_windowClipped && (d.samplesPerRecord != s.samplesPerRecord || d.triggerIndex != s.triggerIndex))
        fits = false;
    if (!fits) {
        m_restart = true;
        m_fullRestart = true;
    }
    return fits;
}

bool QxAvgBuffer::AllocateBlocks(const QxBufferDescriptor& source, bool keepRing)
{
    // A running average reads one record and a multi-record average folds its records into one, so
    // both need a single row of sums. Otherwise each source record gets its own row: depth 1000
    // with 4 records makes a length of 4000.
    const std::uint32_t rpb =
        (m_active.AvgOnMulRec || m_active.Running) ? 1u : std::max<std::uint32_t>(source.records, 1);
    const std::int64_t length = std::int64_t(m_active.Depth) * rpb;
    const std::size_t slots = RingMode() ? m_active.NumAcq : 0;
    m_recordsPerBlock = rpb;

    // A block of length zero needs no memory, so missing pages don't count as a different shape
    // then.
    const bool sameShape = length == m_blockLength && slots == m_ringSlots && (length == 0 || m_sum) &&
                           (length == 0 || slots == 0 || m_ring);
    if (keepRing && RingMode() && sameShape)
        return true;  // the running average carries on
    m_ringHeld = 0;
    // The newest slot starts as the last one because Accumulate steps forward before it writes,
    // which puts the first acquisition in slot 0.
    m_ringNewest = slots ? slots - 1 : 0;
    // The pages are used again and only the sums are cleared. Old ring contents do no harm: a slot
    // is subtracted only once the ring is full, and by then each slot has been overwritten.
    if (sameShape) {
        if (length > 0)
            std::memset(m_sum.data(), 0, std::size_t(length) * 8);
        return true;
    }
    // The old blocks go before the new ones are requested, so both are never held at the same
    // time.
    FreeBlocks();
    m_ringNewest = slots ? slots - 1 : 0;
    if (length > 0) {
        // The sizes in 64 bits (and beyond): a hostile count or depth is a
        // refused allocation, never a wrapped size.
        const unsigned __int128 sumBytes = static_cast<unsigned __int128>(length) * 8;
        // A depth of 1000 and 16 acquisitions take 8000 bytes of sums and 64000 bytes of ring.
        const unsigned __int128 ringBytes = static_cast<unsigned __int128>(length) * 4 * slots;
        constexpr unsigned __int128 kLimit = std::numeric_limits<std::size_t>::max() / 2;
        if (sumBytes > kLimit || ringBytes > kLimit) {
            FreeBlocks();
            return false;
        }
        m_sum = qx::PageBlock::allocate(std::size_t(sumBytes));
        if (slots > 0)
            m_ring = qx::PageBlock::allocate(std::size_t(ringBytes));
        if (!m_sum || (slots > 0 && !m_ring)) {
            FreeBlocks();
            return false;
        }
    }
    // Recorded only after both allocations succeeded, so the shape fields never describe memory
    // that isn't there.
    m_blockLength = length;
    m_ringSlots = slots;
    return true;
}

bool QxAvgBuffer::RestartIfNeeded()
{
    // The requested parameters are compared with those the active ones were
    // made from: the clipping below must not count as a change.
    QxControlVertAvgInfo basis = m_basis;
    // m_basis never carries a reset, as it is copied after CopyForRestart has cleared it; the
    // pending one sits in m_active.
    basis.ResetCount = m_active.ResetCount;
    const bool differs = m_requested.Differs(basis);
    if (!m_restart && !m_fullRestart && !differs)
        return true;
    // The class mutex is released by hand at the end, so nothing between here and there may return
    // early.
    if (!qxderived::LockClassMutex(GetClassMutex(), m_stopEvent))
        return false;
    bool ok = true;
    IDirectQuillscanBuffer* source = SourceBuffer();
    QxBufferDescriptor d;
    if (QxBufferLock read(source, kQxLockShared, qx::kInfinite); read && source->GetDescriptor(&d)) {
        // A restart that was asked for (parameters, geometry, Reset) starts
        // from the data the source holds now; the one after a completed
        // block waits for new data.
        if (m_fullRestart || differs)
            m_haveLastAdded = false;
        // After a completed block only m_restart is set, and a running average may then keep its
        // ring. Any full restart discards it.
        const bool keepRing = !m_fullRestart;
        const QxControlVertAvgInfo before = m_active;
        m_active.CopyForRestart(m_requested);
        // Taken before the limits below are applied. If a depth of 5000 is cut to 1000, the basis
        // still says 5000 and equals the request, so the next cycle doesn't restart again.
        const QxControlVertAvgInfo basisNow = m_active;
        if (m_active.NumAcq < 1)
            m_active.NumAcq = 1;
        // Clip the window to the record.
        const std::int64_t spr = std::max<std::int64_t>(d.samplesPerRecord, 0);
        std::int64_t first = d.triggerIndex + std::int64_t(m_active.Start);
        m_windowClipped = false;
        // The window is moved, not shortened, at the front: with the trigger at 100, a start of
        // -300 becomes -100 and the depth stays.
        if (first < 0) {
            m_active.Start = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(-d.triggerIndex, qxderived::kI32Min, qxderived::kI32Max));
            first = d.triggerIndex + m_active.Start;
            m_windowClipped = true;
        }
        // At the end it is shortened: first sample 800 and depth 500 in a record of 1000 leave a
        // depth of 200. A window wholly past the end gets depth 0, and Compute then adds nothing.
        if (first + std::int64_t(m_active.Depth) > spr) {
            m_active.Depth = static_cast<std::uint32_t>(std::max<std::int64_t>(spr - first, 0));
            m_windowClipped = true;
        }
        const std::uint32_t records = std::max<std::uint32_t>(d.records, 1);
        // A record number past the end selects the last record instead.
        m_active.RecNum = std::min(m_active.RecNum, records - 1);
        if (m_active.AvgOnMulRec)
            m_active.NumAcq = std::min(m_active.NumAcq, records);
        // The old and new active parameters are compared after fitting, since the ring's copies
        // are usable only if they came from the same samples of the same record and their number
        // is unchanged.
        const bool ringKept = keepRing && RingMode() && before.Running && before.AverageMethod == 0 &&
                              !before.AvgOnMulRec && before.NumAcq == m_active.NumAcq &&
                              before.Depth == m_active.Depth && before.RecNum == m_active.RecNum &&
                              before.Start == m_active.Start;
        if (!AllocateBlocks(d, ringKept)) {
            if (!m_allocationFailureLogged)
                qxderived::LogFailure("averaged channel", "no memory for the averaging blocks");
            m_allocationFailureLogged = true;
            // The restart flags and m_basis are left as they were, so the next Compute tries
            // again; the failure is logged once until an allocation succeeds.
            ok = false;
        } else {
            m_allocationFailureLogged = false;
            m_restart = false;
            // Becomes the trigger index of the output: a window starting at -100 has the trigger
            // at its sample 100.
            m_negatedStart = -m_active.Start;
            m_savedSource = d;
            m_basis = basisNow;
            // A kept ring still holds its acquisitions, so its counts must go on with it.
            if (!ringKept) {
                m_summed = 0;
                m_ringHeld = 0;
            }
            m_fullRestart = false;
        }
    }
    GetClassMutex()->unlock();
    return ok;
}

// Adds one acquisition to the sums. Compute has already checked that data exists, that the window
// fits the record and that there are enough records; no bounds are tested here.
void QxAvgBuffer::Accumulate(const QxBufferDescriptor& d)
{
    const std::int64_t depth = m_active.Depth;
    const std::int64_t stride = d.samplesPerRecord;
    const std::int64_t first = d.triggerIndex + m_active.Start;
    auto* sum = m_sum.as<std::int64_t>();
    auto record = [&](std::int64_t r) { return d.data + r * stride + first; };

    if (RingMode()) {
        // The oldest block (or an empty one) leaves the sum and takes the
        // new acquisition: the sum is always that of the blocks held, as if
        // they were added up again.
        m_ringNewest = (m_ringNewest + 1) % m_ringSlots;
        // With 3 slots, acquisitions A, B and C fill slots 0, 1 and 2. D then lands in slot 0,
        // where A is the oldest, and the sum changes by D minus A.
        std::int32_t* held = m_ring.as<std::int32_t>() + std::int64_t(m_ringNewest) * depth;
        const std::int32_t* in = record(m_active.RecNum);
        if (m_ringHeld == m_ringSlots) {
            // Widened before subtracting, because the difference of two 32-bit samples may not fit
            // in 32 bits.
            for (std::int64_t i = 0; i < depth; ++i)
                sum[i] += std::int64_t(in[i]) - held[i];
        } else {
            for (std::int64_t i = 0; i < depth; ++i)
                sum[i] += in[i];
            ++m_ringHeld;
        }
        // Has to follow the loops above, which still need the old samples of this slot.
        std::memcpy(held, in, std::size_t(depth) * sizeof(std::int32_t));
        // Counts on past the number of slots; Publish brings it back down.
        ++m_summed;
    } else if (m_active.AvgOnMulRec) {
        for (std::int64_t r = 0; r < m_active.NumAcq; ++r) {
            const std::int32_t* in = record(r);
            for (std::int64_t i = 0; i < depth; ++i)
                sum[i] += in[i];
        }
        m_summed = m_active.NumAcq;
    } else {
        for (std::int64_t r = 0; r < m_recordsPerBlock; ++r) {
            const std::int32_t* in = record(std::int64_t(m_active.RecNum) + r);
            // Row r of the sums belongs to record r, so the records of a multiple-record source
            // are averaged separately.
            std::int64_t* out = sum + r * depth;
            for (std::int64_t i = 0; i < depth; ++i)
                out[i] += in[i];
        }
        ++m_summed;
    }
}

bool QxAvgBuffer::Compute()
{
    // Held through the whole cycle together with the source's shared lock, so neither the
    // parameters nor the source's data change between the checks and the adding.
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return false;
    // The requested parameters are read under this lock, which the page's
    // apply takes too.
    NoteInputsTaken();
    IDirectQuillscanBuffer* source = SourceBuffer();
    bool added = false;
    if (QxBufferLock read(source, kQxLockShared, qx::kInfinite); read) {
        QxBufferDescriptor d;
        source->GetDescriptor(&d);
        // A changed geometry flags a restart; a source of minimum/maximum
        // pairs is not averaged.
        Prepare();
        if (d.multiSampleCount == 1) {
            if (RestartIfNeeded()) {
                const std::int64_t version = source->GetCurrentVersion();
                const bool fresh = !m_haveLastAdded || version != m_lastAddedVersion;
                // Record numbers count from 0, so a running average of record 2 needs 3 records.
                const std::uint32_t neededRecords =
                    m_active.AvgOnMulRec ? m_active.NumAcq : m_active.RecNum + m_recordsPerBlock;
                if (fresh && d.data && m_active.Depth > 0 && m_blockLength > 0 && d.records >= neededRecords &&
                    FitsRecord(d, WindowOf(d, m_active.Start, m_active.Depth))) {
                    Accumulate(d);
                    // A multi-record average is complete after one acquisition. Publish then flags
                    // a restart, which clears the sums before the next acquisition is added.
                    m_active.done = m_active.AvgOnMulRec ? m_active.NumAcq : m_active.done + 1;
                    m_haveLastAdded = true;
                    m_lastAddedVersion = version;
                    added = true;
                }
            }
        }
    }
    return added;
}

bool QxAvgBuffer::Publish()
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return false;
    bool published = false;
    // A plain average of 16 gets past this only at the sixteenth acquisition; a running one gets
    // past it every time.
    if (m_active.done >= m_active.NumAcq || m_active.ResetCount || m_active.Running) {
        std::uint32_t count = 1;
        if (m_active.AverageMethod == 0) {
            // For a running average of 4, the divisor is 2 after two acquisitions and 4 after ten.
            // Storing it back keeps the counter from growing without end.
            count = std::min(m_active.NumAcq, m_summed);
            m_summed = count;
        }
        // Must come before m_desc is read, since it sizes the output and sets its data pointer.
        if (SetupOutput()) {
            std::int32_t* out = m_desc.data;
            const auto* sum = m_sum.as<const std::int64_t>();
            // Bounded by both the sums and the output, so neither is overrun if their sizes
            // differ.
            const std::int64_t n = std::min<std::int64_t>(m_blockLength, m_desc.valueCount());
            // Co-add divides by 1, which passes the sums on unaveraged; SetupOutput has put the
            // count into the scale.
            qxderived::DivideSums(sum, out, n, m_active.AverageMethod == 0 ? std::int64_t(count) : 1);
            CommitResult();
            published = true;
        }
        // Only flagged here and carried out by the next Compute. For a running average this merely
        // sets done back to 0, while ring and sum carry on.
        if (m_active.done >= m_active.NumAcq || m_active.ResetCount)
            m_restart = true;
    }
    return published;
}

bool QxAvgBuffer::SetupOutput()
{
    IDirectQuillscanBuffer* source = SourceBuffer();
    QxBufferDescriptor d;
    QxBufferLock read(source, kQxLockShared, qx::kInfinite);
    if (!read || !source->GetDescriptor(&d))
        return false;
    // The period is in picoseconds: 10000 gives 1e-8 seconds.
    const double periodSeconds = double(d.samplePeriod) * 1e-12;
    const bool coAdd = m_active.AverageMethod == 1;
    // Begins as a copy so that fields not set below, such as the sample period, follow the source.
    // The pointers are cleared because the output must not refer to the source's memory.
    QxBufferDescriptor out = d;
    out.size = sizeof(QxBufferDescriptor);
    out.inversionFlag = 0;
    out.records = m_recordsPerBlock;
    out.scale = coAdd ? d.scale * double(m_summed) : d.scale;
    out.samplesPerRecord = static_cast<std::int32_t>(std::min<std::uint32_t>(m_active.Depth, qxderived::kI32Max));
    out.multiSampleCount = 1;
    out.timeStampFlag = 0;
    out.timeStampData = nullptr;
    out.data = nullptr;
    out.triggerIndex = m_negatedStart;

    ITarnBuffer* object = GetBufferObject();
    bool ok = false;
    if (object) {
        object->put_Records(static_cast<LONG>(std::min<std::uint32_t>(out.records, qxderived::kI32Max)));
        object->put_Scale(out.scale);
        // A span of 4000 gives the limits -2.0 and 2.0.
        object->put_Min(-double(d.inputSpan) / 2000.0);
        object->put_Max(double(d.inputSpan) / 2000.0);
        object->put_Resolution(qxderived::OutputResolution(d.sampleBits, qxderived::OwnResolutionSign(*this) < 0));
        object->put_SampleBits(static_cast<LONG>(d.sampleBits));
        object->put_ImpedCoupling(d.impedCoupling);
        object->put_DateTime(d.dateTime);
        object->put_TrigConfig(d.trigConfig);
        object->put_MultiSampleCount(1);
        // The data pointer is fetched only after the object has its new size.
        if (SUCCEEDED(object->put_Size(out.samplesPerRecord)))
            out.data = qxderived::ObjectData(object);
        const double start = double(m_active.Start) * periodSeconds;
        object->put_Start(start);
        // The end is exclusive and summed in 64 bits: start -100, depth 400 and a period of 1e-8
        // seconds run from -1e-6 to 3e-6 seconds.
        object->put_Finish(double(std::int64_t(m_active.Start) + m_active.Depth) * periodSeconds);
        ok = out.data != nullptr && out.samplesPerRecord > 0;
    }
    // On failure an empty descriptor replaces the previous one, so no stale length or pointer
    // stays behind, and Publish reports that nothing was published.
    if (!ok) {
        out.samplesPerRecord = 0;
        out.data = nullptr;
    }
    m_desc = out;
    UpdateHasData();
    return ok;
}
