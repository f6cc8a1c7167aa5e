// A system's composite "System %02d" in a setup: its card, its channels and
// its own keys, and the steps of a restore around it (stop, clear the
// derived channels, restore, defaults, resume).
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "app/core/settings.h"
#include "app/model/appcontext.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/channelsettings.h"
#include "app/model/directcontrol.h"
#include "app/model/displayrefresh.h"
#include "app/model/settingleaves.h"
#include "app/model/system.h"
#include "app/model/systemframesink.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

namespace {

// One more than QxSystem::kMaxChannels. DeclareSettings makes this many channel composites and
// BeginRestore cuts the stored channel count to it, so both must go on using the same constant.
constexpr std::int32_t kDeclaredChannels = QxSystem::kMaxChannels + 1;

using qxsettingleaf::loaded;

// SaveSettings and DeclareSettings both take the section name from here, so what is written and
// what is declared cannot drift apart. With the pattern "System %02d", index 3 gives "System 03".
std::string systemName(std::int32_t index) { return qx::format(qxres::loadString(IDS_SYSTEM_SECTION), index); }

// The limit holds for displays and spectrum views separately: each kind has its own numbering from
// 0.
constexpr std::int32_t kDeclaredViews = QxSystem::kMaxViews;

bool isSpectrum(const IQxSystemView* v) { return v->GetViewKind() == QxViewKind::SpectrumView; }

// The system's views that still have their window (a closed frame's view
// stays in the list until the frame is gone), in document order.
std::vector<IQxSystemView*> liveSystemViews(const QxSystem& system)
{
    // The list is a copy, so a caller may close frames while walking it. It holds plain pointers
    // and does not follow later changes, which is why RestoreViews takes a new one after opening
    // and again after closing.
    std::vector<IQxSystemView*> out;
    for (qx::ui::View* v : system.views())
        if (auto* sv = dynamic_cast<IQxSystemView*>(v); sv && sv->WindowExists())
            out.push_back(sv);
    return out;
}

}  // namespace

// Writes what BeginRestore, RestoreStep and RestoreViews read back. A key added here also needs
// its line in DeclareSettings, with the same name, type and default.
void QxSystem::SaveSettings(QxCompositeSettingValue& parent, std::int32_t index)
{
    auto* c = new QxCompositeSettingValue(systemName(index), &parent);
    QxCard* card = m_card.load();
    if (card)
        card->SaveSettings(*c, m_cardSetupPages);
    // The position in the channel list is the channel's number in the setup; RestoreStep asks for
    // the channels by the same numbers, counting up to "ChannelCnt".
    for (std::int32_t i = 0; i < GetChannelCount(); ++i)
        GetChannelAt(i)->SaveSettings(*c, i);
    // Views: a decimated display first as display 0, the other scope
    // displays after it; spectrum views numbered apart.
    const std::vector<IQxSystemView*> views = liveSystemViews(*this);
    // Two passes over one list give the numbering. For the views scope A, decimated D, spectrum S,
    // scope B, the first pass saves D as display 0, the second A as 1, S as spectrum 0 and B as
    // display 2.
    std::int32_t display = 0;
    for (IQxSystemView* v : views)
        if (v->GetViewKind() == QxViewKind::DecimatedDisplay)
            v->SaveSettings(*c, display++);
    std::int32_t spectrum = 0;
    for (IQxSystemView* v : views) {
        if (v->GetViewKind() == QxViewKind::ScopeDisplay)
            v->SaveSettings(*c, display++);
        else if (isSpectrum(v))
            v->SaveSettings(*c, spectrum++);
    }
    (new QxStringSettingValue("CardName", c))->SetValue(GetSystemName());
    (new QxShortSettingValue("Type", c, 0x7fff))->SetValue(static_cast<std::int16_t>(card ? 0 : 1));
    (new QxBoolSettingValue("ScopeMode", c, false))->SetValue(m_scopeMode);
    // Without a control the key is left out, and BeginRestore takes a value it cannot load as
    // false.
    if (IDirectQuillscanControl* control = GetControl())
        (new QxBoolSettingValue("CaptureMode", c, false))->SetValue(control->GetContinuousMode() != 0);
    (new QxUIntSettingValue("ChannelCnt", c, 0xFFFFFFFFu))->SetValue(static_cast<std::uint32_t>(GetChannelCount()));
    (new QxBoolSettingValue("DecDisplay", c, false))->SetValue(GetDecimatedDisplay() != nullptr);
}

