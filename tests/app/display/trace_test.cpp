// QxTrace over a channel whose buffer serves what the test sets, in a fake
// display: coordinate transforms, vertical scale and position, record
// choice, visibility, the display's measurement range and the polylines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "tests/app/display/trace_fixture.h"
#include "tests/support/gui_test.h"

namespace {

using namespace qxtest;

// ---------------------------------------------------------------------------
// Coordinates. 8 divisions, 400 x 500 pixels, span 2000 mV at 12 bits: code
// 2048 is worth 1 V; 1 V per division.

TEST_F(TraceFixture, CodeAndValueTransformsMeetAtTheSamePixels)
{
    Load({}, {0, 0, 0, 0});
    struct Case {
        const char* name;
        float position;
        std::int32_t code;
        std::int32_t y;
    };
    const Case cases[] = {
        {"zero code at the centre", 0.0f, 0, 200},
        {"positive code lies below", 0.0f, 2048, 250},
        {"negative code lies above", 0.0f, -2048, 150},
        {"a position moves the trace down", 1.0f, 0, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace().SetVerticalPosition(c.position);
        EXPECT_EQ(trace().CodeToY(c.code, 12), c.y);
        trace().PrepareVerticalTransform();
        EXPECT_EQ(trace().CodeToYCached(c.code), c.y);
    }
    trace().SetVerticalPosition(0.0f);
    EXPECT_EQ(trace().ValueToY(1.0), 150);
    EXPECT_EQ(trace().ValueToY(-1.0), 250);
    EXPECT_EQ(trace().YToMicrovolts(150), 1000000);
    EXPECT_EQ(trace().YToMicrovolts(200), 0);
    EXPECT_EQ(trace().YToCode(150, 12), 2048);  // grows upward on the screen
    EXPECT_EQ(trace().YToCode(250, 12), -2048);
    EXPECT_EQ(trace().DivisionsToMicrovolts(-0.5), -500000);
    EXPECT_DOUBLE_EQ(trace().ScaleDivisions(2.0), 2000.0);
}

TEST_F(TraceFixture, InvertedDataFlipTheCodeDirection)
{
    FakeBuffer::Shape s;
    s.inversion = 1;
    Load(s, {0, 0, 0, 0});
    EXPECT_EQ(trace().CodeToY(2048, 12), 150);
    trace().PrepareVerticalTransform();
    EXPECT_EQ(trace().CodeToYCached(2048), 150);
}

TEST_F(TraceFixture, SampleXFollowsTheTimeWindow)
{
    FakeBuffer::Shape s;
    s.samples = 10;
    s.pre = 2;  // sample 2 at the trigger; 1 ms per sample
    Load(s, std::vector<std::int32_t>(10, 0));
    display.startTime = -0.002;
    display.duration = 0.010;
    const QxBufferBracket held = Held();
    EXPECT_EQ(trace().SampleToX(0), 0);
    EXPECT_EQ(trace().SampleToX(2), 100);
    EXPECT_EQ(trace().SampleToX(7), 350);
    EXPECT_DOUBLE_EQ(trace().GetStartTime(), -0.002);
    EXPECT_DOUBLE_EQ(trace().GetEndTime(), 0.008);
    display.duration = 0.0;  // no time span: no crash, a clamped pixel
    EXPECT_GE(trace().SampleToX(7), 0);
}

TEST_F(TraceFixture, EndTimeOfAllRecordsLaysThemEndToEnd)
{
    FakeBuffer::Shape s;
    s.records = 3;
    s.pre = 1;  // 1 before, 3 after, 1 ms per sample
    Load(s, std::vector<std::int32_t>(12, 0));
    EXPECT_TRUE(trace().SetCurrentRecord(-1));
    const QxBufferBracket held = Held();
    EXPECT_NEAR(trace().GetEndTime(), 3 * 0.003 + 2 * 0.001, 1e-12);
    EXPECT_EQ(display.timeExtentUpdates, 1);
}

TEST_F(TraceFixture, TriggerLevelOffsets)
{
    Load({}, {0, 0, 0, 0});
    EXPECT_EQ(trace().TriggerLevelToOffset(128), 0);
    EXPECT_EQ(trace().TriggerLevelToOffset(255), -127);
    EXPECT_EQ(trace().TriggerLevelToOffset(0), 128);
    FakeBuffer::Shape s;
    s.inversion = 1;  // signed resolution negative: the offset turns
    Load(s, {0, 0, 0, 0});
    EXPECT_EQ(trace().TriggerLevelToOffset(255), 127);
}

// ---------------------------------------------------------------------------
// Vertical scale and position

TEST_F(TraceFixture, ScaleSnapsToTheLadderAndNamesTheUnit)
{
    Load({}, {0, 0, 0, 0});
    EXPECT_FLOAT_EQ(static_cast<float>(trace().GetVerticalScale()), 1.0f);
    trace().SetVerticalScale(0.3);
    EXPECT_FLOAT_EQ(static_cast<float>(trace().GetVerticalScale()), 0.5f);
    EXPECT_EQ(trace().GetVerticalScaleText(), "500 mV");
}

TEST_F(TraceFixture, IncreaseStopsOnceTheFullRangeFitsInHalfADivision)
{
    Load({}, {0, 0, 0, 0});
    SetObjectScale(-1.0, 1.0, 1.0, 2048);  // 2 V full range
    trace().SetVerticalScale(2.0);
    trace().IncreaseVerticalScale();  // 2 < 4: steps to 5
    EXPECT_FLOAT_EQ(static_cast<float>(trace().GetVerticalScale()), 5.0f);
    EXPECT_EQ(ui.beeps, 0);
    EXPECT_EQ(display.scrollBarUpdates, 1);
    trace().IncreaseVerticalScale();  // 5 >= 4: beep, kept
    EXPECT_FLOAT_EQ(static_cast<float>(trace().GetVerticalScale()), 5.0f);
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_DOUBLE_EQ(trace().GetFullScaleDivisions(), 2.0 / 5.0);
}

TEST_F(TraceFixture, IncreaseMovesTracesOutsideThePositionLimitsOntoThem)
{
    Load({}, {0, 0, 0, 0});
    SetObjectScale(-1.0, 1.0, 1.0, 2048);
    display.upperLimit = 3.0;
    display.lowerLimit = -2.0;
    trace().SetVerticalPosition(-5.0f);  // shown +5: above the upper limit
    trace().IncreaseVerticalScale();
    EXPECT_FLOAT_EQ(trace().GetVerticalPosition(), -3.0f);
    trace().SetVerticalPosition(4.0f);  // shown -4: below the lower limit
    trace().IncreaseVerticalScale();
    EXPECT_FLOAT_EQ(trace().GetVerticalPosition(), 2.0f);
}

TEST_F(TraceFixture, DecreaseBeepsWhenAQuarterScreenIsBelowOneCodeStep)
{
    Load({}, {0, 0, 0, 0});
    SetObjectScale(-1.0, 1.0, 1.0, 2048);  // one code step: 2 / 2048 V
    trace().SetVerticalScale(0.001);       // 8 div x 0.25 x 1 mV = 2 mV > step
    trace().DecreaseVerticalScale();
    EXPECT_FLOAT_EQ(static_cast<float>(trace().GetVerticalScale()), 0.0005f);
    EXPECT_EQ(ui.beeps, 0);
    trace().SetVerticalScale(0.0002);  // 0.4 mV < step
    trace().DecreaseVerticalScale();
    EXPECT_FLOAT_EQ(static_cast<float>(trace().GetVerticalScale()), 0.0002f);
    EXPECT_EQ(ui.beeps, 1);
}

TEST_F(TraceFixture, PositionStepsStayOnATenthDivisionGrid)
{
    Load({}, {0, 0, 0, 0});
    struct Case {
        float from;
        bool up;
        float to;
    };
    const Case cases[] = {{0.05f, true, 0.1f},    {0.0f, true, 0.1f},   {0.3f, true, 0.4f},
                          {-0.05f, false, -0.1f}, {0.0f, false, -0.1f}, {0.25f, false, 0.2f}};
    for (const Case& c : cases) {
        trace().SetVerticalPosition(c.from);
        c.up ? trace().StepVerticalPositionUp() : trace().StepVerticalPositionDown();
        EXPECT_NEAR(trace().GetVerticalPosition(), c.to, 1e-6) << c.from << (c.up ? " up" : " down");
    }
    const int texts = display.positionTexts;
    trace().SetVerticalPosition(0.0f);
    EXPECT_EQ(trace().GetVerticalPositionText(), "0.0 div");  // never "-0.0"
    trace().SetVerticalPosition(0.5f);
    EXPECT_EQ(trace().GetVerticalPositionText(), "-0.5 div");
    EXPECT_EQ(display.positionTexts, texts + 2);
}

// ---------------------------------------------------------------------------
// Record choice

TEST_F(TraceFixture, RecordChoiceClampsWithABeep)
{
    FakeBuffer::Shape s;
    s.records = 3;
    Load(s, std::vector<std::int32_t>(12, 0));
    struct Case {
        std::int32_t asked, shown;
        int beeps;
    };
    const Case cases[] = {{5, 2, 1}, {1, 1, 0}, {-1, -1, 0}, {-2, 2, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        ui.beeps = 0;
        trace().SetCurrentRecord(c.asked);
        EXPECT_EQ(trace().GetCurrentRecord(), c.shown) << c.asked;
        EXPECT_EQ(ui.beeps, c.beeps) << c.asked;
    }
    EXPECT_EQ(trace().GetLastRecord(), 2);
    EXPECT_FALSE(trace().SetCurrentRecord(0));  // nothing changed
    EXPECT_TRUE(trace().SetCurrentRecord(1));
}

TEST_F(TraceFixture, AChannelWithoutRecordsKeepsRecordZeroSilently)
{
    FakeBuffer::Shape s;
    s.records = 0;
    Load(s, {});
    trace().SetCurrentRecord(0);
    EXPECT_EQ(trace().GetCurrentRecord(), 0);
    EXPECT_EQ(ui.beeps, 0);
}

// ---------------------------------------------------------------------------
// Visibility and the live-trace count

TEST_F(TraceFixture, ActivationCountsLiveTracesOfCardData)
{
    Load({}, {0, 0, 0, 0});
    channel.MarkFromCard(true);
    trace().SetActive(false);
    EXPECT_EQ(display.liveTraces, -1);
    EXPECT_FALSE(trace().IsVisible());
    trace().SetActive(true);
    EXPECT_EQ(display.liveTraces, 0);
    EXPECT_TRUE(trace().IsVisible());
    trace().SetActive(true);  // no change: no count, still a redraw
    EXPECT_EQ(display.liveTraces, 0);
    const int redraws = display.redraws;
    trace().SetDrawStyle(QxTrace::kDrawMean);
    trace().SetPenWidth(2);
    EXPECT_EQ(display.redraws, redraws + 2);
    channel.MarkActive(false);  // an inactive channel hides the trace
    EXPECT_FALSE(trace().IsVisible());
}

// ---------------------------------------------------------------------------
// The display's measurement range

TEST_F(TraceFixture, RangeIsRegisteredOnceAndItsParametersUncheckedAtTheEnd)
{
    Load({}, {0, 0, 0, 0});
    buffer.GetBufferObject()->put_Start(-0.01);  // ranges lie within the signal
    buffer.GetBufferObject()->put_Finish(0.01);
    ASSERT_FALSE(trace().GetDisplayRange());
    ASSERT_TRUE(trace().RegisterDisplayRange(-0.001, 0.002));
    const LONG ranges = RangeCount();
    qx::ComPtr<IRange> range = trace().GetDisplayRange();
    ASSERT_TRUE(range);
    ASSERT_TRUE(trace().RegisterDisplayRange(-0.003, 0.004));  // found: moved
    double start = 0, finish = 0;
    range->get_Start(&start);
    range->get_Finish(&finish);
    EXPECT_DOUBLE_EQ(start, -0.003);
    EXPECT_DOUBLE_EQ(finish, 0.004);
    EXPECT_EQ(RangeCount(), ranges);  // found again, not added twice

    qx::ComPtr<ITarnParameter> first = Parameter(range.get(), 1);
    ASSERT_TRUE(first);
    first->put_Checked(1);
    DropTrace();
    LONG checked = 1;
    first->get_Checked(&checked);
    EXPECT_EQ(checked, 0);
}

// ---------------------------------------------------------------------------
// Polylines. 300 x 400 pixels unless a case sets otherwise.

TEST_F(TraceFixture, ManySamplesPerColumnGiveOneSegmentPerColumn)
{
    FakeBuffer::Shape s;
    s.samples = 1000;
    s.pre = 0;
    s.periodPs = 1000000;  // 1 us: 10 samples per column of 100
    std::vector<std::int32_t> v(1000, 0);
    v[15] = 2048;  // a spike in column 1
    Load(s, v);
    display.width = 100;
    display.startTime = 0.0;
    display.duration = 0.001;
    const Built b = Build();
    ASSERT_NE(b.segments, nullptr);
    ASSERT_EQ(b.count, 100);
    EXPECT_EQ(b.points[0], QPoint(0, 200));
    EXPECT_EQ(b.points[1], QPoint(0, 201));  // flat column: one pixel long
    EXPECT_EQ(b.points[2], QPoint(1, 200));
    EXPECT_EQ(b.points[3], QPoint(1, 250));
    EXPECT_EQ(b.points[199].x(), 99);
    EXPECT_EQ(b.segments[99], 2);

    trace().SetDrawStyle(QxTrace::kDrawMean);  // new layout on the next build
    const Built m = Build();
    EXPECT_EQ(m.segments, nullptr);
    ASSERT_EQ(m.count, 100);
    EXPECT_EQ(m.points[1].x(), 1);
    EXPECT_EQ(trace().GetCapacity(), 100);
}

TEST_F(TraceFixture, RecordsOutsideTheWindowGiveNoPoints)
{
    FakeBuffer::Shape s;
    s.samples = 100;
    s.pre = 0;
    s.periodPs = 1000000;  // 0 .. 100 us
    Load(s, std::vector<std::int32_t>(100, 0));
    trace().SetAlignment(QxTrace::kAlignNone);
    display.startTime = 0.001;  // window after the record
    display.duration = 0.001;
    EXPECT_EQ(Build().count, 0);
    display.startTime = -0.002;  // window before the record
    EXPECT_EQ(Build(-0.002, -0.001).count, 0);
}

TEST_F(TraceFixture, SmartAlignmentDrawsADelayedRecordFromTimeZero)
{
    FakeBuffer::Shape s;
    s.samples = 300;
    s.pre = -100;  // the record starts 100 samples after the trigger
    s.periodPs = 1000000;
    Load(s, std::vector<std::int32_t>(300, 0));
    display.width = 300;
    display.startTime = -0.0001;
    display.duration = 0.0003;  // 1 sample per column
    trace().SetAlignment(QxTrace::kAlignSmart);
    const Built b = Build();
    ASSERT_GT(b.count, 0);
    EXPECT_EQ(trace().GetAlignmentShift(), 100);
    EXPECT_EQ(b.points[0].x(), 100);  // first sample at the x of time zero
    EXPECT_EQ(display.drawingPages, 1);

    FakeBuffer::Shape t = s;
    t.pre = 10;  // contains the trigger: no shift
    Load(t, std::vector<std::int32_t>(300, 0));
    Build();
    EXPECT_EQ(trace().GetAlignmentShift(), 0);
}

TEST_F(TraceFixture, SparseSamplesAreFilledWithASplineThroughThem)
{
    FakeBuffer::Shape s;
    s.samples = 3;
    s.pre = 0;
    s.periodPs = 1000000000;  // 1 ms
    Load(s, {0, -2048, 0});
    display.width = 300;
    display.startTime = 0.0;
    display.duration = 0.002;  // samples at x 0, 150, 300
    trace().SetDrawStyle(QxTrace::kDrawMean);
    const Built b = Build();
    EXPECT_EQ(b.segments, nullptr);
    ASSERT_EQ(b.count, 300);
    for (int i = 0; i < 299; ++i)
        ASSERT_EQ(b.points[i].x(), i);
    EXPECT_EQ(b.points[0], QPoint(0, 200));
    EXPECT_EQ(b.points[150], QPoint(150, 150));
    EXPECT_EQ(b.points[299], QPoint(300, 200));
    // A smooth arch: rising to the middle sample, falling after it.
    EXPECT_LT(b.points[75].y(), 200);
    EXPECT_GT(b.points[75].y(), 150);
    EXPECT_EQ(b.points[75].y(), b.points[225].y());
}

TEST_F(TraceFixture, SamplesTwoPixelsApartKeepStraightLines)
{
    FakeBuffer::Shape s;
    s.samples = 10;
    s.pre = 0;
    s.periodPs = 1000000000;
    Load(s, {0, 10, 0, 10, 0, 10, 0, 10, 0, 10});
    display.width = 100;
    display.startTime = 0.0;
    display.duration = 0.05;  // 2 pixels per sample
    trace().SetDrawStyle(QxTrace::kDrawMean);
    const Built b = Build();
    ASSERT_EQ(b.count, 10);
    EXPECT_EQ(b.points[9].x(), 18);
}

TEST_F(TraceFixture, TheColumnReachingTheEndOfTheDataIsTheLast)
{
    FakeBuffer::Shape s;
    s.samples = 95;  // 9.5 columns of 10 samples
    s.pre = 0;
    s.periodPs = 1000000;
    Load(s, std::vector<std::int32_t>(95, 0));
    display.width = 100;
    display.startTime = 0.0;
    display.duration = 0.001;
    const Built b = Build();
    EXPECT_EQ(b.count, 10);
}

TEST_F(TraceFixture, ALockThatFailsKeepsThePreviousResult)
{
    FakeBuffer::Shape s;
    s.samples = 1000;
    s.pre = 0;
    s.periodPs = 1000000;
    Load(s, std::vector<std::int32_t>(1000, 0));
    display.width = 100;
    display.startTime = 0.0;
    display.duration = 0.001;
    ASSERT_EQ(Build().count, 100);
    buffer.FailLocks();
    EXPECT_EQ(Build().count, 100);
}

TEST_F(TraceFixture, ColumnsNeverOverrunTheArraysWhateverTheWindowSays)
{
    FakeBuffer::Shape s;
    s.samples = 1000;
    s.pre = 0;
    s.periodPs = 1000000;
    Load(s, std::vector<std::int32_t>(1000, 0));
    display.width = 50;
    display.startTime = 0.0002;  // the record starts 10 columns left of the screen
    display.duration = 0.001;
    trace().SetAlignment(QxTrace::kAlignNone);
    // A window start left of the display's own edge would start the
    // columns off screen: still at most one entry per column of the arrays.
    const Built b = Build(-0.0005, 0.0012);
    EXPECT_LE(b.count, 50);
    EXPECT_EQ(b.points[0].x(), -10);
}

TEST_F(TraceFixture, PairsOfMinimumAndMaximumGiveOneZigZagLine)
{
    FakeBuffer::Shape s;
    s.samples = 200;
    s.msc = 2;  // a minimum and a maximum per sample
    s.pre = 0;
    s.periodPs = 1000000;
    std::vector<std::int32_t> v(400, 0);
    for (int i = 0; i < 200; ++i) {
        v[std::size_t(2 * i)] = -2048;
        v[std::size_t(2 * i + 1)] = 2048;
    }
    Load(s, v);
    display.width = 100;
    display.startTime = 0.0;
    display.duration = 0.0002;  // 2 samples per column
    const Built b = Build();
    EXPECT_EQ(b.segments, nullptr);
    ASSERT_EQ(b.count, 200);
    EXPECT_EQ(b.points[0], QPoint(0, 150));
    EXPECT_EQ(b.points[1], QPoint(0, 250));
    EXPECT_EQ(b.points[199].x(), 99);
}

TEST_F(TraceFixture, NoDataNoPoints)
{
    FakeBuffer::Shape s;
    s.records = 0;
    Load(s, {});
    EXPECT_EQ(Build().count, 0);
}

// ---------------------------------------------------------------------------
// The brackets of the user-interface thread end with the event that took
// them. Where the checks are on (every test process), a bracket an event
// leaves open, one still held when the event loop delivers an event, or one
// held into a modal run ends the process and names where it was taken.
TEST_F(TraceFixture, ABracketThatOutlivesItsEventEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qxtest::guiApp();
    Load({}, {1, 2, 3, 4});
    // An event whose handler runs `work`.
    struct Receiver final : QObject {
        std::function<void()> work;
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            work();
            return true;
        }
    };
    const auto deliver = [](std::function<void()> work) {
        Receiver receiver;
        receiver.work = std::move(work);
        QEvent e(QEvent::User);
        QCoreApplication::sendEvent(&receiver, &e);
    };
    constexpr std::chrono::milliseconds kNow{0};
    // Ended within its event, nested in another one: nothing to tell.
    bool read = false;
    deliver([&] {
        const QxBufferBracket outer(&channel, kQxLockShared, kNow);
        deliver([&] {
            const QxBufferBracket inner(&channel, kQxLockShared, kNow);
            std::int32_t code = 0;
            read = outer && inner && channel.GetSample(0, 2, code) == 0 && code == 3;
        });
    });
    EXPECT_TRUE(read);
    EXPECT_FALSE(channel.HoldsBufferLock());

    EXPECT_DEATH(deliver([&] { new QxBufferBracket(&channel, kQxLockShared, kNow); }),
                 "lock bracket taken at .*trace_test.cpp.* outlives the event that took it");
    EXPECT_DEATH(
        {
            const QxBufferBracket held(&channel, kQxLockShared, kNow);
            deliver([] {});
        },
        "trace_test.cpp.* is still held when the event loop delivers an event");
    EXPECT_DEATH(deliver([&] {
                     const QxBufferBracket held(&channel, kQxLockShared, kNow);
                     QEventLoop loop;
                     QTimer::singleShot(0, &loop, &QEventLoop::quit);
                     loop.exec();
                 }),
                 "trace_test.cpp.* is held into a modal run");
    // A worker's loop turn with a bracket held.
    EXPECT_DEATH(std::thread([&] {
                     const QxBufferBracket held(&channel, kQxLockShared, kNow);
                     QxChannel::CheckNoBracketHeld("a test worker");
                 }).join(),
                 "is still held when the loop of a test worker turns");
}

}  // namespace
