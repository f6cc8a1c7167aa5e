// The reader over crafted files: rejection of malformed headers, the three
// record layouts, two-bank interleave, inversion codes and widening.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>

#include "tests/components/sigfile/sigfile_fixture.h"

using namespace bufcore::sig;
using namespace sigtest;

namespace {

constexpr double kTen = 10e-9;  // the fixtures' interval in seconds

std::vector<std::int32_t> range10(std::int32_t from, std::int32_t to)
{
    std::vector<std::int32_t> v;
    for (std::int32_t a = from; a <= to; ++a)
        v.push_back(a * 10);
    return v;
}

LoadRequest window(std::int32_t pre, std::int32_t post)
{
    LoadRequest rq;
    rq.pre = pre;
    rq.post = post;
    return rq;
}

}  // namespace

// ---- rejection -------------------------------------------------------------

TEST(SigReaderReject, MalformedHeadersFailAndChangeNothing)
{
    struct Case {
        const char* what;
        std::function<void(SigBytes&)> edit;
        LoadRequest rq{};
    };
    const Case cases[] = {
        {"marker 25", [](SigBytes& f) { f.header.marker = 25; }},
        {"unknown version", [](SigBytes& f) { setFieldText(f.header.version, "Qx V.3.01"); }},
        {"version without terminator", [](SigBytes& f) { setFieldText(f.header.version, "Qx V.3.00ABCDEFGH"); }},
        {"sample width 3", [](SigBytes& f) { f.header.sample_width = 2; }},
        {"sample width negative", [](SigBytes& f) { f.header.sample_width = -1; }},
        {"record layout 3", [](SigBytes& f) { f.header.record_layout = 3; }},
        {"memory size 0", [](SigBytes& f) { f.header.memory_size = 0; }},
        {"memory size negative", [](SigBytes& f) { f.header.memory_size = -100; }},
        {"memory size 0 with a window", [](SigBytes& f) { f.header.memory_size = 0; }, window(5, 5)},
        {"start outside the ring", [](SigBytes& f) { f.header.start_address = 100; }},
        {"end below 0", [](SigBytes& f) { f.header.end_address = -1; }},
        {"single record over the cap",
         [](SigBytes& f) {
             f.header.memory_size = INT32_MAX;
             f.header.end_address = INT32_MAX - 1;
         }},
        {"consecutive: record length 0",
         [](SigBytes& f) {
             f.header.record_layout = 2;
             f.header.start_address = 10;
             f.header.end_address = 9;
         }},
        {"consecutive: Size x Records overflow",
         [](SigBytes& f) {
             f.header.record_layout = 2;
             f.header.memory_size = INT32_MAX;
             f.header.start_address = 0;
             f.header.end_address = 0;
         }},
        {"consecutive: one-address memory",
         [](SigBytes& f) {
             f.header.record_layout = 2;
             f.header.memory_size = 1;
             f.header.start_address = 0;
             f.header.end_address = 0;
         }},
        {"card records: a divisor of 0",
         [](SigBytes& f) {
             f.header.record_layout = 1;
             f.header.board_type = 2;
             f.header.channel_mode = 0x2000;
             f.header.depth = -124;
         }},
        {"card records: 130 with 256 + D = 0",
         [](SigBytes& f) {
             f.header.record_layout = 1;
             f.header.board_type = 130;
             f.header.channel_mode = 1;
             f.header.depth = -256;
         }},
        {"card records: addresses below 0",
         [](SigBytes& f) {
             // trigger = start + 1, end = start: pre becomes 2 > trigger
             f.header.record_layout = 1;
             f.header.board_type = 14;
             f.header.channel_mode = 0x2000;
             f.header.depth = 1;
         }},
        {"card records: unknown board type",
         [](SigBytes& f) {
             f.header.record_layout = 1;
             f.header.board_type = 0x4242;
         }},
    };
    for (const auto& c : cases) {
        SigBytes f = ringFile(100, 0, 99, 10);
        c.edit(f);
        const std::vector<std::uint8_t> bytes = f.bytes();
        MemorySource src(bytes);
        SignalFileReader reader(src, AddressFunctions{});
        SignalDescription d;
        d.name = "keep";
        d.size = 77;
        d.records = 5;
        d.start = 1.5;
        EXPECT_FALSE(reader.readHeader(c.rq, d)) << c.what;
        EXPECT_EQ(d.name, "keep") << c.what;
        EXPECT_EQ(d.size, 77) << c.what;
        EXPECT_EQ(d.records, 5) << c.what;
        EXPECT_EQ(d.start, 1.5) << c.what;
        std::int32_t sink[4];
        EXPECT_FALSE(reader.readData(sink, 4)) << c.what;
    }
}

