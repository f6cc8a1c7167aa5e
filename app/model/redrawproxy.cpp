#include "app/model/redrawproxy.h"

#include <QThread>
#include <QTimer>
#include <atomic>
#include <utility>

#include "platform/ui/command.h"

namespace {
std::atomic<bool> g_paced{true};
}

void QxRedrawProxy::SetPacedForBenchmarks(bool on) { g_paced.store(on); }

QxRedrawProxy::QxRedrawProxy(std::function<QxPaintResult()> paint) : m_paint(std::move(paint)) {}

QxRedrawProxy::QxRedrawProxy(std::function<bool()> paint)
    : m_paint([paint = std::move(paint)] { return paint && paint() ? QxPaintResult::Painted : QxPaintResult::Skipped; })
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
    if (wait <= Clock::duration::zero()) {
        Paint();
        return;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
    QTimer::singleShot(ms, this, [this] { Paint(); });
}

void QxRedrawProxy::Paint()
{
    std::vector<std::shared_ptr<QxRedrawRequest>> taken;
    {
        std::lock_guard lock(m_lock);
        taken.swap(m_pending);
        if (taken.empty()) {  // served by an earlier paint
            m_scheduled = false;
            return;
        }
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
    bool again = false;
    {
        std::lock_guard lock(m_lock);
        m_lastPaint = began;
        if (result == QxPaintResult::Incomplete) {
            // Kept for the next paint, before what came meanwhile.
            taken.insert(taken.end(), std::make_move_iterator(m_pending.begin()),
                         std::make_move_iterator(m_pending.end()));
            m_pending.swap(taken);
            taken.clear();
        }
        // Requests folded in while this paint ran get a paint of their own.
        again = !m_pending.empty();
        m_scheduled = again;
    }
    for (auto& r : taken)
        r->Answer(result == QxPaintResult::Painted);
    // A frame came in: the capture's state (busy, continuous) may have
    // changed, and with it the acquisition commands' states.
    qx::ui::commandStatesChanged();
    if (again)
        PaintWhenDue();
}
