// The scope display's drawing pass over signal-file channels: traces,
// highlighted (inverted) traces, dots, zero lines, the trigger position and
// its off-screen arrows, cursors, the rubber band, the measurement range
// kept on what is on screen, the trace list and printing.
#include "app/display/scopedisplay.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <thread>
#include "app/core/helpers.h"
#include "app/core/settings.h"
#include "app/display/leftbar.h"
#include "app/display/pointers.h"
#include "app/display/printpreview.h"
#include "app/display/statusbar.h"
#include "app/display/trace.h"
#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/multifile.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/tracecolors.h"
#include "app/res/strings.h"

#include "app/display/trace.h"
#include "app/model/channel.h"
#include "app/model/tracecolors.h"
#include "app/res/commandids.h"
#include "app/signals/cardcontrol.h"
#include "app/signals/directbuffer.h"
#include "components/include/bufcore_core.h"
#include "components/include/bufcore_measure.h"
#include "platform/gfx/gfx.h"
#include "platform/paths/paths.h"
#include "platform/sync/sync.h"
#include "platform/ui/scrollbar.h"
#include "platform/ui/strings.h"
#include "tests/support/gui_test.h"

namespace {

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
// A file channel of every record, all samples around the trigger.
constexpr std::int32_t kAll = 2147483647;

// A signal file of one record of 1000 samples from -250 ns to 750 ns
// (12 bits, +-1 V), every sample `code`, written by the buffer library.
void WriteSignalFile(const std::filesystem::path& path, std::int32_t code, std::int32_t records = 1,
                     double start = -250e-9, double finish = 750e-9)
{
    qx::ComPtr<ITarnBuffer> b;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid()),
              S_OK);
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-1.0);
    b->put_Max(1.0);
    b->put_Start(start);
    b->put_Finish(finish);
    b->put_Resolution(2048);
    b->put_Records(records);
    b->put_Size(1000);
    std::intptr_t base = 0;
    b->get_BaseData(&base);
    ASSERT_NE(base, 0);
    for (int i = 0; i < 1000 * records; ++i)
        reinterpret_cast<std::int32_t*>(base)[i] = code + i / 1000;
    ASSERT_EQ(b->SaveAs(qx::Bstr::fromUtf8(path.string()).get()), S_OK);
}

class ScopeDisplayTest : public qxtest::GuiTest {
protected:
    void SetUp() override
    {
        qxtest::GuiTest::SetUp();
        dir = qx::makeTempDir("display");
        display = std::make_unique<QxDisplay>(nullptr);
        display->ResizeClient(800, 600);
        qxtest::grab(display.get());
    }
    void TearDown() override
    {
        display.reset();
        channels.clear();
        QxResetTraceColors();
        qxtest::GuiTest::TearDown();
    }
    QxChannel* AddFileChannel(std::int16_t code, std::int32_t records = 1, double start = -250e-9,
                              double finish = 750e-9)
    {
        const auto path = dir / ("c" + std::to_string(channels.size()) + ".sig");
        WriteSignalFile(path, code, records, start, finish);
        channels.push_back(std::make_unique<QxChannel>(nullptr, path.string(), 1, kAll, kAll, kAll));
        QxChannel* c = channels.back().get();
        // The file buffer reads on request, on its own thread.
        EXPECT_TRUE(c->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10)).acquired());
        EXPECT_TRUE(QxBufferBracket(c, kQxLockShared, QxChannel::kLockBufferWait));
        EXPECT_TRUE(c->HasData());
        // A channel outside a system has no colour of its own.
        static const std::uint32_t kColours[] = {0x00FFFF, 0xFFFF00, 0x00FF00};
        c->SetColor(kColours[(channels.size() - 1) % 3], false);
        return c;
    }
    // The window shows the whole record: 1000 samples over 800 columns.
    void ShowWholeRecord(const QxTrace& t)
    {
        const QxBufferBracket held = Held(t);
        display->GetTimeBase().SetValue(static_cast<float>((t.GetEndTime() - t.GetStartTime()) / 10));
        display->ApplyTimeBase(0.0, false, false);
        display->SetStartTime(t.GetStartTime());
    }
    // The trace's channel read by the test itself (its samples' shape), in
    // a bracket that ends before the display paints again.
    static QxBufferBracket Held(const QxTrace& t)
    {
        return QxBufferBracket(t.GetChannel(), kQxLockShared, std::chrono::seconds(10));
    }
    // The columns of the first and the last sample, moved by `in0`/`in1`
    // pixels, within the 800 columns.
    static std::pair<int, int> Columns(const QxTrace& t, int in0, int in1)
    {
        const QxBufferBracket held = Held(t);
        return {std::max(0, t.SampleToX(0)) + in0, std::min(800, t.SampleToX(999)) + in1};
    }
    // The trace's start and end times.
    static std::pair<double, double> Times(const QxTrace& t)
    {
        const QxBufferBracket held = Held(t);
        return {t.GetStartTime(), t.GetEndTime()};
    }
    QImage shot() { return qxtest::grab(display.get()); }
    static QRgb rgb(std::uint32_t ole) { return qx::colorFromOle(ole).rgb(); }
    static int CountInRow(const QImage& img, int y, QRgb colour, int x0 = 0, int x1 = 800)
    {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            n += img.pixel(x, y) == colour;
        return n;
    }

    std::filesystem::path dir;
    std::vector<std::unique_ptr<QxChannel>> channels;
    std::unique_ptr<QxDisplay> display;
};

TEST_F(ScopeDisplayTest, DrawsAFlatTraceAtItsCodeAndItsZeroLine)
{
    QxChannel* c = AddFileChannel(-400);
    QxTrace* t = display->AddChannelTrace(c, true);
    ASSERT_NE(t, nullptr);
    ShowWholeRecord(*t);
    display->SetZeroLines(false);
    QImage img = shot();
    EXPECT_EQ(display->GetDrawnTraceCount(), 1);
    const int y = t->CodeToY(-400, c->GetSampleBits());
    const int zero = t->CodeToY(0, c->GetSampleBits());
    const auto [x0, x1] = Columns(*t, 0, 0);
    ASSERT_GT(x1 - x0, 300);
    ASSERT_NE(y, zero);
    ASSERT_GT(y, 5);
    ASSERT_LT(y, 595);
    const QRgb colour = rgb(c->GetColor());
    // The trace covers its columns (the trigger marks may cross it once).
    EXPECT_GE(CountInRow(img, y, colour, x0, x1), x1 - x0 - 3);
    EXPECT_EQ(CountInRow(img, y, colour, x1 + 2, 800), 0);
    EXPECT_EQ(CountInRow(img, zero, colour), 0);

    // The zero line: dash-dot across the screen in the channel's colour.
    display->SetZeroLines(true);
    img = shot();
    const int dashes = CountInRow(img, zero, colour);
    EXPECT_GT(dashes, 300);
    EXPECT_LT(dashes, 700);
}

