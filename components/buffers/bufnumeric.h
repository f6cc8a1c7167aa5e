// Numeric helpers of the signal buffers, shared by measurements and drawing:
// index <-> time, code <-> value, code re-expression, interpolation, and
// statistics over a stretch of samples. Pure functions: no globals, safe on
// any thread. Every double -> integer conversion is clamped first (NaN goes
// to the lower bound), so no input is undefined behaviour.
#pragma once

#include <cstdint>

#include "components/include/bufcore_core.h"

namespace bufcore::numeric {

// Bytes per sample of a buffer Type; 0 for types that keep no sample memory.
constexpr int sampleBytes(std::int32_t type) noexcept
{
    switch (type) {
        case dtInt8:
            return 1;
        case dtInt12:
        case dtInt16:
            return 2;
        case dtInt32:
        case dtFloat:
            return 4;
        case dtDouble:
            return 8;
        default:
            return 0;
    }
}

// Clamped conversions (NaN -> lo).
BUFCORE_API std::int64_t clampToInt64(double v, std::int64_t lo, std::int64_t hi);
inline std::int32_t clampToInt32(double v, std::int32_t lo = INT32_MIN, std::int32_t hi = INT32_MAX)
{
    return static_cast<std::int32_t>(clampToInt64(v, lo, hi));
}

// Index to time: 0 when size is 0; else start + (finish - start) * i /
// (size - 1), clamped to [start, finish] (either order). Size 1 gives start.
BUFCORE_API double indexToTime(double i, std::int64_t size, double start, double finish);
// Time to index: 0 when finish == start; else the integer part of
// (t - start) * size / (finish - start) + 0.5, clamped to [0, size - 1].
BUFCORE_API std::int64_t timeToIndex(double t, std::int64_t size, double start, double finish);

// The value scale of integer sample codes.
struct CodeScale {
    std::int32_t bits = 12;
    double min = 0.0;
    double max = 0.0;
};
// (min + max) / 2 + (min - max) * r / 2^bits.
BUFCORE_API double codeToValue(double r, const CodeScale& s);
// Integer part of (v - (min + max) / 2) * 2^bits / (min - max), clamped to
// the int64 range (NaN and a zero span give 0).
BUFCORE_API std::int64_t valueToCode(double v, const CodeScale& s);
// The resampling rule: 0 when 2^bits is 0, else (min - max) * r / (2^bits - 1)
// + (min + max) / 2.
BUFCORE_API double codeToValueResample(double r, const CodeScale& s);
// A code of scale `from` in scale `to` (unchanged when both are equal).
BUFCORE_API std::int64_t reexpressCode(std::int64_t code, const CodeScale& from, const CodeScale& to);
// x at y on the line through (x0, y0), (x1, y1); (x0 + x1) / 2 when y1 == y0.
BUFCORE_API double interpolate(double x0, double y0, double x1, double y1, double y);

// The samples of one record.
struct SampleSpan {
    const void* data = nullptr;
    std::int32_t type = 0;   // dataType
    std::int64_t count = 0;  // samples in the record (x MultiSampleCount)
};

// Raw sums over a stretch: integer types give codes (1-byte samples as byte -
// 128), floating types values.
struct StretchSums {
    std::int64_t count = 0;
    bool floating = false;
    std::int64_t imin = 0, imax = 0, isum = 0;
    double fmin = 0.0, fmax = 0.0, fsum = 0.0;
};
// Samples i0..i1 (both included, clipped to the span; empty when i1 < i0 or
// the type has no sample memory). Integer results are exact; the floating
// sum is added in blocks and pairwise (to the last bits that of one running
// sum in sample order, and more accurate). The floating extremes are those
// of a scan from the first sample that takes a later one only when strictly
// beyond (a NaN first sample stays, later NaNs are skipped).
BUFCORE_API StretchSums sumStretch(const SampleSpan& span, std::int64_t i0, std::int64_t i1);
// The same without the sums (isum and fsum 0): the extremes only.
BUFCORE_API StretchSums rangeStretch(const SampleSpan& span, std::int64_t i0, std::int64_t i1);

enum StatMode : std::int32_t { StatMin = 0, StatMax = 1, StatMean = 3, StatRawMean = 4 };
// The statistic of a stretch: integer types give code to value of the
// minimum, maximum and sum / count (integer division) for modes 0, 1, 3, and
// sum / count unconverted for mode 4; floating types the minimum, maximum and
// mean for modes 0, 1, 3. Any other mode (for floating types also mode 4, the
// raw mean of codes), and an empty stretch, give 0. Note that the integer
// minimum gives the highest value when Min > Max.
BUFCORE_API double statistic(const SampleSpan& span, std::int64_t i0, std::int64_t i1, std::int32_t mode,
                             const CodeScale& scale);
// One sample as a value (mode 3 over i..i).
inline double sampleValue(const SampleSpan& span, std::int64_t i, const CodeScale& scale)
{
    return statistic(span, i, i, StatMean, scale);
}
// One sample's raw code (integer types) or value (floating types); 0 outside.
BUFCORE_API double sampleRaw(const SampleSpan& span, std::int64_t i);

}  // namespace bufcore::numeric
