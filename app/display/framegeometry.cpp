#include "app/display/framegeometry.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>

namespace {

QMdiSubWindow* FrameOf(const QWidget* view)
{
    for (const QWidget* w = view; w; w = w->parentWidget())
        if (auto* frame = qobject_cast<const QMdiSubWindow*>(w))
            return const_cast<QMdiSubWindow*>(frame);
    return nullptr;
}

}  // namespace

QxRect QxFrameRectOf(const QWidget* view)
{
    const QMdiSubWindow* frame = FrameOf(view);
    if (!frame)
        return {};
    const QRect g = frame->isMaximized() || frame->isMinimized() ? frame->normalGeometry() : frame->geometry();
    return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

QxRect QxClampFrameRect(const QxRect& rect, int width, int height)
{
    int w = rect.right - rect.left;
    int h = rect.bottom - rect.top;
    if (w <= 0 || h <= 0) {
        w = width;
        h = height;
    }
    w = std::min(w, width);
    h = std::min(h, height);
    const int left = std::clamp(rect.left, 0, width - w);
    const int top = std::clamp(rect.top, 0, height - h);
    return {left, top, left + w, top + h};
}

void QxRestoreFrameRect(QWidget* view, const QxRect& rect)
{
    QMdiSubWindow* frame = FrameOf(view);
    // A rectangle without area was saved from a frame that was never shown
    // normally: the frame stays as it is rather than shrink to nothing.
    if (!frame || rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    QxRect r = rect;
    if (QMdiArea* area = frame->mdiArea()) {
        const QSize viewport = area->viewport()->size();
        if (viewport.width() > 0 && viewport.height() > 0)
            r = QxClampFrameRect(rect, viewport.width(), viewport.height());
    }
    frame->showNormal();
    if (r.right > r.left && r.bottom > r.top)
        frame->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    frame->update();
}
