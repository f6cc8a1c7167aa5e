/*
 * Loads one font from the program's resources and makes sure the expected family is really in it.
 * The font's number is kept between calls and checked against the running application first, so
 * that a repeated call can skip the load. Each failure goes through one helper that fills in the
 * reason and returns an empty text.
 */
#include "app/res/displayfont.h"

#include <QtCore/QStringList>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>

namespace qxres {

QString addDisplayFont(QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    if (!QGuiApplication::instance())
        return fail(QStringLiteral("The display font needs the application object."));
    // Once per process: the application's font list keeps the first copy.
    // A new application object starts with an empty list again.
    static int fontId = -1;
    if (fontId >= 0 && QFontDatabase::applicationFontFamilies(fontId).isEmpty())
        fontId = -1;
    if (fontId < 0)
        fontId = QFontDatabase::addApplicationFont(QString::fromLatin1(kDisplayFontResource));
    if (fontId < 0)
        return fail(QStringLiteral("The display font %1 could not be loaded from %2.")
                        .arg(QLatin1String(kDisplayFontFamily), QLatin1String(kDisplayFontResource)));
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    // On a mismatch fontId stays set, so the next call reports the same error without loading
    // again.
    if (!families.contains(QLatin1String(kDisplayFontFamily)))
        return fail(QStringLiteral("The display font's resource holds %1, not %2.")
                        .arg(families.join(QStringLiteral(", ")), QLatin1String(kDisplayFontFamily)));
    if (error)
        error->clear();
    return QString::fromLatin1(kDisplayFontFamily);
}

}  // namespace qxres
