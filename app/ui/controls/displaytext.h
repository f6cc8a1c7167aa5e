#pragma once
// Texts drawn in the display font QxArial, which shows the micro sign at
// "<" and the plus-minus sign at ">". The controls that draw in it replace
// the two signs before drawing; the texts of the model keep "<" and ">".
#include <QString>

// The text with every micro sign (U+00B5) turned into "<" and every
// plus-minus sign (U+00B1) into ">"; everything else unchanged.
QString QxDisplayText(QString text);
