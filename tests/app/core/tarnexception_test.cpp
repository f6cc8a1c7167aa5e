/*
 * Checks the texts that error codes turn into and the collection that raises some of them. A code
 * picks a message template and the argument is put into it; the finished text is kept in the
 * common base, so it survives a catch or copy as CTarnException. The collection test relies on the
 * same codes to tell a bad index, an unknown key and a duplicate apart, and counts destructor
 * calls to show who owns an item.
 */
#include "app/core/tarnexception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TarnException, MessagesFromTheCodeTemplates)
{
    struct Case {
        std::int32_t code;
        bool setting;
        std::string arg;
        std::string message;
    };
    const std::string longArg(300, 'x');
    // Codes 13 and 99 give an empty message, and 14 and 30 have fixed texts that ignore the
    // argument. An argument of 300 characters is cut to 259 before it goes into the text, so the
    // words after it stay whole.
    const Case cases[] = {
        {10, false, "Signature", "Key Signature not in collection\n"},
        {11, false, "3", "Index 3 out of range\n"},
        {12, false, "Card", "Key Card already in collection\n"},
        {13, false, "ignored", ""},
        {14, false, "", "Unrecognized key Data type\n"},
        {99, false, "x", ""},
        {30, true, "", "Illegal access to a get/set base class member\n"},
        {31, true, "a.ini", "Failed to open application settings file a.ini\n"},
        {32, true, "Application\\X", "QxBaseSetting Parent Application\\X is not a composite setting\n"},
        {10, false, longArg, "Key " + std::string(259, 'x') + " not in collection\n"},
        {30, true, "unused", "Illegal access to a get/set base class member\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Both branches are converted to the base type, so code and message must be stored there
        // to outlive the derived object.
        const CTarnException e = c.setting ? CTarnException(CTarnSettingException(c.code, {c.arg}))
                                           : CTarnException(CTarnCollectionException(c.code, {c.arg}));
        EXPECT_EQ(e.GetCode(), c.code);
        EXPECT_EQ(e.GetMessage(), c.message);
    }
}

TEST(TarnException, CopiesOfTheBaseKeepCodeAndMessage)
{
    try {
        throw CTarnCollectionException(12, {"Name"});
    } catch (const CTarnException& caught) {
        const CTarnException e = caught;  // copies keep code and message
        EXPECT_EQ(e.GetCode(), 12);
        EXPECT_EQ(e.GetMessage(), "Key Name already in collection\n");
    }
}

// Adds one to a counter outside the object for each destruction, so the count can still be read
// when the objects are gone.
struct Counted {
    explicit Counted(int* deaths) : deaths(deaths) {}
    virtual ~Counted() { ++*deaths; }
    int* deaths;
};

TEST(TarnCollection, AddLookupGetAtAndOwnership)
{
    int deaths = 0;
    {
        CTarnCollection<Counted> c;
        auto* first = new Counted(&deaths);
        auto* second = new Counted(&deaths);
        auto* third = new Counted(&deaths);
        c.Add("first", first);
        c.Add("second", second);
        c.Add("third", third);
        EXPECT_EQ(c.GetCount(), 3);
        EXPECT_EQ(c.GetAt(0), first);
        EXPECT_EQ(c.GetAt(2), third);
        EXPECT_EQ(c.Lookup("second"), second);

        // Returns the code and message of the exception that f raises, or 0 and an empty text when
        // it raises none.
        const auto codeOf = [](auto&& f) {
            try {
                f();
            } catch (const CTarnCollectionException& e) {
                return std::make_pair(e.GetCode(), e.GetMessage());
            }
            return std::make_pair(0, std::string());
        };
        EXPECT_EQ(codeOf([&] { c.GetAt(3); }), std::make_pair(11, std::string("Index 3 out of range\n")));
        // A negative index has code 13, not 11, and that code has no message, so just the code is
        // compared.
        EXPECT_EQ(codeOf([&] { c.GetAt(-1); }).first, 13);
        EXPECT_EQ(codeOf([&] { c.Lookup("First"); }), std::make_pair(10, std::string("Key First not in collection\n")));
        // Find() answers an unknown key with nullptr where Lookup() throws. Both respect case.
        EXPECT_EQ(c.Find("First"), nullptr);

        // A duplicate is refused and not taken over: the caller still owns it.
        Counted dup(&deaths);
        // The item lives on the stack, so a collection that took it over would delete memory that
        // did not come from new.
        EXPECT_EQ(codeOf([&] { c.Add("second", &dup); }).first, 12);
        EXPECT_EQ(c.GetCount(), 3);
        EXPECT_EQ(c.GetAt(1), second);
    }
    EXPECT_EQ(deaths, 4);  // three items once each, plus the refused one on the stack
}

}  // namespace
