// The point list with its searches, and the crossing engine.
#include <gtest/gtest.h>

#include <random>

#include "components/buffers/crossing_engine.h"
#include "components/buffers/point_list.h"
#include "tests/components/measure/measure_fixture.h"

using namespace measure_test;

namespace {

std::vector<PointRec> middles(const std::vector<PointRec>& pts)
{
    std::vector<PointRec> m;
    for (const PointRec& p : pts)
        if (p.ref == kRtMiddle)
            m.push_back(p);
    return m;
}

std::vector<PointRec> cross(const std::vector<double>& values, double l1, double l2, double l3,
                            CrossResult* result = nullptr)
{
    static std::vector<std::vector<std::int32_t>> keep;  // the view points into it
    keep.push_back(codesOf(values));
    const SampleView v = viewOf(keep.back(), 0, static_cast<double>(values.size()) - 1);
    std::vector<PointRec> out;
    const CrossResult r = findCrossPoints(v, l1, l2, l3, 0, 0, out);
    if (result)
        *result = r;
    return out;
}

}  // namespace

TEST(PointList, AddKeepsEachSortOrderWithItsTieRule)
{
    PointList byPos;
    for (double p : {3.0, 1.0, 2.0, 2.0})
        byPos.add(PointRec{p, p * 10, kPtUp, kRtMiddle});
    byPos.setValue(1, 99);  // mark the second point at 2 after insertion: it is the later one
    ASSERT_EQ(byPos.size(), 4u);
    EXPECT_EQ(byPos.at(0).position, 1);
    EXPECT_EQ(byPos.at(1).position, 2);
    EXPECT_EQ(byPos.at(2).position, 2);
    EXPECT_EQ(byPos.at(3).position, 3);

    PointList tie;
    tie.add(PointRec{2, 1, kPtUp, kRtMiddle});
    tie.add(PointRec{2, 2, kPtUp, kRtMiddle});  // new before equal positions
    EXPECT_EQ(tie.at(0).value, 2);

    PointList down;
    down.sorting = kSortByValueDown;
    down.add(PointRec{1, 5, 0, 0});
    down.add(PointRec{2, 7, 0, 0});
    down.add(PointRec{3, 5, 0, 0});
    EXPECT_EQ(down.at(0).value, 7);
    EXPECT_EQ(down.at(1).position, 1);  // the first 5 stays ahead of the second
    EXPECT_EQ(down.at(2).position, 3);

    PointList up;
    up.sorting = kSortByValueUp;
    up.add(PointRec{1, 5, 0, 0});
    up.add(PointRec{2, 3, 0, 0});
    up.add(PointRec{3, 5, 0, 0});
    EXPECT_EQ(up.at(0).value, 3);
    EXPECT_EQ(up.at(1).position, 3);  // the new 5 goes before the older equal value

    PointList bad;
    bad.sorting = 3;
    EXPECT_EQ(bad.add(PointRec{}), PointList::npos);
    EXPECT_TRUE(bad.empty());
}

