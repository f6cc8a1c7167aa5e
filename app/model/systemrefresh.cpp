// The display-refresh thread of a system: frame after frame, every shown
// buffer asked for the frame's version, all their data-ready events awaited
// together, then one redraw of the views through the redraw sink. The thread
// works on QxDisplayRefresh alone (displayrefresh.h).
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cassert>

#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/displayrefresh.h"
#include "app/model/redrawproxy.h"
#include "app/model/system.h"
#include "app/model/systemview.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/directbuffer.h"
#include "platform/com/object.h"
#include "platform/ui/guithread.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

using namespace std::chrono_literals;

namespace {
// How long a GUI-thread path waits for the refresh thread to end.
constexpr std::chrono::milliseconds kRefreshJoinLimit{1000};

// How long the wait for a frame's buffers sleeps before it looks at its set
// again. Every change that matters ends the sleep through an event: the
// quit, a registry change, and each buffer's data-ready event, which a
// buffer sets whenever it answers a request (also when its worker ends or
// the buffer goes). A data-ready event that another consumer's request
// resets after it was seen is set again by the answer to that request. The
// look is a safety net only, so a capture that waits long for its trigger
// costs no periodic wake-ups.
std::atomic<std::int64_t> g_frameWaitSafetyMs{2000};
}  // namespace

void QxDisplayRefresh::SetFrameWaitSafetySliceForTests(std::chrono::milliseconds slice)
{
    g_frameWaitSafetyMs.store(slice.count());
}

// ---------------------------------------------------------------------------
// QxDisplayRefresh: the thread
// ---------------------------------------------------------------------------

QxDisplayRefresh::QxDisplayRefresh(std::uint32_t statusWithoutCard)
    : status(statusWithoutCard), m_statusWithoutCard(statusWithoutCard)
{}

void QxDisplayRefresh::Run()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        qx::ui::MessageBoxRequest box;
        box.text = QString::fromUtf8(qxres::loadString(IDS_OLE_INIT_FAILED));
        box.style = qx::MB_OK | qx::MB_ICONERROR;
        qx::ui::postMessageBox(box);
        redrawDone->set();
        return;
    }
    for (;;) {
        BuildWaitSet();
        if (!WaitForFrame())
            break;
        RedrawViews();
        QxChannel::CheckNoBracketHeld("the display-refresh thread");
    }
    redrawDone->set();
    CoUninitialize();
}

void QxDisplayRefresh::BuildWaitSet()
{
    const std::uint64_t number = frameCounter.fetch_add(1) + 1;

    // A token of the live-trace semaphore: a card system runs frames only
    // while a trace with card data is visible; a generator system takes one
    // frame per token.
    const qx::WaitResult token = qx::waitAny({quit, liveSemaphore}, qx::kInfinite);
    if (token.index == 0 || !token.acquired())
        return;
    struct TokenReturn {
        QxDisplayRefresh* self;
        bool card;
        ~TokenReturn()
        {
            if (card)
                self->ReturnLiveToken();
        }
    } giveBack{this, !m_isGenSystem.load()};

    const qx::WaitResult views = qx::waitAny({quit, viewMutex}, qx::kInfinite);
    if (!views.acquired() || views.index == 0)
        return;
    const qx::WaitResult set = qx::waitAny({quit, waitSetLock}, qx::kInfinite);
    if (!set.acquired() || set.index == 0) {
        viewMutex->unlock();
        return;
    }
    CollectWaitSet(static_cast<std::int64_t>(number));
    waitSetLock->unlock();
    viewMutex->unlock();
}

void QxDisplayRefresh::CollectWaitSet(std::int64_t frame)
{
    assert(waitSetLock->isOwnedByCurrentThread());
    m_waitSet.clear();
    for (const auto& [view, handles] : m_registry)
        for (const auto& h : handles)
            AddToWaitSet(h, frame);
    m_waitSetFrame = frame;
    m_waitSetGeneration = m_generation;
}

bool QxDisplayRefresh::AddToWaitSet(const std::shared_ptr<QxBufferHandle>& handle, std::int64_t version)
{
    if (!handle || std::find(m_waitSet.begin(), m_waitSet.end(), handle) != m_waitSet.end())
        return false;
    handle->RequestVersion(version);
    m_waitSet.push_back(handle);
    return true;
}