void QxSystem::DeclareSettings(QxCompositeSettingValue& parent, std::int32_t index, const QxAppContext* context)
{
    auto* c = new QxCompositeSettingValue(systemName(index), &parent);
    QxCard::DeclareSettings(*c);
    for (std::int32_t i = 0; i < kDeclaredChannels; ++i)
        QxChannel::DeclareSettings(*c, i);
    // Without a context, or when it offers no schema, no view composites are declared; the
    // system's own keys below are declared regardless.
    if (IQxViewSettingsSchema* displays = context ? context->DisplaySettingsSchema() : nullptr)
        for (std::int32_t i = 0; i < kDeclaredViews; ++i)
            displays->Declare(*c, i);
    if (IQxViewSettingsSchema* spectra = context ? context->SpectrumViewSchema() : nullptr)
        for (std::int32_t i = 0; i < kDeclaredViews; ++i)
            spectra->Declare(*c, i);
    new QxStringSettingValue("CardName", c);
    new QxShortSettingValue("Type", c, 0x7fff);
    new QxBoolSettingValue("ScopeMode", c, false);
    new QxBoolSettingValue("CaptureMode", c, false);
    new QxUIntSettingValue("ChannelCnt", c, 0xFFFFFFFFu);
    new QxBoolSettingValue("DecDisplay", c, false);
}

// Comes before a restore, with ResumeCapture as its counterpart. The running mode is not
// remembered here: what resumes is decided by the "CaptureMode" that BeginRestore reads from the
// setup.
void QxSystem::StopForRestore()
{
    if (IDirectQuillscanControl* control = GetControl()) {
        control->SetContinuousMode(0);
        control->Abort();
        control->ResetRequestAbort();
    } else if (m_genCard) {
        m_genCard->SetGenerating(false);
    }
}

void QxSystem::ClearChannelsForRestore()
{
    // Stays false until the last RestoreStep or RestoreChannelDefaults sets it.
    m_restoreFinished = false;
    m_refresh->status.store(kNoCardStatus);
    if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
        sink->ShowProgress("Cleaning existing channels list");
    // Traces leave the scope displays before the channels are removed below, so that no display
    // still shows a channel that is going.
    for (IQxSystemView* v : liveSystemViews(*this))
        if (v->IsScopeDisplay())
            v->RemoveAllTraces();
    // Runs from the end so that a removal does not shift the indexes still to be visited. With
    // card, card, derived, derived, the indexes 3 and 2 are removed and 1 and 0 stay.
    for (std::int32_t i = GetChannelCount() - 1; i >= 0; --i) {
        QxChannel* channel = GetChannelAt(i);
        if (channel && channel->GetType() != kQxChannelCard)
            RemoveChannel(channel);
    }
}

// What a restore in steps keeps between two steps.
struct QxSystem::RestoreSteps {
    enum class Phase : std::uint8_t { Channels, Pending, Views };
    // Not owned: the setup must outlive the steps, until RestoreStep returns false or EndRestore
    // is called.
    QxCompositeSettingValue* composite = nullptr;
    std::unique_ptr<QxChannelRestorePass> pass;
    std::uint32_t next = 0;
    std::uint32_t count = 0;
    Phase phase = Phase::Channels;
};

// The whole restore in one call. If BeginRestore gave up there are no steps, and the first
// RestoreStep returns false at once. An exception still clears the restoring state before it goes
// on to the caller.
void QxSystem::RestoreSettings(QxCompositeSettingValue& c)
{
    try {
        BeginRestore(c);
        while (RestoreStep()) {}
    } catch (...) {
        EndRestore();
        throw;
    }
}

