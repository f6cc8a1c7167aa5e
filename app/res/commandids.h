#pragma once
// Every command, private message and control id that the program's windows
// exchange, by name. Menus, accelerators, tool bars, command handlers,
// update handlers and tests use these names; no code spells the numbers.
//
// The numbers are the program's own and stay stable: setups store some of
// them (tool-bar layout), and the window framework keeps its standard ids
// (platform/ui/ids.h), which this header names again where the program
// uses them.
//
// Header only: the model (appmodel) includes it as well as the windows.
// The command ids are checked at compile time: no id is given to two
// commands and no single command falls into a command range.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/ui/ids.h"

// The constants carry their own prefix (kCmd, kMsg, kId) and stand at the
// global scope as the string ids of resource_ids.h do; the helpers of the
// check are in namespace qxcmd.

// ---------------------------------------------------------------------------
// Commands of the main frame's menu and tool bar
// ---------------------------------------------------------------------------
// File
inline constexpr std::uint32_t kCmdFileNew = qx::ui::ID_FILE_NEW;    // 57600: a new system (no menu item)
inline constexpr std::uint32_t kCmdFileOpen = qx::ui::ID_FILE_OPEN;  // 57601: a signal file opened as a system
inline constexpr std::uint32_t kCmdSaveSetup = 32966;
inline constexpr std::uint32_t kCmdLoadSetup = 32967;
inline constexpr std::uint32_t kCmdLoadChannel = 32922;
inline constexpr std::uint32_t kCmdSaveChannel = 32927;
inline constexpr std::uint32_t kCmdSplitFileSave = 33125;
inline constexpr std::uint32_t kCmdPrintSetup = qx::ui::ID_FILE_PRINT_SETUP;  // 57606
inline constexpr std::uint32_t kCmdPrint = qx::ui::ID_FILE_PRINT;             // 57607
inline constexpr std::uint32_t kCmdPrintDirect = qx::ui::ID_FILE_PRINT_DIRECT;
inline constexpr std::uint32_t kCmdPrintPreview = qx::ui::ID_FILE_PRINT_PREVIEW;  // 57609
inline constexpr std::uint32_t kCmdExit = qx::ui::ID_APP_EXIT;                    // 57665
// View
inline constexpr std::uint32_t kCmdFullScreen = 32937;
inline constexpr std::uint32_t kCmdViewSystems = 32930;
inline constexpr std::uint32_t kCmdViewChannels = 32931;
inline constexpr std::uint32_t kCmdViewDisplays = 32932;
inline constexpr std::uint32_t kCmdViewInfoView = 32959;
inline constexpr std::uint32_t kCmdViewToolBar = 32960;
// Capture
inline constexpr std::uint32_t kCmdOneShot = 32944;
inline constexpr std::uint32_t kCmdContinuous = 32945;
inline constexpr std::uint32_t kCmdStop = 32943;
inline constexpr std::uint32_t kCmdForceTrigger = 32976;
inline constexpr std::uint32_t kCmdAbort = 32974;
inline constexpr std::uint32_t kCmdAutoSaveSetup = 32968;
inline constexpr std::uint32_t kCmdScopeMode = 33112;
// Tools: the "New" dialog on its pages, Preferences
inline constexpr std::uint32_t kCmdNewMath = 32970;     // "&Math ..." (Generator... in a generator system)
inline constexpr std::uint32_t kCmdNewChannel = 32991;  // tool bar: math, averaging, sub-channel, generator
inline constexpr std::uint32_t kCmdNewSubChannel = 32992;
inline constexpr std::uint32_t kCmdNewAveraged = 32993;
inline constexpr std::uint32_t kCmdNewFft = 32971;
inline constexpr std::uint32_t kCmdNewExtendedMath = 32973;
inline constexpr std::uint32_t kCmdAutoSavePlayback = 32972;
inline constexpr std::uint32_t kCmdSplitFilePlayback = 33138;
inline constexpr std::uint32_t kCmdWaveformParameters = 33019;
inline constexpr std::uint32_t kCmdPreferences = 32975;
// Window
inline constexpr std::uint32_t kCmdNewDisplay = qx::ui::ID_WINDOW_NEW;              // 57648
inline constexpr std::uint32_t kCmdCascade = qx::ui::ID_WINDOW_CASCADE;             // 57650
inline constexpr std::uint32_t kCmdTileHorizontally = qx::ui::ID_WINDOW_TILE_HORZ;  // 57651
inline constexpr std::uint32_t kCmdTileVertically = qx::ui::ID_WINDOW_TILE_VERT;    // 57652
inline constexpr std::uint32_t kCmdLeftBar = 32938;
inline constexpr std::uint32_t kCmdStatusBar = 32939;
// Help
inline constexpr std::uint32_t kCmdHelpTopics = qx::ui::ID_HELP_FINDER;  // 57667
inline constexpr std::uint32_t kCmdAbout = qx::ui::ID_APP_ABOUT;         // 57664
inline constexpr std::uint32_t kCmdLaunchDemo = 33139;
inline constexpr std::uint32_t kCmdLaunchAdvancedDemo = 33150;
inline constexpr std::uint32_t kCmdContextHelp = qx::ui::ID_CONTEXT_HELP;  // 57669
inline constexpr std::uint32_t kCmdHelp = qx::ui::ID_HELP;                 // 57670
inline constexpr std::uint32_t kCmdDefaultHelp = qx::ui::ID_DEFAULT_HELP;  // 57671
// Tool bar only
inline constexpr std::uint32_t kCmdSuperRes = 32977;
inline constexpr std::uint32_t kCmdSuperResBits = 32978;  // the combo-box button
inline constexpr std::uint32_t kCmdNewChannelDisplay = 32915;
inline constexpr std::uint32_t kCmdDeepMemoryZoom = 33140;

