#include "hardware/cardemu/signals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace mockcard {

namespace {
std::atomic<int> g_forced{-1};

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Lengths are computed in double; anything not finite or absurdly large is
// bounded before it becomes an integer.
int64_t boundedTrunc(double x)
{
    if (!std::isfinite(x) || x < 0)
        return 0;
    return static_cast<int64_t>(std::min(x, 1.0e9));
}
int64_t boundedRound(double x) { return boundedTrunc(x + 0.5); }

constexpr int kNoiseSize[kSignalCount] = {30, 15, 30, 10, 5, 13};
}  // namespace

void Random::seed(uint32_t s)
{
    std::lock_guard<std::mutex> g(lock_);
    engine_.seed(s == 0 ? 1 : s);
}

int Random::next()
{
    int forced = g_forced.load(std::memory_order_relaxed);
    if (forced >= 0)
        return forced;
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(engine_() % (kMax + 1));
}

void Random::fill(int* out, std::size_t n)
{
    int forced = g_forced.load(std::memory_order_relaxed);
    if (forced >= 0) {
        std::fill(out, out + n, forced);
        return;
    }
    std::lock_guard<std::mutex> g(lock_);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<int>(engine_() % (kMax + 1));
}

void forceRandomValue(int value) { g_forced.store(value < 0 ? -1 : std::min(value, Random::kMax)); }
int forcedRandomValue() { return g_forced.load(); }

int WaveletCounter::take()
{
    int current = w;
    w += step;
    if (w > 30)
        step = -1;
    else if (w < -30)
        step = 1;
    return current;
}

int64_t roundHalfUp(double x) { return static_cast<int64_t>(std::trunc(x + 0.5)); }

int16_t voltsToCode(double v, const Conversion& c)
{
    // Codes are 16-bit: a half scale beyond 32768 could not be represented.
    const double f = std::clamp<double>(c.halfScale, 1, 32768);
    double x = f * v / c.halfRange + 0.5;
    if (std::isnan(x))
        x = 0.5;  // 0 V on a zero range
    x = std::clamp(x, -1.0e7, 1.0e7);
    double code = static_cast<double>(c.zero) - std::trunc(x);
    code = std::clamp(code, -f, f - 1);  // also keeps an odd zero code inside 16 bits
    return static_cast<int16_t>(code);
}

double noise(int k, const Conversion& c, Random& rng)
{
    const double f = c.halfScale > 0 ? c.halfScale : 1;
    double nk = (static_cast<double>(c.zero) - k) / f * c.halfRange;
    double u = (rng.next() - 16383.0) / 16383.0;
    return u * nk;
}

uint32_t recordLength(int signal, double periodNs)
{
    const double ts = periodNs * 1e-9;
    int64_t len = 1;
    switch (signal) {
        case kSine:
        case kTriangle:
            len = std::max<int64_t>(1, boundedRound(25e-6 / ts));
            break;
        case kAmCarrier:
            len = std::max<int64_t>(21, boundedRound(9.859154929577465e-6 / ts));
            break;
        case kPulseBursts:
            len = 16 * std::max<int64_t>(10, boundedTrunc(8.620689655172414e-7 / ts));
            break;
        case kFmCarrier:
            len = std::max<int64_t>(37, boundedRound(1.0451977401129943e-5 / ts));
            break;
        case kComposite:
            len = std::max<int64_t>(1, boundedTrunc(6e-5 / ts));
            break;
        default:
            len = 1;
    }
    return static_cast<uint32_t>(std::min<int64_t>(len, 0x7FFFFFFF));
}

namespace {

double triangle(uint32_t i, uint32_t len)
{
    const int64_t q = len / 4;
    const int64_t m = (3 * static_cast<int64_t>(len)) / 4;
    const int64_t ii = i;
    if (ii < q)
        return q ? ii * 0.9 / q : 0.0;
    if (ii < m)
        return 0.9 - (m - q ? (ii - q) * 1.8 / (m - q) : 0.0);
    return (len - m ? (ii - m) * 0.9 / (len - m) : 0.0) - 0.9;
}

double wavelet(double t, double a, double c)
{
    if (t < c - 6.9e-7 || t > c + 6.9e-7)
        return 0.0;
    const double s = t - c;
    const double x = s / 6.9e-7;
    // The cosine takes (c - s): the phase follows the centre as well.
    return a * std::exp(-4.0 * x * x) * std::cos(kTwoPi * (c - s) / 2.3e-7);
}

double squareBurst(double t)
{
    if (t >= 6.9e-7)
        return 0.0;
    const int64_t k = static_cast<int64_t>(std::trunc(std::floor(t / 1.15e-7)));
    return (k % 2 == 0) ? 100.0 : -100.0;
}

}  // namespace

