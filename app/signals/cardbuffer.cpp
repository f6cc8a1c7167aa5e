/*
 * Fills a signal-buffer object and the descriptor that describes it, either with samples read from
 * a card or with the contents of a file. A card buffer's worker waits for its locks in
 * TransferFromCard, while other threads go through TransferHere, which tries them briefly and
 * answers Busy. Both hold the buffer's own lock first and the capture's shared data lock second,
 * then run one sequence: plan the window, size the object, read into its block, commit. The plan
 * travels through these steps as one record, and most of the descriptor changes at the commit. A
 * failed read leaves an empty buffer, a busy one leaves the earlier samples in place. A file
 * buffer loads once during construction and starts its worker after a successful load.
 */
#include "app/signals/cardbuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "app/core/eventloopretry.h"
#include "hardware/capabilities/boardcap.h"

namespace {

// Converts nanoseconds to whole picoseconds, so 2.5 gives 2500. NaN, infinities, negative values
// and anything that rounds to zero give 0.
std::int64_t RoundPs(double ns)
{
    const double ps = std::round(ns * 1000.0);
    if (!std::isfinite(ps) || ps <= 0.0)
        return 0;
    // The limit lies just below the largest 64-bit value, because casting a double beyond that
    // range is undefined.
    return ps >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ps);
}

// Sets a flag for a scope.
class FlagScope {
public:
    explicit FlagScope(std::atomic<bool>& flag) : m_flag(flag) { m_flag.store(true); }
    // Stores false rather than the flag's earlier value, so scopes on one flag must not overlap.
    ~FlagScope() { m_flag.store(false); }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    std::atomic<bool>& m_flag;
};

std::string FormatInt(std::int64_t v) { return std::to_string(v); }

}  // namespace

// Counts one read of the capture on the master control for a scope: the
// transfer count, or after SwitchToDecimation the decimation count.
class QxCardBuffer::ReadCount {
public:
    explicit ReadCount(IQxCardControl& control) : m_control(control) { m_control.CountCardRead(false, +1); }
    // Gives back whichever count the read holds at that moment, which keeps the counts balanced on
    // every early return of Transfer.
    ~ReadCount() { m_control.CountCardRead(m_decimating, -1); }
    ReadCount(const ReadCount&) = delete;
    ReadCount& operator=(const ReadCount&) = delete;
    void SwitchToDecimation()
    {
        if (m_decimating)
            return;
        // The new count goes up before the old one goes down, so the read stays counted throughout
        // the switch.
        m_control.CountCardRead(true, +1);
        m_control.CountCardRead(false, -1);
        m_decimating = true;
    }

private:
    IQxCardControl& m_control;
    bool m_decimating = false;
};

// Packs the local time into the DOS layout, with the date in the high word. 13:45:30 gives the low
// word 13 << 11 | 45 << 5 | 15, which is 0x6DAF. A failed conversion gives 0.
std::uint32_t QxDosDateTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    if (!localtime_r(&now, &t))
        return 0;
    // The year field has seven bits counted from 1980, so years outside 1980 to 2107 are held at
    // the nearer end.
    const int year = std::clamp(t.tm_year + 1900 - 1980, 0, 127);
    const std::uint32_t date = std::uint32_t(year) << 9 | std::uint32_t(t.tm_mon + 1) << 5 | std::uint32_t(t.tm_mday);
    // Seconds are stored in steps of two. A leap second of 60 is taken as 59, which keeps the
    // field at 29 or less.
    const std::uint32_t time =
        std::uint32_t(t.tm_hour) << 11 | std::uint32_t(t.tm_min) << 5 | std::uint32_t(std::min(t.tm_sec, 59) / 2);
    return date << 16 | time;
}