TEST(SigReaderReject, ShortHeader)
{
    std::vector<std::uint8_t> bytes = ringFile(10, 0, 9, 0).bytes();
    bytes.resize(511);
    EXPECT_FALSE(load(bytes).has_value());
    EXPECT_FALSE(load({}).has_value());
}

TEST(SigReaderReject, TruncatedDataFailsInTheDataPass)
{
    std::vector<std::uint8_t> bytes = ringFile(100, 0, 99, 10).bytes();
    bytes.resize(bytes.size() - 1);
    MemorySource src(bytes);
    SignalFileReader reader(src, AddressFunctions{});
    SignalDescription d;
    ASSERT_TRUE(reader.readHeader({}, d));  // the header itself is fine
    EXPECT_FALSE(reader.dataWithinSource());
    std::vector<std::int32_t> out(reader.valueCount());
    EXPECT_FALSE(reader.readData(out.data(), out.size()));
    // Never more than the caller's capacity.
    std::vector<std::int32_t> small(10);
    EXPECT_FALSE(reader.readData(small.data(), small.size()));
}

TEST(SigReaderReject, NonFiniteIntervalFallsBackTo1000ns)
{
    for (float bad : {NAN, INFINITY, -5.0f, 0.0f}) {
        SigBytes f = ringFile(10, 0, 9, 0);
        f.header.sample_interval = bad;
        f.header.sample_rate = bad;
        auto r = load(f.bytes());
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->desc.finish, 10 * 1000e-9);
    }
    SigBytes f = ringFile(10, 0, 9, 0);
    f.header.sample_interval = 0.0f;
    f.header.sample_rate = 50e6f;  // 20 ns
    EXPECT_NEAR(load(f.bytes())->desc.finish, 10 * 20e-9, 1e-15);
    f.header.rate_index = 26;  // 30 MHz: the table period rounded to 0.001 ns
    EXPECT_NEAR(load(f.bytes())->desc.finish, 10 * 33.333e-9, 1e-18);
    f.header.rate_index = 48;  // outside the table
    EXPECT_NEAR(load(f.bytes())->desc.finish, 10 * 1000e-9, 1e-15);
}

// ---- description -----------------------------------------------------------

TEST(SigReaderDescription, FieldsFromTheHeader)
{
    SigBytes f = ringFile(10, 0, 9, 4);
    setFieldText(f.header.name, "123456789");  // full field, no terminator
    std::string longComment(256, 'c');
    setFieldText(f.header.comment, longComment);
    f.header.range_code = 4;
    f.header.probe_code = 6;
    f.header.coupling_code = 2;
    f.header.impedance_code = 16;
    f.header.datetime_low = 0x2222;
    f.header.datetime_high = 0x1111;
    f.header.code_scale = -32768;  // taken as unsigned
    auto r = load(f.bytes());
    ASSERT_TRUE(r);
    const auto& d = r->desc;
    EXPECT_EQ(d.name, "123456789");
    EXPECT_EQ(d.comment, longComment);
    EXPECT_DOUBLE_EQ(d.min, -0.5);
    EXPECT_DOUBLE_EQ(d.max, 0.5);
    EXPECT_DOUBLE_EQ(d.scale, 500.0);
    EXPECT_EQ(d.impedCoupling, 0x30001u);
    EXPECT_EQ(d.dateTime, 0x11112222u);
    EXPECT_DOUBLE_EQ(d.resolution, 32768.0);
    EXPECT_EQ(d.type, 32);
    EXPECT_EQ(d.sampleBits, 12);
    EXPECT_EQ(d.multiSampleCount, 1);
    f.header.resolution32 = -4096;  // the 32-bit field wins when set
    EXPECT_DOUBLE_EQ(load(f.bytes())->desc.resolution, -4096.0);
}

