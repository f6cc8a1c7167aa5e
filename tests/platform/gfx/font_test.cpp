// Logical fonts and text alignment.
#include "platform/gfx/font.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace {

// Builds the one application object on the first call and hands the same one to later callers.
// QFontDatabase and QFontMetrics need it to exist. argc and argv are static because Qt keeps
// references to them for as long as the application lives.
QGuiApplication& guiApp()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

TEST(LogicalFont, PositiveHeightIsTheCellHeight)
{
    guiApp();
    // Stops the test if the family is missing, since Qt would quietly substitute another font and
    // the pixel numbers below would not hold.
    ASSERT_TRUE(QFontDatabase::families().contains("DejaVu Sans"));
    // DejaVu Sans: 2048 units per em, ascent 1901 + descent 483 = 2384, so a
    // cell of 15 pixels is an em of 15 x 2048 / 2384 = 12.9 -> 13 pixels.
    const QFont f = qx::fontFromLogFont({"DejaVu Sans", 15, 700, false, true});
    EXPECT_EQ(f.pixelSize(), 13);
    EXPECT_EQ(QFontMetrics(f).height(), 15);
    EXPECT_EQ(f.weight(), QFont::Bold);
    EXPECT_TRUE(f.underline());
    EXPECT_FALSE(f.italic());

    // A negative height is the character height itself.
    const QFont g = qx::fontFromLogFont({"DejaVu Sans", -15, 400, true, false});
    EXPECT_EQ(g.pixelSize(), 15);
    EXPECT_EQ(g.weight(), QFont::Normal);
    EXPECT_TRUE(g.italic());

    // The way back reports the character height, so -15 returns as -15 and not as a cell height.
    const qx::LogFont back = qx::logFontFromFont(g);
    EXPECT_EQ(back.height, -15);
    EXPECT_EQ(back.weight, 400);
    EXPECT_EQ(back.face, "DejaVu Sans");
}

TEST(TextAlignment, DrawTextFlagsMapToQtFlags)
{
    EXPECT_EQ(qx::qtTextFlags(qx::DT_LEFT | qx::DT_TOP | qx::DT_NOPREFIX), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(qx::qtTextFlags(qx::DT_CENTER | qx::DT_VCENTER | qx::DT_SINGLELINE | qx::DT_NOPREFIX),
              Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine);
    // Without DT_NOPREFIX an ampersand marks a mnemonic, hence the extra TextShowMnemonic here.
    EXPECT_EQ(qx::qtTextFlags(qx::DT_RIGHT | qx::DT_BOTTOM | qx::DT_WORDBREAK),
              Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap | Qt::TextShowMnemonic);
}

TEST(TextAlignment, ReferencePointOfTextOutput)
{
    guiApp();
    const QFontMetrics fm(qx::fontFromLogFont({"DejaVu Sans", -12, 400, false, false}));
    const QString text = "12.5 mV";
    const int w = fm.horizontalAdvance(text);
    // Each origin is the left end of the baseline. With y = 50, TA_TOP puts it one ascent lower,
    // TA_BOTTOM one descent higher and TA_BASELINE at 50 itself.
    struct Case {
        std::uint32_t ta;
        QPoint origin;
    } cases[] = {
        {qx::TA_LEFT | qx::TA_TOP, {100, 50 + fm.ascent()}},
        {qx::TA_RIGHT | qx::TA_TOP, {100 - w, 50 + fm.ascent()}},
        {qx::TA_CENTER | qx::TA_BASELINE, {100 - w / 2, 50}},
        {qx::TA_LEFT | qx::TA_BOTTOM, {100, 50 - fm.descent()}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qx::textOrigin(fm, text, 100, 50, c.ta), c.origin) << c.ta;

    // Drawn right/bottom-aligned, the ink stays left of and above the point.
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setFont(qx::fontFromLogFont({"DejaVu Sans", -12, 400, false, false}));
        p.setPen(Qt::black);
        qx::drawTextAt(p, 150, 60, text, qx::TA_RIGHT | qx::TA_BOTTOM);
    }
    // Both stay at -1 if no dark pixel is found. The lower bound on right then fails, so an empty
    // image cannot pass.
    int right = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                right = std::max(right, x), bottom = std::max(bottom, y);
    EXPECT_GT(right, 140);
    EXPECT_LT(right, 151);
    EXPECT_LT(bottom, 60);
}

}  // namespace
