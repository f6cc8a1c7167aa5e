#include "components/buffers/bufnumeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
    double t = size == 1 ? start : start + (finish - start) * i / double(size - 1);
    double lo = std::min(start, finish), hi = std::max(start, finish);
    if (std::isnan(t))
        return start;
    return std::clamp(t, lo, hi);
}

std::int64_t timeToIndex(double t, std::int64_t size, double start, double finish)
{
    if (finish == start || size <= 0)
        return 0;
    double x = (t - start) * double(size) / (finish - start) + 0.5;
    return clampToInt64(x, 0, size - 1);
}

double codeToValue(double r, const CodeScale& s)
{
    return (s.min + s.max) / 2.0 + (s.min - s.max) * r / std::ldexp(1.0, s.bits);
}

std::int64_t valueToCode(double v, const CodeScale& s)
{
    double span = s.min - s.max;
    if (span == 0.0)
        return 0;
    double x = (v - (s.min + s.max) / 2.0) * std::ldexp(1.0, s.bits) / span;
    return clampToInt64(x, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

double codeToValueResample(double r, const CodeScale& s)
{
    double n = std::ldexp(1.0, s.bits);
    if (n == 0.0)
        return 0.0;
    return (s.min - s.max) * r / (n - 1.0) + (s.min + s.max) / 2.0;
}

std::int64_t reexpressCode(std::int64_t code, const CodeScale& from, const CodeScale& to)
{
    if (from.bits == to.bits && from.min == to.min && from.max == to.max)
        return code;
    return valueToCode(codeToValue(double(code), from), to);
}

double interpolate(double x0, double y0, double x1, double y1, double y)
{
    if (y1 == y0)
        return (x0 + x1) / 2.0;
    return x0 + (y - y0) / (y1 - y0) * (x1 - x0);
}

namespace {

template <class T, int Bias>
void sumInts(const void* data, std::int64_t i0, std::int64_t i1, StretchSums& s)
{
    const T* p = static_cast<const T*>(data) + i0;
    std::int64_t n = i1 - i0 + 1;
    std::int64_t mn = std::numeric_limits<std::int64_t>::max();
    std::int64_t mx = std::numeric_limits<std::int64_t>::min();
    std::int64_t sum = 0;
    // Block-wise in the sample type so the loop vectorises; the block sum
    // fits 64 bits for every block length used.
    constexpr std::int64_t kBlock = 4096;
    for (std::int64_t b = 0; b < n; b += kBlock) {
        std::int64_t m = std::min(kBlock, n - b);
        T bmn = p[b], bmx = p[b];
        std::int64_t bsum = 0;
        for (std::int64_t k = 0; k < m; ++k) {
            T v = p[b + k];
            bmn = v < bmn ? v : bmn;
            bmx = v > bmx ? v : bmx;
            bsum += v;
        }
        mn = std::min<std::int64_t>(mn, bmn);
        mx = std::max<std::int64_t>(mx, bmx);
        sum += bsum;
    }
    s.imin = mn - Bias;
    s.imax = mx - Bias;
    s.isum = sum - Bias * n;
}

template <class T>
void sumFloats(const void* data, std::int64_t i0, std::int64_t i1, StretchSums& s)
{
    const T* p = static_cast<const T*>(data) + i0;
    std::int64_t n = i1 - i0 + 1;
    double mn = p[0], mx = p[0], sum = 0.0;
    for (std::int64_t k = 0; k < n; ++k) {
        double v = p[k];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
        sum += v;
    }
    s.fmin = mn;
    s.fmax = mx;
    s.fsum = sum;
}

}  // namespace

StretchSums sumStretch(const SampleSpan& span, std::int64_t i0, std::int64_t i1)
{
    StretchSums s;
    s.floating = span.type == dtFloat || span.type == dtDouble;
    if (!span.data || span.count <= 0)
        return s;
    i0 = std::max<std::int64_t>(i0, 0);
    i1 = std::min<std::int64_t>(i1, span.count - 1);
    if (i1 < i0)
        return s;
    switch (span.type) {
        case dtInt8:
            sumInts<std::uint8_t, 128>(span.data, i0, i1, s);
            break;
        case dtInt12:
        case dtInt16:
            sumInts<std::int16_t, 0>(span.data, i0, i1, s);
            break;
        case dtInt32:
            sumInts<std::int32_t, 0>(span.data, i0, i1, s);
            break;
        case dtFloat:
            sumFloats<float>(span.data, i0, i1, s);
            break;
        case dtDouble:
            sumFloats<double>(span.data, i0, i1, s);
            break;
        default:
            return s;  // no sample memory for this type
    }
    s.count = i1 - i0 + 1;
    return s;
}

double statistic(const SampleSpan& span, std::int64_t i0, std::int64_t i1, std::int32_t mode, const CodeScale& scale)
{
    StretchSums s = sumStretch(span, i0, i1);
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
            return codeToValue(double(s.isum / s.count), scale);
        case StatRawMean:
            return double(s.isum / s.count);
        default:
            return 0.0;
    }
}

double sampleRaw(const SampleSpan& span, std::int64_t i)
{
    StretchSums s = sumStretch(span, i, i);
    if (s.count == 0)
        return 0.0;
    return s.floating ? s.fsum : double(s.isum);
}

}  // namespace bufcore::numeric
