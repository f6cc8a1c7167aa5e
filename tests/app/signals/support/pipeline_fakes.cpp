/*
 * Moves ramp data through the pipeline's real locks, events and workers. A request stores a
 * version and wakes the control's thread, which fills the shared memory under the exclusive data
 * lock and then sets the data-ready event. The card-like buffer copies that memory, and the
 * counting buffer copies its first producer's samples with an offset added. Both take their own
 * exclusive lock first and the source's shared lock second. The buffers' destructors stop the
 * worker while the overrides it calls still exist.
 */
#include "tests/app/signals/support/pipeline_fakes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qxtest {

namespace {

std::int32_t* BaseData(ITarnBuffer* buffer)
{
    std::intptr_t base = 0;
    if (!buffer || FAILED(buffer->get_BaseData(&base)))
        return nullptr;
    return reinterpret_cast<std::int32_t*>(base);
}

// The object's horizontal and vertical geometry of a descriptor (what a
// signal file needs besides the samples).
void PublishGeometry(ITarnBuffer* buffer, const QxBufferDescriptor& d)
{
    // With a period of 1000 and a trigger index of 256, 1024 samples run from -2.56e-7 to 7.68e-7,
    // and sample 256 lies at zero.
    const double period = double(d.samplePeriod) * 1e-12;
    const double start = -double(d.triggerIndex) * period;
    buffer->put_Start(start);
    buffer->put_Finish(start + d.samplesPerRecord * period);
    buffer->put_Min(-double(d.inputSpan) / 2000.0);
    buffer->put_Max(double(d.inputSpan) / 2000.0);
    buffer->put_SampleBits(32);
}

}  // namespace

// ---------------------------------------------------------------------------
FakeCardControl::FakeCardControl(std::int32_t depth, std::int32_t pre, std::int32_t records)
    : m_depth(depth),
      m_pre(pre),
      m_records(records),
      m_memory(std::size_t(depth) * std::size_t(records)),
      m_stop(qx::Event::create(qx::Event::Reset::Manual)),
      m_update(qx::Event::create(qx::Event::Reset::Auto)),
      m_dataReady(qx::Event::create(qx::Event::Reset::Manual)),
      m_dataLock(m_stop)
{
    m_thread = qx::Thread::start([this] { Run(); }, qx::ThreadPriority::Normal, "FakeControl");
}

FakeCardControl::~FakeCardControl()
{
    // m_stop is manual-reset, so it stays set and ends the wait for a request as well as the
    // answer delay. The join keeps the members alive until Run() has returned.
    m_stop->set();
    m_thread->join();
}

// A version requested during the delay replaces the one before. If 5 wakes the thread and 6 comes
// before the memory is filled, the ramp is made for 6; m_update is then still set, so another turn
// captures 6 again and CaptureCount() reads 2.
void FakeCardControl::Run()
{
    for (;;) {
        if (qx::waitAny({m_stop, m_update}).index == 0)
            return;
        // Read afresh on each turn. A negative delay uses the request up, since m_update has
        // already reset itself: a later positive delay takes effect with the next new version.
        const auto delay = std::chrono::milliseconds(m_delayMs.load());
        if (delay < std::chrono::milliseconds::zero())
            continue;  // never answers
        if (m_stop->wait(delay).acquired())
            return;
        if (!m_dataLock.lockExclusive())
            return;
        const std::int64_t version = m_requested.load();
        for (std::size_t i = 0; i < m_memory.size(); ++i)
            m_memory[i] = RampValue(version, static_cast<std::int64_t>(i));
        m_dataLock.unlockExclusive();
        ++m_captures;
        // Shares the lock with RequestVersion(), so a newer request cannot slip in between the
        // comparison and the set and find its event raised by the older capture.
        std::lock_guard lock(m_requestLock);
        if (m_requested.load() == version)  // else a newer request is pending
            m_dataReady->set();
    }
}

std::shared_ptr<qx::Event> FakeCardControl::RequestVersion(std::int64_t version)
{
    std::lock_guard lock(m_requestLock);
    if (version != m_requested.load()) {
        m_requested.store(version);
        ++m_newRequests;
        m_dataReady->reset();
        m_update->set();
    }
    return m_dataReady;
}

bool FakeCardControl::LockData(int flags, std::chrono::milliseconds timeout)
{
    // Shared wins when both flags are given, and no flag means success without a lock.
    // UnlockData() tests in the same order, so equal flags release what was taken.
    if (flags & kQxLockShared)
        return m_dataLock.lockShared(timeout);
    if (flags & kQxLockExclusive)
        return m_dataLock.lockExclusive(timeout);
    return true;
}

