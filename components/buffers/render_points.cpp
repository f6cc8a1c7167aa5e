#include "components/buffers/render_points.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::render {

namespace {

// Clamps a double into [lo, hi] before it is truncated to an integer; NaN
// goes to the lower bound.
std::int64_t clampTrunc(double v, std::int64_t lo, std::int64_t hi)
{
    if (!(v >= double(lo)))
        return lo;
    if (v >= double(hi))
        return hi;
    return std::int64_t(v);
}

constexpr std::int32_t kInt8 = 8, kInt12 = 12, kInt16 = 16, kInt32 = 32;
constexpr std::int32_t kFloat = 0xF000, kDouble = 0xF100;

struct Acc {
    double lo, hi, sum;
};

// One pass over a stretch in the sample's own type: smallest, largest and
// sum (the sum in a wider type). Plain loops the compiler vectorises.
template <typename T, typename Wide>
void scan(const T* p, std::int64_t i0, std::int64_t i1, T& lo, T& hi, Wide& sum)
{
    T l = p[i0], h = p[i0];
    Wide s = 0;
    for (std::int64_t i = i0; i <= i1; ++i) {
        const T v = p[i];
        l = v < l ? v : l;
        h = v > h ? v : h;
        s += Wide(v);
    }
    lo = l;
    hi = h;
    sum = s;
}

}  // namespace

int bytesPerSample(std::int32_t type)
{
    switch (type) {
    case kInt8: return 1;
    case kInt12:
    case kInt16: return 2;
    case kInt32: return 4;
    case kFloat: return 4;
    case kDouble: return 8;
    default: return 0;
    }
}

double indexToTime(std::int64_t i, std::int64_t size, double start, double finish)
{
    if (size <= 0)
        return 0.0;
    if (size == 1)
        return start;
    const double t = start + (finish - start) * double(i) / double(size - 1);
    const double lo = std::min(start, finish), hi = std::max(start, finish);
    if (!(t >= lo))
        return lo;
    return std::min(t, hi);
}

std::int64_t timeToIndex(double t, std::int64_t size, double start, double finish)
{
    if (finish == start || size <= 0)
        return 0;
    return clampTrunc((t - start) * double(size) / (finish - start) + 0.5, 0, size - 1);
}

double codeToValue(double code, std::int32_t bits, double min, double max)
{
    return (min + max) / 2.0 + (min - max) * code / std::ldexp(1.0, bits);
}

double sampleValue(const SampleView& s, std::int64_t i)
{
    const StretchStats st = stretchStats(s, i, i);
    return st.mean;
}

StretchStats stretchStats(const SampleView& s, std::int64_t i0, std::int64_t i1)
{
    StretchStats r;
    if (!s.data || i1 < i0 || i0 < 0 || i1 >= s.size)
        return r;
    const std::int64_t n = i1 - i0 + 1;
    auto fromCodes = [&](std::int64_t lo, std::int64_t hi, std::int64_t sum) {
        r.min = codeToValue(double(lo), s.sampleBits, s.min, s.max);
        r.max = codeToValue(double(hi), s.sampleBits, s.min, s.max);
        r.mean = codeToValue(double(sum / n), s.sampleBits, s.min, s.max);
    };
    switch (s.type) {
    case kInt8: {
        std::uint8_t lo, hi;
        std::int64_t sum;
        scan(static_cast<const std::uint8_t*>(s.data), i0, i1, lo, hi, sum);
        fromCodes(std::int64_t(lo) - 128, std::int64_t(hi) - 128, sum - 128 * n);
        break;
    }
    case kInt12:
    case kInt16: {
        std::int16_t lo, hi;
        std::int64_t sum;
        scan(static_cast<const std::int16_t*>(s.data), i0, i1, lo, hi, sum);
        fromCodes(lo, hi, sum);
        break;
    }
    case kInt32: {
        std::int32_t lo, hi;
        std::int64_t sum;
        scan(static_cast<const std::int32_t*>(s.data), i0, i1, lo, hi, sum);
        fromCodes(lo, hi, sum);
        break;
    }
    case kFloat: {
        float lo, hi;
        double sum;
        scan(static_cast<const float*>(s.data), i0, i1, lo, hi, sum);
        r = {double(lo), double(hi), sum / double(n)};
        break;
    }
    case kDouble: {
        double lo, hi, sum;
        scan(static_cast<const double*>(s.data), i0, i1, lo, hi, sum);
        r = {lo, hi, sum / double(n)};
        break;
    }
    default: break;
    }
    return r;
}

