// The parameter-file viewer: listing, record arrows, the text export and
// files from outside, driven through its controls by id.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <fstream>
#include <iterator>

#include "components/wfpfile/wfpfile.h"
#include "platform/file/atomicfile.h"
#include "platform/ui/commonctrls.h"
#include "tests/support/gui_test.h"
#include "tests/support/test_home.h"
#include "viewer/metrobrowsedlg.h"
#include "viewer/resource.h"
#include "viewer/wfpreport.h"

using namespace metrobrowse;
namespace fs = std::filesystem;

namespace {

// Copies the n raw bytes of the value to the front of the entry's value field. n has to match the
// kind, here 4 or 8, and must not exceed that field.
wfp::Entry entry(const char* name, const char* unit, std::uint32_t kind, const void* value, std::size_t n)
{
    wfp::Entry e;
    e.kind = kind;
    e.name = name;
    e.unit = unit;
    std::memcpy(e.value.data(), value, n);
    return e;
}

// Three records of two measurements of four parameters, one of each kind;
// record 2, measurement 1 holds an entry of a kind no reader knows.
fs::path writeFixture(const fs::path& path)
{
    wfp::Header h;
    h.name = "Ch 1";
    h.records = 3;
    h.valuesPerRecord = 2;
    h.parameters = 4;
    std::vector<wfp::Entry> es;
    for (std::uint32_t r = 1; r <= 3; ++r) {
        for (std::uint32_t m = 0; m < 2; ++m) {
            // Lies above the largest signed 32-bit number, so a reader that took the count as
            // signed would show it wrongly. Record 2, measurement 1 gives 4000000021.
            const std::uint32_t count = 4000000000u + r * 10 + m;
            // Record 2, measurement 1 gives 1.25 * 2 + 1 = 3.5, which the listing shows as
            // "3.500".
            const float amp = 1.25f * static_cast<float>(r) + static_cast<float>(m);
            // The very last measurement holds the largest finite double, to make the longest cell
            // text; the others stay small, such as 0.25 * 2 + 1 = 1.5.
            const double period = r == 3 && m == 1 ? 1.7976931348623157e308 : 0.25 * r + m;
            const std::int32_t cycles = -static_cast<std::int32_t>(r * 10 + m);
            es.push_back(entry("Count", "", wfp::kKindUInt32, &count, 4));
            // 0xB5 is the micro sign in Windows-1252. The hex escape ends before the V, which is
            // no hex digit.
            es.push_back(entry("Amplitude", "\xB5V", wfp::kKindFloat, &amp, 4));
            es.push_back(entry("Period", "S", wfp::kKindDouble, &period, 8));
            es.push_back(entry("NumCycles", "", wfp::kKindInt32, &cycles, 4));
            // The entry pushed last is NumCycles, so that is the cell which must read "Unknown".
            if (r == 2 && m == 1)
                es.back().kind = 7;
        }
    }
    EXPECT_TRUE(wfp::writeFile(path, h, es));
    return path;
}

// Returns the bytes unchanged, so carriage returns can be compared. A file that cannot be opened
// gives an empty string.
std::string fileText(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Goes around the wfp writer, so a test can store files that are cut short or contradict their own
// header.
void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Encodes a well-formed header with whatever counts the test asks for, and no entries after it.
// The counts can thus promise far more than the file holds.
std::vector<std::uint8_t> headerBytes(std::uint32_t records, std::uint32_t values, std::uint32_t params)
{
    wfp::Header h;
    h.name = "hostile";
    h.records = records;
    h.valuesPerRecord = values;
    h.parameters = params;
    std::vector<std::uint8_t> b(wfp::kHeaderSize);
    wfp::encodeHeader(h, std::span<std::uint8_t, wfp::kHeaderSize>(b.data(), wfp::kHeaderSize));
    return b;
}

QString text(const QWidget* root, int id) { return qx::ui::itemText(root, id); }

class Viewer : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // main() does not run in these tests, so the string table is registered here. Without it
        // the dialog finds no About text and creates no About action.
        registerViewerStrings();
        dir = qxtest::freshDir("viewer");
    }
    // Builds and shows the dialog and lets its first paint run.
    std::unique_ptr<MetroBrowseDlg> open(const QString& commandLine)
    {
        // The first load happens inside this helper, so a test must queue its expected message
        // boxes and file choices before it calls open().
        auto dlg = std::make_unique<MetroBrowseDlg>(commandLine);
        EXPECT_TRUE(dlg->create());
        dlg->repaint();
        // The limit of 100 rounds turns a window that does not paint into a failed check below
        // instead of an endless wait.
        for (int i = 0; i < 100 && dlg->firstPaintPending(); ++i)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();  // the load queued by the paint
        EXPECT_FALSE(dlg->firstPaintPending());
        return dlg;
    }
    qx::ui::ListView* list(const QWidget* dlg) { return qx::ui::item<qx::ui::ListView>(dlg, IDC_LIST); }
    // A row that does not exist gives an empty list, so a comparison fails instead of reading
    // through a null item.
    QStringList row(const QWidget* dlg, int r)
    {
        QStringList out;
        const QTreeWidgetItem* it = list(dlg)->topLevelItem(r);
        for (int c = 0; it && c < list(dlg)->columnCount(); ++c)
            out << it->text(c);
        return out;
    }
    fs::path dir;
};

