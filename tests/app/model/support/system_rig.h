#pragma once
// What the tests of system documents need besides the capture rig: views
// through the system-view seam, buffers whose data-ready events the test
// sets by hand, and a redraw sink served by the test's own thread (which
// plays the GUI thread), without Qt.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/model/appcontext.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/signals/directbuffer.h"
#include "tests/app/model/support/capture_rig.h"

class QxSystemTestAccess {
public:
    static void StartRefresh(QxSystem& system) { system.StartRefreshThread(); }
};

namespace qxtest {

// A buffer whose worker takes each new version asked for and answers it
// when the test says so (Ready); a request that is not answered keeps its
// data-ready event reset, as a late capture does.
class HandBuffer final : public IDirectTarnBuffer {
public:
    HandBuffer() { StartWorker(); }
    ~HandBuffer() override { StopWorker(); }

    // Answers the version asked last (once it was taken: Requests()).
    void Ready() { m_go->set(); }
    std::int64_t LastVersion() const { return GetRequestedVersion(); }
    // New versions the worker took.
    int Requests() const { return m_requests.load(); }

protected:
    void WorkerThread() override
    {
        bool pending = false;
        for (;;) {
            const qx::WaitResult r = pending ? qx::waitAny({m_stopEvent, m_updateRequestEvent, m_go})
                                             : qx::waitAny({m_stopEvent, m_updateRequestEvent});
            if (!r.acquired() || r.index == 0)
                return;
            if (r.index == 1) {
                SnapshotRequestedVersion();
                m_go->reset();  // only an answer given after the request counts
                m_requests.fetch_add(1);
                pending = true;
                continue;
            }
            SignalCycleDone();
            pending = false;
        }
    }

private:
    const std::shared_ptr<qx::Event> m_go = qx::Event::create(qx::Event::Reset::Auto);
    std::atomic<int> m_requests{0};
};

// A view of a system: its kind, the channels and further buffers it shows
// (Publish tells its system, as a display does whenever its traces change),
// its repaints.
class FakeSystemView final : public IQxSystemView {
public:
    explicit FakeSystemView(QxViewKind kind = QxViewKind::ScopeDisplay) : m_kind(kind) {}
    ~FakeSystemView() override
    {
        if (auto* system = dynamic_cast<QxSystem*>(document()))
            system->DetachView(this);
    }

    // Tells the system the buffers of `channels` and `buffers`.
    void Publish()
    {
        auto* system = dynamic_cast<QxSystem*>(document());
        if (!system)
            return;
        std::vector<IDirectTarnBuffer*> shown = QxVisibleChannelBuffers(*this);
        shown.insert(shown.end(), buffers.begin(), buffers.end());
        system->SetShownBuffers(*this, shown);
    }
    // Shows exactly these.
    void Show(std::vector<QxChannel*> c, std::vector<IDirectTarnBuffer*> b = {})
    {
        channels = std::move(c);
        buffers = std::move(b);
        Publish();
    }

    QxViewKind GetViewKind() const override { return m_kind; }
    bool WindowExists() const override { return windowExists; }
    void CollectVisibleChannels(std::vector<QxChannel*>& out) const override
    {
        out.insert(out.end(), channels.begin(), channels.end());
    }
    void Repaint() override { paints.fetch_add(1); }
    void CloseFrame() override { ++closes; }
    bool AddTrace(QxChannel* channel, bool) override
    {
        if (std::find(channels.begin(), channels.end(), channel) != channels.end())
            return false;
        channels.push_back(channel);
        Publish();
        return true;
    }
    bool IsInEditMode() const override { return editMode; }
    void onUpdate(qx::ui::View*, std::intptr_t hint, void*) override { hints.push_back(static_cast<int>(hint)); }

