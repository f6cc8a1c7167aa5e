// Setup files and the registry's last configuration, end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>

#include "app/core/appprofile.h"
#include "app/core/settings.h"
#include "app/core/settingstorage.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "tests/support/test_home.h"

namespace {

// Binary mode keeps each CRLF as two bytes, so a comparison with kGolden is exact. A file that
// cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream closes when the function returns, so the bytes can
// be read straight afterwards.
void spit(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Two systems with one channel each, a rectangle and a double: what a
// small setup saves.
void buildSmallTree(QxCompositeSettingValue& root)
{
    // The file lists sections in the order the nodes are built here, so moving a line in this
    // function means moving its counterpart in kGolden. SystemCount belongs to the root and is
    // built last, which is why [Application] follows its own subsections there.
    auto* common = new QxCompositeSettingValue("Common", &root);
    (new QxStringSettingValue("DefaultLoadPath", common, ""))->SetValue(".\\Signal Files");
    (new QxBoolSettingValue("SmartTabs", common, false))->SetValue(true);
    // The two passes differ in CardName and EngUnits: s = 0 gives "Emu A" and 0.5, s = 1 gives
    // "Emu B" and -1.25. A section read from the wrong system therefore shows up.
    for (int s = 0; s < 2; ++s) {
        auto* sys = new QxCompositeSettingValue(s == 0 ? "System 00" : "System 01", &root);
        (new QxStringSettingValue("CardName", sys, ""))->SetValue(s == 0 ? "Emu A" : "Emu B");
        auto* ch = new QxCompositeSettingValue("Channel 01", sys);
        (new QxRectSettingValue("Window", ch, QxRect{}))->SetValue(QxRect{10, 20, 30, 40});
        (new QxDoubleSettingValue("EngUnits", ch, 0.0))->SetValue(s == 0 ? 0.5 : -1.25);
        (new QxUIntSettingValue("Color", ch, 0xFFFFFFFFu))->SetValue(std::uint32_t{0xFFFFFFFFu});
        // Declared but not given a value with SetValue, so a save leaves it out: kGolden has no
        // "Unset" line, not even one with the default 0x7fff.
        new QxShortSettingValue("Unset", ch, 0x7fff);
        new QxCompositeSettingValue("Display 00", sys);  // nothing set: no section
    }
    (new QxIntSettingValue("SystemCount", &root, 0))->SetValue(std::int32_t{2});
}

// The exact bytes buildSmallTree must produce. QxRect{10, 20, 30, 40} is stored as 20,40,10,30,
// that is its second, fourth, first and third member. The unsigned 0xFFFFFFFF is stored as signed
// 32-bit text, hence -1, and doubles carry twenty decimals. The signature section follows the
// tree, although no node declares it.
const char* const kGolden =
    "[Application\\Common]\r\n"
    "DefaultLoadPath=.\\Signal Files\r\n"
    "SmartTabs=1\r\n"
    "[Application\\System 00]\r\n"
    "CardName=Emu A\r\n"
    "[Application\\System 00\\Channel 01]\r\n"
    "Window=20,40,10,30\r\n"
    "EngUnits=0.50000000000000000000\r\n"
    "Color=-1\r\n"
    "[Application\\System 01]\r\n"
    "CardName=Emu B\r\n"
    "[Application\\System 01\\Channel 01]\r\n"
    "Window=20,40,10,30\r\n"
    "EngUnits=-1.25000000000000000000\r\n"
    "Color=-1\r\n"
    "[Application]\r\n"
    "SystemCount=2\r\n"
    "[Tarnwell]\r\n"
    "Signature=Quillscan\r\n";

TEST(SetupFile, GoldenBytesOfASmallTree)
{
    const auto dir = qxtest::freshDir("golden");
    const std::string file = (dir / "setup.ini").string();
    spit(file, "[Old]\r\nStale=1\r\n");  // replaced as a whole
    {
        // The configuration is gone before the file is compared, so the check sees just what
        // reached the disk.
        QxSetupConfiguration config(file, "Application");
        buildSmallTree(config.Root());
        ASSERT_TRUE(config.Write());
    }
    EXPECT_EQ(slurp(file), kGolden);
    EXPECT_TRUE(QxSetupConfiguration::HasSignature(file));
}

TEST(SetupFile, GoldenFileReadsBackIntoADeclaredTree)
{
    const auto dir = qxtest::freshDir("readback");
    const std::string file = (dir / "setup.ini").string();
    spit(file, kGolden);
    // Reading fills the nodes that are already in the tree, so the declarations have to come
    // before Read(). The sections for Common and System 00 are in the file but not declared here,
    // and that must do no harm.
    QxSetupConfiguration config(file, "Application");
    auto* sys = new QxCompositeSettingValue("System 01", &config.Root());
    auto* name = new QxStringSettingValue("CardName", sys, "");
    auto* ch = new QxCompositeSettingValue("Channel 01", sys);
    auto* rect = new QxRectSettingValue("Window", ch, QxRect{});
    auto* units = new QxDoubleSettingValue("EngUnits", ch, 0.0);
    // Zero as the default means that 0xFFFFFFFF can come from nowhere but the stored "-1", which
    // has to wrap back to the unsigned value.
    auto* color = new QxUIntSettingValue("Color", ch, 0);
    auto* unset = new QxShortSettingValue("Unset", ch, 0x7fff);
    // kGolden has no Channel 02 section, so this composite must report itself as not loaded, while
    // Channel 01 counts as loaded although its own entry Unset is missing.
    auto* missing = new QxCompositeSettingValue("Channel 02", sys);
    new QxIntSettingValue("Gain", missing, 7);
    config.Read();

    EXPECT_EQ(name->Value(), "Emu B");
    EXPECT_EQ(rect->Value(), (QxRect{10, 20, 30, 40}));
    EXPECT_EQ(units->Value(), -1.25);
    EXPECT_EQ(color->Value(), 0xFFFFFFFFu);
    EXPECT_EQ(unset->Value(), 0x7fff);
    // The value alone proves nothing, as 0x7fff is also the default. IsLoaded() tells a default
    // that was kept from an equal value that was read.
    EXPECT_FALSE(unset->IsLoaded());
    EXPECT_FALSE(missing->IsLoaded());
    EXPECT_TRUE(ch->IsLoaded());
}

TEST(SetupFile, ReadsAFileWrittenTheWindowsWay)
{
    const auto dir = qxtest::freshDir("windows");
    const std::string file = (dir / "win.ini").string();
    // Expected of the reader: blanks around key and value are dropped, one pair of double or
    // single quotes is removed, keys match in any case, a line without '=' is skipped, and CRLF
    // and LF may be mixed in one file.
    spit(file,
         "; saved by hand\r\n"
         "[Application\\Common]\r\n"
         "  defaultloadpath = \"C:\\Messungen\\\xC4nderung\"  \r\n"  // Windows-1252 'Ä'
         "SMARTTABS=0\r\n"
         "SmartTabs=1\r\n"  // duplicate: the first wins
         "not an entry\r\n"
         "Seperator = ';'\n"        // LF only, single quotes
         "[application\\common]\n"  // other case: another section
         "Extra=1\n"
         "[Tarnwell]\r\n"
         "Signature=Quillscan\r\n");
    QxSetupConfiguration config(file, "Application");
    auto* common = new QxCompositeSettingValue("Common", &config.Root());
    auto* path = new QxStringSettingValue("DefaultLoadPath", common, "");
    // The default is the opposite of the first stored entry, so a false result shows that
    // SMARTTABS=0 was read and that the later SmartTabs=1 did not override it.
    auto* tabs = new QxBoolSettingValue("SmartTabs", common, true);
    auto* sep = new QxStringSettingValue("Seperator", common, ",");
    auto* extra = new QxIntSettingValue("Extra", common, 0);
    config.Read();

    // The single byte C4 in the file has become the two bytes C3 84. The backslashes of the path
    // come through as they are, since the format does not treat them as escapes.
    EXPECT_EQ(path->Value(), "C:\\Messungen\\\xC3\x84nderung");  // read as UTF-8
    EXPECT_FALSE(tabs->Value());
    EXPECT_TRUE(tabs->IsLoaded());
    // The quotes are gone and the semicolon is kept: inside a value it does not start a comment,
    // unlike the one that opens the file.
    EXPECT_EQ(sep->Value(), ";");
    // Extra stands under [application\common], which differs from the declared section in case
    // alone. Keys ignore case but sections do not, so the default stays.
    EXPECT_FALSE(extra->IsLoaded());
    EXPECT_TRUE(QxSetupConfiguration::HasSignature(file));
}

TEST(SetupFile, LongValuesAndManySectionsComeBackWhole)
{
    const auto dir = qxtest::freshDir("long");
    const std::string file = (dir / "big.asf").string();
    std::string channels;
    // Each entry is six characters, such as "Ch 01,", so sixty of them make a value of 360
    // characters ending in a comma, which must survive as well.
    for (int i = 1; i <= 60; ++i)
        channels += "Ch " + std::string(i < 10 ? "0" : "") + std::to_string(i) + ",";
    // 1 + 4000 + 9 = 4,010 characters, so a reader with a 4,000-byte value buffer would cut off
    // the end of the name.
    const std::string longPath = "/" + std::string(4000, 'p') + "/file.sig";
    {
        QxSetupConfiguration config(file, "AutoSave");
        (new QxStringSettingValue("Channels", &config.Root(), ""))->SetValue(channels);
        (new QxStringSettingValue("Filename", &config.Root(), ""))->SetValue(longPath);
        // With the "AutoSave\" prefix the 150 section names add up to 5,140 bytes. The last one is
        // what gets read back below, because a truncated list of sections would lose it first.
        for (int d = 0; d < 150; ++d) {  // far more than 4,000 bytes of section names
            auto* disp = new QxCompositeSettingValue("Display Section Number " + std::to_string(d), &config.Root());
            (new QxIntSettingValue("Index", disp, 0))->SetValue(std::int32_t{d});
        }
        ASSERT_TRUE(config.Write());
    }
    QxSetupConfiguration config(file, "AutoSave");
    auto* ch = new QxStringSettingValue("Channels", &config.Root(), "");
    auto* fn = new QxStringSettingValue("Filename", &config.Root(), "");
    auto* last = new QxCompositeSettingValue("Display Section Number 149", &config.Root());
    // The default -1 is not an index the loop writes, so 149 must come from the file.
    auto* index = new QxIntSettingValue("Index", last, -1);
    config.Read();
    EXPECT_EQ(ch->Value(), channels);
    EXPECT_EQ(fn->Value(), longPath);
    EXPECT_EQ(index->Value(), 149);
}

TEST(SetupFile, AFailedSaveKeepsThePreviousFileAndSaysSo)
{
    const auto dir = qxtest::freshDir("failsave");
    const std::string file = (dir / "setup.ini").string();
    spit(file, kGolden);
    QxSetupConfiguration config(file, "Application");
    (new QxIntSettingValue("SystemCount", &config.Root(), 0))->SetValue(std::int32_t{9});
    // While the hook returns true, atomic writes fail. The hook is shared by the whole process, so
    // it is taken out right after the one Write() it is meant for and before any check; otherwise
    // later saves would fail too.
    qx::setAtomicWriteFailureHookForTests([](const std::filesystem::path&) { return true; });
    const bool ok = config.Write();
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(slurp(file), kGolden);

    // A folder that does not exist cannot take a setup either.
    EXPECT_FALSE(config.Write((dir / "no" / "such" / "x.ini").string()));
    // Write() with a path of its own aims the save at another file. When that fails, the
    // configuration must still be tied to its original name, or the next plain Write() would go to
    // the wrong place.
    EXPECT_EQ(config.GetStorage()->GetName(), file);
}

// Why a save failed is the first failure's own text, also after the file
// was read back; the previous file stays as it was.
TEST(SetupFile, AFailedSaveKeepsItsFirstReason)
{
    const auto dir = qxtest::freshDir("failreason");
    std::filesystem::create_directory(dir / "locked");
    // Each reason is searched for as a part of the error text, so the wording around it may
    // change. The row with "a=b" meets two failures in one save: the key is refused first, and the
    // simulated disk error that follows must not replace that reason.
    const struct {
        const char* what;
        std::filesystem::path file;
        bool simulated;      // the write fails half-way (a full disk)
        const char* badKey;  // a key that cannot be stored, or none
        const char* reason;
    } cases[] = {
        {"a full disk", dir / "full.ini", true, nullptr, "simulated"},
        {"a missing folder", dir / "none" / "x.ini", false, nullptr, "No such file or directory"},
        {"a folder in the way of the name", dir / "full.ini" / "x.ini", false, nullptr, "Not a directory"},
        {"a key that cannot be stored, then a full disk", dir / "full.ini", true, "a=b", "the key \"a=b\""},
        {"a read-only folder", dir / "locked" / "x.ini", false, nullptr, "Permission denied"},
    };
    // Has to exist before the loop. Two rows save over it, and the row "full.ini/x.ini" needs it
    // to be a regular file, so that using it as a folder gives "Not a directory".
    spit((dir / "full.ini").string(), kGolden);
    // Read and execute without write: names in the folder can still be looked up, but no file can
    // be created there.
    std::filesystem::permissions(dir / "locked",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    for (const auto& c : cases) {
        if (std::string(c.reason) == "Permission denied" && ::geteuid() == 0)
            continue;  // folder rights do not hold back the superuser
        SCOPED_TRACE(c.what);
        QxSetupConfiguration config(c.file.string(), "Application");
        (new QxIntSettingValue("SystemCount", &config.Root(), 0))->SetValue(std::int32_t{9});
        // '=' separates key and value in the file, so a key that contains one could not be read
        // back as written.
        if (c.badKey)
            (new QxIntSettingValue(c.badKey, &config.Root(), 0))->SetValue(std::int32_t{1});
        if (c.simulated)
            qx::setAtomicWriteFailureHookForTests([](const std::filesystem::path&) { return true; });
        const bool ok = config.Write();
        qx::setAtomicWriteFailureHookForTests(nullptr);
        EXPECT_FALSE(ok);
        // A configuration with a file name holds a file storage behind the base pointer. The cast
        // is needed because the error text is asked of that concrete type.
        auto* storage = dynamic_cast<QxFileSettingStorage*>(config.GetStorage());
        ASSERT_NE(storage, nullptr);
        EXPECT_NE(storage->GetLastError().find(c.reason), std::string::npos) << storage->GetLastError();
    }
    // Gives the owner full rights again, so the folder is an ordinary one when the test ends.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
    EXPECT_EQ(slurp(dir / "full.ini"), kGolden);
}

TEST(SetupFile, StorageFollowsItsNameAndAMissingFileReadsEmpty)
{
    const auto dir = qxtest::freshDir("names");
    const std::string a = (dir / "a.ini").string();
    const std::string b = (dir / "b.ini").string();
    spit(a, "[S]\r\nK=from a\r\n");
    spit(b, "[T]\r\nK=from b\r\n");
    QxFileSettingStorage s(a);
    EXPECT_EQ(s.Read("S", "K"), "from a");
    EXPECT_EQ(s.Read("s", "K"), "");  // sections match case-sensitively
    // Changing the name must drop what was read from a.ini. If the old contents stayed, the next
    // line would still find "from a".
    s.SetName(b);
    EXPECT_EQ(s.Read("S", "K"), "");
    // The key is stored as "K" and asked for as "k": keys ignore case here, while the section
    // lookup above does not.
    EXPECT_EQ(s.Read("T", "k"), "from b");
    s.SetName(a);
    EXPECT_EQ(s.Read("S", "K"), "from a");
    EXPECT_TRUE(s.Exists("S", "K"));

    // Written sections are readable at once through the same storage.
    EXPECT_TRUE(s.Write("New", "Key", "v"));
    EXPECT_EQ(s.Read("New", "Key"), "v");
    // Reads the file by a separate path, so the value must have reached the disk and not just the
    // contents held by the storage.
    EXPECT_EQ(qx::getPrivateProfileString(a, "New", "Key"), "v");

    const std::string missing = (dir / "missing.ini").string();
    QxFileSettingStorage m(missing);
    EXPECT_FALSE(m.IsAvailable());
    EXPECT_EQ(m.Read("S", "K"), "");
    EXPECT_FALSE(m.Exists("S", "K"));
    // Clearing a file that does not exist counts as success, and it must not create the file
    // either.
    EXPECT_TRUE(m.Clear());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(SetupFile, RelativeNamesLieInTheSettingsFolder)
{
    // An empty name stays empty instead of turning into the settings folder itself. The empty name
    // has a meaning of its own: such a configuration is kept in the registry, as the
    // LastConfiguration tests show.
    EXPECT_EQ(QxSetupConfiguration::StoragePath(""), "");
    EXPECT_EQ(QxSetupConfiguration::StoragePath("/abs/x.ini"), "/abs/x.ini");
    EXPECT_EQ(QxSetupConfiguration::StoragePath("QxWinAS.asf"), (qx::settingsDir() / "QxWinAS.asf").string());

    QxSetupConfiguration config("QxWinAS.asf", "AutoSave");
    (new QxIntSettingValue("Count", &config.Root(), 0))->SetValue(std::int32_t{4});
    ASSERT_TRUE(config.Write());
    EXPECT_EQ(qx::getPrivateProfileString(qx::settingsDir() / "QxWinAS.asf", "AutoSave", "Count"), "4");
}

// A setup beyond the bounds (size or lines) is no setup: it is not read, a
// single write into it is refused with a clear error and leaves it as it
// was; only a whole new setup saved under its name replaces it.
TEST(SetupFile, OversizedFileIsNoSetup)
{
    const auto dir = qxtest::freshDir("huge");
    const auto file = dir / "huge.ini";
    const std::string head = "[Application]\r\nSystemCount=3\r\n";
    // Both variants begin with a well-formed entry, so the empty Read() below shows that the whole
    // file was refused. The 30 bytes of the head push the first variant over the size limit, and
    // its two lines push the second over the line limit.
    for (const std::string& bytes : {head + std::string(qx::ProfileDocument::kMaxBytes, 'x'),
                                     head + std::string(qx::ProfileDocument::kMaxLines, '\n')}) {
        spit(file, bytes);
        QxFileSettingStorage s(file.string());
        EXPECT_EQ(s.GetLoadStatus(), qx::ProfileDocument::LoadStatus::TooLarge);
        EXPECT_NE(s.GetLastError().find("too large"), std::string::npos) << s.GetLastError();
        EXPECT_FALSE(s.IsAvailable());
        EXPECT_EQ(s.Read("Application", "SystemCount"), "");
        EXPECT_FALSE(s.Write("Application", "SystemCount", "4"));
        // The refused write must give the same plain reason as the load did, so a caller who looks
        // just at the failed write still learns why.
        EXPECT_NE(s.GetLastError().find("too large"), std::string::npos) << s.GetLastError();
        // Compared with == inside EXPECT_TRUE on purpose: EXPECT_EQ would print both huge strings
        // on a failure.
        EXPECT_TRUE(slurp(file) == bytes);
    }
    // The file still holds the second oversized variant here. A full save does not need the old
    // contents, so it may replace what a single write may not touch.
    QxSetupConfiguration config(file.string(), "Application");
    (new QxIntSettingValue("SystemCount", &config.Root(), 0))->SetValue(std::int32_t{4});
    ASSERT_TRUE(config.Write());
    EXPECT_EQ(qx::getPrivateProfileString(file, "Application", "SystemCount"), "4");
}

// A FIFO named as a setup file is refused at once instead of waiting for a
// writer.
TEST(SetupFile, AFifoIsNoSetupAndNothingWaits)
{
    const auto dir = qxtest::freshDir("fifo");
    const auto fifo = dir / "setup.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The read runs on its own thread, so a blocking open shows up as a timeout below and does not
    // hang the whole test run.
    auto pending = std::async(std::launch::async, [&] {
        QxFileSettingStorage s(fifo.string());
        return s.GetLoadStatus();
    });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO blocked";
        // A reader stuck in open() waits for a writer to appear. Opening the write end and closing
        // it again lets that reader go on to end of file; without this, pending.get() would wait
        // for good. O_NONBLOCK keeps this open from blocking in turn when no reader is there.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // let the reader go
        if (w >= 0)
            ::close(w);
    }
    EXPECT_EQ(pending.get(), qx::ProfileDocument::LoadStatus::ReadError);
    EXPECT_FALSE(QxSetupConfiguration::HasSignature(fifo.string()));
}

// Saving a setup into a user's folder leaves the file and nothing beside it
// (the lock that serialises writers lives in the settings folder).
TEST(SetupFile, ASavedSetupLeavesNoCompanionFile)
{
    const auto dir = qxtest::freshDir("companion");
    const auto file = dir / "setup.ini";
    QxSetupConfiguration config(file.string(), "Application");
    buildSmallTree(config.Root());
    ASSERT_TRUE(config.Write());
    QxFileSettingStorage s(file.string());
    EXPECT_TRUE(s.Write("Application", "SystemCount", "3"));
    ASSERT_TRUE(qx::writePrivateProfileString(file, "Application", "SystemCount", "4"));
    // By now the file has been written in three ways: a whole save, a single write through a
    // storage, and the free function. None of them may leave a lock or temporary file in the
    // folder.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path(), file);
}

// Runs the configuration against a registry store made for tests. A QxSetupConfiguration with an
// empty name saves to the store set in QxAppProfile, under root_, with the configuration's own
// name as the first subkey.
class LastConfiguration : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = qx::Registry::createForTests();
        QxAppProfile::SetStoreForTests(store_.get());
        // Tests of one process share the settings folder: start empty.
        store_->deleteKey(qx::Hive::CurrentUser, "Software\\Tarnwell");
    }
    // QxAppProfile is given a raw pointer while store_ owns the object. TearDown runs before the
    // fixture is destroyed, so the pointer is withdrawn while the store is still alive.
    void TearDown() override { QxAppProfile::SetStoreForTests(nullptr); }
    std::unique_ptr<qx::Registry> store_;
    const std::string root_ = "Software\\Tarnwell\\Quillscan\\Last configuration";
};

TEST_F(LastConfiguration, ValuesLandInNestedKeysAsStrings)
{
    QxSetupConfiguration config("", "Application");
    buildSmallTree(config.Root());
    ASSERT_TRUE(config.Write());

    const auto h = qx::Hive::CurrentUser;
    // subkeys() lists direct children by their bare names, so each level of the tree is checked in
    // a call of its own.
    EXPECT_EQ(store_->subkeys(h, root_), std::vector<std::string>{"Application"});
    EXPECT_EQ(store_->subkeys(h, root_ + "\\Application"),
              (std::vector<std::string>{"Common", "System 00", "System 01"}));
    EXPECT_EQ(store_->subkeys(h, root_ + "\\Application\\System 00"), std::vector<std::string>{"Channel 01"});
    EXPECT_EQ(store_->getString(h, root_ + "\\Application", "SystemCount"), "2");
    // The text is the same as in a setup file, including the changed order of the rectangle and
    // the -1 for an unsigned value.
    EXPECT_EQ(store_->getString(h, root_ + "\\Application\\System 01\\Channel 01", "Window"), "20,40,10,30");
    EXPECT_EQ(store_->getString(h, root_ + "\\Application\\System 00\\Channel 01", "Color"), "-1");
    EXPECT_EQ(store_->getString(h, root_ + "\\Application\\Common", "DefaultLoadPath"), ".\\Signal Files");
    const auto v = store_->value(h, root_ + "\\Application", "SystemCount");
    ASSERT_TRUE(v);
    // SystemCount is an integer setting, yet it is stored as a string value and not as a DWORD.
    EXPECT_EQ(v->type, qx::RegType::String);
    EXPECT_FALSE(store_->keyExists(h, root_ + "\\Tarnwell"));  // no signature in the registry

    // Another instance sees the same layout in the shared hive file.
    auto other = qx::Registry::createForTests();
    // A second registry object does not share the first one's memory, so the value must have been
    // written to the hive file.
    EXPECT_EQ(other->getString(h, root_ + "\\Application", "SystemCount"), "2");

    // And the tree reads back through the registry.
    QxSetupConfiguration back("", "Application");
    auto* count = new QxIntSettingValue("SystemCount", &back.Root(), 0);
    auto* sys = new QxCompositeSettingValue("System 00", &back.Root());
    auto* name = new QxStringSettingValue("CardName", sys, "");
    back.Read();
    EXPECT_EQ(count->Value(), 2);
    EXPECT_EQ(name->Value(), "Emu A");
}

TEST_F(LastConfiguration, ClearRemovesStaleKeysButNotNeighbours)
{
    const auto h = qx::Hive::CurrentUser;
    // A key left by an earlier, larger setup. The configuration below does not declare it, so the
    // save has to remove it.
    ASSERT_EQ(store_->setString(h, root_ + "\\Application\\System 00\\Display 03", "Title", "old"), qx::RegStatus::Ok);
    // Shares the whole text of root_ as a prefix without being a subkey. Clearing by plain prefix
    // comparison would delete it too.
    ASSERT_EQ(store_->setString(h, root_ + "2", "Keep", "yes"), qx::RegStatus::Ok);
    ASSERT_EQ(store_->setString(h, "Software\\Tarnwell\\Quillscan\\Application", "AutoRestore", "true"),
              qx::RegStatus::Ok);

    QxSetupConfiguration config("", "Application");
    (new QxIntSettingValue("SystemCount", &config.Root(), 0))->SetValue(std::int32_t{1});
    ASSERT_TRUE(config.Write());

    EXPECT_FALSE(store_->keyExists(h, root_ + "\\Application\\System 00"));
    EXPECT_EQ(store_->getString(h, root_ + "\\Application", "SystemCount"), "1");
    EXPECT_EQ(store_->getString(h, root_ + "2", "Keep"), "yes");
    EXPECT_EQ(QxAppProfile::GetProfileString("Application", "AutoRestore"), "true");

    // Clear() on the storage removes root_ itself, whereas the save above leaves root_ in place
    // with the new tree in it.
    QxRegSettingStorage s(store_.get());
    EXPECT_TRUE(s.Clear());
    EXPECT_FALSE(store_->keyExists(h, root_));
    EXPECT_TRUE(s.Clear());  // nothing left: still fine
}

TEST_F(LastConfiguration, AFailedSaveLeavesThePreviousTree)
{
    QxSetupConfiguration config("", "Application");
    auto* count = new QxIntSettingValue("SystemCount", &config.Root(), 0);
    count->SetValue(std::int32_t{1});
    ASSERT_TRUE(config.Write());

    count->SetValue(std::int32_t{2});
    qx::setAtomicWriteFailureHookForTests([](const std::filesystem::path&) { return true; });
    const bool ok = config.Write();
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_FALSE(ok);
    auto other = qx::Registry::createForTests();
    // The fresh instance shows what the hive file holds, and the check on store_ after it shows
    // that the object in use has gone back to 1 as well and does not keep the unsaved 2.
    EXPECT_EQ(other->getString(qx::Hive::CurrentUser, root_ + "\\Application", "SystemCount"), "1");
    EXPECT_EQ(store_->getString(qx::Hive::CurrentUser, root_ + "\\Application", "SystemCount"), "1");
}

// A value name the store refuses (the hive file cannot hold '=' in a name).
TEST_F(LastConfiguration, ARefusedWriteLeavesThePreviousTree)
{
    const auto h = qx::Hive::CurrentUser;
    // Three things a save would not produce itself: a value in an undeclared key, a DWORD, and a
    // key without values. Putting back just the strings would lose the last two.
    ASSERT_EQ(store_->setString(h, root_ + "\\Application\\System 00\\Display 03", "Title", "old"), qx::RegStatus::Ok);
    ASSERT_EQ(store_->setDword(h, root_ + "\\Application", "Raw", 7), qx::RegStatus::Ok);
    ASSERT_EQ(store_->createKey(h, root_ + "\\Application\\Empty"), qx::RegStatus::Ok);

    QxSetupConfiguration config("", "Application");
    (new QxIntSettingValue("SystemCount", &config.Root(), 0))->SetValue(std::int32_t{4});
    (new QxStringSettingValue("Bad=Name", &config.Root(), ""))->SetValue("x");
    EXPECT_FALSE(config.Write());

    auto other = qx::Registry::createForTests();  // what the hive file holds
    // Both the live store and the hive file must show the old tree.
    for (qx::Registry* r : {store_.get(), other.get()}) {
        EXPECT_EQ(r->getString(h, root_ + "\\Application\\System 00\\Display 03", "Title"), "old");
        EXPECT_EQ(r->getDword(h, root_ + "\\Application", "Raw"), 7u);
        EXPECT_TRUE(r->keyExists(h, root_ + "\\Application\\Empty"));
        // SystemCount=4 is valid and declared before the refused name, so it may already have been
        // written when the refusal comes. It must not remain, as a half-saved setup would mix old
        // and new.
        EXPECT_FALSE(r->getString(h, root_ + "\\Application", "SystemCount").has_value());
    }
}

// "Last configuration2" sorts between "Last configuration" and its subkeys:
// a save with a refused write must still find the previous tree and leave
// the hive file byte for byte as it was.
TEST_F(LastConfiguration, ARefusedWriteBesideASiblingKeyLeavesTheTreeByteForByte)
{
    const auto h = qx::Hive::CurrentUser;
    ASSERT_EQ(store_->setString(h, root_ + "\\Application", "SystemCount", "2"), qx::RegStatus::Ok);
    ASSERT_EQ(store_->setString(h, root_ + "\\Application\\System 00", "CardName", "Emu A"), qx::RegStatus::Ok);
    ASSERT_EQ(store_->setString(h, root_ + "2", "Keep", "yes"), qx::RegStatus::Ok);
    // The same trap one level down: '0' and '2' both sort before the backslash, so "Application0"
    // comes between "Application" and "Application\System 00". Code that stops at the first key
    // which is no subkey would miss the rest.
    ASSERT_EQ(store_->setString(h, root_ + "\\Application0", "Odd", "1"), qx::RegStatus::Ok);
    const std::filesystem::path file = store_->hiveFile(h);
    // Taken after the last setup write, so any difference at the end is due to the refused save.
    const std::string before = slurp(file);

    QxSetupConfiguration config("", "Application");
    (new QxIntSettingValue("SystemCount", &config.Root(), 0))->SetValue(std::int32_t{4});
    (new QxStringSettingValue("Bad=Name", &config.Root(), ""))->SetValue("x");
    EXPECT_FALSE(config.Write());
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(store_->getString(h, root_ + "\\Application\\System 00", "CardName"), "Emu A");
}

// A hand-edited hive whose last configuration holds an empty key name
// (a doubled backslash): the save neither loops nor grows.
TEST_F(LastConfiguration, AnEmptyKeyNameInTheHiveCannotHangTheSave)
{
    const auto h = qx::Hive::CurrentUser;
    spit(store_->hiveFile(h), "[" + root_ + "\\\\x]\nv=\"1\"\n[" + root_ + "\\Application]\nSystemCount=\"1\"\n");
    // The hive was changed behind the store's back, so the store has to reload it before the save
    // can meet the odd key.
    store_->refresh();
    QxSetupConfiguration config("", "Application");
    (new QxIntSettingValue("SystemCount", &config.Root(), 0))->SetValue(std::int32_t{5});
    ASSERT_TRUE(config.Write());
    EXPECT_EQ(qx::Registry::createForTests()->getString(h, root_ + "\\Application", "SystemCount"), "5");
    (new QxStringSettingValue("Bad=Name", &config.Root(), ""))->SetValue("x");
    // The first save succeeds; this one is refused for its bad name and so goes through putting
    // the old tree back as well. The 5 of the first save must survive.
    EXPECT_FALSE(config.Write());
    EXPECT_EQ(qx::Registry::createForTests()->getString(h, root_ + "\\Application", "SystemCount"), "5");
}

TEST_F(LastConfiguration, ExistsUsesTheNoSuchEntrySentinel)
{
    QxRegSettingStorage s(store_.get());
    EXPECT_TRUE(s.GetName().empty());
    EXPECT_FALSE(s.Exists("Application", "SystemCount"));
    EXPECT_TRUE(s.Write("Application", "SystemCount", "3"));
    EXPECT_TRUE(s.Exists("Application", "SystemCount"));
    // An empty value does exist. Read() returns "" both for it and for a missing name, so Exists()
    // is the call that tells them apart.
    EXPECT_TRUE(s.Write("Application", "Empty", ""));
    EXPECT_TRUE(s.Exists("Application", "Empty"));
    // Exists() recognises a missing entry by this very text, so a value that really holds it is
    // reported as absent.
    EXPECT_TRUE(s.Write("Application", "Odd", "No such entry"));
    EXPECT_FALSE(s.Exists("Application", "Odd"));
    // Section and key are both found in another case. In a setup file the section would have to
    // match exactly.
    EXPECT_EQ(s.Read("application", "systemcount"), "3");  // registry names ignore case
    EXPECT_EQ(s.Read("Application", "Missing"), "");
}

}  // namespace

