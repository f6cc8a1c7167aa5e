#include "components/buffers/range_levels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "components/buffers/sample_kernels.h"
#include "components/buffers/simd_dispatch.h"

namespace bufcore::measure {

namespace {

namespace kn = kernels;

// The per-sample statistics loop in doubles: the rule the faster paths
// below follow (extremes bit for bit, sums to the last bits). Used as it is
// where the value map is degenerate (values that are not finite, or zeros
// of both signs).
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

// Integer samples whose code sums are known: the extremes from the extreme
// codes, the sums from the exact code sums. False when the value map is
// degenerate or the code sums are not exact (the caller then sums the
// values one by one).
bool codeStatsFrom(const kn::CodeSums& cs, std::int64_t n, const kn::CodeMap& map, RangeStats& s)
{
    if (!map.monotonicOver(cs.range.lo, cs.range.hi) || !kn::exactSquares(cs, n))
        return false;
    kn::valueExtremes(map, cs.range, s.min, s.max);
    return kn::valueSumsFromCodes(map, cs, n, s.mean, s.rms);
}

// Integer samples: as codeStatsFrom, or for codes too large for exact sums
// the values summed one by one. False when the value map is degenerate.
template <class T>
bool codeStats(const T* p, std::int64_t n, const kn::CodeMap& map, RangeStats& s)
{
    const kn::CodeSums cs = kn::codeSums(p, n);
    if (!map.monotonicOver(cs.range.lo, cs.range.hi))
        return false;
    if (codeStatsFrom(cs, n, map, s))
        return true;
    kn::valueExtremes(map, cs.range, s.min, s.max);
    const double mid = map.mid, step = map.span * map.inv;
    kn::valueSums<T, true>(
        p, n, [=](auto c) { return mid + step * c; }, s.mean, s.rms);
    if (map.negate)
        s.mean = -s.mean;
    return true;
}

// Floating samples: the statistics from the extremes lo, hi (NaN skipped,
// see floatRange) and the sums of the values.
template <class T>
void finishFloatStats(const T* p, std::int64_t n, T lo, T hi, double sum, double sumSq, bool negate, RangeStats& s)
{
    s.mean = negate ? -sum : sum;
    s.rms = sumSq;
    // The plain loop starts from DBL_MAX and -DBL_MAX, which an infinite
    // sample of the wrong sign never replaces; of equal values it keeps the
    // last, which matters for zeros only.
    double mn = static_cast<double>(lo);
    double mx = static_cast<double>(hi);
    if (mn == 0.0)
        mn = kn::lastZero(p, n);
    if (mx == 0.0)
        mx = kn::lastZero(p, n);
    if (negate) {
        const double t = mn;
        mn = -mx;
        mx = -t;
    }
    s.min = mn == std::numeric_limits<double>::infinity() ? DBL_MAX : mn;
    s.max = mx == -std::numeric_limits<double>::infinity() ? -DBL_MAX : mx;
}

// One block of floating samples into the extremes and the sums.
template <class T>
void addFloatBlock(const T* q, std::int64_t m, T& lo, T& hi, kn::Cascade& cs, kn::Cascade& cq)
{
    T bl, bh;
    kn::floatRange(q, m, bl, bh);
    lo = bl <= lo ? bl : lo;
    hi = bh >= hi ? bh : hi;
    double bs = 0.0, bq = 0.0;
    kn::blockSums<T, true>(
        q, m, [](auto c) { return c; }, bs, bq);
    cs.add(bs);
    cq.add(bq);
}

// Floating samples: extremes in lanes of the sample type, sums in blocks.
template <class T>
void floatStats(const T* p, std::int64_t n, bool negate, RangeStats& s)
{
    T lo = std::numeric_limits<T>::infinity();
    T hi = -std::numeric_limits<T>::infinity();
    kn::Cascade cs, cq;
    for (std::int64_t b = 0; b < n; b += kn::kSumBlock)
        addFloatBlock(p + b, std::min(kn::kSumBlock, n - b), lo, hi, cs, cq);
    finishFloatStats(p, n, lo, hi, cs.total(), cq.total(), negate, s);
}

// Mean and RMS from the sums of n > 0 values.
void finishStats(RangeStats& s, std::int64_t n)
{
    const double dn = static_cast<double>(n);
    s.mean = s.mean / dn;
    s.rms = std::sqrt(s.rms / dn);
    s.count = n;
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
                return codeStats(p, n, kn::codeMapOf(view), s);
            } else {
                floatStats(p, n, view.polarity == 0, s);
                return true;
            }
        });
    });
    if (!done)
        plainStats(view, l, m, s);
    finishStats(s, n);
    return s;
}

namespace {

// The bins of the histogram: a value's bin is the integer part of
// (half + raw - base) / width, clamped to 0 .. last; a NaN counts nowhere
// (it goes to the extra bin nan, dropped at the end).
struct Binning {
    double half, base, width, last;
    std::int32_t nan;
    double recip;  // 1 / width

