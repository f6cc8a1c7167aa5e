// The printed page of a spectrum view, checked through its list of placed
// items (1/100 inch, y up from the page's top): header, picture, trace and
// cursor tables, print colours and their return, and one page per job.
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <algorithm>

#include "app/display/printjob.h"
#include "app/display/printpreview.h"
#include "tests/app/display/fft_fixture.h"
#include "tests/app/display/fft_standin.h"

namespace spectrumtest {
namespace {

using Kind = QxPrintedItem::Kind;

// Each test prints the view, to a PDF printer or straight onto a painter, and then reads the items
// the view recorded for that page. Items() picks them by kind, TextsAt() narrows the texts to one
// row by its exact y, and Xs() reduces a row to its column positions. Expected positions are
// worked out from the font's height at run time, so they hold for whatever font the machine
// supplies.
class SpectrumPrintTest : public SpectrumTest {
protected:
    // A PDF printer of `inches` (width, height) without margins.
    std::unique_ptr<QPrinter> Printer(QSizeF inches = {8.5, 11}, bool colour = true)
    {
        // Without margins the page units start at the paper's edge: 8.5 by 11 inches gives the 850
        // by 1100 that the expectations count with. The job counter in the file name keeps a
        // second printer in the same test from writing over the first one's file.
        auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(QString::fromStdString((dir / ("page" + std::to_string(jobs++) + ".pdf")).string()));
        p->setPageSize(QPageSize(inches, QPageSize::Inch));
        p->setPageMargins(QMarginsF(0, 0, 0, 0));
        p->setColorMode(colour ? QPrinter::Color : QPrinter::GrayScale);
        return p;
    }
    std::vector<QxPrintedItem> Items(Kind kind) const
    {
        std::vector<QxPrintedItem> out;
        for (const auto& i : view->PrintedPage())
            if (i.kind == kind)
                out.push_back(i);
        return out;
    }
    // The match on y is exact, so a row that moved by a single unit comes back empty. Check the
    // size with ASSERT_EQ before indexing the result.
    std::vector<QxPrintedItem> TextsAt(int y) const
    {
        std::vector<QxPrintedItem> out;
        for (const auto& i : Items(Kind::Text))
            if (i.y == y)
                out.push_back(i);
        return out;
    }
    static std::vector<int> Xs(const std::vector<QxPrintedItem>& items)
    {
        std::vector<int> xs;
        for (const auto& i : items)
            xs.push_back(i.x);
        return xs;
    }
    int jobs = 0;
};

TEST_F(SpectrumPrintTest, HeaderPictureAndTraceTableAreLaidOutAsThePageAllows)
{
    QxChannel* a = AddFileChannel(256);
    QxChannel* b = AddFileChannel(512);
    OpenView();
    CAxTrace* t1 = Add(a);
    CAxTrace* t2 = Add(b);
    Compute(t1);
    Compute(t2);
    Settle();
    // Taken before the job, to compare with once the print colours have come and gone.
    const std::uint32_t back = view->GetBackColor();
    const std::uint32_t grid = view->GetGridColor();
    auto printer = Printer();
    ASSERT_TRUE(view->PrintTo(*printer));

    // With c = 16 the header height f is (80 + 25) / 2 = 52. The mark then runs from x = 850 - 234
    // - 10 = 606 to 840, the line lies at y = -56 and the header text at -33. Divisions are on
    // integers, so keep their order when changing a formula: an odd value loses its half at that
    // point.
    const int c = QFontMetrics(QxPrintFont(700)).height();
    const int f = (5 * c + 25) / 2;
    // The header: word mark, line, text; red on a colour printer.
    const auto logo = Items(Kind::Logo);
    ASSERT_EQ(logo.size(), 1u);
    EXPECT_EQ(logo[0].x, 850 - 9 * f / 2 - 10);
    EXPECT_EQ(logo[0].x2, 840);
    EXPECT_EQ(logo[0].y, 0);
    EXPECT_EQ(logo[0].y2, -f);
    EXPECT_EQ(logo[0].colour, 0x0000FFu);
    const auto lines = Items(Kind::Line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].y, -f - 4);
    EXPECT_EQ(lines[0].y2, -f - 4);
    EXPECT_EQ(lines[0].x2, 850);
    EXPECT_EQ(lines[0].width, 2);
    const auto header = TextsAt(-f + c + 3);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_TRUE(header[0].bold);
    EXPECT_TRUE(header[0].text.contains(QString(13, QLatin1Char(' '))));

