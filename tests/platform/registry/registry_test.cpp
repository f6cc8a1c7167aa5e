#include "platform/registry/registry.h"

#include "platform/profile/profile.h"
#include "tests/platform/file_bytes.h"
#include "tests/support/test_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qx::Hive;
using qx::RegStatus;

const std::string kApp = "Software\\Tarnwell\\Quillscan";
const std::string kLast = kApp + "\\Last configuration";

using qxtest::readFile;
using qxtest::writeFile;

// Every test starts from empty hive files and its own store (what one
// running instance of the program sees).
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* f : {"hkcu.ini", "hklm.ini", "hkcr.ini"})
            fs::remove(qxtest::home() / f);
        reg_ = qx::Registry::createForTests();
    }
    void TearDown() override { qx::setAtomicWriteFailureHookForTests(nullptr); }

    // A fresh store over the same files, as after a restart.
    std::unique_ptr<qx::Registry> reopen() const { return qx::Registry::createForTests(); }

    std::unique_ptr<qx::Registry> reg_;
};

TEST_F(RegistryTest, HiveFilesLiveInTheSettingsFolder)
{
    EXPECT_EQ(reg_->hiveFile(Hive::CurrentUser), qxtest::home() / "hkcu.ini");
    EXPECT_EQ(reg_->hiveFile(Hive::LocalMachine), qxtest::home() / "hklm.ini");
    EXPECT_EQ(reg_->hiveFile(Hive::ClassesRoot), qxtest::home() / "hkcr.ini");
}

TEST_F(RegistryTest, FileFormat)
{
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Application", "AutoRestore", "true"), RegStatus::Ok);
    ASSERT_EQ(reg_->setDword(Hive::CurrentUser, kApp + "\\Settings", "Enable", 42), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Settings", "", "default"), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Settings", "Padded", "  x \"y\"  "), RegStatus::Ok);
    ASSERT_EQ(reg_->createKey(Hive::CurrentUser, kApp + "\\Recent File List"), RegStatus::Ok);
    ASSERT_EQ(reg_->createKey(Hive::CurrentUser, kApp), RegStatus::Ok);  // implied by its subkeys
    EXPECT_EQ(readFile(reg_->hiveFile(Hive::CurrentUser)),
              "[Software\\Tarnwell\\Quillscan\\Application]\r\n"
              "AutoRestore=\"true\"\r\n"
              "[Software\\Tarnwell\\Quillscan\\Recent File List]\r\n"
              "[Software\\Tarnwell\\Quillscan\\Settings]\r\n"
              "Enable=dword:0000002a\r\n"
              "@=\"default\"\r\n"
              "Padded=\"  x \"y\"  \"\r\n");
    EXPECT_FALSE(fs::exists(reg_->hiveFile(Hive::LocalMachine)));

    // Everything reads back the same after a restart, byte for byte.
    auto again = reopen();
    EXPECT_EQ(again->getString(Hive::CurrentUser, kApp + "\\Settings", "Padded"), "  x \"y\"  ");
    EXPECT_EQ(again->getString(Hive::CurrentUser, kApp + "\\Settings", ""), "default");
    EXPECT_EQ(again->getDword(Hive::CurrentUser, kApp + "\\Settings", "Enable"), 42u);
    EXPECT_TRUE(again->keyExists(Hive::CurrentUser, kApp + "\\Recent File List"));
}

