/*
 * Numbered messages travel as events of one registered Qt type: sendMessage delivers an event from
 * its own stack and reads back the answer that dispatchMessageEvent stored in it, while
 * postMessage queues one whose answer is not read.
 */
#include "platform/ui/message.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/ui/command.h"

namespace qx::ui {

QEvent::Type MessageEvent::eventType()
{
    // Registered once, on the first call. The type check in dispatchMessageEvent must see this
    // same number before its downcast.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool dispatchMessageEvent(QEvent* e, MessageReceiver* receiver)
{
    if (!e || e->type() != MessageEvent::eventType())
        return false;
    auto* m = static_cast<MessageEvent*>(e);
    if (receiver) {
        guarded("message", m->msg(), [&] {
            // The receiver clears this for a number it does not know, and the answer is then 0.
            bool handled = true;
            const std::intptr_t r = receiver->onMessage(m->msg(), m->wParam(), m->lParam(), handled);
            m->setResult(handled ? r : 0);
        });
    }
    return true;
}

std::intptr_t sendMessage(QObject* receiver, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!receiver)
        return 0;
    if (receiver->thread() != QThread::currentThread()) {
        postMessage(receiver, msg, wParam, lParam);
        return 0;
    }
    MessageEvent e(msg, wParam, lParam);
    QCoreApplication::sendEvent(receiver, &e);
    return e.result();
}

void postMessage(QObject* receiver, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (receiver)
        QCoreApplication::postEvent(receiver, new MessageEvent(msg, wParam, lParam));
}

}  // namespace qx::ui
