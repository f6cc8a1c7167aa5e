/*
 * Message boxes, beeps and timers go through services that can be replaced; the defaults write to
 * stderr and use Qt timers. On the GUI thread messageBox calls the service inside a ModalScope;
 * from another thread it queues a copy and returns the default answer at once. ModalScope counts
 * the open boxes, and when the last one ends the work collected by afterModal is handed to the
 * event loop.
 */
#include "platform/ui/services.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/strings.h"

namespace qx::ui {

namespace {

// Never waits for a user: it prints the box and returns the default answer of its style.
class ConsoleMessageService final : public MessageService {
public:
    int show(const MessageBoxRequest& r) override
    {
        // These arrays own the UTF-8 bytes that fprintf reads, so they must be locals that outlive
        // the call. Caption "A" with text "B" prints "A: B"; an empty caption drops the colon.
        const QByteArray caption = r.caption.toUtf8();
        const QByteArray text = r.text.toUtf8();
        const QByteArray detail = r.detail.toUtf8();
        std::fprintf(stderr, "%s%s%s%s%s\n", caption.constData(), caption.isEmpty() ? "" : ": ", text.constData(),
                     detail.isEmpty() ? "" : "\n", detail.constData());
        std::fflush(stderr);
        return qx::defaultAnswer(r.style);
    }
    void beep() override {}
};

ConsoleMessageService gConsole;
std::atomic<MessageService*> gService{&gConsole};

class QtClock final : public Clock {
public:
    QtClock() { started_.start(); }
    std::int64_t nowMs() const override { return started_.elapsed(); }

    // Each timer is a QTimer child of the receiver, found again by its name, so it is deleted with
    // the receiver and needs no table. It repeats until killTimer, and setting an existing id
    // replaces its callback and restarts the interval.
    void setTimer(QObject* receiver, std::uint32_t id, int ms, std::function<void()> fire) override
    {
        if (!receiver)
            return;
        QTimer* t = find(receiver, id);
        if (!t) {
            t = new QTimer(receiver);
            t->setObjectName(name(id));
        } else {
            // Without this the old callback would keep firing beside the new one.
            t->disconnect();
        }
        t->setTimerType(Qt::PreciseTimer);
        QObject::connect(t, &QTimer::timeout, receiver, [fn = std::move(fire), id] { guarded("timer", id, fn); });
        // A negative interval becomes 0, which fires on each pass of the event loop.
        t->start(ms < 0 ? 0 : ms);
    }

    void killTimer(QObject* receiver, std::uint32_t id) override
    {
        if (QTimer* t = find(receiver, id))
            delete t;
    }

    bool hasTimer(QObject* receiver, std::uint32_t id) const override { return find(receiver, id) != nullptr; }

private:
    static QString name(std::uint32_t id) { return QStringLiteral("qx.timer.%1").arg(id); }
    static QTimer* find(QObject* receiver, std::uint32_t id)
    {
        // Only direct children count, or a timer with the same id on a nested object would be
        // taken for the receiver's own.
        return receiver ? receiver->findChild<QTimer*>(name(id), Qt::FindDirectChildrenOnly) : nullptr;
    }

    QElapsedTimer started_;
};

QtClock& qtClock()
{
    static QtClock c;
    return c;
}
// Null stands for the Qt clock, which clock() picks at each call and which is built on first use.
std::atomic<Clock*> gClock{nullptr};

// The modal boxes open now and what waits for their end (GUI thread only).
int gModalDepth = 0;
struct AfterModal {
    // Goes null when the context is destroyed, and the waiting call is then dropped.
    QPointer<QObject> context;
    std::function<void()> then;
};
std::vector<AfterModal>& afterModalQueue()
{
    static std::vector<AfterModal> queue;
    return queue;
}

void runAfterModal()
{
    // Each runs from the event loop, after the code that opened the last
    // box has gone on; one that finds a box open again waits once more.
    std::vector<AfterModal> due;
    // Takes the whole batch and leaves the queue empty, so no entry is scheduled twice.
    due.swap(afterModalQueue());
    for (AfterModal& a : due)
        if (a.context)
            QTimer::singleShot(0, a.context.data(), [then = std::move(a.then)] { guarded("after modal", 0, then); });
}

// The handler that setMessageService installs for user messages. The views need not end in a zero
// byte, so their lengths are passed on explicitly.
int forwardUserMessage(std::string_view text, std::string_view caption, std::uint32_t style)
{
    if (!onGuiThread()) {
        // The box is posted and the caller goes on at once (it may end the
        // process before the box shows): the text is kept on the error
        // stream as well.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
    }
    MessageBoxRequest r;
    r.text = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    r.caption = QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size()));
    r.style = style;
    r.ownerless = true;
    return messageBox(r);
}

}  // namespace

