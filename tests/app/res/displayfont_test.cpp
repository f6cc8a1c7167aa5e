/*
 * Checks the display font by drawing the same words in it and in DejaVu Sans and comparing the
 * images pixel by pixel, then checks that it can be registered again and that its licence text is
 * a readable resource. The drawing and registration tests first call app(), which builds the one
 * QGuiApplication and leaves it in place. The last test expects no application object, so it holds
 * only in a process where app() has not run.
 */
#include "app/res/displayfont.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_home.h"

namespace {

QGuiApplication& app()
{
    // QGuiApplication keeps a reference to argc and goes on using argv, so all three must live as
    // long as the object does.
    static int argc = 1;
    static char name[] = "displayfont_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* a = [] {
        // Font caches and the runtime folder stay inside the test's home.
        const auto cache = qxtest::home() / "cache";
        const auto runtime = qxtest::home() / "runtime";
        std::filesystem::create_directories(cache);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        // Both variables must be set before the constructor runs, because the start-up of the
        // application and its fonts reads them. The final 1 replaces a value that is already set.
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        return new QGuiApplication(argc, argv);
    }();
    return *a;
}

// The reference face, added from the file the display font is made from.
QString dejaVuSans()
{
    static const QString family = [] {
        // A font that cannot be added gives id -1, for which the family list is empty. The caller
        // then sees an empty name.
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(QX_DEJAVU_SANS_PATH));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

QFont exactFont(const QString& family, int pixels)
{
    QFont f(family);
    f.setPixelSize(pixels);
    // Without merging, a missing sign is not borrowed from another font. Without antialiasing and
    // hinting, both faces give plain outlines that can be compared exactly.
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::NoAntialias));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QImage draw(const QString& family, const QString& text, int pixels)
{
    // At 40 pixels the image is 80 by 80 and the baseline starts at (10, 60). Text running past
    // the right edge is cut.
    QImage image(pixels * 2, pixels * 2, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(exactFont(family, pixels));
    p.setPen(Qt::black);
    p.drawText(QPoint(pixels / 4, pixels * 3 / 2), text);
    p.end();
    return image;
}

bool hasInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return true;
    return false;
}

TEST(DisplayFont, DrawsMicroAndPlusMinusAtLessAndGreater)
{
    app();
    QString error;
    const QString family = qxres::addDisplayFont(&error);
    ASSERT_EQ(family, QStringLiteral("QxArial")) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    ASSERT_FALSE(dejaVuSans().isEmpty());
    // QFontInfo tells which font was really matched, so a silent substitute shows up here.
    EXPECT_EQ(QFontInfo(exactFont(family, 30)).family(), family);

    struct Case {
        QString displayText;    // drawn in QxArial
        QString referenceText;  // drawn in DejaVu Sans
    };
    const Case cases[] = {
        {QStringLiteral("<"), QString(QChar(0x00B5))},
        {QStringLiteral(">"), QString(QChar(0x00B1))},
        {QStringLiteral("5 <s >2 V"), QStringLiteral("5 \u00B5s \u00B12 V")},
        {QStringLiteral("Abc 0.5"), QStringLiteral("Abc 0.5")},  // every other character stays
    };
    for (int pixels : {13, 15, 40}) {
        for (const Case& c : cases) {
            const QImage shown = draw(family, c.displayText, pixels);
            // Two blank images would compare equal, so there must be ink first.
            ASSERT_TRUE(hasInk(shown));
            EXPECT_EQ(shown, draw(dejaVuSans(), c.referenceText, pixels))
                << c.displayText.toStdString() << " at " << pixels << " pixels";
        }
        // A genuine "<" in the source face is still its own sign.
        EXPECT_NE(draw(dejaVuSans(), QStringLiteral("<"), pixels), draw(family, QStringLiteral("<"), pixels));
    }
}

TEST(DisplayFont, AddedAgainAfterTheFontsWereDropped)
{
    app();
    EXPECT_EQ(qxres::addDisplayFont(), QStringLiteral("QxArial"));
    EXPECT_EQ(qxres::addDisplayFont(), QStringLiteral("QxArial"));
    QFontDatabase::removeAllApplicationFonts();
    EXPECT_FALSE(QFontDatabase::families().contains(QStringLiteral("QxArial")));
    EXPECT_EQ(qxres::addDisplayFont(), QStringLiteral("QxArial"));
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("QxArial")));
}

TEST(DisplayFont, LicenceKeptBesideIt)
{
    QFile licence(QString::fromLatin1(qxres::kDisplayFontLicenceResource));
    ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
    const QByteArray text = licence.readAll();
    EXPECT_TRUE(text.contains("QxArial is a modified version"));
    EXPECT_TRUE(text.contains("Bitstream Vera is a trademark of Bitstream, Inc."));
    // The phrase runs over a line break in the licence, so wrapping that text differently fails
    // here.
    EXPECT_TRUE(text.contains("only if the fonts\n are renamed"));
}

TEST(DisplayFont, NeedsTheApplicationObject)
{
    // No application object in this process.
    QString error;
    EXPECT_TRUE(qxres::addDisplayFont(&error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
