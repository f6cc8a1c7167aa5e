/*
 * Auto-repeat hangs on one flag, m_repeating, which says whether the timer is set. A left press
 * arms the timer and each tick runs Repeat. Release, moving off, leaving, destruction and a tick
 * on a disabled button all end in StopRepeat.
 */
#include "app/ui/controls/smartbutton.h"

#include <QMouseEvent>

#include "platform/ui/controls.h"
#include "platform/ui/services.h"

QxSmartButton::QxSmartButton(QWidget* parent) : QPushButton(parent) { setAutoDefault(false); }

QxSmartButton::QxSmartButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setAutoDefault(false);
}

QxSmartButton::~QxSmartButton() { StopRepeat(); }

void QxSmartButton::mousePressEvent(QMouseEvent* e)
{
    QPushButton::mousePressEvent(e);
    if (e->button() == Qt::LeftButton && isEnabled() && !m_repeating)
        StartRepeat();
}

void QxSmartButton::mouseReleaseEvent(QMouseEvent* e)
{
    StopRepeat();
    QPushButton::mouseReleaseEvent(e);
}

void QxSmartButton::mouseMoveEvent(QMouseEvent* e)
{
    // While the button is held the mouse is grabbed and no leave event
    // arrives: moving off the button is the leave.
    if (m_repeating && !rect().contains(e->position().toPoint()))
        StopRepeat();
    QPushButton::mouseMoveEvent(e);
}

void QxSmartButton::leaveEvent(QEvent* e)
{
    StopRepeat();
    QPushButton::leaveEvent(e);
}

void QxSmartButton::StartRepeat()
{
    m_repeating = true;
    qx::ui::setTimer(this, kRepeatTimerId, kRepeatMs, [this] { Repeat(); });
}

void QxSmartButton::StopRepeat()
{
    // Several handlers can stop the same press, so a second call must do nothing.
    if (!m_repeating)
        return;
    m_repeating = false;
    qx::ui::killTimer(this, kRepeatTimerId);
}

void QxSmartButton::Repeat()
{
    if (!isEnabled()) {
        StopRepeat();
        return;
    }
    // The click goes to the direct parent if that is a ControlHost, otherwise to the widget of the
    // host found by hostOf. With neither, the plain parent stays the target.
    QWidget* target = parentWidget();
    if (!dynamic_cast<qx::ui::ControlHost*>(target))
        if (qx::ui::ControlHost* host = qx::ui::hostOf(this))
            target = host->hostWidget();
    qx::ui::sendCommand(target, static_cast<std::uint32_t>(qx::ui::ctrlId(this)), qx::ui::BN_CLICKED);
}
