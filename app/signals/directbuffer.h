#pragma once
// The buffers of the program and their pull pipeline.
//
// Every channel keeps its samples in a buffer: an IDirectQuillscanBuffer that
// owns one signal-buffer object (ITarnBuffer), describes the data in a
// QxBufferDescriptor, guards them with a stop-aware shared/exclusive lock and
// runs one worker thread that fills them on demand.
//
// Pull pipeline. Nothing is computed until a consumer (a system's display
// refresh, or a derived buffer) asks a buffer for a data version with
// RequestVersion and waits on the returned manual-reset data-ready event.
// Versions are 64-bit numbers chosen by the requester and only compared for
// equality. A new version resets data-ready and wakes the worker; the worker
// asks its sources for the same version (card buffers: the master card's
// control; derived buffers: their producers), waits for them, publishes and
// sets data-ready again. A request that repeats the version asked last
// changes nothing and gets the same event, still set once that version was
// produced.
//
// Worker cycle of card and file buffers (WorkerThread/RunCycle):
//   post AutoSave "waiting" -> WaitForWork (stop, update request or wake)
//   -> WaitForSources (RequestSourceData, then all sources, or the stop, in
//   200 ms slices)
//   -> PublishData (a card buffer transfers from card memory and commits;
//   every buffer sets data-ready) -> AutoSave step under the channel mutex.
// The version a cycle produces is the requested version snapshotted when the
// cycle asked its sources for data; CommitResult labels the result with it.
// A request that arrives during a cycle is served by the next cycle (its
// update request is pending): the cycle that was overtaken neither labels
// its result with the newer version nor sets data-ready for it.
// A card buffer woken before any consumer asked it for a version reads what
// the card holds without asking the card for a capture. The card's
// data-ready event is shared by the card buffers of a system: a card buffer
// whose wait missed a setting of it (another buffer's request for the next
// version reset it first) learns from the control's data-ready count, at
// the end of its wait slice, that the capture it waited for is in.
//
// A buffer without a running worker (never started, ended, stopped) answers
// every request with its data-ready event set: consumers get the data it
// has instead of waiting for ever. It sets the event when its worker ends
// and when it is destroyed.
//
// Locks, in the order they may be held: the buffer's own lock, then its
// sources' shared locks (or the card control's data lock). The channel mutex
// is held across a cycle's AutoSave step; the step takes the buffer's shared
// lock (the record's image), then the AutoSave state's lock. A record from
// card memory waits for that shared lock as a transfer waits for its own:
// in slices, as long as the buffer runs and AutoSave goes on, so that a
// writer holding the buffer long delays the record and never ends the run.
// A card buffer whose AutoSave saves from card memory keeps the card's data
// lock shared from its transfer until that file is complete: buffer lock,
// card data lock (shared, kept), channel mutex, driver access. The request
// lock (a plain mutex around the requested version and the two event
// operations of RequestVersion) is a leaf.
//
// Stopping: StopWorker sets the stop event and joins the worker
// (StopWorkerWithin, a bounded time). Every wait
// of the worker and every exclusive lock without time limit end within one
// 200 ms slice; shared locks fail at once while the stop event is set. A card
// or file buffer's stop event stays set after StopWorker (its shared locks
// fail until StartWorker); a derived worker resets it when it ends.
// StartWorker after StopWorker resets the stop event and starts a new worker.
// A worker that takes another buffer's lock shared without time limit (a
// derived buffer reading its producer) gives that take up as soon as its
// own stop event is set: a stop never waits for a producer's writer.
//
// Destruction: a class that overrides any worker hook (WorkerThread,
// RunCycle, the waits, PublishData, TransferFromCard, Compute, ...) calls
// StopWorker first in its own destructor, so that the worker never runs a
// hook of a part that is already destroyed. The GUI thread does not delete
// a buffer itself: its owner (a channel, a spectrum trace) holds it through
// QxBufferDisposer, which waits for the worker a bounded time and otherwise
// hands the buffer to the worker, to be deleted there when it ends
// (DisposeWithin). The handed-over worker keeps the whole buffer alive,
// which is all it touches besides its producers: the channel is unbound
// first; the model removes a consumer before its producers, and a producer
// still read by a handed-over consumer (which holds its lock shared while
// it computes, and takes it no more once stopped) is deleted only once that
// reader has let go. Card buffers belong to their card's control, which
// outlives every system and its derived channels.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/signals/bufferchannel.h"
#include "app/signals/bufferdescriptor.h"
#include "app/signals/cardcontrol.h"
#include "app/signals/sigsave.h"
#include "app/signals/zoomcondition.h"
#include "components/include/bufcore_core.h"
#include "platform/com/marshal.h"
#include "platform/sync/sharedlock.h"
#include "platform/sync/sync.h"

