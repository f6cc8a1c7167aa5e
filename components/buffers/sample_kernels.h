// Typed loops over the samples of one record, shared by the statistics, the
// flat levels, the crossing engine and the buffer's own statistics. Each
// loop runs on the samples in their own type, so that the compiler
// vectorises it. Extremes, counts and positions are those of the plain
// per-sample reading in doubles (withValueReader), bit for bit: the value of
// an integer code is a monotonic function of the code, so the extremes of
// the values are the values of the extreme codes. Sums are added in many
// running sums and pairwise (or exactly, from integer sums of the codes):
// they differ from one running sum in sample order only in the last bits,
// and are the more accurate of the two.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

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

// Vectors of the compiler's vector extension: 32 bytes, which the AVX2 build
// keeps in one register and the baseline build in two. Comparisons and ?:
// work lane by lane with the scalar rules (NaN compares false), so a loop
// over them gives what the scalar loop gives, lane by lane.
namespace vec {
template <class T, int Bytes>
struct Of {
    typedef T type __attribute__((vector_size(Bytes)));
};
template <class T>
using V32 = typename Of<T, 32>::type;
using D4 = V32<double>;

template <class V, class T>
inline V load(const T* p) noexcept
{
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// The lowest and highest lane of l and h (vectors of `Bytes` bytes), halving
// the vectors step by step (a lane-by-lane loop costs as much as the scan
// of a short block). Floating lanes hold no NaN here; of equal lanes (zeros
// of both signs) either may come out.
// The lanes of v moved down by Shift lanes (the top lanes keep theirs).
template <int Shift, class V, std::size_t... I>
inline V lanesDown(V v, std::index_sequence<I...>) noexcept
{
    constexpr std::size_t n = sizeof...(I);
    return __builtin_shufflevector(v, v, ((I + Shift < n) ? I + Shift : I)...);
}

template <class T, int Bytes>
inline void lanesRange(typename Of<T, Bytes>::type l, typename Of<T, Bytes>::type h, T& lo, T& hi) noexcept
{
    if constexpr (Bytes == 16 && sizeof(T) < 4 && std::is_integral_v<T>) {
        // Narrow lanes: halved by shuffles within the vector, lane 0 ends
        // with the result.
        using V = typename Of<T, 16>::type;
        constexpr int kLanes = 16 / static_cast<int>(sizeof(T));
        auto step = [&](auto shift) {
            constexpr int s = decltype(shift)::value;
            const V ls = lanesDown<s>(l, std::make_index_sequence<kLanes>{});
            const V hs = lanesDown<s>(h, std::make_index_sequence<kLanes>{});
            l = ls < l ? ls : l;
            h = hs > h ? hs : h;
        };
        step(std::integral_constant<int, kLanes / 2>{});
        step(std::integral_constant<int, kLanes / 4>{});
        step(std::integral_constant<int, kLanes / 8>{});
        if constexpr (kLanes == 16)
            step(std::integral_constant<int, 1>{});
        lo = l[0];
        hi = h[0];
    } else if constexpr (Bytes <= 8) {
        constexpr int kLanes = Bytes / static_cast<int>(sizeof(T));
        T a = l[0], b = h[0];
        for (int k = 1; k < kLanes; ++k) {
            a = l[k] < a ? l[k] : a;
            b = h[k] > b ? h[k] : b;
        }
        lo = a;
        hi = b;
    } else {
        using H = typename Of<T, Bytes / 2>::type;
        H l0, l1, h0, h1;
        __builtin_memcpy(&l0, &l, sizeof l0);
        __builtin_memcpy(&l1, reinterpret_cast<const char*>(&l) + sizeof l0, sizeof l1);
        __builtin_memcpy(&h0, &h, sizeof h0);
        __builtin_memcpy(&h1, reinterpret_cast<const char*>(&h) + sizeof h0, sizeof h1);
        lanesRange<T, Bytes / 2>(l1 < l0 ? l1 : l0, h1 > h0 ? h1 : h0, lo, hi);
    }
}

// Whether any lane of a 32-byte comparison result is set (the lanes or-ed
// within the registers).
template <class M>
inline bool anyLane(M m) noexcept
{
    static_assert(sizeof(M) == 32);
    using U64 = typename Of<std::uint64_t, 32>::type;
    const U64 w = __builtin_bit_cast(U64, m);
    return ((w[0] | w[1]) | (w[2] | w[3])) != 0;
}

// The codes (integer samples) or values (floating samples) of p[0..4) as
// doubles (built from scalars: the compiler turns that into one widening
// conversion, where a vector conversion gave shuffles).
template <class T>
inline D4 codes4(const T* p) noexcept;
}  // namespace vec

// The code (integer samples) or value (floating samples) of one sample.
template <class T>
inline double codeValue(T x) noexcept
{
    if constexpr (std::is_integral_v<T>)
        return static_cast<double>(codeOf(x));
    else
        return static_cast<double>(x);
}

template <class T>
inline vec::D4 vec::codes4(const T* p) noexcept
{
    return D4{codeValue(p[0]), codeValue(p[1]), codeValue(p[2]), codeValue(p[3])};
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
// of squares wraps modulo 2^64; it is exact while n * max|code|^2 < 2^63
// (see exactSquares). Without Squares it stays 0.
struct CodeSums {
    CodeRange range;
    std::int64_t sum = 0;
    std::uint64_t sumSq = 0;
};

template <class T, bool Squares = true>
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
            if constexpr (Squares)
                q += static_cast<Sq>(c * c);
        }
        out.sum += s;
        out.sumSq += q;
    }
    out.range = CodeRange{codeOf(lo), codeOf(hi)};
    return out;
}

