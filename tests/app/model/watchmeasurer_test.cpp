// The Info View's measurer without Qt widgets: the texts it posts, the
// channels it skips, and that removals and stops never wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/model/watchmeasurer.h"
#include "tests/app/model/support/fake_buffer.h"
#include "tests/app/model/support/parameters.h"
#include "tests/support/waits.h"

namespace {

using qxtest::parameterOf;

using namespace std::chrono_literals;

// A channel buffer whose signal-buffer object holds a trapezoid of
// `samples` samples (one period per 1,000), 12 bits.
std::unique_ptr<qxtest::FakeBuffer> trapezoidBuffer(std::int32_t samples, int lift = 0)
{
    auto b = std::make_unique<qxtest::FakeBuffer>();
    ITarnBuffer* t = b->GetBufferObject();
    if (!t)
        return b;
    t->put_Type(dtInt32);
    t->put_SampleBits(12);
    t->put_Min(-2048);
    t->put_Max(2048);
    t->put_Resolution(2048);
    t->put_Finish((samples - 1) * 1e-6);
    t->put_Start(0);
    t->put_Size(samples);
    std::intptr_t data = 0;
    t->get_Data(&data);
    auto* codes = reinterpret_cast<std::int32_t*>(data);
    for (std::int32_t i = 0; codes && i < samples; ++i) {
        const int p = i % 1000;
        const int v = p < 300 ? 0 : p < 500 ? (p - 300) * 5 : p < 800 ? 1000 : (1000 - p) * 5;
        codes[i] = -(v + lift);
    }
    t->BufferChanged();
    return b;
}

std::string plainText(ITarnParameter* p, std::int32_t kind)
{
    qx::Bstr t;
    p->get_String(static_cast<ParameterValue>(kind), qx::Variant::i4(1), t.out());
    return QxWatchMeasurer::DisplayText(t.view());
}

// A parameter whose text cannot be read. The measurer's worker releases
// its copies while the test releases its own: the count is atomic.
struct FailingParameter final : ITarnParameter {
    std::atomic<ULONG> refs{1};
    HRESULT QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, std::uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, std::uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }
    HRESULT get_Parent(IDispatch**) override { return E_FAIL; }
    HRESULT get_Creator(LONG*) override { return E_FAIL; }
    HRESULT get_Buffer(ITarnBuffer**) override { return E_FAIL; }
    HRESULT get_Name(BSTR*) override { return E_FAIL; }
    HRESULT get_Value(ParameterValue, VARIANT, VARIANT*) override { return E_FAIL; }
    HRESULT get_Checked(LONG*) override { return E_FAIL; }
    HRESULT put_Checked(LONG) override { return E_FAIL; }
    HRESULT get_Index(LONG*) override { return E_FAIL; }
    HRESULT get_Commentary(BSTR*) override { return E_FAIL; }
    HRESULT get_String(ParameterValue, VARIANT, BSTR*) override { return E_FAIL; }
    HRESULT get_IsAverage(LONG*) override { return E_FAIL; }
    HRESULT get_Icon(LONG*) override { return E_FAIL; }
    HRESULT get_Picture(LONG, IPictureDisp**) override { return E_FAIL; }
    HRESULT get_UnitName(BSTR*) override { return E_FAIL; }
    HRESULT get_ValueWithUnitName(VARIANT, VARIANT*, BSTR*) override { return E_FAIL; }
};

// Batches as they arrive, with a wait for the next one.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::uint64_t, std::vector<QxWatchResult>>> batches;

    QxWatchMeasurer::Poster poster()
    {
        return [this](std::uint64_t channel, std::vector<QxWatchResult> batch) {
            std::lock_guard g(m);
            batches.emplace_back(channel, std::move(batch));
            cv.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock g(m);
        return cv.wait_for(g, limit, [&] { return batches.size() >= count; });
    }
    std::size_t count()
    {
        std::lock_guard g(m);
        return batches.size();
    }
};

// Holds the measurer inside one channel until released. The hook's state
// is shared with it, so a hook still returning outlives the holder.
struct Hold {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool inside = false;
        bool released = false;
    };
    std::shared_ptr<State> s = std::make_shared<State>();

    QxWatchMeasurer& measurer;

    Hold(QxWatchMeasurer& m, std::uint64_t channel) : measurer(m)
    {
        measurer.SetEngineHook([s = s, channel](std::uint64_t key) {
            if (key != channel)
                return;
            std::unique_lock g(s->m);
            s->inside = true;
            s->cv.notify_all();
            s->cv.wait(g, [&] { return s->released; });
        });
    }
    ~Hold()
    {
        release();
        measurer.SetEngineHook(nullptr);
    }
    bool waitInside()
    {
        std::unique_lock g(s->m);
        return s->cv.wait_for(g, 20s, [&] { return s->inside; });
    }
    void release()
    {
        std::lock_guard g(s->m);
        s->released = true;
        s->cv.notify_all();
    }
};

