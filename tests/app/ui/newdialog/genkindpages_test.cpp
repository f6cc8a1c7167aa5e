// The Generator tab's kind pages and the equation parser's editors on
// "-demo -generator" (the real parser, its editors installed by the
// program): descriptions handed to a recording channel maker, grids driven
// through the editors, equation files saved and loaded.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <tuple>

#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/gencard.h"
#include "app/model/system.h"
#include "app/ui/bars/systemsbar.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/controls/flexgrid.h"
#include "app/ui/dialogs/eqeditdlg.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/newdialog/genkindpages.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/ui/pages/genpages.h"
#include "components/include/eqparser.h"
#include "platform/module/library.h"
#include "platform/ui/controls.h"
#include "tests/app/ui/support/demo_app.h"

namespace {

namespace fs = std::filesystem;
namespace E = QxNewAwgFormulaIds;
namespace P = QxNewAwgPredefinedIds;
namespace S = QxNewAwgStandardIds;
namespace Ed = QxEquationEditIds;

// Runs each test on a demo program with a generator card. Two hooks are replaced: one names the
// system the pages work for, the other collects the waveform descriptions instead of making
// channels. A test that gets as far as this maker must therefore expect the "Cannot load channel."
// box.
class GenKindPagesTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        m_demo = std::make_unique<qxtest::DemoApp>(std::vector<std::string>{"-demo", "-generator"});
        ASSERT_TRUE(m_demo->Started());
        auto* card = dynamic_cast<QxGenCard*>(QxApp().detectedGenCards.at(0));
        ASSERT_NE(card, nullptr);
        m_system = card->GetSystem();
        ASSERT_NE(m_system, nullptr);
        ASSERT_TRUE(m_demo->Frame()->ActivateSystemDisplay(m_system->GetSystemName()));
        // Setting a hook returns the one before it; both are kept for TearDown.
        m_query = QxSetNewDialogSystemQuery([this] { return m_system; });
        m_maker = QxSetGenChannelMaker([this](QxSystem* system, QxGenWaveformInfo info) -> QxChannel* {
            EXPECT_EQ(system, m_system);
            m_made.push_back(std::move(info));
            return nullptr;  // no channel: "Cannot load channel."
        });
    }
    void TearDown() override
    {
        // The hooks capture this fixture, so they are put back before it goes, while the demo
        // program still exists.
        QxSetGenChannelMaker(m_maker);
        QxSetNewDialogSystemQuery(m_query);
        m_demo.reset();
        GuiTest::TearDown();
    }

    // The editor of the next double-click: types `text`, then OK.
    static void ExpectEditor(const QString& text)
    {
        // Queued for a dialog that is yet to open, so the text is captured by value. The call must
        // come before the double-click, which does not return until the editor closes.
        qxtest::expectModal([text](QDialog& d) {
            qx::ui::setItemText(&d, Ed::kText, text);
            qxtest::click(&d, qx::IDOK);
        });
    }
    static void DoubleClick(CMSFlexGrid* grid, int row, int col)
    {
        // The notification carries no cell, so the current row and column have to be set first for
        // the page to know which one is meant.
        grid->SetRow(row);
        grid->SetCol(col);
        qx::ui::sendCommand(grid->parentWidget(), E::kGrid, qx::ui::NM_DBLCLK);
    }
    static QString Cell(CMSFlexGrid* grid, int row, int col)
    {
        QTableWidgetItem* item = grid->item(row, col);
        // A cell without an item reads as empty text.
        return item ? item->text() : QString();
    }

    std::unique_ptr<qxtest::DemoApp> m_demo;
    QxSystem* m_system = nullptr;
    QxNewSystemQuery m_query;
    QxGenChannelMaker m_maker;
    std::vector<QxGenWaveformInfo> m_made;
};

