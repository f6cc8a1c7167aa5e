/*
 * Shows the application-wide preferences in one modal dialog and writes them back on Apply.
 * onInitDialog copies the settings into the controls, onCommand handles browsing, the dependent
 * radio buttons and the buffer size's edit, and onOK collects the controls into a fresh copy of
 * the settings and hands it to the host. The folder rows are driven by the kFolders table, which
 * feeds the layout, loading, browsing and saving alike. The buffer size lives in the up-down
 * control, in MB, and its edit is brought into line with it.
 */
#include "app/ui/dialogs/optionsdlg.h"

#include <QComboBox>
#include <QStringList>
#include <algorithm>
#include <array>
#include <string>

#include "app/core/helpers.h"
#include "app/model/applicationcore.h"
#include "app/model/configuration.h"
#include "app/res/resource_ids.h"
#include "app/ui/pages/pagetools.h"
#include "platform/ui/commonctrls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/ids.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"
#include "platform/ui/widgetservices.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace O = QxOptionsIds;
constexpr int S = qx::ui::IDC_STATIC;

// The default folders: a row each (label, edit, browse button), the title
// of the browse dialog and the preference the edit holds.
struct FolderRow {
    const char* label;
    int edit, browse;
    std::uint32_t browseTitle;
    // A pointer to member lets one loop read and write the preference of a row as p.*f.path.
    std::string QxCommonSettings::*path;
};
constexpr FolderRow kFolders[] = {
    {"Load signals from:", O::kLoadFolder, O::kLoadBrowse, IDS_BROWSE_LOAD_FOLDER, &QxCommonSettings::defaultLoadPath},
    {"Save signals to:", O::kSaveFolder, O::kSaveBrowse, IDS_BROWSE_SAVE_FOLDER, &QxCommonSettings::defaultSavePath},
    {"Equation files", O::kEquationFolder, O::kEquationBrowse, IDS_BROWSE_EQUATION_FOLDER, &QxCommonSettings::eggPath},
    {"Autosave configuration", O::kAutoSaveFolder, O::kAutoSaveBrowse, IDS_BROWSE_AUTOSAVE_FOLDER,
     &QxCommonSettings::autoSavePath},
    {"User configuration", O::kConfigFolder, O::kConfigBrowse, IDS_BROWSE_CONFIGURATION_FOLDER,
     &QxCommonSettings::userConfigPath},
};

// Builds the folder part of the template at compile time: the group box in slot 0, then three
// controls a row. Row 4, the last of five, has y = 12 + 16 * 4 = 76 and fills slots 13 to 15 of
// 16. A further row in kFolders enlarges the array by itself, but the box height of 92 and the
// controls below it are fixed.
constexpr auto folderControls()
{
    std::array<qx::ui::ControlDef, 1 + 3 * std::size(kFolders)> out{};
    out[0] = {S, Ctl::GroupBox, "Default directories", 4, 2, 292, 92, 0};
    for (std::size_t i = 0; i < std::size(kFolders); ++i) {
        const FolderRow& f = kFolders[i];
        const auto y = static_cast<std::int16_t>(12 + 16 * i);
        out[1 + 3 * i] = {S, Ctl::Label, f.label, 10, static_cast<std::int16_t>(y + 2), 90, 8, 0};
        out[2 + 3 * i] = {f.edit, Ctl::Edit, "", 102, y, 168, 12, 0};
        out[3 + 3 * i] = {f.browse, Ctl::PushButton, "...", 272, y, 18, 12, 0};
    }
    return out;
}

