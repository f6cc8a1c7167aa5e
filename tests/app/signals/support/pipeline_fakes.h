#pragma once
// Test doubles of the buffer pipeline, for every test that needs buffers
// without a card, a data model or a window:
//
//   FakeCardControl  the card control seam; its own thread answers version
//                    requests after a settable delay (or never), "capturing"
//                    a ramp whose values tell the version (RampValue).
//   CardLikeBuffer   a card buffer over a FakeCardControl: its worker asks
//                    the control for versions and its TransferFromCard
//                    copies the captured ramp.
//   RampFileBuffer   a file-like buffer: no sources, loaded once with a ramp,
//                    publishes on every wake, its version never moves.
//   CountingPCBuffer a derived buffer that copies its first producer's
//                    samples plus an offset and counts its Compute calls.
//   FakeChannel      the channel seam (an AutoSave state of its own when given).
//
// Everything here is thread-safe where the pipeline's threads meet and
// keeps Qt out of those threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/signals/bufferchannel.h"
#include "app/signals/cardcontrol.h"
#include "app/signals/directbuffer.h"
#include "app/signals/producerconsumer.h"
#include "platform/sync/sharedlock.h"
#include "platform/sync/sync.h"
#include "tests/support/waits.h"

namespace qxtest {

// Value of sample `index` (over all records) of the capture made for
// `version`.
inline std::int32_t RampValue(std::int64_t version, std::int64_t index)
{
    const std::int64_t v = version % 1000;
    return static_cast<std::int32_t>((v < 0 ? v + 1000 : v) * 100000 + index % 100000);
}

// ---------------------------------------------------------------------------
class FakeCardControl final : public IQxCardControl {
public:
    // Depth samples per record (pre of them before the trigger), `records`
    // records per capture.
    explicit FakeCardControl(std::int32_t depth = 1024, std::int32_t pre = 256, std::int32_t records = 1);
    ~FakeCardControl();
    FakeCardControl(const FakeCardControl&) = delete;
    FakeCardControl& operator=(const FakeCardControl&) = delete;

    // Delay between a new request and its capture; kNeverAnswer: requests
    // are taken but never captured.
    static constexpr std::chrono::milliseconds kNeverAnswer{-1};
    void SetAnswerDelay(std::chrono::milliseconds delay) { m_delayMs.store(delay.count()); }

    std::int64_t LastRequestedVersion() const { return m_requested.load(); }
    std::int32_t NewRequestCount() const { return m_newRequests.load(); }
    std::int32_t CaptureCount() const { return m_captures.load(); }
    const std::shared_ptr<qx::Event>& DataReadyEvent() const { return m_dataReady; }

    // --- IQxCardControl
    std::shared_ptr<qx::Event> RequestVersion(std::int64_t version) override;
    bool LockData(int flags, std::chrono::milliseconds timeout) override;
    bool UnlockData(int flags) override;
    IQxCardControl* GetMasterControl() override { return this; }
    std::int32_t GetControlDesc(tarn_driver_info_type* desc, int flags) override;
    double GetSamplePeriod() override { return 1.0; }
    std::uint32_t GetTriggerState() override { return 0; }
    bool IsDecimated() override { return false; }
    std::int32_t _GetDeltaTrigger() override { return m_pre; }
    std::int32_t GetRecordDepth() override { return m_depth; }
    std::int32_t GetCapturedRecordCount() override { return m_records; }
    std::int32_t GetDmbBufferSize() override { return 1 << 24; }
    std::int32_t ClampReadWindow(std::int32_t& start, std::int32_t& firstRecord, std::int32_t& length,
                                 std::int32_t& records) override;
    std::int32_t ReadRecords(int channel, std::int32_t* destination, std::int32_t start, std::int32_t firstRecord,
                             std::int32_t length, std::int32_t records) override;
    std::int32_t ReadDecimated(int, std::int32_t*, std::int64_t, std::int32_t, std::int32_t, int) override
    {
        return -1;
    }
    QxZoomCondition CopyZoomCondition(const QxZoomCondition& window) override { return window; }
    std::int64_t GetTriggerAddress(std::int32_t record, int) override
    {
        return std::int64_t(record - 1) * m_depth + m_pre;
    }
    std::int64_t GetRecordWindow(std::int32_t record, int channel, std::int32_t& usablePre,
                                 std::int32_t& length) override
    {
        usablePre = m_pre;
        length = m_depth;
        return GetTriggerAddress(record, channel);
    }
    std::int32_t ReadTimeStampCount() override { return 0; }
    std::int32_t ReadTimeStamps(int, std::int32_t, void*) override { return -1; }
    bool HasTimeStampBoard() override { return false; }
    void GetTimeStampParameters(double* increment, std::int32_t* counterBits) override
    {
        *increment = 0.0;
        *counterBits = 0;
    }
    bool GetHorizontalAveraging(std::int32_t* factor) override
    {
        *factor = 1;
        return false;
    }
    bool IsChannelInverted(int) override { return false; }
    bool IsNullInputCorrected(int) override { return false; }
    int GetDecimationMethod() override { return 0; }
    void CountCardRead(bool decimating, int delta) override
    {
        (decimating ? m_decimations : m_transfers).fetch_add(delta);
    }
    std::shared_ptr<qx::Event> GetRecordChangeEvent() override { return m_recordChange; }
    std::int32_t TransferCount() const { return m_transfers.load(); }
    std::int32_t DecimationCount() const { return m_decimations.load(); }

private:
    void Run();