TEST_F(ScopeDisplayTest, APaintWhileTheBufferIsWrittenDrawsTheLastPolylineAndPaintsAgainSoon)
{
    QxChannel* c = AddFileChannel(-400);
    QxTrace* t = display->AddChannelTrace(c, true);
    ShowWholeRecord(*t);
    display->SetZeroLines(false);
    const int y = t->CodeToY(-400, c->GetSampleBits());
    const QRgb colour = rgb(c->GetColor());
    const int drawn = CountInRow(shot(), y, colour);
    ASSERT_GT(drawn, 300);
    EXPECT_FALSE(display->IsPaintAgainPending());

    // A writer holds the buffer (as a transfer does) until the paint is over;
    // a paint that waited for it would wait the whole ten seconds.
    const auto held = qx::Event::create(qx::Event::Reset::Manual);
    const auto release = qx::Event::create(qx::Event::Reset::Manual);
    std::thread writer([&] {
        const bool locked = c->GetBuffer()->Lock(kQxLockExclusive, qx::kInfinite);
        held->set();
        release->wait(std::chrono::seconds(10));
        if (locked)
            c->GetBuffer()->Unlock(kQxLockExclusive);
    });
    ASSERT_TRUE(held->wait(std::chrono::seconds(10)).acquired());
    qx::WaitWatch watch;
    const QImage during = shot();
    const std::chrono::nanoseconds longest = watch.longest();
    release->set();
    writer.join();
    EXPECT_LT(longest, qx::kWaitSlice);               // the paint only tried the lock
    EXPECT_EQ(CountInRow(during, y, colour), drawn);  // the polyline drawn last
    EXPECT_TRUE(display->IsPaintAgainPending());
    qxtest::clock().advance(QxView::kPaintAgainMs);
    EXPECT_FALSE(display->IsPaintAgainPending());
    EXPECT_EQ(CountInRow(shot(), y, colour), drawn);
    EXPECT_FALSE(display->IsPaintAgainPending());
}

TEST_F(ScopeDisplayTest, HighlightedTraceIsDrawnInverted)
{
    QxChannel* c = AddFileChannel(-400);
    QxTrace* t = display->AddChannelTrace(c, true);
    ShowWholeRecord(*t);
    display->SetHighlightedTrace(t);
    const QImage img = shot();
    const int y = t->CodeToY(-400, c->GetSampleBits());
    const int zero = t->CodeToY(0, c->GetSampleBits());
    const QxBufferBracket held = Held(*t);
    const int x0 = std::max(0, t->SampleToX(0));
    const int x1 = std::min(800, t->SampleToX(999));
    EXPECT_EQ(CountInRow(img, y, rgb(c->GetColor())), 0);
    EXPECT_GE(CountInRow(img, y, kWhite, x0, x1), x1 - x0 - 20);  // black inverted
    // Its zero line too.
    EXPECT_EQ(CountInRow(img, zero, rgb(c->GetColor())), 0);
    EXPECT_GT(CountInRow(img, zero, kWhite), 300);
}

TEST_F(ScopeDisplayTest, HiddenTracesAreNeitherDrawnNorCollected)
{
    QxChannel* a = AddFileChannel(-400);
    QxChannel* b = AddFileChannel(400);
    QxTrace* ta = display->AddChannelTrace(a, true);
    QxTrace* tb = display->AddChannelTrace(b, false);
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(display->AddChannelTrace(a, true), nullptr);  // one trace per channel
    EXPECT_FALSE(display->AddTrace(b, true));
    std::vector<QxChannel*> shown;
    display->CollectVisibleChannels(shown);
    EXPECT_EQ(shown, std::vector<QxChannel*>{a});
    ShowWholeRecord(*ta);
    shot();
    EXPECT_EQ(display->GetDrawnTraceCount(), 1);

    display->ShowTrace(tb);
    shot();
    EXPECT_EQ(display->GetDrawnTraceCount(), 2);
    display->RemoveTrace(a);
    EXPECT_EQ(display->FindTrace(a), nullptr);
    EXPECT_EQ(display->GetTraceCount(), 1u);
    display->RemoveAllTraces();
    EXPECT_EQ(display->GetTraceCount(), 0u);
    shot();
    EXPECT_EQ(display->GetDrawnTraceCount(), 0);
}

TEST_F(ScopeDisplayTest, UnconnectedDotsAndWidePenBlocks)
{
    QxChannel* c = AddFileChannel(-400);
    QxTrace* t = display->AddChannelTrace(c, true);
    ShowWholeRecord(*t);
    display->SetZeroLines(false);
    t->SetConnectDots(false);
    t->SetDrawStyle(QxTrace::kDrawMean);  // one point per column
    const int y = t->CodeToY(-400, c->GetSampleBits());
    const auto [x0, x1] = Columns(*t, 2, -2);
    const QRgb colour = rgb(c->GetColor());
    // One-pixel dots: the row only.
    QImage img = shot();
    EXPECT_GE(CountInRow(img, y, colour, x0, x1), (x1 - x0) / 2);
    EXPECT_EQ(CountInRow(img, y + 1, colour, x0, x1), 0);
    // Pen width 2: every point a 2 x 2 block.
    t->SetPenWidth(2);
    img = shot();
    const int row = CountInRow(img, y, colour, x0, x1);
    EXPECT_GE(row, (x1 - x0) / 2);
    EXPECT_EQ(CountInRow(img, y + 1, colour, x0, x1), row);
    EXPECT_EQ(CountInRow(img, y + 2, colour, x0, x1), 0);
    EXPECT_EQ(CountInRow(img, y - 1, colour, x0, x1), 0);
}

TEST_F(ScopeDisplayTest, TriggerPositionOnScreenAndOffScreen)
{
    // The start time stays within the scroll range round the data (the
    // trace's 1 us), so the window is a tenth of that.
    display->SetZeroLines(false);
    display->AddChannelTrace(AddFileChannel(0), true);
    display->GetTimeBase().SetValue(1e-8f);
    display->ApplyTimeBase(0.0, false, false);
    shot();  // the first pass finds the time extent
    // Trigger in the middle: a dotted line with a V at the top and bottom.
    display->SetStartTime(-5e-8);
    QImage img = shot();
    int dots = 0;
    for (int y = 20; y < 580; ++y)
        dots += img.pixel(400, y) == kWhite;
    EXPECT_GT(dots, 200);
    EXPECT_LT(dots, 400);
    EXPECT_EQ(img.pixel(397, 1), kWhite);  // the V at the top
    EXPECT_EQ(img.pixel(403, 1), kWhite);
    EXPECT_EQ(img.pixel(408, 600 - 10), kWhite);  // the T glyph's stem

    // At the last column: the line at width - 1.
    display->SetStartTime(-1e-7);
    img = shot();
    dots = 0;
    for (int y = 20; y < 580; ++y)
        dots += img.pixel(799, y) == kWhite;
    EXPECT_GT(dots, 200);

    // Left of the screen: an arrow 33 pixels above the bottom edge.
    display->SetStartTime(1e-8);
    img = shot();
    EXPECT_EQ(img.pixel(8, 567), kWhite);
    EXPECT_EQ(img.pixel(2, 567), kWhite);
    EXPECT_EQ(img.pixel(6, 565), kWhite);
    EXPECT_EQ(CountInRow(img, 567, kWhite, 700, 800), 0);
    // Right of it: the mirror image ending at width - 1.
    display->SetStartTime(-2e-7);
    img = shot();
    EXPECT_EQ(img.pixel(799, 567), kWhite);
    EXPECT_EQ(img.pixel(791, 567), kWhite);
    EXPECT_EQ(CountInRow(img, 567, kWhite, 0, 100), 0);
}

