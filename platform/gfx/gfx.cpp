#include "platform/gfx/gfx.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QVector>

namespace qx {

QColor colorFromOle(std::uint32_t ole)
{
    return QColor(int(ole & 0xFF), int((ole >> 8) & 0xFF), int((ole >> 16) & 0xFF));
}

std::uint32_t oleFromColor(const QColor& c)
{
    const QRgb rgb = c.rgb();
    return std::uint32_t(qRed(rgb)) | (std::uint32_t(qGreen(rgb)) << 8) | (std::uint32_t(qBlue(rgb)) << 16);
}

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
            default:
                break;
        }
    }
    if (index >= 0 && index < int(std::size(kClassicSysColors)))
        return colorFromOle(kClassicSysColors[index]);
    return QColor(Qt::black);
}

QColor translateOleColor(std::uint32_t ole)
{
    if (isSystemOleColor(ole))
        return systemColor(int(ole & 0xFF));
    return colorFromOle(ole & 0x00FFFFFFu);
}

QPen cosmeticPen(const QColor& c, PenStyle style)
{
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
    p.drawLines(pts, n / 2);
}

}  // namespace qx
