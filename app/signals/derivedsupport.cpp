/*
 * Helpers for computing one buffer from others: they turn sums into saturated 32-bit averages,
 * work out signs and resolutions, and take a mutex in a wait that a stop event can end.
 */
#include "app/signals/derivedsupport.h"

#include <cstdio>

namespace qxderived {

// Half the code range, signed: 8 bits gives 128 or -128, 0 bits gives 0. From 32 bits on it is
// capped, as 2^31 does not fit the result.
std::int32_t OutputResolution(std::uint32_t bits, bool negative)
{
    std::int64_t r = 0;
    if (bits >= 1)
        r = bits >= 32 ? kI32Max : (std::int64_t(1) << (bits - 1));
    return static_cast<std::int32_t>(negative ? -r : r);
}

void DivideSums(const std::int64_t* sums, std::int32_t* out, std::int64_t n, std::int64_t count)
{
    // Also keeps a count of 0 away from the divisions below.
    if (count <= 1) {
        for (std::int64_t i = 0; i < n; ++i)
            out[i] = Saturate32(sums[i]);
        return;
    }
    // Below 2^51 a sum is exact as a double, and the quotient's rounding error is too small to
    // reach the next integer, so truncating agrees with x / count: -7 over 2 gives -3 both ways.
    constexpr std::int64_t kExact = std::int64_t(1) << 51;
    const double divisor = double(count);
    if (count < (std::int64_t(1) << 32)) {
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t x = sums[i];
            out[i] = x > -kExact && x < kExact ? Saturate32(static_cast<std::int64_t>(double(x) / divisor))
                                               : Saturate32(x / count);
        }
        return;
    }
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = Saturate32(sums[i] / count);
}

int OwnResolutionSign(IDirectQuillscanBuffer& buffer)
{
    IQxBufferChannel* channel = buffer.GetChannel(false);
    return channel && channel->GetEffectiveResolution() < 0 ? -1 : 1;
}

// A negative resolution and the inversion flag cancel out: -128 inverted gives 1, either alone
// gives -1. Without a channel or resolution the flag is ignored.
int PolaritySign(IDirectQuillscanBuffer& source, const QxBufferDescriptor& desc)
{
    IQxBufferChannel* channel = source.GetChannel(false);
    const std::int32_t resolution = channel ? channel->GetResolution() : 0;
    if (resolution == 0)
        return 1;
    const bool inverted = desc.inversionFlag != 0;
    return (resolution < 0) != inverted ? -1 : 1;
}

std::int32_t* ObjectData(ITarnBuffer* object)
{
    std::intptr_t base = 0;
    if (!object || FAILED(object->get_BaseData(&base)))
        return nullptr;
    return reinterpret_cast<std::int32_t*>(base);
}

// On true the caller owns the mutex and has to release it.
bool LockClassMutex(const std::shared_ptr<qx::Mutex>& mutex, const std::shared_ptr<qx::Event>& stop)
{
    if (!mutex)
        return false;
    const qx::WaitResult r = qx::waitAny({stop, mutex});
    if (!r.acquired())
        return false;
    return r.index == 1;  // index 0: the stop event, which a manual reset keeps set
}

void LogFailure(const char* buffer, const char* what) { std::fprintf(stderr, "Quillscan: %s: %s\n", buffer, what); }

}  // namespace qxderived
