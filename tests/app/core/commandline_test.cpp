/*
 * Checks how an argument list turns into a QxCommandLineInfo, and which arguments are taken out
 * beforehand as Qt's own. The parsing tests go through parse, which starts from a fresh object, so
 * nothing carries over from one case to the next. The switch table compares the whole set of
 * listed flags for each case, so a switch that also turns on a second one fails.
 */
#include "app/core/commandline.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

QxCommandLineInfo parse(std::vector<std::string> args)
{
    QxCommandLineInfo info;
    QxParseCommandLine(info, args);
    return info;
}

TEST(CommandLine, Defaults)
{
    const QxCommandLineInfo i = parse({});
    EXPECT_EQ(i.m_nAbortDelayMs, 10000);
    EXPECT_EQ(i.m_nMemorySize, 0);
    EXPECT_EQ(i.m_nModeOptions, 0);
    // These four share one check, so a failure does not tell which of them was on.
    EXPECT_FALSE(i.m_bDemo || i.m_bAdvancedDemo || i.m_bExternalClock || i.m_bDefaultConfiguration);
    EXPECT_EQ(i.m_nShellCommand, QxCommandLineBase::FileNew);
    EXPECT_TRUE(i.m_strFileName.empty());
}

TEST(CommandLine, SwitchTable)
{
    struct Case {
        std::vector<std::string> args;
        bool QxCommandLineInfo::*flag;  // the only flag expected on (or nullptr)
        // These defaults equal the values without switches, so a case states only what its
        // switches change.
        std::int32_t abortDelay = 10000;
        std::uint16_t modes = 0;
        std::int16_t memory = 0;
    };
    using I = QxCommandLineInfo;
    // A name also matches inside a longer word ("-xdemox"), yet the more specific name wins:
    // "-advdemo" does not set m_bDemo, nor "-extclkadj" m_bExternalClock. Mode bits add up (0x04
    // and 0x40 make 0x44), while for memory the last size wins. Sizes are kept in k, so "-16M" is
    // 16 x 1024 = 16384. The abort delay is given in seconds and kept in milliseconds: nothing
    // after the name keeps 10000, a text without a number gives 0, and too large a product
    // saturates.
    const Case cases[] = {
        {{"-advdemo"}, &I::m_bAdvancedDemo},
        {{"-demo"}, &I::m_bDemo},
        {{"-xdemox"}, &I::m_bDemo},
        {{"-extclkadj"}, nullptr, 10000, 0x04},
        {{"-ExtClk"}, &I::m_bExternalClock},
        {{"-extclkadj", "-x1_clk"}, nullptr, 10000, 0x44},
        {{"-mulrec_adjust"}, nullptr, 10000, 0x08},
        {{"-16M"}, nullptr, 10000, 0, 16384},
        {{"-1m"}, nullptr, 10000, 0, 1024},
        {{"-1m", "-16k"}, nullptr, 10000, 0, 16},
        {{"-128k"}, nullptr, 10000, 0, 128},
        {{"-8m"}, nullptr, 10000, 0, 8192},
        {{"-display_aborted"}, &I::m_bDisplayAborted},
        {{"-rte"}, &I::m_bRealTime},
        {{"-btoe"}, &I::m_bBusyTimeout},
        {{"-dept"}, &I::m_bRemoveEnsuredPreTrigger},
        {{"-pon"}, &I::m_bPowerOn},
        {{"-default"}, &I::m_bDefaultConfiguration},
        {{"-ind_trig"}, &I::m_bIndependentTrigger},
        {{"-trig_sense"}, &I::m_bTriggerSense},
        {{"-digital"}, &I::m_bDigitalBoards},
        {{"-generator"}, &I::m_bGenerator},
        {{"-ptm"}, &I::m_bTransferMode},
        {{"-LDMB"}, &I::m_bLargeDeepMemory},
        {{"--demo"}, &I::m_bDemo},
        {{"-abort_delay"}, nullptr, 10000},
        {{"-abort_delay:"}, nullptr, 10000},
        {{"-abort_delay:3"}, nullptr, 3000},
        {{"-abort_delay:x"}, nullptr, 0},
        {{"-abort_delay:99999999"}, nullptr, INT32_MAX},
        {{"-abort_delay:-99999999"}, nullptr, INT32_MIN},
        {{"-unknown"}, nullptr},
        {{"-"}, nullptr},
    };
    // A flag left out of this list is not checked at all, even when a case names it, so a new flag
    // belongs here too.
    bool I::*const allFlags[] = {&I::m_bExternalClock,
                                 &I::m_bIndependentTrigger,
                                 &I::m_bTriggerSense,
                                 &I::m_bBusyTimeout,
                                 &I::m_bRemoveEnsuredPreTrigger,
                                 &I::m_bRealTime,
                                 &I::m_bDemo,
                                 &I::m_bAdvancedDemo,
                                 &I::m_bPowerOn,
                                 &I::m_bDefaultConfiguration,
                                 &I::m_bDisplayAborted,
                                 &I::m_bDigitalBoards,
                                 &I::m_bGenerator,
                                 &I::m_bTransferMode,
                                 &I::m_bLargeDeepMemory};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const QxCommandLineInfo info = parse(c.args);
        // Compares member pointers: the flag the case names must be on and the others off; with
        // nullptr none matches, so all must be off.
        for (bool I::*f : allFlags)
            EXPECT_EQ(info.*f, f == c.flag);
        EXPECT_EQ(info.m_nAbortDelayMs, c.abortDelay);
        EXPECT_EQ(info.m_nModeOptions, c.modes);
        EXPECT_EQ(info.m_nMemorySize, c.memory);
        // Even an unknown switch or a lone "-" must not be taken for a file name.
        EXPECT_TRUE(info.m_strFileName.empty());
        EXPECT_EQ(info.m_nShellCommand, QxCommandLineBase::FileNew);
    }
}

TEST(CommandLine, FileNames)
{
    // The first file name is kept and the second ignored, while the switch between them still
    // counts.
    QxCommandLineInfo two = parse({"/home/u/a.sig", "-demo", "b.sig"});
    EXPECT_EQ(two.m_strFileName, "/home/u/a.sig");  // '/' starts a path, not a switch
    EXPECT_EQ(two.m_nShellCommand, QxCommandLineBase::FileOpen);
    EXPECT_TRUE(two.m_bDemo);
    EXPECT_TRUE(two.IsEmulatorMode());

    // Either demo flag alone makes emulator mode.
    QxCommandLineInfo only = parse({"-advdemo"});
    EXPECT_TRUE(only.IsEmulatorMode());
    EXPECT_EQ(only.m_nShellCommand, QxCommandLineBase::FileNew);
}

TEST(CommandLine, QtOptionsAreRemovedFirst)
{
    // "-platform" takes the next argument as its value, "-style=fusion" carries its own and
    // "-reverse" has none. A value left behind, such as "offscreen", would look like a file name.
    const std::vector<std::string> args = {"-platform",  "offscreen", "-style=fusion",    "-reverse", "-demo",
                                           "--platform", "xcb",       "-display_aborted", "setup.ini"};
    EXPECT_EQ(QxStripQtOptions(args), (std::vector<std::string>{"-demo", "-display_aborted", "setup.ini"}));
}

}  // namespace
