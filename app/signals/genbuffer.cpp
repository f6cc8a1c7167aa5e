/*
 * Builds the samples of a generator waveform from equation segments, a standard shape or a file,
 * and publishes them as new versions. The edit setters change only the requested description,
 * under m_editLock, and wake the worker. Publish copies that description to m_info under the
 * exclusive buffer lock, builds into the buffer object, refreshes the descriptor and commits. The
 * channel is told after the buffer lock is released. Where both locks are needed, the buffer lock
 * is taken first and m_editLock inside it.
 */
#include "app/signals/genbuffer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "app/core/helpers.h"
#include "app/signals/cardbuffer.h"
#include "components/include/eqparser.h"
#include "platform/com/com.h"

namespace {

constexpr std::int64_t kIntMax = std::numeric_limits<LONG>::max();

// Null when there is no object or it does not give its address. The pointer must be fetched again
// after put_Size, which may replace the samples.
std::int32_t* objectData(ITarnBuffer* object)
{
    std::intptr_t base = 0;
    if (!object || FAILED(object->get_BaseData(&base)))
        return nullptr;
    return reinterpret_cast<std::int32_t*>(base);
}

}  // namespace

QxGenBuffer::QxGenBuffer(QxGenWaveformInfo description, bool startWorker)
    : QxPCBuffer(kMutexName), m_info(description), m_requested(std::move(description))
{
    if (FAILED(CoCreateInstance(CLSID_EquationParser, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<IEquationParser>(),
                                m_parser.putVoid())))
        m_parser.reset();
    AddProducer(this);
    InitBufferObject();
    // No worker holds the lock yet.
    if (QxBufferLock own(this, kQxLockExclusive, qx::kInfinite); own) {
        // The first build runs on the constructing thread, so a description that can be built has
        // its samples before the worker starts.
        BuildIfNeeded();
        GiveSegmentsBack();
    }
    if (startWorker)
        StartWorker();
}

// The worker uses this class's overrides and members, so it has to end before they are destroyed;
// the base destructor would be too late.
QxGenBuffer::~QxGenBuffer() { StopWorker(); }

void QxGenBuffer::InitBufferObject()
{
    // 10 ns a sample: 1000 samples last 10 microseconds.
    m_samplePeriod = 1e-8;
    m_fullScaleFactor = 1;
    ITarnBuffer* object = GetBufferObject();
    if (!object)
        return;
    object->put_Name(qx::Bstr::fromUtf8("AWG").get());
    object->put_Comment(qx::Bstr::fromUtf8(kQxDefaultSignalComment).get());
    object->put_Start(0.0);
    object->put_Scale(1.0);
    object->put_ImpedCoupling(1);
    object->put_DateTime(QxDosDateTimeNow());
    object->put_TrigConfig(0x5000000);
    object->put_SampleBits(12);
    object->put_Resolution(2048);
    object->put_MultiSampleCount(1);
    object->put_Records(1);
    object->put_Type(dtInt32);
}

// ---------------------------------------------------------------------------
// Building

bool QxGenBuffer::BuildIfNeeded()
{
    // With nothing changed the samples are kept and only the descriptor is read again. After a
    // failed build m_dirty stays set, so the next due cycle tries again.
    if (!m_dirty && m_info.waveformType != kWaveformEdited) {
        RefreshDescriptor();
        return true;
    }
    std::string message;
    if (!BuildWaveform(message)) {
        // A refusal is told once: repeated cycles with the same description stay silent until
        // TakeRequested brings a new edit or a build succeeds.
        if (!message.empty() && !m_refusalTold) {
            m_refusalTold = true;
            QxTellUser(0, message);
        }
        return false;
    }
    m_dirty = false;
    m_refusalTold = false;
    return true;
}

bool QxGenBuffer::BuildWaveform(std::string& message)
{
    bool built = true;
    switch (m_info.waveformType) {
        case kWaveformEdited:
            break;  // the user's samples stay as they are
        case kWaveformFile:
            built = BuildFromFile(message);
            break;
        case kWaveformStandard: {
            std::vector<QxEquationSegment> shape;
            if (!QxStandardShapeSegments(m_info.shape, m_info.sampleCount, m_info.duty, shape)) {
                // A refused shape leaves no segments behind, so those of an earlier shape are not
                // taken for its own. The samples are not touched and no message is given.
                m_info.segments.clear();
                return false;
            }
            m_info.segments = std::move(shape);
            built = BuildFromSegments(message);
            break;
        }
        default:
            built = BuildFromSegments(message);
            break;
    }
    if (built)
        RefreshDescriptor();
    return built;
}