TEST_F(ScopeDisplayTest, CursorsAndRubberBandNeverPersist)
{
    display->SetZeroLines(false);
    display->SetPersistence(-1);
    display->GetTimeBase().SetValue(1e-4f);
    display->ApplyTimeBase(0.0, false, false);
    display->SetStartTime(-5e-4);
    display->SetLineColor(QxView::GridColor, 0x00FF00);
    display->SetCursorTime(0, -3e-4);  // x = 160
    QImage img = shot();
    int dashes = 0;
    for (int y = 0; y < 600; ++y)
        dashes += img.pixel(160, y) == rgb(0x00FF00);
    EXPECT_GT(dashes, 300);  // grid-coloured dashes without a trace

    display->GetCursor(0).Show(false);
    display->Mouse().SetRubberBand(true, 100, 300);
    img = shot();
    int onColumn = 0;
    for (int y = 0; y < 600; ++y)
        onColumn += img.pixel(160, y) == rgb(0x00FF00);
    EXPECT_LT(onColumn, 100);                // the cursor left nothing (grid dots only)
    EXPECT_NE(img.pixel(100, 300), kBlack);  // the band's left edge
    display->Mouse().SetRubberBand(false, 0, 0);
    img = shot();
    EXPECT_EQ(img.pixel(100, 301), kBlack);
}

TEST_F(ScopeDisplayTest, MeasurementRangeFollowsTheScreen)
{
    QxChannel* c = AddFileChannel(-400);
    QxTrace* t = display->AddChannelTrace(c, true);
    display->GetTimeBase().SetValue(1e-8f);
    display->ApplyTimeBase(0.0, false, false);
    display->SetStartTime(-2e-8);
    shot();
    qx::ComPtr<IRange> range = t->GetDisplayRange();
    ASSERT_TRUE(range);
    double start = 0.0, finish = 0.0;
    range->get_Start(&start);
    range->get_Finish(&finish);
    EXPECT_DOUBLE_EQ(start, display->GetStartTime());
    EXPECT_DOUBLE_EQ(finish, display->GetEndTime());
}

TEST_F(ScopeDisplayTest, PrintingPutsTheChannelColoursBack)
{
    QxChannel* c = AddFileChannel(-400);
    QxTrace* t = display->AddChannelTrace(c, true);
    ShowWholeRecord(*t);
    display->SetCursorTime(0, 0.0);
    const std::uint32_t screen = c->GetColor();
    QTemporaryDir tmp;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(tmp.filePath("display.pdf"));
    printer.setColorMode(QPrinter::GrayScale);
    ASSERT_TRUE(display->PrintTo(printer));
    EXPECT_EQ(c->GetColor(), screen);
    EXPECT_GT(QFileInfo(tmp.filePath("display.pdf")).size(), 1000);
    EXPECT_GE(CountInRow(shot(), t->CodeToY(-400, c->GetSampleBits()), rgb(screen)), 700);
}

// The settings table under the printed screen: at the widths a user prints
// on (A4 and Letter, upright and across) its columns stand side by side on
// the page, and every cell's ink lies inside its column.
TEST_F(ScopeDisplayTest, PrintedTableColumnsNeverOverlapOnA4OrLetter)
{
    for (int i = 0; i < 3; ++i) {
        QxChannel* c = AddFileChannel(static_cast<std::int16_t>(-400 + 300 * i));
        QxTrace* t = display->AddChannelTrace(c, true);
        ShowWholeRecord(*t);
    }
    display->SetCursorTime(0, 0.0);
    display->SetCursorTime(1, 2e-7);
    display->GetCursor(0).Show(true);
    display->GetCursor(1).Show(true);

    const struct {
        const char* name;
        QPageSize::PageSizeId size;
        QPageLayout::Orientation orientation;
    } pages[] = {
        {"A4 portrait", QPageSize::A4, QPageLayout::Portrait},
        {"A4 landscape", QPageSize::A4, QPageLayout::Landscape},
        {"Letter portrait", QPageSize::Letter, QPageLayout::Portrait},
        {"Letter landscape", QPageSize::Letter, QPageLayout::Landscape},
    };
    constexpr int kDpi = 150;
    constexpr double kUnit = kDpi / 100.0;  // pixels per 1/100 inch
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        // The printable rectangle as a printer of that paper gives it.
        const QPageLayout layout(QPageSize(p.size), p.orientation, QMarginsF(12.7, 12.7, 12.7, 12.7),
                                 QPageLayout::Millimeter);
        const QRect paint = layout.paintRectPixels(kDpi);
        QImage img(paint.size(), QImage::Format_RGB32);
        img.fill(Qt::white);
        const QRect page(0, 0, static_cast<int>(paint.width() / kUnit), static_cast<int>(paint.height() / kUnit));
        {
            QPainter dc(&img);
            dc.scale(kUnit, kUnit);
            display->PrintPageOnto(dc, page, true);
        }
        const std::vector<QRect>& columns = display->PrintedTableColumns();
        ASSERT_EQ(columns.size(), 10u);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            EXPECT_GT(columns[i].width(), 0) << i;
            EXPECT_GE(columns[i].left(), page.left()) << i;
            EXPECT_LE(columns[i].right(), page.right()) << i;
            if (i > 0) {
                EXPECT_LT(columns[i - 1].right(), columns[i].left()) << i;
            }
        }
        // No ink of the table outside its columns (one unit of slack for
        // the glyphs' overhang).
        int strays = 0;
        const int top = static_cast<int>(columns.front().top() * kUnit);
        const int bottom = std::min(img.height(), static_cast<int>(columns.front().bottom() * kUnit));
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < img.width(); ++x) {
                if (img.pixel(x, y) == kWhite)
                    continue;
                const double lx = x / kUnit;
                const bool inside = std::any_of(columns.begin(), columns.end(), [lx](const QRect& r) {
                    return lx >= r.left() - 1 && lx <= r.right() + 2;
                });
                strays += inside ? 0 : 1;
            }
        EXPECT_EQ(strays, 0);
    }
}

}  // namespace