    Binning(double half, double base, double width, std::int64_t bins)
        : half(half),
          base(base),
          width(width),
          last(static_cast<double>(bins - 1)),
          nan(static_cast<std::int32_t>(bins)),
          recip(1.0 / width)
    {}

    std::int32_t binOf(double raw) const noexcept
    {
        const double bin = std::floor((half + raw - base) / width);
        if (std::isnan(bin))
            return nan;
        return static_cast<std::int32_t>(std::clamp(bin, 0.0, last));
    }

    // The same rule for the raw values raw(0) .. raw(m - 1) (raw4(k): those
    // of k .. k + 3 as a vector), without a division and a floor per value:
    // the quotient is taken as the product with the reciprocal, which lies
    // within 1e-15 of it (relatively), so the integer part of the product
    // is the bin unless the product lies that close to a bin edge. Only
    // those values (and NaNs) are divided (binOf).
    template <class Raw, class Raw4>
    void binsOf(std::int64_t m, Raw raw, Raw4 raw4, std::int32_t* out) const noexcept
    {
        using kn::vec::D4;
        typedef std::int32_t I4 __attribute__((vector_size(16)));
        constexpr double kBelow = 1.0 - 1e-12, kAbove = 1.0 + 1e-12;
        // Past the last bin every product gives the last bin.
        const double top = last + 2.0;
        const auto lastBin = static_cast<std::int32_t>(last);
        I4 unsure{};
        decltype(D4{} < D4{}) nan{};
        std::int64_t k = 0;
        for (; k + 4 <= m; k += 4) {
            const D4 t = ((half + raw4(k)) - base) * recip;
            nan |= t != t;
            D4 c = t >= 0.0 ? t : D4{};
            c = c <= top ? c : D4{} + top;
            const I4 lo = __builtin_convertvector(c * kBelow, I4);
            const I4 hi = __builtin_convertvector(c * kAbove, I4);
            unsure |= lo ^ hi;  // the loop below looks closer
            const I4 bin = lo <= lastBin ? lo : I4{} + lastBin;
            __builtin_memcpy(out + k, &bin, sizeof bin);
        }
        bool fix = (unsure[0] | unsure[1] | unsure[2] | unsure[3] | nan[0] | nan[1] | nan[2] | nan[3]) != 0;
        for (std::int64_t j = k; j < m; ++j)
            out[j] = binOf(raw(j));
        if (!fix)
            return;
        for (std::int64_t j = 0; j < k; ++j) {
            const double r = raw(j);
            const double t = ((half + r) - base) * recip;
            const double c = t >= 0.0 ? (t <= top ? t : top) : 0.0;
            const auto lo = static_cast<std::int32_t>(c * kBelow);
            if (t != t || (lo != static_cast<std::int32_t>(c * kAbove) && lo <= lastBin))
                out[j] = binOf(r);
        }
    }
};

// Counters for one histogram: several interleaved tables (ways), so that a
// run of equal samples does not wait on one counter: consecutive samples go
// to consecutive ways. Narrow counters keep a table small (in the
// first-level cache); they are emptied into the totals before they can
// overflow.
template <int Ways, class Counter = std::uint32_t>
class Tally {
public:
    static constexpr int kWays = Ways;
    explicit Tally(std::size_t n) : c_(n * kWays, Counter{0}), totals_(n, 0u) {}
    // The count of entry i, after finish().
    std::uint64_t total(std::size_t i) const noexcept { return totals_[i]; }
    std::size_t size() const noexcept { return totals_.size(); }

    // Counts every sample of p[0..n) in its entry index(p[k]).
    template <class T, class Index>
    void count(const T* p, std::int64_t n, Index index) noexcept
    {
        constexpr std::int64_t kMax = std::numeric_limits<Counter>::max();
        while (n > 0) {
            const std::int64_t m = n < kMax * kWays ? n : kMax * kWays;
            // Each way's counter goes up at most once per kWays samples
            // (rounded up) in one call.
            const std::int64_t rise = (m + kWays - 1) / kWays;
            if (load_ + rise > kMax)
                finish();
            std::int64_t k = 0;
            for (; k + kWays <= m; k += kWays)
                for (int w = 0; w < kWays; ++w)
                    c_[index(p[k + w]) * kWays + static_cast<std::size_t>(w)] += 1u;
            for (std::size_t w = 0; k < m; ++k, ++w)
                c_[index(p[k]) * kWays + w] += 1u;
            load_ += rise;
            p += m;
            n -= m;
        }
    }

