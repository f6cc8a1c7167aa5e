// QxDisplay: the mouse events, handed to the display's mouse
// (displaymouse.h); double clicks go to the freehand edit mode first.
#include <QContextMenuEvent>
#include <QMouseEvent>

#include "app/display/scopedisplay.h"

void QxDisplay::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QxView::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    releaseMouse();
    m_mouse.Press(e->position().toPoint());
}

void QxDisplay::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QxView::mouseReleaseEvent(e);
        return;
    }
    m_mouse.Release(e->position().toPoint());
}

void QxDisplay::mouseMoveEvent(QMouseEvent* e)
{
    m_mouse.Move(e->position().toPoint(), (e->buttons() & Qt::RightButton) != 0);
}

void QxDisplay::leaveEvent(QEvent* e)
{
    m_highlighted = nullptr;
    m_mouse.Leave();
    QxView::leaveEvent(e);
}

void QxDisplay::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Double clicks belong to the freehand edit mode; outside it (or off
    // the edit trace) a double click is a press.
    const QPoint p = e->position().toPoint();
    if (EditDoubleClick(e->button(), p.x(), p.y()))
        return;
    mousePressEvent(e);
}

void QxDisplay::contextMenuEvent(QContextMenuEvent* e) { OnContextMenu(e->pos().x(), e->pos().y()); }
