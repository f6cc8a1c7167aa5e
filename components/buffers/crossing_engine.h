// The reference-crossing engine: finds, over a stretch of one record, the
// crossings of the middle level (with a hysteresis band), the crossings of
// the low and high levels on every edge, and the top or bottom of every
// half-cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/buffers/point_list.h"
#include "components/buffers/range_samples.h"

namespace bufcore::measure {

enum class CrossResult { Ok, NoCrossing, Failed };

// Computes the points for levels l1 (low), l2 (middle), l3 (high) over
// [start, finish] (both 0: the whole buffer) and returns them in ascending
// position, a later-found point going before earlier ones at the same
// position. Failed when the view has no samples or the low and high levels
// lie closer than 5 % of the full scale; NoCrossing (and no points) when the
// stretch holds no middle crossing.
CrossResult findCrossPoints(const SampleView& view, double l1, double l2, double l3, double start, double finish,
                            std::vector<PointRec>& out);

// Working memory of the engine, kept by a caller that finds points again and
// again (its contents between calls mean nothing).
struct CrossScratch {
    std::vector<std::byte> blocks;
    std::vector<PointRec> sorted;
    std::vector<std::size_t> perm;
};
CrossResult findCrossPoints(const SampleView& view, double l1, double l2, double l3, double start, double finish,
                            std::vector<PointRec>& out, CrossScratch& scratch);

}  // namespace bufcore::measure
