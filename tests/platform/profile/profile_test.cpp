#include "platform/profile/profile.h"

#include "tests/platform/file_bytes.h"
#include "tests/support/test_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using qx::ProfileDocument;

using qxtest::readFile;
using qxtest::writeFile;

// A setup file as other writers and a hand editor leave it: LF-only
// lines, blanks around '=', quotes, odd key case, comments, duplicates, a
// Windows-1252 byte in a path and lines that are no entries.
const std::string kHandMade =
    "orphan=before any section\n"
    "; saved by hand\n"
    "[Application\\Common]\n"
    "  DefaultLoadPath =  .\\Signal Files  \n"
    "Filename=\"C:\\Daten\\\xC4nderung.sig\"\n"
    "Unit='  mV  '\n"
    "Half=\"open\n"
    "Mixed=\"x'\n"
    "EngUnits=1\n"
    "ENGUNITS=2\n"
    "just some words\n"
    "=no key\n"
    "Empty=\n"
    "Eq=a=b\n"
    "\n"
    "[application\\common]\n"
    "EngUnits=3\n"
    "[Application\\Common]\n"
    "Seperator=;\n"
    "DefaultLoadPath=second\n";

TEST(ProfileRead, HandMadeFileReadsByTheProfileRules)
{
    const ProfileDocument doc = ProfileDocument::parse(kHandMade);
    const char* s = "Application\\Common";
    const struct {
        const char* key;
        const char* value;  // nullptr: absent
    } cases[] = {
        {"DefaultLoadPath", ".\\Signal Files"},          // blanks trimmed, first duplicate section wins
        {"defaultloadpath", ".\\Signal Files"},          // keys ignore case
        {"Filename", "C:\\Daten\\\xC3\x84nderung.sig"},  // quotes stripped, Windows-1252 decoded
        {"Unit", "  mV  "},                              // one pair of quotes, inner blanks kept
        {"Half", "\"open"},                              // unmatched quote kept
        {"Mixed", "\"x'"},
        {"EngUnits", "1"},  // first duplicate key wins
        {"Empty", ""},
        {"Eq", "a=b"},           // split at the first '='
        {"Seperator", nullptr},  // lives in the second, shadowed section
        {"just some words", nullptr},
        {"orphan", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto v = doc.value(s, c.key);
        if (c.value) {
            ASSERT_TRUE(v.has_value()) << c.key;
            EXPECT_EQ(*v, c.value) << c.key;
        } else {
            EXPECT_FALSE(v.has_value()) << c.key;
        }
    }
    // Sections are case-sensitive; blanks around the name do not count.
    EXPECT_EQ(doc.value("application\\common", "EngUnits"), "3");
    EXPECT_EQ(doc.value("  Application\\Common ", "EngUnits"), "1");
    EXPECT_FALSE(doc.hasSection("APPLICATION\\COMMON"));
    EXPECT_EQ(doc.rawValue(s, "Filename"), "\"C:\\Daten\\\xC3\x84nderung.sig\"");
    EXPECT_EQ(doc.value(s, "Missing", "dflt"), "dflt");

    EXPECT_EQ(doc.sectionNames(), (std::vector<std::string>{"Application\\Common", "application\\common"}));
    EXPECT_EQ(doc.keys(s), (std::vector<std::string>{"DefaultLoadPath", "Filename", "Unit", "Half", "Mixed", "EngUnits",
                                                     "Empty", "Eq"}));
    const auto entries = doc.entries(s);
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[2], (std::pair<std::string, std::string>{"Unit", "  mV  "}));
}

TEST(ProfileRead, CrlfBomAndHeaderOddities)
{
    const ProfileDocument doc =
        ProfileDocument::parse("\xEF\xBB\xBF[A]\r\nk=v\r\n  [ B ]  \r\nk = w \r\n[C\r\nk=x\r\n[D]]\r\nk=y");
    EXPECT_EQ(doc.value("A", "k"), "v");
    EXPECT_EQ(doc.value("B", "k"), "w");  // "[C" is no header: its line is ignored...
    EXPECT_FALSE(doc.hasSection("C"));
    EXPECT_EQ(doc.value("D]", "k"), "y");  // a name ends at the last ']'; no final line end needed
    EXPECT_TRUE(ProfileDocument::parse("").empty());
}

