// QxDisplay: the tracking tooltip.
//
// The tooltip follows the mouse while a mode runs; its text comes from the
// rules below each time it is shown or moved, and it expires 3000 ms after
// its last text (timer 256, every 500 ms while a tip lives).
#include <QMetaObject>
#include <algorithm>
#include <cstdint>

#include "app/display/scopedisplay.h"
#include "app/display/trace.h"
#include "app/model/application.h"
#include "app/model/channel.h"
#include "app/res/commandids.h"
#include "app/res/resource_ids.h"
#include "app/widgets/corewidgets.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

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