// Worker exit codes.
inline constexpr int kWorkerExitNormal = 0;
inline constexpr int kWorkerExitNoProducer = 1;  // derived: no producer left, or a failed wait
inline constexpr int kWorkerExitInitFailed = -1;

class IDirectTarnBuffer;
class QxBufferLock;

// A counted handle of one buffer, for a consumer that may outlive the buffer
// (a system's display refresh keeps the buffers its views show this way).
// While the buffer lives the handle forwards version requests to it; once
// the buffer is gone it answers with the buffer's data-ready event, which
// the buffer set as it went, so nobody waits for a buffer that is gone.
// Any thread; the handle's lock is a leaf above the buffer's request lock.
class QxBufferHandle {
public:
    // The buffer's RequestVersion while it lives; its (set) data-ready
    // event afterwards.
    std::shared_ptr<qx::Event> RequestVersion(std::int64_t version);
    // The version the buffer last answered (GetAnsweredVersion); empty once
    // the buffer is gone.
    std::optional<std::int64_t> GetAnsweredVersion() const;
    // The buffer's data-ready event (it outlives the buffer).
    const std::shared_ptr<qx::Event>& GetDataReadyEvent() const { return m_ready; }
    bool IsGone() const;
    // Whether this is the handle of `buffer` (identity only: never
    // dereferenced).
    bool Refers(const IDirectTarnBuffer* buffer) const;

    QxBufferHandle(IDirectTarnBuffer* buffer, std::shared_ptr<qx::Event> ready);
    QxBufferHandle(const QxBufferHandle&) = delete;
    QxBufferHandle& operator=(const QxBufferHandle&) = delete;

private:
    friend class IDirectTarnBuffer;
    // The buffer goes: later calls no longer reach it.
    void Detach();

    mutable std::mutex m_lock;
    IDirectTarnBuffer* m_buffer;                // guarded by m_lock; null once gone
    const IDirectTarnBuffer* const m_identity;  // never dereferenced
    const std::shared_ptr<qx::Event> m_ready;
};

// ---------------------------------------------------------------------------
// The root of every buffer: versions, events, the lock, the worker.
class IDirectTarnBuffer {
public:
    // Versions as constructed: current differs from requested until the
    // first result, and the first request of any version differs.
    static constexpr std::int64_t kInitialCurrentVersion = -3;
    static constexpr std::int64_t kInitialRequestedVersion = -2;

    IDirectTarnBuffer();
    // Stops the worker; sets data-ready so that no consumer waits on it.
    virtual ~IDirectTarnBuffer();
    IDirectTarnBuffer(const IDirectTarnBuffer&) = delete;
    IDirectTarnBuffer& operator=(const IDirectTarnBuffer&) = delete;

