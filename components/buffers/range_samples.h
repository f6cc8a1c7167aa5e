// Read-only view of one record of a signal buffer, as the measurements see it:
// the sample block of the current record with its type, and the scale that
// turns codes into values. Conversions between index, position and value are
// the buffer's own rules (index from position rounds with Size, position from
// index steps with Size - 1; both are kept exactly, measurements depend on it).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "components/buffers/bufnumeric.h"

namespace bufcore::measure {

// Sample type codes of the buffer (the buffer's Type property).
enum SampleTypeCode : std::int32_t {
    kTypeInt8 = 8,
    kTypeInt12 = 12,
    kTypeInt16 = 16,
    kTypeInt32 = 32,
    kTypeFloat = 0xF000,
    kTypeDouble = 0xF100,
};

using bufcore::numeric::sampleBytes;

struct SampleView {
    const void* data = nullptr;  // first sample of the current record, or null
    std::int32_t type = kTypeInt32;
    std::int32_t size = 0;  // samples per record
    double start = 0.0;     // buffer Start (position of sample 0)
    double finish = 0.0;    // buffer Finish
    double min = 0.0;
    double max = 0.0;
    double scale = 1.0;
    double resolution = 0.0;  // magnitude; its sign lives in polarity
    std::int32_t bits = 12;
    std::int32_t polarity = 1;

    bool hasSamples() const noexcept { return data != nullptr && size > 0 && sampleBytes(type) > 0; }

    // Index of a position: rounded, clamped to 0..size-1 (0 for an empty span).
    std::int32_t indexOf(double t) const noexcept
    {
        return static_cast<std::int32_t>(bufcore::numeric::timeToIndex(t, size, start, finish));
    }

    // Position of an index, clamped to the buffer's span.
    double positionOf(double i) const noexcept { return bufcore::numeric::indexToTime(i, size, start, finish); }

    // Code-to-value factors: raw = mid + (min - max) * code / 2^bits.
    double mid() const noexcept { return (min + max) / 2.0; }
    double span() const noexcept { return min - max; }
    double inverseFullScale() const noexcept { return std::ldexp(1.0, -bits); }
};

// Linear interpolation of the place where level y is crossed between
// (x0, y0) and (x1, y1); the midpoint when both values are equal.
inline double crossingAt(double y, double x0, double y0, double x1, double y1) noexcept
{
    return bufcore::numeric::interpolate(x0, y0, x1, y1, y);
}

// Calls f(reader) with a functor raw(i) that returns the raw value of sample
// i (integer codes converted with the buffer's scale, floating samples as
// they are). The dispatch on the sample type happens once, outside the loop.
template <class F>
decltype(auto) withRawReader(const SampleView& v, F&& f)
{
    const double mid = v.mid();
    const double span = v.span();
    const double inv = v.inverseFullScale();
    switch (v.type) {
        case kTypeInt8: {
            const auto* p = static_cast<const std::uint8_t*>(v.data);
            return f(
                [=](std::int64_t i) { return mid + span * static_cast<double>(static_cast<int>(p[i]) - 128) * inv; });
        }
        case kTypeInt12:
        case kTypeInt16: {
            const auto* p = static_cast<const std::int16_t*>(v.data);
            return f([=](std::int64_t i) { return mid + span * static_cast<double>(p[i]) * inv; });
        }
        case kTypeFloat: {
            const auto* p = static_cast<const float*>(v.data);
            return f([=](std::int64_t i) { return static_cast<double>(p[i]); });
        }
        case kTypeDouble: {
            const auto* p = static_cast<const double*>(v.data);
            return f([=](std::int64_t i) { return p[i]; });
        }
        case kTypeInt32:
        default: {
            const auto* p = static_cast<const std::int32_t*>(v.data);
            return f([=](std::int64_t i) { return mid + span * static_cast<double>(p[i]) * inv; });
        }
    }
}

// As withRawReader, but the functor gives the measured value: the raw value,
// negated when the buffer's polarity is 0 (an inverted channel).
template <class F>
decltype(auto) withValueReader(const SampleView& v, F&& f)
{
    const bool negate = v.polarity == 0;
    return withRawReader(v, [&](auto raw) {
        if (negate)
            return f([=](std::int64_t i) { return -raw(i); });
        return f([=](std::int64_t i) { return raw(i); });
    });
}

// Bit-exact comparison of doubles for cache keys (a NaN key still matches itself).
inline bool sameBits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace bufcore::measure
