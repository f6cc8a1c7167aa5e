/*
 * Sets an environment variable to different values and checks after each setDebugVariable call
 * whether debug output is on: "1" enables it, while "0", an empty value, an unset variable or an
 * empty name disable it.
 */
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The trace follows whichever variable the program names, read when named.
TEST(DebugTrace, FollowsTheVariableTheProgramNames)
{
    setenv("QXTEST_TRACE", "1", 1);
    qx::setDebugVariable("QXTEST_TRACE");
    EXPECT_TRUE(qx::debugOutputEnabled());
    setenv("QXTEST_TRACE", "0", 1);
    qx::setDebugVariable("QXTEST_TRACE");
    EXPECT_FALSE(qx::debugOutputEnabled());
    setenv("QXTEST_TRACE", "", 1);
    qx::setDebugVariable("QXTEST_TRACE");
    EXPECT_FALSE(qx::debugOutputEnabled());
    setenv("QXTEST_TRACE", "yes", 1);
    qx::setDebugVariable("");  // no variable: off
    EXPECT_FALSE(qx::debugOutputEnabled());
    unsetenv("QXTEST_TRACE");
    qx::setDebugVariable("QXTEST_TRACE");
    EXPECT_FALSE(qx::debugOutputEnabled());
}
