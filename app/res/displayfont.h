#pragma once
// The display font "QxArial": DejaVu Sans with the micro sign drawn at "<" and
// the plus-minus sign drawn at ">", built with the program and kept in its Qt
// resources (":/fonts/QxArial.ttf", its licence beside it). Nothing is
// installed on the system and nothing is read from the working folder.
//
// Texts drawn in this font write "<" for the micro sign and ">" for the
// plus-minus sign; the controls that draw in it replace the two signs before
// drawing.
#include <QtCore/QString>

namespace qxres {

inline constexpr char kDisplayFontFamily[] = "QxArial";
inline constexpr char kDisplayFontResource[] = ":/fonts/QxArial.ttf";
inline constexpr char kDisplayFontLicenceResource[] = ":/fonts/QxArial-LICENSE.txt";

// Adds the display font to the application's fonts and returns its family
// ("QxArial"). Adding it again returns the same family without a second copy.
// On failure returns an empty text and, when `error` is given, says why.
// Needs the QGuiApplication; call it on the GUI thread.
QString addDisplayFont(QString* error = nullptr);

}  // namespace qxres
