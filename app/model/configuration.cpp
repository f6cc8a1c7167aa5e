/*
 * Saves the preferences, the window state and the open systems as one settings tree, and restores
 * such a tree in small steps. A restore first goes through Prepare, which declares, reads and
 * checks the tree while the running program is still untouched; StartJob then creates a Job and
 * RunRestoreStep drives StepJob through its phases until FinishJob ends it. The steps run back to
 * back in RunJob, or one by one from the host's event loop through ScheduleNextStep, where
 * FinishJob also carries Load Setup on. The user interface can run in between, so m_running
 * refuses a nested restore, m_endRequested asks for an early end, and systems are remembered by
 * serial rather than by pointer.
 */
#include "app/model/configuration.h"
#include "app/model/settingleaves.h"

#include <QString>
#include <QtCore/QDebug>
#include <algorithm>
#include <filesystem>
#include <set>
#include <type_traits>

#include "app/core/helpers.h"
#include "app/core/restorecfg.h"
#include "app/core/settings.h"
#include "app/core/settingstorage.h"
#include "app/core/setupcheck.h"
#include "app/model/card.h"
#include "app/model/system.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "platform/text/text.h"
#include "platform/ui/guithread.h"
#include "platform/ui/services.h"

namespace {

using qxsettingleaf::loaded;

// The "Common" keys in their order: declared (set == false) or saved.
void commonKeys(QxCompositeSettingValue& root, const QxCommonSettings* p, const QxWindowState* w)
{
    // The parent passed to each constructor ties the node into the tree; StepJob later finds this
    // one with root.FindComposite("Common").
    auto* c = new QxCompositeSettingValue("Common", &root);
    // A null value pointer leaves the leaf declared without a value, which is how Prepare uses
    // these helpers; SaveConfiguration passes real pointers.
    const auto text = [&](const char* key, const std::string* v) {
        auto* leaf = new QxStringSettingValue(key, c);
        if (v)
            leaf->SetValue(*v);
    };
    const auto flag = [&](const char* key, const bool* v) {
        auto* leaf = new QxBoolSettingValue(key, c, false);
        if (v)
            leaf->SetValue(*v);
    };
    text("UserConfigPath", p ? &p->userConfigPath : nullptr);
    text("DefaultLoadPath", p ? &p->defaultLoadPath : nullptr);
    text("DefaultSavePath", p ? &p->defaultSavePath : nullptr);
    text("EggPath", p ? &p->eggPath : nullptr);
    text("AutoSavePath", p ? &p->autoSavePath : nullptr);
    flag("SmartTab", p ? &p->smartTab : nullptr);
    flag("ResoreFromDeep", p ? &p->restoreFromDeep : nullptr);
    flag("ShowToolTip", p ? &p->showToolTip : nullptr);
    auto* delay = new QxUIntSettingValue("PlayBackDelay", c, 0xFFFFFFFFu);
    auto* align = new QxShortSettingValue("DefaultTraceAlignment", c, 0x7fff);
    auto* decim = new QxShortSettingValue("DefaultDecimMethod", c, 0x7fff);
    auto* buffer = new QxIntSettingValue("BufferSize", c, 0x7fffffff);
    if (p) {
        delay->SetValue(p->playBackDelay);
        align->SetValue(p->defaultTraceAlignment);
        decim->SetValue(p->defaultDecimMethod);
        buffer->SetValue(p->bufferSize);
    }
    flag("NoDialog", p ? &p->noDialog : nullptr);
    flag("AlwaysAbort", p ? &p->alwaysAbort : nullptr);
    flag("FullScreen", w ? &w->fullScreen : nullptr);
    flag("InfoView", w ? &w->infoView : nullptr);
    flag("SystemsCtrl", w ? &w->systemsCtrl : nullptr);
    flag("DisplaysCtrl", w ? &w->displaysCtrl : nullptr);
    flag("ChannelsCtrl", w ? &w->channelsCtrl : nullptr);
    flag("Toolbar", w ? &w->toolbar : nullptr);
}

// The index counts from 0, as the restore does: with the pattern "System %02d", index 3 gives
// "System 03".
std::string systemSectionName(std::int32_t index) { return qx::format(qxres::loadString(IDS_SYSTEM_SECTION), index); }

}  // namespace

