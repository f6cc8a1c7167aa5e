#pragma once
// Logical fonts and text alignment as the program stores and uses them.
//
// A logical font names a face, a height, a weight and the italic and
// underline flags. Its height follows the old convention: a positive height
// is the cell height (ascent + descent of the face), a negative height the
// character height (the em size) in pixels; 0 leaves the default size.
// Weights 400 and 700 are normal and bold; other weights keep their value
// on Qt's 1-1000 scale, 0 means normal.
//
// Text alignment comes in two sets of flags: the rectangle flags of
// drawText (DT_*) and the reference-point flags of text output (TA_*).
#include <QFont>
#include <QPoint>
#include <QString>
#include <cstdint>

class QFontMetrics;
class QPainter;
class QRect;

namespace qx {

struct LogFont {
    QString face;
    std::int32_t height = 0;
    std::int32_t weight = 400;
    bool italic = false;
    bool underline = false;
};

// Pixel size (em) of `face` whose cell height is `cellHeight` pixels:
// cellHeight x units per em / (ascent + descent) of the face's design,
// rounded. Needs a QGuiApplication.
int pixelSizeForCellHeight(const QFont& face, int cellHeight);

// The QFont of a logical font (needs a QGuiApplication for a positive
// height, which is measured on the face).
QFont fontFromLogFont(const LogFont& lf);
// Back: height as the negative pixel size (character height); a font
// sized in points is converted at 96 dots per inch.
LogFont logFontFromFont(const QFont& font);

// Rectangle flags of drawText.
inline constexpr std::uint32_t DT_LEFT = 0x0000;
inline constexpr std::uint32_t DT_CENTER = 0x0001;
inline constexpr std::uint32_t DT_RIGHT = 0x0002;
inline constexpr std::uint32_t DT_TOP = 0x0000;
inline constexpr std::uint32_t DT_VCENTER = 0x0004;
inline constexpr std::uint32_t DT_BOTTOM = 0x0008;
inline constexpr std::uint32_t DT_WORDBREAK = 0x0010;
inline constexpr std::uint32_t DT_SINGLELINE = 0x0020;
inline constexpr std::uint32_t DT_EXPANDTABS = 0x0040;
inline constexpr std::uint32_t DT_NOCLIP = 0x0100;
inline constexpr std::uint32_t DT_NOPREFIX = 0x0800;
inline constexpr std::uint32_t DT_END_ELLIPSIS = 0x8000;

// Qt's alignment and text flags for QPainter::drawText(QRect, flags, ...).
// Without DT_NOPREFIX an '&' marks the next character (shown underlined);
// DT_END_ELLIPSIS has no Qt flag: see elideForDrawText.
int qtTextFlags(std::uint32_t dt);
// The text as drawText shows it in `width` pixels: with DT_END_ELLIPSIS
// elided at the right, else unchanged.
QString elideForDrawText(const QFontMetrics& fm, const QString& text, int width, std::uint32_t dt);

// Reference-point flags of text output.
inline constexpr std::uint32_t TA_LEFT = 0;
inline constexpr std::uint32_t TA_RIGHT = 2;
inline constexpr std::uint32_t TA_CENTER = 6;
inline constexpr std::uint32_t TA_TOP = 0;
inline constexpr std::uint32_t TA_BOTTOM = 8;
inline constexpr std::uint32_t TA_BASELINE = 24;

// The baseline origin at which a one-line text must be drawn so that the
// point (x, y) is where the TA_* flags put it: left, right or centre of the
// text horizontally; top, bottom or baseline vertically.
QPoint textOrigin(const QFontMetrics& fm, const QString& text, int x, int y, std::uint32_t ta);
// Draws a one-line text with its reference point at (x, y).
void drawTextAt(QPainter& p, int x, int y, const QString& text, std::uint32_t ta);

}  // namespace qx
