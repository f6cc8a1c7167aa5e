#pragma once
// Page-granular memory blocks over mmap, for large sample buffers.
//
// A block reserves address space and commits pages (read/write, zeroed) in
// it; it can be shrunk in place, keeping its address, and is released when
// destroyed. Committed bytes count against a process-wide cap, so running
// out of memory is an ordinary, testable failure instead of a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

std::size_t pageSize();
// Rounds up to whole pages (saturating at the largest page multiple).
std::size_t roundToPages(std::size_t bytes);

class PageBlock {
public:
    PageBlock() = default;
    ~PageBlock();
    PageBlock(PageBlock&& other) noexcept;
    PageBlock& operator=(PageBlock&& other) noexcept;
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    // Reserves address space for `bytes` (rounded up to pages); nothing is
    // committed. An empty block on failure (0 bytes, no address space,
    // failure hook).
    static PageBlock reserve(std::size_t bytes);
    // Reserves and commits `bytes` (rounded up) in one step, zero-filled.
    // An empty block on failure, including when the cap would be passed.
    static PageBlock allocate(std::size_t bytes);

    // Commits the pages covering [offset, offset + bytes) of the reserved
    // range; already committed pages keep their contents, new ones read
    // zero. Fails (changing nothing) outside the range, beyond the cap or
    // when the failure hook fires.
    bool commit(std::size_t offset, std::size_t bytes);
    // Returns the pages wholly inside [offset, offset + bytes) to the
    // system; they read zero when committed again.
    bool decommit(std::size_t offset, std::size_t bytes);
    // Shrinks the reservation to `bytes` (rounded up to pages) in place:
    // the address and the kept contents stay, the tail is released.
    // Growing is not possible (false).
    bool shrink(std::size_t bytes);
    // Releases everything; the block becomes empty.
    void release();

    void* data() const { return base_; }
    template <class T>
    T* as() const
    {
        return static_cast<T*>(base_);
    }
    std::size_t size() const { return reserved_; }        // reserved bytes
    std::size_t committed() const { return committed_; }  // committed bytes
    bool empty() const { return base_ == nullptr; }
    explicit operator bool() const { return base_ != nullptr; }
    bool isCommitted(std::size_t offset) const;

private:
    void* base_ = nullptr;
    std::size_t reserved_ = 0;
    std::size_t committed_ = 0;
    std::vector<std::uint8_t> pageMap_;  // one byte per page: committed?
};

// Process-wide cap on committed bytes; 0 means no cap (the default).
void setMemoryCap(std::size_t bytes);
std::size_t memoryCap();
// Bytes committed now by all blocks.
std::size_t memoryInUse();

// Test hook: the next `count` reserve/allocate/commit calls fail as if the
// system had no memory left. 0 disarms it.
void failNextAllocations(unsigned count);

}  // namespace qx
