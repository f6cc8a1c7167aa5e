#include "app/signals/directbuffer.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <span>

#include "app/core/helpers.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "components/include/bufcore_sigfile.h"

namespace {

// Buffers handed over to their worker or to a thread of their own, not yet
// deleted. Never destroyed: such a thread may outlive the end of main().
struct HandedOver {
    std::mutex lock;
    std::condition_variable gone;
    int count = 0;  // guarded by lock
};
HandedOver& handedOver()
{
    static auto* const instance = new HandedOver;
    return *instance;
}
void handOver()
{
    std::lock_guard lock(handedOver().lock);
    ++handedOver().count;
}
void handedOverGone()
{
    HandedOver& h = handedOver();
    std::lock_guard lock(h.lock);
    if (--h.count == 0)
        h.gone.notify_all();
}

}  // namespace

// Buffers create their signal-buffer object by class id from the class
// table, which the signal-buffer library fills when it is loaded. Nothing
// else names the library, so this reference keeps the linker from dropping
// it as unneeded.
extern HRESULT (*const qxSignalBufferLibraryAnchor)(REFCLSID, REFIID, void**);
HRESULT (*const qxSignalBufferLibraryAnchor)(REFCLSID, REFIID, void**) = &bufcore::DllGetClassObject;

namespace {

std::atomic<bool> g_failComInit{false};
std::atomic<std::uint64_t> g_requestTickets{0};
// The stop event of the buffer whose worker runs on this thread, if any.
thread_local const qx::Event* t_workerStop = nullptr;
// How often a worker waiting for another buffer's lock looks at its own stop.
constexpr std::chrono::milliseconds kForeignLockStopCheck{10};

// How long StartWorker waits for a worker that is still ending.
constexpr std::chrono::milliseconds kStartAfterStopLimit{1000};

// One slice of the AutoSave step's wait for its buffer's lock, in
// milliseconds (0: qx::kWaitSlice; tests set another).
std::atomic<std::int64_t> g_autoSaveLockSliceMs{0};

// Holds a buffer's channel mutex for a scope.
class ChannelScope {
public:
    explicit ChannelScope(IDirectQuillscanBuffer& buffer) : m_buffer(buffer), m_channel(buffer.GetChannel(true)) {}
    ~ChannelScope() { m_buffer.ReleaseChannel(); }
    ChannelScope(const ChannelScope&) = delete;
    ChannelScope& operator=(const ChannelScope&) = delete;

    IQxAutoSaveState* runningAutoSave() const
    {
        IQxAutoSaveState* state = m_channel ? m_buffer.GetAutoSaveState() : nullptr;
        return state && state->IsRunning() ? state : nullptr;
    }

private:
    IDirectQuillscanBuffer& m_buffer;
    IQxBufferChannel* m_channel;
};

}  // namespace

// ---------------------------------------------------------------------------
QxBufferHandle::QxBufferHandle(IDirectTarnBuffer* buffer, std::shared_ptr<qx::Event> ready)
    : m_buffer(buffer), m_identity(buffer), m_ready(std::move(ready))
{}

std::shared_ptr<qx::Event> QxBufferHandle::RequestVersion(std::int64_t version)
{
    std::lock_guard lock(m_lock);
    if (!m_buffer)
        return m_ready;
    return m_buffer->RequestVersion(version);
}

std::optional<std::int64_t> QxBufferHandle::GetAnsweredVersion() const
{
    std::lock_guard lock(m_lock);
    if (!m_buffer)
        return std::nullopt;
    return m_buffer->GetAnsweredVersion();
}

bool QxBufferHandle::IsGone() const
{
    std::lock_guard lock(m_lock);
    return m_buffer == nullptr;
}

bool QxBufferHandle::Refers(const IDirectTarnBuffer* buffer) const { return buffer && buffer == m_identity; }

void QxBufferHandle::Detach()
{
    std::lock_guard lock(m_lock);
    m_buffer = nullptr;
}

