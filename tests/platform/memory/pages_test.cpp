/*
 * Exercises memory blocks that are handled in whole pages: allocating, reserving, committing,
 * decommitting, shrinking, moving and releasing. After most steps the tests compare the block's
 * own state with the process-wide count of memory in use, which is charged for committed pages and
 * not for reserved address space. The count is compared with a value taken at the start of the
 * test, so memory held elsewhere does not matter. The cap and the armed failures are global too,
 * which is why the fixture clears them around each test.
 */
#include "platform/memory/pages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Sizes are written as multiples of the page size asked for at run time, so the tests do not
// depend on a particular one.
const std::size_t P = qx::pageSize();

// Each test starts and ends without cap or armed failures.
class MemoryPageBlock : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Zero lifts the cap and disarms the failures. TearDown also runs after a failed ASSERT, so a
    // test that stops early does not leave its cap to the next.
    static void reset()
    {
        qx::setMemoryCap(0);
        qx::failNextAllocations(0);
    }
};

bool allZero(const unsigned char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

}  // namespace

TEST_F(MemoryPageBlock, AllocateRoundsToPagesZeroFillsAndAccounts)
{
    const auto before = qx::memoryInUse();
    {
        auto b = qx::PageBlock::allocate(1);
        ASSERT_TRUE(b);
        EXPECT_EQ(b.size(), P);
        EXPECT_EQ(b.committed(), P);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % P, 0u);
        EXPECT_TRUE(allZero(b.as<unsigned char>(), P));
        // Writes the whole page, although one byte was asked for: the rounded size is all usable.
        std::memset(b.data(), 0xAB, P);
        EXPECT_EQ(qx::memoryInUse(), before + P);

        // Moving keeps the address and the accounting.
        void* at = b.data();
        qx::PageBlock moved = std::move(b);
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(moved.data(), at);
        EXPECT_EQ(qx::memoryInUse(), before + P);
    }
    EXPECT_EQ(qx::memoryInUse(), before);
    EXPECT_FALSE(qx::PageBlock::allocate(0));
    EXPECT_EQ(qx::roundToPages(P + 1), 2 * P);
    EXPECT_EQ(qx::roundToPages(0), 0u);
}

TEST_F(MemoryPageBlock, ShrinkKeepsAddressAndContents)
{
    auto b = qx::PageBlock::allocate(4 * P);
    ASSERT_TRUE(b);
    auto* bytes = b.as<unsigned char>();
    // Fills all four pages, so that a page lost or zeroed by shrinking would be noticed.
    for (std::size_t i = 0; i < 4 * P; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    const auto inUse = qx::memoryInUse();

    ASSERT_TRUE(b.shrink(2 * P + 1));  // rounds up to three pages
    EXPECT_EQ(b.data(), bytes);
    EXPECT_EQ(b.size(), 3 * P);
    EXPECT_EQ(b.committed(), 3 * P);
    // Only the fourth page is given back to the count.
    EXPECT_EQ(qx::memoryInUse(), inUse - P);
    for (std::size_t i = 0; i < 3 * P; ++i)
        ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << i;

    EXPECT_FALSE(b.shrink(4 * P));  // cannot grow
    EXPECT_FALSE(b.shrink(0));      // use release()
    EXPECT_TRUE(b.shrink(3 * P));   // same size is fine
    EXPECT_EQ(b.size(), 3 * P);
}

TEST_F(MemoryPageBlock, ReserveCommitAndDecommitByPage)
{
    const auto before = qx::memoryInUse();
    auto b = qx::PageBlock::reserve(8 * P);
    ASSERT_TRUE(b);
    EXPECT_EQ(b.committed(), 0u);
    EXPECT_EQ(qx::memoryInUse(), before);

    // The range is bytes P + 10 to 2P + 9. Committing rounds outwards, so both pages it touches
    // become usable in full.
    ASSERT_TRUE(b.commit(P + 10, P));  // touches pages 1 and 2
    EXPECT_FALSE(b.isCommitted(0));
    EXPECT_TRUE(b.isCommitted(P));
    EXPECT_TRUE(b.isCommitted(2 * P + P - 1));
    EXPECT_FALSE(b.isCommitted(3 * P));
    EXPECT_EQ(b.committed(), 2 * P);
    auto* bytes = b.as<unsigned char>();
    bytes[P] = 1;
    bytes[2 * P] = 2;

    // Committing again keeps contents and is not charged twice.
    ASSERT_TRUE(b.commit(P, 3 * P));
    EXPECT_EQ(bytes[P], 1);
    // Pages 1 and 2 were already there, so only page 3 is added and charged.
    EXPECT_EQ(b.committed(), 3 * P);
    EXPECT_EQ(qx::memoryInUse(), before + 3 * P);

    // Out of range.
    EXPECT_FALSE(b.commit(8 * P, 1));
    // Starts inside the block but would end at 9P. The request is refused as a whole and not cut
    // to fit.
    EXPECT_FALSE(b.commit(7 * P, 2 * P));
    EXPECT_FALSE(b.commit(0, 0));

    // Decommit drops only whole pages and they come back zeroed.
    ASSERT_TRUE(b.decommit(2 * P - 1, P + 1));  // wholly covers page 2 only
    EXPECT_TRUE(b.isCommitted(P));
    EXPECT_FALSE(b.isCommitted(2 * P));
    EXPECT_EQ(b.committed(), 2 * P);
    ASSERT_TRUE(b.commit(2 * P, P));
    EXPECT_EQ(bytes[2 * P], 0);
    EXPECT_EQ(bytes[P], 1);

    b.release();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(qx::memoryInUse(), before);
}

TEST_F(MemoryPageBlock, CapRefusesWithoutChangingTheBlock)
{
    const auto before = qx::memoryInUse();
    // The cap limits the total in use, so what is already held has to be added to leave room for
    // three pages.
    qx::setMemoryCap(before + 3 * P);
    EXPECT_FALSE(qx::PageBlock::allocate(4 * P));
    EXPECT_EQ(qx::memoryInUse(), before);

    auto b = qx::PageBlock::reserve(4 * P);
    ASSERT_TRUE(b);  // reserving costs nothing
    ASSERT_TRUE(b.commit(0, 2 * P));
    EXPECT_FALSE(b.commit(P, 3 * P));  // would need two more pages, one is left
    // A commit is all or nothing: page 2 alone would have fitted, yet it is not kept.
    EXPECT_EQ(b.committed(), 2 * P);
    EXPECT_FALSE(b.isCommitted(2 * P));
    EXPECT_TRUE(b.commit(2 * P, P));
    EXPECT_EQ(qx::memoryInUse(), before + 3 * P);

    // Freeing makes room again.
    b.shrink(P);
    // Three pages were charged and one remains, which leaves exactly two under the cap.
    EXPECT_TRUE(qx::PageBlock::allocate(2 * P));
}

TEST_F(MemoryPageBlock, FailureHookFailsTheNextAllocations)
{
    // One counter serves allocate, reserve and commit alike, and each refused call uses up one
    // failure.
    qx::failNextAllocations(2);
    EXPECT_FALSE(qx::PageBlock::allocate(P));
    auto r = qx::PageBlock::reserve(P);  // second armed failure
    EXPECT_FALSE(r);
    auto b = qx::PageBlock::reserve(2 * P);
    ASSERT_TRUE(b);
    qx::failNextAllocations(1);
    EXPECT_FALSE(b.commit(0, P));
    EXPECT_EQ(b.committed(), 0u);
    // The armed failure is spent and left the block unchanged, so the same call now succeeds.
    EXPECT_TRUE(b.commit(0, P));
}
