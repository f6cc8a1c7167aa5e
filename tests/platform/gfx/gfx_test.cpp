// Colours stored as 0x00BBGGRR, system colours, and the line pixel rules.
#include "platform/gfx/gfx.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

TEST(Gfx, OleColoursKeepTheirByteOrder)
{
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
        QPainter p(&img);
        qx::prepareAliased(p);
        p.setPen(qx::cosmeticPen(0x00000000u));
        const QPoint line[] = {{1, 1}, {5, 1}, {5, 6}};
        qx::drawPolyline(p, line, 3);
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
    EXPECT_FALSE(black(6, 1));

    const QPen pen = qx::cosmeticPen(0x00FF0000u, qx::PenStyle::Dash);
    EXPECT_TRUE(pen.isCosmetic());
    EXPECT_EQ(pen.width(), 0);
    EXPECT_EQ(pen.color().rgb(), 0xFF0000FFu);
    EXPECT_EQ(qx::cosmeticPen(0u, qx::PenStyle::Null).style(), Qt::NoPen);
}
