// Colours stored as 0x00BBGGRR, system colours, and the line pixel rules.
#include "platform/gfx/gfx.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>
#include <random>
#include <string>
#include <vector>

TEST(Gfx, OleColoursKeepTheirByteOrder)
{
    // The OLE value has red in its lowest byte, QRgb has blue there and opaque alpha on top.
    // 0x00FF8000 is blue FF, green 80, red 00 and so becomes 0xFF0080FF.
    struct Case {
        std::uint32_t ole;
        QRgb rgb;
    } cases[] = {{0x0000FFFF, 0xFFFFFF00},
                 {0x00FF8000, 0xFF0080FF},
                 {0x000000FF, 0xFFFF0000},
                 {0x00C0C0C0, 0xFFC0C0C0},
                 {0x00000000, 0xFF000000}};
    for (const Case& c : cases) {
        EXPECT_EQ(qx::colorFromOle(c.ole).rgb(), c.rgb) << std::hex << c.ole;
        EXPECT_EQ(qx::oleFromColor(qx::colorFromOle(c.ole)), c.ole);
        // A value without the system colour marker passes through as a plain colour.
        EXPECT_EQ(qx::translateOleColor(c.ole).rgb(), c.rgb);
    }
    // System colours (high byte 0x80) resolve by index; without an
    // application object the classic defaults answer.
    EXPECT_TRUE(qx::isSystemOleColor(0x8000000E));
    EXPECT_EQ(qx::translateOleColor(0x80000000u | qx::SysColorHighlightText).rgb(), 0xFFFFFFFFu);
    EXPECT_EQ(qx::translateOleColor(0x80000000u | qx::SysColorWindowText).rgb(), 0xFF000000u);
    EXPECT_EQ(qx::translateOleColor(0x800000FFu).rgb(), 0xFF000000u);  // unknown index
}

TEST(Gfx, LinesLeaveOutTheirLastPoint)
{
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&img);
        qx::prepareAliased(p);
        p.setPen(qx::cosmeticPen(0x00000000u));
        const QPoint line[] = {{1, 1}, {5, 1}, {5, 6}};
        qx::drawPolyline(p, line, 3);
        // The count passed below is in points, taken in pairs. This segment paints (8,2) and (8,3)
        // and leaves out (8,4).
        const QPoint seg[] = {{8, 2}, {8, 4}};
        qx::drawSegments(p, seg, 2);
        const QPoint single[] = {{0, 9}};
        qx::drawPolyline(p, single, 1);  // one point draws nothing
    }
    auto black = [&](int x, int y) { return img.pixel(x, y) == 0xFF000000u; };
    EXPECT_TRUE(black(1, 1));
    EXPECT_TRUE(black(5, 1));  // the joint is painted
    EXPECT_TRUE(black(5, 5));
    EXPECT_FALSE(black(5, 6));  // the last point is not
    EXPECT_TRUE(black(8, 3));
    EXPECT_FALSE(black(8, 4));
    EXPECT_FALSE(black(0, 9));
    // The horizontal leg must not run on past the joint at x = 5.
    EXPECT_FALSE(black(6, 1));

    // Width 0 with the cosmetic flag keeps the line one device pixel wide under any transform.
    // 0x00FF0000 is blue in OLE order.
    const QPen pen = qx::cosmeticPen(0x00FF0000u, qx::PenStyle::Dash);
    EXPECT_TRUE(pen.isCosmetic());
    EXPECT_EQ(pen.width(), 0);
    EXPECT_EQ(pen.color().rgb(), 0xFF0000FFu);
    EXPECT_EQ(qx::cosmeticPen(0u, qx::PenStyle::Null).style(), Qt::NoPen);
}

namespace {

// The same polyline drawn by the painter and written by drawThinPolyline onto
// two images alike; false when the fast path refused it.
bool ThinMatchesPainter(const std::vector<QPoint>& pts, QSize size, QImage::Format format, std::string& where)
{
    // Both images start from the same background, so a missing pixel and a stray one both show up
    // as a difference.
    QImage painted(size, format), written(size, format);
    painted.fill(0xFF102030u);
    written.fill(0xFF102030u);
    const QPen pen = qx::cosmeticPen(0x0000FFFFu);
    {
        QPainter p(&painted);
        qx::prepareAliased(p);
        p.setPen(pen);
        // The reference is Qt's own drawPolyline, which includes the end point, and not
        // qx::drawPolyline, which leaves it out.
        p.drawPolyline(pts.data(), static_cast<int>(pts.size()));
    }
    bool drawn = false;
    {
        QPainter p(&written);
        qx::prepareAliased(p);
        p.setPen(pen);
        drawn = qx::drawThinPolyline(p, pts.data(), static_cast<int>(pts.size()));
    }
    // After a refusal the string is left as it was, and there is nothing to compare.
    if (!drawn)
        return false;
    where.clear();
    if (painted == written)
        return true;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (painted.pixel(x, y) != written.pixel(x, y)) {
                where = "first difference at (" + std::to_string(x) + "," + std::to_string(y) + ")";
                // A mismatch also returns true, because the result only says that the fast path
                // drew. Callers must check the string as well, which is empty when no differing
                // pixel was found.
                return true;
            }
    return true;
}

// Lists the points for the failure message, so that a failing random polyline can be rebuilt by
// hand.
std::string Describe(const std::vector<QPoint>& pts)
{
    std::string s;
    for (const QPoint& p : pts)
        s += " (" + std::to_string(p.x()) + "," + std::to_string(p.y()) + ")";
    return s;
}

}  // namespace

