// Statistics and flat levels of a stretch of samples: the one-pass minimum,
// maximum, mean and RMS, and the base and top levels of a pulse-like signal
// found from a 64-bin coarse histogram.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include "components/buffers/range_samples.h"

namespace bufcore::measure {

struct RangeStats {
    double min = DBL_MAX;
    double max = -DBL_MAX;
    double mean = 0.0;
    double rms = 0.0;
    std::int64_t count = 0;
};

// Samples idx(start) .. idx(finish) - 1 of the view (the sample at the finish
// index is not included). An empty stretch or a view without samples leaves
// the sentinels: min +DBL_MAX, max -DBL_MAX, mean and RMS 0.
RangeStats computeStats(const SampleView& view, double start, double finish);

// Largest histogram the flat-level search builds (bins); a larger
// resolution is refused rather than allocating gigabytes.
inline constexpr std::int64_t kMaxHistogramBins = std::int64_t{1} << 24;

enum class FlatResult { Found, TooFewPeaks, Refused };

struct FlatLevels {
    double minFlat = 0.0;
    double maxFlat = 0.0;
};

// Histogram of the raw values over the same stretch as the statistics, with
// 2 * |resolution| bins spanning Scale*Min .. Scale*Max. Values beyond the
// scale count in the first or last bin (a NaN sample counts nowhere). Returns the counts; an empty vector for a zero or
// refused resolution (see *refused).
void buildHistogram(const SampleView& view, double start, double finish, std::vector<double>& counts,
                    bool* refused = nullptr);
// The same, and from the same pass over the samples the statistics of the
// stretch (computeStats gives the same): true when *stats was filled, which
// a pass that found no histogram to build, or a scale without exact
// integer sums, does not do.
bool buildHistogram(const SampleView& view, double start, double finish, std::vector<double>& counts, bool* refused,
                    RangeStats* stats);

// Flat levels from the histogram of the stretch. Found: both levels set.
// TooFewPeaks: both 0 (also for a zero resolution). Refused: the histogram
// would be too large; out is not touched. With stats, *statsDone tells
// whether the statistics came with it (see buildHistogram).
FlatResult computeFlatLevels(const SampleView& view, double start, double finish, FlatLevels& out,
                             RangeStats* stats = nullptr, bool* statsDone = nullptr);

// The level search on a ready histogram whose bins span x0 .. x1.
FlatResult flatLevelsFromHistogram(const std::vector<double>& counts, double x0, double x1, std::int32_t polarity,
                                   FlatLevels& out);

}  // namespace bufcore::measure
