// Text helpers shared by the whole program: the 8-bit "ANSI" code page
// (Windows-1252) and its conversions, ASCII case-insensitive comparison, and
// number formatting and parsing that never depends on the process locale.
//
// Qt switches the C library to the user's locale, so printf/strtod/atof would
// write and read "3,5" on a German desktop. Every number that goes into a file,
// the registry or a protocol text is formatted and parsed here instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qx {

// ---------------------------------------------------------------------------
// Windows-1252 and Unicode
// ---------------------------------------------------------------------------

// Every byte 0x00-0xFF maps to one code point. The 0x80-0x9F block holds the
// typographic characters (0x80 is the euro sign); the five bytes that the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control
// code point of the same value, as Windows does, so every byte round-trips.
char16_t cp1252ToCodePoint(unsigned char byte);

// The Windows-1252 byte of a code point, or nothing when the code page has no
// such character.
std::optional<unsigned char> codePointToCp1252(char32_t cp);

std::string cp1252ToUtf8(std::string_view bytes);
std::u16string cp1252ToUtf16(std::string_view bytes);

// Characters without a Windows-1252 byte become '?' (the default character of
// the conversion); *lossy is set when that happened. Invalid UTF-8 sequences and
// unpaired surrogates count as unmappable characters.
std::string utf8ToCp1252(std::string_view utf8, bool* lossy = nullptr);
std::string utf16ToCp1252(std::u16string_view utf16, bool* lossy = nullptr);

// UTF-8 <-> UTF-16. Invalid input (bad UTF-8 bytes, unpaired surrogates)
// becomes U+FFFD, one per offending byte or unit.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Decodes 8-bit text of unknown origin to UTF-8: a leading UTF-8 byte-order
// mark is dropped; valid UTF-8 is kept as is; anything else is taken as
// Windows-1252 (files written by the Windows program).
std::string decode8BitText(std::string_view bytes);

// ---------------------------------------------------------------------------
// ASCII case-insensitive comparison (the rule of registry and profile names)
// ---------------------------------------------------------------------------

constexpr char asciiToLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiToUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string asciiToLower(std::string_view s);
std::string asciiToUpper(std::string_view s);

// Compares as _stricmp does: both sides folded to lower case, bytes compared
// as unsigned. Negative, zero or positive.
int compareNoCase(std::string_view a, std::string_view b) noexcept;
bool equalsNoCase(std::string_view a, std::string_view b) noexcept;
bool lessNoCase(std::string_view a, std::string_view b) noexcept;
bool startsWithNoCase(std::string_view text, std::string_view prefix) noexcept;

// CR and LF replaced with blanks: what a one-line file entry can hold of a
// text (profile values, registry strings).
std::string lineBreaksToBlanks(std::string_view s);

// Blanks are spaces and tabs: what profile files, registry names and version
// texts trim at their ends.
constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }
std::string_view trimBlanks(std::string_view s) noexcept;

// "what: <the system's text for the current errno>", for error messages of
// file operations (thread-safe, unlike strerror).
std::string errnoText(std::string_view what);

// Comparator for ordered containers keyed case-insensitively.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return lessNoCase(a, b); }
};

// ---------------------------------------------------------------------------
// Number formatting (C locale, whatever the process locale is)
// ---------------------------------------------------------------------------

std::string formatInt(std::int64_t v);        // %d / %lld
std::string formatShort(std::int64_t v);      // %hd: the low 16 bits as signed (65535 -> "-1")
std::string formatUnsigned(std::uint64_t v);  // %u / %llu
std::string formatHex(std::uint64_t v, int minDigits = 0, bool upper = true);  // %0NX / %0Nx
std::string formatFixed(double v, int decimals = 6);                           // %.Nf  (%f = 6, %.20f = 20)
std::string formatGeneral(double v, int precision = 6);                        // %.Ng  (%g = 6)
std::string formatExponent(double v, int precision = 6);                       // %.Ne  (%e = 6)
// The shortest text that reads back as the same double.
std::string formatRoundTrip(double v);
// Appends v as "%.Nf" prints it (with plus "%+.Nf": a '+' before a text
// that does not begin with '-'), N = decimals: the exact decimal value rounded to N
// places, ties to even. For the values a text export writes by the million
// (below 2^52 in magnitude, N at most 17) the digits come from integer
// arithmetic, without the general conversion.
void appendFixed(std::string& out, double v, int decimals, bool plus = false);
// The same into out, which has room for kFixedRoom characters; returns the
// end of what was written.
inline constexpr std::size_t kFixedRoom = 360;
char* writeFixed(char* out, double v, int decimals, bool plus = false);
// writeFixed(out, double(n) / d, 6, plus) for d = 10^6, or -10^6 with
// negativeDivisor: the same text, from the digits of n where that is
// exact (|n| up to 10^15).
char* writeMillionths(char* out, std::int64_t n, bool negativeDivisor, bool plus = false);
// Infinity and NaN are written as "inf", "-inf", "nan", "-nan" (C99 forms).

