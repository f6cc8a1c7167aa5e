// The spectrum channel's buffer: its worker over a scripted source, with a
// fake spectrum object handed to it (counting its calculations, failing or
// collecting on demand) and with the real one, created by class id.
#include "app/signals/fftbuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/com/object.h"
#include "tests/app/signals/support/derived_fakes.h"
#include "tests/app/signals/support/pipeline_fakes.h"

using qxtest::Eventually;
using qxtest::kWatchdog;
using qxtest::ScriptedSource;
using qxtest::SourceShape;

namespace {

constexpr double kPi = std::numbers::pi;

// What the fake spectrum objects share with the test.
struct FakeState {
    std::atomic<int> calculates{0};
    std::atomic<HRESULT> answer{S_OK};
    std::atomic<LONG> windowType{0};
};
FakeState g_fake;

class FakeSpectro final : public qx::ComObject<FakeSpectro, ISpectro> {
public:
    HRESULT get_Parent(IDispatch** p) override { return qx::valueOut(p, nullptr); }
    HRESULT get_Creator(LONG*) override { return S_OK; }
    HRESULT get_Name(BSTR* p) override
    {
        if (!p)
            return E_POINTER;
        *p = qx::Bstr::fromUtf8("fake").release();
        return S_OK;
    }
    HRESULT get_WindowType(LONG* p) override { return qx::valueOut(p, g_fake.windowType.load()); }
    HRESULT put_WindowType(LONG v) override
    {
        g_fake.windowType = v;
        return S_OK;
    }
    HRESULT get_ResBuffer(ITarnBuffer** p) override { return qx::valueOut(p, nullptr); }
    HRESULT put_ResBuffer(ITarnBuffer*) override { return S_OK; }
    HRESULT get_Size(LONG* p) override { return qx::valueOut(p, 0); }
    HRESULT put_Size(LONG) override { return S_OK; }
    HRESULT get_Type(LONG* p) override { return qx::valueOut(p, 0); }
    HRESULT put_Type(LONG) override { return S_OK; }
    HRESULT get_Buffer(ITarnBuffer** p) override { return qx::valueOut(p, nullptr); }
    HRESULT put_Buffer(ITarnBuffer*) override { return S_OK; }
    HRESULT get_AverageRunning(LONG* p) override { return qx::valueOut(p, 0); }
    HRESULT put_AverageRunning(LONG) override { return S_OK; }
    HRESULT get_AverageCount(LONG* p) override { return qx::valueOut(p, 1); }
    HRESULT put_AverageCount(LONG) override { return S_OK; }
    HRESULT get_MinSize(LONG* p) override { return qx::valueOut(p, 32); }
    HRESULT get_MaxSize(LONG* p) override { return qx::valueOut(p, 4194304); }
    HRESULT get_MaxAvgCount(LONG* p) override { return qx::valueOut(p, 256); }
    HRESULT get_Offset(LONG* p) override { return qx::valueOut(p, 0); }
    HRESULT put_Offset(LONG) override { return S_OK; }
    HRESULT Calculate() override
    {
        ++g_fake.calculates;
        return g_fake.answer.load();
    }
};

// A fake spectrum object with a fresh shared state.
qx::ComPtr<ISpectro> NewFake()
{
    g_fake.calculates = 0;
    g_fake.answer = S_OK;
    g_fake.windowType = 0;
    qx::ComPtr<ISpectro> fake;
    FakeSpectro::createInstance(IID_ISpectro, fake.putVoid());
    return fake;
}

class CountingSink final : public IQxTraceComputedSink {
public:
    void TraceComputed(QxFFTBuffer* buffer, IDirectTarnBuffer* source) override
    {
        lastBuffer = buffer;
        lastSource = source;
        ++calls;
    }
    std::atomic<int> calls{0};
    std::atomic<QxFFTBuffer*> lastBuffer{nullptr};
    std::atomic<IDirectTarnBuffer*> lastSource{nullptr};
};

SourceShape Shape(std::int32_t samples, std::uint32_t bits = 12)
{
    SourceShape s;
    s.samples = samples;
    s.bits = bits;
    s.span = 2000;
    s.period = 1000000;  // 1 MS/s
    return s;
}

bool Produce(IDirectTarnBuffer& buffer, std::int64_t version)
{
    return buffer.RequestVersion(version)->wait(kWatchdog).acquired();
}

}  // namespace

