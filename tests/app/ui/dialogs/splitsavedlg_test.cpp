// The split-file save dialog over fake card channels and over the demo card.
#include <gtest/gtest.h>

#include <QComboBox>
#include <filesystem>
#include <vector>

#include "app/model/card.h"
#include "app/model/modelsinks.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"
#include "tests/support/gui_test.h"

namespace {

namespace P = QxSplitSaveIds;
namespace fs = std::filesystem;

class SplitSaveDialog : public qxtest::GuiTest {};

// Channel 1 of a card: 1000000 samples; channel 2 of a multiple-record card
// of 8 records of 5000 samples.
struct Fakes {
    std::vector<std::pair<std::intptr_t, QxSplitFileSaveParam>> saved;
    std::int64_t free = -1;
    std::int64_t capture = 1000000;  // channel 1's samples
    std::int32_t bytes = 0;          // bytes per sample; 0: not given
    QxSplitSaveModel model(const std::string& folder)
    {
        QxSplitSaveModel m;
        m.fillChannels = [](IQxComboSink& combo) {
            combo.ResetContent();
            combo.SetItemData(combo.AddString("CH1"), 1);
            combo.SetItemData(combo.AddString("CH2"), 2);
            combo.SetItemData(combo.AddString("All"), -1);
            combo.SetCurSel(0);
        };
        m.multipleRecord = [](std::intptr_t c) { return c == 2; };
        m.captureLength = [this](std::intptr_t c) -> std::int64_t { return c == 2 ? 5000 : capture; };
        m.recordCount = [](std::intptr_t c) { return c == 2 ? 8 : 1; };
        if (bytes > 0)
            m.bytesPerSample = [this](std::intptr_t) { return bytes; };
        m.allChannels = [] { return std::vector<std::intptr_t>{1, 2}; };
        m.save = [this](std::intptr_t c, const QxSplitFileSaveParam& p) {
            saved.emplace_back(c, p);
            return true;
        };
        m.freeBytes = [this](const std::string&) { return free; };
        m.folder = folder;
        return m;
    }
};

std::int64_t field(QWidget& d, int id) { return qx::ui::itemInt(&d, id).value_or(-1); }

TEST_F(SplitSaveDialog, CountsFilesAndFolders)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_splitdlg_" + std::to_string(::getpid()));
    Fakes fakes;
    QxSplitFileSave d(fakes.model(dir.string()));
    ASSERT_TRUE(d.create());
    EXPECT_EQ(field(d, P::kSamples), 4096);
    EXPECT_EQ(qx::ui::itemText(&d, P::kFilePrefix), "AA");
    EXPECT_EQ(field(d, P::kFiles), 245);      // 1000000 / 4096, rounded up
    EXPECT_EQ(field(d, P::kPerFolder), 245);  // automatic: all in one folder
    EXPECT_FALSE(qx::ui::item(&d, P::kMulRecNote)->isVisibleTo(&d));
    EXPECT_EQ(qx::ui::itemText(&d, P::kSample), "Saved from Quillscan");
    EXPECT_EQ(qx::ui::itemText(&d, P::kCommentLabel), "Comment (max 255 chars):");

    // Typing 0 files per folder gives 1.
    qx::ui::setItemText(&d, P::kPerFolder, "0");
    qx::ui::sendCommand(&d, P::kPerFolder, qx::ui::EN_KILLFOCUS);
    EXPECT_EQ(field(d, P::kPerFolder), 1);
    // The spins double (up) and halve (down) the value.
    qxtest::clickSpin(&d, P::kSamplesSpin, true);
    EXPECT_EQ(field(d, P::kSamples), 8192);
    EXPECT_EQ(field(d, P::kFiles), 123);
    qxtest::clickSpin(&d, P::kSamplesSpin, false);
    qxtest::clickSpin(&d, P::kSamplesSpin, false);
    EXPECT_EQ(field(d, P::kSamples), 2048);

    // A multiple-record card: one record per file.
    qxtest::select(&d, P::kChannel, 1);
    EXPECT_TRUE(qx::ui::item(&d, P::kMulRecNote)->isVisibleTo(&d));
    EXPECT_FALSE(qx::ui::item(&d, P::kSamples)->isEnabled());
    EXPECT_EQ(field(d, P::kSamples), 5000);
    EXPECT_EQ(field(d, P::kFiles), 8);