// ---------------------------------------------------------------------------
QxCardBuffer::QxCardBuffer(IQxCardControl& control, bool secondChannel, QxZoomCondition* zoom)
{
    m_control = &control;
    m_channelNumber = secondChannel ? 2 : 1;
    m_zoom = zoom;
    m_desc.sampleBits = 12;
    m_desc.samplesPerRecord = 1;
    // Without a signal-buffer object the descriptor reports one record of no samples, and no
    // worker is started.
    if (!m_pBuffer) {
        m_desc.samplesPerRecord = 0;
        m_desc.records = 1;
        return;
    }
    tarn_driver_info_type desc{};
    control.GetControlDesc(&desc, 0);
    m_desc.sampleBits = desc.sample_bits;
    m_desc.sampleOffset = desc.sample_offset;
    m_desc.bytesPerSample = 4;
    m_desc.samplePeriod = RoundPs(control.GetSamplePeriod());
    m_desc.inputSpan = 2000;
    m_desc.scale = 1.0;
    m_desc.records = 1;
    // The card's depth is unsigned and is capped to fit the signed sample count.
    m_desc.samplesPerRecord = static_cast<std::int32_t>(std::min<std::uint32_t>(desc.depth, 0x7FFFFFFF));
    m_desc.dateTime = 0;
    m_desc.impedCoupling = 1;
    m_desc.trigConfig = 0x5000000;
    m_desc.multiSampleCount = 1;
    m_desc.timeStampFlag = 0;
    // Started last, so that the worker finds the control, the zoom condition and the descriptor
    // already set.
    StartWorker();
}

// The worker must end here, while the members its thread uses still exist.
QxCardBuffer::~QxCardBuffer() { StopWorker(); }

// Records the worker's thread id for as long as its loop runs. TransferFromCard compares against
// it to choose between waiting for locks and trying them. The default id stored at the end matches
// no running thread.
void QxCardBuffer::WorkerThread()
{
    m_workerThread.store(std::this_thread::get_id());
    IDirectQuillscanBuffer::WorkerThread();
    m_workerThread.store(std::thread::id{});
}

// A zoom buffer reads its own window in full, so it does not count as decimated even when the card
// is in that mode.
bool QxCardBuffer::IsDecimated() { return m_control && !m_zoom && m_control->IsDecimated(); }

// The records are counted on the master control, or on the buffer's own control when it has no
// master. Without decimation the answer is 1.
std::int32_t QxCardBuffer::GetDecimatedRecordCount()
{
    if (!m_control || !m_control->IsDecimated())
        return 1;
    IQxCardControl* master = m_control->GetMasterControl();
    return (master ? master : m_control)->GetCapturedRecordCount();
}

void QxCardBuffer::SelectDecimatedRecord(std::int32_t record)
{
    if (!m_control || !m_control->IsDecimated())
        return;
    // Choosing the record that is already requested does nothing. The number is stored unchecked,
    // and PlanDecimatedRecord clamps it to the captured records when it is used. The store comes
    // before the wake, so the woken worker finds the new request.
    if (m_requestedDecimatedRecord.exchange(record) == record)
        return;
    Wake();
    IQxCardControl* master = m_control->GetMasterControl();
    if (auto event = (master ? master : m_control)->GetRecordChangeEvent())
        event->set();
}

std::string QxCardBuffer::GetZoomTriggerText()
{
    if (!m_zoom)
        return {};
    return FormatInt(m_control->CopyZoomCondition(*m_zoom).virtualTriggerSample);
}

std::string QxCardBuffer::GetZoomFirstSampleText()
{
    if (!m_zoom)
        return {};
    return FormatInt(m_control->CopyZoomCondition(*m_zoom).startAddress);
}

std::string QxCardBuffer::GetZoomLastSampleText()
{
    if (!m_zoom)
        return {};
    const QxZoomCondition z = m_control->CopyZoomCondition(*m_zoom);
    // Start and length come from one copy of the condition, so they belong together, and the sum
    // is formed in 64 bits.
    return FormatInt(std::int64_t(z.startAddress) + z.length);
}

std::string QxCardBuffer::GetZoomLengthText()
{
    if (!m_zoom)
        return {};
    return FormatInt(m_control->CopyZoomCondition(*m_zoom).length);
}

// Expects the buffer's exclusive lock. With no samples per record valueCount() is 0 and
// triggerPointer() is null.
void QxCardBuffer::Empty()
{
    m_desc.triggerIndex = 0;
    m_desc.samplesPerRecord = 0;
    m_desc.records = 1;
    if (m_pBuffer) {
        m_pBuffer->put_Size(0);
        m_pBuffer->put_Records(1);
    }
    UpdateHasData();
}