TEST_F(GenKindPagesTest, StandardPageChecksItsEditsAndDescribes)
{
    QxDialogNewAwgStandard page;
    ASSERT_TRUE(page.create());
    EXPECT_EQ(qx::ui::itemText(&page, S::kSamples), "1600");
    EXPECT_EQ(qx::ui::itemText(&page, S::kShape), "Sine");
    // Each check types a text, leaves the edit and compares what is shown. The rows pin the
    // limits: samples 2 to 1000000, offset no lower than -200, amplitude no higher than 100. The
    // text that is not a number beeps and becomes 0; a clamped number is silent.
    struct Check {
        int id;
        const char* typed;
        const char* shown;
        int beeps;
    } checks[] = {
        {S::kSamples, "1", "2", 0},  {S::kSamples, "5000000", "1000000", 0}, {S::kDuty, "25", "25", 0},
        {S::kOffset, "abc", "0", 1}, {S::kOffset, "-250", "-200", 0},        {S::kAmplitude, "150", "100", 0},
    };
    for (const Check& c : checks) {
        const int beeps = qxtest::messages().beeps();
        qx::ui::setItemText(&page, c.id, c.typed);
        // The check hangs on losing the focus, so that notification is sent by hand after the text
        // is set.
        qx::ui::sendCommand(&page, c.id, qx::ui::EN_KILLFOCUS);
        EXPECT_EQ(qx::ui::itemText(&page, c.id), c.shown) << c.typed;
        EXPECT_EQ(qxtest::messages().beeps(), beeps + c.beeps) << c.typed;
    }
    qx::ui::setItemText(&page, S::kAmplitude, "150");  // OK clamps again
    // One step down from the 1000000 left by the second check gives 999999.
    qxtest::clickSpin(&page, S::kSamplesSpin, false);
    EXPECT_EQ(qx::ui::itemText(&page, S::kSamples), "999999");
    qxtest::select(&page, S::kShape, 1);
    qxtest::messages().expect(qx::IDOK, "Cannot load channel.");
    EXPECT_TRUE(page.OnNewOK());
    ASSERT_EQ(m_made.size(), 1u);
    const QxGenWaveformInfo& info = m_made[0];
    EXPECT_EQ(info.waveformType, kWaveformStandard);
    EXPECT_EQ(info.shape, kShapeSquare);
    EXPECT_EQ(info.sampleCount, 999999);
    // The page shows percent, the description holds fractions: duty 25 becomes 0.25, amplitude 150
    // is clamped to 100 and becomes 1.0, offset -200 becomes -2.0.
    EXPECT_DOUBLE_EQ(info.duty, 0.25);
    EXPECT_DOUBLE_EQ(info.amplitude, 1.0);
    EXPECT_DOUBLE_EQ(info.offset, -2.0);
    EXPECT_TRUE(info.segments.empty());
    EXPECT_TRUE(info.waveformFile.empty());
}

TEST_F(GenKindPagesTest, PredefinedPageKeepsOnlyFilesThatFit)
{
    QxDialogNewAwgPredefined page;
    ASSERT_TRUE(page.create());
    EXPECT_EQ(qx::ui::itemText(&page, P::kPath), "No file selected.");
    qxtest::messages().expect(qx::IDOK, "No file selected.");
    // Without a file OK tells the user and returns true, and the maker is not called, so no second
    // box is expected.
    EXPECT_TRUE(page.OnNewOK()) << "the dialog closes";
    EXPECT_TRUE(m_made.empty());

    // Answers the next open dialog with `file`. accept() is protected in QFileDialog but public in
    // QDialog, which is why the pointer is cast to the base.
    auto choose = [](const QString& file) {
        qxtest::expectModal([file](QDialog& d) {
            auto& open = dynamic_cast<QxSigOpenDialog&>(d);
            open.fileDialog()->selectFile(file);
            static_cast<QDialog*>(open.fileDialog())->accept();
        });
    };
    const QString good = QDir::current().absoluteFilePath("User/Demo records.sig");
    choose(good);
    qxtest::click(&page, P::kSelect);
    EXPECT_EQ(page.FileName(), good);
    const QString junk = QDir::current().absoluteFilePath("junk.sig");
    // The temporary stream is destroyed at the end of the statement, so the file is complete and
    // closed before the page reads it.
    std::ofstream(junk.toStdString()) << "not a signal file";
    choose(junk);
    qxtest::messages().expect(qx::IDOK, "exceeds the allowed limits");
    qxtest::click(&page, P::kSelect);
    EXPECT_EQ(page.FileName(), good) << "the previous file kept";

    qx::ui::setItemText(&page, P::kAmplitude, "50");
    qxtest::messages().expect(qx::IDOK, "Cannot load channel.");
    EXPECT_TRUE(page.OnNewOK());
    ASSERT_EQ(m_made.size(), 1u);
    EXPECT_EQ(m_made[0].waveformType, kWaveformFile);
    EXPECT_EQ(m_made[0].waveformFile, good.toStdString());
    EXPECT_DOUBLE_EQ(m_made[0].amplitude, 0.5);
}

