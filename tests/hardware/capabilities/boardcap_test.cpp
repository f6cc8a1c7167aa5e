// Tables and row queries of the capability library.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/capabilities/boardcap.h"
#include "hardware/capabilities/cardtables.h"

namespace {

// "9-19, 21-22, 25" -> {9..19, 21, 22, 25}; "none" -> {}
std::set<int> parseSet(const std::string& text)
{
    std::set<int> out;
    if (text == "none")
        return out;
    std::stringstream ss(text);
    std::string item;
    // std::stoi skips leading blanks, so items may follow the comma with or without a space. An
    // item that does not start with a number makes it throw.
    while (std::getline(ss, item, ',')) {
        const auto dash = item.find('-');
        const int a = std::stoi(item.substr(0, dash));
        // An item without a dash becomes a range of one: "25" gives a = b = 25, while "21-22"
        // gives 21 and 22.
        const int b = dash == std::string::npos ? a : std::stoi(item.substr(dash + 1));
        for (int i = a; i <= b; ++i)
            out.insert(i);
    }
    return out;
}

// Asks for the size with a null buffer first, then fetches the rows and checks that both calls
// report the same number of bytes.
std::vector<SRTableRow> rateRows(int mode, uint16_t type, uint32_t options, uint16_t version)
{
    const int32_t bytes = GetCardSRTable(mode, type, options, version, nullptr, 0);
    // The extra row gives the second call room to report more than the first one promised. It also
    // keeps the buffer pointer from being null when there are no rows, which would turn the fetch
    // into another size query.
    std::vector<SRTableRow> rows(bytes / sizeof(SRTableRow) + 1);
    const int32_t written = GetCardSRTable(mode, type, options, version, rows.data(),
                                           static_cast<int32_t>(rows.size() * sizeof(SRTableRow)));
    EXPECT_EQ(written, bytes) << "type " << type;
    rows.resize(written / sizeof(SRTableRow));
    return rows;
}

// Uses a fixed buffer in place of a size query, so a list longer than 32 rows would be cut without
// notice. The longest one expected here has 13.
std::vector<RangeTableRow> rangeRows(uint16_t type, uint32_t options, uint16_t version)
{
    std::vector<RangeTableRow> rows(32);
    const int32_t written = GetCardRangeTable(type, options, version, rows.data(),
                                              static_cast<int32_t>(rows.size() * sizeof(RangeTableRow)));
    rows.resize(written / sizeof(RangeTableRow));
    return rows;
}

// The three lists are in the notation of parseSet and hold table indices, not rates or voltages.
// An index keeps its meaning across types, for example 28 for 50 MS/s.
struct TypeCase {
    uint16_t type;
    const char* dual;
    const char* single;
    // This is not simply the last index of the list above: type 1 offers single-mode entries up to
    // 35, yet its fastest entry is 21.
    int fastestSingle;
    int fastestDual;
    // Leaves out index 68, the direct-input row that the test filters away.
    const char* ranges;
};

// What every card model offers with option word 0 and version word 0.
const TypeCase kTypes[] = {
    {1, "9-19,21-22,25,28,30", "9-19,21-22,24,28,32,35", 21, 21, "1-5"},
    {2, "none", "25,28,32,34,37-38,40", 40, 40, "1-6"},
    {3, "9,11-12,14-15,17-18,20-22,25,28,32,38,40-41,43-44", "none", 44, 44, "0-7,9-10"},
    {8, "9-19,21-22,25,28", "9-19,21-22,24,28,32", 32, 28, "1-6"},
    {14, "17-18,20-21", "18-19,21-22", 22, 21, "1-6"},
    {32, "9-18,21", "none", 21, 21, "1-6"},
    {64, "9-18,21,23,25", "9-19,21-22,25,28", 28, 25, "1,3-6"},
    {130, "15-19,21-22,24,28,32,34,38,40-41", "24,27,32,37-38,40-42", 42, 41, "0-6"},
    {258, "17-19,21-22,24-25,28,32", "17-19,21-22,24-25,28,32", 32, 32, "0-6"},
    {512, "9-19,21-22,24", "9-19,21-22,24,27", 27, 24, "1-6"},
    {1024, "9-19,21-22,25,28", "9-19,21-22,25,28,32", 21, 21, "1,3-6"},
    {1026, "14-19,21-22,25,28,32-33", "none", 32, 32, "1,3-6"},
    {2048, "9-19,21-22,24", "9-19,21-22,24,27", 27, 24, "3,5"},
    {2050, "14-19,21-22,24-25,28,31-32,36-37", "none", 36, 36, "1-6"},
    {0x1000, "9-19,21-22", "9-19,21-22,24", 24, 22, "1-6"},
    {0x1006, "9-19,21-22,25,28", "9-19,21-22,25,28,32", 32, 28, "1-6"},
    {0x2000, "9-19,21-22,26", "9-19,21-22,24,26,29", 29, 26, "1-6"},
    {0x2006, "9-19,21-22,25,28,30", "9-19,21-22,25,28,32,35", 35, 30, "1-6"},
    {0x4000, "9-19,21-22,24,26,28-29,38", "9-19,21-22,24,26,28-29,32-33,40", 38, 34, "1-4"},
    {0x8000, "none", "9-19,21-22", 22, 22, "0-2,4-7"},
    {0x8006, "9-18,20", "none", 20, 20, "0-4"},
};

// Rates are checked through the public row query and through fastestEntry, ranges through the
// range query alone, all with option and version 0 so that no adjustment for those words is
// involved.
TEST(BoardcapTypeTable, EveryModelListsItsEntriesFastestAndRanges)
{
    for (const TypeCase& c : kTypes) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        // The requested mode affects only the second mask of a row. The first mask, read here,
        // must give the same lists for both modes.
        for (int mode : {1, 2}) {
            std::set<int> dual, single;
            // Starting below 0 lets a table begin at index 0. The strict comparison also rejects
            // an index listed twice.
            int lastIndex = -1;
            for (const SRTableRow& r : rateRows(mode, c.type, 0, 0)) {
                EXPECT_GT(r.index, lastIndex) << "rows ascend";
                lastIndex = r.index;
                // The availability word has one byte per mask and mode: bits 0-7 are the first
                // mask for dual mode, bits 16-23 the first mask for single mode. The other two
                // bytes belong to the second mask.
                if (r.availability & 0x000000FF)
                    dual.insert(r.index);
                if (r.availability & 0x00FF0000)
                    single.insert(r.index);
            }
            EXPECT_EQ(dual, parseSet(c.dual)) << "mode " << mode;
            EXPECT_EQ(single, parseSet(c.single)) << "mode " << mode;
        }
        EXPECT_EQ(cardtables::fastestEntry(c.type, 0, 0, 1), c.fastestSingle);
        EXPECT_EQ(cardtables::fastestEntry(c.type, 0, 0, 2), c.fastestDual);

        std::set<int> ranges;
        // Index 68 is the direct-input row, which has its own test; for type 2050 it would
        // otherwise appear as an extra range.
        for (const RangeTableRow& r : rangeRows(c.type, 0, 0))
            if (r.index != 68)
                ranges.insert(r.index);
        EXPECT_EQ(ranges, parseSet(c.ranges));
    }
}

