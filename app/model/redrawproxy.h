#pragma once
// The program's redraw sink: a QObject that lives on the GUI thread and
// repaints a system's views when the refresh thread asks for it, at the
// screen's pace.
//
// PostRedraw (any thread) keeps the request and, unless a paint is pending
// already, posts one private message to the proxy. On the GUI thread the
// message paints at once when the last paint is at least one screen refresh
// ago, else a single-shot timer paints when it is. Requests that arrive
// while a paint is pending are folded into it. The refresh thread waits
// for the answer before it asks for the next frame, so the views are
// painted at most once per screen refresh and frames (captures) follow the
// paints. A paint answers every
// request it took with its result; a paint in which a view found a buffer
// being written keeps them for the next paint (one screen refresh later),
// so that "painted" always means the frames' data are on screen.
//
// Lifetime: the system and its refresh thread share the proxy; whoever lets
// go last calls Dispose, which deletes it on the GUI thread (deleteLater
// from any other thread). A system that goes first disconnects it, so that
// a message still queued paints nothing. Requests still pending when it goes
// are answered "skipped".
#include <QObject>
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
    // Benchmark seam: with pacing off every request paints at once and its
    // asker waits for it (each frame painted, as without pacing), so that a
    // benchmark can run both ways side by side. On by default.
    static void SetPacedForBenchmarks(bool on);

    bool event(QEvent* e) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

private:
    using Clock = std::chrono::steady_clock;
    // GUI thread: paints now, or starts the timer for the screen's pace.
    void PaintWhenDue();
    void Paint();

    std::function<QxPaintResult()> m_paint;  // GUI thread
    int m_paints = 0;                        // GUI thread
    std::mutex m_lock;                       // guards the three below
    std::vector<std::shared_ptr<QxRedrawRequest>> m_pending;
    bool m_scheduled = false;  // a message or the timer will paint
    Clock::time_point m_lastPaint{};
};