void QxSystem::BeginRestore(QxCompositeSettingValue& c)
{
    m_restoreSteps.reset();
    m_restoring = true;
    m_lastSaveFolder.clear();
    m_lastLoadFolder.clear();
    // A setup of another system stops here, before card, scope mode, channels or views are
    // touched. A setup without a name is accepted.
    if (auto name = loaded<std::string>(c, "CardName"); name && *name != GetSystemName()) {
        EndRestore();
        return;
    }

    QxCard* card = m_card.load();
    // SaveSettings writes 0 with a card and 1 without. Type 0 on a card system restores the card;
    // type 1 on a generator system without a card needs nothing here; every other pairing, such as
    // type 1 on a card system or a missing type, falls back to the defaults.
    const std::int16_t type = loaded<std::int16_t>(c, "Type").value_or(0x7fff);
    if (type == 0 && card)
        card->RestoreSettings(c, m_cardSetupPages);
    else if (!(type == 1 && m_genCard && !card))
        RestoreChannelDefaults();
    if (auto scope = loaded<bool>(c, "ScopeMode"); scope && *scope != m_scopeMode)
        SetScopeMode(*scope);
    // Only noted here; ResumeCapture applies it once the caller is done restoring.
    m_resumeContinuous = loaded<bool>(c, "CaptureMode").value_or(false);

    // The main window must show a display of this system: the views are
    // opened as its New Display. Without a main window (the model alone)
    // the channels are restored and no view.
    IQxSystemFrame* frame = m_context ? m_context->SystemFrame() : nullptr;
    // NewDisplay works on the active system, so this activation must succeed before RestoreViews
    // may run. On failure the card settings and scope mode are already applied; only channels and
    // views are left out.
    if (frame && !frame->ActivateSystemDisplay(GetSystemName())) {
        EndRestore();
        if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
            sink->ReportError("System not created - could not find card <" + GetSystemName() + ">.", &c);
        return;
    }

    // Channels: never more than the declared composites, whatever the count
    // says; sources listed later come back in later passes.
    auto steps = std::make_shared<RestoreSteps>();
    steps->composite = &c;
    steps->pass = std::make_unique<QxChannelRestorePass>(*this);
    // The comparison is unsigned: a stored 0xFFFFFFFF becomes kDeclaredChannels rather than a
    // negative count, and a missing count restores no channel.
    steps->count = std::min<std::uint32_t>(loaded<std::uint32_t>(c, "ChannelCnt").value_or(0), kDeclaredChannels);
    m_restoreSteps = std::move(steps);
}

// Does one piece of work and returns true while more is left. With a count of 2, the first two
// calls restore channels 0 and 1, the third retries the pending ones, and the fourth restores the
// views and returns false.
bool QxSystem::RestoreStep()
{
    // Kept alive for the step: a step may end the restore (EndRestore).
    const std::shared_ptr<RestoreSteps> steps = m_restoreSteps;
    if (!steps)
        return false;
    QxCompositeSettingValue& c = *steps->composite;
    switch (steps->phase) {
        case RestoreSteps::Phase::Channels:
            if (steps->next < steps->count) {
                // The index moves on before the channel is restored, so no channel is tried twice
                // by this phase.
                steps->pass->RestoreFromSetup(static_cast<std::int32_t>(steps->next++), c);
                return true;
            }
            steps->phase = RestoreSteps::Phase::Pending;
            [[fallthrough]];
        case RestoreSteps::Phase::Pending:
            steps->pass->RetryPending();
            steps->phase = RestoreSteps::Phase::Views;
            return true;
        case RestoreSteps::Phase::Views:
            break;
    }
    if (IQxSystemFrame* frame = m_context ? m_context->SystemFrame() : nullptr) {
        RestoreViews(c, *frame);
        UpdateAllViews(SystemViewHint::kSystemRestored, nullptr);
        frame->RefreshInfoView();
    } else {
        UpdateAllViews(SystemViewHint::kSystemRestored, nullptr);
    }
    m_restoreFinished = true;
    EndRestore();
    return false;
}

// May be called at any point, also with no restore under way. RestoreStep holds its own reference,
// so the steps it is working on survive this reset until it returns.
void QxSystem::EndRestore()
{
    m_restoreSteps.reset();
    m_restoring = false;
}