    // Asks for a data version: see the pipeline above. Returns the
    // data-ready event; consumers wait on it (with other buffers' events).
    // Not virtual: a handle (QxBufferHandle) calls it from another thread
    // up to the moment the root's destructor starts, while the parts of a
    // derived class may already be gone.
    std::shared_ptr<qx::Event> RequestVersion(std::int64_t version);
    // The same on behalf of an earlier request: `ticket` is the ticket of
    // the request that this one serves (a derived buffer passes on the
    // ticket of the request its cycle answers). Every request gets a ticket
    // as it arrives (NewRequestTicket), so tickets order requests by the
    // time they were made, whatever their versions. A request for another
    // version whose ticket is older than the ticket of the version asked
    // now is stale (a frame that has moved on, whose derived buffer asks
    // only now): it changes nothing and gets the data-ready event, which the
    // newer version sets. So a late consumer never pulls a producer back to
    // a version, and a card to a capture, that no frame waits for.
    std::shared_ptr<qx::Event> RequestVersion(std::int64_t version, std::uint64_t ticket);
    static std::uint64_t NewRequestTicket();
    // Makes the worker run a cycle without a new version.
    virtual void Wake();
    // Sets the stop event and waits without limit for the worker to end.
    virtual void StopWorker();
    // The same with a bounded wait, for a thread that must not wait long (a
    // card leaving its system): false when the worker did not end within
    // `limit` (logged); it then ends on its own at its next wait, and the
    // buffer stays whole meanwhile (its owner keeps it).
    bool StopWorkerWithin(std::chrono::milliseconds limit);
    // Destroys a buffer without waiting longer than `limit` for its worker
    // (the GUI thread removing a channel or closing a document): the worker
    // is stopped with StopWorkerWithin; when it has ended the buffer is
    // deleted at once and true is returned. Otherwise (a computation still
    // under way) the buffer is handed to its worker, which keeps it whole
    // and deletes it as its body returns; false (logged). The caller lets
    // go of the buffer either way and must have unbound its channel. Null
    // does nothing (true).
    static bool DisposeWithin(IDirectTarnBuffer* buffer, std::chrono::milliseconds limit);
    // Waits up to `limit` until every buffer handed over to its worker, or
    // left to be deleted once its last reader lets go, is gone. The end of
    // the program asks before it frees the cards, whose data such a worker
    // may still read. False when some are still going.
    static bool WaitHandedOverWithin(std::chrono::milliseconds limit);
    // Starts the worker at below-normal priority; after StopWorker it resets
    // the stop event first (a worker still on its way out is waited for, a
    // bounded time). True when a worker runs afterwards.
    bool StartWorker();

    // The worker's steps (each returns false to end the worker). The root
    // does nothing in them and returns true.
    virtual bool RequestSourceData();
    virtual bool RunCycle();
    virtual bool WaitForWork();
    virtual bool WaitForSources();
    virtual bool PublishData();

    // The version of the data held, and the version last asked for.
    std::int64_t GetCurrentVersion() const { return m_currentVersion.load(std::memory_order_acquire); }
    std::int64_t GetRequestedVersion() const { return m_requestedVersion.load(std::memory_order_acquire); }
    // The version the last data-ready signal answered: the version of the
    // cycle that set it, or, for a buffer without a running worker, the
    // version requested when it answered with the data it holds. A consumer
    // that finds its data-ready event set but another version answered was
    // overtaken by another request and asks again.
    std::int64_t GetAnsweredVersion() const { return m_answeredVersion.load(std::memory_order_acquire); }
    // The counted handle of this buffer (one per buffer).
    const std::shared_ptr<QxBufferHandle>& GetHandle() const { return m_handle; }
    const std::shared_ptr<qx::Event>& GetDataReadyEvent() const { return m_dataReadyEvent; }
    const std::shared_ptr<qx::Event>& GetStopEvent() const { return m_stopEvent; }
    // The buffer's shared/exclusive lock by counted reference, for a reader
    // that may outlive the buffer (the Info View's measurer). Once the
    // buffer stops its worker or goes, its stop event stays set and every
    // shared take fails at once.
    std::shared_ptr<qx::SharedExclusiveLock> GetLockReference() const { return m_lockReference; }
    bool IsWorkerRunning() const { return m_workerRunning.load(std::memory_order_acquire); }
    // Exit code of the last worker (kWorkerExit...); 0 while none ended.
    int GetWorkerExitCode() const { return m_workerExitCode.load(std::memory_order_acquire); }
    // The changed flag: set at construction, cleared by a commit; a set flag
    // makes a derived buffer compute.
    bool IsChanged() const { return m_changed.load(); }
    // How often the flag was set: a worker that sees it move while it
    // computed knows that a change came after the inputs it used, which the
    // commit of its result must not clear.
    std::uint64_t GetChangeMarks() const { return m_changeMarks.load(); }