// ---------------------------------------------------------------------------
IDirectTarnBuffer::IDirectTarnBuffer()
    : m_stopEvent(qx::Event::create(qx::Event::Reset::Manual, false)),
      m_lockReference(std::make_shared<qx::SharedExclusiveLock>(m_stopEvent)),
      m_lock(*m_lockReference),
      m_updateRequestEvent(qx::Event::create(qx::Event::Reset::Auto, false)),
      m_wakeEvent(qx::Event::create(qx::Event::Reset::Auto, false)),
      m_dataReadyEvent(qx::Event::create(qx::Event::Reset::Manual, false)),
      m_sourceSet{m_stopEvent, nullptr, nullptr},
      m_workSet{m_stopEvent, m_updateRequestEvent, m_wakeEvent},
      m_threadControlMutex(qx::Mutex::create()),
      m_channelMutex(qx::Mutex::create()),
      m_handle(std::make_shared<QxBufferHandle>(this, m_dataReadyEvent))
{}

IDirectTarnBuffer::~IDirectTarnBuffer()
{
    m_handle->Detach();
    IDirectTarnBuffer::StopWorker();
    m_dataReadyEvent->set();
    // A reader holding the lock by reference takes nothing any more.
    m_stopEvent->set();
}

void IDirectTarnBuffer::FailComInitForTests(bool fail) { g_failComInit.store(fail); }

