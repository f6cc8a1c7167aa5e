#pragma once
// The redraw of a system's views, as the display-refresh thread asks for it.
//
// The refresh thread never touches a window: it hands a request to the
// system's redraw sink and waits for the answer in slices, holding no lock
// of the system. The sink repaints the views on the thread that owns them
// (the GUI thread) and answers "painted" or "skipped" at once. The program's
// sink is QxRedrawProxy (redrawproxy.h); tests install a sink of their own.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sync/sync.h"

// One request: answered once, by the side that serves it.
class QxRedrawRequest {
public:
    enum class Result : std::uint8_t { None, Painted, Skipped };

    QxRedrawRequest() : m_answered(qx::Event::create(qx::Event::Reset::Manual)) {}

    // The first answer counts; later ones change nothing.
    void Answer(bool painted)
    {
        auto expected = Result::None;
        if (m_answer.compare_exchange_strong(expected, painted ? Result::Painted : Result::Skipped))
            m_answered->set();
    }
    Result GetResult() const { return m_answer.load(); }
    const std::shared_ptr<qx::Event>& AnsweredEvent() const { return m_answered; }

private:
    std::atomic<Result> m_answer{Result::None};
    const std::shared_ptr<qx::Event> m_answered;
};

class IQxRedrawSink {
public:
    virtual ~IQxRedrawSink() = default;
    // Any thread: asks for one repaint of the system's views. The sink
    // answers the request later on the views' thread, or drops it (the
    // asker's wait then ends on its own). Never blocks.
    virtual void PostRedraw(std::shared_ptr<QxRedrawRequest> request) = 0;
};