// The time base's limits over one 1000-sample channel (1 ns per sample,
// 1 us of data): steps beyond the data or below half the sample period are
// refused with one beep and change nothing; a click in zoom-in steps down
// and keeps the mode armed, or beeps and ends it when even that is refused;
// zoom-out keeps the trigger's column wherever the click lands.
TEST_F(ScopeDisplayTest, TimeBaseStepsStayWithinTheDataAndTheSamplePeriod)
{
    display->AddChannelTrace(AddFileChannel(-400), true);
    const auto setTb = [&](float tb) {
        display->GetTimeBase().SetValue(tb);
        display->ApplyTimeBase(0.0, false, false);
        shot();  // the pass finds the time extent
    };
    auto& beeps = qxtest::messages();
    struct Case {
        float from;
        bool up;
        float expected;
        int beeps;
    };
    const Case cases[] = {
        {2e-7f, true, 5e-7f, 0},      // within the 1 us of data
        {1e-6f * 2, true, 2e-6f, 1},  // beyond the data: refused
        {2e-9f, false, 1e-9f, 0},     // twice 1 ns still covers a sample
        {5e-10f, false, 5e-10f, 1},   // 2 x 200 ps is below the period
    };
    for (const Case& c : cases) {
        setTb(c.from);
        const int before = beeps.beeps();
        if (c.up)
            display->TimeBaseUp();
        else
            display->TimeBaseDown();
        EXPECT_FLOAT_EQ(display->GetTimeBase().GetValue(), c.expected) << c.from << (c.up ? " up" : " down");
        EXPECT_EQ(beeps.beeps() - before, c.beeps) << c.from;
    }

    // A click in zoom-in: one notch down, armed; at the limit a beep, ended.
    setTb(2e-9f);
    EXPECT_EQ(display->ZoomToRectangle(300, 10, 300, 10), QxDisplay::kModeZoomIn);
    EXPECT_FLOAT_EQ(display->GetTimeBase().GetValue(), 1e-9f);
    setTb(5e-10f);
    int before = beeps.beeps();
    EXPECT_EQ(display->ZoomToRectangle(300, 10, 300, 10), QxDisplay::kModeNone);
    EXPECT_FLOAT_EQ(display->GetTimeBase().GetValue(), 5e-10f);
    EXPECT_EQ(beeps.beeps() - before, 1);
    // A band of 200 columns (a quarter of the screen): the ladder's step at
    // or above a quarter of the time base.
    setTb(1e-8f);
    EXPECT_EQ(display->ZoomToRectangle(100, 10, 300, 10), QxDisplay::kModeNone);
    EXPECT_FLOAT_EQ(display->GetTimeBase().GetValue(), 5e-9f);

    // Zoom-out: the trigger stays at its column.
    setTb(1e-8f);
    display->SetStartTime(-5e-8);
    const auto triggerColumn = [&] {
        return -display->GetStartTime() * display->GetClientWidth() / (display->GetEndTime() - display->GetStartTime());
    };
    const double column = triggerColumn();
    EXPECT_EQ(display->ZoomOutAt(37, 10), QxDisplay::kModeZoomOut);
    EXPECT_FLOAT_EQ(display->GetTimeBase().GetValue(), 2e-8f);
    EXPECT_NEAR(triggerColumn(), column, 1e-6);

    // The align commands.
    setTb(1e-8f);
    const std::pair<std::uint32_t, double> aligns[] = {{32924, 0.0}, {32925, -5e-8}, {32926, -1e-7}};
    for (const auto& [command, start] : aligns) {
        display->Time().AlignTrigger(command);
        EXPECT_NEAR(display->GetStartTime(), start, 1e-15) << command;
    }
    qxtest::messages().verifyAndReset();
}

// A cursor reads the drawn trace: before the first sample it has no square
// and 0 mV; after the last sample's time (the neighbour lies outside the
// record) the square stays on the trace instead of jumping to code 0.
// The trigger-align commands place the trigger at the screen's left edge,
// centre and right edge, and exactly the command in force is checked; the
// middle of the screen reads in the five magnitudes with its sign.
TEST_F(ScopeDisplayTest, AlignCommandsAndTheMiddleTimeText)
{
    QxChannel* c = AddFileChannel(100);
    QxTrace* t = display->AddChannelTrace(c, true);
    ShowWholeRecord(*t);
    const double tb = display->GetTimeBase().GetValue();
    const double div = display->GetHorizontalDivisions();
    const std::uint32_t ids[] = {kCmdTriggerLeftAlign, kCmdTriggerCenterAlign, kCmdTriggerRightAlign};
    const double starts[] = {0.0, -tb * div / 2.0, -tb * div};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(display->runCommand(ids[i]));
        EXPECT_DOUBLE_EQ(display->GetStartTime(), starts[i]);
        for (int j = 0; j < 3; ++j) {
            qx::ui::RecordingCmdUI ui(ids[j]);
            ASSERT_TRUE(display->runUpdate(ui));
            EXPECT_EQ(ui.check, i == j ? 1 : 0) << j;
        }
    }

    // The middle of the screen: start + duration / 2.
    struct Case {
        double middle;
        const char* text;
    };
    const Case cases[] = {{0.0, "0.0 s"},       {5e-12, "0.0 s"},    {-2.5e-10, "-250.0ps"}, {3e-8, "30.0ns"},
                          {-4.5e-5, "-45.0<s"}, {1.25e-2, "12.5ms"}, {-3.0, "-3.0s"},        {999.5, "999.5s"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // A time base that lets the middle lie there (the start is kept
        // within the data's extent).
        display->GetTimeBase().SetValue(static_cast<float>(std::max(1e-9, std::fabs(k.middle) / 2.0)));
        display->ApplyTimeBase(0.0, false, false);
        display->SetStartTime(k.middle - display->GetVisibleDuration() / 2.0);
        ASSERT_NEAR(display->GetStartTime() + display->GetVisibleDuration() / 2.0, k.middle,
                    std::fabs(k.middle) * 1e-6 + 1e-15);
        EXPECT_EQ(display->GetMiddleTimeText(), k.text);
    }
}

// The horizontal bar over a known extent (-250 ns .. 750 ns, 20 ns per
// division): unit 2 ns, range -216 .. 466, page 100; each scroll code moves
// the start as its rule says, clamped to the range. A deep extent (2 s at
// 1 ns per division, 2e10 units) is counted in a coarser unit: no overflow,
// the thumb proportional, the start time still moved by exact units.
TEST_F(ScopeDisplayTest, HorizontalScrollBarArithmetic)
{
    QxChannel* c = AddFileChannel(100);
    display->AddChannelTrace(c, true);
    display->GetTimeBase().SetValue(20e-9f);
    display->ApplyTimeBase(0.0, false, false);
    display->SetStartTime(0.0);
    qx::ui::ScrollBarAdapter& bar = display->HorizontalBar();
    const double u = display->Time().GetHorizontalScrollUnit();
    EXPECT_NEAR(u, 2e-9, 1e-15);
    qx::ui::ScrollInfo info = bar.info();
    EXPECT_EQ(info.min, -216);
    EXPECT_EQ(info.max, 466);
    EXPECT_EQ(info.page, 100);
    EXPECT_EQ(info.pos, 0);

    struct Case {
        int code;
        int track;
        double start;  // in units
        int pos;
    };
    const Case cases[] = {
        {qx::ui::SB_LINERIGHT, 0, 1, 1},           {qx::ui::SB_PAGELEFT, 0, -9, -9},
        {qx::ui::SB_LINELEFT, 0, -10, -10},        {qx::ui::SB_PAGERIGHT, 0, 0, 0},
        {qx::ui::SB_THUMBTRACK, 50, 50, 50},       {qx::ui::SB_THUMBPOSITION, 10, 50, 50},
        {qx::ui::SB_ENDSCROLL, 0, 50, 50},         {qx::ui::SB_LEFT, 0, -216, -216},
        {qx::ui::SB_LINELEFT, 0, -216, -216},      {qx::ui::SB_RIGHT, 0, 366, 366},
        {qx::ui::SB_LINERIGHT, 0, 366, 366},       {qx::ui::SB_THUMBTRACK, -100000, -216, -216},
        {qx::ui::SB_THUMBTRACK, 100000, 366, 366},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "code " << k.code << " track " << k.track);
        bar.scroll(k.code, k.track);
        EXPECT_NEAR(display->GetStartTime() / u, k.start, 1e-4);
        EXPECT_EQ(bar.pos(), k.pos);
    }
    // The bar's own keyboard steps (the accelerators' path) give the codes.
    display->SetStartTime(0.0);
    bar.bar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_NEAR(display->GetStartTime() / u, 1.0, 1e-6);
    EXPECT_EQ(bar.pos(), 1);

    // Deep: 2e10 units.
    QxChannel* deep = AddFileChannel(100, 1, -1.0, 1.0);
    display->RemoveAllTraces();
    display->AddChannelTrace(deep, true);
    display->GetTimeBase().SetValue(1e-9f);
    display->ApplyTimeBase(0.0, false, false);
    display->SetStartTime(0.0);
    const double du = display->Time().GetHorizontalScrollUnit();
    const double scale = display->Time().GetHorizontalScrollScale();
    EXPECT_GT(scale, 1.0);
    info = bar.info();
    EXPECT_LE(info.max, 1 << 30);
    EXPECT_GE(info.min, -(1 << 30));
    EXPECT_LT(info.min, 0);
    EXPECT_GT(info.max, 0);
    EXPECT_GE(info.page, 1);
    EXPECT_EQ(info.pos, 0);
    // The thumb in the middle of the range is the middle of the extent.
    bar.scroll(qx::ui::SB_THUMBTRACK, info.min / 2);
    EXPECT_NEAR(display->GetStartTime(), info.min / 2 * du * scale, du * scale);
    EXPECT_NEAR(display->GetStartTime(), -0.5, 0.01);
    // A line step is one exact unit.
    const double before = display->GetStartTime();
    bar.scroll(qx::ui::SB_LINERIGHT);
    EXPECT_DOUBLE_EQ(display->GetStartTime(), before + du);
    bar.scroll(qx::ui::SB_RIGHT);
    EXPECT_NEAR(display->GetStartTime() + display->GetVisibleDuration(), 1.0 + display->GetVisibleDuration(), 0.01);
    EXPECT_LE(bar.pos(), info.max);
    EXPECT_GT(bar.pos(), info.max - 2 * info.page - 2);
}

