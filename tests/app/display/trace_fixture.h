/*
 * Ties one QxTrace to a channel, a buffer and a display that a test can set freely. A test fills
 * the buffer through Load, changes the display's public fields, then calls the trace or Build and
 * reads the result or the display's counters. The display draws nothing: its redraw and update
 * callbacks only count. The trace points to the channel and the display, so it has to be destroyed
 * before them.
 */
#pragma once
// A trace over a channel whose buffer serves what the test sets, in a fake
// scope display (8 divisions, 500 x 400 pixels, 1 V per division).
#include <gtest/gtest.h>

#include <QPoint>
#include <memory>
#include <vector>

#include "app/display/trace.h"
#include "app/display/tracedisplay.h"
#include "app/model/channel.h"
#include "tests/app/model/support/fake_buffer.h"
#include "tests/app/model/support/model_fakes.h"

namespace qxtest {

// A channel that is active (as a file channel is) without a file.
class TestChannel final : public QxChannel {
public:
    TestChannel() { m_filePath = "test.sig"; }
    void MarkFromCard(bool on) { m_fromCard = on; }
    // The path decides whether the channel is active; emptying it hides the trace although the
    // trace's own active flag stays set.
    void MarkActive(bool on) { m_filePath = on ? "test.sig" : ""; }
};

class FakeTraceDisplay final : public IQxTraceDisplay {
public:
    // The key is taken once and kept for the display's life, so a range the trace registered is
    // found again and moved, not added twice.
    FakeTraceDisplay() : m_key(QxNextDisplayRangeKey()) {}
    // IQxDisplay
    std::uint32_t GetRangeKey() const override { return m_key; }
    std::int32_t GetVerticalDivisions() const override { return divisions; }
    std::uint32_t GetHorizontalDivisions() const override { return 10; }
    // Follows from duration and the 10 horizontal divisions, so a test sets duration alone: 0.004
    // s gives 0.4 ms.
    double GetTimePerDivision() const override { return duration / 10; }
    bool FindTraceScale(const QxChannel*, double&) const override { return false; }
    void RequestFullRedraw() override { ++fullRedraws; }
    // IQxTraceDisplay
    std::int32_t GetClientWidth() const override { return width; }
    std::int32_t GetClientHeight() const override { return height; }
    double GetStartTime() const override { return startTime; }
    double GetVisibleDuration() const override { return duration; }
    std::uint32_t GetGridColor() const override { return gridColor; }
    double GetUpperPositionLimit() const override { return upperLimit; }
    double GetLowerPositionLimit() const override { return lowerLimit; }
    bool HasWindow() const override { return true; }
    void RedrawNow() override { ++redraws; }
    void InvalidateDisplay() override { ++invalidations; }
    void InvalidateLeftBar() override { ++leftBars; }
    void UpdateVerticalScrollBar() override { ++scrollBarUpdates; }
    double UpdateTimeExtent() override
    {
        ++timeExtentUpdates;
        return 0.0;
    }
    std::size_t GetTraceCount() const override { return traces.size(); }
    // The index is not checked and must be below GetTraceCount().
    QxTrace* GetTrace(std::size_t i) const override { return traces[i]; }
    // Starts from 0 and may go negative: switching off a trace of card data gives -1.
    void AdjustLiveTraceCount(bool up) override { liveTraces += up ? 1 : -1; }
    void UpdatePositionText(QxChannel&) override { ++positionTexts; }
    void UpdateDrawingPage(QxChannel&) override { ++drawingPages; }

    std::int32_t divisions = 8;
    std::int32_t width = 500;
    std::int32_t height = 400;
    double startTime = 0.0;
    double duration = 0.004;
    std::uint32_t gridColor = 0x00C0C0C0;
    double upperLimit = 4.0;
    double lowerLimit = -4.0;
    // Not owned; the fixture empties the list before it destroys the trace.
    std::vector<QxTrace*> traces;
    int fullRedraws = 0, redraws = 0, invalidations = 0, leftBars = 0, scrollBarUpdates = 0;
    int timeExtentUpdates = 0, liveTraces = 0, positionTexts = 0, drawingPages = 0;

private:
    std::uint32_t m_key;
};

// The result of one BuildPolyline call. With segments set, count is the number of segments: 100
// columns of two points use points[0] to points[199]. With segments null, count is the number of
// points in a single line.
struct Built {
    const QPoint* points = nullptr;
    const std::int32_t* segments = nullptr;
    std::int32_t count = 0;
};

struct TraceFixture : ::testing::Test {
    TraceFixture()
    {
        channel.SetBuffer(&buffer);
        m_trace = std::make_unique<QxTrace>(&channel, &display);
        display.traces.push_back(m_trace.get());
    }
    ~TraceFixture() override { DropTrace(); }

    QxTrace& trace() { return *m_trace; }
    // The list is cleared first, so the display never hands out a destroyed trace. A second call,
    // as from the destructor after a test's own, does nothing; trace() must not be used
    // afterwards.
    void DropTrace()
    {
        display.traces.clear();
        m_trace.reset();
    }
    void Load(const FakeBuffer::Shape& s, std::vector<std::int32_t> v)
    {
        buffer.Set(s, std::move(v));
        // Takes the shared lock once to show that the new data can be read; the bracket is a
        // temporary and ends within this statement. A failure returns from Load only, and the
        // calling test runs on.
        ASSERT_TRUE(QxBufferBracket(&channel, kQxLockShared, QxChannel::kLockBufferWait));
    }
    // The channel read by the test itself (its samples' shape).
    QxBufferBracket Held() { return QxBufferBracket(&channel, kQxLockShared, std::chrono::seconds(1)); }
    // The signal-buffer object's Min, Max, Scale and Resolution.
    void SetObjectScale(double min, double max, double scale, LONG resolution)
    {
        ITarnBuffer* o = buffer.GetBufferObject();
        ASSERT_NE(o, nullptr);
        o->put_Min(min);
        o->put_Max(max);
        o->put_Scale(scale);
        o->put_Resolution(resolution);
    }
    LONG RangeCount()
    {
        IRanges* ranges = nullptr;
        // Stays -1 when the collection cannot be had, which tells that case from an empty
        // collection.
        LONG count = -1;
        if (SUCCEEDED(buffer.GetBufferObject()->get_Ranges(&ranges)) && ranges) {
            ranges->get_Count(&count);
            ranges->Release();
        }
        return count;
    }
    static qx::ComPtr<ITarnParameter> Parameter(IRange* range, std::int32_t index)
    {
        ITarnParameters* ps = nullptr;
        if (FAILED(range->get_Parameters(&ps)) || !ps)
            return nullptr;
        ITarnParameter* p = nullptr;
        ps->get_Item(qx::Variant::i4(index), &p);
        ps->Release();
        // attach takes over the reference from get_Item without adding one, so the item outlives
        // the collection released above. If p is still null, the result is empty.
        return qx::ComPtr<ITarnParameter>::attach(p);
    }
    Built Build() { return Build(display.startTime, display.startTime + display.duration); }
    Built Build(double start, double end)
    {
        Built b;
        // The width is the display's even when the caller passes another time window, so a test
        // can make the two disagree.
        b.count = m_trace->BuildPolyline(b.points, b.segments, display.width, start, end);
        return b;
    }

    ModelUi ui;
    FakeBuffer buffer;
    TestChannel channel;
    FakeTraceDisplay display;

private:
    // Declared last and so destroyed first, before the channel and display it points to.
    std::unique_ptr<QxTrace> m_trace;
};

}  // namespace qxtest