// Gives the object the wanted geometry and returns its sample block, or null on failure. A failure
// may come after some of the setters have run, so the caller has to treat the old samples as lost.
std::int32_t* QxCardBuffer::SizeObject(std::int32_t records, std::int32_t size, std::int16_t msc, bool timeStamps)
{
    if (records < 1 || size < 1)
        return nullptr;
    m_pBuffer->put_TMB(timeStamps ? 1 : 0);
    LONG gotSize = 0, gotRecords = 0;
    SHORT gotMsc = 0;
    m_pBuffer->get_Size(&gotSize);
    m_pBuffer->get_Records(&gotRecords);
    m_pBuffer->get_MultiSampleCount(&gotMsc);
    // The same geometry keeps the object's block. Otherwise the factor that
    // shrinks goes first, so that no step between asks for a larger block
    // than the old or the new geometry.
    if (gotSize != size || gotRecords != records || gotMsc != msc) {
        HRESULT hr = S_OK;
        if (records >= gotRecords) {
            hr = m_pBuffer->put_Size(size);
            if (SUCCEEDED(hr))
                hr = m_pBuffer->put_MultiSampleCount(msc);
            if (SUCCEEDED(hr))
                hr = m_pBuffer->put_Records(records);
        } else {
            // Going from 100 records of 1000 samples to 10 of 50000, this order passes through 10
            // x 1000 values. Setting the size first would ask for 100 x 50000.
            hr = m_pBuffer->put_Records(records);
            if (SUCCEEDED(hr))
                hr = m_pBuffer->put_MultiSampleCount(msc);
            if (SUCCEEDED(hr))
                hr = m_pBuffer->put_Size(size);
        }
        if (FAILED(hr))
            return nullptr;
    }
    // The geometry is read back and compared before the block is used, since the card read will
    // write that many values into it. The base address is fetched after the resize because a
    // resize may move the block.
    std::intptr_t base = 0;
    if (FAILED(m_pBuffer->get_Size(&gotSize)) || FAILED(m_pBuffer->get_Records(&gotRecords)) ||
        FAILED(m_pBuffer->get_MultiSampleCount(&gotMsc)) || FAILED(m_pBuffer->get_BaseData(&base)))
        return nullptr;
    if (gotSize != size || gotRecords != records || gotMsc != msc)
        return nullptr;
    return reinterpret_cast<std::int32_t*>(base);
}

bool QxCardBuffer::TransferFromCard()
{
    if (!m_control || !m_pBuffer)
        return false;
    // A call from another thread must not wait for the locks. Busy and failed both come back as
    // false here.
    if (std::this_thread::get_id() != m_workerThread.load())
        return TransferHere() == ForeignRead::Done;
    QxBufferLock own(this, kQxLockExclusive, qx::kInfinite);
    if (!own)
        return false;
    IQxCardControl* master = m_control->GetMasterControl();
    if (!master)
        master = m_control;
    // The capture's data lock, shared, in slices so that stopping the
    // buffer ends the wait even while a capture holds the lock.
    bool dataLocked = false;
    for (;;) {
        const auto begin = std::chrono::steady_clock::now();
        if ((dataLocked = master->LockData(kQxLockShared, qx::kWaitSlice)))
            break;
        // A take that failed before its slice was over was refused (the
        // control stops): that ends the transfer as a stop of this buffer does.
        if (m_stopEvent->isSet() || std::chrono::steady_clock::now() - begin < qx::kWaitSlice / 2)
            break;
    }
    // TransferLocked takes over the data lock: it releases it or leaves it in m_keptData, so it is
    // not unlocked here.
    const bool ok = dataLocked && TransferLocked(*master, true) == ForeignRead::Done;
    if (!dataLocked)
        Empty();
    return ok;
}

// The transfer for threads other than the worker. Each lock is tried for a short time, and Busy
// means that the samples and the descriptor are as they were.
QxCardBuffer::ForeignRead QxCardBuffer::TransferHere()
{
    if (!m_control || !m_pBuffer)
        return ForeignRead::Failed;
    QxBufferLock own(this, kQxLockExclusive, kQxGuiLockTry);
    if (!own)
        return ForeignRead::Busy;
    IQxCardControl* master = m_control->GetMasterControl();
    if (!master)
        master = m_control;
    if (!master->LockData(kQxLockShared, kQxGuiLockTry))
        return ForeignRead::Busy;
    return TransferLocked(*master, false);
}

