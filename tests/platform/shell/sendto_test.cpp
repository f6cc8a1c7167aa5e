// The Send To folder: which desktop entries become targets, in what order,
// and the names of the files sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/paths/paths.h"
#include "platform/shell/sendto.h"

namespace fs = std::filesystem;

namespace {

// Checks how qx::readSendToFolder turns a folder of desktop entries into targets, and what
// qx::execProgram and qx::sendToFileName make of a string. The fixture gives each test an empty
// SendTo folder and an executable tool beside it. The tests fill that folder through the helpers
// and then read it as a whole. A target is named after its file without the .desktop suffix, not
// after the Name key, which the helper sets to "ignored".
void write(const fs::path& p, const std::string& text, bool executable = false)
{
    std::ofstream(p, std::ios::binary) << text;
    if (executable)
        fs::permissions(p, fs::perms::owner_all);
}

std::string entry(const std::string& exec, const std::string& extra = "")
{
    return "[Desktop Entry]\nType=Application\nName=ignored\nExec=" + exec + "\n" + extra;
}

class SendToFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = qx::makeTempDir("sendto");
        tool = dir / "bin" / "tool";
        fs::create_directories(dir / "bin");
        write(tool, "#!/bin/sh\n", true);
        folder = dir / "SendTo";
        fs::create_directories(folder);
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        // Held in a local because looping directly over value() of the temporary would leave the
        // loop with a dangling reference.
        const auto targets = qx::readSendToFolder(folder);
        for (const auto& t : targets.value())
            out.push_back(t.name);
        return out;
    }
    fs::path dir, tool, folder;
};

}  // namespace

TEST_F(SendToFolder, FortyEntriesGiveTheFirstThirtyTwoInNameOrder)
{
    for (int i = 0; i < 40; ++i) {
        char name[16];
        // Even numbers get a capital, odd ones a small letter: B00, b01, B02 up to b39. Plain byte
        // order would put all the capitals first.
        std::snprintf(name, sizeof name, "%c%02d", i % 2 ? 'b' : 'B', i);
        write(folder / (std::string(name) + ".desktop"), entry(tool.string()));
    }
    write(folder / "notes.txt", entry(tool.string()));
    const auto targets = qx::readSendToFolder(folder).value();
    // A directory is listed in no fixed order, so the limit has to come after the sort: B32 to b39
    // are the eight that fall away.
    ASSERT_EQ(targets.size(), 32u);
    EXPECT_EQ(targets.front().name, "B00");
    EXPECT_EQ(targets[1].name, "b01");  // case folded: B00 < b01 < B02
    EXPECT_EQ(targets.back().name, "b31");
    EXPECT_EQ(targets.front().program, tool.string());
}

// Broken entries between good ones are skipped; the good ones follow each
// other.
TEST_F(SendToFolder, BrokenEntriesAreSkipped)
{
    write(dir / "bin" / "plain", "#!/bin/sh\n");  // not executable
    // In b7 the byte C3 opens a two-byte UTF-8 sequence that 28 cannot continue; the whole entry
    // is dropped although the bad bytes stand in a mere Comment.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"b1 no exec", "[Desktop Entry]\nType=Application\n"},
        {"b2 link", "[Desktop Entry]\nType=Link\nExec=" + tool.string() + "\n"},
        {"b3 missing", entry((dir / "bin" / "nothing").string())},
        {"b4 not executable", entry((dir / "bin" / "plain").string())},
        {"b5 hidden", entry(tool.string(), "Hidden=true\n")},
        {"b6 no group", "Type=Application\nExec=" + tool.string() + "\n"},
        {"b7 bad utf8", entry(tool.string(), "Comment=\xC3\x28\n")},
        {"b8 relative", entry("bin/tool")},
        {"b9 open quote", entry("\"" + tool.string())},
    };
    write(folder / "a good.desktop", entry(tool.string()));
    for (const auto& c : cases)
        write(folder / (std::string(c.name) + ".desktop"), c.text);
    // The entry itself is valid and the added '#' characters form a comment line, so its size of
    // more than 1 MiB is what rules it out.
    write(folder / "b95 huge.desktop", entry(tool.string()) + std::string(1 << 20, '#'));
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened
    // it like a plain file would hang here.
    ASSERT_EQ(::mkfifo((folder / "b96 fifo.desktop").c_str(), 0600), 0);
    fs::create_directory(folder / "b97 folder.desktop");
    write(folder / "c good.desktop", entry(tool.string(), "Path=/tmp\n"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a good", "c good"}));
    const auto targets = qx::readSendToFolder(folder).value();
    EXPECT_EQ(targets[0].workingFolder, "");
    EXPECT_EQ(targets[1].workingFolder, "/tmp");
}

TEST_F(SendToFolder, ExecGivesOnlyItsProgram)
{
    const struct {
        std::string exec;
        std::string program;
    } cases[] = {
        {"/usr/bin/x %f --flag", "/usr/bin/x"},
        {"\"/opt/my app/run\" %F", "/opt/my app/run"},
        {"\"/a\\\"b\\\\c\\$d\" x", "/a\"b\\c$d"},
        {"  tool   %u", "tool"},
        {"", ""},
        {"\"/unterminated", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::execProgram(c.exec), c.program) << c.exec;

    // A program with blanks in a quoted Exec, and a bare name found in PATH.
    const fs::path spaced = dir / "bin" / "my tool";
    write(spaced, "#!/bin/sh\n", true);
    write(folder / "Quoted.desktop", entry("\"" + spaced.string() + "\" %f"));
    // Copied before PATH is replaced, as setenv may invalidate the pointer from getenv.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ("relative:" + (dir / "bin").string()).c_str(), 1);
    write(folder / "Bare.desktop", entry("tool %f"));
    const auto targets = qx::readSendToFolder(folder).value();
    ::setenv("PATH", oldPath.c_str(), 1);
    // PATH is restored before this check, since a failing ASSERT leaves the test at once.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].name, "Bare");
    EXPECT_EQ(targets[0].program, tool.string());
    EXPECT_EQ(targets[1].program, spaced.string());
}

TEST_F(SendToFolder, MissingFolderGivesNothing)
{
    // A missing folder gives no value, while an existing empty one gives an empty list, so callers
    // can tell the two apart.
    EXPECT_FALSE(qx::readSendToFolder(dir / "none").has_value());
    EXPECT_TRUE(qx::readSendToFolder(folder).value().empty());
    EXPECT_EQ(qx::sendToFolder(), qx::settingsDir() / "SendTo");
}

TEST(SendToFileName, KeepsOnlySafeCharacters)
{
    EXPECT_EQ(qx::sendToFileName("Ch 1"), "QxW_Ch_1.sig");
    // Dots are kept but the slash becomes an underscore, so the result stays a single file name
    // and cannot lead to another folder.
    EXPECT_EQ(qx::sendToFileName("../x y"), "QxW_.._x_y.sig");
    // The two bytes of the UTF-8 letter give one underscore: replacement goes by character, not by
    // byte.
    EXPECT_EQ(qx::sendToFileName("K\xC3\xA4se $(rm) `x`;|"), "QxW_K_se___rm___x___.sig");
    const std::string longName = qx::sendToFileName(std::string(300, 'a'));
    // The name is cut in its middle part: 4 characters of prefix, 247 of the 300 letters and 4 of
    // suffix make 255.
    EXPECT_EQ(longName.size(), 255u);
    EXPECT_EQ(longName.substr(0, 4), "QxW_");
    EXPECT_EQ(longName.substr(251), ".sig");
}
