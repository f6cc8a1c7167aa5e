/*
 * Collects the errors of a configuration restore, asks the user how to go on and shows the
 * progress meanwhile. QxRestoreReportWindows installs itself as the report sink; an error enters
 * through ReportError, which logs it, hangs the error dialog on the progress window if one is
 * open, and calls Ask. Ask shows the dialog or reuses the last choice; a stop choice leaves as an
 * exception that passes through ReportError to its caller. The ask flags and the choice outlive a
 * single error, so ResetLog has to run at the start of a restore.
 */
#include "app/ui/dialogs/restoredialogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <system_error>

#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/paths/paths.h"
#include "platform/shell/shell.h"
#include "platform/ui/controls.h"
#include "platform/ui/ddx.h"
#include "platform/ui/ids.h"
#include "platform/ui/mdi.h"
#include "platform/ui/widgetservices.h"

namespace {

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace E = QxRestoreErrorIds;

// Each F::Group flag starts a new radio group, so the four handling choices and the two scope
// choices are checked independently. The scope pair starts disabled because its check box starts
// clear.
constexpr qx::ui::ControlDef kErrorControls[] = {
    {E::kMessage, Ctl::Edit, "", 7, 7, 286, 36, F::ReadOnly | F::Multiline},
    {qx::ui::IDC_STATIC, Ctl::GroupBox, "Handling", 7, 48, 286, 64, 0},
    {E::kRestoreThis, Ctl::RadioButton, "Restore default value for this setting.", 14, 60, 272, 10, F::Group},
    {E::kRestoreRelated, Ctl::RadioButton, "Restore default value for this setting and all related settings.", 14, 72,
     272, 10, 0},
    {E::kStopDefaults, Ctl::RadioButton, "Stop this restore and restore all defaults.", 14, 84, 272, 10, 0},
    {E::kStopSelect, Ctl::RadioButton, "Stop this restore and select another configuration.", 14, 96, 272, 10, 0},
    {E::kDoNotShow, Ctl::CheckBox, "Do not show this message again during...", 7, 118, 150, 10, 0},
    {E::kThisRestore, Ctl::RadioButton, "this restore.", 20, 130, 60, 10, F::Group | F::Disabled},
    {E::kAnyRestore, Ctl::RadioButton, "any restore.", 20, 142, 60, 10, F::Disabled},
    {qx::IDOK, Ctl::DefPushButton, "OK", 186, 160, 50, 14, 0},
    {E::kViewLog, Ctl::PushButton, "View Log", 243, 160, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kErrorTemplate{E::IDD, "Restore Configuration Errors", 300, 181, kErrorControls};

constexpr qx::ui::ControlDef kProgressControls[] = {
    {QxRestoreProgressIds::kText, Ctl::Label, "", 7, 7, 226, 28, 0},
};
constexpr qx::ui::DialogTemplate kProgressTemplate{QxRestoreProgressIds::IDD, "Restore Configuration Progress", 240, 42,
                                                   kProgressControls};

constexpr const char* kLogFileName = "Quillscan Restore Errors.txt";

bool checked(const QWidget* dlg, int id) { return qx::ui::itemCheck(dlg, id) == 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Restore error dialog
// ---------------------------------------------------------------------------

QxRestoreCfgErrorDlg::QxRestoreCfgErrorDlg(QWidget* parent) : Dialog(&kErrorTemplate, parent) {}

QxRestoreCfgErrorDlg::~QxRestoreCfgErrorDlg()
{
    // The log file disappears together with the dialog. The error_code overload keeps a failed
    // removal from throwing out of the destructor.
    if (!m_logFolder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_logFolder, ec);
    }
}

void QxRestoreCfgErrorDlg::AddError(const std::string& text, const QxCompositeSettingValue* composite)
{
    // The message holds just the latest error, while the log grows until ResetLog.
    m_message = text;
    std::string line;
    // Counting starts at the parent, so a composite without a parent gives no indent and one with
    // two composites above it gives six blanks. A null composite is written flush left.
    if (composite)
        for (const QxBaseSettingValue* above = composite->GetParent(); above; above = above->GetParent())
            line += "   ";
    line += text;
    line += '\n';
    m_log += line;
}

void QxRestoreCfgErrorDlg::ResetLog()
{
    // Assigned, not appended, which drops the lines of the previous restore. m_choice stays, so
    // with the dialog switched off for any restore the old answer also applies to the new one.
    m_log = qxres::loadString(IDS_RESTORE_ERRORS_HEADER);
    m_askThis = true;
}

std::int32_t QxRestoreCfgErrorDlg::Ask()
{
    // The result of doModal is not needed: done() has stored the answer in m_choice by the time it
    // returns.
    if (m_askAny && m_askThis)
        doModal();
    // This also runs when no dialog was shown, so a remembered stop choice throws again at the
    // next error.
    if (m_choice == QxRestoreCfgException::StopAndRestoreDefaults ||
        m_choice == QxRestoreCfgException::StopAndSelectAnother)
        throw QxRestoreCfgException(m_choice);
    return m_choice;
}

bool QxRestoreCfgErrorDlg::onInitDialog()
{
    qx::ui::setItemText(this, E::kMessage, QString::fromStdString(m_message));
    // The same dialog object serves many errors, so the controls are set back to their defaults
    // and do not show the previous answers.
    qx::ui::checkRadioButton(this, E::kRestoreThis, E::kStopSelect, E::kRestoreThis);
    qx::ui::checkRadioButton(this, E::kThisRestore, E::kAnyRestore, E::kThisRestore);
    qx::ui::setItemCheck(this, E::kDoNotShow, 0);
    // Reads the check box, so it has to come after the check is cleared.
    updateScopeButtons();
    return Dialog::onInitDialog();
}

void QxRestoreCfgErrorDlg::updateScopeButtons()
{
    qx::ui::enableItems(this, {E::kThisRestore, E::kAnyRestore}, checked(this, E::kDoNotShow));
}

bool QxRestoreCfgErrorDlg::onCommand(std::uint32_t id, int code)
{
    if (code == qx::ui::BN_CLICKED && id == static_cast<std::uint32_t>(E::kDoNotShow)) {
        updateScopeButtons();
        return true;
    }
    if (code == qx::ui::BN_CLICKED && id == static_cast<std::uint32_t>(E::kViewLog)) {
        ViewLog();
        return true;
    }
    return Dialog::onCommand(id, code);
}

void QxRestoreCfgErrorDlg::done(int result)
{
    // Without built controls there is nothing to read, and the earlier choice and flags stay as
    // they are.
    if (isBuilt()) {
        const struct {
            int id;
            std::int32_t choice;
        } choices[] = {{E::kRestoreThis, QxRestoreReportSink::RestoreThisDefault},
                       {E::kRestoreRelated, QxRestoreReportSink::RestoreAllDefaults},
                       {E::kStopDefaults, QxRestoreCfgException::StopAndRestoreDefaults},
                       {E::kStopSelect, QxRestoreCfgException::StopAndSelectAnother}};
        // If no button of the group is checked, m_choice keeps its previous value.
        for (const auto& c : choices)
            if (checked(this, c.id)) {
                m_choice = c.choice;
                break;
            }
        // The flags are only cleared here. ResetLog sets m_askThis again, but m_askAny stays off
        // for the life of the object.
        if (checked(this, E::kDoNotShow)) {
            if (checked(this, E::kThisRestore))
                m_askThis = false;
            else if (checked(this, E::kAnyRestore))
                m_askAny = m_askThis = false;
        }
    }
    Dialog::done(result);
}

std::filesystem::path QxRestoreCfgErrorDlg::ViewLog()
{
    std::error_code ec;
    // The folder is reused by later calls and made again if it has been deleted in the meantime.
    if (m_logFolder.empty() || !std::filesystem::is_directory(m_logFolder, ec))
        m_logFolder = qx::makeTempDir({}, ec);
    if (m_logFolder.empty())
        return {};
    const std::filesystem::path file = m_logFolder / kLogFileName;
    // O_EXCL below refuses an existing name, so the file of an earlier View Log has to go first.
    // Together with O_NOFOLLOW it ensures that a new file is written, not one reached through a
    // link.
    std::filesystem::remove(file, ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    std::size_t done = 0;
    bool ok = true;
    // write() may take fewer bytes than asked, so the loop continues from the count reached. An
    // interrupted call is repeated; any other failure, or no progress, gives up.
    while (done < m_log.size()) {
        const ssize_t n = ::write(fd, m_log.data() + done, m_log.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        return {};
    qx::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    return file;
}

// ---------------------------------------------------------------------------
// Restore progress window
// ---------------------------------------------------------------------------

QxHaldenRestoreCfgProgressDialog::QxHaldenRestoreCfgProgressDialog(const char* text, QWidget* mainWindow)
    : Dialog(&kProgressTemplate, nullptr), m_mainWindow(mainWindow), m_initialText(text ? text : "Restoring...")
{
    // Done before create(), because changing the flags of a visible Qt window hides it.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    if (m_mainWindow)
        m_mainWindow->setEnabled(false);
    // Comes last: onInitDialog reads m_initialText, and the main window is already disabled when
    // this one appears.
    create();
}

QxHaldenRestoreCfgProgressDialog::~QxHaldenRestoreCfgProgressDialog() { Close(); }

bool QxHaldenRestoreCfgProgressDialog::onInitDialog()
{
    qx::ui::setItemText(this, QxRestoreProgressIds::kText, QString::fromStdString(m_initialText));
    return Dialog::onInitDialog();
}

void QxHaldenRestoreCfgProgressDialog::SetText(const std::string& text)
{
    if (m_closed)
        return;
    // Only the text: the restore runs in steps from the event loop, which
    // repaints the window between two of them.
    qx::ui::setItemText(this, QxRestoreProgressIds::kText, QString::fromStdString(text));
}

void QxHaldenRestoreCfgProgressDialog::Close()
{
    // Makes a second call harmless: the destructor calls Close() again after CloseProgress, and
    // must not enable a main window that something else has disabled since.
    if (m_closed)
        return;
    m_closed = true;
    if (m_mainWindow)
        m_mainWindow->setEnabled(true);
    hide();
}

// ---------------------------------------------------------------------------
// The restore report
// ---------------------------------------------------------------------------

QxRestoreReportWindows::QxRestoreReportWindows(QWidget* mainWindow)
    // The error dialog has no owner: it shows while the progress window keeps
    // the main window disabled.
    : m_mainWindow(mainWindow), m_errors(std::make_unique<QxRestoreCfgErrorDlg>())
{
    m_previous = QxRestoreReport::Sink();
    QxRestoreReport::SetSink(this);
}

QxRestoreReportWindows::~QxRestoreReportWindows()
{
    // Puts the earlier sink back only while this one is still installed; a sink set later stays in
    // place.
    if (QxRestoreReport::Sink() == this)
        QxRestoreReport::SetSink(m_previous);
    CloseProgress();
}

void QxRestoreReportWindows::SetMainWindow(QWidget* mainWindow) { m_mainWindow = mainWindow; }

void QxRestoreReportWindows::OpenProgress(const char* text)
{
    if (m_progress)
        return;
    m_progress = std::make_unique<QxHaldenRestoreCfgProgressDialog>(text, m_mainWindow.data());
    // The boxes and the error dialog of the restore stand above the window.
    qx::ui::setBoxOwner(m_progress.get());
}

// The order matters. The box owner is a pointer to the window and must not outlive it, and a Qt
// parent deletes its children, so the error dialog, which m_errors owns, is detached before the
// window is destroyed.
void QxRestoreReportWindows::CloseProgress()
{
    if (!m_progress)
        return;
    if (qx::ui::boxOwner() == m_progress.get())
        qx::ui::setBoxOwner(nullptr);
    // The error dialog is this object's, never the window's child.
    if (m_errors->parentWidget() == m_progress.get())
        m_errors->setParent(nullptr, m_errors->windowFlags() | Qt::Dialog);
    m_progress->Close();
    m_progress.reset();
}

void QxRestoreReportWindows::ShowProgress(const std::string& line)
{
    if (m_progress)
        m_progress->SetText(line);
}

std::int32_t QxRestoreReportWindows::ReportError(const std::string& text, QxCompositeSettingValue* composite)
{
    // Logged before asking, so the error is in the log even when no dialog is shown.
    m_errors->AddError(text, composite);
    // Owned by the progress window while one shows: above it, and the
    // active window (its keys, Escape, reach it).
    QWidget* owner = m_progress ? static_cast<QWidget*>(m_progress.get()) : nullptr;
    if (m_errors->parentWidget() != owner)
        m_errors->setParent(owner, m_errors->windowFlags() | Qt::Dialog);
    // Ask() may throw, so the dialog is detached in a destructor, which runs on both ways out. The
    // two-argument setParent keeps it a window of its own; the plain one would clear the window
    // flags.
    struct Unparent {
        QxRestoreCfgErrorDlg& dialog;
        ~Unparent()
        {
            if (dialog.parentWidget())
                dialog.setParent(nullptr, dialog.windowFlags() | Qt::Dialog);
        }
    } unparent{*m_errors};
    return m_errors->Ask();
}