TEST(BoardcapTypeTable, DefaultSettingsChooseTheFastestEntryOfTheirMode)
{
    for (const TypeCase& c : kTypes) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        tarn_driver_info_type r{};
        r.board_type = c.type;
        const int index = MakeDefaultSettingsForCard(&r, 1);
        // These are the types that report one channel. Their default is mode 1 and the fastest
        // single-mode entry; the others start in mode 2 with the fastest dual-mode entry.
        const bool singleOnly = c.type == 2 || c.type == 258 || c.type == 0x8000;
        EXPECT_EQ(r.mode, singleOnly ? 1 : 2);
        EXPECT_EQ(index, singleOnly ? c.fastestSingle : c.fastestDual);
        // For type 3 the expected rate is written out: 5 with multiplier 4 is 5 GS/s. For the
        // others it is read from the rate table at the index the call returned.
        if (c.type == 3) {
            EXPECT_EQ(r.sample_rate, 5);
            EXPECT_EQ(r.sample_multiplier, 4);
        } else {
            const cardtables::SampleRateEntry e = cardtables::sampleRateTable(c.type, 0, 0, 0)[index];
            EXPECT_EQ(r.sample_rate, e.rate);
            EXPECT_EQ(r.sample_multiplier, e.multiplier);
        }
    }
}

