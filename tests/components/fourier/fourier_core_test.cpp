// The spectrum maths on plain arrays: lengths, windows, record layout, the
// transform against a naive DFT, averaging and the output rules.
#include "components/fourier/fourier_core.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/test_home.h"

using namespace spectro;

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<std::complex<double>> naiveDft(const std::vector<double>& x)
{
    const std::size_t N = x.size();
    std::vector<std::complex<double>> X(N);
    for (std::size_t k = 0; k < N; ++k) {
        std::complex<double> s = 0;
        for (std::size_t j = 0; j < N; ++j)
            s += x[j] * std::polar(1.0, -2.0 * kPi * double(j * k % N) / double(N));
        X[k] = s;
    }
    return X;
}

// Transforms one record with the plan and returns the half-complex output.
std::vector<float> transform(const std::vector<float>& rec)
{
    const int N = int(rec.size());
    float* in = allocFloats(std::size_t(N) + 1);
    float* out = allocFloats(std::size_t(N) + 1);
    std::copy(rec.begin(), rec.end(), in);
    R2HCPlan plan;
    EXPECT_TRUE(plan.create(N, in, out));
    plan.execute(in, out);
    std::vector<float> r(out, out + N);
    freeFloats(in);
    freeFloats(out);
    return r;
}

}  // namespace

TEST(SpectroSizes, PutGivesLargestAllowedLength)
{
    struct Case {
        std::int64_t v;
        bool running;
        int want;
    } cases[] = {
        {0, false, 32},         {31, false, 32},     {-7, false, 32},
        {33, false, 33},        {143, false, 140},   {1000, false, 1000},
        {1021, false, 1008},    {4095, false, 4095}, {10000000, false, 4194304},
        {10000000, true, 4096}, {8192, true, 4096},  {4194304, false, 4194304},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clampSize(c.v, c.running), c.want) << c.v << " running " << c.running;
    EXPECT_TRUE(isAllowedSize(11 * 64));
    EXPECT_TRUE(isAllowedSize(13 * 7));
    EXPECT_FALSE(isAllowedSize(11 * 13));
    EXPECT_FALSE(isAllowedSize(17));
}

TEST(SpectroSizes, AverageCountLimits)
{
    EXPECT_EQ(clampAvgCount(-3, false), 1);
    EXPECT_EQ(clampAvgCount(1, false), 1);
    EXPECT_EQ(clampAvgCount(300, false), 256);
    EXPECT_EQ(clampAvgCount(20, true), 16);
    EXPECT_EQ(clampAvgCount(7, true), 7);
}

TEST(SpectroRecord, CentresShortSourceAndMovesOffset)
{
    RecordSpan r = recordSpan(1000, 0, 1024);
    EXPECT_EQ(r.offset, 0);
    EXPECT_EQ(r.taken, 1000);
    EXPECT_EQ(r.lead, 12);  // and 1024 - 12 - 1000 = 12 trailing

    r = recordSpan(5000, 4500, 1024);  // offset moved back to fit
    EXPECT_EQ(r.offset, 5000 - 1024);
    EXPECT_EQ(r.taken, 1024);
    EXPECT_EQ(r.lead, 0);

    r = recordSpan(20, 0, 32);
    EXPECT_LT(r.taken, kMinSize);  // too short: the caller fails

    std::vector<std::int32_t> codes(1000, 2048);
    SourceSamples src{codes.data(), 32, 1000};
    WindowTable wt;
    std::vector<float> rec(1025, -1.0f);
    buildRecord(src, recordSpan(1000, 0, 1024), 1024, 1.0 / 2048, wt.get(WinRect, 1000), rec.data());
    for (int j = 0; j < 12; ++j) {
        EXPECT_EQ(rec[std::size_t(j)], 0.0f);
        EXPECT_EQ(rec[std::size_t(1023 - j)], 0.0f);
    }
    EXPECT_FLOAT_EQ(rec[12], 1.0f);
    EXPECT_FLOAT_EQ(rec[1011], 1.0f);
    EXPECT_EQ(rec[1024], -1.0f);  // nothing written past N
}

