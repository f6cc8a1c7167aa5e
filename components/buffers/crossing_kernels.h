// The sample loops of the crossing engine: searches for the first or last
// sample whose raw code (or floating value) lies outside a range, in the
// sample type itself. The engine turns each level into such a range once
// (the codes whose values do not pass the level), so that these loops
// compare samples as they are stored, many to a vector, and step over
// whole blocks by their extremes. They are small and compiled for each
// instruction-set level; the engine around them is compiled once.
#pragma once

#include <cstdint>

namespace bufcore::measure::kernels {

// Samples are looked at through the extremes of blocks of this many first.
inline constexpr std::int64_t kCrossBlock = 64;

// The extremes of blocks of kCrossBlock samples of p, from sample `first`
// (the last block ends at `end`), in the sample type (NaN skipped; +inf and
// -inf for a block without a number). Blocks from `first` up to `filled`
// (a block boundary, or `end`) hold their extremes; the searches fill the
// table further as they reach blocks beyond.
template <class T>
struct BlockTable {
    const T* p = nullptr;
    T* lo = nullptr;
    T* hi = nullptr;
    std::int64_t first = 0;
    std::int64_t filled = 0;
    std::int64_t end = 0;
};

template <class T>
struct CrossKernels {
    // The first sample of from .. to-1 with x < qlo or x > qhi (a NaN never
    // is); `to` when none. With a table that covers from .. to-1, whole
    // blocks whose extremes lie within the range are stepped over.
    std::int64_t (*firstOutside)(BlockTable<T>* t, const T* p, std::int64_t from, std::int64_t to, T qlo,
                                 T qhi) noexcept;
    // The last sample of lo .. hi outside the range; lo - 1 when none.
    std::int64_t (*lastOutside)(BlockTable<T>* t, const T* p, std::int64_t lo, std::int64_t hi, T qlo, T qhi) noexcept;
};

// The loops compiled for the instruction-set level in use.
template <class T>
CrossKernels<T> crossKernels() noexcept;

}  // namespace bufcore::measure::kernels
