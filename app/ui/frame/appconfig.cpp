// The application's share of the configuration: the preferences and the
// main window's bars as the configuration saves and restores them, the open
// systems in their order, the setup files' dialogs, the restore windows,
// and the two setup commands.
#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "app/core/helpers.h"
#include "app/core/restorecfg.h"
#include "app/core/settings.h"
#include "app/display/framegeometry.h"
#include "app/model/applicationcore.h"
#include "app/model/system.h"
#include "app/model/systembuilder.h"
#include "app/res/resource_ids.h"
#include "app/ui/dialogs/restoredialogs.h"
#include "app/ui/frame/application.h"
#include "app/ui/frame/mainframe.h"
#include "platform/file/atomicfile.h"
#include "platform/file/regularfile.h"
#include "platform/ui/controls.h"
#include "platform/ui/guithread.h"
#include "platform/ui/mdi.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"
#include "platform/ui/widgetservices.h"

namespace {

// A folder as the preferences keep it (".\User", "./Signal Files"), in
// this machine's form below the work folder.
QString nativeFolder(const std::string& folder) { return QString::fromStdString(QxResolveFolder(folder).string()); }

constexpr const char* kDemoSetupFiles[] = {"Demo setup.ini", "Deep memory demo.ini", "Demo signal.sig",
                                           "Demo records.sig"};
constexpr std::uint64_t kDemoFileLimit = 16u << 20;

// Whether a demo file is to be copied to `target`: it is not there, or
// what is there is a strict beginning of it (a copy that was cut short).
bool demoFileWanted(const std::filesystem::path& target, const std::string& shipped)
{
    std::string present;
    switch (qx::readRegularFile(target, shipped.size(), present)) {
        case qx::ReadStatus::Missing:
            return true;
        case qx::ReadStatus::Ok:
            return present.size() < shipped.size() && shipped.compare(0, present.size(), present) == 0;
        default:
            return false;  // longer, or no file of ours: left alone
    }
}

}  // namespace

bool QxApplication::SaveConfiguration(const std::string& path, std::string* error)
{
    return m_configuration->SaveConfiguration(path, error);
}

bool QxApplication::SaveLastConfiguration()
{
    QX_ASSERT_GUI_THREAD();
    std::string error;
    bool saved = false;
    QxGuardSettingsCommand("Save last configuration", [&] { saved = SaveConfiguration({}, &error); });
    if (!saved)
        std::fprintf(stderr, "quillscan: the last configuration was not saved: %s\n",
                     error.empty() ? "the settings refused it" : error.c_str());
    return saved;
}

std::int32_t QxApplication::RestoreConfiguration(const std::string& path)
{
    QX_ASSERT_GUI_THREAD();
    std::int32_t result = 0;
    try {
        QxGuardSettingsCommand("Restore configuration", [&] { result = m_configuration->RestoreConfiguration(path); });
    } catch (const QxRestoreCfgException& e) {
        result = e.GetChoice();  // a stop choice never leaves the restore's caller
    }
    return result;
}

std::int32_t QxApplication::RestoreLastConfiguration() { return RestoreConfiguration({}); }

void QxApplication::ResetPreferences() { m_configuration->ResetPreferences(); }

void QxApplication::SetShowToolTips(bool on)
{
    if (QxApp().showToolTips == on)
        return;
    QxApp().showToolTips = on;
    for (QxSystem* system : OpenSystems())
        system->updateAllViews(nullptr, SystemViewHint::kToolTipsChanged);
}

void QxApplication::OnSaveSetup()
{
    QX_ASSERT_GUI_THREAD();
    QxGuardSettingsCommand("Save setup", [this] { m_configuration->OnSaveSetup(); });
}

void QxApplication::OnLoadSetup()
{
    QX_ASSERT_GUI_THREAD();
    // The restore runs in steps from the event loop; the command ends with
    // LoadSetupEnded, which leaves the main window usable again.
    m_configuration->OnLoadSetup();
}

bool QxApplication::IsLoadSetupRunning() const { return m_configuration && m_configuration->IsLoadSetupRunning(); }

bool QxApplication::DeferClose()
{
    if (!IsLoadSetupRunning())
        return false;
    // The close waits for Load Setup: its restore ends at its next step (a
    // box or a dialog open now is answered first), then the close runs.
    m_closeAfterLoadSetup = true;
    m_configuration->EndRestoreAtNextStep();
    return true;
}