TEST_F(RegistryTest, BinaryValuesKeepTheirLength)
{
    const std::string key = kApp + "\\Settings\\System1";
    const std::uint8_t one[] = {0x01};
    const std::uint8_t four[] = {0x01, 0x00, 0xab, 0xff};
    ASSERT_EQ(reg_->setBinary(Hive::LocalMachine, key, "Mode", one), RegStatus::Ok);
    ASSERT_EQ(reg_->setBinary(Hive::LocalMachine, key, "Wide", four), RegStatus::Ok);
    ASSERT_EQ(reg_->setBinary(Hive::LocalMachine, key, "Empty", {}), RegStatus::Ok);
    EXPECT_EQ(readFile(reg_->hiveFile(Hive::LocalMachine)), "[" + key +
                                                                "]\r\nMode=hex:01\r\nWide=hex:01,00,ab,ff\r\n"
                                                                "Empty=hex:\r\n");
    auto again = reopen();
    EXPECT_EQ(again->getBinary(Hive::LocalMachine, key, "Mode"), std::vector<std::uint8_t>({0x01}));
    EXPECT_EQ(again->getBinary(Hive::LocalMachine, key, "wide"), std::vector<std::uint8_t>({0x01, 0x00, 0xab, 0xff}));
    EXPECT_EQ(again->getBinary(Hive::LocalMachine, key, "Empty"), std::vector<std::uint8_t>());
    EXPECT_FALSE(again->getBinary(Hive::LocalMachine, key, "Absent"));
    std::uint32_t d = 0;
    EXPECT_EQ(again->getDword(Hive::LocalMachine, key, "Mode", d), RegStatus::WrongType);
    EXPECT_FALSE(again->getString(Hive::LocalMachine, key, "Mode"));

    // Hand-written forms: blanks and upper case read; anything that is not a
    // list of bytes stays a string.
    writeFile(reg_->hiveFile(Hive::LocalMachine), "[K]\r\nA=HEX: 0A , 1\r\nB=hex:100\r\nC=hex:1,,2\r\n");
    again = reopen();
    EXPECT_EQ(again->getBinary(Hive::LocalMachine, "K", "A"), std::vector<std::uint8_t>({0x0a, 0x01}));
    EXPECT_EQ(again->getString(Hive::LocalMachine, "K", "B"), "hex:100");
    EXPECT_EQ(again->getString(Hive::LocalMachine, "K", "C"), "hex:1,,2");
}

TEST_F(RegistryTest, TypedValuesAndNames)
{
    const std::string key = kApp + "\\Settings\\System0";
    ASSERT_EQ(reg_->setString(Hive::LocalMachine, key, "Type", "Demo"), RegStatus::Ok);
    ASSERT_EQ(reg_->setDword(Hive::LocalMachine, key, "Mode", 0xFFFFFFFFu), RegStatus::Ok);
    // Names ignore case and keep the case of their creation.
    ASSERT_EQ(reg_->setString(Hive::LocalMachine, "SOFTWARE\\TARNWELL\\QUILLSCAN\\settings\\system0", "TYPE", "Card"),
              RegStatus::Ok);
    EXPECT_EQ(reg_->getString(Hive::LocalMachine, key, "type"), "Card");
    const auto vals = reg_->values(Hive::LocalMachine, key);
    ASSERT_EQ(vals.size(), 2u);
    EXPECT_EQ(vals[0].name, "Type");
    EXPECT_EQ(vals[1].name, "Mode");
    EXPECT_EQ(vals[1].type, qx::RegType::Dword);

    std::string s = "untouched";
    std::uint32_t d = 7;
    EXPECT_EQ(reg_->getString(Hive::LocalMachine, key, "Mode", s), RegStatus::WrongType);
    EXPECT_EQ(reg_->getDword(Hive::LocalMachine, key, "Type", d), RegStatus::WrongType);
    EXPECT_EQ(reg_->getString(Hive::LocalMachine, key, "None", s), RegStatus::NotFound);
    EXPECT_EQ(reg_->getDword(Hive::LocalMachine, key, "Mode", d), RegStatus::Ok);
    EXPECT_EQ(s, "untouched");
    EXPECT_EQ(d, 0xFFFFFFFFu);
    EXPECT_FALSE(reg_->getString(Hive::CurrentUser, key, "Type"));  // hives are separate

    // A value changes type when set with the other type.
    ASSERT_EQ(reg_->setDword(Hive::LocalMachine, key, "Type", 3), RegStatus::Ok);
    EXPECT_EQ(reopen()->getDword(Hive::LocalMachine, key, "Type"), 3u);

    // A string that looks like a number stays a string.
    ASSERT_EQ(reg_->setString(Hive::LocalMachine, key, "Text", "dword:00000001"), RegStatus::Ok);
    EXPECT_EQ(reopen()->getString(Hive::LocalMachine, key, "Text"), "dword:00000001");

    // Line breaks cannot live in the file: blanks, in memory and on disk alike.
    ASSERT_EQ(reg_->setString(Hive::LocalMachine, key, "Multi", "a\r\nb"), RegStatus::Ok);
    EXPECT_EQ(reg_->getString(Hive::LocalMachine, key, "Multi"), "a  b");
    EXPECT_EQ(reopen()->getString(Hive::LocalMachine, key, "Multi"), "a  b");

    ASSERT_EQ(reg_->deleteValue(Hive::LocalMachine, key, "MULTI"), RegStatus::Ok);
    EXPECT_EQ(reg_->deleteValue(Hive::LocalMachine, key, "Multi"), RegStatus::NotFound);
    EXPECT_EQ(reg_->deleteValue(Hive::LocalMachine, key + "\\Nope", "x"), RegStatus::NotFound);
    EXPECT_FALSE(reopen()->value(Hive::LocalMachine, key, "Multi"));
}

