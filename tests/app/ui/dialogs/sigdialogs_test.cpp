// The signal-file dialogs: the partial-load dialog and the file preview.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "app/core/helpers.h"
#include "app/model/modelsinks.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "components/include/bufcore_core.h"
#include "platform/com/com.h"
#include "platform/com/object.h"
#include "platform/ui/controls.h"
#include "tests/support/gui_test.h"

namespace {

namespace Id = QxPartialLoadIds;
namespace fs = std::filesystem;

// Adds nothing to the GUI fixture but the suite name. What the tests share are the helpers of this
// namespace, so each test builds its own dialogs, and those that need files make a folder of their
// own.
class SigDialogs : public qxtest::GuiTest {};

// Reads a number field back from a dialog. A field without a number answers -99999, a value no
// test here expects, so an empty field fails the comparison instead of passing as 0.
std::int64_t field(QWidget& d, int id) { return qx::ui::itemInt(&d, id).value_or(-99999); }

// Types a selection into the four fields, runs Validate and reads the same fields back, because
// Validate corrects them in place. Its answer and the state of the OK button must agree.
TEST_F(SigDialogs, PartialLoadClampsTheSelection)
{
    // One selection as typed and as it must stand after Validate. The size is (end - start) *
    // records: "whole" is 1000 * 10 = 10000 and is refused with its fields unchanged, while "fits"
    // is 500 * 10 = 5000, and a size equal to the limit is accepted.
    struct Case {
        const char* name;
        std::int64_t start, end, first, records;
        std::int64_t wantStart, wantEnd, wantFirst, wantRecords;
        bool ok;
    } cases[] = {
        {"whole", -100, 900, 1, 10, -100, 900, 1, 10, false},    // 10000 samples > limit 5000
        {"fits", -100, 400, 1, 10, -100, 400, 1, 10, true},      // 5000
        {"end before start", 50, 20, 1, 1, 50, 51, 1, 1, true},  // end := start + 1
        {"start too early", -500, 10, 1, 1, -100, 10, 1, 1, true},
        {"start at end", 900, 900, 1, 1, 899, 900, 1, 1, true},
        {"first beyond last", 0, 10, 40, 5, 0, 10, 10, 1, true},  // the last record, one record
        {"no records", 0, 10, 2, 0, 0, 10, 2, 1, true},
    };
    for (const Case& c : cases) {
        // A file of 10 records, each from sample -100 to 900, with a limit of 5000 samples. A new
        // dialog for each case keeps the corrections of one case out of the next.
        QxPartialLoadDlg d(10, 100, 900, 5000);
        d.create();
        qx::ui::setItemInt(&d, Id::kStart, c.start);
        qx::ui::setItemInt(&d, Id::kEnd, c.end);
        qx::ui::setItemInt(&d, Id::kFirstRecord, c.first);
        qx::ui::setItemInt(&d, Id::kRecords, c.records);
        EXPECT_EQ(d.Validate(), c.ok) << c.name;
        EXPECT_EQ(field(d, Id::kStart), c.wantStart) << c.name;
        EXPECT_EQ(field(d, Id::kEnd), c.wantEnd) << c.name;
        EXPECT_EQ(field(d, Id::kFirstRecord), c.wantFirst) << c.name;
        EXPECT_EQ(field(d, Id::kRecords), c.wantRecords) << c.name;
        EXPECT_EQ(qx::ui::item(&d, qx::IDOK)->isEnabled(), c.ok) << c.name;
        const auto s = d.GetSelection();
        // The selection counts samples before zero as positive, so the sign flips: a start of -100
        // gives 100, and a start of 50, which lies after zero, gives -50.
        EXPECT_EQ(s.pre, -c.wantStart) << c.name;
        EXPECT_EQ(s.post, c.wantEnd) << c.name;
        d.close();
    }
}

TEST_F(SigDialogs, PartialLoadOpensWithTheFileValuesAndSpins)
{
    // The limit of 1 << 20 = 1048576 samples reads "1 M Samples", so M stands for 1024 * 1024
    // here. The selected size is 900 - (-100) = 1000 samples times one record.
    QxPartialLoadDlg d(1, 100, 900, 1 << 20);
    ASSERT_TRUE(d.create());
    EXPECT_EQ(field(d, Id::kFileStart), -100);
    EXPECT_EQ(field(d, Id::kFileEnd), 900);
    EXPECT_EQ(field(d, Id::kStart), -100);
    EXPECT_EQ(qx::ui::itemText(&d, Id::kMaximumSize), "1 M Samples");
    EXPECT_EQ(qx::ui::itemText(&d, Id::kSelectedSize), "1000 Samples");
    // A single record: the record fields are disabled.
    EXPECT_FALSE(qx::ui::item(&d, Id::kFirstRecord)->isEnabled());
    EXPECT_FALSE(qx::ui::item(&d, Id::kRecordsSpin)->isEnabled());
    // The up arrow reports a negative step, which increases the field.
    qxtest::clickSpin(&d, Id::kStartSpin, true);
    EXPECT_EQ(field(d, Id::kStart), -99);
    qxtest::clickSpin(&d, Id::kEndSpin, true);
    EXPECT_EQ(field(d, Id::kEnd), 900);  // clamped to the file
    d.close();
}

// Saves a signal file with a known content through the buffer's COM object. The ASSERT macros
// return from this helper alone, so after a failure here the calling test still runs on.
void WriteSignal(const fs::path& file, int size, int records)
{
    qx::ComPtr<ITarnBuffer> b;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    // Samples are 32 bits wide in memory, which the int32 pointer below relies on. The saved file
    // holds the 12-bit samples in two bytes each, as the preview and file size checks expect.
    b->put_Type(32);
    b->put_SampleBits(12);
    b->put_Resolution(2048);
    b->put_Min(-1);
    b->put_Max(1);
    ASSERT_EQ(b->put_Size(size), S_OK);
    ASSERT_EQ(b->put_Records(records), S_OK);
    b->put_Start(0);
    b->put_Finish(size * 1e-6);
    b->put_Comment(qx::Bstr::fromUtf8("the comment").get());
    // The data address comes back as an integer. It is fetched after size and records are set,
    // because the loop below writes size * records values through it.
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    auto* data = reinterpret_cast<std::int32_t*>(base);
    // A sawtooth from -100 to 99 that repeats every 200 samples. The index runs on through the
    // records, so for sizes that are no multiple of 200 a record does not start at -100.
    for (int i = 0; i < size * records; ++i)
        data[i] = (i % 200) - 100;
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(file.string()).get()), S_OK);
}

