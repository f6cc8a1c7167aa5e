/*
 * Converts stored colours to QColor, builds cosmetic pens and draws polylines, segments and
 * three-dimensional edges through a QPainter. A stored colour reaches a pen by way of
 * translateOleColor, which either unpacks its three bytes or asks systemColor for an indexed one;
 * drawEdge takes its four colours from systemColor too. Nothing is cached, so a changed
 * application palette shows at the next call. The drawing functions leave the painter's render
 * hints alone: prepareAliased has to run on the painter first.
 */
#include "platform/gfx/gfx.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QVector>

namespace qx {

QColor colorFromOle(std::uint32_t ole)
{
    // Red is the lowest byte: 0x00C8D0D4 gives red 212, green 208, blue 200. The high byte is
    // ignored.
    return QColor(int(ole & 0xFF), int((ole >> 8) & 0xFF), int((ole >> 16) & 0xFF));
}

std::uint32_t oleFromColor(const QColor& c)
{
    // Alpha is dropped, so a translucent colour comes back opaque.
    const QRgb rgb = c.rgb();
    return std::uint32_t(qRed(rgb)) | (std::uint32_t(qGreen(rgb)) << 8) | (std::uint32_t(qBlue(rgb)) << 16);
}

// The whole high byte must be 0x80; with any other value there the colour counts as plain.
bool isSystemOleColor(std::uint32_t ole) { return (ole & 0xFF000000u) == 0x80000000u; }

namespace {
// Classic defaults of the system colours, 0x00BBGGRR, by index.
constexpr std::uint32_t kClassicSysColors[] = {
    0x00C8D0D4,  // 0 scroll bar
    0x00A56E3A,  // 1 background
    0x006A240A,  // 2 active caption
    0x00808080,  // 3 inactive caption
    0x00C8D0D4,  // 4 menu
    0x00FFFFFF,  // 5 window
    0x00000000,  // 6 window frame
    0x00000000,  // 7 menu text
    0x00000000,  // 8 window text
    0x00FFFFFF,  // 9 caption text
    0x00C8D0D4,  // 10 active border
    0x00C8D0D4,  // 11 inactive border
    0x00808080,  // 12 application workspace
    0x006A240A,  // 13 highlight
    0x00FFFFFF,  // 14 highlight text
    0x00C8D0D4,  // 15 button face
    0x00808080,  // 16 button shadow
    0x00808080,  // 17 grey text
    0x00000000,  // 18 button text
    0x00C8D0D4,  // 19 inactive caption text
    0x00FFFFFF,  // 20 button highlight
    0x00404040,  // 21 3D dark shadow
    0x00C8D0D4,  // 22 3D light
    0x00000000,  // 23 info text
    0x00E1FFFF,  // 24 info background
};
}  // namespace

QColor systemColor(int index)
{
    // The palette belongs to QGuiApplication; the cast yields null without an application object
    // or with a plain QCoreApplication, and the table serves instead.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QPalette pal = QGuiApplication::palette();
        switch (index) {
            case SysColorWindow:
                return pal.color(QPalette::Base);
            case SysColorWindowText:
                return pal.color(QPalette::Text);
            case SysColorHighlight:
                return pal.color(QPalette::Highlight);
            case SysColorHighlightText:
                return pal.color(QPalette::HighlightedText);
            case SysColorButtonFace:
                return pal.color(QPalette::Button);
            case SysColorButtonShadow:
                return pal.color(QPalette::Dark);
            case SysColorButtonHighlight:
                return pal.color(QPalette::Light);
            case SysColor3DDarkShadow:
                return pal.color(QPalette::Shadow);
            case SysColor3DLight:
                return pal.color(QPalette::Midlight);
            default:
                break;
        }
    }
    // Also reached with a GUI application for indexes the switch does not map, such as 4 (menu).
    // The table ends at 24; anything outside it is black.
    if (index >= 0 && index < int(std::size(kClassicSysColors)))
        return colorFromOle(kClassicSysColors[index]);
    return QColor(Qt::black);
}

