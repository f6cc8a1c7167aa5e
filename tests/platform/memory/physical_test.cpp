#include "platform/memory/physical.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

TEST(PhysicalMemory, MatchesTheKernelsTotal)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    while (meminfo >> key && key != "MemTotal:")
        meminfo.ignore(1 << 12, '\n');
    ASSERT_TRUE(meminfo >> kb);
    const std::uint64_t bytes = qx::physicalMemoryBytes();
    // The kernel's total leaves out what it reserved for itself at boot.
    EXPECT_GE(bytes, kb * 1024);
    EXPECT_LT(bytes, kb * 1024 + kb * 1024 / 4);
}
