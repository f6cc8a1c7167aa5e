// QxDisplay: the record player and the tracking tooltip.
//
// The player steps on the GUI thread: one single-shot timer per step, the
// application's playback delay read at each step. Run stops at the last
// record, continuous play goes back to record 1; each step posts the
// refresh (32958) or, at the end of continuous play, Align All Records to 1
// (32957). Destroying the display stops it.
//
// The tooltip follows the mouse while a mode runs; its text comes from the
// rules below each time it is shown or moved, and it expires 3000 ms after
// its last text (timer 256, every 500 ms while a tip lives).
#include <QMetaObject>
#include <algorithm>
#include <cstdint>

#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/widgets/corewidgets.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

namespace {

constexpr std::uint32_t kPlayerTimer = 0x7102;

// Posts a command to the display (dropped when it goes first).
void PostCommand(QxDisplay* display, std::uint32_t id)
{
    QMetaObject::invokeMethod(
        display, [display, id] { display->runCommand(id); }, Qt::QueuedConnection);
}

}  // namespace

// ---------------------------------------------------------------------------
// Record player
// ---------------------------------------------------------------------------

bool QxDisplay::HasMultiRecordTrace() const
{
    return std::any_of(m_traces.begin(), m_traces.end(),
                       [](const auto& t) { return t->GetChannel() && t->GetChannel()->GetRecordCount() > 1; });
}

bool QxDisplay::StepAllRecords(bool forward)
{
    bool moved = false;
    for (const auto& t : m_traces) {
        QxChannel* c = t->GetChannel();
        if (!c)
            continue;
        // Taken as unsigned: -1 (all records) + 1 is record 0, 0 - 1 never
        // moves.
        const auto next = static_cast<std::uint32_t>(t->GetCurrentRecord()) + (forward ? 1u : 0xFFFFFFFFu);
        const auto count = static_cast<std::int64_t>(c->GetRecordCount());
        if (static_cast<std::int64_t>(next) < count) {
            // A record the channel refuses (its file does not load) is no
            // step: the player stops there instead of retrying it.
            t->SetCurrentRecord(static_cast<std::int32_t>(next));
            moved = moved || t->GetCurrentRecord() == static_cast<std::int32_t>(next);
        }
    }
    return moved;
}

void QxDisplay::AlignAllRecords()
{
    for (const auto& t : m_traces)
        if (t->IsVisible() && t->GetChannel() && t->GetChannel()->GetRecordCount() > 1)
            t->SetCurrentRecord(0);
    runCommand(kCmdRefreshRecords);
}

bool QxDisplay::IsPlayerRunning() const { return qx::ui::clock().hasTimer(const_cast<QxDisplay*>(this), kPlayerTimer); }

void QxDisplay::SetPlayerMode(std::int32_t mode)
{
    m_playerMode = mode;
    if (mode == kPlayerStopped) {
        qx::ui::killTimer(this, kPlayerTimer);
        return;
    }
    if (!IsPlayerRunning())
        SchedulePlayerStep();
}

void QxDisplay::SchedulePlayerStep()
{
    // The delay as it stands now (the preference may change between steps).
    const auto delay = static_cast<int>(std::min<std::uint32_t>(QxApp().playbackDelay.load(), 0x7FFFFFFF));
    qx::ui::setTimer(this, kPlayerTimer, delay, [this] {
        qx::ui::killTimer(this, kPlayerTimer);
        PlayerStep();
    });
}

void QxDisplay::PlayerStep()
{
    if (m_playerMode == kPlayerStopped || !HasMultiRecordTrace()) {
        m_playerMode = kPlayerStopped;
        return;
    }
    if (StepAllRecords(true)) {
        PostCommand(this, kCmdRefreshRecords);
    } else if (m_playerMode == kPlayerRun) {
        m_playerMode = kPlayerStopped;
        return;
    } else {
        PostCommand(this, kCmdAlignRecords);
    }
    SchedulePlayerStep();
}

void QxDisplay::StopPlayer()
{
    m_playerMode = kPlayerStopped;
    qx::ui::killTimer(this, kPlayerTimer);
}

// ---------------------------------------------------------------------------
// Tooltip
// ---------------------------------------------------------------------------

void QxDisplay::SetTooltipsEnabled(bool on)
{
    m_tipEnabled = on && m_tip;
    if (!on && m_tip) {
        m_tip->TrackDeactivate();
        m_tipStamp = -1;
    }
}

bool QxDisplay::IsTooltipTimerRunning() const
{
    return qx::ui::clock().hasTimer(const_cast<QxDisplay*>(this), kTooltipTimer);
}

void QxDisplay::StopTooltipTimer() { qx::ui::killTimer(this, kTooltipTimer); }

void QxDisplay::OnTooltipTimer()
{
    if (m_tipStamp >= 0 && qx::ui::clock().nowMs() - m_tipStamp <= kTooltipExpiryMs)
        return;
    m_tipStamp = -1;
    if (m_tip)
        m_tip->TrackDeactivate();
    StopTooltipTimer();
}

QString QxDisplay::OnToolTipNeedText()
{
    const auto fallback = [this] {
        if (m_tip)
            m_tip->TrackDeactivate();
        m_tipStamp = 0;
        const QString text = qx::ui::loadQString(IDS_NEW_SYSTEM_TIP);
        return text.isEmpty() ? QStringLiteral(" ") : text;
    };
    if (m_tipStamp == -1)
        return fallback();

    std::string text;
    std::uint32_t colour = QxView::GetGridColor();
    int width = 0;
    if (m_highlighted && m_mouseMode != kModeDragMarker) {
        QxTrace& t = *m_highlighted;
        QxChannel* c = t.GetChannel();
        text = c->GetDisplayName(false) + ": \n" + c->GetDescription();
        if (c->IsZoom()) {
            text += "\nVirtual Trigger: " + c->GetZoomTriggerText();
            text += "\nFirst sample: " + c->GetZoomFirstSampleText();
            text += "\nLast sample: " + c->GetZoomLastSampleText();
            text += "\nTotal Length:" + c->GetZoomLengthText();
        } else {
            text += "\nV.Scale: " + t.GetVerticalScaleText();
            text += "\nInput Range: " + c->GetRangeText();
            text += "\nTrig at: " + c->GetAcquisitionTimeText(3);
        }
        width = 135;
        colour = c->GetColor();
    } else if (m_draggedLevel != 0 && m_draggedLevelTrace) {
        QxChannel* c = m_draggedLevelTrace->GetChannel();
        text = c->GetReferenceLevelText(m_draggedLevel, this);
        width = 75;
        colour = c->GetColor();
    } else if (m_mouseMode == kModeDragCursor && m_draggedCursor >= 0) {
        const QxGraphicCursor& cur = GetCursor(m_draggedCursor);
        text = cur.GetTimeText() + ";\n" + cur.GetVoltageText();
        width = 75;
    } else if (m_mouseMode == kModeDragWindow) {
        text = GetMiddleTimeText();
    } else {
        return fallback();
    }
    // A tip lives: the timer watches its expiry.
    if (!IsTooltipTimerRunning())
        qx::ui::setTimer(this, kTooltipTimer, kTooltipPeriodMs, [this] { OnTooltipTimer(); });
    m_tipStamp = qx::ui::clock().nowMs();
    m_tipColour = qx::colorFromOle(colour);
    m_tipWidth = width;
    if (m_tip) {
        m_tip->SetTipTextColor(m_tipColour);
        m_tip->SetMaxTipWidth(width);
    }
    return QString::fromStdString(text);
}