TEST(BoardcapTypeTable, TypeThreeGetsARebuiltRangeList)
{
    // Turns the peak-to-peak span in microvolts into the plus/minus value in volts: 40e6 / 2e6 =
    // 20.
    auto spans = [](const std::vector<RangeTableRow>& rows) {
        std::vector<double> s;
        for (const auto& r : rows)
            s.push_back(r.span_uv / 2e6);
        return s;
    };
    const auto narrow = rangeRows(3, 0, 0);
    // The size is asserted, not just expected, because front, back and the indexing below need
    // rows to exist.
    ASSERT_EQ(narrow.size(), 10u);
    EXPECT_EQ(narrow.front().index, 9);  // +/-20 V keeps its static index
    EXPECT_EQ(narrow.back().index, 10);  // +/-20 mV
    EXPECT_EQ(spans(narrow), (std::vector<double>{20, 10, 5, 2, 1, 0.5, 0.2, 0.1, 0.05, 0.02}));
    // 0xF0F0 covers the upper nibble of each of the two choice bytes, so only the lower choices
    // may remain on the two widest ranges.
    EXPECT_EQ(narrow[0].bits & 0xF0F0u, 0u);  // 20 V and 10 V lose the high choices
    EXPECT_EQ(narrow[1].bits & 0xF0F0u, 0u);

    // Option 0x8000 extends the list at both ends, from 10 rows to 13. The last span of 10000
    // microvolts is +/-5 mV.
    const auto wide = rangeRows(3, 0x8000, 0);
    ASSERT_EQ(wide.size(), 13u);
    EXPECT_EQ(wide.front().index, 8);
    EXPECT_EQ(wide.back().index, 12);
    EXPECT_DOUBLE_EQ(wide.back().span_uv, 10000.0);
}

// --- the emulated board -----------------------------------------------------

TEST(BoardcapEmulated, SampleRateRows)
{
    // A null buffer makes the call return the bytes needed: 16 rows of 48 bytes, 768 for either
    // mode.
    EXPECT_EQ(GetCardSRTable(1, 0xFFFF, 0x14000, 0x110, nullptr, 0), 16 * 48);
    EXPECT_EQ(GetCardSRTable(2, 0xFFFF, 0x14000, 0x110, nullptr, 0), 16 * 48);

    for (int mode : {1, 2}) {
        const auto rows = rateRows(mode, 0xFFFF, 0x14000, 0x110);
        ASSERT_EQ(rows.size(), 16u);
        // Points into rows, which must stay unchanged while it is used. It stays null if the 50
        // MHz row is missing, and the assertion after the loop then stops the test.
        const SRTableRow* r50 = nullptr;
        for (const auto& r : rows) {
            EXPECT_NE(r.index, 20) << "2.5 MHz is in the second mask only and is not listed";
            if (r.index == 28)
                r50 = &r;
        }
        ASSERT_NE(r50, nullptr);
        EXPECT_EQ(r50->rate, 50);
        // Multiplier 3 stands for MS/s, so rate 50 means 50 MS/s and the period is 1000 / 50 = 20
        // ns.
        EXPECT_EQ(r50->multiplier, 3);
        EXPECT_STREQ(r50->text, " 50 MS/s");
        EXPECT_DOUBLE_EQ(r50->period_ns, 20.0);
        // first mask in both modes; the second mask marks 50 MHz in single
        // mode when single mode is asked for
        EXPECT_EQ(r50->availability, mode == 1 ? 0xFFFF00FFu : 0x00FF00FFu);
        EXPECT_EQ(rows.back().index, 32);
        EXPECT_EQ(rows.back().availability & 0xFFFF, 0u) << "100 MHz single mode only";
        EXPECT_STREQ(rows.back().text, "100 MS/s");
        EXPECT_STREQ(rows.front().text, "  1 kS/s");
    }
    const auto dual = rateRows(2, 0xFFFF, 0x14000, 0x110);
    EXPECT_EQ(dual[0].availability, 0xFFFFFFFFu);  // 1 kHz: both masks, both modes
}

TEST(BoardcapEmulated, RangeRows)
{
    EXPECT_EQ(GetCardRangeTable(0xFFFF, 0x14000, 0x110, nullptr, 0), 6 * 40);
    const auto rows = rangeRows(0xFFFF, 0x14000, 0x110);
    ASSERT_EQ(rows.size(), 6u);
    // Spans are peak to peak in microvolts, so 10e6 belongs to the text +/-5.0 V.
    const double spans[] = {10e6, 4e6, 2e6, 1e6, 400e3, 200e3};
    // The literals are split after \xB1 because a hex escape takes in all hex digits that follow;
    // "\xB15" would be read as one longer escape. The byte is the plus/minus sign in Latin-1.
    const char* texts[] = {
        "\xB1"
        "5.0 V",
        "\xB1"
        "2.0 V",
        "\xB1"
        "1.0 V",
        "\xB1"
        "500 mV",
        "\xB1"
        "200 mV",
        "\xB1"
        "100 mV"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i].index, i + 1);
        EXPECT_EQ(rows[i].bits, 0x10u);
        EXPECT_DOUBLE_EQ(rows[i].span_uv, spans[i]);
        EXPECT_STREQ(rows[i].text, texts[i]);
        EXPECT_STREQ(rows[i].text2, texts[i]);
        // The two reserved words must be written as 0, not left as the caller had them.
        EXPECT_EQ(rows[i].zero[0] | rows[i].zero[1], 0u);
    }
    // The real 0x1006 board has the same ranges with its own choice bits.
    EXPECT_EQ(rangeRows(0x1006, 0x14000, 0x110)[0].bits, 0x13u);
}