    // As count, but a run of chunks whose samples take only a few
    // neighbouring values (a flat stretch of a signal, with its noise) is
    // counted in vector registers: each chunk's offsets from the run's
    // lowest value are packed into bytes and compared once per value, the
    // byte counts kept across the run and added to the totals when it ends.
    // Other chunks go through count.
    // `ahead`, when given, is read next: each chunk asks for as many bytes
    // from there as it holds, so that memory works while this counts.
    template <class T, class Index>
    void countChunks(const T* p, std::int64_t n, Index index, const T* ahead = nullptr) noexcept
    {
        using U = std::make_unsigned_t<T>;
        using V = kernels::vec::V32<T>;
        using UV = kernels::vec::V32<U>;
        using B = kernels::vec::V32<std::uint8_t>;
        using BM = kernels::vec::V32<signed char>;
        constexpr int kLanes = 32 / static_cast<int>(sizeof(T));
        // Short chunks, so that the flat stretch between two edges counts
        // almost whole: kVecs vectors, packed into two of bytes.
        constexpr std::int64_t kChunk = 64;
        constexpr int kVecs = static_cast<int>(kChunk) / kLanes;
        constexpr int kPack = static_cast<int>(sizeof(T));
        constexpr int kPacked = kVecs / kPack;
        static_assert(kPacked == 2);
        // The widest run (highest minus lowest value), and the chunks a run
        // counts before its byte counters (kPacked per chunk) could overflow.
        constexpr int kWindow = sizeof(T) <= 2 ? 12 : 8;
        constexpr int kFlushChunks = 255 / kPacked;
        BM acc[kWindow + 1] = {};
        T base{};
        int width = -1;  // the run's values are base .. base + width
        int chunks = 0;
        auto flush = [&] {
            addRun(acc, base, width, index);
            chunks = 0;
        };
        std::int64_t b = 0;
        for (; b + kChunk <= n; b += kChunk) {
            const T* q = p + b;
            if (ahead) {
                // (Addresses only: they may lie past the samples.)
                const auto at = reinterpret_cast<std::uintptr_t>(ahead + b);
                for (std::size_t k = 0; k < kChunk * sizeof(T); k += 64)
                    __builtin_prefetch(reinterpret_cast<const void*>(at + k));
            }
            V x[kVecs];
            for (int k = 0; k < kVecs; ++k)
                x[k] = kernels::vec::load<V>(q + k * kLanes);
            UV d[kVecs];
            auto offsets = [&] {
                UV top{};
                for (int k = 0; k < kVecs; ++k) {
                    d[k] = __builtin_bit_cast(UV, x[k] - base);
                    top = d[k] > top ? d[k] : top;
                }
                return kernels::vec::anyLane(top > static_cast<U>(width));
            };
            // Until the chunk fits a run: a new one where its values are
            // few, else the chunk counts sample by sample.
            bool counted = false;
            while (width < 0 || offsets()) {
                V lo = x[0], hi = x[0];
                for (int k = 1; k < kVecs; ++k) {
                    lo = x[k] < lo ? x[k] : lo;
                    hi = x[k] > hi ? x[k] : hi;
                }
                T mn, mx;
                kernels::vec::lanesRange<T, 32>(lo, hi, mn, mx);
                if (static_cast<std::int64_t>(mx) - static_cast<std::int64_t>(mn) > kWindow) {
                    count(q, kChunk, index);
                    counted = true;
                    break;
                }
                // A new run; it keeps the values of the last one where
                // both fit (noise that reaches a value now and then).
                if (width >= 0) {
                    const std::int64_t ul = std::min<std::int64_t>(mn, base);
                    const std::int64_t uh = std::max<std::int64_t>(mx, static_cast<std::int64_t>(base) + width);
                    if (uh - ul <= kWindow) {
                        mn = static_cast<T>(ul);
                        mx = static_cast<T>(uh);
                    }
                }
                flush();
                base = mn;
                width = static_cast<int>(static_cast<std::int64_t>(mx) - mn);
            }
            if (counted)
                continue;
            // Offsets are at most kWindow: one byte each, kPack vectors
            // side by side in the bytes of one.
            B packed[kPacked];
            for (int j = 0; j < kPacked; ++j) {
                UV w = d[j * kPack];
                for (int s = 1; s < kPack; ++s)
                    w |= d[j * kPack + s] << (8 * s);
                __builtin_memcpy(&packed[j], &w, sizeof w);
            }
            B value{};
            // (A loop, not unrolled for every width: compile time.)
#pragma GCC unroll 1
            for (int v = 0; v <= width; ++v) {
                BM c = acc[v];
                for (int j = 0; j < kPacked; ++j)
                    c -= packed[j] == value;
                acc[v] = c;
                value += 1;
            }
            if (++chunks == kFlushChunks)
                flush();
        }
        flush();
        if (b < n)
            count(p + b, n - b, index);
    }

