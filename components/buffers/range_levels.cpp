#include "components/buffers/range_levels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include "components/buffers/sample_kernels.h"
#include "components/buffers/simd_dispatch.h"

namespace bufcore::measure {

namespace {

namespace kn = kernels;

// The per-sample statistics loop in doubles: the rule every faster path
// below gives bit for bit. Used as it is where the value map is degenerate
// (values that are not finite, or zeros of both signs).
void plainStats(const SampleView& view, std::int64_t l, std::int64_t m, RangeStats& s)
{
    withValueReader(view, [&](auto value) {
        double mn = DBL_MAX;
        double mx = -DBL_MAX;
        double sum = 0.0;
        double sq = 0.0;
        for (std::int64_t i = l; i < m; ++i) {
            const double v = value(i);
            if (v <= mn)
                mn = v;
            if (v >= mx)
                mx = v;
            sum += v;
            sq += v * v;
        }
        s.min = mn;
        s.max = mx;
        s.mean = sum;
        s.rms = sq;
        return 0;
    });
}

// Sums of integer samples whose values are all multiples k = a + b * code of
// one power of two and small enough that no partial sum rounds: the sums of
// the codes, scaled. False when the samples are too large for that.
template <class T>
bool exactCodeStats(const T* p, std::int64_t n, const kn::CodeMap& map, const kn::ExactScale& ex, RangeStats& s)
{
    const kn::CodeSums cs = kn::codeSums(p, n);
    const double cabs = std::max(std::fabs(double(cs.range.lo)), std::fabs(double(cs.range.hi)));
    const double kmax = std::fabs(double(ex.a)) + std::fabs(double(ex.b)) * cabs;
    if (!(kmax < 0x1p26) || !(double(n) * kmax * kmax < 0x1p53) || !map.monotonicOver(cs.range.lo, cs.range.hi))
        return false;
    const std::int64_t sumK = n * ex.a + ex.b * cs.sum;
    const std::int64_t sumK2 =
        n * ex.a * ex.a + 2 * ex.a * ex.b * cs.sum + ex.b * ex.b * static_cast<std::int64_t>(cs.sumSq);
    // The sum starts at +0 and every exact cancellation gives +0: negate
    // the integer, not the double.
    s.mean = std::ldexp(static_cast<double>(map.negate ? -sumK : sumK), ex.e);
    s.rms = std::ldexp(static_cast<double>(sumK2), 2 * ex.e);
    kn::valueExtremes(map, cs.range, s.min, s.max);
    return true;
}

// Integer samples: the values computed a block at a time (vectorised), the
// sums added in sample order as the plain loop adds them, the extremes from
// the extreme codes.
template <class T, bool Negate>
bool blockCodeStats(const T* p, std::int64_t n, const kn::CodeMap& map, RangeStats& s)
{
    constexpr std::int64_t kBlock = 512;
    double vb[kBlock];
    T lo = p[0], hi = p[0];
    double sum = 0.0;
    double sq = 0.0;
    const double mid = map.mid, span = map.span, inv = map.inv;
    for (std::int64_t b = 0; b < n; b += kBlock) {
        const std::int64_t m = std::min(kBlock, n - b);
        const T* q = p + b;
        for (std::int64_t k = 0; k < m; ++k) {
            const T x = q[k];
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
            const double r = mid + span * static_cast<double>(kn::codeOf(x)) * inv;
            vb[k] = Negate ? -r : r;
        }
        for (std::int64_t k = 0; k < m; ++k) {
            sum += vb[k];
            sq += vb[k] * vb[k];
        }
    }
    const kn::CodeRange range{kn::codeOf(lo), kn::codeOf(hi)};
    if (!map.monotonicOver(range.lo, range.hi))
        return false;
    s.mean = sum;
    s.rms = sq;
    kn::valueExtremes(map, range, s.min, s.max);
    return true;
}

// Floating samples: extremes in lanes of the sample type, sums in order.
template <class T, bool Negate>
void floatStats(const T* p, std::int64_t n, RangeStats& s)
{
    constexpr std::int64_t kBlock = 1024;
    T lo = std::numeric_limits<T>::infinity();
    T hi = -std::numeric_limits<T>::infinity();
    double sum = 0.0;
    double sq = 0.0;
    for (std::int64_t b = 0; b < n; b += kBlock) {
        const std::int64_t m = std::min(kBlock, n - b);
        const T* q = p + b;
        T bl, bh;
        kn::floatRange(q, m, bl, bh);
        lo = bl <= lo ? bl : lo;
        hi = bh >= hi ? bh : hi;
        for (std::int64_t k = 0; k < m; ++k) {
            const double v = static_cast<double>(q[k]);
            if constexpr (Negate)
                sum -= v;
            else
                sum += v;
            sq += v * v;
        }
    }
    s.mean = sum;
    s.rms = sq;
    // The plain loop starts from DBL_MAX and -DBL_MAX, which an infinite
    // sample of the wrong sign never replaces; of equal values it keeps the
    // last, which matters for zeros only.
    double mn = static_cast<double>(lo);
    double mx = static_cast<double>(hi);
    if (mn == 0.0)
        mn = kn::lastZero(p, n);
    if (mx == 0.0)
        mx = kn::lastZero(p, n);
    if (Negate) {
        const double t = mn;
        mn = -mx;
        mx = -t;
    }
    s.min = mn == std::numeric_limits<double>::infinity() ? DBL_MAX : mn;
    s.max = mx == -std::numeric_limits<double>::infinity() ? -DBL_MAX : mx;
}

}  // namespace

RangeStats computeStats(const SampleView& view, double start, double finish)
{
    RangeStats s;
    if (!view.hasSamples())
        return s;
    const std::int64_t l = view.indexOf(start);
    const std::int64_t m = view.indexOf(finish);
    if (m <= l)
        return s;
    const std::int64_t n = m - l;
    // min and max, sum in mean and sum of squares in rms until the end.
    const bool done = simd::run([&] {
        return kn::withTypedSamples(view, [&](const auto* base) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(base)>>;
            const T* p = base + l;
            if constexpr (kn::isCodeType<T>) {
                const kn::CodeMap map = kn::codeMapOf(view);
                kn::ExactScale ex;
                if (ex.of(map) && exactCodeStats(p, n, map, ex, s))
                    return true;
                return map.negate ? blockCodeStats<T, true>(p, n, map, s) : blockCodeStats<T, false>(p, n, map, s);
            } else {
                if (view.polarity == 0)
                    floatStats<T, true>(p, n, s);
                else
                    floatStats<T, false>(p, n, s);
                return true;
            }
        });
    });
    if (!done)
        plainStats(view, l, m, s);
    const double dn = static_cast<double>(n);
    s.mean = s.mean / dn;
    s.rms = std::sqrt(s.rms / dn);
    s.count = n;
    return s;
}

