// The header codec, the version texts, the upgrade chain and the code tables.
#include <gtest/gtest.h>

#include <cmath>

#include "components/buffers/sigfile_header.h"
#include "tests/components/sigfile/sigfile_fixture.h"

using namespace bufcore::sig;

// Most values here have a different number in each byte, so a swapped byte order or a field
// shifted by one shows up: 0x05060708 must put 0x08 at 291 and 0x05 at 294.
TEST(SigHeaderCodec, FieldsLandAtTheirOffsetsLittleEndian)
{
    disk_file_header h = makeHeader();
    h.rate_index = 0x0102;
    h.channel_mode = 0x0304;
    h.depth = 0x05060708;
    h.memory_size = -2;
    h.board_type = 0x8006;
    h.sample_interval = 10.0f;
    h.record_flags = 0xA1B2C3D4;
    h.resolution32 = 0x11223344;
    setFieldText(h.name, "ABCDEFGHIJK");  // cut to 9, no terminator
    const HeaderBytes b = encodeHeader(h);

    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 9), std::string("Qx V.3.00"));
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(b[14], 0x0D);
    EXPECT_EQ(b[15], 0x0A);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 16), 9), "ABCDEFGHI");
    // The name occupies bytes 16 to 24, so a 0x0D still standing at 25 proves that the
    // eleven-letter text did not spill past its field.
    EXPECT_EQ(b[25], 0x0D);
    EXPECT_EQ(b[283], 0x0D);
    EXPECT_EQ(b[285], 0x1A);
    EXPECT_EQ(b[287], 0x02);
    EXPECT_EQ(b[288], 0x01);
    EXPECT_EQ(b[289], 0x04);
    EXPECT_EQ(b[291], 0x08);
    EXPECT_EQ(b[294], 0x05);
    // -2 is 0xFFFFFFFE in two's complement: the low byte 0xFE comes first, the sign bytes 0xFF
    // after it.
    EXPECT_EQ(b[301], 0xFE);
    EXPECT_EQ(b[304], 0xFF);
    EXPECT_EQ(b[337], 0x06);
    EXPECT_EQ(b[338], 0x80);
    EXPECT_EQ(b[359], 0x00);
    EXPECT_EQ(b[361], 0x20);
    EXPECT_EQ(b[362], 0x41);  // 10.0f = 0x41200000
    EXPECT_EQ(b[373], 0xD4);
    EXPECT_EQ(b[376], 0xA1);
    EXPECT_EQ(b[389], 0x44);
    EXPECT_EQ(b[392], 0x11);
    for (std::size_t i = off::end_of_fields; i < kHeaderSize; ++i)
        ASSERT_EQ(b[i], 0) << i;

    // Encoding the decoded header again and comparing all bytes catches a field that only one
    // direction handles, without listing each field.
    const disk_file_header back = decodeHeader(b);
    EXPECT_EQ(encodeHeader(back), b);
    EXPECT_EQ(back.board_type, 0x8006);
    EXPECT_EQ(back.memory_size, -2);
    EXPECT_EQ(fieldText(back.name), "ABCDEFGHI");
}

TEST(SigHeaderVersions, AcceptedTextsAndTerminator)
{
    disk_file_header h = makeHeader();
    for (std::string_view v : {"Qx V.1.20", "Qx V.2.60", "Qx V.3.00", "Qx Win V.1.00", "Qx Win V 1.00"}) {
        setFieldText(h.version, v);
        EXPECT_GE(acceptedVersionIndex(h), 0) << v;
    }
    // Adding or dropping an accepted text means changing this count too.
    EXPECT_EQ(acceptedVersions().size(), 18u);
    // Matching is exact: another digit, lower case, a trailing space or an empty text is enough to
    // be refused.
    for (std::string_view v : {"Qx V.3.01", "qx v.3.00", "Qx V.3.00 ", ""}) {
        setFieldText(h.version, v);
        EXPECT_LT(acceptedVersionIndex(h), 0) << v;
    }
    // A field of 14 non-zero bytes has no terminator: never accepted, never over-read.
    setFieldText(h.version, "Qx V.3.00XXXXXXXX");
    EXPECT_LT(acceptedVersionIndex(h), 0);

    // Byte order: the "Qx Win" texts are never older than a "Qx V." text.
    setFieldText(h.version, "Qx Win V.1.00");
    // The texts first differ at index 3, where 'W' (0x57) sorts after 'V' (0x56). The upgrade
    // steps for old "Qx V." files therefore pass these headers by, as the "Qx Win V 1.00" row
    // below shows with its rate staying 26.
    EXPECT_FALSE(versionOlderThan(h, "Qx V.3.00"));
    setFieldText(h.version, "Qx V.2.65");
    EXPECT_TRUE(versionOlderThan(h, "Qx V.2.70"));
}

