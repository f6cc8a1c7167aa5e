/*
 * Cuts a section out of a source's record and holds it as a buffer of its own, the two ends being
 * points found in the signal. Compute drives the work: Prepare turns both limits into times and
 * sample numbers kept in m_found, SetupOutput sizes and describes the output from m_found, and
 * Compute then copies the samples. Each step reads what the one before stored, so the order is
 * fixed. Publish commits the result separately. The buffer's exclusive lock covers the cached
 * limits, m_found and m_desc throughout. The limits load, save and declare themselves as four
 * settings keys.
 */
#include "app/signals/subbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/core/helpers.h"
#include "app/signals/derivedsupport.h"
#include "app/signals/settingkeys.h"
#include "components/include/bufcore_measure.h"

namespace {

// Reading, saving and declaring share these names. Renaming one would drop the value from settings
// already saved, since a missing key falls back to its default.
constexpr const char* kRefKey = "Ref";
constexpr const char* kCondKey = "Cond";
constexpr const char* kCountKey = "Count";
constexpr const char* kOffsetKey = "Offset";

// The point type of a reference code; false for a code outside 1..3.
bool ReferenceType(std::int32_t ref, PointType& type)
{
    switch (ref) {
        case QxSubChannelLimit::kRefStart:
            type = ptStart;
            return true;
        case QxSubChannelLimit::kRefTrigger:
            type = ptTrig;
            return true;
        case QxSubChannelLimit::kRefEnd:
            type = ptEnd;
            return true;
        default:
            return false;
    }
}

// The point searched after the reference point, and its reference level.
void ConditionType(std::int32_t cond, PointType referenceType, PointType& type, enumRefType& level)
{
    // Only the crossings are searched against a level, the middle reference; tops, bottoms and the
    // reference's own type keep rtNone.
    level = rtNone;
    switch (cond) {
        case QxSubChannelLimit::kCondUp:
            type = ptUp;
            level = rtMiddleReference;
            break;
        case QxSubChannelLimit::kCondDown:
            type = ptDown;
            level = rtMiddleReference;
            break;
        case QxSubChannelLimit::kCondCross:
            type = ptCross;
            level = rtMiddleReference;
            break;
        case QxSubChannelLimit::kCondTop:
            type = ptTop;
            break;
        case QxSubChannelLimit::kCondBottom:
            type = ptBottom;
            break;
        default:
            // Condition 0 does not arrive here, because FindLimit answers it first with the
            // reference point itself.
            type = referenceType;
            break;
    }
}

// The time of a limit in the range, in seconds; false when its reference
// point or its feature is not found.
bool FindLimit(IRange* range, const QxSubChannelLimit& limit, double& position)
{
    // Works in two steps: the reference point is found first, then the feature counted from it.
    // Ref 2, Cond 4, Count 2 finds the trigger, then the second upward crossing after it. Offset
    // is not applied here; Prepare adds it.
    PointType referenceType;
    if (!ReferenceType(limit.Ref, referenceType))
        return false;
    qx::ComPtr<ITarnPoint> reference;
    if (FAILED(range->FindPoint(0, referenceType, rtNone, nullptr, reference.put())) || !reference)
        return false;
    if (limit.Cond == QxSubChannelLimit::kCondReference)
        return SUCCEEDED(reference->get_Position(&position));
    PointType type;
    enumRefType level;
    ConditionType(limit.Cond, referenceType, type, level);
    qx::ComPtr<ITarnPoint> point;
    if (FAILED(range->FindPoint(limit.Count, type, level, reference.get(), point.put())) || !point)
        return false;
    return SUCCEEDED(point->get_Position(&position));
}

}  // namespace

// ---------------------------------------------------------------------------
QxSubChannelLimit::QxSubChannelLimit(const QxCompositeSettingValue& composite)
{
    // The member initialisers have already run, so these temporaries start from the defaults, and
    // a key that is not in the composite leaves them as they are.
    std::int16_t ref = static_cast<std::int16_t>(Ref), cond = static_cast<std::int16_t>(Cond);
    std::uint32_t count = static_cast<std::uint32_t>(Count), offset = static_cast<std::uint32_t>(Offset);
    qxsettingkeys::Read(composite, kRefKey, ref);
    qxsettingkeys::Read(composite, kCondKey, cond);
    qxsettingkeys::Read(composite, kCountKey, count);
    qxsettingkeys::Read(composite, kOffsetKey, offset);
    Ref = ref;
    Cond = cond;
    // Brings back the sign: a Count of -1 is saved as 4294967295 and becomes -1 again here. Offset
    // works the same way.
    Count = static_cast<std::int32_t>(count);
    Offset = static_cast<std::int32_t>(offset);
}

