#pragma once
// Card and file buffers.
//
// QxCardBuffer holds what one card channel captured. Its worker, once a
// consumer asks for a new data version, waits for the master card's control
// to report that version's capture, then copies the channel out of card
// memory into its signal-buffer object (TransferFromCard), by one of three
// paths:
//   - the whole record, or all records of a multiple-record capture;
//   - a zoom window over a deep capture (the buffer was built with one);
//   - for a capture too deep to show whole, a decimated image of one record
//     (minimum/maximum pairs or one sample per group).
// A failed transfer leaves an empty record and still answers the consumer;
// its current version stays behind the requested one, so derived buffers do
// not recompute from it.
//
// QxFileBuffer holds one signal file, loaded once; its worker publishes on
// every request without waiting for anything.
//
// Locks: the buffer's own lock (exclusive), then the master control's data
// lock (shared) for the whole read. While the channel's AutoSave saves from
// card memory, the worker keeps the data lock shared after the read until
// the AutoSave step's file is complete, so that no capture replaces the
// card memory it writes. Order on that path: buffer lock, data lock (kept),
// channel mutex, driver access. A transfer called from another thread
// than the buffer's worker (Refresh on the user-interface thread) tries
// each lock for a few milliseconds only, the reads' own too (the channel's
// read buffer and the driver access, which another buffer's worker holds
// for its whole read): while a capture or a worker holds one, it publishes
// nothing (the record held stays) and wakes the worker, whose next cycle
// reads the window; that thread never waits for a capture or another read.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "app/signals/cardcontrol.h"
#include "app/signals/directbuffer.h"
#include "app/signals/zoomcondition.h"

class QxCardBuffer final : public IDirectQuillscanBuffer {
public:
    // The buffer of channel 1, or 2 with `secondChannel`, of `control`'s
    // board; with `zoom` a zoom buffer over that window (owned by the
    // control). Creates the signal-buffer object, takes the geometry from
    // the control's record and starts the worker; without a signal-buffer
    // object it stays empty and runs no worker.
    QxCardBuffer(IQxCardControl& control, bool secondChannel, QxZoomCondition* zoom);
    ~QxCardBuffer() override;

    bool TransferFromCard() override;
    // In the caller's thread when both locks are free within a short try,
    // then the cycle's answer; otherwise the worker is woken and reads.
    void Refresh() override;

    bool IsDecimated() override;
    std::int32_t GetDecimatedRecordCount() override;
    void SelectDecimatedRecord(std::int32_t record) override;
    std::string GetZoomTriggerText() override;
    std::string GetZoomFirstSampleText() override;
    std::string GetZoomLastSampleText() override;
    std::string GetZoomLengthText() override;

    int GetCardChannel() const { return m_channelNumber; }
    const QxZoomCondition* GetZoom() const { return m_zoom; }
    std::int32_t GetCurrentDecimatedRecord() const { return m_currentDecimatedRecord.load(); }

protected:
    void WorkerThread() override;
    void ReleaseKeptCardData() override;

private:
    // The channel's AutoSave runs and saves from card memory (takes the
    // channel mutex briefly).
    bool KeepsCaptureForAutoSave();
    // A transfer off the worker: Busy when a lock was not free within the
    // short try (nothing read, nothing published).
    enum class ForeignRead : std::uint8_t { Busy, Failed, Done };
    ForeignRead TransferHere();
    // The read under both locks; an empty record when it fails (Busy off
    // the worker leaves the record held as it was).
    ForeignRead TransferLocked(IQxCardControl& master, bool onWorker);
    class ReadCount;
    class ReadHold;
    // What one transfer reads and how, filled step by step.
    struct TransferPlan {
        tarn_driver_info_type desc{};  // the channel's card
        std::uint32_t dateTime = 0;    // packed DOS date and time of the read
        double periodNs = 0.0;
        std::int32_t averaging = 1;
        bool averaged = false;
        bool timeStamps = false;
        std::uint32_t sampleBits = 0;
        std::int64_t samplePeriod = 0;  // picoseconds
        // The window: records from `first`, `length` positions from `start`
        // (relative to the trigger); the sample at time zero of a zoom window.
        std::int32_t start = 0;
        std::int32_t first = 1;
        std::int32_t length = 0;
        std::int32_t records = 1;
        std::int64_t timeZero = 0;
        // Whole records, or a decimated image (`factor` positions per
        // column, `method` 1 one sample, else min/max pairs: msc 2).
        bool wholeRead = true;
        std::int64_t factor = 1;
        int method = 0;
        std::int16_t msc = 1;
        // What was read.
        std::int32_t* data = nullptr;
        std::int32_t size = 0;
        std::int64_t triggerIndex = 0;
    };

    // The transfer with both locks held; Busy (off the worker) when the
    // reads' own locks were not had in time, before anything changed. Its
    // steps:
    ForeignRead Transfer(IQxCardControl& master, bool onWorker);
    // The capture's stamp and the descriptions; false for the second
    // channel of a single-channel capture.
    bool BeginTransfer(IQxCardControl& master, TransferPlan& p);
    // The whole capture, or the zoom window, clamped to card memory.
    bool PlanReadWindow(IQxCardControl& master, TransferPlan& p);
    // A deep capture: the record asked for, read whole when it fits the
    // deep-memory buffer, else as a decimated image of it.
    bool PlanDecimatedRecord(IQxCardControl& master, TransferPlan& p);
    bool ReadDecimatedImage(TransferPlan& p, ReadCount& count);
    bool ReadWholeRecords(TransferPlan& p);
    void ReadTimeStamps(IQxCardControl& master, const TransferPlan& p);
    // The object's properties and the descriptor, then the commit.
    void CommitTransfer(const TransferPlan& p);
    // The object's geometry for a read of `records` x `size` positions of
    // `msc` values; the data address, null when the object refused it.
    std::int32_t* SizeObject(std::int32_t records, std::int32_t size, std::int16_t msc, bool timeStamps);
    // Empties the record after a failed transfer.
    void Empty();

    std::atomic<std::thread::id> m_workerThread{};
    // The master control whose data lock the worker keeps (worker only).
    IQxCardControl* m_keptData = nullptr;
};

class QxFileBuffer final : public IDirectQuillscanBuffer {
public:
    // Creates the signal-buffer object and loads the file (records from
    // `firstRecord`, `records` of them; `pre`/`post` samples around the
    // trigger, as the signal-buffer object's Load takes them); the worker
    // runs only when the load succeeded (HasData()).
    QxFileBuffer(const std::string& fileName, std::int32_t firstRecord, std::int32_t records, std::int32_t pre,
                 std::int32_t post);
    ~QxFileBuffer() override;

    // Loads a signal file into the buffer. Never waits: while anybody holds
    // the lock it returns false and changes nothing. Otherwise the buffer is
    // emptied first; a file that cannot be loaded, has no samples or no
    // duration leaves it empty (false).
    bool LoadFromFile(const std::string& fileName, std::int32_t firstRecord, std::int32_t records, std::int32_t pre,
                      std::int32_t post);
};

// Packed DOS date and time of a local time: date in the high 16 bits,
// time (two-second steps) in the low 16.
std::uint32_t QxDosDateTimeNow();