// One row of the upgrade table: the first members go into a fresh header, the want members are
// what upgradeHeader must leave there. Rows are filled by position, so reordering members silently
// shifts the meaning of every row. The width is stored as bytes minus one: 0 means 1-byte samples,
// 1 means 2-byte samples.
struct UpgradeCase {
    const char* version;
    std::int16_t rate, range, width, bits, inversion;
    std::int32_t memory;
    std::int16_t wantRate, wantRange, wantOffset, wantScale, wantBits;
    std::uint16_t wantBoard;
};

// Checks the steps together because they build on each other. A 1.20 header with range code 0
// becomes 0 * 2 + 3 = 3, then 4, and expects board type 2048; a code below 2 would give 1024, so
// the board type has to be chosen after the range code is upgraded. Rows up to 2.60 also expect
// offset and scale filled in by width (127 and 128, or -1 and 2048), while later ones keep their
// zeros.
TEST(SigHeaderUpgrade, Chain)
{
    const UpgradeCase cases[] = {
        // 26 -> 29 (before 2.70), +1 (before 2.85), +2 (before 3.00) = 32
        {"Qx V.2.60", 26, 2, 0, 0, 0, 0x8000, 32, 2, 127, 128, 8, 1024},
        {"Qx V.2.60", 24, 2, 1, 0, 0, 0x4000, 27, 2, -1, 2048, 12, 2048},  // 24+2=26, +1 before 2.85
        {"Qx V.2.75", 39, 2, 0, 8, 0, 0x4000, 44, 2, 0, 0, 8, 2048},       // 39+1=40, +1=41, +3=44
        {"Qx V.2.95", 30, 2, 0, 8, 0, 0x4000, 32, 2, 0, 0, 8, 2048},
        {"Qx V.3.00", 26, 2, 0, 8, 0, 0x4000, 26, 2, 0, 0, 8, 1024},  // current: untouched; rate 26 -> 1024
        {"Qx Win V 1.00", 26, 2, 0, 0, 0, 0x4000, 26, 2, 0, 0, 8, 1024},
        // range codes: 1.20 doubles plus 3, then (before 2.15) above 2 gains 1
        {"Qx V.1.20", 0, -1, 0, 0, 0, 0x4000, 0, 1, 127, 128, 8, 1024},
        {"Qx V.1.20", 0, 0, 0, 0, 0, 0x4000, 0, 4, 127, 128, 8, 2048},
        {"Qx V.2.10", 0, 3, 0, 0, 0, 0x4000, 0, 4, 127, 128, 8, 2048},
        {"Qx V.2.15", 0, 3, 0, 0, 0, 0x4000, 0, 3, 127, 128, 8, 2048},
        // board type from the memory size (range code >= 2, no special rate)
        {"Qx V.3.00", 0, 2, 0, 8, 0, 0x10000, 0, 2, 0, 0, 8, 2048},
        {"Qx V.3.00", 0, 2, 0, 8, 0, 0x20000, 0, 2, 0, 0, 8, 1024},
        {"Qx V.3.00", 0, 2, 0, 8, 0, 0x100000, 0, 2, 0, 0, 8, 512},
        {"Qx V.3.00", 0, 2, 0, 8, 0, 0x6000, 0, 2, 0, 0, 8, 1024},
        {"Qx V.3.00", 0, 2, 0, 8, 0, 0x1000000, 0, 2, 0, 0, 8, 2048},
        {"Qx V.3.00", 0, 2, 0, 8, 0, 0x30000, 0, 2, 0, 0, 8, 512},
        {"Qx V.3.00", 22, 2, 0, 8, 0, 0x8000, 22, 2, 0, 0, 8, 2048},
        {"Qx V.3.00", 0, 1, 0, 8, 0, 0x4000, 0, 1, 0, 0, 8, 1024},  // range code below 2
        {"Qx V.3.00", 0, 2, 0, 8, 1, 0x4000, 0, 2, 0, 0, 8, 512},   // inverted samples
        // sample bits 0 -> 12 with 2-byte samples, 8 with 1-byte samples
        {"Qx V.3.00", 0, 2, 1, 0, 0, 0x4000, 0, 2, 0, 0, 12, 2048},
    };
    for (const auto& c : cases) {
        // A new header for each row keeps one upgrade's results out of the next, and leaves the
        // board type unset so that the upgrade has to choose it.
        disk_file_header h = makeHeader();
        setFieldText(h.version, c.version);
        h.rate_index = c.rate;
        h.range_code = c.range;
        h.sample_width = c.width;
        h.sample_bits = c.bits;
        h.inversion_code = c.inversion;
        h.memory_size = c.memory;
        upgradeHeader(h);
        // All rows fail on the same lines below, so the trace names the row.
        SCOPED_TRACE(std::string(c.version) + " rate " + std::to_string(c.rate) + " mem " + std::to_string(c.memory));
        EXPECT_EQ(h.rate_index, c.wantRate);
        EXPECT_EQ(h.range_code, c.wantRange);
        EXPECT_EQ(h.sample_offset, c.wantOffset);
        EXPECT_EQ(h.code_scale, c.wantScale);
        EXPECT_EQ(h.sample_bits, c.wantBits);
        EXPECT_EQ(h.board_type, c.wantBoard);
    }
    // A board type present in the file is kept.
    disk_file_header h = makeHeader();
    h.board_type = 14;
    upgradeHeader(h);
    EXPECT_EQ(h.board_type, 14);
}

