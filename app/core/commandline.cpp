/*
 * Turns the program's arguments into option fields, a file name and a shell command. The argument
 * list first loses the options meant for Qt, then QxParseCommandLine takes the dashes off each
 * remaining argument and hands it to the virtual ParseParam together with a mark for the last one.
 * Switches go on to ParseSwitch, and the first other argument becomes the file name. The shell
 * command is settled only at the last argument, when it is known whether a file was named.
 */
#include "app/core/commandline.h"

#include <algorithm>
#include <array>
#include <climits>

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include "platform/text/text.h"

void QxCommandLineBase::ParseParam(const std::string& param, bool isSwitch, bool isLast)
{
    // The base class ignores switches; a second file name is dropped because the first one is
    // already set.
    if (!isSwitch && m_strFileName.empty())
        m_strFileName = param;
    if (isLast && m_nShellCommand == FileNew && !m_strFileName.empty())
        m_nShellCommand = FileOpen;
}

void QxCommandLineInfo::ParseParam(const std::string& param, bool isSwitch, bool isLast)
{
    if (isSwitch)
        ParseSwitch(param);
    else if (m_strFileName.empty())
        m_strFileName = param;
    // Runs for switches too: in "file -demo" the last argument is a switch, and the file must
    // still turn FileNew into FileOpen.
    ParseLast(isLast);
}

void QxCommandLineInfo::ParseLast(bool isLast)
{
    // Only FileNew is replaced, so a command set to something else beforehand survives.
    if (isLast && m_nShellCommand == FileNew && !m_strFileName.empty())
        m_nShellCommand = FileOpen;
}

void QxCommandLineInfo::ParseSwitch(const std::string& text)
{
    // Cutting before lower-casing bounds the work; a word that lies beyond the limit is not found.
    const std::string sw = qx::asciiToLower(std::string_view(text).substr(0, kMaxSwitchLength));
    const auto has = [&sw](std::string_view word) { return sw.find(word) != std::string::npos; };

    // The order matters: a longer word is tested before a shorter word that
    // it contains ("extclkadj" / "extclk", "advdemo" / "demo",
    // "display_aborted" / "rte").
    if (has("extclkadj")) {
        m_nModeOptions |= ExtClockAdjust;
    } else if (has("extclk")) {
        m_bExternalClock = true;
    } else if (has("mulrec_adjust")) {
        m_nModeOptions |= MulRecAdjust;
    } else if (has("x1_clk")) {
        m_nModeOptions |= X1Clock;
    } else {
        // Sizes are counted in units of 1k, so "1m" is 1024. The largest entry, 16384, still fits
        // the 16-bit field, which ends at 32767; an entry for 32m would not.
        static constexpr std::array<std::pair<std::string_view, std::int16_t>, 11> kSizes{{
            {"16k", 16},
            {"32k", 32},
            {"64k", 64},
            {"128k", 128},
            {"256k", 256},
            {"512k", 512},
            {"1m", 1024},
            {"2m", 2048},
            {"4m", 4096},
            {"8m", 8192},
            {"16m", 16384},
        }};
        for (const auto& [word, size] : kSizes) {
            // A size word ends the search, so a switch that holds both a size and one of the words
            // below sets only the size.
            if (has(word)) {
                m_nMemorySize = size;
                return;
            }
        }
        if (has("display_aborted"))
            m_bDisplayAborted = true;
        else if (has("rte"))
            m_bRealTime = true;
        else if (has("btoe"))
            m_bBusyTimeout = true;
        else if (has("dept"))
            m_bRemoveEnsuredPreTrigger = true;
        else if (has("pon"))
            m_bPowerOn = true;
        else if (has("advdemo"))
            m_bAdvancedDemo = true;
        else if (has("demo"))
            m_bDemo = true;
        else if (has("default"))
            m_bDefaultConfiguration = true;
        else if (has("ind_trig"))
            m_bIndependentTrigger = true;
        else if (has("trig_sense"))
            m_bTriggerSense = true;
        else if (has("digital"))
            m_bDigitalBoards = true;
        else if (has("generator"))
            m_bGenerator = true;
        else if (has("ptm"))
            m_bTransferMode = true;
        else if (has("ldmb"))
            m_bLargeDeepMemory = true;
        else if (has("abort_delay")) {
            // "abort_delay:N" gives N seconds; without a colon, or with nothing
            // after it, the delay stays. A text that is no number gives 0; the
            // milliseconds saturate instead of overflowing.
            const std::size_t colon = sw.find(':');
            // For "abort_delay:5" the colon is at 11 and the length is 13, so "5" is parsed and
            // the delay becomes 5000 ms.
            if (colon != std::string::npos && colon + 1 < sw.size()) {
                const std::int64_t seconds = qx::parseLeadingInt64(std::string_view(sw).substr(colon + 1));
                std::int64_t ms;
                // The range is checked before multiplying. 2147483 seconds still gives 2147483000
                // ms, while 2147484 gives INT32_MAX.
                if (seconds > INT32_MAX / 1000)
                    ms = INT32_MAX;
                else if (seconds < INT32_MIN / 1000)
                    ms = INT32_MIN;
                else
                    ms = seconds * 1000;
                m_nAbortDelayMs = static_cast<std::int32_t>(ms);
            }
        }
    }
}

