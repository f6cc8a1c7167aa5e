// Typed loops over the samples of one record, shared by the statistics, the
// flat levels and the crossing engine. Each loop runs on the samples in
// their own type, so that the compiler vectorises it; the results are those
// of the plain per-sample reading in doubles (withValueReader), bit for bit:
// the value of an integer code is a monotonic function of the code, so the
// extremes of the values are the values of the extreme codes, and a sum of
// values that never rounds is the sum of the codes, scaled.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "components/buffers/range_samples.h"

namespace bufcore::measure::kernels {

// Calls f with the record's samples as a typed pointer (const std::uint8_t*,
// const std::int16_t*, const std::int32_t*, const float* or const double*),
// with the same type rules as withRawReader.
template <class F>
decltype(auto) withTypedSamples(const SampleView& v, F&& f)
{
    switch (v.type) {
        case kTypeInt8:
            return f(static_cast<const std::uint8_t*>(v.data));
        case kTypeInt12:
        case kTypeInt16:
            return f(static_cast<const std::int16_t*>(v.data));
        case kTypeFloat:
            return f(static_cast<const float*>(v.data));
        case kTypeDouble:
            return f(static_cast<const double*>(v.data));
        case kTypeInt32:
        default:
            return f(static_cast<const std::int32_t*>(v.data));
    }
}

template <class T>
inline constexpr bool isCodeType = std::is_integral_v<T>;

// The signed code of an integer sample (1-byte samples are stored offset by 128).
template <class T>
inline std::int32_t codeOf(T x) noexcept
{
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return static_cast<std::int32_t>(x) - 128;
    else
        return static_cast<std::int32_t>(x);
}

// The value of an integer code, as the raw and value readers compute it.
struct CodeMap {
    double mid = 0.0;
    double span = 0.0;
    double inv = 1.0;
    bool negate = false;

    double raw(double code) const noexcept { return mid + span * code * inv; }
    double value(double code) const noexcept
    {
        const double r = raw(code);
        return negate ? -r : r;
    }
    // True when every code gives a finite value and equal values have equal
    // bits (no code gives -0 while another gives +0): the extremes of the
    // values of codes lo..hi are then the values of lo and hi.
    bool monotonicOver(double lo, double hi) const noexcept
    {
        if (!std::isfinite(raw(lo)) || !std::isfinite(raw(hi)))
            return false;
        // mid + y is -0 only for mid = -0 and y = -0.
        return !(mid == 0.0 && std::signbit(mid));
    }
};

inline CodeMap codeMapOf(const SampleView& v) noexcept
{
    return CodeMap{v.mid(), v.span(), v.inverseFullScale(), v.polarity == 0};
}

// Extremes of the codes of samples p[0..n), n > 0.
struct CodeRange {
    std::int32_t lo = 0;
    std::int32_t hi = 0;
};

template <class T>
CodeRange codeRange(const T* p, std::int64_t n) noexcept
{
    T lo = p[0], hi = p[0];
    for (std::int64_t i = 0; i < n; ++i) {
        const T x = p[i];
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    return CodeRange{codeOf(lo), codeOf(hi)};
}

// Extremes, sum and sum of squares of the codes of p[0..n), n > 0. The sum
// of squares wraps modulo 2^64; it is exact while n * max|code|^2 < 2^63.
struct CodeSums {
    CodeRange range;
    std::int64_t sum = 0;
    std::uint64_t sumSq = 0;
};

template <class T>
CodeSums codeSums(const T* p, std::int64_t n) noexcept
{
    // Block sums in the narrowest type that holds them, so the loop
    // vectorises.
    constexpr bool wide = sizeof(T) >= 4;
    using Sum = std::conditional_t<wide, std::int64_t, std::int32_t>;
    using Sq = std::conditional_t<sizeof(T) == 1, std::uint32_t, std::uint64_t>;
    constexpr std::int64_t kBlock = 4096;
    CodeSums out;
    T lo = p[0], hi = p[0];
    for (std::int64_t b = 0; b < n; b += kBlock) {
        const std::int64_t m = n - b < kBlock ? n - b : kBlock;
        Sum s = 0;
        Sq q = 0;
        for (std::int64_t k = 0; k < m; ++k) {
            const T x = p[b + k];
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
            const Sum c = static_cast<Sum>(codeOf(x));
            s += c;
            q += static_cast<Sq>(c * c);
        }
        out.sum += s;
        out.sumSq += q;
    }
    out.range = CodeRange{codeOf(lo), codeOf(hi)};
    return out;
}

// The value extremes of codes lo..hi under a monotonic map.
inline void valueExtremes(const CodeMap& map, const CodeRange& r, double& mn, double& mx) noexcept
{
    const double a = map.value(r.lo);
    const double b = map.value(r.hi);
    mn = a < b ? a : b;
    mx = a < b ? b : a;
}

// Extremes of floating samples p[0..n) as the per-sample scans see them:
// NaN samples are skipped; lo is +inf and hi -inf when no sample is left.
// Equal values may differ in sign of zero; see lastZero.
template <class T>
void floatRange(const T* p, std::int64_t n, T& lo, T& hi) noexcept
{
    constexpr int kLanes = 16;
    T l[kLanes], h[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        l[k] = std::numeric_limits<T>::infinity();
        h[k] = -std::numeric_limits<T>::infinity();
    }
    std::int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (int k = 0; k < kLanes; ++k) {
            const T x = p[i + k];
            l[k] = x <= l[k] ? x : l[k];
            h[k] = x >= h[k] ? x : h[k];
        }
    }
    for (; i < n; ++i) {
        const T x = p[i];
        l[0] = x <= l[0] ? x : l[0];
        h[0] = x >= h[0] ? x : h[0];
    }
    lo = l[0];
    hi = h[0];
    for (int k = 1; k < kLanes; ++k) {
        lo = l[k] <= lo ? l[k] : lo;
        hi = h[k] >= hi ? h[k] : hi;
    }
}

// The last sample of p[0..n) equal to zero (either sign), as a double; the
// caller knows there is one.
template <class T>
double lastZero(const T* p, std::int64_t n) noexcept
{
    for (std::int64_t i = n; i-- > 0;)
        if (p[i] == T(0))
            return static_cast<double>(p[i]);
    return 0.0;
}

// Extremes of consecutive blocks of `block` samples of p[0..n) (the last
// block may be shorter), in the sample type: NaN skipped, +inf and -inf for
// a block without a number.
template <class T>
void blockRanges(const T* p, std::int64_t n, std::int64_t block, T* lo, T* hi) noexcept
{
    for (std::int64_t b = 0, j = 0; b < n; b += block, ++j) {
        const std::int64_t m = n - b < block ? n - b : block;
        if constexpr (isCodeType<T>) {
            T l = p[b], h = p[b];
            for (std::int64_t k = 0; k < m; ++k) {
                const T x = p[b + k];
                l = x < l ? x : l;
                h = x > h ? x : h;
            }
            lo[j] = l;
            hi[j] = h;
        } else {
            floatRange(p + b, m, lo[j], hi[j]);
        }
    }
}

// The first k in [0, n) with p[k] == x (either zero for a zero); n when none.
template <class T>
std::int64_t firstEqual(const T* p, std::int64_t n, T x) noexcept
{
    constexpr std::int64_t kBlock = 64;
    std::int64_t b = 0;
    for (; b + kBlock <= n; b += kBlock) {
        int any = 0;
        for (std::int64_t k = 0; k < kBlock; ++k)
            any |= p[b + k] == x;
        if (any)
            break;
    }
    for (std::int64_t k = b; k < n; ++k)
        if (p[k] == x)
            return k;
    return n;
}

// The scan loops above, compiled for the instruction-set level in use.
template <class T>
struct ScanKernels {
    void (*ranges)(const T* p, std::int64_t n, std::int64_t block, T* lo, T* hi) noexcept;
    std::int64_t (*firstEqual)(const T* p, std::int64_t n, T x) noexcept;
};
template <class T>
ScanKernels<T> scanKernels() noexcept;

// A value map under which every value is an integer multiple k of one power
// of two q, k = a + b * code: then a sum of values that stays below 2^53 q
// never rounds, in any order.
struct ExactScale {
    std::int64_t a = 0;
    std::int64_t b = 0;
    int e = 0;  // q = 2^e