// True when the wrapped sum of squares of codeSums is the exact one.
inline bool exactSquares(const CodeSums& cs, std::int64_t n) noexcept
{
    const double a =
        std::fmax(std::fabs(static_cast<double>(cs.range.lo)), std::fabs(static_cast<double>(cs.range.hi)));
    return static_cast<double>(n) * a * a < 0x1p62;
}

// Adds many partial sums pairwise (a binary counter of partial sums), so
// that the rounding error grows with the logarithm of their number.
class Cascade {
public:
    void add(double x) noexcept
    {
        std::uint64_t c = count_++;
        int i = 0;
        for (; c & 1u; c >>= 1, ++i)
            x = level_[i] + x;
        level_[i] = x;
    }
    double total() const noexcept
    {
        double t = 0.0;
        for (int i = 0; i < 64; ++i)
            if ((count_ >> i) & 1u)
                t = level_[i] + t;
        return t;
    }

private:
    double level_[64] = {};
    std::uint64_t count_ = 0;
};

// Sum (and with Squares the sum of squares) of map(c) for the codes (or
// floating values) c of q[0..m), m at most kSumBlock: sixteen running sums
// in vectors, added pairwise at the end. map takes a double or a vec::D4.
inline constexpr std::int64_t kSumBlock = 1024;

template <class T, bool Squares, class Map>
inline void blockSums(const T* q, std::int64_t m, Map map, double& sum, double& sumSq) noexcept
{
    using vec::D4;
    D4 s0{}, s1{}, s2{}, s3{};
    D4 q0{}, q1{}, q2{}, q3{};
    std::int64_t k = 0;
    for (; k + 16 <= m; k += 16) {
        const D4 v0 = map(vec::codes4(q + k));
        const D4 v1 = map(vec::codes4(q + k + 4));
        const D4 v2 = map(vec::codes4(q + k + 8));
        const D4 v3 = map(vec::codes4(q + k + 12));
        s0 += v0;
        s1 += v1;
        s2 += v2;
        s3 += v3;
        if constexpr (Squares) {
            q0 += v0 * v0;
            q1 += v1 * v1;
            q2 += v2 * v2;
            q3 += v3 * v3;
        }
    }
    const D4 s4 = (s0 + s1) + (s2 + s3);
    const D4 q4 = (q0 + q1) + (q2 + q3);
    double a = (s4[0] + s4[1]) + (s4[2] + s4[3]);
    double b = (q4[0] + q4[1]) + (q4[2] + q4[3]);
    double ta = 0.0, tb = 0.0;
    for (; k < m; ++k) {
        const double v = map(codeValue(q[k]));
        ta += v;
        if constexpr (Squares)
            tb += v * v;
    }
    sum = a + ta;
    sumSq = b + tb;
}

// Sum and sum of squares of map(c) over the codes (or values) of p[0..n):
// block sums (blockSums) added pairwise. Much more accurate than one running
// sum, and not bound by the latency of one addition after another.
template <class T, bool Squares, class Map>
void valueSums(const T* p, std::int64_t n, Map map, double& sum, double& sumSq) noexcept
{
    Cascade cs, cq;
    for (std::int64_t b = 0; b < n; b += kSumBlock) {
        const std::int64_t m = n - b < kSumBlock ? n - b : kSumBlock;
        double bs = 0.0, bq = 0.0;
        blockSums<T, Squares>(p + b, m, map, bs, bq);
        cs.add(bs);
        if constexpr (Squares)
            cq.add(bq);
    }
    sum = cs.total();
    sumSq = Squares ? cq.total() : 0.0;
}