    // Test seam: while set, a worker's component-layer initialisation fails,
    // so the worker ends at once (as a real failure would).
    static void FailComInitForTests(bool fail);

protected:
    // The worker's body, run by StartWorker on the new thread.
    virtual void WorkerThread() = 0;
    // Initialises the component layer for the calling worker; false when it
    // fails (or the test seam says so).
    static bool InitWorkerCom();

    // Takes the requested version as the version of the cycle that starts
    // (and its ticket as the cycle's ticket).
    std::int64_t SnapshotRequestedVersion();
    // The ticket of the request that the running cycle answers.
    std::uint64_t GetCycleTicket() const { return m_cycleTicket.load(std::memory_order_acquire); }
    // The end of a cycle: sets data-ready unless a request for another
    // version came in since the cycle's snapshot (the next cycle answers it).
    void SignalCycleDone();
    // The end of a cycle that read the newest data its source holds: it
    // answers the version requested now, whichever it is. A request that
    // came in while the data were read is served by them; asked anew, a
    // card would wait for a capture that, after a single shot, never comes.
    void SignalNewestDataDone();
    std::int64_t GetCycleVersion() const { return m_cycleVersion.load(std::memory_order_acquire); }
    // For a cycle that computes before its sources answered: what it
    // publishes keeps the version of the data held (the sources' data are
    // not yet those of the version asked), so that no consumer takes it for
    // that version. The next snapshot ends it.
    void KeepCurrentVersionForCycle() { m_cycleVersion.store(GetCurrentVersion(), std::memory_order_release); }
    void SetCurrentVersion(std::int64_t v) { m_currentVersion.store(v, std::memory_order_release); }
    void SetChanged(bool on)
    {
        // Counted before the flag is set, both in one total order with the
        // worker's clear and its look at the count (sequentially consistent).
        if (on)
            m_changeMarks.fetch_add(1);
        m_changed.store(on);
    }
    void SetWorkerExitCode(int code) { m_workerExitCode.store(code, std::memory_order_release); }

    // The lock and its stop event; the descriptor it guards.
    const std::shared_ptr<qx::Event> m_stopEvent;
    const std::shared_ptr<qx::SharedExclusiveLock> m_lockReference;
    qx::SharedExclusiveLock& m_lock;  // *m_lockReference
    QxBufferDescriptor m_desc;

    const std::shared_ptr<qx::Event> m_updateRequestEvent;  // auto reset
    const std::shared_ptr<qx::Event> m_wakeEvent;           // auto reset
    const std::shared_ptr<qx::Event> m_dataReadyEvent;      // manual reset, initially clear
    // Stop, then up to two source events; entries in use: 1 to 3.
    std::array<qx::WaitablePtr, 3> m_sourceSet;
    std::size_t m_sourceCount = 1;
    // Stop, update request, wake: a wait-any consumes the first signalled.
    std::array<qx::WaitablePtr, 3> m_workSet;

    // Orders the stop signal against the source request; guards the worker.
    const std::shared_ptr<qx::Mutex> m_threadControlMutex;
    // Held while the owning channel is used (GetChannel(true)).
    const std::shared_ptr<qx::Mutex> m_channelMutex;
    std::atomic<IQxBufferChannel*> m_channel{nullptr};
    std::atomic<IQxAutoSaveState*> m_autoSaveState{nullptr};  // the bound channel's

private:
    // What a worker's body shares with the buffer's disposal: whether the
    // body has returned, and the buffer handed to it to delete.
    struct WorkerLife {
        std::mutex lock;
        bool ended = false;                   // guarded by lock
        IDirectTarnBuffer* orphan = nullptr;  // guarded by lock
    };
    void RunWorker();
    // Deletes `buffer` once nobody holds its lock (its worker has ended):
    // at once when that happens within `limit`, else on a thread of its own.
    static void DeleteUnused(IDirectTarnBuffer* buffer, std::chrono::milliseconds limit);
    // Under the request lock: `version` answered, data-ready set.
    void Answer(std::int64_t version);

