#pragma once
// The program's redraw sink: a QObject that lives on the GUI thread and
// repaints a system's views when the refresh thread asks for it, at the
// screen's pace.
//
// PostRedraw (any thread) keeps the request and, unless a paint is pending
// already, posts one private message to the proxy. On the GUI thread the
// message paints at once when the last paint started at least one screen
// refresh ago, else the proxy's timer paints when it is. Requests that
// arrive while a paint is pending are folded into it. The refresh thread
// waits for the answer before it asks for the next frame, so the views are
// painted at most once per screen refresh and frames (captures) follow the
// paints. A paint answers every request it took with its result.
//
// Every paint runs from the event loop (the message or the timer), never
// from inside another paint: requests that came in while a paint ran get
// the next one from the timer, at the screen's pace, however long the paint
// took, so that input, other windows and the window manager are served
// between paints. A paint in which a view found a buffer being written
// (Incomplete) keeps its requests: they are painted again when a new
// request comes (new data), or else after one more screen refresh counted
// from the end of that paint; a view that never completes is repainted at
// that pace, never at once. "Painted" thus always means the frames' data
// are on screen.
//
// Lifetime: the system and its refresh thread share the proxy; whoever lets
// go last calls Dispose, which deletes it on the GUI thread (deleteLater
// from any other thread). A system that goes first disconnects it, so that
// a message still queued paints nothing. Requests still pending when it goes
// are answered "skipped".
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/model/redrawsink.h"
#include "platform/ui/message.h"

class QxRedrawProxy final : public QObject, public IQxRedrawSink, public qx::ui::MessageReceiver {
public:
    // The proxy's one message.
    static constexpr std::uint32_t kRedrawMessage = 0x8101;
    // The shortest time from the start of one paint to the start of the
    // next: one refresh of a 60 Hz screen.
    static constexpr std::chrono::microseconds kPaintInterval{16667};
    // Requests kept at most while paints stay incomplete (the oldest are
    // answered "skipped").
    static constexpr std::size_t kMaxPending = 256;

    // `paint` runs on the GUI thread. Create the proxy on the GUI thread.
    explicit QxRedrawProxy(std::function<QxPaintResult()> paint);
    // A paint function that answers painted (true) or skipped (false).
    explicit QxRedrawProxy(std::function<bool()> paint);
    ~QxRedrawProxy() override;

    void PostRedraw(std::shared_ptr<QxRedrawRequest> request) override;
    // GUI thread: from now on every redraw is answered "skipped" without
    // calling the paint function.
    void Disconnect();
    // Any thread: deletes the proxy on its own thread.
    void Dispose();
    // Paints run so far (GUI thread).
    int PaintCount() const { return m_paints; }
    // Whether kept requests wait for their repaint after an incomplete
    // paint (GUI thread).
    bool IsRetryPending() const { return m_retrying; }
    // Benchmark seam: with pacing off every request paints at once and its
    // asker waits for it (each frame painted, as without pacing), so that a
    // benchmark can run both ways side by side. On by default.
    static void SetPacedForBenchmarks(bool on);

    bool event(QEvent* e) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

private:
    using Clock = std::chrono::steady_clock;
    // GUI thread, from the message: paints now when the screen's pace
    // allows it, else starts the timer for it.
    void PaintWhenDue();
    // GUI thread, from the message or the timer only.
    void Paint();
    // GUI thread: the timer paints after `wait` (zero: at the event loop's
    // next turn).
    void PaintAfter(Clock::duration wait);

    std::function<QxPaintResult()> m_paint;  // GUI thread
    int m_paints = 0;                        // GUI thread
    bool m_retrying = false;                 // GUI thread: the timer repaints kept requests
    QTimer m_timer;                          // GUI thread: the next paint
    std::mutex m_lock;                       // guards the three below
    std::vector<std::shared_ptr<QxRedrawRequest>> m_pending;
    // A message or the timer will paint what is pending: a new request
    // posts nothing. Clear while kept requests wait for their retry, so that
    // new data bring their paint forward.
    bool m_scheduled = false;
    Clock::time_point m_lastPaint{};
};
