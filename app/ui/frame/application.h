#pragma once
// QxApplication: the program's application object. It runs the start-up
// (InitInstance), owns what detection found, answers the application's
// commands as the last target of every command route, and ends the program
// in order (ExitInstance).
//
// main() makes the QApplication first, then this object; runs InitInstance,
// exec() when it succeeded, ExitInstance always; and destroys this object
// before the QApplication. The application-wide values live in the one
// QxApplicationCore (QxApp()); this object adds the windows.
//
// Every check of the machine that start-up makes can be replaced (Checks),
// so that each gate is reachable in tests.
#include <QFont>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/commandline.h"
#include "app/model/appcontext.h"
#include "app/model/configuration.h"
#include "app/ui/frame/instancechannel.h"
#include "platform/ui/appfont.h"
#include "platform/ui/command.h"
#include "platform/ui/imagelist.h"

class QxMainFrame;
class QPrinter;
class QxCardSystemBuilder;
struct IGlobal;
namespace qx::ui {
class DocTemplate;
}
class QxSplashWnd;
class CClosingDlg;
class QxInstanceServer;
class QxRestoreReportWindows;
class QxDisplaySettingsSchema;
class QxPageRegistration;
class QxPageTable;
class QxZoomDialogService;
class QxSpectrumViewSchema;
class QxGeneratorPages;
class QxEquationEditorInstall;

class QxApplication : public qx::ui::CmdTarget, public IQxConfigurationHost {
public:
    // The replaceable checks and actions of start-up.
    struct Checks {
        // Step 3: the display font; false ends the start with 33026.
        std::function<bool()> loadFont;
        // Step 6: opens the instance lock (a file in the settings folder);
        // false with the folder and the reason when it cannot.
        std::function<bool(QString& reason)> openInstanceLock;
        // Step 7: the component layer; false ends the start with 33028.
        std::function<bool()> oleInitialize;
        // Step 8: the system libraries; false runs the system-requirements
        // dialog with the failures as its details.
        std::function<bool(QString& failures)> checkSystemLibraries;
        // Steps 9 and 10: the screen.
        std::function<qx::ui::ScreenInfo()> screen;
        // Step 11: the driver switcher's mode (emulator, two boards).
        std::function<void(bool emulator, bool twoBoards)> setDllMode;
        // Step 12: a command to the running instance; false when none answers.
        std::function<bool(const QString& className, const QString& command)> sendInstanceCommand;
        // Step 16: finds the systems; false ends the start (it told the user).
        std::function<bool(QxApplication& app, const QxCommandLineInfo& info)> connectSystems;
        // Step 18: the components; false ends the start (it told the user).
        std::function<bool(QxApplication& app)> checkComponents;
        // Step 22: restores the last configuration from the registry
        // (RestoreLastConfiguration by default).
        std::function<void()> restoreConfiguration;
        // Starts a program detached with an argument vector (never through
        // a shell) in a working folder (empty: the current one); false when
        // it cannot, with the reason in `error` when given.
        std::function<bool(const QString& program, const QStringList& args, const QString& workingFolder,
                           QString* error)>
            startProcess;
        // The tabbed "New" dialog with its tab and kind masks (nothing until
        // the dialog exists).
        std::function<void(std::uint32_t tabMask, std::uint32_t kindMask)> openNewDialog;
    };

    QxApplication();
    explicit QxApplication(Checks checks);
    ~QxApplication() override;
    QxApplication(const QxApplication&) = delete;
    QxApplication& operator=(const QxApplication&) = delete;

    // The arguments without the program name (Qt's options are removed).
    bool InitInstance(const std::vector<std::string>& args);
    bool InitInstance();
    int ExitInstance();

    QxMainFrame* MainFrame() const;
    // The services the program's objects are made with (made with the
    // application; it outlives every window and document).
    QxAppContext& Context() { return m_context; }
    // The "New" dialog with a tab mask and a kind mask (the opener of the
    // checks); nothing while one is open.
    void OpenNewDialog(std::uint32_t tabMask, std::uint32_t kindMask);
    const QxCommandLineInfo& CommandLine() const { return m_commandLine; }
    const QFont& AppFont() const { return m_appFont; }
    // The main window's class name of this start's mode.
    QString ClassName() const;
    // The instance channel while it listens.
    QxInstanceServer* InstanceServer() const { return m_server.get(); }
    // Whether step 15 read the profile (only then is it written at the end).
    bool ProfileRead() const { return m_profileRead; }
    // What start-up did (tests and the benchmark).
    bool RestoreRan() const { return m_restoreRan; }
    bool TileSent() const { return m_tileSent; }
    bool DemoNoticeOffered() const { return m_demoNoticeOffered; }
    bool SplashShown() const { return m_splashShown; }
    bool SplashExists() const;
    bool TraceColoursChanged() const { return m_traceColoursChanged; }
    // The last commands the instance channel received (for tests), at most
    // kKeptInstanceCommands.
    static constexpr qsizetype kKeptInstanceCommands = 8;
    const QStringList& InstanceCommands() const { return m_instanceCommands; }

