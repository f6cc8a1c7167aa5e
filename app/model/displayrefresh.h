#pragma once
// QxDisplayRefresh: what a system's display-refresh thread works on, shared
// (by counted reference) between the system document and the thread.
//
// The thread reads only this object: the registry of the buffers the views
// show, the wait set built from it, the events, mutexes and counters of the
// frames, the redraw sink and the master card's control (its state word
// after a frame). It never calls a view or a widget. Because the thread
// keeps its own reference, a system that goes while the thread is still on
// its way out (its join is bounded) leaves the thread nothing freed to
// touch.
//
// Registry: per view, the counted handles of the buffers of its visible
// traces (QxBufferHandle), set on the GUI thread by the system's
// SetShownBuffers and removed by the view's registration when the view goes.
// Every change bumps a generation counter.
//
// Wait set: the handles of the registry, each once, asked for the frame's
// version. WaitForFrame copies the events and the generation under the
// wait-set lock, waits without the lock until the events, the quit or a
// registry change wake it (with a long safety slice), and takes the lock
// again: a changed generation means the registry changed (a view, a
// trace, a channel came or went), and the set is built again from the
// registry for the same frame instead of the frame being counted.
//
// Locks, in the order they are taken: live-trace token -> view mutex ->
// wait-set lock; the handles' and buffers' request locks are
// leaves below them. The GUI thread takes the wait-set lock only for the
// swap of a registry entry and the view mutex only while it attaches or
// detaches a view, never both at once and never across a call that can wait
// for a worker.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/model/redrawsink.h"
#include "platform/sync/sync.h"

class IDirectTarnBuffer;
class QxBufferHandle;
class IDirectQuillscanControl;

class QxDisplayRefresh {
public:
    using HandleList = std::vector<std::shared_ptr<QxBufferHandle>>;

    // `statusWithoutCard`: the status word until the first frame and of a
    // system without card.
    explicit QxDisplayRefresh(std::uint32_t statusWithoutCard);
    QxDisplayRefresh(const QxDisplayRefresh&) = delete;
    QxDisplayRefresh& operator=(const QxDisplayRefresh&) = delete;

    // --- The thread -------------------------------------------------------------------
    // The thread procedure: frames until the quit event is set; the
    // redraw-done event is set when it ends.
    void Run();
    // One preparation: frame number counted up, a live-trace token taken
    // (a card system gives it back), the wait set built from the registry
    // under the view mutex and the wait-set lock.
    void BuildWaitSet();
    // Under the wait-set lock: asks the buffer for `version` and adds it
    // once; true when it was added.
    bool AddToWaitSet(const std::shared_ptr<QxBufferHandle>& handle, std::int64_t version);
    // Until every buffer of the set holds the frame's version; false when
    // the quit event ends the wait.
    bool WaitForFrame();
    // The posted redraw and its bounded wait; redraw-done is set when the
    // views were painted.
    void RedrawViews();

    // --- The GUI thread ---------------------------------------------------------------
    // The registry entry of `view` becomes `buffers` (repeats once, nulls
    // dropped); an empty list removes it. Takes the wait-set lock only for
    // the swap (none when nothing changed).
    void SetShownBuffers(const void* view, const std::vector<IDirectTarnBuffer*>& buffers);
    // Drop the entry of `view`, or one buffer of it; the running wait no
    // longer waits for what was dropped.
    void RemoveView(const void* view);
    void RemoveBuffer(const void* view, const IDirectTarnBuffer* buffer);
    // The buffers of the entry of `view` (tests; empty without an entry).
    std::size_t GetShownCount(const void* view) const;
    // Entries of the registry.
    std::size_t GetEntryCount() const;
    // Entries of the wait set of the current frame (besides the quit event).
    std::size_t GetWaitSetSize() const;

    // The live-trace semaphore (AdjustLiveTraceCount of the system).
    void AdjustLiveTraceCount(bool up);
    std::int32_t GetLiveTraceCount() const { return m_liveTraceCount.load(); }
    void SetGeneratorSystem(bool on) { m_isGenSystem.store(on); }

    // The control whose state word a completed frame keeps (null: none).
    void SetControl(IDirectQuillscanControl* control);
    void SetRedrawSink(std::shared_ptr<IQxRedrawSink> sink);

    // --- Shared objects ----------------------------------------------------------------
    const std::shared_ptr<qx::Mutex> viewMutex = qx::Mutex::create();
    const std::shared_ptr<qx::Mutex> waitSetLock = qx::Mutex::create();
    const std::shared_ptr<qx::Event> quit = qx::Event::create(qx::Event::Reset::Manual);
    const std::shared_ptr<qx::Event> redrawDone = qx::Event::create(qx::Event::Reset::Auto);
    const std::shared_ptr<qx::Semaphore> liveSemaphore = qx::Semaphore::create(0, 0x7FFFFFFF);
    std::atomic<std::uint64_t> frameCounter{0};
    std::atomic<std::uint32_t> status;

    // How long the thread waits for the GUI thread to answer a redraw.
    static constexpr std::chrono::milliseconds kRedrawAnswerLimit{2000};
    // The safety slice of the wait for a frame's buffers, for every system
    // (tests: qx::kInfinite turns a lost wake-up into a hang).
    static void SetFrameWaitSafetySliceForTests(std::chrono::milliseconds slice);

private:
    void ReturnLiveToken();
    // Under the wait-set lock: the set built from the registry for `frame`.
    void CollectWaitSet(std::int64_t frame);
    // Under the wait-set lock: a registry change (generation, and the event
    // that ends the running wait's slice).
    void Changed();

    // Live-trace count (m_liveLock is a leaf).
    std::mutex m_liveLock;
    std::atomic<std::int32_t> m_liveTraceCount{0};
    std::int32_t m_pendingLiveDecrements = 0;  // under m_liveLock
    std::atomic<bool> m_isGenSystem{false};

    // Under waitSetLock.
    std::map<const void*, HandleList> m_registry;
    std::uint64_t m_generation = 0;
    const std::shared_ptr<qx::Event> m_changed = qx::Event::create(qx::Event::Reset::Auto);
    HandleList m_waitSet;
    std::uint64_t m_waitSetGeneration = 0;
    std::int64_t m_waitSetFrame = 0;

    const std::uint32_t m_statusWithoutCard;
    // Leaves: the control pointer, the sink.
    mutable std::mutex m_controlLock;
    IDirectQuillscanControl* m_control = nullptr;
    std::mutex m_sinkLock;
    std::shared_ptr<IQxRedrawSink> m_sink;
};