// A file that collected two byte-order marks reads its first section the
// same before and after a rewrite (which writes no mark).
TEST(ProfileRead, EveryLeadingByteOrderMarkIsSkipped)
{
    const std::string bom = "\xEF\xBB\xBF";
    for (const std::string& text : {bom + bom + "[A]\r\nk=v\r\n", bom + bom + bom + "[A]\r\nk=v\r\n\xC4"}) {
        const ProfileDocument doc = ProfileDocument::parse(text);
        EXPECT_EQ(doc.value("A", "k"), "v");
        const ProfileDocument again = ProfileDocument::parse(doc.serialize());
        EXPECT_EQ(again.value("A", "k"), "v");
        EXPECT_EQ(again.serialize(), doc.serialize());
    }
}

TEST(ProfileRead, NoLengthLimits)
{
    // Many long section names (far beyond 4,000 bytes of names) and long values.
    std::string text;
    for (int i = 0; i < 400; ++i)
        text +=
            "[Application\\System 00\\Display 00\\Trace " + std::to_string(i) + "]\nColor=" + std::to_string(i) + "\n";
    const std::string longValue(5000, 'x');
    text += "[Long]\nChannels=" + longValue + "\n";
    const ProfileDocument doc = ProfileDocument::parse(text);
    EXPECT_EQ(doc.sectionNames().size(), 401u);
    EXPECT_EQ(doc.value("Application\\System 00\\Display 00\\Trace 399", "Color"), "399");
    EXPECT_EQ(doc.value("Long", "Channels"), longValue);
}

TEST(ProfileWrite, NewDocumentIsWrittenWithCrlfAndNoBlanks)
{
    ProfileDocument doc;
    ASSERT_TRUE(doc.setValue("Application\\Common", "EngUnits", "1"));
    ASSERT_TRUE(doc.setValue("Application\\System 00", "CardName", "Demo"));
    ASSERT_TRUE(doc.setValue("Application\\Common", "Seperator", ";"));
    ASSERT_TRUE(doc.setValue("Application", "SystemCount", "1"));
    ASSERT_TRUE(doc.setValue("Tarnwell", "Signature", "Quillscan"));
    EXPECT_EQ(doc.serialize(),
              "[Application\\Common]\r\n"
              "EngUnits=1\r\n"
              "Seperator=;\r\n"
              "[Application\\System 00]\r\n"
              "CardName=Demo\r\n"
              "[Application]\r\n"
              "SystemCount=1\r\n"
              "[Tarnwell]\r\n"
              "Signature=Quillscan\r\n");
}

TEST(ProfileWrite, ExistingFileIsEditedInPlace)
{
    ProfileDocument doc = ProfileDocument::parse(
        "; header comment\n"
        "[A]\n"
        "One = 1\n"
        "; about two\n"
        "Two=2\n"
        "\n"
        "[B]\n"
        "x=1\n");
    ASSERT_TRUE(doc.setValue("A", "ONE", "10"));   // replaced in place, spelling of the file kept
    ASSERT_TRUE(doc.setValue("A", "Three", "3"));  // after the last entry of A, before the blank line
    ASSERT_TRUE(doc.setValue("C", "y", "2"));      // new section at the end
    ASSERT_TRUE(doc.setValue("B", "x", "\"q\""));  // written as given
    EXPECT_EQ(doc.serialize(),
              "; header comment\r\n"
              "[A]\r\n"
              "One=10\r\n"
              "; about two\r\n"
              "Two=2\r\n"
              "Three=3\r\n"
              "\r\n"
              "[B]\r\n"
              "x=\"q\"\r\n"
              "[C]\r\n"
              "y=2\r\n");
    EXPECT_EQ(doc.value("B", "x"), "q");
}

TEST(ProfileWrite, DuplicatesAndRemoval)
{
    ProfileDocument doc = ProfileDocument::parse("[A]\nk=1\nK=2\nm=3\n[B]\nz=1\n[A]\nk=4\n");
    ASSERT_TRUE(doc.setValue("A", "k", "9"));  // the first line of the first section
    EXPECT_EQ(doc.value("A", "k"), "9");
    ASSERT_TRUE(doc.removeKey("A", "K"));  // every line of the key in that section
    EXPECT_FALSE(doc.hasKey("A", "k"));
    EXPECT_EQ(doc.value("A", "m"), "3");
    EXPECT_FALSE(doc.removeKey("A", "k"));
    ASSERT_TRUE(doc.removeSection("A"));  // every section of that name
    EXPECT_FALSE(doc.hasSection("A"));
    EXPECT_FALSE(doc.removeSection("A"));
    EXPECT_EQ(doc.serialize(), "[B]\r\nz=1\r\n");
    ASSERT_TRUE(doc.addSection("Empty"));
    ASSERT_TRUE(doc.addSection("Empty"));
    EXPECT_EQ(doc.serialize(), "[B]\r\nz=1\r\n[Empty]\r\n");
}