namespace {

struct Geometry {
    const PointRequest& r;
    int rowOf(double v) const
    {
        const double h = double(r.height);
        const double raw =
            h * (v - (r.vTop + r.vBottom) / 2.0) / (r.vBottom - r.vTop) + double(r.height / 2);
        return int(clampTrunc(raw, 0, r.height)) + r.y;
    }
    std::int64_t columnOf(double t) const { return timeToIndex(t, r.width, r.t0, r.t1); }
    double timeOfColumn(std::int64_t c) const { return indexToTime(c, r.width, r.t0, r.t1); }
};

}  // namespace

PointResult computePoints(const SampleView& s, const PointRequest& r, QPoint* out,
                          std::size_t capacity)
{
    PointResult res;
    const bool finiteWindow = std::isfinite(r.t0) && std::isfinite(r.t1) &&
                              std::isfinite(r.vTop) && std::isfinite(r.vBottom);
    if (!out || capacity == 0 || r.width <= 0 || r.height <= 0 || !finiteWindow ||
        r.t1 == r.t0 || r.vBottom == r.vTop)
        return res;
    if (!s.data || s.size <= 0 || bytesPerSample(s.type) == 0)
        return res;

    const Geometry g{r};
    const double lo = std::min(r.t0, r.t1), hi = std::max(r.t0, r.t1);
    std::int64_t c0;
    if (s.start >= lo && s.start <= hi)
        c0 = g.columnOf(s.start);
    else if (s.start < lo && lo <= s.finish)
        c0 = 0;
    else
        return res;  // no overlap

    const bool minmax = r.mode == PointMode::MinMax;
    std::int64_t written = 0;
    auto room = [&](std::int64_t n) { return std::int64_t(capacity) - written >= n; };
    auto put = [&](int x, int y) { out[written++] = QPoint(x, y); };

    const double perColumn = (r.t1 - r.t0) / double(r.width);
    const double perSample = (s.finish - s.start) / double(s.size);
    const bool dense = perColumn >= perSample;

    if (!dense) {
        // One point per sample (doubled, one pixel lower, in min/max mode).
        const std::int64_t first = timeToIndex(g.timeOfColumn(c0), s.size, s.start, s.finish);
        for (std::int64_t i = first; i < s.size; ++i) {
            if (!room(minmax ? 2 : 1))
                break;
            const double t = indexToTime(i, s.size, s.start, s.finish);
            const int x = int(g.columnOf(t)) + r.x;
            const int y = g.rowOf(sampleValue(s, i));
            put(x, y);
            if (minmax)
                put(x, y + 1);
            if (t >= r.t1)
                break;
        }
        res.count = written;
        res.points = written;
        return res;
    }

    res.perColumn = true;
    if (!r.preview) {
        for (std::int64_t c = c0; c < r.width; ++c) {
            if (!room(minmax ? 2 : 1))
                break;
            const int x = int(c) + r.x;
            const double tc = g.timeOfColumn(c), tn = g.timeOfColumn(c + 1);
            const std::int64_t i0 = timeToIndex(tc, s.size, s.start, s.finish);
            if (minmax) {
                const std::int64_t i1 = timeToIndex(tn - 1.0, s.size, s.start, s.finish);
                const StretchStats st = stretchStats(s, i0, i1);
                const int y0 = g.rowOf(st.min), y1 = g.rowOf(st.max);
                put(x, y0);
                put(x, y1 == y0 ? y1 + 1 : y1);
            } else {
                const std::int64_t i1 = timeToIndex(tn, s.size, s.start, s.finish);
                put(x, g.rowOf(stretchStats(s, i0, i1).mean));
            }
            ++res.count;
            if (!(tn < s.finish))
                break;
        }
    } else {
        const double half = (r.t1 - r.t0) / (2.0 * double(r.width));
        const std::int64_t stepCols = minmax ? 2 : 1;
        for (std::int64_t c = c0; c < r.width; c += stepCols) {
            if (!room(minmax ? 2 : 1))
                break;
            const int x = int(c) + r.x;
            const double tc = g.timeOfColumn(c);
            const std::int64_t i0 = timeToIndex(tc - half, s.size, s.start, s.finish);
            const std::int64_t i1 = timeToIndex(tc + half, s.size, s.start, s.finish);
            const StretchStats st = stretchStats(s, i0, i1);
            if (minmax) {
                const int y0 = g.rowOf(st.min), y1 = g.rowOf(st.max);
                put(x, y0);
                put(x, y1 == y0 ? y1 + 1 : y1);
            } else {
                put(x, g.rowOf(st.mean));
            }
            res.count += stepCols;
            if (!(tc < s.finish))
                break;
        }
    }
    res.points = written;
    return res;
}

}  // namespace qx::render