void QxSystem::RestoreViews(QxCompositeSettingValue& c, IQxSystemFrame& frame)
{
    const bool decimated = loaded<bool>(c, "DecDisplay").value_or(false);
    IQxViewSettingsSchema* displaySchema = m_context ? m_context->DisplaySettingsSchema() : nullptr;
    IQxViewSettingsSchema* spectrumSchema = m_context ? m_context->SpectrumViewSchema() : nullptr;
    const std::int32_t savedDisplays = displaySchema ? displaySchema->CountSaved(c) : 0;
    // At least one display is kept: 0 saved gives 1, and a count above the limit gives
    // kDeclaredViews. Spectrum views may go down to 0.
    const std::int32_t wantedDisplays = decimated ? 1 : std::clamp(savedDisplays, 1, kDeclaredViews);
    const std::int32_t wantedSpectra =
        spectrumSchema ? std::clamp(spectrumSchema->CountSaved(c), 0, kDeclaredViews) : 0;

    // Open what is missing, close what is too many (from the end, never the
    // decimated display).
    std::int32_t displays = 0;
    std::int32_t spectra = 0;
    for (IQxSystemView* v : liveSystemViews(*this)) {
        displays += v->IsScopeDisplay() ? 1 : 0;
        spectra += isSpectrum(v) ? 1 : 0;
    }
    // NewDisplay reports no result, so each call counts as one display and the loop ends even if
    // none appeared. OpenView does report, and a null view ends the spectrum loop.
    for (; displays < wantedDisplays && CanOpenView(); ++displays)
        frame.NewDisplay();
    for (; spectra < wantedSpectra && CanOpenView(); ++spectra)
        if (!frame.OpenView(*this, QxViewKind::SpectrumView))
            break;
    std::vector<IQxSystemView*> views = liveSystemViews(*this);
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        IQxSystemView* v = *it;
        // The count came from IsScopeDisplay, but only the kind ScopeDisplay is closed. With a
        // decimated D and scope displays A and B counted as 3 and 1 wanted, B and then A close and
        // D stays.
        if (v->GetViewKind() == QxViewKind::ScopeDisplay && displays > wantedDisplays) {
            v->CloseFrame();
            --displays;
        } else if (isSpectrum(v) && spectra > wantedSpectra) {
            v->CloseFrame();
            --spectra;
        }
    }

    // Settings in document order; with "DecDisplay" the first view, when it
    // is a scope display, takes display 0.
    views = liveSystemViews(*this);
    std::int32_t display = 0;
    std::int32_t spectrum = 0;
    if (decimated && !views.empty() && views.front()->IsScopeDisplay())
        views.front()->RestoreSettings(c, display++);
    // Starts at 1 when the first view has just taken display 0, so it is not restored twice.
    // Otherwise it starts at 0, and the first scope display found takes display 0.
    for (std::size_t i = display; i < views.size(); ++i) {
        IQxSystemView* v = views[i];
        if (v->IsScopeDisplay() && display < wantedDisplays)
            v->RestoreSettings(c, display++);
        else if (isSpectrum(v) && spectrum < wantedSpectra)
            v->RestoreSettings(c, spectrum++);
    }
}

// The fallback of BeginRestore when the stored type does not fit this system. Channels that are
// not card channels keep their settings and are reported by a number counted from 1: index 2 is
// shown as channel 3.
void QxSystem::RestoreChannelDefaults()
{
    m_restoreFinished = true;
    if (QxCard* card = m_card.load())
        card->RestoreAllDefaults(m_cardSetupPages);
    for (std::int32_t i = 0; i < GetChannelCount(); ++i) {
        QxChannel* channel = GetChannelAt(i);
        if (channel->GetType() == kQxChannelCard)
            channel->RestoreAllInputDefaults();
        else
            qx::ui::messageBox(QString::fromStdString(qx::format("Cannot restore HW Channel %d", i + 1)));
    }
    for (IQxSystemView* v : liveSystemViews(*this))
        if (v->IsScopeDisplay() || isSpectrum(v))
            v->RestoreDefaultSettings();
}

void QxSystem::ResumeCapture()
{
    if (IDirectQuillscanControl* control = GetControl()) {
        // The control gets its mode before the acquisition is started or stopped. A system with
        // neither control nor generator card is left as it is.
        control->SetContinuousMode(m_resumeContinuous ? 1 : 0);
        if (m_resumeContinuous)
            StartContinuous();
        else
            StopAcquisition();
    } else if (m_genCard) {
        if (m_resumeContinuous)
            StartContinuous();
        else
            StopAcquisition();
    }
}