TEST(ProfileWrite, UnrepresentableTextIsRefusedOrMadeSafe)
{
    ProfileDocument doc;
    // Line breaks inside a value would start new lines: they become blanks.
    ASSERT_TRUE(doc.setValue("S", "Comment", "line1\r\nline2\n[Evil]\nk=v"));
    EXPECT_EQ(doc.value("S", "Comment"), "line1  line2 [Evil] k=v");
    EXPECT_FALSE(doc.hasSection("Evil"));
    for (const char* key : {"", "  ", "a=b", ";c", "[s", "a\nb", "a\rb"})
        EXPECT_FALSE(doc.setValue("S", key, "v")) << key;
    for (const char* section : {"", " ", "a]b", "a\nb"})
        EXPECT_FALSE(doc.setValue(section, "k", "v")) << section;
    EXPECT_EQ(ProfileDocument::parse(doc.serialize()).keys("S"), std::vector<std::string>{"Comment"});
}

TEST(ProfileWrite, HandMadeFileIsRewrittenAsUtf8)
{
    ProfileDocument doc = ProfileDocument::parse("[P]\nPath=C:\\\xC4\nOther=1\n");
    ASSERT_TRUE(doc.setValue("P", "Other", "2"));
    EXPECT_EQ(doc.serialize(), "[P]\r\nPath=C:\\\xC3\x84\r\nOther=2\r\n");
}

// --- files -------------------------------------------------------------------------