TEST_F(Viewer, ListsTheFileOfTheCommandLineAndExportsItAsText)
{
    const fs::path file = writeFixture(dir / "trace.wfp");
    // The quotes stand for a command line with a quoted path; the dialog must show the path
    // without them.
    auto dlg = open(QStringLiteral("\"%1\"").arg(QString::fromStdString(file.string())));
    EXPECT_EQ(dlg->windowTitle(), "WFP file Viewer");
    EXPECT_EQ(text(dlg.get(), IDC_FILENAME), QString::fromStdString(file.string()));
    EXPECT_EQ(text(dlg.get(), IDC_FILENAME_LABEL), "File name:");
    EXPECT_EQ(text(dlg.get(), IDC_TOTAL), "3");
    EXPECT_EQ(text(dlg.get(), IDC_START), "1");
    EXPECT_EQ(text(dlg.get(), IDC_LAST), "3");
    EXPECT_TRUE(qxtest::control(dlg.get(), IDC_SAVE_TEXT)->isEnabled());

    auto* l = list(dlg.get());
    // Row number and record number come first, then the four parameters. It is an assertion
    // because the checks below index the columns.
    ASSERT_EQ(l->columnCount(), 6);
    const QStringList titles{"", "Record", "Count", "Amplitude", "Period", "NumCycles"};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(l->headerItem()->text(c), titles[c]);
    // The first two columns start at 20 and 50 and are widened just for larger texts, so these
    // checks also say that the numbers of this small fixture fit.
    EXPECT_EQ(l->header()->sectionSize(0), 20);
    EXPECT_EQ(l->header()->sectionSize(1), 50);
    EXPECT_EQ(l->header()->sectionSize(5), 120);
    ASSERT_EQ(l->topLevelItemCount(), 6);
    // The cell holds the value, a space and the unit, which is why a parameter without a unit ends
    // in a space. The Windows-1252 micro sign has become Unicode here.
    EXPECT_EQ(row(dlg.get(), 0), (QStringList{"1", "1", "4000000010 ", "1.250 \u00B5V", "0.250 S", "-10 "}));
    // Two measurements per record put record 2, measurement 1 at index (2 - 1) * 2 + 1 = 3, shown
    // as row 4.
    EXPECT_EQ(row(dlg.get(), 3), (QStringList{"4", "2", "4000000021 ", "3.500 \u00B5V", "1.500 S", "Unknown "}));

    qxtest::messages().expect(qx::IDOK, "Saved in " + QString::fromStdString((dir / "trace.txt").string()));
    qxtest::click(dlg.get(), IDC_SAVE_TEXT);
    const std::string E(77, '=');
    const std::string out = (dir / "trace.txt").string();
    // The largest finite double in fixed notation: 309 digits before the point and three after it.
    // It checks that the export does not cut a long number.
    const std::string max =
        "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955863276687817154045895"
        "35143824642343213268894641827684675467035375169860499105765512820762454900903893289440758685084551339423045832"
        "36903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.000";
    // The export keeps the file's own 0xB5 byte instead of UTF-8 and ends its lines with CR LF.
    // Its lines start with the record number and have no row number, unlike the listing.
    const std::string golden =
        E + "\r\n\t" + out + "\r\n\tis ASCII representation of data from\r\n\t" + file.string() + "\r\n" + E + "\r\n" +
        "Source: Ch 1\tRecords: 3\tParameters: 4\tMeasurements per record:  2\r\n" + E + "\r\n" +
        "Record#\tCount\tAmplitude\tPeriod\tNumCycles" + "\r\n1\t4000000010 \t1.250 \xB5V\t0.250 S\t-10 " +
        "\r\n1\t4000000011 \t2.250 \xB5V\t1.250 S\t-11 " + "\r\n2\t4000000020 \t2.500 \xB5V\t0.500 S\t-20 " +
        "\r\n2\t4000000021 \t3.500 \xB5V\t1.500 S\tUnknown " + "\r\n3\t4000000030 \t3.750 \xB5V\t0.750 S\t-30 " +
        "\r\n3\t4000000031 \t4.750 \xB5V\t" + max + " S\t-31 " + "\r\n" + E + "\r\n";
    EXPECT_EQ(fileText(dir / "trace.txt"), golden);
}

