// The emulator's synthetic signals and trigger search, without threads.
#include "hardware/cardemu/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace mockcard;

namespace {

// Forces every random draw to one value for the scope of a test.
struct ForcedRandom {
    explicit ForcedRandom(int v) { forceRandomValue(v); }
    ~ForcedRandom() { forceRandomValue(-1); }
};

constexpr double k50MHz = 20.0;  // ns
constexpr double k1kHz = 1.0e6;  // ns

std::vector<int16_t> generate(int signal, double periodNs, const Conversion& c)
{
    Random rng(7);
    WaveletCounter w;
    std::vector<int16_t> out(recordLength(signal, periodNs));
    EXPECT_EQ(generateRecord(signal, out.data(), periodNs, c, rng, w), out.size());
    return out;
}

}  // namespace

TEST(Signals, RecordLengthsFollowThePeriodWithTheirMinima)
{
    const uint32_t at50MHz[] = {1250, 1250, 493, 688, 523, 3000};
    const uint32_t at1kHz[] = {1, 1, 21, 160, 37, 1};
    for (int s = 0; s < kSignalCount; ++s) {
        EXPECT_EQ(recordLength(s, k50MHz), at50MHz[s]) << "signal " << s;
        EXPECT_EQ(recordLength(s, k1kHz), at1kHz[s]) << "signal " << s;
    }
    // A period that is not a number or infinite still gives the minimum.
    EXPECT_EQ(recordLength(kSine, 1.0 / 0.0), 1u);
    EXPECT_EQ(recordLength(kPulseBursts, 1.0 / 0.0), 160u);
}

TEST(Signals, VoltsToCodeRoundsHalfUpAndSaturates)
{
    const Conversion c{-1, 8192, 1.0};
    EXPECT_EQ(voltsToCode(0.0, c), -1);
    EXPECT_EQ(voltsToCode(1.0, c), -8192);  // -1 - 8192 saturates
    EXPECT_EQ(voltsToCode(-1.0, c), 8190);  // -1 - trunc(-8191.5)
    EXPECT_EQ(voltsToCode(5.0, c), -8192);
    EXPECT_EQ(voltsToCode(-5.0, c), 8191);
    // "round" is trunc(x + 0.5), not round-half-away-from-zero.
    EXPECT_EQ(roundHalfUp(-2.5), -2);
    EXPECT_EQ(roundHalfUp(2.5), 3);

    // A zero or broken half range never divides into undefined behaviour.
    const Conversion zero{-1, 8192, 0.0};
    EXPECT_EQ(voltsToCode(0.0, zero), -1);
    EXPECT_EQ(voltsToCode(0.3, zero), -8192);
    EXPECT_EQ(voltsToCode(-0.3, zero), 8191);
}

TEST(Signals, NoiseFreeSineSaturatesOnTheSmallestRange)
{
    ForcedRandom fixed(16383);
    const auto codes = generate(kSine, k50MHz, Conversion{-1, 8192, 0.1});
    EXPECT_EQ(*std::min_element(codes.begin(), codes.end()), -8192);
    EXPECT_EQ(*std::max_element(codes.begin(), codes.end()), 8191);
}

TEST(Signals, NoiseFreeShapes)
{
    ForcedRandom fixed(16383);
    const Conversion c{-1, 8192, 1.0};
    const auto sine = generate(kSine, k50MHz, c);
    EXPECT_EQ(sine[0], -1);           // 0 V at the start
    EXPECT_EQ(sine[312], -1 - 7127);  // 0.87 V at a quarter period
    const auto tri = generate(kTriangle, k50MHz, c);
    EXPECT_EQ(tri[0], -1);
    EXPECT_EQ(*std::min_element(tri.begin(), tri.end()), tri[1250 / 4]);  // the peak at L/4
    EXPECT_EQ(tri[1250 / 4], -1 - 7373);                                  // 0.9 V
    EXPECT_EQ(tri[3 * 1250 / 4], 7371);                                   // -0.9 V: -1 - trunc(-7372.3)
    // Bursts with r = 16383: pulses of exactly half a burst at 1.7 V (saturated at +/-1 V).
    const auto bursts = generate(kPulseBursts, k50MHz, c);
    ASSERT_EQ(bursts.size(), 688u);
    for (uint32_t b = 0; b < 16; ++b) {
        EXPECT_EQ(bursts[b * 43], -8192);
        EXPECT_EQ(bursts[b * 43 + 20], -8192);
        EXPECT_EQ(bursts[b * 43 + 21], -1);
    }
}