// What Prepare hands to a Job: a tree that was read and passed its checks. The Job keeps it until
// the restore ends, since the phases still read values from it.
struct QxConfiguration::Prepared {
    std::unique_ptr<QxSetupConfiguration> config;
    // The number of section indexes considered, not the number of sections actually declared; it
    // caps the stored SystemCount.
    std::int32_t declared = 0;
};

// A restore in steps. Every step looks the systems up again by their
// serial: between two steps (and inside one, across a message box or the
// error dialog) the user interface runs, and a system may have gone.
struct QxConfiguration::Job {
    // Clear is entered for Load Setup alone. Systems and SystemSteps alternate, once for each
    // stored section that finds a system, before Defaults and Finish follow; Over tells
    // RunRestoreStep to finish the job.
    enum class Phase : std::uint8_t { Clear, Common, Systems, SystemSteps, Defaults, Finish, Over };
    std::unique_ptr<Prepared> prepared;
    // True when the host's event loop runs the steps. No caller waits for the result then, so
    // FinishJob itself has to continue Load Setup.
    bool scheduled = false;
    Phase phase = Phase::Common;
    // The systems open when the phase began, in their order.
    std::vector<std::uint64_t> systems;
    // Position in `systems`, used by Clear and again by Defaults, so it goes back to 0 when the
    // list is rebuilt.
    std::size_t at = 0;
    // The next "System %02d" composite and how many there are.
    std::int32_t composite = 0;
    std::int32_t count = 0;
    std::uint64_t current = 0;  // the system restoring in steps
    // Serials that already took a stored section. They keep two sections with the same card name
    // from landing on one system, and they exempt a system from the defaults.
    std::set<std::uint64_t> restored;
    // Collected in the Common phase but applied in Finish. A key missing from the setup leaves the
    // struct's default here, not the window's present state.
    QxWindowState window;
    std::int32_t result = 0;
};

QxConfiguration::QxConfiguration(IQxConfigurationHost& host) : m_host(host) {}

// The host must outlive this object: ending a running restore calls back into it.
QxConfiguration::~QxConfiguration() { AbandonRestore(); }

bool QxConfiguration::SaveConfiguration(const std::string& path, std::string* error)
{
    QX_ASSERT_GUI_THREAD();
    QxSetupConfiguration config(path, "Application");
    const QxCommonSettings preferences = m_host.GetPreferences();
    const QxWindowState window = m_host.GetWindowState();
    commonKeys(config.Root(), &preferences, &window);
    // Serves as section index and as count: three systems are saved with the indexes 0, 1 and 2,
    // and k ends at 3 for SystemCount.
    std::int16_t k = 0;
    for (QxSystem* system : m_host.OpenSystems())
        system->SaveSettings(config.Root(), k++);
    (new QxShortSettingValue("SystemCount", &config.Root(), 0x7fff))->SetValue(k);
    if (config.Write())
        return true;
    if (error) {
        // The cast gives null for a storage that is not a file, such as the registry; that case
        // and an empty error text both fall back to the general wording.
        auto* file = dynamic_cast<QxFileSettingStorage*>(config.GetStorage());
        *error = file && !file->GetLastError().empty() ? file->GetLastError() : "the storage refused the write";
    }
    return false;
}