void QxApplication::ScheduleRestoreStep(std::function<void()> step)
{
    if (!m_stepContext)
        return;  // the program ends: no restore goes on
    QTimer::singleShot(0, m_stepContext.get(),
                       [step = std::move(step)] { qx::ui::guarded("restore step", 32967, step); });
}

void QxApplication::LoadSetupEnded()
{
    if (!m_closeAfterLoadSetup)
        return;
    m_closeAfterLoadSetup = false;
    if (QxMainFrame* frame = m_mainFrame.get())
        QTimer::singleShot(0, frame, [frame] { frame->close(); });
}

std::filesystem::path QxApplication::ShippedSetupFolder()
{
    // Beside the program in the build tree; in the shared data folder of an
    // installed tree (bin/ -> share/quillscan/).
    const std::filesystem::path program = QCoreApplication::applicationDirPath().toStdString();
    std::error_code ec;
    if (std::filesystem::is_directory(program / "setups", ec))
        return program / "setups";
    return (program / QX_DATADIR_FROM_PROGRAM / "setups").lexically_normal();
}

void QxApplication::InstallDemoSetup()
{
    // Each demo file goes into the user configuration folder whole, in one
    // step, and is read back; one that is missing there, or that an earlier
    // start left cut short (a full disk), is copied again at the next demo
    // start. A file of that name that the user changed stays as it is.
    const std::filesystem::path folder = nativeFolder(QxApp().userConfigPath).toStdString();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string notCopied;  // one line per file that could not be copied
    for (const char* name : kDemoSetupFiles) {
        const std::filesystem::path target = folder / name;
        std::string shipped;
        if (qx::readRegularFile(ShippedSetupFolder() / name, kDemoFileLimit, shipped) != qx::ReadStatus::Ok)
            continue;  // an installation without its demo files
        if (!demoFileWanted(target, shipped))
            continue;
        std::string why;
        if (qx::writeFileAtomically(target, shipped, &why)) {
            std::string copied;
            if (qx::readRegularFile(target, kDemoFileLimit, copied) == qx::ReadStatus::Ok && copied == shipped)
                continue;
            why = "the copy does not read back whole";
        }
        std::fprintf(stderr, "quillscan: the demo file \"%s\" was not copied to %s: %s\n", name,
                     folder.string().c_str(), why.c_str());
        notCopied += std::string("\n") + name + ": " + why;
    }
    // Told once, in one box, whatever the number of files.
    if (!notCopied.empty())
        qx::ui::messageBox(
            QString::fromStdString("The demo files could not all be copied to\n" + folder.string() + "\n" + notCopied +
                                   "\n\nThe demo runs without them; they are copied again at the "
                                   "next demo start."),
            {}, qx::MB_OK | qx::MB_ICONWARNING);
}

// ---------------------------------------------------------------------------
// IQxConfigurationHost
// ---------------------------------------------------------------------------

std::vector<QxSystem*> QxApplication::OpenSystems()
{
    std::vector<qx::ui::DocTemplate*> templates;
    if (m_mainFrame)
        for (const auto& t : m_mainFrame->docTemplates())
            templates.push_back(t.get());
    templates.push_back(m_systemTemplate.get());
    templates.push_back(m_spectrumTemplate.get());
    templates.push_back(m_decimatedTemplate.get());
    std::vector<QxSystem*> systems;
    for (qx::ui::DocTemplate* t : templates) {
        if (!t)
            continue;
        for (qx::ui::Document* d : t->documents())
            if (auto* s = dynamic_cast<QxSystem*>(d);
                s && std::find(systems.begin(), systems.end(), s) == systems.end())
                systems.push_back(s);
    }
    return systems;
}

QxCommonSettings QxApplication::GetPreferences()
{
    const QxApplicationCore& a = QxApp();
    QxCommonSettings p;
    p.userConfigPath = a.userConfigPath;
    p.defaultLoadPath = a.defaultLoadPath;
    p.defaultSavePath = a.defaultSavePath;
    p.eggPath = a.equationPath;
    p.autoSavePath = a.autoSavePath;
    p.smartTab = a.smartTab;
    p.restoreFromDeep = a.restoreFromDeep;
    p.showToolTip = a.showToolTips;
    p.playBackDelay = a.playbackDelay.load();
    p.defaultTraceAlignment = a.defaultTraceAlignment;
    p.defaultDecimMethod = static_cast<std::int16_t>(a.defaultDecimationMethod.load());
    p.bufferSize = a.bufferSize.load();
    p.noDialog = a.noAbortDialog.load();
    p.alwaysAbort = a.alwaysAbort.load();
    return p;
}

