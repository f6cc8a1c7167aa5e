#pragma once
// The services through which the whole program talks to the user and to
// time: message boxes, the beep and the clock with per-receiver timers.
// Each is replaceable: the program installs the window services at start-up
// (platform/ui/widgetservices.h), tests install scripted ones.
//
// - Message boxes only through messageBox (never a QMessageBox elsewhere):
//   text, caption, an optional detail text and a style of buttons, icon and
//   default button (MB_* of platform/usermsg/usermsg.h); the answer is the button's id (IDOK ...).
//   The blocking form is for the GUI thread; any thread may post a box.
//   Installing a service also makes it the platform's user-message handler,
//   so messages from code below the user interface become boxes (from a
//   thread other than the GUI thread the box is posted, and the text also
//   goes to standard error, since the caller may end the process at once).
// - The beep only through beep() (a short tone: 1000 Hz, 100 ms).
// - Timers the program times (repeat buttons, refresh) only through
//   setTimer/killTimer, so tests run them on a manual clock.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "platform/ui/ids.h"

namespace qx::ui {

struct MessageBoxRequest {
    QString text;
    QString caption;  // empty: the application's name
    std::uint32_t style = MB_OK;
    // The window that owns the box; null: the active window, unless
    // `ownerless` says the box has no owner at all.
    QObject* owner = nullptr;
    bool ownerless = false;
    // More about the message, shown on request below the text; empty: none.
    QString detail;
};

class MessageService {
public:
    virtual ~MessageService() = default;
    // Shows a box and answers the button pressed (GUI thread).
    virtual int show(const MessageBoxRequest& request) = 0;
    virtual void beep() = 0;
};

// Installs a service (null: the console service, which writes boxes to
// standard error and answers their default button) and returns the
// previous one, which the caller keeps owning.
MessageService* setMessageService(MessageService* service);
MessageService& messageService();

// Shows a box through the service. Called off the GUI thread it posts the
// box instead and answers the default button at once.
int messageBox(const MessageBoxRequest& request);
int messageBox(const QString& text, const QString& caption = {}, std::uint32_t style = MB_OK, QObject* owner = nullptr);
// The text of a string id (platform/ui/strings.h).
int messageBox(std::int32_t stringId, std::uint32_t style = MB_OK, QObject* owner = nullptr);
// Shows a box later on the GUI thread; any thread may call it and nobody
// waits for the answer.
void postMessageBox(const MessageBoxRequest& request);
void beep();

// ---------------------------------------------------------------------------
// Modal boxes and dialogs open now
// ---------------------------------------------------------------------------

// Marks a modal box or dialog open on the GUI thread for its lifetime:
// messageBox, runModal and the window dialog service hold one around the
// box. Nests.
class ModalScope {
public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};
// Modal boxes and dialogs open now (GUI thread).
int modalDepth();
// Runs `then` on the GUI thread, from the event loop, once no modal box or
// dialog is open any more (soon, when none is open now); dropped with
// `context`. GUI thread.
void afterModal(QObject* context, std::function<void()> then);

// ---------------------------------------------------------------------------
// Clock and timers
// ---------------------------------------------------------------------------

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds of a monotonic clock.
    virtual std::int64_t nowMs() const = 0;
    // Starts (or restarts) the timer `id` of `receiver`: `fire` runs every
    // `ms` milliseconds on the GUI thread until the timer is killed or the
    // receiver is deleted.
    virtual void setTimer(QObject* receiver, std::uint32_t id, int ms, std::function<void()> fire) = 0;
    virtual void killTimer(QObject* receiver, std::uint32_t id) = 0;
    virtual bool hasTimer(QObject* receiver, std::uint32_t id) const = 0;
};

// Installs a clock (null: the real one, over QTimer) and returns the
// previous one (caller-owned). Timers of the previous clock stay with it.
Clock* setClock(Clock* clock);
Clock& clock();
inline void setTimer(QObject* receiver, std::uint32_t id, int ms, std::function<void()> fire)
{
    clock().setTimer(receiver, id, ms, std::move(fire));
}
inline void killTimer(QObject* receiver, std::uint32_t id) { clock().killTimer(receiver, id); }

}  // namespace qx::ui