    // The picture: the height below the header less three rows, no wider
    // than the page at 5:4.
    const int top = -f - 4;
    // A row is the font height plus 5. The three rows are the headings and the two traces.
    const int r = c + 5;
    const int a3 = (1100 - f - 4) - 3 * r;
    // With c = 16, r is 21 and a3 is 1044 - 63 = 981. At 5:4 that would be 1226 wide, so the
    // page's 850 limits it and h becomes 850 / 1.25 = 680. The picture then spans y = -56 to -736.
    const int w = static_cast<int>(std::min(a3 * 1.25, 850.0));
    const int h = static_cast<int>(std::min(static_cast<double>(a3), w / 1.25));
    const auto picture = Items(Kind::Picture);
    ASSERT_EQ(picture.size(), 1u);
    EXPECT_EQ(picture[0].x, 0);
    EXPECT_EQ(picture[0].y, top);
    EXPECT_EQ(picture[0].x2, w);
    EXPECT_EQ(picture[0].y2, top - h);

    // The table: headings, then a row per trace.
    const int y0 = top - r / 2 - h;
    // The headings sit half a row below the picture, and the first trace a row and a half below
    // them. With c = 16 that is -746 for the headings, then -777 and -798 for the traces.
    const auto headings = TextsAt(y0);
    EXPECT_EQ(Xs(headings), (std::vector<int>{50, 140, 230, 300, 365, 460, 580}));
    EXPECT_EQ(headings[6].text, "Span");
    const auto row1 = TextsAt(y0 - r / 2 - r);
    const auto row2 = TextsAt(y0 - r / 2 - 2 * r);
    ASSERT_EQ(row1.size(), 7u);
    ASSERT_EQ(row2.size(), 7u);
    EXPECT_EQ(row1[0].text.toStdString(), a->GetDisplayName(false));
    EXPECT_EQ(row1[1].text, "Exact Blackman");
    EXPECT_EQ(row1[2].text, "1024");
    EXPECT_EQ(row1[0].colour, static_cast<std::uint32_t>(a->GetPrintColor()));
    EXPECT_EQ(row2[0].text.toStdString(), b->GetDisplayName(false));
    // One header text, plus seven columns for the headings and for each of the two traces: 22 in
    // all. A cursor table would add to the count.
    EXPECT_TRUE(Items(Kind::Text).size() == 1 + 7 * 3);  // no cursor table

    // Screen colours are back.
    EXPECT_EQ(view->GetBackColor(), back);
    EXPECT_EQ(view->GetGridColor(), grid);
    OLE_COLOR colour = 0;
    // Read from the buffer object itself, because the colour has to be back there and not just in
    // the channel.
    t1->GetFFTBuffer()->GetBufferObject()->get_Color(&colour);
    EXPECT_EQ(colour, a->GetColor());
    EXPECT_FALSE(view->IsPrinting());

    // One page in the file.
    QFile pdf(printer->outputFileName());
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    // "/Type /Page" also matches the start of "/Type /Pages", the page tree's node, so those are
    // taken off again: one page and one node count as 2 - 1 = 1.
    EXPECT_EQ(bytes.count("/Type /Page") - bytes.count("/Type /Pages"), 1);
}

TEST_F(SpectrumPrintTest, CursorTableAndMonochromeHeader)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    Compute(Add(a));
    Settle();
    view->runCommand(kCmdCursor1);
    view->runCommand(kCmdCursor2);
    // The temporary printer lives until the end of this full expression, which is long enough for
    // the job. Only the view's list of items is used afterwards.
    ASSERT_TRUE(view->PrintTo(*Printer({8.5, 11}, false)));
    const int c = QFontMetrics(QxPrintFont(700)).height();
    const int f = (5 * c + 25) / 2;
    const int r = c + 5;
    // The gap between the two tables is a row and a half: with c = 16, (48 + 15) / 2 = 31.
    const int g = (3 * c + 15) / 2;
    EXPECT_EQ(Items(Kind::Logo)[0].colour, 0u);  // black on a monochrome printer
    const int top = -f - 4;
    // One trace and two cursors: the picture gives up a gap and two rows.
    const int a2 = (1100 - f - 4) - 2 * r - g - 2 * r;
    // With c = 16, a2 is 1044 - 42 - 31 - 42 = 929, which still leaves the page width as the
    // limit, so the picture is again 850 by 680.
    const int w = static_cast<int>(std::min(a2 * 1.25, 850.0));
    const int h = static_cast<int>(std::min(static_cast<double>(a2), w / 1.25));
    EXPECT_EQ(Items(Kind::Picture)[0].y2, top - h);
    const int y0 = top - r / 2 - h;
    const int last = y0 - r / 2 - r;
    const int y1 = last - g;
    // The cursor table reuses the second to fifth columns of the trace table, so its first column
    // stands at 140 and not at 50.
    EXPECT_EQ(Xs(TextsAt(y1)), (std::vector<int>{140, 230, 300, 365}));
    const auto c1 = TextsAt(y1 - r);
    const auto c2 = TextsAt(y1 - 2 * r);
    ASSERT_EQ(c1.size(), 4u);
    ASSERT_EQ(c2.size(), 4u);
    EXPECT_EQ(c1[0].text, "1");
    EXPECT_EQ(c2[0].text, "2");
    // The page writes the unit as "db", where the status bar's panes have "dB".
    EXPECT_TRUE(c1[3].text.endsWith(" db"));
    for (const auto& i : Items(Kind::Text))
        EXPECT_EQ(i.colour, 0u) << i.text.toStdString();
}

