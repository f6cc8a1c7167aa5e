#pragma once
// The application font, dialog units and the screen.
//
// Every dialog and page gives itself the application font before its
// initialisation (start-up fills it from the program's logical font; the
// test support sets it in tests). Dialog units come from that font: the
// base width is (width of the 52 letters A-Z a-z + 26) / 52, the base
// height the font's height; x dialog units are x * width / 4 pixels, y are
// y * height / 8.
#include <QFont>
#include <QRect>
#include <QSize>
#include <functional>

namespace qx::ui {

void setApplicationFont(const QFont& font);
QFont applicationFont();

// Base units of a font (width, height) in pixels.
QSize dialogBaseUnits(const QFont& font);
QSize dialogBaseUnits();  // of the application font
// Dialog units of the application font to pixels.
QRect dialogUnitsToPixels(const QRect& du);
int dialogUnitsToPixelsX(int x);
int dialogUnitsToPixelsY(int y);

// ---------------------------------------------------------------------------
// Screen
// ---------------------------------------------------------------------------

struct ScreenInfo {
    int width = 1024;  // pixels of the primary screen
    int height = 768;
    int depth = 32;  // bits per pixel
    int dpiX = 96;   // logical dots per inch
    int dpiY = 96;
};

using ScreenQuery = std::function<ScreenInfo()>;
// Replaces the query (empty: the primary screen) and returns the previous.
ScreenQuery setScreenQuery(ScreenQuery query);
ScreenInfo screenInfo();
// Twips (1/1440 inch) to pixels at the screen's DPI, rounded.
int twipsToPixelsX(int twips);
int twipsToPixelsY(int twips);

}  // namespace qx::ui
