/*
 * Converts stored logical fonts to QFont and back, and turns DT_* and TA_* flags into Qt flags,
 * elided strings and baseline points. A positive height passes through pixelSizeForCellHeight,
 * which measures the face; the way back writes a negative height, which needs no measuring. With
 * DT_END_ELLIPSIS a caller needs elideForDrawText besides qtTextFlags, which ignores that flag.
 */
#include "platform/gfx/font.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRawFont>
#include <QRect>
#include <algorithm>
#include <cmath>

namespace qx {

int pixelSizeForCellHeight(const QFont& face, int cellHeight)
{
    if (cellHeight <= 0)
        return 0;
    // Measured at the em size in design units, so ascent and descent are the
    // design values and no hinting rounds them.
    QFont probe(face);
    probe.setPixelSize(2048);
    const QRawFont raw = QRawFont::fromFont(probe);
    if (!raw.isValid())
        return cellHeight;
    // Ascent and descent come in pixels at the probe size; the scale turns them into design units.
    // With 2048 units per em, ascent 1854 and descent 434, a 16 pixel cell gives 16 x 2048 / 2288
    // = 14.3, so 14.
    const double upem = raw.unitsPerEm();
    const double scale = upem / raw.pixelSize();
    const double cell = (raw.ascent() + raw.descent()) * scale;
    if (cell <= 0 || upem <= 0)
        return cellHeight;
    return std::max(1, static_cast<int>(std::lround(cellHeight * upem / cell)));
}

QFont fontFromLogFont(const LogFont& lf)
{
    QFont f(lf.face);
    if (lf.face.isEmpty())
        f = QFont();
    f.setStyleStrategy(QFont::PreferMatch);
    f.setItalic(lf.italic);
    f.setUnderline(lf.underline);
    const int w = lf.weight <= 0 ? 400 : std::clamp(lf.weight, 1, 1000);
    f.setWeight(static_cast<QFont::Weight>(w));
    // Comes after italic and weight, which can select a face with other metrics to measure.
    if (lf.height < 0)
        f.setPixelSize(-lf.height);
    else if (lf.height > 0)
        f.setPixelSize(pixelSizeForCellHeight(f, lf.height));
    return f;
}

LogFont logFontFromFont(const QFont& font)
{
    LogFont lf;
    lf.face = font.family();
    // The pixel size is -1 for a font sized in points: 9 points become 9 x 96 / 72 = 12 pixels,
    // stored as -12.
    int px = font.pixelSize();
    if (px <= 0)
        px = static_cast<int>(std::lround(font.pointSizeF() * 96.0 / 72.0));
    lf.height = -px;
    lf.weight = static_cast<int>(font.weight());
    lf.italic = font.italic();
    lf.underline = font.underline();
    return lf;
}

int qtTextFlags(std::uint32_t dt)
{
    int f = 0;
    if (dt & DT_RIGHT)
        f |= Qt::AlignRight;
    else if (dt & DT_CENTER)
        f |= Qt::AlignHCenter;
    else
        f |= Qt::AlignLeft;
    if (dt & DT_BOTTOM)
        f |= Qt::AlignBottom;
    else if (dt & DT_VCENTER)
        f |= Qt::AlignVCenter;
    else
        f |= Qt::AlignTop;
    if (dt & DT_SINGLELINE)
        f |= Qt::TextSingleLine;
    else if (dt & DT_WORDBREAK)
        f |= Qt::TextWordWrap;
    if (dt & DT_EXPANDTABS)
        f |= Qt::TextExpandTabs;
    if (dt & DT_NOCLIP)
        f |= Qt::TextDontClip;
    if (!(dt & DT_NOPREFIX))
        f |= Qt::TextShowMnemonic;
    return f;
}

QString elideForDrawText(const QFontMetrics& fm, const QString& text, int width, std::uint32_t dt)
{
    if (!(dt & DT_END_ELLIPSIS))
        return text;
    return fm.elidedText(text, Qt::ElideRight, width);
}

QPoint textOrigin(const QFontMetrics& fm, const QString& text, int x, int y, std::uint32_t ta)
{
    const int width = fm.horizontalAdvance(text);
    // TA_CENTER (6) contains the TA_RIGHT bit and TA_BASELINE (24) the TA_BOTTOM bit, so the wider
    // value is compared in full first; otherwise centred text would pass as right-aligned.
    if ((ta & TA_CENTER) == TA_CENTER)
        x -= width / 2;
    else if (ta & TA_RIGHT)
        x -= width;
    if ((ta & TA_BASELINE) == TA_BASELINE) {
        // y is the baseline already
    } else if (ta & TA_BOTTOM) {
        y -= fm.descent();
    } else {
        y += fm.ascent();
    }
    return {x, y};
}

void drawTextAt(QPainter& p, int x, int y, const QString& text, std::uint32_t ta)
{
    p.drawText(textOrigin(p.fontMetrics(), text, x, y, ta), text);
}

}  // namespace qx