    std::atomic<std::int64_t> m_currentVersion{kInitialCurrentVersion};
    std::atomic<std::int64_t> m_requestedVersion{kInitialRequestedVersion};
    std::atomic<std::int64_t> m_cycleVersion{kInitialCurrentVersion};
    std::atomic<std::int64_t> m_answeredVersion{kInitialCurrentVersion};
    std::uint64_t m_requestTicket = 0;  // guarded by m_requestLock
    std::atomic<std::uint64_t> m_cycleTicket{0};
    std::atomic<bool> m_changed{true};
    std::atomic<std::uint64_t> m_changeMarks{0};
    // Guards the requested version, the running flag and the data-ready
    // event's reset against the worker's end.
    std::mutex m_requestLock;
    std::atomic<bool> m_workerRunning{false};
    std::atomic<int> m_workerExitCode{kWorkerExitNormal};
    std::shared_ptr<qx::Thread> m_worker;      // guarded by m_threadControlMutex
    std::shared_ptr<WorkerLife> m_workerLife;  // the same
    const std::shared_ptr<QxBufferHandle> m_handle;
};

// The longest the GUI thread waits for a buffer's lock: under one wait
// slice, so that it never sits out a worker's transfer or computation. A
// caller that does not get the lock in time keeps what it read last, or
// leaves its work for later.
inline constexpr std::chrono::milliseconds kQxGuiLockWait{100};

// How long the GUI thread waits for a buffer's worker when it destroys the
// buffer (a channel removed, a document or a view closed).
inline constexpr std::chrono::milliseconds kQxBufferDisposeLimit{200};

// The deleter of a buffer owned by a channel or a view: DisposeWithin
// kQxBufferDisposeLimit. It takes over from std::default_delete, so that a
// std::unique_ptr of a new buffer converts.
struct QxBufferDisposer {
    QxBufferDisposer() = default;
    template <class T>
    QxBufferDisposer(std::default_delete<T>)  // NOLINT: converting on purpose
    {}
    void operator()(IDirectTarnBuffer* buffer) const;
};
template <class T>
using QxOwnedBuffer = std::unique_ptr<T, QxBufferDisposer>;

// The sample at time zero of a signal of `size` samples per record from
// `start` to `finish` seconds: round(-start / ((finish - start) / size)),
// kept within +/- size x records; 0 for a size below 1, a signal without
// duration or times that are no numbers.
std::int64_t QxTriggerIndexFromTimes(double start, double finish, std::int64_t size, std::int64_t records);

// ---------------------------------------------------------------------------
// A save of card memory straight to a signal file (undecimated).
struct QxUndecimatedSaveRequest {
    std::string fileName;
    // Seconds relative to the trigger; start 1.0 after finish -1.0 means the
    // whole capture.
    double start = 1.0;
    double finish = -1.0;
    bool currentRecordOnly = false;
    // With currentRecordOnly: the 1-based record of the capture (0: the one
    // shown).
    std::int32_t record = 0;
    // A progress window, shown by `waitRunner` (null: none; the save runs at
    // once).
    bool showProgress = false;
    IQxWaitRunner* waitRunner = nullptr;
    // AutoSave: the file gets its name only when no file of that name
    // exists, and a failure is written here instead of being told to the
    // user.
    bool noReplace = false;
    std::string* failure = nullptr;
    // The comment the user gave for the file's header (empty: the program's
    // fixed text).
    std::string comment{};
};

// The buffer every channel has: lock, descriptor, channel binding and the
// card/file worker cycle.
class IDirectQuillscanBuffer : public IDirectTarnBuffer {
public:
    // The empty base that derived buffers start from: a new signal-buffer
    // object of 32-bit samples, the default geometry (12 bits, 4 bytes per
    // sample, one record of one position, scale 1.0) and no worker. When the
    // object cannot be created: no data, 0 samples per record, 1 record.
    IDirectQuillscanBuffer();
    ~IDirectQuillscanBuffer() override;