namespace {

// A leaf whose text cannot be built (for instance out of memory).
class ThrowingLeaf : public QxBaseSettingValue {
public:
    ThrowingLeaf(QxBaseSettingValue* parent) : QxBaseSettingValue("Broken", parent) { Attach(); }
    // Stands for a failure that arrives as an exception and not as a false result. The tests call
    // MarkSet() on the leaf because a save leaves out values that are not set, and this Write()
    // would then not be reached.
    bool Write(QxPersistentSettingStorage&) override { throw std::bad_alloc(); }
    void Read(QxPersistentSettingStorage&) override {}
};

TEST(SetupFile, AnExceptionDuringASaveKeepsThePreviousFile)
{
    const auto dir = qxtest::freshDir("throwing");
    const std::string file = (dir / "setup.ini").string();
    spit(file, kGolden);
    QxSetupConfiguration config(file, "Application");
    (new QxIntSettingValue("SystemCount", &config.Root(), 0))->SetValue(std::int32_t{5});
    (new ThrowingLeaf(&config.Root()))->MarkSet();
    // The exception has to reach the caller; a save must not turn it into a plain false.
    EXPECT_THROW(config.Write(), std::bad_alloc);
    EXPECT_EQ(slurp(file), kGolden);
    auto* s = dynamic_cast<QxFileSettingStorage*>(config.GetStorage());
    ASSERT_NE(s, nullptr);
    // The storage itself must be usable after the exception and show the 2 from the file, not the
    // 5 that was on its way when the leaf threw.
    EXPECT_EQ(s->Read("Application", "SystemCount"), "2");
}

TEST_F(LastConfiguration, AnExceptionDuringASaveLeavesThePreviousTree)
{
    const auto h = qx::Hive::CurrentUser;
    QxSetupConfiguration config("", "Application");
    auto* count = new QxIntSettingValue("SystemCount", &config.Root(), 0);
    count->SetValue(std::int32_t{1});
    ASSERT_TRUE(config.Write());

    // Set ahead of the throwing leaf, which is declared after it, so the new 9 may already be in
    // the store when the exception comes and has to be taken back.
    count->SetValue(std::int32_t{9});
    (new ThrowingLeaf(&config.Root()))->MarkSet();
    EXPECT_THROW(config.Write(), std::bad_alloc);
    EXPECT_EQ(store_->getString(h, root_ + "\\Application", "SystemCount"), "1");
    auto other = qx::Registry::createForTests();
    EXPECT_EQ(other->getString(h, root_ + "\\Application", "SystemCount"), "1");
}

}  // namespace