// Overwrites every present field of QxCommonSettings. A field added to the struct would keep its
// current value through a reset until it gets a default here too. The Common phase relies on this
// as the base for keys a setup lacks.
void QxConfiguration::ResetPreferences()
{
    QX_ASSERT_GUI_THREAD();
    QxCommonSettings p = m_host.GetPreferences();
    p.defaultSavePath = p.defaultLoadPath = QxFolderPreference(qxres::loadString(IDS_DEFAULT_SIGNAL_FOLDER));
    p.eggPath = QxFolderPreference(qxres::loadString(IDS_DEFAULT_EQUATION_FOLDER));
    p.autoSavePath = QxFolderPreference(qxres::loadString(IDS_DEFAULT_AUTOSAVE_FOLDER));
    p.userConfigPath = QxFolderPreference(qxres::loadString(IDS_DEFAULT_USER_FOLDER));
    p.defaultDecimMethod = 0;
    p.restoreFromDeep = false;
    p.smartTab = true;
    p.showToolTip = true;
    p.playBackDelay = 600;
    p.defaultTraceAlignment = 2;
    p.bufferSize = 0x1000000;
    p.alwaysAbort = false;
    p.noDialog = false;
    m_host.SetDefaultPreferences(p);
}

// Works on its own tree and changes no preference or system, so a refusal needs no undoing. Its
// callers hold m_running meanwhile, which turns away a second restore.
std::unique_ptr<QxConfiguration::Prepared> QxConfiguration::Prepare(const std::string& path, std::string* reason)
{
    auto prepared = std::make_unique<Prepared>();
    prepared->config = std::make_unique<QxSetupConfiguration>(path, "Application");
    QxSetupConfiguration& config = *prepared->config;
    const auto open = static_cast<std::int32_t>(m_host.OpenSystems().size());
    // The number of open systems stands in whenever the storage gives no positive count.
    std::int32_t count = open;
    if (auto* file = dynamic_cast<QxFileSettingStorage*>(config.GetStorage()); file && !path.empty()) {
        const QxSetupCheckResult check = QxSetupCheck::CheckFile(*file);
        if (!check) {
            if (reason)
                *reason = check.reason;
            return nullptr;
        }
        if (check.systemCount && *check.systemCount > 0)
            count = *check.systemCount;
    } else if (QxPersistentSettingStorage* storage = config.GetStorage()) {
        // The registry's count is read as at most two characters.
        const std::string text = storage->Read("Application", "SystemCount");
        // "12" gives 12, while "100" has three characters, gives 0 and so leaves the count at the
        // number of open systems.
        const std::int32_t n = text.size() <= 2 ? static_cast<std::int32_t>(qx::parseLeadingInt64(text)) : 0;
        if (n > 0)
            count = n;
    }
    if (QxRestoreReportSink* sink = QxRestoreReport::Sink())
        sink->ShowProgress("Building configuration tree.\nThis may take a few moments.");
    // The keys are declared without values first; config.Read() follows once the tree is complete,
    // and CheckTree then judges the result.
    commonKeys(config.Root(), nullptr, nullptr);
    new QxShortSettingValue("SystemCount", &config.Root(), 0x7fff);
    // Only the sections that open card systems take (the others are never
    // restored): the file's count does not size the tree.
    std::vector<std::string> cardSystems;
    // A name is added once per system, so two open systems with the same card name appear twice.
    for (QxSystem* system : m_host.OpenSystems())
        if (system->GetCard())
            cardSystems.push_back(system->GetSystemName());
    if (QxPersistentSettingStorage* storage = config.GetStorage())
        for (const std::int32_t i :
             QxSetupCheck::RestorableSystems(*storage, config.Root().GetName(), count, std::move(cardSystems)))
            QxSystem::DeclareSettings(config.Root(), i, m_host.GetContext());
    // Sections that were not declared still count here. The Systems phase walks all the indexes
    // and passes over those FindComposite does not know.
    prepared->declared = count;
    config.Read();
    // The second check looks at the tree after the read; the earlier one looked at the file, and
    // the registry does not go through that one.
    const QxSetupCheckResult check = QxSetupCheck::CheckTree(config.Root());
    if (!check) {
        if (reason)
            *reason = check.reason;
        return nullptr;
    }
    return prepared;
}

// Null means that the system has been closed since its serial was noted; callers skip it.
QxSystem* QxConfiguration::FindSystem(std::uint64_t serial)
{
    for (QxSystem* system : m_host.OpenSystems())
        if (system->GetSerial() == serial)
            return system;
    return nullptr;
}