    // Empties the counters into the totals (out of line: it runs once in
    // a great many samples).
    __attribute__((noinline)) void finish() noexcept
    {
        for (std::size_t i = 0; i < totals_.size(); ++i) {
            Counter* c = &c_[i * kWays];
            std::uint64_t t = 0;
            for (int w = 0; w < kWays; ++w) {
                t += c[w];
                c[w] = 0;
            }
            totals_[i] += t;
        }
        load_ = 0;
    }

private:
    // Adds the counts of a run (acc[v]: those of base + v) to the totals
    // and empties them.
    template <class T, class BM, class Index>
    void addRun(BM* acc, T base, int width, Index index) noexcept
    {
        for (int v = 0; v <= width; ++v) {
            totals_[index(static_cast<T>(base + v))] += laneSum(acc[v]);
            acc[v] = BM{};
        }
    }

    // The sum of the lanes of a vector of counts (each lane's bits taken
    // as an unsigned count): neighbouring lanes added pairwise in ever
    // wider lanes.
    template <class M>
    static std::uint64_t laneSum(M c) noexcept
    {
        using U64 = typename kernels::vec::Of<std::uint64_t, 32>::type;
        using U32 = typename kernels::vec::Of<std::uint32_t, 32>::type;
        using U16 = typename kernels::vec::Of<std::uint16_t, 32>::type;
        constexpr std::size_t lane = sizeof(c[0]);
        U64 w;
        if constexpr (lane == 1) {
            U16 x;
            __builtin_memcpy(&x, &c, sizeof x);
            x = (x & 0xFF) + (x >> 8);
            U32 y;
            __builtin_memcpy(&y, &x, sizeof y);
            y = (y & 0xFFFF) + (y >> 16);
            __builtin_memcpy(&w, &y, sizeof w);
        } else if constexpr (lane == 2) {
            U32 y;
            __builtin_memcpy(&y, &c, sizeof y);
            y = (y & 0xFFFF) + (y >> 16);
            __builtin_memcpy(&w, &y, sizeof w);
        } else {
            __builtin_memcpy(&w, &c, sizeof w);
        }
        if constexpr (lane <= 4)
            w = (w & 0xFFFFFFFFu) + (w >> 32);
        return (w[0] + w[1]) + (w[2] + w[3]);
    }

    std::vector<Counter> c_;
    std::vector<std::uint64_t> totals_;
    std::int64_t load_ = 0;
};

// Ways for a table of entries: sixteen with 16-bit counters while the
// table stays in the first-level cache; four of 32 bits otherwise.
constexpr int kSmallTableWays = 16;
constexpr std::size_t kSmallTable = 1024;
using SmallTally = Tally<kSmallTableWays, std::uint16_t>;
// From this many samples on, 2-byte samples are counted in a table of
// every code, wider ones in one pass (binCodesInOnePass).
constexpr std::int64_t kDeep = std::int64_t{1} << 20;

// Floating samples into the bins of the histogram, a chunk at a time. A
// value's bin is a monotonic function of the value (every step of
// Binning::binOf is), so each bin holds the values of one interval: a run
// of chunks whose values lie in a few neighbouring bins is counted by
// comparisons with the lowest value of each bin, found once per bin. The
// order is that of the values times the sign of the bin width, in which
// the bins rise. Chunks of wider spread, or with a NaN, go to `other`.
template <class T>
class FloatRuns {
public:
    static constexpr std::int64_t kChunk = 64;

    FloatRuns(const Binning& bins, std::vector<double>& counts)
        : bins_(bins),
          counts_(counts),
          flip_(bins.width < 0.0),
          top_(static_cast<std::int64_t>(bins.last) + 1),
          lowest_(static_cast<std::size_t>(top_ + 1)),
          known_(static_cast<std::size_t>(top_ + 1), 0)
    {}

    // Whether the bins rise with the values as this class needs: the
    // values the bins are computed from must be finite.
    static bool applies(const Binning& bins) noexcept { return std::isfinite(bins.half) && std::isfinite(bins.base); }

    // Counts q[0..m); the tail of fewer than kChunk samples, and the chunks
    // this does not count, go to other(first, count).
    template <class Other>
    void count(const T* q, std::int64_t m, Other other) noexcept
    {
        using V = kernels::vec::V32<T>;
        constexpr int kLanes = 32 / static_cast<int>(sizeof(T));
        constexpr int kVecs = static_cast<int>(kChunk) / kLanes;
        std::int64_t b = 0;
        for (; b + kChunk <= m; b += kChunk) {
            const T* c = q + b;
            V x[kVecs];
            for (int k = 0; k < kVecs; ++k) {
                x[k] = kernels::vec::load<V>(c + k * kLanes);
                if (flip_)
                    x[k] = -x[k];
            }
            auto fits = [&] {
                Mask out{};
                for (int k = 0; k < kVecs; ++k)
                    out |= (x[k] >= below_) | ~(x[k] >= floor_);
                return !kernels::vec::anyLane(out);
            };
            if (width_ < 0 || !fits()) {
                if (!startRun(x)) {
                    other(c, kChunk);
                    continue;
                }
            }
#pragma GCC unroll 1
            for (int j = 0; j < width_; ++j) {
                Mask g = atLeast_[j];
                const T t = edge_[j];
                for (int k = 0; k < kVecs; ++k)
                    g -= x[k] >= t;
                atLeast_[j] = g;
            }
            if (++chunks_ == kFlushChunks)
                flush();
        }
        if (b < m)
            other(q + b, m - b);
    }