TEST(SpectroRecord, ReadsSamplesByType)
{
    std::vector<std::uint8_t> b(40, 128 + 5);
    std::vector<std::int16_t> h(40, -7);
    std::vector<float> rec(32);
    WindowTable wt;
    buildRecord({b.data(), 8, 40}, recordSpan(40, 0, 32), 32, 1.0, wt.get(WinRect, 32), rec.data());
    EXPECT_EQ(rec[0], 5.0f);
    buildRecord({h.data(), 16, 40}, recordSpan(40, 0, 32), 32, 1.0, wt.get(WinRect, 32), rec.data());
    EXPECT_EQ(rec[31], -7.0f);
    EXPECT_TRUE(isSupportedSourceType(12));
    EXPECT_FALSE(isSupportedSourceType(0xF000));
}

TEST(SpectroWindow, WeightsIndexFromOne)
{
    // Hanning over M = 32, d = 31: w(i) = 1 - cos(2 pi i / 31) for i = 1..32.
    WindowTable wt;
    const auto& w = wt.get(WinHanning, 32);
    ASSERT_EQ(w.size(), 32u);
    const double golden[] = {0.0205, 0.0810, 0.1792, 0.3110, 0.4710, 0.6527, 0.8486};
    for (int j = 0; j < 7; ++j)
        EXPECT_NEAR(w[std::size_t(j)], golden[j], 1e-4) << j;
    EXPECT_NEAR(w[30], 0.0, 1e-12);  // i = 31 = d
    EXPECT_NEAR(w[31], w[0], 1e-12);

    EXPECT_DOUBLE_EQ(windowWeight(WinParzen, 0, 33), 0.0);
    EXPECT_DOUBLE_EQ(windowWeight(WinParzen, 16, 33), 2.0);
    EXPECT_DOUBLE_EQ(windowWeight(WinWelch, 15, 31), 1.5);
    EXPECT_DOUBLE_EQ(windowWeight(99, 3, 32), 1.0);  // unknown type: unwindowed
}

TEST(SpectroScale, FactorPerOutputType)
{
    const double base = std::sqrt(2.0) / 2048.0;
    EXPECT_DOUBLE_EQ(scaleFactor(OutDBfs, 12, -1, 1, 0), base);
    EXPECT_DOUBLE_EQ(scaleFactor(OutDeg, 12, -1, 1, 0), base);
    EXPECT_DOUBLE_EQ(scaleFactor(OutDBV, 12, -2, 2, 0), 2.0 * base);
    EXPECT_DOUBLE_EQ(scaleFactor(OutDBm, 12, -2, 2, 0), 2.0 / std::sqrt(1000.0) * base);
    EXPECT_DOUBLE_EQ(scaleFactor(OutDBm, 12, -2, 2, 0x20000), 2.0 / std::sqrt(0.05) * base);
    // Very wide sample words do not overflow.
    EXPECT_TRUE(std::isfinite(scaleFactor(OutDBfs, 0xF100, -1, 1, 0)));
}

TEST(SpectroTransform, MatchesNaiveDftInHalfComplexLayout)
{
    for (int N : {32, 33, 45, 64, 256}) {
        std::vector<float> rec(static_cast<std::size_t>(N));
        std::vector<double> x(static_cast<std::size_t>(N));
        for (int j = 0; j < N; ++j)
            x[std::size_t(j)] = rec[std::size_t(j)] =
                float(std::sin(0.37 * j) + 0.25 * std::cos(1.9 * j) + 0.1 * (j % 5));
        const auto hc = transform(rec);
        const auto X = naiveDft(x);
        const double tol = 1e-4 * N;
        for (int k = 0; k <= N / 2; ++k)
            EXPECT_NEAR(hc[std::size_t(k)], X[std::size_t(k)].real(), tol) << N << " re " << k;
        for (int k = 1; k <= (N - 1) / 2; ++k)
            EXPECT_NEAR(hc[std::size_t(N - k)], X[std::size_t(k)].imag(), tol) << N << " im " << k;
    }
}

