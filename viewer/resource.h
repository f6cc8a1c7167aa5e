// Numeric ids of the viewer's dialogs, controls, icon and texts.
#pragma once

namespace metrobrowse {

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;  // "&About Metrobrowse..."
inline constexpr int IDD_METROBROWSE_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;  // the program's icon

inline constexpr int IDM_ABOUTBOX = 16;       // system-menu command of the About box
inline constexpr int IDM_ABOUTBOX_LAST = 31;  // commands up to it open the About box too

inline constexpr int IDC_FILENAME_LABEL = 1000;
inline constexpr int IDC_FILENAME = 1001;
inline constexpr int IDC_REFRESH = 1002;
inline constexpr int IDC_LIST = 1003;
inline constexpr int IDC_SELECT = 1004;
inline constexpr int IDC_SAVE_TEXT = 1005;
inline constexpr int IDC_START_LABEL = 1007;
inline constexpr int IDC_LAST_LABEL = 1010;
inline constexpr int IDC_START_SPIN = 1011;
inline constexpr int IDC_LAST_SPIN = 1012;
inline constexpr int IDC_START = 1013;
inline constexpr int IDC_LAST = 1014;
inline constexpr int IDC_TOTAL = 1015;
inline constexpr int IDC_TOTAL_LABEL = 1016;

inline constexpr int IDC_ABOUT_ICON = 1050;
inline constexpr int IDC_ABOUT_VERSION = 1051;

}  // namespace metrobrowse