TEST_F(GenKindPagesTest, EquationGridThroughTheEditors)
{
    QxDialogNewAwgFormula page;
    ASSERT_TRUE(page.create());
    ASSERT_TRUE(page.HasParser());
    CMSFlexGrid* grid = page.Grid();
    // Row 0 is the header; the last row is the entry row, where a new segment is typed. An empty
    // page has just these two.
    ASSERT_EQ(grid->GetRows(), 2);
    EXPECT_EQ(Cell(grid, 0, 1), "Duration");
    EXPECT_EQ(Cell(grid, 0, 2), "Equation");
    EXPECT_EQ(Cell(grid, 1, 0), "1");

    // Only the header and the entry row: the blank question.
    qxtest::messages().expect(qx::IDNO, "blank equation");
    // Answering No makes nothing, yet OK still returns true.
    EXPECT_TRUE(page.OnNewOK());
    EXPECT_TRUE(m_made.empty());
    qxtest::messages().expect(qx::IDYES, "blank equation");
    qxtest::messages().expect(qx::IDOK, "Cannot load channel.");
    EXPECT_TRUE(page.OnNewOK());
    ASSERT_EQ(m_made.size(), 1u);
    EXPECT_TRUE(m_made[0].segments.empty());
    EXPECT_EQ(m_made[0].waveformType, kWaveformEquation);

    // An empty text in the entry row adds no row; a duration does.
    ExpectEditor("");
    DoubleClick(grid, 1, 1);
    EXPECT_EQ(grid->GetRows(), 2);
    ExpectEditor("1000");
    DoubleClick(grid, 1, 1);
    // Filling the entry row turns it into segment 1 and adds a new entry row, numbered 2: header +
    // segment + entry = 3.
    ASSERT_EQ(grid->GetRows(), 3);
    // The grid keeps a typed text with one leading space; the descriptions and saved files are
    // without it.
    EXPECT_EQ(Cell(grid, 1, 1), " 1000");
    EXPECT_EQ(Cell(grid, 2, 0), "2");
    EXPECT_EQ(grid->GetRow(), 1) << "the current cell restored";
    ExpectEditor("sin(2*Pi*X/1000)");
    DoubleClick(grid, 1, 2);
    EXPECT_EQ(Cell(grid, 1, 2), " sin(2*Pi*X/1000)");
    // Cancel changes nothing.
    qxtest::expectModal([](QDialog& d) { qxtest::click(&d, qx::IDCANCEL); });
    DoubleClick(grid, 1, 2);
    EXPECT_EQ(Cell(grid, 1, 2), " sin(2*Pi*X/1000)");
}

