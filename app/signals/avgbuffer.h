#pragma once
// The averaged channel's buffer: a window of one source buffer averaged over
// several acquisitions, or over the records of one multiple-record
// acquisition.
//
// Modes (QxControlVertAvgInfo):
//   average        AverageMethod 0: one block sums NumAcq acquisitions; the
//                  truncated mean is published once per NumAcq acquisitions.
//   co-add         AverageMethod 1: the sum itself is published (saturated to
//                  32 bits) and the scale is multiplied by the count.
//   running        Running with AverageMethod 0: every acquisition publishes
//                  the mean of the last min(NumAcq, acquisitions so far).
//   intermediate   Running with AverageMethod 1: the growing sum after every
//                  acquisition, cleared every NumAcq acquisitions.
//   multi-record   AvgOnMulRec: every acquisition publishes the mean (or the
//                  sum) of its first min(NumAcq, records) records.
// Sums are 64-bit. Each source data version is added at most once per
// accumulation: repeated requests for a version the buffer already added
// compute nothing. A restart that the parameters, the geometry or the Reset
// command ask for starts a new accumulation with the data the source holds
// now; the restart after a completed block waits for new data.
// The buffer adds the acquisitions it is asked for: from the first version
// a consumer asks of it (its first frame on a display) on, every version of
// the source is added once. The accumulation of the given parameters starts
// from the data the source holds when the worker first computes (those shown
// at creation, or a capture that came since); a capture that came and went
// in the source before the first request (one made while the channel was
// being created and shown) is not in the sum.
//
// Parameters. The buffer keeps the requested parameters (what the averaging
// page edits and the channel saves) and the active ones (what the
// computation uses, refreshed from the requested ones at every restart).
// The requested parameters belong to the GUI thread: only it changes them,
// and only while holding the buffer's exclusive lock (the worker reads them
// under it), then calls RequestRestart (the lock is recursive); the GUI
// thread reads them without the lock:
//     if (QxBufferLock lock(&buffer, kQxLockExclusive, kQxGuiLockTry); lock) {
//         buffer.GetRequestedParameters().NumAcq = 16;
//         buffer.RequestRestart();
//     }
//
// Construction (the averaged channel): QxAvgBuffer(source buffer, the
// channel's parameters). The buffer shows the source's current data at once
// (one acquisition), then averages with the given parameters. Bind the
// channel with SetChannel: its effective resolution gives the sign of the
// output's Resolution. The channel deletes the buffer (the destructor stops
// the worker).
//
// Locks: own exclusive, source shared, the class mutex
// "QxAvgBuffer_InsideUniqueMutex" (restarts), source shared again.
#include <cstdint>
#include <string_view>

#include "app/signals/producerconsumer.h"
#include "platform/memory/pages.h"

class QxCompositeSettingValue;

// The composite of an averaged channel that holds the keys below.
inline constexpr std::string_view kAvgParamComposite = "AvgParam";

class QxControlVertAvgInfo {
public:
    QxControlVertAvgInfo() = default;
    // Reads the keys the composite holds (loaded from a setup or set); a
    // key that is missing keeps its default.
    explicit QxControlVertAvgInfo(const QxCompositeSettingValue& composite);
    QxControlVertAvgInfo(const QxControlVertAvgInfo&) = default;
    QxControlVertAvgInfo& operator=(const QxControlVertAvgInfo&) = default;
    virtual ~QxControlVertAvgInfo() = default;

    // Takes AverageMethod, AvgOnMulRec, Running, Depth, Start and NumAcq of
    // `other`; RecNum only when `other` runs (else 0); done 0, no reset.
    void CopyForRestart(const QxControlVertAvgInfo& other);
    // False only when AverageMethod, AvgOnMulRec, Depth, Start, NumAcq and
    // Running are equal, RecNum is equal while running, and `other` asks
    // for no reset.
    bool Differs(const QxControlVertAvgInfo& other) const;