TEST_F(SpectrumPrintTest, ManyTracesKeepAnInchOfPictureAndABusyTraceKeepsItsColour)
{
    OpenView();
    std::vector<std::unique_ptr<QxChannel>> channels;
    for (int i = 0; i < 20; ++i) {
        // The buffers and channels are held by pointer, so the addresses handed out here stay
        // valid while the vectors grow.
        fakes.push_back(std::make_unique<qxtest::FakeBuffer>());
        channels.push_back(std::make_unique<QxChannel>());
        channels.back()->SetBuffer(fakes.back().get());
        channels.back()->SetNumber(i + 1);
        ASSERT_NE(view->AddTrace(fakes.back().get(), 5, 0, 1024, 0, 1, false), nullptr);
    }
    Settle();
    CAxTrace* busy = view->GetTrace(3);
    const std::uint32_t screen = busy->GetChannelColor();
    {
        // The hold lasts through the whole job and the colour check after it, so the colour is
        // read as the job left it. It ends with this block, before the items are examined.
        ExclusiveHolder hold(*busy->GetFFTBuffer());
        ASSERT_TRUE(view->PrintTo(*Printer({8.5, 4})));
        OLE_COLOR colour = 0;
        busy->GetFFTBuffer()->GetBufferObject()->get_Color(&colour);
        EXPECT_EQ(colour, screen);
    }
    const auto picture = Items(Kind::Picture);
    ASSERT_EQ(picture.size(), 1u);
    // Twenty traces and their headings need 21 rows. With c = 16 that is 441 units, more than the
    // 344 left below the header of a 4 inch page, so the picture falls back to its minimum height
    // of 100, and at 5:4 to a width of 125.
    EXPECT_EQ(picture[0].y - picture[0].y2, 100);
    EXPECT_EQ(picture[0].x2, 125);
    // The busy trace still has its row.
    int names = 0;
    // The heading of the first column also stands at x = 50, so the text has to match as well.
    for (const auto& i : Items(Kind::Text))
        names += i.x == 50 && i.text == QString::fromStdString(channels[3]->GetDisplayName(false));
    EXPECT_EQ(names, 1);
    // The channels are locals of this test and go when it returns, before the fixture is torn
    // down. Closing the frame here ends the view while they still exist.
    CloseFrame();
}