    // Adds the counts of the open run.
    void flush() noexcept
    {
        // above: the samples of the run at or past the next bin's lowest value.
        std::int64_t above = chunks_ * kChunk;
        for (int j = 0; j <= width_; ++j) {
            const std::int64_t next = j < width_ ? laneTotal(atLeast_[j]) : 0;
            counts_[static_cast<std::size_t>(base_ + j)] += static_cast<double>(above - next);
            above = next;
            if (j < width_)
                atLeast_[j] = Mask{};
        }
        chunks_ = 0;
    }

private:
    static constexpr int kWindow = 8;  // the most bins of a run, less one
    static constexpr std::int64_t kFlushChunks = std::int64_t{1} << 20;
    using Mask = kernels::vec::V32<std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>>;
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    static constexpr Bits kSign = Bits{1} << (8 * sizeof(T) - 1);

    template <class M>
    static std::int64_t laneTotal(M m) noexcept
    {
        std::int64_t t = 0;
        for (std::size_t i = 0; i < sizeof(M) / sizeof(m[0]); ++i)
            t += m[i];
        return t;
    }

    // The bin of a value in the rising order.
    std::int64_t binOf(T y) const noexcept { return bins_.binOf(static_cast<double>(flip_ ? -y : y)); }

    // Values as unsigned keys in their order (zeros of both signs next to
    // each other), and back.
    static Bits keyOf(T y) noexcept
    {
        const Bits b = __builtin_bit_cast(Bits, y);
        return (b & kSign) ? ~b : (b | kSign);
    }
    static T valueOf(Bits k) noexcept { return __builtin_bit_cast(T, (k & kSign) ? (k & ~kSign) : ~k); }

    // The lowest value (in the rising order) whose bin is k or later; NaN
    // when no value's bin is (past the last bin).
    T lowest(std::int64_t k)
    {
        const auto at = static_cast<std::size_t>(k);
        return known_[at] ? lowest_[at] : findLowest(k);
    }

    // lowest(k) found, and kept (out of line: once per bin).
    __attribute__((noinline)) T findLowest(std::int64_t k)
    {
        const auto at = static_cast<std::size_t>(k);
        constexpr T inf = std::numeric_limits<T>::infinity();
        T r;
        if (binOf(-inf) >= k) {
            r = -inf;
        } else if (binOf(inf) < k) {
            r = std::numeric_limits<T>::quiet_NaN();
        } else {
            // Near where the bin starts by the formula, widened until it
            // brackets the start, then halved: bin(a) < k <= bin(b).
            const Bits lo = keyOf(-inf), hi = keyOf(inf);
            const double guess =
                (static_cast<double>(k) * bins_.width + bins_.base - bins_.half) * (flip_ ? -1.0 : 1.0);
            const double lim = static_cast<double>(std::numeric_limits<T>::max());
            Bits a = keyOf(static_cast<T>(std::clamp(guess, -lim, lim))), b = a;
            Bits step = 1;
            while (binOf(valueOf(b)) < k) {
                a = b;
                b = hi - b <= step ? hi : b + step;
                step *= 2;
            }
            while (binOf(valueOf(a)) >= k) {
                b = a;
                a = a - lo <= step ? lo : a - step;
                step *= 2;
            }
            while (b - a > 1) {
                const Bits mid = a + (b - a) / 2;
                (binOf(valueOf(mid)) >= k ? b : a) = mid;
            }
            r = valueOf(b);
        }
        lowest_[at] = r;
        known_[at] = 1;
        return r;
    }

    // Starts a run at the bins of a chunk (the last run's too where both
    // fit); false when the chunk has a NaN or spreads over too many bins.
    template <class V, int N>
    bool startRun(const V (&x)[N])
    {
        V lo = x[0], hi = x[0];
        Mask nan{};
        for (int k = 0; k < N; ++k) {
            nan |= x[k] != x[k];
            lo = x[k] < lo ? x[k] : lo;
            hi = x[k] > hi ? x[k] : hi;
        }
        if (kernels::vec::anyLane(nan))
            return false;
        T mn, mx;
        kernels::vec::lanesRange<T, 32>(lo, hi, mn, mx);
        // A steep chunk (an edge of the signal) spans too many bins by its
        // spread alone, without the division for its bins.
        if (!(static_cast<double>(mx) - static_cast<double>(mn) <= (kWindow + 2) * std::fabs(bins_.width)))
            return false;
        std::int64_t first = binOf(mn), last = binOf(mx);
        if (last - first > kWindow)
            return false;
        if (width_ >= 0 && std::max(last, base_ + width_) - std::min(first, base_) <= kWindow) {
            first = std::min(first, base_);
            last = std::max(last, base_ + width_);
        }
        flush();
        base_ = first;
        width_ = static_cast<int>(last - first);
        floor_ = lowest(first);
        for (int j = 0; j < width_; ++j)
            edge_[j] = lowest(first + j + 1);
        below_ = lowest(last + 1);
        // A run that ends at the last bin takes every value past it: NaN
        // compares false.
        return true;
    }