    const std::int32_t m_depth, m_pre, m_records;
    std::vector<std::int32_t> m_memory;  // guarded by m_dataLock
    std::mutex m_requestLock;
    std::atomic<std::int64_t> m_requested{-1};
    std::atomic<std::int32_t> m_newRequests{0};
    std::atomic<std::int32_t> m_captures{0};
    std::atomic<std::int64_t> m_delayMs{1};
    std::atomic<std::int32_t> m_transfers{0};
    std::atomic<std::int32_t> m_decimations{0};
    const std::shared_ptr<qx::Event> m_recordChange = qx::Event::create(qx::Event::Reset::Auto);
    const std::shared_ptr<qx::Event> m_stop;
    const std::shared_ptr<qx::Event> m_update;
    const std::shared_ptr<qx::Event> m_dataReady;
    qx::SharedExclusiveLock m_dataLock;
    std::shared_ptr<qx::Thread> m_thread;
};

// ---------------------------------------------------------------------------
class CardLikeBuffer final : public IDirectQuillscanBuffer {
public:
    // Starts its worker, as a card buffer does.
    explicit CardLikeBuffer(IQxCardControl& control, bool start = true);
    ~CardLikeBuffer() override;

    bool TransferFromCard() override;
    bool SaveUndecimated(const QxUndecimatedSaveRequest& request) override;

    std::int32_t TransferCount() const { return m_transfers.load(); }
    std::int32_t UndecimatedSaveCount() const { return m_undecimatedSaves.load(); }
    // Run by the worker in the middle of its next transfers (set before the
    // request that starts them).
    void SetDuringTransfer(std::function<void()> step)
    {
        std::lock_guard lock(m_stepLock);
        m_duringTransfer = std::move(step);
    }

private:
    std::mutex m_stepLock;
    std::function<void()> m_duringTransfer;  // guarded by m_stepLock
    std::atomic<std::int32_t> m_transfers{0};
    std::atomic<std::int32_t> m_undecimatedSaves{0};
};

// ---------------------------------------------------------------------------
class RampFileBuffer final : public IDirectQuillscanBuffer {
public:
    // Holds samples x records values RampValue(version, i), pre of them
    // before the trigger, 1 ns apart; starts its worker when asked to.
    explicit RampFileBuffer(std::int32_t samples = 1024, std::int32_t records = 1, std::int32_t pre = 0,
                            std::int64_t version = 0, bool start = true);
    ~RampFileBuffer() override;

