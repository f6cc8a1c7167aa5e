#pragma once
// The whole working configuration as one settings tree: the application's
// preferences ("Common"), the state of the main window's bars, and every
// open system ("System %02d"), saved into a setup file or into the
// registry's last configuration and restored from either.
//
// A restore reads its storage once, checks what it read (the setup check)
// before anything of the running program changes, and only then resets the
// preferences and applies the tree. A setup the check refuses changes
// nothing: a file gets message 1102 with the reason, the last configuration
// is logged and left alone.
//
// What lies above the model (the preferences' owner, the main window's
// bars, the file dialog, the restore windows) is reached through
// IQxConfigurationHost. User-interface thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QxAppContext;
class QxSystem;
class QxSetupConfiguration;

// The "Common" values, with their defaults after ResetPreferences.
struct QxCommonSettings {
    std::string userConfigPath;
    std::string defaultLoadPath;
    std::string defaultSavePath;
    std::string eggPath;
    std::string autoSavePath;
    bool smartTab = true;
    bool restoreFromDeep = false;
    bool showToolTip = true;
    std::uint32_t playBackDelay = 600;
    std::int16_t defaultTraceAlignment = 2;
    std::int16_t defaultDecimMethod = 0;
    std::int32_t bufferSize = 0x1000000;
    bool noDialog = false;
    bool alwaysAbort = false;
};

// The main window's state that a configuration keeps.
struct QxWindowState {
    bool fullScreen = false;
    bool infoView = true;
    bool systemsCtrl = true;
    bool displaysCtrl = true;
    bool channelsCtrl = true;
    bool toolbar = true;
};

class IQxConfigurationHost {
public:
    virtual ~IQxConfigurationHost() = default;
    // The open systems: template by template, document by document.
    virtual std::vector<QxSystem*> OpenSystems() = 0;
    virtual QxCommonSettings GetPreferences() = 0;
    // Stores the preferences (the tool tips through their own setter, the
    // buffer size through SetBufferSize).
    virtual void SetPreferences(const QxCommonSettings& preferences) = 0;
    // The default preferences: as SetPreferences, but the tool tips are set
    // directly, without telling the views.
    virtual void SetDefaultPreferences(const QxCommonSettings& preferences) { SetPreferences(preferences); }
    virtual QxWindowState GetWindowState() = 0;
    // Full screen is posted (command 32937, code 1); the bars follow at once.
    virtual void ApplyWindowState(const QxWindowState& state) = 0;
    // The Open or Save file dialog of setup files; nothing when cancelled.
    virtual std::optional<std::string> AskSetupFile(bool save) = 0;
    // The restore windows: the error log starts anew; the progress window
    // opens (when none is open) and closes.
    virtual void ResetRestoreLog() {}
    virtual void OpenRestoreProgress(const char* text) {}
    virtual void CloseRestoreProgress() {}
    // Whether the restore of Load Setup runs in steps from the user
    // interface's event loop; without (the default) its steps run back to
    // back inside the command.
    virtual bool SchedulesRestoreSteps() { return false; }
    // Runs `step` later from the event loop (a zero timer).
    virtual void ScheduleRestoreStep(std::function<void()> step) {}
    // Load Setup has ended (its last window closed), however it ended.
    virtual void LoadSetupEnded() {}
    // The application context whose view schemas declare the views of a
    // setup (null: none, a setup then declares no views).
    virtual const QxAppContext* GetContext() { return nullptr; }
};

class QxConfiguration {
public:
    // RestoreConfiguration's answer for a setup the check refused.
    static constexpr std::int32_t kRefused = -1;
    // A restore ended before its end without a stop choice (the program
    // closes).
    static constexpr std::int32_t kAbandoned = -2;
    // LoadSetupFile's answer when the restore went on in steps from the
    // event loop (the host schedules them): the command ends later.
    static constexpr std::int32_t kStarted = -3;

    explicit QxConfiguration(IQxConfigurationHost& host);
    ~QxConfiguration();

    // Saves into the file (or the registry with an empty path). False when
    // it could not be stored (the previous content is intact); `error` says
    // why.
    bool SaveConfiguration(const std::string& path, std::string* error = nullptr);
    // 0 when the restore ran to its end; 3 or 4 when the user stopped it;
    // kRefused when the check refused the setup (`reason` says why) and
    // nothing changed. A restore asked for while one runs does nothing.
    // Runs all its steps before it returns.
    std::int32_t RestoreConfiguration(const std::string& path, std::string* reason = nullptr);
    void ResetPreferences();

    // Load Setup: 0 done or given up, 3 cancelled or stopped with defaults
    // (preferences reset by the caller's next round), 4 choose another;
    // kStarted when the host runs the restore's steps from its event loop.
    std::int32_t LoadSetupFile(bool resetRequested);
    // Commands Save current setup and Restore previously saved setup. Load
    // Setup ends when its restore ended (with a host that schedules steps,
    // after the command returned); meanwhile a second one does nothing.
    void OnSaveSetup();
    void OnLoadSetup();
    bool IsLoadSetupRunning() const { return m_loadSetupRunning; }
    // Ends the running restore before its next step (kAbandoned), and Load
    // Setup with it; the systems stay as far as they were restored.
    void EndRestoreAtNextStep();
    // Ends it now, without another step (the program ends).
    void AbandonRestore();
    // One step of the running restore; false when none remains.
    bool RunRestoreStep();
    // What the last restore in steps ended with (0, 3, 4, kAbandoned).
    std::int32_t LastRestoreResult() const { return m_lastResult; }

private:
    struct Prepared;
    struct Job;
    // Reads and checks; null with the reason when refused.
    std::unique_ptr<Prepared> Prepare(const std::string& path, std::string* reason);
    // Starts the steps of a prepared restore (`clear`: the channels of
    // every system are cleared first, as Load Setup does).
    void StartJob(std::unique_ptr<Prepared> prepared, bool clear, bool scheduled);
    // Runs the steps: back to back (answering the result), or scheduled
    // by the host (kStarted).
    std::int32_t RunJob();
    void ScheduleNextStep();
    void StepJob(Job& job);
    void FinishJob(std::int32_t result);
    void LoadSetupRounds(bool reset);
    void EndLoadSetup();
    QxSystem* FindSystem(std::uint64_t serial);

    IQxConfigurationHost& m_host;
    bool m_running = false;
    bool m_loadSetupRunning = false;
    bool m_endRequested = false;
    std::int32_t m_lastResult = 0;
    std::unique_ptr<Job> m_job;
};