// Stores serials because a system may close between steps, which would leave a pointer dangling.
// m_running stays set from here until FinishJob.
void QxConfiguration::StartJob(std::unique_ptr<Prepared> prepared, bool clear, bool scheduled)
{
    m_job = std::make_unique<Job>();
    m_job->prepared = std::move(prepared);
    m_job->scheduled = scheduled;
    m_job->phase = clear ? Job::Phase::Clear : Job::Phase::Common;
    for (QxSystem* system : m_host.OpenSystems())
        m_job->systems.push_back(system->GetSerial());
    m_running = true;
}

// False ends the present chain of steps, even when FinishJob has just begun another scheduled job:
// that one queues its own steps through RunJob.
bool QxConfiguration::RunRestoreStep()
{
    if (!m_job)
        return false;
    // Checked before the step, so a request made during one step takes effect ahead of the next.
    if (m_endRequested) {
        FinishJob(kAbandoned);
        return false;
    }
    try {
        StepJob(*m_job);
    } catch (const QxRestoreCfgException& e) {
        // The user's stop choice arrives as an exception from anywhere inside the step and becomes
        // the result of the restore.
        FinishJob(e.GetChoice());
        return false;
    } catch (...) {
        // A programming error of the settings framework: the restore ends
        // where it is, and the command's guard reports it.
        FinishJob(kAbandoned);
        throw;
    }
    // Finish sets Over within the step just run, so the job ends in this same call rather than
    // needing one more.
    if (m_job && m_job->phase == Job::Phase::Over) {
        FinishJob(m_job->result);
        return false;
    }
    return m_job != nullptr;
}