namespace {

// The bins of the histogram: a value's bin is the integer part of
// (half + raw - base) / width, clamped to 0 .. last; a NaN counts nowhere
// (it goes to the extra bin nan, dropped at the end).
struct Binning {
    double half, base, width, last;
    std::int32_t nan;

    std::int32_t binOf(double raw) const noexcept
    {
        const double bin = std::floor((half + raw - base) / width);
        if (std::isnan(bin))
            return nan;
        return static_cast<std::int32_t>(std::clamp(bin, 0.0, last));
    }

    // The same rule for a block of raw values, in a form that vectorises:
    // for x >= 0 the floor is the integer part, x >= last clamps to last and
    // anything below 0 to 0.
    void binsOf(const double* raw, std::int64_t m, std::int32_t* out) const noexcept
    {
        for (std::int64_t k = 0; k < m; ++k) {
            const double x = (half + raw[k] - base) / width;
            double c = x >= 0.0 ? x : 0.0;
            c = c >= last ? last : c;
            const auto i = static_cast<std::int32_t>(c);
            out[k] = x == x ? i : nan;
        }
    }
};

// Counters for one histogram: several interleaved tables, so that a run of
// equal samples does not wait on one counter.
class Tally {
public:
    static constexpr int kWays = 4;
    explicit Tally(std::size_t n) : c_(n * kWays, 0u) {}
    void add(std::size_t i, int way) noexcept { c_[i * kWays + static_cast<std::size_t>(way)] += 1u; }
    std::uint64_t total(std::size_t i) const noexcept
    {
        const std::uint32_t* c = &c_[i * kWays];
        return std::uint64_t{c[0]} + c[1] + c[2] + c[3];
    }

private:
    std::vector<std::uint32_t> c_;
};

// Counts every sample of p[0..n) in its table entry index(p[k]).
template <class T, class Index>
void tallySamples(const T* p, std::int64_t n, Tally& t, Index index)
{
    std::int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        t.add(index(p[k]), 0);
        t.add(index(p[k + 1]), 1);
        t.add(index(p[k + 2]), 2);
        t.add(index(p[k + 3]), 3);
    }
    for (; k < n; ++k)
        t.add(index(p[k]), 0);
}

