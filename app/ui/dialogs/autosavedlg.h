#pragma once
// The AutoSave dialog (342, "Autosave"): the checkable channel tree on the
// left, and in a tab window on the right the AutoSave page (344) with the
// parameters, the status, Evaluate (a timing run) and the advanced part;
// below them the buttons Start, Apply, Stop, Close, Load Setup and Save
// Setup. It runs modally from the system's command "Configure AutoSave
// mode", and AutoSave runs only while it is open.
//
// Channels are picked by identity: each tree item carries the channel's
// AutoSave-state id, and a checked item names that channel of whichever
// system lists it. Every look-up goes through the systems again (no channel
// pointer is kept across a message box or a file dialog).
//
// Progress: each channel's AutoSave state tells the page through a posted
// message (0x8001) carrying the state's id; the page reads the latest
// status when it handles it. A run ends when every channel reported "done"
// (its last file on disk). A failure stops every series of the run and is
// reported once, when the run has ended. Close stops the run and ends the
// dialog when the last series is done ("Finishing AutoSave files...").
//
// The timing run (Evaluate) writes into a private temporary folder, which
// is removed on a worker between its two passes and at its end; its times
// come from the GUI layer's clock.
//
// Continuous capture and trigger timeouts: Start switches Continuous on on
// every system with a checked channel that was not capturing continuously
// (a timing run also sets the trigger timeout to 0), and the run's end puts
// back exactly what it changed.
#include <QPointer>
#include <QTreeWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/signals/autosave.h"
#include "platform/sync/sync.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/dialog.h"

class QTimeEdit;
class QxChannel;
class QxCompositeSettingValue;
class QxSystem;

namespace QxAutoSaveIds {
inline constexpr int IDD_DIALOG = 342;
inline constexpr int IDD_PAGE = 344;
// Dialog.
inline constexpr int kTree = 1164;
inline constexpr int kStart = 1094;
inline constexpr int kStop = 1211;
inline constexpr int kApply = 1212;
inline constexpr int kLoadSetup = 1214;
inline constexpr int kSaveSetup = 1098;
inline constexpr int kClose = 2;
// Page.
inline constexpr int kPath = 1166;
inline constexpr int kBrowse = 1165;
inline constexpr int kPrefix = 1193;
inline constexpr int kFirstFile = 1209;
inline constexpr int kDelayCheck = 1072;
inline constexpr int kDelay = 1192;
inline constexpr int kRecords = 1086;
inline constexpr int kRecordsSpin = 1061;
inline constexpr int kRequired = 1203;
inline constexpr int kFree = 1207;
inline constexpr int kStatus = 1194;
inline constexpr int kAdvanced = 1003;
inline constexpr int kUndecimated = 1365;
inline constexpr int kCycleTime = 1206;
inline constexpr int kEvaluate = 1093;
inline constexpr int kPerFolder = 1394;
inline constexpr int kPerFolderSpin = 1446;
inline constexpr int kDirectoryPrefix = 1088;
inline constexpr int kLongNames = 1511;
}  // namespace QxAutoSaveIds

// The space a run needs: for `records` records, per channel 512 header
// bytes plus samples x records per capture x the stored sample width, in
// 64-bit arithmetic that saturates.
struct QxAutoSaveChannelSize {
    std::int64_t samples = 0;  // per record (the card's whole depth for a save from card memory)
    std::int64_t records = 1;  // per capture
    std::int32_t bits = 12;
    double scale = 1.0;
};
std::uint64_t QxAutoSaveRequiredBytes(std::int64_t records, const std::vector<QxAutoSaveChannelSize>& channels);