MessageService* setMessageService(MessageService* service)
{
    MessageService* previous = gService.exchange(service ? service : &gConsole);
    // The handler is installed only along with a caller's service; going back to the console
    // service clears it too.
    qx::setUserMessageHandler(service ? qx::UserMessageHandler(forwardUserMessage) : qx::UserMessageHandler());
    return previous == &gConsole ? nullptr : previous;
}

MessageService& messageService() { return *gService.load(); }

ModalScope::ModalScope()
{
    // The count is a plain int, so it is touched only on the GUI thread; a scope on another thread
    // does nothing.
    if (onGuiThread())
        ++gModalDepth;
}

ModalScope::~ModalScope()
{
    // With two nested boxes, closing the inner one takes the depth from 2 to 1 and runs nothing;
    // closing the outer one reaches 0 and releases the queue.
    if (onGuiThread() && --gModalDepth == 0)
        runAfterModal();
}

int modalDepth() { return onGuiThread() ? gModalDepth : 0; }

void afterModal(QObject* context, std::function<void()> then)
{
    if (!context || !then)
        return;
    afterModalQueue().push_back({context, std::move(then)});
    // With no box open the call is still scheduled through the event loop, so it never runs inside
    // afterModal itself.
    if (gModalDepth == 0)
        runAfterModal();
}

int messageBox(const MessageBoxRequest& request)
{
    if (!onGuiThread()) {
        postMessageBox(request);
        return qx::defaultAnswer(request.style);
    }
    // Held until the function returns, so waiting work is released only after the answer is in.
    const ModalScope modal;
    MessageBoxRequest r = request;
    if (r.caption.isEmpty())
        r.caption = QCoreApplication::applicationName();
    // Remains the answer if the service throws.
    int answer = qx::defaultAnswer(r.style);
    guarded("message box", 0, [&] { answer = messageService().show(r); });
    return answer;
}

int messageBox(const QString& text, const QString& caption, std::uint32_t style, QObject* owner)
{
    MessageBoxRequest r;
    r.text = text;
    r.caption = caption;
    r.style = style;
    r.owner = owner;
    return messageBox(r);
}

int messageBox(std::int32_t stringId, std::uint32_t style, QObject* owner)
{
    return messageBox(loadQString(stringId), QString(), style, owner);
}

void postMessageBox(const MessageBoxRequest& request)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to queue on, so the service is called
    // directly on the caller's thread.
    if (!app) {
        messageService().show(request);
        return;
    }
    MessageBoxRequest r = request;
    r.owner = nullptr;  // the owner may be gone when the box shows
    // The lambda owns its copy of the request, since the caller's may be gone by the time it runs,
    // and the answer is discarded.
    QMetaObject::invokeMethod(
        app, [r] { messageBox(r); }, Qt::QueuedConnection);
}

void beep()
{
    guarded("beep", 0, [] { messageService().beep(); });
}

Clock* setClock(Clock* c)
{
    // Null is stored as it is, so passing the returned value back restores the earlier clock, the
    // Qt one included.
    Clock* previous = gClock.exchange(c);
    return previous;
}

Clock& clock()
{
    Clock* c = gClock.load();
    return c ? *c : qtClock();
}

}  // namespace qx::ui