    // Image lists: object, property, small check and system tree images.
    const qx::ui::ImageList& ObjectImages() const { return m_objectImages; }
    const qx::ui::ImageList& PropertyImages() const { return m_propertyImages; }
    const qx::ui::ImageList& CheckImages() const { return m_checkImages; }
    const qx::ui::ImageList& TreeImages() const { return m_treeImages; }

    // --- Commands ---------------------------------------------------------------
    void LaunchDemoInstance(bool advanced);
    // Starts a program through the start-up checks' launcher (Send To).
    bool StartProcess(const QString& program, const QStringList& args, const QString& workingFolder, QString* error);
    void OnFileNew();
    // New Channel, Display: the "New" dialog on the active system.
    void OnNewChannelDisplay();
    // File Open: a signal file chosen by the user, opened as OpenDocumentFile
    // does; Print Setup: the printer set-up form for the program's printer.
    void OnFileOpen();
    void OnFilePrintSetup();
    // Opens a signal file as a new system document (the system's
    // OnOpenDocument): a file that is not one is refused (the check tells
    // the user why); one that opens becomes the first entry of the
    // recent-file list. False when refused.
    bool OpenDocumentFile(const QString& path);
    // The recent-file list ("Recent File List"/File1..File4), newest first.
    static constexpr int kRecentFiles = 4;
    const QStringList& RecentFiles() const { return m_recentFiles; }
    void AddToRecentFileList(const QString& path);
    // The program's printer (print commands and Print Setup share it).
    QPrinter& Printer();
    void OnAppAbout();
    void ShowClosingDialog();

    // --- Configuration (appconfig.cpp) ------------------------------------------
    // Saves the whole configuration into a setup file, or into the registry
    // as the last configuration with an empty path; false (with the reason)
    // when it could not be stored, the previous content intact.
    bool SaveConfiguration(const std::string& path, std::string* error = nullptr);
    // The last configuration at close and before the decimated view; a
    // failure is logged. False when nothing was stored.
    bool SaveLastConfiguration();
    // 0 when the restore ran to its end, 3 or 4 when the user stopped it,
    // QxConfiguration::kRefused when the setup check refused it.
    std::int32_t RestoreConfiguration(const std::string& path);
    std::int32_t RestoreLastConfiguration();
    void ResetPreferences();
    // Stores the flag; a change tells every view of every system (hint 25).
    void SetShowToolTips(bool on);
    // Commands Save Setup (32966) and Load Setup (32967).
    void OnSaveSetup();
    void OnLoadSetup();
    QxConfiguration& Configuration() { return *m_configuration; }
    // The restore error dialog and progress window (the restore report).
    QxRestoreReportWindows& RestoreWindows() { return *m_restoreWindows; }
    // The demo setup that ships with the program ("setups" beside it, or in
    // the installed data folder).
    static std::filesystem::path ShippedSetupFolder();
    // In demo mode, on the first start (the user configuration folder does
    // not exist yet): the shipped demo setup is copied into that folder.
    void InstallDemoSetup();

    // IQxConfigurationHost
    std::vector<QxSystem*> OpenSystems() override;
    QxCommonSettings GetPreferences() override;
    void SetPreferences(const QxCommonSettings& preferences) override;
    void SetDefaultPreferences(const QxCommonSettings& preferences) override;
    QxWindowState GetWindowState() override;
    void ApplyWindowState(const QxWindowState& state) override;
    std::optional<std::string> AskSetupFile(bool save) override;
    void ResetRestoreLog() override;
    void OpenRestoreProgress(const char* text) override;
    void CloseRestoreProgress() override;
    bool SchedulesRestoreSteps() override { return true; }
    void ScheduleRestoreStep(std::function<void()> step) override;
    void LoadSetupEnded() override;
    const QxAppContext* GetContext() override { return &m_context; }

    // Load Setup runs (its dialogs, or its restore in steps).
    bool IsLoadSetupRunning() const;
    // The main frame's close while Load Setup runs: kept for its end (the
    // restore ends at its next step); true when it was kept.
    bool DeferClose();

    // The default form of each check (tests combine them with their own).
    static Checks DefaultChecks();
    // Step 16's default: the systems of the driver switcher's boards.
    static bool DefaultConnectSystems(QxApplication& app, const QxCommandLineInfo& info);
    // Step 18's default: the signal-buffer library's global object and a
    // spectrum object can be made.
    static bool DefaultCheckComponents(QxApplication& app);

