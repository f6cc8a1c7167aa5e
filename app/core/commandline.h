#pragma once
// The command line of the main program.
//
// Only an argument that starts with '-' is a switch ("--word" is accepted
// as well); an argument starting with '/' is an absolute path. Qt's own
// options are removed before the switches are parsed. Each switch is
// lower-cased and tested, in a fixed order, for the words it contains; the
// first word found wins. Any other argument is a file name: the first one is
// opened instead of creating new systems.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The framework's part of the command line: the file name and the shell
// command.
class QxCommandLineBase {
public:
    enum ShellCommand : std::int32_t { FileNew = 0, FileOpen = 1 };

    QxCommandLineBase() = default;
    virtual ~QxCommandLineBase() = default;

    // Called once per argument; `param` has the switch character removed.
    virtual void ParseParam(const std::string& param, bool isSwitch, bool isLast);

    std::string m_strFileName;
    ShellCommand m_nShellCommand = FileNew;
};

class QxCommandLineInfo : public QxCommandLineBase {
public:
    static constexpr std::int32_t kDefaultAbortDelayMs = 10000;
    // Longest part of a switch that is examined.
    static constexpr std::size_t kMaxSwitchLength = 259;

    enum ModeOption : std::uint16_t {
        ExtClockAdjust = 0x04,  // "extclkadj"
        MulRecAdjust = 0x08,    // "mulrec_adjust"
        X1Clock = 0x40,         // "x1_clk"
    };

    QxCommandLineInfo() = default;

    void ParseParam(const std::string& param, bool isSwitch, bool isLast) override;
    void ParseSwitch(const std::string& text);
    void ParseLast(bool isLast);

    bool m_bExternalClock = false;                        // "extclk"
    bool m_bIndependentTrigger = false;                   // "ind_trig"
    bool m_bTriggerSense = false;                         // "trig_sense"
    bool m_bBusyTimeout = false;                          // "btoe"
    bool m_bRemoveEnsuredPreTrigger = false;              // "dept"
    bool m_bRealTime = false;                             // "rte"
    bool m_bDemo = false;                                 // "demo"
    bool m_bAdvancedDemo = false;                         // "advdemo"
    bool m_bPowerOn = false;                              // "pon"
    bool m_bDefaultConfiguration = false;                 // "default"
    bool m_bDisplayAborted = false;                       // "display_aborted"
    bool m_bDigitalBoards = false;                        // "digital"
    bool m_bGenerator = false;                            // "generator"
    bool m_bTransferMode = false;                         // "ptm"
    bool m_bLargeDeepMemory = false;                      // "ldmb"
    std::int32_t m_nAbortDelayMs = kDefaultAbortDelayMs;  // "abort_delay:N", N seconds
    std::uint16_t m_nModeOptions = 0;
    std::int16_t m_nMemorySize = 0;  // option word of the driver initialisation; 0 without a size switch

    // Demo mode follows from either demo switch.
    bool IsEmulatorMode() const noexcept { return m_bDemo || m_bAdvancedDemo; }
};

// Removes the options that Qt's application object consumes ("-platform
// offscreen", "-style=fusion", "-reverse", ...) from an argument list
// (without the program name).
std::vector<std::string> QxStripQtOptions(const std::vector<std::string>& args);

// Parses an argument list (without the program name; Qt options already
// removed) into `info`.
void QxParseCommandLine(QxCommandLineBase& info, const std::vector<std::string>& args);

// Parses the running application's arguments (QCoreApplication::arguments()
// without the program name and Qt's options).
void QxParseCommandLine(QxCommandLineBase& info);
