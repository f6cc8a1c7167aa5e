#pragma once
// Size of the machine's memory.
#include <cstdint>

namespace qx {

// Total physical memory of the machine in bytes (64-bit: machines with more
// than 4 GB are common); 0 when the system does not tell.
std::uint64_t physicalMemoryBytes() noexcept;

}  // namespace qx
