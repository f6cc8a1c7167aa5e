// The playback pages' search over temporary folders of empty files (it
// reads names only), with a fake probe for the long-name folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/model/playbacksearch.h"
#include "tests/support/test_home.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p).put('\0');
}

std::string folderOf(const fs::path& p) { return p.string() + "/"; }

// Probes: a folder's first file and count, as the test says.
struct FakeProbes {
    std::map<std::string, QxSeriesProbe> answers;
    std::vector<std::string> asked;
    QxSeriesProber prober()
    {
        return [this](const std::string& folder) {
            asked.push_back(folder);
            auto it = answers.find(fs::path(folder).filename().string());
            return it == answers.end() ? QxSeriesProbe{} : it->second;
        };
    }
};

}  // namespace

TEST(PlaybackSearch, FlatSeriesPerChannelWithCountsAndTheirChannels)
{
    const fs::path dir = qxtest::freshDir("search_flat");
    // AS000001.Sig .. AS000901.Sig: the counter's four digits, channel 01.
    for (int i = 0; i < 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "AS%04d01.Sig", i);
        touch(dir / name);
    }
    touch(dir / "AS000002.Sig");
    touch(dir / "AS1.sig");       // too short to hold a number
    touch(dir / "XY000003.Sig");  // another prefix
    const auto lines = FillSeriesList(folderOf(dir), "AS", true, {});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, folderOf(dir) + "Ch 01");
    EXPECT_EQ(lines[0].count, 10);
    EXPECT_EQ(lines[0].number, 1);
    EXPECT_EQ(lines[1].text, folderOf(dir) + "Ch 02");
    EXPECT_EQ(lines[1].count, 1);
    const QxFlatPlayback one = QxFlatPlaybackOf(lines[0], "AS");
    EXPECT_EQ(one.mask, "AS*01.Sig");
    EXPECT_EQ(one.initialFile, folderOf(dir) + "AS000001.Sig");
    EXPECT_EQ(one.folder, folderOf(dir));
    EXPECT_EQ(QxFlatPlaybackOf(lines[1], "AS").mask, "AS*02.Sig");
}

TEST(PlaybackSearch, GapsCaseAndSubFolders)
{
    const fs::path dir = qxtest::freshDir("search_gap");
    // Files 0 to 4 and 6 of channel 03, written as AutoSave does (".sig").
    for (int i : {0, 1, 2, 3, 4, 6}) {
        char name[32];
        std::snprintf(name, sizeof name, "as%04d03.sig", i);
        touch(dir / "run" / name);
    }
    const auto lines = FillSeriesList(folderOf(dir), "AS", true, {});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, folderOf(dir) + "run/Ch 03");
    EXPECT_EQ(lines[0].count, 5);
    // The name built for file 0 is resolved to the file that exists.
    EXPECT_EQ(QxFlatPlaybackOf(lines[0], "AS").initialFile, folderOf(dir) + "run/as000003.sig");
}

TEST(PlaybackSearch, LongNameFoldersThroughProbes)
{
    const fs::path dir = qxtest::freshDir("search_long");
    fs::create_directories(dir / "Series_CH01");
    fs::create_directories(dir / "Other_CH02");
    fs::create_directories(dir / "Empty");
    touch(dir / "plain.txt");
    FakeProbes probes;
    probes.answers["Series_CH01"] = {folderOf(dir) + "Series_CH01/Folder.00001/AA_CH01-0001.sig", 12};
    probes.answers["Other_CH02"] = {folderOf(dir) + "Other_CH02/Folder.00001/ZZ-1.sig", 3};
    const auto lines = FillSeriesList(folderOf(dir), "aa", false, probes.prober());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Series_CH01");
    EXPECT_EQ(lines[0].count, 12);
    EXPECT_EQ(lines[0].number, 1);
    EXPECT_FALSE(lines[0].flat);
    // Folders only are probed, each once.
    EXPECT_EQ(probes.asked.size(), 3u);
}

TEST(PlaybackSearch, RefusedPrefixesMissingFoldersAndNumbers)
{
    const fs::path dir = qxtest::freshDir("search_refused");
    touch(dir / "A0000001.Sig");
    touch(dir / "A[000001.Sig");
    for (const char* prefix : {"A*", "A/", "*"}) {
        EXPECT_FALSE(QxIsPlaybackPrefix(prefix)) << prefix;
        EXPECT_TRUE(FillSeriesList(folderOf(dir), prefix, true, {}).empty()) << prefix;
    }
    // Pattern characters in the prefix are literal text.
    const auto literal = FillSeriesList(folderOf(dir), "A[", true, {});
    ASSERT_EQ(literal.size(), 1u);
    EXPECT_EQ(literal[0].count, 1);
    EXPECT_TRUE(FillSeriesList(folderOf(dir / "missing"), "A", true, {}).empty());

    const std::set<std::int32_t> taken{1, 2};
    const auto used = [&](std::int32_t n) { return taken.count(n) > 0; };
    struct Row {
        std::int32_t line, number;
    } rows[] = {{5, 5}, {1, 3}, {0, 3}, {61, 3}, {60, 60}};
    for (const Row& r : rows)
        EXPECT_EQ(QxPlaybackNumber(r.line, used), r.number) << r.line;
    EXPECT_EQ(QxPlaybackNumber(5, [](std::int32_t) { return true; }), -1);
}
