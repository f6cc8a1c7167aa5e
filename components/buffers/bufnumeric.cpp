/*
 * Converts between sample indices and times and between integer codes and scaled values, and
 * reduces a stretch of samples to its extremes, sum or mean. The functions share no state; each
 * works from its arguments alone. Conversions to an integer end in one clamp, so NaN or a huge
 * double never reaches a cast. The statistics pass through a single template that limits the
 * stretch to the data, selects a kernel by sample type and leaves the scaling of codes to its
 * callers.
 */
#include "components/buffers/bufnumeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "components/buffers/sample_kernels.h"
#include "components/buffers/simd_dispatch.h"

namespace bufcore::numeric {

std::int64_t clampToInt64(double v, std::int64_t lo, std::int64_t hi)
{
    if (std::isnan(v) || v <= double(lo))
        return lo;
    // double(hi) may round up past hi (for the int64 maximum): compare >=.
    if (v >= double(hi))
        return hi;
    return static_cast<std::int64_t>(v);
}

double indexToTime(double i, std::int64_t size, double start, double finish)
{
    if (size == 0)
        return 0.0;
    // The last index falls exactly on finish: 5 samples over 0 to 8 lie 2 apart, and index 4 gives
    // 8. A single sample has no spacing, and size - 1 would divide by zero.
    double t = size == 1 ? start : start + (finish - start) * i / double(size - 1);
    // finish may lie before start, while std::clamp requires its lower bound not to exceed the
    // upper.
    double lo = std::min(start, finish), hi = std::max(start, finish);
    if (std::isnan(t))
        return start;
    return std::clamp(t, lo, hi);
}

std::int64_t timeToIndex(double t, std::int64_t size, double start, double finish)
{
    if (finish == start || size <= 0)
        return 0;
    // Adding 0.5 before the truncating clamp rounds to the nearest index. With 100 samples over 0
    // to 10, t = 5 gives 50.5 and so 50; t = 10 gives 100.5, which is held at 99. The scale here
    // is size, where indexToTime divides by size - 1.
    double x = (t - start) * double(size) / (finish - start) + 0.5;
    return clampToInt64(x, 0, size - 1);
}

double codeToValue(double r, const CodeScale& s)
{
    // Code 0 is the middle of the range, and with min below max a rising code lowers the value.
    // For min -120, max 0 and 16 bits, code 32768 gives -120 and code -32768 gives 0.
    return (s.min + s.max) / 2.0 + (s.min - s.max) * r / std::ldexp(1.0, s.bits);
}

std::int64_t valueToCode(double v, const CodeScale& s)
{
    double span = s.min - s.max;
    if (span == 0.0)
        return 0;
    // Solves codeToValue for r, dropping any fraction: with min -1, max 1 and 12 bits, 0.5 gives
    // -1024.
    double x = (v - (s.min + s.max) / 2.0) * std::ldexp(1.0, s.bits) / span;
    return clampToInt64(x, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

double codeToValueResample(double r, const CodeScale& s)
{
    double n = std::ldexp(1.0, s.bits);
    if (n == 0.0)
        return 0.0;
    // Same direction and midpoint as codeToValue, but the range is divided into 2^bits - 1 steps,
    // 255 instead of 256 for 8 bits.
    return (s.min - s.max) * r / (n - 1.0) + (s.min + s.max) / 2.0;
}

std::int64_t reexpressCode(std::int64_t code, const CodeScale& from, const CodeScale& to)
{
    // Equal scales return the code untouched, since the trip through double and the truncation
    // could change it. Otherwise, at 12 bits, code 1000 on -1 to 1 becomes 500 on -2 to 2.
    if (from.bits == to.bits && from.min == to.min && from.max == to.max)
        return code;
    return valueToCode(codeToValue(double(code), from), to);
}

double interpolate(double x0, double y0, double x1, double y1, double y)
{
    // Finds the x where the line through both points reaches y; a level line has no single answer,
    // so the midpoint is taken. Nothing limits y to y0..y1, so values outside extrapolate.
    if (y1 == y0)
        return (x0 + x1) / 2.0;
    return x0 + (y - y0) / (y1 - y0) * (x1 - x0);
}

namespace {

namespace kn = bufcore::measure::kernels;

// Codes of integer samples (1-byte samples as byte - 128): extremes, and the
// exact sum unless only the extremes are wanted.
template <class T, bool Sum>
void sumInts(const void* data, std::int64_t i0, std::int64_t i1, StretchSums& s)
{
    const T* p = static_cast<const T*>(data) + i0;
    // i1 is inclusive here and in sumFloats; stretch has already brought both ends inside the
    // data.
    const std::int64_t n = i1 - i0 + 1;
    if constexpr (Sum) {
        const kn::CodeSums cs = kn::codeSums<T, false>(p, n);
        s.imin = cs.range.lo;
        s.imax = cs.range.hi;
        s.isum = cs.sum;
    } else {
        const kn::CodeRange r = kn::codeRange(p, n);
        s.imin = r.lo;
        s.imax = r.hi;
    }
}

// Floating samples: extremes as a scan from the first sample sees them, and
// the sum in blocks added pairwise unless only the extremes are wanted.
template <class T, bool Sum>
void sumFloats(const void* data, std::int64_t i0, std::int64_t i1, StretchSums& s)
{
    const T* p = static_cast<const T*>(data) + i0;
    const std::int64_t n = i1 - i0 + 1;
    kn::floatRangeFirst(p, n, s.fmin, s.fmax);
    if constexpr (Sum) {
        double unused = 0.0;
        kn::valueSums<T, false>(p, n, [](auto c) { return c; }, s.fsum, unused);
    }
}

template <bool Sum>
StretchSums stretch(const SampleSpan& span, std::int64_t i0, std::int64_t i1)
{
    StretchSums s;
    // Set before the early returns, so that even an empty result tells which kind of samples the
    // span holds.
    s.floating = span.type == dtFloat || span.type == dtDouble;
    if (!span.data || span.count <= 0)
        return s;
    // With 100 samples, -5 to 200 becomes 0 to 99, while 120 to 130 becomes 120 to 99 and is
    // rejected below as empty.
    i0 = std::max<std::int64_t>(i0, 0);
    i1 = std::min<std::int64_t>(i1, span.count - 1);
    // A type without a sample size must stop here, because the default case of the switch reads
    // the data as doubles.
    if (i1 < i0 || sampleBytes(span.type) == 0)
        return s;
    bufcore::simd::run([&] {
        switch (span.type) {
            case dtInt8:
                sumInts<std::uint8_t, Sum>(span.data, i0, i1, s);
                break;
            case dtInt12:
            case dtInt16:
                sumInts<std::int16_t, Sum>(span.data, i0, i1, s);
                break;
            case dtInt32:
                sumInts<std::int32_t, Sum>(span.data, i0, i1, s);
                break;
            case dtFloat:
                sumFloats<float, Sum>(span.data, i0, i1, s);
                break;
            default:
                sumFloats<double, Sum>(span.data, i0, i1, s);
                break;
        }
    });
    // Counts the limited stretch, not the requested one, so that means divide by the samples
    // actually summed.
    s.count = i1 - i0 + 1;
    return s;
}

}  // namespace

StretchSums sumStretch(const SampleSpan& span, std::int64_t i0, std::int64_t i1)
{
    return stretch<true>(span, i0, i1);
}

StretchSums rangeStretch(const SampleSpan& span, std::int64_t i0, std::int64_t i1)
{
    return stretch<false>(span, i0, i1);
}

double statistic(const SampleSpan& span, std::int64_t i0, std::int64_t i1, std::int32_t mode, const CodeScale& scale)
{
    StretchSums s = sumStretch(span, i0, i1);
    // Covers an empty or wholly outside stretch, and keeps the means below from dividing by zero.
    if (s.count == 0)
        return 0.0;
    if (s.floating) {
        switch (mode) {
            case StatMin:
                return s.fmin;
            case StatMax:
                return s.fmax;
            case StatMean:
                return s.fsum / double(s.count);
            default:
                return 0.0;  // the raw mean is a statistic of integer codes only
        }
    }
    switch (mode) {
        case StatMin:
            return codeToValue(double(s.imin), scale);
        case StatMax:
            return codeToValue(double(s.imax), scale);
        case StatMean:
            // The mean is taken in whole codes before scaling, so its fraction is lost: a sum of 7
            // over 4 samples gives code 1.
            return codeToValue(double(s.isum / s.count), scale);
        case StatRawMean:
            return double(s.isum / s.count);
        default:
            return 0.0;
    }
}

double sampleRaw(const SampleSpan& span, std::int64_t i)
{
    // The sum over a single sample is the sample itself, unscaled; an index outside the span comes
    // back with no samples and yields 0.
    StretchSums s = sumStretch(span, i, i);
    if (s.count == 0)
        return 0.0;
    return s.floating ? s.fsum : double(s.isum);
}

}  // namespace bufcore::numeric