bool QxGenBuffer::BuildFromSegments(std::string& message)
{
    ITarnBuffer* object = GetBufferObject();
    if (!object)
        return false;
    // The callback receives the total sample count, sizes the buffer object for it and returns the
    // place to write to; null refuses the build.
    const QxWaveformResult r =
        QxComputeSegmentWaveform(m_parser.get(), m_info.segments, m_info.offset, m_info.amplitude, m_fullScaleFactor,
                                 [&](std::int64_t total) -> std::int32_t* {
                                     // put_Size takes a LONG, so a larger total must be stopped
                                     // before the cast cuts it.
                                     if (total < 0 || total > kIntMax)
                                         return nullptr;
                                     if (FAILED(object->put_Size(static_cast<LONG>(total)))) {
                                         RefreshDescriptor();  // the object let its samples go
                                         return nullptr;
                                     }
                                     // The 2000 cancels out below: a factor of 1 gives the range
                                     // -1 to 1, a factor of 5 gives -5 to 5.
                                     const double full = -2000.0 * m_fullScaleFactor;
                                     object->put_Color(1);
                                     object->put_Start(0.0);
                                     object->put_Finish(static_cast<double>(total) * m_samplePeriod);
                                     object->put_Min(full / 2000.0);
                                     object->put_Max(-full / 2000.0);
                                     object->put_Scale(1.0);
                                     return objectData(object);
                                 });
    if (!r.ok)
        message = r.message;
    return r.ok;
}

bool QxGenBuffer::BuildFromFile(std::string& message)
{
    const std::string& file = m_info.waveformFile;
    // Set in advance, so that each early return below reports the file; cleared once the samples
    // are in place.
    message = "The waveform file " + file + " cannot be used.";
    ITarnBuffer* object = GetBufferObject();
    if (!object)
        return false;
    // The file's size is looked at before anything is allocated for it.
    std::int32_t records = 0, pre = 0, post = 0;
    ProbeSignalFile(file, records, pre, post, std::numeric_limits<std::uint64_t>::max());
    // Added in 64 bits, since two large 32-bit counts could overflow.
    const std::int64_t size = std::int64_t(pre) + post;
    if (records < 1 || size < 1 || size > kQxMaxWaveformSamples)
        return false;
    // Loaded aside first: a file that fails halfway leaves the samples held.
    qx::ComPtr<ITarnBuffer> loaded;
    if (FAILED(
            CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, loaded.putVoid())))
        return false;
    loaded->put_Type(dtInt32);
    if (FAILED(loaded->Load(qx::Bstr::fromUtf8(file).get(), 1, 1, 0x7fffffff, 0x7fffffff)))
        return false;
    LONG n = 0;
    loaded->get_Size(&n);
    const std::int32_t* from = objectData(loaded.get());
    // Checked again on the loaded object, because the copy below relies on its size and not on the
    // probed one.
    if (n < 1 || n > kQxMaxWaveformSamples || !from)
        return false;
    if (FAILED(object->put_Size(n))) {
        RefreshDescriptor();  // the object let its samples go
        return false;
    }
    std::int32_t* to = objectData(object);
    if (!to)
        return false;
    std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(std::int32_t));
    // Offset and amplitude are applied to the copy, so a later change of either loads the file
    // anew and does not scale twice.
    QxScaleFileCodes(to, n, m_info.offset, m_info.amplitude);
    object->put_Start(0.0);
    object->put_Finish(static_cast<double>(n) * m_samplePeriod);
    object->put_Min(-1.0);
    object->put_Max(1.0);
    object->put_Scale(1.0);
    message.clear();
    return true;
}