// What lies under the pointer, in the order the display asks: a shown
// cursor (within 5 pixels) before a zero line (within 4) before the trigger
// position (within 3); a hidden trace or zero lines switched off give
// nothing. The pointer shape follows the hit, or the zoom mode.
TEST_F(ScopeDisplayTest, HitTestPriorityAndPointerShapes)
{
    QxChannel* c = AddFileChannel(400);
    QxTrace* t = display->AddChannelTrace(c, true);
    ShowWholeRecord(*t);  // the trigger at column 200
    display->SetZeroLines(true);
    const auto [start, end] = Times(*t);
    display->SetCursorTime(0, start + 0.75 * (end - start));
    shot();
    const int cx = display->GetCursor(0).GetX();
    ASSERT_NEAR(cx, 600, 1);
    const int zy = t->CodeToY(0, c->GetSampleBits());
    const int away = zy > 300 ? 100 : 500;

    struct Case {
        int x, y;
        std::int32_t code;
    };
    const Case cases[] = {
        {cx, zy, QxDisplay::kHitCursor},       {cx + 5, away, QxDisplay::kHitCursor},
        {cx - 5, away, QxDisplay::kHitCursor}, {cx + 6, away, QxDisplay::kHitNone},
        {400, zy, QxDisplay::kHitZeroLine},    {400, zy + 4, QxDisplay::kHitZeroLine},
        {400, zy - 5, QxDisplay::kHitNone},    {200, zy, QxDisplay::kHitZeroLine},
        {200, away, QxDisplay::kHitTrigger},   {210, away, QxDisplay::kHitNone},
    };
    const auto same = [](const QCursor& a, const QCursor& b) {
        return a.shape() == b.shape() && a.pixmap().cacheKey() == b.pixmap().cacheKey();
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.x << ", " << k.y);
        const QxDisplay::Hit hit = display->HitTest(k.x, k.y);
        EXPECT_EQ(hit.code, k.code);
        if (k.code == QxDisplay::kHitCursor) {
            EXPECT_EQ(hit.cursor, 0);
        }
        if (k.code == QxDisplay::kHitZeroLine) {
            EXPECT_EQ(hit.trace, t);
        }
        const QCursor want = k.code == QxDisplay::kHitNone       ? QCursor(Qt::ArrowCursor)
                             : k.code == QxDisplay::kHitZeroLine ? QxPointerShape(QxPointer::VerticalMove)
                                                                 : QxPointerShape(QxPointer::HorizontalMove);
        EXPECT_TRUE(same(display->Mouse().PointerShape(k.x, k.y), want));
    }
    // The trigger near 200 either way (its column is truncated).
    EXPECT_EQ(display->HitTest(198, away).code, QxDisplay::kHitTrigger);
    EXPECT_EQ(display->HitTest(202, away).code, QxDisplay::kHitTrigger);

    // Zoom modes give their pointers whatever lies under them.
    ASSERT_TRUE(display->runCommand(kCmdZoomIn));
    EXPECT_TRUE(same(display->Mouse().PointerShape(400, zy), QxPointerShape(QxPointer::ZoomIn)));
    ASSERT_TRUE(display->runCommand(kCmdZoomOut));
    EXPECT_TRUE(same(display->Mouse().PointerShape(cx, away), QxPointerShape(QxPointer::ZoomOut)));

    // Zero lines off: the line is no target; a hidden trace has none, nor
    // does its cursor count.
    display->SetZeroLines(false);
    EXPECT_EQ(display->HitTest(400, zy).code, QxDisplay::kHitNone);
    display->SetZeroLines(true);
    display->HideTrace(t);
    EXPECT_EQ(display->HitTest(400, zy).code, QxDisplay::kHitNone);
    EXPECT_EQ(display->HitTest(cx, away).code, QxDisplay::kHitNone);
    EXPECT_EQ(display->HitTest(200, away).code, QxDisplay::kHitTrigger);
}

// The left bar's labels of a trace: the name alone for one record; for ten
// the current record "n of" and the count, or "All of"; three bands of
// 3h/2 one below the other. Its lines: the rate while the period is not 0,
// the external clock's line while the clock is external.
TEST_F(ScopeDisplayTest, LeftBarLabelsAndInfoLines)
{
    QxChannel* one = AddFileChannel(0);
    QxChannel* ten = AddFileChannel(300, 10);
    QxTrace* a = display->AddChannelTrace(one, true);
    QxTrace* b = display->AddChannelTrace(ten, true);
    QxDisplayBarLeft bar;
    bar.SetDisplay(display.get());
    bar.resize(QxDisplayBarLeft::kWidth, 600);
    const auto texts = [&](const QxTrace& t) {
        QStringList out;
        for (const auto& l : bar.Labels(t))
            out << l.text;
        return out.join('|').toStdString();
    };
    const std::string nameA = a->GetChannelName(true);
    const std::string nameB = b->GetChannelName(true);
    EXPECT_EQ(texts(*a), nameA + "||");
    struct Case {
        std::int32_t record;
        const char* of;
    };
    for (const Case& k : {Case{3, "4 of"}, Case{0, "1 of"}, Case{9, "10 of"}, Case{-1, "All of"}}) {
        SCOPED_TRACE(k.record);
        b->SetCurrentRecord(k.record);
        EXPECT_EQ(texts(*b), nameB + "|" + k.of + "|10");
    }
    const auto labels = bar.Labels(*b);
    ASSERT_EQ(labels.size(), 3u);
    const int band = 3 * bar.LabelHalfHeight() / 2;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(labels[i].rect.height(), band) << i;
        EXPECT_EQ(labels[i].rect.left(), 0);
        EXPECT_EQ(labels[i].rect.right() + 1, QxDisplayBarLeft::kWidth - 24);
        if (i > 0) {
            EXPECT_EQ(labels[i].rect.top(), labels[i - 1].rect.bottom() + 1) << i;
        }
    }
    // A hidden trace has none.
    display->HideTrace(a);
    EXPECT_TRUE(bar.Labels(*a).empty() || texts(*a) == "||");

    EXPECT_TRUE(bar.InfoLines().empty());
    EXPECT_TRUE(bar.SetSamplePeriod(1e-8));
    EXPECT_FALSE(bar.SetSamplePeriod(1e-8));
    ASSERT_EQ(bar.InfoLines().size(), 1u);
    EXPECT_EQ(bar.InfoLines()[0].toStdString(), FormatEngineeringValue(1e8, "S/s"));
    bar.SetExternalClock(true);  // its line (string 33063) follows the rate
    ASSERT_EQ(bar.InfoLines().size(), 2u);
    const QString ext = bar.InfoLines()[1];
    bar.SetSamplePeriod(0.0);
    ASSERT_EQ(bar.InfoLines().size(), 1u);
    EXPECT_EQ(bar.InfoLines()[0], ext);
}

