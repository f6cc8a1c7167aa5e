#pragma once
// What the tests of system documents need besides the capture rig: views
// through the system-view seam, buffers whose data-ready events the test
// sets by hand, and a redraw sink served by the test's own thread (which
// plays the GUI thread), without Qt.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/model/system.h"
#include "app/core/model/systemview.h"
#include "app/signals/directbuffer.h"
#include "tests/app/core/model/support/capture_rig.h"

class QxSystemTestAccess {
public:
    static void StartRefresh(QxSystem& system) { system.StartRefreshThread(); }
};

namespace qxtest {

// A buffer that answers each new version with its data-ready event reset;
// the test sets it (Ready) to finish the frame.
class HandBuffer final : public IDirectTarnBuffer {
public:
    std::shared_ptr<qx::Event> RequestVersion(std::int64_t version) override
    {
        std::lock_guard lock(m_lock);
        if (version != m_last) {
            m_last = version;
            m_dataReadyEvent->reset();
            m_requests.fetch_add(1);
        }
        return m_dataReadyEvent;
    }
    void Ready() { m_dataReadyEvent->set(); }
    std::int64_t LastVersion()
    {
        std::lock_guard lock(m_lock);
        return m_last;
    }
    int Requests() const { return m_requests.load(); }

protected:
    void WorkerThread() override {}

private:
    std::mutex m_lock;
    std::int64_t m_last = -100;
    std::atomic<int> m_requests{0};
};

// A view of a system: its kind, the buffers and channels it shows (change
// them under the system's wait-set lock), its repaints.
class FakeSystemView final : public IQxSystemView {
public:
    explicit FakeSystemView(QxViewKind kind = QxViewKind::ScopeDisplay) : m_kind(kind) {}
    ~FakeSystemView() override
    {
        if (auto* system = dynamic_cast<QxSystem*>(document()))
            system->DetachView(this);
    }

    QxViewKind GetViewKind() const override { return m_kind; }
    bool WindowExists() const override { return windowExists; }
    void CollectVisibleChannels(std::vector<QxChannel*>& out) const override
    {
        out.insert(out.end(), channels.begin(), channels.end());
    }
    void CollectShownBuffers(std::vector<IDirectTarnBuffer*>& out, bool all) const override
    {
        IQxSystemView::CollectShownBuffers(out, all);  // the channels' buffers
        out.insert(out.end(), buffers.begin(), buffers.end());
        if (all)
            out.insert(out.end(), hidden.begin(), hidden.end());
    }
    void Repaint() override { paints.fetch_add(1); }
    void CloseFrame() override { ++closes; }
    bool AddTrace(QxChannel* channel, bool) override
    {
        if (std::find(channels.begin(), channels.end(), channel) != channels.end())
            return false;
        channels.push_back(channel);
        return true;
    }
    bool IsInEditMode() const override { return editMode; }
    void onUpdate(qx::ui::View*, std::intptr_t hint, void*) override { hints.push_back(static_cast<int>(hint)); }

    bool windowExists = true;
    bool editMode = false;
    std::vector<IDirectTarnBuffer*> buffers;  // shown buffers
    std::vector<IDirectTarnBuffer*> hidden;   // further traces' buffers (spectrum views)
    std::vector<QxChannel*> channels;         // visible traces' channels
    std::atomic<int> paints{0};
    int closes = 0;
    std::vector<int> hints;

private:
    QxViewKind m_kind;
};

// Redraw requests, served when the test's thread (the GUI thread) pumps.
class RedrawQueue {
public:
    void Post(std::shared_ptr<QxRedrawRequest> r)
    {
        std::lock_guard lock(m_lock);
        m_requests.push_back(std::move(r));
        m_posted.fetch_add(1);
    }
    // Answers every queued request through the system's GUI-side redraw.
    int Serve(QxSystem& system)
    {
        std::deque<std::shared_ptr<QxRedrawRequest>> now;
        {
            std::lock_guard lock(m_lock);
            now.swap(m_requests);
        }
        for (auto& r : now)
            r->Answer(system.PaintViews());
        return static_cast<int>(now.size());
    }
    int Posted() const { return m_posted.load(); }

private:
    std::mutex m_lock;
    std::deque<std::shared_ptr<QxRedrawRequest>> m_requests;
    std::atomic<int> m_posted{0};
};

class QueueRedrawSink final : public IQxRedrawSink {
public:
    explicit QueueRedrawSink(std::shared_ptr<RedrawQueue> queue) : m_queue(std::move(queue)) {}
    void PostRedraw(std::shared_ptr<QxRedrawRequest> request) override { m_queue->Post(std::move(request)); }

private:
    std::shared_ptr<RedrawQueue> m_queue;
};

// Installs a queue as the system's redraw sink and returns it.
inline std::shared_ptr<RedrawQueue> UseRedrawQueue(QxSystem& system)
{
    auto queue = std::make_shared<RedrawQueue>();
    system.SetRedrawSink(std::make_unique<QueueRedrawSink>(queue));
    return queue;
}

// Serves redraws while it polls `cond`; false when `limit` passed first.
template <class Cond>
bool PumpUntil(QxSystem& system, RedrawQueue& queue, Cond cond,
               std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        queue.Serve(system);
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Counts the redraw-done signals of a system (consumes them).
inline int DrainRedrawDone(QxSystem& system)
{
    int n = 0;
    while (system.GetRedrawDoneEvent()->tryWait())
        ++n;
    return n;
}

}  // namespace qxtest
