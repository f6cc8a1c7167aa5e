#include "app/model/redrawproxy.h"

#include <QThread>
#include <utility>

#include "platform/ui/command.h"

QxRedrawProxy::QxRedrawProxy(std::function<bool()> paint) : m_paint(std::move(paint)) {}

QxRedrawProxy::~QxRedrawProxy()
{
    std::shared_ptr<QxRedrawRequest> left;
    {
        std::lock_guard lock(m_lock);
        left.swap(m_pending);
    }
    if (left)
        left->Answer(false);
}

void QxRedrawProxy::PostRedraw(std::shared_ptr<QxRedrawRequest> request)
{
    if (!request)
        return;
    std::shared_ptr<QxRedrawRequest> replaced;
    {
        std::lock_guard lock(m_lock);
        replaced = std::exchange(m_pending, std::move(request));
    }
    if (replaced)
        replaced->Answer(false);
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
    std::shared_ptr<QxRedrawRequest> request;
    {
        std::lock_guard lock(m_lock);
        request.swap(m_pending);
    }
    if (!request)  // served by an earlier message
        return 0;
    bool painted = false;
    try {
        painted = m_paint && m_paint();
    } catch (...) {
        request->Answer(false);
        throw;  // the message dispatch reports it
    }
    request->Answer(painted);
    // A frame came in: the capture's state (busy, continuous) may have
    // changed, and with it the acquisition commands' states.
    qx::ui::commandStatesChanged();
    return painted ? 1 : 0;
}
