// The spectrum object through its interface, on real signal buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "components/include/fourier.h"
#include "platform/com/object.h"
#include "platform/memory/pages.h"
#include "platform/registry/registry.h"
#include "tests/support/waits.h"

namespace {

constexpr double kPi = std::numbers::pi;

qx::ComPtr<ITarnBuffer> newBuffer()
{
    qx::ComPtr<ITarnBuffer> b;
    EXPECT_EQ(
        CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ITarnBuffer>(), b.putVoid()),
        S_OK);
    return b;
}

qx::ComPtr<ISpectro> newSpectro()
{
    qx::ComPtr<ISpectro> s;
    EXPECT_EQ(CoCreateInstance(CLSID_Spectro, nullptr, qx::CLSCTX_INPROC_SERVER, qx::uuid_of<ISpectro>(), s.putVoid()),
              S_OK);
    return s;
}

// A 12-bit dtInt32 source of n samples at 1 MS/s holding f(j).
template <class F>
qx::ComPtr<ITarnBuffer> source(int n, F f)
{
    auto b = newBuffer();
    EXPECT_EQ(b->CreateEmpty(dtInt32, n), S_OK);
    b->put_Start(0.0);
    b->put_Finish(n * 1e-6);
    b->put_Min(-1.0);
    b->put_Max(1.0);
    b->put_SampleBits(12);
    std::intptr_t d = 0;
    b->get_Data(&d);
    auto* p = reinterpret_cast<std::int32_t*>(d);
    for (int j = 0; j < n; ++j)
        p[j] = std::int32_t(std::lround(f(j)));
    return b;
}

std::vector<float> values(ITarnBuffer* b)
{
    LONG n = 0;
    b->get_Size(&n);
    std::intptr_t d = 0;
    if (FAILED(b->get_BaseData(&d)) || !d)
        return {};
    const auto* p = reinterpret_cast<const float*>(d);
    return std::vector<float>(p, p + n);
}

LONG getLong(ISpectro* s, HRESULT (ISpectro::*m)(LONG*))
{
    LONG v = -1;
    EXPECT_EQ((s->*m)(&v), S_OK);
    return v;
}

}  // namespace

TEST(Spectro, PropertyLimits)
{
    auto s = newSpectro();
    struct Case {
        LONG put;
        LONG want;
    } sizes[] = {{0, 32}, {31, 32}, {33, 33}, {143, 140}, {1021, 1008}, {4095, 4095}, {10000000, 4194304}};
    for (const Case& c : sizes) {
        s->put_Size(c.put);
        EXPECT_EQ(getLong(s.get(), &ISpectro::get_Size), c.want) << c.put;
    }
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_MinSize), 32);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_MaxSize), 4194304);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_MaxAvgCount), 256);
    s->put_AverageCount(0);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_AverageCount), 1);
    s->put_AverageCount(1000);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_AverageCount), 256);
    s->put_Offset(-5);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_Offset), 0);

    // Running: length and count drop to the running limits and stay there.
    s->put_Size(8192);
    s->put_AverageCount(20);
    s->put_AverageRunning(1);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_Size), 4096);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_AverageCount), 16);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_MaxSize), 4096);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_MaxAvgCount), 16);
    s->put_Size(10000000);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_Size), 4096);
    s->put_AverageRunning(0);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_Size), 4096);

    // Toggling keeps the length as it is (no growth to the next allowed one).
    for (LONG n : {32, 63, 99, 4095}) {
        s->put_Size(n);
        s->put_AverageRunning(1);
        s->put_AverageRunning(0);
        EXPECT_EQ(getLong(s.get(), &ISpectro::get_Size), n);
    }
    EXPECT_EQ(spectro::DllCanUnloadNow(), S_FALSE);  // an object is alive
}