QColor translateOleColor(std::uint32_t ole)
{
    // 0x8000000F is index 15, the button face. The low byte can reach 255, and systemColor handles
    // those beyond its table.
    if (isSystemOleColor(ole))
        return systemColor(int(ole & 0xFF));
    return colorFromOle(ole & 0x00FFFFFFu);
}

QPen cosmeticPen(const QColor& c, PenStyle style)
{
    // Width 0 already means one device pixel in Qt at every scale. Dash lengths below count in pen
    // widths, hence in pixels, and setDashPattern also switches the style to a custom dash. Dash,
    // dash-dot and dash-dot-dot each repeat after 24 pixels, dot after 6.
    QPen pen(c, 0);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    switch (style) {
        case PenStyle::Solid:
            pen.setStyle(Qt::SolidLine);
            break;
        case PenStyle::Null:
            pen.setStyle(Qt::NoPen);
            break;
        case PenStyle::Dash:
            pen.setDashPattern({18, 6});
            break;
        case PenStyle::Dot:
            pen.setDashPattern({3, 3});
            break;
        case PenStyle::DashDot:
            pen.setDashPattern({9, 6, 3, 6});
            break;
        case PenStyle::DashDotDot:
            pen.setDashPattern({9, 3, 3, 3, 3, 3});
            break;
    }
    return pen;
}

void prepareAliased(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

void drawPolyline(QPainter& p, const QPoint* pts, int n)
{
    if (!pts || n < 2)
        return;
    p.drawPolyline(pts, n);
}

void drawSegments(QPainter& p, const QPoint* pts, int n)
{
    if (!pts || n < 2)
        return;
    // An odd last point has no partner and is ignored: 5 points give 2 segments.
    p.drawLines(pts, n / 2);
}

void drawEdge(QPainter& p, const QRect& r, unsigned edge, unsigned sides)
{
    // One ring: top-left colour, then bottom-right colour (which takes the
    // two corners it shares).
    const auto ring = [&](const QRect& q, const QColor& topLeft, const QColor& bottomRight) {
        // The inner ring of a very small rectangle can shrink to nothing: a width of 1 with left
        // and right sides drawn leaves -1.
        if (q.width() <= 0 || q.height() <= 0)
            return;
        const int l = q.left(), t = q.top(), rr = q.left() + q.width() - 1, b = q.top() + q.height() - 1;
        if (sides & BF_TOP)
            p.fillRect(l, t, rr - l + 1, 1, topLeft);
        if (sides & BF_LEFT)
            p.fillRect(l, t, 1, b - t + 1, topLeft);
        // Must follow the top and left strips, since it paints over the bottom-left corner, as the
        // right strip does over the top-right one.
        if (sides & BF_BOTTOM)
            p.fillRect(l, b, rr - l + 1, 1, bottomRight);
        if (sides & BF_RIGHT)
            p.fillRect(rr, t, 1, b - t + 1, bottomRight);
    };
    const QColor light = systemColor(SysColorButtonHighlight);
    const QColor face = systemColor(SysColor3DLight);
    const QColor shadow = systemColor(SysColorButtonShadow);
    const QColor dark = systemColor(SysColor3DDarkShadow);
    // If both outer bits are set, raised wins; the inner pair below is decided the same way.
    if (edge & BDR_RAISEDOUTER)
        ring(r, face, dark);
    else if (edge & BDR_SUNKENOUTER)
        ring(r, shadow, light);
    // The inner ring lies one pixel inside on the sides that are drawn.
    QRect inner = r;
    // A side that is not drawn keeps its position, so the inner strips next to it run on to the
    // edge of r. For a 10 x 8 rectangle at (0, 0) with all sides, the inner ring covers x 1 to 8
    // and y 1 to 6.
    if (sides & BF_LEFT)
        inner.setLeft(inner.left() + 1);
    if (sides & BF_TOP)
        inner.setTop(inner.top() + 1);
    if (sides & BF_RIGHT)
        inner.setRight(inner.right() - 1);
    if (sides & BF_BOTTOM)
        inner.setBottom(inner.bottom() - 1);
    if (edge & BDR_RAISEDINNER)
        ring(inner, light, shadow);
    else if (edge & BDR_SUNKENINNER)
        ring(inner, dark, face);
}

}  // namespace qx
