// Polylines of a one-pixel pen written straight into an image's pixels,
// exactly as the raster painter's one-pixel stroker places them: lines are
// walked along their major axis in 16.16 fixed point from the end nearer the
// origin, each leaves out its far end, a reversal of direction at a joint
// paints the joint, a pixel the previous line already painted is not
// painted again and one missing between two lines is put in. The painter
// spends most of a long steep line on one call per pixel; this walk writes
// the pixel, which is what makes a screen of minimum/maximum columns cheap.
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/gfx/gfx.h"

namespace qx {
namespace {

enum Direction : int {
    NoDirection = 0,
    TopToBottom = 0x1,
    BottomToTop = 0x2,
    LeftToRight = 0x4,
    RightToLeft = 0x8,
    VerticalMask = 0x3,
    HorizontalMask = 0xC,
};
enum Cap : int { CapBegin = 0x1, CapEnd = 0x2 };

// a / b in 16.16 fixed point, truncated towards zero.
int fixedDiv(int a, int b) { return static_cast<int>(static_cast<long long>(a) * 65536 / b); }

// Half a pixel more at a capped end (26.6 coordinates along the major axis,
// 16.16 along the minor one).
void capAdjust(int caps, int& major1, int& major2, int& minor, int minorStep)
{
    if (caps & CapBegin) {
        major1 -= 32;
        minor -= minorStep >> 1;
    }
    if (caps & CapEnd)
        major2 += 32;
}

class ThinStroke {
public:
    ThinStroke(std::uint32_t* bits, qsizetype stride, int width, int height, std::uint32_t colour)
        : m_bits(bits), m_stride(stride), m_width(width), m_height(height), m_colour(colour)
    {}

    // One line of a polyline, from (x1, y1) to (x2, y2) in pixels.
    void Line(int x1, int y1, int x2, int y2)
    {
        x1 *= 64;
        y1 *= 64;
        x2 *= 64;
        y2 *= 64;
        if (std::abs(x2 - x1) < std::abs(y2 - y1))
            Walk<true>(x1, y1, x2, y2);
        else if (x1 != x2)
            Walk<false>(y1, x1, y2, x2);
    }

private:
    // Walks a line along its major axis (y when `vertical`); `minor1` and
    // `major1` are the first point's coordinates across and along it.
    template <bool vertical>
    void Walk(int minor1, int major1, int minor2, int major2)
    {
        int caps = 0;  // flat: no caps but at a reversal
        int dir = vertical ? TopToBottom : LeftToRight;
        const int mask = vertical ? VerticalMask : HorizontalMask;
        bool swapped = false;
        if (major1 > major2) {
            swapped = true;
            std::swap(major1, major2);
            std::swap(minor1, minor2);
            dir = vertical ? BottomToTop : RightToLeft;
        }
        const int step = fixedDiv(minor2 - minor1, major2 - major1);
        int minor = minor1 * (1 << 10);
        if ((m_lastDir ^ mask) == dir)
            caps |= swapped ? CapEnd : CapBegin;
        capAdjust(caps, major1, major2, minor, step);
        int at = (major1 + 32) >> 6;
        int end = (major2 + 32) >> 6;
        const int round = step > 0 ? 32 : 0;
        const int lastMajor = vertical ? m_lastY : m_lastX;
        if ((caps & CapBegin) && lastMajor == at + 1)
            ++at;
        if (at == end)
            return;  // nothing painted: the last pixel stays
        minor += ((at * (1 << 6)) + round - major1) * step >> 6;
        // The first and the last pixel, across and along the major axis.
        int firstMinor = minor >> 16, firstMajor = at;
        int lastMinorOut = (minor + (end - at - 1) * step) >> 16;
        int lastMajorOut = end - 1;
        if (swapped) {
            std::swap(firstMinor, lastMinorOut);
            std::swap(firstMajor, lastMajorOut);
        }
        const int firstX = vertical ? firstMinor : firstMajor;
        const int firstY = vertical ? firstMajor : firstMinor;
        const bool axisAligned = std::abs(step) < (1 << 14);
        if (m_lastX > INT_MIN) {
            const int lastAcross = vertical ? m_lastX : m_lastY;
            const int lastAlong = vertical ? m_lastY : m_lastX;
            if (firstX == m_lastX && firstY == m_lastY) {
                // The previous line painted it.
                if (swapped) {
                    --end;
                } else {
                    ++at;
                    minor += step;
                }
            } else if (m_lastDir != dir &&
                       (((axisAligned && m_lastAxisAligned) && m_lastX != firstX && m_lastY != firstY) ||
                        std::abs(m_lastX - firstX) > 1 || std::abs(m_lastY - firstY) > 1)) {
                // A pixel missing between the two lines.
                if (swapped) {
                    ++end;
                } else {
                    --at;
                    minor -= step;
                }
            } else if (m_lastDir == dir && std::abs(lastAcross - firstMinor) <= 1 &&
                       std::abs(lastAlong - firstMajor) > 1) {
                minor += step >> 1;
                if (swapped)
                    lastMinorOut = minor >> 16;
                else
                    lastMinorOut = (minor + (end - at - 1) * step) >> 16;
            }
        }
        m_lastDir = dir;
        m_lastAxisAligned = axisAligned;
        do {
            if (vertical)
                Plot(minor >> 16, at);
            else
                Plot(at, minor >> 16);
            minor += step;
        } while (++at < end);
        m_lastX = vertical ? lastMinorOut : lastMajorOut;
        m_lastY = vertical ? lastMajorOut : lastMinorOut;
    }

