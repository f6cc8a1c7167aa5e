#pragma once
// Screen points of a buffer seen through a window of time and value: one
// point (or a doubled point) per sample when samples are sparse, a
// minimum/maximum pair or a mean per pixel column when they are dense, and
// the preview variant used by the file-open preview.
//
// Pure functions over a sample view: they run on the UI thread (drawing) and
// on buffer worker threads alike, and hold no state.
#include <QPoint>

#include <cstddef>
#include <cstdint>

namespace qx::render {

static_assert(sizeof(QPoint) == 8, "points are pairs of 32-bit x, y");

// The samples of one record and the buffer's description of them.
struct SampleView {
    const void* data = nullptr;  // first sample of the record; null: no memory
    std::int32_t type = 0;       // dataType code
    std::int64_t size = 0;       // samples per record
    double start = 0, finish = 0;
    double min = 0, max = 0;
    std::int32_t sampleBits = 12;
};

// Conversions with the buffer's rules (no division by zero, every double
// clamped before it becomes an integer).
double indexToTime(std::int64_t i, std::int64_t size, double start, double finish);
std::int64_t timeToIndex(double t, std::int64_t size, double start, double finish);
double codeToValue(double code, std::int32_t bits, double min, double max);
// Value of sample i (the mean statistic over i..i).
double sampleValue(const SampleView& s, std::int64_t i);

// Minimum, maximum and mean value over samples i0..i1 (both included). An
// empty stretch (i1 < i0) gives 0 for all three. Integer samples follow the
// code-to-value rule, so the smallest code gives the highest value.
struct StretchStats {
    double min = 0, max = 0, mean = 0;
};
StretchStats stretchStats(const SampleView& s, std::int64_t i0, std::int64_t i1);
// The same without the sum (mean 0): what a minimum/maximum column needs.
StretchStats stretchExtremes(const SampleView& s, std::int64_t i0, std::int64_t i1);

enum class PointMode { MinMax, Mean };

struct PointRequest {
    int x = 0, y = 0, width = 0, height = 0;  // rectangle in device pixels
    double t0 = 0, t1 = 0;                    // time window, left to right
    double vTop = 0, vBottom = 0;             // values at the top and bottom edge
    PointMode mode = PointMode::MinMax;
    bool preview = false;
};

struct PointResult {
    // The count the buffer reports: points in the per-sample computation,
    // columns (pairs in min/max mode) in the column computation, columns
    // stepped over in the preview.
    std::int64_t count = 0;
    // Points actually written to the array.
    std::int64_t points = 0;
    // True when the column computation was used.
    bool perColumn = false;
};

// Computes the points into out[0..capacity). Nothing is written past the
// capacity; a rectangle without width or height, a window without span, or
// no sample memory give no points.
PointResult computePoints(const SampleView& s, const PointRequest& r, QPoint* out, std::size_t capacity);

// The widest rectangle that gets points, in pixels. No device is wider; a
// wider rectangle (a garbage width from a caller) gets no point array rather
// than an allocation of gigabytes.
inline constexpr int kMaxPointColumns = 1 << 16;

// The number of points computePoints may write for a width W: the
// per-sample path can include one sample past the window, so every path fits
// in 2 * (W + 2) points. 0 for a width outside 1..kMaxPointColumns.
inline std::size_t pointCapacityFor(int width)
{
    return width > 0 && width <= kMaxPointColumns ? 2 * (std::size_t(width) + 2) : 0;
}

}  // namespace qx::render
