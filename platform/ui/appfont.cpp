/*
 * Holds the program's font and an optional screen query behind one mutex, and converts dialog
 * units and twips to pixels. Dialog units use the font's measured base units, cached until
 * setApplicationFont() replaces the font; twips use the resolution from screenInfo().
 */
#include "platform/ui/appfont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <mutex>

namespace qx::ui {

namespace {

std::mutex gLock;
// Allocated once and kept for the life of the process: a QFont destroyed
// with this library's statics would outlive the application object.
QFont* gFont = nullptr;
QSize gUnits;  // of gFont, computed on first use
ScreenQuery gScreenQuery;

}  // namespace

void setApplicationFont(const QFont& font)
{
    std::lock_guard<std::mutex> lock(gLock);
    if (gFont)
        *gFont = font;
    else
        gFont = new QFont(font);
    // A default QSize is invalid, which marks the cached units as stale.
    gUnits = QSize();
}

QFont applicationFont()
{
    std::lock_guard<std::mutex> lock(gLock);
    return gFont ? *gFont : QApplication::font();
}

QSize dialogBaseUnits(const QFont& font)
{
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics fm(font);
    // Adding 26, half of 52, rounds to the nearest pixel: 390 / 52 is 7.5 and gives 8.
    return {(fm.horizontalAdvance(letters) + 26) / 52, fm.height()};
}

QSize dialogBaseUnits()
{
    {
        std::lock_guard<std::mutex> lock(gLock);
        if (gFont && gUnits.isValid())
            return gUnits;
    }
    // The lock is released by now; applicationFont() takes the same non-recursive mutex.
    const QFont f = applicationFont();
    const QSize units = dialogBaseUnits(f);
    std::lock_guard<std::mutex> lock(gLock);
    // Another thread may have changed the font during measuring, so the units are kept only if
    // they still belong to it.
    if (gFont && *gFont == f)
        gUnits = units;
    return units;
}

// Multiplying first loses only the last fraction: 10 units at width 7 are 70 / 4 = 17.
int dialogUnitsToPixelsX(int x) { return x * dialogBaseUnits().width() / 4; }
int dialogUnitsToPixelsY(int y) { return y * dialogBaseUnits().height() / 8; }

QRect dialogUnitsToPixels(const QRect& du)
{
    const QSize u = dialogBaseUnits();
    return {du.x() * u.width() / 4, du.y() * u.height() / 8, du.width() * u.width() / 4, du.height() * u.height() / 8};
}

ScreenQuery setScreenQuery(ScreenQuery query)
{
    std::lock_guard<std::mutex> lock(gLock);
    std::swap(gScreenQuery, query);
    return query;
}

ScreenInfo screenInfo()
{
    ScreenQuery q;
    {
        std::lock_guard<std::mutex> lock(gLock);
        // Copied so that the query runs unlocked and may call back into these functions.
        q = gScreenQuery;
    }
    if (q)
        return q();
    ScreenInfo info;
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        info.width = s->geometry().width();
        info.height = s->geometry().height();
        info.depth = s->depth();
        info.dpiX = static_cast<int>(std::lround(s->logicalDotsPerInchX()));
        info.dpiY = static_cast<int>(std::lround(s->logicalDotsPerInchY()));
    }
    return info;
}

int twipsToPixelsX(int twips)
{
    // At 96 dots per inch, 100 twips are 6.67 and give 7 pixels.
    return static_cast<int>(std::lround(static_cast<double>(twips) * screenInfo().dpiX / 1440.0));
}

int twipsToPixelsY(int twips)
{
    return static_cast<int>(std::lround(static_cast<double>(twips) * screenInfo().dpiY / 1440.0));
}

}  // namespace qx::ui