// Copies the object's properties and sample address into m_desc. It must run after each resize,
// even a failed one, or readers of the descriptor would follow an address that is no longer valid.
void QxGenBuffer::RefreshDescriptor()
{
    ITarnBuffer* object = GetBufferObject();
    if (!object)
        return;
    double start = 0, finish = 0, step = 0, scale = 1.0;
    LONG size = 0, bits = 12, records = 1;
    ULONG impedCoupling = 0, dateTime = 0, trigConfig = 0;
    SHORT multi = 1;
    std::intptr_t base = 0;
    object->get_Start(&start);
    object->get_Finish(&finish);
    object->get_Size(&size);
    object->get_SampleBits(&bits);
    object->get_Step(&step);
    object->get_Records(&records);
    object->get_BaseData(&base);
    object->get_Scale(&scale);
    object->get_ImpedCoupling(&impedCoupling);
    object->get_DateTime(&dateTime);
    object->get_TrigConfig(&trigConfig);
    object->get_MultiSampleCount(&multi);
    m_desc.sampleBits = static_cast<std::uint32_t>(bits);
    m_desc.sampleOffset = 0;
    m_desc.bytesPerSample = 4;
    // Seconds to whole picoseconds: 1e-8 becomes 10000. A step that is not finite gives 0, as it
    // cannot be rounded to an integer.
    m_desc.samplePeriod = std::isfinite(step) ? static_cast<std::int64_t>(std::llround(step * 1e12)) : 0;
    m_desc.scale = scale;
    m_desc.inputSpan = 2000;
    m_desc.records = static_cast<std::uint32_t>(std::max<LONG>(records, 1));
    // Without an address the count is 0 too, so no reader walks over a null pointer.
    m_desc.samplesPerRecord = base ? size : 0;
    m_desc.multiSampleCount = static_cast<std::uint16_t>(multi > 0 ? multi : 1);
    m_desc.impedCoupling = impedCoupling;
    m_desc.dateTime = dateTime;
    m_desc.trigConfig = trigConfig;
    // Always under the exclusive lock here, so the shared lock is ours.
    m_desc.data = reinterpret_cast<std::int32_t*>(base);
    m_desc.triggerIndex = 0;
    if (finish != start && std::isfinite(start) && std::isfinite(finish)) {
        // The index of the sample at time zero, rounded. With 1000 samples from -2 to 8 it is
        // trunc(0.5 + 200) = 200; with a start of 0 it is 0. The clamp below keeps the cast to an
        // integer in range.
        const double at = std::trunc(0.5 - double(size) * start / (finish - start));
        if (std::isfinite(at))
            m_desc.triggerIndex = static_cast<std::int64_t>(std::clamp(at, -double(size), double(size)));
    }
    UpdateHasData();
}

// ---------------------------------------------------------------------------
// The worker

bool QxGenBuffer::SetupOutput()
{
    // Builds from m_info whether or not it is dirty, and drops the message; the user is told only
    // by way of BuildIfNeeded.
    std::string message;
    return BuildWaveform(message);
}

// Several edits between two cycles are taken as one: with m_edits at 5 and m_editsTaken at 3, a
// single copy brings the counters level. The description and the full scale are copied under one
// lock, so they belong together.
void QxGenBuffer::TakeRequested()
{
    std::lock_guard lock(m_editLock);
    if (m_edits == m_editsTaken)
        return;
    m_info = m_requested;
    m_fullScaleFactor = m_requestedFullScale;
    m_editsTaken = m_edits;
    m_dirty = true;
    m_refusalTold = false;
}

// A standard shape produces its segments during the build; this makes them visible to GetSegments.
// If an edit arrived meanwhile the counters differ and nothing is copied, or the newer request
// would lose its segments.
void QxGenBuffer::GiveSegmentsBack()
{
    std::lock_guard lock(m_editLock);
    if (m_edits == m_editsTaken)
        m_requested.segments = m_info.segments;
}

bool QxGenBuffer::Publish()
{
    {
        QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
        if (!own)
            return false;
        TakeRequested();
        // A cycle that only answers a consumer's version publishes nothing.
        const bool due = m_publishPending.exchange(false);
        const bool built = due && BuildIfNeeded();
        // Done after a refused build as well, so a refused standard shape shows an empty list.
        if (due)
            GiveSegmentsBack();
        if (!built)
            return false;
        CommitResult();
        // Raised under the same exclusive lock as the samples, so a reader holding the shared lock
        // finds version and samples in step.
        SetCurrentVersion(++m_version);
    }
    m_publishCount.fetch_add(1, std::memory_order_acq_rel);
    // Under the channel mutex: a channel that unbinds this buffer waits for
    // the call, so it never reaches a channel that is gone.
    if (GetChannel(true) && m_hooks.published)
        m_hooks.published();
    // Called even when no channel was found, to pair with the GetChannel(true) above.
    ReleaseChannel();
    return true;
}

void QxGenBuffer::SetHooks(QxGenBufferHooks hooks)
{
    // Publish calls its hook under the same mutex, so the worker does not meet a hook that is
    // being replaced.
    GetChannel(true);
    m_hooks = std::move(hooks);
    ReleaseChannel();
}

// Runs one whole cycle on the calling thread. Publish is skipped when Compute fails, but the cycle
// is still signalled as done.
bool QxGenBuffer::RunSelfCycle()
{
    SnapshotRequestedVersion();
    m_dataReadyEvent->reset();
    const bool published = Compute() && Publish();
    SignalCycleDone();
    // With no worker the event is left set, so that nobody waits for a cycle that will not come.
    if (!IsWorkerRunning())
        m_dataReadyEvent->set();
    return published;
}