TEST(SpectroOutput, FullScaleSineReadsMinus3dBfs)
{
    const int N = 256, k0 = 16, bits = 12;
    const double F = 2048.0;
    std::vector<std::int32_t> codes(static_cast<std::size_t>(N));
    for (int j = 0; j < N; ++j)
        codes[std::size_t(j)] = std::int32_t(std::lround(F * std::sin(2 * kPi * k0 * j / N)));
    // Exact full scale: use doubles to avoid the rounding of the codes.
    std::vector<float> rec(static_cast<std::size_t>(N));
    WindowTable wt;
    buildRecord({codes.data(), 32, N}, recordSpan(N, 0, N), N, scaleFactor(OutDBfs, bits, -1, 1, 0), wt.get(WinRect, N),
                rec.data());
    auto hc = transform(rec);
    std::vector<float> out(static_cast<std::size_t>(N / 2 + 1));
    const OutputRange r = writeMagnitude(hc.data(), N, 1, out.data());
    EXPECT_NEAR(out[k0], -3.0103, 2e-3);
    EXPECT_NEAR(r.max, out[k0], 1e-4);
    EXPECT_LT(out[k0 + 3], -60.0);

    // The whole vector against the naive DFT through the same formulas.
    std::vector<double> x(rec.begin(), rec.end());
    const auto X = naiveDft(x);
    for (int k = 0; k <= N / 2; ++k) {
        const double P = std::norm(X[std::size_t(k)]) / (double(N) * N);
        if (P > 1e-9) {
            EXPECT_NEAR(out[std::size_t(k)], 10.0 * std::log10(P), 0.05) << k;
        }
    }
}

TEST(SpectroOutput, WindowsKeepTheToneLevel)
{
    const int N = 1024, k0 = 100;
    std::vector<std::int32_t> codes(static_cast<std::size_t>(N));
    for (int j = 0; j < N; ++j)
        codes[std::size_t(j)] = std::int32_t(std::lround(2047.0 * std::sin(2 * kPi * k0 * j / N)));
    WindowTable wt;
    std::vector<float> rec(static_cast<std::size_t>(N)), out(std::size_t(N / 2 + 1));
    double rect = 0;
    for (int type = WinRect; type <= WinBlackmanHarris; ++type) {
        buildRecord({codes.data(), 32, N}, recordSpan(N, 0, N), N, scaleFactor(OutDBfs, 12, -1, 1, 0), wt.get(type, N),
                    rec.data());
        auto hc = transform(rec);
        writeMagnitude(hc.data(), N, 1, out.data());
        if (type == WinRect)
            rect = out[k0];
        EXPECT_NEAR(out[k0], rect, 0.5) << "window " << type;
    }
}

TEST(SpectroOutput, AllZeroRecordGivesTheFloor)
{
    std::vector<float> X(65, 0.0f), out(33, 1.0f);
    const OutputRange r = writeMagnitude(X.data(), 64, 1, out.data());
    EXPECT_EQ(r.min, kFloorLevel);
    EXPECT_EQ(r.max, kFloorLevel);
    for (float v : out)
        EXPECT_EQ(v, float(kFloorLevel));
}

TEST(SpectroOutput, ZeroBinsTakeTheSmallestLevel)
{
    // Bin 0 has power 0 and is filled after all bins with the smallest level.
    const int N = 8;
    std::vector<float> X(N + 1, 0.0f);
    X[1] = 8.0f;  // P = 1 -> 0 dB
    X[2] = 0.8f;  // P = 0.01 -> -20 dB
    std::vector<float> out(N / 2 + 1);
    const OutputRange r = writeMagnitude(X.data(), N, 1, out.data());
    EXPECT_NEAR(out[1], 0.0, 1e-5);
    EXPECT_NEAR(out[2], -20.0, 1e-4);
    EXPECT_NEAR(out[0], -20.0, 1e-4);
    EXPECT_NEAR(r.min, -20.0, 1e-4);
    EXPECT_NEAR(r.max, 0.0, 1e-5);
}

