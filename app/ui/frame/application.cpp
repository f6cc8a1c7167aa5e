#include "app/ui/frame/application.h"
#include "app/ui/pages/genparamspage.h"

#include "components/include/eqparser.h"

#include "app/res/commandids.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPrinter>
#include <QProcess>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/core/appprofile.h"
#include "app/core/helpers.h"
#include "app/core/settings.h"
#include "app/display/decdisplay.h"
#include "app/display/displaysettings.h"
#include "app/display/fftview.h"
#include "app/display/scopedisplay.h"
#include "app/display/sendtomenu.h"
#include "app/model/abortdialogsink.h"
#include "app/model/applicationcore.h"
#include "app/model/beepsink.h"
#include "app/model/card.h"
#include "app/model/detection.h"
#include "app/model/drivertable.h"
#include "app/model/systembuilder.h"
#include "app/model/tracecolors.h"
#include "app/res/displayfont.h"
#include "app/res/images.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/autosavewriter.h"
#include "app/signals/directbuffer.h"
#include "app/ui/dialogs/abortdialog.h"
#include "app/ui/dialogs/appdialogs.h"
#include "app/ui/dialogs/eqeditdlg.h"
#include "app/ui/dialogs/optionsdlg.h"
#include "app/ui/dialogs/restoredialogs.h"
#include "app/ui/dialogs/zoomdialog.h"
#include "app/ui/frame/appsystem.h"
#include "app/ui/frame/mainframe.h"
#include "app/ui/frame/startupwindows.h"
#include "app/ui/newdialog/newdialog.h"
#include "app/ui/pages/genpages.h"
#include "app/ui/pages/pagetable.h"
#include "components/include/bufcore_core.h"
#include "components/include/bufcore_graphics.h"
#include "components/include/bufcore_measure.h"
#include "components/include/fourier.h"
#include "hardware/capabilities/boardcap.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/com/object.h"
#include "platform/debug/debug.h"
#include "platform/file/atomicfile.h"
#include "platform/module/library.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"
#include "platform/shell/sendto.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog.h"
#include "platform/ui/guithread.h"
#include "platform/ui/ids.h"
#include "platform/ui/services.h"
#include "platform/ui/strings.h"
#include "platform/ui/widgetservices.h"

namespace {

QxApplication* g_app = nullptr;

// The instance channel's commands.
const QString kActivate = QStringLiteral("activate");
const QString kClose = QStringLiteral("close");
const QString kOpen = QStringLiteral("open ");

// The path of an "open <path>" command, when it names a signal file to
// open: an absolute path of a regular file, one line without control
// characters. Anything else is no file name and is dropped.
std::optional<QString> openedPath(const QString& command)
{
    if (!command.startsWith(kOpen))
        return std::nullopt;
    const QString path = command.mid(kOpen.size());
    if (path.isEmpty() || path.size() > 4096 || !QDir::isAbsolutePath(path))
        return std::nullopt;
    for (const QChar c : path)
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    const QFileInfo file(path);
    if (!file.isFile())
        return std::nullopt;
    return file.absoluteFilePath();
}

// The user interface's services to the card controls: the abort windows and
// the beep (stateless; the application puts them in its context).
class UiAbortDialogFactory final : public IQxAbortDialogFactory {
public:
    std::unique_ptr<IQxAbortDialogSink> CreateAbortDialog(IQxAbortDialogOwner& owner) override
    {
        return std::make_unique<QxAbortDialogSink>(owner, &QxApp().noAbortDialog, &QxApp().alwaysAbort);
    }
};
UiAbortDialogFactory g_abortDialogFactory;

class UiBeep final : public IQxBeepSink {
public:
    void Beep() override { qx::ui::beep(); }
};
UiBeep g_beep;

// The list of the folders the program's saves went to, in the settings
// folder (see qx::useTemporariesJournal).
constexpr const char* kSaveFoldersFile = "savefolders.lst";

// The work folder of relative default folders: ~/Quillscan, or "work" in the
// settings folder when the settings folder is given outright.
std::filesystem::path workFolder()
{
    if (const char* home = std::getenv("QUILLSCAN_HOME"); home && *home)
        return qx::settingsDir() / "work";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / "Quillscan";
    return qx::settingsDir() / "work";
}

}  // namespace

QxApplication* QxGetApp() { return g_app; }

qx::ui::ImageList QxTreeImageList()
{
    if (g_app)
        return g_app->TreeImages();
    qx::ui::ImageList list;
    for (const QImage& image : qxres::imageList(qxres::ImageList::Tree))
        list.add(QPixmap::fromImage(image));
    return list;
}