TEST_F(SigDialogs, PreviewDrawsAndDescribesTheFile)
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder, which is deleted at the end.
    const fs::path dir = fs::temp_directory_path() / ("qx_sigdialogs_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteSignal(dir / "small.sig", 1000, 2);
    QxPreview preview;
    preview.resize(200, 100);
    QImage image(200, 100, QImage::Format_RGB32);
    // The white ground makes the later checks meaningful: a black or yellow pixel can then only
    // come from the preview.
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image's pixels are read below.
        QPainter p(&image);
        preview.SetFile((dir / "small.sig").string());
        EXPECT_TRUE(preview.DrawPreview(&p, QRect(0, 0, 200, 100)));
    }
    EXPECT_FALSE(preview.ShowedTooLarge());
    EXPECT_EQ(preview.GetSamplesText(), "Number of Samples:\t\t1000");
    EXPECT_EQ(preview.GetRecordsText(), "Number of Records:\t\t2");
    EXPECT_EQ(preview.GetFormatText(), "Sample Format:\t\t\t12 bit");
    EXPECT_EQ(preview.GetBytesText(), "Bytes per Sample:\t\t2");
    EXPECT_EQ(preview.GetComment(), "the comment");
    EXPECT_EQ(image.pixel(100, 3), QColor(Qt::black).rgb());  // the drawing area is black
    bool yellow = false;
    // Searches the whole image and stops at the first hit, so the check depends on the colour
    // being drawn and not on where the curve lies.
    for (int x = 0; x < 200 && !yellow; ++x)
        for (int y = 0; y < 100 && !yellow; ++y)
            yellow = image.pixel(x, y) == QColor(255, 255, 0).rgb();
    EXPECT_TRUE(yellow);

    // Hostile names: a pattern, a folder, a missing file, not a signal file.
    std::ofstream(dir / "junk.sig") << "not a signal file";
    // The preview still holds the values of small.sig here. Each of these names must make
    // DrawPreview fail and also clear the old count, leaving the bare label without "1000".
    for (const fs::path& bad : {dir / "*.sig", dir, dir / "missing.sig", dir / "junk.sig"}) {
        preview.SetFile(bad.string());
        EXPECT_FALSE(preview.DrawPreview(nullptr, QRect(0, 0, 10, 10))) << bad;
        EXPECT_EQ(preview.GetSamplesText(), "Number of Samples:\t\t") << bad;
    }
    fs::remove_all(dir);
}

