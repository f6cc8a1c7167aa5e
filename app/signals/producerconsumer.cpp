#include "app/signals/producerconsumer.h"

#include <algorithm>
#include <optional>

QxProducerConsumer::QxProducerConsumer()
{
    // The first wait of the worker returns at once: the first cycle runs as
    // soon as the worker starts.
    m_updateRequestEvent->set();
}

QxProducerConsumer::~QxProducerConsumer() { StopWorker(); }

void QxProducerConsumer::AddProducer(IDirectTarnBuffer* producer)
{
    if (!producer)
        return;
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return;
    if (std::find(m_producers.begin(), m_producers.end(), producer) == m_producers.end()) {
        m_producers.push_back(producer);
        m_stamps.push_back(producer->GetRequestedVersion() - 1);
    }
}

void QxProducerConsumer::RemoveProducer(IDirectTarnBuffer* producer)
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return;
    for (std::size_t i = m_producers.size(); i-- > 0;) {
        if (m_producers[i] == producer) {
            m_producers.erase(m_producers.begin() + static_cast<std::ptrdiff_t>(i));
            m_stamps.erase(m_stamps.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

bool QxProducerConsumer::SourcesChanged()
{
    bool changed = IsChanged();
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return changed;
    for (std::size_t i = 0; i < m_producers.size() && !changed; ++i)
        changed = m_producers[i]->GetCurrentVersion() != m_stamps[i];
    return changed;
}

void QxProducerConsumer::NoteInputsTaken() { m_inputsMarks = GetChangeMarks(); }

void QxProducerConsumer::KeepChangeMadeMeanwhile()
{
    // A change marked after the computation took its inputs (a parameter
    // applied between its compute and its commit) is not in the result: the
    // commit cleared its flag, which is set again so that the next cycle
    // computes it, without waiting for new data of the producers.
    if (GetChangeMarks() != m_inputsMarks)
        SetChanged(true);
}

void QxProducerConsumer::StampSourceVersions()
{
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return;
    for (std::size_t i = 0; i < m_producers.size(); ++i)
        m_stamps[i] = m_producers[i]->GetCurrentVersion();
}

std::size_t QxProducerConsumer::GetProducerCount()
{
    QxBufferLock own(this, kQxLockShared, qx::kInfinite);
    return own ? m_producers.size() : 0;
}

IDirectTarnBuffer* QxProducerConsumer::GetSource()
{
    QxBufferLock own(this, kQxLockShared, qx::kInfinite);
    if (!own || m_producers.empty())
        return nullptr;
    return m_producers.front();
}

bool QxProducerConsumer::InitWorkerThread() { return true; }
void QxProducerConsumer::ExitWorkerThread() {}

void QxProducerConsumer::WorkerThread()
{
    if (!InitWorkerThread()) {
        SetWorkerExitCode(kWorkerExitNormal);
        return;
    }
    bool selfProducer = false;
    for (;;) {
        PostAutoSaveStatus(kAutoSaveWaiting);
        const qx::WaitResult woken = qx::waitAny(m_workSet);
        if (!woken.acquired()) {
            ExitWorkerThread();
            SetWorkerExitCode(kWorkerExitNoProducer);
            return;
        }
        if (woken.index == 0) {
            m_stopEvent->reset();
            ExitWorkerThread();
            SetWorkerExitCode(kWorkerExitNormal);
            return;
        }
        Pass pass = Pass::Again;
        while (!selfProducer && pass == Pass::Again)
            pass = RequestAndCycle(selfProducer);
        if (pass == Pass::Ended)
            return;
        if (pass == Pass::Again)  // the loop found this buffer among its producers
            SelfProducerCycle();
    }
}

QxProducerConsumer::Pass QxProducerConsumer::RequestAndCycle(bool& selfProducer)
{
    if (m_stopEvent->isSet()) {
        m_stopEvent->reset();
        ExitWorkerThread();
        SetWorkerExitCode(kWorkerExitNormal);
        return Pass::Ended;
    }
    // Held while the producers are asked; let go before the wait below.
    std::optional<QxBufferLock> own(std::in_place, this, kQxLockShared, qx::kInfinite);
    if (!*own)
        return Pass::Again;
    if (m_producers.empty()) {
        own.reset();
        ExitWorkerThread();
        SetWorkerExitCode(kWorkerExitNoProducer);
        return Pass::Ended;
    }
    // The version this cycle produces: a request that arrives from here on
    // is served by the next cycle.
    const std::int64_t version = SnapshotRequestedVersion();
    // Passed on with the version: a producer that a newer request moved on
    // meanwhile is not pulled back by this one (directbuffer.h).
    const std::uint64_t ticket = GetCycleTicket();
    // Until a consumer asks for a version, the cycles compute from what the
    // producers hold: asking them for this buffer's initial version would
    // pull a card buffer to a capture no frame asked for.
    const bool asked = version != kInitialRequestedVersion;
    std::vector<qx::WaitablePtr> ready;
    ready.reserve(m_producers.size());
    std::vector<std::pair<const IDirectTarnBuffer*, std::int64_t>> askedNow;
    for (IDirectTarnBuffer* producer : m_producers) {
        if (producer == this) {
            selfProducer = true;
            continue;
        }
        if (!asked)
            continue;
        // Asked again for the same version, a producer whose request has
        // moved on was asked by a newer frame (this buffer is no longer
        // shown, or not yet asked): pulling it back would start a capture for
        // an old frame. Its next answer serves this cycle.
        const auto before =
            std::find_if(m_asked.begin(), m_asked.end(), [&](const auto& a) { return a.first == producer; });
        const bool repeat = before != m_asked.end() && before->second == version;
        if (repeat && producer->GetRequestedVersion() != version)
            ready.push_back(producer->GetDataReadyEvent());
        else
            ready.push_back(producer->RequestVersion(version, ticket));
        askedNow.emplace_back(producer, version);
    }
    m_asked.swap(askedNow);
    // The wait runs outside the lock: the events are counted references, so
    // a producer removed meanwhile does not invalidate them, and a thread
    // that needs this buffer exclusively (a units change, a new producer) is
    // not shut out for as long as the producers keep it waiting. An empty
    // set (only itself) fails at once: neither success nor a hang.
    // The stop ends the wait the moment it is set, so that a close or a
    // channel removal joining this worker never waits out the slice.
    own.reset();
    const bool allReady =
        asked && (ready.empty() ? qx::waitAll(ready, qx::kWaitSlice).acquired()
                                : qx::waitAllUnlessStopped(ready, m_stopEvent, qx::kWaitSlice).acquired());
    if (asked && !allReady && !IsRerunPending() && !IsChanged())
        return Pass::Again;  // ask again: the same version does not disturb a producer
    if (m_stopEvent->isSet())
        return Pass::Again;  // a stopped worker computes nothing more: it ends at the top

    // Only a cycle whose producers all answered the version answers it and
    // labels its result with it. A change (or the first run) that cannot
    // wait for them computes from what they hold now, under the version of
    // the data held, and the cycle goes on waiting for their answers.
    // Answered or labelled earlier, the version would let a frame complete
    // before the producers' data for it were read (a math channel showing
    // the capture before), and a consumer would take the early result for
    // that version and skip the real one (an average missing a capture).
    const bool answers = !asked || allReady;
    if (answers)
        m_dataReadyEvent->reset();
    else
        KeepCurrentVersionForCycle();
    bool published = false;
    // Where Compute does not say when it took its inputs, it took them as it
    // began. A buffer that produces for itself takes its edits as it
    // publishes (the generator buffer): it has no change left over.
    NoteInputsTaken();
    if (SourcesChanged() && Compute())
        published = Publish();
    if (!selfProducer)
        KeepChangeMadeMeanwhile();
    if (!answers) {
        m_rerun.store(false, std::memory_order_release);
        return Pass::Again;
    }
    if (published) {
        StampSourceVersions();
        RunAutoSaveStep(false);
    }
    SignalCycleDone();
    if (!m_rerun.exchange(false, std::memory_order_acq_rel))
        return Pass::BackToWait;
    return Pass::Again;
}

std::vector<std::int64_t> QxProducerConsumer::GetSourceStamps()
{
    std::vector<std::int64_t> stamps;
    if (QxBufferLock own(this, kQxLockShared, qx::kInfinite); own)
        stamps = m_stamps;
    return stamps;
}

void QxProducerConsumer::SelfProducerCycle()
{
    SnapshotRequestedVersion();
    m_dataReadyEvent->reset();
    if (Compute())
        Publish();
    SignalCycleDone();
    if (m_rerun.exchange(false, std::memory_order_acq_rel))
        m_stopEvent->wait(qx::kWaitSlice);  // a pause that a stop cuts short
}

// ---------------------------------------------------------------------------
QxPCBuffer::QxPCBuffer(std::string_view mutexName) : m_classMutex(qx::createNamedMutex(mutexName)) {}

QxPCBuffer::~QxPCBuffer()
{
    // The worker may hold the class mutex: stop it before letting go.
    StopWorker();
    m_classMutex.reset();
}

bool QxPCBuffer::InitWorkerThread() { return InitWorkerCom(); }

void QxPCBuffer::ExitWorkerThread() { CoUninitialize(); }