// ---------------------------------------------------------------------------
// The channel tree: one item per system, under it one checkable item per
// channel (its data: the channel's AutoSave-state id). It keeps the count of
// checked items; a check changed by the user is told to the dialog.
class QxAutoSaveTreeCtrl final : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kIdRole = Qt::UserRole + 10;

    explicit QxAutoSaveTreeCtrl(QWidget* parent = nullptr);

    QTreeWidgetItem* AddSystem(const QString& name);
    QTreeWidgetItem* AddChannel(QTreeWidgetItem* system, const QString& name, std::uint64_t id);
    // Set by code: silent; the count follows.
    void Check(QTreeWidgetItem* item);
    void Uncheck(QTreeWidgetItem* item);
    int GetCheckedCount() const { return m_checked; }
    std::vector<QTreeWidgetItem*> ChannelItems() const;
    static std::uint64_t IdOf(const QTreeWidgetItem* item);

    // The dialog's handler of a user's check (message 0x8002: a direct call).
    std::function<void()> onUserCheck;

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    int m_checked = 0;
    bool m_byCode = false;
};

class QxDlgChannelAutosave;

// ---------------------------------------------------------------------------
class QxAutoSaveDialog final : public qx::ui::Dialog {
    Q_OBJECT
public:
    using SystemList = std::function<std::vector<QxSystem*>()>;
    // `active`: the system whose command opened it; `systems`: the open
    // systems (asked again at every look-up).
    QxAutoSaveDialog(QxSystem* active, SystemList systems, QWidget* parent = nullptr);
    ~QxAutoSaveDialog() override;

    QxAutoSaveTreeCtrl* Tree() const { return m_tree; }
    QxDlgChannelAutosave* Page() const { return m_page; }

    // The open systems, and the active one while it is open (null after).
    std::vector<QxSystem*> Systems() const;
    QxSystem* ActiveSystem() const;
    // The channel whose AutoSave state has the id, among the open systems.
    QxChannel* FindChannel(std::uint64_t id) const;
    QxSystem* SystemOf(const QxChannel* channel) const;
    // The checked channels, in reverse tree order.
    std::vector<QxChannel*> CheckedChannels() const;
    std::vector<std::uint64_t> CheckedIds() const;
    // Checks exactly the items named (the active system's first of a name).
    int CheckNamed(const std::vector<std::string>& names);

    // Idle: Start, Apply, Load Setup, Save Setup and Close enabled, Stop
    // not; running: the reverse. Start and Stop need a checked channel.
    void SetRunningButtons(bool running);
    void DisableButtons();
    // Tall with the Advanced part, short without.
    void SetLayout(bool tall);
    bool IsTall() const { return m_tall; }
    // Ends the dialog (the page calls it once its run has ended on Close).
    void EndDialog() { endDialog(QxAutoSaveIds::kClose); }

    bool onCommand(std::uint32_t id, int code) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    bool onInitDialog() override;
    void onOK() override {}
    void onCancel() override;

private:
    void FillTree();
    void OnTreeChecked();
    void OnLoadSetup();
    void OnSaveSetup();
    void OnApply();

    QxSystem* m_active;  // compared with the open systems before each use
    SystemList m_systems;
    QxAutoSaveTreeCtrl* m_tree = nullptr;
    qx::ui::TabControl* m_tabs = nullptr;
    QxDlgChannelAutosave* m_page = nullptr;
    bool m_tall = true;
    bool m_running = false;
};

// ---------------------------------------------------------------------------
class QxDlgChannelAutosave final : public qx::ui::Page, public IQxAutoSaveOwner {
    Q_OBJECT
public:
    // The pass of a timing run: none, the first (one record), the second.
    enum class Timing { None, First, Second };

    QxDlgChannelAutosave(QxAutoSaveDialog* dialog, QWidget* parent);
    ~QxDlgChannelAutosave() override;

    // Loads the page from a composite with the control file's keys (none:
    // the defaults) and checks the channels it names; the number checked.
    // The naming mode and a named directory prefix change only when the
    // composite holds them.
    int LoadFromSettings(const QxCompositeSettingValue* composite);
    // The page's values into a state without channel; false when they do
    // not validate (the user was told). With `checkDisk` the folder is made
    // and its free space checked.
    bool FillFromPage(ChannelAutoSaveInfo& state, bool checkDisk = true);
    bool CheckDiskSpace(ChannelAutoSaveInfo& state);
    // Writes the control file's keys (the checked channels' display names
    // joined with ","; the directory prefix only when the user named one);
    // false when the page does not validate.
    bool SaveToComposite(QxCompositeSettingValue& composite, bool checkDisk = true);
    // After a change of the checked channels (the status and the cycle
    // time cleared unless `clearTexts` is false).
    void Refresh(bool clearTexts = true);