// The sum and the sum of squares of the values of n integer samples from the
// exact sums of their codes (codeSums with exactSquares). The codes are
// taken relative to the code whose value lies nearest zero, so that no two
// large terms cancel: the result is as accurate as a sum of the values one
// by one with hardly any rounding. False when a result is not finite (the
// caller then sums the values one by one).
inline bool valueSumsFromCodes(const CodeMap& map, const CodeSums& cs, std::int64_t n, double& sum,
                               double& sumSq) noexcept
{
    using Wide = __int128;
    const double s = map.span * map.inv;
    double z = s != 0.0 ? -map.mid / s : 0.0;
    if (!(z == z))
        z = 0.0;
    const double lo = static_cast<double>(cs.range.lo);
    const double hi = static_cast<double>(cs.range.hi);
    const double zc = std::nearbyint(z) < lo ? lo : std::nearbyint(z) > hi ? hi : std::nearbyint(z);
    const auto k = static_cast<std::int64_t>(zc);
    const Wide sd = Wide(cs.sum) - Wide(n) * k;
    const Wide sd2 = Wide(cs.sumSq) - 2 * Wide(k) * cs.sum + Wide(n) * k * k;
    const double mk = map.raw(static_cast<double>(k));
    const double dn = static_cast<double>(n);
    const double dsd = static_cast<double>(sd);
    const double dsd2 = static_cast<double>(sd2);
    sum = dn * mk + s * dsd;
    sumSq = dn * mk * mk + 2.0 * mk * s * dsd + s * s * dsd2;
    if (map.negate)
        sum = -sum;
    return std::isfinite(sum) && std::isfinite(sumSq);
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
    using V = vec::V32<T>;
    constexpr std::int64_t kW = 32 / sizeof(T);
    constexpr T inf = std::numeric_limits<T>::infinity();
    V l0 = V{} + inf, l1 = l0;
    V h0 = V{} - inf, h1 = h0;
    std::int64_t i = 0;
    for (; i + 2 * kW <= n; i += 2 * kW) {
        const V x0 = vec::load<V>(p + i);
        const V x1 = vec::load<V>(p + i + kW);
        l0 = x0 <= l0 ? x0 : l0;
        h0 = x0 >= h0 ? x0 : h0;
        l1 = x1 <= l1 ? x1 : l1;
        h1 = x1 >= h1 ? x1 : h1;
    }
    l0 = l1 <= l0 ? l1 : l0;
    h0 = h1 >= h0 ? h1 : h0;
    T l, h;
    vec::lanesRange<T, 32>(l0, h0, l, h);
    for (; i < n; ++i) {
        const T x = p[i];
        l = x <= l ? x : l;
        h = x >= h ? x : h;
    }
    lo = l;
    hi = h;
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

// The first sample of p[0..n) equal to zero (either sign), as a double; the
// caller knows there is one.
template <class T>
double firstZero(const T* p, std::int64_t n) noexcept
{
    for (std::int64_t i = 0; i < n; ++i)
        if (p[i] == T(0))
            return static_cast<double>(p[i]);
    return 0.0;
}

// Extremes of floating samples p[0..n), n > 0, as a scan from p[0] that
// takes a later sample only when it lies strictly beyond sees them: a NaN
// first sample stays, later NaNs are skipped, and of equal values (zeros of
// both signs) the first stays.
template <class T>
void floatRangeFirst(const T* p, std::int64_t n, double& lo, double& hi) noexcept
{
    if (p[0] != p[0]) {
        lo = hi = static_cast<double>(p[0]);
        return;
    }
    T l, h;
    floatRange(p, n, l, h);
    lo = l == T(0) ? firstZero(p, n) : static_cast<double>(l);
    hi = h == T(0) ? firstZero(p, n) : static_cast<double>(h);
}

// Extremes of the integer samples p[0..n), n > 0, in the sample type.
template <class T>
inline void codeRangeOf(const T* p, std::int64_t n, T& lo, T& hi) noexcept
{
    using V = vec::V32<T>;
    constexpr std::int64_t kW = 32 / sizeof(T);
    T l = p[0], h = p[0];
    std::int64_t k = 0;
    if (n >= 2 * kW) {
        V l0 = vec::load<V>(p), h0 = l0;
        V l1 = vec::load<V>(p + kW), h1 = l1;
        for (k = 2 * kW; k + 2 * kW <= n; k += 2 * kW) {
            const V x0 = vec::load<V>(p + k);
            const V x1 = vec::load<V>(p + k + kW);
            l0 = x0 < l0 ? x0 : l0;
            h0 = x0 > h0 ? x0 : h0;
            l1 = x1 < l1 ? x1 : l1;
            h1 = x1 > h1 ? x1 : h1;
        }
        l0 = l1 < l0 ? l1 : l0;
        h0 = h1 > h0 ? h1 : h0;
        vec::lanesRange<T, 32>(l0, h0, l, h);
    }
    for (; k < n; ++k) {
        const T x = p[k];
        l = x < l ? x : l;
        h = x > h ? x : h;
    }
    lo = l;
    hi = h;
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
            codeRangeOf(p + b, m, lo[j], hi[j]);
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
    // The vector that holds it, then the sample.
    using V = vec::V32<T>;
    constexpr std::int64_t kW = 32 / sizeof(T);
    for (; b + kW <= n; b += kW) {
        if (vec::anyLane(vec::load<V>(p + b) == x))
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

}  // namespace bufcore::measure::kernels