QxApplication::Checks QxApplication::DefaultChecks()
{
    Checks c;
    c.loadFont = [] {
        if (qxres::addDisplayFont().isEmpty())
            return false;
        return QFontInfo(QFont(QString::fromLatin1(qxres::kDisplayFontFamily))).family() ==
               QLatin1String(qxres::kDisplayFontFamily);
    };
    c.oleInitialize = [] { return SUCCEEDED(::OleInitialize(nullptr)); };
    c.checkSystemLibraries = [](QString&) { return true; };
    c.screen = [] { return qx::ui::screenInfo(); };
    c.setDllMode = [](bool emulator, bool twoBoards) { Set_DllMode(emulator ? 1 : 0, twoBoards ? 1 : 0); };
    c.sendInstanceCommand = [](const QString& className, const QString& command) {
        return QxSendInstanceCommand(className, command);
    };
    c.connectSystems = &QxApplication::DefaultConnectSystems;
    c.checkComponents = &QxApplication::DefaultCheckComponents;
    c.startProcess = [](const QString& program, const QStringList& args, const QString& folder, QString* error) {
        return qx::startDetached(program, args, folder, error);
    };
    c.openNewDialog = [](std::uint32_t tabMask, std::uint32_t kindMask) {
        QxApplication* app = QxGetApp();
        QxOpenNewDialog(tabMask, kindMask, app ? app->MainFrame() : nullptr);
    };
    return c;
}

QxApplication::QxApplication() : QxApplication(DefaultChecks()) {}

QxApplication::QxApplication(Checks checks)
    : m_checks(std::move(checks)), m_systems(std::make_unique<QxCardSystemBuilder>(&m_context))
{
    const Checks defaults = DefaultChecks();
    auto fill = [](auto& mine, const auto& def) {
        if (!mine)
            mine = def;
    };
    fill(m_checks.loadFont, defaults.loadFont);
    fill(m_checks.oleInitialize, defaults.oleInitialize);
    fill(m_checks.checkSystemLibraries, defaults.checkSystemLibraries);
    fill(m_checks.screen, defaults.screen);
    fill(m_checks.setDllMode, defaults.setDllMode);
    fill(m_checks.sendInstanceCommand, defaults.sendInstanceCommand);
    fill(m_checks.connectSystems, defaults.connectSystems);
    fill(m_checks.checkComponents, defaults.checkComponents);
    if (!m_checks.restoreConfiguration)
        m_checks.restoreConfiguration = [this] { RestoreLastConfiguration(); };
    fill(m_checks.startProcess, defaults.startProcess);
    fill(m_checks.openNewDialog, defaults.openNewDialog);
    if (!m_checks.openInstanceLock)
        m_checks.openInstanceLock = [this](QString& reason) {
            std::string why;
            const bool open = m_lock.Open(&why);
            reason = QString::fromStdString(why);
            return open;
        };
    QxApp().CreateMessageSemaphore();
    // A new run reads the Send To folder afresh, once.
    QxApp().sendToList = QxSendToList(
        [] { return qx::readSendToFolder(qx::sendToFolder(), static_cast<std::size_t>(QxSendToList::kMaxEntries)); });
    m_restoreWindows = std::make_unique<QxRestoreReportWindows>();
    m_configuration = std::make_unique<QxConfiguration>(*this);
    m_stepContext = std::make_unique<QObject>();
    m_pageTable = std::make_unique<QxPageTable>();
    m_context.SetPageTable(m_pageTable.get());
    g_app = this;
    m_appTargetInstall = std::make_unique<qx::ui::AppTargetInstall>(this);
    RegisterCommands();
}

QxApplication::~QxApplication()
{
    if (!m_exited)
        ExitInstance();
    m_configuration.reset();
    m_restoreWindows.reset();
    m_mainFrame.reset();
    m_closingDialog.reset();
    m_context.SetZoomDialogRunner(nullptr);
    m_context.SetPageTable(nullptr);
    if (m_displaySchema && m_context.DisplaySettingsSchema() == m_displaySchema.get())
        m_context.SetDisplaySettingsSchema(nullptr);
    if (m_spectrumSchema && m_context.SpectrumViewSchema() == m_spectrumSchema.get())
        m_context.SetSpectrumViewSchema(nullptr);
    RemoveSplash();
    m_appTargetInstall.reset();
    if (g_app == this)
        g_app = nullptr;
}

QxMainFrame* QxApplication::MainFrame() const { return m_mainFrame.get(); }

QString QxApplication::ClassName() const
{
    return QxMainFrameClassName(m_commandLine.IsEmulatorMode(), m_commandLine.m_bAdvancedDemo);
}

bool QxApplication::SplashExists() const { return m_splash != nullptr; }

void QxApplication::RemoveSplash()
{
    if (!m_splash)
        return;
    if (qx::ui::splashWindow() == m_splash.get())
        qx::ui::setSplashWindow(nullptr);
    m_splash->close();
    m_splash.reset();
}

