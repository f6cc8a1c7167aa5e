/*
 * Paints a QxView subclass into an image and checks single pixels: graticule, persistence, margins
 * and colours, then printing to PDF, the print header and its font. The subclass reduces traces
 * and overlays to one vertical line each, so a test moves a column, grabs another picture and
 * reads which columns are lit. SetUp paints once before a test body runs, because the screen gets
 * its size from a paint. Time comes from a test clock that the tests advance themselves, and a
 * dialog's answer is queued before the call that opens the dialog.
 */
#include "app/display/scopeview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>

#include "app/core/helpers.h"
#include "app/display/printjob.h"
#include "app/model/applicationcore.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/ids.h"
#include "tests/support/gui_test.h"

namespace {

// QImage::pixel returns the whole ARGB value, so the alpha byte has to be set for a comparison to
// match.
constexpr QRgb kBlack = 0xFF000000;

// A screen whose traces and overlays are one vertical line each, at
// columns the test moves between paints.
class TestView final : public QxView {
public:
    TestView() : QxView(nullptr) {}
    QxViewKind GetViewKind() const override { return QxViewKind::Other; }

    // Columns count from the left edge of the screen inside the margins, and a negative value
    // draws nothing. With a left margin of 10, traceX = 0 lights widget column 10.
    int traceX = -1;
    int overlayX = -1;
    // Colours are packed blue, green, red from the high byte down, so 0x00FFFF is full green plus
    // full red.
    std::uint32_t traceColour = 0x00FFFF;  // yellow
    int leftMarginCalls = 0;
    QRect leftMargin;
    int printRows = 0;
    bool tablePrinted = false;
    int tracePasses = 0;

    void DrawTraces(QPainter& dc) override
    {
        // Counted before the early return, so a pass without a line to draw counts too; the
        // repaint test relies on this, as it leaves traceX at -1.
        ++tracePasses;
        if (traceX < 0)
            return;
        dc.setPen(qx::cosmeticPen(traceColour));
        dc.drawLine(traceX, 0, traceX, static_cast<int>(GetScreenHeight()));
    }
    void DrawOverlays(QPainter& dc) override
    {
        if (overlayX < 0)
            return;
        dc.setPen(qx::cosmeticPen(0xFF00FFu));
        dc.drawLine(overlayX, 0, overlayX, static_cast<int>(GetScreenHeight()));
    }
    void DrawLeftMargin(QPainter& dc, int x, int y, int cx, int cy) override
    {
        ++leftMarginCalls;
        // Keeps the rectangle of the latest call; the blue fill lets a test find the margin by its
        // pixels as well.
        leftMargin = QRect(x, y, cx, cy);
        dc.fillRect(leftMargin, QColor(0, 0, 255));
    }

protected:
    bool GetPrintTimeWindow(double& start, double& duration) const override
    {
        // A window of 10 ms that starts 1 ms before time zero and so ends at 9 ms.
        start = -1e-3;
        duration = 1e-2;
        return true;
    }
    std::int32_t CountPrintRows() const override { return printRows; }
    // Notes the call and draws nothing: a print with printRows = 3 must set the flag, a cancelled
    // print must leave it clear.
    void PrintTable(QPainter&, const QRect&, std::uint32_t) override { tablePrinted = true; }
};

// Makes a new 800 x 600 view for each test, so colours, margins and persistence set by one test do
// not reach the next.
class ScopeViewTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        view = std::make_unique<TestView>();
        view->ResizeClient(800, 600);
        shot();  // the first paint sizes the screen
    }
    // A grab is a paint like any other: with persistence on, it adds the trace at its present
    // column to the picture, so a call whose result is dropped still has an effect.
    QImage shot() { return qxtest::grab(view.get()); }
    // Turns the packed form of the view's colour setters into the form QImage::pixel returns:
    // 0x0000FF becomes opaque red, 0xFFFF0000.
    QRgb rgb(std::uint32_t ole) { return qx::colorFromOle(ole).rgb(); }

    std::unique_ptr<TestView> view;
};