bool IDirectTarnBuffer::InitWorkerCom()
{
    if (g_failComInit.load())
        return false;
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

std::uint64_t IDirectTarnBuffer::NewRequestTicket() { return g_requestTickets.fetch_add(1) + 1; }

std::shared_ptr<qx::Event> IDirectTarnBuffer::RequestVersion(std::int64_t version)
{
    return RequestVersion(version, NewRequestTicket());
}

std::shared_ptr<qx::Event> IDirectTarnBuffer::RequestVersion(std::int64_t version, std::uint64_t ticket)
{
    std::lock_guard lock(m_requestLock);
    const std::int64_t asked = m_requestedVersion.load(std::memory_order_relaxed);
    // A request older than the one that set the version asked now: the
    // newer one stands, and its answer serves this one too.
    if (version != asked && ticket < m_requestTicket)
        version = asked;
    m_requestTicket = std::max(m_requestTicket, ticket);
    if (version != asked) {
        m_requestedVersion.store(version, std::memory_order_release);
        if (m_workerRunning.load(std::memory_order_relaxed))
            m_dataReadyEvent->reset();
        m_updateRequestEvent->set();
    }
    // Without a worker nobody would ever set it: answer with the data held.
    if (!m_workerRunning.load(std::memory_order_relaxed))
        Answer(version);
    return m_dataReadyEvent;
}

std::int64_t IDirectTarnBuffer::SnapshotRequestedVersion()
{
    std::lock_guard lock(m_requestLock);
    const std::int64_t v = m_requestedVersion.load(std::memory_order_relaxed);
    m_cycleVersion.store(v, std::memory_order_release);
    m_cycleTicket.store(m_requestTicket, std::memory_order_release);
    return v;
}

void IDirectTarnBuffer::SignalCycleDone()
{
    std::lock_guard lock(m_requestLock);
    const std::int64_t cycle = m_cycleVersion.load(std::memory_order_relaxed);
    if (m_requestedVersion.load(std::memory_order_relaxed) == cycle)
        Answer(cycle);
}

void IDirectTarnBuffer::SignalNewestDataDone()
{
    std::lock_guard lock(m_requestLock);
    const std::int64_t asked = m_requestedVersion.load(std::memory_order_relaxed);
    // The data this cycle holds are the version answered.
    if (GetCurrentVersion() == GetCycleVersion())
        SetCurrentVersion(asked);
    Answer(asked);
}

void IDirectTarnBuffer::Answer(std::int64_t version)
{
    m_answeredVersion.store(version, std::memory_order_release);
    m_dataReadyEvent->set();
}

void IDirectTarnBuffer::Wake() {}

bool IDirectTarnBuffer::StartWorker()
{
    qx::MutexLock control(m_threadControlMutex);
    if (m_workerRunning.load(std::memory_order_acquire) && m_worker && m_stopEvent->isSet()) {
        // A worker stopped a moment ago is still on its way out.
        if (!m_worker->join(kStartAfterStopLimit)) {
            qWarning("A buffer worker that was asked to stop still runs; no new worker starts.");
            return false;
        }
    }
    if (m_workerRunning.load(std::memory_order_acquire))
        return true;
    if (m_worker) {
        // It has left its body (not running): only its last steps remain.
        m_worker->join();
        m_worker.reset();
    }
    m_stopEvent->reset();
    {
        std::lock_guard lock(m_requestLock);
        m_workerRunning.store(true, std::memory_order_release);
    }
    m_workerExitCode.store(kWorkerExitNormal, std::memory_order_release);
    auto life = std::make_shared<WorkerLife>();
    try {
        m_worker = qx::Thread::start(
            [this, life] {
                RunWorker();
                // From here on the buffer is not touched, unless it was
                // handed over: then this thread deletes it.
                IDirectTarnBuffer* orphan = nullptr;
                {
                    std::lock_guard lock(life->lock);
                    life->ended = true;
                    orphan = life->orphan;
                }
                if (orphan) {
                    DeleteUnused(orphan, qx::kInfinite);
                    handedOverGone();
                }
            },
            qx::ThreadPriority::BelowNormal, "QxBuffer");
        m_workerLife = std::move(life);
    } catch (const std::exception&) {
        m_worker.reset();
        m_workerLife.reset();
    }
    if (!m_worker) {
        std::lock_guard lock(m_requestLock);
        m_workerRunning.store(false, std::memory_order_release);
        Answer(m_requestedVersion.load(std::memory_order_relaxed));
        return false;
    }
    return true;
}

void IDirectTarnBuffer::RunWorker()
{
    t_workerStop = m_stopEvent.get();
    WorkerThread();
    t_workerStop = nullptr;
    // No consumer may wait for a worker that is gone.
    std::lock_guard lock(m_requestLock);
    m_workerRunning.store(false, std::memory_order_release);
    Answer(m_requestedVersion.load(std::memory_order_relaxed));
}

void IDirectTarnBuffer::StopWorker()
{
    std::shared_ptr<qx::Thread> worker;
    {
        qx::MutexLock control(m_threadControlMutex);
        if (!m_worker)
            return;
        m_stopEvent->set();
        worker = m_worker;
    }
    if (worker->id() == std::this_thread::get_id())
        return;  // the worker stops itself: it ends at its next wait
    worker->join();
    qx::MutexLock control(m_threadControlMutex);
    if (m_worker == worker)
        m_worker.reset();
}

bool IDirectTarnBuffer::StopWorkerWithin(std::chrono::milliseconds limit)
{
    std::shared_ptr<qx::Thread> worker;
    {
        qx::MutexLock control(m_threadControlMutex);
        if (!m_worker)
            return true;
        m_stopEvent->set();
        worker = m_worker;
    }
    if (worker->id() == std::this_thread::get_id())
        return true;  // the worker stops itself: it ends at its next wait
    if (!worker->join(limit)) {
        qWarning("A buffer worker did not end within %lld ms of its stop; it ends on its own.",
                 static_cast<long long>(limit.count()));
        return false;
    }
    qx::MutexLock control(m_threadControlMutex);
    if (m_worker == worker)
        m_worker.reset();
    return true;
}

bool IDirectTarnBuffer::WaitHandedOverWithin(std::chrono::milliseconds limit)
{
    HandedOver& h = handedOver();
    std::unique_lock lock(h.lock);
    return h.gone.wait_for(lock, limit, [&] { return h.count == 0; });
}

bool IDirectTarnBuffer::DisposeWithin(IDirectTarnBuffer* buffer, std::chrono::milliseconds limit)
{
    if (!buffer)
        return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    if (buffer->StopWorkerWithin(limit)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        DeleteUnused(buffer, std::max(left, std::chrono::milliseconds::zero()));
        return true;
    }
    std::shared_ptr<WorkerLife> life;
    {
        qx::MutexLock control(buffer->m_threadControlMutex);
        life = buffer->m_workerLife;
    }
    {
        std::lock_guard lock(life->lock);
        if (!life->ended) {
            life->orphan = buffer;
            handOver();
            qWarning("A buffer whose worker still computes was handed to it; it goes when the worker ends.");
            return false;
        }
    }
    DeleteUnused(buffer, limit);  // it ended in the meantime
    return true;
}

void IDirectTarnBuffer::DeleteUnused(IDirectTarnBuffer* buffer, std::chrono::milliseconds limit)
{
    // No new reader gets in; one that still reads (the worker of a consumer
    // that was handed over while it computes) is waited for.
    buffer->m_stopEvent->set();
    if (buffer->m_lock.waitUnused(limit)) {
        delete buffer;
        return;
    }
    qWarning("A buffer that a worker still reads goes once it has been read.");
    handOver();
    try {
        qx::Thread::start(
            [buffer] {
                buffer->m_lock.waitUnused(qx::kInfinite);
                delete buffer;
                handedOverGone();
            },
            qx::ThreadPriority::BelowNormal, "QxBufferEnd");
    } catch (const std::exception&) {
        // Kept rather than freed under its reader.
        handedOverGone();
    }
}

void QxBufferDisposer::operator()(IDirectTarnBuffer* buffer) const
{
    IDirectTarnBuffer::DisposeWithin(buffer, kQxBufferDisposeLimit);
}

bool IDirectTarnBuffer::RequestSourceData() { return true; }
bool IDirectTarnBuffer::RunCycle() { return true; }
bool IDirectTarnBuffer::WaitForWork() { return true; }
bool IDirectTarnBuffer::WaitForSources() { return true; }
bool IDirectTarnBuffer::PublishData() { return true; }

// ---------------------------------------------------------------------------
IDirectQuillscanBuffer::IDirectQuillscanBuffer()
{
    m_desc.sampleBits = 12;
    m_desc.sampleOffset = 0;
    m_desc.bytesPerSample = 4;
    m_desc.samplePeriod = 0;
    m_desc.inputSpan = 0;
    m_desc.scale = 1.0;
    m_desc.records = 1;
    m_desc.samplesPerRecord = 1;
    m_desc.dateTime = 0;
    m_desc.impedCoupling = 1;
    m_desc.trigConfig = 0x5000000;
    m_desc.multiSampleCount = 1;
    m_desc.timeStampFlag = 0;
    if (FAILED(CreateBufferObject())) {
        m_desc.samplesPerRecord = 0;
        m_desc.records = 1;
    }
}

IDirectQuillscanBuffer::~IDirectQuillscanBuffer() { StopWorker(); }

HRESULT IDirectQuillscanBuffer::CreateBufferObject()
{
    m_splitFolder.clear();
    m_splitFolderWithSeparator.clear();
    HRESULT hr =
        CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, m_pBuffer.putVoid());
    if (FAILED(hr))
        return hr;
    m_pBuffer->put_Type(dtInt32);
    m_pBuffer->put_Comment(qx::Bstr::fromUtf8(kQxDefaultSignalComment).get());
    m_currentDecimatedRecord.store(1);
    m_requestedDecimatedRecord.store(1);
    return hr;
}