    void Plot(int x, int y)
    {
        if (static_cast<unsigned>(x) < static_cast<unsigned>(m_width) &&
            static_cast<unsigned>(y) < static_cast<unsigned>(m_height))
            m_bits[static_cast<qsizetype>(y) * m_stride + x] = m_colour;
    }

    std::uint32_t* m_bits;
    qsizetype m_stride;
    int m_width;
    int m_height;
    std::uint32_t m_colour;
    int m_lastX = INT_MIN;
    int m_lastY = INT_MIN;
    int m_lastDir = NoDirection;
    bool m_lastAxisAligned = false;
};

}  // namespace

bool drawThinPolyline(QPainter& p, const QPoint* pts, int n)
{
    // A closed path is joined at its start: left to the painter.
    if (!pts || n < 2 || pts[0] == pts[n - 1])
        return false;
    QPaintEngine* engine = p.paintEngine();
    QPaintDevice* device = p.device();
    if (!engine || engine->type() != QPaintEngine::Raster || !device || device->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(device);
    if ((image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied) ||
        image->devicePixelRatio() != 1.0 || image->width() > 16384 || image->height() > 16384)
        return false;
    if (p.testRenderHint(QPainter::Antialiasing) || p.hasClipping() || !p.deviceTransform().isIdentity() ||
        p.opacity() != 1.0)
        return false;
    const QPen& pen = p.pen();
    if (pen.style() != Qt::SolidLine || pen.capStyle() != Qt::FlatCap || !pen.isCosmetic() || pen.widthF() > 1.0 ||
        pen.brush().style() != Qt::SolidPattern)
        return false;
    const QRgb colour = pen.color().rgba();
    if (qAlpha(colour) != 255)
        return false;
    const QPainter::CompositionMode mode = p.compositionMode();
    if (mode != QPainter::CompositionMode_SourceOver && mode != QPainter::CompositionMode_Source)
        return false;
    const int w = image->width();
    const int h = image->height();
    for (int i = 0; i < n; ++i) {
        if (pts[i].x() < 0 || pts[i].x() >= w || pts[i].y() < 0 || pts[i].y() >= h)
            return false;  // the painter clips it
    }
    // The painter made the image its own when it began: writing through the
    // constant pixels detaches nothing.
    auto* bits = const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(image->constBits()));
    ThinStroke stroke(bits, image->bytesPerLine() / 4, w, h, colour);
    for (int i = 0; i + 1 < n; ++i)
        stroke.Line(pts[i].x(), pts[i].y(), pts[i + 1].x(), pts[i + 1].y());
    return true;
}

}  // namespace qx