    // kQxLockShared or kQxLockExclusive; with neither it succeeds without
    // taking anything. False (nothing held) when the stop event is set, the
    // time-out expired or the lock was abandoned. A thread holding the lock
    // exclusively may take it again, either way; every take needs its own
    // Unlock with the same flag. Every caller states its bound: a worker
    // qx::kInfinite (its waits end with a stop, see above), the GUI thread
    // a try or at most kQxGuiLockWait.
    bool Lock(int flags, std::chrono::milliseconds timeout);
    bool Unlock(int flags);
    // Copies the descriptor into `out` (when given); false, copying nothing,
    // when either size word differs from sizeof(QxBufferDescriptor). Read it
    // under the lock: LockAndGetDescriptor.
    bool GetDescriptor(QxBufferDescriptor* out) const;
    // Lock, then GetDescriptor. True: the lock is held and the caller
    // Unlocks with the same flags. False: nothing is held.
    bool LockAndGetDescriptor(QxBufferDescriptor* out, int flags, std::chrono::milliseconds timeout);

    // Binds (or with null unbinds) the owning channel, under the channel
    // mutex.
    void SetChannel(IQxBufferChannel* channel);
    // The owning channel. With `takeMutex` it first waits without limit for
    // the channel mutex, which the caller releases with ReleaseChannel().
    IQxBufferChannel* GetChannel(bool takeMutex);
    void ReleaseChannel();
    // The bound channel's AutoSave state (taken when it was bound); null
    // without channel or state.
    IQxAutoSaveState* GetAutoSaveState() const;

    // A time in picoseconds relative to the trigger -> the sample index
    // over all records (records laid end to end), the record clamped to the
    // records held and the position to the record. 0 without samples.
    // Read under the lock.
    std::int32_t TimeToSampleIndex(std::int64_t time) const;

    // Wake, then PublishData in the caller's thread. A card buffer reads
    // at once when its locks are free (QxCardBuffer::Refresh).
    virtual void Refresh();

    // The signal-buffer object marshalled for another thread, taken under
    // the buffer's shared lock; E_FAIL when the lock cannot be taken within
    // kQxGuiLockWait (the spectrum view asks on the GUI thread).
    HRESULT MarshalBufferObject(IStream** stream);
    // The buffer's own signal-buffer object (not AddRef'd; null when it
    // could not be created). It lives as long as the buffer. Its data and
    // geometry belong to the buffer's lock: read them under the shared
    // lock; only the buffer itself changes them (under the exclusive lock).
    // Its measurement ranges lock themselves.
    ITarnBuffer* GetBufferObject() const { return m_pBuffer.get(); }

    // Flags the channel reads. Has data: samples and a data pointer after
    // the last commit. Transfer in progress: a decimated read from card
    // memory runs. Last transfer decimated: the data are a decimated image
    // of card memory.
    bool HasData() const { return m_hasData.load(std::memory_order_acquire); }
    bool IsTransferInProgress() const { return m_readingDecimated.load(std::memory_order_acquire); }
    bool IsLastTransferDecimated() const { return m_decimated.load(std::memory_order_acquire); }
    // Counts the changes of the data and their shape (a commit, the empty
    // record of a failed transfer, a load, an edit in place): every writer
    // calls UpdateHasData under the exclusive lock, which counts; an edit in
    // place through NoteEditedInPlace. Work planned under one lock and done
    // under a later one finds the same count when the data are still those
    // it was planned on.
    std::uint64_t GetDataChangeCount() const { return m_dataChanges.load(std::memory_order_acquire); }
    // After the samples of the signal-buffer object or its Scale were
    // changed in place (a freehand edit): counts a change of the data.
    // Called with the lock held exclusively.
    void NoteEditedInPlace() { UpdateHasData(); }

    // The wait slices the AutoSave step spent on this buffer's lock before
    // records from card memory, and (test seam) the length of one slice:
    // zero restores qx::kWaitSlice.
    std::uint64_t GetAutoSaveLockWaits() const { return m_autoSaveLockWaits.load(std::memory_order_acquire); }
    static void SetAutoSaveLockSliceForTests(std::chrono::milliseconds slice);

    // Card buffers read their channel of the last capture from card memory
    // here and commit it. A buffer without a card control has nothing to
    // transfer: false.
    virtual bool TransferFromCard();