struct Channel {
    std::unique_ptr<qxtest::FakeBuffer> buffer;
    qx::ComPtr<IRange> range;

    QxWatchChannel Snapshot(std::uint64_t key, std::vector<std::pair<const char16_t*, std::int32_t>> rows) const
    {
        QxWatchChannel c;
        c.key = key;
        c.lock = buffer->GetLockReference();
        c.buffer = qx::ComPtr<ITarnBuffer>(buffer->GetBufferObject());
        c.range = range;
        c.cancel = std::make_shared<std::atomic<bool>>(false);
        std::uint64_t row = key * 100;
        for (auto [name, kind] : rows)
            c.rows.push_back(QxWatchRow{++row, parameterOf(range.get(), name), kind});
        return c;
    }
};

Channel makeChannel(std::int32_t samples, int lift = 0)
{
    Channel c;
    c.buffer = trapezoidBuffer(samples, lift);
    qx::ComPtr<IRanges> ranges;
    if (ITarnBuffer* t = c.buffer->GetBufferObject(); t && SUCCEEDED(t->get_Ranges(ranges.put())))
        ranges->Add(7, 0.0, (samples - 1) * 1e-6, c.range.put());
    return c;
}

}  // namespace

// The texts are get_String's with the micro sign as "<"; a parameter with
// statistics gives its three kinds; one that fails gives no text.
TEST(WatchMeasurer, PostsTheParameterTexts)
{
    Channel ch = makeChannel(20000);
    ASSERT_TRUE(ch.range);
    FailingParameter failing;
    Recorder rec;
    QxWatchMeasurer m(rec.poster());
    QxWatchChannel snap = ch.Snapshot(1, {{u"RiseTime", 0}, {u"RiseTime", 1}, {u"RiseTime", 2}, {u"Top", 0}});
    snap.rows.push_back(QxWatchRow{999, qx::ComPtr<ITarnParameter>(&failing), 0});
    m.Request({snap});
    ASSERT_TRUE(rec.waitFor(1));
    const auto& batch = rec.batches[0].second;
    ASSERT_EQ(batch.size(), 5u);
    auto rise = parameterOf(ch.range.get(), u"RiseTime");
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(batch[k].text);
        EXPECT_EQ(*batch[k].text, plainText(rise.get(), k)) << k;
    }
    EXPECT_NE(batch[0].text->find('<'), std::string::npos);  // microseconds
    EXPECT_EQ(batch[0].text->find("\xC2\xB5"), std::string::npos);
    EXPECT_FALSE(batch[4].text.has_value());
    EXPECT_EQ(QxWatchMeasurer::DisplayText(u"1.5 \u00B5S \u00B1"), "1.5 <S >");
}

// A channel that did not change is skipped; new data, a moved window or a
// forced pass measure again.
TEST(WatchMeasurer, SkipsUnchangedChannels)
{
    Channel ch = makeChannel(5000);
    Recorder rec;
    QxWatchMeasurer m(rec.poster());
    auto snap = [&] { return ch.Snapshot(1, {{u"Top", 0}, {u"Period", 0}}); };
    m.Request({snap()});
    ASSERT_TRUE(rec.waitFor(1));
    const auto passes = m.Passes();
    m.Request({snap()});
    while (m.Passes() == passes)
        std::this_thread::yield();
    EXPECT_EQ(rec.count(), 1u);
    ch.buffer->GetBufferObject()->BufferChanged();
    m.Request({snap()});
    ASSERT_TRUE(rec.waitFor(2));
    ch.range->put_Start(1e-3);
    m.Request({snap()});
    ASSERT_TRUE(rec.waitFor(3));
    m.Request({snap()}, true);
    ASSERT_TRUE(rec.waitFor(4));
}

// While the measurer is held inside a channel, its buffer lock is shared:
// another reader's zero-wait take and the buffer's members answer; the
// texts come after the release.
TEST(WatchMeasurer, HeldMeasurementLeavesTheBufferUsable)
{
    Channel ch = makeChannel(1 << 20);
    Recorder rec;
    QxWatchMeasurer m(rec.poster());
    Hold hold(m, 1);
    m.Request({ch.Snapshot(1, {{u"Frequency", 0}, {u"PeakToPeak", 1}})});
    ASSERT_TRUE(hold.waitInside());
    EXPECT_TRUE(ch.buffer->Lock(kQxLockShared, std::chrono::milliseconds(0)));
    ch.buffer->Unlock(kQxLockShared);
    double min = 0;
    EXPECT_EQ(ch.buffer->GetBufferObject()->get_Min(&min), S_OK);
    EXPECT_EQ(rec.count(), 0u);
    hold.release();
    ASSERT_TRUE(rec.waitFor(1));
    EXPECT_TRUE(rec.batches[0].second[0].text.has_value());
}