namespace {

// One record by the rules, sample by sample: voltsToCode(v + noise()) with
// each random value drawn where the rules draw it.
std::vector<int16_t> bySample(int signal, double periodNs, const Conversion& c, Random& rng, WaveletCounter& w)
{
    const double ts = periodNs * 1e-9;
    const uint32_t len = recordLength(signal, periodNs);
    const int k[] = {30, 15, 30, 10, 5, 13};
    constexpr double twoPi = 2.0 * 3.14159265358979323846;
    std::vector<int16_t> out(len);
    auto put = [&](uint32_t i, double v) { out[i] = voltsToCode(v + noise(k[signal], c, rng), c); };
    auto wavelet = [](double t, double a, double centre) {
        if (t < centre - 6.9e-7 || t > centre + 6.9e-7)
            return 0.0;
        const double s = t - centre, x = s / 6.9e-7;
        return a * std::exp(-4.0 * x * x) * std::cos(twoPi * (centre - s) / 2.3e-7);
    };
    const int64_t q = len / 4, m = 3 * int64_t(len) / 4;
    const double c2 = signal == kComposite ? w.take() * 1e-7 + 1.9e-5 : 0.0;
    for (uint32_t burst = 0; signal == kPulseBursts && burst < 16; ++burst) {
        const uint32_t n = len / 16;
        const double d = (rng.next() - 16383.0) / 16383.0 * 0.2;
        const double e = std::fabs((rng.next() - 16383.0) / 16383.0 * 0.12);
        const auto g = static_cast<int64_t>(std::trunc(n * (d + 0.5)));
        auto ring = [&](int64_t j) {
            const double u = j * ts / 7.183908045977012e-8;
            return std::sin(twoPi * u) * std::exp(-u) * e;
        };
        for (uint32_t j = 0; j < n; ++j)
            put(burst * n + j, j < g ? 1.7 + ring(j) : -ring(j - g));
    }
    for (uint32_t i = 0; signal != kPulseBursts && i < len; ++i) {
        const double t = i * ts;
        double v = 0.0;
        if (signal == kSine)
            v = 0.87 * std::sin(twoPi * i / (25e-6 / ts));
        else if (signal == kTriangle)
            v = i < q ? i * 0.9 / q : i < m ? 0.9 - (i - q) * 1.8 / (m - q) : (i - m) * 0.9 / (len - m) - 0.9;
        else if (signal == kAmCarrier) {
            const double b = twoPi / (4.694835680751174e-7 / ts);
            v = std::sin(b * i) * (0.11 * std::sin(b * i / 21.0) + 0.8);
        } else if (signal == kFmCarrier) {
            const double fm = twoPi / (2.824858757062147e-7 / ts) / 37.0;
            v = 0.9 * std::sin(twoPi * i * ts * (3540000.0 + 370000.0 * std::sin(fm * i)));
        } else {
            const double burst = t >= 6.9e-7 ? 0.0 : (int64_t(std::floor(t / 1.15e-7)) % 2 == 0 ? 100.0 : -100.0);
            v = burst + wavelet(t, 0.3, 1.1e-5) + wavelet(t, 0.16, c2);
        }
        put(i, v);
    }
    return out;
}

}  // namespace

TEST(Signals, RecordsFromTheKeptValuesAreThoseOfTheSampleBySampleRules)
{
    // Real noise from two generators seeded alike; several records in a row
    // (the kept values reused, the wavelet moving), periods and ranges
    // changing in between, one range that saturates.
    for (int s = 0; s < kSignalCount; ++s) {
        SCOPED_TRACE(s);
        Random fast(11), slow(11);
        WaveletCounter wf, ws;
        SynthesisCache cache;
        for (double periodNs : {20.0, 20.0, 10.0, 1000.0, 20.0})
            for (const Conversion& c : {Conversion{-1, 8192, 1.0}, Conversion{-1, 8192, 0.1}}) {
                std::vector<int16_t> out(recordLength(s, periodNs));
                ASSERT_EQ(generateRecord(s, out.data(), periodNs, c, fast, wf, cache), out.size());
                ASSERT_EQ(out, bySample(s, periodNs, c, slow, ws)) << "period " << periodNs;
            }
    }
}