// The status bar's cursor panes: a hidden cursor leaves its pane to the
// button face; a cursor on its trace's data reads time and voltage, one
// outside the data the time alone; the difference pane reads t2 - t1 and,
// for equal units, the voltage difference; different units give the time
// difference only.
TEST_F(ScopeDisplayTest, CursorPanesReadTimesVoltagesAndTheirDifference)
{
    QxChannel* c1 = AddFileChannel(400);
    QxChannel* c2 = AddFileChannel(-400);
    QxTrace* t1 = display->AddChannelTrace(c1, true);
    QxTrace* t2 = display->AddChannelTrace(c2, true);
    ShowWholeRecord(*t1);
    QxStatusBar bar;
    bar.SetView(display.get());
    using Pane = QxStatusBar::Pane;
    EXPECT_TRUE(bar.GetCursorPane(Pane::Cursor1Pane).buttonFace);
    EXPECT_TRUE(bar.GetCursorPane(Pane::DifferencePane).buttonFace);

    display->GetCursor(0).SetTrace(t1);
    display->GetCursor(1).SetTrace(t2);
    display->SetCursorTime(0, 100e-9);
    display->SetCursorTime(1, 300e-9);
    shot();  // the cursors take their voltages from the drawing
    const QxStatusBar::CursorPane p1 = bar.GetCursorPane(Pane::Cursor1Pane);
    EXPECT_FALSE(p1.buttonFace);
    EXPECT_EQ(p1.colour, qx::colorFromOle(c1->GetColor()));
    EXPECT_TRUE(p1.text.contains(',')) << p1.text.toStdString();
    const QxStatusBar::CursorPane d = bar.GetCursorPane(Pane::DifferencePane);
    EXPECT_TRUE(d.text.startsWith("200")) << d.text.toStdString();  // t2 - t1 = 200 ns
    EXPECT_TRUE(d.text.contains(',')) << d.text.toStdString();

    // Cursor 1 before its trace's data: the time alone.
    display->SetCursorTime(0, -400e-9);
    display->SetStartTime(-500e-9);
    shot();
    EXPECT_FALSE(bar.GetCursorPane(Pane::Cursor1Pane).text.contains(','));
    EXPECT_FALSE(bar.GetCursorPane(Pane::DifferencePane).text.contains(','));
    EXPECT_TRUE(bar.GetCursorPane(Pane::DifferencePane).text.startsWith("700"));

    // Different units: the time difference only.
    display->SetCursorTime(0, 100e-9);
    display->SetStartTime(-250e-9);
    c2->SetUnits("A");
    shot();
    EXPECT_TRUE(bar.GetCursorPane(Pane::Cursor1Pane).text.contains(','));
    EXPECT_FALSE(bar.GetCursorPane(Pane::DifferencePane).text.contains(','));

    // Hidden again: the button face.
    ASSERT_TRUE(display->runCommand(kCmdCursor2));
    EXPECT_FALSE(display->GetCursor(1).IsShown());
    EXPECT_TRUE(bar.GetCursorPane(Pane::Cursor2Pane).buttonFace);
    EXPECT_TRUE(bar.GetCursorPane(Pane::DifferencePane).buttonFace);
}

TEST_F(ScopeDisplayTest, CursorSquareStaysOnTheTraceAtTheRecordsEnds)
{
    display->SetZeroLines(false);
    QxChannel* c = AddFileChannel(-400);
    QxTrace* t = display->AddChannelTrace(c, true);
    ShowWholeRecord(*t);
    shot();
    const int traceY = t->CodeToY(-400, c->GetSampleBits());
    const auto [start, end] = Times(*t);
    const double period = (end - start) / 1000.0;
    QxGraphicCursor& cursor = display->GetCursor(0);
    cursor.SetTrace(t);
    struct Case {
        double time;
        bool outside;
    };
    const Case cases[] = {
        {start + 0.5 * period, false},    // first sample, frac > 0
        {start + 999.5 * period, false},  // last sample, frac > 0
        {start - period, true},           // before the data
    };
    for (const Case& k : cases) {
        display->SetCursorTime(0, k.time);
        shot();
        EXPECT_EQ(cursor.IsOutside(), k.outside) << k.time;
        if (k.outside) {
            EXPECT_EQ(cursor.GetVoltage(), 0.0);
        } else {
            EXPECT_EQ(cursor.GetY(), traceY) << k.time;
            EXPECT_NE(cursor.GetVoltage(), 0.0);
        }
    }
}

// The state pane: text, fill and text colour for each state word, and the
// fill painted; the first word always repaints.
TEST_F(ScopeDisplayTest, StatusBarStatePaneFollowsTheStateWord)
{
    struct Case {
        std::uint32_t word;
        const char* text;
        QRgb fill;
        QRgb ink;
    };
    constexpr QRgb kGreen = 0xFF00FF00, kRed = 0xFFC00000, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00;
    const Case cases[] = {
        {0x20 | 0x80000000u, "Stop", kGreen, kBlack},
        {0x20, "Ready", kGreen, kBlack},
        {0x00, "Arming", kGreen, kBlack},
        {0x20 | 0x100, "Transfering", kGreen, kBlack},
        {0x20 | 0x4000, "Decimating", kGreen, kBlack},
        {0x20 | 0x4000 | 0x100 | 0x80000000u, "Decimating", kGreen, kBlack},
        {0x01 | 0x04, "Triggered", kGreen, kBlack},
        {0x01, "Waiting", kGreen, kBlack},
        {0x01 | 0x04 | 0x02, "Triggered", kRed, kBlack},
        {0x01 | 0x08, "Waiting", kBlue, kWhite},
        {0x01 | 0x10 | 0x08, "Waiting", kYellow, kBlack},
    };
    qx::ui::registerStrings(qxres::stringTable());
    QxStatusBar bar;
    bar.SetView(display.get());
    bar.resize(700, QxStatusBar::kHeight);
    bar.show();  // the bar paints only while visible
    for (const Case& c : cases) {
        EXPECT_EQ(QxStatusBar::StateText(c.word).toStdString(), c.text) << std::hex << c.word;
        EXPECT_EQ(QxStatusBar::StateColour(c.word).rgb(), c.fill) << std::hex << c.word;
        EXPECT_EQ(QxStatusBar::StateTextColour(c.word).rgb(), c.ink) << std::hex << c.word;
    }
    const int paints = bar.StatePaints();
    bar.SetState(0x01 | 0x08);
    const QImage img = qxtest::grab(&bar);
    EXPECT_GT(bar.StatePaints(), paints);
    EXPECT_EQ(img.pixel(bar.PaneRect(QxStatusBar::StatePane).topLeft() + QPoint(2, 2)), kBlue);
    // The same word again paints nothing more.
    QCoreApplication::processEvents();
    const int after = bar.StatePaints();
    bar.SetState(0x01 | 0x08);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.StatePaints(), after);
}