TEST_F(GenKindPagesTest, EditorKeepsARefusedTextOpen)
{
    QxDialogNewAwgFormula page;
    ASSERT_TRUE(page.create());
    // The handler runs inside the modal editor, so it can see the refusal and correct the text
    // before the double-click returns.
    qxtest::expectModal([](QDialog& d) {
        qx::ui::setItemText(&d, Ed::kText, "sin(X");
        qxtest::click(&d, qx::IDOK);
        EXPECT_TRUE(d.isVisible()) << "refused: still open";
        // "sin(X" has 5 characters and positions count from 1, so 6 is the place just after the
        // end, where the parenthesis is wanted.
        EXPECT_EQ(qx::ui::itemText(&d, Ed::kMessage), "Missing parenthesis at position 6");
        qx::ui::setItemText(&d, Ed::kText, "sin(X)");
        qxtest::click(&d, qx::IDOK);
    });
    DoubleClick(page.Grid(), 1, 2);
    EXPECT_EQ(Cell(page.Grid(), 1, 2), " sin(X)");
    qxtest::expectModal([](QDialog& d) {
        qx::ui::setItemText(&d, Ed::kText, "For_( -3 )");
        qxtest::click(&d, qx::IDOK);
        // The duration is refused, so the dialog is still there to be cancelled, and the cell
        // keeps its empty text.
        EXPECT_FALSE(qx::ui::itemText(&d, Ed::kMessage).isEmpty());
        qxtest::click(&d, qx::IDCANCEL);
    });
    DoubleClick(page.Grid(), 1, 1);
    EXPECT_EQ(Cell(page.Grid(), 1, 1), "");
}

TEST_F(GenKindPagesTest, EquationSegmentsAndRefusedRows)
{
    QxDialogNewAwgFormula page;
    ASSERT_TRUE(page.create());
    CMSFlexGrid* grid = page.Grid();
    const struct {
        const char* duration;
        const char* equation;
    } rows[] = {{"1000", "sin(X)"}, {"Until_( 1500 )", "0"}, {"", "X"}, {"Ramp_( 10 )", "1"}};
    for (const auto& r : rows) {
        // Read once per segment: the first editor may add a row, and the equation must still go
        // beside its duration. With the blank duration it is the equation that adds the row.
        const int row = grid->GetRows() - 1;
        ExpectEditor(r.duration);
        DoubleClick(grid, row, 1);
        ExpectEditor(r.equation);
        DoubleClick(grid, row, 2);
    }
    qx::ui::setItemText(&page, E::kAmplitude, "50");
    qx::ui::setItemText(&page, E::kOffset, "-10");
    qxtest::messages().expect(qx::IDOK, "Cannot load channel.");
    EXPECT_TRUE(page.OnNewOK());
    ASSERT_EQ(m_made.size(), 1u);
    // Each entry holds the length, the equation, the duration as typed and a flag that is set for
    // the ramp. Until_( 1500 ) names an end position, so after a first segment of 1000 it is 1500
    // - 1000 = 500 long. A blank duration has length 0.
    const std::vector<QxEquationSegment> expected = {
        {1000, "sin(X)", "1000", false},
        {500, "0", "Until_( 1500 )", false},
        {0, "X", "", false},
        {10, "1", "Ramp_( 10 )", true},
    };
    EXPECT_EQ(m_made[0].segments, expected);
    EXPECT_DOUBLE_EQ(m_made[0].amplitude, 0.5);
    EXPECT_DOUBLE_EQ(m_made[0].offset, -0.1);

    // A refused equation in row 2: named, nothing made, the dialog stays.
    ExpectEditor("Until_( 1500 )");
    DoubleClick(grid, 2, 1);
    grid->SetRow(2);
    grid->SetCol(2);
    // Writes the cell directly, with no editor to check it, so the unfinished equation is first
    // met when OK is pressed. Segment 2 is grid row 2, as row 0 is the header.
    grid->SetText(" 1/");
    qxtest::messages().expect(qx::IDOK, "Segment 2: ");
    // False keeps the dialog open for a correction, unlike a maker that returns no channel, where
    // OK still returns true.
    EXPECT_FALSE(page.OnNewOK());
    EXPECT_EQ(m_made.size(), 1u);
}