// ---------------------------------------------------------------------------
// Setters

template <class Change>
bool QxGenBuffer::Edit(Change&& change)
{
    {
        // The change runs under the lock; if it returns false, no edit is counted and no rebuild
        // is asked for.
        std::lock_guard lock(m_editLock);
        if (!change())
            return false;
        ++m_edits;
    }
    AskRebuild();
    return true;
}

void QxGenBuffer::AskRebuild()
{
    // Set before the event wakes the worker, or the cycle could find nothing due and publish
    // nothing.
    m_publishPending.store(true);
    SetChanged(true);
    // Only a running worker would set the event again, so without one it is left alone.
    if (IsWorkerRunning())
        m_dataReadyEvent->reset();
    m_updateRequestEvent->set();
}

// Returns before any sample changes; the new value takes effect when a cycle takes over the
// description.
void QxGenBuffer::SetAmplitude(double fraction)
{
    Edit([&] {
        m_requested.amplitude = fraction;
        return true;
    });
}

void QxGenBuffer::SetOffset(double fraction)
{
    Edit([&] {
        m_requested.offset = fraction;
        return true;
    });
}

void QxGenBuffer::SetDuty(double fraction)
{
    Edit([&] {
        m_requested.duty = fraction;
        return true;
    });
}

void QxGenBuffer::SetSampleCount(std::int32_t samples)
{
    Edit([&] {
        m_requested.sampleCount = samples;
        return true;
    });
}

void QxGenBuffer::SetFullScaleFactor(std::int32_t factor)
{
    Edit([&] {
        m_requestedFullScale = factor;
        return true;
    });
}

void QxGenBuffer::SetStandardShape(std::int32_t shape)
{
    Edit([&] {
        // A shape applies to the standard type only, and choosing the current one again causes no
        // rebuild.
        if (m_requested.waveformType != kWaveformStandard || m_requested.shape == shape)
            return false;
        m_requested.shape = shape;
        return true;
    });
}

std::vector<QxEquationSegment> QxGenBuffer::GetSegments()
{
    std::lock_guard lock(m_editLock);
    return m_requested.segments;
}

void QxGenBuffer::SetSegments(std::vector<QxEquationSegment> segments)
{
    Edit([&] {
        m_requested.segments = std::move(segments);
        return true;
    });
    // m_editLock is free again here, so the hook may read the segments or the description.
    if (GetChannel(false) && m_hooks.segmentsSet)
        m_hooks.segmentsSet();
}

QxGenWaveformInfo QxGenBuffer::GetDescription()
{
    std::lock_guard lock(m_editLock);
    return m_requested;
}

std::int32_t QxGenBuffer::GetWaveformType() { return GetDescription().waveformType; }

// Changes only the time axis, at once and without a rebuild or a new version. 1000 samples at 2e-8
// s then finish at 2e-5 s.
void QxGenBuffer::SetSamplePeriod(double seconds)
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return;
    m_samplePeriod = seconds;
    if (ITarnBuffer* object = GetBufferObject()) {
        LONG size = 0;
        object->get_Size(&size);
        object->put_Finish(double(size) * seconds);
    }
    // The step and the trigger index depend on the new finish.
    RefreshDescriptor();
}

double QxGenBuffer::GetSamplePeriod()
{
    QxBufferLock own(this, kQxLockShared, qx::kInfinite);
    return own ? m_samplePeriod : 0.0;
}

void QxGenBuffer::MarkFreehandEdited(int type)
{
    bool now = false;
    {
        // No rebuild: the worker takes the type with the next change and
        // then leaves the samples as they are.
        std::lock_guard lock(m_editLock);
        // Other types are left as they are, and the edited hook is then not called.
        now = type == kWaveformEdited && m_requested.waveformType >= kWaveformEquation &&
              m_requested.waveformType <= kWaveformStandard;
        if (now) {
            m_requested.waveformType = kWaveformEdited;
            ++m_edits;
        }
    }
    if (now && GetChannel(false) && m_hooks.edited)
        m_hooks.edited();
}

// Asks for a publication without counting an edit, so m_info stays as it is. For the edited type
// the build keeps the drawn samples, and the cycle commits them as a new version.
void QxGenBuffer::RequestUpdate()
{
    m_publishPending.store(true);
    if (IsWorkerRunning())
        m_dataReadyEvent->reset();
    m_updateRequestEvent->set();
}