class ProfileFile : public ::testing::Test {
protected:
    void TearDown() override { qx::setAtomicWriteFailureHookForTests(nullptr); }
    fs::path dir_ = qxtest::freshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(ProfileFile, SaveAndLoadRoundTrip)
{
    const fs::path file = dir_ / "setup.ini";
    ProfileDocument doc;
    EXPECT_EQ(doc.load(file), ProfileDocument::LoadStatus::Missing);
    const std::string longPath = "/data/" + std::string(4000, 'p') + "/x.sig";
    ASSERT_TRUE(doc.setValue("AutoSave", "AutoSavePath", longPath));
    ASSERT_TRUE(doc.setValue("AutoSave", "Unit", "\xC2\xB5s"));
    std::string error;
    ASSERT_TRUE(doc.save(file, &error)) << error;
    ProfileDocument back;
    ASSERT_EQ(back.load(file), ProfileDocument::LoadStatus::Ok);
    EXPECT_EQ(back.value("AutoSave", "AutoSavePath"), longPath);
    EXPECT_EQ(back.value("AutoSave", "Unit"), "\xC2\xB5s");
    EXPECT_EQ(readFile(file), doc.serialize());
}

TEST_F(ProfileFile, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode)
{
    using P = fs::perms;
    const mode_t saved = ::umask(077);
    const fs::path priv = dir_ / "private.ini";
    const bool savedPrivate = ProfileDocument::parse("[A]\r\nk=1\r\n").save(priv);
    ::umask(022);
    const fs::path shared = dir_ / "shared.ini";
    const bool savedShared = ProfileDocument::parse("[A]\r\nk=1\r\n").save(shared);
    ::umask(saved);
    ASSERT_TRUE(savedPrivate);
    ASSERT_TRUE(savedShared);
    EXPECT_EQ(fs::status(priv).permissions() & P::all, P::owner_read | P::owner_write)
        << "a umask of 077 keeps a new file private";
    EXPECT_EQ(fs::status(shared).permissions() & P::all,
              P::owner_read | P::owner_write | P::group_read | P::others_read);

    // A replaced file keeps its own mode, whatever the umask.
    fs::permissions(shared, P::owner_read | P::owner_write | P::group_read);
    ASSERT_TRUE(qx::writePrivateProfileString(shared, "A", "k", "2"));
    EXPECT_EQ(fs::status(shared).permissions() & P::all, P::owner_read | P::owner_write | P::group_read);
}

TEST_F(ProfileFile, FailedSaveLeavesThePreviousFileAndNoLeftovers)
{
    const fs::path file = dir_ / "setup.ini";
    writeFile(file, "[A]\r\nk=old\r\n");
    qx::setAtomicWriteFailureHookForTests([&](const fs::path& p) { return p == file; });

    ProfileDocument doc;
    ASSERT_TRUE(doc.setValue("A", "k", "new"));
    std::string error;
    EXPECT_FALSE(doc.save(file, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(qx::writePrivateProfileString(file, "A", "k", "new"));
    EXPECT_EQ(readFile(file), "[A]\r\nk=old\r\n");
    // Only the file itself remains: no temporary file, no lock file beside it.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path(), file);

    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_TRUE(qx::writePrivateProfileString(file, "A", "k", "new"));
    EXPECT_EQ(qx::getPrivateProfileString(file, "A", "k"), "new");
}

TEST_F(ProfileFile, SaveIntoAMissingFolderFails)
{
    std::string error;
    EXPECT_FALSE(ProfileDocument().save(dir_ / "no" / "such.ini", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(ProfileFile, LongestFileNameCanBeReplaced)
{
    const fs::path file = dir_ / (std::string(251, 'n') + ".ini");  // 255 characters
    ProfileDocument doc;
    ASSERT_TRUE(doc.setValue("A", "k", "1"));
    std::string error;
    EXPECT_TRUE(doc.save(file, &error)) << error;
    EXPECT_TRUE(doc.save(file, &error)) << error;
    EXPECT_EQ(readFile(file), "[A]\r\nk=1\r\n");
}

TEST_F(ProfileFile, OneCallFunctions)
{
    const fs::path file = dir_ / "QxWinAS.asf";
    EXPECT_EQ(qx::getPrivateProfileString(file, "AutoSave", "Enable", "dflt"), "dflt");
    EXPECT_EQ(qx::getPrivateProfileInt(file, "AutoSave", "Enable", -5), -5);
    EXPECT_TRUE(qx::getPrivateProfileSectionNames(file).empty());

    ASSERT_TRUE(qx::writePrivateProfileString(file, "AutoSave", "Enable", "1"));
    ASSERT_TRUE(qx::writePrivateProfileString(file, "AutoSave", "Count", "12abc"));
    ASSERT_TRUE(qx::writePrivateProfileString(file, "Tarnwell", "Signature", "Quillscan"));
    ASSERT_TRUE(qx::writePrivateProfileString(file, "AutoSave", "enable", "0"));
    EXPECT_EQ(readFile(file), "[AutoSave]\r\nEnable=0\r\nCount=12abc\r\n[Tarnwell]\r\nSignature=Quillscan\r\n");
    EXPECT_EQ(qx::getPrivateProfileInt(file, "AutoSave", "COUNT", 0), 12);
    EXPECT_EQ(qx::getPrivateProfileSectionNames(file), (std::vector<std::string>{"AutoSave", "Tarnwell"}));

    ASSERT_TRUE(qx::writePrivateProfileString(file, "AutoSave", "Count", std::nullopt));       // delete a key
    ASSERT_TRUE(qx::writePrivateProfileString(file, "Tarnwell", std::nullopt, std::nullopt));  // delete a section
    ASSERT_TRUE(qx::writePrivateProfileString(file, "Nothing", "here", std::nullopt));         // nothing to delete
    EXPECT_EQ(readFile(file), "[AutoSave]\r\nEnable=0\r\n");
    EXPECT_FALSE(qx::writePrivateProfileString(file, "AutoSave", "bad=key", "1"));
}

TEST_F(ProfileFile, UnreadableOrHugeFilesAreNeverOverwritten)
{
    // A folder where the file should be: reading fails, so writing must not
    // go ahead with an empty document.
    const fs::path folder = dir_ / "setup.ini";
    fs::create_directory(folder);
    ProfileDocument doc;
    EXPECT_EQ(doc.load(folder), ProfileDocument::LoadStatus::ReadError);
    EXPECT_FALSE(qx::writePrivateProfileString(folder, "A", "k", "v"));
    EXPECT_TRUE(fs::is_directory(folder));

    const fs::path big = dir_ / "big.ini";
    // NUL bytes and binary junk do not upset the reader.
    static const char junk[] = "[A]\nk=a\0b\n\xFF\xFE\0\0[B]\nz=1\n";
    writeFile(big, std::string(junk, sizeof junk - 1));
    ASSERT_EQ(doc.load(big), ProfileDocument::LoadStatus::Ok);
    EXPECT_EQ(doc.value("A", "k"), std::string("a\0b", 3));
}

// Setup files are kilobytes: a file beyond the bounds (bytes or lines) is
// refused before it is parsed, is never replaced by a one-call write, and no
// document beyond the bounds is ever written.
TEST_F(ProfileFile, FilesBeyondTheBoundsAreRefusedAndKept)
{
    const std::uint64_t maxLines = ProfileDocument::kMaxLines;
    const struct {
        const char* what;
        std::string bytes;
        ProfileDocument::LoadStatus status;
    } cases[] = {
        {"bytes at the bound", "[A]\nk=" + std::string(ProfileDocument::kMaxBytes - 6, 'v'),
         ProfileDocument::LoadStatus::Ok},
        {"one byte more", "[A]\nk=" + std::string(ProfileDocument::kMaxBytes - 5, 'v'),
         ProfileDocument::LoadStatus::TooLarge},
        {"lines at the bound", "[A]\n" + std::string(maxLines - 2, '\n') + "k=v", ProfileDocument::LoadStatus::Ok},
        {"one line more", "[A]\n" + std::string(maxLines - 1, '\n') + "k=v", ProfileDocument::LoadStatus::TooLarge},
        {"empty lines only", std::string(maxLines + 1, '\n'), ProfileDocument::LoadStatus::TooLarge},
    };
    const fs::path file = dir_ / "setup.ini";
    for (const auto& c : cases) {
        writeFile(file, c.bytes);
        ProfileDocument doc;
        ASSERT_EQ(doc.load(file), c.status) << c.what;
        if (c.status == ProfileDocument::LoadStatus::Ok) {
            EXPECT_TRUE(doc.hasKey("A", "k")) << c.what;
            continue;
        }
        EXPECT_TRUE(doc.empty()) << c.what;
        std::string error;
        EXPECT_FALSE(qx::writePrivateProfileString(file, "B", "k", "1", &error)) << c.what;
        EXPECT_NE(error.find("too large"), std::string::npos) << error;
        EXPECT_EQ(qx::getPrivateProfileString(file, "A", "k", "none"), "none") << c.what;
        EXPECT_TRUE(readFile(file) == c.bytes) << c.what << ": the file is left as it was";
    }

    // A document that grew beyond the bounds is not written.
    ProfileDocument doc;
    for (std::uint64_t i = 0; i < maxLines; ++i)
        ASSERT_TRUE(doc.setValue("A", "k" + std::to_string(i), "1"));
    writeFile(file, "[A]\r\nk=old\r\n");
    std::string error;
    EXPECT_FALSE(doc.save(file, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_EQ(readFile(file), "[A]\r\nk=old\r\n");
}

// A FIFO (or a folder) named as a setup file is refused at once: opening it
// never waits for a writer.
TEST_F(ProfileFile, OnlyRegularFilesAreReadAndNothingBlocks)
{
    const fs::path fifo = dir_ / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pending = std::async(std::launch::async, [&] {
        ProfileDocument doc;
        return doc.load(fifo);
    });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO blocked";
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // let the reader go
        if (w >= 0)
            ::close(w);
    }
    EXPECT_EQ(pending.get(), ProfileDocument::LoadStatus::ReadError);
    EXPECT_EQ(qx::getPrivateProfileString(fifo, "A", "k", "dflt"), "dflt");
    EXPECT_FALSE(qx::writePrivateProfileString(fifo, "A", "k", "v"));
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "never replaced";
}

TEST_F(ProfileFile, FileLockExcludesOtherHolders)
{
    const fs::path file = dir_ / "hkcu.ini";
    const fs::path lockName = qx::FileLock::lockFileFor(file);
    // The lock lives in the settings folder, one per file however it is named.
    EXPECT_EQ(lockName.parent_path(), qxtest::home() / "locks");
    EXPECT_EQ(qx::FileLock::lockFileFor(dir_ / "." / "hkcu.ini"), lockName);
    EXPECT_NE(qx::FileLock::lockFileFor(dir_ / "hkcu2.ini"), lockName);
    {
        qx::FileLock lock(file);
        ASSERT_TRUE(lock.owns());
        const int fd = ::open(lockName.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
    const int fd = ::open(lockName.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // Locking creates nothing beside the file, not even its folder.
    EXPECT_TRUE(qx::FileLock(dir_ / "no" / "such.ini").owns());
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    for (const auto& e : fs::directory_iterator(dir_))
        ADD_FAILURE() << "left beside the file: " << e.path();
}

}  // namespace