TEST_F(GenKindPagesTest, EquationFilesSavedAndLoaded)
{
    QxDialogNewAwgFormula page;
    ASSERT_TRUE(page.create());
    CMSFlexGrid* grid = page.Grid();
    // The equation goes in first, so it is what adds the row; the middle segment never gets a
    // duration.
    for (const auto& [d, e] : {std::pair{"1000", "sin(X)"}, std::pair{"", "X"}, std::pair{"20", "X==1"}}) {
        const int row = grid->GetRows() - 1;
        ExpectEditor(e);
        DoubleClick(grid, row, 2);
        if (*d) {
            ExpectEditor(d);
            DoubleClick(grid, row, 1);
        }
    }
    const fs::path file = fs::current_path() / "one.egg";
    qxtest::dialogs().expectSave(QString::fromStdString(file.string()));
    qxtest::click(&page, E::kSave);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, "; Equation for Quillscan Generator\r\n\r\n[AWG]\r\n1000=sin(X)\r\n20=X==1\r\n")
        << "the row without a duration is not written";
    EXPECT_EQ(QxApp().equationPath, fs::current_path().string());

    // A failed save tells and leaves the file.
    qxtest::dialogs().expectSave(QString::fromStdString((fs::current_path() / "none" / "x.egg").string()));
    qxtest::messages().expect(qx::IDOK, "cannot be written");
    qxtest::click(&page, E::kSave);

    // Loaded back into a fresh page; a file that is no equation file leaves
    // the grid.
    QxDialogNewAwgFormula loaded;
    ASSERT_TRUE(loaded.create());
    qxtest::dialogs().expectOpen({QString::fromStdString(file.string())});
    qxtest::click(&loaded, E::kLoad);
    CMSFlexGrid* g = loaded.Grid();
    // Header, the two saved segments and a fresh entry row make 4; the segment without a duration
    // is gone.
    ASSERT_EQ(g->GetRows(), 4);
    EXPECT_EQ(Cell(g, 1, 1), " 1000");
    EXPECT_EQ(Cell(g, 2, 2), " X==1");
    EXPECT_EQ(Cell(g, 3, 0), "3");
    EXPECT_EQ(Cell(g, 3, 1), "");
    const fs::path other = fs::current_path() / "other.egg";
    // The first line differs from a real one only by EQUATION in capitals, so the check is
    // case-sensitive.
    std::ofstream(other, std::ios::binary) << "; EQUATION for Quillscan Generator\r\n\r\n[AWG]\r\n1=2\r\n";
    qxtest::dialogs().expectOpen({QString::fromStdString(other.string())});
    qxtest::messages().expect(qx::IDOK, "Not a valid Equation file.");
    qxtest::click(&loaded, E::kLoad);
    EXPECT_EQ(g->GetRows(), 4);
}

