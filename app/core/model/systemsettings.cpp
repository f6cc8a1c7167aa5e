// A system's composite "System %02d" in a setup: its card, its channels and
// its own keys, and the steps of a restore around it (stop, clear the
// derived channels, restore, defaults, resume).
#include <algorithm>
#include <climits>
#include <optional>

#include "app/core/model/card.h"
#include "app/core/model/channel.h"
#include "app/core/model/channelsettings.h"
#include "app/core/model/directcontrol.h"
#include "app/core/model/settingleaves.h"
#include "app/core/model/system.h"
#include "app/core/model/systemsinks.h"
#include "app/core/model/systemview.h"
#include "app/core/settings.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

namespace {

// Bounds both the channel composites declared and the count accepted by a restore, so the two must
// stay the same.
constexpr std::int32_t kDeclaredChannels = QxSystem::kMaxChannels + 1;

using qxsettingleaf::loaded;

std::string systemName(std::int32_t index) { return qx::format(qxres::loadString(IDS_SYSTEM_SECTION), index); }

// Clears the restoring flag on every way out of a restore.
struct RestoringFlag {
    // The guard holds a reference and writes false at the end, not the earlier value, so guards on
    // one flag must not be nested.
    explicit RestoringFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~RestoringFlag() { m_flag = false; }
    bool& m_flag;
};

}  // namespace

// Writes the card first, then the channels by index, then the system's own keys. Names and value
// types must match DeclareSettings, and Type is 0 with a card and 1 without one, which
// RestoreSettings relies on.
void QxSystem::SaveSettings(QxCompositeSettingValue& parent, std::int32_t index)
{
    auto* c = new QxCompositeSettingValue(systemName(index), &parent);
    QxCard* card = m_card.load();
    if (card)
        card->SaveSettings(*c, m_cardSetupPages);
    for (std::int32_t i = 0; i < GetChannelCount(); ++i)
        GetChannelAt(i)->SaveSettings(*c, i);
    (new QxStringSettingValue("CardName", c))->SetValue(GetSystemName());
    (new QxShortSettingValue("Type", c, 0x7fff))->SetValue(static_cast<std::int16_t>(card ? 0 : 1));
    (new QxBoolSettingValue("ScopeMode", c, false))->SetValue(m_scopeMode);
    // Without a control the key is not written.
    if (IDirectQuillscanControl* control = GetControl())
        (new QxBoolSettingValue("CaptureMode", c, false))->SetValue(control->GetContinuousMode() != 0);
    (new QxUIntSettingValue("ChannelCnt", c, 0xFFFFFFFFu))->SetValue(static_cast<std::uint32_t>(GetChannelCount()));
    (new QxBoolSettingValue("DecDisplay", c, false))->SetValue(GetDecimatedDisplay() != nullptr);
}

// Declares the full set of keys whatever the system holds, including CaptureMode and every
// possible channel. The Type default 0x7fff is neither 0 nor 1, so it cannot pass for a card or a
// generator.
void QxSystem::DeclareSettings(QxCompositeSettingValue& parent, std::int32_t index)
{
    auto* c = new QxCompositeSettingValue(systemName(index), &parent);
    QxCard::DeclareSettings(*c);
    for (std::int32_t i = 0; i < kDeclaredChannels; ++i)
        QxChannel::DeclareSettings(*c, i);
    new QxStringSettingValue("CardName", c);
    new QxShortSettingValue("Type", c, 0x7fff);
    new QxBoolSettingValue("ScopeMode", c, false);
    new QxBoolSettingValue("CaptureMode", c, false);
    new QxUIntSettingValue("ChannelCnt", c, 0xFFFFFFFFu);
    new QxBoolSettingValue("DecDisplay", c, false);
}

void QxSystem::StopForRestore()
{
    // A control takes precedence over the generator card, and with neither there is nothing to
    // stop. Continuous mode goes off before the abort, and the abort request is reset last.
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
    // Stays false until RestoreSettings or RestoreChannelDefaults sets it again.
    m_restoreFinished = false;
    m_status.store(kNoCardStatus);
    if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
        sink->ShowProgress("Cleaning existing channels list");
    // Held across the removals and the rebuild, so that no other holder of this lock meets a wait
    // set that still reflects the removed channels.
    qx::MutexLock set(m_waitSetLock);
    // Runs from the end, so a removal does not shift the channels still to be visited. Card
    // channels stay.
    for (std::int32_t i = GetChannelCount() - 1; i >= 0; --i) {
        QxChannel* channel = GetChannelAt(i);
        if (channel && channel->GetType() != kQxChannelCard)
            RemoveChannel(channel);
    }
    RebuildWaitSet();
}

void QxSystem::RestoreSettings(QxCompositeSettingValue& c)
{
    RestoringFlag restoring(m_restoring);
    m_lastSaveFolder.clear();
    m_lastLoadFolder.clear();
    // A setup saved for a system of another name is left unapplied; the folders are already
    // cleared by then. A setup without a name is accepted.
    if (auto name = loaded<std::string>(c, "CardName"); name && *name != GetSystemName())
        return;

    QxCard* card = m_card.load();
    // Type 0 with a card restores the card; type 1 with a generator card and no card needs nothing
    // here. Any other pairing, such as a card setup on a generator system or a missing type, falls
    // back to the defaults.
    const std::int16_t type = loaded<std::int16_t>(c, "Type").value_or(0x7fff);
    if (type == 0 && card)
        card->RestoreSettings(c, m_cardSetupPages);
    else if (!(type == 1 && m_genCard && !card))
        RestoreChannelDefaults();
    if (auto scope = loaded<bool>(c, "ScopeMode"); scope && *scope != m_scopeMode)
        SetScopeMode(*scope);
    // Only remembered here: ResumeCapture starts or stops the capture afterwards.
    m_resumeContinuous = loaded<bool>(c, "CaptureMode").value_or(false);

    // Channels: never more than the declared composites, whatever the count
    // says; sources listed later come back in later passes.
    QxChannelRestorePass pass(*this);
    // A missing count restores no channels, and 0xFFFFFFFF is cut to kDeclaredChannels.
    const std::uint32_t count =
        std::min<std::uint32_t>(loaded<std::uint32_t>(c, "ChannelCnt").value_or(0), kDeclaredChannels);
    {
        // One lock spans both passes and the rebuild, and its block ends before the views are
        // updated.
        qx::MutexLock set(m_waitSetLock);
        for (std::uint32_t i = 0; i < count; ++i)
            pass.RestoreFromSetup(static_cast<std::int32_t>(i), c);
        // Runs after the whole list, when the channels that a pending one depends on may exist.
        pass.RetryPending();
        RebuildWaitSet();
    }
    UpdateAllViews(SystemViewHint::kSystemRestored, nullptr);
    m_restoreFinished = true;
}

void QxSystem::RestoreChannelDefaults()
{
    m_restoreFinished = true;
    if (QxCard* card = m_card.load())
        card->RestoreAllDefaults(m_cardSetupPages);
    for (std::int32_t i = 0; i < GetChannelCount(); ++i) {
        QxChannel* channel = GetChannelAt(i);
        // Only card channels have input defaults to return to; the others are reported to the user
        // by their number counted from 1.
        if (channel->GetType() == kQxChannelCard)
            channel->RestoreAllInputDefaults();
        else
            qx::ui::messageBox(QString::fromStdString(qx::format("Cannot restore HW Channel %d", i + 1)));
    }
}

void QxSystem::ResumeCapture()
{
    if (IDirectQuillscanControl* control = GetControl()) {
        // The mode is set on the control before the start or stop. A generator card has no such
        // step, and a system with neither does nothing.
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