// The raw value of every sample computed a block at a time, then binned.
template <class T>
void binSamples(const T* p, std::int64_t n, const kernels::CodeMap& map, const Binning& bins,
                std::vector<double>& counts)
{
    constexpr std::int64_t kBlock = 512;
    double raw[kBlock];
    std::int32_t idx[kBlock];
    const bool many = n > 4 * static_cast<std::int64_t>(counts.size());
    Tally tally(many ? counts.size() : 0);
    const double mid = map.mid, span = map.span, inv = map.inv;
    for (std::int64_t b = 0; b < n; b += kBlock) {
        const std::int64_t m = std::min(kBlock, n - b);
        const T* q = p + b;
        for (std::int64_t k = 0; k < m; ++k) {
            if constexpr (kernels::isCodeType<T>)
                raw[k] = mid + span * static_cast<double>(kernels::codeOf(q[k])) * inv;
            else
                raw[k] = static_cast<double>(q[k]);
        }
        bins.binsOf(raw, m, idx);
        if (many)
            tallySamples(idx, m, tally, [](std::int32_t i) { return static_cast<std::size_t>(i); });
        else
            for (std::int64_t k = 0; k < m; ++k)
                counts[static_cast<std::size_t>(idx[k])] += 1.0;
    }
    if (many)
        for (std::size_t i = 0; i < counts.size(); ++i)
            counts[i] += static_cast<double>(tally.total(i));
}

// Integer samples: a count per code, then each code's count goes to the
// code's bin (the bin is a function of the code).
template <class T>
void binCodes(const T* p, std::int64_t n, const kernels::CodeMap& map, const Binning& bins, std::vector<double>& counts)
{
    kernels::CodeRange r{-128, 127};
    if constexpr (sizeof(T) > 1)
        r = kernels::codeRange(p, n);
    const auto width = static_cast<std::uint64_t>(static_cast<std::int64_t>(r.hi) - r.lo) + 1;
    // A code table pays when it is no larger than the stretch.
    if (width > (std::uint64_t{1} << 20) || static_cast<std::int64_t>(width) > n) {
        binSamples(p, n, map, bins, counts);
        return;
    }
    Tally tally(width);
    const std::int32_t lo = r.lo;
    tallySamples(p, n, tally, [lo](T x) { return static_cast<std::size_t>(kernels::codeOf(x) - lo); });
    for (std::size_t i = 0; i < width; ++i) {
        const std::uint64_t c = tally.total(i);
        if (c == 0)
            continue;
        const double raw = map.raw(static_cast<double>(lo + static_cast<std::int32_t>(i)));
        counts[static_cast<std::size_t>(bins.binOf(raw))] += static_cast<double>(c);
    }
}

}  // namespace

void buildHistogram(const SampleView& view, double start, double finish, std::vector<double>& counts, bool* refused)
{
    counts.clear();
    if (refused)
        *refused = false;
    // The histogram uses the resolution as the buffer reports it: truncated.
    const double res = std::trunc(std::fabs(view.resolution));
    if (!(res >= 1.0))
        return;
    if (res * 2.0 > static_cast<double>(kMaxHistogramBins)) {
        if (refused)
            *refused = true;
        return;
    }
    const auto n = static_cast<std::int64_t>(res) * 2;
    counts.assign(static_cast<std::size_t>(n), 0.0);
    if (!view.hasSamples())
        return;
    const double width = (view.max - view.min) * view.scale / static_cast<double>(n);
    const double base = view.scale * view.min;
    const std::int64_t l = view.indexOf(start);
    const std::int64_t m = view.indexOf(finish);
    if (!(width != 0.0) || !std::isfinite(width) || m <= l)
        return;
    // Values beyond the scale go into the end bins, as the buffer's own
    // value histogram does: a sample at full scale (a clipped signal) lies
    // half a bin past the last bin and must still count there.
    const Binning bins{width / 2.0, base, width, static_cast<double>(n - 1), static_cast<std::int32_t>(n)};
    counts.push_back(0.0);  // the NaN bin
    const kernels::CodeMap map = kernels::codeMapOf(view);
    simd::run([&] {
        return kernels::withTypedSamples(view, [&](const auto* p) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
            if constexpr (kernels::isCodeType<T>)
                binCodes(p + l, m - l, map, bins, counts);
            else
                binSamples(p + l, m - l, map, bins, counts);
            return 0;
        });
    });
    counts.pop_back();
}