TEST_F(GenKindPagesTest, ArrowsStepTheOffsetAndAmplitudeWithinTheirRanges)
{
    QxDialogNewAwgFormula formula;
    QxDialogNewAwgPredefined predefined;
    QxDialogNewAwgStandard standard;
    for (QxGenKindPage* p : std::initializer_list<QxGenKindPage*>{&formula, &predefined, &standard}) {
        ASSERT_TRUE(p->create());
        p->show();
    }
    // A null `typed` goes on from what the edit holds, so the order matters: 199 up gives 200, and
    // the next step up stays at 200, the limit. Opening values show too: offset 0 becomes 1, duty
    // 50 becomes 51, amplitude 100 becomes 99 or stays at its top.
    struct Step {
        QxGenKindPage* page;
        int edit, spin;
        const char* typed;  // null: the edit as it is
        bool up;
        const char* shown;
    } steps[] = {
        {&formula, E::kOffset, E::kOffsetSpin, nullptr, true, "1"},
        {&formula, E::kOffset, E::kOffsetSpin, "-5", true, "-4"},
        {&formula, E::kOffset, E::kOffsetSpin, "-200", false, "-200"},
        {&formula, E::kAmplitude, E::kAmplitudeSpin, nullptr, true, "100"},
        {&predefined, P::kOffset, P::kOffsetSpin, nullptr, false, "-1"},
        {&predefined, P::kOffset, P::kOffsetSpin, "199", true, "200"},
        {&predefined, P::kOffset, P::kOffsetSpin, nullptr, true, "200"},
        {&predefined, P::kAmplitude, P::kAmplitudeSpin, "0", false, "0"},
        {&standard, S::kOffset, S::kOffsetSpin, "-37", false, "-38"},
        {&standard, S::kOffset, S::kOffsetSpin, "-38", true, "-37"},
        {&standard, S::kDuty, S::kDutySpin, nullptr, true, "51"},
        {&standard, S::kAmplitude, S::kAmplitudeSpin, nullptr, false, "99"},
    };
    for (const Step& s : steps) {
        if (s.typed)
            qx::ui::setItemText(s.page, s.edit, s.typed);
        qxtest::clickSpin(s.page, s.spin, s.up);
        EXPECT_EQ(qx::ui::itemText(s.page, s.edit), s.shown)
            << s.page->metaObject()->className() << " " << s.edit << (s.up ? " up" : " down");
    }
    // OK reads what the arrows left.
    qxtest::messages().expect(qx::IDOK, "Cannot load channel.");
    EXPECT_TRUE(standard.OnNewOK());
    ASSERT_EQ(m_made.size(), 1u);
    EXPECT_DOUBLE_EQ(m_made[0].offset, -0.37);
    EXPECT_DOUBLE_EQ(m_made[0].duty, 0.51);
    EXPECT_DOUBLE_EQ(m_made[0].amplitude, 0.99);
}