// Gives the grid and the two axes a colour each, so a pixel tells which of them drew it. A
// division measures 800 / 10 = 80 by 600 / 8 = 75 pixels, and five steps per division put the dots
// 16 and 15 pixels apart.
TEST_F(ScopeViewTest, GraticuleOfTenByEightDivisions)
{
    view->SetLineColor(QxView::GridColor, 0x00FF00);
    view->SetLineColor(QxView::XAxisColor, 0x0000FF);
    view->SetLineColor(QxView::YAxisColor, 0xFF0000);
    // The pixel table holds for this size alone, so another size ends the test here.
    ASSERT_EQ(view->GetScreenWidth(), 800u);
    ASSERT_EQ(view->GetScreenHeight(), 600u);
    const QImage img = shot();
    const QRgb grid = rgb(0x00FF00), xaxis = rgb(0x0000FF), yaxis = rgb(0xFF0000);

    // Ticks are not symmetric about their axis: a minor one spans axis - 2 to axis + 1, a major
    // one axis - 4 to axis + 3. At y = 300 that is 298 to 301 and 296 to 303.
    struct Px {
        int x, y;
        QRgb colour;
    } const pixels[] = {
        // A crossing of major lines every 80 x 75 pixels: a five-pixel plus.
        {80, 75, grid},
        {79, 75, grid},
        {81, 75, grid},
        {80, 74, grid},
        {80, 76, grid},
        {82, 75, kBlack},
        {81, 76, kBlack},
        {720, 525, grid},
        {160, 150, grid},
        // Dots every 16 pixels along a major row, every 15 along a major column.
        {96, 75, grid},
        {97, 75, kBlack},
        {80, 90, grid},
        {80, 91, kBlack},
        {88, 80, kBlack},
        // The X axis at y = 300: ticks of 2 (minor) and 4 (major) pixels each way.
        {16, 298, xaxis},
        {16, 301, xaxis},
        {16, 297, kBlack},
        {16, 302, kBlack},
        {80, 296, xaxis},
        {80, 303, xaxis},
        {80, 304, kBlack},
        // The Y axis at x = 400: ticks every 15 pixels.
        {398, 15, yaxis},
        {401, 15, yaxis},
        {402, 15, kBlack},
        {396, 75, yaxis},
        {403, 75, yaxis},
        // The frame: the left edge's ticks run into the screen only.
        {0, 30, yaxis},
        {1, 30, yaxis},
        {2, 30, kBlack},
        {3, 75, yaxis},
        {4, 75, kBlack},
        {1, 15, yaxis},
        {2, 15, kBlack},
        // The bottom edge (y = 600 lies outside): ticks reach up 4 or 2 pixels.
        {160, 596, xaxis},
        {160, 595, kBlack},
        {176, 598, xaxis},
        {176, 597, kBlack},
    };
    for (const Px& p : pixels)
        EXPECT_EQ(img.pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
}

namespace {

// Counts the paint events a widget receives.
class PaintCount final : public QObject {
public:
    // Counting starts here, so paints the widget received earlier are left out.
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // False passes the event on; true would swallow it and the widget would not be painted.
        return false;
    }
    int paints = 0;
};

}  // namespace

TEST_F(ScopeViewTest, TheScreenAndTheScrollBarsRepaintEachOnTheirOwn)
{
    // A styled scroll bar costs as much to paint as a screen of traces: a
    // repaint of the view leaves the bars, and a bar that changes is
    // repainted without the screen's traces.
    view->show();
    // Two turns let the paints set off by showing the view, and what those post in turn, run
    // before the counters start.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    PaintCount h(view->HorizontalScrollBar()), v(view->VerticalScrollBar());
    const int passes = view->tracePasses;
    // update() only schedules a paint, which processEvents then delivers, while repaint() paints
    // at once: one pass each, hence passes + 2.
    view->update();
    QCoreApplication::processEvents();
    view->repaint();
    EXPECT_EQ(view->tracePasses, passes + 2);
    EXPECT_EQ(h.paints + v.paints, 0);

    view->HorizontalScrollBar()->setRange(0, 100);
    view->HorizontalScrollBar()->setValue(50);
    QCoreApplication::processEvents();
    // Qt may merge the updates for the range and the value into one paint event, so the exact
    // number is left open.
    EXPECT_GT(h.paints, 0);
    EXPECT_EQ(view->tracePasses, passes + 2);
    view->hide();
}

TEST_F(ScopeViewTest, SwitchedOffGridAndAxesLeaveTheFrame)
{
    view->SetGridOn(false);
    view->SetXAxisOn(false);
    view->SetYAxisOn(false);
    const QImage img = shot();
    // No colour is set in this test, so the frame shows in the view's starting line colour.
    const QRgb line = rgb(0xA0A0A0);
    EXPECT_EQ(img.pixel(80, 75), kBlack);   // no plus
    EXPECT_EQ(img.pixel(16, 300), kBlack);  // no X axis
    EXPECT_EQ(img.pixel(400, 15), kBlack);  // no Y axis
    EXPECT_EQ(img.pixel(0, 30), line);      // the frame stays
}