bool QxDisplayRefresh::WaitForFrame()
{
    HandleList handles;
    std::vector<qx::WaitablePtr> events;
    std::vector<qx::WaitablePtr> one(3);
    one[0] = quit;
    one[1] = m_changed;
    for (;;) {
        // The set as it is now; a changed registry builds it again for the
        // same frame (asking a buffer again for the version it was asked for
        // changes nothing).
        std::int64_t frame = 0;
        {
            const qx::WaitResult set = qx::waitAny({quit, waitSetLock}, qx::kInfinite);
            if (!set.acquired() || set.index == 0)
                return false;
            if (m_waitSetGeneration != m_generation)
                CollectWaitSet(m_waitSetFrame);
            handles = m_waitSet;
            frame = m_waitSetFrame;
            waitSetLock->unlock();
        }
        events.clear();
        for (const auto& h : handles)
            events.push_back(h->GetDataReadyEvent());

        // All events together, in one safety slice; the quit event and a
        // change of the registry end it at once. The events are manual
        // reset: looking at them consumes nothing.
        const std::chrono::milliseconds slice(g_frameWaitSafetyMs.load());
        const auto end = slice == qx::kInfinite ? std::chrono::steady_clock::time_point::max()
                                                : std::chrono::steady_clock::now() + slice;
        bool allSet = false;
        bool recopy = false;
        for (;;) {
            if (events.empty() || qx::waitAll(events, 0ms).acquired()) {
                allSet = true;
                break;
            }
            const auto left =
                end == std::chrono::steady_clock::time_point::max()
                    ? qx::kInfinite
                    : std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms)
                break;
            auto pending = std::find_if(events.begin(), events.end(),
                                        [](const qx::WaitablePtr& e) { return !static_cast<qx::Event&>(*e).isSet(); });
            one[2] = pending != events.end() ? *pending : events.front();
            const qx::WaitResult r = qx::waitAny(one, left);
            if (r.acquired() && r.index == 0)
                return false;
            if (r.acquired() && r.index == 1) {
                recopy = true;
                break;
            }
            if (!r.acquired() && !r.timedOut())
                break;  // a failed wait: look again
        }
        if (quit->isSet())
            return false;
        if (recopy)
            continue;
        if (events.empty()) {
            // Nothing shown: a frame every slice while a token allows it.
            const qx::WaitResult r = qx::waitAny({quit, m_changed}, qx::kWaitSlice);
            if (r.acquired() && r.index == 0)
                return false;
            if (r.acquired())
                continue;
        } else if (!allSet) {
            continue;  // a time-out waits again
        }

        // Every buffer answered. One that answered another version (a
        // request of its own consumers overtook this frame's) is asked again
        // within this frame: the frame shows one version across its buffers.
        bool complete = true;
        for (const auto& h : handles) {
            const std::optional<std::int64_t> answered = h->GetAnsweredVersion();
            if (answered && *answered != frame) {
                h->RequestVersion(frame);
                complete = false;
            }
        }
        if (!complete)
            continue;
        {
            const qx::WaitResult set = qx::waitAny({quit, waitSetLock}, qx::kInfinite);
            if (!set.acquired() || set.index == 0)
                return false;
            const bool same = m_waitSetGeneration == m_generation;
            waitSetLock->unlock();
            if (!same)
                continue;
        }
        std::lock_guard lock(m_controlLock);
        status.store(m_control ? m_control->GetTriggerState() : m_statusWithoutCard);
        return true;
    }
}

void QxDisplayRefresh::RedrawViews()
{
    std::shared_ptr<IQxRedrawSink> sink;
    {
        std::lock_guard lock(m_sinkLock);
        sink = m_sink;
    }
    if (!sink)
        return;
    // The answer "painted" sets redraw-done, whoever gives it and whenever.
    auto request = std::make_shared<QxRedrawRequest>(redrawDone);
    sink->PostRedraw(request);
    // The next frame is asked for once this one is on screen, also when its
    // paint waits for the screen's pace: a frame asked for earlier would
    // only be painted over by a later one, its capture, transfers and
    // synthesis spent for nothing.
    const auto end = std::chrono::steady_clock::now() + kRedrawAnswerLimit;
    while (std::chrono::steady_clock::now() < end) {
        const qx::WaitResult r = qx::waitAny({quit, request->AnsweredEvent()}, qx::kWaitSlice);
        if (r.acquired())
            return;
    }
}

// ---------------------------------------------------------------------------
// QxDisplayRefresh: the GUI thread's side
// ---------------------------------------------------------------------------

