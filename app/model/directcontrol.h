#pragma once
// IDirectQuillscanControl: the program's control object of one digitizer
// board. Every card owns one; the control of a system's master card also
// runs the system's acquisition thread, owns the abort window and the
// deep-memory zoom windows, and keeps the request and state words through
// which the user interface, the display refresh and the card buffers drive
// and watch captures.
//
// The control reaches the card driver only through the driver table in
// force (drivertable.h), the card only through IQxCardFields, and is reached
// by the buffers through IQxCardControl.
//
// Synchronisation objects (each control has its own; a slave's thread
// objects are unused):
//   perform-acquisition event  auto reset, initially set
//   re-read event              auto reset (the buffers' record-change event)
//   data-ready event           manual reset
//   update-request event       auto reset
//   stop event                 manual reset; ends every wait of the thread
//                              and the data lock; StartThread resets it
//   driver-access mutex        "Tarn_Driver_Access_Unique_Mutex", shared by
//                              every control of the process, around every
//                              group of driver calls
//   configuration mutex        recursive; the master's acquisition thread
//                              alone takes it, across the configuration
//                              push and the buffers' reallocation
//   edits-closed event         manual reset, set while no edit of the card
//                              system's records is open (the master's)
//   data lock                  shared/exclusive, stop = the stop event: a
//                              capture holds it exclusively, reads shared
//   request lock               a plain mutex: the last requested version,
//                              the descriptions' copies, closing the window
//   read-buffer locks          one per read buffer: a read uses it whole
// Lock order: data lock, configuration mutex, driver-access mutex, request
// lock, then a buffer's request lock. A read takes its read-buffer lock
// before the driver-access mutex; the capture resizes the read buffers only
// while it holds the data lock exclusively, so no read is in between. The
// request and state words are atomics that any thread may change.
//
// Edits. The user-interface thread edits the requested record (the
// description) with GetControlDesc(flag 1), changes it and writes it back
// with SetControlDesc (or gives up with ReleaseControlDecs). An edit takes
// nothing that the acquisition thread holds for long: the record is read
// and written under the request lock, and the change asks for a push
// (ConfChanged). The master counts the edits open in its card system; the
// acquisition thread takes the records of every board together while none
// is open (a change that spans boards is pushed whole), pushes them, and
// writes the driver's read-back into a record only where no edit changed it
// meanwhile; a change that came during a push is pushed before the next
// capture. The records always show the edits at once, stopped or not.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/model/abortdialogsink.h"
#include "app/model/cardfields.h"
#include "app/signals/cardbuffer.h"
#include "app/signals/cardcontrol.h"
#include "app/signals/sigsave.h"
#include "app/signals/zoomcondition.h"
#include "hardware/include/tarncontrol.h"
#include "platform/memory/pages.h"
#include "platform/module/library.h"
#include "platform/sync/sharedlock.h"
#include "platform/sync/sync.h"

class QxAppContext;

// The state word (GetTriggerState).
enum AcqStateFlags : std::uint32_t {
    Busy = 0x1,            // a capture runs
    Aborted = 0x2,         // the capture was aborted (and aborted captures are reported)
    Triggered = 0x4,       // trigger seen, or the multiple-record capture ended
    Forced = 0x8,          // trigger forced by request
    TimedOut = 0x10,       // trigger forced by the trigger timeout
    Configured = 0x20,     // preparation finished
    ExternalClock = 0x40,  // the last capture ran on the external clock
    Averaged = 0x80,       // a read applied horizontal averaging
    TransferCountMask = 0x3F00,
    DecimationCountMask = 0xFC000,
};
inline constexpr int kTransferCountShift = 8;
inline constexpr int kDecimationCountShift = 14;

// The request word.
enum AcqRequestFlags : std::uint32_t {
    AbortRequest = 0x1,   // abort the running capture
    StopRequest = 0x2,    // end the capture soon: force the trigger, offer the abort window
    ForceRequest = 0x4,   // force the trigger
    ConfigChanged = 0x8,  // push the description before the next capture
    PowerChanged = 0x10,  // send the power setting before the next capture
};