// ---------------------------------------------------------------------------
// Commands without a menu item: sent by the model or bound to a key
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t kCmdDecimatedView = 33130;  // the card's decimation check
inline constexpr std::uint32_t kCmdDecimatedMinimumTimeBase =
    33141;                                                      // the decimated display's time base up to its minimum
inline constexpr std::uint32_t kCmdTogglePowerOn = 32996;       // the card page's PowerOn box
inline constexpr std::uint32_t kCmdTriggerSensitivity = 33113;  // the trigger-source page's sensitivity
inline constexpr std::uint32_t kCmdTimeBaseUp = 33142;
inline constexpr std::uint32_t kCmdTimeBaseDown = 33143;
inline constexpr std::uint32_t kCmdVoltsUp = 33144;
inline constexpr std::uint32_t kCmdVoltsDown = 33145;
inline constexpr std::uint32_t kCmdScrollFarLeft = 33146;
inline constexpr std::uint32_t kCmdScrollFarRight = 33147;
inline constexpr std::uint32_t kCmdScrollPageLeft = 33148;
inline constexpr std::uint32_t kCmdScrollPageRight = 33149;
inline constexpr std::uint32_t kCmdRefreshInfoView = 33117;  // to the Info View bar

// ---------------------------------------------------------------------------
// Commands of the scope displays, their frames and their context menus
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t kCmdZoomIn = 32910;
inline constexpr std::uint32_t kCmdZoomOut = 32911;
inline constexpr std::uint32_t kCmdTriggerLeftAlign = 32924;
inline constexpr std::uint32_t kCmdTriggerCenterAlign = 32925;
inline constexpr std::uint32_t kCmdTriggerRightAlign = 32926;
inline constexpr std::uint32_t kCmdArrangeChannels = 32935;
inline constexpr std::uint32_t kCmdOverdrawMode = 32934;
inline constexpr std::uint32_t kCmdEraseDisplay = 32964;
inline constexpr std::uint32_t kCmdCursor1 = 32936;
inline constexpr std::uint32_t kCmdCursor2 = 32940;
inline constexpr std::uint32_t kCmdTrackMode = 32942;
inline constexpr std::uint32_t kCmdCursorHide = 32961;
inline constexpr std::uint32_t kCmdCursorNone = 32962;
inline constexpr std::uint32_t kCmdCursorReadoutFirst = 33008;  // states only, to 33013
inline constexpr std::uint32_t kCmdCursorReadoutLast = 33013;
inline constexpr std::uint32_t kCmdAlignRecords = 32957;
inline constexpr std::uint32_t kCmdRunPlayer = 32953;
inline constexpr std::uint32_t kCmdContinuousPlay = 32979;
inline constexpr std::uint32_t kCmdPausePlayer = 32954;
inline constexpr std::uint32_t kCmdNextRecord = 32955;
inline constexpr std::uint32_t kCmdPreviousRecord = 32956;
inline constexpr std::uint32_t kCmdRefreshRecords = 32958;
inline constexpr std::uint32_t kCmdChannelColor = 32913;
inline constexpr std::uint32_t kCmdInvert = 32914;
inline constexpr std::uint32_t kCmdCouplingAc = 33006;
inline constexpr std::uint32_t kCmdCouplingDc = 33007;
inline constexpr std::uint32_t kCmdImpedance50 = 106;
inline constexpr std::uint32_t kCmdImpedance1M = 107;
inline constexpr std::uint32_t kCmdDisplayTimeStamp = 437;
inline constexpr std::uint32_t kCmdReferenceLines = 32965;
inline constexpr std::uint32_t kCmdHideTrace = 32933;
inline constexpr std::uint32_t kCmdDeleteChannel = 32980;
inline constexpr std::uint32_t kCmdNewMathChannel = 32923;
inline constexpr std::uint32_t kCmdPlayAutoSave = 32969;
inline constexpr std::uint32_t kCmdGrid = 1001;
inline constexpr std::uint32_t kCmdTriggerLine = 1016;
inline constexpr std::uint32_t kCmdZeroLine = 1019;
inline constexpr std::uint32_t kCmdBackgroundColor = 32912;
inline constexpr std::uint32_t kCmdGridColor = 32963;
inline constexpr std::uint32_t kCmdEdit = 112;
inline constexpr std::uint32_t kCmdCut = 113;
inline constexpr std::uint32_t kCmdCopy = 114;
inline constexpr std::uint32_t kCmdPaste = 115;
inline constexpr std::uint32_t kCmdSpline = 116;
inline constexpr std::uint32_t kCmdStraight = 117;
// The left info bar's trigger-mark menu.
inline constexpr std::uint32_t kCmdPositiveSlope = 32928;
inline constexpr std::uint32_t kCmdNegativeSlope = 32929;
// The channel list of a view's General page.
inline constexpr std::uint32_t kCmdViewAllChannels = 32987;
inline constexpr std::uint32_t kCmdListShowChannel = 110;
inline constexpr std::uint32_t kCmdListDeleteChannel = 111;
// Ranges: the channel items of a display's menus, the Send To targets.
inline constexpr std::uint32_t kCmdChannelItemFirst = 40000;
inline constexpr std::uint32_t kCmdChannelItemLast = 40061;
inline constexpr std::uint32_t kCmdSendToFirst = 5011;
inline constexpr std::uint32_t kCmdSendToLast = 5043;