TEST_F(RegistryTest, NamesTheFileCannotHoldAreRefused)
{
    const struct {
        const char* path;
        const char* name;
    } bad[] = {
        {"", "x"},                                               // values at the hive root
        {"\\", "x"},  {"A\\\\B", "x"},                           // an empty key name
        {"A]B", "x"}, {"A\nB", "x"},   {" A", "x"}, {"A", "@"},  // '@' is the default value in the file
        {"A", "a=b"}, {"A", ";x"},     {"A", "[x"}, {"A", " x"}, {"A", "x\n"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(reg_->setString(Hive::CurrentUser, b.path, b.name, "v"), RegStatus::InvalidArgument)
            << b.path << "|" << b.name;
        EXPECT_EQ(reg_->setDword(Hive::CurrentUser, b.path, b.name, 1), RegStatus::InvalidArgument);
    }
    EXPECT_EQ(reg_->createKey(Hive::CurrentUser, ""), RegStatus::InvalidArgument);
    EXPECT_EQ(reg_->deleteKey(Hive::CurrentUser, ""), RegStatus::InvalidArgument);
    EXPECT_FALSE(fs::exists(reg_->hiveFile(Hive::CurrentUser)));
    // Backslashes at the ends are ignored.
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, "\\A\\B\\", "x", "1"), RegStatus::Ok);
    EXPECT_EQ(reg_->getString(Hive::CurrentUser, "A\\B", "x"), "1");
}

TEST_F(RegistryTest, KeysOpenWhenADescendantExists)
{
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kLast + "\\Application\\System 00", "CardName", "Demo"),
              RegStatus::Ok);
    for (const std::string& p :
         {std::string(), std::string("software"), kApp, kLast + "\\APPLICATION", kLast + "\\Application\\System 00"})
        EXPECT_TRUE(reg_->keyExists(Hive::CurrentUser, p)) << p;
    for (const std::string& p : {std::string("Soft"), kLast + "\\Application\\System 0",
                                 kLast + "\\Application\\System 00\\X", std::string("A\\\\B")})
        EXPECT_FALSE(reg_->keyExists(Hive::CurrentUser, p)) << p;
    EXPECT_TRUE(reg_->values(Hive::CurrentUser, kLast).empty());
}