// Runs the defaults three times on one record, so each run also has to overwrite what the previous
// one left behind.
TEST(BoardcapEmulated, DefaultRecord)
{
    tarn_driver_info_type r{};
    r.board_type = 0xFFFF;
    r.options = 0x14000;
    r.version = 0x110;
    // Starts from a value other than the expected 4, so the check below proves that the field was
    // written.
    r.trigger_source = 1;
    EXPECT_EQ(MakeDefaultSettingsForCard(&r, 1), 28);
    EXPECT_EQ(r.mode, 2);
    EXPECT_EQ(r.sample_rate, 50);
    EXPECT_EQ(r.sample_multiplier, 3);
    EXPECT_EQ(r.chan1_range, 3);
    EXPECT_EQ(r.chan1_range_bit, 16);
    EXPECT_EQ(r.chan2_range_bit, 16);
    EXPECT_EQ(r.trigger_source, 4);
    EXPECT_EQ(r.trigger2_source, 5);
    EXPECT_EQ(r.trigger_depth, 4096u);
    // Follows from the default range index 3, which is +/-1 V and so 2000 mV peak to peak.
    EXPECT_EQ(GetDataRange(&r, 1), 2000);

    // The second argument is 0 for a slave board; the other calls pass 1 for a master.
    MakeDefaultSettingsForCard(&r, 0);
    EXPECT_EQ(r.trigger_source, 5) << "a slave does not trigger";

    // The real board: range bits stay 0, trigger on channel 1.
    r.board_type = 0x1006;
    MakeDefaultSettingsForCard(&r, 1);
    // The first two runs left 16 here, so 0 shows that the field is reset and not merely skipped.
    EXPECT_EQ(r.chan1_range_bit, 0);
    EXPECT_EQ(r.trigger_source, 1);
}

// The emulated board usually answers as 0x1006. Each pair here holds a query where it must not, so
// moving the type replacement into a shared place would break these checks.
TEST(BoardcapEmulated, ExceptionsToTheReplacementByTheDemoBoard)
{
    tarn_driver_info_type emu{}, demo{};
    emu.board_type = 0xFFFF;
    demo.board_type = 0x1006;
    EXPECT_EQ(GetCardTriggerNum(0xFFFF, 0, 0), 1);
    EXPECT_EQ(GetCardTriggerNum(0x1006, 0, 0), 2);
    EXPECT_EQ(IsBufferDemuxed(0xFFFF, 0, 0, 1), 1);
    EXPECT_EQ(IsBufferDemuxed(0x1006, 0, 0, 1), 0);
    EXPECT_EQ(IsNullInputAvailable(0xFFFF, 0, 0), 0);
    EXPECT_EQ(IsNullInputAvailable(0x1006, 0, 0), 1);
    EXPECT_EQ(GetMaxGroupNum(&emu), 16);
    EXPECT_EQ(GetMaxGroupNum(&demo), 0xFFFFFF);

    emu.trigger_slope = demo.trigger_slope = 1;
    emu.trigger_source = demo.trigger_source = 1;
    emu.trigger_level = demo.trigger_level = 128;
    // The type fills the low 16 bits, the level starts at bit 16, the source at bit 24, and slope
    // 1 sets bit 31. Level 128 is 0x80 and source 1 is 0x01, which with the slope bit gives 0x8180
    // in the upper half.
    EXPECT_EQ(GetTrigConfig(&emu), 0x8180FFFFu);
    EXPECT_EQ(GetTrigConfig(&demo), 0x81801006u);
    emu.trigger_slope = 2;
    emu.trigger_source = 0xFF;  // bits 16..30 keep 15 bits only
    emu.trigger_level = 0xFF;
    // Slope 2 leaves bit 31 clear. Source and level together are 0xFFFF and are cut to 0x7FFF, so
    // a large source cannot spill into the slope bit.
    EXPECT_EQ(GetTrigConfig(&emu), 0x7FFFFFFFu);

    // Replaced elsewhere: same answers as 0x1006.
    EXPECT_EQ(GetCardModes(0xFFFF, 0x14000, 0x110), GetCardModes(0x1006, 0x14000, 0x110));
    EXPECT_EQ(GetTrigCaps(0xFFFF, 0, 0), 1);
}

// --- text formats ---------------------------------------------------------------