TEST(FFTBuffer, ParametersAndRebindingRecomputeAtTheNextRequest)
{
    ScriptedSource source;
    source.Fill(Shape(256), 1, [](std::uint32_t, std::int64_t i) { return std::int32_t(i); });
    QxFFTBuffer fft(NewFake(), {});
    ASSERT_TRUE(fft.HasSpectrumObject());
    EXPECT_FALSE(fft.IsWorkerRunning());
    fft.SetSource(&source);
    EXPECT_EQ(fft.GetSource(), &source);
    ASSERT_TRUE(qxtest::Settled(fft));
    ASSERT_TRUE(Produce(fft, 1));
    const int settled = g_fake.calculates.load();
    ASSERT_GE(settled, 1);
    ASSERT_TRUE(Produce(fft, 2));
    EXPECT_EQ(g_fake.calculates.load(), settled);  // the source is idle: nothing to do

    // A new window type while the source is idle: computed at the next request.
    EXPECT_EQ(fft.SetWindowType(fft_Hanning), S_OK);
    EXPECT_EQ(g_fake.windowType.load(), fft_Hanning);
    LONG w = -1;
    EXPECT_EQ(fft.GetWindowType(&w), S_OK);
    EXPECT_EQ(w, fft_Hanning);
    ASSERT_TRUE(Produce(fft, 3));
    EXPECT_EQ(g_fake.calculates.load(), settled + 1);
    EXPECT_EQ(fft.GetCurrentVersion(), 3);

    // The same source again: the worker restarts and recomputes.
    fft.SetSource(&source);
    EXPECT_TRUE(fft.IsWorkerRunning());
    ASSERT_TRUE(Eventually([&] { return g_fake.calculates.load() >= settled + 2; }));

    // No source: the worker stops and a request is answered at once.
    fft.SetSource(nullptr);
    EXPECT_FALSE(fft.IsWorkerRunning());
    EXPECT_EQ(fft.GetSource(), nullptr);
    EXPECT_TRUE(fft.RequestVersion(4)->wait(std::chrono::milliseconds(0)).acquired());
}

TEST(FFTBuffer, AFailedCalculationKeepsTheWorkerAndCommitsNothing)
{
    ScriptedSource source;
    source.Fill(Shape(256), 1, [](std::uint32_t, std::int64_t) { return 0; });
    auto sink = std::make_shared<CountingSink>();
    QxFFTBuffer fft(NewFake(), sink);
    fft.SetSource(&source);
    ASSERT_TRUE(qxtest::Settled(fft));
    ASSERT_TRUE(Produce(fft, 1));
    const int calls = sink->calls.load();
    EXPECT_GE(calls, 1);
    EXPECT_EQ(sink->lastBuffer.load(), &fft);
    EXPECT_EQ(sink->lastSource.load(), &source);

    g_fake.answer = E_FAIL;
    source.Fill(Shape(256), 2, [](std::uint32_t, std::int64_t) { return 1; });
    const int before = g_fake.calculates.load();
    ASSERT_TRUE(Produce(fft, 2));
    EXPECT_GT(g_fake.calculates.load(), before);
    EXPECT_NE(fft.GetCurrentVersion(), 2);
    EXPECT_TRUE(fft.IsWorkerRunning());
    EXPECT_EQ(sink->calls.load(), calls);

    // S_FALSE (a block average collecting) wrote no spectrum: nothing is
    // committed and the view hears nothing, but the source's data went into
    // the average and are not taken again (a redraw asks for a new version
    // of the same data).
    g_fake.answer = S_FALSE;
    source.Fill(Shape(256), 3, [](std::uint32_t, std::int64_t) { return 2; });
    const std::int64_t shown = fft.GetCurrentVersion();
    const int collected = g_fake.calculates.load();
    ASSERT_TRUE(Produce(fft, 3));
    EXPECT_EQ(g_fake.calculates.load(), collected + 1);
    EXPECT_EQ(fft.GetCurrentVersion(), shown);
    EXPECT_EQ(sink->calls.load(), calls);
    ASSERT_TRUE(Produce(fft, 4));
    EXPECT_EQ(g_fake.calculates.load(), collected + 1);
    EXPECT_EQ(fft.GetCurrentVersion(), shown);

    // A sink that is gone gets nothing; the version is still committed.
    sink.reset();
    g_fake.answer = S_OK;
    source.Fill(Shape(256), 4, [](std::uint32_t, std::int64_t) { return 3; });
    ASSERT_TRUE(Produce(fft, 5));
    EXPECT_EQ(fft.GetCurrentVersion(), 5);
}

