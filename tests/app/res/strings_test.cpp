/*
 * Checks the two text tables, strings and command prompts, that replace lookups by resource id.
 * One test walks each table and looks every entry up again through its loader, one compares chosen
 * texts byte for byte, and one settles what an unknown id gives. The tables are independent, so an
 * id may exist in one and be missing from the other.
 */
#include "app/res/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "app/res/resource_ids.h"

namespace {

TEST(StringTable, EachIdOnceWithText)
{
    for (const auto table : {qxres::stringTable(), qxres::promptTable()}) {
        ASSERT_FALSE(table.empty());
        std::set<std::uint32_t> seen;
        // Both tables share this loop, and the address of the data tells which loader to ask. The
        // lookup is compared as a pointer, not as text, so the loader must return the entry's own
        // string and not an equal one found elsewhere.
        for (const qxres::StringEntry& e : table) {
            EXPECT_TRUE(seen.insert(e.id).second) << "id " << e.id << " twice";
            ASSERT_NE(e.text, nullptr) << e.id;
            EXPECT_GT(std::strlen(e.text), 0u) << e.id;
            // Every entry is found again by its id.
            EXPECT_EQ(table.data() == qxres::stringTable().data() ? qxres::loadString(e.id) : qxres::loadPrompt(e.id),
                      e.text);
        }
    }
}

TEST(StringTable, TextsAreByteExact)
{
    // Double spaces, spaces before a line break and the spelling are all part of the expected
    // text. The rows with bare numbers fix the id values themselves: 33032, for example, must give
    // the same text as IDS_TOO_MANY_CHANNELS.
    struct Case {
        std::uint32_t id;
        const char* text;
    };
    // Spaces, line breaks, tabs, backslashes and format forms as the program uses them.
    const Case cases[] = {
        {IDS_NOT_A_SIGNAL_FILE, "<%s> is not a Quillscan signal file."},
        {IDS_CANNOT_OPEN_FILE, "Cannot open %1 file."},
        {IDS_TOO_MANY_CHANNELS, "You can't add any more channels  to the system."},
        {IDS_REMOVE_CHANNEL, "Remove %1  from the System ?"},
        {IDS_CONNECT_FAILED_RUN_DEMO, "Could not connect to hardware:\n\n%s \nDo you want to run in demo mode?"},
        {IDS_LIBRARY_VERSION_FAILURE, "%s.dll\tversion found %d:%d,\t required %d:%d\n"},
        {IDS_DEFAULT_SIGNAL_FOLDER, ".\\Signal Files"},
        {IDS_TAB_ALL, " All "},
        {IDS_SUPERRES_BITS_FORMAT, "%2d bits"},
        {IDS_DRIVER_TOO_OLD, "This program requires Ostrasense Driver version %d.%d or higher."},
        {IDS_OUT_OF_MEMORY,
         "There is not enough memory to run this application.\nTry to exit other applications or icrease the amout "
         "of the virtual memory."},
        {IDS_SETUP_INVALID_FORMAT, "The setup selected does not have a valid format. \nSelect a new setup or quit."},
        {IDS_SPLITFILE_SET_CONFIRM,
         "This set of SplitFiles contains:  \n\n%d\tFiles \n%d\tSamples per file \n\nProceed with load?"},
        {IDS_RESTORE_ERRORS_HEADER, "The following errors occured during restore of configuration:\n\n"},
        {IDS_COMMAND_FAILED, "Command failed."},
        {IDS_ABOUT_PHYSICAL_MEMORY, "%lu kB"},
        {33026, "One or more components missing.\nProgram can not continue.\nTry to reinstall program."},
        {33028, "OLE INIT FAILED.\nProgram will shut down."},
        {33032, "You can't add any more channels  to the system."},
        {33033, "You can't delete hardware channel."},
        {33034, "Remove %1  from the System ?"},
        {33035, "Some channels use the channel  %1 as the source.\nRemove all depended Channels from the System ?"},
        {33038, "Could not connect to hardware:\n\n%s \nDo you want to run in demo mode?"},
        {435, "This program requires Ostrasense Driver version %d.%d or higher."},
        {1102, "The setup selected does not have a valid format. \nSelect a new setup or quit."},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(qxres::loadString(c.id), c.text) << c.id;

    // A prompt may hold two texts, a longer and a shorter one, divided by a line break.
    EXPECT_STREQ(qxres::loadPrompt(32934), "Overdraw Mode: Infinite Persistance\nOverdraw Mode");
    EXPECT_STREQ(qxres::loadPrompt(32922), "Load Channel");
}

TEST(StringTable, UnknownIdsGiveEmptyText)
{
    // Covers the lowest ids and the largest 16-bit and 32-bit values. loadString always gives text
    // that can be used, here an empty one, while findString returns null and so tells a missing
    // entry apart.
    for (std::uint32_t id : {0u, 1u, 33090u, 65535u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(qxres::loadString(id), "") << id;
        EXPECT_EQ(qxres::findString(id), nullptr) << id;
    }
    EXPECT_STREQ(qxres::loadPrompt(12345), "");
    // Strings and prompts are separate tables: a command id with a prompt may
    // also number an unrelated string.
    EXPECT_STREQ(qxres::loadString(33117), ".\\User");
    EXPECT_STREQ(qxres::loadPrompt(33117), "");
}

}  // namespace