    const Binning& bins_;
    std::vector<double>& counts_;
    bool flip_;
    std::int64_t top_;  // bins
    std::vector<T> lowest_;
    std::vector<unsigned char> known_;
    std::int64_t base_ = 0;
    int width_ = -1;  // the run's bins are base_ .. base_ + width_
    std::int64_t chunks_ = 0;
    T floor_{}, below_{};
    T edge_[kWindow]{};
    Mask atLeast_[kWindow]{};
};

// What one pass over the samples adds up besides the histogram: the
// statistics, when the caller wants them (null otherwise).
struct StatsOut {
    RangeStats* stats = nullptr;
    bool done = false;
};

// The raw value of every sample computed a block at a time, then binned;
// floating samples also give their statistics.
template <class T>
void binSamples(const T* p, std::int64_t n, const kernels::CodeMap& map, const Binning& bins,
                std::vector<double>& counts, StatsOut& so)
{
    constexpr std::int64_t kBlock = kn::kSumBlock;
    std::int32_t idx[kBlock];
    const bool many = n > 4 * static_cast<std::int64_t>(counts.size());
    Tally<4, std::uint16_t> tally(many ? counts.size() : 0);
    const double mid = map.mid, span = map.span, inv = map.inv;
    constexpr bool floating = !kn::isCodeType<T>;
    const bool stats = floating && so.stats;
    T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
    if constexpr (floating) {
        lo = std::numeric_limits<T>::infinity();
        hi = -std::numeric_limits<T>::infinity();
    }
    kn::Cascade cs, cq;
    // Floats count by runs where they can (not doubles, which gain less,
    // to keep the compile short).
    constexpr bool byRuns = floating && sizeof(T) == 4;
    std::optional<FloatRuns<T>> runs;
    if constexpr (byRuns) {
        if (many && FloatRuns<T>::applies(bins))
            runs.emplace(bins, counts);
    }
    auto identity = [](std::int32_t i) { return static_cast<std::size_t>(i); };
    for (std::int64_t b = 0; b < n; b += kBlock) {
        const std::int64_t m = std::min(kBlock, n - b);
        const T* q = p + b;
        if constexpr (floating) {
            if (stats)
                addFloatBlock(q, m, lo, hi, cs, cq);
            if constexpr (byRuns) {
                if (runs) {
                    runs->count(q, m, [&](const T* c, std::int64_t k) {
                        bins.binsOf(
                            k, [c](std::int64_t i) { return static_cast<double>(c[i]); },
                            [c](std::int64_t i) { return kn::vec::codes4(c + i); }, idx);
                        tally.count(idx, k, identity);
                    });
                    continue;
                }
            }
            bins.binsOf(
                m, [q](std::int64_t k) { return static_cast<double>(q[k]); },
                [q](std::int64_t k) { return kn::vec::codes4(q + k); }, idx);
        } else {
            // The raw value as the value readers compute it.
            bins.binsOf(
                m, [=](std::int64_t k) { return mid + span * kn::codeValue(q[k]) * inv; },
                [=](std::int64_t k) { return mid + span * kn::vec::codes4(q + k) * inv; }, idx);
        }
        if (many)
            tally.countChunks(idx, m, identity);
        else
            for (std::int64_t k = 0; k < m; ++k)
                counts[static_cast<std::size_t>(idx[k])] += 1.0;
    }
    if constexpr (byRuns) {
        if (runs)
            runs->flush();
    }
    if (many) {
        tally.finish();
        for (std::size_t i = 0; i < counts.size(); ++i)
            counts[i] += static_cast<double>(tally.total(i));
    }
    if constexpr (floating) {
        if (stats) {
            finishFloatStats(p, n, lo, hi, cs.total(), cq.total(), map.negate, *so.stats);
            so.done = true;
        }
    }
}

// Each code's count goes to the code's bin (the bin is a function of the
// code); with `so` the statistics come from the counts too, exactly as the
// statistics pass gives them.
template <class Tally>
void binCodeCounts(Tally& tally, std::int32_t lo, const kernels::CodeMap& map, const Binning& bins,
                   std::vector<double>& counts, std::int64_t n, StatsOut& so)
{
    tally.finish();
    kn::CodeSums cs;
    bool any = false;
    using Wide = unsigned __int128;
    Wide sumSq = 0;
    for (std::size_t i = 0; i < tally.size(); ++i) {
        const std::uint64_t c = tally.total(i);
        if (c == 0)
            continue;
        const std::int32_t code = lo + static_cast<std::int32_t>(i);
        const double raw = map.raw(static_cast<double>(code));
        counts[static_cast<std::size_t>(bins.binOf(raw))] += static_cast<double>(c);
        if (!any)
            cs.range.lo = code;
        cs.range.hi = code;
        any = true;
        cs.sum += static_cast<std::int64_t>(c) * code;
        sumSq += Wide(c) * static_cast<std::uint64_t>(std::int64_t{code} * code);
    }
    if (!so.stats || !any)
        return;
    cs.sumSq = static_cast<std::uint64_t>(sumSq);
    so.done = codeStatsFrom(cs, n, map, *so.stats);
}

// binCodeCounts' view of counts kept in a plain table.
struct Totals {
    std::vector<std::uint64_t> t;
    void finish() noexcept {}
    std::size_t size() const noexcept { return t.size(); }
    std::uint64_t total(std::size_t i) const noexcept { return t[i]; }
};

// Wider integer samples in a deep stretch: the range of their codes and
// their counts in one pass, a piece at a time (its range first, then its
// counts while it is in the cache), in a table that grows with the range
// seen so far; with `so` the statistics come from the counts. False (and
// nothing counted) when the range grows wider than a table pays for.
template <class T>
bool binCodesInOnePass(const T* p, std::int64_t n, const kernels::CodeMap& map, const Binning& bins,
                       std::vector<double>& counts, StatsOut& so)
{
    constexpr std::int64_t kPiece = std::int64_t{1} << 14;
    const std::int64_t kTypeLo = kn::codeOf(std::numeric_limits<T>::min());
    const std::int64_t kTypeHi = kn::codeOf(std::numeric_limits<T>::max());
    const std::int64_t limit = std::min<std::int64_t>(std::int64_t{1} << 20, n);
    Totals grand;  // the counts of codes lo .. hi
    std::int64_t lo = 0, hi = -1;
    std::optional<SmallTally> small;
    std::optional<Tally<4>> big;
    auto flush = [&] {
        auto add = [&](auto& tally) {
            tally.finish();
            for (std::size_t i = 0; i < tally.size(); ++i)
                grand.t[i] += tally.total(i);
        };
        if (small)
            add(*small);
        if (big)
            add(*big);
        small.reset();
        big.reset();
    };
    for (std::int64_t b = 0; b < n; b += kPiece) {
        const std::int64_t m = std::min(kPiece, n - b);
        const T* q = p + b;
        T pl, ph;
        kn::codeRangeOf(q, m, pl, ph);
        const std::int64_t cl = kn::codeOf(pl), ch = kn::codeOf(ph);
        const bool first = grand.t.empty();
        if (first || cl < lo || ch > hi) {
            const std::int64_t needLo = first ? cl : std::min(lo, cl);
            const std::int64_t needHi = first ? ch : std::max(hi, ch);
            if (needHi - needLo + 1 > limit)
                return false;
            // Room to grow into on the side that grew.
            const std::int64_t room = std::max<std::int64_t>((needHi - needLo + 1) / 4, 16);
            std::int64_t nl = first || cl < lo ? std::max(needLo - room, kTypeLo) : needLo;
            std::int64_t nh = first || ch > hi ? std::min(needHi + room, kTypeHi) : needHi;
            if (nh - nl + 1 > limit) {
                nl = needLo;
                nh = needHi;
            }
            flush();
            std::vector<std::uint64_t> t(static_cast<std::size_t>(nh - nl + 1), 0);
            if (!first)
                std::copy(grand.t.begin(), grand.t.end(), t.begin() + (lo - nl));
            grand.t.swap(t);
            lo = nl;
            hi = nh;
            if (grand.t.size() <= kSmallTable)
                small.emplace(grand.t.size());
            else
                big.emplace(grand.t.size());
        }
        const auto lo32 = static_cast<std::int32_t>(lo);
        auto index = [lo32](T x) { return static_cast<std::size_t>(kn::codeOf(x) - lo32); };
        // The next piece comes from memory while this one is counted.
        const T* next = b + kPiece < n ? q + kPiece : nullptr;
        if (small)
            small->countChunks(q, m, index, next);
        else
            big->countChunks(q, m, index, next);
    }
    flush();
    binCodeCounts(grand, static_cast<std::int32_t>(lo), map, bins, counts, n, so);
    return true;
}

// Integer samples: a count per code (for 1-byte samples a table of every
// code, so one pass does; for wider samples after a pass for the range of
// their codes, when it spans no more codes than the stretch has samples),
// then binned by code.
template <class T>
void binCodes(const T* p, std::int64_t n, const kernels::CodeMap& map, const Binning& bins, std::vector<double>& counts,
              StatsOut& so)
{
    if constexpr (sizeof(T) == 1) {
        constexpr std::int32_t lo = -128;
        SmallTally tally(256);
        tally.countChunks(p, n, [](T x) { return static_cast<std::size_t>(kernels::codeOf(x) - lo); });
        binCodeCounts(tally, lo, map, bins, counts, n, so);
        return;
    }
    if constexpr (sizeof(T) == 2) {
        // A deep stretch of 2-byte samples: a table of every code, so that
        // one pass does (the statistics come from the counts).
        if (n >= kDeep) {
            constexpr std::int32_t lo = std::numeric_limits<T>::min();
            Tally<4> tally(std::size_t{1} << 16);
            tally.countChunks(p, n, [](T x) { return static_cast<std::size_t>(kernels::codeOf(x) - lo); });
            binCodeCounts(tally, lo, map, bins, counts, n, so);
            return;
        }
    }
    if (n >= kDeep && binCodesInOnePass(p, n, map, bins, counts, so))
        return;
    // The code range first (and with it the statistics).
    const kn::CodeSums cs = so.stats ? kn::codeSums(p, n) : kn::CodeSums{kn::codeRange(p, n), 0, 0};
    if (so.stats)
        so.done = codeStatsFrom(cs, n, map, *so.stats);
    const kn::CodeRange r = cs.range;
    const auto width = static_cast<std::uint64_t>(static_cast<std::int64_t>(r.hi) - r.lo) + 1;
    // A code table pays when it is no larger than the stretch.
    if (width > (std::uint64_t{1} << 20) || static_cast<std::int64_t>(width) > n) {
        StatsOut none;
        binSamples(p, n, map, bins, counts, none);
        return;
    }
    const std::int32_t lo = r.lo;
    auto index = [lo](T x) { return static_cast<std::size_t>(kernels::codeOf(x) - lo); };
    StatsOut none;
    if (width <= kSmallTable) {
        SmallTally tally(width);
        tally.countChunks(p, n, index);
        binCodeCounts(tally, lo, map, bins, counts, n, none);
    } else {
        Tally<4> tally(width);
        tally.count(p, n, index);
        binCodeCounts(tally, lo, map, bins, counts, n, none);
    }
}

}  // namespace

