#include "app/signals/tracecomputedsink.h"

#include <QMetaObject>
#include <QObject>

QxQueuedTraceComputedSink::QxQueuedTraceComputedSink(QObject* receiver, Handler handler)
    : m_receiver(receiver), m_handler(std::move(handler))
{}

QxQueuedTraceComputedSink::~QxQueuedTraceComputedSink() { Detach(); }

void QxQueuedTraceComputedSink::TraceComputed(QxFFTBuffer* buffer, IDirectTarnBuffer* source)
{
    std::lock_guard lock(m_lock);
    if (!m_receiver || !m_handler)
        return;
    // The receiver is the call's context: a receiver destroyed before the
    // call is delivered drops it.
    QMetaObject::invokeMethod(
        m_receiver, [handler = m_handler, buffer, source] { handler(buffer, source); }, Qt::QueuedConnection);
}

void QxQueuedTraceComputedSink::Detach()
{
    std::lock_guard lock(m_lock);
    m_receiver = nullptr;
}