// Does one portion of work and returns, leaving in `job` where the next call resumes. Moving to
// another phase often takes a call of its own.
void QxConfiguration::StepJob(Job& job)
{
    QxCompositeSettingValue& root = job.prepared->config->Root();
    switch (job.phase) {
        case Job::Phase::Clear:
            // One system per step.
            if (job.at < job.systems.size()) {
                // The position advances before the lookup, so a closed system uses up its step
                // instead of being tried again. With two systems, two calls clear and the third
                // moves on to Common.
                if (QxSystem* system = FindSystem(job.systems[job.at++]))
                    system->ClearChannelsForRestore();
                return;
            }
            job.phase = Job::Phase::Common;
            return;

        case Job::Phase::Common: {
            // The defaults come first, and the stored values are laid over them; a key without a
            // loaded value therefore ends at its default rather than at the previous preference.
            ResetPreferences();
            m_host.ResetRestoreLog();
            QxCommonSettings p = m_host.GetPreferences();
            QxWindowState& w = job.window;
            if (const QxCompositeSettingValue* c = root.FindComposite("Common")) {
                // A stored value replaces the field of its own type.
                const auto take = [&](const char* key, auto& field) {
                    // The field's type selects the type asked of the leaf, so it must match the
                    // declaration in commonKeys: a std::int16_t field goes with a
                    // QxShortSettingValue.
                    if (auto v = loaded<std::decay_t<decltype(field)>>(*c, key))
                        field = *v;
                };
                take("UserConfigPath", p.userConfigPath);
                take("DefaultLoadPath", p.defaultLoadPath);
                take("DefaultSavePath", p.defaultSavePath);
                take("EggPath", p.eggPath);
                take("AutoSavePath", p.autoSavePath);
                take("SmartTab", p.smartTab);
                take("ResoreFromDeep", p.restoreFromDeep);
                take("ShowToolTip", p.showToolTip);
                take("PlayBackDelay", p.playBackDelay);
                // The mask keeps the two lowest bits, so the result lies in 0 to 3: a stored 2
                // stays 2, a stored 6 becomes 2.
                if (auto v = loaded<std::int16_t>(*c, "DefaultTraceAlignment"))
                    p.defaultTraceAlignment = static_cast<std::int16_t>(*v & 3);
                take("DefaultDecimMethod", p.defaultDecimMethod);
                take("BufferSize", p.bufferSize);
                take("NoDialog", p.noDialog);
                take("AlwaysAbort", p.alwaysAbort);
                take("FullScreen", w.fullScreen);
                take("InfoView", w.infoView);
                take("SystemsCtrl", w.systemsCtrl);
                take("DisplaysCtrl", w.displaysCtrl);
                take("ChannelsCtrl", w.channelsCtrl);
                take("Toolbar", w.toolbar);
            }
            m_host.SetPreferences(p);
            // A missing count gives 0, and all systems with a card then get defaults. A stored 100
            // with 2 declared gives 2.
            job.count =
                std::min<std::int32_t>(loaded<std::int16_t>(root, "SystemCount").value_or(0), job.prepared->declared);
            job.phase = Job::Phase::Systems;
            return;
        }

        case Job::Phase::Systems:
            // One stored system per step: the first open system not yet
            // restored whose card has the stored name takes it.
            while (job.composite < job.count) {
                // The index moves on at once, so the next entry into this phase starts with the
                // following section. Sections without a card name or a matching open system are
                // passed over within the same step.
                QxCompositeSettingValue* c = root.FindComposite(systemSectionName(job.composite++));
                const auto name = c ? loaded<std::string>(*c, "CardName") : std::nullopt;
                if (!name)
                    continue;
                for (QxSystem* system : m_host.OpenSystems()) {
                    // With two open systems of the same name, the first section goes to the first
                    // and the second section to the other, because the serial in `restored` rules
                    // out the earlier one.
                    if (job.restored.count(system->GetSerial()) || !system->GetCard() ||
                        system->GetSystemName() != *name)
                        continue;
                    job.restored.insert(system->GetSerial());
                    job.current = system->GetSerial();
                    job.phase = Job::Phase::SystemSteps;
                    system->BeginRestore(*c);
                    return;
                }
            }
            // The list is taken anew, as systems may have opened or closed since the job began.
            job.phase = Job::Phase::Defaults;
            job.systems.clear();
            for (QxSystem* system : m_host.OpenSystems())
                job.systems.push_back(system->GetSerial());
            job.at = 0;
            return;

        case Job::Phase::SystemSteps: {
            QxSystem* system = FindSystem(job.current);
            // A system that has closed and one that has no steps left are treated alike: the next
            // stored section is due.
            if (!system || !system->RestoreStep())
                job.phase = Job::Phase::Systems;
            return;
        }

        case Job::Phase::Defaults:
            // The systems without settings get their defaults, one per step
            // (a stop choice there ends the restore as well).
            while (job.at < job.systems.size()) {
                const std::uint64_t serial = job.systems[job.at++];
                QxSystem* system = FindSystem(serial);
                if (!system || job.restored.count(serial) || !system->GetCard())
                    continue;
                qx::ui::messageBox(QString::fromStdString(
                    qx::format(qxres::loadString(IDS_NO_SETTINGS_FOR_SYSTEM), system->GetSystemName())));
                // The box let the user interface run: the system again.
                if (QxSystem* still = FindSystem(serial))
                    still->RestoreChannelDefaults();
                return;
            }
            job.phase = Job::Phase::Finish;
            return;

        case Job::Phase::Finish:
            // The window state waits until the systems are done. Capture then resumes on every
            // open system, including those that took no section.
            m_host.ApplyWindowState(job.window);
            for (QxSystem* system : m_host.OpenSystems())
                system->ResumeCapture();
            job.phase = Job::Phase::Over;
            return;

        case Job::Phase::Over:
            return;
    }
}