// A trigger mark dragged on the left bar sets the level whose mark lies
// under the pointer, for plain and inverted channels: a drag to a mark's
// own row leaves its level, a drag upward raises it, and the edges clamp.
TEST_F(ScopeDisplayTest, LeftBarTriggerDragIsTheInverseOfTheMarksPlace)
{
    QxChannel* c = AddFileChannel(0);
    QxTrace* t = display->AddChannelTrace(c, true);
    for (const bool inverted : {false, true}) {
        c->SetInvert(inverted);
        for (const std::int16_t level : {0, 1, 127, 128, 200, 255}) {
            const int y = t->CodeToY(t->TriggerLevelToOffset(level), 8);
            EXPECT_EQ(QxDisplayBarLeft::LevelAtY(*t, y, level), level) << inverted << " " << level;
            if (level < 200) {
                EXPECT_GT(QxDisplayBarLeft::LevelAtY(*t, y - 20, level), level) << inverted << " " << level;
            }
        }
        EXPECT_EQ(QxDisplayBarLeft::LevelAtY(*t, -100000, 100), 255) << inverted;
        EXPECT_EQ(QxDisplayBarLeft::LevelAtY(*t, 100000, 100), 0) << inverted;
    }
}

// Print preview: the bar's five buttons by id; each page render is a print
// job in print colours, the screen between renders and after Close in its
// own colours and size; "Colors..." stays disabled without the dialog.
TEST_F(ScopeDisplayTest, PrintPreviewRendersInPrintColoursAndPutsTheScreenBack)
{
    display->SetZeroLines(false);
    QxChannel* c = AddFileChannel(-400);
    QxTrace* t = display->AddChannelTrace(c, true);
    ShowWholeRecord(*t);
    const int y = t->CodeToY(-400, c->GetSampleBits());
    const QRgb colour = rgb(c->GetColor());
    const std::uint32_t background = display->GetBackgroundColor();
    ASSERT_GT(CountInRow(shot(), y, colour), 300);

    int renders = 0;
    qxtest::expectModal([&](QDialog& d) {
        auto* preview = dynamic_cast<QxPrintPreview*>(&d);
        ASSERT_NE(preview, nullptr);
        for (const int id : {58116, 58117, 58118, 32941, 58112})
            EXPECT_NE(qxtest::control(&d, id), nullptr) << id;
        preview->Refresh();
        renders = preview->Renders();
        EXPECT_EQ(preview->FailedRenders(), 0);
        EXPECT_FALSE(qxtest::control(&d, 32941)->isEnabled());
        // Between renders the screen is live in its own colours.
        EXPECT_EQ(display->GetBackgroundColor(), background);
        EXPECT_GT(CountInRow(shot(), y, colour), 300);
        qxtest::click(&d, 58112);
    });
    EXPECT_TRUE(display->OnPrintPreview());
    EXPECT_GE(renders, 1);
    EXPECT_EQ(qxtest::modalCount(), 1);
    EXPECT_EQ(display->GetBackgroundColor(), background);
    EXPECT_EQ(display->GetClientWidth(), 800);
    EXPECT_EQ(display->GetClientHeight(), 600);
    EXPECT_GT(CountInRow(shot(), y, colour), 300);
}

// The record player on the manual clock, over a 10-record channel: Run
// steps once per delay and stops at the last record, continuous play wraps
// to the first, Pause stops; without a multi-record trace it does not run;
// a display destroyed while it plays leaves no timer.
TEST_F(ScopeDisplayTest, RecordPlayerStepsStopsAndWraps)
{
    QxChannel* one = AddFileChannel(0);
    display->AddChannelTrace(one, true);
    EXPECT_FALSE(display->HasMultiRecordTrace());
    display->Player().SetMode(QxRecordPlayer::kRun);
    qxtest::clock().advance(5000);
    EXPECT_EQ(display->Player().GetMode(), QxRecordPlayer::kStopped);
    EXPECT_FALSE(display->Player().IsRunning());

    QxChannel* ten = AddFileChannel(0, 10);
    ASSERT_EQ(ten->GetRecordCount(), 10);
    QxTrace* t = display->AddChannelTrace(ten, true);
    ASSERT_TRUE(display->HasMultiRecordTrace());
    t->SetCurrentRecord(0);
    const std::int64_t delay = QxApp().playbackDelay.load();
    ASSERT_GT(delay, 0);
    display->Player().SetMode(QxRecordPlayer::kRun);
    qxtest::clock().advance(delay);
    EXPECT_EQ(t->GetCurrentRecord(), 1);
    qxtest::clock().advance(20 * delay);
    EXPECT_EQ(t->GetCurrentRecord(), 9);
    EXPECT_EQ(display->Player().GetMode(), QxRecordPlayer::kStopped);
    EXPECT_FALSE(display->Player().IsRunning());

    // Continuous: past the last record the traces align to the first.
    display->Player().SetMode(QxRecordPlayer::kContinuous);
    qxtest::clock().advance(delay);
    QCoreApplication::processEvents();
    EXPECT_EQ(t->GetCurrentRecord(), 0);
    qxtest::clock().advance(delay);
    EXPECT_EQ(t->GetCurrentRecord(), 1);
    display->Player().SetMode(QxRecordPlayer::kStopped);
    qxtest::clock().advance(5 * delay);
    EXPECT_EQ(t->GetCurrentRecord(), 1);

    display->Player().SetMode(QxRecordPlayer::kContinuous);
    ASSERT_TRUE(display->Player().IsRunning());
    QxDisplay* raw = display.get();
    display.reset();
    EXPECT_FALSE(qxtest::clock().hasTimer(raw, 0x7102));  // the player's timer
    qxtest::clock().advance(5 * delay);                   // nothing fires into the gone display
}