    // The odd integer m and exponent x of a finite nonzero double d = m * 2^x.
    static bool split(double d, std::int64_t& m, int& x) noexcept
    {
        if (!std::isfinite(d) || d == 0.0)
            return false;
        int ex = 0;
        const double f = std::frexp(d, &ex);  // |f| in [0.5, 1)
        m = static_cast<std::int64_t>(std::ldexp(f, 53));
        x = ex - 53;
        while ((m & 1) == 0) {
            m /= 2;
            ++x;
        }
        return true;
    }

    // m * 2^s when it stays below 2^52 in magnitude.
    static bool shifted(std::int64_t m, int s, std::int64_t& out) noexcept
    {
        if (s < 0 || s > 52)
            return false;
        const std::int64_t limit = (std::int64_t{1} << 52) >> s;
        if (m >= limit || m <= -limit)
            return false;
        out = m * (std::int64_t{1} << s);
        return true;
    }

    // False when the map has no such form with small enough integers.
    bool of(const CodeMap& map) noexcept
    {
        std::int64_t ms = 0, mm = 0;
        int xs = 0, xm = 0;
        if (!split(map.span, ms, xs))
            return false;
        int ei = 0;
        const double fi = std::frexp(map.inv, &ei);
        if (fi != 0.5 || map.inv < DBL_MIN)  // a normal power of two
            return false;
        const int xy = xs + (ei - 1);  // y = span * code * inv = ms * code * 2^xy
        if (map.mid == 0.0) {
            if (std::signbit(map.mid))
                return false;
            mm = 0;
            xm = xy;
        } else if (!split(map.mid, mm, xm)) {
            return false;
        }
        e = xy < xm ? xy : xm;
        if (e < -400 || e > 400 || xs < -900 || xs > 900)
            return false;
        return shifted(mm, xm - e, a) && shifted(ms, xy - e, b);
    }
};

}  // namespace bufcore::measure::kernels
