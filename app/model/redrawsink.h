#pragma once
// The redraw of a system's views, as the display-refresh thread asks for it.
//
// The refresh thread never touches a window: it hands a request to the
// system's redraw sink, holding no lock of the system. The sink repaints the
// views on the thread that owns them (the GUI thread) and answers "painted"
// or "skipped". A sink may pace the paints to the screen: a request that
// arrives while a paint is pending is folded into it, and a paint may wait
// for the screen's pace; the refresh thread waits (a bounded time) for the
// answer before it asks for the next frame, so that frames follow the
// paints and none is made that no paint would show. The answer
// "painted" sets the system's redraw-done event: a paint that includes the
// frame has run. The program's sink is QxRedrawProxy (redrawproxy.h); tests
// install sinks of their own.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sync/sync.h"

// What a repaint of a system's views came to: every view painted from its
// buffers' data; painted, but some view drew a trace it drew before because
// its buffer was being written (a paint follows soon); or nothing painted
// (a print job holds the views, or the system goes).
enum class QxPaintResult : std::uint8_t { Painted, Incomplete, Skipped };

// One request: answered once, by the side that serves it.
class QxRedrawRequest {
public:
    enum class Result : std::uint8_t { None, Painted, Skipped };

    // `done`: set when the answer is "painted" (none: nothing is set).
    explicit QxRedrawRequest(std::shared_ptr<qx::Event> done = nullptr)
        : m_answered(qx::Event::create(qx::Event::Reset::Manual)), m_done(std::move(done))
    {}

    // The first answer counts; later ones change nothing.
    void Answer(bool painted)
    {
        auto expected = Result::None;
        if (!m_answer.compare_exchange_strong(expected, painted ? Result::Painted : Result::Skipped))
            return;
        if (painted && m_done)
            m_done->set();
        m_answered->set();
    }
    Result GetResult() const { return m_answer.load(); }
    const std::shared_ptr<qx::Event>& AnsweredEvent() const { return m_answered; }

private:
    std::atomic<Result> m_answer{Result::None};
    const std::shared_ptr<qx::Event> m_answered;
    const std::shared_ptr<qx::Event> m_done;
};

class IQxRedrawSink {
public:
    virtual ~IQxRedrawSink() = default;
    // Any thread: asks for one repaint of the system's views. The sink
    // answers the request later on the views' thread, or drops it (the
    // asker's wait then ends on its own). Never blocks.
    virtual void PostRedraw(std::shared_ptr<QxRedrawRequest> request) = 0;
};