TEST_F(ScopeViewTest, PersistenceOffNeverAccumulates)
{
    const QRgb trace = rgb(0x00FFFF);
    view->traceX = 100;
    // Row 40 is free of the graticule: rows of dots lie at multiples of 75 and the dots of a major
    // column at multiples of 15. Column 100 is therefore black there unless the trace lights it.
    EXPECT_EQ(shot().pixel(100, 40), trace);
    view->traceX = 200;
    const QImage img = shot();
    EXPECT_EQ(img.pixel(200, 40), trace);
    EXPECT_EQ(img.pixel(100, 40), kBlack);
}

TEST_F(ScopeViewTest, InfinitePersistenceAccumulatesUntilInvalidated)
{
    const QRgb trace = rgb(0x00FFFF);
    // A persistence of -1 has no time limit: the clock moves on by 100000 ms below and the old
    // column stays.
    view->SetPersistence(-1);
    view->traceX = 100;
    view->overlayX = 300;
    shot();
    view->traceX = 200;
    view->overlayX = 310;
    qxtest::clock().advance(100000);
    QImage img = shot();
    EXPECT_EQ(img.pixel(100, 40), trace);
    EXPECT_EQ(img.pixel(200, 40), trace);
    // Overlays never persist.
    EXPECT_EQ(img.pixel(300, 40), kBlack);
    EXPECT_EQ(img.pixel(310, 40), rgb(0xFF00FF));

    // This ends the accumulation: the next paint wipes columns 100 and 200 and shows 250 alone.
    view->InvalidateBackground();
    view->traceX = 250;
    img = shot();
    EXPECT_EQ(img.pixel(100, 40), kBlack);
    EXPECT_EQ(img.pixel(200, 40), kBlack);
    EXPECT_EQ(img.pixel(250, 40), trace);
}

TEST_F(ScopeViewTest, TimedPersistenceWipesAfterItsTime)
{
    const QRgb trace = rgb(0x00FFFF);
    // The time runs from the last wipe, not from the last paint. The paint at 400 ms keeps both
    // columns; at 400 + 101 = 501 ms the limit of 500 is passed, and the picture is wiped before
    // column 300 is drawn.
    view->SetPersistence(500);
    view->traceX = 100;
    shot();  // wipes (invalid), then draws at 100
    qxtest::clock().advance(400);
    view->traceX = 200;
    QImage img = shot();
    EXPECT_EQ(img.pixel(100, 40), trace);
    EXPECT_EQ(img.pixel(200, 40), trace);
    qxtest::clock().advance(101);  // 501 ms since the last wipe
    view->traceX = 300;
    img = shot();
    EXPECT_EQ(img.pixel(100, 40), kBlack);
    EXPECT_EQ(img.pixel(200, 40), kBlack);
    EXPECT_EQ(img.pixel(300, 40), trace);
}

TEST_F(ScopeViewTest, MarginsShiftTheScreen)
{
    // The order is left, right, top, bottom: 800 - 10 - 3 = 787 columns and 600 - 5 - 7 = 588 rows
    // remain.
    view->SetMargins(10, 3, 5, 7);
    EXPECT_EQ(view->GetScreenWidth(), 787u);
    EXPECT_EQ(view->GetScreenHeight(), 588u);
    view->traceX = 0;
    const QImage img = shot();
    EXPECT_EQ(img.pixel(10, 100), rgb(0x00FFFF));  // screen column 0
    EXPECT_EQ(img.pixel(5, 2), kBlack);            // top margin
    EXPECT_EQ(img.pixel(798, 100), kBlack);        // right margin
    EXPECT_EQ(img.pixel(5, 100), QColor(0, 0, 255).rgb());
    EXPECT_GE(view->leftMarginCalls, 1);
    EXPECT_EQ(view->leftMargin, QRect(0, 5, 10, 588));
}

TEST_F(ScopeViewTest, BackgroundColourKeepsThePrevious)
{
    view->SetBackgroundColor(0x202020, true);
    EXPECT_EQ(shot().pixel(50, 50), rgb(0x202020));

    qxtest::dialogs().expectColor(QColor(0, 0, 128));
    view->ChooseColor(QxView::BackgroundColor);
    // Blue is the high byte of the packed form, so QColor(0, 0, 128) reads back as 0x800000.
    EXPECT_EQ(view->GetBackgroundColor(), 0x800000u);
    EXPECT_EQ(shot().pixel(50, 50), QColor(0, 0, 128).rgb());

    qxtest::dialogs().expectColor(std::nullopt);  // cancelled: unchanged
    view->ChooseColor(QxView::GridColor);
    EXPECT_EQ(view->GetGridColor(), 0xA0A0A0u);
}

