#pragma once
// What the derived buffers (averaged, math, spectrum, sub-channel) share:
// the sample-code conversions, the signs read from channels, access to a
// signal-buffer object's samples, the class mutex wait and a log line.
//
// Sample codes are negative-sense 32-bit integers: the physical value of a
// code is -(code x span / 2^bits) with the span in millivolts. Derived
// buffers convert codes to microvolts as (code x span x 1000) >> bits and
// back as (value << bits) / divisor, with wide intermediates: a code of a
// 32-bit source times a span of a few volts leaves 64 bits.
#include <cstdint>
#include <limits>
#include <memory>

#include "app/signals/directbuffer.h"
#include "platform/sync/sync.h"

namespace qxderived {

inline constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();

inline std::int32_t Saturate32(std::int64_t v)
{
    return static_cast<std::int32_t>(v > kI32Max ? kI32Max : v < kI32Min ? kI32Min : v);
}

inline std::int64_t Saturate64(__int128 v)
{
    constexpr __int128 hi = std::numeric_limits<std::int64_t>::max();
    constexpr __int128 lo = std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v > hi ? hi : v < lo ? lo : v);
}

// (code x span x 1000) >> bits (arithmetic), saturated to 64 bits.
inline std::int64_t CodeToMicrovolts(std::int32_t code, std::uint32_t spanMv, std::uint32_t bits)
{
    __int128 v = static_cast<__int128>(code) * (static_cast<__int128>(spanMv) * 1000);
    v >>= (bits > 100 ? 100 : bits);
    return Saturate64(v);
}

// (value << bits) / divisor, truncated toward zero, saturated to 64 bits;
// 0 for a divisor of 0 (callers keep their divisors above 0).
inline std::int64_t ValueToCode(std::int64_t value, std::uint64_t divisor, std::uint32_t bits)
{
    if (divisor == 0)
        return 0;
    if (value != 0 && bits > 62)  // the shifted value leaves 128 bits' worth of range
        return value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    const __int128 shifted = static_cast<__int128>(value) * (static_cast<__int128>(1) << bits);
    return Saturate64(shifted / static_cast<__int128>(divisor));
}

// ValueToCode in 64-bit arithmetic where the shifted value fits (the same
// result, much cheaper in a loop).
inline std::int64_t ValueToCodeFast(std::int64_t value, std::uint64_t divisor, std::uint32_t bits)
{
    if (bits <= 46 && divisor > 0 && divisor <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        const std::int64_t limit = std::int64_t(1) << (62 - bits);
        if (value > -limit && value < limit)
            return (value << bits) / static_cast<std::int64_t>(divisor);
    }
    return ValueToCode(value, divisor, bits);
}

// out[i] = sums[i] / count, truncated toward zero, saturated to 32 bits;
// count 1 or below copies. Exactly the integer quotient: sums below 2^51
// are divided in double precision (whose quotient of two such integers
// never rounds across an integer), larger ones as integers.
void DivideSums(const std::int64_t* sums, std::int32_t* out, std::int64_t n, std::int64_t count);

// The Resolution of an output object: 2^(bits - 1) (bits 1..32, at most the
// largest 32-bit value), negated when `negative`.
std::int32_t OutputResolution(std::uint32_t bits, bool negative);

// -1 when the effective resolution of the buffer's own channel is negative,
// +1 otherwise (also without a channel).
int OwnResolutionSign(IDirectQuillscanBuffer& buffer);

// Polarity sign of a source: -1 when its channel's signed resolution is
// negative and the descriptor's inversion flag is clear, or positive and the
// flag set; +1 otherwise (resolution 0, no channel).
int PolaritySign(IDirectQuillscanBuffer& source, const QxBufferDescriptor& desc);

// The address of the object's sample array (record 0); null without data.
std::int32_t* ObjectData(ITarnBuffer* object);

// Waits without limit for a class mutex, but gives up when the stop event
// is set first (a buffer being deleted does not wait behind another
// buffer's long computation). True when the mutex is held.
bool LockClassMutex(const std::shared_ptr<qx::Mutex>& mutex, const std::shared_ptr<qx::Event>& stop);

// Records a failure of a derived buffer's computation on standard error
// (worker threads write nothing else; no Qt in them).
void LogFailure(const char* buffer, const char* what);

}  // namespace qxderived
