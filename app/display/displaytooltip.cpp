/*
 * Shows a tracking tip beside the mouse and hides it once its text has gone stale. Activate arms
 * m_stamp, NeedText fetches the text and renews the stamp, and OnTimer compares the stamp with the
 * clock. In m_stamp, -1 means hidden or expired, 0 means armed without a text yet, and other
 * values are the time of the last text.
 */
#include "app/display/displaytooltip.h"

#include <QWidget>

#include "app/model/applicationcore.h"
#include "app/res/resource_ids.h"
#include "app/widgets/corewidgets.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/appfont.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"

namespace {

// The tip stands this far right of and below the mouse.
constexpr int kTipOffset = 15;

}  // namespace

QxDisplayTooltip::QxDisplayTooltip(QWidget& view, ContentSource content) : m_view(view), m_content(std::move(content))
{
    // In the application font, on or off by the preference.
    m_tip = CreateTrackingToolTip(&view, kToolId);
    m_tip->setFont(qx::ui::applicationFont());
    m_tip->SetTextProvider([this](std::int32_t) { return NeedText(); });
    // Needs m_tip in place, because SetEnabled leaves the tooltip off without one.
    SetEnabled(QxApp().showToolTips);
}

// The timer belongs to the view and its callback captures this object, so it must not fire after
// destruction.
QxDisplayTooltip::~QxDisplayTooltip() { StopTimer(); }

// Switching on shows nothing until the next Activate; switching off hides the tip at once and
// leaves a running timer to stop itself at its next tick.
void QxDisplayTooltip::SetEnabled(bool on)
{
    m_enabled = on && m_tip;
    if (!on && m_tip) {
        m_tip->TrackDeactivate();
        m_stamp = -1;
    }
}

QPoint QxDisplayTooltip::GlobalTipPoint(const QPoint& clientPoint) const
{
    return m_view.mapToGlobal(clientPoint + QPoint(kTipOffset, kTipOffset));
}

void QxDisplayTooltip::Activate(const QPoint& clientPoint)
{
    if (m_enabled && m_tip) {
        // Set before the tip is shown, since NeedText gives only the fallback while the stamp is
        // -1.
        m_stamp = 0;
        m_tip->TrackActivate(GlobalTipPoint(clientPoint));
    }
}

void QxDisplayTooltip::Move(const QPoint& clientPoint)
{
    if (m_enabled && m_tip)
        m_tip->TrackPosition(GlobalTipPoint(clientPoint));
}

void QxDisplayTooltip::Deactivate()
{
    m_stamp = -1;
    if (m_tip)
        m_tip->TrackDeactivate();
}

bool QxDisplayTooltip::IsTimerRunning() const { return qx::ui::clock().hasTimer(&m_view, kTimer); }

void QxDisplayTooltip::StopTimer() { qx::ui::killTimer(&m_view, kTimer); }

void QxDisplayTooltip::OnTimer()
{
    // A text stamped at 10000 ms survives a tick at 13000 and expires at the first one after it.
    if (m_stamp >= 0 && qx::ui::clock().nowMs() - m_stamp <= kExpiryMs)
        return;
    m_stamp = -1;
    if (m_tip)
        m_tip->TrackDeactivate();
    StopTimer();
}

QString QxDisplayTooltip::NeedText()
{
    const auto fallback = [this] {
        if (m_tip)
            m_tip->TrackDeactivate();
        // Re-arms the stamp, so the next request asks the content source again even after an
        // expiry.
        m_stamp = 0;
        const QString text = qx::ui::loadQString(IDS_NEW_SYSTEM_TIP);
        return text.isEmpty() ? QStringLiteral(" ") : text;
    };
    Content content;
    if (m_stamp == -1 || !m_content(content))
        return fallback();
    // A tip lives: the timer watches its expiry.
    if (!IsTimerRunning())
        qx::ui::setTimer(&m_view, kTimer, kPeriodMs, [this] { OnTimer(); });
    m_stamp = qx::ui::clock().nowMs();
    m_colour = qx::colorFromOle(content.colour);
    m_width = content.width;
    if (m_tip) {
        m_tip->SetTipTextColor(m_colour);
        m_tip->SetMaxTipWidth(m_width);
    }
    return QString::fromStdString(content.text);
}