// Test seam: while set, the acquisition thread's component-layer
// initialisation fails, so the thread tells the user and ends at once.
void QxFailAcquisitionComInitForTests(bool fail);

// The name of the mutex around every driver call of the process.
inline constexpr const char* kDriverAccessMutexName = "Tarn_Driver_Access_Unique_Mutex";

// A concrete class despite its interface-like name: it owns the acquisition thread.
class IDirectQuillscanControl : public TarnControl,
                                public IQxCardControl,
                                public IQxCardMemory,
                                public IQxAbortDialogOwner {
public:
    static constexpr int kZoomSlots = 4;

    // Members only: no card, no driver call, no buffers.
    IDirectQuillscanControl();
    // The control of `card`'s board: reads the driver's record, checks the
    // driver's version (DriverTooOldError: nothing is held afterwards),
    // makes the defaults, pushes the first configuration (master) and
    // creates the channel buffers. `externalClock`: the "extclk" switch;
    // `modeOptions`: the clock-option bits handed to the capability queries.
    // `context` gives the abort window (master) and the beep of a clamped
    // value; without one the control has neither.
    IDirectQuillscanControl(IQxCardFields* card, bool externalClock, std::uint16_t modeOptions,
                            const QxAppContext* context = nullptr);
    ~IDirectQuillscanControl() override;

    // --- The control base's operations -----------------------------------------
    void StartThread() override;
    // StopThreadWithin, a bounded time (kThreadStopLimit).
    void StopControlThread() override;
    // Stops the acquisition thread and the channel buffers' workers, waiting
    // at most `limit` in all: false when one did not end in time (logged);
    // it ends on its own, and the control must stay whole until it has.
    bool StopThreadWithin(std::chrono::milliseconds limit);
    // Ends the workers of every buffer of the control (its channels' and its
    // zoom windows'): they call into the card, which its owner may be about
    // to take apart.
    void StopBufferWorkers();
    static constexpr std::chrono::milliseconds kThreadStopLimit{2000};
    void FinishInit() override;
    // The edit (see above): flag 1 opens an edit; SetControlDesc writes and
    // closes it, NotReleaseSetControlDesc writes and keeps it open,
    // ReleaseControlDecs closes it. A close without an open edit closes
    // nothing. None of them waits for the acquisition thread.
    std::int32_t SetControlDesc(tarn_driver_info_type* desc) override;
    std::int32_t GetControlDesc(tarn_driver_info_type* desc, int flags) override;
    void NotReleaseSetControlDesc(tarn_driver_info_type* desc) override;
    void ReleaseControlDecs() override;
    // Edits of the card system open now (the master's count), and how often
    // a preparation of the master waited for open ones to close.
    std::int32_t GetOpenEditCount();
    std::uint64_t GetEditWaitCount() const { return m_editWaits.load(); }
    void SetAcqNum(std::int32_t count) override;
    void RecalculateNumAcq() override;
    void SetPreTriggerSize(int size) override;
    std::uint32_t GetPreTriggerSmpl() override;
    void _SetTriggerTimeout(std::uint32_t timeout) override;
    std::uint32_t _GetTriggerTimeout() override;
    std::uint32_t GetRTModeMaxSamples() override;
    std::uint32_t GetMemModeMaxSamples() override;
    std::uint32_t GetCurrentConfigMaxSamples() override;
    void ResetNullInput(int channels) override;
    std::uint32_t GetTriggerState() override;
    int GetBusyState() override;
    void SetInvert(int on, int channel) override;
    // The inversion last requested for channel 1 or 2 (IsChannelInverted
    // answers the one in effect for the last capture).
    bool IsInvertRequested(int channel) const;
    void SetPowerOn(int on) override;
    void UseCaltable(bool on) override;
    bool IsCalTableInUse() override;
    int GetPowerOn() override;
    void SetRTMode(bool on) override;
    bool IsCalTableExist() override;
    void ForceTrig() override;
    EventHandle __GetDataReadyEvent() override;
    EventHandle __GetPerformAcqEvent() override;
    bool IsDecimated() override;
    int GetContinuousMode() override;
    void Stop() override;
    void Abort() override;
    void SetContinuousMode(int on) override;
    void SetNullInput(int channels) override;
    std::int32_t GetMaxAcq() override;
    std::int32_t GetAcq() override;
    void ResetRequestAbort() override;
    int GetDecimatingState() override;
    void __SetupHorizontalAveraging() override;
    void BufferRealloc() override;
    void CalcAddr() override;
    std::int32_t _GetDeltaTrigger() override;
    std::uint32_t _GetMaxPreTrig() override;
    std::int16_t GetCaptruredLevel(int engine) override;
    std::int16_t GetCaptruredSource(int engine) override;
    void EnableBusyTimeout() override;
    void RemoveEnsurePre() override;
    std::int32_t GetDmbBufferSize() override;
    void ForceIndTrig() override;
    void DisplayAborted() override;
    void ConfChanged() override;
    // The card control's own three.
    virtual std::int32_t PerformAcquisition();
    virtual std::int32_t ReadChannelSamples(int channel, std::uint32_t address, std::int32_t count,
                                            std::int32_t* destination);
    virtual bool PrepareAcquisition();

    // --- The buffers' view (IQxCardControl) -------------------------------------
    std::shared_ptr<qx::Event> RequestVersion(std::int64_t version) override;
    std::uint64_t GetDataReadyCount() override;
    std::shared_ptr<qx::Event> RequestVersionCounted(std::int64_t version, std::uint64_t& readyCount) override;
    // What a start of captures does (One Shot, Continuous): the
    // perform-acquisition event set. The versions and the data-ready event
    // stay as they are: a version still waiting is answered by the capture
    // the start lets run, for every buffer that asks it, before or after the
    // start; a version already answered stays answered, so that a buffer of
    // that frame which has not yet taken the answer gets the same capture
    // (had the start forgotten it, that buffer would spend the start's
    // capture on the old frame and leave the next frame without one).
    void RestartRequests();
    // The thread took a start and captures (from the moment it took the
    // perform-acquisition event until the capture's data are ready). The
    // acquiring flag says less: the thread sets it as soon as a consumer asks
    // a new version, and keeps it while it waits for the next start.
    bool IsCapturing() const { return m_capturing.load(); }
    bool LockData(int flags, std::chrono::milliseconds timeout = qx::kInfinite) override;
    bool UnlockData(int flags) override;
    IQxCardControl* GetMasterControl() override;
    double GetSamplePeriod() override;
    // The bytes a sample of the active configuration takes in card memory
    // and in a file written from it.
    std::int32_t GetBytesPerSample() const { return std::max(m_bytesPerSample.load(), 1); }
    std::int32_t GetRecordDepth() override;
    std::int32_t GetCapturedRecordCount() override;
    std::int32_t ClampReadWindow(std::int32_t& start, std::int32_t& firstRecord, std::int32_t& length,
                                 std::int32_t& records) override;
    std::int32_t ReadRecords(int channel, std::int32_t* destination, std::int32_t start, std::int32_t firstRecord,
                             std::int32_t length, std::int32_t records) override;
    std::int32_t ReadDecimated(int channel, std::int32_t* destination, std::int64_t capacity, std::int32_t record,
                               std::int32_t factor, int method) override;
    QxZoomCondition CopyZoomCondition(const QxZoomCondition& window) override;
    // Not decimated: the record's entry of the channel's trigger table; a
    // record or channel beyond the table answers the usable pre-trigger
    // length instead (callers clamp their window first). Decimated: computed
    // from the driver for this call.
    std::int64_t GetTriggerAddress(std::int32_t record, int channel) override;
    std::int64_t GetRecordWindow(std::int32_t record, int channel, std::int32_t& usablePre,
                                 std::int32_t& length) override;
    // The usable samples before the trigger and the length of a record,
    // without its trigger address: the trigger tables are the capture's,
    // read only under the data lock, and this reads none of them, so a
    // thread that does not hold it (the GUI) may ask at any time.
    void GetRecordExtent(std::int32_t record, int channel, std::int32_t& usablePre, std::int32_t& length);
    std::int32_t ReadTimeStampCount() override;
    std::int32_t ReadTimeStamps(int channel, std::int32_t count, void* destination) override;
    bool HoldCardReads(int channel, std::chrono::milliseconds timeout) override;
    void ReleaseCardReads(int channel) override;
    bool HasTimeStampBoard() override;
    void GetTimeStampParameters(double* increment, std::int32_t* counterBits) override;
    bool GetHorizontalAveraging(std::int32_t* factor) override;
    bool IsChannelInverted(int channel) override;
    bool IsNullInputCorrected(int channel) override;
    int GetDecimationMethod() override;
    void CountCardRead(bool decimating, int delta) override;
    std::shared_ptr<qx::Event> GetRecordChangeEvent() override;
    IQxCardMemory* GetCardMemory() override { return m_card ? this : nullptr; }

    // --- Card memory for the signal-file writers (IQxCardMemory; cardmemory.cpp)
    bool BeginDriverAccess() override;
    void EndDriverAccess() override;
    bool ReadDriverRecord(tarn_driver_info_type* record) override;
    std::int16_t CalculateAddresses(std::int16_t channel, std::uint32_t mode, float periodNs, std::uint32_t* trigger,
                                    std::uint32_t* start, std::uint32_t* end) override;
    std::int16_t* TransferBuffer2(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                  std::uint32_t count) override;
    std::int32_t TransferBuffer3(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                 std::uint32_t count) override;

    // --- The abort window's answers (IQxAbortDialogOwner, user-interface thread)
    bool AbortDialogOpened() override;
    void AbortDialogClosed(bool abort, std::uint8_t optionBits, bool defaultAbort) override;
    std::uint8_t GetAbortDialogOptionBits() override;
    bool GetAbortDialogDefaultAbort() override;

    // --- Further operations ------------------------------------------------------
    // True takes the driver-access mutex without limit, false releases it.
    void LockDriverAccess(bool take);
    // Sets the data-ready event and counts it (GetDataReadyCount).
    void SignalDataReady();
    // Channel buffer A (0) or B (1); null where absent.
    QxCardBuffer* GetChannelBuffer(int index);
    bool SetZoomCondition(const QxZoomCondition& condition, int window);
    QxZoomCondition* GetZoomCondition(int window);
    // Channel 1 (A) or 2 (B) zoom buffer of a window; null where absent.
    QxCardBuffer* GetZoomBuffer(int channel, int window);
    std::uint32_t GetCaptureTimeEstimate();
    // One raw sample of the master board (caller holds the driver-access mutex).
    std::int16_t ReadMasterSample(std::uint32_t address);
    std::uint32_t GetRequestWord() const { return m_request.load(); }
    IQxCardFields* GetCard() const { return m_card; }
    // The active description: the record as the driver holds it after the
    // last configuration push.
    tarn_driver_info_type GetActiveDesc();
    std::uint32_t GetPreTriggerInEffect() const { return m_preInEffect.load(); }
    bool IsIndependentOperation() const { return m_independent; }

    // EstimateCaptureTime's rules, for a trigger depth and sample period:
    // the capture time estimate in milliseconds (saturated), and the abort
    // window's total in tenths of a second (-1 unknown).
    static std::uint32_t EstimateCaptureMs(std::uint32_t triggerDepth, double periodNs);
    static std::int32_t AbortTotalTenths(std::uint32_t estimateMs, bool multipleRecord, std::int32_t timeoutMs,
                                         std::int32_t records);

    // The thread object of the running acquisition thread (null without).
    std::shared_ptr<qx::Thread> GetThread() const;

    // The state notice: called after every change of the bits of the state
    // word that the state display shows (Busy to Configured), of continuous
    // mode, and of whether card reads or decimations are under way, on the
    // thread that changed them (the acquisition thread, mostly). It must
    // return at once: post, never wait. Any thread may set or clear it;
    // once a call that set another notice (or none) has returned, the old
    // one is no longer running and is never called again.
    using StateNotice = std::function<void()>;
    void SetStateNotice(StateNotice notice);
    // The state bits the notice is told about.
    static constexpr std::uint32_t kNoticedStates = Busy | Aborted | Triggered | Forced | TimedOut | Configured;

private:
    // After a capture: in continuous mode the next one is armed. Under the
    // request lock, as leaving continuous mode disarms, so that a Stop never
    // leaves a capture armed behind it.
    void RearmContinuous();
    // A change met the running capture: the next capture is armed, so that
    // it runs with the change, unless a Stop came since the capture was
    // armed (under the request lock, as Stop counts and disarms).
    void RearmAfterChange();
    // The thread took the perform-acquisition event: the capture it starts
    // remembers the Stops counted when it was armed, so that a Stop landing
    // before its preparation still ends it (under the request lock).
    void TakeArm();
    // In the preparation of the capture the thread took: when a Stop came
    // after that capture was armed, the Stop is requested again, so that the
    // capture ends at once instead of waiting for a trigger after the Stop
    // (the Locked form with the request lock held).
    void EndCaptureStoppedSinceArmLocked();
    void EndCaptureStoppedSinceArm();

protected:
    // Construction, step by step (see the constructor).
    void Construct(bool externalClock, std::uint16_t modeOptions);
    void CreateSyncObjects();
    // Copies the driver's record of the selected board into `record`
    // (at most 140 bytes of a scratch block of the driver's declared size).
    void ReadDriverInfo(tarn_driver_info_type* record, std::uint32_t size);
    void BindDriverExtensions();
    void EstimateCaptureTime();
    // The requested records of a card system, taken together: the
    // master's and its slaves' in order.
    struct DescSnapshot {
        tarn_driver_info_type master{};
        std::vector<tarn_driver_info_type> slaves;
    };
    // The configuration push of every board of the system (the master's
    // control, under the configuration and driver-access mutexes): the
    // records of `requested` (SnapshotDescs), each read back into the
    // description unless an edit changed it meanwhile.
    void PushConfiguration(std::int32_t firstBoard, std::int32_t boardCount, const DescSnapshot& requested);
    void ApplyInversion(tarn_driver_info_type& record);
    bool IsSourceInverted(std::uint16_t source) const;
    // After a read-back: the values the driver was handed in a derived form
    // (packed external coupling, inverted levels) go back to the user's.
    void KeepUserTrigger(tarn_driver_info_type& readBack, const tarn_driver_info_type& before);
    void SetTriggerDelay(std::uint32_t pre);
    std::int32_t SetRecordCount(std::int32_t count);
    void SendTriggerControl(const tarn_driver_info_type& record);
    // Fills the address tables of a multiple-record capture; false when the
    // tables cannot be had.
    bool PrepareRecordAddresses();
    void WaitForTriggerAndEnd();
    void WaitWhileBusy();
    // Forces record after record of a multiple-record capture until it ends
    // (or an abort or stop comes).
    void ForceRecords(const tarn_driver_info_type& active, std::chrono::steady_clock::time_point since);
    void UpdateAbortDialog(std::int64_t ms);
    void CloseAbortDialog();
    void SetAbortDialogTotal(std::int32_t total);
    void AcquisitionThread();

    // The master's control (this one for a master or without a card).
    IDirectQuillscanControl* Master();
    std::shared_ptr<qx::Mutex> MasterConfigMutex();
    // Slave controls of a master (empty on a slave).
    std::vector<IDirectQuillscanControl*> Slaves();
    // The description under the request lock.
    tarn_driver_info_type CopyDesc();
    void StoreDesc(const tarn_driver_info_type& desc);
    // Stores `desc` only while the description is still `expected` (no edit
    // changed it since it was read); false otherwise.
    bool StoreDescIfUnchanged(const tarn_driver_info_type& expected, const tarn_driver_info_type& desc);
    // The description as the control hands it out (the option marks).
    void MarkDesc(tarn_driver_info_type& desc) const;
    // The master's count of the system's edits: `delta` +1 opens one, -1
    // closes one (never below none), 0 only counts the call.
    void CountEdit(int delta);
    // The requested records of the master (this control) and of `slaves`,
    // taken together while no edit of the system is open: it waits for the
    // open ones (a stop ends the wait; the records are then taken as they
    // are). A thread with an edit of its own open does not wait for itself.
    DescSnapshot SnapshotDescs(const std::vector<IDirectQuillscanControl*>& slaves);

    // Driver calls of the capture waits (caller holds the driver-access mutex).
    void AbortCapture(const tarn_driver_info_type& active);
    void ForceCapture(const tarn_driver_info_type& active);
    // Sets the Aborted bit to the report-aborted flag.
    void MarkAborted();
    // An abort request met a running capture: abort it, push the
    // configuration again before the next one, mark it aborted.
    void AbortOnRequest(const tarn_driver_info_type& active);
    // A stop, a change or an abort without a running capture: force the
    // trigger; a change arms the next capture.
    void ForceOnRequest(std::uint32_t request);
    // The requests that a capture wait answers with a forced trigger, once
    // each (ForceOnRequest).
    static constexpr std::uint32_t kForceReasons = AbortRequest | StopRequest | ConfigChanged;
    // Takes the forced trigger asked for: clears ForceRequest and answers
    // whether it was set. A force is served once and gone; the next
    // ForceTrig sets the bit anew and so wakes the wait.
    bool TakeForceRequest();
    // Changes of the state word; each tells the state notice when a bit
    // that the state display shows changed.
    void StateOr(std::uint32_t bits);
    void StateClear(std::uint32_t bits);
    void StateStore(std::uint32_t word);
    void StateChanged(std::uint32_t before, std::uint32_t after);
    void TellStateNotice();
    // The driver-access mutex held and this control's board selected.
    class BoardAccess {
    public:
        explicit BoardAccess(IDirectQuillscanControl& control);

    private:
        qx::MutexLock m_driver;
    };
    // A stop that abandoned the running capture, and when.
    struct StopState {
        bool stopped = false;
        std::chrono::steady_clock::time_point at{};
    };
    // With the board's access held: whether the capture has ended (the board
    // is no longer busy, or a stop abandoned it more than the grace time
    // ago); a stop seen now abandons it.
    bool CaptureEnded(const tarn_driver_info_type& active, StopState& stop);
    // Whether the stop event asks the thread to end.
    bool StopRequested() const;
    // Sets request bits and, when that changed the request word, wakes a
    // capture wait that pauses between two polls of the board, so that the
    // request is served at once.
    void PostRequest(std::uint32_t bits);
    void WakeCaptureWaits();
    // The pause between two polls of a capture wait. With a driver that
    // offers its state-change event (tarn::kStateChangeEventName) the pause
    // sleeps on it (and on this wait's relay of it) until it is set, so the
    // poll after a change of the board comes at once and a board that waits
    // for its trigger is not polled at all. Without, the first rounds only
    // yield (a short capture ends within them); later rounds sleep, each
    // sleep twice the last from kFirstPollSleep up to kLongestPollSleep, so
    // that a wait for a trigger that does not come costs little while the
    // end of a capture is still seen within a millisecond. A request or the
    // stop ends a sleep at once (and starts the rounds over); no sleep
    // passes `due`, the moment the loop has something to do of its own (a
    // time-out, the abort window's next look).
    static constexpr int kPollYields = 8;
    static constexpr std::chrono::microseconds kFirstPollSleep{50};
    static constexpr std::chrono::microseconds kLongestPollSleep{800};
    struct PollBackoff {
        int round = 0;
        std::chrono::microseconds sleep = kFirstPollSleep;
    };
    void PausePoll(PollBackoff& backoff,
                   std::chrono::steady_clock::time_point due = std::chrono::steady_clock::time_point::max());
    // Opens the driver's state-change event for a capture, where the driver
    // offers one, with this wait's relay of it; CloseDriverChange lets go of
    // both after the capture.
    void OpenDriverChange();
    void CloseDriverChange();

    // A window computation of a deep capture, for one call.
    std::int64_t ComputeRecordWindow(std::int32_t record, int channel, std::int32_t& usablePre, std::int32_t& length);
    // The read buffer of a channel, its nominal size and lock.
    struct ReadBuffer {
        qx::PageBlock block;
        std::size_t size = 0;  // bytes planned for the coming capture (0: none)
        // One read at a time uses it; recursive, so that a thread holding
        // the reads (HoldCardReads) reads under it.
        const std::shared_ptr<qx::Mutex> lock = qx::Mutex::create();
    };
    ReadBuffer& ReadBufferOf(int channel) { return channel == 2 ? m_readB : m_readA; }

    // --- Card and switches
    // The beep of a clamped value, when the context provides one.
    void Beep() const;

    IQxCardFields* m_card = nullptr;
    const QxAppContext* m_context = nullptr;
    std::atomic<bool> m_rtMode{false};
    std::atomic<bool> m_rtInEffect{false};
    tarn_rt_mode_fn m_rtModeFn = nullptr;
    tarn_mem_read_master_fn m_memReadMasterFn = nullptr;
    tarn_multiple_record_acquisitions_32_fn m_recordCount32Fn = nullptr;
    tarn_delay_trigger_32_fn m_delayTrigger32Fn = nullptr;
    qx::Library m_cardlink;  // keeps the bound entries' library mapped
    std::int32_t m_groupLimit = 0xFFFE;
    std::uint32_t m_rtDepthLimit = 0;
    std::atomic<bool> m_useCalTable{false};
    bool m_calTableExists = false;
    bool m_emulator = false;

    // --- Request lock and the values it guards
    std::mutex m_requestLock;
    std::int64_t m_lastRequestedVersion = -1;
    // Times the data-ready event was set.
    std::uint64_t m_dataReadyCount = 0;
    // Stops so far, and their count when a capture was last armed by a
    // start or by continuous mode: a Stop after the arm ends what the arm
    // started and lets no change arm another capture.
    std::uint64_t m_stops = 0;
    std::uint64_t m_stopsAtArm = 0;
    // The perform event was set by a change (RearmAfterChange), not by a
    // start: a Stop takes it back.
    bool m_armedByChange = false;
    // The master's: edits of the system's records open now, and every edit
    // call counted (SnapshotDescs compares it before and after its copies).
    std::int32_t m_openEdits = 0;
    std::uint64_t m_editCalls = 0;
    // The thread took the event and prepares that capture; the Stop count
    // of its arm. A Stop since then survives the preparation.
    bool m_armTaken = false;
    std::uint64_t m_stopsAtTake = 0;
    tarn_driver_info_type m_active{};

    // --- Address tables of the last capture (acquisition thread, under the
    //     exclusive data lock); index 0 channel 1, 1 channel 2
    struct AddressTables {
        std::array<std::vector<std::uint32_t>, 2> trigger, start, end;
        void clear();
    };
    AddressTables m_tables;
    double m_keyPeriod = -1.0;
    std::int32_t m_keyMode = -1;
    std::int64_t m_keyDepth = -1;
    std::int32_t m_keyRecords = -1;

    // --- Capture estimate and the abort window
    std::atomic<std::uint32_t> m_captureEstimate{0};
    std::unique_ptr<IQxAbortDialogSink> m_abortDialog;
    std::atomic<std::int32_t> m_abortTotal{-1};
    std::atomic<bool> m_abortShown{false};
    std::atomic<std::int32_t> m_abortLastShown{0};
    // 0 not shown, 1 close requested (or closed), 2 showing.
    std::atomic<std::int32_t> m_abortWindowState{0};
    std::atomic<std::uint8_t> m_abortOptionBits{0};
    std::atomic<bool> m_abortDefaultAbort{false};

    // --- Inversion and null input, per channel
    std::array<std::atomic<bool>, 2> m_invertRequested{};
    std::array<std::atomic<bool>, 2> m_invertInEffect{};
    std::array<std::atomic<bool>, 2> m_offsetAdjustWanted{};
    std::array<std::atomic<bool>, 2> m_nullResetWanted{};
    std::array<std::atomic<bool>, 2> m_offsetAdjusted{};

    // --- Records, depths and switches
    std::atomic<std::int32_t> m_maxAcq{0x7FFFFFFF};
    std::atomic<std::int32_t> m_acqRequested{16};
    bool m_extClockMark = false;
    std::atomic<bool> m_indTrigMark{false};
    std::uint16_t m_modeOptions = 0;
    std::uint32_t m_driverStructSize = 140;
    std::uint32_t m_maxPreTrig = 0xFFFF;

    // --- Zoom windows
    std::array<QxZoomCondition, kZoomSlots> m_zoom{};
    std::array<std::unique_ptr<QxCardBuffer>, kZoomSlots> m_zoomA{};
    std::array<std::unique_ptr<QxCardBuffer>, kZoomSlots> m_zoomB{};
    bool m_zoomCreated = false;

    // --- Capture state
    std::atomic<bool> m_decimated{false};
    std::atomic<std::uint32_t> m_request{0};
    std::atomic<std::uint32_t> m_transfers{0};
    std::atomic<std::uint32_t> m_decimations{0};
    std::atomic<std::int32_t> m_usablePre{0};
    std::atomic<std::int32_t> m_captureLength{0};
    std::atomic<std::int32_t> m_recordsSet{1};
    std::atomic<std::int32_t> m_triggerTimeout{10};
    std::atomic<std::uint32_t> m_preRequested{0};
    std::atomic<std::uint32_t> m_preInEffect{0};
    bool m_independent = false;
    bool m_preparationFailed = false;    // acquisition thread only
    bool m_reportedPlanFailure = false;  // acquisition thread only

    // --- Buffers and the thread
    std::unique_ptr<QxCardBuffer> m_bufferA;
    std::unique_ptr<QxCardBuffer> m_bufferB;
    ReadBuffer m_readA;
    ReadBuffer m_readB;
    std::atomic<std::int32_t> m_bytesPerSample{2};
    mutable std::mutex m_threadLock;  // guards m_thread
    std::shared_ptr<qx::Thread> m_thread;

    // --- Events, mutexes and the data lock
    std::shared_ptr<qx::Event> m_performEvent;
    std::shared_ptr<qx::Event> m_reReadEvent;
    std::shared_ptr<qx::Event> m_dataReadyEvent;
    std::shared_ptr<qx::Event> m_updateEvent;
    std::shared_ptr<qx::Event> m_stopEvent;
    std::shared_ptr<qx::Mutex> m_driverMutex;
    std::unique_ptr<qx::SharedExclusiveLock> m_dataLock;
    // Auto reset: a request changed the request word, or the stop came.
    std::shared_ptr<qx::Event> m_requestEvent;
    // Manual reset, set while no edit of the system is open (the master's).
    std::shared_ptr<qx::Event> m_editsClosed;
    // The master's: ConfChanged calls of the system so far. A preparation
    // compares it before and after its push, so that a change made during
    // the push is not lost with the requests it clears.
    std::atomic<std::uint64_t> m_configChanges{0};
    std::atomic<std::uint64_t> m_editWaits{0};
    // During a capture (acquisition thread only): the driver's state-change
    // event, where it offers one, and this thread's relay of it.
    std::shared_ptr<qx::Event> m_driverChange;
    std::shared_ptr<qx::Event> m_driverRelay;

    // --- The state notice: the callback, and the lock that its calls and
    //     its replacement take (a call only posts, so a replacement waits
    //     no longer than that).
    std::mutex m_stateNoticeLock;
    StateNotice m_stateNotice;

    // --- Further settings
    std::atomic<std::int32_t> m_power{1};
    std::atomic<double> m_samplePeriod{1000.0};
    std::atomic<std::int32_t> m_continuous{1};
    std::atomic<bool> m_capturing{false};  // the thread took the perform event and captures
    std::atomic<bool> m_discardPending{true};
    std::atomic<bool> m_busyTimeout{false};
    std::atomic<std::int32_t> m_reportAborted{1};
    double m_tmbPeriod = 0.0;
    std::int32_t m_tmbBits = 0;
    std::atomic<std::int32_t> m_dmbLimit{0};
    std::atomic<bool> m_enforcePre{true};
    std::atomic<bool> m_averagingOn{false};
    std::atomic<std::int32_t> m_averagingFactor{1};
};
