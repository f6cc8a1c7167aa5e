#pragma once
// IQxCardControl: the card control as the buffers call it. The card control
// of the application core implements it (next to its own control base);
// the buffers reach the card and its capture only through this interface,
// so that this library includes nothing of the model and the model links
// the buffers, never the reverse. Tests use a fake.
//
// Threads: every member may be called from buffer workers and from the
// user-interface thread at the same time; the implementation locks itself.
#include <chrono>
#include <cstdint>
#include <memory>

#include "app/signals/zoomcondition.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/sync/sync.h"

class IQxCardMemory;

// Lock flags of LockData/UnlockData and of the buffers' Lock/Unlock.
inline constexpr int kQxLockShared = 2;
inline constexpr int kQxLockExclusive = 4;

// Bits of the control's state word that the buffers test: a capture runs,
// or the last one was aborted (it left no addresses to read).
inline constexpr std::uint32_t kQxStateBusy = 0x1;
inline constexpr std::uint32_t kQxStateAborted = 0x2;

class IQxCardControl {
public:
    // --- The pull pipeline ---------------------------------------------------
    // Under the control's request lock: a version that differs from the last
    // one asked for is stored, the control's data-ready event reset and the
    // acquisition thread woken. Returns the control's data-ready event
    // (manual reset) in every case; it is set once that version's capture
    // is in card memory.
    virtual std::shared_ptr<qx::Event> RequestVersion(std::int64_t version) = 0;
    // How often the data-ready event has been set so far (a capture ended,
    // a re-read, a capture that could not run). The event is shared by every
    // card buffer of the system and the next new version resets it: a
    // worker that waited for a capture may find it reset again before it
    // got to run. Its wait compares this count with the one its request saw.
    // A control that does not count answers 0.
    virtual std::uint64_t GetDataReadyCount() { return 0; }
    // RequestVersion, with the data-ready count as it stood once the request
    // was made (read under the same lock where the control counts).
    virtual std::shared_ptr<qx::Event> RequestVersionCounted(std::int64_t version, std::uint64_t& readyCount)
    {
        readyCount = GetDataReadyCount();
        return RequestVersion(version);
    }
    // The capture-data lock: kQxLockShared or kQxLockExclusive (a capture
    // holds it exclusively, card buffers read under it shared). The same
    // stop-aware lock as the buffers' own (qx::SharedExclusiveLock), ended
    // by the control's stop event. Each successful LockData is ended by an
    // UnlockData with the same flag.
    virtual bool LockData(int flags, std::chrono::milliseconds timeout = qx::kInfinite) = 0;
    virtual bool UnlockData(int flags) = 0;
    // The control of the master card of this control's system (itself for
    // a master card). Card buffers ask the master for versions.
    virtual IQxCardControl* GetMasterControl() = 0;