namespace {

// volts[i] + noise drawn from draws[i], as codes: voltsToCode(v + noise())
// for every sample, in a loop without calls.
void toCodes(const double* volts, const int* draws, std::size_t n, int k, const Conversion& c, int16_t* dst)
{
    const double f = std::clamp<double>(c.halfScale, 1, 32768);
    const double fn = c.halfScale > 0 ? c.halfScale : 1;
    const double nk = (static_cast<double>(c.zero) - k) / fn * c.halfRange;
    const double h = c.halfRange;
    const auto top = static_cast<int64_t>(f - 1);
    const auto bottom = static_cast<int64_t>(-f);
    for (std::size_t i = 0; i < n; ++i) {
        const double u = (draws[i] - 16383.0) / 16383.0;
        double x = f * (volts[i] + u * nk) / h + 0.5;
        x = x != x ? 0.5 : x;
        x = x < -1.0e7 ? -1.0e7 : (x > 1.0e7 ? 1.0e7 : x);
        int64_t code = int64_t{c.zero} - static_cast<int32_t>(x);
        code = code < bottom ? bottom : (code > top ? top : code);
        dst[i] = static_cast<int16_t>(code);
    }
}

// The noise-free values of a signal that does not change from record to
// record (for the bursts: the ringing shape of one burst; for the
// composite: its fixed part).
void cleanValues(int signal, uint32_t len, double ts, std::vector<double>& v)
{
    switch (signal) {
        case kSine: {
            v.resize(len);
            const double per = 25e-6 / ts;
            for (uint32_t i = 0; i < len; ++i)
                v[i] = 0.87 * std::sin(kTwoPi * i / per);
            break;
        }
        case kTriangle:
            v.resize(len);
            for (uint32_t i = 0; i < len; ++i)
                v[i] = triangle(i, len);
            break;
        case kAmCarrier: {
            v.resize(len);
            const double b = kTwoPi / (4.694835680751174e-7 / ts);
            for (uint32_t i = 0; i < len; ++i)
                v[i] = std::sin(b * i) * (0.11 * std::sin(b * i / 21.0) + 0.8);
            break;
        }
        case kPulseBursts: {
            const uint32_t n = len / 16;
            v.resize(n);
            for (uint32_t j = 0; j < n; ++j) {
                const double u = j * ts / 7.183908045977012e-8;
                v[j] = std::sin(kTwoPi * u) * std::exp(-u);
            }
            break;
        }
        case kFmCarrier: {
            v.resize(len);
            const double m = kTwoPi / (2.824858757062147e-7 / ts) / 37.0;
            for (uint32_t i = 0; i < len; ++i)
                v[i] = 0.9 * std::sin(kTwoPi * i * ts * (3540000.0 + 370000.0 * std::sin(m * i)));
            break;
        }
        case kComposite:
            v.resize(len);
            for (uint32_t i = 0; i < len; ++i) {
                const double t = i * ts;
                v[i] = squareBurst(t) + wavelet(t, 0.3, 1.1e-5);
            }
            break;
        default:
            v.assign(len, 0.0);
    }
}

}  // namespace

uint32_t generateRecord(int signal, int16_t* dst, double periodNs, const Conversion& conv, Random& rng,
                        WaveletCounter& wavelet_, SynthesisCache& cache)
{
    const uint32_t len = recordLength(signal, periodNs);
    if (!dst)
        return len;
    const double ts = periodNs * 1e-9;
    const int k = (signal >= 0 && signal < kSignalCount) ? kNoiseSize[signal] : 0;
    if (cache.signal != signal || cache.periodNs != periodNs) {
        cleanValues(signal, len, ts, cache.clean);
        cache.signal = signal;
        cache.periodNs = periodNs;
    }
    const std::vector<double>& clean = cache.clean;
    std::vector<double>& volts = cache.volts;
    std::vector<int>& draws = cache.draws;
    volts.resize(len);
    draws.resize(len);

    switch (signal) {
        case kPulseBursts: {
            // Each burst draws its pulse first, then the noise of its samples.
            const uint32_t n = len / 16;
            for (uint32_t burst = 0; burst < 16; ++burst) {
                int de[2];
                rng.fill(de, 2);
                const double d = (de[0] - 16383.0) / 16383.0 * 0.2;
                const double e = std::fabs((de[1] - 16383.0) / 16383.0 * 0.12);
                const int64_t g = static_cast<int64_t>(std::trunc(n * (d + 0.5)));
                double* v = volts.data() + std::size_t(burst) * n;
                for (uint32_t j = 0; j < n; ++j)
                    v[j] = (j < g) ? 1.7 + clean[j] * e : -(clean[j - g] * e);
                rng.fill(draws.data() + std::size_t(burst) * n, n);
            }
            break;
        }
        case kComposite: {
            const double c2 = wavelet_.take() * 1e-7 + 1.9e-5;
            std::copy(clean.begin(), clean.end(), volts.begin());
            // The moving wavelet is 0 outside its centre +/- 6.9e-7 s: only
            // the samples around it get it added.
            const double lo = std::floor((c2 - 7e-7) / ts), hi = std::ceil((c2 + 7e-7) / ts);
            const auto from = static_cast<uint32_t>(std::clamp(lo, 0.0, double(len)));
            const auto to = static_cast<uint32_t>(std::clamp(hi + 1.0, 0.0, double(len)));
            for (uint32_t i = from; i < to; ++i)
                volts[i] = clean[i] + wavelet(i * ts, 0.16, c2);
            rng.fill(draws.data(), len);
            break;
        }
        default:
            std::copy(clean.begin(), clean.end(), volts.begin());
            rng.fill(draws.data(), len);
    }
    toCodes(volts.data(), draws.data(), len, k, conv, dst);
    return len;
}