bool IDirectQuillscanBuffer::Lock(int flags, std::chrono::milliseconds timeout)
{
    if (flags & kQxLockShared) {
        const qx::Event* ownStop = t_workerStop;
        if (!ownStop || ownStop == m_stopEvent.get() || timeout != qx::kInfinite)
            return m_lock.lockShared(timeout);
        // Another buffer's worker reading this one (its producer): it gives
        // up once it is asked to stop, however long this buffer's writer
        // keeps the lock.
        for (;;) {
            if (ownStop->isSet() || m_stopEvent->isSet())
                return false;
            if (m_lock.lockShared(kForeignLockStopCheck))
                return true;
        }
    }
    if (flags & kQxLockExclusive)
        return m_lock.lockExclusive(timeout);
    return true;
}

bool IDirectQuillscanBuffer::Unlock(int flags)
{
    if (flags & kQxLockShared)
        return m_lock.unlockShared();
    if (flags & kQxLockExclusive)
        return m_lock.unlockExclusive();
    return true;
}

QxJobLock::QxJobLock(std::shared_ptr<qx::SharedExclusiveLock> lock, int flags, IQxWaitDialog* progress)
    : m_lock(std::move(lock)), m_flags(flags)
{
    if (!m_lock || !(flags & (kQxLockShared | kQxLockExclusive)))
        return;
    const std::shared_ptr<qx::Event>& stop = m_lock->stopEvent();
    for (int slice = 0; slice < kSlices && !m_held; ++slice) {
        if ((progress && !progress->PumpMessages()) || (stop && stop->isSet()))
            return;
        m_held = (flags & kQxLockShared) ? m_lock->lockShared(kSlice) : m_lock->lockExclusive(kSlice);
    }
}