void QxApplication::InstallServices()
{
    SetHelperMessageSink([](std::int32_t, const std::string& text) {
        qx::ui::MessageBoxRequest r;
        r.text = QString::fromStdString(text);
        r.style = qx::MB_OK | qx::MB_ICONWARNING;
        if (qx::ui::onGuiThread())
            qx::ui::messageBox(r);
        else
            qx::ui::postMessageBox(r);
    });
    qx::ui::setExceptionHandler([](const char* where, std::uint32_t id, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const CTarnException& e) {
            QxLogSettingsException(where, e);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillscan: %s %u: %s\n", where, id, e.what());
        } catch (...) {
            std::fprintf(stderr, "quillscan: %s %u: unknown exception\n", where, id);
        }
    });
    qx::ui::registerStrings(qxres::stringTable());
    if (!m_awgInputPage)
        m_awgInputPage = QxRegisterGenParametersPage(*m_pageTable);
    m_context.SetBeepSink(&g_beep);
    m_context.SetAbortDialogFactory(&g_abortDialogFactory);
}

bool QxApplication::InitInstance()
{
    std::vector<std::string> args;
    const QStringList list = QCoreApplication::arguments();
    for (qsizetype i = 1; i < list.size(); ++i)
        args.push_back(list[i].toStdString());
    return InitInstance(QxStripQtOptions(args));
}

bool QxApplication::InitInstance(const std::vector<std::string>& args)
{
    InstallServices();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    ParseCommandLine(args);
    // The steps of the start in their order; the first that fails ends it
    // (it told the user what it had to), and the splash goes.
    using Step = bool (QxApplication::*)();
    static constexpr Step kSteps[] = {
        &QxApplication::LoadDisplayFont,      &QxApplication::ShowSplash,         &QxApplication::OpenInstanceLock,
        &QxApplication::InitializeComponents, &QxApplication::CheckMachine,       &QxApplication::PrepareDrivers,
        &QxApplication::CheckSingleInstance,  &QxApplication::SetDefaultFolders,  &QxApplication::ReadProfile,
        &QxApplication::ConnectSystems,       &QxApplication::CreateDocTemplates, &QxApplication::CheckComponents,
        &QxApplication::CreateMainWindow,     &QxApplication::OpenFirstDocuments,
    };
    for (const Step step : kSteps) {
        if (!(this->*step)()) {
            RemoveSplash();
            return false;
        }
    }
    ShowMainWindow();
    RestoreAtStart();
    ShowDemoNotice();
    FinishStart();
    return true;
}

// 1-2: the command line; its file name absolute before the folder changes.
void QxApplication::ParseCommandLine(const std::vector<std::string>& args)
{
    QxApplicationCore& app = QxApp();
    app.windows9x = false;
    QxParseCommandLine(m_commandLine, args);
    if (!m_commandLine.m_strFileName.empty()) {
        std::error_code ec;
        const auto abs = std::filesystem::absolute(m_commandLine.m_strFileName, ec);
        if (!ec)
            m_commandLine.m_strFileName = abs.string();
    }
    app.demoMode = m_commandLine.IsEmulatorMode();
    app.advancedDemo = m_commandLine.m_bAdvancedDemo;
    app.abortDelay = m_commandLine.m_nAbortDelayMs;
    app.triggerSense = m_commandLine.m_bTriggerSense;
    if (m_commandLine.m_bLargeDeepMemory) {
        app.maxBufferSize = 0x10000000;
        app.bufferSize = 0x8000000;
        app.minBufferSize = 0x1000000;
    }
    SetDeepMemoryBufferBytes(static_cast<std::uint64_t>(app.bufferSize.load()));
}

// 3-4: the display font and the application font.
bool QxApplication::LoadDisplayFont()
{
    if (!m_checks.loadFont()) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_COMPONENTS_MISSING));
        return false;
    }
    QFont font(QString::fromLatin1(qxres::kDisplayFontFamily));
    font.setPixelSize(13);  // cell height 15
    font.setWeight(QFont::Normal);
    m_appFont = font;
    qx::ui::setApplicationFont(font);
    return true;
}

// 5: the splash.
bool QxApplication::ShowSplash()
{
    m_splash = std::make_unique<QxSplashWnd>();
    if (m_splash->CreateSplash()) {
        m_splashShown = true;
        qx::ui::setSplashWindow(m_splash.get());
        m_splash->repaint();
    }
    return true;
}

// 6: the instance lock. It lives in the settings folder: when the folder
// cannot be written the user is told which folder and why. The emulator
// modes need no lock (several may run), so they run on without saving
// settings; otherwise the start ends.
bool QxApplication::OpenInstanceLock()
{
    QxApp().starting = true;
    QString reason;
    if (m_checks.openInstanceLock(reason))
        return true;
    const bool runOn = QxApp().demoMode.load();
    m_settingsUnwritable = runOn;
    qx::ui::MessageBoxRequest box;
    box.text = QString::fromStdString(
        qx::ui::formatText(qx::ui::loadString(runOn ? IDS_SETTINGS_NOT_WRITABLE_RUN_ON : IDS_SETTINGS_NOT_WRITABLE_END),
                           reason.toStdString()));
    box.style = qx::MB_OK | (runOn ? qx::MB_ICONWARNING : qx::MB_ICONERROR);
    qx::ui::messageBox(box);
    return runOn;
}