// ---------------------------------------------------------------------------
// Number parsing (C locale)
// ---------------------------------------------------------------------------

// Leading-number parse in the manner of strtol/atoi, but safe: leading white
// space (space, \t, \n, \v, \f, \r) is skipped, an optional sign and decimal
// digits are read, and the rest is ignored ("12abc" -> 12, "abc" -> 0).
// Values beyond the range saturate at its bounds instead of overflowing.
// *consumed (optional) receives the number of characters read, 0 when no digit
// was found.
std::int64_t parseLeadingInt64(std::string_view text, std::size_t* consumed = nullptr) noexcept;
std::int32_t parseLeadingInt32(std::string_view text, std::size_t* consumed = nullptr) noexcept;

// Leading floating-point parse in the manner of strtod: white space, sign,
// digits with an optional '.', an optional exponent, or "inf"/"infinity"/"nan".
// Hexadecimal forms are not numbers here ("0x10" reads 0). Overflow gives
// +/-HUGE_VAL, underflow the nearest representable value (possibly 0).
// No number gives 0 with *consumed = 0. The decimal separator is always '.'.
double parseLeadingDouble(std::string_view text, std::size_t* consumed = nullptr) noexcept;

// Whole-text parses: blanks (space, tab) around the number are allowed,
// anything else makes the result empty. Integers out of range are errors.
std::optional<std::int64_t> parseInt64(std::string_view text) noexcept;
std::optional<std::uint64_t> parseUInt64(std::string_view text, int base = 10) noexcept;
std::optional<double> parseDouble(std::string_view text) noexcept;

// ---------------------------------------------------------------------------
// printf-style formatting, type-safe and locale-independent
// ---------------------------------------------------------------------------
//
// Understands %% and %[flags][width][.precision][length]conv with flags
// "-+ 0#", width/precision as digits or '*', length modifiers h, hh, l, ll,
// z, j, t, L, I64 (only h and hh change a value: they truncate to 16/8 bits),
// and the conversions d i u o x X c s f F e E g G p. An integer argument is
// formatted at its own width, narrower types promoted to 32 bits as C does
// (%u of an int16 or int32 -1 gives 4294967295, of an int64 -1 gives
// 18446744073709551615); a floating argument given to an integer
// conversion is truncated toward zero, an integer given to %f converted; %s of
// a number formats it as %d/%g would. A missing argument or an unknown
// conversion writes the directive text unchanged; %n is never honoured. Texts
// are copied byte for byte.
class FormatArg {
public:
    enum class Kind : std::uint8_t { Signed, Unsigned, Floating, Text, Pointer };

    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T v) noexcept  // NOLINT(google-explicit-constructor)
        : kind_(std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned), bits_(sizeof(T) * 8)
    {
        if constexpr (std::is_signed_v<T>)
            i_ = static_cast<std::int64_t>(v);
        else
            u_ = static_cast<std::uint64_t>(v);
    }
    FormatArg(bool v) noexcept : kind_(Kind::Signed), bits_(32), i_(v ? 1 : 0) {}
    FormatArg(double v) noexcept : kind_(Kind::Floating), d_(v) {}
    FormatArg(float v) noexcept : kind_(Kind::Floating), d_(v) {}
    FormatArg(long double v) noexcept : kind_(Kind::Floating), d_(static_cast<double>(v)) {}
    FormatArg(const char* s) noexcept : kind_(Kind::Text), s_(s ? std::string_view(s) : std::string_view("(null)")) {}
    FormatArg(std::string_view s) noexcept : kind_(Kind::Text), s_(s) {}
    FormatArg(const std::string& s) noexcept : kind_(Kind::Text), s_(s) {}
    FormatArg(const void* p) noexcept : kind_(Kind::Pointer), u_(reinterpret_cast<std::uintptr_t>(p)) {}

    Kind kind() const noexcept { return kind_; }
    int bits() const noexcept { return bits_; }
    std::int64_t asSigned() const noexcept { return i_; }
    std::uint64_t asUnsigned() const noexcept { return u_; }
    double asDouble() const noexcept { return d_; }
    std::string_view asText() const noexcept { return s_; }

private:
    Kind kind_;
    std::uint8_t bits_ = 64;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0.0;
    std::string_view s_;
};

// The non-template core of format(); args may be empty.
std::string formatArgs(std::string_view fmt, const FormatArg* args, std::size_t count);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) {
        return formatArgs(fmt, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return formatArgs(fmt, list, sizeof...(Args));
    }
}

}  // namespace qx