TEST_F(SigDialogs, PreviewOfALargeFileShowsTheHeaderOnly)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_sigdialogs_big_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Exactly 64 MB is previewed fully; one byte more shows the header.
    const int size = int((QxPreview::kMaxPreviewBytes - 512) / 2);
    // The size comes from a 512-byte header and two bytes per sample: (67108864 - 512) / 2 =
    // 33554176 samples. The assertion after it proves that sum, since the limit check below means
    // nothing if the file misses 64 MB by a byte.
    WriteSignal(dir / "big.sig", size, 1);
    ASSERT_EQ(fs::file_size(dir / "big.sig"), QxPreview::kMaxPreviewBytes);
    QxPreview preview;
    preview.SetFile((dir / "big.sig").string());
    // Without a painter nothing can be drawn, but the file is still read and the answer is still
    // true, so the size decision can be tested alone.
    EXPECT_TRUE(preview.DrawPreview(nullptr, QRect(0, 0, 10, 10)));
    EXPECT_FALSE(preview.ShowedTooLarge());
    {
        // Appending adds one byte behind the samples. The block closes the stream, so the file has
        // its new size on disk before the next draw.
        std::ofstream grow(dir / "big.sig", std::ios::app | std::ios::binary);
        grow.put('\0');
    }
    QImage image(300, 100, QImage::Format_RGB32);
    QPainter p(&image);
    // SetFile is not called again: the draw must look at the file anew, as the earlier result for
    // the same path was "not too large".
    EXPECT_TRUE(preview.DrawPreview(&p, QRect(0, 0, 300, 100)));
    EXPECT_TRUE(preview.ShowedTooLarge());
    // The count comes from the header, so the appended byte does not change it.
    EXPECT_EQ(preview.GetSamplesText(), "Number of Samples:\t\t" + std::to_string(size));
    p.end();
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// The save dialog over two fake channels: 1001 a decimated card channel
// with 3 records, 1002 a plain channel.

namespace S = QxSaveSignalIds;

// Stands in for the system behind the save dialog. The dialog identifies a channel by the number
// stored as item data, with -1 for "All", and passes that number to the other callbacks. Any
// number but 1001 counts as one record and not decimated.
QxSaveDialogModel FakeModel(bool zoom = false, bool master = true)
{
    QxSaveDialogModel m;
    m.fillChannels = [](IQxComboSink& combo, bool addAll) {
        // The dialog calls this again whenever the list must gain or lose "All". Without the reset
        // the entries would pile up, and the counts of 2 and 3 checked below would be wrong.
        combo.ResetContent();
        combo.SetItemData(combo.AddString("CH1"), 1001);
        combo.SetItemData(combo.AddString("CH2"), 1002);
        if (addAll)
            combo.SetItemData(combo.AddString("All"), -1);
        // A refill puts the selection back on CH1, whatever was chosen before.
        combo.SetCurSel(0);
    };
    m.recordCount = [](std::intptr_t c) { return c == 1001 ? 3 : 1; };
    m.isDecimatedCardChannel = [](std::intptr_t c) { return c == 1001; };
    m.bufferComment = [](std::intptr_t c) { return "comment of " + std::to_string(c); };
    m.hasMasterCard = master;
    m.zoomDisplayActive = zoom;
    return m;
}

// The order matters: the dialog counts file types from 1 in this list, so 1 is text, 2 the signal
// file and 3 the waveform parameters.
const QStringList kFilters = {"ASCII file (*.asc)", "Quillscan signal file (*.sig)", "Waveform parameters (*.wfp)"};