TEST_F(Viewer, WithoutAFileTheFirstPaintAsksForOne)
{
    const fs::path file = writeFixture(dir / "chosen.wfp");
    // Queued before open(), because the first paint already asks for the file.
    qxtest::dialogs().expectOpen({QString::fromStdString(file.string())});
    auto dlg = open(QStringLiteral("x"));  // one character: no file
    EXPECT_TRUE(dlg->commandLineFile().isEmpty());
    EXPECT_EQ(text(dlg.get(), IDC_FILENAME_LABEL), "Select WFP file to view parameters:");
    ASSERT_EQ(qxtest::dialogs().fileRequests().size(), 1u);
    const auto& req = qxtest::dialogs().fileRequests().front();
    EXPECT_EQ(req.defaultExtension, "wfp");
    EXPECT_EQ(req.filter, "WaveFormParameter Files (*.wfp)");
    EXPECT_EQ(text(dlg.get(), IDC_TOTAL), "3");
    EXPECT_EQ(list(dlg.get())->topLevelItemCount(), 6);

    // The record arrows: start within 1..last, last within start..total.
    qx::ui::setItemText(dlg.get(), IDC_START, "2");
    qx::ui::setItemText(dlg.get(), IDC_LAST, "2");
    // Start and last are both 2, so one step up would give 3 and is held at last, 2.
    qxtest::clickSpin(dlg.get(), IDC_START_SPIN, true);
    EXPECT_EQ(text(dlg.get(), IDC_START), "2");
    // From 2 the first step gives 3, and the second is held at the file's 3 records.
    qxtest::clickSpin(dlg.get(), IDC_LAST_SPIN, true);
    qxtest::clickSpin(dlg.get(), IDC_LAST_SPIN, true);
    EXPECT_EQ(text(dlg.get(), IDC_LAST), "3");
    // From 2 the first step gives 1, and the second would give 0 and is held at 1.
    qxtest::clickSpin(dlg.get(), IDC_START_SPIN, false);
    qxtest::clickSpin(dlg.get(), IDC_START_SPIN, false);
    EXPECT_EQ(text(dlg.get(), IDC_START), "1");
    qx::ui::setItemText(dlg.get(), IDC_START, "2");
    qxtest::click(dlg.get(), IDC_REFRESH);
    // Records 2 to 3 with two measurements make 4 rows. The arrows above changed just the edits;
    // Refresh brings the new range into the list.
    ASSERT_EQ(list(dlg.get())->topLevelItemCount(), 4);
    // The row number starts again at 1 although the record number is 2.
    EXPECT_EQ(row(dlg.get(), 0).mid(0, 3), (QStringList{"1", "2", "4000000020 "}));

    // About from the window's menu; other system commands are not its own.
    qxtest::expectModal([](QDialog& about) {
        EXPECT_EQ(about.windowTitle(), "About Metrobrowse");
        EXPECT_EQ(qx::ui::itemText(&about, IDC_ABOUT_VERSION), "Metrobrowse Version 1.0");
        qxtest::click(&about, qx::IDOK);
    });
    ASSERT_NE(dlg->aboutAction(), nullptr);
    EXPECT_EQ(dlg->aboutAction()->text(), "&About Metrobrowse...");
    // The About box is modal, so trigger() returns after the handler set above has pressed OK.
    dlg->aboutAction()->trigger();
    EXPECT_FALSE(dlg->onSysCommand(32));
}