TEST(SpectroOutput, PhaseOfCosineAndSine)
{
    const int N = 64, k0 = 5;
    for (bool deg : {false, true}) {
        for (int kind = 0; kind < 2; ++kind) {
            std::vector<float> rec(static_cast<std::size_t>(N));
            for (int j = 0; j < N; ++j)
                rec[std::size_t(j)] =
                    float(kind == 0 ? std::cos(2 * kPi * k0 * j / N) : std::sin(2 * kPi * k0 * j / N));
            auto hc = transform(rec);
            // Clean the numerical noise of the other bins' angles: only k0 matters.
            std::vector<float> out(static_cast<std::size_t>(N / 2 + 1));
            writePhase(hc.data(), N, deg, out.data());
            const double want = kind == 0 ? 0.0 : (deg ? -90.0 : -kPi / 2);
            EXPECT_NEAR(out[k0], want, deg ? 1e-2 : 1e-4) << "deg " << deg << " kind " << kind;
        }
    }
}

TEST(SpectroOutput, PhaseUnwrapCarriesAcrossBins)
{
    // Angles near 0 then just below 2 pi: the second is unwrapped to a small
    // negative value; Min/Max follow every value, Nyquist gets D.
    const int N = 8;
    std::vector<float> X(N + 1, 0.0f);
    X[1] = 1.0f;
    X[N - 1] = 0.1f;  // e ~ 0.0997
    X[2] = 1.0f;
    X[N - 2] = -0.1f;  // e ~ 2 pi - 0.0997 -> -0.0997
    X[3] = -1.0f;
    X[N - 3] = 0.0f;  // e = pi
    std::vector<float> out(N / 2 + 1);
    const OutputRange r = writePhase(X.data(), N, false, out.data());
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], 0.0997, 1e-3);
    EXPECT_NEAR(out[2], -0.0997, 1e-3);
    EXPECT_NEAR(out[3], -kPi, 1e-5);      // e = pi with the carried D = -2 pi
    EXPECT_NEAR(out[4], -2 * kPi, 1e-6);  // Nyquist bin is D
    EXPECT_NEAR(r.min, -2 * kPi, 1e-6);
    EXPECT_NEAR(r.max, 0.0997, 1e-3);

    std::vector<float> Y(N + 1, 0.0f);
    Y[1] = 0.0f;
    Y[N - 1] = 2.0f;  // re 0, im > 0: pi/2
    Y[2] = 0.0f;
    Y[N - 2] = -2.0f;  // re 0, im < 0: 3pi/2 -> -pi/2
    writePhase(Y.data(), N, false, out.data());
    EXPECT_NEAR(out[1], kPi / 2, 1e-6);
    EXPECT_NEAR(out[2], -kPi / 2, 1e-6);
}

TEST(SpectroStore, SingleBlockAndRunningAveraging)
{
    const int N = 32;
    SpectrumStore st;
    int a = 0;

    ASSERT_TRUE(st.shape(1, false, N, nullptr));
    EXPECT_EQ(st.buffers(), 1u);
    st.current()[0] = 3.0f;
    EXPECT_EQ(st.accumulate(&a), st.current());
    EXPECT_EQ(a, 1);
    st.advance();
    EXPECT_EQ(st.accumulated(), 0);

    // Block of 4: three calls collect, the fourth outputs the sum; the fifth
    // starts a new block.
    bool restarted = false;
    ASSERT_TRUE(st.shape(4, false, N, &restarted));
    EXPECT_TRUE(restarted);
    EXPECT_EQ(st.buffers(), 2u);
    for (int call = 1; call <= 5; ++call) {
        st.current()[0] = float(call);
        const float* X = st.accumulate(&a);
        if (call < 4) {
            EXPECT_EQ(X, nullptr) << call;
        } else if (call == 4) {
            ASSERT_NE(X, nullptr);
            EXPECT_EQ(a, 4);
            EXPECT_EQ(X[0], 1.0f + 2 + 3 + 4);
            st.advance();
        } else {
            EXPECT_EQ(X, nullptr);  // new block, first of four
            EXPECT_EQ(st.accumulated(), 1);
        }
    }

    // Running over 4: every call outputs; the first equals the single
    // spectrum; later the sum of the last four.
    ASSERT_TRUE(st.shape(4, true, N, &restarted));
    EXPECT_EQ(st.buffers(), 5u);
    float got[6];
    for (int call = 1; call <= 6; ++call) {
        st.current()[0] = float(call * 10);
        const float* X = st.accumulate(&a);
        ASSERT_NE(X, nullptr);
        got[call - 1] = X[0];
        EXPECT_EQ(a, std::min(call, 4));
        st.advance();
    }
    EXPECT_EQ(got[0], 10.0f);
    EXPECT_EQ(got[1], 30.0f);
    EXPECT_EQ(got[3], 100.0f);
    EXPECT_EQ(got[4], 20.0f + 30 + 40 + 50);
    EXPECT_EQ(got[5], 30.0f + 40 + 50 + 60);

    // Same mode again: nothing changes, no restart.
    ASSERT_TRUE(st.shape(4, true, N, &restarted));
    EXPECT_FALSE(restarted);
}