bool FakeCardControl::UnlockData(int flags)
{
    if (flags & kQxLockShared)
        return m_dataLock.unlockShared();
    if (flags & kQxLockExclusive)
        return m_dataLock.unlockExclusive();
    return true;
}

std::int32_t FakeCardControl::GetControlDesc(tarn_driver_info_type* desc, int)
{
    if (!desc)
        return -1;
    std::memset(desc, 0, sizeof(*desc));
    desc->mode = 2;
    desc->trigger_depth = static_cast<std::uint32_t>(m_depth - m_pre);
    return 0;
}

std::int32_t FakeCardControl::ClampReadWindow(std::int32_t& start, std::int32_t& firstRecord, std::int32_t& length,
                                              std::int32_t& records)
{
    // Positions count from the trigger and records from 1; the length limit depends on the start
    // clamped before it. With depth 1024 and 256 before the trigger, start -300 and length 2000
    // become -256 and 1024, while start 768 leaves length 0 and the result -1.
    start = std::clamp(start, -m_pre, m_depth - m_pre);
    length = std::clamp(length, 0, m_depth - m_pre - start);
    firstRecord = std::clamp(firstRecord, 1, m_records);
    records = std::clamp(records, 0, m_records - firstRecord + 1);
    return length > 0 && records > 0 ? 0 : -1;
}

std::int32_t FakeCardControl::ReadRecords(int, std::int32_t* destination, std::int32_t start, std::int32_t firstRecord,
                                          std::int32_t length, std::int32_t records)
{
    std::int32_t s = start, f = firstRecord, l = length, r = records;
    // The clamp runs on copies: a window that would need trimming is refused, not shortened. The
    // caller must hold the data lock.
    if (!destination || ClampReadWindow(s, f, l, r) < 0 || s != start || f != firstRecord || l != length ||
        r != records)
        return -1;
    for (std::int32_t rec = 0; rec < records; ++rec) {
        // Source records lie m_depth apart, the copies length apart. With the default depth,
        // record 2 read from -256 starts at index 1024.
        const std::size_t from = std::size_t(firstRecord - 1 + rec) * std::size_t(m_depth) + std::size_t(start + m_pre);
        std::copy_n(m_memory.begin() + static_cast<std::ptrdiff_t>(from), length,
                    destination + std::size_t(rec) * std::size_t(length));
    }
    return 0;
}

// ---------------------------------------------------------------------------
CardLikeBuffer::CardLikeBuffer(IQxCardControl& control, bool start)
{
    m_control = &control;
    m_desc.samplePeriod = 1000;
    m_desc.inputSpan = 2000;
    if (start)
        StartWorker();
}

CardLikeBuffer::~CardLikeBuffer() { StopWorker(); }

bool CardLikeBuffer::TransferFromCard()
{
    if (!Lock(kQxLockExclusive, qx::kInfinite))
        return false;
    bool ok = false;
    if (m_control->LockData(kQxLockShared, qx::kInfinite)) {
        std::int32_t start = -m_control->_GetDeltaTrigger(), first = 1;
        std::int32_t length = m_control->GetRecordDepth(), records = m_control->GetCapturedRecordCount();
        if (m_control->ClampReadWindow(start, first, length, records) >= 0 &&
            SUCCEEDED(m_pBuffer->put_Records(records)) && SUCCEEDED(m_pBuffer->put_Size(length))) {
            std::int32_t* data = BaseData(m_pBuffer.get());
            if (data && m_control->ReadRecords(m_channelNumber, data, start, first, length, records) >= 0) {
                m_desc.data = data;
                m_desc.records = static_cast<std::uint32_t>(records);
                m_desc.samplesPerRecord = length;
                m_desc.multiSampleCount = 1;
                m_desc.triggerIndex = -start;
                PublishGeometry(m_pBuffer.get(), m_desc);
                CommitResult();
                ok = true;
                std::function<void()> step;
                {
                    // Copied out so that the step runs without m_stepLock and may itself call
                    // SetDuringTransfer(). The buffer's and the control's locks are still held
                    // while it runs.
                    std::lock_guard lock(m_stepLock);
                    step = m_duringTransfer;
                }
                if (step)
                    step();
            }
        }
        m_control->UnlockData(kQxLockShared);
    }
    if (!ok) {
        m_desc.triggerIndex = 0;
        m_desc.samplesPerRecord = 0;
        m_desc.records = 1;
        UpdateHasData();
    }
    ++m_transfers;
    Unlock(kQxLockExclusive);
    return ok;
}

