/*
 * Turns numbers into short UTF-16 texts for display. The qx formatters produce the digits, ascii
 * widens them, and the BSTR functions wrap the finished strings. No state is kept between calls.
 */
#include "components/buffers/valuetext.h"

#include <cmath>

#include "platform/text/text.h"

namespace bufcore {

namespace {
// Widens byte by byte, which is right only for 7-bit characters; the micro sign is therefore
// appended as UTF-16 and never passes through here.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }
}  // namespace

std::u16string engineeringText(double x, std::u16string_view unit)
{
    // The magnitude picks the branch while x itself is divided, so the sign survives: -0.0025 with
    // unit "S" falls under 1.0 and gives "-2.500 mS".
    const double a = std::fabs(x);
    double value = 0.0;
    std::u16string_view prefix;
    if (a < 1e-12) {
        value = 0.0;
    } else if (a < 1e-9) {
        value = x / 1e-12;
        prefix = u"p";
    } else if (a < 1e-6) {
        value = x / 1e-9;
        prefix = u"n";
    } else if (a < 1e-3) {
        value = x / 1e-6;
        prefix = u"\u00B5";
    } else if (a < 1.0) {
        value = x / 1e-3;
        prefix = u"m";
    } else if (a < 1000.0) {
        value = x;
    } else if (a < 1e6) {
        value = x / 1000.0;
        prefix = u"K";
    } else if (a < 1e9) {
        value = x / 1e6;
        prefix = u"M";
    } else if (a < 1e12) {
        value = x / 1e9;
        prefix = u"G";
    } else {
        value = 0.0;  // 1e12 and above, and NaN
    }
    std::u16string s = ascii(qx::formatFixed(value, 3));
    s += u' ';
    s += prefix;
    s += unit;
    return s;
}

std::u16string shortValueText(double x)
{
    // NaN fails this comparison and goes on to the formatter.
    if (std::fabs(x) < 1e-12)
        return u"0";
    return ascii(qx::formatGeneral(x, 2));
}

std::u16string longValueText(std::int32_t v) { return ascii(qx::formatInt(v)); }

BSTR engineeringBstr(double x, std::u16string_view unit) { return qx::bstrFromUtf16(engineeringText(x, unit)); }
BSTR shortValueBstr(double x) { return qx::bstrFromUtf16(shortValueText(x)); }
BSTR longValueBstr(std::int32_t v) { return qx::bstrFromUtf16(longValueText(v)); }

}  // namespace bufcore