TEST(BoardcapText, RateTexts)
{
    // Multipliers 1 to 4 stand for S/s, kS/s, MS/s and GS/s. A rate of 1000 or more is divided by
    // 1000 and moves up one unit, so 2500 with multiplier 2 reads 2.5 MS/s. Smaller rates are
    // padded to three places.
    struct {
        int rate, mult;
        const char* text;
    } cases[] = {
        {2500, 2, "2.5 MS/s"}, {12500, 2, "12.5 MS/s"}, {50, 3, " 50 MS/s"}, {2500, 3, "2.5 GS/s"},
        {1, 1, "  1 S/s"},     {10, 4, " 10 GS/s"},     {2500, 4, "2.5 "},  // no unit past GS/s
        {7, 9, "  7 "},                                                     // unknown multiplier: no unit, no overrun
    };
    for (const auto& c : cases) {
        char text[16];
        cardtables::formatRateText(c.rate, c.mult, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.rate << "/" << c.mult;
    }
}

TEST(BoardcapText, RangeTextsFitEightBytesAndIgnoreTheLocale)
{
    // This locale uses a decimal comma, so formatting that follows the locale would write "5,0 V".
    // The test fails on a machine where the locale is not installed.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // The text shows half the span: 2000 microvolts is +/-1 mV. At 1998 the half is 999
    // microvolts, below 1 mV, and the unit changes.
    struct {
        double span;
        const char* text;
    } cases[] = {
        {100e6,
         "\xB1"
         "50.0 V"},
        {10e6,
         "\xB1"
         "5.0 V"},
        {2e6,
         "\xB1"
         "1.0 V"},
        {1e6,
         "\xB1"
         "500 mV"},
        {2000,
         "\xB1"
         "  1 mV"},
        {1998,
         "\xB1"
         "999 \xB5V"},
        {20,
         "\xB1"
         " 10 \xB5V"},
    };
    for (const auto& c : cases) {
        // The longest texts fill this exactly: the sign byte, six characters such as "50.0 V", and
        // the terminator make 8.
        char text[8];
        cardtables::formatRangeText(c.span, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.span;
    }
    // Room for the sign, two characters and the terminator. The text is cut but still terminated.
    char small[4];
    cardtables::formatRangeText(10e6, small, sizeof small);
    EXPECT_STREQ(small,
                 "\xB1"
                 "5.");
    // The locale belongs to the whole process, so it is put back for the tests that run
    // afterwards.
    std::setlocale(LC_ALL, "C");
}

// The periods come from float constants widened to double. 33.3333f widened differs from the
// double 33.3333, so the comparison is exact and uses the same conversion.
TEST(BoardcapText, PeriodsAreTheSinglePrecisionValues)
{
    const auto rows = rateRows(2, 0x2000, 0, 0);
    // Without this flag the test would pass with nothing checked if entry 26 were missing.
    bool seen = false;
    for (const auto& r : rows)
        if (r.index == 26) {
            EXPECT_EQ(r.period_ns, static_cast<double>(33.3333f));
            EXPECT_STREQ(r.text, " 30 MS/s");
            seen = true;
        }
    EXPECT_TRUE(seen);
}

// --- buffers ---------------------------------------------------------------------

TEST(BoardcapBuffers, SmallBuffersAreNeverOverrun)
{
    // A fill value that shows which bytes a call has written.
    constexpr unsigned char kCanary = 0xA5;
    std::array<unsigned char, 256> buf;

    // The sizes sit around the row sizes: 39 is one byte short of a range row, and 47 is one short
    // of a rate row but holds one range row. The size is signed, and -1 must not be taken for a
    // huge buffer.
    for (int32_t size : {-1, 0, 1, 39, 47}) {
        buf.fill(kCanary);
        EXPECT_EQ(GetCardSRTable(1, 0xFFFF, 0x14000, 0x110, buf.data(), size), 0) << size;
        const int32_t rangeBytes = GetCardRangeTable(0xFFFF, 0x14000, 0x110, buf.data(), size);
        EXPECT_EQ(rangeBytes, size >= 40 ? 40 : 0) << size;
        // Both calls used the same buffer, so this also shows that the rate query, which returned
        // 0, wrote nothing past the range row.
        for (std::size_t i = static_cast<std::size_t>(rangeBytes); i < buf.size(); ++i)
            ASSERT_EQ(buf[i], kCanary) << "size " << size << " byte " << i;
    }

    // 100 bytes hold two rows; nothing after them, and the bytes a row
    // leaves unwritten keep the caller's values.
    buf.fill(kCanary);
    // Only whole rows are written: 100 / 48 is 2, hence 96 bytes, and the last 4 stay free.
    EXPECT_EQ(GetCardSRTable(1, 0xFFFF, 0x14000, 0x110, buf.data(), 100), 96);
    for (std::size_t i = 96; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], kCanary) << i;
    // These offsets lie in the gaps of the first and the second row. Clearing or copying a row as
    // one block would change them.
    for (std::size_t i : {6u, 7u, 12u, 23u, 48u + 6u, 48u + 23u})
        EXPECT_EQ(buf[i], kCanary) << i;

    buf.fill(kCanary);
    // 119 is one byte short of three range rows, so two are written, 80 bytes.
    EXPECT_EQ(GetCardRangeTable(2, 0, 0, buf.data(), 119), 80);
    for (std::size_t i = 80; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], kCanary) << i;
    EXPECT_EQ(buf[2], kCanary);
}