    // "All": the channel number is always appended.
    qx::ui::setItemCheck(&d, P::kAppendChannel, 0);
    qxtest::select(&d, P::kChannel, 2);
    EXPECT_EQ(qx::ui::itemCheck(&d, P::kAppendChannel), 1);
    EXPECT_FALSE(qx::ui::item(&d, P::kAppendChannel)->isEnabled());
    d.close();
}

TEST_F(SplitSaveDialog, ComposesTheComment)
{
    Fakes fakes;
    QxSplitFileSave d(fakes.model("/tmp"));
    ASSERT_TRUE(d.create());
    qx::ui::setItemText(&d, P::kDirectoryPrefix, "RUN");
    qxtest::click(&d, P::kIncludeDirectory);
    qxtest::click(&d, P::kIncludeFile);
    qxtest::click(&d, P::kFileNumber);
    EXPECT_EQ(qx::ui::itemText(&d, P::kSample), "RUN, AA, File 001 of 245");
    EXPECT_EQ(d.GetComment(), "RUN, AA");
    qxtest::click(&d, P::kCustom);
    EXPECT_TRUE(qx::ui::item(&d, P::kCustomText)->isEnabled());
    qx::ui::setItemText(&d, P::kCustomText, QString(300, QLatin1Char('x')));
    const QString sample = qx::ui::itemText(&d, P::kSample);
    EXPECT_EQ(sample.size(), 255);
    EXPECT_TRUE(sample.endsWith("x, RUN, AA, File 001 of 245"));
    d.close();
}

TEST_F(SplitSaveDialog, OkHandsTheParametersToEachChannel)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_splitdlg_ok_" + std::to_string(::getpid()));
    Fakes fakes;
    {
        QxSplitFileSave d(fakes.model(dir.string()));
        ASSERT_TRUE(d.create());
        qx::ui::setItemText(&d, P::kDirectoryPrefix, "RUN");
        qxtest::click(&d, P::kFileNumber);
        qxtest::click(&d, qx::IDOK);
        EXPECT_EQ(d.result(), qx::IDOK);
    }
    ASSERT_EQ(fakes.saved.size(), 1u);
    const QxSplitFileSaveParam& p = fakes.saved[0].second;
    EXPECT_EQ(fakes.saved[0].first, 1);
    EXPECT_EQ(p.baseFolder, dir.string() + "/RUN_CH%02d/");
    EXPECT_EQ(p.directoryPrefix, "RUN_CH%02d");
    EXPECT_EQ(p.filePrefix, "AA");
    EXPECT_EQ(p.samplesPerFile, 4096);
    EXPECT_EQ(p.numberOfFiles, 245);
    EXPECT_EQ(p.filesPerFolder, 245);
    EXPECT_TRUE(p.addFileNumber);
    EXPECT_EQ(p.comment, "");

    fakes.saved.clear();
    {
        QxSplitFileSave d(fakes.model(dir.string()));
        ASSERT_TRUE(d.create());
        qxtest::select(&d, P::kChannel, 2);
        qxtest::click(&d, qx::IDOK);
    }
    ASSERT_EQ(fakes.saved.size(), 2u);
    EXPECT_EQ(fakes.saved[1].first, 2);
}

TEST_F(SplitSaveDialog, NotEnoughSpaceWarnsAndAsks)
{
    Fakes fakes;
    fakes.free = 10 * (4096 + 4608);  // ten files fit
    QxSplitFileSave d(fakes.model("/tmp"));
    ASSERT_TRUE(d.create());
    EXPECT_TRUE(qx::ui::item(&d, P::kSpaceWarning)->isVisibleTo(&d));
    EXPECT_EQ(d.GetFilesThatFit(), 10);
    qxtest::messages().expect(qx::IDNO, "Only 10 of the 245 files");
    qxtest::click(&d, qx::IDOK);
    EXPECT_TRUE(d.isVisible());  // No keeps the dialog open
    EXPECT_TRUE(fakes.saved.empty());
    qxtest::messages().expect(qx::IDYES, "Continue?");
    qxtest::click(&d, qx::IDOK);
    EXPECT_EQ(fakes.saved.size(), 1u);
    qxtest::messages().verifyAndReset();
}

