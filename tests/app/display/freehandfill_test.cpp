// Freehand editing's fills and marker rules on a known screen mapping:
// samples 5 pixels apart, rows given per sample.
#include <gtest/gtest.h>

#include <map>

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
