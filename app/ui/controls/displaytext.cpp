/*
 * Replaces characters one for one, so the text keeps its length.
 */
#include "app/ui/controls/displaytext.h"

QString QxDisplayText(QString text)
{
    text.replace(QChar(0x00B5), QLatin1Char('<'));
    text.replace(QChar(0x00B1), QLatin1Char('>'));
    return text;
}