void QxSubChannelLimit::SaveSettings(QxCompositeSettingValue& composite) const
{
    qxsettingkeys::Write<QxShortSettingValue>(composite, kRefKey, static_cast<std::int16_t>(Ref));
    qxsettingkeys::Write<QxShortSettingValue>(composite, kCondKey, static_cast<std::int16_t>(Cond));
    qxsettingkeys::Write<QxUIntSettingValue>(composite, kCountKey, static_cast<std::uint32_t>(Count));
    qxsettingkeys::Write<QxUIntSettingValue>(composite, kOffsetKey, static_cast<std::uint32_t>(Offset));
}

void QxSubChannelLimit::DeclareSettings(QxCompositeSettingValue& composite)
{
    // The declared defaults are taken from a default-constructed limit, so the member initialisers
    // remain the one place to change them.
    const QxSubChannelLimit d;
    qxsettingkeys::Declare<QxShortSettingValue>(composite, kRefKey, static_cast<std::int16_t>(d.Ref));
    qxsettingkeys::Declare<QxShortSettingValue>(composite, kCondKey, static_cast<std::int16_t>(d.Cond));
    qxsettingkeys::Declare<QxUIntSettingValue>(composite, kCountKey, static_cast<std::uint32_t>(d.Count));
    qxsettingkeys::Declare<QxUIntSettingValue>(composite, kOffsetKey, static_cast<std::uint32_t>(d.Offset));
}

// ---------------------------------------------------------------------------
QxSubBuffer::QxSubBuffer(IDirectQuillscanBuffer* source, const QxSubChannelLimit* start,
                         const QxSubChannelLimit* finish, bool startWorker)
    : QxPCBuffer(kMutexName), m_startLimit(start), m_finishLimit(finish)
{
    if (m_startLimit)
        m_start = *m_startLimit;
    if (m_finishLimit)
        m_finish = *m_finishLimit;
    // Must come before Compute below, which reaches the source through the producer list.
    AddProducer(source);
    m_desc.data = nullptr;
    m_desc.triggerIndex = 0;
    // Cut once from what the source holds, on the GUI thread that makes the
    // channel: a source whose worker keeps its lock is not waited for (the
    // worker cuts at its first cycle). No worker holds the own lock yet.
    if (QxBufferLock shown(source, kQxLockShared, kQxGuiLockWait); shown) {
        // The timed lock stays held across this call. Compute's own waits on the source are
        // infinite, so calling it without that lock could block the GUI thread.
        Compute();
        if (QxBufferLock own(this, kQxLockExclusive, qx::kInfinite); own)
            UpdateHasData();
    }
    // Started last, because the worker's cycles use the members set up above.
    if (startWorker)
        StartWorker();
}

// The worker is stopped here and not left to the base destructor: by then this class's members
// would be destroyed and its overrides no longer called.
QxSubBuffer::~QxSubBuffer() { StopWorker(); }

// Null when there is no producer, or when the first one is not an IDirectQuillscanBuffer.
IDirectQuillscanBuffer* QxSubBuffer::SourceBuffer() const
{
    return m_producers.empty() ? nullptr : dynamic_cast<IDirectQuillscanBuffer*>(m_producers.front());
}

// Returns the cached value, not the channel's record, so an edit shows only after the next
// Prepare. If the lock is not obtained, the result is a default limit.
QxSubChannelLimit QxSubBuffer::GetLimit(bool start)
{
    QxSubChannelLimit copy;
    if (QxBufferLock own(this, kQxLockShared, qx::kInfinite); own)
        copy = start ? m_start : m_finish;
    return copy;
}

// A channel number of 5 gives 5; a number of -1 means none, and the input-channel number is used.
// Without a channel the key is -1.
std::int32_t QxSubBuffer::RangeCookie()
{
    IQxBufferChannel* channel = GetChannel(false);
    if (!channel)
        return -1;
    const std::int32_t number = channel->GetNumber();
    return number != -1 ? number : channel->GetInputChannelNumber();
}