    // The eight keys, written into / declared in `composite` (the channel's
    // "AvgParam" composite): "Depth", "Start" (two's complement), "RecNum",
    // "NumAcq" unsigned; "AverageMethod" short; "Running", "AvgOnMulRec",
    // "ResetCount" bool.
    void SaveSettings(QxCompositeSettingValue& composite) const;
    static void DeclareSettings(QxCompositeSettingValue& composite);

    friend bool operator==(const QxControlVertAvgInfo&, const QxControlVertAvgInfo&) = default;

    std::uint32_t Depth = 0;         // samples per averaged record
    std::int32_t Start = 0;          // first sample of the window, from the trigger sample
    std::uint32_t RecNum = 0;        // record of a running average (from 0)
    bool Running = false;            // running average (co-add: intermediate results)
    bool AvgOnMulRec = false;        // over the records of one acquisition
    std::int32_t AverageMethod = 0;  // 0 average, 1 co-add
    bool ResetCount = false;         // one-shot restart request
    std::uint32_t NumAcq = 1;        // acquisitions (or records) to average
    std::uint32_t done = 0;          // acquisitions summed since the last restart (not saved)
};

class QxAvgBuffer : public QxPCBuffer {
public:
    static constexpr std::string_view kMutexName = "QxAvgBuffer_InsideUniqueMutex";

    // `source` is not owned and outlives the buffer. Without `startWorker`
    // the worker is not started (tests drive the cycles themselves).
    QxAvgBuffer(IDirectQuillscanBuffer* source, const QxControlVertAvgInfo& parameters, bool startWorker = true);
    ~QxAvgBuffer() override;

    // The requested parameters (GUI thread): change them only under the
    // exclusive lock; read them without it.
    QxControlVertAvgInfo& GetRequestedParameters() { return m_requested; }
    // A copy of the active parameters (its `done` included), taken under
    // the shared lock; the defaults when the lock fails.
    QxControlVertAvgInfo GetActiveParameters();
    // Acquisitions in the sum now (under the shared lock).
    std::uint32_t GetSummedCount();

    // Marks the buffer changed and asks for a full restart of the sums, under
    // the exclusive lock (the averaging page calls it while it holds the
    // lock itself).
    void RequestRestart();

protected:
    bool Compute() override;
    bool Publish() override;
    // CheckSourceGeometry: whether the source still fits the saved geometry
    // and the window; otherwise flags a full restart and returns false.
    bool Prepare() override;
    bool SetupOutput() override;

private:
    IDirectQuillscanBuffer* SourceBuffer() const;
    bool RingMode() const;
    // Restarts when flagged or when the parameters changed; false only when
    // the blocks cannot be allocated (or a stop ended the wait).
    bool RestartIfNeeded();
    bool AllocateBlocks(const QxBufferDescriptor& source, bool keepRing);
    void FreeBlocks();
    void Accumulate(const QxBufferDescriptor& source);

    QxControlVertAvgInfo m_requested;
    QxControlVertAvgInfo m_active;
    // The requested parameters the active ones were made from (before the
    // window and the counts were fitted to the source).
    QxControlVertAvgInfo m_basis;
    std::uint32_t m_summed = 0;  // acquisitions in the sum
    std::int32_t m_negatedStart = 0;
    std::int64_t m_blockLength = 0;  // Depth x records per block
    std::uint32_t m_recordsPerBlock = 1;
    bool m_restart = true;
    bool m_fullRestart = false;
    bool m_windowClipped = false;      // the restart shortened or moved the window
    QxBufferDescriptor m_savedSource;  // the source's geometry at the last restart
    // The 64-bit sums of the block (Depth x records per block).
    qx::PageBlock m_sum;
    // Running average: a ring of NumAcq 32-bit blocks, one acquisition each
    // (the last NumAcq), in one allocation; m_ringHeld of them hold one, the
    // newest in slot m_ringNewest, the oldest in the slot after it.
    qx::PageBlock m_ring;
    std::size_t m_ringSlots = 0;
    std::size_t m_ringNewest = 0;
    std::size_t m_ringHeld = 0;
    // The source version last added, when one was added in this accumulation.
    bool m_haveLastAdded = false;
    std::int64_t m_lastAddedVersion = 0;
    bool m_allocationFailureLogged = false;
};
