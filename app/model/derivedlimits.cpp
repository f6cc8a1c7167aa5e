/*
 * Bounds typed values and source figures by integer arithmetic, without shared state. For
 * averaging, control enters at QxValidateAvgFields, which asks QxComputeAverageLimits twice: once
 * for the depth maximum, then with the clamped depth for the start window. Sums are formed in 64
 * bits and narrowed only after bounding.
 */
#include "app/model/derivedlimits.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Testing p against x / 2 before doubling keeps p from overflowing. For 100, p reaches 64 and
// stops because 64 > 50.
std::int64_t floorPowerOfTwo(std::int64_t x)
{
    if (x < 1)
        return 0;
    std::int64_t p = 1;
    while (p <= x / 2)
        p *= 2;
    return p;
}

bool isPowerOfTwo(std::int64_t x) { return x > 0 && (x & (x - 1)) == 0; }

constexpr std::int64_t kInt32Limit = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::int64_t QxSpectrumPointsStep(std::int64_t points, bool up)
{
    const std::int64_t p = std::max<std::int64_t>(points, 1);
    const std::int64_t candidate = up ? p * 11 / 10 : p * 10 / 11;
    std::int64_t result;
    // Up from 1000 the candidate 1100 passes 1024, so the step lands on 1024. Starting on 1024 is
    // exempt, otherwise a step down to 930 would be pulled back to 1024 for good.
    if (floorPowerOfTwo(candidate) == floorPowerOfTwo(p) || isPowerOfTwo(p))
        result = candidate;
    else
        result = up ? floorPowerOfTwo(candidate) : floorPowerOfTwo(p);
    // Down from 1, 10 / 11 truncates to 0.
    return std::max<std::int64_t>(result, 1);
}

QxAverageLimits QxComputeAverageLimits(const QxAverageLimitInputs& in)
{
    std::int64_t countMax = in.appLimit;
    std::int64_t depthMax = kInt32Limit;
    const std::int64_t pre = in.pre;
    const std::int64_t post = in.post;
    depthMax = std::min(pre + post, depthMax);
    if (in.multiRecord)
        countMax = std::min<std::int64_t>(countMax, in.records);
    // The count limit is replaced, not lowered, so appLimit and records no longer count here; the
    // depth is only lowered.
    if (in.averageRunning) {
        countMax = 256;
        depthMax = std::min<std::int64_t>(depthMax, 8192);
    }
    // The magnitude of the resolution (its sign is the polarity): a sum of
    // count samples fits in 32 bits.
    const std::int64_t bits = std::llabs(static_cast<long long>(in.resolution));
    // At 16 bits this gives 2^15 = 32768. The test for 31 also prevents a negative shift, which is
    // undefined.
    const std::int64_t sumLimit = bits >= 31 ? 1 : (std::int64_t{1} << (31 - bits));
    countMax = std::min(countMax, sumLimit);
    QxAverageLimits out;
    out.countMax = static_cast<std::int32_t>(std::clamp<std::int64_t>(countMax, 1, kInt32Limit));
    out.depthMax = static_cast<std::int32_t>(std::clamp<std::int64_t>(depthMax, 1, kInt32Limit));
    out.startMin = static_cast<std::int32_t>(std::max<std::int64_t>(-pre, -kInt32Limit));
    // The window must end within the post samples: post 900 with depth 200 allows a start up to
    // 700.
    out.startMax = static_cast<std::int32_t>(std::clamp<std::int64_t>(post - in.depth, -kInt32Limit, kInt32Limit));
    return out;
}

QxAvgFields QxValidateAvgFields(const QxAvgFields& typed, const QxAvgSource& source, bool multiRecord,
                                bool averageRunning, std::int32_t appLimit)
{
    QxAvgFields out;
    if (!source.captured) {
        // Nothing known of the source yet: only what keeps the buffer sound.
        out.count = std::clamp<std::int64_t>(typed.count, 1, std::max(1, appLimit));
        out.depth = std::clamp<std::int64_t>(typed.depth, 1, kInt32Limit);
        out.start = std::clamp<std::int64_t>(typed.start, -kInt32Limit, kInt32Limit);
        out.record = std::clamp<std::int64_t>(typed.record, 1, kInt32Limit);
        return out;
    }
    QxAverageLimitInputs in;
    in.records = source.records;
    in.pre = source.pre;
    in.post = source.post;
    in.resolution = source.resolution;
    in.multiRecord = multiRecord;
    in.averageRunning = averageRunning;
    in.appLimit = appLimit;
    // The depth first: the start's upper bound depends on it.
    out.depth = std::clamp<std::int64_t>(typed.depth, 1, QxComputeAverageLimits(in).depthMax);
    in.depth = static_cast<std::int32_t>(out.depth);
    const QxAverageLimits limits = QxComputeAverageLimits(in);
    // std::clamp needs its low bound not above its high one. With pre and post 0, depth is 1 and
    // startMax is -1, so start becomes 0.
    out.start = std::clamp<std::int64_t>(typed.start, limits.startMin, std::max(limits.startMin, limits.startMax));
    out.record = std::clamp<std::int64_t>(typed.record, 1, std::max(1, source.records));
    out.count = std::clamp<std::int64_t>(typed.count, 1, limits.countMax);
    return out;
}

bool QxSubChannelCountRange(std::int32_t ref, std::int32_t& min, std::int32_t& max)
{
    switch (ref) {
        case 1:
            min = 1;
            max = std::numeric_limits<std::int32_t>::max();
            return true;
        case 2:
            min = std::numeric_limits<std::int32_t>::min();
            max = std::numeric_limits<std::int32_t>::max();
            return true;
        case 3:
            min = std::numeric_limits<std::int32_t>::min();
            max = -1;
            return true;
        default:
            return false;
    }
}

std::int32_t QxResolutionBits(std::int32_t resolution)
{
    const std::int64_t span = 2 * std::llabs(static_cast<long long>(resolution));
    std::int32_t bits = 1;
    // Rounds up to whole bits: 8192 spans 16384 codes and gives 14, while 0 gives 1.
    while (bits < 63 && (std::int64_t{1} << bits) < span)
        ++bits;
    return bits;
}