    bool Start();
    void Stop();
    // Close: stops the run; true when the dialog may end now (else it ends
    // when the run's last series is done).
    bool Close();
    void Evaluate();

    bool IsRunning() const { return !m_running.empty(); }
    Timing TimingPass() const { return m_timing; }
    // The private folder of the current (or last) timing pass.
    std::string TimingFolder() const { return m_timingFolder; }
    // The number of acquisitions the maximum allows now.
    std::int64_t RecordsMaximum() const;

    // IQxAutoSaveOwner (any thread): posts 0x8001 with the id.
    void AutoSaveStatusPosted(std::uint64_t stateId) override;

    bool onCommand(std::uint32_t id, int code) override;
    std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam, bool& handled) override;

protected:
    bool onInitDialog() override;
    // Enter and Escape do nothing on this page.
    void onOK() override {}
    void onCancel() override {}

private:
    struct Failure {
        std::string channel;
        std::string file;
        std::string reason;
    };

    void OnStatus(std::uint64_t id);
    void OnRunEnded();
    void FinishTimingPass();
    void StartTimingPass(std::int64_t records);
    void RestoreSystems(bool timing);
    bool StartRun(const std::vector<QxChannel*>& channels, ChannelAutoSaveInfo& settings);
    bool ValidateNames();
    bool CheckSeries(const std::vector<QxChannel*>& channels, const ChannelAutoSaveInfo& settings);
    // The folder of a checked channel's series that holds its first file
    // already ("" when none does).
    std::string ExistingSeries(const std::vector<QxChannel*>& channels, ChannelAutoSaveInfo& settings) const;
    void EnableEditing(bool on);
    void ApplyLongNames();
    void LimitRecords(bool beep);
    void ShowRequiredSpace();
    void ShowFreeSpace();
    void ShowFirstFileName();
    void SetStatus(const QString& text);
    void SetDelayChecked(bool on);
    std::int32_t DelayMs() const;
    std::int64_t RecordsValue() const;
    std::uint64_t RequiredBytes(std::int64_t records, bool* fromCardMemory = nullptr) const;
    std::string ResolvedPath() const;
    void RemoveFolderLater(std::string folder, bool continueTiming);
    void Own(const std::shared_ptr<ChannelAutoSaveInfo>& state);

    QxAutoSaveDialog* m_dialog;
    QTimeEdit* m_delay = nullptr;
    int m_rememberedDelaySeconds = 0;
    bool m_built = false;  // every control of the template exists
    bool m_directoryPrefixEdited = false;
    bool m_settingText = false;

    // The run.
    std::vector<std::uint64_t> m_running;
    std::map<std::uint64_t, std::string> m_runNames;  // display names of the running channels
    std::map<std::uint64_t, std::int64_t> m_filesWritten;
    std::optional<Failure> m_failure;
    bool m_closing = false;
    // Systems whose Continuous the run switched on, and the trigger timeouts
    // a timing run saved (-2: none).
    std::set<QxSystem*> m_continuousStarted;
    std::set<QxSystem*> m_timingContinuous;
    std::map<QxSystem*, std::int32_t> m_savedTimeouts;

    // The timing run.
    Timing m_timing = Timing::None;
    std::int64_t m_startTick = 0;
    std::int64_t m_timingRecords = 0;
    std::string m_timingFolder;
    std::shared_ptr<qx::Thread> m_remover;

    std::vector<std::weak_ptr<ChannelAutoSaveInfo>> m_owned;
};

// Opens the dialog modally for `system`.
void QxShowAutoSaveDialog(QxSystem* system, QxAutoSaveDialog::SystemList systems, QWidget* parent);
