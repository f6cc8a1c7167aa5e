// The library's own record-address functions and their binding.
#include <gtest/gtest.h>

#include "components/buffers/sigfile_addresses.h"
#include "platform/module/library.h"

using namespace bufcore::sig;

namespace {
struct MrCase {
    std::uint16_t bt;
    std::int32_t r, d, m;
    std::uint32_t f;
    float x;
    std::int32_t result, start, trigger, end;
};
}  // namespace

TEST(SigAddresses, OwnRecordAddresses)
{
    const MrCase cases[] = {
        // 0x1006, F' = 1: stride D, trigger 4 after the start, end 8 before the next
        {0x1006, -1, 1000, 10000, 1, 10, 10, 9000, 9004, 9991},
        {0x1006, 3, 1000, 10000, 1, 10, 3, 2000, 2004, 2991},
        {0x1006, 11, 1000, 10000, 1, 10, 10, 9000, 9004, 9991},     // beyond the count: the last one
        {0x1006, 2, 1000, 10000, 0x2002, 10, 2, 1001, 2001, 2000},  // segmented: stride D + 1 over M - 8
        {0x1006, 2, 1000, 10000, 0x21, 10, 2, 1128, 1132, 2247},    // 0x20 with F' = 1: stride D + 128
        {0x1006, 0, 1000, 10000, 1, 10, 0, 0, 0, 9999},             // record 0: none
        // 14, F' = 2 below 40 ns: stride D + 4
        {14, 1, 1000, 10000, 2, 10, 1, 0, 0, 999},
        {14, -1, 1000, 10000, 2, 10, 9, 8032, 8032, 9031},
        {14, -1, 100, 10000, 2, 100, 78, 7700, 7700, 7799},  // short stride: M >> 7
        // 2 with 0x2000: stride D + 124, trigger D + 120 into the record
        {2, 1, 200, 10000, 0x2000, 10, 1, 0, 320, 319},
        {2, 2, 200, 10000, 0x2000, 10, 2, 324, 644, 643},
        {2, -1, 200, 10000, 0x2000, 10, 30, 324 * 29, 324 * 29 + 320, 324 * 29 + 319},
        {2, 1, 200, 10000, 0x2020, 10, 1, 0, 316, 315},  // first record 4 earlier, start shown as 0
        {2, 2, 200, 10000, 0x2020, 10, 2, 320, 640, 639},
        // 2 without 0x2000
        {2, 1, 1000, 10000, 0, 10, 1, 0, 8, 999},
        {2, 0, 1000, 10000, 0, 10, 0, 0, 8, 9999},  // no record: the trigger offset stays
        // 130: records counted with 256 + D (F' = 1); a record number is echoed
        {130, -1, 100, 10000, 1, 10, 28, 28, 28, 127},
        {130, 5, 100, 10000, 1, 10, 5, 5, 5, 99},
        {130, 0, 100, 10000, 1, 10, 0, 0, 0, 9999},
        // 258: record numbers are not checked against the memory
        {258, 500, 100, 1000, 2, 10, 500, 499 * 108, 499 * 108, 499 * 108 + 103},
        {258, -1, 100, 1000, 0x80, 10, 0, 0, 0, 999},  // F' outside 1..3: none
        // divisors that the depth makes zero or negative: no record
        {2, -1, -124, 10000, 0x2000, 10, 0, 0, 0, 9999},
        {130, -1, -256, 10000, 1, 10, 0, 0, 0, 9999},
        {130, -1, -300, 10000, 2, 10, 0, 0, 0, 9999},
        {14, -1, -2, 10000, 0x2001, 10, 0, 0, 0, 9999},
        {0x8006, -1, 1000, 4, 0, 10, 0, 0, 0, 3},         // memory below 8
        {0x4242, -1, 1000, 10000, 1, 10, 0, 0, 0, 9999},  // unknown board type
    };
    for (const auto& c : cases) {
        std::uint32_t t = 77, s = 77, e = 77;
        const std::int32_t got = ownMrAddresses(c.r, c.bt, static_cast<std::uint32_t>(c.d),
                                                static_cast<std::uint32_t>(c.m), 1, c.f, c.x, &t, &s, &e);
        SCOPED_TRACE(testing::Message() << "type " << c.bt << " R " << c.r << " D " << c.d << " F " << c.f);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(static_cast<std::int32_t>(s), c.start);
        EXPECT_EQ(static_cast<std::int32_t>(t), c.trigger);
        EXPECT_EQ(static_cast<std::int32_t>(e), c.end);
    }
}

