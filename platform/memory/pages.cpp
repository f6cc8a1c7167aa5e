/*
 * Hands out page-granular memory blocks whose address space is reserved first and made usable page
 * by page, under an optional process-wide cap. reserve maps inaccessible pages, commit books them
 * in the shared account and then opens them, and decommit, shrink and release give them back. Each
 * block records its pages in pageMap_, while the account, the cap and the armed test failures are
 * shared by all blocks. Only the account is locked: the methods of one block take no lock of their
 * own, so threads sharing a block must serialize their calls.
 */
#include "platform/memory/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <mutex>

namespace qx {

namespace {

std::atomic<std::size_t> gCap{0};
std::atomic<unsigned> gFailures{0};
std::mutex gAccountLock;
std::size_t gInUse = 0;

// Consumes one armed failure of the test hook.
bool hookFires()
{
    // A failed exchange reloads n, so the loop tests the new count again and the counter cannot
    // wrap below zero when threads compete.
    unsigned n = gFailures.load();
    while (n > 0)
        if (gFailures.compare_exchange_weak(n, n - 1))
            return true;
    return false;
}

// Books `bytes` more committed memory; false when the cap would be passed.
bool charge(std::size_t bytes)
{
    std::lock_guard lk(gAccountLock);
    // A cap of 0 means no limit, and reaching the cap exactly is allowed. With a cap of 65536 and
    // 61440 in use, 4096 more pass and 8192 are refused. Lowering the cap below the current use
    // frees nothing; it only refuses new bookings.
    std::size_t cap = gCap.load();
    if (bytes > std::numeric_limits<std::size_t>::max() - gInUse)
        return false;
    if (cap != 0 && gInUse + bytes > cap)
        return false;
    gInUse += bytes;
    return true;
}

void refund(std::size_t bytes)
{
    std::lock_guard lk(gAccountLock);
    gInUse = bytes > gInUse ? 0 : gInUse - bytes;
}

}  // namespace

std::size_t pageSize()
{
    static const std::size_t size = [] {
        long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<std::size_t>(v) : std::size_t{4096};
    }();
    return size;
}

std::size_t roundToPages(std::size_t bytes)
{
    const std::size_t p = pageSize();
    // The largest multiple of the page size that fits. Larger requests are cut to it, because
    // rounding them up would overflow; reserve sees the result is smaller than asked and gives up.
    // With 4096-byte pages, 1 becomes 4096, 4097 becomes 8192 and 0 stays 0.
    const std::size_t maxPages = std::numeric_limits<std::size_t>::max() / p * p;
    if (bytes > maxPages)
        return maxPages;
    return (bytes + p - 1) / p * p;
}

void setMemoryCap(std::size_t bytes) { gCap.store(bytes); }
std::size_t memoryCap() { return gCap.load(); }

std::size_t memoryInUse()
{
    std::lock_guard lk(gAccountLock);
    return gInUse;
}

void failNextAllocations(unsigned count) { gFailures.store(count); }

// ---------------------------------------------------------------------------
PageBlock::~PageBlock() { release(); }

PageBlock::PageBlock(PageBlock&& o) noexcept
    : base_(o.base_), reserved_(o.reserved_), committed_(o.committed_), pageMap_(std::move(o.pageMap_))
{
    // The source must forget the mapping, or its destructor would unmap memory this block now
    // owns.
    o.base_ = nullptr;
    o.reserved_ = o.committed_ = 0;
    o.pageMap_.clear();
}

PageBlock& PageBlock::operator=(PageBlock&& o) noexcept
{
    // Without this test a self-move would release the block's own mapping before copying from it.
    if (this != &o) {
        release();
        base_ = o.base_;
        reserved_ = o.reserved_;
        committed_ = o.committed_;
        pageMap_ = std::move(o.pageMap_);
        o.base_ = nullptr;
        o.reserved_ = o.committed_ = 0;
        o.pageMap_.clear();
    }
    return *this;
}

PageBlock PageBlock::reserve(std::size_t bytes)
{
    PageBlock b;
    // A request for 0 bytes returns before the hook is asked, so it uses up no armed failure.
    if (bytes == 0 || hookFires())
        return b;
    const std::size_t size = roundToPages(bytes);
    if (size < bytes)
        return b;
    // Takes address space only: nothing is accessible yet and nothing is charged to the cap until
    // commit.
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return b;
    try {
        // The map can throw when memory is short; b does not own the mapping yet, so it is
        // unmapped by hand.
        b.pageMap_.assign(size / pageSize(), 0);
    } catch (...) {
        munmap(p, size);
        return b;
    }
    b.base_ = p;
    b.reserved_ = size;
    return b;
}

PageBlock PageBlock::allocate(std::size_t bytes)
{
    PageBlock b = reserve(bytes);
    if (b && !b.commit(0, b.size()))
        b.release();
    return b;
}

bool PageBlock::commit(std::size_t offset, std::size_t bytes)
{
    if (!base_ || bytes == 0 || offset >= reserved_ || bytes > reserved_ - offset)
        return false;
    // Asked before the page count, so an armed failure also hits a commit whose pages are all on
    // already.
    if (hookFires())
        return false;
    const std::size_t p = pageSize();
    // Rounds outwards to every page the range touches: with 4096-byte pages, offset 100 and 8192
    // bytes cover pages 0 to 2.
    const std::size_t first = offset / p;
    const std::size_t last = (offset + bytes - 1) / p;
    std::size_t fresh = 0;
    for (std::size_t i = first; i <= last; ++i)
        fresh += pageMap_[i] ? 0 : 1;
    if (fresh == 0)
        return true;
    // Booked before any page is opened, so threads committing at once cannot pass the cap
    // together. Only fresh pages count; committing a page twice charges it once.
    if (!charge(fresh * p))
        return false;
    // Turn on each run of uncommitted pages.
    for (std::size_t i = first; i <= last;) {
        if (pageMap_[i]) {
            ++i;
            continue;
        }
        // For a map of 1 0 0 1 0 this makes two mprotect calls, for pages 1 to 2 and for page 4.
        std::size_t j = i;
        while (j <= last && !pageMap_[j])
            ++j;
        auto* at = static_cast<unsigned char*>(base_) + i * p;
        if (mprotect(at, (j - i) * p, PROT_READ | PROT_WRITE) != 0) {
            // Undo what this call turned on; the block stays as it was.
            for (std::size_t k = first; k < i; ++k)
                if (pageMap_[k] == 2) {
                    mprotect(static_cast<unsigned char*>(base_) + k * p, p, PROT_NONE);
                    pageMap_[k] = 0;
                }
            refund(fresh * p);
            return false;
        }
        for (std::size_t k = i; k < j; ++k)
            pageMap_[k] = 2;  // committed by this call
        i = j;
    }
    // The mark 2 exists only during a commit, to tell its own pages from older ones if it has to
    // undo.
    for (std::size_t i = first; i <= last; ++i)
        if (pageMap_[i] == 2)
            pageMap_[i] = 1;
    committed_ += fresh * p;
    return true;
}

bool PageBlock::decommit(std::size_t offset, std::size_t bytes)
{
    if (!base_ || offset >= reserved_ || bytes > reserved_ - offset)
        return false;
    const std::size_t p = pageSize();
    // Rounds inwards, unlike commit, so data sharing a page with the range's ends survives: offset
    // 100 and 8192 bytes free page 1 only. A range holding no whole page succeeds and changes
    // nothing.
    const std::size_t first = (offset + p - 1) / p;
    const std::size_t end = (offset + bytes) / p;
    std::size_t freed = 0;
    for (std::size_t i = first; i < end; ++i) {
        if (!pageMap_[i])
            continue;
        auto* at = static_cast<unsigned char*>(base_) + i * p;
        // A fresh inaccessible mapping in place drops the contents for sure.
        if (mmap(at, p, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED)
            return false;
        pageMap_[i] = 0;
        freed += p;
    }
    committed_ -= freed;
    refund(freed);
    return true;
}

bool PageBlock::shrink(std::size_t bytes)
{
    if (!base_ || bytes == 0)
        return false;
    const std::size_t size = roundToPages(bytes);
    if (size > reserved_)
        return false;
    if (size == reserved_)
        return true;
    const std::size_t p = pageSize();
    std::size_t freed = 0;
    // Counted before the map is cut, as the tail's entries are gone afterwards; uncommitted pages
    // were never charged.
    for (std::size_t i = size / p; i < reserved_ / p; ++i)
        freed += pageMap_[i] ? p : 0;
    if (munmap(static_cast<unsigned char*>(base_) + size, reserved_ - size) != 0)
        return false;
    pageMap_.resize(size / p);
    reserved_ = size;
    committed_ -= freed;
    refund(freed);
    return true;
}

void PageBlock::release()
{
    if (!base_)
        return;
    // Unmapped before the refund, so the account does not offer room that is still occupied.
    // Clearing base_ makes a second call harmless, which the destructor relies on after an
    // explicit release.
    munmap(base_, reserved_);
    refund(committed_);
    base_ = nullptr;
    reserved_ = committed_ = 0;
    pageMap_.clear();
}

bool PageBlock::isCommitted(std::size_t offset) const
{
    if (!base_ || offset >= reserved_)
        return false;
    return pageMap_[offset / pageSize()] != 0;
}

}  // namespace qx