// Holds the own lock and then the source's shared lock from the search to the copy, so the
// positions found and the samples copied belong to the same source data. Prepare and SetupOutput
// take the source's lock again inside this one.
bool QxSubBuffer::Compute()
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return false;
    bool computed = false;
    IDirectQuillscanBuffer* source = SourceBuffer();
    QxBufferDescriptor d;
    if (QxBufferLock read(source, kQxLockShared, qx::kInfinite); read && source->GetDescriptor(&d)) {
        // A source of minimum/maximum pairs is not cut; the output is
        // touched only once both limits are found.
        if (d.multiSampleCount == 1 && d.data && Prepare() && SetupOutput()) {
            // m_startSample counts 32-bit samples, not bytes: with a start of 12 and 5 samples,
            // samples 12 to 16 are copied, 20 bytes. Prepare keeps start plus length within the
            // source record, which bounds this read.
            std::memcpy(m_desc.data, d.data + m_startSample,
                        std::size_t(m_desc.samplesPerRecord) * sizeof(std::int32_t));
            computed = true;
        }
    }
    return computed;
}

// Compute gave up the exclusive lock on return, so it is taken again for the commit.
bool QxSubBuffer::Publish()
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return false;
    CommitResult();
    return true;
}

// Expects the own exclusive lock to be held by the caller. Once the class mutex is locked, every
// path has to reach the unlock at the end; an early return added in between would leave it locked.
bool QxSubBuffer::Prepare()
{
    IDirectQuillscanBuffer* source = SourceBuffer();
    ITarnBuffer* object = source ? source->GetBufferObject() : nullptr;
    if (!object || !qxderived::LockClassMutex(GetClassMutex(), m_stopEvent))
        return false;
    // The limit records are written only under this buffer's exclusive
    // lock, which Compute holds.
    if (m_startLimit)
        m_start = *m_startLimit;
    if (m_finishLimit)
        m_finish = *m_finishLimit;

    bool found = false;
    QxBufferDescriptor d;
    double sourceStart = 0, sourceFinish = 0, step = 0;
    object->get_Start(&sourceStart);
    object->get_Finish(&sourceFinish);
    object->get_Step(&step);
    // The source's lock is let go before the class mutex.
    if (QxBufferLock read(source, kQxLockShared, qx::kInfinite);
        read && source->GetDescriptor(&d) && d.samplePeriod > 0 && d.samplesPerRecord > 0 &&
        std::isfinite(sourceStart) && std::isfinite(sourceFinish) && std::isfinite(step)) {
        const std::int32_t cookie = RangeCookie();
        qx::ComPtr<IRange> range;
        if (FAILED(object->get_Range(cookie, range.put())) || !range) {
            range.reset();
            qx::ComPtr<IRanges> ranges;
            if (SUCCEEDED(object->get_Ranges(ranges.put())) && ranges)
                ranges->Add(cookie, sourceStart, sourceFinish, range.put());
        } else {
            // A range already registered under this key may still have the bounds of an earlier
            // record, so it is set to the present span before the search.
            range->put_Start(sourceStart);
            range->put_Finish(sourceFinish);
        }
        double startLimit = 0, finishLimit = 0;
        const bool both =
            range && FindLimit(range.get(), m_start, startLimit) && FindLimit(range.get(), m_finish, finishLimit);
        range.reset();
        if (both) {
            // Offset counts source steps: with a step of 1 ns, an Offset of 3 moves the limit 3 ns
            // later.
            double start = startLimit + double(m_start.Offset) * step;
            double finish = finishLimit + double(m_finish.Offset) * step;
            start = std::max(start, sourceStart);
            finish = std::min(finish, sourceFinish);
            // With a source from 0 to 10, a start of 15 and a finish of 8 are exchanged to 8 and
            // 15, and the clamp below then brings 15 back to 10.
            if (start > finish)
                std::swap(start, finish);
            // The exchanged values come from the other side of the clamp:
            // both are held to the source's span again, so that an offset
            // far beyond the record cannot carry the section outside it.
            const double low = std::min(sourceStart, sourceFinish), high = std::max(sourceStart, sourceFinish);
            start = std::clamp(start, low, high);
            finish = std::clamp(finish, low, high);
            const std::int64_t period = d.samplePeriod;
            // Seconds become whole picoseconds, the unit the sample period is divided into below.
            const std::int64_t ts = RoundToInt(start * 1e12);
            const std::int64_t tf = RoundToInt(finish * 1e12);
            const std::int64_t tS = RoundToInt(sourceStart * 1e12);
            // The start rounds down and the finish up, so the section covers both limits. With a
            // period of 1000, times 2500 and 5500 give indices 2 and 6. Division truncates toward
            // zero, hence the extra step down for negatives: -2500 gives -2, then -3.
            __int128 si = ts / period;
            std::int64_t fi = qxderived::Saturate64((static_cast<__int128>(tf) + period - 1) / period);
            if (si < 0)
                --si;
            if (fi < 0)
                --fi;
            const std::int64_t spr = d.samplesPerRecord;
            // Both end samples count: indices 2 to 6 make 5 samples. The unsigned comparison below
            // also turns a negative count into the full record length.
            std::int64_t samples = qxderived::Saturate64(static_cast<__int128>(fi) - si + 1);
            if (static_cast<std::uint64_t>(samples) > static_cast<std::uint64_t>(spr))
                samples = spr;
            // Counts from the record's first sample, whereas si counts from time zero: a start of
            // 2500 in a source beginning at -10000 gives sample 12 at a period of 1000.
            std::int64_t first = qxderived::Saturate64((static_cast<__int128>(ts) - tS) / period);
            first = std::clamp<std::int64_t>(first, 0, spr - samples);  // never before the data
            // The output's trigger index is -si: a record's indices are
            // 32-bit, so a start further from the trigger finds nothing.
            if (si >= -qxderived::kI32Max && si <= qxderived::kI32Max) {
                // Stored as a whole and only on success, so a failed search leaves the earlier
                // result intact.
                m_found = Found{start, finish, static_cast<std::int64_t>(si), samples, first};
                found = true;
            }
        }
    }
    GetClassMutex()->unlock();
    return found;
}

