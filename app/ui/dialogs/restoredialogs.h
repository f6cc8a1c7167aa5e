#pragma once
// The windows of a configuration restore: the restore error dialog, which
// asks what to do with a stored value that could not be applied, and the
// restore progress window, which shows each restore step while the main
// window is disabled. QxRestoreReportWindows installs both as the settings
// framework's restore report.
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core/restorecfg.h"
#include "app/core/settings.h"
#include "platform/ui/dialog.h"

namespace QxRestoreErrorIds {
inline constexpr int IDD = 451;
inline constexpr int kViewLog = 1388;
inline constexpr int kMessage = 1393;
inline constexpr int kRestoreThis = 1437;     // choice 2
inline constexpr int kRestoreRelated = 1438;  // choice 1
inline constexpr int kStopDefaults = 1439;    // choice 3
inline constexpr int kStopSelect = 1440;      // choice 4
inline constexpr int kThisRestore = 1441;
inline constexpr int kAnyRestore = 1442;
inline constexpr int kDoNotShow = 1462;
}  // namespace QxRestoreErrorIds

namespace QxRestoreProgressIds {
inline constexpr int IDD = 452;
inline constexpr int kText = 1443;
}  // namespace QxRestoreProgressIds

// "Restore Configuration Errors": one object for the program's whole life.
// The errors of the current restore are kept as a log; Ask() shows the
// dialog while both ask flags are on and applies the last choice again
// without a dialog once the user asked not to be shown it.
class QxRestoreCfgErrorDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit QxRestoreCfgErrorDlg(QWidget* parent = nullptr);
    ~QxRestoreCfgErrorDlg() override;

    // The message becomes the text; the log gets the text on its own line,
    // indented by three blanks for every composite above `composite`.
    void AddError(const std::string& text, const QxCompositeSettingValue* composite);
    // A new restore: the log starts with its header, and the dialog asks
    // again unless the user switched it off for any restore.
    void ResetLog();
    // Shows the dialog when both ask flags are on; then throws
    // QxRestoreCfgException for the stop choices (3, 4), else answers the
    // choice (1 or 2).
    std::int32_t Ask();

    const std::string& GetMessage() const noexcept { return m_message; }
    const std::string& GetLog() const noexcept { return m_log; }
    std::int32_t GetChoice() const noexcept { return m_choice; }
    bool AskDuringAnyRestore() const noexcept { return m_askAny; }
    bool AskDuringThisRestore() const noexcept { return m_askThis; }

    // View Log: writes the log to a new private file (mode 0600) in a
    // private folder of this dialog and opens it through the desktop's
    // handler. Returns the file, empty when it could not be written.
    std::filesystem::path ViewLog();

    bool onCommand(std::uint32_t id, int code) override;
    // The choice is taken however the dialog closes (OK, Escape, the close
    // box).
    void done(int result) override;

protected:
    bool onInitDialog() override;

private:
    void updateScopeButtons();

    std::string m_message;
    std::string m_log;
    bool m_askAny = true;
    bool m_askThis = true;
    std::int32_t m_choice = QxRestoreReportSink::RestoreAllDefaults;
    std::filesystem::path m_logFolder;
};

// "Restore Configuration Progress": a modeless window without owner with
// one line of text. While it exists the main window is disabled. Escape and
// the close box do not close it; Close() does.
class QxHaldenRestoreCfgProgressDialog : public qx::ui::Dialog {
    Q_OBJECT
public:
    // Creates and shows the window with `text` ("Restoring..." for null)
    // and disables `mainWindow` (may be null).
    QxHaldenRestoreCfgProgressDialog(const char* text, QWidget* mainWindow);
    ~QxHaldenRestoreCfgProgressDialog() override;

    // Shows the text (the restore's steps run from the event loop, so the
    // window repaints between them; nothing is pumped here).
    void SetText(const std::string& text);
    // Enables the main window again and hides the window.
    void Close();

protected:
    bool onInitDialog() override;
    void onCancel() override {}

private:
    QPointer<QWidget> m_mainWindow;
    std::string m_initialText;
    bool m_closed = false;
};

// The restore report of the program: progress lines go to the progress
// window when one is open, errors to the error dialog. Installs itself as
// the settings framework's sink for its lifetime.
class QxRestoreReportWindows : public QxRestoreReportSink {
public:
    explicit QxRestoreReportWindows(QWidget* mainWindow = nullptr);
    ~QxRestoreReportWindows() override;
    QxRestoreReportWindows(const QxRestoreReportWindows&) = delete;
    QxRestoreReportWindows& operator=(const QxRestoreReportWindows&) = delete;

    void SetMainWindow(QWidget* mainWindow);

    // Opens the progress window with `text` unless one is open (at most one
    // exists).
    void OpenProgress(const char* text);
    bool HasProgress() const noexcept { return m_progress != nullptr; }
    QxHaldenRestoreCfgProgressDialog* Progress() const noexcept { return m_progress.get(); }
    void CloseProgress();

    QxRestoreCfgErrorDlg& ErrorDialog() noexcept { return *m_errors; }

    // A new restore begins.
    void ResetLog() { m_errors->ResetLog(); }

    void ShowProgress(const std::string& line) override;
    std::int32_t ReportError(const std::string& text, QxCompositeSettingValue* composite) override;

private:
    QPointer<QWidget> m_mainWindow;
    std::unique_ptr<QxRestoreCfgErrorDlg> m_errors;
    std::unique_ptr<QxHaldenRestoreCfgProgressDialog> m_progress;
    QxRestoreReportSink* m_previous = nullptr;
};