TEST(BoardcapBuffers, RepeatedCallsAnswerTheSameAndLeaveTheTablesUntouched)
{
    // Both tables are copied by value before any query. The queries adjust entries by type, option
    // and version, and those changes must never reach the static tables.
    const cardtables::SampleRateTable before = cardtables::staticSampleRates();
    const auto rangesBefore = cardtables::staticRanges();

    const auto first = rateRows(1, 1026, 0x800, 0);
    const auto firstRanges = rangeRows(2050, 0, 0);
    // Setting all option and version bits drives the adjustments for each type between the two
    // identical queries, so anything left over from them would show in the second answer.
    for (const TypeCase& c : kTypes) {
        rateRows(1, c.type, 0xFFFFFFFF, 0xFFFF);
        rangeRows(c.type, 0xFFFFFFFF, 0xFFFF);
    }
    const auto second = rateRows(1, 1026, 0x800, 0);
    ASSERT_EQ(first.size(), second.size());
    // A byte comparison works although the call leaves gaps in each row: rateRows starts from
    // value-initialised rows, so the gaps are equal on both sides.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(SRTableRow)), 0);
    const auto secondRanges = rangeRows(2050, 0, 0);
    ASSERT_EQ(firstRanges.size(), secondRanges.size());
    EXPECT_EQ(std::memcmp(firstRanges.data(), secondRanges.data(), firstRanges.size() * sizeof(RangeTableRow)), 0);

    EXPECT_EQ(std::memcmp(&before, &cardtables::staticSampleRates(), sizeof before), 0);
    EXPECT_EQ(std::memcmp(&rangesBefore, &cardtables::staticRanges(), sizeof rangesBefore), 0);
}

// --- option and version rules -------------------------------------------------------

std::set<int> listed(int mode, uint16_t type, uint32_t options, uint16_t version, uint32_t availabilityBits)
{
    // Collects the indices of rows that have at least one of the given availability bits, so one
    // call looks at a single mode or mask.
    std::set<int> out;
    for (const auto& r : rateRows(mode, type, options, version))
        if (r.availability & availabilityBits)
            out.insert(r.index);
    return out;
}

TEST(BoardcapRules, ExternalClockRow)
{
    // 0x1006 with the external clock: the ordinary rows and "ExtClk" last.
    auto rows = rateRows(1, 0x1006, 0x800, 0);
    ASSERT_FALSE(rows.empty());
    // A reference into rows, valid only until rows is assigned again further down.
    const SRTableRow& ext = rows.back();
    EXPECT_EQ(ext.index, 47);
    EXPECT_EQ(ext.rate, 0);
    EXPECT_EQ(ext.multiplier, 5);
    EXPECT_EQ(ext.availability, 0xFFFFFFFFu);
    EXPECT_DOUBLE_EQ(ext.period_ns, 1000.0);
    EXPECT_STREQ(ext.text, "ExtClk");
    // The 16 ordinary entries of 0x1006 and the external clock row.
    EXPECT_EQ(rows.size(), 17u);

    // Single-mode-only board: only the single half.
    rows = rateRows(1, 0x8000, 0x800, 0);
    // Only the upper half is set, the two single-mode bytes, because this board has no dual mode.
    EXPECT_EQ(rows.back().availability, 0xFFFF0000u);

    // Boards that run from the external clock alone list nothing else.
    for (uint16_t type : {32, 512, 1024, 4096, 0x2000}) {
        rows = rateRows(1, type, 0x800, 0);
        ASSERT_EQ(rows.size(), 1u) << type;
        EXPECT_EQ(rows[0].index, 47);
    }
    // The option is ignored for the emulated board and for 2048.
    EXPECT_EQ(GetCardSRTable(1, 0xFFFF, 0x14800, 0x110, nullptr, 0), 16 * 48);
    // 27 is the last ordinary single-mode entry of type 2048, so no row 47 follows it.
    EXPECT_EQ(rateRows(1, 2048, 0x800, 0).back().index, 27);
}