namespace {

// Index and position rules of the histogram seen as a buffer of n bins
// spanning x0 .. x1.
SampleView histogramView(std::int64_t n, double x0, double x1)
{
    SampleView h;
    h.size = static_cast<std::int32_t>(n);
    h.start = x0;
    h.finish = x1;
    return h;
}

}  // namespace

FlatResult flatLevelsFromHistogram(const std::vector<double>& c, double x0, double x1, std::int32_t polarity,
                                   FlatLevels& out)
{
    const auto n = static_cast<std::int64_t>(c.size());
    if (n == 0) {
        out = FlatLevels{};
        return FlatResult::TooFewPeaks;
    }
    const SampleView h = histogramView(n, x0, x1);
    const std::int64_t a = h.indexOf(x0);
    const std::int64_t b = h.indexOf(x1);
    const std::int64_t w = (b - a + 1) / 64 + 1;

    std::array<std::int64_t, 64> coarse{};
    for (std::int64_t k = 0; k < 64; ++k) {
        double sum = 0.0;
        for (std::int64_t j = k * w; j <= k * w + w - 1 && j <= b; ++j)
            sum += c[static_cast<std::size_t>(j)];
        coarse[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(std::trunc(sum));
    }
    std::array<std::int64_t, 64> smooth{};
    for (std::size_t k = 1; k <= 62; ++k)
        smooth[k] = coarse[k - 1] + coarse[k] + coarse[k + 1];

    std::int64_t g = 0, g2 = 0, kk = 0, ll = 0;
    for (std::size_t k = 0; k < 64; ++k) {
        std::int64_t height = 0;
        if (k >= 1 && k <= 62 && smooth[k] >= smooth[k - 1] && smooth[k] > smooth[k + 1])
            height = smooth[k];
        if (height > g) {
            g2 = g;
            ll = kk;
            g = height;
            kk = static_cast<std::int64_t>(k);
        } else if (height > g2) {
            g2 = height;
            ll = static_cast<std::int64_t>(k);
        }
    }
    if (kk < 1 || kk > 62 || ll < 1 || ll > 62) {
        out = FlatLevels{};
        return FlatResult::TooFewPeaks;
    }

    // Level of one peak: the fine bin that stands out most near it.
    auto levelOf = [&](std::int64_t p, std::int64_t height, bool second) {
        std::int64_t lowBar = std::max<std::int64_t>(2 * height / (3 * w), 1);
        std::int64_t highBar = std::max<std::int64_t>(4 * height / (3 * w), 2);
        double upper = static_cast<double>(highBar);
        const double lower = static_cast<double>(lowBar);
        const std::int64_t stop = std::min((p + 2) * w - 1, second ? b - 1 : b);
        std::int64_t best = -1, first = -1, last = 0;
        for (std::int64_t j = (p - 1) * w; j <= stop; ++j) {
            const double cj = c[static_cast<std::size_t>(j)];
            if (cj >= upper) {
                upper = cj;
                best = j;
            } else if (cj > lower) {
                last = j;
                if (first < 0)
                    first = j;
            }
        }
        std::int64_t idx;
        if (best >= 0 && (!second || best > 0))
            idx = best;
        else if (last > 0)
            idx = (first + last) / 2;
        else
            idx = (p * w + stop) / 2;
        return h.positionOf(static_cast<double>(idx));
    };
    const double l1 = levelOf(kk, g, false);
    const double l2 = levelOf(ll, g2, true);
    if (l1 == l2) {
        out.minFlat = l1;
        out.maxFlat = l1;
    } else {
        out.minFlat = std::min(l1, l2);
        out.maxFlat = std::max(l1, l2);
    }
    // An inverted channel reads every value negated: its levels are the
    // negated ones in swapped order, the lower one still first.
    if (polarity == 0) {
        const double lower = -out.maxFlat;
        out.maxFlat = -out.minFlat;
        out.minFlat = lower;
    }
    return FlatResult::Found;
}

FlatResult computeFlatLevels(const SampleView& view, double start, double finish, FlatLevels& out)
{
    std::vector<double> counts;
    bool refused = false;
    buildHistogram(view, start, finish, counts, &refused);
    if (refused)
        return FlatResult::Refused;
    return flatLevelsFromHistogram(counts, view.scale * view.min, view.scale * view.max, view.polarity, out);
}

}  // namespace bufcore::measure
