/*
 * Converts text between Windows-1252, UTF-8 and UTF-16, compares it without regard to case, and
 * turns numbers into text and back. The converters that read Unicode step through it with nextUtf8
 * or nextUtf16, so they agree on what is malformed, and differ in what they put in its place. The
 * parseLeading functions take a number from the front and report how much they used, while the
 * std::optional ones demand that the whole trimmed text be a number. formatArgs builds on these
 * parts: it parses a directive into a ConvSpec, coerces the argument to what the conversion letter
 * needs, and lets pad apply the width.
 */
#include "platform/text/text.h"

#include <locale.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace qx {

namespace {

// 0x80-0x9F of Windows-1252; the undefined bytes keep their C1 code point.
constexpr std::array<char16_t, 32> kHighBlock = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Expects a code point up to 0x10FFFF and does not check it: kInvalid would end up in the
// four-byte branch as garbage, so callers replace it first. The ranges pick the shortest form, as
// UTF-8 demands. For example 0x20AC takes three bytes, E2 82 AC.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Has the same precondition as appendUtf8. Values below 0x10000 are stored as they are, surrogates
// included, which the decoders never hand over.
void appendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Taking off 0x10000 leaves 20 bits, ten for each surrogate. For example 0x1F600 becomes
        // 0xF600, which gives 0xD83D and 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Lies far above 0x10FFFF, so it cannot be mistaken for a decoded character; zero would not do,
// since U+0000 is valid text.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid: kInvalid, i moves
// by one byte.
char32_t nextUtf8(std::string_view s, std::size_t& i)
{
    // The caller must make sure that i is below s.size(); nothing here tests it.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // C0 and C1 could only start overlong forms and F5 upwards only values above 0x10FFFF, so they
    // fall to the last branch together with stray continuation bytes. `minimum` is the smallest
    // code point that needs the chosen length.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kInvalid;
    }
    // A sequence cut off by the end of the text gives up one byte only, so each leftover byte is
    // judged again: a final E2 82 yields kInvalid twice.
    if (i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return kInvalid;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        // Only the lead byte is skipped, so a good character behind a broken sequence survives: E2
        // 41 42 gives kInvalid, then 'A' and 'B'.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Well-formed bytes can still spell a forbidden value: E0 80 80 is an overlong zero, ED A0 80
    // the surrogate 0xD800, and F4 90 80 80 is 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalid;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// Decodes one UTF-16 code point; unpaired surrogates give kInvalid.
char32_t nextUtf16(std::u16string_view s, std::size_t& i)
{
    // Needs i below s.size(). The unit is consumed before it is judged, so the caller's loop
    // advances even on bad input.
    const char16_t u = s[i++];
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    // The second unit is taken only if it is a low surrogate; otherwise it stays for the next
    // call, and a character after a lone high surrogate is not lost. D83D DE00 gives 0x1F600.
    if (u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        const char16_t lo = s[i++];
        return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
    }
    return kInvalid;
}

// Written out instead of calling std::isspace, which depends on the locale and needs a cast for
// bytes above 0x7F.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

locale_t cLocale()
{
    // Initialised once, even when several threads arrive together, and kept for the life of the
    // process, so callers must not free it.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

std::string formatDouble(double v, std::chars_format fmt, int precision)
{
    // A negative precision means the default of six places, as in printf.
    if (precision < 0)
        precision = 6;
    // Fixed notation of the largest double has 309 integer digits.
    std::string buf(static_cast<std::size_t>(precision) + 330, '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, fmt, precision);
    // The buffer leaves 330 characters beside the requested places, enough for digits, sign, point
    // and exponent. Should the text still not fit, the result is an empty string.
    if (res.ec != std::errc{})
        return {};
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

}  // namespace

// ---------------------------------------------------------------------------

char16_t cp1252ToCodePoint(unsigned char byte)
{
    // The other bytes have the same value as their code point, so the table covers just these 32.
    if (byte >= 0x80 && byte <= 0x9F)
        return kHighBlock[byte - 0x80];
    return byte;
}

std::optional<unsigned char> codePointToCp1252(char32_t cp)
{
    // These ranges map to themselves. 0x80 to 0x9F are left to the table search, because most of
    // those code points have no byte: U+0080 gives nullopt, while U+20AC gives 0x80 and U+0081,
    // being in the table, gives 0x81.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<unsigned char>(cp);
    for (std::size_t k = 0; k < kHighBlock.size(); ++k)
        if (kHighBlock[k] == cp)
            return static_cast<unsigned char>(0x80 + k);
    return std::nullopt;
}

std::string cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    // A guess for mostly ASCII text. Bytes from 0x80 take two or three bytes in UTF-8, so the
    // string may still grow.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes)
        appendUtf8(out, cp1252ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::u16string cp1252ToUtf16(std::string_view bytes)
{
    std::u16string out;
    // Exact, since each byte becomes one UTF-16 unit.
    out.reserve(bytes.size());
    for (char c : bytes)
        out.push_back(cp1252ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

// Replaces character by character, so a CR LF pair becomes two blanks and length and offsets stay
// the same.
std::string lineBreaksToBlanks(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// The result points into the caller's memory and must not outlive it. Text of nothing but blanks
// gives an empty view.
std::string_view trimBlanks(std::string_view s) noexcept
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string errnoText(std::string_view what)
{
    // Must come first: building the string may allocate, and that can change errno.
    const int err = errno;
    std::string out(what);
    out += ": ";
    out += std::generic_category().message(err);
    return out;
}

namespace {

// Encodes decoded code points as Windows-1252, '?' for what it cannot hold.
template <class View, class Next>
std::string encodeCp1252(View text, Next next, bool* lossy)
{
    std::string out;
    // Each step consumes at least one unit and writes exactly one byte, so the input length is
    // enough.
    out.reserve(text.size());
    bool lost = false;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next(text, i);
        const auto b = cp == kInvalid ? std::nullopt : codePointToCp1252(cp);
        if (b) {
            out.push_back(static_cast<char>(*b));
        } else {
            // Malformed input and characters without a Windows-1252 byte end up here alike. A '?'
            // that was in the text takes the other branch and does not count as a loss.
            out.push_back('?');
            lost = true;
        }
    }
    // Written in both cases, so the caller need not initialise it; null means the caller does not
    // care.
    if (lossy)
        *lossy = lost;
    return out;
}

}  // namespace

std::string utf8ToCp1252(std::string_view utf8, bool* lossy) { return encodeCp1252(utf8, nextUtf8, lossy); }

std::string utf16ToCp1252(std::u16string_view utf16, bool* lossy) { return encodeCp1252(utf16, nextUtf16, lossy); }

std::u16string utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    // Enough for any input: a four-byte sequence becomes two units, and shorter ones, or a single
    // bad byte, become one.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = nextUtf8(utf8, i);
        // Malformed bytes become U+FFFD one by one, so a broken sequence can leave several of
        // them.
        appendUtf16(out, cp == kInvalid ? 0xFFFD : cp);
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    // Only an estimate: a unit from 0x800 upwards needs three bytes, and the string then grows.
    out.reserve(utf16.size() * 3 / 2);
    for (std::size_t i = 0; i < utf16.size();) {
        const char32_t cp = nextUtf16(utf16, i);
        appendUtf8(out, cp == kInvalid ? 0xFFFD : cp);
    }
    return out;
}

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        // Short cut for ASCII, which needs no decoding. Empty text counts as valid.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        if (nextUtf8(bytes, i) == kInvalid)
            return false;
    }
    return true;
}

std::string decode8BitText(std::string_view bytes)
{
    // The byte order mark is dropped before the test, so it is gone even if the rest proves not to
    // be UTF-8.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    // The decision is made for the whole text: one malformed sequence makes all of it
    // Windows-1252. A lone E9 becomes C3 A9, whereas C3 A9 is valid already and is returned
    // unchanged.
    if (isValidUtf8(bytes))
        return std::string(bytes);
    return cp1252ToUtf8(bytes);
}

// ---------------------------------------------------------------------------

std::string asciiToLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = asciiToLower(c);
    return out;
}

std::string asciiToUpper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = asciiToUpper(c);
    return out;
}

// Orders by folded bytes, and when one text is the beginning of the other, the shorter comes
// first. The bytes are compared as unsigned char so that those from 0x80 sort after ASCII where
// char is signed.
int compareNoCase(std::string_view a, std::string_view b) noexcept
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(asciiToLower(a[i]));
        const auto cb = static_cast<unsigned char>(asciiToLower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool equalsNoCase(std::string_view a, std::string_view b) noexcept
{
    // The length test settles most unequal pairs without looking at the characters.
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}

bool lessNoCase(std::string_view a, std::string_view b) noexcept { return compareNoCase(a, b) < 0; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) noexcept
{
    // The length test must come first: substr would silently shorten the slice of a text that is
    // too short. An empty prefix matches everything.
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// ---------------------------------------------------------------------------

std::string formatInt(std::int64_t v)
{
    // The longest value, the lowest int64, takes 20 characters, so to_chars cannot run out of room
    // and its error code is not looked at.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string formatShort(std::int64_t v)
{
    // Keeps the low 16 bits and reads them as signed: 65535 gives "-1" and 70000 gives "4464".
    return formatInt(static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xFFFFu)));
}

std::string formatUnsigned(std::uint64_t v)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string formatHex(std::uint64_t v, int minDigits, bool upper)
{
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
    std::string out(buf, res.ptr);
    if (upper)
        for (char& c : out)
            c = asciiToUpper(c);
    // minDigits fills up but never cuts: 10 with four digits is "000a", 0x1234 with two is still
    // "1234".
    if (minDigits > 0 && out.size() < static_cast<std::size_t>(minDigits))
        out.insert(0, static_cast<std::size_t>(minDigits) - out.size(), '0');
    return out;
}

std::string formatFixed(double v, int decimals) { return formatDouble(v, std::chars_format::fixed, decimals); }

std::string formatGeneral(double v, int precision)
{
    // Zero significant digits are raised to one, as %g does; a negative precision becomes six in
    // formatDouble.
    return formatDouble(v, std::chars_format::general, precision == 0 ? 1 : precision);
}

std::string formatExponent(double v, int precision)
{
    return formatDouble(v, std::chars_format::scientific, precision);
}

std::string formatRoundTrip(double v)
{
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so 0.1 gives "0.1". That is far shorter than the buffer.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

namespace {

// The decimal digits of v, at least minDigits of them (zeros in front),
// written to end just before `end`; returns where they begin.
char* digitsBefore(char* end, std::uint64_t v, int minDigits) noexcept
{
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // Works from right to left, two digits per division, which is why the second character of a
    // pair is stored first. 1234 stores "34", then "12"; with minDigits 6 the zeros follow, for
    // "001234". Zero still gives one digit. The caller must leave room in front of `end`, as
    // nothing is checked.
    char* p = end;
    while (v >= 100) {
        const auto two = static_cast<std::size_t>(v % 100) * 2;
        v /= 100;
        *--p = kPairs[two + 1];
        *--p = kPairs[two];
    }
    if (v >= 10) {
        const auto two = static_cast<std::size_t>(v) * 2;
        *--p = kPairs[two + 1];
        *--p = kPairs[two];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    while (end - p < minDigits)
        *--p = '0';
    return p;
}

}  // namespace

// Splits the double into an integer and a power of two and produces the digits with integer
// arithmetic; other values go to std::to_chars. `out` must have kFixedRoom characters. No
// terminating zero is written, and the return value is the end of the text.
char* writeFixed(char* out, double v, int decimals, bool plus)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The sign comes from its bit, not from a comparison, so -0.0 and small negative values that
    // round to zero keep their minus.
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    // |v| below 2^52: biased exponent below 1075.
    if (biased >= 1023 + 52 || decimals < 0 || decimals > 17) {
        // Infinities and NaN have the highest exponent and come here too. The text starts one
        // place into the buffer so that a '+' can go in front; without one it is moved down, with
        // memmove because the ranges overlap.
        const auto r = std::to_chars(out + 1, out + kFixedRoom, v, std::chars_format::fixed, decimals);
        char* begin = out + 1;
        if (plus && *begin != '-')
            *--begin = '+';
        if (begin != out)
            std::memmove(out, begin, static_cast<std::size_t>(r.ptr - begin));
        return out + (r.ptr - begin);
    }
    // |v| = m * 2^-s with an integer m below 2^53 and 0 < s.
    const std::uint64_t fieldBits = bits & 0x000FFFFFFFFFFFFFull;
    // Normal numbers have a leading one that is not stored and is added here. Zero and subnormals
    // have none and share the exponent of the smallest normal number, hence 1074. For 2.5, m is
    // 1.25 * 2^52 and s is 51.
    const std::uint64_t m = biased == 0 ? fieldBits : fieldBits | (std::uint64_t{1} << 52);
    const int s = biased == 0 ? 1074 : 1075 - biased;
    // Shifting a 64-bit value by 64 or more is undefined, and m is below 2^53, so the whole part
    // is zero there anyway.
    std::uint64_t whole = s >= 64 ? 0 : m >> s;
    std::uint64_t fraction = 0;
    if (s < 128) {  // else below 2^-75: zero to 17 places
        using Wide = unsigned __int128;
        static constexpr std::uint64_t kTens[] = {1ull,
                                                  10ull,
                                                  100ull,
                                                  1000ull,
                                                  10000ull,
                                                  100000ull,
                                                  1000000ull,
                                                  10000000ull,
                                                  100000000ull,
                                                  1000000000ull,
                                                  10000000000ull,
                                                  100000000000ull,
                                                  1000000000000ull,
                                                  10000000000000ull,
                                                  100000000000000ull,
                                                  1000000000000000ull,
                                                  10000000000000000ull,
                                                  100000000000000000ull};
        const std::uint64_t ten = kTens[decimals];
        // The fraction's bits times 10^N (below 2^121), then rounded at bit
        // s: to nearest, ties to even.
        const Wide fractionBits = s >= 64 ? Wide(m) : Wide(m & ((std::uint64_t{1} << s) - 1));
        const Wide scaled = fractionBits * ten;
        Wide q = scaled >> s;
        const Wide rest = scaled - (q << s);
        // s is at least 1 here, since larger values left above, so the shift is valid.
        const Wide half = Wide(1) << (s - 1);
        // The last digit printed is the fraction's, or the whole number's
        // when there are no places.
        const bool odd = decimals == 0 ? (whole & 1) != 0 : (q & 1) != 0;
        // For example 0.125 to two places is 12.5 hundredths, a tie that stays at the even 12;
        // 0.375 goes from 37.5 to 38. Without places, 2.5 gives "2" and 3.5 gives "4".
        if (rest > half || (rest == half && odd))
            ++q;
        fraction = static_cast<std::uint64_t>(q);
        // Rounding can fill the fraction completely. 0.999 to two places gives q = 100, which is
        // carried into the whole part for "1.00" instead of a three-digit fraction.
        if (fraction == ten) {
            ++whole;
            fraction = 0;
        }
    }
    // Filled from the right because the length is not known beforehand. The whole part has at most
    // 16 digits and the fraction 17, which with point and sign makes 35 characters.
    char buf[48];
    char* end = buf + sizeof buf;
    char* p = end;
    if (decimals > 0) {
        // The fraction needs its leading zeros: 0.05 to two places has the fraction 5, printed as
        // "05".
        p = digitsBefore(p, fraction, decimals);
        *--p = '.';
    }
    p = digitsBefore(p, whole, 1);
    if (negative)
        *--p = '-';
    else if (plus)
        *--p = '+';
    const auto n = static_cast<std::size_t>(end - p);
    std::memcpy(out, p, n);
    return out + n;
}

// Writes n divided by 10^6, or by -10^6, without floating-point arithmetic: 1234567 gives
// "1.234567", and 5 with a negative divisor gives "-0.000005". The buffer rule and return value
// are those of writeFixed.
char* writeMillionths(char* out, std::int64_t n, bool negativeDivisor, bool plus)
{
    constexpr std::int64_t kLimit = 1000000000000000;  // 10^15
    // Beyond the limit the digits of n need not match those of the rounded quotient, so the
    // division is really done.
    if (n > kLimit || n < -kLimit)
        return writeFixed(out, static_cast<double>(n) / (negativeDivisor ? -1e6 : 1e6), 6, plus);
    // The quotient's double lies within 1.2e-7 of n / 10^6 (below 10^9 in
    // magnitude), so its six places are the digits of n. Its sign is that
    // of n and the divisor; n = 0 gives a zero of the divisor's sign.
    const bool negative = n == 0 ? negativeDivisor : (n < 0) != negativeDivisor;
    // Negating n cannot overflow, because the limit above has already turned away the lowest
    // int64.
    const std::uint64_t a = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = digitsBefore(end, a % 1000000, 6);
    *--p = '.';
    p = digitsBefore(p, a / 1000000, 1);
    if (negative)
        *--p = '-';
    else if (plus)
        *--p = '+';
    const auto len = static_cast<std::size_t>(end - p);
    std::memcpy(out, p, len);
    return out + len;
}

void appendFixed(std::string& out, double v, int decimals, bool plus)
{
    // writeFixed relies on its caller for this size.
    char buf[kFixedRoom];
    out.append(buf, writeFixed(buf, v, decimals, plus));
}

// ---------------------------------------------------------------------------

namespace {

// Skips leading white space and an optional sign; true for '-'.
bool skipSpaceAndSign(std::string_view text, std::size_t& i) noexcept
{
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    // Takes one sign at most. The result is false for '+' and for no sign, and i is left where the
    // digits should begin.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        return text[i++] == '-';
    return false;
}

}  // namespace

// Reads as far as the digits go and never reports an error as such: " -7x" gives -7 with 3
// consumed, "abc" gives 0 with 0 consumed. Values out of range stop at the nearest limit.
std::int64_t parseLeadingInt64(std::string_view text, std::size_t* consumed) noexcept
{
    std::size_t i = 0;
    const bool negative = skipSpaceAndSign(text, i);
    const std::size_t digitsStart = i;
    // Accumulate the magnitude as unsigned; saturate once it passes 2^63.
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    std::uint64_t mag = 0;
    bool saturated = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (!saturated) {
            // Tests before multiplying, so the arithmetic cannot wrap. With 922337203685477580
            // gathered so far, a digit 8 still fits and reaches exactly 2^63, while a 9 saturates.
            if (mag > (kLimit - digit) / 10)
                saturated = true;
            else
                mag = mag * 10 + digit;
        }
        // Digits are still skipped after saturation, so `consumed` covers the whole number.
        ++i;
    }
    // White space or a sign without digits is no number, so nothing counts as consumed, not even
    // those characters.
    if (i == digitsStart) {
        if (consumed)
            *consumed = 0;
        return 0;
    }
    if (consumed)
        *consumed = i;
    // A magnitude of 2^63 is valid only when negative, and it cannot be converted first and
    // negated afterwards, so it gets its own answer.
    if (negative)
        return saturated || mag == kLimit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
    if (saturated || mag >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(mag);
}

std::int32_t parseLeadingInt32(std::string_view text, std::size_t* consumed) noexcept
{
    const std::int64_t v = parseLeadingInt64(text, consumed);
    // Clamps once more to 32 bits; `consumed` still counts all digits, so 3000000000 gives
    // 2147483647 with 10 consumed.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

double parseLeadingDouble(std::string_view text, std::size_t* consumed) noexcept
{
    // Set beforehand, so that the early returns below report that no number was found.
    if (consumed)
        *consumed = 0;
    std::size_t i = 0;
    const bool negative = skipSpaceAndSign(text, i);
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // from_chars takes no sign of its own here: a second sign is no number.
    if (first == last || *first == '-' || *first == '+')
        return 0.0;
    double v = 0.0;
    // This format takes an exponent, and "inf" and "nan" as well, but no hexadecimal: "0x10" gives
    // 0 and stops at the 'x'.
    auto res = std::from_chars(first, last, v, std::chars_format::general);
    if (res.ec == std::errc::invalid_argument)
        return 0.0;
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; let the C library (in the C
        // locale) say whether it is an overflow or an underflow.
        std::string token(first, res.ptr);
        errno = 0;
        // strtod_l needs a terminated string, hence the copy. 1e999 becomes infinity and 1e-999
        // becomes 0.
        v = strtod_l(token.c_str(), nullptr, cLocale());
    }
    if (consumed)
        *consumed = static_cast<std::size_t>(res.ptr - text.data());
    // The sign is applied last, so "-0" gives -0.0 and "-1e999" negative infinity.
    return negative ? -v : v;
}

std::optional<std::int64_t> parseInt64(std::string_view text) noexcept
{
    text = trimBlanks(text);
    // from_chars does not accept a plus sign, so it is taken off here.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    std::int64_t v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    // Trailing characters and values out of range are refused, not cut or saturated as in
    // parseLeadingInt64.
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<std::uint64_t> parseUInt64(std::string_view text, int base) noexcept
{
    text = trimBlanks(text);
    // Signs are refused outright. A base prefix is not understood either: in base 16, "1F" gives
    // 31, but "0x1F" stops at the 'x' and fails below.
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return std::nullopt;
    std::uint64_t v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

std::optional<double> parseDouble(std::string_view text) noexcept
{
    text = trimBlanks(text);
    // parseLeadingDouble would skip white space itself; whatever trimBlanks left in front is
    // refused here.
    if (text.empty() || isCSpace(text.front()))
        return std::nullopt;
    std::size_t used = 0;
    const double v = parseLeadingDouble(text, &used);
    // The number must reach to the end of the text. Overflow is no failure here: "1e999" gives
    // infinity.
    if (used == 0 || used != text.size())
        return std::nullopt;
    return v;
}

// ---------------------------------------------------------------------------
// printf-style formatting

namespace {

// Holds one parsed directive. -1 means not given, which for the precision differs from 0: "%f"
// prints six places, "%.0f" none. Length modifiers other than h and hh leave no trace, since a
// FormatArg knows its own width.
struct ConvSpec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    int width = -1;
    int precision = -1;
    int lengthBits = 0;  // 16 for h, 8 for hh, 0 otherwise
};

// The width is a minimum, so a longer body is never cut. Left alignment wins over zero filling.
// With zeros and width 6, "-42" becomes "-00042"; with width 8, "0x1f" becomes "0x00001f".
void pad(std::string& out, std::string_view body, const ConvSpec& sp, bool numeric)
{
    const std::size_t w = sp.width > 0 ? static_cast<std::size_t>(sp.width) : 0;
    if (body.size() >= w) {
        out.append(body);
        return;
    }
    const std::size_t fill = w - body.size();
    if (sp.left) {
        out.append(body);
        out.append(fill, ' ');
    } else if (sp.zero && numeric) {
        // Zeros go after the sign and any 0x prefix.
        std::size_t head = 0;
        if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' '))
            head = 1;
        if (body.size() >= head + 2 && body[head] == '0' && (body[head + 1] == 'x' || body[head + 1] == 'X'))
            head += 2;
        out.append(body.substr(0, head));
        out.append(fill, '0');
        out.append(body.substr(head));
    } else {
        out.append(fill, ' ');
        out.append(body);
    }
}

std::string signPrefix(bool negative, const ConvSpec& sp)
{
    if (negative)
        return "-";
    // A plus is tested before a space, so it wins when both flags are given.
    if (sp.plus)
        return "+";
    if (sp.space)
        return " ";
    return {};
}

// Reads the argument as signed at its own width, then applies h/hh.
std::int64_t signedArg(const FormatArg& a, const ConvSpec& sp)
{
    std::int64_t v = 0;
    switch (a.kind()) {
        case FormatArg::Kind::Signed:
            v = a.asSigned();
            break;
        case FormatArg::Kind::Unsigned:
            // A 32-bit value is reinterpreted as int, so 0xFFFFFFFF prints as -1 under %d.
            // Narrower values fit an int and keep theirs: a 16-bit 65535 stays 65535.
            v = a.bits() >= 64 ? static_cast<std::int64_t>(a.asUnsigned())
                               : (a.bits() == 32 ? static_cast<std::int32_t>(a.asUnsigned())
                                                 : static_cast<std::int64_t>(a.asUnsigned()));
            break;
        case FormatArg::Kind::Floating: {
            const double d = a.asDouble();
            // Converting NaN or a double outside the int64 range is undefined in C++, so these are
            // sorted out first. The bound is 2^63.
            if (std::isnan(d))
                v = 0;
            else if (d >= 9.2233720368547758e18)
                v = std::numeric_limits<std::int64_t>::max();
            else if (d <= -9.2233720368547758e18)
                v = std::numeric_limits<std::int64_t>::min();
            else
                v = static_cast<std::int64_t>(d);
            break;
        }
        case FormatArg::Kind::Pointer:
            v = static_cast<std::int64_t>(a.asUnsigned());
            break;
        case FormatArg::Kind::Text:
            v = parseLeadingInt64(a.asText());
            break;
    }
    // For example 200 under %hhd gives -56, and 300 gives 44.
    if (sp.lengthBits == 16)
        v = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xFFFF));
    else if (sp.lengthBits == 8)
        v = static_cast<std::int8_t>(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & 0xFF));
    return v;
}

std::uint64_t unsignedArg(const FormatArg& a, const ConvSpec& sp)
{
    std::uint64_t v = 0;
    switch (a.kind()) {
        case FormatArg::Kind::Signed: {
            // Narrower types are promoted to 32 bits first, as C promotes them to int.
            const auto raw = static_cast<std::uint64_t>(a.asSigned());
            v = a.bits() >= 64 ? raw : raw & 0xFFFFFFFFu;
            break;
        }
        case FormatArg::Kind::Unsigned:
        case FormatArg::Kind::Pointer:
            v = a.asUnsigned();
            break;
        case FormatArg::Kind::Floating:
        case FormatArg::Kind::Text: {
            // An empty ConvSpec keeps h and hh from being applied here as well as at the end.
            // Negative results are cut to 32 bits like an int: -1.5 gives 4294967295.
            const std::int64_t s = signedArg(a, ConvSpec{});
            v = static_cast<std::uint64_t>(s);
            if (s < 0)
                v &= 0xFFFFFFFFu;
            break;
        }
    }
    if (sp.lengthBits == 16)
        v &= 0xFFFF;
    else if (sp.lengthBits == 8)
        v &= 0xFF;
    return v;
}

double doubleArg(const FormatArg& a)
{
    switch (a.kind()) {
        case FormatArg::Kind::Floating:
            return a.asDouble();
        case FormatArg::Kind::Signed:
            // A double holds 53 bits, so larger integers are rounded to the nearest one it can
            // represent.
            return static_cast<double>(a.asSigned());
        case FormatArg::Kind::Unsigned:
        case FormatArg::Kind::Pointer:
            return static_cast<double>(a.asUnsigned());
        case FormatArg::Kind::Text:
            return parseLeadingDouble(a.asText());
    }
    return 0.0;
}

// Builds the text from the inside out: digits, then the precision's zeros, then sign or prefix,
// and last the padding. That order keeps the zeros of the precision behind the sign, as in "+007"
// for "%+.3d" of 7.
void formatInteger(std::string& out, const FormatArg& a, const ConvSpec& sp, char conv)
{
    std::string digits;
    bool negative = false;
    if (conv == 'd' || conv == 'i') {
        const std::int64_t v = signedArg(a, sp);
        negative = v < 0;
        // Negating as unsigned gives the right magnitude even for the lowest int64, whose negation
        // does not exist as signed.
        const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        digits = formatUnsigned(mag);
    } else {
        const std::uint64_t v = unsignedArg(a, sp);
        if (conv == 'u') {
            digits = formatUnsigned(v);
        } else if (conv == 'o') {
            char buf[32];
            auto res = std::to_chars(buf, buf + sizeof buf, v, 8);
            digits.assign(buf, res.ptr);
            if (sp.alt && digits[0] != '0')
                digits.insert(0, "0");
        } else {
            digits = formatHex(v, 0, conv == 'X');
        }
    }
    // For integers the precision is the least number of digits, and zero with precision 0 prints
    // none. "%08.3d" of 5 gives five blanks and "005".
    if (sp.precision >= 0) {
        if (sp.precision == 0 && digits == "0")
            digits.clear();
        else if (digits.size() < static_cast<std::size_t>(sp.precision))
            digits.insert(0, static_cast<std::size_t>(sp.precision) - digits.size(), '0');
    }
    std::string body = (conv == 'd' || conv == 'i') ? signPrefix(negative, sp) : std::string();
    if (sp.alt && (conv == 'x' || conv == 'X') && !digits.empty() && digits != "0")
        body += conv == 'x' ? "0x" : "0X";
    body += digits;
    ConvSpec padSpec = sp;
    if (sp.precision >= 0)
        padSpec.zero = false;  // as in C: a precision disables the 0 flag
    pad(out, body, padSpec, true);
}

void formatFloating(std::string& out, double v, const ConvSpec& sp, char conv)
{
    const bool upper = conv == 'F' || conv == 'E' || conv == 'G';
    // signbit also sees the sign of -0.0, which a comparison with zero would miss. From here on
    // only the magnitude is formatted and the sign is added at the end.
    const bool negative = std::signbit(v);
    const double mag = std::fabs(v);
    std::string digits;
    ConvSpec padSpec = sp;
    if (std::isinf(mag) || std::isnan(mag)) {
        digits = std::isnan(mag) ? "nan" : "inf";
        // These are words, so they are filled with blanks even under the 0 flag.
        padSpec.zero = false;
    } else {
        const int prec = sp.precision < 0 ? 6 : sp.precision;
        switch (asciiToLower(conv)) {
            case 'f':
                digits = formatFixed(mag, prec);
                break;
            case 'e':
                digits = formatExponent(mag, prec);
                break;
            default:
                digits = formatGeneral(mag, prec);
                break;
        }
        // The # flag keeps the point when no places follow; it goes before an exponent. 3 gives
        // "3." for "%#.0f" and "3.e+00" for "%#.0e".
        if (sp.alt && digits.find('.') == std::string::npos && asciiToLower(conv) != 'g') {
            const auto epos = digits.find_first_of("eE");
            digits.insert(epos == std::string::npos ? digits.size() : epos, ".");
        }
    }
    if (upper)
        digits = asciiToUpper(digits);
    pad(out, signPrefix(negative, sp) + digits, padSpec, true);
}

}  // namespace

// Takes the arguments in order; `next` is the first unused one. A directive that cannot be carried
// out is copied as it stands, so "%d %d" with the single argument 5 gives "5 %d". Surplus
// arguments are ignored.
std::string formatArgs(std::string_view fmt, const FormatArg* args, std::size_t count)
{
    std::string out;
    out.reserve(fmt.size() + count * 8);
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        const char c = fmt[i];
        if (c != '%') {
            const std::size_t pct = fmt.find('%', i);
            const std::size_t end = pct == std::string_view::npos ? fmt.size() : pct;
            out.append(fmt.substr(i, end - i));
            i = end;
            continue;
        }
        const std::size_t start = i++;
        // A doubled percent sign must be adjacent, and it uses up no argument.
        if (i < fmt.size() && fmt[i] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        ConvSpec sp;
        bool broken = false;
        // Flags.
        for (; i < fmt.size(); ++i) {
            // Flags may come in any order and repeat. A leading 0 is therefore taken as a flag
            // before the width is read: "%08d" is zero filling with width 8.
            const char f = fmt[i];
            if (f == '-')
                sp.left = true;
            else if (f == '+')
                sp.plus = true;
            else if (f == ' ')
                sp.space = true;
            else if (f == '0')
                sp.zero = true;
            else if (f == '#')
                sp.alt = true;
            else
                break;
        }
        // Reads a '*' or digits into `target` and leaves it untouched when there is neither, so
        // the caller's default stands.
        auto readNumber = [&](int& target, bool isWidth) {
            if (i < fmt.size() && fmt[i] == '*') {
                ++i;
                if (next >= count) {
                    // Parsing goes on after this, so that the whole directive is known when it is
                    // copied to the output.
                    broken = true;
                    return;
                }
                // Clamped while still 64 bits wide, so that neither the negation nor the narrowing
                // below can overflow. An argument of -5 as the width means left-justified in 5.
                std::int64_t v = std::clamp<std::int64_t>(signedArg(args[next++], ConvSpec{}), -100000, 100000);
                if (v < 0 && isWidth) {  // a negative width means left-justified
                    sp.left = true;
                    v = -v;
                }
                target = v < 0 ? -1 : static_cast<int>(v);  // a negative precision means none
                return;
            }
            int v = -1;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                v = (v < 0 ? 0 : v) * 10 + (fmt[i] - '0');
                // Applied after each digit, which also keeps a long digit string from overflowing
                // the int.
                v = std::min(v, 100000);  // no field wider than this
                ++i;
            }
            if (v >= 0)
                target = v;
        };
        readNumber(sp.width, true);
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // A point without digits means precision 0, and readNumber leaves that in place.
            sp.precision = 0;
            readNumber(sp.precision, false);
        }
        // Length modifiers.
        if (fmt.substr(i, 3) == "I64") {
            i += 3;
        } else if (fmt.substr(i, 2) == "hh") {
            sp.lengthBits = 8;
            i += 2;
        } else if (i < fmt.size() && fmt[i] == 'h') {
            sp.lengthBits = 16;
            ++i;
        } else {
            while (i < fmt.size() &&
                   (fmt[i] == 'l' || fmt[i] == 'z' || fmt[i] == 'j' || fmt[i] == 't' || fmt[i] == 'L'))
                ++i;
        }
        if (i >= fmt.size()) {
            // The text ended inside a directive, so it is printed as it stands: "100%" comes out
            // unchanged.
            out.append(fmt.substr(start));
            break;
        }
        const char conv = fmt[i++];
        const std::string_view directive = fmt.substr(start, i - start);
        static constexpr std::string_view kKnown = "diuoxXcsfFeEgGp";
        // In these cases no argument is taken for the conversion itself, although a '*' may
        // already have used one.
        if (broken || kKnown.find(conv) == std::string_view::npos || next >= count) {
            out.append(directive);
            continue;
        }
        const FormatArg& a = args[next++];
        switch (conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                formatInteger(out, a, sp, conv);
                break;
            case 'c': {
                // Text gives its first byte, or a zero byte if it is empty; a number gives its low
                // byte, so 321 prints 'A'.
                const char ch = a.kind() == FormatArg::Kind::Text
                                    ? (a.asText().empty() ? '\0' : a.asText()[0])
                                    : static_cast<char>(unsignedArg(a, ConvSpec{}) & 0xFF);
                ConvSpec cs = sp;
                cs.zero = false;
                pad(out, std::string_view(&ch, 1), cs, false);
                break;
            }
            case 's': {
                std::string text;
                // Each kind of argument has a text form, so %s with a number prints the number
                // instead of treating it as a pointer.
                switch (a.kind()) {
                    case FormatArg::Kind::Text:
                        text = a.asText();
                        break;
                    case FormatArg::Kind::Signed:
                        text = formatInt(a.asSigned());
                        break;
                    case FormatArg::Kind::Unsigned:
                        text = formatUnsigned(a.asUnsigned());
                        break;
                    case FormatArg::Kind::Floating:
                        text = formatGeneral(a.asDouble());
                        break;
                    case FormatArg::Kind::Pointer:
                        text = "0x" + formatHex(a.asUnsigned(), 0, false);
                        break;
                }
                // For %s the precision is a maximum, counted in bytes, and it applies to converted
                // numbers as well.
                if (sp.precision >= 0 && text.size() > static_cast<std::size_t>(sp.precision))
                    text.resize(static_cast<std::size_t>(sp.precision));
                ConvSpec ss = sp;
                ss.zero = false;
                pad(out, text, ss, false);
                break;
            }
            case 'p': {
                ConvSpec ps = sp;
                ps.zero = false;
                pad(out, "0x" + formatHex(unsignedArg(a, ConvSpec{}), 0, false), ps, false);
                break;
            }
            default:
                // kKnown has already turned away other letters, so only f, e and g in either case
                // arrive here.
                formatFloating(out, doubleArg(a), sp, conv);
                break;
        }
    }
    return out;
}

}  // namespace qx