TEST(PointList, FiltersAndStrictSearches)
{
    PointList l;
    const PointRec pts[] = {
        {1, 0, kPtUp, kRtLow},   {2, 0, kPtUp, kRtMiddle}, {3, 0, kPtUp, kRtHigh},     {4, 9, kPtTop, kRtNone},
        {4, 8, kPtTop, kRtNone}, {5, 0, kPtDown, kRtHigh}, {6, 0, kPtDown, kRtMiddle}, {7, 1, kPtBottom, kRtNone},
    };
    for (const PointRec& p : pts)
        l.add(p);
    auto posOf = [&](std::int64_t i) {
        return i == PointList::npos ? -1.0 : l.at(static_cast<std::size_t>(i)).position;
    };

    struct Case {
        double p;
        std::int32_t type, ref;
        double want;
    } cases[] = {
        {0, kPtCross, kRtMiddle, 2}, {2, kPtCross, kRtMiddle, 6},       {0, kPtUp, kRtLowHigh, 1},
        {1, kPtUp, kRtLowHigh, 3},   {3, kPtUp, kRtLowHigh, -1},        {0, kPtPeak, kRtNone, 4},
        {4, kPtPeak, kRtNone, 7},    {0, kPtDown, kRtLowMiddleHigh, 5}, {2, kPtUp, kRtMiddle, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posOf(l.findByPosition(c.p, c.type, c.ref)), c.want) << c.p << " " << c.type << " " << c.ref;

    // Equal-position duplicates are stepped over in one move; the later-added top comes first.
    const std::int64_t top = l.findByPosition(0, kPtTop, kRtNone);
    EXPECT_EQ(l.at(static_cast<std::size_t>(top)).value, 8);
    EXPECT_EQ(posOf(l.stepByPosition(0, 2, kPtPeak, kRtNone)), 7);
    EXPECT_EQ(l.stepByPosition(0, 3, kPtPeak, kRtNone), PointList::npos);
    EXPECT_EQ(l.stepByPosition(0, 0, kPtPeak, kRtNone), PointList::npos);
    // Backwards: the last matching point strictly before p.
    const std::int64_t back = l.rfindByPosition(5, kPtTop, kRtNone);
    EXPECT_EQ(l.at(static_cast<std::size_t>(back)).value, 9);
    EXPECT_EQ(posOf(l.stepByPosition(7, -2, kPtCross, kRtLowMiddleHigh)), 5);
    EXPECT_EQ(l.rfindByPosition(1, kPtCross, kRtLowMiddleHigh), PointList::npos);

    // findNth only sees points without a reference type; start 0 counts as 1.
    EXPECT_EQ(l.findNth(0, 1, kPtTop), l.findNth(1, 1, kPtTop));
    EXPECT_EQ(l.findNth(0, 1, kPtUp), PointList::npos);
    EXPECT_EQ(posOf(l.findNth(6, 1, kPtPeak)), 7);
}

TEST(PointList, IndexedSearchesMatchTheListWalks)
{
    std::mt19937 rng(7);
    // Besides the usual points, some of two types at once, one with a
    // type bit of no filter, and references of no plain filter.
    std::uniform_int_distribution<int> posDist(0, 40), typeDist(0, 8), refDist(0, 6);
    const std::int32_t types[] = {kPtTop, kPtBottom, kPtUp, kPtDown, kPtUp, kPtDown, kPtCross, kPtPeak, 16 | kPtUp};
    PointList ordered, walked;
    for (int i = 0; i < 300; ++i) {
        const PointRec p{posDist(rng) * 0.5, static_cast<double>(i), types[typeDist(rng)], refDist(rng)};
        ordered.add(p);
        walked.add(p);
    }
    // Moving one point out of order switches the second list to the plain walks.
    walked.add(PointRec{-1, -1, kPtTop, kRtNone});
    walked.setPosition(0, 100);
    walked.setPosition(0, -1);
    ASSERT_TRUE(ordered.positionOrdered());
    ASSERT_FALSE(walked.positionOrdered());
    ordered.add(PointRec{-1, -1, kPtTop, kRtNone});
    for (double p = -2; p < 22; p += 0.25)
        for (std::int32_t t :
             std::initializer_list<std::int32_t>{kPtPeak, kPtCross, kPtUp, kPtDown, kPtTop, kPtBottom, 16})
            for (std::int32_t r :
                 std::initializer_list<std::int32_t>{kRtNone, kRtLow, kRtMiddle, kRtHigh, kRtLowHigh, 6})
                for (int k : {1, 2, 5, -1, -3}) {
                    const auto a = ordered.stepByPosition(p, k, t, r);
                    const auto b = walked.stepByPosition(p, k, t, r);
                    ASSERT_EQ(a == PointList::npos, b == PointList::npos) << p << " " << k;
                    if (a != PointList::npos) {
                        ASSERT_EQ(ordered.at(static_cast<std::size_t>(a)).value,
                                  walked.at(static_cast<std::size_t>(b)).value);
                    }
                }
    // The first point of several types after a position, asked of a list
    // that has no index of that filter yet (found from the indexes of each
    // type): the same point, also where points of both types share a
    // position.
    for (double p = -2; p < 22; p += 0.25)
        for (std::int32_t t :
             std::initializer_list<std::int32_t>{kPtCross, kPtPeak, kPtTop | kPtUp, kPtBottom | kPtDown | kPtUp})
            for (std::int32_t r : std::initializer_list<std::int32_t>{kRtNone, kRtLow, kRtMiddle, kRtHigh}) {
                const PointList fresh(ordered);
                fresh.stepByPosition(-5, 1, kPtUp, kRtMiddle);  // one type's index ready
                const auto a = fresh.stepByPosition(p, 1, t, r);
                const auto b = walked.stepByPosition(p, 1, t, r);
                ASSERT_EQ(a == PointList::npos, b == PointList::npos) << p << " " << t << " " << r;
                if (a != PointList::npos) {
                    ASSERT_EQ(fresh.at(static_cast<std::size_t>(a)).value, walked.at(static_cast<std::size_t>(b)).value)
                        << p << " " << t << " " << r;
                }
            }
}

// A copy searches its own points: once the original is cleared (and its
// indexes freed) the copy still answers, and from its own contents.
TEST(PointList, ACopySearchesItsOwnIndexes)
{
    PointList original;
    for (int i = 0; i < 8; ++i)
        original.add(PointRec{static_cast<double>(i), static_cast<double>(i), kPtUp, kRtMiddle});
    ASSERT_EQ(original.stepByPosition(0.5, 1, kPtUp, kRtMiddle), 1);  // builds and caches the index
    PointList copy(original);
    PointList assigned;
    assigned = original;
    original.clear();
    original.add(PointRec{0.75, 99, kPtUp, kRtMiddle});
    for (PointList* l : {&copy, &assigned}) {
        const auto i = l->stepByPosition(0.5, 2, kPtUp, kRtMiddle);
        ASSERT_NE(i, PointList::npos);
        EXPECT_EQ(l->at(static_cast<std::size_t>(i)).value, 2.0);
    }
    EXPECT_EQ(original.at(static_cast<std::size_t>(original.stepByPosition(0.5, 1, kPtUp, kRtMiddle))).value, 99.0);
}

TEST(CrossingEngine, ReferencesMustLieFivePercentOfFullScaleApart)
{
    std::vector<std::int32_t> codes(20, 0);
    SampleView v = viewOf(codes, 0, 19);
    v.min = -5;
    v.max = 5;
    std::vector<PointRec> out;
    EXPECT_NE(findCrossPoints(v, 0, 0.5, 1, 0, 0, out), CrossResult::Failed);
    EXPECT_EQ(findCrossPoints(v, 0, 0.2, 0.4, 0, 0, out), CrossResult::Failed);
    v.data = nullptr;
    EXPECT_EQ(findCrossPoints(v, 0, 0.5, 1, 0, 0, out), CrossResult::Failed);
}

TEST(CrossingEngine, MiddleCrossingHysteresis)
{
    struct Case {
        const char* what;
        std::vector<double> values;
        double l1, l3;
        std::vector<std::pair<double, std::int32_t>> want;  // position, direction
    };
    const Case cases[] = {
        // Crosses 500 three times inside the band 460..540: one crossing at the
        // last sample before the band is left.
        {"noisy edge", {0, 0, 480, 520, 490, 510, 530, 600, 1000, 1000}, 100, 900, {{6, kPtUp}}},
        // Leaves the band in the crossing sample: interpolated.
        {"clean edge", {0, 0, 600, 1000, 1000}, 100, 900, {{1 + 500.0 / 600, kPtUp}}},
        {"inside the band", {480, 520, 490, 530, 470, 500}, 100, 900, {}},
        // A stretch that ends with a crossing pending still yields it, at pos(e - 2).
        {"pending at the end", {0, 0, 0, 520, 520, 520}, 100, 900, {{3, kPtUp}}},
        // Low level above the high level: negative band, every crossing confirmed at once.
        {"negative band",
         {0, 0, 480, 520, 490, 510, 530, 600, 1000, 1000},
         900,
         100,
         {{2.5, kPtUp}, {3 + 20.0 / 30, kPtDown}, {4.5, kPtUp}}},
        // Starting inside the band: the first crossing lands before the exit sample.
        {"start in band", {510, 520, 530, 600, 1000}, 100, 900, {{2, kPtUp}}},
    };
    for (const Case& c : cases) {
        CrossResult r;
        const auto m = middles(cross(c.values, c.l1, 500, c.l3, &r));
        EXPECT_EQ(r, c.want.empty() ? CrossResult::NoCrossing : CrossResult::Ok) << c.what;
        ASSERT_EQ(m.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < m.size(); ++i) {
            EXPECT_NEAR(m[i].position, c.want[i].first, 1e-12) << c.what;
            EXPECT_EQ(m[i].type, c.want[i].second) << c.what;
            EXPECT_EQ(m[i].value, 500) << c.what;
        }
    }
}

TEST(CrossingEngine, HalfCyclePointsOnTrapezoid)
{
    std::vector<double> v;
    for (int k = 0; k < 4; ++k)
        appendTrapezoidPeriod(v);
    v.resize(v.size() + 10, 0.0);
    const auto pts = cross(v, 100, 500, 900);
    for (std::size_t i = 1; i < pts.size(); ++i)
        ASSERT_LE(pts[i - 1].position, pts[i].position);

    // The first positive half-cycle, between the middle crossings at 14.5 and 34.5.
    std::vector<PointRec> inside;
    for (const PointRec& p : pts)
        if (p.position >= 14.5 && p.position <= 34.5)
            inside.push_back(p);
    ASSERT_EQ(inside.size(), 6u);
    const PointRec want[] = {
        {14.5, 500, kPtUp, kRtMiddle}, {18.5, 900, kPtUp, kRtHigh},   {20, 1000, kPtTop, kRtNone},
        {20, 1000, kPtTop, kRtNone},   {30.5, 900, kPtDown, kRtHigh}, {34.5, 500, kPtDown, kRtMiddle},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(inside[i].position, want[i].position) << i;
        EXPECT_EQ(inside[i].value, want[i].value) << i;
        EXPECT_EQ(inside[i].type, want[i].type) << i;
        EXPECT_EQ(inside[i].ref, want[i].ref) << i;
    }
    // Before the first crossing only the rising low crossing, no bottom.
    EXPECT_EQ(pts[0].position, 10.5);
    EXPECT_EQ(pts[0].type, kPtUp);
    EXPECT_EQ(pts[0].ref, kRtLow);
    EXPECT_EQ(pts[1].position, 14.5);
    // After the last falling crossing (154.5) only its falling low crossing.
    EXPECT_EQ(pts.back().position, 158.5);
    EXPECT_EQ(pts.back().ref, kRtLow);
}

TEST(CrossingEngine, HalfCycleBelowHighLevelGetsSubstitutes)
{
    // 700 never exceeds the high level 900: substitute high crossings on both
    // edges at the half-cycle's maximum (its first sample), whichever scan
    // placed them; at one position the later point (the falling one) goes first.
    const std::vector<double> v{0, 0, 0,    0,    0,    700,  700,  700, 700, 700, 0, 0, 0,
                                0, 0, 1000, 1000, 1000, 1000, 1000, 0,   0,   0,   0, 0};
    const auto pts = cross(v, 100, 500, 900);
    std::vector<PointRec> highs;
    for (const PointRec& p : pts)
        if (p.ref == kRtHigh && p.position < 10)
            highs.push_back(p);
    ASSERT_EQ(highs.size(), 2u);
    EXPECT_EQ(highs[0].type, kPtDown);
    EXPECT_EQ(highs[0].position, 5);
    EXPECT_EQ(highs[0].value, 700);
    EXPECT_EQ(highs[1].type, kPtUp);
    EXPECT_EQ(highs[1].position, 5);
    EXPECT_EQ(highs[1].value, 700);
}

TEST(CrossingEngine, RandomSignalsGiveOrderedAlternatingCrossings)
{
    std::mt19937 rng(1234);
    std::normal_distribution<double> step(0, 150);
    for (int run = 0; run < 40; ++run) {
        std::vector<double> v;
        double x = 0;
        for (int i = 0; i < 400; ++i) {
            x = std::clamp(x + step(rng), -2000.0, 2000.0);
            v.push_back(std::round(x));
        }
        const auto pts = cross(v, -600, 0, 600);
        for (std::size_t i = 1; i < pts.size(); ++i)
            ASSERT_LE(pts[i - 1].position, pts[i].position) << run;
        const auto m = middles(pts);
        for (std::size_t i = 1; i < m.size(); ++i)
            ASSERT_NE(m[i - 1].type, m[i].type) << run;
    }
}

TEST(CrossingEngine, BackwardScanAtTheRecordEndReadsNoSampleBeyondIt)
{
    // The only crossing is still pending when the stretch ends (placed at
    // pos(e - 2) = 3); the backward scan before it starts at the last sample,
    // finds the low level there and places the crossing at the clamped end.
    const auto pts = cross({0, 0, 0, 520, 520, 0}, 100, 500, 900);
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0].position, 3);
    EXPECT_EQ(pts[0].ref, kRtMiddle);
    EXPECT_EQ(pts[1].position, 4);  // substitute high crossing at the last stretch's maximum
    EXPECT_EQ(pts[1].value, 520);
    EXPECT_EQ(pts[1].ref, kRtHigh);
    EXPECT_EQ(pts[2].position, 5);
    EXPECT_EQ(pts[2].type, kPtUp);
    EXPECT_EQ(pts[2].ref, kRtLow);
}

// The values a run carries for the tops are those of its points, also
// after a point's value is changed in the list.
TEST(PointList, RunValuesFollowThePoints)
{
    std::vector<PointRec> pts;
    for (int i = 0; i < 6; ++i) {
        pts.push_back(PointRec{static_cast<double>(i), 10.0 + i, kPtTop, kRtNone});
        pts.push_back(PointRec{static_cast<double>(i), 20.0 + i, kPtTop, kRtNone});  // same position: not the first
        pts.push_back(PointRec{i + 0.5, -1.0, kPtUp, kRtMiddle});
    }
    PointList list;
    list.assign(pts);
    auto valuesAfter = [&](double p) {
        PointList::Run run;
        EXPECT_TRUE(list.runAfter(p, kPtTop, kRtNone, run));
        std::vector<double> v;
        for (std::size_t i = 0; i < run.size; ++i)
            v.push_back(run.values ? run.values[i] : list.at(run.first[i]).value);
        return v;
    };
    EXPECT_EQ(valuesAfter(1.5), (std::vector<double>{12, 13, 14, 15}));
    list.setValue(9, 99.0);  // the first top at position 3
    EXPECT_EQ(valuesAfter(1.5), (std::vector<double>{12, 99, 14, 15}));
}
