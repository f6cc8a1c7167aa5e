#pragma once
// Drawing helpers: colours stored as 0x00BBGGRR (setups and buffers keep
// them that way), cosmetic one-pixel pens, and lines drawn with the pixel
// rules the program's pictures rely on (no antialiasing, the last point of a
// line is not painted, right and bottom edges exclusive).
#include <QColor>
#include <QPen>
#include <QPoint>
#include <cstdint>

class QPainter;

namespace qx {

// 0x00BBGGRR <-> QColor. An OLE colour with the high byte 0x80 names a
// system colour by its index in the low byte: translateOleColor resolves it.
QColor colorFromOle(std::uint32_t ole);
std::uint32_t oleFromColor(const QColor& c);
bool isSystemOleColor(std::uint32_t ole);

// System colour indexes used by the program.
enum SysColor : int {
    SysColorWindow = 5,
    SysColorWindowText = 8,
    SysColorHighlight = 13,
    SysColorHighlightText = 14,
    SysColorButtonFace = 15,
    SysColorButtonShadow = 16,
    SysColorButtonHighlight = 20,
    SysColor3DDarkShadow = 21,
    SysColor3DLight = 22,
};

// The colour of a system colour index: from the application palette when a
// QGuiApplication exists, else the classic fixed defaults.
QColor systemColor(int index);

// Resolves system colours; plain colours convert as colorFromOle.
QColor translateOleColor(std::uint32_t ole);

// Pen styles with fixed dash patterns (so dashes look the same on every
// device): 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 none.
enum class PenStyle : int { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Null = 5 };

// A cosmetic pen one device pixel wide whose lines leave out their last
// point (flat caps).
QPen cosmeticPen(const QColor& c, PenStyle style = PenStyle::Solid);
inline QPen cosmeticPen(std::uint32_t ole, PenStyle style = PenStyle::Solid)
{
    return cosmeticPen(translateOleColor(ole), style);
}

// Puts a painter into the state every picture is drawn in: no
// antialiasing, no smooth pixmap transform.
void prepareAliased(QPainter& p);

// Strokes a polyline of n points with the painter's pen; the last point is
// not painted and fewer than two points draw nothing.
void drawPolyline(QPainter& p, const QPoint* pts, int n);

// The borders of a three-dimensional frame: an outer and an inner ring of
// one pixel each, raised or sunken, drawn on the chosen sides of `r` (right
// and bottom edges exclusive) in the system's edge colours. Raised: light
// at the top and left, dark at the bottom and right; sunken the other way.
enum EdgeBorder : unsigned {
    BDR_RAISEDOUTER = 0x1,
    BDR_SUNKENOUTER = 0x2,
    BDR_RAISEDINNER = 0x4,
    BDR_SUNKENINNER = 0x8,
    EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER,
    EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
};
enum EdgeSides : unsigned { BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_RECT = 0xF };
void drawEdge(QPainter& p, const QRect& r, unsigned edge, unsigned sides);

// drawPolyline's pixels written straight into the image a raster painter
// paints on, when the painter draws a solid one-pixel cosmetic pen with flat
// caps, opaque, aliased, unclipped and untransformed, onto an RGB32 image and
// the polyline lies inside the image and is open; false (nothing drawn)
// otherwise. Far cheaper than the painter for long steep lines.
bool drawThinPolyline(QPainter& p, const QPoint* pts, int n);

// Strokes n/2 separate segments from consecutive point pairs; each leaves
// out its last point.
void drawSegments(QPainter& p, const QPoint* pts, int n);

}  // namespace qx
