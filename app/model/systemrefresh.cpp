// The display-refresh thread of a system: frame after frame, every shown
// buffer asked for the frame's version, all their data-ready events awaited
// together, then one redraw of the views through the redraw sink.
#include <algorithm>
#include <cassert>
#include <thread>

#include "app/model/directcontrol.h"
#include "app/model/system.h"
#include "app/model/systemview.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/directbuffer.h"
#include "platform/com/object.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

using namespace std::chrono_literals;

namespace {
// How long the refresh thread waits for the GUI thread to answer a redraw.
constexpr std::chrono::milliseconds kRedrawAnswerLimit{2000};
}  // namespace

void QxSystem::StartRefreshThread()
{
    if (m_refreshThread && !m_refreshThread->finished())
        return;
    m_quit->reset();
    m_refreshThread = qx::Thread::start([this] { RefreshThread(); }, qx::ThreadPriority::BelowNormal, "refresh");
}

void QxSystem::SignalQuit()
{
    if (m_quit)
        m_quit->set();
}

bool QxSystem::WaitForRefreshThread(std::chrono::milliseconds timeout)
{
    if (!m_refreshThread)
        return true;
    return m_refreshThread->join(timeout);
}

bool QxSystem::IsRefreshThreadRunning() const { return m_refreshThread && !m_refreshThread->finished(); }

void QxSystem::SetRedrawSink(std::unique_ptr<IQxRedrawSink> sink)
{
    std::shared_ptr<IQxRedrawSink> shared(std::move(sink));
    std::lock_guard lock(m_sinkLock);
    m_redrawSink = std::move(shared);
}

void QxSystem::RefreshThread()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        qx::ui::MessageBoxRequest box;
        box.text = QString::fromUtf8(qxres::loadString(IDS_OLE_INIT_FAILED));
        box.style = qx::MB_OK | qx::MB_ICONERROR;
        qx::ui::postMessageBox(box);
        m_redrawDone->set();
        return;
    }
    for (;;) {
        BuildWaitSet();
        if (!WaitForFrame())
            break;
        RedrawViews();
    }
    m_redrawDone->set();
    CoUninitialize();
}

// ---------------------------------------------------------------------------
// Live-trace count
// ---------------------------------------------------------------------------

void QxSystem::AdjustLiveTraceCount(bool up)
{
    std::lock_guard lock(m_liveLock);
    if (up) {
        if (m_liveSemaphore->release())
            m_liveTraceCount.fetch_add(1);
        return;
    }
    if (m_liveSemaphore->tryWait()) {
        m_liveTraceCount.fetch_sub(1);
    } else if (!m_isGenSystem.load() && m_liveTraceCount.load() > m_pendingLiveDecrements) {
        // The refresh thread holds the only token: it applies this decrement
        // instead of giving the token back.
        ++m_pendingLiveDecrements;
    }
}

void QxSystem::ReturnLiveToken()
{
    std::lock_guard lock(m_liveLock);
    if (m_pendingLiveDecrements > 0) {
        --m_pendingLiveDecrements;
        m_liveTraceCount.fetch_sub(1);
    } else {
        m_liveSemaphore->release();
    }
}

// ---------------------------------------------------------------------------
// Wait set
// ---------------------------------------------------------------------------

void QxSystem::BuildWaitSet()
{
    qx::MutexLock frame(m_frameMutex, qx::kWaitSlice);
    if (!frame)
        return;
    const std::uint64_t number = m_frameCounter.fetch_add(1) + 1;

    // A token of the live-trace semaphore: a card system runs frames only
    // while a trace with card data is visible; a generator system takes one
    // frame per token.
    const qx::WaitResult token = qx::waitAny({m_quit, m_liveSemaphore}, qx::kInfinite);
    if (token.index == 0 || !token.acquired())
        return;
    const bool card = !m_isGenSystem.load();
    struct TokenReturn {
        QxSystem* self;
        bool card;
        ~TokenReturn()
        {
            if (card)
                self->ReturnLiveToken();
        }
    } giveBack{this, card};

    const qx::WaitResult set = qx::waitAny({m_quit, m_waitSetLock}, qx::kInfinite);
    if (!set.acquired() || set.index == 0)
        return;
    const qx::WaitResult views = qx::waitAny({m_quit, m_viewMutex}, qx::kInfinite);
    if (!views.acquired() || views.index == 0) {
        m_waitSetLock->unlock();
        return;
    }
    CollectWaitSet(number);
    m_viewMutex->unlock();
    m_waitSetLock->unlock();
}

void QxSystem::RebuildWaitSet()
{
    qx::MutexLock set(m_waitSetLock);
    qx::MutexLock views(m_viewMutex);
    const std::uint64_t frame = m_frameCounter.load();
    if (frame == 0) {
        // No frame has started: nothing waits, and no buffer is asked for
        // data before a live trace lets the first frame start.
        m_waitSet.resize(1);
        m_waitBuffers.clear();
        return;
    }
    CollectWaitSet(frame);
}