TEST(SpectroStore, CoherentBlockCancelsOppositeTones)
{
    // Two records: tone A in phase and inverted, tone B in both. The block
    // average over 2 cancels A and keeps B.
    const int N = 256, kA = 10, kB = 40;
    SpectrumStore st;
    ASSERT_TRUE(st.shape(2, false, N, nullptr));
    float* in = allocFloats(N + 1);
    R2HCPlan plan;
    ASSERT_TRUE(plan.create(N, in, st.current()));
    const float* X = nullptr;
    int a = 0;
    for (int rec = 0; rec < 2; ++rec) {
        const double sign = rec == 0 ? 1.0 : -1.0;
        for (int j = 0; j < N; ++j)
            in[j] = float(sign * std::sin(2 * kPi * kA * j / N) + 0.5 * std::sin(2 * kPi * kB * j / N));
        plan.execute(in, st.current());
        X = st.accumulate(&a);
    }
    ASSERT_NE(X, nullptr);
    std::vector<float> out(N / 2 + 1);
    writeMagnitude(X, N, a, out.data());
    EXPECT_LT(out[kA] - out[kB], -60.0);
    EXPECT_NEAR(out[kB], 10 * std::log10(0.25 / 4), 0.05);  // amplitude 0.5: P = 0.0625
    freeFloats(in);
}

TEST(SpectroPlan, SeveralThreadsPlanAtOnce)
{
    // The planner is shared process-wide; several objects plan different
    // lengths concurrently and every plan still transforms correctly.
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &ok] {
            const int sizes[] = {32, 45, 64, 99, 128, 1000, 1008, 4095};
            int good = 0;
            for (int rep = 0; rep < 20; ++rep) {
                const int N = sizes[(t + rep) % 8];
                float* in = allocFloats(N + 1);
                float* out = allocFloats(N + 1);
                R2HCPlan plan;
                if (plan.create(N, in, out)) {
                    in[0] = 1.0f;  // impulse: flat real spectrum
                    plan.execute(in, out);
                    if (out[0] == 1.0f && out[N / 2] == 1.0f)
                        ++good;
                }
                plan.reset();
                freeFloats(in);
                freeFloats(out);
            }
            ok[std::size_t(t)] = good;
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(ok[std::size_t(t)], 20) << t;
}