// Moving the job out first makes a second call do nothing and frees m_job for the new job that
// LoadSetupRounds may start below.
void QxConfiguration::FinishJob(std::int32_t result)
{
    std::unique_ptr<Job> job = std::move(m_job);
    if (!job)
        return;
    // A stopped restore leaves the systems as far as they were restored.
    for (QxSystem* system : m_host.OpenSystems())
        if (system->IsRestoring())
            system->EndRestore();
    // Must be cleared before LoadSetupRounds, since LoadSetupFile gives up while m_running is set.
    m_running = false;
    job->result = result;
    // While Load Setup runs, the request has to survive this point: the rounds still test it, and
    // EndLoadSetup clears it.
    if (!m_loadSetupRunning)
        m_endRequested = false;
    // Choice 3 starts a round that resets the preferences; choice 4 starts one that asks for
    // another file.
    if (job->scheduled) {
        // The steps ran from the event loop: Load Setup goes on from here.
        if (result == 0 || result == kAbandoned || m_endRequested)
            EndLoadSetup();
        else
            LoadSetupRounds(result == 3);
    }
    m_lastResult = result;
}

// Unscheduled, the loop runs until FinishJob has set m_lastResult. Scheduled, it queues the first
// step and returns while the job is still pending.
std::int32_t QxConfiguration::RunJob()
{
    if (m_job && m_job->scheduled) {
        ScheduleNextStep();
        return kStarted;
    }
    while (RunRestoreStep()) {}
    return m_lastResult;
}

void QxConfiguration::ScheduleNextStep()
{
    // Each callback queues at most one successor. `more` starts as false, so a step that fails
    // inside the guard queues nothing. The callback captures `this` and must not run after this
    // object is gone.
    m_host.ScheduleRestoreStep([this] {
        bool more = false;
        QxGuardSettingsCommand("Load setup", [&] { more = RunRestoreStep(); });
        if (more)
            ScheduleNextStep();
    });
}

void QxConfiguration::EndRestoreAtNextStep()
{
    QX_ASSERT_GUI_THREAD();
    // Ignored when idle: StartJob does not clear the flag, so a request left over would end the
    // next restore at its first step.
    if (m_job || m_loadSetupRunning)
        m_endRequested = true;
}

void QxConfiguration::AbandonRestore()
{
    QX_ASSERT_GUI_THREAD();
    if (m_job) {
        m_job->scheduled = false;  // no further round
        FinishJob(kAbandoned);
    }
    // With `scheduled` cleared above, FinishJob left Load Setup open, and it is closed here. When
    // nothing runs, both conditions fail and the call has no effect.
    if (m_loadSetupRunning)
        EndLoadSetup();
}

// A call during another restore returns 0, the same value as a completed one, and leaves `reason`
// untouched.
std::int32_t QxConfiguration::RestoreConfiguration(const std::string& path, std::string* reason)
{
    QX_ASSERT_GUI_THREAD();
    if (m_running)
        return 0;  // never a restore inside a restore
    // Set during Prepare as well, before a job exists. The handler below clears it, as otherwise
    // an exception would block every later restore.
    m_running = true;
    std::int32_t result = kRefused;
    std::string why;
    std::unique_ptr<Prepared> prepared;
    try {
        prepared = Prepare(path, &why);
    } catch (...) {
        m_running = false;
        throw;
    }
    m_running = false;
    if (prepared) {
        // No clearing and no scheduling: RunJob returns here after the last step, with the final
        // result.
        StartJob(std::move(prepared), false, false);
        result = RunJob();
    } else if (path.empty()) {
        qWarning("The last configuration was not restored: %s", why.c_str());
    }
    if (reason)
        *reason = why;
    return result;
}