// ---- single record -----------------------------------------------------------

TEST(SigReaderSingle, WrappedRecord)
{
    auto r = load(ringFile(1000, 900, 99, 50).bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->desc.size, 200);
    EXPECT_EQ(r->desc.records, 1);
    EXPECT_NEAR(r->desc.start, -150 * kTen, 1e-15);
    EXPECT_NEAR(r->desc.finish, 50 * kTen, 1e-15);
    std::vector<std::int32_t> want = range10(900, 999);
    for (auto v : range10(0, 99))
        want.push_back(v);
    EXPECT_EQ(r->values, want);
}

TEST(SigReaderSingle, RecordEndingAtAddressZero)
{
    auto r = load(ringFile(1000, 900, 0, 950).bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->desc.size, 101);
    EXPECT_EQ(r->values.back(), 0);
    EXPECT_EQ(r->values[99], 999 * 10);
    EXPECT_NEAR(r->desc.start, -50 * kTen, 1e-15);
}

TEST(SigReaderSingle, TriggerBeforeTheStartOfAWrappedRecord)
{
    // S <= T fails: the trigger index counts through the end of the ring.
    auto r = load(ringFile(1000, 900, 99, 20).bytes());
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->desc.start, -120 * kTen, 1e-15);
}

TEST(SigReaderSingle, Window)
{
    struct Case {
        std::int32_t m, s, e, t, pre, post;
        std::vector<std::int32_t> want;
        double start;  // in intervals
    };
    std::vector<std::int32_t> crossing = range10(980, 999);
    for (auto v : range10(0, 14))
        crossing.push_back(v);
    const Case cases[] = {
        {1000, 0, 999, 500, 10, 20, range10(490, 519), -10},
        {1000, 900, 99, 50, 10, 20, range10(40, 69), -10},
        // more than is there: limited to the record
        {1000, 100, 199, 150, 500, 500, range10(100, 199), -50},
        // a window that starts after the trigger (negative pre)
        {1000, 0, 999, 500, -5, 10, range10(505, 509), 5},
        // a window that reaches back across address 0 of a wrapped record
        {1000, 900, 99, 10, 30, 5, crossing, -30},
    };
    for (const auto& c : cases) {
        auto r = load(ringFile(c.m, c.s, c.e, c.t).bytes(), window(c.pre, c.post));
        ASSERT_TRUE(r) << c.s << " " << c.t;
        EXPECT_EQ(r->values, c.want) << c.s << " " << c.t << " " << c.pre;
        EXPECT_EQ(r->desc.size, static_cast<std::int32_t>(c.want.size()));
        EXPECT_NEAR(r->desc.start, c.start * kTen, 1e-15);
    }
}

// ---- sample formats -------------------------------------------------------------