TEST(SpectroEngine, BlockAverageAndOffsetAsSet)
{
    const int N = 64;
    std::vector<std::int32_t> codes(100);
    for (int j = 0; j < 100; ++j)
        codes[std::size_t(j)] = std::int32_t(std::lround(1000 * std::sin(2 * kPi * 4 * j / N)));
    const SourceSamples src{codes.data(), 32, 100};
    std::vector<float> out(N / 2 + 1);

    SpectrumEngine e;
    SpectrumEngine::Settings s;
    s.size = N;
    s.avgCount = 4;
    s.offset = 90;  // beyond what the source allows: moved back to 36 each call
    ASSERT_EQ(e.prepare(s), SpectrumEngine::PlanStatus::Ready);
    for (int call = 1; call <= 5; ++call) {
        ASSERT_EQ(e.prepare(s), SpectrumEngine::PlanStatus::Ready);
        const auto st = e.run(src, 1.0, out.data(), nullptr);
        // The moved offset does not count as a change: the block fills.
        EXPECT_EQ(st, call == 4 ? SpectrumEngine::RunStatus::Done : SpectrumEngine::RunStatus::Collecting) << call;
        EXPECT_EQ(e.offsetUsed(), 36);
    }

    // A changed window restarts the block.
    s.window = WinHanning;
    ASSERT_EQ(e.prepare(s), SpectrumEngine::PlanStatus::Ready);
    EXPECT_EQ(e.store().accumulated(), 0);

    // Too short a source.
    const SourceSamples shortSrc{codes.data(), 32, 20};
    EXPECT_EQ(e.run(shortSrc, 1.0, out.data(), nullptr), SpectrumEngine::RunStatus::TooShort);

    // No length: refused, nothing held.
    s.size = 0;
    EXPECT_EQ(e.prepare(s), SpectrumEngine::PlanStatus::Refused);
    EXPECT_EQ(e.planSize(), 0);
}

namespace {

// The level output as first written (two sweeps, one scalar logarithm per
// bin), the reference for the one-sweep output.
OutputRange plainMagnitude(const float* X, int N, int a, float* out)
{
    const int half = N / 2;
    const double div = double(a) * double(N);
    const double div2 = div * div;
    double mn = std::numeric_limits<double>::max();
    double mx = -std::numeric_limits<double>::max();
    bool any = false;
    for (int k = 0; k <= half; ++k) {
        const double re = X[k];
        const double im = (k == 0 || (N % 2 == 0 && k == half)) ? 0.0 : double(X[N - k]);
        const double P = (re * re + im * im) / div2;
        if (P > 0.0) {
            const double y = levelOf(P);
            out[k] = float(y);
            mn = std::min(mn, y);
            mx = std::max(mx, y);
            any = true;
        } else {
            out[k] = std::numeric_limits<float>::quiet_NaN();
        }
    }
    if (!any)
        mn = mx = kFloorLevel;
    const float fill = float(mn);
    for (int k = 0; k <= half; ++k)
        if (std::isnan(out[k]))
            out[k] = fill;
    return {mn, mx};
}

}  // namespace

// The levels of the one-sweep output agree with the plain output within
// 1e-4 dB above -200 dBfs; bins without power take the smallest level in
// both. Powers over many decades (and beyond what a float holds, which go
// by the plain rule), bins without power at the edges and inside, and
// all-zero spectra.
TEST(SpectrumOutput, LevelsMatchThePlainOutputWithinATenThousandthOfADecibel)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1e3f, 1e3f);
    std::uniform_real_distribution<double> decade(-12.0, 4.0);
    for (int N : {32, 33, 64, 77, 1024, 1001, 65536}) {
        for (int variant = 0; variant < 6; ++variant) {
            std::vector<float> X(static_cast<std::size_t>(N));
            std::uniform_real_distribution<double> farDecade(-33.0, 33.0);
            for (float& x : X)
                x = variant == 3   ? 0.0f
                    : variant == 4 ? float(u(rng) * std::pow(10.0, decade(rng)))
                    : variant == 5 ? float(u(rng) * std::pow(10.0, farDecade(rng)))
                                   : u(rng);
            if (variant == 1 || variant == 2)  // bins without power, at the edges and inside
                for (int k : {0, N / 2, N / 3, N / 3 + 1, N / 3 + 2})
                    X[static_cast<std::size_t>(k)] = X[static_cast<std::size_t>(N - k) % N] = 0.0f;
            std::vector<float> a(static_cast<std::size_t>(N / 2 + 1)), b(a.size());
            const int avg = 1 + variant;
            const OutputRange ra = writeMagnitude(X.data(), N, avg, a.data());
            const OutputRange rb = plainMagnitude(X.data(), N, avg, b.data());
            for (std::size_t k = 0; k < a.size(); ++k) {
                if (b[k] >= -200.0f)
                    ASSERT_NEAR(a[k], b[k], 1e-4) << N << " " << variant << " bin " << k;
                else
                    ASSERT_LT(a[k], -200.0f + 1e-4f) << N << " " << variant << " bin " << k;
            }
            EXPECT_NEAR(ra.min, rb.min, 1e-4) << N << " " << variant;
            EXPECT_NEAR(ra.max, rb.max, 1e-4) << N << " " << variant;
        }
    }
}

