/*
 * Turns the samples of a record into screen points for a rectangle showing a window of time and
 * value. computePoints rejects unusable input, finds the first column the record reaches, then
 * compares the time per column with the time per sample to choose between a per-sample and a
 * per-column walk. Each walk turns columns into sample indices, reduces a stretch of samples to
 * statistics through statsOf, and maps the values to rows with Geometry. The arithmetic itself is
 * delegated to bufcore::numeric, and no state outlives a call.
 */
#include "components/buffers/render_points.h"

#include "components/buffers/bufnumeric.h"
#include "components/buffers/range_samples.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::render {

namespace {

std::int64_t clampTrunc(double v, std::int64_t lo, std::int64_t hi)
{
    return bufcore::numeric::clampToInt64(v, lo, hi);
}

}  // namespace

double indexToTime(std::int64_t i, std::int64_t size, double start, double finish)
{
    return bufcore::numeric::indexToTime(double(i), size, start, finish);
}

std::int64_t timeToIndex(double t, std::int64_t size, double start, double finish)
{
    return bufcore::numeric::timeToIndex(t, size, start, finish);
}

double codeToValue(double code, std::int32_t bits, double min, double max)
{
    return bufcore::numeric::codeToValue(code, {bits, min, max});
}

double sampleValue(const SampleView& s, std::int64_t i) { return stretchStats(s, i, i).mean; }

namespace {

StretchStats statsOf(const SampleView& s, const bufcore::numeric::StretchSums& sums)
{
    StretchStats r;
    // An empty stretch keeps the zero defaults and never reaches the divisions by count.
    if (sums.count == 0)
        return r;
    // Floating sums already hold values, so they skip the code scale that integer codes need
    // below.
    if (sums.floating)
        return {sums.fmin, sums.fmax, sums.fsum / double(sums.count)};
    const bufcore::numeric::CodeScale scale{s.sampleBits, s.min, s.max};
    r.min = bufcore::numeric::codeToValue(double(sums.imin), scale);
    r.max = bufcore::numeric::codeToValue(double(sums.imax), scale);
    r.mean = bufcore::numeric::codeToValue(double(sums.isum / sums.count), scale);
    return r;
}

}  // namespace

StretchStats stretchStats(const SampleView& s, std::int64_t i0, std::int64_t i1)
{
    // A null data pointer is passed with size 0, whatever size the view claims.
    return statsOf(s, bufcore::numeric::sumStretch({s.data, s.type, s.data ? s.size : 0}, i0, i1));
}

StretchStats stretchExtremes(const SampleView& s, std::int64_t i0, std::int64_t i1)
{
    return statsOf(s, bufcore::numeric::rangeStretch({s.data, s.type, s.data ? s.size : 0}, i0, i1));
}