TEST(SigReaderSamples, WidthsAndOffsets)
{
    // 2-byte samples: signed value minus the signed 16-bit offset.
    SigBytes f{baseHeader(4, 0, 3, 0, 2), {}};
    f.header.sample_offset = -1;
    f.fill(4, [](std::size_t i) { return std::array<std::uint32_t, 4>{0xFFFF, 0x7FFF, 0x8000, 5}[i]; });
    EXPECT_EQ(load(f.bytes())->values, (std::vector<std::int32_t>{0, 32768, -32767, 6}));
    // Field 347 = 1: the offset of 2-byte samples comes from the 32-bit field.
    f.header.code_scale = 1;
    f.header.offset32 = 0x10005;  // taken as signed 16-bit: 5
    EXPECT_EQ(load(f.bytes())->values, (std::vector<std::int32_t>{-6, 32762, -32773, 0}));

    // 4-byte samples: the 32-bit offset, never field 345.
    SigBytes g{baseHeader(3, 0, 2, 0, 4), {}};
    g.header.sample_offset = 127;
    g.header.offset32 = 100;
    g.fill(3, [](std::size_t i) { return std::array<std::uint32_t, 3>{100, 0, 0x80000000u}[i]; });
    EXPECT_EQ(load(g.bytes())->values, (std::vector<std::int32_t>{0, -100, INT32_MAX - 99}));

    // 1-byte samples: unsigned minus the offset; inverted: NOT of the byte.
    SigBytes b{baseHeader(4, 0, 3, 0, 1), {}};
    b.fill(4, [](std::size_t i) { return std::array<std::uint32_t, 4>{0, 127, 255, 200}[i]; });
    EXPECT_EQ(load(b.bytes())->values, (std::vector<std::int32_t>{-127, 0, 128, 73}));
    b.header.inversion_code = 1;
    EXPECT_EQ(load(b.bytes())->values, (std::vector<std::int32_t>{128, 1, -127, -72}));
}

TEST(SigReaderSamples, InversionTwoExchangesNeighboursInPlainLayout)
{
    SigBytes b{baseHeader(5, 0, 4, 0, 1), {}};
    b.header.inversion_code = 2;
    b.fill(5, [](std::size_t i) { return static_cast<std::uint32_t>(~(i + 127u)) & 0xFFu; });  // reads as i
    // The odd last sample of the stretch has no partner and stays.
    EXPECT_EQ(load(b.bytes())->values, (std::vector<std::int32_t>{1, 0, 3, 2, 4}));
}

// Two banks: even addresses in the first half, odd ones in the second.
SigBytes twoBankFile(std::int32_t m, int width, std::int16_t inversion)
{
    SigBytes f{baseHeader(m, 0, m - 1, 0, width), {}};
    f.header.channel_mode = 1;
    f.header.inversion_code = inversion;
    const std::size_t half = std::size_t(m + 1) / 2;
    for (std::int32_t a = 0; a < m; ++a) {
        const std::size_t slot = (a % 2 == 0) ? std::size_t(a / 2) : half + std::size_t(a / 2);
        f.put(slot, width == 1 ? std::uint32_t(a + (inversion ? 0 : 127)) : std::uint32_t(a * 10));
    }
    if (m % 2)
        f.put(2 * half - 1, width == 1 ? 0xEE : 0xEEEE);  // padding of the shorter second half
    return f;
}

TEST(SigReaderTwoBank, OddStartAndOddCount)
{
    SigBytes f = twoBankFile(10, 4, 0);
    f.header.start_address = 3;
    f.header.end_address = 7;
    f.header.trigger_address = 5;
    auto r = load(f.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->values, range10(3, 7));
    f.header.start_address = 2;
    f.header.end_address = 6;
    EXPECT_EQ(load(f.bytes())->values, range10(2, 6));
    f.header.start_address = 4;
    f.header.end_address = 5;
    EXPECT_EQ(load(f.bytes())->values, range10(4, 5));
}

TEST(SigReaderTwoBank, ByteSamplesWithInversionCodes)
{
    // Code 1: NOT of the byte; the offset is the low byte of field 345.
    SigBytes f = twoBankFile(8, 1, 1);
    f.header.sample_offset = static_cast<std::int16_t>(0x7F7F);  // low byte 127
    for (std::int32_t a = 0; a < 8; ++a) {
        const std::size_t slot = (a % 2 == 0) ? std::size_t(a / 2) : 4 + std::size_t(a / 2);
        f.put(slot, static_cast<std::uint8_t>(~(a + 127)));
    }
    f.header.start_address = 1;
    f.header.end_address = 5;
    auto r = load(f.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->values, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));

    // Code 2: the banks are taken the other way round. A stretch from the odd
    // address 1 begins with the first half at index 1, then the second half at
    // index 0, alternating.
    f.header.inversion_code = 2;
    r = load(f.bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->values, (std::vector<std::int32_t>{2, 1, 4, 3, 6}));
}