    // Deep-memory views. A card buffer of a capture shown decimated (not a
    // zoom window) is decimated, holds one record at a time of the capture's
    // records and reads another one on request; every other buffer is not
    // decimated, has one record to choose from and ignores the request.
    virtual bool IsDecimated();
    virtual std::int32_t GetDecimatedRecordCount();
    // 1-based record of a decimated capture to show next.
    virtual void SelectDecimatedRecord(std::int32_t record);
    // "%i" texts of a zoom buffer's window: virtual trigger sample, first
    // sample, first sample + length, length; empty without a window.
    virtual std::string GetZoomTriggerText();
    virtual std::string GetZoomFirstSampleText();
    virtual std::string GetZoomLastSampleText();
    virtual std::string GetZoomLengthText();

    // After the samples of the signal-buffer object were changed in place:
    // takes its size, data address and trigger position again. Called with
    // the lock held exclusively. A size of 0 or a signal without duration
    // puts time zero at the first sample.
    bool RefreshDataPointers();
    // The signal-buffer object's colour (0x00BBGGRR) and name.
    void SetColor(std::uint32_t color);
    void SetName(const std::string& name);
    // Writes the card memory behind this buffer straight to a signal file
    // (the AutoSave step uses it when the AutoSave state saves from card
    // memory). This base has no card memory to write: false.
    virtual bool SaveUndecimated(const QxUndecimatedSaveRequest& request);
    // Saves the buffer as a signal file (sigsave.h): the whole signal-buffer
    // object, one record cut to a time range, or, for a card buffer shown
    // decimated, the card memory (SaveUndecimated). Called with the lock
    // held (a save from card memory takes its own in the job that writes
    // it). False when nothing was written (the user was told); a previous
    // file of that name is then left as it was.
    virtual bool SaveToFile(const QxSignalSaveRequest& request);
    // Saves the card memory behind this buffer as a series of signal files
    // in numbered folders (sigsave.h), while `waitRunner` shows the series
    // (null: no window, nothing cancels). The job that writes the series
    // holds the lock shared itself (QxJobLock): the worker's transfer waits
    // until the series is written, so every file is of one capture, while
    // the channel's readers go on. False when not every file was written;
    // files already written stay.
    virtual bool SaveSplitFiles(const QxSplitFileSaveParam& parameters, IQxWaitRunner* waitRunner);

    bool RequestSourceData() override;
    bool RunCycle() override;
    void Wake() override;
    bool WaitForWork() override;
    bool WaitForSources() override;
    bool PublishData() override;

protected:
    // Card and file buffers: component layer, then RunCycle until it
    // returns false. A failed initialisation tells the user
    // (IDS_OLE_INIT_FAILED, through QxTellUser) and ends the worker
    // (kWorkerExitInitFailed).
    void WorkerThread() override;

    // Creates the signal-buffer object (32-bit samples, the program's
    // comment); resets the split-file folders and the decimated records.
    HRESULT CreateBufferObject();
    // Publishes a result: current version := the version of the cycle,
    // changed flag cleared, the object told BufferChanged. Called with the
    // lock held exclusively.
    void CommitResult();
    // Recomputes the has-data flag from the descriptor and counts a change
    // of the data (GetDataChangeCount); writers that change the data, their
    // pointer or the geometry call it with the lock held.
    void UpdateHasData();

    // With the channel mutex: posts `status` when the channel's AutoSave
    // runs.
    void PostAutoSaveStatus(std::int32_t status);
    // The AutoSave step after a publication, with the channel mutex held
    // throughout (autosave.h): when the channel's AutoSave runs, takes the
    // series' next record: the image of the signal-buffer object, under the
    // own shared lock, handed to the AutoSave writer (waiting first while
    // the previous record is still on its way to disk); or, when the state
    // asks for card memory, `fromCardAllowed` and the buffer shows a deep
    // capture decimated, the file written from card memory here, under the
    // own shared lock (LockForAutoSaveRecord). Then counts it and pauses for
    // the inter-sample delay (cut short by the end of AutoSave or a stop).
    void RunAutoSaveStep(bool fromCardAllowed);
    // Takes the own lock shared for a record from card memory, held by the
    // returned scope: waits in slices for as long as the buffer runs and
    // `autoSave` goes on, as the transfer waits for its lock. Nothing held
    // once the buffer stops or AutoSave has ended.
    QxBufferLock LockForAutoSaveRecord(IQxAutoSaveState& autoSave);
    // The record's image into the series' slot and handed over; false when
    // nothing was handed over.
    bool HandOverRecordImage(IQxAutoSaveState& autoSave);
    // Releases what the transfer kept for a save from card memory (the card
    // buffer's capture-data lock); called once that file is complete and at
    // the end of every cycle.
    virtual void ReleaseKeptCardData() {}