TEST_F(GenKindPagesTest, EquationPageWithoutAParserKeepsItsCells)
{
    // The failure switch is state inside the parser module, so it reaches the page only if both
    // use one loaded copy. RTLD_NODELETE keeps that copy in memory after `lib` lets go.
    qx::Library lib = qx::Library::load(kEqparserModule, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_TRUE(lib) << lib.errorText();
    const auto fail = lib.function<qx_eqparser_fail_creation_fn>("qx_eqparser_fail_creation");
    ASSERT_TRUE(fail);
    fail(1);
    QxDialogNewAwgFormula page;
    // The parser is made in the page's constructor: the failure is switched on for that line
    // alone, and create() afterwards does not bring a parser back.
    fail(0);
    ASSERT_TRUE(page.create());
    EXPECT_FALSE(page.HasParser());
    CMSFlexGrid* grid = page.Grid();

    // A file still loads; the cells it filled survive a double-click, and
    // the user hears why once.
    const fs::path file = fs::current_path() / "noparser.egg";
    std::ofstream(file, std::ios::binary) << "; Equation for Quillscan Generator\r\n\r\n[AWG]\r\n"
                                             "1000=sin(X)\r\nFor_( 20 )=1/X\r\n";
    qxtest::dialogs().expectOpen({QString::fromStdString(file.string())});
    qxtest::click(&page, E::kLoad);
    ASSERT_EQ(grid->GetRows(), 4);
    // One box for four double-clicks: the first tells the user, the others are silent. Two of them
    // hit segment 1 and two the entry row, and neither row changes.
    qxtest::messages().expect(qx::IDOK, "COM dialog not accessible.");
    for (const auto& [row, col] : {std::pair{1, 1}, {1, 2}, {3, 1}, {3, 2}})
        DoubleClick(grid, row, col);
    EXPECT_EQ(Cell(grid, 1, 1), " 1000");
    EXPECT_EQ(Cell(grid, 1, 2), " sin(X)");
    EXPECT_EQ(Cell(grid, 3, 1), "");
    EXPECT_EQ(Cell(grid, 3, 2), "");
    EXPECT_EQ(grid->GetRows(), 4) << "no row added";

    // OK evaluates nothing: every segment of length 0, none valid, and none
    // refused (the equation "1/X" is not looked at).
    qxtest::messages().expect(qx::IDOK, "Cannot load channel.");
    EXPECT_TRUE(page.OnNewOK());
    ASSERT_EQ(m_made.size(), 1u);
    // The texts are passed on as loaded, without evaluation: "1000" gives length 0 here, where a
    // page with a parser gives 1000.
    const std::vector<QxEquationSegment> expected = {{0, "sin(X)", "1000", false}, {0, "1/X", "For_( 20 )", false}};
    EXPECT_EQ(m_made[0].segments, expected);
    fs::remove(file);
}

TEST_F(GenKindPagesTest, PreviewPanePaintsTheChosenFile)
{
    QxDialogNewAwgPredefined page;
    ASSERT_TRUE(page.create());
    // Makes the page at least 400 by 300, so the pane has enough columns and rows for the
    // measurements below.
    page.resize(page.sizeHint().expandedTo(QSize(400, 300)));
    page.show();
    QxPreview* preview = page.Preview();
    ASSERT_NE(preview, nullptr);
    ASSERT_GT(preview->width(), 40);
    ASSERT_GT(preview->height(), 20);
    // The trace's colour (yellow on black): the rows it reaches per column.
    const auto traced = [](const QImage& image) {
        // top starts below the last row and bottom above the first, so the first hit sets both.
        // With no hit the span is negative and only the column count has meaning.
        int columns = 0, top = image.height(), bottom = -1;
        for (int x = 0; x < image.width(); ++x) {
            bool hit = false;
            for (int y = 0; y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                // Bounds instead of one exact yellow, so that slightly blended pixels of the trace
                // can still count.
                if (c.red() > 200 && c.green() > 200 && c.blue() < 80) {
                    hit = true;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
            columns += hit ? 1 : 0;
        }
        return std::tuple{columns, bottom - top};
    };
    const auto [noneColumns, noneSpan] = traced(qxtest::grab(preview));
    EXPECT_EQ(noneColumns, 0) << "nothing drawn before a file is chosen";

    qxtest::expectModal([](QDialog& d) {
        auto& open = dynamic_cast<QxSigOpenDialog&>(d);
        open.fileDialog()->selectFile(QDir::current().absoluteFilePath("User/Demo records.sig"));
        static_cast<QDialog*>(open.fileDialog())->accept();
    });
    qxtest::click(&page, P::kSelect);
    const QImage image = qxtest::grab(preview);
    EXPECT_TRUE(preview->IsValid());
    const auto [columns, span] = traced(image);
    EXPECT_GT(columns, image.width() / 2) << "the trace runs across the pane";
    EXPECT_GT(span, image.height() / 4) << "a waveform, not a flat line";
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::black)) << "drawn on black";
}

TEST_F(GenKindPagesTest, GeneratorTabListsTheKindsTheParserAllows)
{
    // A program-wide flag, overwritten for each row and put back at the end.
    const bool scripting = QxApp().scriptingAvailable;
    ASSERT_TRUE(scripting) << "the parser could be created at start";
    struct Row {
        bool scripting;
        QStringList kinds;
        std::uint32_t shown;
    } rows[] = {
        {true, {"Equation", "Predefined", "Standard"}, QxNewKind::kEquation},
        {false, {"Predefined"}, 0},
    };
    for (const Row& r : rows) {
        QxApp().scriptingAvailable = r.scripting;
        // Runs while QxOpenNewDialog below is still waiting, so capturing `r` by reference holds;
        // the Cancel at its end is what lets that call return.
        qxtest::expectModal([&](QDialog& d) {
            auto& dialog = dynamic_cast<QxDialogNew&>(d);
            QxDialogNewChannel* page = dialog.GeneratorPage();
            ASSERT_NE(page, nullptr);
            auto* list = qx::ui::item<QListWidget>(page, QxNewIds::kKindList);
            QStringList kinds;
            for (int i = 0; i < list->count(); ++i)
                kinds << list->item(i)->text().trimmed();
            EXPECT_EQ(kinds, r.kinds);
            // With scripting the dialog opens on Equation. Without it only Predefined is listed,
            // and both calls report 0 instead of a kind.
            EXPECT_EQ(page->ShownKind(), r.shown);
            EXPECT_EQ(page->SelectedKind(), r.shown);
            if (r.scripting) {
                EXPECT_NE(dynamic_cast<QxDialogNewAwgFormula*>(page->KindPage(QxNewKind::kEquation)), nullptr);
            }
            qxtest::click(&d, qx::IDCANCEL);
        });
        QxOpenNewDialog(QxNewTab::kGenerator, QxNewKind::kGenerator, m_demo->Frame());
        // No handler left over shows that the dialog did open; otherwise the checks inside would
        // have been skipped unnoticed.
        EXPECT_EQ(qxtest::pendingModals(), 0u);
    }
    QxApp().scriptingAvailable = scripting;
}

}  // namespace