std::vector<std::string> QxStripQtOptions(const std::vector<std::string>& args)
{
    // Options of QGuiApplication / QApplication, with and without a value.
    static constexpr std::array<std::string_view, 16> kWithValue{
        "platform",        "platformpluginpath", "platformtheme", "plugin",     "qwindowgeometry",
        "qwindowicon",     "qwindowtitle",       "style",         "stylesheet", "session",
        "display",         "geometry",           "title",         "name",       "qmljsdebugger",
        "qwindowcontainer"};
    static constexpr std::array<std::string_view, 6> kFlags{"reverse", "widgetcount", "nograb",
                                                            "dograb",  "sync",        "testability"};
    std::vector<std::string> out;
    out.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and plain arguments pass through, among them file names.
        if (a.size() < 2 || a[0] != '-') {
            out.push_back(a);
            continue;
        }
        std::string_view word(a);
        // Both "-style" and "--style" give the name "style". The size test leaves a bare "--" with
        // one dash, so the name is never empty here.
        word.remove_prefix(word.size() > 2 && word[1] == '-' ? 2 : 1);
        const std::size_t eq = word.find('=');
        const std::string_view name = word.substr(0, eq);
        // Names must match exactly, so "-display_aborted" is kept although "display" is in the
        // list. "-style=fusion" drops one argument, "-style fusion" two.
        if (std::find(kWithValue.begin(), kWithValue.end(), name) != kWithValue.end()) {
            if (eq == std::string_view::npos && i + 1 < args.size())
                ++i;  // the value is the next argument
            continue;
        }
        // A flag takes no value; written with '=' it is not recognised as Qt's and stays in the
        // list.
        if (eq == std::string_view::npos && std::find(kFlags.begin(), kFlags.end(), name) != kFlags.end())
            continue;
        out.push_back(a);
    }
    return out;
}

void QxParseCommandLine(QxCommandLineBase& info, const std::vector<std::string>& args)
{
    // With an empty list ParseParam is not called at all, and the shell command keeps its initial
    // value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string param = args[i];
        const bool isSwitch = !param.empty() && param[0] == '-';
        if (isSwitch) {
            // At most two dashes go: "---x" arrives as the switch "-x", and a lone "-" as an empty
            // switch.
            param.erase(0, 1);
            if (!param.empty() && param[0] == '-')
                param.erase(0, 1);
        }
        info.ParseParam(param, isSwitch, i + 1 == args.size());
    }
}

void QxParseCommandLine(QxCommandLineBase& info)
{
    std::vector<std::string> args;
    // Without an application object there are no arguments to ask for, and `info` stays as it was.
    if (QCoreApplication::instance()) {
        const QStringList list = QCoreApplication::arguments();
        for (qsizetype i = 1; i < list.size(); ++i)
            args.push_back(list[i].toStdString());
    }
    QxParseCommandLine(info, QxStripQtOptions(args));
}