// 7: the component layer, and the libraries it serves.
bool QxApplication::InitializeComponents()
{
    if (!m_checks.oleInitialize()) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_OLE_INIT_FAILED));
        return false;
    }
    for (const char* module : {"bufcore", "spectro"}) {
        try {
            // Kept loaded for the rest of the process.
            static auto* kept = new std::vector<qx::Library>;
            kept->push_back(qx::Library::load(module));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillscan: %s not loaded: %s\n", module, e.what());
        }
    }
    return true;
}

// 8-10: the system libraries and the screen.
bool QxApplication::CheckMachine()
{
    QString failures;
    if (!m_checks.checkSystemLibraries(failures)) {
        CIEDlg dlg;
        dlg.SetDetails(failures);
        dlg.SetLink(qx::ui::loadQString(33090));
        dlg.doModal();
        return false;
    }
    const qx::ui::ScreenInfo screen = m_checks.screen();
    if (screen.width < 800) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_SCREEN_TOO_SMALL));
        return false;
    }
    if (screen.depth >= 16)
        ChangeTraceColours();
    return true;
}

// 11: image lists; the driver switcher's mode.
bool QxApplication::PrepareDrivers()
{
    CreateImageLists();
    m_checks.setDllMode(QxApp().demoMode.load(), QxApp().advancedDemo.load());
    return true;
}

// 12: one instance unless in an emulator mode.
bool QxApplication::CheckSingleInstance()
{
    if (QxApp().demoMode.load())
        return true;
    if (m_lock.IsOpen() && m_lock.TryLock())
        return true;
    // A file named on the command line opens in the running program.
    if (!m_commandLine.m_strFileName.empty()) {
        const QString file = QFileInfo(QString::fromStdString(m_commandLine.m_strFileName)).absoluteFilePath();
        m_checks.sendInstanceCommand(ClassName(), kOpen + file);
    }
    if (!m_checks.sendInstanceCommand(ClassName(), kActivate))
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_ALREADY_RUNNING));
    return false;
}

// 13: default folders, relative to the work folder (the current folder
// from here on), in this machine's form.
bool QxApplication::SetDefaultFolders()
{
    QxApplicationCore& app = QxApp();
    app.defaultSavePath = QxFolderPreference(qx::ui::loadString(IDS_DEFAULT_SIGNAL_FOLDER));
    app.defaultLoadPath = app.defaultSavePath;
    app.equationPath = QxFolderPreference(qx::ui::loadString(IDS_DEFAULT_EQUATION_FOLDER));
    app.autoSavePath = QxFolderPreference(qx::ui::loadString(IDS_DEFAULT_AUTOSAVE_FOLDER));
    app.userConfigPath = QxFolderPreference(qx::ui::loadString(IDS_DEFAULT_USER_FOLDER));
    std::error_code ec;
    const auto work = workFolder();
    std::filesystem::create_directories(work, ec);
    if (!ec)
        std::filesystem::current_path(work, ec);
    // The default folders exist from the first start, so that the file
    // dialogs open where the user's files go (a folder that cannot be made
    // is left to the dialogs, which start in its nearest parent).
    if (!ec)
        for (const std::string& folder :
             {app.defaultSavePath, app.equationPath, app.autoSavePath, app.userConfigPath}) {
            std::error_code made;
            std::filesystem::create_directories(QxResolveFolder(folder), made);
        }
    if (app.demoMode.load())
        InstallDemoSetup();
    return true;
}

// 14-15: the profile.
bool QxApplication::ReadProfile()
{
    QxApplicationCore& app = QxApp();
    QxAppProfile::SetRegistryKey(qx::ui::loadString(IDS_COMPANY_NAME));
    QxAppProfile::SetProfileName("Quillscan");
    app.autoRestore = QxAppProfile::GetProfileString("Application", "AutoRestore", "true") == "true";
    m_autoRestoreRead = app.autoRestore;
    app.showDemoNotice = QxAppProfile::GetProfileString("Application", "ShowDemoOpenDialog", "true") == "true";
    m_recentFiles.clear();
    for (int i = 1; i <= kRecentFiles; ++i) {
        const std::string entry = QxAppProfile::GetProfileString("Recent File List", "File" + std::to_string(i), "");
        if (!entry.empty())
            m_recentFiles << QString::fromStdString(entry);
    }
    m_profileRead = true;
    return true;
}

// 16: the systems (the check told the user why it failed).
bool QxApplication::ConnectSystems() { return m_checks.connectSystems(*this, m_commandLine); }