TEST_F(RegistryTest, SubkeysListChildrenOnceInCreationCase)
{
    const std::string base = kApp + "\\Enum";
    // Names that sort between a key and its own subkeys ("c2" < "c\x") must
    // neither hide nor duplicate anything.
    for (const char* sub : {"c\\x", "c2", "c", "C\\y\\z", "c_d", "B", "a b"})
        ASSERT_EQ(reg_->createKey(Hive::CurrentUser, base + "\\" + sub), RegStatus::Ok) << sub;
    EXPECT_EQ(reg_->subkeys(Hive::CurrentUser, base), (std::vector<std::string>{"a b", "B", "c", "c2", "c_d"}));
    EXPECT_EQ(reg_->subkeys(Hive::CurrentUser, base + "\\C"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(reg_->subkeys(Hive::CurrentUser, ""), std::vector<std::string>{"Software"});
    EXPECT_TRUE(reg_->subkeys(Hive::CurrentUser, base + "\\B").empty());
    // A key created below an existing one with other case keeps the first spelling.
    ASSERT_EQ(reg_->createKey(Hive::CurrentUser, "SOFTWARE\\TARNWELL\\New"), RegStatus::Ok);
    EXPECT_EQ(reg_->subkeys(Hive::CurrentUser, "software\\tarnwell"), (std::vector<std::string>{"New", "Quillscan"}));
    EXPECT_EQ(reg_->subkeys(Hive::CurrentUser, ""), std::vector<std::string>{"Software"});
    EXPECT_EQ(reopen()->subkeys(Hive::CurrentUser, base), (std::vector<std::string>{"a b", "B", "c", "c2", "c_d"}));
}

TEST_F(RegistryTest, DeleteKeyRespectsTheBackslashBoundary)
{
    const std::string sibling = kApp + "\\Last configuration2";
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kLast + "\\Application", "SystemCount", "1"), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kLast + "\\Application\\System 00\\Display 03", "Pos", "1"),
              RegStatus::Ok);
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kLast, "Top", "1"), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, sibling, "Keep", "1"), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Last configuration 2\\Sub", "Keep", "1"), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Last configuration_\\Sub", "Keep", "1"), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Application", "AutoRestore", "true"), RegStatus::Ok);

    ASSERT_EQ(reg_->deleteKey(Hive::CurrentUser, kApp + "\\LAST CONFIGURATION"), RegStatus::Ok);
    EXPECT_EQ(reg_->deleteKey(Hive::CurrentUser, kLast), RegStatus::NotFound);
    const auto restarted = reopen();
    for (auto* r : {reg_.get(), restarted.get()}) {
        EXPECT_FALSE(r->keyExists(Hive::CurrentUser, kLast));
        EXPECT_FALSE(r->keyExists(Hive::CurrentUser, kLast + "\\Application\\System 00\\Display 03"));
        EXPECT_EQ(r->getString(Hive::CurrentUser, sibling, "Keep"), "1");
        EXPECT_EQ(r->getString(Hive::CurrentUser, kApp + "\\Last configuration 2\\Sub", "Keep"), "1");
        EXPECT_EQ(r->getString(Hive::CurrentUser, kApp + "\\Last configuration_\\Sub", "Keep"), "1");
        EXPECT_EQ(r->getString(Hive::CurrentUser, kApp + "\\Application", "AutoRestore"), "true");
    }
    // Deleting a key that only exists implicitly removes what lies below it.
    ASSERT_EQ(reg_->deleteKey(Hive::CurrentUser, "Software\\Tarnwell"), RegStatus::Ok);
    EXPECT_TRUE(reg_->subkeys(Hive::CurrentUser, "").empty());
}

TEST_F(RegistryTest, HandWrittenHiveFilesAreRead)
{
    writeFile(qxtest::home() / "hkcu.ini",
              "; edited by hand\n"
              "[Software\\X]\n"
              "Plain = some text \n"
              "Quoted=\"  padded  \"\n"
              "Single='q'\n"
              "Num=dword:FFFFFFFF\n"
              "Big=dword:100000000\n"
              "num=dword:1\n"
              "@=\"dflt\"\n"
              "[software\\x]\n"
              "Other=1\n"
              "[\\Software\\Y\\]\n"
              "[Software\\Z]\r\n"
              "A=\"1\"\r\n");
    auto r = reopen();
    EXPECT_EQ(r->getString(Hive::CurrentUser, "Software\\X", "Plain"), "some text");
    EXPECT_EQ(r->getString(Hive::CurrentUser, "Software\\X", "Quoted"), "  padded  ");
    EXPECT_EQ(r->getString(Hive::CurrentUser, "Software\\X", "Single"), "q");
    EXPECT_EQ(r->getDword(Hive::CurrentUser, "Software\\X", "Num"), 0xFFFFFFFFu);         // first duplicate wins
    EXPECT_EQ(r->getString(Hive::CurrentUser, "Software\\X", "Big"), "dword:100000000");  // not 32 bits
    EXPECT_EQ(r->getString(Hive::CurrentUser, "Software\\X", ""), "dflt");
    EXPECT_FALSE(r->value(Hive::CurrentUser, "Software\\X", "Other"));  // a second spelling of the key
    EXPECT_TRUE(r->keyExists(Hive::CurrentUser, "Software\\Y"));
    EXPECT_EQ(r->getString(Hive::CurrentUser, "Software\\Z", "A"), "1");
}

