// Running out of memory while a collection takes an item: the item must stay
// the caller's (a settings node is then still being constructed, and its
// failed construction frees it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tests/support/failing_new.h"

#include "app/core/settings.h"
#include "app/core/tarnexception.h"

namespace {

struct Counted {
    explicit Counted(int* d) : deaths(d) {}
    virtual ~Counted() { ++*deaths; }
    int* deaths;
};

TEST(CollectionOutOfMemory, AFailedAddLeavesTheItemWithTheCaller)
{
    // Fail each allocation of Add in turn, until one Add goes through.
    bool added = false;
    for (int k = 0; k < 16 && !added; ++k) {
        SCOPED_TRACE(k);
        int deaths = 0;
        {
            CTarnCollection<Counted> c;
            c.Add("first", new Counted(&deaths));
            const std::string name(40, 'n');  // longer than a short string
            auto* item = new Counted(&deaths);
            qxtest::FailAfterAllocations(k);
            try {
                c.Add(name, item);
                added = true;
            } catch (const std::bad_alloc&) {}
            qxtest::FailAfterAllocations(-1);
            EXPECT_EQ(deaths, 0);
            EXPECT_EQ(c.GetCount(), added ? 2 : 1);
            if (added)
                EXPECT_EQ(c.Lookup(name), item);
            else
                delete item;
        }
        EXPECT_EQ(deaths, 2);
    }
    EXPECT_TRUE(added);
}

TEST(CollectionOutOfMemory, ANodeThatCannotBeAddedIsFreedOnce)
{
    bool added = false;
    for (int k = 0; k < 32 && !added; ++k) {
        SCOPED_TRACE(k);
        QxCompositeSettingValue root("Application", nullptr);
        qxtest::FailAfterAllocations(k);
        try {
            new QxIntSettingValue("A setting with a long name", &root, 0);
            added = true;
        } catch (const std::bad_alloc&) {}
        qxtest::FailAfterAllocations(-1);
        EXPECT_EQ(root.GetCount(), added ? 1 : 0);
    }
    EXPECT_TRUE(added);
}

}  // namespace