std::int32_t QxConfiguration::LoadSetupFile(bool resetRequested)
{
    QX_ASSERT_GUI_THREAD();
    if (resetRequested) {
        ResetPreferences();
        return 0;
    }
    // Repeats after Retry alone, which brings the file dialog up again.
    for (;;) {
        const std::optional<std::string> path = m_host.AskSetupFile(false);
        // The 3 makes LoadSetupRounds call once more with `reset` set, so cancelling the dialog
        // ends in default preferences. Cancel in the invalid-format box returns 0 and resets
        // nothing.
        if (!path)
            return 3;
        // The file dialog let the user interface run: a restore may have
        // started meanwhile, and the program may be closing.
        if (m_running || m_endRequested)
            return 0;  // never a restore inside a restore
        // "C:/setups/a.cfg" is remembered as "C:/setups/", even if the file is refused below.
        // After a successful check, the Common phase replaces it with the default or the stored
        // path.
        QxCommonSettings p = m_host.GetPreferences();
        p.userConfigPath = std::filesystem::path(*path).parent_path().string() + "/";
        m_host.SetPreferences(p);

        // One read: the signature, the file and the tree are checked before
        // any system is stopped or cleared.
        std::string reason;
        m_running = true;
        std::unique_ptr<Prepared> prepared;
        try {
            prepared = Prepare(*path, &reason);
        } catch (...) {
            m_running = false;
            throw;
        }
        m_running = false;
        if (!prepared) {
            qx::ui::MessageBoxRequest box;
            box.text = QString::fromUtf8(qxres::loadString(IDS_SETUP_INVALID_FORMAT));
            box.detail = QString::fromStdString(reason);
            box.style = qx::MB_RETRYCANCEL | qx::MB_ICONERROR;
            const int answer = qx::ui::messageBox(box);
            if (m_running || m_endRequested)
                return 0;
            if (answer == qx::IDRETRY)
                continue;
            return 0;
        }
        // Reached after the checks have passed, so a refused file never interrupts a running
        // system.
        for (QxSystem* system : m_host.OpenSystems())
            system->StopForRestore();
        m_host.OpenRestoreProgress("Preparing to restore settings.");
        // Scheduling needs Load Setup to be running, because the end of a scheduled job continues
        // its rounds.
        const bool scheduled = m_loadSetupRunning && m_host.SchedulesRestoreSteps();
        StartJob(std::move(prepared), true, scheduled);
        return RunJob();
    }
}

void QxConfiguration::OnSaveSetup()
{
    QX_ASSERT_GUI_THREAD();
    const std::optional<std::string> path = m_host.AskSetupFile(true);
    if (!path)
        return;
    // Set before SaveConfiguration reads the preferences, so the saved setup already contains its
    // own folder.
    QxCommonSettings p = m_host.GetPreferences();
    p.userConfigPath = std::filesystem::path(*path).parent_path().string() + "/";
    m_host.SetPreferences(p);
    std::string error;
    if (!SaveConfiguration(*path, &error))
        qx::ui::messageBox(QString::fromStdString("The setup could not be saved to\n" + *path + "\n\n" + error), {},
                           qx::MB_OK | qx::MB_ICONERROR);
}

void QxConfiguration::OnLoadSetup()
{
    QX_ASSERT_GUI_THREAD();
    if (m_loadSetupRunning)
        return;  // one at a time
    m_loadSetupRunning = true;
    // Drops an older request, which would otherwise stop this run after the file dialog.
    m_endRequested = false;
    LoadSetupRounds(false);
}

// Repeats LoadSetupFile until it is done. A cancelled dialog gives 3, the next round resets the
// preferences and gives 0, and the loop ends; a 4 asks for a file again.
void QxConfiguration::LoadSetupRounds(bool reset)
{
    for (;;) {
        std::int32_t r = 0;
        if (!QxGuardSettingsCommand("Load setup", [&] { r = LoadSetupFile(reset); }))
            r = 0;
        // Leaves m_loadSetupRunning set, which keeps a second Load Setup out until FinishJob has
        // closed this one.
        if (r == kStarted)
            return;  // the restore's last step goes on
        if (r == 0 || r == kAbandoned || m_endRequested)
            break;
        reset = r == 3;
    }
    EndLoadSetup();
}

// The flags are cleared before the host is told, so LoadSetupEnded already finds the command over
// and could start a new one.
void QxConfiguration::EndLoadSetup()
{
    m_host.CloseRestoreProgress();
    const bool wasRunning = m_loadSetupRunning;
    m_loadSetupRunning = false;
    m_endRequested = false;
    if (wasRunning)
        m_host.LoadSetupEnded();
}