// Everything a store holds below a key, one line per value, for comparing
// what two stores (or one store before and after a write) read.
std::string dump(qx::Registry& r, const std::string& top)
{
    std::string out;
    for (const auto& [path, values] : r.storedSubtree(Hive::CurrentUser, top)) {
        out += "[" + path + "]\n";
        for (const qx::RegValue& v : values)
            out += v.name + (v.type == qx::RegType::Dword ? "=#" + std::to_string(v.dword) : "=" + v.text) + "\n";
    }
    return out;
}

// A sibling whose name continues with a byte that sorts below the separator
// ("A0", "Last configuration2") lies between a key and its subkeys in sort
// order; it must neither hide the key nor lend it its spelling.
TEST_F(RegistryTest, KeyLookupIsExactBesideSiblingsThatSortBetween)
{
    const auto h = Hive::CurrentUser;
    ASSERT_EQ(reg_->setString(h, "Software\\A\\B", "v", "1"), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(h, "Software\\A0", "v", "2"), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(h, kLast + "\\Application", "SystemCount", "3"), RegStatus::Ok);
    ASSERT_EQ(reg_->setString(h, kLast + "2", "Keep", "4"), RegStatus::Ok);
    const auto other = reopen();
    for (qx::Registry* r : {reg_.get(), other.get()}) {
        EXPECT_TRUE(r->keyExists(h, "software\\a"));
        EXPECT_TRUE(r->keyExists(h, kLast));
        EXPECT_FALSE(r->keyExists(h, "Software\\A\\B0"));
    }
    ASSERT_EQ(reg_->createKey(h, "SOFTWARE\\a\\C"), RegStatus::Ok);
    EXPECT_EQ(reg_->subkeys(h, "Software"), (std::vector<std::string>{"A", "A0", "Tarnwell"}));
    EXPECT_EQ(dump(*reg_, "software\\a"), "[Software\\A\\B]\nv=1\n[Software\\A\\C]\n");
    EXPECT_EQ(dump(*reg_, kLast), "[" + kLast + "\\Application]\nSystemCount=3\n");
    EXPECT_TRUE(reg_->storedSubtree(h, "Software\\A\\B0").empty());

    // A subtree put back is the same, spelled as it was, beside its siblings.
    const auto saved = reg_->storedSubtree(h, kLast);
    ASSERT_EQ(reg_->setString(h, kLast + "\\Other", "x", "1"), RegStatus::Ok);
    ASSERT_EQ(reg_->deleteKey(h, kLast + "\\Application"), RegStatus::Ok);
    ASSERT_EQ(reg_->replaceSubtree(h, kLast, saved), RegStatus::Ok);
    EXPECT_EQ(dump(*reopen(), kLast), "[" + kLast + "\\Application]\nSystemCount=3\n");
    EXPECT_EQ(reg_->getString(h, kLast + "2", "Keep"), "4");
}