// Asks for the control's own hidden flag rather than whether it is on screen, so the answer does
// not depend on the dialog window being shown.
bool shown(QWidget& d, int id) { return !qx::ui::item(&d, id)->isHidden(); }
bool enabled(QWidget& d, int id) { return qx::ui::item(&d, id)->isEnabled(); }

TEST_F(SigDialogs, SaveDialogFollowsChannelAndType)
{
    QxSaveSignalDlg d(FakeModel(), "Save Channel to File", kFilters, 2, QDir::tempPath(), "*.sig");
    ASSERT_TRUE(d.create());
    // A decimated card channel with records.
    EXPECT_EQ(d.GetChannel(), 1001);
    EXPECT_EQ(qx::ui::itemText(&d, S::kComment), "comment of 1001");
    EXPECT_TRUE(shown(d, S::kSplitRecords));
    EXPECT_TRUE(shown(d, S::kUndecimated));
    EXPECT_EQ(qx::ui::itemCheck(&d, S::kUndecimated), 1);
    EXPECT_TRUE(d.GetUndecimated());
    // The undecimated save starts checked for this channel, and as long as it is on, saving the
    // visible part is blocked.
    EXPECT_FALSE(enabled(d, S::kVisibleOnly));
    EXPECT_EQ(qx::ui::itemText(&d, S::kParameterFile), "Save wfp file");
    EXPECT_FALSE(shown(d, S::kTimeColumn));

    // "All": the comment is empty and editable, no split per record, no
    // undecimated save.
    qxtest::select(&d, S::kChannel, 2);
    EXPECT_EQ(d.GetChannel(), -1);
    EXPECT_TRUE(enabled(d, S::kComment));
    // The fake would answer "comment of -1" for this entry, so an empty field shows that no such
    // text reaches the user.
    EXPECT_EQ(qx::ui::itemText(&d, S::kComment), "");
    EXPECT_FALSE(shown(d, S::kSplitRecords));
    EXPECT_FALSE(shown(d, S::kUndecimated));
    EXPECT_FALSE(d.GetUndecimated());
    EXPECT_TRUE(enabled(d, S::kVisibleOnly));

    // Waveform parameters: "Save sig file" checked, both options on.
    d.OnTypeChange(3);
    // One check box serves both types and offers the other file: for a signal file it adds the wfp
    // file, for waveform parameters the sig file.
    EXPECT_EQ(qx::ui::itemText(&d, S::kParameterFile), "Save sig file");
    EXPECT_EQ(qx::ui::itemCheck(&d, S::kParameterFile), 1);
    EXPECT_TRUE(d.GetParameterFile());
    // This answer is true with the box checked and also after it is unchecked below, so it cannot
    // tell the two cases apart. The seam test at the end separates them by the header flag of the
    // result.
    EXPECT_TRUE(d.GetParameterFileOnly());
    qxtest::click(&d, S::kParameterFile);  // unchecked: the parameter file alone
    EXPECT_TRUE(d.GetParameterFileOnly());

    // Text: time column and format shown, comment "None" and disabled.
    d.OnTypeChange(1);
    EXPECT_TRUE(shown(d, S::kTimeColumn));
    EXPECT_TRUE(shown(d, S::kDataFormat));
    EXPECT_FALSE(shown(d, S::kParameterFile));
    EXPECT_FALSE(enabled(d, S::kComment));
    EXPECT_EQ(qx::ui::itemText(&d, S::kComment), "None");
    EXPECT_FALSE(enabled(d, S::kSplit));
    qxtest::select(&d, S::kDataFormat, 3);
    EXPECT_EQ(d.GetDataFormat(), 3);
    d.close();
}

