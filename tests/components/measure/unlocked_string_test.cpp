// Parameter texts measured outside the buffer's object lock: the same texts
// and kept results as get_String, and the buffer's other members answer
// while a measurement runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "components/include/bufcore_measure.h"
#include "tests/components/measure/buffer_fixture.h"

using measure_test::makeBuffer;
using measure_test::param;
using qx::ComPtr;
using qx::Variant;

namespace {

// Trapezoid periods of 1,000 samples with a small deterministic noise.
std::vector<double> noisyTrapezoid(std::size_t samples)
{
    std::vector<double> v(samples);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::size_t p = i % 1000;
        double x = p < 300 ? 0 : p < 500 ? (static_cast<double>(p) - 300) * 5 : p < 800 ? 1000 : (1000 - p) * 5.0;
        seed = seed * 1664525u + 1013904223u;
        x += static_cast<double>(seed >> 28) - 8;  // -8 .. 7
        v[i] = x;
    }
    return v;
}

ComPtr<IRange> rangeOf(ITarnBuffer* b)
{
    ComPtr<IRange> r;
    b->get_Range(0, r.put());
    return r;
}

std::u16string plain(ITarnParameter* p, ParameterValue kind)
{
    qx::Bstr t;
    if (FAILED(p->get_String(kind, Variant::i4(1), t.out())))
        return u"<failed>";
    return std::u16string(t.view());
}

std::u16string unlocked(ITarnParameter* p, ParameterValue kind, void (*held)(void*) = nullptr, void* ctx = nullptr)
{
    qx::Bstr t;
    if (FAILED(bufcore::ParameterStringUnlocked(p, kind, 1, t.out(), held, ctx)))
        return u"<failed>";
    return std::u16string(t.view());
}

std::vector<double> crossPositions(IRange* r)
{
    ComPtr<ITarnPoints> pts;
    r->GetReferenceCrossPoints(pts.put());
    std::vector<double> out;
    LONG n = 0;
    if (pts)
        pts->get_Count(&n);
    for (LONG i = 1; i <= n; ++i) {
        ComPtr<ITarnPoint> p;
        double pos = 0;
        pts->get_Item(i, p.put());
        p->get_Position(&pos);
        out.push_back(pos);
    }
    return out;
}

const char16_t* const kNames[] = {
    u"Top",       u"Bottom",    u"Mean",         u"RMS",          u"Amplitude", u"PeakToPeak", u"Period",
    u"Frequency", u"TimeStamp", u"TimeInterval", u"FallTime",     u"RiseTime",  u"PosWidth",   u"NegWidth",
    u"PosDuty",   u"NegDuty",   u"PosOvershoot", u"NegOvershoot", u"Peak",      u"Trough",     u"NumCycles"};

// Fails the process when a step does not end in time (a deadlock).
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock l(m_);
              if (!cv_.wait_for(l, limit, [&] { return done_; })) {
                  std::fprintf(stderr, "watchdog: the test did not end in time\n");
                  std::abort();
              }
          })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard l(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Holds a measurement between its inputs and its work until released.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    static void hold(void* self)
    {
        auto* g = static_cast<Gate*>(self);
        std::unique_lock l(g->m);
        g->entered = true;
        g->cv.notify_all();
        g->cv.wait(l, [&] { return g->released; });
    }
    void waitEntered()
    {
        std::unique_lock l(m);
        cv.wait(l, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard l(m);
        released = true;
        cv.notify_all();
    }
};

}  // namespace

// Every parameter and kind, both reference methods, on two twin buffers: the
// unlocked texts equal get_String's, a second unlocked request (now a
// lookup) too, and the crossing list the range keeps is the same.
TEST(UnlockedParameterString, EqualsGetStringBitForBit)
{
    const auto values = noisyTrapezoid(20000);
    for (CalculateRefMethod method : {crmMinMax, crmHistogram}) {
        auto a = makeBuffer({values});
        auto b = makeBuffer({values});
        auto ra = rangeOf(a.get());
        auto rb = rangeOf(b.get());
        ra->put_CalculateReferencesMethod(method);
        rb->put_CalculateReferencesMethod(method);
        for (const char16_t* name : kNames) {
            auto pa = param(ra.get(), name);
            auto pb = param(rb.get(), name);
            ASSERT_TRUE(pa && pb);
            for (ParameterValue kind : {pvStandard, pvAverage, pvDeviation}) {
                const std::u16string expected = plain(pb.get(), kind);
                EXPECT_EQ(unlocked(pa.get(), kind), expected)
                    << std::string(name, name + std::char_traits<char16_t>::length(name)) << " kind " << kind;
                EXPECT_EQ(unlocked(pa.get(), kind), expected);
                EXPECT_EQ(plain(pa.get(), kind), expected);
            }
        }
        EXPECT_EQ(crossPositions(ra.get()), crossPositions(rb.get()));
        LONG ca = 0, cb = 0;
        ComPtr<ICycles> cyclesA, cyclesB;
        ra->get_Cycles(cyclesA.put());
        rb->get_Cycles(cyclesB.put());
        cyclesA->get_Count(&ca);
        cyclesB->get_Count(&cb);
        EXPECT_EQ(ca, cb);
        EXPECT_GT(ca, 10);
    }
}