// 17: document templates: systems with their scope view, the spectrum view
// (its view comes with the spectrum display) and the decimated display.
bool QxApplication::CreateDocTemplates()
{
    const QString docString =
        QStringLiteral("Quillscan\nSystem\nSystem\nTarn signal file (*.sig)\n.sig\nSigFile\nTarn signal file\n\n");
    if (!m_displaySchema && !m_context.DisplaySettingsSchema()) {
        m_displaySchema = std::make_unique<QxDisplaySettingsSchema>();
        m_context.SetDisplaySettingsSchema(m_displaySchema.get());
    }
    if (!m_zoomDialogs) {
        m_zoomDialogs = std::make_unique<QxZoomDialogService>();
        m_context.SetZoomDialogRunner(m_zoomDialogs.get());
    }
    // The generator's pages exist where generator systems can (the
    // systems bar opens none without them).
    if (!m_generatorPages && QxApp().generatorDriverLoaded)
        m_generatorPages = std::make_unique<QxGeneratorPages>(*m_pageTable);
    m_systemTemplate = std::make_unique<qx::ui::DocTemplate>(
        docString, [this] { return std::make_unique<QxAppSystem>(&m_context); }, &QxMainFrame::NewChildFrame,
        [](qx::ui::Document& d) -> QWidget* { return new QxDisplay(&static_cast<QxSystem&>(d)); });
    m_spectrumTemplate = std::make_unique<qx::ui::DocTemplate>(
        docString, [this] { return std::make_unique<QxAppSystem>(&m_context); }, &QxMainFrame::NewSpectrumFrame,
        [](qx::ui::Document& d) -> QWidget* { return new QxAxView(&static_cast<QxSystem&>(d)); });
    // Setups declare and count spectrum views through their schema.
    if (!m_spectrumSchema && !m_context.SpectrumViewSchema()) {
        m_spectrumSchema = std::make_unique<QxSpectrumViewSchema>();
        m_context.SetSpectrumViewSchema(m_spectrumSchema.get());
    }
    m_decimatedTemplate = std::make_unique<qx::ui::DocTemplate>(
        docString, [this] { return std::make_unique<QxAppSystem>(&m_context); }, &QxMainFrame::NewChildFrame,
        [](qx::ui::Document& d) -> QWidget* { return new QxDecDisplay(&static_cast<QxSystem&>(d)); });
    return true;
}

// 18: the components (the check told the user why they failed).
bool QxApplication::CheckComponents() { return m_checks.checkComponents(*this); }

// 19: the main window, and the instance channel once it exists.
bool QxApplication::CreateMainWindow()
{
    QxMainFrame::Services services;
    services.showClosingDialog = [this] { ShowClosingDialog(); };
    services.saveLastConfiguration = [this] { SaveLastConfiguration(); };
    services.restoreLastConfiguration = [this] { RestoreLastConfiguration(); };
    services.deferClose = [this] { return DeferClose(); };
    services.screenWidth = [this] { return m_checks.screen().width; };
    services.bufferSize = [] { return QxApp().bufferSize.load(); };
    services.openNewDialog = m_checks.openNewDialog;
    services.runPreferences = [this] { QxRunPreferences(*this, m_mainFrame.get()); };
    m_mainFrame =
        std::make_unique<QxMainFrame>(m_context, QxApp().demoMode.load(), QxApp().advancedDemo.load(), services);
    if (!m_mainFrame->Create()) {
        m_mainFrame.reset();
        return false;
    }
    m_mainFrame->addDocTemplate(std::move(m_systemTemplate));
    m_restoreWindows->SetMainWindow(m_mainFrame.get());
    m_server = std::make_unique<QxInstanceServer>([this](const QString& c) { HandleInstanceCommand(c); });
    // Another instance of an emulator mode may answer on it now: this one
    // takes it once that one ends.
    if (!m_server->Listen(ClassName()))
        qx::debugOutput("quillscan: the instance channel does not listen (yet)\n");
    return true;
}

// 20: one system per detected system, or the command line's file. A file
// that cannot be opened was named to the user with the reason (the signal
// file check's message), and the start ends.
bool QxApplication::OpenFirstDocuments()
{
    if (!m_commandLine.m_strFileName.empty())
        return OpenDocumentFile(QString::fromStdString(m_commandLine.m_strFileName));
    OnFileNew();
    return true;
}

// 21: shown maximised.
void QxApplication::ShowMainWindow()
{
    m_mainFrame->showMaximized();
    QGuiApplication::setQuitOnLastWindowClosed(true);
}

// 22: the last configuration, unless in an emulator mode or told not to.
void QxApplication::RestoreAtStart()
{
    const QxApplicationCore& app = QxApp();
    if (app.autoRestore && !app.demoMode.load() && !m_commandLine.m_bDefaultConfiguration) {
        m_restoreRan = true;
        m_checks.restoreConfiguration();
    }
}

// 23: the emulator notice.
void QxApplication::ShowDemoNotice()
{
    if (!QxApp().demoMode.load() || !QxApp().showDemoNotice)
        return;
    m_demoNoticeOffered = true;
    CShowOpenDemoDialog notice(m_mainFrame.get());
    notice.doModal();
}

