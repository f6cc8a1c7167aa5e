// Equation files: byte-exact writing, the reader's rules, a failed save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/signals/equationfile.h"
#include "platform/file/atomicfile.h"

namespace {

namespace fs = std::filesystem;

// Binary mode hands over the stored bytes with their CR LF pairs untouched. A file that cannot be
// opened gives an empty string.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EquationFile, WriterIsByteExact)
{
    // The entry with the empty name is left out of the bytes, so only two of the three come back
    // from the parser. The first character of µs takes two bytes in UTF-8, but one, 0xB5, in the
    // file.
    const std::string bytes = QxFormatEquationFile({{"1000", "sin(2*Pi*X/1000)"}, {"", "lost"}, {"µs", "2"}});
    EXPECT_EQ(bytes, std::string("; Equation for Quillscan Generator\r\n\r\n[AWG]\r\n1000=sin(2*Pi*X/1000)\r\n") +
                         "\xB5s=2\r\n");
    const auto back = QxParseEquationFile(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<QxEquationEntry>{{"1000", "sin(2*Pi*X/1000)"}, {"µs", "2"}}))
        << "byte 0xB5 reads as the micro sign";
}

TEST(EquationFile, Reader)
{
    const std::string header(kQxEquationFileHeader);
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::vector<QxEquationEntry>> entries;
    } cases[] = {
        {"header differing in case", "; equation for Quillscan Generator\r\n[AWG]\r\n1=2\r\n", std::nullopt},
        {"too short", "; Equation", std::nullopt},
        {"split at the first =", header + "\n[AWG]\nFor_( 5 )=X == 3\n", {{{"For_( 5 )", "X == 3"}}}},
        {"duplicates kept in order", header + "\r\n[AWG]\r\n5=1\r\n5=2\r\n", {{{"5", "1"}, {"5", "2"}}}},
        {"comments, empty lines, other sections, no =",
         header + "\r\n\r\n[Other]\r\n1=9\r\n[awg]\r\n; note\r\n\r\nnothing\r\n7=X\r\n",
         {{{"7", "X"}}}},
        {"entries before any section", header + "\r\n3=3\r\n", {{}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QxParseEquationFile(c.bytes), c.entries) << c.what;
    // The front stays a valid header and section, and resize only appends spaces up to 2 x 1048576
    // = 2097152 bytes, so the size alone is the ground for refusal.
    std::string big = header + "\r\n[AWG]\r\n";
    big.resize(2u << 20, ' ');
    EXPECT_FALSE(QxParseEquationFile(big)) << "a 2 MiB file is no equation file";
}

TEST(EquationFile, FilesOnDisk)
{
    // The process id keeps two test runs at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("eqfile_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "wave.egg";
    std::string error;
    ASSERT_TRUE(QxWriteEquationFile(file, {{"10", "1"}}, &error)) << error;
    const std::string before = slurp(file);
    EXPECT_EQ(QxReadEquationFile(file), (std::vector<QxEquationEntry>{{"10", "1"}}));
    EXPECT_FALSE(QxReadEquationFile(dir / "missing.egg"));
    // The hook makes the write fail and stays set until it is cleared, so it is taken out right
    // after this one save.
    qx::setAtomicWriteFailureHookForTests([](const fs::path&) { return true; });
    EXPECT_FALSE(QxWriteEquationFile(file, {{"20", "2"}}, &error));
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(slurp(file), before) << "a failed save leaves the previous file";
    fs::remove_all(dir);
}

}  // namespace