TEST(BoardcapRules, OptionAndVersionAdjustments)
{
    // Both constants select the first mask only: bits 0-7 for dual mode and bits 16-23 for single
    // mode.
    constexpr uint32_t kDual = 0xFF, kSingle = 0xFF0000;

    // 0x1006 with option 0x800000: 50 MHz in single mode only, no 100 MHz.
    EXPECT_EQ(listed(1, 0x1006, 0x800000, 0, kSingle).count(28), 1u);
    EXPECT_EQ(listed(1, 0x1006, 0x800000, 0, kDual).count(28), 0u);
    EXPECT_EQ(listed(1, 0x1006, 0x800000, 0, kSingle).count(32), 0u);
    // The fastest entries follow the adjusted table. Without the option they are 32 and 28; with
    // entry 32 gone and 28 limited to single mode they become 28 and 25.
    EXPECT_EQ(cardtables::fastestEntry(0x1006, 0x800000, 0, 1), 28);
    EXPECT_EQ(cardtables::fastestEntry(0x1006, 0x800000, 0, 2), 25);

    // Single-mode removal, except on 0x1006.
    EXPECT_EQ(GetCardModes(1, 0x20000, 0), 2);
    // The option has to act on the mode mask and on the rate rows alike; otherwise a board could
    // list rates for a mode it does not report.
    EXPECT_TRUE(listed(1, 1, 0x20000, 0, kSingle).empty());
    EXPECT_EQ(GetCardModes(0x1006, 0x20000, 0), 3);
    EXPECT_FALSE(listed(1, 0x1006, 0x20000, 0, kSingle).empty());

    // Bit-15 boards of version group 0x10 lose 1 kHz .. 5 MHz.
    EXPECT_EQ(listed(1, 0x8000, 0, 0x100, kSingle), (std::set<int>{22}));
    // The group is the version without its low four bits, so 0x100 falls in group 0x10 and 0x200
    // does not. The latter keeps all 13 entries, 9-19 and 21-22.
    EXPECT_EQ(listed(1, 0x8000, 0, 0x200, kSingle).size(), 13u);

    // 0x8006 gains dual-mode entries with option 0x800000 and an odd version.
    EXPECT_EQ(listed(2, 0x8006, 0, 0, kDual).count(21), 0u);
    EXPECT_EQ(listed(2, 0x8006, 0x800000, 1, kDual).count(21), 1u);
    EXPECT_EQ(listed(2, 0x8006, 0x800000, 1, kDual).count(22), 1u);

    // Bit-3 boards move 20 -> 25 MHz and 100 -> 125 MHz with option 0x20.
    const auto moved = listed(1, 8, 0x20, 0, kSingle);
    EXPECT_EQ(moved.count(24), 0u);
    EXPECT_EQ(moved.count(25), 1u);
    EXPECT_EQ(moved.count(32), 0u);
    EXPECT_EQ(moved.count(34), 1u);

    // Type 2 loses its fastest single-mode entry with option 0x400000; the
    // default then falls back to the fastest entry still offered.
    EXPECT_EQ(listed(1, 2, 0x400000, 0, kSingle).count(40), 0u);
    // 38 is the next lower entry in the single-mode list of type 2.
    EXPECT_EQ(cardtables::fastestEntry(2, 0x400000, 0, 1), 38);

    // Renamed entries of 1026 and 2050.
    for (const auto& r : rateRows(2, 1026, 0, 0))
        if (r.index == 33) {
            EXPECT_EQ(r.rate, 105);
            EXPECT_STREQ(r.text, "105 MS/s");
            // 1000 / 105 ns as a float constant. The period has to change together with rate and
            // text, since callers get all three in one row.
            EXPECT_EQ(r.period_ns, static_cast<double>(9.523809f));
        }
    for (const auto& r : rateRows(2, 2050, 0, 0))
        if (r.index == 36) {
            EXPECT_EQ(r.rate, 160);
            EXPECT_DOUBLE_EQ(r.period_ns, 6.25);
        }
    tarn_driver_info_type r{};
    r.board_type = 2050;
    // The defaults must read the adjusted table too, so the record receives the renamed rate of
    // 160.
    EXPECT_EQ(MakeDefaultSettingsForCard(&r, 1), 36);
    EXPECT_EQ(r.sample_rate, 160);
}

