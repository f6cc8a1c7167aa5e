// The driver configuration file: bounded read and file name.
#include "hardware/include/tarn_config_file.h"
#include "hardware/include/tarn_driver_api.h"
#include "tests/support/test_home.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {
// Byte i holds i + 1, so the comparison in ReadTable catches a shifted, swapped or skipped byte.
// With bytes = 0 the open stream still creates an empty file.
void writeFile(const std::filesystem::path& p, size_t bytes)
{
    std::ofstream f(p, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i)
        f.put(static_cast<char>(i + 1));
}
}  // namespace

TEST(ConfigFile, ReadTable)
{
    const auto dir = qxtest::freshDir("cfg");
    struct Case {
        const char* what;
        long bytes;  // -1: no file, -2: a folder in its place, -3: a FIFO (never waited on)
        // A positive result counts 4-byte units: 64 bytes give 16. 66 is no multiple of 4 and
        // gives -4; 68 is one, but exceeds 64 and gives -5.
        int16_t result;
    } cases[] = {
        {"no file", -1, -1},  {"empty", 0, 0},      {"64 bytes", 64, 16}, {"4 bytes", 4, 1},
        {"66 bytes", 66, -4}, {"68 bytes", 68, -5}, {"folder", -2, -2},   {"fifo", -3, -2},
    };
    for (const Case& c : cases) {
        const auto path = dir / (std::string(c.what) + ".inc");
        if (c.bytes >= 0) {
            writeFile(path, static_cast<size_t>(c.bytes));
        } else if (c.bytes == -2) {
            std::filesystem::create_directory(path);
        } else if (c.bytes == -3) {
            // No writer ever opens the FIFO, so a plain blocking open for reading would hang here.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        // 128 bytes for the reader plus 32 guard bytes. The 0xAA fill shows both bytes left
        // uncleared and bytes written too far.
        unsigned char buf[160];
        std::memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(tarn_read_config_file(path.c_str(), buf), c.result) << c.what;
        // For zero and negative results nothing counts as read, so all 128 bytes must be zero,
        // after a refusal too.
        const size_t read = c.result > 0 ? size_t(c.result) * 4 : 0;
        for (size_t i = 0; i < read; ++i)
            ASSERT_EQ(buf[i], static_cast<unsigned char>(i + 1)) << c.what;
        for (size_t i = read; i < 128; ++i)
            ASSERT_EQ(buf[i], 0) << c.what << " byte " << i;
        for (size_t i = 128; i < sizeof buf; ++i)
            ASSERT_EQ(buf[i], 0xAA) << c.what << ": only 128 bytes are cleared";
    }
}

TEST(ConfigFile, NameInTheSettingsFolder)
{
    const std::string home = qxtest::home().string();
    std::vector<char> buf(tarn::kConfigNameBufferBytes, 'x');
    const int16_t n = tarn_get_config_filename(buf.data());
    EXPECT_EQ(std::string(buf.data()), home + "/quillsca.inc");
    // The result is the index where the bare file name begins: the folder's length plus one for
    // the slash.
    EXPECT_EQ(n, static_cast<int16_t>(home.size() + 1));
}

TEST(ConfigFile, NameRules)
{
    // Exactly the documented buffer size, so ASan sees any overrun.
    std::vector<char> buf(tarn::kConfigNameBufferBytes);
    EXPECT_EQ(tarn::buildConfigFileName("/a/b", "quillsca.inc", buf.data()), 5);
    EXPECT_STREQ(buf.data(), "/a/b/quillsca.inc");
    // A trailing slash is not doubled, so the name starts at 5 in both cases.
    EXPECT_EQ(tarn::buildConfigFileName("/a/b/", "tarn_gen.inc", buf.data()), 5);
    EXPECT_STREQ(buf.data(), "/a/b/tarn_gen.inc");

    // 259 characters, a slash and the 12 of the name make 272 plus the terminator. One character
    // more is refused with 0 and an empty string.
    const std::string longest = "/" + std::string(258, 'd');
    EXPECT_EQ(tarn::buildConfigFileName(longest, "quillsca.inc", buf.data()), 260);
    EXPECT_EQ(std::strlen(buf.data()), 272u);

    const std::string tooLong = "/" + std::string(259, 'd');
    EXPECT_EQ(tarn::buildConfigFileName(tooLong, "quillsca.inc", buf.data()), 0);
    EXPECT_STREQ(buf.data(), "");
    EXPECT_EQ(tarn::buildConfigFileName("", "quillsca.inc", buf.data()), 0);
}

TEST(ConfigFile, OverlongSettingsFolderIsRefused)
{
    // Two folders of 150 characters, because common file systems limit a single name to 255 bytes.
    const auto deep = qxtest::home() / std::string(150, 'p') / std::string(150, 'q');
    std::filesystem::create_directories(deep);
    const std::string saved = qxtest::home().string();
    setenv("QUILLSCAN_HOME", deep.c_str(), 1);
    std::vector<char> buf(tarn::kConfigNameBufferBytes, 'x');
    const int16_t n = tarn_get_config_filename(buf.data());
    // The environment belongs to the whole process, so it is put back before the checks.
    setenv("QUILLSCAN_HOME", saved.c_str(), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(buf[0], '\0');
}
