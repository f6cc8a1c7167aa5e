/*
 * Build reads the samples once into small blocks and folds those into large ones. MinMax and Sum
 * then share Walk, which cuts a range into single values and whole blocks and hands each piece to
 * a lambda. Single values come from the data pointer passed to the query, so it must be the array
 * the blocks were built from. The queries do not test whether a summary exists: a successful
 * Build, and a Matches for the current key, have to come first.
 */
#include "app/model/samplesummary.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::int64_t kFine = std::int64_t(1) << QxSampleSummary::kFineShift;
constexpr std::int64_t kCoarse = std::int64_t(1) << QxSampleSummary::kCoarseShift;
constexpr std::int64_t kFinePerCoarse = kCoarse / kFine;

}  // namespace

void QxSampleSummary::Clear()
{
    m_fine = {};
    m_coarse = {};
    m_key = {};
    m_built = false;
}

bool QxSampleSummary::Build(const Key& key)
{
    Clear();
    if (!key.data || key.values <= 0)
        return false;
    // Only full blocks are kept: 5000 values give 78 small blocks (4992 values) and 1 large block.
    // The 8 values left over are read singly by Walk.
    const std::int64_t fine = key.values / kFine;
    const std::int64_t coarse = key.values / kCoarse;
    try {
        m_fine.resize(static_cast<std::size_t>(fine));
        m_coarse.resize(static_cast<std::size_t>(coarse));
    } catch (const std::bad_alloc&) {
        // If the second resize fails the first has already succeeded, so both vectors are dropped
        // together.
        Clear();
        return false;
    }
    const std::int32_t* d = key.data;
    for (std::int64_t b = 0; b < fine; ++b) {
        const std::int32_t* p = d + b * kFine;
        std::int32_t lo = p[0], hi = p[0];
        std::int64_t sum = 0;
        for (std::int64_t i = 0; i < kFine; ++i) {
            const std::int32_t v = p[i];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            sum += v;
        }
        m_fine[static_cast<std::size_t>(b)] = {lo, hi, sum};
    }
    for (std::int64_t c = 0; c < coarse; ++c) {
        // Large block c covers 64 small blocks from c * 64 on; block 1 starts at small block 64.
        const Block* f = m_fine.data() + c * kFinePerCoarse;
        Block out = f[0];
        for (std::int64_t i = 1; i < kFinePerCoarse; ++i) {
            out.min = std::min(out.min, f[i].min);
            out.max = std::max(out.max, f[i].max);
            out.sum += f[i].sum;
        }
        m_coarse[static_cast<std::size_t>(c)] = out;
    }
    // Set after both levels are filled, so Matches cannot accept a half-built summary.
    m_key = key;
    m_built = true;
    return true;
}

// Walks [first, end): single values up to a small block's edge, small blocks
// up to a large block's edge, large blocks, then small blocks and single
// values again.
template <class Value, class Fine, class Coarse>
static void Walk(std::int64_t first, std::int64_t end, Value&& value, Fine&& fine, Coarse&& coarse)
{
    std::int64_t i = first;
    // Rounds up to a multiple of 64. For [100, 9000) the loops take values 100 to 127, small
    // blocks 2 to 63, large block 1, small blocks 128 to 139, then values 8960 to 8999.
    const std::int64_t headEnd = std::min(end, (i + kFine - 1) / kFine * kFine);
    for (; i < headEnd; ++i)
        value(i);
    for (; i + kFine <= end && i % kCoarse != 0; i += kFine)
        fine(i / kFine);
    for (; i + kCoarse <= end; i += kCoarse)
        coarse(i / kCoarse);
    for (; i + kFine <= end; i += kFine)
        fine(i / kFine);
    for (; i < end; ++i)
        value(i);
}

void QxSampleSummary::MinMax(const std::int32_t* data, std::int64_t first, std::int64_t last, std::int32_t& min,
                             std::int32_t& max) const
{
    // Needs a range of at least one value; last is inclusive, so Walk gets last + 1.
    std::int32_t lo = data[first], hi = data[first];
    Walk(
        first, last + 1,
        [&](std::int64_t i) {
            const std::int32_t v = data[i];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        },
        [&](std::int64_t b) {
            const Block& k = m_fine[static_cast<std::size_t>(b)];
            lo = std::min(lo, k.min);
            hi = std::max(hi, k.max);
        },
        [&](std::int64_t b) {
            const Block& k = m_coarse[static_cast<std::size_t>(b)];
            lo = std::min(lo, k.min);
            hi = std::max(hi, k.max);
        });
    min = lo;
    max = hi;
}

std::int64_t QxSampleSummary::Sum(const std::int32_t* data, std::int64_t first, std::int64_t end) const
{
    std::int64_t sum = 0;
    Walk(
        first, end, [&](std::int64_t i) { sum += data[i]; },
        [&](std::int64_t b) { sum += m_fine[static_cast<std::size_t>(b)].sum; },
        [&](std::int64_t b) { sum += m_coarse[static_cast<std::size_t>(b)].sum; });
    return sum;
}