void QxSystem::CollectWaitSet(std::uint64_t frame)
{
    assert(m_waitSetLock->isOwnedByCurrentThread() && m_viewMutex->isOwnedByCurrentThread());
    m_waitSet.resize(1);
    m_waitBuffers.clear();
    const auto version = static_cast<std::int64_t>(frame);
    std::vector<IDirectTarnBuffer*> shown;
    for (qx::ui::View* view : m_refreshViews) {
        auto* v = dynamic_cast<IQxSystemView*>(view);
        if (!v || !v->WindowExists())
            continue;
        const QxViewKind kind = v->GetViewKind();
        if (kind != QxViewKind::ScopeDisplay && kind != QxViewKind::DecimatedDisplay &&
            kind != QxViewKind::SpectrumView)
            continue;
        shown.clear();
        v->CollectShownBuffers(shown);
        for (IDirectTarnBuffer* b : shown)
            AddToWaitSet(b, version);
    }
}

bool QxSystem::AddToWaitSet(IDirectTarnBuffer* buffer, std::int64_t version)
{
    if (!buffer || std::find(m_waitBuffers.begin(), m_waitBuffers.end(), buffer) != m_waitBuffers.end())
        return false;
    std::shared_ptr<qx::Event> ready = buffer->RequestVersion(version);
    m_waitSet.push_back(ready);
    m_waitBuffers.push_back(buffer);
    return true;
}

std::size_t QxSystem::GetWaitSetSize() const
{
    qx::MutexLock set(m_waitSetLock);
    return m_waitSet.empty() ? 0 : m_waitSet.size() - 1;
}

void QxSystem::RemoveEventsOf(IDirectTarnBuffer* buffer)
{
    if (!buffer)
        return;
    const std::shared_ptr<qx::Event>& ready = buffer->GetDataReadyEvent();
    for (std::size_t i = 1; i < m_waitSet.size(); ++i) {
        if (m_waitSet[i].lock() == ready) {
            m_waitSet.erase(m_waitSet.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void QxSystem::RemoveViewFromWaitSet(qx::ui::View* view)
{
    auto* v = dynamic_cast<IQxSystemView*>(view);
    if (!v || v->GetViewKind() != QxViewKind::SpectrumView)
        return;
    std::vector<IDirectTarnBuffer*> shown;
    v->CollectShownBuffers(shown, true);
    qx::MutexLock set(m_waitSetLock);
    for (IDirectTarnBuffer* b : shown)
        RemoveEventsOf(b);
}

void QxSystem::RemoveBufferFromWaitSet(qx::ui::View*, IDirectTarnBuffer* buffer)
{
    qx::MutexLock set(m_waitSetLock);
    RemoveEventsOf(buffer);
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

bool QxSystem::WaitForFrame()
{
    std::vector<qx::WaitablePtr> events;
    for (;;) {
        qx::WaitResult result;
        bool none = false;
        {
            const qx::WaitResult set = qx::waitAny({m_quit, m_waitSetLock}, qx::kInfinite);
            if (!set.acquired() || set.index == 0)
                return false;
            // Events of buffers that are gone no longer count.
            m_waitSet.erase(std::remove_if(m_waitSet.begin() + 1, m_waitSet.end(),
                                           [](const std::weak_ptr<qx::Event>& e) { return e.expired(); }),
                            m_waitSet.end());
            events.clear();
            for (std::size_t i = 1; i < m_waitSet.size(); ++i)
                if (std::shared_ptr<qx::Event> e = m_waitSet[i].lock())
                    events.push_back(std::move(e));
            none = events.empty();
            if (!none)
                result = qx::waitAll(events, qx::kWaitSlice);
            m_waitSetLock->unlock();
        }
        if (none) {
            if (m_quit->wait(qx::kWaitSlice).acquired())
                return false;
            result.status = qx::WaitResult::Status::Signaled;
        } else {
            events.clear();
            std::this_thread::yield();
        }
        if (m_quit->isSet())
            return false;
        if (result.acquired()) {
            IDirectQuillscanControl* control = GetControl();
            m_status.store(control ? control->GetTriggerState() : kNoCardStatus);
            return true;
        }
        // A time-out waits again; a failed wait has dropped what expired.
    }
}

void QxSystem::RedrawViews()
{
    std::shared_ptr<IQxRedrawSink> sink;
    {
        std::lock_guard lock(m_sinkLock);
        sink = m_redrawSink;
    }
    if (!sink)
        return;
    auto request = std::make_shared<QxRedrawRequest>();
    sink->PostRedraw(request);
    const auto end = std::chrono::steady_clock::now() + kRedrawAnswerLimit;
    while (std::chrono::steady_clock::now() < end) {
        const qx::WaitResult r = qx::waitAny({m_quit, request->AnsweredEvent()}, qx::kWaitSlice);
        if (r.acquired() && r.index == 0)
            return;
        if (r.acquired())
            break;
    }
    if (request->GetResult() == QxRedrawRequest::Result::Painted)
        m_redrawDone->set();
}

bool QxSystem::PaintViews()
{
    // A print job of this thread holds the recursive redraw mutex: a
    // zero-wait try would succeed, so ask first.
    if (m_redrawMutex->isOwnedByCurrentThread())
        return false;
    qx::MutexLock redraw(m_redrawMutex, std::chrono::milliseconds::zero());
    if (!redraw)
        return false;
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
        if (m_quit->isSet())
            return false;
        v->Repaint();
    }
    return true;
}