constexpr qx::ui::ControlDef kOtherControls[] = {
    {S, Ctl::GroupBox, "Miscellaneous", 4, 98, 292, 60, 0},
    {O::kSmartTabs, Ctl::CheckBox, "Smart tabs", 10, 110, 120, 10, 0},
    {O::kToolTips, Ctl::CheckBox, "Show tool tips", 150, 110, 120, 10, 0},
    {O::kRestoreStart, Ctl::CheckBox, "Restore last configuration on start-up", 10, 124, 280, 10, 0},
    {O::kRestoreDecimation, Ctl::CheckBox, "Restore last configuration when leaving Decimation mode", 10, 138, 280, 10,
     0},
    {S, Ctl::GroupBox, "Default Trace Alignment", 4, 162, 140, 46, 0},
    {O::kByStart, Ctl::RadioButton, "by Start", 10, 174, 60, 10, F::Group},
    {O::kByTrigger, Ctl::RadioButton, "by Trigger", 10, 186, 60, 10, 0},
    {O::kSmart, Ctl::RadioButton, "Smart", 76, 174, 60, 10, 0},
    {S, Ctl::GroupBox, "Default action on stop acquisition:", 150, 162, 146, 46, 0},
    {O::kNoAbortDialog, Ctl::CheckBox, "Do not display Abort dialog", 156, 174, 136, 10, 0},
    {O::kAlwaysWait, Ctl::RadioButton, "Always wait", 156, 188, 64, 10, F::Group},
    {O::kAlwaysAbort, Ctl::RadioButton, "Always abort", 224, 188, 64, 10, 0},
    {S, Ctl::GroupBox, "MulRec Player speed", 4, 212, 140, 56, 0},
    {S, Ctl::Label, "Fast", 10, 226, 20, 8, 0},
    {O::kSpeed, Ctl::TrackBar, "", 30, 224, 90, 14, 0},
    {S, Ctl::Label, "Slow", 122, 226, 20, 8, 0},
    {S, Ctl::GroupBox, "Decimation", 150, 212, 146, 56, 0},
    {S, Ctl::Label, "DM Buffer Max. Size, MB", 156, 226, 84, 8, 0},
    {O::kBufferSize, Ctl::Edit, "", 242, 224, 36, 12, 0},
    {O::kBufferSpin, Ctl::Spin, "", 278, 224, 10, 12, F::AutoBuddy},
    {S, Ctl::Label, "Default decimation method", 156, 240, 134, 8, 0},
    {O::kDecimation, Ctl::ComboDropList, "", 156, 250, 80, 40, 0},
    {qx::IDOK, Ctl::DefPushButton, "Apply", 186, 274, 50, 14, F::Group},
    {qx::IDCANCEL, Ctl::PushButton, "Cancel", 242, 274, 50, 14, 0},
};
constexpr auto kOptionsControls = qx::ui::joinControls(folderControls(), std::to_array(kOtherControls));
constexpr qx::ui::DialogTemplate kOptionsTemplate{O::IDD, "Preferences", 300, 292, kOptionsControls};

// 64 bits wide, so that a product with a size in MB does not overflow: 4096 MB is 4294967296
// bytes, more than 32 bits hold.
constexpr std::int64_t kMB = std::int64_t{1} << 20;

qx::ui::SpinButton* bufferSpin(const QWidget* d) { return qx::ui::item<qx::ui::SpinButton>(d, O::kBufferSpin); }

}  // namespace

QxWinOptionsDlg::QxWinOptionsDlg(IQxConfigurationHost& host, QWidget* parent)
    : Dialog(&kOptionsTemplate, parent), m_host(host)
{}