// A playback series whose second file is damaged, stepped through its
// trace: the step is refused once with one warning, the trace keeps the
// record the channel kept, and later paints neither retry the file nor
// draw anything but that record; the record after the damaged one loads.
TEST_F(ScopeDisplayTest, APlaybackRecordThatDoesNotLoadKeepsThePreviousRecordAcrossPaints)
{
    for (const auto& [name, code] : {std::pair{"AS000001.sig", 100}, {"AS000101.sig", 200}, {"AS000201.sig", 300}})
        WriteSignalFile(dir / name, code);
    std::ofstream(dir / "AS000101.sig", std::ios::trunc) << "not a signal file";
    auto owned =
        std::make_unique<QxChannel83DosFlat>(nullptr, (dir / "AS000001.sig").string(), "AS*01.sig", dir.string());
    QxChannel83DosFlat* playback = owned.get();
    channels.push_back(std::move(owned));
    ASSERT_EQ(playback->GetRecordCount(), 3);
    ASSERT_TRUE(playback->GetBuffer()->RequestVersion(1)->wait(std::chrono::seconds(10)).acquired());
    playback->SetColor(0x00FFFF, false);
    QxTrace* t = display->AddChannelTrace(playback, true);
    ASSERT_NE(t, nullptr);
    ShowWholeRecord(*t);
    display->SetZeroLines(false);
    const QRgb colour = rgb(playback->GetColor());
    const auto drawnAt = [&](std::int32_t code) {
        return CountInRow(shot(), t->CodeToY(code, playback->GetSampleBits()), colour) > 300;
    };
    ASSERT_TRUE(drawnAt(100));

    qxtest::messages().expect(qx::IDOK, "AS000101.sig");
    t->SetCurrentRecord(1);
    EXPECT_EQ(t->GetCurrentRecord(), 0);
    ASSERT_TRUE(qxtest::spinUntil([] { return !qxtest::messages().shown().empty(); }, 5000));
    const std::int64_t loads = playback->GetLoadCount();
    for (int paint = 0; paint < 5; ++paint) {
        SCOPED_TRACE(paint);
        EXPECT_TRUE(drawnAt(100));
        EXPECT_EQ(t->GetCurrentRecord(), 0);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(playback->GetLoadCount(), loads) << "a paint retried the damaged file";
    EXPECT_EQ(qxtest::messages().shown().size(), 1u);

    // The player stops at the damaged record instead of retrying it.
    EXPECT_FALSE(display->StepAllRecords(true));
    EXPECT_EQ(t->GetCurrentRecord(), 0);

    t->SetCurrentRecord(2);
    EXPECT_EQ(t->GetCurrentRecord(), 2);
    EXPECT_TRUE(drawnAt(300));
    EXPECT_FALSE(drawnAt(100));
    EXPECT_EQ(qxtest::messages().shown().size(), 1u);
}

// "Display %02d" in a setup file and back: the keys in their order, no
// cursor key for a hidden cursor (which stays hidden when restored), the
// persistence "forever" (-1, the unsigned setting's 0xFFFFFFFF) kept, and
// the count of saved displays from the highest index present.
TEST_F(ScopeDisplayTest, DisplaySettingsRoundTripThroughASetupFile)
{
    const auto file = dir / "display.ini";
    display->GetTimeBase().SetValue(2e-6f);
    display->ApplyTimeBase(0.0, false, false);
    display->SetCursorTime(1, 3e-6);
    display->SetZeroLines(false);
    display->SetLineColor(QxView::GridColor, 0x123456);
    for (const std::int32_t persist : {500, -1}) {
        display->SetPersistence(persist);
        {
            QxSetupConfiguration config(file.string(), "Application");
            auto* system = new QxCompositeSettingValue("System 00", &config.Root());
            display->SaveSettings(*system, 0);
            display->SaveSettings(*system, 3);
            ASSERT_TRUE(config.Write());
        }
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        std::size_t at = s.find("[Application\\System 00\\Display 00]");
        ASSERT_NE(at, std::string::npos) << s;
        for (const char* key : {"TimeBase=", "Persist=", "Cursor2=", "TriggerPosition=", "TriggerLines=", "ZeroLines=0",
                                "XAxis=", "YAxis=", "GridLines=", "GridColor=1193046",
                                "BackgroundColor=", "XAxisColor=", "YAxisColor=", "WindowRect="}) {
            const std::size_t next = s.find(key, at);
            ASSERT_NE(next, std::string::npos) << key;
            at = next;
        }
        EXPECT_EQ(s.find("Cursor1="), std::string::npos);
        EXPECT_NE(s.find(persist == 500 ? "Persist=500\r\n" : "Persist=-1\r\n"), std::string::npos) << s;

        QxSetupConfiguration config(file.string(), "Application");
        auto* system = new QxCompositeSettingValue("System 00", &config.Root());
        for (std::int32_t i = 0; i < QxDisplay::kMaxSavedDisplays; ++i)
            QxDisplay::BuildSettingsSchema(i, *system);
        config.Read();
        EXPECT_EQ(QxDisplay::CountSavedDisplays(*system), 4);
        QxDisplay restored(nullptr);
        restored.ResizeClient(800, 600);
        restored.SetCursorTime(0, 1e-6);  // shown before: hidden by the restore
        restored.RestoreSettings(*system, 0);
        EXPECT_FLOAT_EQ(restored.GetTimeBase().GetValue(), 2e-6f);
        EXPECT_FALSE(restored.GetCursor(0).IsShown());
        EXPECT_TRUE(restored.GetCursor(1).IsShown());
        EXPECT_DOUBLE_EQ(restored.GetCursor(1).GetTime(), 3e-6);
        EXPECT_FALSE(restored.GetZeroLines());
        EXPECT_EQ(restored.GetGridColor(), 0x123456u);
        EXPECT_EQ(restored.GetPersistence(), persist);
    }
    std::filesystem::remove(file);
    QxSetupConfiguration empty(file.string(), "Application");
    auto* system = new QxCompositeSettingValue("System 00", &empty.Root());
    QxDisplay::BuildSettingsSchema(0, *system);
    empty.Read();
    EXPECT_EQ(QxDisplay::CountSavedDisplays(*system), 0);
}

namespace {

// The view bars and the watch bar of a context's user interface, as a
// display comes and goes.
class ViewBarsUi final : public IQxSystemUiSink {
public:
    explicit ViewBarsUi(QxAppContext& context) : m_context(context) { m_context.SetSystemUi(this); }
    ~ViewBarsUi() override { m_context.SetSystemUi(nullptr); }
    ViewBarsUi(const ViewBarsUi&) = delete;
    ViewBarsUi& operator=(const ViewBarsUi&) = delete;
    std::unique_ptr<IQxChannelPropertyBar> CreateChannelBar(QxChannel*) override { return nullptr; }
    void AddViewBar(qx::ui::View* v) override { added.push_back(v); }
    void RemoveViewBar(qx::ui::View* v) override { removed.push_back(v); }
    void RemoveViewFromWatchBar(qx::ui::View* v) override { unwatched.push_back(v); }
    std::vector<qx::ui::View*> added, removed, unwatched;

private:
    QxAppContext& m_context;
};

// A display reaches the user interface of its system's context, and only
// that one: it leaves its bars there when it goes, also after its system
// went first (it kept the context, never asks the system gone).
TEST_F(ScopeDisplayTest, ADisplayLeavesTheBarsOfItsSystemsContextAlsoAfterTheSystemWent)
{
    QxAppContext context, other;
    ViewBarsUi ui(context), elsewhere(other);
    struct Case {
        const char* name;
        bool systemFirst;
    };
    for (const Case c : {Case{"display first", false}, Case{"system first", true}}) {
        SCOPED_TRACE(c.name);
        ui.added.clear();
        ui.removed.clear();
        ui.unwatched.clear();
        auto system = std::make_unique<QxSystem>(&context);
        auto shown = std::make_unique<QxDisplay>(system.get());
        system->AttachView(shown.get());
        shown->onInitialUpdate();
        qx::ui::View* const view = shown.get();
        EXPECT_EQ(ui.added, std::vector<qx::ui::View*>{view});
        if (c.systemFirst)
            system.reset();
        shown.reset();
        EXPECT_EQ(ui.removed, std::vector<qx::ui::View*>{view});
        EXPECT_EQ(ui.unwatched, std::vector<qx::ui::View*>{view});
    }
    // Without a system (so without a context) no user interface is told.
    display.reset();
    EXPECT_TRUE(elsewhere.added.empty() && elsewhere.removed.empty() && elsewhere.unwatched.empty());
}

}  // namespace