// Walks through the pairs of options that block each other: visible part against split per record,
// then undecimated against visible part. Each time, clearing one must enable the other again.
TEST_F(SigDialogs, SaveDialogCheckBoxesExcludeEachOther)
{
    QxSaveSignalDlg d(FakeModel(), "Save", kFilters, 2, QDir::tempPath(), "*.sig");
    ASSERT_TRUE(d.create());
    qxtest::select(&d, S::kChannel, 1);  // CH2: no undecimated save
    EXPECT_FALSE(d.GetUndecimated());
    qxtest::click(&d, S::kVisibleOnly);
    EXPECT_TRUE(d.GetVisibleOnly());
    EXPECT_FALSE(enabled(d, S::kSplitRecords));
    qxtest::click(&d, S::kVisibleOnly);
    EXPECT_FALSE(d.GetVisibleOnly());
    EXPECT_TRUE(enabled(d, S::kSplitRecords));

    qxtest::select(&d, S::kChannel, 0);  // CH1 again: split per record refills without "All"
    // Returning to CH1 has switched the undecimated save on again, so this click switches it off.
    // That must come first, because the visible-only box is blocked until then.
    qxtest::click(&d, S::kUndecimated);  // off
    EXPECT_FALSE(d.GetUndecimated());
    EXPECT_TRUE(enabled(d, S::kVisibleOnly));
    qxtest::click(&d, S::kSplitRecords);
    EXPECT_TRUE(d.GetSplitRecords());
    EXPECT_FALSE(enabled(d, S::kVisibleOnly));
    // Split per record cannot be combined with "All", so checking it refills the list with CH1 and
    // CH2. Unchecking it below brings the third entry back.
    EXPECT_EQ(qx::ui::item<QComboBox>(&d, S::kChannel)->count(), 2);
    EXPECT_EQ(d.GetChannel(), 1001);
    qxtest::click(&d, S::kSplitRecords);
    EXPECT_EQ(qx::ui::item<QComboBox>(&d, S::kChannel)->count(), 3);

    // A comment of 256 characters or more keeps its first 255.
    qx::ui::setItemText(&d, S::kComment, QString(300, QLatin1Char('c')));
    EXPECT_EQ(d.GetComment().size(), 255u);
    d.close();
}

TEST_F(SigDialogs, SaveDialogForbidsUndecimatedUnderZoomAndHidesSplitWithoutCard)
{
    // Channel 1001 is decimated and would offer the undecimated save, as the tests above show, so
    // here it is the active zoom that hides it. The missing master card hides the split button and
    // its label.
    QxSaveSignalDlg d(FakeModel(true, false), "Save", kFilters, 2, QDir::tempPath(), "*.sig");
    ASSERT_TRUE(d.create());
    EXPECT_FALSE(shown(d, S::kUndecimated));
    EXPECT_FALSE(d.GetUndecimated());
    EXPECT_FALSE(shown(d, S::kSplit));
    EXPECT_FALSE(shown(d, S::kSplitLabel));
    d.close();
}

TEST_F(SigDialogs, SaveDialogAnswersThePathOrCancelsForSplit)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_sigsavedlg_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        QxSaveSignalDlg d(FakeModel(), "Save", kFilters, 2, QString::fromStdString(dir.string()), "*.sig");
        ASSERT_TRUE(d.create());
        d.fileDialog()->selectFile(QString::fromStdString((dir / "out.sig").string()));
        // QFileDialog declares accept as protected, while in QDialog it is public. The call
        // through the base pointer compiles and, being virtual, still runs the file dialog's own
        // version.
        static_cast<QDialog*>(d.fileDialog())->accept();
        EXPECT_EQ(d.result(), qx::IDOK);
        EXPECT_EQ(d.GetPathName().toStdString(), (dir / "out.sig").string());
        EXPECT_EQ(d.GetComment(), "comment of 1001");
    }
    {
        QxSaveSignalDlg d(FakeModel(), "Save", kFilters, 2, QString::fromStdString(dir.string()), "*.sig");
        ASSERT_TRUE(d.create());
        // The split button ends this dialog as cancelled, so the caller does not go on to write an
        // ordinary file.
        qxtest::click(&d, S::kSplit);
        EXPECT_EQ(d.result(), qx::IDCANCEL);
    }
    fs::remove_all(dir);
}