    bool windowExists = true;
    bool editMode = false;
    std::vector<IDirectTarnBuffer*> buffers;  // further shown buffers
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
            r->Answer(system.PaintViews() != QxPaintResult::Skipped);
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

// The main frame, the bars and the dialogs as a system reaches them: the
// user interface of `context` while it lives.
class FakeSystemUi final : public IQxSystemUiSink {
public:
    explicit FakeSystemUi(QxAppContext& context) : m_context(context), m_previous(context.SystemUi())
    {
        m_context.SetSystemUi(this);
    }
    ~FakeSystemUi() override { m_context.SetSystemUi(m_previous); }
    FakeSystemUi(const FakeSystemUi&) = delete;
    FakeSystemUi& operator=(const FakeSystemUi&) = delete;

    class Bar final : public IQxChannelPropertyBar {
    public:
        void Refresh() override {}
        void SetInvertCheck(bool) override {}
        void RefreshDisplayPage() override {}
    };
    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel* c) override
    {
        if (refuseBars)
            return nullptr;
        barsMade.push_back(c);
        return std::make_unique<Bar>();
    }
    void RemoveChannelBar(QxChannel* c) override { barsRemoved.push_back(c); }
    void RemoveFromWatchBar(QxChannel* c) override { watchRemoved.push_back(c); }
    bool IsAnyDisplayInEditMode() override { return editMode; }
    bool HasDecimatedDisplay() override { return decimatedOpen; }
    qx::ui::View* GetActiveView() override { return activeView; }
    void FocusMainWindow() override { ++focused; }
    void SelectViewBars(qx::ui::View* v) override { selectedBars = v; }
    void ShowView(qx::ui::View* v) override { shownView = v; }
    void SetTriggerTimeoutMode(QxSystem*, bool checked, bool) override { timeoutModes.push_back(checked); }
    void EnableSampleRateCombo(QxSystem*, bool on) override { rateComboEnabled = on; }
    void EnableRangeCombo(QxChannel*, bool on) override { rangeCombosEnabled.push_back(on); }
    void EnableCompositeRange(bool on) override { compositeRange = on; }
    bool AddSystemBar(QxSystem*) override { return !refuseSystemBar; }
    void ShowNewDialog(QxSystem*, int firstPage, int pageMask, int flag) override
    {
        newDialogs.push_back({firstPage, pageMask, flag});
    }
    std::optional<std::uint32_t> ChooseColor(std::uint32_t initial) override
    {
        offeredColor = initial;
        return chosenColor;
    }

    std::vector<std::array<int, 3>> newDialogs;
    bool refuseBars = false;
    bool refuseSystemBar = false;
    bool editMode = false;
    bool decimatedOpen = false;
    qx::ui::View* activeView = nullptr;
    std::vector<QxChannel*> barsMade, barsRemoved, watchRemoved;
    std::vector<bool> timeoutModes, rangeCombosEnabled;
    int focused = 0;
    qx::ui::View* selectedBars = nullptr;
    qx::ui::View* shownView = nullptr;
    std::optional<std::uint32_t> chosenColor;
    std::uint32_t offeredColor = 0;
    bool rateComboEnabled = true;
    bool compositeRange = true;

private:
    QxAppContext& m_context;
    IQxSystemUiSink* m_previous;
};

// A generator card with `outputs` outputs.
class FakeGenCard final : public IQxGenSystemCard {
public:
    explicit FakeGenCard(int outputs = 2) : m_outputs(static_cast<std::size_t>(outputs), nullptr) {}
    std::string GetName() const override { return "Generator 1"; }
    void AttachToSystem(QxSystem* system) override { m_system = system; }
    QxSystem* GetSystem() const override { return m_system; }
    std::int32_t GetOutputCount() const override { return static_cast<std::int32_t>(m_outputs.size()); }
    QxChannel* GetOutputChannel(std::int32_t i) const override { return m_outputs.at(static_cast<std::size_t>(i)); }
    void SetOutputChannel(std::int32_t i, QxChannel* c) override { m_outputs.at(static_cast<std::size_t>(i)) = c; }
    bool IsGenerating() const override { return generating; }
    void SetGenerating(bool on) override { generating = on; }
    void DownloadAndGenerate() override { ++downloads; }
    GenControl* GetBoardControl() override { return nullptr; }

    bool generating = false;
    int downloads = 0;

private:
    std::vector<QxChannel*> m_outputs;
    QxSystem* m_system = nullptr;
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
