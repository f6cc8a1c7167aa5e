// The marks after a trace's polyline, painted into an image: record
// separators with their labels, and the cases that draw no time-stamp marks.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "tests/app/display/trace_fixture.h"
#include "tests/support/gui_test.h"

namespace {

using namespace qxtest;

// A trace whose channel's card reports a time-stamp board.
class StampTrace final : public QxTrace {
public:
    using QxTrace::QxTrace;

protected:
    bool HasTimeStampBoard() const override { return true; }
};

struct TraceMarks : TraceFixture {
    // guiApp() comes first because QPainter needs a QGuiApplication before it can draw the labels'
    // text.
    TraceMarks() { guiApp(); }

    // Records of 10 samples, 1 ms each, all shown.
    void Records(std::uint32_t count)
    {
        FakeBuffer::Shape s;
        s.samples = 10;
        s.records = count;
        s.pre = 0;
        // The cast widens count before the multiplication; the size must equal samples times
        // records, so 8 records load 80 codes.
        Load(s, std::vector<std::int32_t>(std::size_t(count) * 10, 0));
        trace().SetCurrentRecord(-1);
        display.startTime = 0.0;
    }
    // Paints one kind of mark on black over the display's whole time span, so startTime and
    // duration must be set before the call.
    QImage Paint(QxTrace& t, bool separators)
    {
        QImage image(display.width, display.height, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter p(&image);
        if (separators)
            t.DrawRecordSeparators(p, display.startTime, display.startTime + display.duration);
        else
            t.DrawTimeStampMarks(p, display.startTime, display.startTime + display.duration);
        return image;
    }
    // Only the exact mark grey counts, so a label's blended edge pixels do not. An x outside the
    // image is unmarked, but y is not checked and has to lie inside.
    bool Marked(const QImage& image, int x, int y) const
    {
        return x >= 0 && x < image.width() && image.pixel(x, y) == qRgb(0xC0, 0xC0, 0xC0);
    }
    int y0() { return trace().CodeToY(1, 12); }
};

TEST_F(TraceMarks, WideRecordsEachGetALabelledLine)
{
    Records(8);
    display.duration = 0.080;  // 62.5 pixels per record
    const QImage image = Paint(trace(), true);
    const QxBufferBracket held = Held();
    for (int r = 0; r < 8; ++r) {
        const int x = trace().SampleToX(r * 10);
        SCOPED_TRACE(r);
        EXPECT_TRUE(Marked(image, x, y0()));
        EXPECT_TRUE(Marked(image, x, y0() + 19));
        EXPECT_FALSE(Marked(image, x, y0() - 1));
        // Ten pixels on is still inside the same 62.5-pixel record, so this shows that the line is
        // narrow.
        EXPECT_FALSE(Marked(image, x + 10, y0() + 5));
    }
    int labelPixels = 0;  // the record numbers below the lines
    for (int y = y0() + 20; y < y0() + 40; ++y)
        for (int x = 0; x < 60; ++x)
            labelPixels += Marked(image, x, y) ? 1 : 0;
    // The number of pixels depends on the font, so the test asks only for some.
    EXPECT_GT(labelPixels, 0);
}

TEST_F(TraceMarks, LabelsWiderThanARecordLeaveShortLinesBetween)
{
    Records(100);
    display.duration = 1.0;  // 5 pixels per record
    const QImage image = Paint(trace(), true);
    // Record n starts at x = 5n. Row 15 lies below the 10 rows of a short line and so tells the
    // two lengths apart.
    EXPECT_TRUE(Marked(image, 0, y0() + 15));   // labelled
    EXPECT_TRUE(Marked(image, 5, y0() + 5));    // unlabelled: 10 pixels
    EXPECT_FALSE(Marked(image, 5, y0() + 15));  // and no more
}

TEST_F(TraceMarks, RecordsNarrowerThanTwoPixelsGetNoMarksBetweenLabels)
{
    Records(400);
    display.duration = 4.0;  // 1.25 pixels per record
    const QImage image = Paint(trace(), true);
    EXPECT_TRUE(Marked(image, 0, y0() + 5));
    // Record 1 starts at 1.25 and record 2 at 2.5, so their lines would fall on these columns.
    EXPECT_FALSE(Marked(image, 1, y0() + 5));
    EXPECT_FALSE(Marked(image, 2, y0() + 5));
}

TEST_F(TraceMarks, WantedTimeStampsWithoutTheDisplayRangeLabelEveryRecord)
{
    // Records() is no help here, since it sets the fixture's own trace; the test loads the same
    // shape and selects all records on t itself.
    DropTrace();
    StampTrace t(&channel, &display);
    t.SetShowTimeStamps(true);
    FakeBuffer::Shape s;
    s.samples = 10;
    s.records = 100;
    s.pre = 0;
    Load(s, std::vector<std::int32_t>(1000, 0));
    t.SetCurrentRecord(-1);
    display.duration = 1.0;
    const QImage image = Paint(t, true);
    const int y = t.CodeToY(1, 12);
    // Columns 5 and 10 are records 1 and 2; marks as low as row 15 mean full lines, where a trace
    // without time stamps has a short one at column 5.
    EXPECT_TRUE(Marked(image, 5, y + 15));  // an empty sample leaves room for all
    EXPECT_TRUE(Marked(image, 10, y + 15));
}

TEST_F(TraceMarks, NoTimeStampMarksWhenSwitchedOffOrForSeveralRecords)
{
    DropTrace();
    StampTrace t(&channel, &display);
    FakeBuffer::Shape s;
    s.samples = 100;
    s.pre = 10;
    Load(s, std::vector<std::int32_t>(100, 0));
    const QImage blank = Paint(t, false);  // switched off
    EXPECT_EQ(blank, [&] {
        QImage i(display.width, display.height, QImage::Format_RGB32);
        i.fill(Qt::black);
        return i;
    }());
    // From here the switch is on, so only the three records can keep the image blank.
    t.SetShowTimeStamps(true);
    s.records = 3;
    Load(s, std::vector<std::int32_t>(300, 0));
    EXPECT_EQ(Paint(t, false), blank);
}

}  // namespace