uint32_t generateRecord(int signal, int16_t* dst, double periodNs, const Conversion& conv, Random& rng,
                        WaveletCounter& wavelet)
{
    SynthesisCache cache;
    return generateRecord(signal, dst, periodNs, conv, rng, wavelet, cache);
}

int signalFor(int board, bool twoBoards, int channelIndex)
{
    int n = 2 * (board - 1) + (twoBoards ? 2 : 0) + channelIndex;
    return ((n % kSignalCount) + kSignalCount) % kSignalCount;
}

SearchResult searchTrigger(const SearchInput& in, const std::function<bool()>& interrupt)
{
    SearchResult res;
    const int64_t len = in.length;
    const int64_t b = static_cast<int64_t>(in.record) * len;
    const int rnd = std::clamp(in.randomStart, 0, Random::kMax);
    const int64_t t0 = b + std::max<int64_t>(1, static_cast<int64_t>(std::trunc(rnd / 32767.0 * len)));

    if (in.source == 4) {
        // An external trigger at the start of each record; it needs no
        // samples, so a record without data still completes.
        res.position = b;
        res.found = true;
        return res;
    }
    if (in.source == 5 || len == 0 || !in.samples) {
        res.position = t0;
        return res;
    }

    const int32_t l = (in.sampleBits == 8) ? in.level : (in.level << 4);
    const int32_t f = 8192 - 4 * l;
    const int16_t* s = in.samples;
    auto before = [&](int64_t idx) { return s[idx == 0 ? 0 : idx - 1]; };

    // t0 may lie one past the record (r' = 32767); the first step wraps it
    // into the record, and s[t0] itself is never read.
    //
    // The scan goes once round the record. An edge whose first step lies
    // just before the start is met at the end of that round, where neither
    // rule may hold yet (prev is held on the far side of the level): the
    // scan then follows that edge on into the record until a rule holds or
    // the signal turns back, so that a level the signal crosses triggers
    // wherever the round began. Never more than a second round.
    int64_t prev = t0 - 1;
    int64_t cur = t0 - 1;
    bool held = false;  // the last step kept prev on an edge being followed
    for (int64_t steps = 0;;) {
        ++cur;
        if (cur >= b + len)
            cur = b;
        ++steps;
        if ((steps > len && !held) || steps > 2 * len)
            break;
        if (interrupt && interrupt()) {
            res.position = cur;
            res.interrupted = true;
            return res;
        }
        const int32_t nw = s[cur];
        const int32_t old = s[prev];
        if (in.slope == 2) {
            if (!(old < nw && old <= f && f < nw)) {
                prev = cur;
                held = false;
                continue;
            }
            if (old < nw - 120 || before(prev) < old) {
                res.position = cur;
                res.found = true;
                return res;
            }
        } else {
            if (!(nw < old && nw < f && f <= old)) {
                prev = cur;
                held = false;
                continue;
            }
            if (old > nw + 120 || before(prev) > old) {
                res.position = cur;
                res.found = true;
                return res;
            }
        }
        // Neither rule holds: keep prev where it is and look further.
        held = true;
    }
    res.position = t0;
    return res;
}

int64_t fanOutPosition(int64_t p, uint32_t otherLength, uint32_t record)
{
    if (otherLength == 0)
        return 0;
    const int64_t l = otherLength;
    return ((p % l) + l) % l + static_cast<int64_t>(record) * l;
}

}  // namespace mockcard