// --- plans shared by the process ---------------------------------------------

namespace {

// A planner of its own for one test: a private wisdom file, log lines
// caught, every plan forgotten before and after.
class PlannerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wisdom_ = qxtest::freshDir("planner") / "plans.wisdom";
        plans::resetForTests();
        plans::setWisdomFile(wisdom_);
        plans::setBackgroundMeasuring(true);
        plans::setLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> g(logLock_);
            log_.push_back(line);
        });
    }
    void TearDown() override
    {
        plans::setMeasureForTests(nullptr);
        plans::setLogSink(nullptr);
        plans::resetForTests();
    }
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> g(logLock_);
        return log_;
    }

    std::filesystem::path wisdom_;
    std::mutex logLock_;
    std::vector<std::string> log_;
};

// A measure that waits, holding the planner, until the test lets it go.
struct HeldMeasure {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;

    void* operator()(int n, float* in, float* out)
    {
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return released; });
        return fftwf_plan_r2r_1d(n, in, out, FFTW_R2HC, FFTW_ESTIMATE);
    }
    bool waitEntered(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, limit, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
    }
};

std::vector<std::int32_t> toneCodes(int n)
{
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j)
        v[static_cast<std::size_t>(j)] = std::int32_t(std::lround(1500 * std::sin(2 * kPi * 37 * j / n)));
    return v;
}

}  // namespace

// The first use of a length gets an estimated plan at once; the measured
// one replaces it when ready, with the same levels (to a ten-thousandth of
// a decibel), and its wisdom file gives a later process (here: a planner
// that forgot everything) the measured plan at once.
TEST_F(PlannerTest, MeasuredPlanReplacesTheEstimateAndIsKeptAsWisdom)
{
    const int N = 2048;
    const auto codes = toneCodes(N);
    const SourceSamples src{codes.data(), 32, N};
    SpectrumEngine e;
    SpectrumEngine::Settings s;
    s.size = N;
    s.window = WinHanning;
    ASSERT_EQ(e.prepare(s), SpectrumEngine::PlanStatus::Ready);
    std::vector<float> first(N / 2 + 1), later(N / 2 + 1);
    ASSERT_EQ(e.run(src, 1e-3, first.data(), nullptr), SpectrumEngine::RunStatus::Done);
    ASSERT_TRUE(plans::waitMeasured(N, std::chrono::seconds(60)));
    ASSERT_EQ(e.run(src, 1e-3, later.data(), nullptr), SpectrumEngine::RunStatus::Done);
    EXPECT_TRUE(e.measuredPlan());
    // Another plan rounds differently: bins at the noise floor of single
    // precision differ; the tone and everything within 40 dB of it agree.
    const float peak = *std::max_element(first.begin(), first.end());
    int compared = 0;
    for (std::size_t k = 0; k < first.size(); ++k) {
        if (first[k] < peak - 40.0f)
            continue;
        ASSERT_NEAR(first[k], later[k], 1e-3) << k;
        ++compared;
    }
    EXPECT_GT(compared, 0);

    // The file is written after the plan is published: wait for it.
    for (int i = 0; i < 600 && !std::filesystem::exists(wisdom_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(wisdom_));
    plans::resetForTests();  // forgets the plans and FFTW's wisdom
    plans::setWisdomFile(wisdom_);
    plans::setBackgroundMeasuring(false);
    const auto again = plans::acquire(N);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->measured());
    EXPECT_TRUE(log().empty());
}