TEST(Spectro, BuffersArePrepared)
{
    auto s = newSpectro();
    qx::Bstr name;
    s->get_Name(name.out());
    EXPECT_EQ(name.utf8(), "FFT");

    auto res = newBuffer();
    ASSERT_EQ(s->put_ResBuffer(res.get()), S_OK);
    LONG l = 0;
    double v = 0;
    res->get_Type(&l);
    EXPECT_EQ(l, dtFloat);
    res->get_Min(&v);
    EXPECT_EQ(v, -150.0);
    res->get_Finish(&v);
    EXPECT_EQ(v, 500000.0);  // no source yet
    res->get_Name(name.out());
    EXPECT_EQ(name.utf8(), "FFT");

    auto src = source(1000, [](int) { return 0.0; });  // Step 1 us
    src->put_Name(qx::Bstr::fromUtf8("Ch2").get());
    src->put_Color(0x00FF00FF);
    ASSERT_EQ(s->put_Buffer(src.get()), S_OK);
    s->get_Name(name.out());
    EXPECT_EQ(name.utf8(), "Ch2");
    res->get_Name(name.out());
    EXPECT_EQ(name.utf8(), "Ch2");
    OLE_COLOR c = 0;
    res->get_Color(&c);
    EXPECT_EQ(c, 0x00FF00FFu);
    res->get_Finish(&v);
    EXPECT_NEAR(v, 500000.0, 1e-6);
    qx::ComPtr<ITarnBuffer> held;
    s->get_Buffer(held.put());
    EXPECT_EQ(held.get(), src.get());
}

TEST(Spectro, FullScaleSineReadsMinus3dBfs)
{
    const int N = 1024, k0 = 64;
    auto src = source(N, [](int j) { return 2048.0 * std::sin(2 * kPi * k0 * j / N); });
    auto res = newBuffer();
    auto s = newSpectro();
    s->put_ResBuffer(res.get());
    s->put_Buffer(src.get());
    s->put_Size(N);
    ULONG id0 = 0, id1 = 0;
    res->get_DataID(&id0);
    ASSERT_EQ(s->Calculate(), S_OK);
    res->get_DataID(&id1);
    EXPECT_EQ(id1, id0 + 1);
    const auto y = values(res.get());
    ASSERT_EQ(y.size(), std::size_t(N / 2 + 1));
    EXPECT_NEAR(y[k0], -3.0103, 0.01);
    double v = 0;
    res->get_Max(&v);
    EXPECT_NEAR(v, y[k0], 1e-4);
    res->get_Min(&v);
    EXPECT_LT(v, -60.0);
    res->get_Start(&v);
    EXPECT_EQ(v, 0.0);
    res->get_Finish(&v);
    EXPECT_NEAR(v, 500000.0, 1e-6);  // half of 1 MS/s: bin k at k x fs / N

    // Phase of the same sine in degrees: -90 at its bin.
    s->put_Type(fft_Deg);
    ASSERT_EQ(s->Calculate(), S_OK);
    EXPECT_NEAR(values(res.get())[k0], -90.0, 0.5);
}

TEST(Spectro, BlockAndRunningAverages)
{
    const int N = 256;
    auto src = source(N, [](int j) { return 1000.0 * std::cos(2 * kPi * 10 * j / N); });
    auto res = newBuffer();
    auto s = newSpectro();
    s->put_ResBuffer(res.get());
    s->put_Buffer(src.get());
    s->put_Size(N);
    ASSERT_EQ(s->Calculate(), S_OK);
    const auto single = values(res.get());

    s->put_AverageCount(4);
    for (int call = 1; call <= 5; ++call)
        EXPECT_EQ(s->Calculate(), call == 4 ? S_OK : S_FALSE) << call;
    // The average of four equal spectra is that spectrum.
    EXPECT_NEAR(values(res.get())[10], single[10], 1e-3);
    // The fifth call began a new block; putting the source restarts it, so
    // four more calls are needed, not three.
    ASSERT_EQ(s->put_Buffer(src.get()), S_OK);
    for (int call = 1; call <= 4; ++call)
        EXPECT_EQ(s->Calculate(), call == 4 ? S_OK : S_FALSE) << "after the put, call " << call;

    s->put_AverageRunning(1);
    for (int call = 1; call <= 6; ++call) {
        ASSERT_EQ(s->Calculate(), S_OK) << call;
        if (call == 1) {
            EXPECT_NEAR(values(res.get())[10], single[10], 1e-4);
        }
    }
}

