// Running out of memory while a collection takes an item: the item must stay
// the caller's (a settings node is then still being constructed, and its
// failed construction frees it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "app/core/settings.h"
#include "app/core/tarnexception.h"

namespace {
// Allocations left before the next one fails; -1: none fails.
thread_local int g_allocationsLeft = -1;
}  // namespace

void* operator new(std::size_t n)
{
    if (g_allocationsLeft == 0) {
        g_allocationsLeft = -1;
        throw std::bad_alloc();
    }
    if (g_allocationsLeft > 0)
        --g_allocationsLeft;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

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
            g_allocationsLeft = k;
            try {
                c.Add(name, item);
                added = true;
            } catch (const std::bad_alloc&) {}
            g_allocationsLeft = -1;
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
        g_allocationsLeft = k;
        try {
            new QxIntSettingValue("A setting with a long name", &root, 0);
            added = true;
        } catch (const std::bad_alloc&) {}
        g_allocationsLeft = -1;
        EXPECT_EQ(root.GetCount(), added ? 1 : 0);
    }
    EXPECT_TRUE(added);
}

}  // namespace