QxJobLock::~QxJobLock()
{
    if (m_held)
        (m_flags & kQxLockShared) ? m_lock->unlockShared() : m_lock->unlockExclusive();
}

bool IDirectQuillscanBuffer::GetDescriptor(QxBufferDescriptor* out) const
{
    if (m_desc.size != sizeof(QxBufferDescriptor))
        return false;
    if (out) {
        if (out->size != sizeof(QxBufferDescriptor))
            return false;
        *out = m_desc;
    }
    return true;
}

bool IDirectQuillscanBuffer::LockAndGetDescriptor(QxBufferDescriptor* out, int flags, std::chrono::milliseconds timeout)
{
    if (!Lock(flags, timeout))
        return false;
    if (!GetDescriptor(out)) {
        Unlock(flags);
        return false;
    }
    return true;
}

void IDirectQuillscanBuffer::SetChannel(IQxBufferChannel* channel)
{
    qx::MutexLock hold(m_channelMutex);
    // The AutoSave state is taken here, on the binding thread: the worker
    // never calls into a channel whose construction may still be running
    // (a derived channel binds its buffer from the base constructor).
    m_autoSaveState.store(channel ? channel->GetAutoSaveState() : nullptr, std::memory_order_release);
    m_channel.store(channel, std::memory_order_release);
}

IQxAutoSaveState* IDirectQuillscanBuffer::GetAutoSaveState() const
{
    return m_autoSaveState.load(std::memory_order_acquire);
}

IQxBufferChannel* IDirectQuillscanBuffer::GetChannel(bool takeMutex)
{
    if (takeMutex)
        m_channelMutex->lock();
    return m_channel.load(std::memory_order_acquire);
}

void IDirectQuillscanBuffer::ReleaseChannel() { m_channelMutex->unlock(); }

std::int32_t IDirectQuillscanBuffer::TimeToSampleIndex(std::int64_t time) const
{
    const std::int64_t samples = m_desc.samplesPerRecord;
    const std::int64_t period = m_desc.samplePeriod;
    const std::int64_t records = m_desc.records;
    const __int128 duration = __int128(samples) * period;
    if (samples <= 0 || period <= 0 || duration == 0)
        return 0;
    const std::int64_t msc = m_desc.multiSampleCount ? m_desc.multiSampleCount : 1;
    const std::int64_t pre = m_desc.triggerIndex / msc;
    // Picoseconds from the start of record 0; the divisions truncate toward
    // zero, and the clamps below take care of negative times.
    const __int128 t = __int128(pre) * period + time;
    const __int128 record = std::clamp<__int128>(t / duration, 0, std::max<std::int64_t>(records - 1, 0));
    const __int128 position = std::clamp<__int128>((t % duration) / period, 0, samples - 1);
    const __int128 index = __int128(samples) * record + position;
    return static_cast<std::int32_t>(std::min<__int128>(index, std::numeric_limits<std::int32_t>::max()));
}