TEST(SigReaderTwoBank, ReadsStayInsideTheirHalf)
{
    SigBytes f = twoBankFile(10, 4, 0);
    std::vector<std::uint8_t> bytes = f.bytes();
    bytes.resize(bytes.size() - 8);  // the second half is now short
    EXPECT_FALSE(load(bytes).has_value());
}

// ---- consecutive records ------------------------------------------------------

SigBytes threeRecords()
{
    SigBytes f = ringFile(300, 0, 99, 20);
    f.header.record_layout = 2;
    return f;
}

TEST(SigReaderConsecutive, FirstAndCountClamping)
{
    struct Case {
        std::int32_t first, count;
        std::int32_t wantRecords, wantFirstAddress;
    };
    const Case cases[] = {
        {1, kAllSamples, 3, 0}, {2, 5, 2, 100}, {7, kAllSamples, 1, 200}, {0, 0, 1, 0}, {-3, 2, 2, 0}, {3, 1, 1, 200},
    };
    for (const auto& c : cases) {
        LoadRequest rq;
        rq.startRecord = c.first;
        rq.records = c.count;
        auto r = load(threeRecords().bytes(), rq);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->desc.records, c.wantRecords) << c.first << "/" << c.count;
        EXPECT_EQ(r->desc.size, 100);
        EXPECT_EQ(r->values, range10(c.wantFirstAddress, c.wantFirstAddress + 100 * c.wantRecords - 1));
        EXPECT_NEAR(r->desc.start, -20 * kTen, 1e-15);
    }
}

TEST(SigReaderConsecutive, PartialLoadTakesTheFirstSamplesOfEachRecord)
{
    // Kept as the format always did it: a window of 5 before and 10 from the
    // trigger gives the first 15 samples of each record, with a Start that
    // puts the trigger (address 20) outside them.
    auto r = load(threeRecords().bytes(), window(5, 10));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->desc.size, 15);
    EXPECT_EQ(r->desc.records, 3);
    EXPECT_NEAR(r->desc.start, -20 * kTen, 1e-15);
    std::vector<std::int32_t> want;
    for (int k = 0; k < 3; ++k)
        for (auto v : range10(100 * k, 100 * k + 14))
            want.push_back(v);
    EXPECT_EQ(r->values, want);
}

// ---- card records ------------------------------------------------------------------

// Board type 14 in dual-channel-free mode 2 at 10 ns: records of D + 4
// addresses, trigger at their start.
SigBytes cardRecords()
{
    SigBytes f = ringFile(400, 0, 399, 0);
    f.header.record_layout = 1;
    f.header.board_type = 14;
    f.header.channel_mode = 2;
    f.header.depth = 96;
    return f;
}

TEST(SigReaderCardRecords, AllRecordsThroughTheAddressFunctions)
{
    auto r = load(cardRecords().bytes());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->desc.records, 3);  // 400 >> 7
    EXPECT_EQ(r->desc.size, 96);
    EXPECT_EQ(r->desc.start, 0.0);
    std::vector<std::int32_t> want;
    for (int k = 0; k < 3; ++k)
        for (auto v : range10(100 * k, 100 * k + 95))
            want.push_back(v);
    EXPECT_EQ(r->values, want);

    LoadRequest rq;
    rq.startRecord = 2;
    rq.records = 1;
    r = load(cardRecords().bytes(), rq);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->desc.records, 1);
    EXPECT_EQ(r->values, range10(100, 195));
}

TEST(SigReaderCardRecords, PartialLoadAsFilesFromCardMemoryNeedIt)
{
    // Trigger and start address 0 (as the all-records card writer stores
    // them): the window start is 0, taken as "none", so the pre-trigger count
    // is ignored and each record gives its first pre + post samples from 0.
    auto r = load(cardRecords().bytes(), window(5, 10));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->desc.size, 10);
    EXPECT_EQ(r->desc.records, 3);
    EXPECT_EQ(r->desc.start, 0.0);
    EXPECT_EQ(std::vector<std::int32_t>(r->values.begin(), r->values.begin() + 10), range10(0, 9));
    EXPECT_EQ(std::vector<std::int32_t>(r->values.begin() + 10, r->values.begin() + 20), range10(100, 109));
}