void QxDisplayRefresh::SetShownBuffers(const void* view, const std::vector<IDirectTarnBuffer*>& buffers)
{
    QX_ASSERT_GUI_THREAD();
    HandleList handles;
    handles.reserve(buffers.size());
    for (IDirectTarnBuffer* b : buffers) {
        if (!b)
            continue;
        const std::shared_ptr<QxBufferHandle>& h = b->GetHandle();
        if (std::find(handles.begin(), handles.end(), h) == handles.end())
            handles.push_back(h);
    }
    // Only the GUI thread changes the registry: it may read it unlocked.
    const auto it = m_registry.find(view);
    if (it == m_registry.end() ? handles.empty() : it->second == handles)
        return;
    HandleList gone;  // the old entry is let go outside the lock
    qx::MutexLock set(waitSetLock);
    if (handles.empty()) {
        if (it != m_registry.end()) {
            gone.swap(it->second);
            m_registry.erase(it);
        }
    } else {
        HandleList& entry = m_registry[view];
        gone.swap(entry);
        entry.swap(handles);
    }
    Changed();
}

void QxDisplayRefresh::RemoveView(const void* view)
{
    QX_ASSERT_GUI_THREAD();
    HandleList gone;
    qx::MutexLock set(waitSetLock);
    const auto it = m_registry.find(view);
    if (it == m_registry.end())
        return;
    gone.swap(it->second);
    m_registry.erase(it);
    Changed();
}

void QxDisplayRefresh::RemoveBuffer(const void* view, const IDirectTarnBuffer* buffer)
{
    QX_ASSERT_GUI_THREAD();
    std::shared_ptr<QxBufferHandle> gone;
    qx::MutexLock set(waitSetLock);
    const auto it = m_registry.find(view);
    if (it == m_registry.end() || !buffer)
        return;
    HandleList& entry = it->second;
    const auto h = std::find_if(entry.begin(), entry.end(), [&](const auto& e) { return e->Refers(buffer); });
    if (h == entry.end())
        return;
    gone = *h;
    entry.erase(h);
    if (entry.empty())
        m_registry.erase(it);
    Changed();
}

std::size_t QxDisplayRefresh::GetShownCount(const void* view) const
{
    qx::MutexLock set(waitSetLock);
    const auto it = m_registry.find(view);
    return it == m_registry.end() ? 0 : it->second.size();
}

std::size_t QxDisplayRefresh::GetEntryCount() const
{
    qx::MutexLock set(waitSetLock);
    return m_registry.size();
}

std::size_t QxDisplayRefresh::GetWaitSetSize() const
{
    qx::MutexLock set(waitSetLock);
    return m_waitSet.size();
}

void QxDisplayRefresh::Changed()
{
    ++m_generation;
    m_changed->set();
}

// ---------------------------------------------------------------------------
// Live-trace count, control, sink
// ---------------------------------------------------------------------------

void QxDisplayRefresh::AdjustLiveTraceCount(bool up)
{
    std::lock_guard lock(m_liveLock);
    if (up) {
        if (liveSemaphore->release())
            m_liveTraceCount.fetch_add(1);
        return;
    }
    if (liveSemaphore->tryWait()) {
        m_liveTraceCount.fetch_sub(1);
    } else if (!m_isGenSystem.load() && m_liveTraceCount.load() > m_pendingLiveDecrements) {
        // The refresh thread holds the only token: it applies this decrement
        // instead of giving the token back.
        ++m_pendingLiveDecrements;
    }
}

void QxDisplayRefresh::ReturnLiveToken()
{
    std::lock_guard lock(m_liveLock);
    if (m_pendingLiveDecrements > 0) {
        --m_pendingLiveDecrements;
        m_liveTraceCount.fetch_sub(1);
    } else {
        liveSemaphore->release();
    }
}

void QxDisplayRefresh::SetControl(IDirectQuillscanControl* control)
{
    std::lock_guard lock(m_controlLock);
    m_control = control;
}

void QxDisplayRefresh::SetRedrawSink(std::shared_ptr<IQxRedrawSink> sink)
{
    std::lock_guard lock(m_sinkLock);
    m_sink.swap(sink);
    // The old sink is let go here, outside the lock.
}

// ---------------------------------------------------------------------------
// QxSystem's side
// ---------------------------------------------------------------------------

void QxSystem::StartRefreshThread()
{
    if (m_refreshThread && !m_refreshThread->finished())
        return;
    m_refresh->quit->reset();
    // The thread keeps its own reference: whatever becomes of this system,
    // what the thread touches stays alive until it ends.
    std::shared_ptr<QxDisplayRefresh> refresh = m_refresh;
    m_refreshThread = qx::Thread::start([refresh] { refresh->Run(); }, qx::ThreadPriority::BelowNormal, "refresh");
}

void QxSystem::SignalQuit() { m_refresh->quit->set(); }

bool QxSystem::WaitForRefreshThread(std::chrono::milliseconds timeout)
{
    if (!m_refreshThread)
        return true;
    return m_refreshThread->join(timeout);
}