    // The control a card buffer asks for versions: its master's.
    IQxCardControl* SourceControl() const;

    IQxCardControl* m_control = nullptr;  // card buffers only
    std::int16_t m_channelNumber = 1;     // on the card: 1 or 2
    std::atomic<bool> m_readingDecimated{false};
    std::atomic<bool> m_decimated{false};
    qx::ComPtr<ITarnBuffer> m_pBuffer;  // owned
    QxZoomCondition* m_zoom = nullptr;  // not owned
    std::atomic<std::int32_t> m_currentDecimatedRecord{1};
    std::atomic<std::int32_t> m_requestedDecimatedRecord{1};
    // Split-file saving: the last base folder given, and with a separator.
    std::string m_splitFolder;
    std::string m_splitFolderWithSeparator;

private:
    std::atomic<bool> m_hasData{false};
    std::atomic<std::uint64_t> m_dataChanges{0};
    std::atomic<std::uint64_t> m_autoSaveLockWaits{0};
    // The worker's: the card control's data-ready count at the first
    // request of the running cycle (none before it asked).
    std::optional<std::uint64_t> m_cycleReadyCount;
};

// A buffer's lock for one scope of one thread: taken within `timeout`,
// released when it goes, on the thread that took it. (The channel's own
// lock brackets are QxBufferBracket, app/model/channel.h.)
class QxBufferLock {
public:
    QxBufferLock(IDirectQuillscanBuffer* buffer, int flags, std::chrono::milliseconds timeout)
        : m_buffer(buffer), m_flags(flags), m_held(buffer && buffer->Lock(flags, timeout))
    {}
    ~QxBufferLock()
    {
        if (m_held)
            m_buffer->Unlock(m_flags);
    }
    // Moved only to hand the held lock out of the function that took it,
    // on the same thread.
    QxBufferLock(QxBufferLock&& other) noexcept
        : m_buffer(other.m_buffer), m_flags(other.m_flags), m_held(std::exchange(other.m_held, false))
    {}
    QxBufferLock(const QxBufferLock&) = delete;
    QxBufferLock& operator=(const QxBufferLock&) = delete;
    QxBufferLock& operator=(QxBufferLock&&) = delete;
    bool held() const { return m_held; }
    explicit operator bool() const { return m_held; }

private:
    IDirectQuillscanBuffer* m_buffer;
    int m_flags;
    bool m_held;
};

// The lock a wait window's job takes on a buffer, on the job's own thread,
// and lets go when it ends: within a few seconds (a capture being read in
// holds the buffer for its transfer), in slices that end at Cancel
// (`progress`; null: nothing to cancel) or once the lock's stop event is
// set. Taken through the lock's reference (GetLockReference), which
// outlives the buffer: a buffer that went before the job started has its
// stop event set, and the take fails without touching it; a buffer that
// goes while the job holds the lock waits for the job.
class QxJobLock {
public:
    static constexpr std::chrono::milliseconds kSlice{100};
    static constexpr int kSlices = 30;
    QxJobLock(std::shared_ptr<qx::SharedExclusiveLock> lock, int flags, IQxWaitDialog* progress);
    ~QxJobLock();
    QxJobLock(const QxJobLock&) = delete;
    QxJobLock& operator=(const QxJobLock&) = delete;
    explicit operator bool() const { return m_held; }

private:
    const std::shared_ptr<qx::SharedExclusiveLock> m_lock;
    const int m_flags;
    bool m_held = false;
};