// Key paths with an empty name ("\\"), names with blanks at their ends or
// holding ']', value names starting with '[': none of them can be written, so
// none is read (no empty subkey is ever listed, and no walk can loop on
// one); CR in a string reads as the blank it would be written as. Whatever
// is read then survives an unrelated write unchanged.
TEST_F(RegistryTest, WhatIsReadIsWhatCanBeWritten)
{
    const auto h = Hive::CurrentUser;
    writeFile(qxtest::home() / "hkcu.ini",
              "[Software\\Q\\\\x]\n"
              "v=\"empty name\"\n"
              "[Software\\Q\\Last configuration\\\\x\\y]\n"
              "v=\"empty name\"\n"
              "[Software\\Q\\ B \\C]\n"
              "v=\"blank ends\"\n"
              "[Software\\Q\\A]B]\n"
              "v=\"bracket\"\n"
              "[Software\\Q\\Good]\n"
              "[x=\"bracket name\"\n"
              "Cr=\"a\rb\"\n"
              "n=dword:0000002a\n");
    const std::string expected =
        "[Software\\Q\\Good]\n"
        "Cr=a b\n"
        "n=#42\n";
    EXPECT_EQ(dump(*reg_, "Software\\Q"), expected);
    EXPECT_EQ(reg_->subkeys(h, "Software\\Q"), std::vector<std::string>{"Good"});
    EXPECT_TRUE(reg_->subkeys(h, "Software\\Q\\Last configuration").empty());
    // The writer refuses the same names.
    EXPECT_EQ(reg_->setString(h, "Software\\Q\\ B \\C", "v", "1"), RegStatus::InvalidArgument);
    EXPECT_EQ(reg_->setString(h, "Software\\Q\\B \\C", "v", "1"), RegStatus::InvalidArgument);
    EXPECT_EQ(reg_->setString(h, "Software\\Q\\Good", "[x", "1"), RegStatus::InvalidArgument);

    ASSERT_EQ(reg_->setString(h, "Software\\Other", "v", "1"), RegStatus::Ok);
    EXPECT_EQ(dump(*reg_, "Software\\Q"), expected);
    EXPECT_EQ(dump(*reopen(), "Software\\Q"), expected);
}

// Two leading byte-order marks do not hide the first section, so a value
// reads the same before and after an unrelated write.
TEST_F(RegistryTest, EveryLeadingByteOrderMarkIsSkipped)
{
    writeFile(qxtest::home() / "hkcu.ini", "\xEF\xBB\xBF\xEF\xBB\xBF[Software\\A]\nv=\"1\"\n");
    auto r = reopen();
    EXPECT_EQ(r->getString(Hive::CurrentUser, "Software\\A", "v"), "1");
    ASSERT_EQ(r->setString(Hive::CurrentUser, "Software\\B", "v", "2"), RegStatus::Ok);
    EXPECT_EQ(reopen()->getString(Hive::CurrentUser, "Software\\A", "v"), "1");
}

// A hive beyond the profile engine's bounds (here: a few hundred kilobytes of
// empty lines) is not read, never replaced, and no allocation failure or
// other exception comes out of a read.
TEST_F(RegistryTest, HiveBeyondTheBoundsIsNotReadAndKept)
{
    const fs::path file = qxtest::home() / "hkcu.ini";
    const std::string bytes = "[Software\\A]\nv=\"1\"\n" + std::string(qx::ProfileDocument::kMaxLines, '\n');
    writeFile(file, bytes);
    auto r = reopen();
    EXPECT_FALSE(r->getString(Hive::CurrentUser, "Software\\A", "v").has_value());
    EXPECT_FALSE(r->keyExists(Hive::CurrentUser, "Software\\A"));
    EXPECT_EQ(r->setString(Hive::CurrentUser, "Software\\B", "v", "2"), RegStatus::WriteFailed);
    EXPECT_TRUE(readFile(file) == bytes);
}

TEST_F(RegistryTest, TwoInstancesWritingDifferentKeysBothSurvive)
{
    auto other = reopen();
    // Both have loaded the (empty) hive before either writes.
    EXPECT_FALSE(reg_->keyExists(Hive::CurrentUser, "Software\\A"));
    EXPECT_FALSE(other->keyExists(Hive::CurrentUser, "Software\\B"));
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, "Software\\A", "v", "1"), RegStatus::Ok);
    ASSERT_EQ(other->setString(Hive::CurrentUser, "Software\\B", "v", "2"), RegStatus::Ok);
    ASSERT_EQ(reg_->setDword(Hive::CurrentUser, "Software\\A", "w", 3), RegStatus::Ok);
    ASSERT_EQ(other->deleteKey(Hive::CurrentUser, "Software\\A"), RegStatus::Ok);  // sees the first one's key
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, "Software\\C", "v", "4"), RegStatus::Ok);

    auto fresh = reopen();
    EXPECT_FALSE(fresh->keyExists(Hive::CurrentUser, "Software\\A"));
    EXPECT_EQ(fresh->getString(Hive::CurrentUser, "Software\\B", "v"), "2");
    EXPECT_EQ(fresh->getString(Hive::CurrentUser, "Software\\C", "v"), "4");
    // Reads come from memory until a refresh.
    EXPECT_FALSE(other->keyExists(Hive::CurrentUser, "Software\\C"));
    other->refresh();
    EXPECT_EQ(other->getString(Hive::CurrentUser, "Software\\C", "v"), "4");
}