TEST_F(ScopeViewTest, PrintsOnePageAndPutsTheScreenBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("screen.pdf");
    view->SetLineColor(QxView::GridColor, 0x00FF00);
    view->SetBackgroundColor(0x101010, true);
    view->printRows = 3;
    for (const QPrinter::ColorMode mode : {QPrinter::GrayScale, QPrinter::Color}) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printer.setColorMode(mode);
        // Cleared for each mode, or the first printout would satisfy the check for the second.
        view->tablePrinted = false;
        ASSERT_TRUE(view->PrintTo(printer));
        EXPECT_EQ(view->GetPrinterColorMode(), mode == QPrinter::Color ? 2 : 1);
        EXPECT_TRUE(view->tablePrinted);
        QFile pdf(file);
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        const QByteArray bytes = pdf.readAll();
        EXPECT_TRUE(bytes.startsWith("%PDF"));
        // Counts the page objects in the raw PDF. The character after "/Page" belongs to the
        // pattern, since "/Type /Pages", the node of the page tree, would match without it.
        EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 1);
    }
    // Screen colours, size and image are the window's again.
    EXPECT_FALSE(view->IsDirectDrawing());
    EXPECT_EQ(view->GetBackgroundColor(), 0x101010u);
    EXPECT_EQ(view->GetGridColor(), 0x00FF00u);
    EXPECT_EQ(view->GetScreenWidth(), 800u);
    EXPECT_EQ(view->GetScreenHeight(), 600u);
    const QImage img = shot();
    EXPECT_EQ(img.pixel(50, 50), rgb(0x101010));
    EXPECT_EQ(img.pixel(80, 75), rgb(0x00FF00));
}

TEST_F(ScopeViewTest, PrintCommandAsksThePrintDialog)
{
    qxtest::dialogs().expectPrint(false);
    EXPECT_TRUE(view->hasCommandHandler(qx::ui::ID_FILE_PRINT));
    view->runCommand(qx::ui::ID_FILE_PRINT);  // cancelled: nothing printed
    EXPECT_FALSE(view->tablePrinted);
}

// The printout names the edition of the running mode, as the caption does.
TEST(ScopeViewPrintHeader, NamesTheEditionOfTheRunningMode)
{
    qxtest::guiApp();
    QxApplicationCore& app = QxApp();
    // The flags sit in the application object, which outlives this test, so they are put back at
    // the end. The checks in between are all EXPECT, so a failure still reaches the lines that
    // restore them.
    const bool demo = app.demoMode.load(), advanced = app.advancedDemo.load();
    const struct {
        bool demo, advanced;
        QxEdition edition;
    } cases[] = {
        {false, false, QxEdition::Professional}, {true, false, QxEdition::Demo}, {true, true, QxEdition::AdvancedDemo}};
    for (const auto& c : cases) {
        app.demoMode = c.demo;
        app.advancedDemo = c.advanced;
        const QString header = QxView::PrintHeaderText();
        EXPECT_TRUE(header.startsWith(QString::fromStdString(FormatVersionText(false, c.edition))))
            << header.toStdString();
        if (c.demo) {
            EXPECT_FALSE(header.contains("Professional")) << header.toStdString();
        }
        // The time without seconds.
        EXPECT_FALSE(header.contains(QRegularExpression("\\d:\\d\\d:\\d\\d"))) << header.toStdString();
    }
    app.demoMode = demo;
    app.advancedDemo = advanced;
}

// A header wider than the room beside the word mark is set smaller until it
// fits; one that fits keeps its font.
TEST(ScopeViewPrintHeader, ATextWiderThanItsRoomIsSetSmallerUntilItFits)
{
    // A plain TEST has no GuiTest fixture, so the application is asked for here; fonts and their
    // metrics need one.
    qxtest::guiApp();
    QImage page(2000, 200, QImage::Format_RGB32);
    const QFont bold = QxPrintFont(700);
    const QString text = QxPrintHeaderText();
    // Measured against the page, because font metrics depend on the resolution of the paint
    // device.
    const int wide = QFontMetrics(bold, &page).horizontalAdvance(text);
    // Two rooms are too narrow and two suffice. At wide the text just fits and the font must stay;
    // at wide - 1 it is one pixel short and must shrink.
    for (const int room : {wide / 3, wide - 1, wide, wide * 2}) {
        const QFont fitted = QxFitPrintFont(bold, text, room, &page);
        EXPECT_LE(QFontMetrics(fitted, &page).horizontalAdvance(text), std::max(room, 1)) << room;
        if (room >= wide) {
            EXPECT_EQ(fitted.pixelSize(), bold.pixelSize()) << room;
        }
    }
}

}  // namespace