TEST(Signals, EveryCodeWithRealNoiseStaysInRange)
{
    for (int s = 0; s < kSignalCount; ++s)
        for (double half : {0.1, 1.0, 5.0}) {
            const auto codes = generate(s, k50MHz, Conversion{-1, 8192, half});
            for (int16_t v : codes)
                ASSERT_TRUE(v >= -8192 && v <= 8191) << "signal " << s;
        }
}

TEST(Signals, SignalChoicePerBoardAndChannel)
{
    EXPECT_EQ(signalFor(1, false, 0), kSine);
    EXPECT_EQ(signalFor(1, false, 1), kTriangle);
    EXPECT_EQ(signalFor(1, true, 0), kAmCarrier);
    EXPECT_EQ(signalFor(1, true, 1), kPulseBursts);
    EXPECT_EQ(signalFor(2, true, 0), kFmCarrier);
    EXPECT_EQ(signalFor(2, true, 1), kComposite);
}

TEST(Signals, WaveletCentreSwingsBetweenBounds)
{
    WaveletCounter w;
    std::vector<int> seen;
    for (int i = 0; i < 200; ++i)
        seen.push_back(w.take());
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(seen[1], 1);
    EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 31);
    EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), -31);
    const auto top = std::find(seen.begin(), seen.end(), 31);
    ASSERT_NE(top, seen.end());
    EXPECT_EQ(*(top + 1), 30);  // turns round after passing 30
}

// ---------------------------------------------------------------------------
// Trigger search on hand-built records (level 128: threshold code 0).
// ---------------------------------------------------------------------------
namespace {
SearchInput input(const std::vector<int16_t>& s, uint32_t len, uint32_t record, uint16_t slope, int rnd = 0)
{
    SearchInput in;
    in.samples = s.data();
    in.length = len;
    in.record = record;
    in.source = 1;
    in.slope = slope;
    in.level = 128;
    in.sampleBits = 14;
    in.randomStart = rnd;  // 0: t0 = b + 1
    return in;
}
}  // namespace

TEST(TriggerSearch, EdgeRules)
{
    struct Case {
        const char* what;
        std::vector<int16_t> codes;
        uint16_t slope;
        bool found;
        int64_t position;
    };
    const Case cases[] = {
        // Rising voltage = falling codes; a jump over 120 codes triggers at once.
        {"steep fall", {5, 40, 50, -80, -90}, 1, true, 3},
        // A slow edge triggers when the sample before prev continued the move.
        {"slow fall", {90, 60, 30, -10, -20}, 1, true, 3},
        // Neither rule: prev stays on the last sample above the level until the
        // jump from it passes 120 codes.
        {"prev stays", {5, 10, -5, -50, -200}, 1, true, 4},
        {"falling slope", {-5, -10, 5, 50, 200}, 2, true, 4},
        {"slow rise", {-90, -60, -30, 10, 20}, 2, true, 3},
        {"steep rise", {-5, -40, -50, 80, 90}, 2, true, 3},
        // Codes that never cross the level: not found, P = t0.
        {"no crossing", {100, 200, 300, 400, 500}, 1, false, 1},
        // The wrong direction for the slope is no trigger.
        {"wrong direction", {-90, -60, -30, 10, 20}, 1, false, 1},
    };
    for (const Case& c : cases) {
        const SearchResult r = searchTrigger(input(c.codes, 5, 0, c.slope));
        EXPECT_EQ(r.found, c.found) << c.what;
        EXPECT_EQ(r.position, c.position) << c.what;
    }
}

TEST(TriggerSearch, ScanWrapsInsideTheRecordOfLaterRecords)
{
    // Record 1 of two; its crossing lies before the start position.
    std::vector<int16_t> s = {7,    7,  7,  7,  7,  7,  7,   7,   7,  7, /* record 1: */ 300,
                              -300, 50, 60, 70, 80, 90, 100, 110, 120};
    const SearchResult r = searchTrigger(input(s, 10, 1, 1, 16383));  // t0 = 10 + 4
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.position, 11);
}