// Removal during a measurement: cancelling returns at once; the measurer
// finishes on its own references (the buffer is gone meanwhile) and posts
// nothing for the channel. A measurer that only waits for the channel's
// lock gives up when cancelled, and so does a stop.
TEST(WatchMeasurer, CancelledChannelsPostNothingAndNeverBlock)
{
    {
        Channel ch = makeChannel(200000);
        Recorder rec;
        QxWatchMeasurer m(rec.poster());
        Hold hold(m, 1);
        QxWatchChannel snap = ch.Snapshot(1, {{u"Period", 1}, {u"Top", 0}});
        auto cancel = snap.cancel;
        const auto passes = m.Passes();
        m.Request({std::move(snap)});
        ASSERT_TRUE(hold.waitInside());
        cancel->store(true);
        ch.range = nullptr;
        ch.buffer.reset();  // the channel and its buffer go
        hold.release();
        while (m.Passes() == passes)
            std::this_thread::yield();
        EXPECT_EQ(rec.count(), 0u);
    }
    {
        Channel ch = makeChannel(1000);
        Recorder rec;
        QxWatchMeasurer m(rec.poster());
        ASSERT_TRUE(ch.buffer->Lock(kQxLockExclusive, qx::kInfinite));
        QxWatchChannel snap = ch.Snapshot(1, {{u"Top", 0}});
        auto cancel = snap.cancel;
        const auto passes = m.Passes();
        m.Request({std::move(snap)});
        cancel->store(true);
        while (m.Passes() == passes)
            std::this_thread::yield();
        EXPECT_EQ(rec.count(), 0u);
        // Waiting for the lock again, then stopped: the join is quick.
        m.Request({ch.Snapshot(2, {{u"Top", 0}})});
        // The lock is let go only below: a measurer that waited on for it
        // would not end.
        m.Stop();
        EXPECT_TRUE(m.Join(qxtest::kStopBound));
        ch.buffer->Unlock(kQxLockExclusive);
        EXPECT_EQ(rec.count(), 0u);
    }
    {
        // A stopped buffer refuses its lock: the pass ends without a batch.
        Channel ch = makeChannel(1000);
        ch.buffer->FailLocks();
        Recorder rec;
        QxWatchMeasurer m(rec.poster());
        const auto passes = m.Passes();
        m.Request({ch.Snapshot(1, {{u"Top", 0}})});
        while (m.Passes() == passes)
            std::this_thread::yield();
        EXPECT_EQ(rec.count(), 0u);
    }
}

// A waiting request is replaced by a newer one: at most one pass waits.
TEST(WatchMeasurer, NewerRequestReplacesTheWaitingOne)
{
    Channel a = makeChannel(2000), b = makeChannel(2000, 10);
    Recorder rec;
    QxWatchMeasurer m(rec.poster());
    {
        Hold hold(m, 1);
        m.Request({a.Snapshot(1, {{u"Top", 0}})});
        ASSERT_TRUE(hold.waitInside());
        m.Request({b.Snapshot(2, {{u"Top", 0}})});
        m.Request({b.Snapshot(3, {{u"Bottom", 0}})});
    }
    ASSERT_TRUE(rec.waitFor(2));
    while (m.Passes() < 2)
        std::this_thread::yield();
    ASSERT_EQ(rec.count(), 2u);
    EXPECT_EQ(rec.batches[0].first, 1u);
    EXPECT_EQ(rec.batches[1].first, 3u);
}

// The idle thread sleeps until a request or the stop: each request made
// right after a pass, and each stop at any moment of a round, is served;
// a wake-up that got lost would leave a round waiting for ever.
TEST(WatchMeasurer, EveryRequestAndStopWakesTheIdleThread)
{
    Channel ch = makeChannel(500);
    qxtest::StressBound bound;
    for (int round = 0; round < 300 && !bound.passed(); ++round) {
        Recorder rec;
        QxWatchMeasurer m(rec.poster());
        const std::size_t passes = static_cast<std::size_t>(round % 4);
        for (std::size_t i = 0; i < passes; ++i) {
            // Forced, so that every pass posts its batch.
            m.Request({ch.Snapshot(1, {{u"Top", 0}})}, true);
            ASSERT_TRUE(rec.waitFor(i + 1)) << "round " << round << ", request " << i;
            while (m.Passes() < i + 1)
                std::this_thread::yield();
        }
        std::thread stopper([&] { m.Stop(); });
        EXPECT_TRUE(m.Join(qxtest::kStopBound)) << "round " << round;
        stopper.join();
    }
}
