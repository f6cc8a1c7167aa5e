#pragma once
// A summary of a channel's codes in blocks: the minimum, the maximum and the
// 64-bit sum of each block of 64 values, and of each block of 4096. A range
// of any length is then answered from at most 63 values at each end, 63
// small blocks at each end and the large blocks between: the display's
// columns over a deep record cost about the same as over a short one. The
// answers equal plain scans of the same values.
#include <cstdint>
#include <vector>

class QxSampleSummary {
public:
    static constexpr int kFineShift = 6;     // 64 values a block
    static constexpr int kCoarseShift = 12;  // 4096 values a block

    // What the summary was built from: the buffer's data identity, the data
    // address, the number of values and the count of the channel's own
    // writes. Any change makes it stale.
    struct Key {
        std::uint32_t dataId = 0;
        const std::int32_t* data = nullptr;
        std::int64_t values = 0;
        std::uint64_t writes = 0;
        bool operator==(const Key&) const = default;
    };

    bool Matches(const Key& key) const { return m_built && key == m_key; }
    // Builds the blocks of key.data[0, key.values); false (and nothing
    // kept) when the memory is not there.
    bool Build(const Key& key);
    void Clear();

    // Minimum and maximum of data[first .. last] (first <= last, both inside
    // the summarised values).
    void MinMax(const std::int32_t* data, std::int64_t first, std::int64_t last, std::int32_t& min,
                std::int32_t& max) const;
    // Sum of data[first, end) (first <= end).
    std::int64_t Sum(const std::int32_t* data, std::int64_t first, std::int64_t end) const;

private:
    struct Block {
        std::int32_t min;
        std::int32_t max;
        std::int64_t sum;
    };
    std::vector<Block> m_fine;
    std::vector<Block> m_coarse;
    Key m_key;
    bool m_built = false;
};