void IDirectQuillscanBuffer::Refresh()
{
    Wake();
    PublishData();
}

HRESULT IDirectQuillscanBuffer::MarshalBufferObject(IStream** stream)
{
    if (!stream)
        return E_POINTER;
    *stream = nullptr;
    if (!m_pBuffer)
        return E_FAIL;
    QxBufferLock own(this, kQxLockShared, kQxGuiLockWait);
    if (!own)
        return E_FAIL;
    return CoMarshalInterThreadInterfaceInStream(IID_ITarnBuffer, m_pBuffer.get(), stream);
}

bool IDirectQuillscanBuffer::TransferFromCard() { return false; }

bool IDirectQuillscanBuffer::IsDecimated() { return false; }
std::int32_t IDirectQuillscanBuffer::GetDecimatedRecordCount() { return 1; }
void IDirectQuillscanBuffer::SelectDecimatedRecord(std::int32_t) {}
std::string IDirectQuillscanBuffer::GetZoomTriggerText() { return {}; }
std::string IDirectQuillscanBuffer::GetZoomFirstSampleText() { return {}; }
std::string IDirectQuillscanBuffer::GetZoomLastSampleText() { return {}; }
std::string IDirectQuillscanBuffer::GetZoomLengthText() { return {}; }

bool IDirectQuillscanBuffer::RefreshDataPointers()
{
    if (!m_pBuffer)
        return true;
    double start = 0.0, finish = 0.0;
    LONG size = 0, records = 1;
    std::intptr_t base = 0;
    m_pBuffer->get_Start(&start);
    m_pBuffer->get_Finish(&finish);
    m_pBuffer->get_Size(&size);
    m_pBuffer->get_Records(&records);
    m_pBuffer->get_BaseData(&base);
    m_desc.samplesPerRecord = size;
    if (base) {
        m_desc.data = reinterpret_cast<std::int32_t*>(base);
        m_desc.triggerIndex = QxTriggerIndexFromTimes(start, finish, size, records);
    }
    UpdateHasData();
    return true;
}

void IDirectQuillscanBuffer::SetColor(std::uint32_t color)
{
    if (m_pBuffer)
        m_pBuffer->put_Color(color);
}

void IDirectQuillscanBuffer::SetName(const std::string& name)
{
    if (m_pBuffer)
        m_pBuffer->put_Name(qx::Bstr::fromUtf8(name).get());
}

std::int64_t QxTriggerIndexFromTimes(double start, double finish, std::int64_t size, std::int64_t records)
{
    if (size <= 0 || !std::isfinite(start) || !std::isfinite(finish) || finish == start)
        return 0;
    const double index = std::round(-start / ((finish - start) / double(size)));
    const double bound = double(size) * double(std::max<std::int64_t>(records, 1));
    if (!std::isfinite(index))
        return 0;
    return static_cast<std::int64_t>(std::clamp(index, -bound, bound));
}

void IDirectQuillscanBuffer::CommitResult()
{
    SetCurrentVersion(GetCycleVersion());
    SetChanged(false);
    if (m_pBuffer)
        m_pBuffer->BufferChanged();
    UpdateHasData();
}

void IDirectQuillscanBuffer::UpdateHasData()
{
    m_dataChanges.fetch_add(1, std::memory_order_acq_rel);
    m_hasData.store(m_desc.samplesPerRecord > 0 && m_desc.data != nullptr, std::memory_order_release);
}

// --- The worker of card and file buffers -------------------------------------
void IDirectQuillscanBuffer::WorkerThread()
{
    if (!InitWorkerCom()) {
        QxTellUser(IDS_OLE_INIT_FAILED, qxres::loadString(IDS_OLE_INIT_FAILED));
        SetWorkerExitCode(kWorkerExitInitFailed);
        return;
    }
    while (RunCycle()) {}
    CoUninitialize();
    SetWorkerExitCode(kWorkerExitNormal);
}