// 24-27.
void QxApplication::FinishStart()
{
    QxApp().starting = false;
    // Temporary files that saves interrupted by a crash left go: in the
    // program's own folders and in every folder an earlier run wrote into
    // (those of a save under way stay).
    {
        const QxApplicationCore& app = QxApp();
        qx::useTemporariesJournal(qx::settingsDir() / kSaveFoldersFile);
        qx::removeStaleTemporaries(qx::settingsDir());
        qx::removeStaleTemporaries(workFolder());
        for (const std::string& folder :
             {app.defaultSavePath, app.defaultLoadPath, app.equationPath, app.autoSavePath, app.userConfigPath})
            qx::removeStaleTemporaries(QxResolveFolder(folder));
    }
    if (auto* active = dynamic_cast<IQxFrameSystem*>(m_mainFrame->GetActiveSystemDocument()))
        active->RefreshSystemBar(1);
    if (!QxApp().autoRestore) {
        m_tileSent = true;
        m_mainFrame->routeMainCommand(qx::ui::ID_WINDOW_TILE_VERT);
    }
    m_mainFrame->update();
    RemoveSplash();
}

int QxApplication::ExitInstance()
{
    if (m_exited)
        return 0;
    m_exited = true;
    // A restore still under way ends here, before its systems go.
    m_configuration->AbandonRestore();
    m_stepContext.reset();
    if (m_mainFrame) {
        for (const auto& t : m_mainFrame->docTemplates())
            t->closeAllDocuments();
    }
    for (auto* t : {m_spectrumTemplate.get(), m_decimatedTemplate.get()})
        if (t)
            t->closeAllDocuments();
    // The AutoSave writer ends once no series runs (the AutoSave dialog
    // ended every run); a file in hand is finished first.
    QxAutoSaveWriter::Instance().Shutdown(std::chrono::seconds(10));
    m_server.reset();
    if (m_global) {
        m_global->Release();
        m_global = nullptr;
    }
    // A spectrum or other consumer that was handed to its worker when its
    // window closed may still read card data: the cards go once it is done.
    const bool handedOverGone = IDirectTarnBuffer::WaitHandedOverWithin(std::chrono::seconds(5));
    if (!handedOverGone)
        qWarning("A buffer worker still reads card data; the cards are left to the end of the program.");
    m_systems->DeleteCards(handedOverGone);
    if (m_profileRead) {
        // One write of the settings file for all of them, and none when
        // they hold what the file holds already.
        qx::Registry::Batch profileWrite(QxAppProfile::Store(), qx::Hive::CurrentUser);
        // An emulator run keeps the user's own choice: the Preferences clear
        // it for this run only.
        const bool autoRestore = QxApp().demoMode.load() ? m_autoRestoreRead : QxApp().autoRestore;
        QxAppProfile::WriteProfileString("Application", "AutoRestore", autoRestore ? "true" : "false");
        for (int i = 0; i < kRecentFiles; ++i)
            QxAppProfile::WriteProfileString("Recent File List", "File" + std::to_string(i + 1),
                                             i < m_recentFiles.size() ? m_recentFiles[i].toStdString() : "");
    }
    QxApplicationCore& app = QxApp();
    if (app.cardDriverLoaded) {
        if (const auto remove = QxDriver().tarn_driver_remove)
            remove();
        app.cardDriverLoaded = false;
    }
    // The files sent to other programs go with the program: a target
    // started from one may read it until now.
    QxRemoveSendToFileFolder();
    m_lock.Close();
    SetHelperMessageSink(nullptr);
    m_context.SetAbortDialogFactory(nullptr);
    m_context.SetBeepSink(nullptr);
    return 0;
}

void QxApplication::ChangeTraceColours()
{
    QxChooseTraceColors(16);
    m_traceColoursChanged = true;
}

void QxApplication::CreateImageLists()
{
    auto fill = [](qx::ui::ImageList& list, qxres::ImageList which) {
        list = qx::ui::ImageList();
        for (const QImage& img : qxres::imageList(which))
            list.add(QPixmap::fromImage(img));
    };
    fill(m_objectImages, qxres::ImageList::Objects);
    fill(m_propertyImages, qxres::ImageList::ChannelKinds);
    fill(m_checkImages, qxres::ImageList::Slopes);
    fill(m_treeImages, qxres::ImageList::Tree);
    QxApp().waveformParameterCount = 0;
    // Two pictures per waveform parameter, from the signal-buffer library;
    // without it the list simply has none.
    ITarnBuffer* buffer = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TarnBuffer, nullptr, qx::CLSCTX_ALL, IID_ITarnBuffer,
                                reinterpret_cast<void**>(&buffer))) ||
        !buffer)
        return;
    IRanges* ranges = nullptr;
    IRange* range = nullptr;
    ITarnParameters* parameters = nullptr;
    LONG count = 0;
    if (SUCCEEDED(buffer->get_Ranges(&ranges)) && ranges && SUCCEEDED(ranges->Add(0, 0.0, 0.0, &range)) && range &&
        SUCCEEDED(range->get_Parameters(&parameters)) && parameters && SUCCEEDED(parameters->get_Count(&count))) {
        QxApp().waveformParameterCount = count;
        for (LONG i = 1; i <= count; ++i) {  // items count from 1
            ITarnParameter* parameter = nullptr;
            if (FAILED(parameters->get_Item(qx::Variant::i4(i), &parameter)) || !parameter)
                continue;
            for (LONG selected : {0, 1}) {
                IPictureDisp* picture = nullptr;
                const QImage* image = nullptr;
                if (SUCCEEDED(parameter->get_Picture(selected, &picture)) && picture &&
                    SUCCEEDED(picture->get_Image(&image)) && image)
                    m_treeImages.add(QPixmap::fromImage(*image));
                if (picture)
                    picture->Release();
            }
            parameter->Release();
        }
    }
    if (parameters)
        parameters->Release();
    if (range)
        range->Release();
    if (ranges)
        ranges->Release();
    buffer->Release();
}

