// Freehand editing's fills and marker rules on a known screen mapping:
// samples 5 pixels apart, rows given per sample.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "components/include/bufcore_core.h"
#include "components/include/bufcore_measure.h"
#include "platform/com/object.h"

#include "app/display/freehandfill.h"

namespace {

struct Screen {
    std::map<std::int32_t, std::int32_t> rows;  // sample -> row
    int spacing = 5;
    QxEditGeometry geometry()
    {
        QxEditGeometry g;
        g.sampleToX = [this](std::int32_t i) { return i * spacing; };
        g.sampleToY = [this](std::int32_t i) { return rows.count(i) ? rows[i] : 0; };
        g.xToSampleIndex = [this](std::int32_t x) { return (x + spacing / 2) / spacing; };
        return g;
    }
};

std::map<std::int32_t, std::int32_t> run(const std::function<void(const QxRowWriter&)>& fill)
{
    std::map<std::int32_t, std::int32_t> written;
    fill([&](std::int32_t i, std::int32_t y) { written[i] = y; });
    return written;
}

}  // namespace

TEST(FreehandFill, StraightLinesBetweenTheMarkers)
{
    Screen s;
    s.rows = {{2, 100}, {5, 40}, {9, 100}};
    const auto w = run([&](const QxRowWriter& wr) { QxStraightFill(s.geometry(), 2, 5, 9, wr); });
    // 100 + (i - 2) (40 - 100) / 3, then 40 + (i - 5) (100 - 40) / 4, truncated.
    EXPECT_EQ(w, (std::map<std::int32_t, std::int32_t>{{3, 80}, {4, 60}, {6, 55}, {7, 70}, {8, 85}}));
}

// On a straight line of knots the spline is that line; measured from the
// column after each knot, the row written at column j is the line's row at
// j - 1. Only samples strictly between the neighbours are written, never
// the dragged one.
TEST(FreehandFill, SplineCountsFromTheColumnAfterTheKnot)
{
    Screen s;
    s.spacing = 5;
    for (std::int32_t i = 0; i <= 20; ++i)
        s.rows[i] = 2 * (i * 5);  // row = 2 x column
    const std::set<std::int32_t> markers{0, 4, 10, 14, 20};
    const auto w = run([&](const QxRowWriter& wr) { EXPECT_TRUE(QxSplineFill(s.geometry(), markers, 4, 10, 14, wr)); });
    ASSERT_FALSE(w.empty());
    for (const auto& [index, row] : w) {
        EXPECT_GT(index, 4);
        EXPECT_LT(index, 14);
        EXPECT_NE(index, 10);
    }
    // Columns are filled from right to left, so a sample's last write is from
    // the leftmost column mapping to it: column 5 i - 2.
    for (const auto& [index, row] : w)
        EXPECT_EQ(row, 2 * (5 * index - 2 - 1)) << index;

    // Knots whose x do not strictly increase (two samples in one column)
    // fill nothing.
    Screen dense;
    dense.spacing = 0;
    const auto none =
        run([&](const QxRowWriter& wr) { EXPECT_FALSE(QxSplineFill(dense.geometry(), markers, 4, 10, 14, wr)); });
    EXPECT_TRUE(none.empty());
}

TEST(FreehandFill, MarkerDragsAndTriples)
{
    const std::set<std::int32_t> markers{3, 10, 20};
    const struct {
        std::int32_t marker;
        QxMarkerDrag want;
    } cases[] = {
        {3, {3, 3, 10, false}},   // first: not dragged
        {10, {10, 3, 20, true}},  //
        {20, {20, 10, 20, false}},
        {7, {-1, -1, -1, false}},  // no marker there
    };
    for (const auto& c : cases) {
        const QxMarkerDrag d = QxBeginMarkerDrag(markers, c.marker);
        EXPECT_EQ(d.dragged, c.want.dragged) << c.marker;
        EXPECT_EQ(d.previous, c.want.previous) << c.marker;
        EXPECT_EQ(d.next, c.want.next) << c.marker;
        EXPECT_EQ(d.draggable, c.want.draggable) << c.marker;
    }
    std::set<std::int32_t> m;
    QxAddMarkerTriple(m, 99, 100);  // the last sample: no marker past the end
    EXPECT_EQ(m, (std::set<std::int32_t>{98, 99}));
    QxAddMarkerTriple(m, 0, 100);
    EXPECT_EQ(m, (std::set<std::int32_t>{0, 1, 98, 99}));
    QxAddMarkerTriple(m, 100, 100);
    EXPECT_EQ(m.size(), 4u);
}

