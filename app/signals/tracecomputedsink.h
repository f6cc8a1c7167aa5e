#pragma once
// How an FFT buffer tells the spectrum view that owns it that a trace was
// computed. The buffer's worker calls the sink after each committed
// spectrum; the sink never calls the view on that thread: it posts a queued
// call to the view's thread (the user-interface thread).
//
// The view owns its sink (a std::shared_ptr) and gives the FFT buffers weak
// references. A sink that is gone gets nothing; QxQueuedTraceComputedSink
// also guards its receiver: Detach() (which the view calls before it goes
// away) waits for a post in progress, and a call already queued for a
// receiver that has been destroyed is dropped by Qt.
#include <functional>
#include <mutex>

class QObject;
class QxFFTBuffer;
class IDirectTarnBuffer;

class IQxTraceComputedSink {
public:
    virtual ~IQxTraceComputedSink() = default;
    // Worker thread of `buffer`: a spectrum of `source` was committed.
    // Must not block and must not call the view directly.
    virtual void TraceComputed(QxFFTBuffer* buffer, IDirectTarnBuffer* source) = 0;
};

// The sink of a view: runs `handler(buffer, source)` on the receiver's
// thread through a queued call. The handler runs later: it looks the buffer
// up among the view's own traces before using it.
class QxQueuedTraceComputedSink final : public IQxTraceComputedSink {
public:
    using Handler = std::function<void(QxFFTBuffer*, IDirectTarnBuffer*)>;
    QxQueuedTraceComputedSink(QObject* receiver, Handler handler);
    ~QxQueuedTraceComputedSink() override;

    void TraceComputed(QxFFTBuffer* buffer, IDirectTarnBuffer* source) override;
    // No call is posted after Detach returns.
    void Detach();

private:
    std::mutex m_lock;
    QObject* m_receiver;  // guarded by m_lock
    Handler m_handler;
};
