#pragma once
// QxWinOptionsDlg ("Preferences", template 402): the application-wide
// preferences - five folders with browse buttons, smart tabs, tool tips,
// the two restore checks, the default trace alignment, the stop-acquisition
// default, the record player's speed, the deep-memory buffer size and the
// default decimation method.
//
// The dialog reads the preferences when it opens and writes them at
// "Apply" (IDOK): through the configuration host's SetPreferences (tool
// tips through their setter, the size through SetBufferSize) and
// QxApp().autoRestore. "Cancel" changes nothing. In emulator mode both
// restore checks are disabled and unchecked, and Apply clears both.
//
// A folder that cannot be created keeps its previous value; the folders so
// refused are named in one message after Apply. The deep-memory size is the
// up-down's position in MB, computed in 64 bits and clamped into the
// application's range.
//
// User-interface thread only.
#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"

class IQxConfigurationHost;

namespace QxOptionsIds {
inline constexpr int IDD = 402;
inline constexpr int kLoadFolder = 1220;
inline constexpr int kLoadBrowse = 1222;
inline constexpr int kSaveFolder = 1221;
inline constexpr int kSaveBrowse = 1223;
inline constexpr int kEquationFolder = 1228;
inline constexpr int kEquationBrowse = 1229;
inline constexpr int kAutoSaveFolder = 1224;
inline constexpr int kAutoSaveBrowse = 1226;
inline constexpr int kConfigFolder = 1225;
inline constexpr int kConfigBrowse = 1227;
inline constexpr int kSmartTabs = 1047;
inline constexpr int kToolTips = 1050;
inline constexpr int kRestoreStart = 1461;
inline constexpr int kRestoreDecimation = 1462;
inline constexpr int kByStart = 1028;
inline constexpr int kByTrigger = 1029;
inline constexpr int kSmart = 1030;
inline constexpr int kNoAbortDialog = 1005;
inline constexpr int kAlwaysWait = 1138;
inline constexpr int kAlwaysAbort = 1146;
inline constexpr int kSpeed = 1318;
inline constexpr int kBufferSize = 1306;
inline constexpr int kBufferSpin = 1305;
inline constexpr int kDecimation = 1436;
}  // namespace QxOptionsIds

// The text of the folders that could not be created.
inline constexpr const char* kQxFolderNotCreated = "These folders could not be created and were not changed:\n%s";

class QxWinOptionsDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    QxWinOptionsDlg(IQxConfigurationHost& host, QWidget* parent = nullptr);

protected:
    bool onInitDialog() override;
    bool onCommand(std::uint32_t id, int code) override;
    void onOK() override;

private:
    void Browse(int edit, std::uint32_t title);
    void OnBufferSizeKillFocus();

    IQxConfigurationHost& m_host;
};

// Runs the dialog modally over the application's preferences (the main
// frame's Preferences command).
void QxRunPreferences(IQxConfigurationHost& host, QWidget* parent);