    bool PublishData() override;
    std::int32_t PublishCount() const { return m_publishes.load(); }

private:
    std::atomic<std::int32_t> m_publishes{0};
};

// ---------------------------------------------------------------------------
class CountingPCBuffer final : public QxPCBuffer {
public:
    // Registers the producers (a null entry is skipped; the buffer itself
    // may be one) and starts its worker when asked to.
    CountingPCBuffer(std::vector<IDirectTarnBuffer*> producers, std::int32_t offset = 0, bool start = true);
    ~CountingPCBuffer() override;

    std::int32_t ComputeCount() const { return m_computes.load(); }
    std::int32_t PublishCount() const { return m_publishes.load(); }
    // The first sample of the first producer, as last copied.
    std::int32_t LastFirstSample() const { return m_firstSample.load(); }
    // Makes the next Compute calls fail (nothing changes).
    void SetComputeFails(bool fail) { m_fail.store(fail); }
    // Marks the buffer changed, as a parameter edit would.
    void MarkChanged();
    // Makes every Compute wait for `gate` while it holds its source's lock,
    // whatever happens meanwhile, before it reads the source (a long
    // computation that no stop cuts short). Set before the worker starts.
    void SetComputeGate(std::shared_ptr<qx::Event> gate) { m_gate = std::move(gate); }
    // Computations that came to the gate.
    std::int32_t GatedCount() const { return m_gated.load(); }
    // Makes every Publish wait for `gate` before it takes the lock, after
    // Compute let it go: the moment a parameter edit may come between the
    // two. Set before the worker starts.
    void SetPublishGate(std::shared_ptr<qx::Event> gate) { m_publishGate = std::move(gate); }
    // Publishes that came to that gate.
    std::int32_t PublishGatedCount() const { return m_publishGated.load(); }

protected:
    bool Compute() override;
    bool Publish() override;
    bool Prepare() override { return true; }
    bool SetupOutput() override;

private:
    const std::int32_t m_offset;
    std::atomic<std::int32_t> m_computes{0};
    std::atomic<std::int32_t> m_publishes{0};
    std::atomic<std::int32_t> m_firstSample{0};
    std::atomic<bool> m_fail{false};
    std::shared_ptr<qx::Event> m_gate;
    std::atomic<std::int32_t> m_gated{0};
    std::shared_ptr<qx::Event> m_publishGate;
    std::atomic<std::int32_t> m_publishGated{0};
};

// ---------------------------------------------------------------------------
class FakeChannel final : public IQxBufferChannel {
public:
    explicit FakeChannel(IQxAutoSaveState* autoSave = nullptr) : m_autoSave(autoSave) {}
    IQxAutoSaveState* GetAutoSaveState() override { return m_autoSave; }

    // Signed resolution in bits; the effective resolution follows it
    // (negated when `inverted`).
    void SetResolution(std::int32_t bits, bool inverted = false)
    {
        m_resolution.store(bits);
        m_inverted.store(inverted);
    }
    void SetNumber(std::int32_t number, std::int32_t inputNumber = -1)
    {
        m_number.store(number);
        m_inputNumber.store(inputNumber);
    }
    std::int32_t GetResolution() override { return m_resolution.load(); }
    std::int32_t GetEffectiveResolution() override
    {
        return m_inverted.load() ? -m_resolution.load() : m_resolution.load();
    }
    std::int32_t GetNumber() override { return m_number.load(); }
    std::int32_t GetInputChannelNumber() override { return m_inputNumber.load(); }

private:
    IQxAutoSaveState* m_autoSave;
    std::atomic<std::int32_t> m_resolution{0};
    std::atomic<bool> m_inverted{false};
    std::atomic<std::int32_t> m_number{-1};
    std::atomic<std::int32_t> m_inputNumber{-1};
};

// Polls `cond` until it holds; false when `limit` passed first.
template <class Cond>
bool Eventually(Cond cond, std::chrono::milliseconds limit = kWatchdog)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Waits until a new derived buffer has run its start-up cycles: until then
// a cycle may compute from what its producers held before they answered (it
// is asked to, by its re-run and changed flags), so a test that checks
// values per version waits for this first.
inline bool Settled(const QxProducerConsumer& buffer)
{
    return Eventually([&] { return !buffer.IsRerunPending() && !buffer.IsChanged(); });
}

}  // namespace qxtest