namespace evenRecords {
// Three records of 20 addresses, each with its trigger 10 in.
std::int32_t mr(std::int32_t rec, std::uint16_t, std::uint32_t, std::uint32_t, std::int16_t, std::uint32_t, float,
                std::uint32_t* t, std::uint32_t* s, std::uint32_t* e)
{
    if (rec < 0)
        return 3;
    *s = std::uint32_t(rec - 1) * 20;
    *t = *s + 10;
    *e = *s + 19;
    return rec;
}
}  // namespace evenRecords

TEST(SigReaderCardRecords, PartialLoadTakesTheWindowStartAsACount)
{
    // Kept as files and callers rely on it: the window's start address (from
    // the header's trigger, start and end) stands in for the pre-trigger
    // count, limited by the smallest pre-trigger depth of the records (10).
    struct Case {
        std::int32_t headerTrigger, pre, post;
        std::int32_t firstOffset;  // first address loaded, relative to a record start
    };
    const Case cases[] = {
        {50, 5, 8, 0},  // window start 45: pre becomes 10, not 5
        {8, 5, 8, 7},   // window start 3: pre becomes 3
    };
    for (const auto& c : cases) {
        SigBytes f = ringFile(60, 0, 59, c.headerTrigger);
        f.header.record_layout = 1;
        auto r = load(f.bytes(), window(c.pre, c.post), AddressFunctions{&evenRecords::mr, &ownMraAddresses});
        ASSERT_TRUE(r) << c.headerTrigger;
        EXPECT_EQ(r->desc.records, 3);
        EXPECT_EQ(r->desc.size, 13);  // pre + post of the request
        EXPECT_EQ(r->desc.start, 0.0);
        std::vector<std::int32_t> want;
        for (int k = 0; k < 3; ++k)
            for (auto v : range10(20 * k + c.firstOffset, 20 * k + c.firstOffset + 12))
                want.push_back(v);
        EXPECT_EQ(r->values, want) << c.headerTrigger;
    }
}

namespace refine {
std::vector<std::int32_t> seen;
std::int32_t mr(std::int32_t rec, std::uint16_t, std::uint32_t, std::uint32_t, std::int16_t, std::uint32_t, float,
                std::uint32_t* t, std::uint32_t* s, std::uint32_t* e)
{
    if (rec < 0)
        return 2;
    *s = std::uint32_t(rec - 1) * 4;
    *t = *s + 1;
    *e = *s + 3;
    return rec;
}
std::int32_t mra(std::uint16_t, std::uint16_t, std::uint16_t, std::uint32_t, float, std::uint32_t* t, std::uint32_t*,
                 std::uint32_t*, std::int32_t v)
{
    seen.push_back(v);
    *t += 1;
    return 0;
}
}  // namespace refine

TEST(SigReaderCardRecords, RefinementGetsTheRawSampleAtTheTrigger)
{
    const AddressFunctions fns{&refine::mr, &refine::mra};
    for (int width : {1, 2}) {
        SigBytes f{baseHeader(8, 0, 7, 0, width), {}};
        f.header.record_layout = 1;
        f.header.record_flags = 8;
        f.fill(8, [](std::size_t a) { return a == 1 ? 0xFFFFu : (a == 5 ? 0x80u : 0u); });
        refine::seen.clear();
        auto r = load(f.bytes(), {}, fns);
        ASSERT_TRUE(r);
        // 1-byte samples are sign-extended, 2-byte samples taken unsigned.
        if (width == 1)
            EXPECT_EQ(refine::seen, (std::vector<std::int32_t>{-1, -128}));
        else
            EXPECT_EQ(refine::seen, (std::vector<std::int32_t>{65535, 128}));
        // refined trigger s + 2: pre 2, post 2 -> each record whole
        EXPECT_EQ(r->desc.size, 4);
        EXPECT_EQ(r->desc.records, 2);
    }
    // Without bit 3 no sample is read.
    SigBytes f{baseHeader(8, 0, 7, 0, 4), {}};
    f.header.record_layout = 1;
    f.fill(8, [](std::size_t a) { return a; });
    refine::seen.clear();
    ASSERT_TRUE(load(f.bytes(), {}, fns));
    EXPECT_TRUE(refine::seen.empty());
}