TEST(BoardcapRules, RangeAdjustments)
{
    // Returns a set, so it shows which ranges are offered but neither their order nor repeated
    // rows. Where those matter, the rows are checked directly.
    auto indices = [](uint16_t type, uint32_t options, uint16_t version) {
        std::set<int> s;
        for (const auto& r : rangeRows(type, options, version))
            s.insert(r.index);
        return s;
    };
    // Version 4 adds ranges 5 to 7 to the 0-4 that this board lists with version 0.
    EXPECT_EQ(indices(0x8006, 0, 4), parseSet("0-7"));
    // Version 304 brings in range 7 and option 0x200000 takes it away again. Version 2 also has
    // range 7 but loses range 2.
    EXPECT_EQ(indices(0x4000, 0, 304), parseSet("1-4,7"));
    EXPECT_EQ(indices(0x4000, 0x200000, 304), parseSet("1-4"));
    EXPECT_EQ(indices(0x4000, 0, 2), parseSet("1,3-4,7"));

    // 258: logic levels by name.
    auto rows = rangeRows(258, 0, 0);
    ASSERT_FALSE(rows.empty());
    EXPECT_STREQ(rows[0].text, "CMOS");
    EXPECT_STREQ(rows[1].text, "TTL");
    rows = rangeRows(258, 0x8000, 0);
    EXPECT_STREQ(rows[0].text, "PECL");
    EXPECT_STREQ(rows[1].text, "LVDS");
    EXPECT_STREQ(rows[2].text, "ECL");

    // Bit-15 boards of version group 0x10 list +/-2 V before +/-5 V.
    rows = rangeRows(0x8000, 0, 0x100);
    ASSERT_GE(rows.size(), 3u);
    // The order is by voltage choice here, not by index, so code that expects rising indices in
    // range rows would go wrong on this board.
    EXPECT_EQ(rows[1].index, 2);
    EXPECT_EQ(rows[2].index, 1);
}

TEST(BoardcapRules, TypeSpecificRangeRows)
{
    // Type 2: extra rows after +/-5 V and +/-500 mV.
    auto rows = rangeRows(2, 0, 0);
    ASSERT_EQ(rows.size(), 8u);
    // The size query has to count the inserted rows as well: six ordinary ranges and two extra
    // ones, 320 bytes.
    EXPECT_EQ(GetCardRangeTable(2, 0, 0, nullptr, 0), 8 * 40);
    EXPECT_EQ(rows[0].index, 1);
    EXPECT_EQ(rows[0].bits, 0x10u);
    // The extra row repeats the index of the row before it, so an index alone does not identify a
    // range on this type. The choice bits do: 0x10 for +/-5 V and 0x03 for +/-4 V.
    EXPECT_EQ(rows[1].index, 1);
    EXPECT_EQ(rows[1].bits, 0x03u);
    EXPECT_DOUBLE_EQ(rows[1].span_uv, 8e6);
    EXPECT_STREQ(rows[1].text,
                 "\xB1"
                 "4.0 V");
    EXPECT_EQ(rows[4].index, 4);
    EXPECT_EQ(rows[4].bits, 0x10u);
    EXPECT_EQ(rows[5].index, 4);
    // 800e3 microvolts is +/-400 mV, the range for which GetDataRange gives 800.
    EXPECT_DOUBLE_EQ(rows[5].span_uv, 800e3);

    // 130 with option 0x8000: two rows only.
    rows = rangeRows(130, 0x8000, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].index, 4);
    EXPECT_EQ(rows[0].bits, 0x50u);
    EXPECT_STREQ(rows[0].text,
                 "\xB1"
                 "500 mV");
    EXPECT_EQ(rows[1].index, 5);
    // Index 5 has a different span here than in the ordinary list: 500e3 microvolts, +/-250 mV, in
    // place of +/-200 mV.
    EXPECT_DOUBLE_EQ(rows[1].span_uv, 500e3);
    EXPECT_STREQ(rows[1].text,
                 "\xB1"
                 "250 mV");

    // 2050: the direct-input row follows +/-500 mV.
    rows = rangeRows(2050, 0, 0);
    ASSERT_EQ(rows.size(), 7u);
    // 68 lies outside the ordinary range indices, so it must not be used to index the range table.
    EXPECT_EQ(rows[4].index, 68);
    EXPECT_DOUBLE_EQ(rows[4].span_uv, 1002000.0);
    EXPECT_STREQ(rows[4].text, "Dir A/D");

    // 0x8006 with option 0x800000 and an odd version: span x 8/7, text kept.
    rows = rangeRows(0x8006, 0x800000, 1);
    ASSERT_FALSE(rows.empty());
    // The factor is 8/7, which makes 10e6 about 11.43e6. The text still names the nominal +/-5.0
    // V, so the range must be computed from the span and not from the text.
    EXPECT_DOUBLE_EQ(rows[1].span_uv, 10e6 * 1.1428571428571428);
    EXPECT_STREQ(rows[1].text,
                 "\xB1"
                 "5.0 V");
    // The mask removes choices from both bytes: 0x3333 & 0x5F5F leaves 0x1313.
    EXPECT_EQ(rangeRows(0x8006, 0, 0)[0].bits, 0x3333u & 0x5F5Fu) << "differential input choices";
}

}  // namespace
