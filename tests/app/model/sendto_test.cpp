// The Send To list: built once from its reader, looked up by index.
#include "app/model/sendto.h"

#include <gtest/gtest.h>

namespace {

// Notes has no working directory, and no two entries share a path, so a lookup that mixes up
// fields or entries shows.
std::optional<std::vector<qx::SendToTarget>> threeTargets()
{
    return std::vector<qx::SendToTarget>{
        {"Notes", "/usr/bin/notes", ""}, {"R&D", "/opt/rd", "/work"}, {"Plot", "/usr/bin/plot", "/tmp"}};
}

}  // namespace

TEST(SendToList, LookupsByIndex)
{
    QxSendToList list{threeTargets};
    ASSERT_TRUE(list.Build());
    std::string s = "unchanged";
    EXPECT_TRUE(list.GetTargetPath(1, s));
    EXPECT_EQ(s, "/opt/rd");
    EXPECT_TRUE(list.GetWorkingDirectory(2, s));
    EXPECT_EQ(s, "/tmp");
    EXPECT_TRUE(list.GetName(0, s));
    EXPECT_EQ(s, "Notes");
    // Reset so that the check after the loop proves failed lookups leave the caller's string
    // alone.
    s = "unchanged";
    // Below the range, just past the three entries, and 31, the last index a full list could have.
    for (int bad : {-1, 3, 31}) {
        EXPECT_FALSE(list.GetTargetPath(bad, s));
        EXPECT_FALSE(list.GetWorkingDirectory(bad, s));
        EXPECT_FALSE(list.GetName(bad, s));
        EXPECT_EQ(list.FindByIndex(bad), nullptr);
    }
    EXPECT_EQ(s, "unchanged");
    for (int i = 2; i >= 0; --i)
        EXPECT_EQ(list.FindByIndex(i)->GetIndex(), i);

    // At most 32 entries.
    std::vector<qx::SendToTarget> many(40, qx::SendToTarget{"x", "/bin/x", ""});
    // Forty targets are offered; the first 32 stay, so the last valid index is 31.
    QxSendToList big{[&] { return std::optional(many); }};
    ASSERT_TRUE(big.Build());
    EXPECT_EQ(big.Count(), 32u);
    EXPECT_EQ(big.FindByIndex(31)->GetIndex(), 31);
}