// The caller holds the buffer's lock exclusively and the master's data lock shared. The data lock
// is given up here on each path except the one that keeps the capture for AutoSave.
QxCardBuffer::ForeignRead QxCardBuffer::TransferLocked(IQxCardControl& master, bool onWorker)
{
    const ForeignRead read = Transfer(master, onWorker);
    const bool ok = read == ForeignRead::Done;
    // A save from card memory by this cycle's AutoSave step keeps the
    // capture: another channel of the card may ask for the next one before
    // the step reads card memory. The step releases it once its file is
    // complete (ReleaseKeptCardData).
    if (ok && onWorker && KeepsCaptureForAutoSave())
        m_keptData = &master;
    else
        master.UnlockData(kQxLockShared);
    if (read == ForeignRead::Failed)
        Empty();
    return read;
}

// Done and Failed both finish a cycle, so both are signalled. When a lock was busy the work passes
// to the worker instead.
void QxCardBuffer::Refresh()
{
    if (TransferHere() != ForeignRead::Busy) {
        SignalCycleDone();
        return;
    }
    Wake();
}

bool QxCardBuffer::KeepsCaptureForAutoSave()
{
    if (!IsDecimated() || !m_channel.load(std::memory_order_acquire))
        return false;
    bool keep = false;
    // ReleaseChannel follows whether or not a channel came back, so the two calls stay paired.
    if (GetChannel(true))
        if (IQxAutoSaveState* state = GetAutoSaveState())
            keep = state->IsRunning() && state->SavesFromCardMemory();
    ReleaseChannel();
    return keep;
}

void QxCardBuffer::ReleaseKeptCardData()
{
    // The pointer is cleared as it is taken, so a second call releases nothing.
    if (IQxCardControl* master = std::exchange(m_keptData, nullptr))
        master->UnlockData(kQxLockShared);
}

// The reads' own locks (the channel's read buffer, the driver access) for
// a scope, taken off the worker only and tried briefly there.
class QxCardBuffer::ReadHold {
public:
    // On the worker nothing is taken and the hold still counts as good. m_ok is computed from
    // m_held, so m_held must stay declared before it.
    ReadHold(IQxCardControl& control, int channel, bool onWorker)
        : m_control(control),
          m_channel(channel),
          m_held(!onWorker && control.HoldCardReads(channel, kQxGuiLockTry)),
          m_ok(onWorker || m_held)
    {}
    ~ReadHold() { Release(); }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;
    explicit operator bool() const { return m_ok; }
    void Release()
    {
        if (std::exchange(m_held, false))
            m_control.ReleaseCardReads(m_channel);
    }

private:
    IQxCardControl& m_control;
    int m_channel;
    bool m_held;
    bool m_ok;
};

// Runs one read under the locks of TransferLocked. Busy is returned before the object is resized
// or any sample is written, which is what lets the caller keep the old contents. Failed may come
// after the block was overwritten.
QxCardBuffer::ForeignRead QxCardBuffer::Transfer(IQxCardControl& master, bool onWorker)
{
    constexpr ForeignRead failed = ForeignRead::Failed;
    // Off the worker the channel mutex is only tried, as the reads' locks
    // are, and kept to the end (the reads' locks are taken under it, as on
    // the worker): an AutoSave step holds it while it waits for this
    // buffer's lock, which this read holds.
    std::optional<qx::MutexLock> channel;
    if (!onWorker) {
        // PlanReadWindow and CommitTransfer take this mutex again through GetChannel(true), so it
        // has to allow nested takes by one thread. It is declared before the read locks and is
        // therefore released after them.
        channel.emplace(m_channelMutex, kQxGuiLockTry);
        if (!channel->owns())
            return ForeignRead::Busy;
    }
    // No addresses to read while a capture runs or after an aborted one.
    if (master.GetTriggerState() & (kQxStateBusy | kQxStateAborted))
        return failed;
    TransferPlan plan;
    if (!BeginTransfer(master, plan))
        return failed;
    ReadCount count(master);
    const bool decimatedRecord = m_control->IsDecimated() && !m_zoom;
    if (!decimatedRecord && !PlanReadWindow(master, plan))
        return failed;
    // From the record's window to the last read: held here after the zoom
    // window's channel mutex and given back before the commit takes it
    // again, so that the channel mutex is never taken under them. A worker
    // reads another channel's deep record or a zoom window under them for
    // as long as the read lasts: off the worker they are only tried.
    ReadHold reads(*m_control, m_channelNumber, onWorker);
    if (!reads)
        return ForeignRead::Busy;
    if (decimatedRecord) {
        if (!PlanDecimatedRecord(master, plan))
            return failed;
        if (!plan.wholeRead && !ReadDecimatedImage(plan, count))
            return failed;
    }
    // Reached by plain and zoom windows, and by a selected record short enough to need no
    // decimation.
    if (plan.wholeRead && !ReadWholeRecords(plan))
        return failed;
    ReadTimeStamps(master, plan);
    reads.Release();
    CommitTransfer(plan);
    return ForeignRead::Done;
}

