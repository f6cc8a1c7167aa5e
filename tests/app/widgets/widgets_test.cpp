/*
 * Exercises the logo mark, the path label and the tracking tooltip against real Qt widgets and an
 * in-memory image. Each test first calls guiApp(), since widgets and fonts need a running
 * application object. Drawing is judged by scanning pixels, text by what the label or tooltip
 * holds afterwards. Expected sizes are derived from the font's own metrics, so the tests do not
 * depend on one particular font.
 */
#include "app/core/helpers.h"
#include "app/widgets/corewidgets.h"
#include "tests/support/gui_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>

namespace {

using qxtest::guiApp;

// Bounding box of the painted pixels of a white image.
QRect paintedBox(const QImage& img)
{
    // A default QRect is null, and uniting it with a pixel's rectangle gives just that rectangle;
    // an all-white image therefore returns a null box.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255))
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST(CoreWidgets, LogoMarkNeedsElevenPixelsAndKeepsItsProportions)
{
    guiApp();
    QImage img(200, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is read.
        QPainter p(&img);
        // Both edges count: 5 to 14 is 10 rows, one short of the eleven needed.
        DrawLogoMark(0x000000FFu, 5, 5, 190, 14, &p);  // 10 pixels high: nothing
    }
    EXPECT_TRUE(paintedBox(img).isNull());

    {
        QPainter p(&img);
        // Rows 5 to 24 make 20. A right edge of 6 would leave two columns, yet the box must come
        // out wider than 60, so the width follows from the height.
        DrawLogoMark(0x000000FFu, 5, 5, 6, 24, &p);  // 20 high; the right edge is not used
    }
    const QRect box = paintedBox(img);
    ASSERT_FALSE(box.isNull());
    // The mark lies in its 82 x 20 box (the 2-pixel pen may add one pixel).
    EXPECT_GE(box.left(), 4);
    EXPECT_LE(box.right(), 5 + 82);
    EXPECT_GE(box.top(), 4);
    EXPECT_LE(box.bottom(), 25);
    EXPECT_GT(box.width(), 60);
    bool red = false;
    for (int y = box.top(); y <= box.bottom() && !red; ++y)
        for (int x = box.left(); x <= box.right() && !red; ++x)
            red = img.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_TRUE(red);  // 0x00BBGGRR: 0xFF is red
}

TEST(CoreWidgets, PathInAControlIsShortenedToItsWidth)
{
    guiApp();
    QWidget dialog;
    auto* label = new QLabel(&dialog);
    label->setProperty("ctrlId", 1042);
    const QFontMetrics fm(label->font());
    // The label is made 20 of these mean widths wide. The full path has 23 characters and
    // "/one/two/.../file.sig" still has 21, so the second directory goes too, leaving 17.
    const int mean = (fm.averageCharWidth() + fm.maxWidth()) / 2;
    label->setFixedWidth(mean * 20);
    label->setContentsMargins(0, 0, 0, 0);
    label->resize(mean * 20, 20);

    SetDlgItemPath(&dialog, 1042, "/one/two/three/file.sig");
    EXPECT_EQ(label->text(), "/one/.../file.sig");
    SetDlgItemPath(&dialog, 1042, "/a/b.sig");
    EXPECT_EQ(label->text(), "/a/b.sig");
    // No such control: nothing happens but the lookup's warning.
    qxtest::expectUiWarning("no control 7");
    SetDlgItemPath(&dialog, 7, "/x");
    // Each lookup of the absent control warns once, so the expectation is set again before the
    // second one.
    qxtest::expectUiWarning("no control 7");
    EXPECT_EQ(FindDialogItem(&dialog, 7), nullptr);
}

TEST(CoreWidgets, TrackingToolTipAsksForItsText)
{
    guiApp();
    QWidget owner;
    QxTrackingToolTip* tip = CreateTrackingToolTip(&owner, 3);
    int asked = 0;
    // The counter in the text shows when the provider is asked: activation gives t=1, and the move
    // gives t=2.
    tip->SetTextProvider([&asked](std::int32_t id) {
        ++asked;
        return QString("t=%1 id=%2").arg(asked).arg(id);
    });
    tip->TrackActivate(QPoint(10, 20));
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->text(), "t=1 id=3");
    tip->TrackPosition(QPoint(30, 40));
    EXPECT_EQ(tip->pos(), QPoint(30, 40));
    EXPECT_EQ(tip->text(), "t=2 id=3");
    tip->TrackDeactivate();
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(tip->windowFlags() & Qt::ToolTip);
}

// Under a width limit a line that fits stays whole (a cursor's "time;"
// over "voltage"), and only a line longer than the limit wraps.
TEST(CoreWidgets, TrackingToolTipKeepsLinesThatFitWhole)
{
    guiApp();
    QWidget owner;
    QxTrackingToolTip* tip = CreateTrackingToolTip(&owner, 0);
    tip->SetMaxTipWidth(75);
    const QFontMetrics fm(tip->font());
    const struct {
        QString text;
        int lines;
    } cases[] = {
        {QString::fromUtf8("29.0 \u00b5s;\n743 mV"), 2},
        {QStringLiteral("-12.5 ms;\n4.62 mV"), 2},
        {QStringLiteral("a long line of several words\nshort"), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        tip->SetTextProvider([&c](std::int32_t) { return c.text; });
        tip->TrackActivate(QPoint(10, 20));
        EXPECT_LE(tip->width(), 75 + 2 * tip->margin());
        // The height without both margins, divided by the line spacing, gives the number of lines
        // shown.
        const auto lines = std::lround(double(tip->height() - 2 * tip->margin()) / fm.lineSpacing());
        if (c.lines > 0) {
            EXPECT_EQ(lines, c.lines);
        } else {
            // The text has one line break, so more than two lines means that the long line
            // wrapped.
            EXPECT_GT(lines, 2);
        }
        tip->TrackDeactivate();
    }
}

TEST(CoreWidgets, TrackingToolTipNamedByItsWindow)
{
    guiApp();
    std::vector<std::pair<std::int32_t, std::string>> told;
    SetHelperMessageSink([&told](std::int32_t id, const std::string& text) { told.emplace_back(id, text); });

    QWidget parent;
    auto* view = new QWidget(&parent);
    QxTrackingToolTip* tip = CreateTrackingToolTip(view, &parent, nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->ToolWindow(), view);
    EXPECT_EQ(tip->Owner(), &parent);
    EXPECT_EQ(tip->ToolId(), 0);
    EXPECT_EQ(tip->parentWidget(), &parent);  // goes with its owner

    // With a null owner the tool window itself becomes the owner.
    QxTrackingToolTip* own = CreateTrackingToolTip(view, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->Owner(), view);
    EXPECT_TRUE(told.empty());

    EXPECT_EQ(CreateTrackingToolTip(nullptr, &parent, nullptr), nullptr);
    // The sink holds a reference to the local vector, so it is removed before the vector goes
    // away.
    SetHelperMessageSink(nullptr);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].second, "Couldn't create the tooltip control.");
}

}  // namespace