namespace {

// A device coordinate: the rectangle's origin plus an offset, kept inside
// the integer range when the rectangle lies at its far end.
int coord(std::int64_t v)
{
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Keeps a reference, so the request must outlive it. rowOf divides by vBottom - vTop, which
// computePoints has checked to be nonzero before building one.
struct Geometry {
    const PointRequest& r;
    // Row of a value, before the rectangle's top is added.
    std::int64_t rowOf(double v) const
    {
        const double h = double(r.height);
        // Measured from the middle of the value window. With height 100, vTop 1 and vBottom -1,
        // the value 0.5 gives 100 * 0.5 / -2 + 50 = 25, and vTop itself gives 0.
        const double raw = h * (v - (r.vTop + r.vBottom) / 2.0) / (r.vBottom - r.vTop) + double(r.height / 2);
        return clampTrunc(raw, 0, r.height);
    }
    std::int64_t columnOf(double t) const { return timeToIndex(t, r.width, r.t0, r.t1); }
    double timeOfColumn(std::int64_t c) const { return indexToTime(c, r.width, r.t0, r.t1); }
};

}  // namespace

PointResult computePoints(const SampleView& s, const PointRequest& r, QPoint* out, std::size_t capacity)
{
    PointResult res;
    const bool finiteWindow =
        std::isfinite(r.t0) && std::isfinite(r.t1) && std::isfinite(r.vTop) && std::isfinite(r.vBottom);
    if (!out || capacity == 0 || r.width <= 0 || r.height <= 0 || !finiteWindow || r.t1 == r.t0 || r.vBottom == r.vTop)
        return res;
    if (!s.data || s.size <= 0 || bufcore::measure::sampleBytes(s.type) == 0)
        return res;

    const Geometry g{r};
    const double lo = std::min(r.t0, r.t1), hi = std::max(r.t0, r.t1);
    std::int64_t c0;
    // A record starting inside the window begins at its own column; one already running at the
    // left edge begins at column 0. A record wholly outside gives no points, as does a NaN start,
    // which fails both tests.
    if (s.start >= lo && s.start <= hi)
        c0 = g.columnOf(s.start);
    else if (s.start < lo && lo <= s.finish)
        c0 = 0;
    else
        return res;  // no overlap

    const bool minmax = r.mode == PointMode::MinMax;
    std::int64_t written = 0;
    // put does not check the capacity, so each loop asks for its whole group first. A min/max pair
    // is therefore never split: capacity 5 holds two pairs and leaves one slot unused.
    auto room = [&](std::int64_t n) { return std::int64_t(capacity) - written >= n; };
    // Points relative to the rectangle's origin.
    auto put = [&](std::int64_t dx, std::int64_t dy) { out[written++] = QPoint(coord(r.x + dx), coord(r.y + dy)); };

    const double perColumn = (r.t1 - r.t0) / double(r.width);
    const double perSample = (s.finish - s.start) / double(s.size);
    // With 500 samples over 1000 time units a sample takes 2 units. A window of 1000 units across
    // 250 columns gives 4 per column, which is dense; across 1000 columns it gives 1, which is
    // not. Equality counts as dense.
    const bool dense = perColumn >= perSample;

    if (!dense) {
        // One point per sample (doubled, one pixel lower, in min/max mode).
        const std::int64_t first = timeToIndex(g.timeOfColumn(c0), s.size, s.start, s.finish);
        for (std::int64_t i = first; i < s.size; ++i) {
            if (!room(minmax ? 2 : 1))
                break;
            const double t = indexToTime(i, s.size, s.start, s.finish);
            const std::int64_t x = g.columnOf(t);
            const std::int64_t y = g.rowOf(sampleValue(s, i));
            put(x, y);
            if (minmax)
                put(x, y + 1);
            // Tested after the point is written, so the first sample at or beyond the right edge
            // is still included.
            if (t >= r.t1)
                break;
        }
        // In min/max mode ten samples report a count of 20 here, while ten columns in the
        // non-preview loop below report 10 for the same 20 points.
        res.count = written;
        res.points = written;
        return res;
    }

    res.perColumn = true;
    if (!r.preview) {
        for (std::int64_t c = c0; c < r.width; ++c) {
            if (!room(minmax ? 2 : 1))
                break;
            const std::int64_t x = c;
            const double tc = g.timeOfColumn(c), tn = g.timeOfColumn(c + 1);
            const std::int64_t i0 = timeToIndex(tc, s.size, s.start, s.finish);
            if (minmax) {
                // Ends one time unit before the next column, whereas the mean branch runs up to tn
                // itself.
                const std::int64_t i1 = timeToIndex(tn - 1.0, s.size, s.start, s.finish);
                const StretchStats st = stretchExtremes(s, i0, i1);
                const std::int64_t y0 = g.rowOf(st.min), y1 = g.rowOf(st.max);
                put(x, y0);
                // When both extremes share a row, say 40, the second point moves to 41 so that the
                // pair still has length.
                put(x, y1 == y0 ? y1 + 1 : y1);
            } else {
                const std::int64_t i1 = timeToIndex(tn, s.size, s.start, s.finish);
                put(x, g.rowOf(stretchStats(s, i0, i1).mean));
            }
            ++res.count;
            // The negated comparison also stops the loop when finish is NaN.
            if (!(tn < s.finish))
                break;
        }
    } else {
        // Preview stretches are centred on the column's time, half a column to either side.
        const double half = (r.t1 - r.t0) / (2.0 * double(r.width));
        const std::int64_t stepCols = minmax ? 2 : 1;
        for (std::int64_t c = c0; c < r.width; c += stepCols) {
            if (!room(minmax ? 2 : 1))
                break;
            const std::int64_t x = c;
            const double tc = g.timeOfColumn(c);
            const std::int64_t i0 = timeToIndex(tc - half, s.size, s.start, s.finish);
            const std::int64_t i1 = timeToIndex(tc + half, s.size, s.start, s.finish);
            const StretchStats st = minmax ? stretchExtremes(s, i0, i1) : stretchStats(s, i0, i1);
            if (minmax) {
                const std::int64_t y0 = g.rowOf(st.min), y1 = g.rowOf(st.max);
                put(x, y0);
                put(x, y1 == y0 ? y1 + 1 : y1);
            } else {
                put(x, g.rowOf(st.mean));
            }
            // Min/max pairs stand on every second column. If the record covers a width of 5 from
            // column 0, pairs at columns 0, 2 and 4 give a count of 6, more than the width.
            res.count += stepCols;
            if (!(tc < s.finish))
                break;
        }
    }
    res.points = written;
    return res;
}

}  // namespace qx::render