TEST_F(Viewer, ArrowsWithoutAFileDoNothing)
{
    // An empty answer stands for a cancelled file dialog, so no header gets loaded and the arrows
    // must leave the edits empty.
    qxtest::dialogs().expectOpen({});
    auto dlg = open(QString());
    qxtest::clickSpin(dlg.get(), IDC_START_SPIN, true);
    EXPECT_EQ(text(dlg.get(), IDC_START), "");
    EXPECT_FALSE(qxtest::control(dlg.get(), IDC_SAVE_TEXT)->isEnabled());
}

TEST_F(Viewer, FilesFromOutsideGiveClearMessagesAndAnEmptyList)
{
    const std::vector<std::uint8_t> shortFile(100, 0x41);
    // The header promises 2 records * 1 measurement * 2 parameters = 4 entries, but the file will
    // hold one whole entry of 56 bytes and 20 bytes of the second.
    auto cut = headerBytes(2, 1, 2);
    cut.resize(cut.size() + 56 + 20, 0);  // one entry and the start of the next
    const float f = 2.0f;
    // Entries start at offset 332. Within an entry the kind is at 0, the value at 8 and the name
    // at 16, so the second entry's kind is at 332 + 56. Bytes not set here stay zero from the
    // resize.
    cut[332] = wfp::kKindFloat;
    std::memcpy(&cut[332 + 8], &f, 4);
    std::memcpy(&cut[332 + 16], "Amp", 3);
    cut[332 + 56] = wfp::kKindInt32;
    // One file with the boxes and rows it must lead to. A file refused by the header check in
    // loadFile() gives one box. A file that passes it and fails in refresh() gives two, the
    // reader's and the dialog's own. The row count is records times measurements, so 5 * 2 = 10
    // even without parameters.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // empty: see `path`
        std::vector<const char*> boxes;
        int rows;
        QStringList firstRow;
    } cases[] = {
        {"short.wfp", shortFile, {"Failed to read number of bytes to match the size of WfpHeader"}, 0, {}},
        {"norecords.wfp", headerBytes(0, 1, 1), {"Incorrect records range !"}, 0, {}},
        // Entries stop early: the rest lists as unknown, without a unit.
        {"cut.wfp", cut, {}, 2, {"1", "1", "2.000 ", "0 "}},
        {"noparams.wfp", headerBytes(5, 2, 0), {}, 10, {"1", "1"}},
        // A header that announces more than anything can hold.
        {"huge.wfp",
         headerBytes(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),
         {"Too many values in the chosen records !", "Failed to load WFP from file !"},
         0,
         {}},
        {"wide.wfp", headerBytes(1, 1, 50000000), {"Too many", "Failed to load WFP from file !"}, 0, {}},
        {"missing.wfp", {}, {"Failed to create file: No such file or directory"}, 0, {}},
        {"", {}, {"Failed to create file:"}, 0, {}},  // the folder itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        // A case without bytes writes nothing, so its path is missing or names the folder.
        if (!c.bytes.empty())
            writeBytes(path, c.bytes);
        for (const char* box : c.boxes)
            qxtest::messages().expect(qx::IDOK, QString::fromUtf8(box));
        auto dlg = open(QString::fromStdString(path.string()));
        EXPECT_EQ(list(dlg.get())->topLevelItemCount(), c.rows);
        if (!c.firstRow.isEmpty()) {
            EXPECT_EQ(row(dlg.get(), 0), c.firstRow);
        }
        EXPECT_EQ(qxtest::control(dlg.get(), IDC_SAVE_TEXT)->isEnabled(), c.rows > 0);
        // Checked inside the loop, so that a failure is reported under the name of its own case.
        qxtest::verifyGuiServices();
    }
    // The cut entry keeps its kind: its missing value bytes read as zero,
    // the entry after it is unknown.
    qxtest::messages().expect(qx::IDOK, "Saved in");
    auto dlg = open(QString::fromStdString((dir / "cut.wfp").string()));
    // Both entries of record 2 lie past the end of the file, yet the row still appears because the
    // header announces it.
    EXPECT_EQ(row(dlg.get(), 1), (QStringList{"2", "2", "Unknown ", "Unknown "}));
    qxtest::click(dlg.get(), IDC_SAVE_TEXT);
    EXPECT_NE(fileText(dir / "cut.txt").find("\r\n2\tUnknown \tUnknown \r\n"), std::string::npos);
}