namespace {

// The pages with the program's own channel maker: the waveform's buffer.
TEST_F(GenKindPagesTest, PagesMakeGeneratorChannelsThatFeedTheOutputs)
{
    // Drops the recorder from SetUp in favour of the program's own maker; TearDown still restores
    // the earlier hook.
    QxSetGenChannelMaker(nullptr);
    auto* card = dynamic_cast<QxGenCard*>(QxApp().detectedGenCards.at(0));
    const std::int32_t before = m_system->GetChannelCount();

    // Standard sine of 1600 samples: a channel on the first free output.
    QxDialogNewAwgStandard standard;
    ASSERT_TRUE(standard.create());
    EXPECT_TRUE(standard.OnNewOK());
    ASSERT_EQ(m_system->GetChannelCount(), before + 1);
    QxChannel* sine = card->GetChannel(0);
    ASSERT_NE(sine, nullptr);
    EXPECT_GT(sine->GetAvailableRecordCount(), 0);

    // "1/X" from X = 0: told once, nothing created, the dialog closes.
    QxDialogNewAwgFormula formula;
    ASSERT_TRUE(formula.create());
    ExpectEditor("1000");
    DoubleClick(formula.Grid(), 1, 1);
    ExpectEditor("1/X");
    DoubleClick(formula.Grid(), 1, 2);
    // The editor accepts "1/X" because its form is correct; only working out values at OK meets
    // the division by zero. The reason is told first, then the general message.
    qxtest::messages().expect(qx::IDOK, "Segment 1: the equation has no finite value at X = 0.");
    qxtest::messages().expect(qx::IDOK, "Cannot load channel.");
    EXPECT_TRUE(formula.OnNewOK());
    EXPECT_EQ(m_system->GetChannelCount(), before + 1);

    // The output page shows the source; "None" by the user frees the output.
    QxSystemPrprtBar* bar = m_demo->Frame()->SystemsPrprtBar()->FindBar(m_system);
    ASSERT_NE(bar, nullptr);
    auto* output = dynamic_cast<QxGenChannelPage*>(bar->OutputPages().at(0)->Widget());
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->Source(), sine);
    auto* sources = qx::ui::item<QComboBox>(output, QxGenOutputPageIds::kSource);
    // The output is freed but the channel lives on, which is what lets it be chosen again below.
    qxtest::select(output, QxGenOutputPageIds::kSource, sources->findText("None"));
    EXPECT_EQ(card->GetChannel(0), nullptr);
    // The entry is found by its item data, the channel's address, and not by its text, so exactly
    // this channel goes back to the output.
    qxtest::select(output, QxGenOutputPageIds::kSource,
                   QxComboBoxSink::FindItemData(sources, reinterpret_cast<std::intptr_t>(sine)));
    EXPECT_EQ(card->GetChannel(0), sine);
}

}  // namespace