bool CardLikeBuffer::SaveUndecimated(const QxUndecimatedSaveRequest& request)
{
    ++m_undecimatedSaves;
    return !request.fileName.empty();
}

// ---------------------------------------------------------------------------
RampFileBuffer::RampFileBuffer(std::int32_t samples, std::int32_t records, std::int32_t pre, std::int64_t version,
                               bool start)
{
    if (m_pBuffer && SUCCEEDED(m_pBuffer->put_Records(records)) && SUCCEEDED(m_pBuffer->put_Size(samples))) {
        if (std::int32_t* data = BaseData(m_pBuffer.get())) {
            for (std::int64_t i = 0; i < std::int64_t(samples) * records; ++i)
                data[i] = RampValue(version, i);
            m_desc.data = data;
            m_desc.records = static_cast<std::uint32_t>(records);
            m_desc.samplesPerRecord = samples;
            m_desc.triggerIndex = pre;
            m_desc.samplePeriod = 1000;
            m_desc.inputSpan = 2000;
            PublishGeometry(m_pBuffer.get(), m_desc);
            UpdateHasData();
        }
    }
    if (start)
        StartWorker();
}

RampFileBuffer::~RampFileBuffer() { StopWorker(); }

bool RampFileBuffer::PublishData()
{
    // Counted before the base class publishes, so a test that sees the new count cannot take the
    // publish as finished.
    ++m_publishes;
    return IDirectQuillscanBuffer::PublishData();
}

// ---------------------------------------------------------------------------
CountingPCBuffer::CountingPCBuffer(std::vector<IDirectTarnBuffer*> producers, std::int32_t offset, bool start)
    : QxPCBuffer("QxCountingBuffer_InsideUniqueMutex"), m_offset(offset)
{
    for (IDirectTarnBuffer* p : producers)
        AddProducer(p);
    if (start)
        StartWorker();
}

CountingPCBuffer::~CountingPCBuffer() { StopWorker(); }

void CountingPCBuffer::MarkChanged()
{
    if (Lock(kQxLockExclusive, qx::kInfinite)) {
        SetChanged(true);
        Unlock(kQxLockExclusive);
    }
}

bool CountingPCBuffer::Compute()
{
    ++m_computes;
    // The count above comes before this test, so forced failures raise ComputeCount() as well.
    if (m_fail.load() || !Lock(kQxLockExclusive, qx::kInfinite))
        return false;
    bool ok = true;
    IDirectQuillscanBuffer* source =
        m_producers.empty() ? nullptr : dynamic_cast<IDirectQuillscanBuffer*>(m_producers.front());
    // With no usable first producer, or the buffer itself in that place, nothing is copied and the
    // result is still true.
    if (source && source != this) {
        QxBufferDescriptor in;
        ok = false;
        if (source->LockAndGetDescriptor(&in, kQxLockShared, qx::kInfinite)) {
            // Both locks are held at the gate, and the count goes up before the wait so that a
            // test can tell when the computation has arrived.
            if (m_gate) {
                ++m_gated;
                m_gate->wait(qx::kInfinite);
            }
            const std::int64_t count = in.data ? in.valueCount() : 0;
            if (SUCCEEDED(m_pBuffer->put_Records(static_cast<LONG>(std::max<std::uint32_t>(in.records, 1)))) &&
                SUCCEEDED(m_pBuffer->put_Size(std::max(in.samplesPerRecord, 0)))) {
                std::int32_t* out = BaseData(m_pBuffer.get());
                // An empty source may leave no storage; that still succeeds, with 0 as the first
                // sample.
                if (out || count == 0) {
                    for (std::int64_t i = 0; i < count; ++i)
                        out[i] = in.data[i] + m_offset;
                    m_firstSample.store(count > 0 ? in.data[0] : 0);
                    // The copied descriptor points at the source's samples, so data is redirected
                    // to this buffer's own storage before the source is unlocked.
                    m_desc = in;
                    m_desc.data = out;
                    PublishGeometry(m_pBuffer.get(), m_desc);
                    ok = true;
                }
            }
            source->Unlock(kQxLockShared);
        }
    }
    Unlock(kQxLockExclusive);
    return ok;
}

bool CountingPCBuffer::SetupOutput() { return true; }

bool CountingPCBuffer::Publish()
{
    if (m_publishGate) {
        ++m_publishGated;
        m_publishGate->wait(qx::kInfinite);
    }
    if (!Lock(kQxLockExclusive, qx::kInfinite))
        return false;
    const bool ok = SetupOutput();
    if (ok) {
        CommitResult();
        ++m_publishes;
    }
    Unlock(kQxLockExclusive);
    return ok;
}

}  // namespace qxtest