bool QxSubBuffer::SetupOutput()
{
    IDirectQuillscanBuffer* source = SourceBuffer();
    QxBufferDescriptor d;
    ITarnBuffer* object = GetBufferObject();
    if (!source || !object)
        return false;
    QxBufferLock read(source, kQxLockShared, qx::kInfinite);
    if (!read || !source->GetDescriptor(&d))
        return false;
    // Starts from the source's descriptor to inherit its sample period and scaling, then replaces
    // what differs for a single record without time stamps. The data pointer is cleared because
    // the copied one refers to the source's memory.
    QxBufferDescriptor out = d;
    out.size = sizeof(QxBufferDescriptor);
    out.inversionFlag = 0;
    out.data = nullptr;
    out.triggerIndex = 0;
    out.records = 1;
    out.timeStampFlag = 0;
    out.timeStampData = nullptr;
    object->put_Records(1);
    object->put_Scale(d.scale);
    // Half the span to each side, divided by 1000: an inputSpan of 4000 gives -2 to 2.
    object->put_Min(-double(d.inputSpan) / 2000.0);
    object->put_Max(double(d.inputSpan) / 2000.0);
    object->put_Resolution(qxderived::OutputResolution(d.sampleBits, qxderived::OwnResolutionSign(*this) < 0));
    // Capped at 32 because the samples are stored as 32-bit integers.
    object->put_SampleBits(static_cast<LONG>(std::min<std::uint32_t>(d.sampleBits, 32)));
    object->put_ImpedCoupling(d.impedCoupling);
    object->put_DateTime(d.dateTime);
    object->put_TrigConfig(d.trigConfig);
    object->put_Start(m_found.start);
    object->put_Finish(m_found.finish);
    object->put_MultiSampleCount(static_cast<SHORT>(d.multiSampleCount));
    std::int32_t* data = nullptr;
    if (SUCCEEDED(object->put_Size(static_cast<LONG>(m_found.samples))))
        data = qxderived::ObjectData(object);
    const bool ok = data != nullptr && m_found.samples > 0;
    // If no memory was obtained, the length becomes zero together with the null pointer, and the
    // false result makes Compute skip the copy.
    out.samplesPerRecord = ok ? static_cast<std::int32_t>(m_found.samples) : 0;
    out.data = ok ? data : nullptr;
    // The trigger's place relative to the first output sample: a start index of -3 puts it at
    // sample 3, a start index of 2 gives -2, before the section.
    out.triggerIndex = -m_found.startIndex;
    m_startSample = m_found.startSample;
    m_desc = out;
    return ok;
}