bool IDirectQuillscanBuffer::RunCycle()
{
    PostAutoSaveStatus(kAutoSaveWaiting);
    if (!WaitForWork() || !WaitForSources() || !PublishData()) {
        ReleaseKeptCardData();
        return false;
    }
    RunAutoSaveStep(true);
    ReleaseKeptCardData();
    return true;
}

bool IDirectQuillscanBuffer::WaitForWork()
{
    const qx::WaitResult r = qx::waitAny(m_workSet);
    if (!r.acquired() || r.index == 0)
        return false;
    m_wakeEvent->reset();
    return true;
}

IQxCardControl* IDirectQuillscanBuffer::SourceControl() const
{
    if (!m_control)
        return nullptr;
    IQxCardControl* master = m_control->GetMasterControl();
    return master ? master : m_control;
}

bool IDirectQuillscanBuffer::RequestSourceData()
{
    m_sourceCount = 1;
    qx::MutexLock control(m_threadControlMutex);
    const std::int64_t version = SnapshotRequestedVersion();
    // Until a consumer asks for a version, a cycle (a wake: a trace shown,
    // another record, a zoom window) reads what the card holds: asking the
    // card for this buffer's initial version would spend a start (One Shot)
    // on a capture that no frame asked for.
    if (version == kInitialRequestedVersion)
        return true;
    if (IQxCardControl* source = SourceControl(); source && !m_stopEvent->isSet()) {
        std::uint64_t readyCount = 0;
        if (auto ready = source->RequestVersionCounted(version, readyCount)) {
            m_sourceSet[1] = std::move(ready);
            m_sourceCount = 2;
            if (!m_cycleReadyCount)
                m_cycleReadyCount = readyCount;
        }
    }
    return true;
}

bool IDirectQuillscanBuffer::WaitForSources()
{
    m_cycleReadyCount.reset();
    for (;;) {
        // Asked again after every slice: a source that forgot the version
        // (a start of captures) or a newer request of this buffer's own is
        // served then, instead of a wait for an answer that never comes.
        RequestSourceData();
        const std::span<const qx::WaitablePtr> sources(m_sourceSet.data() + 1, m_sourceCount - 1);
        // The stop ends the wait the moment it is set; the slice only paces
        // the requests above and the count below.
        qx::WaitResult r;
        if (!sources.empty())
            r = qx::waitAllUnlessStopped(sources, m_stopEvent, qx::kWaitSlice);
        if (m_stopEvent->isSet())
            return false;
        if (sources.empty() || r.acquired())
            return true;
        if (!r.timedOut())
            return false;
        // The card's data-ready event was set after this cycle's first
        // request, and another buffer's request for the next version reset
        // it before this worker looked: that capture answers this cycle
        // (after a single shot no other would come).
        if (IQxCardControl* source = SourceControl();
            source && m_cycleReadyCount && source->GetDataReadyCount() != *m_cycleReadyCount)
            return true;
    }
}

bool IDirectQuillscanBuffer::PublishData()
{
    if (!m_control) {
        SignalCycleDone();
        return true;
    }
    TransferFromCard();  // a failed transfer still answers: an empty record
    // A cycle that asked the card (it waited on its data-ready event)
    // answers the newest version asked; a wake that only read what the card
    // held answers no version asked meanwhile: the next cycle asks the card.
    if (m_sourceCount > 1)
        SignalNewestDataDone();
    else
        SignalCycleDone();
    return true;
}

void IDirectQuillscanBuffer::Wake() { m_wakeEvent->set(); }

void IDirectQuillscanBuffer::PostAutoSaveStatus(std::int32_t status)
{
    // Every cycle passes here: an unbound buffer does not take the mutex.
    if (!m_channel.load(std::memory_order_acquire))
        return;
    ChannelScope channel(*this);
    if (IQxAutoSaveState* autoSave = channel.runningAutoSave())
        autoSave->PostStatus(status);
}