// While a block average collects, the result holds what it held: a fresh
// one stays empty (no values that were not computed), and the spectrum of
// another length stays whole until the new block is complete.
TEST(Spectro, ACollectingBlockAverageLeavesTheResultAsItWas)
{
    const int N = 256;
    auto src = source(2 * N, [](int j) { return 1000.0 * std::cos(2 * kPi * 10 * j / N); });
    auto res = newBuffer();
    auto s = newSpectro();
    s->put_ResBuffer(res.get());
    s->put_Buffer(src.get());
    s->put_Size(N);
    s->put_AverageCount(4);
    for (int call = 1; call <= 3; ++call) {
        ASSERT_EQ(s->Calculate(), S_FALSE) << call;
        EXPECT_TRUE(values(res.get()).empty()) << call;
    }
    ASSERT_EQ(s->Calculate(), S_OK);
    const auto spectrum = values(res.get());
    ASSERT_EQ(spectrum.size(), std::size_t(N / 2 + 1));

    s->put_Size(2 * N);
    ULONG id = 0, later = 0;
    res->get_DataID(&id);
    for (int call = 1; call <= 3; ++call) {
        ASSERT_EQ(s->Calculate(), S_FALSE) << call;
        EXPECT_EQ(values(res.get()), spectrum) << call;
        res->get_DataID(&later);
        EXPECT_EQ(later, id) << call;
    }
    ASSERT_EQ(s->Calculate(), S_OK);
    EXPECT_EQ(values(res.get()).size(), std::size_t(N + 1));
}

TEST(Spectro, FailuresAndAReplacedResultBuffer)
{
    auto s = newSpectro();
    EXPECT_EQ(s->Calculate(), E_FAIL);  // no buffers
    auto res = newBuffer();
    s->put_ResBuffer(res.get());
    EXPECT_EQ(s->Calculate(), E_FAIL);  // no source
    auto tiny = source(20, [](int j) { return double(j); });
    s->put_Buffer(tiny.get());
    EXPECT_EQ(s->Calculate(), E_FAIL);  // no length yet
    s->put_Size(32);
    EXPECT_EQ(s->Calculate(), E_FAIL);  // 20 samples are too few

    // A result buffer put after planning is sized before it is written.
    auto src = source(4096, [](int j) { return 100.0 * std::sin(j * 0.3); });
    s->put_Buffer(src.get());
    s->put_Size(4096);
    ASSERT_EQ(s->Calculate(), S_OK);
    auto fresh = newBuffer();
    s->put_ResBuffer(fresh.get());
    fresh->put_Size(0);
    ASSERT_EQ(s->Calculate(), S_OK);
    LONG n = 0;
    fresh->get_Size(&n);
    EXPECT_EQ(n, 2049);
    fresh->put_Type(dtInt16);  // even a changed type
    ASSERT_EQ(s->Calculate(), S_OK);
    fresh->get_Type(&n);
    EXPECT_EQ(n, dtFloat);

    // A source of an unsupported sample type is refused, not misread.
    auto floats = newBuffer();
    floats->CreateEmpty(dtFloat, 4096);
    s->put_Buffer(floats.get());
    EXPECT_EQ(s->Calculate(), E_FAIL);
}

TEST(Spectro, FailedPlanningIsAnErrorNotCollecting)
{
    // The result buffer cannot take its new length: the plan step fails
    // with an error (not the "still collecting" S_FALSE a caller would take
    // for success), and leaves nothing planned and an empty result.
    auto src = source(1024, [](int j) { return 500.0 * std::sin(j * 0.2); });
    auto res = newBuffer();
    auto s = newSpectro();
    s->put_ResBuffer(res.get());
    s->put_Buffer(src.get());
    s->put_Size(1024);
    s->put_Offset(7);
    qx::failNextAllocations(1);
    EXPECT_EQ(s->Calculate(), E_OUTOFMEMORY);
    qx::failNextAllocations(0);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_Size), 0);
    EXPECT_EQ(getLong(s.get(), &ISpectro::get_Offset), 0);
    LONG n = -1;
    res->get_Size(&n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s->Calculate(), E_FAIL);  // no length until one is put again

    s->put_Size(1024);
    ASSERT_EQ(s->Calculate(), S_OK);
    res->get_Size(&n);
    EXPECT_EQ(n, 513);
}