TEST_F(Viewer, RangesOutsideTheFileAreRefused)
{
    const fs::path file = writeFixture(dir / "t.wfp");
    auto dlg = open(QString::fromStdString(file.string()));
    // With start at 1, "0" ends before the start, "4" lies past the 3 records, and the long number
    // does not fit 32 bits and is read as the largest value that does.
    for (const char* last : {"0", "4", "99999999999"}) {
        qx::ui::setItemText(dlg.get(), IDC_LAST, last);
        qxtest::messages().expect(qx::IDOK, "Incorrect records range !");
        qxtest::messages().expect(qx::IDOK, "Failed to load WFP from file !");
        qxtest::click(dlg.get(), IDC_REFRESH);
        EXPECT_EQ(list(dlg.get())->topLevelItemCount(), 0) << last;
        // The columns go too, because refresh() empties the list before it reads the file.
        EXPECT_EQ(list(dlg.get())->columnCount(), 0);
        qxtest::messages().expect(qx::IDOK, "Incorrect records range !");
        qxtest::messages().expect(qx::IDOK, "Failed to save as text file !");
        // A failed refresh leaves the button enabled, so the export has to refuse the range
        // itself.
        qxtest::click(dlg.get(), IDC_SAVE_TEXT);
        qxtest::verifyGuiServices();
    }
    EXPECT_FALSE(fs::exists(dir / "t.txt"));
}

TEST_F(Viewer, AFailedExportLeavesThePreviousTextWhole)
{
    const fs::path file = writeFixture(dir / "t.wfp");
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the export runs.
        std::ofstream(dir / "t.txt") << "previous";
    }
    auto dlg = open(QString::fromStdString(file.string()));
    // Returning true makes the atomic write fail. The hook outlives this dialog, so it is taken
    // out again before the checks.
    qx::setAtomicWriteFailureHookForTests([](const fs::path&) { return true; });
    qxtest::messages().expect(qx::IDOK, "Failed to save as text file !");
    qxtest::click(dlg.get(), IDC_SAVE_TEXT);
    qx::setAtomicWriteFailureHookForTests(nullptr);
    EXPECT_EQ(fileText(dir / "t.txt"), "previous");
    // Just t.wfp and t.txt may remain; a third entry would be a leftover temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(ViewerNames, ExportAndCommandLineNames)
{
    // The ending is compared with its case, so ".WFP" is kept and ".txt" is added after it. With
    // two ".wfp" the first is not at the end, so the name is extended as well.
    const std::pair<const char*, const char*> exports[] = {
        {"/d/a.wfp", "/d/a.txt"},
        {"/d/a.WFP", "/d/a.WFP.txt"},
        {"/d/a.wfp.wfp", "/d/a.wfp.wfp.txt"},  // only the first ".wfp" counts
        {"/d/a", "/d/a.txt"},
    };
    for (const auto& [in, out] : exports)
        EXPECT_EQ(exportFileName(in), out) << in;
    EXPECT_EQ(commandLineFileName(""), "");
    // A lone quote holds no name, which leads to the file dialog just as an empty command line
    // does.
    EXPECT_EQ(commandLineFileName("\""), "");
    EXPECT_EQ(commandLineFileName("\"/d/my file.wfp\""), "/d/my file.wfp");
}

}  // namespace