// ---------------------------------------------------------------------------
// Commands of the spectrum views (their context menus are the display
// control's own)
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t kCmdFftGrid = 32981;
inline constexpr std::uint32_t kCmdFftGridColor = 32982;
inline constexpr std::uint32_t kCmdFftBackgroundColor = 32983;
// The print-colours dialog of a view (also the preview bar's "Colors...").
inline constexpr std::uint32_t kCmdPrintTraceColors = 32941;

// ---------------------------------------------------------------------------
// Private messages (custom events carrying message, wParam, lParam)
// ---------------------------------------------------------------------------
// To a property page: refill the controls from the model. To the AutoSave
// page: a channel's AutoSave status.
inline constexpr std::uint32_t kMsgPageRefresh = 0x8001;
// To the main frame: the Info View redraws its values. To the AutoSave
// dialog: a check box of its channel tree changed.
inline constexpr std::uint32_t kMsgInfoViewRefresh = 0x8002;
// To the main frame: a spectrum-trace page hides its pending "Update".
inline constexpr std::uint32_t kMsgHidePendingUpdate = 0x8003;
// From a page's edit to its page: Enter or leaving the edit.
inline constexpr std::uint32_t kMsgPageOK = qx::ui::WM_USER + 12;  // 0x040C

// ---------------------------------------------------------------------------
// Control and window ids the frame and its commands name
// ---------------------------------------------------------------------------
inline constexpr int kIdSuperResCombo = 5010;
inline constexpr int kIdInfoViewBar = 33018;
inline constexpr int kIdToolBar = static_cast<int>(qx::ui::AFX_IDW_TOOLBAR);       // 0xE800
inline constexpr int kIdStatusBar = static_cast<int>(qx::ui::AFX_IDW_STATUS_BAR);  // 0xE801
// Buttons of the display's General page and of a channel's Trace page that
// the time-base and volts-per-division keys press.
inline constexpr int kIdTimeBaseUpButton = 1177;
inline constexpr int kIdTimeBaseDownButton = 1176;
inline constexpr int kIdVoltsUpButton = 1179;
inline constexpr int kIdVoltsDownButton = 1178;
// The print preview's bar and its buttons.
inline constexpr int kIdPreviewBar = 5008;
inline constexpr int kIdPreviewPrint = 58116;
inline constexpr int kIdPreviewZoomIn = 58117;
inline constexpr int kIdPreviewZoomOut = 58118;
inline constexpr int kIdPreviewColors = static_cast<int>(kCmdPrintTraceColors);
inline constexpr int kIdPreviewClose = 58112;
// A display frame's status bar and left bar.
inline constexpr int kIdDisplayStatusBar = kIdStatusBar;
inline constexpr int kIdDisplayLeftBar = 32999;