void QxApplication::RegisterCommands()
{
    addCommand(kCmdAbout, [this] { OnAppAbout(); });
    addCommand(kCmdLaunchDemo, [this] { LaunchDemoInstance(false); });
    addCommand(kCmdLaunchAdvancedDemo, [this] { LaunchDemoInstance(true); });
    addUpdate(kCmdLaunchDemo, [](qx::ui::CmdUI& ui) { ui.enable(!(QxApp().demoMode && !QxApp().advancedDemo)); });
    addUpdate(kCmdLaunchAdvancedDemo, [](qx::ui::CmdUI& ui) { ui.enable(!QxApp().advancedDemo); });
    addCommand(kCmdFileNew, [this] { OnFileNew(); });
    // New Channel, Display opens the "New" dialog: no handler without one.
    if (m_checks.openNewDialog)
        addCommand(kCmdNewChannelDisplay, [this] { OnNewChannelDisplay(); });
    addCommand(kCmdFileOpen, [this] { OnFileOpen(); });
    addCommand(kCmdPrintSetup, [this] { OnFilePrintSetup(); });
    addCommand(kCmdSaveSetup, [this] { OnSaveSetup(); });
    addCommand(kCmdLoadSetup, [this] { OnLoadSetup(); });
}

void QxApplication::OnNewChannelDisplay()
{
    auto* system = m_mainFrame ? m_mainFrame->GetActiveSystem() : nullptr;
    if (!system || !m_checks.openNewDialog)
        return;
    // Generator system: the generator tab only (which lists its kinds
    // whatever the kind mask); otherwise the Channel (Math channel, AutoSave
    // playback), Parameter and Analysis (FFT, Extended math) tabs.
    OpenNewDialog(system->IsGeneratorSystem() ? 0x20 : 0x1F, 0x001);
}

void QxApplication::OpenNewDialog(std::uint32_t tabMask, std::uint32_t kindMask)
{
    if (!m_checks.openNewDialog)
        return;
    try {
        m_checks.openNewDialog(tabMask, kindMask);
    } catch (const std::exception&) {
        // A dialog that cannot be made (one is already open) ends the command.
    }
}

void QxApplication::OnFileOpen()
{
    qx::ui::FileDialogRequest r;
    r.parent = m_mainFrame.get();
    r.filter = QStringLiteral("Tarn signal file (*.sig);;All files (*)");
    r.defaultExtension = QStringLiteral("sig");
    const QStringList files = qx::ui::dialogService().openFiles(r);
    if (!files.isEmpty())
        OpenDocumentFile(files.front());
}

bool QxApplication::OpenDocumentFile(const QString& path)
{
    QX_ASSERT_GUI_THREAD();
    // A new system document whose channel is the file (the document's own
    // open); a file that is no signal file is refused here with the reason.
    if (GetSignalFileVersion(path.toStdString()) == 0)
        return false;
    qx::ui::DocTemplate* t = SystemTemplate();
    if (!m_mainFrame || !t || !t->openDocumentFile(*m_mainFrame, path))
        return false;
    AddToRecentFileList(path);
    return true;
}

void QxApplication::AddToRecentFileList(const QString& path)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    m_recentFiles.removeAll(full);
    m_recentFiles.prepend(full);
    while (m_recentFiles.size() > kRecentFiles)
        m_recentFiles.removeLast();
}

QPrinter& QxApplication::Printer() { return qx::ui::printSetup(); }

void QxApplication::OnFilePrintSetup() { qx::ui::dialogService().print(m_mainFrame.get(), Printer(), true); }

qx::ui::DocTemplate* QxApplication::SystemTemplate() const
{
    if (m_mainFrame && !m_mainFrame->docTemplates().empty())
        return m_mainFrame->docTemplates().front().get();
    return m_systemTemplate.get();
}

