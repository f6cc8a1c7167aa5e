#pragma once
// Private window messages: a message number with two parameters, delivered
// to a QObject.
//
// - sendMessage on the receiver's own thread is a direct call that returns
//   the receiver's answer; from any other thread it becomes a post (answer 0)
//   so that no thread ever waits for the GUI thread.
// - postMessage queues the message (QCoreApplication::postEvent): any thread
//   may post, and a message to a receiver that is deleted before it arrives
//   is dropped with it.
//
// Message numbers are per receiver class: each class says what its numbers
// mean. A parameter that names an object which may go away in the meantime
// carries an id or is looked up again on arrival, never a bare pointer that
// the receiver trusts.
//
// A receiver implements MessageReceiver and lets its event() hand message
// events to dispatchMessageEvent(); exceptions from onMessage are reported
// (command.h) and never leave the event handler.
#include <QEvent>
#include <cstdint>

class QObject;

namespace qx::ui {

class MessageEvent : public QEvent {
public:
    static QEvent::Type eventType();

    MessageEvent(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(eventType()), msg_(msg), wParam_(wParam), lParam_(lParam)
    {}
    std::uint32_t msg() const { return msg_; }
    std::uintptr_t wParam() const { return wParam_; }
    std::intptr_t lParam() const { return lParam_; }
    std::intptr_t result() const { return result_; }
    void setResult(std::intptr_t r) { result_ = r; }

private:
    std::uint32_t msg_;
    std::uintptr_t wParam_;
    std::intptr_t lParam_;
    std::intptr_t result_ = 0;
};

class MessageReceiver {
public:
    virtual ~MessageReceiver() = default;
    // Answers a private message; `handled` is set false for a message the
    // class does not know.
    virtual std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) = 0;
};

// In event(): true when `e` was a message event (delivered to `receiver`).
bool dispatchMessageEvent(QEvent* e, MessageReceiver* receiver);

// The receiver's answer, or 0 (posted, no receiver, or not handled).
std::intptr_t sendMessage(QObject* receiver, std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
void postMessage(QObject* receiver, std::uint32_t msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

}  // namespace qx::ui