bool QxWinOptionsDlg::onInitDialog()
{
    Dialog::onInitDialog();
    const QxCommonSettings p = m_host.GetPreferences();
    const QxApplicationCore& app = QxApp();
    for (const FolderRow& f : kFolders)
        qx::ui::setItemText(this, f.edit, QString::fromStdString(p.*f.path));
    qx::ui::setItemCheck(this, O::kSmartTabs, p.smartTab ? 1 : 0);
    qx::ui::setItemCheck(this, O::kToolTips, p.showToolTip ? 1 : 0);
    // Demo mode overrides the stored restore settings: both boxes are shown empty and disabled
    // whatever the preferences say.
    const bool emulator = app.demoMode.load();
    qx::ui::setItemCheck(this, O::kRestoreStart, !emulator && app.autoRestore ? 1 : 0);
    qx::ui::setItemCheck(this, O::kRestoreDecimation, !emulator && p.restoreFromDeep ? 1 : 0);
    qx::ui::enableItems(this, {O::kRestoreStart, O::kRestoreDecimation}, !emulator);
    // 1 is by start, 2 is smart and any other value shows as by trigger. onOK stores by trigger as
    // 0, so an unknown value becomes 0 on Apply.
    const int alignment = p.defaultTraceAlignment == 1   ? O::kByStart
                          : p.defaultTraceAlignment == 2 ? O::kSmart
                                                         : O::kByTrigger;
    // The radio buttons are addressed as an id range, kByStart to kSmart (1028 to 1030), so their
    // ids must stay consecutive.
    qx::ui::checkRadioButton(this, O::kByStart, O::kSmart, alignment);
    qx::ui::setItemCheck(this, O::kNoAbortDialog, p.noDialog ? 1 : 0);
    // The wait and abort choice matters when the Abort dialog is suppressed, so its buttons follow
    // that box. They show the stored choice even while disabled.
    qx::ui::enableItems(this, {O::kAlwaysWait, O::kAlwaysAbort}, p.noDialog);
    qx::ui::setItemCheck(this, O::kAlwaysAbort, p.alwaysAbort ? 1 : 0);
    qx::ui::setItemCheck(this, O::kAlwaysWait, p.alwaysAbort ? 0 : 1);
    if (auto* speed = qx::ui::item<qx::ui::TrackBar>(this, O::kSpeed)) {
        // The position is the delay itself: the 200 end belongs to the "Fast" label and the 2000
        // end to "Slow".
        speed->setRange(200, 2000);
        speed->setPos(static_cast<int>(p.playBackDelay));
    }
    if (auto* method = qx::ui::item<QComboBox>(this, O::kDecimation)) {
        method->addItem(qx::ui::loadQString(IDS_DECIMATION_MIN_MAX));
        method->addItem(qx::ui::loadQString(IDS_DECIMATION_SKIP_SAMPLES));
        // The stored method is the index in this list, so the order of the two addItem calls is
        // part of the setting's meaning. The clamp keeps a stray stored value from leaving the
        // list without a selection.
        method->setCurrentIndex(std::clamp<int>(p.defaultDecimMethod, 0, 1));
    }
    const std::int64_t minSize = app.minBufferSize.load();
    const std::int64_t maxSize = app.maxBufferSize.load();
    qx::ui::SpinButton* spin = bufferSpin(this);
    // A choice exists when the minimum is below the maximum. The division drops part of a MB: a
    // stored 100000000 bytes shows as 95, and Apply then stores 95 * 1048576 = 99614720.
    if (minSize < maxSize) {
        spin->setRange(static_cast<int>(minSize / kMB), static_cast<int>(maxSize / kMB));
        spin->setPos(static_cast<int>(std::int64_t{p.bufferSize} / kMB));
        // The edit is filled from the up-down rather than from the preference, so the two show the
        // same number.
        qx::ui::setItemInt(this, O::kBufferSize, spin->pos());
    } else {
        // With no range to choose from, both controls are disabled and the maximum is shown. The
        // disabled up-down is also the sign by which later code leaves the size alone.
        qx::ui::enableItems(this, {O::kBufferSize, O::kBufferSpin}, false);
        qx::ui::setItemInt(this, O::kBufferSize, maxSize / kMB);
    }
    return true;
}

// Starts the folder dialog at the edit's present text and changes nothing but the edit; the folder
// is created and stored in onOK.
void QxWinOptionsDlg::Browse(int edit, std::uint32_t title)
{
    const QString chosen = qx::ui::dialogService().folder(this, qx::ui::loadQString(static_cast<std::int32_t>(title)),
                                                          qx::ui::itemText(this, edit));
    if (!chosen.isEmpty())
        qx::ui::setItemText(this, edit, chosen);
}

// Brings the typed size into the up-down's range and rewrites the edit. It runs when the edit
// loses the focus and again from onOK.
void QxWinOptionsDlg::OnBufferSizeKillFocus()
{
    qx::ui::SpinButton* spin = bufferSpin(this);
    if (!spin->isEnabled())
        return;
    const std::optional<std::int64_t> v = QxReadItemInt(this, O::kBufferSize);
    if (!v) {
        qx::ui::beep();
    } else {
        // The bounds are sorted because an up-down may run from high to low, while std::clamp
        // needs the lower one first. With a range of 16 to 512, a typed 9000 becomes 512. Clamping
        // in 64 bits comes before the cast, so a huge number cannot wrap.
        const int lo = std::min(spin->lower(), spin->upper());
        const int hi = std::max(spin->lower(), spin->upper());
        spin->setPos(static_cast<int>(std::clamp<std::int64_t>(*v, lo, hi)));
    }
    // Also reached after unreadable input: the position has not moved, so the last good number
    // replaces the bad text.
    qx::ui::setItemInt(this, O::kBufferSize, spin->pos());
}