void buildHistogram(const SampleView& view, double start, double finish, std::vector<double>& counts, bool* refused)
{
    buildHistogram(view, start, finish, counts, refused, nullptr);
}

bool buildHistogram(const SampleView& view, double start, double finish, std::vector<double>& counts, bool* refused,
                    RangeStats* stats)
{
    counts.clear();
    if (refused)
        *refused = false;
    // The histogram uses the resolution as the buffer reports it: truncated.
    const double res = std::trunc(std::fabs(view.resolution));
    if (!(res >= 1.0))
        return false;
    if (res * 2.0 > static_cast<double>(kMaxHistogramBins)) {
        if (refused)
            *refused = true;
        return false;
    }
    const auto n = static_cast<std::int64_t>(res) * 2;
    counts.assign(static_cast<std::size_t>(n), 0.0);
    if (!view.hasSamples())
        return false;
    const double width = (view.max - view.min) * view.scale / static_cast<double>(n);
    const double base = view.scale * view.min;
    const std::int64_t l = view.indexOf(start);
    const std::int64_t m = view.indexOf(finish);
    if (!(width != 0.0) || !std::isfinite(width) || m <= l)
        return false;
    // Values beyond the scale go into the end bins, as the buffer's own
    // value histogram does: a sample at full scale (a clipped signal) lies
    // half a bin past the last bin and must still count there.
    const Binning bins(width / 2.0, base, width, n);
    counts.push_back(0.0);  // the NaN bin
    const kernels::CodeMap map = kernels::codeMapOf(view);
    StatsOut so;
    if (stats) {
        *stats = RangeStats{};
        so.stats = stats;
    }
    simd::run([&] {
        return kernels::withTypedSamples(view, [&](const auto* p) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
            if constexpr (kernels::isCodeType<T>)
                binCodes(p + l, m - l, map, bins, counts, so);
            else
                binSamples(p + l, m - l, map, bins, counts, so);
            return 0;
        });
    });
    counts.pop_back();
    if (so.done)
        finishStats(*stats, m - l);
    return so.done;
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

FlatResult computeFlatLevels(const SampleView& view, double start, double finish, FlatLevels& out, RangeStats* stats,
                             bool* statsDone)
{
    std::vector<double> counts;
    bool refused = false;
    const bool done = buildHistogram(view, start, finish, counts, &refused, stats);
    if (statsDone)
        *statsDone = done;
    if (refused)
        return FlatResult::Refused;
    return flatLevelsFromHistogram(counts, view.scale * view.min, view.scale * view.max, view.polarity, out);
}

}  // namespace bufcore::measure
