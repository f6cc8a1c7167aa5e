// The writer: golden header, trigger index, stored widths, file names, and
// round trips through the reader.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "components/buffers/sigfile_rates.h"
#include "components/buffers/sigfile_reader.h"
#include "components/buffers/sigfile_writer.h"
#include "tests/support/test_home.h"

using namespace bufcore::sig;

namespace {

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The golden buffer: 1000 samples from -1 us to 9 us, +-1 V, dtInt16 with
// 12 significant bits and probe scale 10 (12 + 4 = 16 bits: 2-byte samples).
SaveSource goldenSource(std::vector<std::int16_t>& samples)
{
    samples.resize(1000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(int(i) - 500);
    SaveSource s;
    s.name = "trace";
    s.comment = "golden";
    s.start = -1e-6;
    s.finish = 9e-6;
    s.min = -1.0;
    s.max = 1.0;
    s.scale = 10.0;
    s.resolution = 2048.0;
    s.size = 1000;
    s.records = 1;
    s.sampleBits = 12;
    s.type = 16;
    s.impedCoupling = 0x30001;
    s.dateTime = 0x12345678;
    s.trigConfig = 0x81021006;
    s.data = samples.data();
    s.dataBytes = 4096;
    return s;
}

}  // namespace

TEST(SigWriter, GoldenHeader)
{
    std::array<std::uint8_t, 512> golden{};
    auto at = [&](std::size_t off, std::initializer_list<int> bytes) {
        for (int b : bytes)
            golden[off++] = static_cast<std::uint8_t>(b);
    };
    at(0, {'Q', 'x', ' ', 'V', '.', '3', '.', '0', '0'});
    at(14, {0x0D, 0x0A});
    at(16, {'t', 'r', 'a', 'c', 'e'});
    at(25, {0x0D, 0x0A});
    at(27, {'g', 'o', 'l', 'd', 'e', 'n'});
    at(283, {0x0D, 0x0A});
    at(285, {0x1A, 0x00});
    at(287, {32, 0});             // rate index: 10 ns
    at(289, {2, 0});              // channel mode
    at(291, {0x84, 0x03, 0, 0});  // depth 900
    at(295, {1, 0});              // TrigConfig bit 31
    at(297, {0x01, 0});           // bits 24-30
    at(299, {0x02, 0});           // bits 16-23
    at(301, {0xE8, 0x03, 0, 0});  // memory 1000
    at(305, {3, 0});              // +-1 V
    at(307, {2, 0});              // coupling flag
    at(309, {100, 0, 0, 0});      // trigger index
    at(317, {100, 0, 0, 0});      // trigger address
    at(321, {0xE7, 0x03, 0, 0});  // end 999
    at(325, {0x78, 0x56, 0x34, 0x12});
    at(329, {1, 0});
    at(331, {3, 0});
    at(333, {1, 0});        // probe 10 x multiplier 1
    at(337, {0x06, 0x10});  // board type from TrigConfig
    at(339, {1, 0});        // 2-byte samples
    at(345, {0xFF, 0xFF});  // offset -1
    at(347, {0x00, 0x08});  // +2048
    at(349, {12, 0});
    at(355, {16, 0});  // 50 ohm
    at(357, {16, 0});
    at(359, {0x00, 0x00, 0x20, 0x41});  // 10.0f ns
    at(363, {0x20, 0xBC, 0xBE, 0x4C});  // 1e8f Hz

    std::vector<std::int16_t> samples;
    const SaveSource src = goldenSource(samples);
    disk_file_header h;
    int w = 0;
    ASSERT_TRUE(buildSaveHeader(src, h, w));
    EXPECT_EQ(w, 2);
    const HeaderBytes got = encodeHeader(h);
    for (std::size_t i = 0; i < 512; ++i)
        EXPECT_EQ(int(got[i]), int(golden[i])) << "offset " << i;
}

TEST(SigWriter, TriggerIndex)
{
    EXPECT_EQ(triggerIndexFor(-13 * 50e-9, 50e-9), 13);  // 12.999999999999998 before rounding
    EXPECT_EQ(triggerIndexFor(-1e-6, 1e-8), 100);
    EXPECT_EQ(triggerIndexFor(-2.5e-9, 1e-9), 2);  // plainly fractional: truncated
    EXPECT_EQ(triggerIndexFor(2.5e-9, 1e-9), -2);
    EXPECT_EQ(triggerIndexFor(0.0, 1e-9), 0);
    EXPECT_EQ(triggerIndexFor(-1e30, 1e-9), INT32_MAX);
    // Count how often plain truncation would lose a sample; rounding keeps all.
    for (int pre = 0; pre < 2000; ++pre)
        for (double step : {50e-9, 10e-9, 8e-9, 1e-6 / 3.0})
            ASSERT_EQ(triggerIndexFor(-pre * step, step), pre) << pre;
}

TEST(SigWriter, StoredWidth)
{
    struct {
        std::int32_t bits;
        double scale;
        int w;
    } cases[] = {
        {8, 1, 1},  {12, 1, 2}, {12, 32, 4}, {12, 16, 2},  {8, 2, 2},         {16, 1, 2},      {17, 1, 4},
        {32, 1, 4}, {12, 0, 2}, {12, -4, 2}, {12, NAN, 2}, {12, INFINITY, 2}, {12, 1e-300, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storedSampleWidth(c.bits, c.scale), c.w) << c.bits << " " << c.scale;
}

TEST(SigWriter, FileNames)
{
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"trace.wfp", "trace.sig"},
        {"trace", "trace.sig"},
        {"a.sig.old", "a.sig.old.sig"},
        {"x.sig", "x.sig"},
        {"a.wfp.wfp", "a.wfp.wfp.sig"},
        {"dir.sig/f", "dir.sig/f.sig"},
        {"", ".sig"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signalFileName(c.in), c.out) << c.in;
    const std::string longName(400, 'n');
    EXPECT_EQ(signalFileName(longName), longName + ".sig");  // no length limit
}

TEST(SigWriter, LeafNameAtTheFileSystemLimit)
{
    // Any name the folder takes is written: the temporary file beside it must
    // not need a longer one.
    const auto dir = qxtest::freshDir("leaf");
    const long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 16);
    const auto path = dir / (std::string(std::size_t(nameMax) - 4, 'n') + ".sig");
    std::vector<std::int16_t> samples;
    SaveSource s = goldenSource(samples);
    ASSERT_TRUE(writeSignalFile(path, s));
    EXPECT_EQ(fileBytes(path).size(), 512u + 2000u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(SigWriter, RefusesWhatCannotBeWritten)
{
    std::vector<std::int16_t> samples;
    SaveSource base = goldenSource(samples);
    disk_file_header h;
    int w;
    struct {
        const char* what;
        void (*edit)(SaveSource&);
    } cases[] = {
        {"float type", [](SaveSource& s) { s.type = 0xF000; }},
        {"type 24", [](SaveSource& s) { s.type = 24; }},
        {"zero step", [](SaveSource& s) { s.finish = s.start; }},
        {"negative step", [](SaveSource& s) { s.finish = s.start - 1; }},
        {"NaN start", [](SaveSource& s) { s.start = NAN; }},
        {"size 0", [](SaveSource& s) { s.size = 0; }},
        {"records 0", [](SaveSource& s) { s.records = 0; }},
        {"memory field overflow", [](SaveSource& s) { s.records = 1 << 22; }},
    };
    for (const auto& c : cases) {
        SaveSource s = base;
        c.edit(s);
        EXPECT_FALSE(buildSaveHeader(s, h, w)) << c.what;
    }
    // A block smaller than Records x Size samples is not read past its end.
    SaveSource s = base;
    s.records = 3;
    const auto dir = qxtest::freshDir("refuse");
    EXPECT_FALSE(writeSignalFile(dir / "short.sig", s));
    EXPECT_FALSE(std::filesystem::exists(dir / "short.sig"));
}

TEST(SigWriter, CodesAndClamps)
{
    std::vector<std::int16_t> samples;
    SaveSource s = goldenSource(samples);
    disk_file_header h;
    int w;
    // dtInt16 at 16 bits: code scale 32768 is written modulo 2^16 and read back unsigned.
    s.sampleBits = 16;
    s.scale = 1;
    ASSERT_TRUE(buildSaveHeader(s, h, w));
    EXPECT_EQ(static_cast<std::uint16_t>(h.code_scale), 0x8000);
    s.resolution = -2048;  // polarity 0
    s.sampleBits = 12;
    ASSERT_TRUE(buildSaveHeader(s, h, w));
    EXPECT_EQ(h.code_scale, -2048);
    EXPECT_EQ(h.resolution32, -2048);  // the sign in a field read as signed
    // Probe product above the 16-bit field: clamped, negative code = factor.
    s.scale = 1000;
    s.impedCoupling = 100;
    ASSERT_TRUE(buildSaveHeader(s, h, w));
    EXPECT_EQ(h.probe_code, -32767);
    s.scale = NAN;
    ASSERT_TRUE(buildSaveHeader(s, h, w));
    EXPECT_EQ(h.probe_code, 0);
    // A span too large for the range code: the power of ten divided out of it
    // goes into the probe product (+-1234 V: code for 122 V, factor 10).
    s.scale = 2;
    s.impedCoupling = 1;
    s.min = -1234.0;
    s.max = 1234.0;
    ASSERT_TRUE(buildSaveHeader(s, h, w));
    EXPECT_EQ(h.probe_code, 2);  // 10 x 2 x 1 = 20
    EXPECT_DOUBLE_EQ(rangeFromCode(h.range_code) * probeFromCode(h.probe_code) / s.scale, 1220.0);
    s.min = -1.0;
    s.max = 1.0;
    // 4-byte samples carry the type's scale and offset; dtInt32 also the 32-bit resolution.
    s.scale = 1;
    s.type = 32;
    s.sampleBits = 24;
    s.resolution = -8388608;
    ASSERT_TRUE(buildSaveHeader(s, h, w));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h.code_scale, 1);
    EXPECT_EQ(h.sample_offset, 0);
    EXPECT_EQ(h.resolution32, -8388608);
    // An interval that matches no table entry: external rate.
    s.finish = s.start + 1000 * 7.3e-9;
    ASSERT_TRUE(buildSaveHeader(s, h, w));
    EXPECT_EQ(h.rate_index, 47);
    EXPECT_EQ(rateIndexFor(10.0005), 32);  // within 0.01 %
    EXPECT_EQ(rateIndexFor(10.002), 47);
    EXPECT_NEAR(ratePeriodNs(26), 33.3333, 1e-4);
    EXPECT_DOUBLE_EQ(ratePeriodNs(32), 10.0);
}

namespace {

struct RoundTrip {
    std::int32_t type, bits;
    double scale;
    int width;
};

template <typename T>
std::vector<std::int32_t> roundTrip(const RoundTrip& c, const std::vector<T>& block, std::int32_t records,
                                    SignalDescription& d)
{
    SaveSource s;
    s.name = "abcdefghijkl";
    s.comment = std::string(300, 'c');
    s.start = -13 * 50e-9;
    s.size = static_cast<std::int32_t>(block.size()) / records;
    s.finish = s.start + s.size * 50e-9;
    s.min = -2.5;
    s.max = 2.5;
    s.scale = c.scale;
    s.resolution = 1 << (c.bits - 1);
    s.records = records;
    s.sampleBits = c.bits;
    s.type = c.type;
    s.data = block.data();
    s.dataBytes = block.size() * sizeof(T);
    const auto path = qxtest::freshDir("rt") / "trip.sig";
    EXPECT_TRUE(writeSignalFile(path, s));
    const auto bytes = fileBytes(path);
    EXPECT_EQ(bytes.size(), 512 + block.size() * std::size_t(c.width));  // exactly Records x Size x w
    FileSource src;
    EXPECT_TRUE(src.open(path));
    SignalFileReader r(src);
    EXPECT_TRUE(r.readHeader({}, d));
    EXPECT_EQ(r.sampleWidth(), c.width);
    std::vector<std::int32_t> out(r.valueCount());
    EXPECT_TRUE(r.readData(out.data(), out.size()));
    return out;
}

}  // namespace

TEST(SigWriterRoundTrip, OverStoredWidths)
{
    const RoundTrip cases[] = {{32, 8, 1, 1},  {32, 12, 1, 2},  {32, 12, 32, 4}, {16, 12, 1, 2},
                               {16, 16, 1, 2}, {12, 12, 32, 4}, {8, 8, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " bits " << c.bits << " scale " << c.scale);
        const std::int32_t lo = -(1 << (c.bits - 1)) + 1, hi = (1 << (c.bits - 1)) - 1;
        std::vector<std::int32_t> codes;
        for (std::int32_t i = 0; i < 100; ++i)
            codes.push_back(lo + (hi - lo) * i / 99);
        SignalDescription d;
        std::vector<std::int32_t> got;
        if (c.type == 32) {
            got = roundTrip(c, codes, 1, d);
        } else if (c.type == 8) {
            std::vector<std::uint8_t> block;
            for (auto v : codes)
                block.push_back(static_cast<std::uint8_t>(v + 128));
            got = roundTrip(c, block, 1, d);
        } else {
            std::vector<std::int16_t> block(codes.begin(), codes.end());
            got = roundTrip(c, block, 1, d);
        }
        EXPECT_EQ(got, codes);
        EXPECT_EQ(d.name, "abcdefghi");
        EXPECT_EQ(d.comment, std::string(256, 'c'));
        EXPECT_DOUBLE_EQ(d.min, -2.5);
        EXPECT_DOUBLE_EQ(d.max, 2.5);
        EXPECT_EQ(d.size, 100);
        EXPECT_EQ(d.records, 1);
        EXPECT_NEAR(d.start, -13 * 50e-9, 1e-15);  // trigger index 13, not 12
        EXPECT_NEAR(d.finish, 87 * 50e-9, 1e-15);
        EXPECT_EQ(d.sampleBits, c.bits);
    }
}

TEST(SigWriterRoundTrip, SeveralRecordsAreConsecutive)
{
    std::vector<std::int32_t> codes(3 * 50);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<std::int32_t>(i) - 70;
    SignalDescription d;
    const auto got = roundTrip({32, 12, 1, 2}, codes, 3, d);
    EXPECT_EQ(got, codes);
    EXPECT_EQ(d.records, 3);
    EXPECT_EQ(d.size, 50);
}

TEST(SigWriter, FailedWriteKeepsTheOldFile)
{
    const auto dir = qxtest::freshDir("keep");
    const auto path = dir / "old.sig";
    {
        std::ofstream(path, std::ios::binary) << "previous";
    }
    std::vector<std::int16_t> samples;
    SaveSource s = goldenSource(samples);
    s.type = 0xF000;  // refused
    EXPECT_FALSE(writeSignalFile(path, s));
    EXPECT_EQ(fileBytes(path).size(), 8u);
    // Into a folder that does not exist: nothing is created.
    s = goldenSource(samples);
    EXPECT_FALSE(writeSignalFile(dir / "missing" / "x.sig", s));
    // A good write replaces it, and leaves no temporary file behind.
    ASSERT_TRUE(writeSignalFile(path, s));
    EXPECT_EQ(fileBytes(path).size(), 512u + 2000u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 1u);
}
