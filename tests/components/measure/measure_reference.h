// The plain per-sample implementations of the statistics, the level
// histogram, the crossing engine and the stretch sums, as first written:
// the reference the fast paths are compared with, bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "components/buffers/bufnumeric.h"
#include "components/buffers/crossing_engine.h"
#include "components/buffers/range_levels.h"

namespace measure_reference {

using bufcore::measure::CrossResult;
using bufcore::measure::FlatLevels;
using bufcore::measure::FlatResult;
using bufcore::measure::PointRec;
using bufcore::measure::RangeStats;
using bufcore::measure::SampleView;

RangeStats computeStats(const SampleView& view, double start, double finish);
void buildHistogram(const SampleView& view, double start, double finish, std::vector<double>& counts,
                    bool* refused = nullptr);
FlatResult computeFlatLevels(const SampleView& view, double start, double finish, FlatLevels& out);
CrossResult findCrossPoints(const SampleView& view, double l1, double l2, double l3, double start, double finish,
                            std::vector<PointRec>& out);

namespace numeric {
bufcore::numeric::StretchSums sumStretch(const bufcore::numeric::SampleSpan& span, std::int64_t i0, std::int64_t i1);
double statistic(const bufcore::numeric::SampleSpan& span, std::int64_t i0, std::int64_t i1, std::int32_t mode,
                 const bufcore::numeric::CodeScale& scale);
}  // namespace numeric

}  // namespace measure_reference