TEST(TriggerSearch, StartOnePastTheRecordNeverReadsBeyondIt)
{
    // r' = 32767 puts t0 at b + L: the first step wraps to b. The buffer is
    // exactly one record long, so a read past it would fail under ASan.
    std::vector<int16_t> s = {-300, 10, 20, 30, 300};
    const SearchResult r = searchTrigger(input(s, 5, 0, 1, 32767));
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.position, 0);
}

TEST(TriggerSearch, SineAndSources)
{
    ForcedRandom fixed(16383);
    const auto sine = generate(kSine, k50MHz, Conversion{-1, 8192, 1.0});
    SearchInput in = input(sine, 1250, 0, 1, 16383);

    // The noise-free sine crosses 0 V rising at its first sample.
    SearchResult r = searchTrigger(in);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.position, 0);

    // Level 255 lies beyond 0.87 V on +/-1 V: never found, P = t0 = b + 624.
    in.level = 255;
    r = searchTrigger(in);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.position, 624);

    // No source: P = t0, not found. External: the start of the record, found.
    in.level = 128;
    in.source = 5;
    r = searchTrigger(in);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.position, 624);
    in.source = 4;
    in.record = 0;
    r = searchTrigger(in);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.position, 0);

    // A force or abort stops the scan where it is.
    in.source = 1;
    in.level = 255;
    r = searchTrigger(in, [] { return true; });
    EXPECT_TRUE(r.interrupted);
    EXPECT_EQ(r.position, 624);
}

TEST(TriggerSearch, ExternalSourceMarksEachRecordStart)
{
    std::vector<int16_t> s(3 * 100, 0);
    SearchInput in = input(s, 100, 2, 1);
    in.source = 4;
    EXPECT_EQ(searchTrigger(in).position, 200);

    // A record without data (its buffer could not be had) still triggers:
    // otherwise the capture would wait for a force that never comes.
    in.samples = nullptr;
    in.length = 0;
    const SearchResult r = searchTrigger(in);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.position, 0);
}

TEST(TriggerSearch, FanOutKeepsThePositionInsideTheOtherRecord)
{
    EXPECT_EQ(fanOutPosition(0, 493, 0), 0);
    EXPECT_EQ(fanOutPosition(1300, 493, 2), 1300 % 493 + 2 * 493);
    EXPECT_EQ(fanOutPosition(-5, 100, 1), 95 + 100);
    EXPECT_EQ(fanOutPosition(17, 0, 1), 0);  // a channel without data
}

TEST(TriggerSearch, ALevelTheNoisySignalCrossesTriggersEveryRecordFromEveryStart)
{
    // Sixteen records of each channel's signal with its noise, as a
    // multiple-record capture holds them; the search starts at every
    // position of every record in turn. The sine and the triangle cross
    // these levels once each way per record.
    struct Case {
        int signal;
        uint16_t slope;
        uint16_t level;
    };
    const Case cases[] = {{kSine, 1, 128},     {kSine, 2, 128},     {kSine, 1, 100},    {kSine, 2, 160},
                          {kTriangle, 1, 128}, {kTriangle, 2, 128}, {kTriangle, 1, 170}};
    constexpr uint32_t kRecords = 16;
    const Conversion conv{-1, 8192, 1.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal << " slope " << c.slope << " level " << c.level);
        const uint32_t len = recordLength(c.signal, k50MHz);
        std::vector<int16_t> buffer(std::size_t(len) * kRecords);
        Random rng(11);
        WaveletCounter w;
        for (uint32_t r = 0; r < kRecords; ++r)
            generateRecord(c.signal, buffer.data() + std::size_t(len) * r, k50MHz, conv, rng, w);
        int missed = 0;
        for (uint32_t r = 0; r < kRecords; ++r)
            for (uint32_t k = 1; k <= len; ++k) {
                SearchInput in;
                in.samples = buffer.data();
                in.length = len;
                in.record = r;
                in.slope = c.slope;
                in.level = c.level;
                // The smallest draw whose start lies k samples into the record.
                in.randomStart = static_cast<int>(std::ceil(double(k) * Random::kMax / len));
                const SearchResult res = searchTrigger(in);
                if (!res.found && ++missed <= 3)
                    ADD_FAILURE() << "record " << r << ", start " << k << ": no trigger";
            }
        EXPECT_EQ(missed, 0);
    }
}
