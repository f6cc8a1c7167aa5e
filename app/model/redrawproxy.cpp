#include "app/model/redrawproxy.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/ui/command.h"

namespace {
std::atomic<bool> g_paced{true};
}

void QxRedrawProxy::SetPacedForBenchmarks(bool on) { g_paced.store(on); }

QxRedrawProxy::QxRedrawProxy(std::function<QxPaintResult()> paint) : m_paint(std::move(paint))
{
    m_timer.setSingleShot(true);
    // The screen's pace is a lower bound: a timer never fires early.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { Paint(); });
}

QxRedrawProxy::QxRedrawProxy(std::function<bool()> paint)
    : QxRedrawProxy(std::function<QxPaintResult()>(
          [paint = std::move(paint)] { return paint && paint() ? QxPaintResult::Painted : QxPaintResult::Skipped; }))
{}

QxRedrawProxy::~QxRedrawProxy()
{
    std::vector<std::shared_ptr<QxRedrawRequest>> left;
    {
        std::lock_guard lock(m_lock);
        left.swap(m_pending);
    }
    for (auto& r : left)
        r->Answer(false);
}

void QxRedrawProxy::PostRedraw(std::shared_ptr<QxRedrawRequest> request)
{
    if (!request)
        return;
    std::shared_ptr<QxRedrawRequest> dropped;
    bool post = false;
    {
        std::lock_guard lock(m_lock);
        if (m_pending.size() >= kMaxPending) {
            dropped = std::move(m_pending.front());
            m_pending.erase(m_pending.begin());
        }
        m_pending.push_back(request);
        // Folded into the paint that is pending, or the first of a new one.
        if (!m_scheduled)
            m_scheduled = post = true;
    }
    if (dropped)
        dropped->Answer(false);
    if (post)
        qx::ui::postMessage(this, kRedrawMessage);
}

void QxRedrawProxy::Disconnect() { m_paint = nullptr; }

void QxRedrawProxy::Dispose()
{
    if (thread() == QThread::currentThread())
        delete this;
    else
        deleteLater();
}

bool QxRedrawProxy::event(QEvent* e)
{
    if (qx::ui::dispatchMessageEvent(e, this))
        return true;
    return QObject::event(e);
}

std::intptr_t QxRedrawProxy::onMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t, bool& handled)
{
    if (msg != kRedrawMessage) {
        handled = false;
        return 0;
    }
    PaintWhenDue();
    return 0;
}

void QxRedrawProxy::PaintWhenDue()
{
    Clock::duration wait{};
    {
        std::lock_guard lock(m_lock);
        wait = m_lastPaint + kPaintInterval - Clock::now();
    }
    if (!g_paced.load())
        wait = Clock::duration::zero();
    // A retry that was waiting is served by this paint.
    m_retrying = false;
    if (wait <= Clock::duration::zero()) {
        m_timer.stop();
        Paint();
        return;
    }
    PaintAfter(wait);
}

void QxRedrawProxy::PaintAfter(Clock::duration wait)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()));
    m_timer.start(ms);
}

void QxRedrawProxy::Paint()
{
    m_retrying = false;
    std::vector<std::shared_ptr<QxRedrawRequest>> taken;
    {
        std::lock_guard lock(m_lock);
        taken.swap(m_pending);
        if (taken.empty()) {  // served by an earlier paint
            m_scheduled = false;
            return;
        }
        // Requests from here on are folded into the next paint, which this
        // one starts when it ends.
        m_scheduled = true;
    }
    // The screen's pace counts from the start of a paint to the next.
    const Clock::time_point began = Clock::now();
    QxPaintResult result = QxPaintResult::Skipped;
    try {
        if (m_paint) {
            result = m_paint();
            ++m_paints;
        }
    } catch (...) {
        for (auto& r : taken)
            r->Answer(false);
        std::lock_guard lock(m_lock);
        m_scheduled = false;
        throw;  // the message dispatch reports it
    }
    bool arrived = false;
    bool retry = false;
    {
        std::lock_guard lock(m_lock);
        m_lastPaint = began;
        // Requests that came in while this paint ran: new data.
        arrived = !m_pending.empty();
        if (result == QxPaintResult::Incomplete) {
            // Kept for the next paint, before what came meanwhile.
            taken.insert(taken.end(), std::make_move_iterator(m_pending.begin()),
                         std::make_move_iterator(m_pending.end()));
            m_pending.swap(taken);
            taken.clear();
            retry = !arrived;
        }
        // Waiting for a retry, a new request posts its message: new data
        // bring the repaint forward.
        m_scheduled = arrived;
    }
    for (auto& r : taken)
        r->Answer(result == QxPaintResult::Painted);
    // A frame came in: the capture's state (busy, continuous) may have
    // changed, and with it the acquisition commands' states.
    qx::ui::commandStatesChanged();
    if (arrived) {
        // The next paint from the event loop, at the screen's pace: never
        // from here, also when this paint took longer than the pace.
        PaintAfter(g_paced.load() ? began + kPaintInterval - Clock::now() : Clock::duration::zero());
    } else if (retry) {
        // What the paint could not show waits for its data: one screen
        // refresh from the end of this paint, unless a request comes first.
        m_retrying = true;
        PaintAfter(kPaintInterval);
    }
}