    // --- The last capture, as card buffers read it (under LockData shared) ---
    // Copies the control's 140-byte driver record; flag 1 first takes the
    // configuration lock (buffers pass 0).
    virtual std::int32_t GetControlDesc(tarn_driver_info_type* desc, int flags) = 0;
    // Nanoseconds between samples at the current sample rate.
    virtual double GetSamplePeriod() = 0;
    // The control's state word (capture busy, aborted, triggered, ...;
    // kQxStateBusy and kQxStateAborted below).
    virtual std::uint32_t GetTriggerState() = 0;
    // True when the last capture is a deep capture shown decimated.
    virtual bool IsDecimated() = 0;
    // Usable pre-trigger samples of the last capture.
    virtual std::int32_t _GetDeltaTrigger() = 0;
    // Samples per record of the last capture: the usable samples before the
    // trigger plus those after it.
    virtual std::int32_t GetRecordDepth() = 0;
    // Records of the last capture.
    virtual std::int32_t GetCapturedRecordCount() = 0;
    // The deep-memory buffer limit: a record longer than this many samples
    // is shown decimated.
    virtual std::int32_t GetDmbBufferSize() = 0;
    // Clamps a read window (start relative to the trigger, first record
    // 1-based, length, record count) to the last capture; negative when
    // nothing was captured or the window is empty.
    virtual std::int32_t ClampReadWindow(std::int32_t& start, std::int32_t& firstRecord, std::int32_t& length,
                                         std::int32_t& records) = 0;
    // Reads `records` records of `length` samples from `start` relative to
    // each record's trigger into 32-bit values (card codes relative to the
    // zero code), one record after another; negative on failure.
    virtual std::int32_t ReadRecords(int channel, std::int32_t* destination, std::int32_t start,
                                     std::int32_t firstRecord, std::int32_t length, std::int32_t records) = 0;
    // Reads one whole record of a deep capture reduced by `factor`: per
    // group of `factor` samples the minimum and the maximum (method 0) or
    // one sample (method 1), at most `capacity` values; negative on failure
    // (an abort requested during the read, no capture).
    virtual std::int32_t ReadDecimated(int channel, std::int32_t* destination, std::int64_t capacity,
                                       std::int32_t record, std::int32_t factor, int method) = 0;
    // A copy of a zoom window of this control, taken under the lock that
    // guards the control's zoom windows against their edits.
    virtual QxZoomCondition CopyZoomCondition(const QxZoomCondition& window) = 0;
    // Card-memory address of a record's trigger (record 1-based, channel 1/2).
    virtual std::int64_t GetTriggerAddress(std::int32_t record, int channel) = 0;
    // The window of one record as the reads of a deep capture see it: the
    // trigger address (returned), the usable samples before the trigger and
    // the record's length. Computed for the caller alone, so that two
    // buffers may ask for different records at once.
    virtual std::int64_t GetRecordWindow(std::int32_t record, int channel, std::int32_t& usablePre,
                                         std::int32_t& length) = 0;
    // Time stamps: the number of events (0 without time-stamp board), and
    // 8 bytes per record into `destination`; negative on failure.
    virtual std::int32_t ReadTimeStampCount() = 0;
    virtual std::int32_t ReadTimeStamps(int channel, std::int32_t count, void* destination) = 0;
    // Takes for the calling thread what the reads of `channel` wait for
    // (the channel's read buffer, then the driver access), each tried for
    // `timeout`: a thread that must not wait for a worker's read takes them
    // first, and the reads it then makes take them again without waiting.
    // False, holding nothing, when one was not had in time. Each successful
    // call is ended by ReleaseCardReads with the same channel.
    virtual bool HoldCardReads(int channel, std::chrono::milliseconds timeout)
    {
        (void)channel;
        (void)timeout;
        return true;
    }
    virtual void ReleaseCardReads(int channel) { (void)channel; }

    // --- What the buffers publish with the samples ---------------------------
    // A time-stamp board is present; its counter's period in seconds and its
    // width in bits.
    virtual bool HasTimeStampBoard() = 0;
    virtual void GetTimeStampParameters(double* increment, std::int32_t* counterBits) = 0;
    // Horizontal averaging of the last capture: true with its factor (a
    // power of two) when the reads sum groups of samples; false and 1 when off.
    virtual bool GetHorizontalAveraging(std::int32_t* factor) = 0;
    // The inversion in effect of channel 1 or 2.
    virtual bool IsChannelInverted(int channel) = 0;
    // The channel's data are null-input corrected.
    virtual bool IsNullInputCorrected(int channel) = 0;
    // How a deep record is reduced for display: 0 minimum/maximum pairs,
    // 1 one sample per group.
    virtual int GetDecimationMethod() = 0;

    // --- Card buffers' marks on the control ----------------------------------
    // Counts a card buffer's read of the last capture in the state word
    // (+1 when the read starts, -1 on every way out): the transfer count, or
    // with `decimating` the decimation count.
    virtual void CountCardRead(bool decimating, int delta) = 0;
    // The record-change event: set by a buffer that wants the last capture
    // again (another record of a deep capture); the acquisition thread then
    // sets its data-ready event without capturing.
    virtual std::shared_ptr<qx::Event> GetRecordChangeEvent() = 0;

    // --- Saving from card memory ---------------------------------------------
    // The card memory of this control's board as the signal-file writers
    // stream it (sigsave.h); null when the control cannot serve it.
    virtual IQxCardMemory* GetCardMemory() { return nullptr; }

protected:
    ~IQxCardControl() = default;
};