// The page as a printer paints it (600 dots per inch) and as a preview or a
// smaller copy shows it (every sixth dot): the header's text keeps clear of
// the word mark, and the spectrum is one line across the plot, not dots.
TEST_F(SpectrumPrintTest, HeaderTextClearsTheMarkAndTheTraceStaysALineOnASmallerCopy)
{
    QxChannel* a = AddFileChannel(256);
    // The low byte of these colour values is red, as in the header's 0x0000FF.
    a->SetPrintColor(0x0000FF);  // red
    OpenView();
    CAxTrace* t = Add(a);
    Compute(t);
    view->SetVerticalMinimum(-250.0);  // the whole spectrum inside the plot
    Settle();
    // Page units are 1/100 inch, so six dots per unit make 600 per inch: the 600 by 500 page
    // becomes an image of 3600 by 3000 dots.
    constexpr int kScale = 6;
    const QRect page(0, 0, 600, 500);
    QImage paper(page.size() * kScale, QImage::Format_RGB32);
    paper.fill(Qt::white);
    {
        // The painter has to be finished before the image is read, hence the block of its own.
        QPainter dc(&paper);
        dc.scale(kScale, kScale);
        view->PrintPageOnto(dc, page, true);
    }

    const int c = QFontMetrics(QxPrintFont(700)).height();
    const int f = (5 * c + 25) / 2;
    const auto logo = Items(Kind::Logo);
    const auto header = TextsAt(-f + c + 3);
    ASSERT_EQ(logo.size(), 1u);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_GT(header[0].x2, 0);
    EXPECT_LE(header[0].x2, logo[0].x) << header[0].text.toStdString();

    const auto picture = Items(Kind::Picture);
    ASSERT_EQ(picture.size(), 1u);
    // Items count y upwards and the image counts it downwards, so the signs are turned: a picture
    // from -56 to -456 becomes a rectangle at y = 56, 400 high.
    const QRect area(picture[0].x, -picture[0].y, picture[0].x2 - picture[0].x, picture[0].y - picture[0].y2);
    // The fast transformation picks single dots and does not average. A line thinner than the step
    // of six would therefore break up here, which is what the test has to notice; smooth scaling
    // would hide it as a paler line.
    const QImage copy = paper.scaled(page.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // The limits leave room for edge dots blended with the background. Staying inside the picture
    // keeps out other red on the page, such as the trace's table row, which is written in the same
    // print colour.
    const auto red = [&](int x, int y) {
        const QColor p = copy.pixelColor(x, y);
        return area.contains(x, y) && p.red() > 200 && p.green() < 170 && p.blue() < 170;
    };
    // The trace's colour: a few 8-connected patches (a line leaves the plot
    // where the spectrum drops below its bottom) over most of its columns.
    std::vector<char> seen(std::size_t(copy.width()) * copy.height(), 0);
    std::vector<char> column(std::size_t(copy.width()), 0);
    int patches = 0;
    for (int y0 = area.top(); y0 <= area.bottom(); ++y0)
        for (int x0 = area.left(); x0 <= area.right(); ++x0) {
            if (seen[std::size_t(y0) * copy.width() + x0] || !red(x0, y0))
                continue;
            ++patches;
            // A flood fill with its own stack. A dot is marked as seen when it is pushed, not when
            // it is popped, so it enters the stack only once.
            std::vector<QPoint> todo{{x0, y0}};
            seen[std::size_t(y0) * copy.width() + x0] = 1;
            while (!todo.empty()) {
                const QPoint q = todo.back();
                todo.pop_back();
                column[std::size_t(q.x())] = 1;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int x = q.x() + dx, y = q.y() + dy;
                        // This has to come before the index into seen: neighbours of a dot at the
                        // image's edge would lie outside the array or wrap into the next row.
                        if (x < 0 || y < 0 || x >= copy.width() || y >= copy.height())
                            continue;
                        char& s = seen[std::size_t(y) * copy.width() + x];
                        if (!s && red(x, y)) {
                            s = 1;
                            todo.push_back({x, y});
                        }
                    }
            }
        }
    EXPECT_GE(patches, 1);
    // A line broken into dots would give a patch for nearly every dot, far above four. The column
    // count below covers the opposite case, a few patches that leave most of the plot empty.
    EXPECT_LE(patches, 4);
    EXPECT_GT(std::count(column.begin(), column.end(), 1), area.width() * 2 / 3);
}