TEST(Gfx, ThinPolylinesPaintExactlyWhatThePainterPaints)
{
    // The fixed seed makes each run draw the same random sequence, so a failure can be repeated.
    std::mt19937 rng(7);
    // Gives 0 to n - 1. n must be positive, as it is the divisor.
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    struct Kind {
        const char* name;
        QSize size;
        QImage::Format format;
        int trials;
    } kinds[] = {
        {"any lines", {48, 40}, QImage::Format_RGB32, 2000},
        {"minimum/maximum columns", {48, 40}, QImage::Format_RGB32, 2000},
        {"long steep columns", {1000, 600}, QImage::Format_ARGB32_Premultiplied, 20},
    };
    for (const Kind& kind : kinds) {
        const int w = kind.size.width(), h = kind.size.height();
        for (int trial = 0; trial < kind.trials; ++trial) {
            std::vector<QPoint> pts;
            // The first letter of the name picks the generator: 'a' for free points, 'l' for
            // columns over the full width, anything else for a few columns. Renaming a kind can
            // therefore change what it tests.
            if (kind.name[0] == 'a') {
                const int n = 2 + below(10);
                for (int i = 0; i < n; ++i)
                    pts.emplace_back(below(w), below(h));
                // drawThinPolyline refuses closed lines, which the next test covers, so such a
                // trial is skipped.
                if (pts.front() == pts.back())
                    continue;
            } else {
                // What the pair builder gives: per column its two extremes
                // (a flat column one pixel high), columns side by side.
                const int span = 1 + below(h);
                // Keeps base + span - 1 inside the image. With h = 40 and span = 30, base is 0 to
                // 10 and the lowest row reached is 39.
                const int base = below(h - span + 1);
                const int x0 = below(3);
                // The full-width kind asks for w columns from x0 on, and the loop bound cuts off
                // those past the right edge.
                const int columns = kind.name[0] == 'l' ? w : 1 + below(12);
                for (int x = x0; x < std::min(w, x0 + columns); ++x) {
                    const int a = base + below(span);
                    // About a quarter of the columns are made flat on purpose, and others come out
                    // flat by chance. The second point then moves one row down, or up from the
                    // bottom row: with h = 40, a = 39 gives b = 38. The two points of a column
                    // thus always differ, and even a single column is not a closed line.
                    int b = below(4) == 0 ? a : base + below(span);
                    if (b == a)
                        b = a + 1 < h ? a + 1 : a - 1;
                    pts.emplace_back(x, a);
                    pts.emplace_back(x, b);
                }
            }
            std::string where;
            ASSERT_TRUE(ThinMatchesPainter(pts, kind.size, kind.format, where)) << kind.name << Describe(pts);
            // Being drawn is not enough, the empty string is what shows that the pixels agree.
            ASSERT_EQ(where, "") << kind.name << Describe(pts);
        }
    }
}

TEST(Gfx, ThinPolylinesAreLeftToThePainterWhereItWouldDrawOtherwise)
{
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::black);
    const std::vector<QPoint> open = {{2, 2}, {10, 15}, {12, 3}};
    const std::vector<QPoint> closed = {{2, 2}, {10, 15}, {2, 2}};
    const std::vector<QPoint> outside = {{2, 2}, {10, 25}};
    // Each case spoils one condition of the fast path. The change runs after the common set-up, so
    // it overrides the pen and hints set there.
    struct Case {
        const char* name;
        std::function<void(QPainter&)> set;
        const std::vector<QPoint>* pts;
    } cases[] = {
        {"closed", [](QPainter&) {}, &closed},
        {"outside the image", [](QPainter&) {}, &outside},
        {"antialiased", [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing); }, &open},
        {"dashed", [](QPainter& p) { p.setPen(qx::cosmeticPen(0x00FFFFFFu, qx::PenStyle::Dash)); }, &open},
        {"wide", [](QPainter& p) { p.setPen(QPen(Qt::white, 2)); }, &open},
        {"translucent", [](QPainter& p) { p.setPen(qx::cosmeticPen(QColor(255, 255, 255, 128))); }, &open},
        {"clipped", [](QPainter& p) { p.setClipRect(0, 0, 10, 10); }, &open},
        {"moved", [](QPainter& p) { p.translate(1, 0); }, &open},
        {"inverting", [](QPainter& p) { p.setCompositionMode(QPainter::RasterOp_NotDestination); }, &open},
    };
    for (const Case& c : cases) {
        // A new painter for each case keeps a clip, transform or composition mode from leaking
        // into the next one.
        QPainter p(&img);
        qx::prepareAliased(p);
        p.setPen(qx::cosmeticPen(0x00FFFFFFu));
        c.set(p);
        EXPECT_FALSE(qx::drawThinPolyline(p, c.pts->data(), static_cast<int>(c.pts->size()))) << c.name;
    }
    // The pens are white or half white on a black image, so even a partial write before a refusal
    // would show.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(img.pixel(x, y), 0xFF000000u) << x << "," << y;  // nothing was written
    QImage widget(20, 20, QImage::Format_RGB16);                       // not a 32-bit image
    QPainter p(&widget);
    p.setPen(qx::cosmeticPen(0x00FFFFFFu));
    EXPECT_FALSE(qx::drawThinPolyline(p, open.data(), 3));
}
