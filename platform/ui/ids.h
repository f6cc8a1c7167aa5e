#pragma once
// Numbers shared by the window framework: the framework's own command ids,
// dialog results, control notification codes and window message numbers.
// They keep the values the program's tables were written with.
#include <cstdint>

#include "platform/usermsg/usermsg.h"  // MB_* styles and the IDOK... answers

namespace qx::ui {

using qx::IDABORT;
using qx::IDCANCEL;
using qx::IDIGNORE;
using qx::IDNO;
using qx::IDOK;
using qx::IDRETRY;
using qx::IDYES;

// ---------------------------------------------------------------------------
// Framework commands
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t ID_FILE_NEW = 57600;
inline constexpr std::uint32_t ID_FILE_OPEN = 57601;
inline constexpr std::uint32_t ID_FILE_CLOSE = 57602;
inline constexpr std::uint32_t ID_FILE_SAVE = 57603;
inline constexpr std::uint32_t ID_FILE_SAVE_AS = 57604;
inline constexpr std::uint32_t ID_FILE_PAGE_SETUP = 57605;
inline constexpr std::uint32_t ID_FILE_PRINT_SETUP = 57606;
inline constexpr std::uint32_t ID_FILE_PRINT = 57607;
inline constexpr std::uint32_t ID_FILE_PRINT_DIRECT = 57608;
inline constexpr std::uint32_t ID_FILE_PRINT_PREVIEW = 57609;
inline constexpr std::uint32_t ID_FILE_MRU_FIRST = 57616;
inline constexpr std::uint32_t ID_FILE_MRU_LAST = 57631;
inline constexpr std::uint32_t ID_EDIT_COPY = 57634;
inline constexpr std::uint32_t ID_EDIT_CUT = 57635;
inline constexpr std::uint32_t ID_EDIT_PASTE = 57637;
inline constexpr std::uint32_t ID_WINDOW_NEW = 57648;
inline constexpr std::uint32_t ID_WINDOW_ARRANGE = 57649;
inline constexpr std::uint32_t ID_WINDOW_CASCADE = 57650;
inline constexpr std::uint32_t ID_WINDOW_TILE_HORZ = 57651;
inline constexpr std::uint32_t ID_WINDOW_TILE_VERT = 57652;
inline constexpr std::uint32_t ID_WINDOW_SPLIT = 57653;
inline constexpr std::uint32_t ID_APP_ABOUT = 57664;
inline constexpr std::uint32_t ID_APP_EXIT = 57665;
inline constexpr std::uint32_t ID_HELP_INDEX = 57666;
inline constexpr std::uint32_t ID_HELP_FINDER = 57667;
inline constexpr std::uint32_t ID_HELP_USING = 57668;
inline constexpr std::uint32_t ID_CONTEXT_HELP = 57669;
inline constexpr std::uint32_t ID_HELP = 57670;
inline constexpr std::uint32_t ID_DEFAULT_HELP = 57671;
inline constexpr std::uint32_t ID_NEXT_PANE = 57680;
inline constexpr std::uint32_t ID_PREV_PANE = 57681;

// Child-window ids of the frame's standard bars.
inline constexpr std::uint32_t AFX_IDW_TOOLBAR = 0xE800;
inline constexpr std::uint32_t AFX_IDW_STATUS_BAR = 0xE801;

// Framework strings.
inline constexpr std::int32_t AFX_IDP_COMMAND_FAILURE = 61705;  // "Command failed."

// ---------------------------------------------------------------------------
// Control notification codes (the second half of onCommand / onNotify)
// ---------------------------------------------------------------------------
inline constexpr int BN_CLICKED = 0;  // button clicked by the user
inline constexpr int BN_DOUBLECLICKED = 5;
inline constexpr int CBN_SELCHANGE = 1;  // combo selection changed by the user
inline constexpr int CBN_DBLCLK = 2;
inline constexpr int CBN_SETFOCUS = 3;
inline constexpr int CBN_KILLFOCUS = 4;
inline constexpr int CBN_EDITCHANGE = 5;  // text of an editable combo changed
inline constexpr int CBN_DROPDOWN = 7;
inline constexpr int CBN_CLOSEUP = 8;
inline constexpr int EN_SETFOCUS = 0x0100;
inline constexpr int EN_KILLFOCUS = 0x0200;
inline constexpr int EN_CHANGE = 0x0300;  // text changed, by the user or by code
inline constexpr int LBN_SELCHANGE = 1;
inline constexpr int LBN_DBLCLK = 2;

inline constexpr int NM_CLICK = -2;
inline constexpr int NM_DBLCLK = -3;
inline constexpr int NM_RCLICK = -5;
inline constexpr int LVN_ITEMCHANGED = -101;  // list item state changed by the user (check, selection)
inline constexpr int TVN_SELCHANGED = -402;   // tree selection changed, by the user or by code
inline constexpr int TCN_SELCHANGE = -551;    // tab changed (user only)
inline constexpr int TCN_SELCHANGING = -552;  // tab about to change (user only); a true result vetoes
inline constexpr int UDN_DELTAPOS = -722;     // spin button about to move; a true result refuses

// Scroll codes of a track bar's notification (WM_HSCROLL / WM_VSCROLL).
inline constexpr int TB_LINEUP = 0;
inline constexpr int TB_LINEDOWN = 1;
inline constexpr int TB_PAGEUP = 2;
inline constexpr int TB_PAGEDOWN = 3;
inline constexpr int TB_THUMBPOSITION = 4;
inline constexpr int TB_THUMBTRACK = 5;
inline constexpr int TB_TOP = 6;
inline constexpr int TB_BOTTOM = 7;
inline constexpr int TB_ENDTRACK = 8;

// ---------------------------------------------------------------------------
// Window messages carried by private message events
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_SETFONT = 0x0030;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;  // wParam: id | code << 16
inline constexpr std::uint32_t WM_HSCROLL = 0x0114;
inline constexpr std::uint32_t WM_VSCROLL = 0x0115;
inline constexpr std::uint32_t WM_MDIACTIVATE = 0x0222;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_APP = 0x8000;

constexpr std::uintptr_t makeWParam(std::uint32_t low, std::uint32_t high)
{
    return (low & 0xFFFFu) | ((high & 0xFFFFu) << 16);
}
constexpr std::uint32_t loWord(std::uintptr_t v) { return static_cast<std::uint32_t>(v & 0xFFFFu); }
constexpr std::uint32_t hiWord(std::uintptr_t v) { return static_cast<std::uint32_t>((v >> 16) & 0xFFFFu); }

}  // namespace qx::ui