// The file-name field starts with the pattern, never with the name of a
// start folder that is missing (the dialog starts in its nearest parent);
// accepting the pattern chooses no file, a typed name does.
TEST_F(SigDialogs, FileNameFieldHoldsThePatternNeverAMissingFolder)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_sigfield_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteSignal(dir / "one.sig", 100, 1);
    // This folder is never created. Its nearest existing parent is dir, where both dialogs must
    // start.
    const QString missing = QString::fromStdString((dir / "Signal Files").string());
    // Finds the name field by the object name Qt gives it inside its own file dialog. It answers
    // null if there is no such field, hence the check before the first use. Inside this test the
    // lambda hides the number helper of the same name.
    const auto field = [](QFileDialog* files) { return files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); };
    {
        QxSigOpenDialog d("Load channel", "Quillscan signal file (*.sig)", missing);
        d.SetFileName("*.sig");
        ASSERT_TRUE(d.create());
        ASSERT_NE(field(d.fileDialog()), nullptr);
        EXPECT_EQ(field(d.fileDialog())->text(), "*.sig");
        EXPECT_EQ(d.fileDialog()->directory().absolutePath().toStdString(), dir.string());
        static_cast<QDialog*>(d.fileDialog())->accept();  // no box, no file
        // The result is still 0 because the dialog has not ended, so the same dialog can take a
        // typed name next.
        EXPECT_EQ(d.result(), 0);
        EXPECT_TRUE(d.GetPathNames().isEmpty());
        // A bare name is looked up in the dialog's current folder, so the answer below is the full
        // path.
        field(d.fileDialog())->setText("one.sig");
        static_cast<QDialog*>(d.fileDialog())->accept();
        EXPECT_EQ(d.result(), qx::IDOK);
        ASSERT_EQ(d.GetPathNames().size(), 1);
        EXPECT_EQ(d.GetPathNames().front().toStdString(), (dir / "one.sig").string());
    }
    {
        QxSaveSignalDlg d(FakeModel(), "Save", kFilters, 2, missing, "*.sig");
        ASSERT_TRUE(d.create());
        EXPECT_EQ(field(d.fileDialog())->text(), "*.sig");
        EXPECT_EQ(d.fileDialog()->directory().absolutePath().toStdString(), dir.string());
        static_cast<QDialog*>(d.fileDialog())->accept();  // never a file named "*.sig"
        EXPECT_EQ(d.result(), 0);
        EXPECT_TRUE(d.GetPathName().isEmpty());
        d.close();
    }
    fs::remove_all(dir);
}

TEST_F(SigDialogs, OpenDialogPreviewsTheSelectedFile)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_sigopen_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteSignal(dir / "one.sig", 500, 1);
    QxSigOpenDialog d("Load channel", "Quillscan signal file (*.sig)", QString::fromStdString(dir.string()));
    ASSERT_TRUE(d.create());
    EXPECT_EQ(qx::ui::itemCheck(&d, QxSigOpenIds::kShowPreview), 1);
    // Calls the handler directly with a full path, which tests the preview without selecting
    // anything in the file list.
    d.OnFileChanged(QString::fromStdString((dir / "one.sig").string()));
    EXPECT_EQ(qx::ui::itemText(&d, QxSigOpenIds::kDepth), "Number of Samples:\t\t500");
    EXPECT_EQ(qx::ui::itemText(&d, QxSigOpenIds::kComment), "the comment");
    qxtest::click(&d, QxSigOpenIds::kShowPreview);  // off: no values
    EXPECT_EQ(qx::ui::itemText(&d, QxSigOpenIds::kDepth), "Number of Samples:\t\t");
    // The preview has to be on again here. With it off the labels are empty anyway, and the next
    // check would not show that an empty name clears them.
    qxtest::click(&d, QxSigOpenIds::kShowPreview);
    d.OnFileChanged({});  // a folder change
    EXPECT_EQ(qx::ui::itemText(&d, QxSigOpenIds::kRecords), "Number of Records:\t\t");
    d.fileDialog()->selectFile(QString::fromStdString((dir / "one.sig").string()));
    static_cast<QDialog*>(d.fileDialog())->accept();
    EXPECT_EQ(d.result(), qx::IDOK);
    ASSERT_EQ(d.GetPathNames().size(), 1);
    EXPECT_EQ(d.GetPathNames().front().toStdString(), (dir / "one.sig").string());
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// The dialogs behind the core's seam.