void QxApplication::SetDefaultPreferences(const QxCommonSettings& p)
{
    // Folders in this machine's form, whatever the setup held.
    QxApplicationCore& a = QxApp();
    a.userConfigPath = QxFolderPreference(p.userConfigPath);
    a.defaultLoadPath = QxFolderPreference(p.defaultLoadPath);
    a.defaultSavePath = QxFolderPreference(p.defaultSavePath);
    a.equationPath = QxFolderPreference(p.eggPath);
    a.autoSavePath = QxFolderPreference(p.autoSavePath);
    a.smartTab = p.smartTab;
    a.restoreFromDeep = p.restoreFromDeep;
    a.showToolTips = p.showToolTip;
    a.playbackDelay = p.playBackDelay;
    a.defaultTraceAlignment = p.defaultTraceAlignment;
    a.defaultDecimationMethod = p.defaultDecimMethod;
    a.noAbortDialog = p.noDialog;
    a.alwaysAbort = p.alwaysAbort;
    if (a.SetBufferSize(p.bufferSize))
        m_systems->BufferSizeChanged();
}

void QxApplication::SetPreferences(const QxCommonSettings& p)
{
    const bool toolTips = QxApp().showToolTips;
    QxCommonSettings rest = p;
    rest.showToolTip = toolTips;
    SetDefaultPreferences(rest);
    SetShowToolTips(p.showToolTip);
}

QxWindowState QxApplication::GetWindowState()
{
    QxWindowState w;
    QxMainFrame* f = m_mainFrame.get();
    if (!f)
        return w;
    const auto shown = [f](const QWidget* bar) { return bar && !bar->isHidden() && bar->isVisibleTo(f); };
    w.fullScreen = f->IsFullScreen();
    w.infoView = shown(f->InfoViewBar());
    w.systemsCtrl = shown(f->SystemsBar());
    w.displaysCtrl = shown(f->DisplaysBar());
    w.channelsCtrl = shown(f->ChannelsBar());
    w.toolbar = shown(f->GetCustomToolBar());
    return w;
}

void QxApplication::ApplyWindowState(const QxWindowState& w)
{
    QxMainFrame* f = m_mainFrame.get();
    if (!f)
        return;
    // The full-screen command toggles: it is posted only when the window is
    // not in full screen already.
    if (w.fullScreen && !f->IsFullScreen())
        qx::ui::postCommand(f, 32937, 1);
    const auto apply = [](QWidget* bar, bool visible) {
        if (bar)
            bar->setVisible(visible);
    };
    apply(f->InfoViewBar(), w.infoView);
    apply(f->SystemsBar(), w.systemsCtrl);
    apply(f->DisplaysBar(), w.displaysCtrl);
    apply(f->ChannelsBar(), w.channelsCtrl);
    apply(f->GetCustomToolBar(), w.toolbar);
    // The bars shown or hidden change the client area: once the main window
    // has laid itself out again, the frames the restore placed stay inside
    // what is left of it.
    if (QLayout* layout = f->layout())
        layout->activate();
    QxClampFramesIntoArea(f->mdiArea());
}

std::optional<std::string> QxApplication::AskSetupFile(bool save)
{
    qx::ui::FileDialogRequest r;
    r.parent = m_mainFrame.get();
    r.filter = qx::ui::loadQString(IDS_FILTER_SETUP_NAME);
    r.defaultExtension = qx::ui::loadQString(IDS_SETUP_EXTENSION);
    r.folder = nativeFolder(QxApp().userConfigPath);
    r.mustExist = true;
    r.overwritePrompt = true;
    QString chosen;
    if (save) {
        chosen = qx::ui::dialogService().saveFile(r);
    } else {
        const QStringList files = qx::ui::dialogService().openFiles(r);
        if (!files.isEmpty())
            chosen = files.front();
    }
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.toStdString();
}

void QxApplication::ResetRestoreLog() { m_restoreWindows->ResetLog(); }

void QxApplication::OpenRestoreProgress(const char* text)
{
    m_restoreWindows->SetMainWindow(m_mainFrame.get());
    m_restoreWindows->OpenProgress(text);
}

void QxApplication::CloseRestoreProgress() { m_restoreWindows->CloseProgress(); }
