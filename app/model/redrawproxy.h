#pragma once
// The program's redraw sink: a QObject that lives on the GUI thread and
// repaints a system's views when the refresh thread asks for it.
//
// PostRedraw (any thread) keeps the request and posts one private message to
// the proxy; on the GUI thread the message runs the paint function the
// system gave and answers the request with its result. A request that a
// newer one replaces before its message arrives is answered "skipped".
//
// Lifetime: the system and its refresh thread share the proxy; whoever lets
// go last calls Dispose, which deletes it on the GUI thread (deleteLater
// from any other thread). A system that goes first disconnects it, so that
// a message still queued paints nothing. Messages still queued go with the
// proxy, and the request still pending is answered "skipped".
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

#include "app/model/redrawsink.h"
#include "platform/ui/message.h"

class QxRedrawProxy final : public QObject, public IQxRedrawSink, public qx::ui::MessageReceiver {
public:
    // The proxy's one message.
    static constexpr std::uint32_t kRedrawMessage = 0x8101;

    // `paint` runs on the GUI thread and answers true when the views were
    // painted, false when the redraw was skipped. Create the proxy on the GUI
    // thread.
    explicit QxRedrawProxy(std::function<bool()> paint);
    ~QxRedrawProxy() override;

    void PostRedraw(std::shared_ptr<QxRedrawRequest> request) override;
    // GUI thread: from now on every redraw is answered "skipped" without
    // calling the paint function.
    void Disconnect();
    // Any thread: deletes the proxy on its own thread.
    void Dispose();

    bool event(QEvent* e) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

private:
    std::function<bool()> m_paint;  // GUI thread
    std::mutex m_lock;              // guards m_pending
    std::shared_ptr<QxRedrawRequest> m_pending;
};