void QxApplication::OnFileNew()
{
    // One document per detected system without one: each new document takes
    // the next free card. Stops when a document is refused or takes no card.
    qx::ui::DocTemplate* t = SystemTemplate();
    if (!m_mainFrame || !t)
        return;
    auto attached = [] {
        std::size_t n = 0;
        for (QxCard* c : QxApp().detectedCards)
            n += c && c->GetSystem() ? 1 : 0;
        return n;
    };
    while (attached() < QxApp().detectedCards.size()) {
        const std::size_t before = attached();
        if (!t->openNewDocument(*m_mainFrame) || attached() == before)
            break;
    }
    // Then one document per generator card without one.
    QxApplicationCore& app = QxApp();
    while (app.generatorCursor < static_cast<std::int32_t>(app.detectedGenCards.size())) {
        const std::int32_t before = app.generatorCursor;
        if (!t->openNewDocument(*m_mainFrame) || app.generatorCursor == before)
            break;
    }
}

void QxApplication::OnAppAbout()
{
    CAboutDlg dlg(m_mainFrame.get());
    dlg.SetDriverVersion(QxApp().driverVersionMajor, QxApp().driverVersionMinor);
    dlg.SetEdition(QxRunningEdition());
    dlg.doModal();
}

void QxApplication::ShowClosingDialog() { QxShowClosingDialog(m_closingDialog); }

void QxApplication::LaunchDemoInstance(bool advanced)
{
    const QString ordinary = QxMainFrameClassName(true, false);
    const QString advancedName = QxMainFrameClassName(true, true);
    const QString other = advanced ? ordinary : advancedName;
    const QString same = advanced ? advancedName : ordinary;
    m_checks.sendInstanceCommand(other, kClose);
    if (m_checks.sendInstanceCommand(same, kActivate))
        return;
    const QString program = QCoreApplication::applicationFilePath();
    if (!m_checks.startProcess(program, {advanced ? QStringLiteral("-advdemo") : QStringLiteral("-demo")}, {}, nullptr))
        qx::ui::messageBox(QStringLiteral("Unable to start demo"));
}

bool QxApplication::StartProcess(const QString& program, const QStringList& args, const QString& workingFolder,
                                 QString* error)
{
    return m_checks.startProcess && m_checks.startProcess(program, args, workingFolder, error);
}

void QxApplication::HandleInstanceCommand(const QString& command)
{
    QX_ASSERT_GUI_THREAD();
    // The last few only: a client may send any number.
    m_instanceCommands << command;
    if (m_instanceCommands.size() > kKeptInstanceCommands)
        m_instanceCommands.removeFirst();
    if (!m_mainFrame)
        return;
    if (command == kActivate) {
        m_mainFrame->showMaximized();
        m_mainFrame->raise();
        m_mainFrame->activateWindow();
    } else if (command == kClose) {
        m_mainFrame->close();
    } else if (const std::optional<QString> path = openedPath(command)) {
        // A signal file opened as a document, as File > Open does; after
        // any box or dialog open now has been answered.
        qx::ui::afterModal(m_mainFrame.get(), [this, file = *path] {
            if (!m_mainFrame)
                return;
            m_mainFrame->raise();
            m_mainFrame->activateWindow();
            OpenDocumentFile(file);
        });
    } else {
        std::fprintf(stderr, "quillscan: an instance command was not understood\n");
    }
}

bool QxApplication::DefaultCheckComponents(QxApplication& app)
{
    QxApp().SetFeatureLimits();
    IGlobal* global = nullptr;
    if (FAILED(
            CoCreateInstance(CLSID_Global, nullptr, qx::CLSCTX_ALL, IID_IGlobal, reinterpret_cast<void**>(&global))) ||
        !global) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_COMPONENTS_MISSING));
        return false;
    }
    app.m_global = global;
    ISpectro* spectro = nullptr;
    if (FAILED(CoCreateInstance(CLSID_Spectro, nullptr, qx::CLSCTX_ALL, IID_ISpectro,
                                reinterpret_cast<void**>(&spectro))) ||
        !spectro) {
        qx::ui::messageBox(static_cast<std::int32_t>(IDS_COMPONENTS_MISSING));
        return false;
    }
    spectro->Release();
    // The generator's components, only when its driver is loaded: the grid
    // is our own widget and always present; the equation parser must be
    // created. No script engine exists here: the generator's equation and
    // standard waveforms depend on the parser instead.
    QxApp().scriptingAvailable = false;
    if (QxApp().generatorDriverLoaded) {
        IEquationParser* parser = nullptr;
        if (FAILED(CoCreateInstance(CLSID_EquationParser, nullptr, qx::CLSCTX_ALL, qx::uuid_of<IEquationParser>(),
                                    reinterpret_cast<void**>(&parser))) ||
            !parser) {
            qx::ui::messageBox(static_cast<std::int32_t>(IDS_PARSER_MISSING));
            return false;
        }
        parser->Release();
        QxApp().scriptingAvailable = true;
        if (!app.m_equationEditors)
            app.m_equationEditors = std::make_unique<QxEquationEditorInstall>();
    }
    return true;
}

bool QxApplication::DefaultConnectSystems(QxApplication& app, const QxCommandLineInfo& info)
{
    QxConnectHooks hooks = QxConnectHooks::Default();
    hooks.setDllMode = app.m_checks.setDllMode;
    return QxConnectSystems(info, *app.m_systems, hooks);
}