// The space check counts each sample at the card's bytes per sample: with
// 136 KB free, 16 files of 4096 two-byte samples (8192 bytes and a 4608
// byte header each) do not all fit, though 16 one-byte files would, to the
// byte; a multiple-record card's records are counted the same way.
TEST_F(SplitSaveDialog, TheSpaceCheckCountsTheBytesOfEachSample)
{
    struct Case {
        int channel;  // the list entry: 0 channel 1, 1 the multiple-record channel 2
        std::int32_t bytes;
        std::int64_t free;
        std::int64_t fit;  // -1: all fit
    };
    const Case cases[] = {
        {0, 1, 136 * 1024, -1},              // 16 x 8704 = 139264: all, just
        {0, 2, 136 * 1024, 10},              // 139264 / 12800
        {0, 4, 136 * 1024, 6},               // 139264 / 20992
        {0, 2, 16 * (2 * 4096 + 4608), -1},  // exactly the room of 16
        {0, 2, 16 * (2 * 4096 + 4608) - 1, 15},
        {1, 2, 8 * (2 * 5000 + 4608), -1},  // 8 records of 5000 samples
        {1, 2, 8 * (2 * 5000 + 4608) - 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << ", " << c.bytes << " bytes, " << c.free);
        Fakes fakes;
        fakes.capture = 16 * 4096;
        fakes.bytes = c.bytes;
        fakes.free = c.free;
        QxSplitFileSave d(fakes.model("/tmp"));
        ASSERT_TRUE(d.create());
        if (c.channel != 0)
            qxtest::select(&d, P::kChannel, c.channel);
        EXPECT_EQ(field(d, P::kFiles), c.channel == 0 ? 16 : 8);
        EXPECT_EQ(d.GetFilesThatFit(), c.fit);
        EXPECT_EQ(qx::ui::item(&d, P::kSpaceWarning)->isVisibleTo(&d), c.fit >= 0);
        if (c.fit >= 0) {
            // OK asks with the count that fits.
            qxtest::messages().expect(qx::IDNO, QString("Only %1 of the %2 files").arg(c.fit).arg(field(d, P::kFiles)));
            qxtest::click(&d, qx::IDOK);
            qxtest::messages().verifyAndReset();
        }
        d.close();
    }
}

// The model of the demo card's system: the card's 14-bit samples take two
// bytes each, and the dialog on that model counts them so.
class SplitSaveDialogDemo : public qxtest::DemoTest {};

TEST_F(SplitSaveDialogDemo, TheCardsModelCountsItsBytesPerSample)
{
    QxSplitSaveModel m = QxSplitSaveModel::FromSystem(demo().System());
    ASSERT_TRUE(m.bytesPerSample);
    ASSERT_EQ(demo().Card()->RefreshRecord().sample_bits, 14);
    std::int64_t free = -1;
    m.freeBytes = [&](const std::string&) { return free; };
    QxSplitFileSave d(std::move(m));
    ASSERT_TRUE(d.create());
    auto* channels = qx::ui::item<QComboBox>(&d, P::kChannel);
    ASSERT_GE(channels->findText("Ch 01"), 0);
    qxtest::select(&d, P::kChannel, channels->findText("Ch 01"));
    qx::ui::setItemText(&d, P::kSamples, "1024");
    qx::ui::sendCommand(&d, P::kSamples, qx::ui::EN_KILLFOCUS);
    const std::int64_t files = field(d, P::kFiles);
    ASSERT_GE(files, 4);
    // Room for every file at one byte a sample: at two bytes fewer fit.
    free = files * (1024 + 4608);
    qx::ui::sendCommand(&d, P::kSamples, qx::ui::EN_KILLFOCUS);
    EXPECT_EQ(d.GetFilesThatFit(), free / (2 * 1024 + 4608));
    EXPECT_TRUE(qx::ui::item(&d, P::kSpaceWarning)->isVisibleTo(&d));
    d.close();
}

}  // namespace
