#include "app/display/framegeometry.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <cstdint>

namespace {

// The largest extent a frame takes when its area has no size yet.
constexpr int kMaxFrameExtent = 16384;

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
    // In 64 bits: a setup may hold any 32-bit coordinates, whose differences
    // do not fit in 32 bits.
    const std::int64_t areaWidth = std::max(width, 0);
    const std::int64_t areaHeight = std::max(height, 0);
    std::int64_t w = std::int64_t{rect.right} - rect.left;
    std::int64_t h = std::int64_t{rect.bottom} - rect.top;
    if (w <= 0 || h <= 0) {
        w = areaWidth;
        h = areaHeight;
    }
    w = std::min(w, areaWidth);
    h = std::min(h, areaHeight);
    const std::int64_t left = std::clamp<std::int64_t>(rect.left, 0, areaWidth - w);
    const std::int64_t top = std::clamp<std::int64_t>(rect.top, 0, areaHeight - h);
    // Every value now lies within 0 .. the area's size.
    return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(left + w),
            static_cast<std::int32_t>(top + h)};
}

void QxRestoreFrameRect(QWidget* view, const QxRect& rect)
{
    QMdiSubWindow* frame = FrameOf(view);
    // A rectangle without area was saved from a frame that was never shown
    // normally: the frame stays as it is rather than shrink to nothing.
    if (!frame || rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    // Without an area that has a size (not laid out yet) the rectangle is
    // held to what a screen can show.
    QSize bounds(kMaxFrameExtent, kMaxFrameExtent);
    if (QMdiArea* area = frame->mdiArea()) {
        const QSize viewport = area->viewport()->size();
        if (viewport.width() > 0 && viewport.height() > 0)
            bounds = viewport;
    }
    const QxRect r = QxClampFrameRect(rect, bounds.width(), bounds.height());
    frame->showNormal();
    if (r.right > r.left && r.bottom > r.top)
        frame->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    frame->update();
}

void QxClampFramesIntoArea(QMdiArea* area)
{
    if (!area)
        return;
    const QSize viewport = area->viewport()->size();
    if (viewport.width() <= 0 || viewport.height() <= 0)
        return;
    for (QMdiSubWindow* frame : area->subWindowList()) {
        if (frame->isHidden() || frame->isMaximized() || frame->isMinimized())
            continue;
        const QRect g = frame->geometry();
        const QxRect r = QxClampFrameRect({g.left(), g.top(), g.left() + g.width(), g.top() + g.height()},
                                          viewport.width(), viewport.height());
        const QRect inside(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (inside != g)
            frame->setGeometry(inside);
    }
}