    // The detected card systems.
    QxCardSystemBuilder& Systems() { return *m_systems; }
    // The signal-buffer library's global object (after the components were
    // checked).
    IGlobal* Global() const { return m_global; }
    // The spectrum view and decimated display templates.
    qx::ui::DocTemplate* SpectrumTemplate() const { return m_spectrumTemplate.get(); }
    qx::ui::DocTemplate* DecimatedTemplate() const { return m_decimatedTemplate.get(); }
    // The systems' document template (the main frame's first).
    qx::ui::DocTemplate* SystemTemplate() const;

    // The settings folder could not be written at start (an emulator mode
    // ran on without saving its settings).
    bool SettingsUnwritable() const { return m_settingsUnwritable; }

private:
    // The steps of InitInstance, in their order; false ends the start.
    void ParseCommandLine(const std::vector<std::string>& args);
    bool LoadDisplayFont();
    bool ShowSplash();
    bool OpenInstanceLock();
    bool InitializeComponents();
    bool CheckMachine();
    bool PrepareDrivers();
    bool CheckSingleInstance();
    bool SetDefaultFolders();
    bool ReadProfile();
    bool ConnectSystems();
    bool CreateDocTemplates();
    bool CheckComponents();
    bool CreateMainWindow();
    bool OpenFirstDocuments();
    void ShowMainWindow();
    void RestoreAtStart();
    void ShowDemoNotice();
    void FinishStart();

    void RemoveSplash();
    void CreateImageLists();
    void RegisterCommands();
    void InstallServices();
    void HandleInstanceCommand(const QString& command);
    void ChangeTraceColours();

    QxAppContext m_context;
    Checks m_checks;
    QxCommandLineInfo m_commandLine;
    QFont m_appFont;
    std::unique_ptr<qx::ui::AppTargetInstall> m_appTargetInstall;
    std::unique_ptr<QxSplashWnd> m_splash;
    std::unique_ptr<QxMainFrame> m_mainFrame;
    std::unique_ptr<CClosingDlg> m_closingDialog;
    QxInstanceLock m_lock;
    std::unique_ptr<QxInstanceServer> m_server;
    std::unique_ptr<QxCardSystemBuilder> m_systems;
    std::unique_ptr<qx::ui::DocTemplate> m_systemTemplate;  // until the main frame takes it
    std::unique_ptr<qx::ui::DocTemplate> m_spectrumTemplate;
    std::unique_ptr<qx::ui::DocTemplate> m_decimatedTemplate;
    // The view classes' settings schemas, for the systems' restores
    // (provided in the context).
    std::unique_ptr<QxDisplaySettingsSchema> m_displaySchema;
    // The deep-memory display's zoom dialog, provided in the context.
    std::unique_ptr<QxZoomDialogService> m_zoomDialogs;
    std::unique_ptr<QxSpectrumViewSchema> m_spectrumSchema;
    // The pages that bars show but other parts of the program build
    // (provided in the context), and what fills it: the "AWG Input" page of
    // generator channels, the generator system's pages and the New dialog's
    // generator kinds. The table outlives its registrations.
    std::unique_ptr<QxPageTable> m_pageTable;
    std::unique_ptr<QxPageRegistration> m_awgInputPage;
    std::unique_ptr<QxGeneratorPages> m_generatorPages;
    // The equation parser's editors, once the parser could be created.
    std::unique_ptr<QxEquationEditorInstall> m_equationEditors;
    IGlobal* m_global = nullptr;
    qx::ui::ImageList m_objectImages;
    qx::ui::ImageList m_propertyImages;
    qx::ui::ImageList m_checkImages;
    qx::ui::ImageList m_treeImages;
    bool m_profileRead = false;
    bool m_autoRestoreRead = true;  // the profile's "AutoRestore" at start
    bool m_restoreRan = false;
    bool m_tileSent = false;
    bool m_demoNoticeOffered = false;
    bool m_splashShown = false;
    bool m_traceColoursChanged = false;
    bool m_settingsUnwritable = false;
    bool m_exited = false;
    QStringList m_instanceCommands;
    QStringList m_recentFiles;
    std::unique_ptr<QxRestoreReportWindows> m_restoreWindows;
    std::unique_ptr<QxConfiguration> m_configuration;
    // The restore steps' timers belong to it (they go with the object).
    std::unique_ptr<QObject> m_stepContext;
    bool m_closeAfterLoadSetup = false;
};

// The application object of the running program (null before it exists).
QxApplication* QxGetApp();
// The system trees' pictures (the Info View's, the Parameter tab's): the
// application's tree image list, with the waveform parameters' pictures;
// without an application, the objects' pictures alone.
qx::ui::ImageList QxTreeImageList();