TEST(Spectro, ConcurrentPutsAndPlanning)
{
    // One thread calculates while another changes the settings; several
    // objects plan different lengths at the same time.
    auto src = source(8192, [](int j) { return 1500.0 * std::sin(j * 0.05); });
    auto res = newBuffer();
    auto s = newSpectro();
    s->put_ResBuffer(res.get());
    s->put_Buffer(src.get());
    s->put_Size(1024);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            const HRESULT hr = s->Calculate();
            if (FAILED(hr) && hr != E_FAIL)
                ++failures;
        }
        stop = true;
    });
    std::thread ui([&] {
        const LONG sizes[] = {1024, 2048, 999, 4096, 512};
        for (int i = 0; !stop; ++i) {
            s->put_WindowType(i % 7);
            s->put_Size(sizes[i % 5]);
            s->put_AverageCount(1 + i % 4);
            s->put_Type(i % 5);
        }
    });
    worker.join();
    ui.join();
    EXPECT_EQ(failures.load(), 0);

    std::vector<std::thread> planners;
    std::atomic<int> ok{0};
    for (int t = 0; t < 6; ++t) {
        planners.emplace_back([&, t] {
            auto own = newSpectro();
            auto r = newBuffer();
            own->put_ResBuffer(r.get());
            own->put_Buffer(src.get());
            for (int rep = 0; rep < 10; ++rep) {
                own->put_Size(256 + 64 * ((t + rep) % 9));
                if (own->Calculate() == S_OK)
                    ++ok;
            }
        });
    }
    for (auto& th : planners)
        th.join();
    EXPECT_EQ(ok.load(), 60);
}

// Another thread resizes the source (its samples move to a new block) and
// the result while calculations run: a calculation must hold both buffers
// for its whole run, or it reads and writes freed blocks.
TEST(Spectro, CalculationsWhileTheSourceAndTheResultAreResized)
{
    auto src = source(16384, [](int j) { return 1500.0 * std::sin(j * 0.05); });
    auto res = newBuffer();
    auto s = newSpectro();
    s->put_ResBuffer(res.get());
    s->put_Buffer(src.get());
    s->put_Size(4096);
    // Each thread lets the other in: the calculator waits for a resize after
    // each run, the resizer for a run when sixteen resizes passed without one
    // (a lock need not be fair), so both make progress and overlap however
    // the threads are scheduled.
    std::atomic<bool> done{false};
    std::atomic<int> resizes{0}, runs{0};
    auto awaitChange = [&](const std::atomic<int>& counter, int seen) {
        while (counter.load() == seen && !done.load())
            std::this_thread::yield();
    };
    std::thread resizer([&] {
        // Each size moves the samples to a new block; kept small, as the
        // copies only cost time (most under ThreadSanitizer).
        const LONG sizes[] = {16384, 32768, 8192, 24576};
        int lastRuns = runs.load();
        for (int i = 0; !done.load(); ++i) {
            src->put_Size(sizes[i % 4]);
            res->put_Size(100 + i % 3000);
            ++resizes;
            if (i % 16 == 15) {
                awaitChange(runs, lastRuns);
                lastRuns = runs.load();
            }
        }
    });
    const qxtest::StressBound bound;
    int bad = 0;
    while (runs.load() < 1500 && !bound.passed()) {
        const int seen = resizes.load();
        if (s->Calculate() != S_OK)
            ++bad;
        ++runs;
        awaitChange(resizes, seen);
    }
    done = true;
    resizer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_FALSE(bound.passed()) << "only " << runs.load() << " runs";
    LONG n = 0;
    s->Calculate();
    res->get_Size(&n);
    EXPECT_EQ(n, 2049);
}

TEST(Spectro, RegistersItsClassAndTypeLibrary)
{
    auto& r = qx::Registry::instance();
    constexpr auto HKCR = qx::Hive::ClassesRoot;
    const std::string clsid = "CLSID\\" + qx::formatGuid(CLSID_Spectro);
    ASSERT_EQ(spectro::DllRegisterServer(), S_OK);
    EXPECT_EQ(r.getString(HKCR, clsid, "").value_or(""), "Spectro Class");
    EXPECT_EQ(r.getString(HKCR, clsid + "\\ProgID", "").value_or(""), "Spectro.Spectro.1");
    EXPECT_EQ(r.getString(HKCR, "Spectro.Spectro\\CurVer", "").value_or(""), "Spectro.Spectro.1");
    EXPECT_TRUE(r.keyExists(HKCR, "TypeLib\\" + qx::formatGuid(LIBID_SPECTROLib)));
    ASSERT_EQ(spectro::DllUnregisterServer(), S_OK);
    EXPECT_FALSE(r.keyExists(HKCR, clsid));
}