bool QxWinOptionsDlg::onCommand(std::uint32_t id, int code)
{
    const int n = static_cast<int>(id);
    if (code == qx::ui::BN_CLICKED) {
        for (const FolderRow& f : kFolders)
            if (n == f.browse) {
                Browse(f.edit, f.browseTitle);
                return true;
            }
        if (n == O::kNoAbortDialog) {
            // Only the enabled state changes here; the wait or abort choice survives switching the
            // box off and on.
            qx::ui::enableItems(this, {O::kAlwaysWait, O::kAlwaysAbort},
                                qx::ui::itemCheck(this, O::kNoAbortDialog) != 0);
            return true;
        }
    }
    if (n == O::kBufferSize && code == qx::ui::EN_KILLFOCUS) {
        OnBufferSizeKillFocus();
        return true;
    }
    return Dialog::onCommand(id, code);
}

void QxWinOptionsDlg::onOK()
{
    // Starts from the host's current settings, so that fields without a control in this dialog
    // pass through SetPreferences unchanged.
    QxCommonSettings p = m_host.GetPreferences();
    QStringList refused;
    for (const FolderRow& f : kFolders) {
        const std::string text = qx::ui::itemText(this, f.edit).toStdString();
        // The folder is created as a side effect of the test. A refusal affects its own row only:
        // p keeps the old path there and the loop goes on to the next folder.
        if (CreateDirectoryPath(text))
            p.*f.path = text;
        else
            refused << QString::fromStdString(text);
    }
    p.smartTab = qx::ui::itemCheck(this, O::kSmartTabs) != 0;
    p.showToolTip = qx::ui::itemCheck(this, O::kToolTips) != 0;
    const bool emulator = QxApp().demoMode.load();
    p.restoreFromDeep = !emulator && qx::ui::itemCheck(this, O::kRestoreDecimation) != 0;
    p.defaultTraceAlignment = qx::ui::itemCheck(this, O::kByStart) ? 1 : qx::ui::itemCheck(this, O::kSmart) ? 2 : 0;
    p.noDialog = qx::ui::itemCheck(this, O::kNoAbortDialog) != 0;
    // Read even when the radio buttons are disabled, so the choice is kept for the next time the
    // Abort dialog is suppressed.
    p.alwaysAbort = qx::ui::itemCheck(this, O::kAlwaysWait) == 0;
    if (auto* speed = qx::ui::item<qx::ui::TrackBar>(this, O::kSpeed))
        p.playBackDelay = static_cast<std::uint32_t>(speed->pos());
    // An empty selection has index -1 and is stored as method 0.
    if (auto* method = qx::ui::item<QComboBox>(this, O::kDecimation))
        p.defaultDecimMethod = static_cast<std::int16_t>(std::max(0, method->currentIndex()));
    qx::ui::SpinButton* spin = bufferSpin(this);
    // When the up-down is disabled, p.bufferSize keeps the value the host supplied.
    if (spin->isEnabled()) {
        // A size typed and confirmed with Enter has not left its edit: it is
        // taken, clamped, as leaving the edit takes it; then the up-down's
        // position, in 64 bits, within the application's range.
        OnBufferSizeKillFocus();
        const std::int64_t bytes = std::int64_t{spin->pos()} * kMB;
        const QxApplicationCore& app = QxApp();
        // The second clamp is in bytes because the range in MB was rounded down. A minimum of
        // 1572864 bytes gives a lower bound of 1 MB, and choosing it yields 1048576 bytes, which
        // is raised to 1572864.
        p.bufferSize = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(bytes, app.minBufferSize.load(), app.maxBufferSize.load()));
    }
    m_host.SetPreferences(p);
    // autoRestore belongs to the application object and not to the settings struct, so
    // SetPreferences does not carry it and it is written separately.
    QxApp().autoRestore = !emulator && qx::ui::itemCheck(this, O::kRestoreStart) != 0;
    // The settings are already stored at this point; the message about refused folders informs the
    // user and cannot undo or reopen anything.
    endDialog(qx::IDOK);
    if (!refused.isEmpty())
        qx::ui::messageBox(QString::fromStdString(
            qx::ui::formatText(kQxFolderNotCreated, refused.join(QLatin1Char('\n')).toStdString())));
}

// The dialog's result is not needed, since onOK has stored everything by the time doModal returns.
void QxRunPreferences(IQxConfigurationHost& host, QWidget* parent)
{
    QxWinOptionsDlg dialog(host, parent);
    dialog.doModal();
}