TEST(SigAddresses, OwnRefinement)
{
    struct Case {
        std::uint16_t bt;
        std::uint32_t f;
        float x;
        std::int32_t v;
        std::int32_t t, s, e;  // in
        std::int32_t wantT, wantS, wantE;
    };
    const Case cases[] = {
        {14, 2, 10, 0, 150, 100, 199, 100, 100, 199},
        {0x8006, 1, 10, 3, 0, 100, 199, 105, 100, 199},   // v & 1 plus 4 at 50 ns or less
        {0x8006, 2, 300, 3, 0, 100, 199, 124, 100, 199},  // F' = 2: no v; slow: 24
        {0x2006, 1, 10, 2, 0, 100, 199, 101, 100, 199},   // (v & 1) XOR 1
        {0x2006, 0x2001, 10, 2, 0, 100, 199, 100, 100, 199},
        {0x1006, 0x21, 10, 1, 0, 100, 199, 165, 100, 199},  // v & 1, then 64
        {0x1006, 0x22, 10, 1, 0, 100, 199, 132, 100, 199},  // F' bit 1: 32
        {2, 0x2000, 10, 5, 0, 100, 199, 102, 100, 199},     // c = 5: 2
        {2, 0x2000, 10, 2, 0, 100, 199, 105, 100, 199},     // c = 2: 1 + 4
        {2, 0, 10, 2, 7, 100, 199, 7, 100, 199},            // without 0x2000: unchanged
        {130, 1, 10, 7, 3, 3, 99, 733, 726, 832},           // stride 99 + 7 + 129 + 128
        {258, 2, 10, 6, 0, 100, 199, 108, 100, 199},        // (6 >> 1) + 4 + 1
        {258, 1, 10, 6, 0, 100, 199, 115, 100, 199},        // 6 + 8 + 1
        {0x4242, 1, 10, 6, 9, 100, 199, 9, 100, 199},
    };
    for (const auto& c : cases) {
        std::uint32_t t = c.t, s = c.s, e = c.e;
        EXPECT_EQ(ownMraAddresses(c.bt, 0, 1, c.f, c.x, &t, &s, &e, c.v), 0);
        SCOPED_TRACE(testing::Message() << "type " << c.bt << " F " << c.f << " v " << c.v);
        EXPECT_EQ(static_cast<std::int32_t>(t), c.wantT);
        EXPECT_EQ(static_cast<std::int32_t>(s), c.wantS);
        EXPECT_EQ(static_cast<std::int32_t>(e), c.wantE);
    }
}

TEST(SigAddresses, BindsOnlyFromAnAlreadyLoadedDriver)
{
    constexpr const char* kModule = "sigfile_fakedriver";
    // Not loaded: our own versions, and the lookup did not load it.
    ASSERT_FALSE(qx::isLoaded(kModule));
    AddressFunctions fns = bindAddressFunctions(kModule);
    EXPECT_EQ(fns.mr, &ownMrAddresses);
    EXPECT_EQ(fns.mra, &ownMraAddresses);
    EXPECT_FALSE(qx::isLoaded(kModule));

    // Loaded by someone else: its function is taken, and ours stands in for
    // the one it lacks.
    qx::Library driver = qx::Library::load(kModule);
    ASSERT_TRUE(driver) << driver.errorText();
    fns = bindAddressFunctions(kModule);
    EXPECT_EQ(reinterpret_cast<void*>(fns.mr), driver.symbol("tarn_calculate_mr_addresses"));
    EXPECT_EQ(fns.mra, &ownMraAddresses);
    std::uint32_t t = 0, s = 0, e = 0;
    EXPECT_EQ(fns.mr(-1, 2, 10, 10, 1, 0, 1.0f, &t, &s, &e), 4242);

    // The process-wide pair is bound from the real driver name, absent here.
    EXPECT_EQ(addressFunctions().mr, &ownMrAddresses);
}