TEST(SigReaderCardRecords, StopsAtTheFirstMissingRecord)
{
    // Record 3 does not exist (the count query said 3, the record query says
    // otherwise): records 1 and 2 are kept.
    struct Fns {
        static std::int32_t mr(std::int32_t rec, std::uint16_t, std::uint32_t, std::uint32_t, std::int16_t,
                               std::uint32_t, float, std::uint32_t* t, std::uint32_t* s, std::uint32_t* e)
        {
            if (rec < 0)
                return 3;
            *s = std::uint32_t(rec - 1) * 10;
            *t = *s;
            *e = *s + 9;
            return rec == 3 ? 0 : rec;
        }
    };
    SigBytes f = ringFile(30, 0, 29, 0);
    f.header.record_layout = 1;
    auto r = load(f.bytes(), {}, AddressFunctions{&Fns::mr, &ownMraAddresses});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->desc.records, 2);
    EXPECT_EQ(r->values, range10(0, 19));
}

// A header of card records that claims 2^24 records over a data area of a
// few bytes is refused before the records are planned one by one (that took
// seconds and over a hundred megabytes).
static int g_mrCalls = 0;
static std::int32_t countingMr(std::int32_t rec, std::uint16_t bt, std::uint32_t d, std::uint32_t m, std::int16_t w,
                               std::uint32_t mode, float x, std::uint32_t* t, std::uint32_t* s, std::uint32_t* e)
{
    ++g_mrCalls;
    return ownMrAddresses(rec, bt, d, m, w, mode, x, t, s, e);
}

TEST(SigReaderReject, TinyFileClaimingMillionsOfRecordsIsRefusedAtOnce)
{
    SigBytes f{baseHeader(0x7FFFFFFF, 0, 15, 0), {}};
    f.fill(16, [](std::size_t a) { return a; });
    f.header.record_layout = 1;
    f.header.board_type = 14;
    f.header.channel_mode = 2;
    f.header.depth = 4;
    ASSERT_EQ(f.bytes().size(), kHeaderSize + 64);
    const AddressFunctions fns{&countingMr, &ownMraAddresses};
    for (const LoadRequest& rq : {LoadRequest{}, window(2, 2)}) {
        g_mrCalls = 0;
        EXPECT_FALSE(load(f.bytes(), rq, fns));
        EXPECT_LE(g_mrCalls, 1);
    }
}

TEST(SigReaderReject, DataPassUsesTheHeaderAsFirstRead)
{
    // The file grows a larger record between the passes: the data pass still
    // writes exactly what the header pass planned.
    std::vector<std::uint8_t> bytes = ringFile(1000, 0, 9, 0).bytes();
    MemorySource src(bytes);
    SignalFileReader reader(src, AddressFunctions{});
    SignalDescription d;
    ASSERT_TRUE(reader.readHeader({}, d));
    ASSERT_EQ(reader.valueCount(), 10u);
    SigBytes bigger = ringFile(1000, 0, 999, 0);
    const auto changed = bigger.bytes();
    std::copy(changed.begin(), changed.begin() + kHeaderSize, bytes.begin());
    std::vector<std::int32_t> out(12, -7);
    ASSERT_TRUE(reader.readData(out.data(), 10));
    EXPECT_EQ(std::vector<std::int32_t>(out.begin(), out.begin() + 10), range10(0, 9));
    EXPECT_EQ(out[10], -7);
}