void IDirectQuillscanBuffer::RunAutoSaveStep(bool fromCardAllowed)
{
    if (!m_channel.load(std::memory_order_acquire))
        return;
    ChannelScope channel(*this);
    IQxAutoSaveState* autoSave = channel.runningAutoSave();
    if (!autoSave)
        return;
    autoSave->PostStatus(kAutoSaveSaving);
    bool counted = false;
    if (autoSave->BeginRecord(m_stopEvent)) {
        if (fromCardAllowed && autoSave->SavesFromCardMemory() && IsDecimated()) {
            // The data exist only in card memory, which the transfer keeps
            // locked until this file is complete. The save's own take of the
            // buffer's lock finds it held here, whoever else held it first.
            std::string reason;
            bool ok = false;
            bool held = false;
            if (const QxBufferLock own = LockForAutoSaveRecord(*autoSave)) {
                held = true;
                ok = autoSave->PrepareRecordFolder(reason);
                if (ok) {
                    QxUndecimatedSaveRequest request;
                    request.fileName = autoSave->GetRecordPath();
                    request.noReplace = true;
                    request.failure = &reason;
                    ok = SaveUndecimated(request);
                }
            }
            if (held)
                counted = autoSave->RecordWritten(ok, reason);
            else
                autoSave->AbandonRecord({});  // the buffer stops, or AutoSave ended
        } else {
            counted = HandOverRecordImage(*autoSave);
        }
    }
    ReleaseKeptCardData();
    if (counted)
        autoSave->CountRecord();
    if (!autoSave->IsRunning())
        return;
    autoSave->PostStatus(kAutoSavePausing);
    const auto delay = std::chrono::milliseconds(std::max<std::int32_t>(autoSave->GetInterSampleDelay(), 0));
    if (auto completion = autoSave->GetCompletionEvent())
        qx::waitAny({m_stopEvent, completion}, delay);
    else
        m_stopEvent->wait(delay);
}

QxBufferLock IDirectQuillscanBuffer::LockForAutoSaveRecord(IQxAutoSaveState& autoSave)
{
    for (;;) {
        if (m_stopEvent->isSet() || !autoSave.IsRunning())
            return QxBufferLock(nullptr, kQxLockShared, std::chrono::milliseconds::zero());
        const std::int64_t ms = g_autoSaveLockSliceMs.load(std::memory_order_relaxed);
        QxBufferLock held(this, kQxLockShared, ms > 0 ? std::chrono::milliseconds(ms) : qx::kWaitSlice);
        if (held)
            return held;
        m_autoSaveLockWaits.fetch_add(1, std::memory_order_acq_rel);
    }
}

void IDirectQuillscanBuffer::SetAutoSaveLockSliceForTests(std::chrono::milliseconds slice)
{
    g_autoSaveLockSliceMs.store(std::max<std::int64_t>(slice.count(), 0), std::memory_order_relaxed);
}

bool IDirectQuillscanBuffer::HandOverRecordImage(IQxAutoSaveState& autoSave)
{
    std::uint64_t bytes = 0;
    HRESULT hr = E_FAIL;
    {
        QxBufferLock own(m_pBuffer ? this : nullptr, kQxLockShared, qx::kInfinite);
        if (!own) {
            autoSave.AbandonRecord({});  // the buffer stops
            return false;
        }
        hr = bufcore::TakeSignalImage(
            m_pBuffer.get(), [&autoSave](std::uint64_t n) { return autoSave.RecordMemory(n); }, &bytes);
    }
    if (hr == E_OUTOFMEMORY) {
        autoSave.AbandonRecord("not enough memory to hold the record");
        return false;
    }
    if (FAILED(hr)) {
        autoSave.AbandonRecord("the channel held no data to save");
        return false;
    }
    return autoSave.HandOverRecord(bytes);
}