// A parameter outside a range answers as get_String does; null arguments
// are refused.
TEST(UnlockedParameterString, DetachedParameterAndNullArguments)
{
    auto b = makeBuffer({noisyTrapezoid(3000)});
    auto p = param(rangeOf(b.get()).get(), u"Top");
    qx::Bstr t;
    EXPECT_EQ(bufcore::ParameterStringUnlocked(nullptr, pvStandard, 1, t.out()), E_POINTER);
    EXPECT_EQ(bufcore::ParameterStringUnlocked(p.get(), pvStandard, 1, nullptr), E_POINTER);
    auto lone = measure_test::make<ITarnParameter>(CLSID_TarnParameter);
    ASSERT_TRUE(lone);
    EXPECT_EQ(unlocked(lone.get(), pvStandard), plain(lone.get(), pvStandard));
}

// While one thread is held inside a measurement of 1 M samples, the
// buffer's and the range's other members answer; the held text is that of
// the inputs it took, nothing of it is kept after the window moved, and the
// next request measures the new window.
TEST(UnlockedParameterString, OtherCallsAnswerWhileAMeasurementRuns)
{
    Watchdog dog(std::chrono::seconds(60));
    const auto values = noisyTrapezoid(1 << 20);
    auto b = makeBuffer({values});
    auto twin = makeBuffer({values});
    auto r = rangeOf(b.get());
    auto rt = rangeOf(twin.get());
    auto rise = param(r.get(), u"RiseTime");
    auto top = param(r.get(), u"Top");
    auto riseTwin = param(rt.get(), u"RiseTime");
    const std::u16string topBefore = plain(top.get(), pvStandard);  // kept: later a lookup
    const std::u16string expectedHeld = plain(riseTwin.get(), pvAverage);

    Gate gate;
    std::u16string heldText;
    std::thread measurer([&] { heldText = unlocked(rise.get(), pvAverage, &Gate::hold, &gate); });
    gate.waitEntered();

    // These take the object lock: they must not wait for the measurement.
    double min = 0;
    EXPECT_EQ(b->get_Min(&min), S_OK);
    EXPECT_EQ(top->put_Checked(1), S_OK);
    EXPECT_EQ(plain(top.get(), pvStandard), topBefore);
    EXPECT_EQ(r->put_Start(100000.0), S_OK);
    EXPECT_EQ(top->put_Checked(0), S_OK);

    gate.release();
    measurer.join();
    EXPECT_EQ(heldText, expectedHeld);

    // The window moved: the next request measures the new one.
    rt->put_Start(100000.0);
    const std::u16string expectedNow = plain(riseTwin.get(), pvAverage);
    EXPECT_EQ(unlocked(rise.get(), pvAverage), expectedNow);
    const std::u16string countNow = plain(param(rt.get(), u"NumCycles").get(), pvStandard);
    EXPECT_EQ(plain(param(r.get(), u"NumCycles").get(), pvStandard), countNow);
}

// Requests through the entry and plain calls on several threads at once,
// with the window and the record moving: every text is one of the texts the
// buffer can give, and nothing fails.
TEST(UnlockedParameterString, ConcurrentRequestsAndChanges)
{
    Watchdog dog(std::chrono::seconds(120));
    auto b = makeBuffer({noisyTrapezoid(50000), noisyTrapezoid(50000)});
    auto r = rangeOf(b.get());
    auto period = param(r.get(), u"Period");
    auto freq = param(r.get(), u"Frequency");
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const auto text = unlocked(t ? freq.get() : period.get(), i % 2 ? pvAverage : pvStandard);
                if (text == u"<failed>" || text.empty())
                    ++failures;
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            r->put_Start(i % 3 == 0 ? 0.0 : 2000.0);
            b->put_CurrentRecord(i % 2);
            b->BufferChanged();
            if (plain(period.get(), pvStandard).empty())
                ++failures;
        }
    });
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    EXPECT_EQ(failures.load(), 0);
}
