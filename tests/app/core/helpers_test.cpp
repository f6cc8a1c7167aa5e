/*
 * Pins down the results of the core helper functions: number conversion, texts for values, sizes
 * and versions, signal files, paths, folders and page blocks. Tables of inputs and expected
 * results cover most of it, with the edges of each range beside ordinary values. Tests that need
 * files work in a folder of their own from qxtest::freshDir. The locale, the message sink and the
 * deep memory buffer size are shared by the whole process, so whatever changes them here sets them
 * back afterwards.
 */
#include "app/core/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/test_home.h"

namespace {

// Runs its tests under a locale whose decimal sign is a comma, so parsing or printing that
// followed the locale would fail on texts such as "1.5" or "1.23 kHz". The German locale must be
// installed, or SetUp fails the test.
class HelpersText : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr); }
    // The locale belongs to the process; without this, later tests would inherit the comma.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST(Helpers, IntegerConversions)
{
    // Rounds down to a power of two: 1000 lies between 512 and 1024 and gives 512. Zero and
    // negative values have none and give 0.
    EXPECT_EQ(FloorPowerOfTwo(1), 1);
    EXPECT_EQ(FloorPowerOfTwo(1000), 512);
    EXPECT_EQ(FloorPowerOfTwo(1024), 1024);
    EXPECT_EQ(FloorPowerOfTwo(0), 0);
    EXPECT_EQ(FloorPowerOfTwo(-5), 0);
    EXPECT_EQ(FloorPowerOfTwo(std::numeric_limits<std::int32_t>::max()), 1 << 30);

    // Halves round away from zero, values beyond 64 bits saturate, and NaN gives 0.
    EXPECT_EQ(RoundToInt(2.5), 3);
    EXPECT_EQ(RoundToInt(-2.5), -3);
    EXPECT_EQ(RoundToInt(2.49), 2);
    EXPECT_EQ(RoundToInt(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(RoundToInt(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(RoundToInt(std::nan("")), 0);

    // Microvolts from a code: span 2000 mV x 1000, 12 bits, offset 2048.
    EXPECT_EQ(CodeToScaledValue(2048 + 1024, 2000000, 12, 2048), 500000);
    // (0 - 2048) x 2000000 / 4096 = -1000000, the lower end of the span.
    EXPECT_EQ(CodeToScaledValue(0, 2000000, 12, 2048), -1000000);
    EXPECT_EQ(CodeToScaledValue(INT32_MAX, INT64_MAX, 0, INT32_MIN), INT64_MAX);  // saturates

    // The inverse of the conversion above: 500000 x 4096 / 2000000 = 1024, plus the offset.
    EXPECT_EQ(ScaledValueToCode(500000, 2000000, 12, 2048), 2048 + 1024);
    EXPECT_EQ(ScaledValueToCode(-7, 2, 0, 0), -3);            // truncating division
    EXPECT_EQ(ScaledValueToCode(0x100000005LL, 1, 0, 1), 6);  // low 32 bits, then the offset
    EXPECT_EQ(ScaledValueToCode64(0x100000005LL, 1, 0, 1), 0x100000006LL);
    EXPECT_EQ(ScaledValueToCode(123, 0, 4, 77), 77);  // no division by zero
    // A shift of 64 bits or more must saturate by sign; in plain C++ such a shift of a 64-bit
    // value is undefined.
    EXPECT_EQ(ScaledValueToCode64(1, 1, 80, 0), INT64_MAX);
    EXPECT_EQ(ScaledValueToCode64(-1, 1, 70, 0), INT64_MIN);

    // Leading blanks and a sign are accepted and reading stops at the first other character; no
    // number gives 0, too large a one saturates.
    EXPECT_EQ(ParseInt("  -42abc"), -42);
    EXPECT_EQ(ParseInt("x1"), 0);
    EXPECT_EQ(ParseInt("99999999999"), INT32_MAX);
}

TEST_F(HelpersText, HasLeadingNumberTellsNoNumberFromZero)
{
    struct Case {
        const char* text;
        bool number;
    };
    // A parser that returns 0 for both "0" and "abc" cannot tell them apart. The sign must touch
    // the number ("- 1" fails), digits may start after the point, and "inf" does not count
    // although strtod would take it.
    const Case cases[] = {
        {"0", true},     {" -0", true},  {"+.5", true},  {".5ms", true}, {"12abc", true}, {"\t7", true},
        {"", false},     {"   ", false}, {"-", false},   {"+-1", false}, {".", false},    {"ms", false},
        {"abc", false},  {"- 1", false}, {"inf", false}, {"x1", false},  {"default", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasLeadingNumber(c.text), c.number) << '"' << c.text << '"';
}

TEST_F(HelpersText, TimeAndFrequencyTexts)
{
    struct Case {
        const char* text;
        // Holds hertz in the frequency table below.
        double seconds;
    };
    // The micro prefix may be "u", "<", the UTF-8 micro sign, the Greek mu or the single byte
    // 0xB5. A unit that is not known, such as "msec", is ignored as a whole: its "m" does not
    // scale, so 5 stays 5 seconds.
    const Case times[] = {
        {"5ms", 0.005},
        {"5 ms", 0.005},
        {"5 mS", 0.005},
        {"5 msec", 5.0},
        {"5 <s", 0.000005},
        {"5 \xC2\xB5s", 0.000005},
        {"5\xCE\xBCS", 0.000005},
        {"5 \xB5s", 0.000005},
        {"5us", 0.000005},
        {"2.5ns", 2.5e-9},
        {"5 s", 5.0},
        {"5", 5.0},
        {"5 S", 5.0},
        {"1.5", 1.5},
        {"abc", 0.0},
    };
    for (const Case& c : times) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ParseTimeText(c.text), c.seconds);
    }
    // Case does not matter here: "3 mhz" means mega, not milli. A bare number is in hertz.
    const Case freqs[] = {
        {"10 MHz", 1e7}, {"10Hz", 10.0}, {"2.5 kHz", 2500.0}, {"1GHZ", 1e9}, {"3 mhz", 3e6}, {"7", 7.0},
    };
    for (const Case& c : freqs) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ParseFrequencyText(c.text), c.seconds);
    }
}

TEST_F(HelpersText, EngineeringTexts)
{
    struct Case {
        double value;
        const char* text;
    };
    // Three significant digits, with "<" as the micro prefix. The prefix is chosen before
    // rounding, so 999.99 becomes "1000 Hz" and not "1.00 kHz". Past the last prefixes the number
    // itself grows or vanishes: 3e15 is "3000 THz" and 1e-15 is "0.00 pHz".
    const Case cases[] = {
        {1234, "1.23 kHz"},
        {999.99, "1000 Hz"},
        {0.0000025, "2.50 <Hz"},
        {3e15, "3000 THz"},
        {0, "0.00 Hz"},
        {12.345, "12.3 Hz"},
        {-0.05, "-50.0 mHz"},
        {1e-15, "0.00 pHz"},
        {2e-12, "2.00 pHz"},
        {150e6, "150 MHz"},
        {std::numeric_limits<double>::infinity(), "inf Hz"},
        {-std::numeric_limits<double>::infinity(), "-inf Hz"},
        {std::nan(""), "nan Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatEngineeringValue(c.value, "Hz"), c.text);
    }
    // A second argument of 1 doubles 1.0; zero or a negative one changes nothing, and neither does
    // 1 for a negative value.
    EXPECT_EQ(FormatScaledEngineeringValue(1.0, 1, "V"), "2.00 V");
    EXPECT_EQ(FormatScaledEngineeringValue(1.0, 0, "V"), "1.00 V");
    EXPECT_EQ(FormatScaledEngineeringValue(1.0, -3, "V"), "1.00 V");
    EXPECT_EQ(FormatScaledEngineeringValue(-1.0, 1, "V"), "-1.00 V");
}

TEST(Helpers, SizeTexts)
{
    // Each unit includes its upper limit: 4096 is still in bytes, 1048576 still in kB and
    // 0x20000000 still in MB, while one byte more than the last is 0.5 GB. Negative sizes stay in
    // bytes.
    const std::pair<std::int64_t, const char*> bytes[] = {
        {4096, "4096 Bytes"},   {4097, "4.0 kB"}, {1572864, "1.5 MB"},      {536870913, "0.5 GB"},
        {1048576, "1024.0 kB"}, {-5, "-5 Bytes"}, {0x20000000, "512.0 MB"}, {(1LL << 40) + (1LL << 29), "1024.5 GB"},
    };
    for (const auto& [n, text] : bytes)
        EXPECT_EQ(FormatByteSize(n), text) << n;

    // Whole numbers only, moving to the next unit just past 512 of the present one: 513 is "1 k".
    // An exact half rounds down, so 0xE0000000 (3.5 G) is "3 G" and one byte more is "4 G".
    const std::pair<std::uint32_t, const char*> memory[] = {
        {0, "0"},
        {512, "512"},
        {513, "1 k"},
        {1048575, "1 M"},
        {0x20000000, "512 M"},
        {0x20000001, "1 G"},
        {0xE0000000u, "3 G"},
        {0xE0000001u, "4 G"},
        {0xFFFFFFFFu, "4 G"},
    };
    for (const auto& [n, text] : memory)
        EXPECT_EQ(FormatMemorySize(n), text) << n;

    EXPECT_EQ(GetWindowFunctionName(0), "Rectangle");
    EXPECT_EQ(GetWindowFunctionName(4), "HaMMing");
    EXPECT_EQ(GetWindowFunctionName(6), "Blackman-Harris");
    // Indexes on either side of the table give an empty name instead of reading outside it.
    EXPECT_EQ(GetWindowFunctionName(7), "");
    EXPECT_EQ(GetWindowFunctionName(-1), "");
}

TEST(Helpers, VersionTexts)
{
    using E = QxEdition;
    // The third number of the source text is the build and the fourth, in two digits, ends the
    // version: "3, 50, 968, 2" gives 3.50.02, build 968.
    EXPECT_EQ(FormatVersionText("3, 50, 968, 2", false, E::Professional),
              "Quillscan (Professional edition)\nVersion 3.50.02 (Build 968)");
    EXPECT_EQ(FormatVersionText("3, 50, 968, 2", true, E::Demo), "Quillscan (Demo edition) ver. 3.50.02 ");
    // An odd second or fourth number marks a beta and is shown as the next even one: 51 becomes 52
    // here, and 3 becomes 04 in the next case.
    EXPECT_EQ(FormatVersionText("3, 51, 968, 2", false, E::AdvancedDemo),
              "Quillscan (Advanced demo edition)\nVersion 3.52.02 (Beta)  (Build 968)");
    EXPECT_EQ(FormatVersionText("3, 50, 968, 3", false, E::Professional),
              "Quillscan (Professional edition)\nVersion 3.50.04 (Beta)  (Build 968)");
    // A fourth number of 0 is left out, but the blanks at the end stay.
    EXPECT_EQ(FormatVersionText("3, 50, 968, 0", true, E::Professional),
              "Quillscan (Professional edition) ver. 3.50  ");
    EXPECT_EQ(FormatVersionText("", true, E::Professional), "");
    EXPECT_FALSE(FormatVersionText(true).empty());  // this build's version

    // The program's libraries state their versions through their exports.
    EXPECT_EQ(GetDllVersion("qxversionprobe"), (3u << 16) | 50u);
    // Neither upper case nor the ".DLL" ending keeps the library from being found. The result
    // holds the major number in the high 16 bits and the minor in the low ones.
    EXPECT_EQ(GetDllVersion("QXVERSIONPROBEFILE.DLL"), (2u << 16) | 7u);
    std::string probe;
    EXPECT_TRUE(GetModuleVersionText(probe, "qxversionprobe"));
    EXPECT_EQ(probe, "3.50.968");
    EXPECT_TRUE(GetModuleVersionText(probe, "qxversionprobefile"));
    EXPECT_EQ(probe, "2.07.01");

    // Libraries that cannot be loaded have no version.
    EXPECT_EQ(GetDllVersion("nosuchmodule"), 0u);
    EXPECT_EQ(GetDllVersion("../etc/passwd"), 0u);
    // A failed call must leave the caller's text as it was.
    std::string text = "unchanged";
    EXPECT_FALSE(GetModuleVersionText(text, "nosuchmodule"));
    EXPECT_EQ(text, "unchanged");
}

// ---------------------------------------------------------------------------
// Files and folders
// ---------------------------------------------------------------------------

void writeBytes(const std::filesystem::path& p, const std::string& bytes)
{
    // The stream closes on return, so the bytes are in the file before a test reads it.
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Collects the helpers' messages for as long as it lives. The sink captures this object's address,
// so the destructor has to remove it, and the object must not be copied or moved.
struct Messages {
    std::vector<std::pair<std::int32_t, std::string>> got;
    Messages()
    {
        SetHelperMessageSink([this](std::int32_t id, const std::string& text) { got.emplace_back(id, text); });
    }
    ~Messages() { SetHelperMessageSink(nullptr); }
};

TEST(Helpers, SignalFileVersion)
{
    const auto dir = qxtest::freshDir("sigver");
    struct Case {
        std::string bytes;
        std::int32_t generation;
    };
    // Zeros fill the text up to 14 bytes, which puts the line end at offsets 14 and 15. The
    // longest text used has 13 characters, so at least one zero ends it.
    const auto field = [](const std::string& text) {
        std::string f = text;
        f.resize(14, '\0');
        return f + "\r\nmore header bytes";
    };
    // The result is 1 to 3 for the "V." files, 40 for the "Win" ones and 0 for anything else.
    const Case cases[] = {
        {field("Qx V.1.20"), 1}, {field("Qx V.2.00"), 2},      {field("Qx V.2.95"), 2},
        {field("Qx V.3.00"), 3}, {field("Qx Win V 1.00"), 40}, {field("Qx Win V.1.00"), 40},
        {field("Qx V.9.99"), 0}, {"Qx V.3.00XXXXXX", 0},  // no terminator inside 14 bytes
        {"Qx V.3.00", 0},                                 // short file
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // Files are numbered by their place in the table, and the quoted-path checks below need
        // f3.sig to be the "Qx V.3.00" case, so keep the order.
        const auto file = dir / ("f" + std::to_string(n++) + ".sig");
        writeBytes(file, c.bytes);
        Messages m;
        EXPECT_EQ(GetSignalFileVersion(file.string()), c.generation);
        // A refused file is reported exactly once and an accepted one not at all. The assertion on
        // the size stops the test before got[0] is read from an empty list.
        if (c.generation == 0) {
            ASSERT_EQ(m.got.size(), 1u);
            EXPECT_EQ(m.got[0].first, static_cast<std::int32_t>(IDS_NOT_A_SIGNAL_FILE));
            EXPECT_EQ(m.got[0].second, "<" + file.string() + "> is not a Quillscan signal file.");
        } else {
            EXPECT_TRUE(m.got.empty());
        }
    }

    // Quoted paths, with and without the closing quote.
    const auto good = dir / "f3.sig";
    EXPECT_EQ(GetSignalFileVersion("\"" + good.string() + "\""), 3);
    EXPECT_EQ(GetSignalFileVersion("\"" + good.string()), 3);

    // The collectors of the loop are gone by now, so this one installs the sink anew.
    Messages m;
    const std::string missing = (dir / "missing.sig").string();
    EXPECT_EQ(GetSignalFileVersion(missing), 0);
    ASSERT_EQ(m.got.size(), 1u);
    EXPECT_EQ(m.got[0].first, static_cast<std::int32_t>(IDS_CANNOT_OPEN_FILE));
    EXPECT_EQ(m.got[0].second, "Cannot open " + missing + " file.");

    // A FIFO named as a signal file is refused at once, never waited on.
    const auto fifo = dir / "fifo.sig";
    // Opening a FIFO for reading normally blocks until a writer comes, and here none ever does, so
    // a plain open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    m.got.clear();
    EXPECT_EQ(GetSignalFileVersion(fifo.string()), 0);
    ASSERT_EQ(m.got.size(), 1u);
    EXPECT_EQ(m.got[0].first, IDS_NOT_A_SIGNAL_FILE);
}

// A 512-byte header of one record of 1000 two-byte samples, the trigger
// at sample 250, 1 us per sample (external clock row with its interval).
std::string signalFile()
{
    std::string h(512, '\0');
    // Copies bytes because most fields lie at odd offsets, where writing through a cast pointer
    // would be misaligned.
    const auto put = [&h](std::size_t off, const void* v, std::size_t n) { std::memcpy(&h[off], v, n); };
    const auto put16 = [&put](std::size_t off, std::int16_t v) { put(off, &v, 2); };
    const auto put32 = [&put](std::size_t off, std::int32_t v) { put(off, &v, 4); };
    std::memcpy(&h[0], "Qx V.3.00", 9);
    h[14] = '\r', h[15] = '\n', h[25] = '\r', h[26] = '\n', h[283] = '\r', h[284] = '\n';
    put16(285, 0x1A);                // end-of-text marker
    put16(287, 47);                  // external clock row
    put32(291, 1000);                // depth
    put32(301, 1000);                // memory size
    put32(313, 0);                   // start address
    put32(317, 250);                 // trigger address
    put32(321, 999);                 // end address
    put16(339, 1);                   // two bytes per sample
    put16(341, 0);                   // one record in a ring
    const float interval = 1024.0f;  // ns
    put(359, &interval, 4);
    // 1000 samples of two bytes follow the header, 2512 bytes in all.
    return h + std::string(2000, '\0');
}

TEST(Helpers, ProbeSignalFile)
{
    const auto dir = qxtest::freshDir("probe");
    const auto file = dir / "probe.sig";
    writeBytes(file, signalFile());

    // Values no probe should return, so the checks below show that the call really set them.
    std::int32_t records = -1, pre = -1, post = -1;
    // The buffer just fits: 1000 samples x 1 record x 4 bytes = 4000. The trigger at 250 splits
    // the record into 250 samples before it and 750 after.
    EXPECT_TRUE(ProbeSignalFile(file.string(), records, pre, post, 4000));
    EXPECT_EQ(records, 1);
    EXPECT_EQ(pre, 250);
    EXPECT_EQ(post, 750);
    EXPECT_FALSE(ProbeSignalFile(file.string(), records, pre, post, 3999));  // 1000 x 1 x 4 bytes
    EXPECT_EQ(pre, 250);

    // Without a size, the application's current buffer (16 MB by default).
    EXPECT_EQ(DeepMemoryBufferBytes(), 0x1000000u);
    EXPECT_TRUE(ProbeSignalFile(file.string(), records, pre, post));
    // One byte too few for this file. The size is shared by the process, so the default is put
    // back below.
    SetDeepMemoryBufferBytes(3999);
    EXPECT_FALSE(ProbeSignalFile(file.string(), records, pre, post));
    SetDeepMemoryBufferBytes(0x1000000);

    // The large buffer rules out size as the reason for failure; a file that cannot be opened also
    // sets all three results to 0.
    EXPECT_FALSE(ProbeSignalFile((dir / "missing.sig").string(), records, pre, post, 1u << 30));
    EXPECT_EQ(records, 0);
    EXPECT_EQ(pre, 0);
    EXPECT_EQ(post, 0);
    writeBytes(dir / "short.sig", signalFile().substr(0, 100));
    EXPECT_FALSE(ProbeSignalFile((dir / "short.sig").string(), records, pre, post, 1u << 30));

    // The pre-trigger part of damaged headers stays inside the record.
    EXPECT_EQ(ProbePreTriggerSamples(-0.25, 0.75, 1000), 250);
    EXPECT_EQ(ProbePreTriggerSamples(1.0, 1.0, 1000), 0);  // Finish = Start
    // The share before time 0 is -start / (finish - start): 5 / 1 x 1000 = 5000, held to the 1000
    // samples there are. A start after 0 gives a negative share, held to 0.
    EXPECT_EQ(ProbePreTriggerSamples(-5.0, -4.0, 1000), 1000);
    EXPECT_EQ(ProbePreTriggerSamples(0.5, 1.5, 1000), 0);
    EXPECT_EQ(ProbePreTriggerSamples(std::nan(""), 1.0, 1000), 0);
    EXPECT_EQ(ProbePreTriggerSamples(-1.0, 1.0, 0), 0);
}

TEST(Helpers, FreeFileSlotsAndDiskSpace)
{
    const auto dir = qxtest::freshDir("slots");
    // Slots count down from 16000, and an empty folder already takes two.
    EXPECT_EQ(GetFreeFileSlots(dir.string()), 15998);
    writeBytes(dir / "a", "x");
    writeBytes(dir / ".hidden", "x");
    std::filesystem::create_directory(dir / "sub");
    // The file, the hidden file and the subfolder take one slot each: 15998 - 3.
    EXPECT_EQ(GetFreeFileSlots(dir.string()), 15995);
    EXPECT_EQ(GetFreeFileSlots((dir / "nope").string()), 16000);

    EXPECT_GT(GetDiskFreeSpace64(dir.string()), 0);
    EXPECT_GT(GetDiskFreeSpace64(""), 0);
    // Failure is -1, so it cannot be mistaken for a full disk.
    EXPECT_EQ(GetDiskFreeSpace64((dir / "nope" / "deeper").string()), -1);
}

TEST(Helpers, NormalizeAndShortenPaths)
{
    const std::string cwd = std::filesystem::current_path().string();
    const std::string parent = std::filesystem::current_path().parent_path().string();
    // A path beginning with "." or ".." is resolved against the current folder; other relative
    // paths stay relative, and "a/../../b" is reduced by its text alone. Backslashes become
    // slashes, and ".." cannot climb above the root.
    const std::pair<std::string, std::string> cases[] = {
        {"/data//x/", "/data/x"},
        {"  /data/x  ", "/data/x"},
        {"./x", cwd + "/x"},
        {".", cwd},
        {"../x", parent + "/x"},
        {"/a/b/../c", "/a/c"},
        {"/a/./b/./c", "/a/b/c"},
        {"/../a", "/a"},
        {"\\\\server\\share\\", "/server/share"},
        {"Data\\Signal Files\\a.sig", "Data/Signal Files/a.sig"},
        {"a/../../b", "../b"},
        {"/", "/"},
        {"C:x", "C:x"},  // ':' is an ordinary character here
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(NormalizePath(in), out) << in;

    struct Shorten {
        std::string in;
        std::int32_t limit;
        bool keep;
        std::string out;
    };
    // The full path has 23 characters. Folders after the first give way to "..." until it fits:
    // "/one/.../file.sig" has 17, so it suits 20 and 21 but not 14, which leaves the bare name.
    // When even the 8 characters of the name are too many, keep decides between the name and an
    // empty text.
    const Shorten shorten[] = {
        {"/one/two/three/file.sig", 20, true, "/one/.../file.sig"},
        {"/one/two/three/file.sig", 30, true, "/one/two/three/file.sig"},
        {"/one/two/three/file.sig", 21, true, "/one/.../file.sig"},
        {"/one/two/three/file.sig", 8, true, "file.sig"},
        {"/one/two/three/file.sig", 7, true, "file.sig"},
        {"/one/two/three/file.sig", 7, false, ""},
        {"/one/two/three/file.sig", 14, true, "file.sig"},
        {"/one/two/three/file.sig", 24, false, "/one/two/three/file.sig"},
        {"/one/two/three/four/file.sig", 24, false, "/one/.../four/file.sig"},
    };
    for (const Shorten& s : shorten) {
        // ShortenPath works in place, so a copy keeps the input for the failure message.
        std::string t = s.in;
        ShortenPath(t, s.limit, s.keep);
        EXPECT_EQ(t, s.out) << s.in << " " << s.limit;
    }
}

TEST(Helpers, CreateDirectoryPath)
{
    const auto dir = qxtest::freshDir("mkdir");
    std::string path = (dir / "a" / "b" / "c").string();
    bool created = false;
    // The path is rewritten as well: normalized and ended with a single slash. The flag tells a
    // new folder from one that was there.
    EXPECT_TRUE(CreateDirectoryPath(path, created));
    EXPECT_TRUE(created);
    EXPECT_EQ(path, (dir / "a" / "b" / "c").string() + "/");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));

    path = (dir / "a" / "b" / "c" / "").string() + "/";
    EXPECT_TRUE(CreateDirectoryPath(path, created));
    EXPECT_FALSE(created);  // already there
    EXPECT_EQ(path, (dir / "a" / "b" / "c").string() + "/");

    writeBytes(dir / "file", "x");
    path = (dir / "file").string();
    EXPECT_FALSE(CreateDirectoryPath(path, created));  // a file is no folder
    // Failure empties the path, so the caller's original text is lost.
    EXPECT_TRUE(path.empty());
    path = (dir / "file" / "below").string();
    EXPECT_FALSE(CreateDirectoryPath(path, created));

    path = "   ";
    EXPECT_FALSE(CreateDirectoryPath(path, created));
    // "x/.." is removed from the text first, so y is made although x does not exist.
    EXPECT_TRUE(CreateDirectoryPath((dir / "x" / ".." / "y").string()));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "y"));

    // Permission bits do not stop root, so the check would fail there and is skipped.
    if (::geteuid() != 0) {
        std::filesystem::create_directory(dir / "locked");
        std::filesystem::permissions(dir / "locked",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        path = (dir / "locked" / "sub").string();
        EXPECT_FALSE(CreateDirectoryPath(path, created));
        EXPECT_TRUE(path.empty());
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    }
}

TEST(Helpers, ReallocPages)
{
    qx::PageBlock block;
    ASSERT_TRUE(ReallocPages(block, 10000));
    EXPECT_GE(block.committed(), 10000u);
    // Writing the last byte asked for shows that the whole size is usable.
    static_cast<char*>(block.data())[9999] = 1;
    ASSERT_TRUE(ReallocPages(block, 100));
    EXPECT_EQ(static_cast<char*>(block.data())[0], 0);
    // Asking for the same size again still allocates, so the forced failure takes effect. The
    // block is then empty, unlike with realloc, which keeps the old memory when it fails.
    qx::failNextAllocations(1);
    EXPECT_FALSE(ReallocPages(block, 100));
    EXPECT_TRUE(block.empty());
}

}  // namespace