TEST(FreehandFill, ScaleCoversTheDraggedValues)
{
    const struct {
        double lowest, highest, min, max, scale, want;
    } cases[] = {
        {-0.5, 0.5, -1, 1, 1, 1},    // inside: unchanged
        {-0.5, 2.5, -1, 1, 1, 2},    // |2.5 - (-1)| / 2 = 1.75 -> 2
        {-3.2, 0.0, -1, 1, 1, 3},    // |1 - (-3.2)| / 2 = 2.1 -> 3
        {-0.1, 0.1, -1, 1, 0.5, 1},  // below 1 becomes 1
        {-0.5, 9.0, 1, 1, 1, 1},     // Max equal to Min: unchanged
        {-0.5, 0.5, -1, 1, 4, 4},    // never lowered
    };
    for (const auto& c : cases)
        EXPECT_EQ(QxEditScale(c.lowest, c.highest, c.min, c.max, c.scale), c.want) << c.lowest << " " << c.highest;
}

namespace {

// A sine of 100 samples, 40 samples per period, 1 us apart.
qx::ComPtr<ITarnBuffer> sineBuffer()
{
    qx::ComPtr<ITarnBuffer> b;
    if (FAILED(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, b.putVoid())))
        return b;
    b->put_Type(dtInt32);
    b->put_SampleBits(12);
    b->put_Min(-2048);
    b->put_Max(2048);
    b->put_Resolution(2048);
    b->put_Records(1);
    b->put_Start(0);
    b->put_Finish(99e-6);
    b->put_Size(100);
    std::intptr_t data = 0;
    b->get_Data(&data);
    for (int i = 0; i < 100; ++i)
        reinterpret_cast<std::int32_t*>(data)[i] =
            -static_cast<std::int32_t>(std::lround(1000 * std::sin(2 * M_PI * i / 40)));
    b->BufferChanged();
    return b;
}

}  // namespace

// Entering edit mode on a sine seen whole, samples 5 pixels apart: markers
// at the start, the peaks, the middle crossings and the end.
TEST(FreehandFill, MarkersSeededFromTheRange)
{
    auto b = sineBuffer();
    ASSERT_TRUE(b);
    qx::ComPtr<IRange> range;
    ASSERT_EQ(b->get_Range(0, range.put()), S_OK);
    range->put_Start(0);
    range->put_Finish(99e-6);
    QxMarkerWindow w;
    w.start = 0;
    w.duration = 99e-6;
    w.width = 500;
    w.timeToSampleIndex = [](double t) { return static_cast<std::int32_t>(std::lround(t / 1e-6)); };
    w.sampleToX = [](std::int32_t i) { return i * 5; };
    std::set<std::int32_t> markers;
    ASSERT_TRUE(QxSeedEditMarkers(range.get(), w, markers));
    // (the last half period ends at the record's end, not at a crossing: no peak)
    for (std::int32_t want : {0, 10, 30, 50, 70, 99})
        EXPECT_TRUE(markers.count(want)) << want;
    for (std::int32_t crossing : {20, 40, 60, 80})
        EXPECT_TRUE(markers.count(crossing) || markers.count(crossing - 1) || markers.count(crossing + 1)) << crossing;
    EXPECT_LE(markers.size(), 12u);
    EXPECT_FALSE(QxSeedEditMarkers(nullptr, w, markers));

    // A marker's column left of the screen moves right, right of it left;
    // times outside the window and negative indices are refused.
    std::set<std::int32_t> m;
    w.sampleToX = [](std::int32_t i) { return i * 5 - 10; };  // samples 0 and 1 left of the screen
    EXPECT_TRUE(QxAddEditMarkerAtIndex(m, w, 1));
    EXPECT_EQ(m, std::set<std::int32_t>{2});
    EXPECT_FALSE(QxAddEditMarkerAtIndex(m, w, -1));
    EXPECT_FALSE(QxAddEditMarkerAtTime(m, w, 200e-6));
    w.sampleToX = [](std::int32_t i) { return i * 5; };
    EXPECT_TRUE(QxAddEditMarkerAtIndex(m, w, 100));  // column 500: off the right edge
    EXPECT_TRUE(m.count(99));
}