TEST_F(SpectrumPrintTest, ThePreviewRendersEachPageAsAJobWithItsBar)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    CAxTrace* t = Add(a);
    Compute(t);
    Settle();
    ui->printColorsDialog = true;
    const std::uint32_t back = view->GetBackColor();
    int rendersSeen = 0;
    // The handler has to be queued before the command runs, because the command returns only after
    // the modal preview has closed.
    qxtest::expectModal([&](QDialog& d) {
        auto* preview = dynamic_cast<QxPrintPreview*>(&d);
        ASSERT_NE(preview, nullptr);
        preview->Refresh();
        EXPECT_GE(preview->Renders(), 1);
        // Between renders the view is in its own colours and not printing.
        EXPECT_FALSE(view->IsPrinting());
        EXPECT_EQ(view->GetBackColor(), back);
        EXPECT_EQ(system->GetRedrawMutex()->lockCount(), 0u);
        EXPECT_FALSE(view->PrintedPage().empty());
        for (int id : {QxPrintPreview::kIdBar, QxPrintPreview::kIdPrint, QxPrintPreview::kIdZoomIn,
                       QxPrintPreview::kIdZoomOut, QxPrintPreview::kIdColors, QxPrintPreview::kIdClose})
            EXPECT_NE(qxtest::control(preview, id), nullptr) << id;
        // A colour page was rendered: "Colors..." is offered and renders again.
        ASSERT_TRUE(qxtest::control(preview, QxPrintPreview::kIdColors)->isEnabled());
        const int renders = preview->Renders();
        qxtest::click(preview, QxPrintPreview::kIdColors);
        EXPECT_EQ(ui->printColorsShown, 1);
        EXPECT_GT(preview->Renders(), renders);
        qxtest::click(preview, QxPrintPreview::kIdZoomIn);
        // Copied out because the preview is gone after the command. An ASSERT in the handler
        // leaves only the handler, so the check on this count after the command also shows that it
        // ran this far.
        rendersSeen = preview->Renders();
        qxtest::click(preview, QxPrintPreview::kIdClose);
    });
    view->runCommand(kCmdPrintPreview);
    EXPECT_GE(rendersSeen, 2);
    EXPECT_EQ(qxtest::pendingModals(), 0u);
    OLE_COLOR colour = 0;
    t->GetFFTBuffer()->GetBufferObject()->get_Color(&colour);
    EXPECT_EQ(colour, a->GetColor());
}

TEST_F(SpectrumPrintTest, ThePreviewsPrintRunsThePrintCommandAfterItAndAClosedViewEndsIt)
{
    QxChannel* a = AddFileChannel(256);
    OpenView();
    Compute(Add(a));
    Settle();
    // Print: the preview closes first, then the print dialog (cancelled).
    bool open = false;
    qxtest::expectModal([&](QDialog& d) {
        qxtest::dialogs().expectPrint(false);
        qxtest::click(&d, QxPrintPreview::kIdPrint);
        // No dialog may have been asked for while the preview is still up. As the flag starts out
        // false, it also proves that the handler ran.
        open = qxtest::dialogs().asked().empty();
    });
    view->runCommand(kCmdPrintPreview);
    EXPECT_TRUE(open);
    EXPECT_EQ(qxtest::dialogs().asked(),
              std::vector<qxtest::ScriptedDialogs::Kind>{qxtest::ScriptedDialogs::Kind::Print});
    qxtest::dialogs().verifyAndReset();

    // The view's frame goes while the preview shows: the preview goes too.
    qxtest::expectModal([&](QDialog&) { CloseFrame(); });
    QPointer<QxAxView> gone(view);
    gone->runCommand(kCmdPrintPreview);
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(system->GetRedrawMutex()->lockCount(), 0u);
}

TEST_F(SpectrumPrintTest, TheJobBracketsTheControlsPrintingAndPutsItsColoursBack)
{
    OpenView(CLSID_StandInTracelet);
    view->SetBackColor(0x111111);
    view->SetGridColor(0x222222);
    // Drops the two puts made just above, so that the log holds the job's own calls.
    StandInLog().clear();
    ASSERT_TRUE(view->PrintTo(*Printer()));
    std::vector<std::string> puts;
    // Keeps lines that start with either word; paints and other calls of the control may fall in
    // between and are not part of this order.
    for (const auto& line : StandInLog())
        if (line.rfind("put", 0) == 0 || line.rfind("printing", 0) == 0)
            puts.push_back(line);
    // In hexadecimal the values are FFFFFF and 808080 for the print, then 222222 and 111111, the
    // colours set above. They are put back in reverse order, and all four puts lie between the two
    // printing calls, so the control is still in printing mode when its own colours return.
    EXPECT_EQ(puts, (std::vector<std::string>{"printing 1", "put 4 16777215", "put 1 8421504", "put 1 2236962",
                                              "put 4 1118481", "printing 0"}));
    EXPECT_EQ(view->GetPrintColorMode(), 2);

    // Without a control nothing is printed, and the mutex comes and goes.
    CloseFrame();
    // The message has to be expected before the view opens, since opening it with this class id is
    // what raises it.
    qxtest::messages().expect(qx::IDOK, "not registered");
    OpenView(qx::guid("0D3E2A11-9B77-4C6E-8E01-2F5A6B7C8D91"));
    // The job still reports success without a control; the empty item list is what shows that
    // nothing was drawn.
    ASSERT_TRUE(view->PrintTo(*Printer()));
    EXPECT_TRUE(view->PrintedPage().empty());
    EXPECT_EQ(system->GetRedrawMutex()->lockCount(), 0u);
}

}  // namespace
}  // namespace spectrumtest