TEST_F(RegistryTest, ConcurrentWritersFromTwoStoresLoseNothing)
{
    auto other = reopen();
    constexpr int kEach = 40;
    auto writer = [](qx::Registry* r, const char* key) {
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(r->setDword(Hive::CurrentUser, key, "v" + std::to_string(i), static_cast<std::uint32_t>(i)),
                      RegStatus::Ok);
    };
    std::thread a(writer, reg_.get(), "Software\\A");
    std::thread b(writer, other.get(), "Software\\B");
    a.join();
    b.join();
    auto fresh = reopen();
    EXPECT_EQ(fresh->values(Hive::CurrentUser, "Software\\A").size(), static_cast<std::size_t>(kEach));
    EXPECT_EQ(fresh->values(Hive::CurrentUser, "Software\\B").size(), static_cast<std::size_t>(kEach));
}

TEST_F(RegistryTest, FailedWriteKeepsFileAndMemoryAsTheyWere)
{
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kLast + "\\Application", "SystemCount", "1"), RegStatus::Ok);
    const fs::path file = reg_->hiveFile(Hive::CurrentUser);
    const std::string before = readFile(file);
    qx::setAtomicWriteFailureHookForTests([&](const fs::path& p) { return p == file; });

    EXPECT_EQ(reg_->setString(Hive::CurrentUser, kLast + "\\Application", "SystemCount", "2"), RegStatus::WriteFailed);
    EXPECT_EQ(reg_->deleteKey(Hive::CurrentUser, kLast), RegStatus::WriteFailed);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(reg_->getString(Hive::CurrentUser, kLast + "\\Application", "SystemCount"), "1");

    {
        qx::Registry::Batch batch(*reg_, Hive::CurrentUser);
        ASSERT_EQ(reg_->setString(Hive::CurrentUser, kLast + "\\Application", "SystemCount", "3"), RegStatus::Ok);
        EXPECT_EQ(batch.commit(), RegStatus::WriteFailed);
    }
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(reg_->getString(Hive::CurrentUser, kLast + "\\Application", "SystemCount"), "1");
    for (const auto& e : fs::directory_iterator(qxtest::home()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(RegistryTest, UnreadableHiveIsNeverOverwritten)
{
    // Something that cannot be read where the hive file belongs: the store
    // must not replace it with what little it holds in memory.
    fs::create_directory(qxtest::home() / "hklm.ini");
    auto r = reopen();
    EXPECT_EQ(r->setString(Hive::LocalMachine, "Software\\A", "v", "1"), RegStatus::WriteFailed);
    {
        qx::Registry::Batch batch(*r, Hive::LocalMachine);
        EXPECT_EQ(r->setDword(Hive::LocalMachine, "Software\\A", "v", 1), RegStatus::WriteFailed);
        EXPECT_EQ(batch.commit(), RegStatus::Ok);  // nothing was changed
    }
    EXPECT_FALSE(r->keyExists(Hive::LocalMachine, "Software\\A"));
    EXPECT_TRUE(fs::is_directory(qxtest::home() / "hklm.ini"));
    fs::remove(qxtest::home() / "hklm.ini");
}

TEST_F(RegistryTest, BatchWritesOnceAtTheEnd)
{
    const fs::path file = reg_->hiveFile(Hive::CurrentUser);
    int writes = 0;
    qx::setAtomicWriteFailureHookForTests([&](const fs::path&) {
        ++writes;
        return false;
    });
    {
        qx::Registry::Batch batch(*reg_, Hive::CurrentUser);
        {
            qx::Registry::Batch inner(*reg_, Hive::CurrentUser);  // joins the outer batch
            ASSERT_EQ(reg_->setString(Hive::CurrentUser, kLast + "\\Application", "SystemCount", "2"), RegStatus::Ok);
        }
        ASSERT_EQ(reg_->deleteKey(Hive::CurrentUser, kLast + "\\Application\\System 07"), RegStatus::NotFound);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(reg_->setString(Hive::CurrentUser,
                                      kLast + "\\Application\\System 00\\Channel " + std::to_string(i), "K", "1"),
                      RegStatus::Ok);
        EXPECT_EQ(writes, 0);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(reg_->getString(Hive::CurrentUser, kLast + "\\Application", "SystemCount"), "2");
    }
    EXPECT_EQ(writes, 1);
    auto fresh = reopen();
    EXPECT_EQ(fresh->subkeys(Hive::CurrentUser, kLast + "\\Application\\System 00").size(), 100u);
    EXPECT_EQ(fresh->getString(Hive::CurrentUser, kLast + "\\Application", "SystemCount"), "2");
}

// A change that leaves the file's content as it is writes nothing: a value
// set to what it holds, or a batch that takes a key away and puts it back
// the same. Any real change is written, once.
TEST_F(RegistryTest, ChangesThatLeaveTheContentAsItIsWriteNothing)
{
    const fs::path file = reg_->hiveFile(Hive::CurrentUser);
    ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Application", "AutoRestore", "true"), RegStatus::Ok);
    ASSERT_EQ(reg_->setDword(Hive::CurrentUser, kApp + "\\Application", "Count", 3), RegStatus::Ok);
    const std::string before = readFile(file);
    int writes = 0;
    qx::setAtomicWriteFailureHookForTests([&](const fs::path& p) {
        writes += p == file;
        return false;
    });
    EXPECT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Application", "AutoRestore", "true"), RegStatus::Ok);
    EXPECT_EQ(reg_->setDword(Hive::CurrentUser, kApp + "\\Application", "Count", 3), RegStatus::Ok);
    {
        qx::Registry::Batch batch(*reg_, Hive::CurrentUser);
        ASSERT_EQ(reg_->deleteKey(Hive::CurrentUser, kApp + "\\Application"), RegStatus::Ok);
        ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Application", "AutoRestore", "true"), RegStatus::Ok);
        ASSERT_EQ(reg_->setDword(Hive::CurrentUser, kApp + "\\Application", "Count", 3), RegStatus::Ok);
        EXPECT_EQ(batch.commit(), RegStatus::Ok);
    }
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(readFile(file), before);

    {
        qx::Registry::Batch batch(*reg_, Hive::CurrentUser);
        ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Application", "AutoRestore", "true"), RegStatus::Ok);
        ASSERT_EQ(reg_->setString(Hive::CurrentUser, kApp + "\\Application", "AutoRestore", "false"), RegStatus::Ok);
        ASSERT_EQ(reg_->setDword(Hive::CurrentUser, kApp + "\\Application", "Count", 3), RegStatus::Ok);
    }
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reopen()->getString(Hive::CurrentUser, kApp + "\\Application", "AutoRestore"), "false");
}

TEST_F(RegistryTest, ProcessStoreReloadsForTests)
{
    qx::Registry& r = qx::Registry::instance();
    r.reloadForTests();
    ASSERT_EQ(r.setString(Hive::ClassesRoot, "CLSID\\{1}", "", "Thing"), RegStatus::Ok);
    fs::remove(r.hiveFile(Hive::ClassesRoot));
    EXPECT_TRUE(r.keyExists(Hive::ClassesRoot, "CLSID\\{1}"));  // still in memory
    r.reloadForTests();
    EXPECT_FALSE(r.keyExists(Hive::ClassesRoot, "CLSID\\{1}"));
}

}  // namespace