TEST(SigHeaderCodes, RangeAndProbeCodes)
{
    // Bit 15 marks the packed form, with 1, 2 and 5 at bits 11, 7 and 3; without it the code is a
    // small table index such as 0 or 6.
    const std::int16_t packed = static_cast<std::int16_t>(0x8000 | 1 << 11 | 2 << 7 | 5 << 3);
    EXPECT_DOUBLE_EQ(rangeFromCode(packed), 2.5);
    EXPECT_DOUBLE_EQ(rangeFromCode(0), 10.0);
    EXPECT_DOUBLE_EQ(rangeFromCode(6), 0.1);
    EXPECT_DOUBLE_EQ(rangeFromCode(7), 0.0);  // no defined range

    struct {
        double half;
        std::int16_t code;
        std::int64_t factor;
    } enc[] = {
        {1.0, 3, 1},
        {10.0, 0, 1},
        {0.1, 6, 1},
        {2.5, packed, 1},
        {0.0, static_cast<std::int16_t>(0x8001), 1},  // below 1 mV: taken as 2 mV
        {-1.0, static_cast<std::int16_t>(0x8001), 1},
        {1234.0, static_cast<std::int16_t>(0x8000 | 3 << 11 | 1 << 7 | 2 << 3 | 1), 10},  // 1234000 mV
    };
    for (const auto& e : enc) {
        const RangeCode rc = rangeCodeFor(e.half);
        EXPECT_EQ(rc.code, e.code) << e.half;
        EXPECT_EQ(rc.factor, e.factor) << e.half;
        // Only these rows can return to their input: 0.0 and -1.0 are encoded as the 2 mV
        // substitute, and 1234.0 needs its factor of 10, which the code alone does not carry.
        if (e.half >= 0.1 && e.factor == 1) {
            EXPECT_NEAR(rangeFromCode(rc.code), e.half, 1e-9);
        }
    }
    // No result is checked for NaN and infinity; the calls just have to return.
    EXPECT_NO_FATAL_FAILURE(rangeCodeFor(std::nan("")));
    EXPECT_NO_FATAL_FAILURE(rangeCodeFor(INFINITY));

    EXPECT_EQ(probeFromCode(6), 500);
    // A negative code carries the probe factor itself, negated, for factors outside the table; an
    // unknown positive code such as 9 reads as 1.
    EXPECT_EQ(probeFromCode(-25), 25);
    EXPECT_EQ(probeFromCode(9), 1);
    // The result must be wider than 16 bits, since 32768 does not fit the code's own type.
    EXPECT_EQ(probeFromCode(-32768), 32768);
    EXPECT_EQ(probeCodeFor(1000), 7);
    EXPECT_EQ(probeCodeFor(10), 1);
    EXPECT_EQ(probeCodeFor(25), -25);
    EXPECT_EQ(probeCodeFor(100000), -32767);  // clamped to the 16-bit field
}

TEST(SigHeaderCodes, DateTimeAndLegacyTime)
{
    disk_file_header h = makeHeader();
    h.datetime_low = 0x5678;
    h.datetime_high = 0x1234;
    h.legacy_time = 0xFFFFFFFF;
    // Both words are set, so the legacy time is ignored even with all its bits set.
    EXPECT_EQ(headerDateTime(h), 0x12345678u);
    // Field 325 zero: the legacy time fills the low word.
    h.datetime_low = 0;
    h.legacy_time = 0x00123400;  // bit 31 clear
    // Just the low word is replaced, by the converted 0x0634; the high word 0x1234 stays.
    EXPECT_EQ(headerDateTime(h), 0x12340634u);
    EXPECT_EQ(convertLegacyTime(0x81F03E00u), 0x61Fu);  // bit 31 set
}
