// The switch between a card system's normal views and its decimated
// deep-memory view. Both directions run on the GUI thread and hold no lock
// of the display refresh: the views that open and close tell the registry
// of shown buffers what they show, and a buffer that goes meanwhile leaves
// a running frame only a counted handle, which answers at once.
#include <vector>

#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/displayrefresh.h"
#include "app/model/system.h"
#include "app/model/systemframesink.h"
#include "app/model/systemview.h"
#include "app/model/trigger.h"

namespace {

// Sets a flag for the extent of a scope, also when it is left by an
// exception.
struct FlagScope {
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    bool& m_flag;
};

// The system's views that still have their window, in document order.
std::vector<IQxSystemView*> liveViews(const QxSystem& system)
{
    std::vector<IQxSystemView*> out;
    for (qx::ui::View* v : system.views())
        if (auto* sv = dynamic_cast<IQxSystemView*>(v); sv && sv->WindowExists())
            out.push_back(sv);
    return out;
}

}  // namespace

void QxSystem::SwitchDecimatedView()
{
    // The card asks before it changes its decimation mode: a card still in
    // the mode leaves the view, one not yet in it enters it.
    QxCard* card = m_card.load();
    if (!card)
        return;
    if (card->GetDecimationMode())
        LeaveDecimatedView();
    else
        EnterDecimatedView();
}

void QxSystem::EnterDecimatedView()
{
    QxCard* card = m_card.load();
    if (!card || m_decimatedSwitchRunning)
        return;
    FlagScope running(m_decimatedSwitchRunning);
    IQxSystemFrame* frame = m_context ? m_context->SystemFrame() : nullptr;

    // The last configuration keeps the normal view's depths; also when a
    // setup being loaded asks for the switch. Never while the program starts
    // up (its own restore of the last configuration runs then).
    if (frame && !QxApp().starting.load()) {
        const std::int32_t pre = card->GetPreTriggerDepth();
        const std::int32_t post = card->GetPostTriggerDepth();
        if (!card->GetTriggers().empty()) {
            const QxTrigger& first = *card->GetTriggers().front();
            card->SetPreTriggerDepth(first.GetSavedPreTriggerDepth());
            card->SetPostTriggerDepth(first.GetSavedPostTriggerDepth());
        }
        frame->SaveLastConfiguration();
        m_restoreFinished = false;
        card->SetPreTriggerDepth(pre);
        card->SetPostTriggerDepth(post);
    }

    // SuperRes off.
    card->SetSuperRes(false, 1);
    m_superRes = false;
    if (frame)
        frame->ApplySuperResFactor(*this, 1);

    IQxSystemView* decimated = frame ? frame->OpenView(*this, QxViewKind::DecimatedDisplay) : nullptr;
    if (!decimated)
        return;
    for (std::int32_t i = GetChannelCount() - 1; i >= 0; --i)
        if (QxChannel* c = GetChannelAt(i); c && c->GetType() != kQxChannelCard)
            RemoveChannel(c);
    m_refresh->status.store(0);
    for (std::int32_t i = 0; i < GetChannelCount(); ++i)
        decimated->AddTrace(GetChannelAt(i), true);
    decimated->ArrangeTraces();

    for (IQxSystemView* v : liveViews(*this))
        if (v != decimated)
            v->CloseFrame();
    {
        qx::MutexLock redraw(m_redrawMutex);
        decimated->Repaint();
    }
}

void QxSystem::LeaveDecimatedView()
{
    QxCard* card = m_card.load();
    if (!card || m_decimatedSwitchRunning)
        return;
    FlagScope running(m_decimatedSwitchRunning);
    FlagScope leaving(m_viewSwitchInProgress);
    IQxSystemFrame* frame = m_context ? m_context->SystemFrame() : nullptr;

    auto* decimated = dynamic_cast<IQxSystemView*>(GetDecimatedDisplay());
    // Spectrum views first, then every other view but the decimated display.
    const std::vector<IQxSystemView*> before = liveViews(*this);
    for (IQxSystemView* v : before)
        if (v->GetViewKind() == QxViewKind::SpectrumView)
            v->CloseFrame();
    for (IQxSystemView* v : before)
        if (v != decimated && v->GetViewKind() != QxViewKind::SpectrumView)
            v->CloseFrame();

    for (std::int32_t i = GetChannelCount() - 1; i >= 0; --i)
        if (QxChannel* c = GetChannelAt(i); c && c->GetType() != kQxChannelCard)
            RemoveChannel(c);

    IQxSystemView* display = frame ? frame->OpenView(*this, QxViewKind::ScopeDisplay) : nullptr;
    if (display) {
        for (std::int32_t i = 0; i < GetChannelCount(); ++i)
            display->AddTrace(GetChannelAt(i), true);
        display->ArrangeTraces();
    }
    m_refresh->status.store(0);
    // The decimated display goes only once the scope display stands: its
    // frame is the system's last one otherwise, and the document would go
    // with it.
    if (decimated && display)
        decimated->CloseFrame();

    if (frame && QxApp().restoreFromDeep && !m_restoring)
        frame->RestoreLastConfiguration();
}
