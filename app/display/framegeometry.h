#pragma once
// Where a view's frame stands, as setups keep it ("WindowRect"): the
// sub-window's geometry in the viewport coordinates of the main window's
// MDI area. On restore the rectangle is clamped into the area, so that a
// frame saved on a larger screen stays reachable.
#include "app/core/settings.h"

class QMdiArea;
class QWidget;

// The rectangle of the frame that holds `view` (all 0 outside a frame).
QxRect QxFrameRectOf(const QWidget* view);
// Shows the frame that holds `view` normally and moves it to `rect`,
// clamped into the MDI area's viewport when that has a size (else into
// 16384 pixels square from the origin); a rectangle without area leaves the
// frame as it is. Any 32-bit coordinates are taken.
void QxRestoreFrameRect(QWidget* view, const QxRect& rect);
// `rect` moved and cut so that it lies inside an area of `width` x `height`
// (a rectangle without area or with negative size gets the area's size).
// Computed in 64 bits: any 32-bit coordinates give a rectangle inside.
QxRect QxClampFrameRect(const QxRect& rect, int width, int height);
// Every frame of `area` shown normally (neither maximised nor minimised)
// moved and cut so that it lies inside the area's viewport, as
// QxClampFrameRect does; nothing while the viewport has no size.
void QxClampFramesIntoArea(QMdiArea* area);