// ---------------------------------------------------------------------------
// The command list and its check
// ---------------------------------------------------------------------------
namespace qxcmd {

using Id = std::uint32_t;

inline constexpr Id kCommands[] = {
    kCmdFileNew,
    kCmdFileOpen,
    kCmdSaveSetup,
    kCmdLoadSetup,
    kCmdLoadChannel,
    kCmdSaveChannel,
    kCmdSplitFileSave,
    kCmdPrintSetup,
    kCmdPrint,
    kCmdPrintDirect,
    kCmdPrintPreview,
    kCmdExit,
    kCmdFullScreen,
    kCmdViewSystems,
    kCmdViewChannels,
    kCmdViewDisplays,
    kCmdViewInfoView,
    kCmdViewToolBar,
    kCmdOneShot,
    kCmdContinuous,
    kCmdStop,
    kCmdForceTrigger,
    kCmdAbort,
    kCmdAutoSaveSetup,
    kCmdScopeMode,
    kCmdNewMath,
    kCmdNewChannel,
    kCmdNewSubChannel,
    kCmdNewAveraged,
    kCmdNewFft,
    kCmdNewExtendedMath,
    kCmdAutoSavePlayback,
    kCmdSplitFilePlayback,
    kCmdWaveformParameters,
    kCmdPreferences,
    kCmdNewDisplay,
    kCmdCascade,
    kCmdTileHorizontally,
    kCmdTileVertically,
    kCmdLeftBar,
    kCmdStatusBar,
    kCmdHelpTopics,
    kCmdAbout,
    kCmdLaunchDemo,
    kCmdLaunchAdvancedDemo,
    kCmdContextHelp,
    kCmdHelp,
    kCmdDefaultHelp,
    kCmdSuperRes,
    kCmdSuperResBits,
    kCmdNewChannelDisplay,
    kCmdDeepMemoryZoom,
    kCmdDecimatedView,
    kCmdDecimatedMinimumTimeBase,
    kCmdTogglePowerOn,
    kCmdTriggerSensitivity,
    kCmdTimeBaseUp,
    kCmdTimeBaseDown,
    kCmdVoltsUp,
    kCmdVoltsDown,
    kCmdScrollFarLeft,
    kCmdScrollFarRight,
    kCmdScrollPageLeft,
    kCmdScrollPageRight,
    kCmdRefreshInfoView,
    kCmdZoomIn,
    kCmdZoomOut,
    kCmdTriggerLeftAlign,
    kCmdTriggerCenterAlign,
    kCmdTriggerRightAlign,
    kCmdArrangeChannels,
    kCmdOverdrawMode,
    kCmdEraseDisplay,
    kCmdCursor1,
    kCmdCursor2,
    kCmdTrackMode,
    kCmdCursorHide,
    kCmdCursorNone,
    kCmdAlignRecords,
    kCmdRunPlayer,
    kCmdContinuousPlay,
    kCmdPausePlayer,
    kCmdNextRecord,
    kCmdPreviousRecord,
    kCmdRefreshRecords,
    kCmdChannelColor,
    kCmdInvert,
    kCmdCouplingAc,
    kCmdCouplingDc,
    kCmdImpedance50,
    kCmdImpedance1M,
    kCmdDisplayTimeStamp,
    kCmdReferenceLines,
    kCmdHideTrace,
    kCmdDeleteChannel,
    kCmdNewMathChannel,
    kCmdPlayAutoSave,
    kCmdGrid,
    kCmdTriggerLine,
    kCmdZeroLine,
    kCmdBackgroundColor,
    kCmdGridColor,
    kCmdEdit,
    kCmdCut,
    kCmdCopy,
    kCmdPaste,
    kCmdSpline,
    kCmdStraight,
    kCmdPositiveSlope,
    kCmdNegativeSlope,
    kCmdViewAllChannels,
    kCmdListShowChannel,
    kCmdListDeleteChannel,
    kCmdFftGrid,
    kCmdFftGridColor,
    kCmdFftBackgroundColor,
    kCmdPrintTraceColors,
};

struct IdRange {
    Id first;
    Id last;
};
inline constexpr IdRange kCommandRanges[] = {
    {kCmdCursorReadoutFirst, kCmdCursorReadoutLast},
    {kCmdChannelItemFirst, kCmdChannelItemLast},
    {kCmdSendToFirst, kCmdSendToLast},
};

// True when every id of the list is unique, the ranges are well formed and
// disjoint, and no single id falls into a range.
template <std::size_t N, std::size_t R>
constexpr bool commandIdsUnique(const Id (&ids)[N], const IdRange (&ranges)[R])
{
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (ids[i] == ids[j])
                return false;
    for (std::size_t r = 0; r < R; ++r) {
        if (ranges[r].first > ranges[r].last)
            return false;
        for (std::size_t s = r + 1; s < R; ++s)
            if (ranges[r].first <= ranges[s].last && ranges[s].first <= ranges[r].last)
                return false;
        for (std::size_t i = 0; i < N; ++i)
            if (ids[i] >= ranges[r].first && ids[i] <= ranges[r].last)
                return false;
    }
    return true;
}
static_assert(commandIdsUnique(kCommands, kCommandRanges), "a command id is given twice");

// Whether an id is one of the program's commands (single or in a range).
constexpr bool isCommand(Id id)
{
    for (Id c : kCommands)
        if (c == id)
            return true;
    for (const IdRange& r : kCommandRanges)
        if (id >= r.first && id <= r.last)
            return true;
    return false;
}

}  // namespace qxcmd
