/*
 * Shows and hides controls, runs a tool tip that is moved by its caller, fits paths into controls
 * and paints the word mark. The tip fetches its text from a provider and sizes itself before each
 * show or move, so colour and width limit are best set beforehand. The word mark uses no font or
 * picture: every pixel of its area is tested against simple shapes scaled by the height.
 */
#include "app/widgets/corewidgets.h"

#include <cmath>

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtGui/QPen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>

#include "app/core/helpers.h"
#include "platform/ui/controls.h"

void HideControl(QWidget* window)
{
    if (window)
        window->hide();
}

void ShowControl(QWidget* window)
{
    if (window)
        window->show();
}

// ---------------------------------------------------------------------------
// Tracking tool tip
// ---------------------------------------------------------------------------

QxTrackingToolTip::QxTrackingToolTip(QWidget* owner, std::int32_t toolId)
    : QLabel(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_owner(owner), m_toolId(toolId)
{
    // Showing the tip must not take the focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    // The background role set above is used for filling only while auto fill is on.
    setAutoFillBackground(true);
    setMargin(2);
}

// Only this one colour changes in the tip's own palette. An invalid colour is replaced from the
// application's palette, not the tip's, which may still hold an earlier choice.
void QxTrackingToolTip::SetTipTextColor(const QColor& colour)
{
    QPalette p = palette();
    p.setColor(QPalette::ToolTipText, colour.isValid() ? colour : QApplication::palette().color(QPalette::ToolTipText));
    setPalette(p);
}

// Negative limits count as 0, no limit. The margin is added on both sides, so with a margin of 2 a
// limit of 200 allows a label 204 wide. The current size is corrected at the next refreshText.
void QxTrackingToolTip::SetMaxTipWidth(int pixels)
{
    m_maxWidth = std::max(0, pixels);
    setWordWrap(m_maxWidth > 0);
    setMaximumWidth(m_maxWidth > 0 ? m_maxWidth + 2 * margin() : QWIDGETSIZE_MAX);
}

void QxTrackingToolTip::refreshText()
{
    // Without a provider the tip keeps its text and size.
    if (!m_provider)
        return;
    setText(m_provider(m_toolId));
    // As wide as the widest line, within the limit: a line that fits stays
    // whole, only a longer one wraps. (The label's own size hint would try
    // narrower widths and break short lines word by word.)
    // Advances summed as the layout sums them, fractions included.
    const QFontMetricsF fm(font());
    int widest = 0;
    // Rounded up with one pixel to spare, so a line of 57.3 pixels counts as 59. An empty text
    // still gives 1.
    for (const QString& line : text().split(QLatin1Char('\n')))
        widest = std::max(widest, static_cast<int>(std::ceil(fm.horizontalAdvance(line))) + 1);
    if (m_maxWidth > 0)
        widest = std::min(widest, m_maxWidth);
    const QMargins frame = contentsMargins();
    const int w = widest + 2 * margin() + frame.left() + frame.right();
    // The height of wrapped text depends on the width, so the width has to be settled first.
    resize(w, wordWrap() ? heightForWidth(w) : sizeHint().height());
}

void QxTrackingToolTip::TrackActivate(const QPoint& globalPos)
{
    // Text and size come first, so the tip does not appear with its old content.
    refreshText();
    move(globalPos);
    show();
    raise();
}

// The text is asked for again because it may depend on the position. A hidden tip stays hidden.
void QxTrackingToolTip::TrackPosition(const QPoint& globalPos)
{
    refreshText();
    move(globalPos);
}

void QxTrackingToolTip::TrackDeactivate() { hide(); }

QxTrackingToolTip* CreateTrackingToolTip(QWidget* owner, std::int32_t toolId)
{
    return new QxTrackingToolTip(owner, toolId);
}

QxTrackingToolTip* CreateTrackingToolTip(QWidget* window, QWidget* parent, void* /*instance*/)
{
    if (!window) {
        QxTellUser(0, "Couldn't create the tooltip control.");
        return nullptr;
    }
    QxTrackingToolTip* tip = CreateTrackingToolTip(parent ? parent : window, 0);
    // Tips made this way all have tool id 0, so the window is what tells them apart.
    tip->SetToolWindow(window);
    return tip;
}

// ---------------------------------------------------------------------------
// Paths in controls
// ---------------------------------------------------------------------------

QWidget* FindDialogItem(QWidget* dialog, std::int32_t id) { return qx::ui::item(dialog, id); }

void SetDlgItemPath(QWidget* dialog, std::int32_t id, std::string_view path)
{
    QWidget* item = FindDialogItem(dialog, id);
    if (!item)
        return;
    const QFontMetrics fm(item->font());
    // Estimates a character as halfway between the average and the widest one: with 6 and 14
    // pixels that is 10, so a control 200 wide gets 20 characters. A mean of 0 would divide by
    // zero and gives limit 0 instead.
    const int mean = (fm.averageCharWidth() + fm.maxWidth()) / 2;
    const std::int32_t limit = mean > 0 ? item->contentsRect().width() / mean : 0;
    std::string text(path);
    ShortenPath(text, limit, true);
    // Set by property name, so any control with a "text" property works without a cast to its
    // class.
    item->setProperty("text", QString::fromStdString(text));
}

// ---------------------------------------------------------------------------
// Word mark
// ---------------------------------------------------------------------------

namespace {

// The glyphs, in mark units: x from the glyph's left edge, y from 1 at the
// top to 1/h at the bottom row. Each glyph is a combination of rings and
// straight bands.
bool inRing(double x, double y, double cx, double cy, double r0, double r1)
{
    const double d = std::hypot(x - cx, y - cy);
    return d >= r0 && d <= r1;
}

// A closed ring.
bool glyphRing(double x, double y) { return inRing(x, y, 0.45, 0.5, 0.28, 0.42); }

// A stem with a half ring opening to the left.
bool glyphStemArc(double x, double y)
{
    if (x >= 0.05 && x <= 0.19 && y >= 0.08 && y <= 0.92)
        return true;
    // The ring's centre lies on the stem's right edge, so this test keeps only the half to the
    // right of it, reaching x = 0.61.
    return x >= 0.19 && inRing(x, y, 0.19, 0.5, 0.28, 0.42);
}

// Two slanted bands meeting at the foot.
bool glyphVee(double x, double y)
{
    if (y < 0.08 || y > 0.92)
        return false;
    // The bands' centre lines run from 0.05 and 0.83 at the top to about 0.43 and 0.45 at the
    // foot, where their widths overlap.
    const double left = 0.05 + (0.92 - y) * 0.45;
    const double right = 0.83 - (0.92 - y) * 0.45;
    return std::fabs(x - left) <= 0.08 || std::fabs(x - right) <= 0.08;
}

}  // namespace

void DrawLogoMark(const QColor& colour, const QRect& rect, QPainter* dc)
{
    if (!dc)
        return;
    // Both edges belong to the rectangle: top 10 and bottom 29 make 20 rows, and the mark is then
    // 82 pixels wide.
    const int h = rect.bottom() - rect.top() + 1;
    if (h < 11)
        return;
    const int w = static_cast<int>(std::lround(h * 4.087));
    struct Placed {
        double offset;
        bool (*glyph)(double, double);
    };
    // Offsets are in units of the height. With cells 0.9 wide they do not overlap, so a pixel
    // belongs to one glyph at most and the search can stop at the first hit.
    static constexpr Placed kGlyphs[] = {{0.0, glyphRing}, {1.13, glyphStemArc}, {2.1, glyphRing}, {3.25, glyphVee}};

    dc->save();
    QPen pen(colour);
    pen.setWidth(2);
    dc->setPen(pen);
    dc->setRenderHint(QPainter::Antialiasing, false);
    for (int py = 0; py < h; ++py) {
        const double y = static_cast<double>(h - py) / h;  // 1 at the top, 1/h at the bottom
        for (int px = 0; px < w; ++px) {
            // Divided by the height, not the width, so both axes share one scale and the rings
            // stay round.
            const double x = static_cast<double>(px) / h;
            for (const Placed& g : kGlyphs) {
                const double gx = x - g.offset;
                if (gx >= 0.0 && gx <= 0.9 && g.glyph(gx, y)) {
                    dc->drawPoint(rect.left() + px, rect.top() + py);
                    break;
                }
            }
        }
    }
    // Gives the caller back its own pen and render hints.
    dc->restore();
}

void DrawLogoMark(std::uint32_t colour, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                  QPainter* dc)
{
    // Red is in the lowest byte: 0x00AA0000 is a blue of 170. The top byte is ignored.
    const QColor c(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                   static_cast<int>((colour >> 16) & 0xFF));
    DrawLogoMark(c, QRect(QPoint(left, top), QPoint(right, bottom)), dc);
}
