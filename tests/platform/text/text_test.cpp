/*
 * Pins down exact results for conversion between Windows-1252, UTF-8 and UTF-16, for ASCII case
 * folding and blank trimming, and for writing and reading numbers. Expected values are literal
 * tables where the input is small, and otherwise a second way of computing the same text. The
 * number checks build on each other: formatFixed is held against the C library through cFormat,
 * then serves as the reference for appendFixed, while writeMillionths is held against writeFixed.
 * The number tests use the CommaLocale fixture, so a helper that took its decimal separator from
 * the locale would write or expect a comma and fail. The process-wide C locale is the one state
 * they share, and cFormat switches it for a moment.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Runs the body with the comma-decimal locale in force, as a Qt program on a
// German desktop has it.
class CommaLocale : public ::testing::Test {
protected:
    // setlocale returns null when the locale is not installed. The fatal assertion then keeps the
    // test body from running, since under the C locale these tests would pass without proving
    // anything.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 missing"; }
    // The locale belongs to the whole process, so it has to go back to "C" or later tests in the
    // same executable would inherit the comma.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// Use it only from CommaLocale tests: it ends by setting the German locale, whatever was in force
// before, and a plain TEST has no TearDown to undo that.
std::string cFormat(const char* fmt, double v)
{
    // Reference output of the C library in the C locale.
    std::setlocale(LC_NUMERIC, "C");
    // The longest text asked for is the largest double with "%.20f": 309 digits, the point and 20
    // decimals, 330 characters and the terminator.
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, v);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    return buf;
}

// --- Windows-1252 -----------------------------------------------------------

TEST(Cp1252, EveryByteRoundTripsThroughUtf8AndUtf16)
{
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop. The first byte is NUL, so the conversions must go by the string's length and not stop
    // at a terminator.
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Starts as true so that the first EXPECT_FALSE shows the conversion clears the flag itself
    // when nothing was lost.
    bool lossy = true;
    EXPECT_EQ(qx::utf8ToCp1252(qx::cp1252ToUtf8(all), &lossy), all);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(qx::utf16ToCp1252(qx::cp1252ToUtf16(all), &lossy), all);
    EXPECT_FALSE(lossy);
}

TEST(Cp1252, HighBlockAndUndefinedBytesMapAsWindowsDoes)
{
    struct Case {
        unsigned char byte;
        char16_t cp;
    };
    // The five bytes without a Windows-1252 character (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
    // code point of the same value, which is what lets every byte round-trip. The rest sample the
    // remapped 0x80 to 0x9F block and the ranges on either side, where byte and code point are
    // equal.
    const Case cases[] = {{0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F},
                          {0x90, 0x0090}, {0x93, 0x201C}, {0x99, 0x2122}, {0x9D, 0x009D}, {0x9F, 0x0178},
                          {0xA0, 0x00A0}, {0xB5, 0x00B5}, {0xC4, 0x00C4}, {0xFF, 0x00FF}, {0x7F, 0x007F}};
    for (const auto& c : cases) {
        // The cast to int makes a failure print the byte as a number instead of a raw character.
        EXPECT_EQ(qx::cp1252ToCodePoint(c.byte), c.cp) << int(c.byte);
        EXPECT_EQ(qx::codePointToCp1252(c.cp), c.byte) << int(c.byte);
    }
    EXPECT_EQ(qx::cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
    EXPECT_EQ(qx::cp1252ToUtf8("C:\\\xC4rger"), "C:\\\xC3\x84rger");
}

TEST(Cp1252, UnmappableCharactersBecomeQuestionMarks)
{
    bool lossy = false;
    // The literal is split because a hex escape takes every hex digit that follows: "\xADb" would
    // be read as one escape. The three bytes are one character and so give one question mark, not
    // three.
    EXPECT_EQ(qx::utf8ToCp1252("a\xE4\xB8\xAD"
                               "b",
                               &lossy),
              "a?b");  // a CJK character
    EXPECT_TRUE(lossy);
    EXPECT_EQ(qx::utf8ToCp1252("\xFF"
                               "x",
                               &lossy),
              "?x");  // not UTF-8 at all
    EXPECT_TRUE(lossy);
    EXPECT_EQ(qx::utf16ToCp1252(std::u16string(u"\xD800x"), &lossy), "?x");  // unpaired surrogate
    EXPECT_TRUE(lossy);
}

TEST(Utf, ValidityIsStrict)
{
    // The last row is how Windows-1252 text is usually told apart: 0xC4 announces a two-byte
    // sequence, but 'r' is not a continuation byte.
    const struct {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xC3\x84", true},           // Ä
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x80\xAF", false},      // overlong '/'
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xC3", false},              // truncated
        {"\xC4rger", false},          // a Windows-1252 byte
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf, ConversionsKeepSupplementaryCharactersAndReplaceBadInput)
{
    const std::string smile = "x\xF0\x9F\x98\x80y";
    const std::u16string u16 = qx::utf8ToUtf16(smile);
    // Four units: 'x', a surrogate pair and 'y'. U+1F600 less 0x10000 is 0xF600; its upper ten
    // bits are 0x3D, giving 0xD83D, and its lower ten are 0x200, giving 0xDE00.
    ASSERT_EQ(u16.size(), 4u);
    EXPECT_EQ(u16[1], 0xD83D);
    EXPECT_EQ(u16[2], 0xDE00);
    EXPECT_EQ(qx::utf16ToUtf8(u16), smile);
    EXPECT_EQ(qx::utf8ToUtf16("a\xFF"
                              "b"),
              std::u16string(u"a\uFFFDb"));
    // EF BF BD is U+FFFD in UTF-8, the same replacement that the other direction puts in for a bad
    // byte.
    EXPECT_EQ(qx::utf16ToUtf8(std::u16string(u"\xDC00")), "\xEF\xBF\xBD");
}

TEST(Utf, Decode8BitTextPrefersUtf8AndFallsBackToCp1252)
{
    EXPECT_EQ(qx::decode8BitText("\xEF\xBB\xBFPath=\xC3\x84"), "Path=\xC3\x84");  // BOM dropped
    // A lead byte at the end of the text has no continuation, so the text is not valid UTF-8 and
    // is read as Windows-1252.
    EXPECT_EQ(qx::decode8BitText("Path=\xC4"), "Path=\xC3\x84");                  // Windows-1252
    EXPECT_EQ(qx::decode8BitText("\x80 5"), "\xE2\x82\xAC 5");
}

// --- case-insensitive compare --------------------------------------------------

TEST(NoCase, ComparesAsciiOnlyAndOrdersLikeStricmp)
{
    EXPECT_TRUE(qx::equalsNoCase("Last Configuration", "last configuration"));
    EXPECT_FALSE(qx::equalsNoCase("Last configuration", "Last configuration2"));
    EXPECT_FALSE(qx::equalsNoCase("\xC3\xA4", "\xC3\x84"));  // ä and Ä: not ASCII, so different
    // Exactly -1, where a plain difference of bytes 'c' and 'd' could also be some other negative
    // number in other cases; the next line likewise expects exactly 1.
    EXPECT_EQ(qx::compareNoCase("abc", "ABD"), -1);
    EXPECT_EQ(qx::compareNoCase("B", "a"), 1);
    EXPECT_EQ(qx::compareNoCase("ab", "AB"), 0);
    EXPECT_LT(qx::compareNoCase("ab", "abc"), 0);
    // Folding to lower case puts '_' (0x5F) before letters, as _stricmp does.
    EXPECT_LT(qx::compareNoCase("A_", "AB"), 0);
    // With a signed char 0xC4 would be -60 and sort before 'z' (122).
    EXPECT_GT(qx::compareNoCase("\xC4", "z"), 0);  // bytes compare unsigned
    EXPECT_TRUE(qx::startsWithNoCase("SOFTWARE\\x", "software\\"));
    EXPECT_FALSE(qx::startsWithNoCase("Soft", "software"));
}

// --- blanks and error texts --------------------------------------------------------

TEST(Blanks, OnlySpacesAndTabsAreTrimmed)
{
    // Only the ends are cut; the blanks around '=' stay.
    EXPECT_EQ(qx::trimBlanks(" \t key = 1\t "), "key = 1");
    EXPECT_EQ(qx::trimBlanks("\r\nx\n"), "\r\nx\n");
    EXPECT_EQ(qx::trimBlanks(" \t "), "");
    EXPECT_FALSE(qx::isBlank('\r'));
}

TEST(ErrnoText, NamesWhatFailedAndWhy)
{
    // The call receives only the leading text and takes the reason from errno, so nothing that may
    // change errno can come between.
    errno = ENOENT;
    EXPECT_EQ(qx::errnoText("cannot open x"), "cannot open x: " + std::generic_category().message(ENOENT));
}

// --- numbers, under a comma-decimal locale ------------------------------------------

TEST_F(CommaLocale, IntegerFormsMatchThePrintfConversions)
{
    EXPECT_EQ(qx::formatInt(-12345), "-12345");
    // The magnitude of the minimum does not fit in an int64, so a formatter that negates first and
    // then writes digits would overflow here.
    EXPECT_EQ(qx::formatInt(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(qx::formatShort(65535), "-1");  // %hd of an unsigned 16-bit all-ones
    EXPECT_EQ(qx::formatShort(32768), "-32768");
    // Only the low 16 bits count: 70000 - 65536 = 4464. In the line above, 32768 has the sign bit
    // set and reads as 32768 - 65536.
    EXPECT_EQ(qx::formatShort(70000), "4464");
    EXPECT_EQ(qx::formatUnsigned(4294967295u), "4294967295");
    EXPECT_EQ(qx::formatHex(42, 8, false), "0000002a");
    EXPECT_EQ(qx::formatHex(0xBEEF), "BEEF");
}

TEST_F(CommaLocale, FloatingFormsMatchTheCLibraryInTheCLocale)
{
    // Chosen for the edges: both zeros, the smallest and largest finite doubles, and 0.5 and 2.5,
    // which are exact ties under "%.0f" and go to the even neighbours 0 and 2.
    const double values[] = {
        0.0, -0.0, 0.1, 3.5, -2.25, 1.0 / 3.0, 123456789.125, 1e-7, 1e22, 5e-324, 1.7976931348623157e308, 0.5, 2.5};
    const char* formats[] = {"%f", "%.20f", "%.0f", "%.2f", "%g", "%.3g", "%.10g", "%e", "%.3e"};
    for (double v : values) {
        for (const char* f : formats) {
            std::string ours;
            const std::string_view fs(f);
            // Without a point printf's default of 6 applies. Otherwise f + 2 skips "%." and atoi
            // stops at the conversion letter, so "%.20f" gives 20.
            const int prec = fs.find('.') == std::string_view::npos ? 6 : std::atoi(f + 2);
            switch (fs.back()) {
                case 'f':
                    ours = qx::formatFixed(v, prec);
                    break;
                case 'g':
                    ours = qx::formatGeneral(v, prec);
                    break;
                default:
                    ours = qx::formatExponent(v, prec);
                    break;
            }
            EXPECT_EQ(ours, cFormat(f, v)) << f << " of " << v;
            // The printf-style entry point has to agree with the direct function as well, so both
            // routes are held to the C library's text.
            EXPECT_EQ(qx::format(f, v), ours) << f;
        }
    }
    // The double nearest to 0.1 lies slightly above it, and twenty decimals show the excess. The
    // round-trip form below stops at the shortest text that reads back as the same double.
    EXPECT_EQ(qx::formatFixed(0.1, 20), "0.10000000000000000555");
    EXPECT_EQ(qx::formatFixed(3.5), "3.500000");
    EXPECT_EQ(qx::formatFixed(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(qx::formatFixed(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(qx::formatRoundTrip(0.1), "0.1");
}

// The fast fixed form gives the general conversion's bytes: random values
// over many magnitudes, halfway cases at every place (k / 2^j, exactly
// between two outputs), values that round up into the next whole number,
// zeros of both signs, and values the fast form hands on (large, infinite,
// not a number); with and without the plus sign.
TEST_F(CommaLocale, AppendFixedMatchesTheGeneralConversion)
{
    // 0.9999999995 to 6 decimals has to carry through every nine to 1.000000. Just above 2^51
    // doubles are still 0.5 apart, while from 2^52 on they are all whole numbers, so the two
    // values sit on either side of the last place where a fraction exists.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.5,
                                  -0.5,
                                  1.5,
                                  2.5,
                                  0.9999999995,
                                  -0.9999999995,
                                  999999.9999995,
                                  1e-300,
                                  5e-324,
                                  0x1p51 + 0.5,
                                  0x1p52,
                                  -0x1p53,
                                  1e300,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // The fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 52);
    for (int i = 0; i < 20000; ++i)
        values.push_back(std::ldexp(mantissa(rng), exponent(rng)));
    // Each k is odd, so k / 2^j has exactly j decimals, the last being 5, and is a tie when
    // written to j - 1 of them. For example 1 / 2^3 = 0.125 lies midway between 0.12 and 0.13.
    for (int j = 1; j <= 60; ++j)
        for (std::int64_t k : {1, 3, 5, 7, 1001, 123457})
            values.push_back(std::ldexp(static_cast<double>(k), -j));
    for (double v : values) {
        for (int decimals : {0, 1, 2, 6, 9, 12, 17}) {
            for (bool plus : {false, true}) {
                // The leading "x" shows that the text is added after what the string already
                // holds.
                std::string text = "x";
                qx::appendFixed(text, v, decimals, plus);
                const std::string general = qx::formatFixed(v, decimals);
                // The plus goes before anything whose general text has no minus, so also before
                // zero, "inf" and an unsigned "nan"; negative zero keeps its minus and gets none.
                const std::string want = "x" + (plus && general[0] != '-' ? std::string("+") : "") + general;
                ASSERT_EQ(text, want) << v << " to " << decimals << (plus ? " with plus" : "");
            }
        }
    }
}

// Millionths from the digits of the integer are the text of the quotient.
TEST_F(CommaLocale, MillionthsAreTheTextOfTheQuotient)
{
    // The reference divides as doubles, so the largest values must show the rounded quotient, not
    // the integer's own digits. For the int64 maximum the doubles near the quotient are 1/512
    // apart, so it ends in .775391 and not .775807. Zero over the negative divisor is negative
    // zero, so its sign has to match too.
    std::vector<std::int64_t> values = {0,
                                        1,
                                        -1,
                                        999999,
                                        -999999,
                                        1000000,
                                        -1000000,
                                        1000000000000000,
                                        -1000000000000000,
                                        1000000000000001,
                                        -1000000000000001,
                                        std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::int64_t>::min()};
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        // Drawing the digit count first makes short numbers as frequent as long ones. With 0
        // digits the limit is 2 and v is 0 or 1; with 16 it goes up to 10^16 inclusive.
        const int digits = static_cast<int>(rng() % 17);
        const auto limit = static_cast<std::uint64_t>(std::pow(10.0, digits)) + 1;
        const auto v = static_cast<std::int64_t>(rng() % limit);
        values.push_back(rng() % 2 ? v : -v);
    }
    for (std::int64_t n : values) {
        for (bool negativeDivisor : {false, true}) {
            for (bool plus : {false, true}) {
                char ours[qx::kFixedRoom], general[qx::kFixedRoom];
                // std::string's range constructor needs two iterators of one type. The writers'
                // results are kept as const char*, so the starts are too. The returned end alone
                // fixes the length; no terminator is relied on.
                const char* const ob = ours;
                const char* const gb = general;
                const char* oe = qx::writeMillionths(ours, n, negativeDivisor, plus);
                const char* ge =
                    qx::writeFixed(general, static_cast<double>(n) / (negativeDivisor ? -1e6 : 1e6), 6, plus);
                ASSERT_EQ(std::string(ob, oe), std::string(gb, ge))
                    << n << (negativeDivisor ? " / -1e6" : " / 1e6") << (plus ? " with plus" : "");
            }
        }
    }
}

TEST_F(CommaLocale, LeadingIntegerParseSaturates)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // The used count includes skipped blanks and the sign: "  \t-7 V" is three blanks, '-' and
    // '7', so 5. A count of 0 is what tells "no number" from a real zero. Digits beyond the range
    // are still consumed, as the 23 nines show, so a caller goes on after the whole number.
    const struct {
        const char* text;
        std::int64_t value;
        std::size_t used;
    } cases[] = {
        {"12abc", 12, 2},
        {"  \t-7 V", -7, 5},
        {"+5", 5, 2},
        {"abc", 0, 0},
        {"", 0, 0},
        {"- 5", 0, 0},
        {"--5", 0, 0},
        {"4294967295", 4294967295, 10},
        {"9223372036854775807", kMax, 19},
        {"9223372036854775808", kMax, 19},
        {"99999999999999999999999", kMax, 23},
        {"-9223372036854775808", kMin, 20},
        {"-99999999999999999999999", kMin, 24},
        {"0x10", 0, 1},
        {"3,5", 3, 1},
    };
    for (const auto& c : cases) {
        // No case expects 99, so a parse that left the count untouched would be noticed, also
        // where 0 is wanted.
        std::size_t used = 99;
        EXPECT_EQ(qx::parseLeadingInt64(c.text, &used), c.value) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
    // Clamped, not cut to 32 bits, which would turn 4294967295 into -1.
    EXPECT_EQ(qx::parseLeadingInt32("4294967295"), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(qx::parseLeadingInt32("-4294967295"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(qx::parseLeadingInt32("-1"), -1);
}

TEST_F(CommaLocale, LeadingDoubleParseReadsThePointOnly)
{
    const double inf = std::numeric_limits<double>::infinity();
    // An exponent counts only if it has digits: "1e+" yields 1 and uses one character, leaving
    // "e+" unread. Out-of-range values become infinity or zero but still use the whole number.
    const struct {
        const char* text;
        double value;
        std::size_t used;
    } cases[] = {
        {"3.5", 3.5, 3},   {"3,5", 3.0, 1},        {" -2.5e3 ms", -2500.0, 7},
        {"+.5", 0.5, 3},   {"5.", 5.0, 2},         {"1e", 1.0, 1},
        {"1e+", 1.0, 1},   {"abc", 0.0, 0},        {".", 0.0, 0},
        {"-", 0.0, 0},     {"+-1", 0.0, 0},        {"0x10", 0.0, 1},
        {"1e400", inf, 5}, {"-1e400", -inf, 6},    {"1e-400", 0.0, 6},
        {"inf", inf, 3},   {"-Infinity", -inf, 9}, {"0.1000000000000000055511151231257827", 0.1, 36},
    };
    for (const auto& c : cases) {
        std::size_t used = 99;
        EXPECT_EQ(qx::parseLeadingDouble(c.text, &used), c.value) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
    // Tested apart from the table because NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(qx::parseLeadingDouble("nan")));
    // Every %.20f text reads back as the same double.
    for (double v : {0.1, 1.0 / 3.0, -123.456, 1e-300, 6.02214076e23})
        EXPECT_EQ(qx::parseLeadingDouble(qx::formatFixed(v, 20)), v == 1e-300 ? 0.0 : v) << v;
    // Twenty decimals turn 1e-300 into zero, as the loop above allows for; the round-trip form
    // keeps it.
    EXPECT_EQ(qx::parseLeadingDouble(qx::formatRoundTrip(1e-300)), 1e-300);
}

TEST_F(CommaLocale, WholeTextParsesRejectTrailingText)
{
    EXPECT_EQ(qx::parseInt64(" 42 "), 42);
    EXPECT_EQ(qx::parseInt64("-42"), -42);
    EXPECT_EQ(qx::parseInt64("+42"), 42);
    EXPECT_FALSE(qx::parseInt64("42x"));
    EXPECT_FALSE(qx::parseInt64(""));
    // Out of range is a failure here, whereas the leading-integer parse saturates.
    EXPECT_FALSE(qx::parseInt64("99999999999999999999"));
    EXPECT_EQ(qx::parseUInt64("0000002A", 16), 42u);
    EXPECT_FALSE(qx::parseUInt64("-1"));
    EXPECT_EQ(qx::parseDouble("2.5"), 2.5);
    // The comma is refused even though the locale in force uses it as the decimal separator.
    EXPECT_FALSE(qx::parseDouble("2,5"));
    EXPECT_FALSE(qx::parseDouble("2.5 V"));
    EXPECT_FALSE(qx::parseDouble(""));
}

TEST_F(CommaLocale, PrintfStyleFormatting)
{
    const std::int32_t minusOne = -1;
    const std::uint32_t allBits = 0xFFFFFFFFu;
    const std::uint16_t u16 = 65535;
    // The conversion letter decides how an argument's bits are read, and its type how wide they
    // are: "%u" widens an int16 -1 to 32 bits (4294967295) but keeps 64 bits of an int64 -1. A
    // negative '*' width means left-justified, so -3 gives "1  ". In "%05d" the sign counts
    // towards the width and the zeros follow it: -0042.
    const struct {
        // Each row is formatted while the table is built, inside the test body, so the comma
        // locale is already in force.
        std::string got;
        const char* want;
    } cases[] = {
        {qx::format("%d", minusOne), "-1"},
        {qx::format("%d", allBits), "-1"},  // unsigned 32 written with %d appears negative
        {qx::format("%u", minusOne), "4294967295"},
        {qx::format("%u", std::int64_t{-1}), "18446744073709551615"},
        {qx::format("%u %x %hu", std::int16_t{-1}, std::int8_t{-1}, std::int16_t{-1}), "4294967295 ffffffff 65535"},
        {qx::format("%hd", u16), "-1"},
        {qx::format("%hd", 70000), "4464"},
        {qx::format("%hhu", 511), "255"},
        {qx::format("%lld", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {qx::format("%I64d", std::int64_t{1} << 40), "1099511627776"},
        {qx::format("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
        {qx::format("%+d % d", 3, 3), "+3  3"},
        {qx::format("%.3d", 7), "007"},
        {qx::format("%x %X %#x %08X", 255, 255, 255, 0xBEEFu), "ff FF 0xff 0000BEEF"},
        {qx::format("%o", 8), "10"},
        {qx::format("%*d|%-*d", 4, 1, 3, 2), "   1|2  "},
        {qx::format("%*d", -3, 1), "1  "},
        {qx::format("%f", 3.5), "3.500000"},
        {qx::format("%.1f %%", 99.96f), "100.0 %"},  // a float argument
        {qx::format("%8.3f|%-8.2f|%08.2f", 3.14159, 2.5, -2.5), "   3.142|2.50    |-0002.50"},
        {qx::format("%.20f", 0.1), "0.10000000000000000555"},
        {qx::format("%g %g %G", 1e6, 0.0001, 1e-5), "1e+06 0.0001 1E-05"},
        {qx::format("%e", 12345.678), "1.234568e+04"},
        {qx::format("%f", 7), "7.000000"},  // an integer given to %f
        {qx::format("%d", 7.9), "7"},       // a double given to %d
        {qx::format("%s=%s", "Key", std::string("Value")), "Key=Value"},
        {qx::format("%.3s|%5s|%-5s|", "abcdef", "ab", "ab"), "abc|   ab|ab   |"},
        {qx::format("%s %s", 12, 2.5), "12 2.5"},
        {qx::format("%c%c", 'O', 75), "OK"},
        {qx::format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {qx::format("<%s> is not a file", "%d%s%n"), "<%d%s%n> is not a file"},  // text copied verbatim
        {qx::format("%d %d", 1), "1 %d"},                                        // missing argument
        {qx::format("%n %d", 5), "%n 5"},  // %n is not honoured and takes no argument
        {qx::format("%q %d", 5), "%q 5"},
        {qx::format("50%"), "50%"},
        {qx::format("%02d:%02d", 5, 7), "05:07"},
        {qx::format("%f", std::numeric_limits<double>::infinity()), "inf"},
        {qx::format("%5.1f", -std::numeric_limits<double>::quiet_NaN()), " -nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

}  // namespace
