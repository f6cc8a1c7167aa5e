/*
 * Multiplies the page count by the page size, both from sysconf, giving 0 when either is
 * unavailable and the largest 64-bit value where the product would wrap.
 */
#include "platform/memory/physical.h"

#include <unistd.h>

#include <limits>

namespace qx {

std::uint64_t physicalMemoryBytes() noexcept
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0)
        return 0;
    const auto p = static_cast<std::uint64_t>(pages);
    const auto s = static_cast<std::uint64_t>(size);
    if (p > std::numeric_limits<std::uint64_t>::max() / s)
        return std::numeric_limits<std::uint64_t>::max();
    return p * s;
}

}  // namespace qx