bool QxCardBuffer::BeginTransfer(IQxCardControl& master, TransferPlan& p)
{
    p.dateTime = QxDosDateTimeNow();
    p.timeStamps = master.HasTimeStampBoard();

    tarn_driver_info_type masterDesc{};
    master.GetControlDesc(&masterDesc, 0);
    // With the master in mode 1 the second channel's transfer is refused, which leaves its buffer
    // empty.
    if (masterDesc.mode == 1 && m_channelNumber == 2)
        return false;
    m_control->GetControlDesc(&p.desc, 0);
    p.periodNs = master.GetSamplePeriod();
    // An averaging count of 1 is treated as no averaging.
    p.averaged = m_control->GetHorizontalAveraging(&p.averaging) && p.averaging > 1;
    p.sampleBits = p.desc.sample_bits;
    p.samplePeriod = RoundPs(p.periodNs);
    return true;
}

bool QxCardBuffer::PlanReadWindow(IQxCardControl& master, TransferPlan& p)
{
    // A plain or zoom read resets the selection, so a later decimated read begins with record 1.
    m_requestedDecimatedRecord.store(1);
    if (m_zoom) {
        const QxZoomCondition zoom = m_control->CopyZoomCondition(*m_zoom);
        p.records = zoom.numberOfRecords;
        p.length = zoom.length;
        p.first = zoom.startRecord;
        p.start = zoom.startAddress;
        p.timeZero = zoom.virtualTriggerSample;
        // Under the channel mutex: a zoom channel may be going on the
        // user-interface thread (its zoom buffer stays with the control),
        // and it unbinds under the same mutex before it is gone.
        if (IQxBufferChannel* channel = GetChannel(true))
            channel->CopySourceInputSettings();
        ReleaseChannel();
    } else {
        p.records = master.GetCapturedRecordCount();
        p.length = m_control->GetRecordDepth();
        p.start = -m_control->_GetDeltaTrigger();
        p.first = 1;
    }
    // The window is clamped in place, and a negative result refuses the read. Time zero is kept
    // apart in the plan because the start may move here.
    return m_control->ClampReadWindow(p.start, p.first, p.length, p.records) >= 0;
}

bool QxCardBuffer::PlanDecimatedRecord(IQxCardControl& master, TransferPlan& p)
{
    // At least 1, so that the clamp below has a valid range even when no record is counted.
    const std::int32_t captured = std::max(master.GetCapturedRecordCount(), 1);
    const std::int32_t record = std::clamp(m_requestedDecimatedRecord.load(), 1, captured);
    // Publishes the record really read, which differs from the request when that was out of range.
    m_currentDecimatedRecord.store(record);
    std::int32_t pre = 0;
    m_control->GetRecordWindow(record, m_channelNumber, pre, p.length);
    p.start = -pre;
    p.first = record;
    p.records = 1;
    if (p.length < 1)
        return false;
    // A record that fits the deep-memory buffer is read whole.
    const std::int64_t limit = master.GetDmbBufferSize();
    if (p.length < limit) {
        m_decimated.store(false);
        return true;
    }
    p.wholeRead = false;
    m_decimated.store(true);
    // Any method other than 1 is passed on as 0 and stores a minimum/maximum pair per position.
    // Method 1 stores one value.
    p.method = m_control->GetDecimationMethod() == 1 ? 1 : 0;
    p.msc = p.method == 1 ? 1 : 2;
    // Adding 1 to the factor makes the image fit the limit. For 1000000 samples, a limit of 65536
    // and pairs, 1000000 / 32768 + 1 gives a factor of 31 and 1000000 / 31 + 1 gives 32259
    // positions, or 64518 values. The inner maximum prevents a division by zero.
    p.factor = p.length / std::max<std::int64_t>(limit / p.msc, 1) + 1;
    p.size = static_cast<std::int32_t>(p.length / p.factor + 1);
    return true;
}

