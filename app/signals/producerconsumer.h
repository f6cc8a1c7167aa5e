#pragma once
// The derived-buffer framework. A derived buffer (averaged, math, spectrum,
// sub-channel, generator waveform) is a consumer: it keeps a list of
// producer buffers, forwards every version asked of it to each producer,
// waits until all have it, recomputes only when a producer's data version
// moved since its last computation (or it was marked changed), and
// publishes. Derived buffers can be producers of other derived buffers, so
// a request travels down a tree of buffers to the card and file buffers.
//
// What a concrete class provides:
//   Compute   computes the result from the producers (it takes its own lock
//             exclusively and the producers' locks shared); false keeps the
//             previous result.
//   Publish   makes the result visible and ends with CommitResult (under
//             its own exclusive lock); true when a result was published.
//   Prepare / SetupOutput (QxPCBuffer)   the check of the sources' geometry
//             and the output set-up that its Compute/Publish call.
// Its constructor registers the producers with AddProducer and calls
// StartWorker last; its destructor calls StopWorker first.
//
// The worker (one per derived buffer, below-normal priority):
//   wait for stop, update request or wake (the constructor sets the update
//   request, so the first cycle runs at once; until a consumer asks for a
//   version, cycles compute from what the producers hold and ask them for
//   nothing, so that a new derived buffer never pulls a card buffer to a
//   capture no frame asked for) ->
//   request loop: under its own shared lock ask every producer for this
//   buffer's requested version (with the ticket of that request, so that a
//   producer a newer request moved on is not pulled back); then, with the lock released, wait up to
//   200 ms for all their data-ready events (a writer of this buffer never
//   waits behind the producers); repeat until all answered, unless the
//   re-run or the
//   changed flag is set (then the cycle computes from what the producers
//   hold); a repeat never pulls back a producer that a newer request moved
//   on, it waits for that producer's next answer -> cycle: reset data-ready; when SourcesChanged and Compute,
//   Publish; when published, stamp the producers' versions and run the
//   AutoSave step; set data-ready (unless a request for another version
//   came in meanwhile: the next cycle answers that) -> with the re-run flag
//   set (it is at construction) clear it and run the request loop once more
//   at once. A cycle that computed before all producers answered (re-run or
//   changed) answers nothing: the request loop goes on for the same
//   version, so a version is answered only from its producers' data.
// A buffer that lists itself as producer (the generator waveform) runs
// Compute and Publish on every wake instead, without requests.
//
// The worker ends with exit code 0 on a stop (resetting the stop event) or
// when InitWorkerThread fails, and with 1 when no producer is left or a wait
// fails. Its data-ready event is set when it ends, so a consumer is never
// stuck on it; a failed Compute still sets data-ready and keeps the worker.
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "app/signals/directbuffer.h"

class QxProducerConsumer : public IDirectQuillscanBuffer {
public:
    // The empty default buffer, no producers, the re-run flag set and the
    // update request set.
    QxProducerConsumer();
    ~QxProducerConsumer() override;

    // Registers a producer once (not owned), under the own exclusive lock;
    // its first stamp is its requested version - 1. Nothing happens when the
    // lock cannot be taken. The program calls both while no worker runs
    // (a constructor, a source change after StopWorker), so that the GUI
    // thread never waits here.
    void AddProducer(IDirectTarnBuffer* producer);
    // Removes every entry of the producer with its stamp.
    void RemoveProducer(IDirectTarnBuffer* producer);
    // The changed flag, or whether a producer's current version differs
    // from its stamp.
    bool SourcesChanged();
    // Stamp of each producer := its current version.
    void StampSourceVersions();
    // The producers' versions the last published result was computed from
    // (their stamps, in producer order), under the own shared lock; empty
    // when it fails.
    std::vector<std::int64_t> GetSourceStamps();

    std::size_t GetProducerCount();
    // The first producer (the source of a one-source buffer), or null when
    // there is none; read under the own shared lock (null when it fails).
    IDirectTarnBuffer* GetSource();
    bool IsRerunPending() const { return m_rerun.load(std::memory_order_acquire); }

protected:
    virtual bool Compute() = 0;
    // Called by Compute as it reads its parameters, under the lock that
    // their writers take: a change marked after this is not in the result,
    // and the cycle keeps the changed flag set for the next one (the commit
    // clears it). Without the call the mark is taken as Compute begins.
    void NoteInputsTaken();
    virtual bool Publish() = 0;
    // First and last calls of the worker thread; false from the first ends
    // the thread at once.
    virtual bool InitWorkerThread();
    virtual void ExitWorkerThread();

    void WorkerThread() override;

    // Guarded by the own lock: changed only under the exclusive lock.
    std::vector<IDirectTarnBuffer*> m_producers;
    std::vector<std::int64_t> m_stamps;
    std::atomic<bool> m_rerun{true};

private:
    // Sets the changed flag again when it was marked since the inputs were
    // taken: the commit cleared a change that its result does not hold.
    void KeepChangeMadeMeanwhile();

    std::uint64_t m_inputsMarks = 0;  // the worker's own: GetChangeMarks as the inputs were taken
    // The worker's own: the version it last asked each producer for.
    std::vector<std::pair<const IDirectTarnBuffer*, std::int64_t>> m_asked;
    // One pass of the request loop and its cycle; see WorkerThread.
    enum class Pass { Again, BackToWait, Ended };
    Pass RequestAndCycle(bool& selfProducer);
    void SelfProducerCycle();
};

// A derived buffer with a mutex shared by every buffer of its class (by
// name: "<class>_InsideUniqueMutex"), which the class holds around its own
// critical steps, and the component layer initialised on its worker.
class QxPCBuffer : public QxProducerConsumer {
public:
    explicit QxPCBuffer(std::string_view mutexName);
    ~QxPCBuffer() override;

    const std::shared_ptr<qx::Mutex>& GetClassMutex() const { return m_classMutex; }

protected:
    // Whether the sources' geometry still fits the output (else the class
    // restarts); and the output's set-up before a result is copied in
    // (false: no output data, nothing is published).
    virtual bool Prepare() = 0;
    virtual bool SetupOutput() = 0;

    bool InitWorkerThread() override;
    void ExitWorkerThread() override;

private:
    std::shared_ptr<qx::Mutex> m_classMutex;
};