// A damaged or foreign wisdom file is ignored with a log line that names it;
// planning goes on with estimated plans.
TEST_F(PlannerTest, DamagedOrForeignWisdomIsIgnoredWithALogLine)
{
    const std::string bad[] = {
        "(fftw-3.3.10 fftwf_wisdom #x1234 #x5678 #x9abc #xdef0\n  (fftwf_codelet_r2cf_32 0 #x1040 #x1040 #x0 ",  // cut
                                                                                                                 // off
        "(fftw-3.3.10 fftw_wisdom #x4be12fff #x7b2df9b2 #xf5e7a5ba #x2d9d1b9f\n)\n",  // double precision
        std::string("\x01\x02\x00garbage", 10),
    };
    for (const std::string& text : bad) {
        plans::resetForTests();
        plans::setWisdomFile(wisdom_);
        plans::setBackgroundMeasuring(false);
        {
            std::ofstream f(wisdom_, std::ios::binary | std::ios::trunc);
            f << text;
        }
        const std::size_t before = log().size();
        const auto plan = plans::acquire(256);
        ASSERT_TRUE(plan);
        EXPECT_FALSE(plan->measured());
        const auto lines = log();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().find(wisdom_.string()), std::string::npos) << lines.back();
    }
}

// While the background planner measures (holding the planner), every
// calculation of a length it has a plan for goes on, engines of that
// length come and go, and plans are let go of, all without waiting; the
// measured plan comes into use afterwards. Stopping the planner in the
// middle of a measurement is bounded too.
TEST_F(PlannerTest, CalculationsNeverWaitForTheBackgroundPlanner)
{
    HeldMeasure held;
    plans::setMeasureForTests([&held](int n, float* in, float* out) { return held(n, in, out); });
    const int N = 4096;
    const auto codes = toneCodes(N);
    const SourceSamples src{codes.data(), 32, N};
    SpectrumEngine::Settings s;
    s.size = N;

    auto engine = std::make_unique<SpectrumEngine>();
    ASSERT_EQ(engine->prepare(s), SpectrumEngine::PlanStatus::Ready);
    ASSERT_TRUE(held.waitEntered(std::chrono::seconds(30)));

    // Bounded: a step that waited for the planner would run into the limit.
    auto bounded = [&](auto step) {
        auto done = std::async(std::launch::async, step);
        const bool inTime = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!inTime)
            held.release();  // let the test end
        return inTime;
    };
    EXPECT_TRUE(bounded([&] {
        std::vector<float> out(N / 2 + 1);
        for (int i = 0; i < 50; ++i)
            engine->run(src, 1e-3, out.data(), nullptr);
    }));
    EXPECT_TRUE(bounded([&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    SpectrumEngine other;
                    std::vector<float> out(N / 2 + 1);
                    if (other.prepare(s) == SpectrumEngine::PlanStatus::Ready)
                        other.run(src, 1e-3, out.data(), nullptr);
                }  // let go of while the planner is held
            });
        for (auto& th : threads)
            th.join();
    }));
    EXPECT_FALSE(engine->measuredPlan());
    held.release();
    ASSERT_TRUE(plans::waitMeasured(N, std::chrono::seconds(30)));
    std::vector<float> out(N / 2 + 1);
    engine->run(src, 1e-3, out.data(), nullptr);
    EXPECT_TRUE(engine->measuredPlan());
    engine.reset();

    // Stopping while a length is being measured returns within its bound.
    // (The planner let go of still runs the measure: it keeps it alive.)
    auto again = std::make_shared<HeldMeasure>();
    plans::setMeasureForTests([again](int n, float* in, float* out) { return (*again)(n, in, out); });
    ASSERT_TRUE(plans::acquire(N / 2));
    ASSERT_TRUE(again->waitEntered(std::chrono::seconds(30)));
    // The measure is let go only after the stop: a stop that waited for it
    // would never return.
    plans::stopBackground(std::chrono::milliseconds(50));
    again->release();
    // After the stop no length is measured any more, and plans still come.
    EXPECT_TRUE(plans::acquire(N * 2));
    EXPECT_FALSE(plans::measured(N * 2));
}