TEST_F(SigDialogs, SeamRunsTheDialogsAndAnswersTheirChoices)
{
    const fs::path dir = fs::temp_directory_path() / ("qx_sigseam_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    WriteSignal(dir / "a.sig", 100, 1);
    QxSignalFileDialogs dialogs;

    // Open: the folder and the names.
    qxtest::expectModal([&](QDialog& d) {
        // The handler is registered before the call that opens the dialog, because that call
        // returns only once the dialog has ended. The reference cast throws if a dialog of another
        // type appears.
        auto& open = dynamic_cast<QxSigOpenDialog&>(d);
        open.fileDialog()->selectFile(QString::fromStdString((dir / "a.sig").string()));
        static_cast<QDialog*>(open.fileDialog())->accept();
    });
    const auto opened =
        dialogs.OpenSignalFiles({"Load channel", "Quillscan signal file (*.sig)", "*.sig", dir.string()});
    ASSERT_TRUE(opened);
    // The chosen path comes back in two parts, the folder and the bare file names.
    EXPECT_EQ(opened->folder, dir.string());
    EXPECT_EQ(opened->names, std::vector<std::string>{"a.sig"});

    // Save: waveform parameters with the signal file ("Save sig file" is
    // checked as the type is chosen), no channel list without a system.
    QxSigSaveRequest rq;
    rq.title = "Save Channel to File";
    rq.filters = {{"ASCII file (*.asc)", "*.asc"},
                  {"Quillscan signal file (*.sig)", "*.sig"},
                  {"Waveform parameters (*.wfp)", "*.wfp"}};
    rq.filterIndex = kQxSaveParameters;
    rq.folder = dir.string();
    qxtest::expectModal([&](QDialog& d) {
        auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
        EXPECT_FALSE(qx::ui::item(&save, S::kSplit)->isVisibleTo(&save));  // no master card
        save.fileDialog()->selectFile(QString::fromStdString((dir / "p.wfp").string()));
        static_cast<QDialog*>(save.fileDialog())->accept();
    });
    const auto saved = dialogs.SaveSignalFile(rq);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->fileType, kQxSaveParameters);
    EXPECT_EQ(saved->target, QxSaveTarget::None);
    EXPECT_FALSE(saved->header);  // not the parameter file alone
    EXPECT_FALSE(saved->parameterFile);
    // "Save sig file" unchecked: the parameter file alone.
    qxtest::expectModal([&](QDialog& d) {
        auto& save = dynamic_cast<QxSaveSignalDlg&>(d);
        qxtest::click(&save, S::kParameterFile);
        save.fileDialog()->selectFile(QString::fromStdString((dir / "p.wfp").string()));
        static_cast<QDialog*>(save.fileDialog())->accept();
    });
    // The same request is used again, so the unchecked box alone accounts for the header flag
    // being true here and false above.
    const auto alone = dialogs.SaveSignalFile(rq);
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->header);

    // Cancel answers nothing.
    qxtest::expectModal([](QDialog& d) { qxtest::endDialog(d, qx::IDCANCEL); });
    EXPECT_FALSE(dialogs.SaveSignalFile(rq));

    // Partial load: a quarter of the deep-memory buffer, in samples.
    const std::uint64_t before = DeepMemoryBufferBytes();
    // 16000 bytes give a limit of 16000 / 4 = 4000 samples. The setting is shared by the whole
    // process, so its old value was saved first.
    SetDeepMemoryBufferBytes(4000 * 4);
    qxtest::expectModal([](QDialog& d) {
        EXPECT_FALSE(qx::ui::item(&d, qx::IDOK)->isEnabled());  // 10 x 1000 samples > 4000
        // Four records of 200 + 800 samples make exactly 4000, which the limit still admits.
        // Validate then enables OK, which the click below needs.
        qx::ui::setItemInt(&d, Id::kRecords, 4);
        static_cast<QxPartialLoadDlg&>(d).Validate();
        qxtest::click(&d, qx::IDOK);
    });
    // The record and sample counts come from these arguments and not from a.sig, which holds a
    // single record of 100 samples.
    const auto part = dialogs.PartialLoad((dir / "a.sig").string(), 10, 200, 800);
    // Restored before the assertion, which would leave the test on failure and pass the small
    // buffer on to later tests.
    SetDeepMemoryBufferBytes(before);
    ASSERT_TRUE(part);
    // Records count from 1. The first record was left as the dialog opened it, and only the number
    // of records was changed.
    EXPECT_EQ(part->firstRecord, 1);
    EXPECT_EQ(part->recordCount, 4);
    EXPECT_EQ(part->preSamples, 200);
    EXPECT_EQ(part->postSamples, 800);
    fs::remove_all(dir);
}

}  // namespace