TEST(FFTBuffer, WithoutASpectrumObjectNothingIsForwardedOrComputed)
{
    ScriptedSource source;
    source.Fill(Shape(256), 1, [](std::uint32_t, std::int64_t) { return 0; });
    QxFFTBuffer fft(nullptr, {});
    EXPECT_FALSE(fft.HasSpectrumObject());
    EXPECT_EQ(fft.SetSize(1024), E_FAIL);
    LONG v = 0;
    EXPECT_EQ(fft.GetMaxSize(&v), E_FAIL);
    fft.SetSource(&source);
    ASSERT_TRUE(Produce(fft, 1));
    EXPECT_TRUE(fft.IsWorkerRunning());
    EXPECT_NE(fft.GetCurrentVersion(), 1);
}

TEST(FFTBuffer, TheChannelEqualsADirectCalculationAndPutsASineAtItsBin)
{
    constexpr int kN = 1024, kBin = 64;
    ScriptedSource source;
    source.Fill(Shape(kN), 1, [](std::uint32_t, std::int64_t j) {
        return std::lround(2048.0 * std::sin(2 * kPi * kBin * double(j) / kN));
    });
    QxFFTBuffer fft;
    ASSERT_TRUE(fft.HasSpectrumObject());
    EXPECT_EQ(fft.SetSize(kN), S_OK);
    EXPECT_EQ(fft.SetWindowType(fft_Rect), S_OK);
    EXPECT_EQ(fft.SetType(fft_dBfs), S_OK);
    fft.SetSource(&source);
    // The first cycles compute the spectrum of the source as it is.
    ASSERT_TRUE(qxtest::Settled(fft));
    ASSERT_TRUE(Produce(fft, 1));

    // The result object, marshalled as the spectrum view takes it.
    IStream* stream = nullptr;
    ASSERT_EQ(fft.MarshalBufferObject(&stream), S_OK);
    qx::ComPtr<ITarnBuffer> result;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_ITarnBuffer, result.putVoid()), S_OK);
    ASSERT_TRUE(fft.Lock(kQxLockShared, qx::kInfinite));
    LONG size = 0;
    result->get_Size(&size);
    std::intptr_t base = 0;
    result->get_BaseData(&base);
    ASSERT_EQ(size, kN / 2 + 1);
    ASSERT_NE(base, 0);
    const std::vector<float> channel(reinterpret_cast<const float*>(base), reinterpret_cast<const float*>(base) + size);
    fft.Unlock(kQxLockShared);

    // A second spectrum object with the same settings on the same data.
    qx::ComPtr<ISpectro> direct;
    ASSERT_EQ(CoCreateInstance(CLSID_Spectro, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ISpectro, direct.putVoid()), S_OK);
    qx::ComPtr<ITarnBuffer> out;
    ASSERT_EQ(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_INPROC_SERVER, IID_ITarnBuffer, out.putVoid()),
              S_OK);
    direct->put_ResBuffer(out.get());
    direct->put_Buffer(source.GetBufferObject());
    direct->put_Size(kN);
    direct->put_WindowType(fft_Rect);
    direct->put_Type(fft_dBfs);
    ASSERT_EQ(direct->Calculate(), S_OK);
    out->get_BaseData(&base);
    const std::vector<float> reference(reinterpret_cast<const float*>(base),
                                       reinterpret_cast<const float*>(base) + kN / 2 + 1);
    EXPECT_EQ(channel, reference);
    const auto peak = std::max_element(channel.begin(), channel.end()) - channel.begin();
    EXPECT_EQ(peak, kBin);
    EXPECT_NEAR(channel[kBin], -3.01, 0.1);

    // A source too short for a spectrum: nothing committed, the worker goes
    // on, and the next version that is long enough computes.
    const std::int64_t computed = fft.GetCurrentVersion();
    source.Fill(Shape(16), 2, [](std::uint32_t, std::int64_t) { return 5; });
    ASSERT_TRUE(Produce(fft, 2));
    EXPECT_EQ(fft.GetCurrentVersion(), computed);
    EXPECT_TRUE(fft.IsWorkerRunning());
    source.Fill(Shape(kN), 3, [](std::uint32_t, std::int64_t j) {
        return std::lround(2048.0 * std::sin(2 * kPi * 32 * double(j) / kN));
    });
    ASSERT_TRUE(Produce(fft, 3));
    EXPECT_EQ(fft.GetCurrentVersion(), 3);
}