bool QxSystem::IsRefreshThreadRunning() const { return m_refreshThread && !m_refreshThread->finished(); }

void QxSystem::EndRefreshThread()
{
    SignalQuit();
    if (!m_refreshThread)
        return;
    if (!m_refreshThread->join(kRefreshJoinLimit)) {
        // It ends on its own: it holds the refresh state, nothing of this
        // system.
        qWarning("The display refresh of %s did not end within %lld ms; it is left to end on its own.",
                 GetSystemName().c_str(), static_cast<long long>(kRefreshJoinLimit.count()));
    }
    m_refreshThread.reset();
}

void QxSystem::SetRedrawSink(std::unique_ptr<IQxRedrawSink> sink)
{
    if (m_proxy) {
        m_proxy->Disconnect();
        m_proxy = nullptr;
    }
    m_refresh->SetRedrawSink(std::shared_ptr<IQxRedrawSink>(std::move(sink)));
}

void QxSystem::UseRedrawProxy()
{
    auto* proxy = new QxRedrawProxy(std::function<QxPaintResult()>([this] { return PaintViews(); }));
    m_proxy = proxy;
    m_refresh->SetRedrawSink(std::shared_ptr<IQxRedrawSink>(proxy, [](QxRedrawProxy* p) { p->Dispose(); }));
}

void QxSystem::AdjustLiveTraceCount(bool up) { m_refresh->AdjustLiveTraceCount(up); }
std::int32_t QxSystem::GetLiveTraceCount() const { return m_refresh->GetLiveTraceCount(); }
std::uint32_t QxSystem::GetStatusWord() const { return m_refresh->status.load(); }
std::uint64_t QxSystem::GetFrameCounter() const { return m_refresh->frameCounter.load(); }
std::size_t QxSystem::GetWaitSetSize() const { return m_refresh->GetWaitSetSize(); }

void QxSystem::SetShownBuffers(IQxSystemView& view, const std::vector<IDirectTarnBuffer*>& buffers)
{
    QX_ASSERT_GUI_THREAD();
    m_refresh->SetShownBuffers(&view, buffers);
    view.m_shownBuffers.Bind(m_refresh, &view);
}

std::size_t QxSystem::GetShownBufferCount(const IQxSystemView& view) const { return m_refresh->GetShownCount(&view); }

std::size_t QxSystem::GetShownViewCount() const { return m_refresh->GetEntryCount(); }

void QxSystem::RemoveViewFromWaitSet(qx::ui::View* view)
{
    if (auto* v = dynamic_cast<IQxSystemView*>(view))
        m_refresh->RemoveView(v);
}

void QxSystem::RemoveBufferFromWaitSet(qx::ui::View* view, IDirectTarnBuffer* buffer)
{
    if (auto* v = dynamic_cast<IQxSystemView*>(view))
        m_refresh->RemoveBuffer(v, buffer);
}

QxPaintResult QxSystem::PaintViews()
{
    // A print job of this thread holds the recursive redraw mutex: a
    // zero-wait try would succeed, so ask first.
    if (m_redrawMutex->isOwnedByCurrentThread())
        return QxPaintResult::Skipped;
    qx::MutexLock redraw(m_redrawMutex, std::chrono::milliseconds::zero());
    if (!redraw)
        return QxPaintResult::Skipped;
    bool complete = true;
    const std::vector<qx::ui::View*> snapshot = views();
    for (qx::ui::View* view : snapshot) {
        // A repaint may close views: only those still attached count.
        if (std::find(views().begin(), views().end(), view) == views().end())
            continue;
        auto* v = dynamic_cast<IQxSystemView*>(view);
        if (!v || !v->WindowExists())
            continue;
        if (v->GetViewKind() == QxViewKind::PrintPreview)
            break;
        if (m_refresh->quit->isSet())
            return QxPaintResult::Skipped;
        v->Repaint();
        complete = complete && !v->LastPaintWasIncomplete();
    }
    return complete ? QxPaintResult::Painted : QxPaintResult::Incomplete;
}

// ---------------------------------------------------------------------------
// The registration a view keeps
// ---------------------------------------------------------------------------

void QxShownBuffersRegistration::Bind(const std::shared_ptr<QxDisplayRefresh>& registry, const void* view)
{
    if (m_registry == registry && m_view == view)
        return;
    Release();
    m_registry = registry;
    m_view = view;
}

void QxShownBuffersRegistration::Release()
{
    if (std::shared_ptr<QxDisplayRefresh> registry = std::exchange(m_registry, nullptr))
        registry->RemoveView(m_view);
    m_view = nullptr;
}
