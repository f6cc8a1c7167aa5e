/*
 * Runs one stored callback from the event loop through a zero-interval single-shot timer, which is
 * made on the first Schedule and restarted by later ones.
 */
#include "app/core/eventloopretry.h"

#include <QTimer>

QxEventLoopRetry::QxEventLoopRetry(std::function<void()> retry) : m_retry(std::move(retry)) {}

QxEventLoopRetry::~QxEventLoopRetry() = default;

void QxEventLoopRetry::Schedule()
{
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        m_timer->setInterval(0);
        // The lambda holds `this`; m_timer is declared after m_retry and so is destroyed before
        // it.
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { m_retry(); });
    }
    m_timer->start();  // a pending retry starts again: it runs once
}

void QxEventLoopRetry::Cancel()
{
    if (m_timer)
        m_timer->stop();
}

bool QxEventLoopRetry::IsPending() const { return m_timer && m_timer->isActive(); }