bool QxCardBuffer::ReadDecimatedImage(TransferPlan& p, ReadCount& count)
{
    p.data = SizeObject(1, p.size, p.msc, p.timeStamps);
    if (!p.data)
        return false;
    // Called once the block exists, so a failed resize is not counted as a decimation.
    count.SwitchToDecimation();
    std::int32_t result;
    {
        FlagScope reading(m_readingDecimated);
        result = m_control->ReadDecimated(m_channelNumber, p.data, std::int64_t(p.size) * p.msc, p.first,
                                          static_cast<std::int32_t>(p.factor), p.method);
    }
    if (result < 0)
        return false;
    // The index counts values, not positions. With 500000 samples before the trigger, pairs and a
    // factor of 31 it is 1000000 / 31, or 32258. Multiplying before dividing keeps the precision.
    p.triggerIndex = -(std::int64_t(p.msc) * p.start / p.factor);
    p.samplePeriod = RoundPs(p.periodNs) * p.factor;
    return true;
}

// Reads the window undecimated, one value per position. Without averaging, a zoom window starting
// at 200 with its trigger at 500 gets trigger index 300. Starting at 800 it gets -300, which is
// valid and means that the trigger lies before the data.
bool QxCardBuffer::ReadWholeRecords(TransferPlan& p)
{
    p.size = p.length;
    p.data = SizeObject(p.records, p.size, 1, p.timeStamps);
    if (!p.data)
        return false;
    if (m_control->ReadRecords(m_channelNumber, p.data, p.start, p.first, p.length, p.records) < 0)
        return false;
    // Time zero relative to the first sample read (the clamped start);
    // averaged data count from the clamped start alone.
    p.triggerIndex = p.averaged ? -std::int64_t(p.start) : p.timeZero - p.start;
    if (p.averaged) {
        // Averaging 16 samples adds 4 bits, and a count that is no power of two is rounded to the
        // nearest bit. The period is multiplied before it is rounded, so fractions of a picosecond
        // are not lost 16 times over.
        p.sampleBits += static_cast<std::uint32_t>(std::lround(std::log2(double(p.averaging))));
        p.samplePeriod = RoundPs(p.periodNs * p.averaging);
    }
    return true;
}

// Must follow SizeObject, which switches the object's time stamps on and sets the record count. A
// failure here does not fail the transfer.
void QxCardBuffer::ReadTimeStamps(IQxCardControl& master, const TransferPlan& p)
{
    if (!p.timeStamps) {
        m_desc.timeStampData = nullptr;
        return;
    }
    const std::int32_t events = std::max(master.ReadTimeStampCount(), 0);
    m_pBuffer->put_TMBEventCount(static_cast<ULONG>(events));
    double increment = 0.0;
    std::int32_t bits = 0;
    master.GetTimeStampParameters(&increment, &bits);
    m_pBuffer->put_TimeStampInc(increment);
    m_pBuffer->put_TmbCounterBits(bits);
    std::intptr_t stamps = 0;
    ULONG stampBytes = 0;
    m_pBuffer->get_TMBData(&stamps);
    m_pBuffer->get_TMBDataByteSize(&stampBytes);
    if (stamps) {
        // Stamps that could not be read are zeroed so that none from an earlier capture remain.
        // The length is 8 bytes per record, limited to what the object holds.
        if (master.ReadTimeStamps(m_channelNumber, events, reinterpret_cast<void*>(stamps)) < 0)
            std::memset(reinterpret_cast<void*>(stamps), 0,
                        std::min<std::size_t>(std::size_t(8) * std::size_t(p.records), stampBytes));
    }
    m_desc.timeStampData = reinterpret_cast<void*>(stamps);
}

// Describes the samples already in the block, writing matching values to the object and the
// descriptor. The object's size, record count and multi-sample count were set by SizeObject. The
// caller's exclusive lock keeps readers from seeing a half-written descriptor.
void QxCardBuffer::CommitTransfer(const TransferPlan& p)
{
    const tarn_driver_info_type& desc = p.desc;
    // The cap keeps the resolution computed below at 1 << 30 or less, which fits a signed 32-bit
    // value.
    const std::uint32_t sampleBits = std::min<std::uint32_t>(p.sampleBits, 31);
    const std::int32_t offset = desc.sample_offset;
    // The offset's sign goes into the high word and the channel number into the low one: a
    // negative offset on channel 2 gives 0xFFFF0002.
    const std::uint32_t sign = offset < 0 ? 0xFFFFu : (offset > 0 ? 1u : 0u);
    std::uint32_t impedCoupling =
        1 | GetImpedCoupling(&desc, std::int32_t(sign << 16 | std::uint32_t(m_channelNumber)));
    if (m_control->IsNullInputCorrected(m_channelNumber))
        impedCoupling |= 0x80000;
    const std::uint32_t trigConfig = GetTrigConfig(&desc);
    const std::int32_t span = std::max(GetDataRange(&desc, m_channelNumber), 0);
    const bool inverted = m_control->IsChannelInverted(m_channelNumber);
    const double step = double(p.samplePeriod) * 1e-12;
    // The trigger index counts values, so it is divided by the values per position. At 2000 ps per
    // position an index of 1000 means -2 microseconds for single values and -1 for pairs.
    const double startTime = -double(p.triggerIndex) * step / p.msc;
    const double finishTime = startTime + double(p.size) * step / p.msc;
    // Half of full scale: 12 bits give 2048, and 0 bits give 1. Negative input polarity and
    // inversion each flip the sign, so together they cancel out.
    std::int64_t resolution = std::int64_t(1) << (sampleBits ? sampleBits - 1 : 0);
    if (IQxBufferChannel* channel = GetChannel(true); channel && channel->GetInputPolarity() < 0)
        resolution = -resolution;
    ReleaseChannel();
    if (inverted)
        resolution = -resolution;

    m_pBuffer->put_DateTime(p.dateTime);
    m_pBuffer->put_SampleBits(static_cast<LONG>(sampleBits));
    m_pBuffer->put_Start(startTime);
    m_pBuffer->put_Finish(finishTime);
    // The span is peak to peak in millivolts, so 2000 gives -1 to +1 volt.
    m_pBuffer->put_Min(-double(span) / 2000.0);
    m_pBuffer->put_Max(double(span) / 2000.0);
    m_pBuffer->put_Scale(1.0);
    m_pBuffer->put_Resolution(static_cast<LONG>(resolution));
    m_pBuffer->put_ImpedCoupling(impedCoupling);
    m_pBuffer->put_TrigConfig(trigConfig);

    m_desc.dateTime = p.dateTime;
    m_desc.timeStampFlag = p.timeStamps ? 1 : 0;
    m_desc.data = p.data;
    m_desc.triggerIndex = p.triggerIndex;
    m_desc.records = static_cast<std::uint32_t>(p.records);
    m_desc.samplesPerRecord = p.size;
    m_desc.multiSampleCount = static_cast<std::uint16_t>(p.msc);
    m_desc.sampleBits = sampleBits;
    m_desc.sampleOffset = offset;
    m_desc.samplePeriod = p.samplePeriod;
    m_desc.inputSpan = static_cast<std::uint32_t>(span);
    m_desc.scale = 1.0;
    m_desc.impedCoupling = impedCoupling;
    m_desc.trigConfig = trigConfig;
    m_desc.inversionFlag = inverted ? 1 : 0;
    CommitResult();
}

// ---------------------------------------------------------------------------
QxFileBuffer::QxFileBuffer(const std::string& fileName, std::int32_t firstRecord, std::int32_t records,
                           std::int32_t pre, std::int32_t post)
{
    if (!m_pBuffer) {
        m_desc.data = nullptr;
        m_desc.samplesPerRecord = 0;
        m_desc.records = 1;
        UpdateHasData();
        return;
    }
    // After a failed load no worker runs and the descriptor holds no samples.
    if (LoadFromFile(fileName, firstRecord, records, pre, post))
        StartWorker();
}

QxFileBuffer::~QxFileBuffer() { StopWorker(); }

bool QxFileBuffer::LoadFromFile(const std::string& fileName, std::int32_t firstRecord, std::int32_t records,
                                std::int32_t pre, std::int32_t post)
{
    // The lock is tried without waiting. When it is taken elsewhere the call returns false and
    // changes nothing.
    QxBufferLock own(this, kQxLockExclusive, std::chrono::milliseconds::zero());
    if (!own)
        return false;
    // Cleared before loading, so that a failed load cannot leave the descriptor pointing at
    // earlier data.
    m_desc.data = nullptr;
    m_desc.triggerIndex = 0;
    m_desc.records = 1;
    m_desc.samplesPerRecord = 0;
    bool ok = false;
    if (m_pBuffer && SUCCEEDED(m_pBuffer->Load(qx::Bstr::fromUtf8(fileName).get(), firstRecord, records, pre, post))) {
        double start = 0, finish = 0, min = 0, max = 0, step = 0, scale = 1.0;
        LONG size = 0, bits = 0, recs = 1;
        std::intptr_t base = 0;
        ULONG impedCoupling = 0, dateTime = 0, trigConfig = 0;
        SHORT msc = 1;
        m_pBuffer->get_Start(&start);
        m_pBuffer->get_Finish(&finish);
        m_pBuffer->get_Min(&min);
        m_pBuffer->get_Max(&max);
        m_pBuffer->get_Size(&size);
        m_pBuffer->get_SampleBits(&bits);
        m_pBuffer->get_Step(&step);
        m_pBuffer->get_Records(&recs);
        m_pBuffer->get_BaseData(&base);
        m_pBuffer->get_Scale(&scale);
        m_pBuffer->get_ImpedCoupling(&impedCoupling);
        m_pBuffer->get_DateTime(&dateTime);
        m_pBuffer->get_TrigConfig(&trigConfig);
        m_pBuffer->get_MultiSampleCount(&msc);
        const double spanMv = (max - min) * 1000.0;
        m_desc.sampleBits = static_cast<std::uint32_t>(std::max<LONG>(bits, 0));
        m_desc.sampleOffset = 0;
        m_desc.bytesPerSample = 4;
        // The step is in seconds and RoundPs takes nanoseconds: 2e-9 becomes 2 and then 2000 ps.
        m_desc.samplePeriod = RoundPs(step * 1e9);
        // The cap keeps the span within 32 unsigned bits. A range that is reversed, empty or not
        // finite gives 0.
        m_desc.inputSpan =
            std::isfinite(spanMv) && spanMv > 0 ? static_cast<std::uint32_t>(std::min(spanMv, 4.0e9)) : 0;
        m_desc.scale = scale;
        m_desc.records = static_cast<std::uint32_t>(std::max<LONG>(recs, 1));
        m_desc.impedCoupling = impedCoupling;
        m_desc.dateTime = dateTime;
        m_desc.trigConfig = trigConfig;
        m_desc.multiSampleCount = static_cast<std::uint16_t>(msc > 0 ? msc : 1);
        // A file without samples or without duration gives no usable signal.
        if (base && size > 0 && std::isfinite(start) && std::isfinite(finish) && finish != start) {
            m_desc.samplesPerRecord = size;
            m_desc.data = reinterpret_cast<std::int32_t*>(base);
            m_desc.triggerIndex = QxTriggerIndexFromTimes(start, finish, size, m_desc.records);
            ok = true;
        } else {
            // Returns to the empty form of one record without samples, whatever record count the
            // file gave.
            m_desc.records = 1;
        }
    }
    // Runs after success and failure alike, so the has-data state follows the descriptor.
    UpdateHasData();
    return ok;
}
