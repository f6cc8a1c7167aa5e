#pragma once
// AutoSave: every capture of a channel, during a continuous run, written as
// the next file of a numbered series of signal files.
//
// ChannelAutoSaveInfo is the per-channel AutoSave state: its settings (the
// ".asf" control file's keys and the naming of the series), the running
// flag, the record counter, the statuses it reports to the AutoSave page,
// and the series' slot: one record's signal-file image on its way to disk.
// A channel owns one (held by shared pointer, since the writer may still
// hold the series while the channel goes); the AutoSave page fills scratch
// states (without channel) from its controls and starts AutoSave on each
// checked channel with one.
//
// One record, as the buffer's worker runs its AutoSave step after a
// publication (directbuffer.cpp), with the channel mutex held:
//   status 3 -> BeginRecord: waits until the slot is free (the previous
//   record is on disk), in slices ended by the buffer's stop and by the end
//   of AutoSave -> the record's image into the slot under the buffer's
//   shared lock (RecordMemory grows the slot) -> HandOverRecord: the
//   writer thread (autosavewriter.h) takes it -> CountRecord -> status 1
//   and the inter-sample pause, cut short by the end of AutoSave.
// A save straight from card memory is written on the worker itself
// (PrepareRecordFolder, then RecordWritten), as the data exist only there.
// So the capture and the disk work side by side; when the disk is slower
// the next capture waits for the slot and none is lost; every record is
// numbered in order without gaps.
//
// The end of a run: Records reached (CountRecord), Stop, or a failure. The
// series then takes no further capture; status 4 ("done") is posted once
// the slot is empty, so that "done" means every counted record is on disk.
// A failure (a file that cannot be created, written, flushed or named, a
// name that exists, a slot that cannot be had, a folder gone since the
// series began) is kept with the file's name and the system's reason; the
// page reads it with status 4. Earlier files stay as they are; no partial
// file ever carries a series name.
//
// Status delivery: the state keeps the latest status, its counter and the
// failure; PostStatus tells the owner (the page) only while no earlier
// notice of this state is still unread, so thousands of records per second
// never flood the GUI thread, and "done" is never lost. The owner's notice
// carries the state's id, never a pointer.
//
// Lock: one recursive critical section guards everything here; the owner
// is called under it (it must only post). Lock order: channel mutex ->
// buffer's shared lock -> this lock -> the writer's queue lock. The
// playback channels use this lock to serialise their file switches.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/signals/bufferchannel.h"
#include "platform/memory/pages.h"
#include "platform/sync/sync.h"

class QxCompositeSettingValue;

// Receives a state's notices. Called under the state's lock: it must post
// and return, never wait or call back into other states.
class IQxAutoSaveOwner {
public:
    virtual void AutoSaveStatusPosted(std::uint64_t stateId) = 0;

protected:
    ~IQxAutoSaveOwner() = default;
};

// What the page reads when it handles a notice.
struct QxAutoSaveReport {
    std::int32_t status = 0;        // the latest status (QxAutoSaveStatus), 0 before any
    std::int32_t counter = 0;       // the record counter with that status
    bool done = false;              // status 4 was posted since the last report
    std::string failedFile;         // the file that ended the run, "" when none failed
    std::string failure;            // the system's reason
    std::int64_t filesWritten = 0;  // files of the current run on disk
};

// The key names of the control file and of the system's AutoSave composite.
namespace QxAutoSaveKey {
inline constexpr const char* kRoot = "AutoSave";
inline constexpr const char* kPath = "Path";
inline constexpr const char* kPrefix = "Prefix";
inline constexpr const char* kInterSampleDelay = "InterSampleDelay";
inline constexpr const char* kRecords = "Records";
inline constexpr const char* kChannels = "Channels";
// The long-name series' settings.
inline constexpr const char* kFilesPerFolder = "FilesPerFolder";
inline constexpr const char* kDirectoryPrefix = "DirectoryPrefix";
inline constexpr const char* kLongNames = "LongNames";
}  // namespace QxAutoSaveKey

class ChannelAutoSaveInfo final : public IQxAutoSaveState, public std::enable_shared_from_this<ChannelAutoSaveInfo> {
public:
    // Values after construction and after LoadSettings.
    static constexpr std::int32_t kConstructedFilesPerFolder = 16000;
    static constexpr std::int32_t kDefaultFilesPerFolder = 10000;
    static constexpr std::int32_t kDefaultRecords = 4;
    static constexpr const char* kDefaultPrefix = "AS";
    static constexpr const char* kDefaultDirectoryPrefix = "DATE_TIME";
    // Records of a long-name series at most; an 8.3 series has at most the
    // application's AutoSave limit.
    static constexpr std::int32_t kMaxLongNameRecords = 2147483647;
    // The inter-sample delay at most: the page's picker ends at 23:59:59.
    static constexpr std::int32_t kMaxInterSampleDelay = 86399000;

    // A state without channel (the series' names leave the channel part
    // out until SetChannelNumber gives one).
    ChannelAutoSaveInfo();
    ~ChannelAutoSaveInfo();
    ChannelAutoSaveInfo(const ChannelAutoSaveInfo&) = delete;
    ChannelAutoSaveInfo& operator=(const ChannelAutoSaveInfo&) = delete;
    static std::shared_ptr<ChannelAutoSaveInfo> Create() { return std::make_shared<ChannelAutoSaveInfo>(); }

    // The state's id, unique in the process (notices carry it).
    std::uint64_t GetId() const { return m_id; }

    // --- Settings --------------------------------------------------------------
    // Resets Path (to `defaultPath`, the application's AutoSave folder),
    // Prefix, InterSampleDelay, Records, files per folder, directory prefix
    // and long names to their defaults, then reads each key the composite
    // holds (none: the defaults); a missing "Channels" empties Channels.
    // Numbers are brought into their ranges (Records 1 .. 2^31 - 1, the
    // delay 0 .. 23:59:59, files per folder 1 .. 16000); texts are kept as
    // written.
    void LoadSettings(const QxCompositeSettingValue* composite, const std::string& defaultPath = {});
    // Whether the composite holds the key: read from a file, or written
    // (SaveSettings) in memory, as the system keeps the settings last
    // applied. An empty text holds nothing, as in a file.
    static bool HoldsSetting(const QxCompositeSettingValue* composite, const char* key);
    // Declares the keys of the control file in `composite` (before a read),
    // or writes them (Path, Prefix, delay, Records, `channels`, files per
    // folder, directory prefix and long names; an empty directory prefix
    // names none).
    static void DeclareSettings(QxCompositeSettingValue& composite);
    void SaveSettings(QxCompositeSettingValue& composite, const std::string& channels);
    // Copies owner, Path (with a trailing separator when not empty),
    // Prefix, InterSampleDelay, Records and the running flag; counter := 0.
    void Assign(const ChannelAutoSaveInfo& other);
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    std::recursive_mutex& Mutex() { return m_lock; }

    std::string GetPathSetting();
    std::string GetPrefix();
    std::int32_t GetRecords();
    std::string GetChannels();
    std::int32_t GetFilesPerFolder();
    std::string GetDirectoryPrefix();
    bool GetLongNames();
    std::int32_t GetRecordCounter();
    void SetPath(const std::string& path);
    void SetPrefix(const std::string& prefix);
    void SetInterSampleDelay(std::int32_t ms);
    void SetRecords(std::int32_t records);
    void SetChannels(const std::string& channels);
    void SetFilesPerFolder(std::int32_t files);
    void SetDirectoryPrefix(const std::string& prefix);
    void SetSavesFromCardMemory(bool on);
    // The channel number in the series' names; -1: none.
    void SetChannelNumber(std::int32_t number);
    std::int32_t GetChannelNumber();
    void SetOwner(IQxAutoSaveOwner* owner);
    IQxAutoSaveOwner* GetOwner();
    // Detaches `owner` when it is the state's owner (a page that goes).
    void DetachOwner(IQxAutoSaveOwner* owner);

    // Long names or 8.3 names; with `append`, Path := Path + the directory
    // name + separator (in both modes).
    void SetLongNameMode(bool longNames, bool append);
    // <directory prefix>_CH<nn>, or the prefix alone without channel.
    std::string GetDirectoryName();

    // --- A run -------------------------------------------------------------------
    // Takes the settings of `settings` (Assign, the save-from-card-memory
    // flag, directory prefix, files per folder, long names with the
    // directory name appended to Path) and starts: counter 0, a new series.
    // False, starting nothing, when Prefix or the directory prefix is not a
    // single name component or Records is below 1.
    bool Start(const ChannelAutoSaveInfo& settings);
    // Ends the run: no further capture, counter 0; "done" follows once the
    // slot is empty. Nothing happens for a state that does not run.
    void Stop();
    // Reads and clears the notice (see QxAutoSaveReport).
    QxAutoSaveReport TakeReport();
    // True while a run has not reported "done" (running, or its last record
    // still on its way to disk).
    bool IsBusy();
    // Nanoseconds the worker's steps of the current run waited for the slot
    // (the disk behind the captures).
    std::int64_t GetSlotWaitNs() const { return m_slotWaitNs.load(std::memory_order_relaxed); }

    // --- IQxAutoSaveState (the buffer's worker) -------------------------------------
    bool IsRunning() override;
    bool SavesFromCardMemory() override;
    std::string GetPath() override;
    std::string GetFolderPath() override;
    std::string GetFileName() override;
    void PostStatus(std::int32_t status) override;
    std::int32_t CountRecord() override;
    std::int32_t GetInterSampleDelay() override;
    std::shared_ptr<qx::Event> GetCompletionEvent() override { return m_completion; }
    bool BeginRecord(const std::shared_ptr<qx::Event>& stop) override;
    void* RecordMemory(std::uint64_t bytes) override;
    bool HandOverRecord(std::uint64_t bytes) override;
    void AbandonRecord(const std::string& failure) override;
    std::string GetRecordPath() override;
    bool PrepareRecordFolder(std::string& reason) override;
    bool RecordWritten(bool ok, const std::string& reason) override;

    // --- The writer thread ---------------------------------------------------------
    // Writes the handed-over record through the writer's file sink, frees
    // the slot, and reports the failure or "done" as due.
    void WriteHandedOver();

private:
    enum class Slot : std::uint8_t { Free, Filling, Full };

    void PostStatusLocked(std::int32_t status);
    void FailLocked(const std::string& file, const std::string& reason);
    // "done" when the run has ended and the slot is empty.
    void FinishIfDueLocked();
    void FreeSlotLocked();
    bool EnsureFolderLocked(const std::string& folder, std::string& reason);
    std::string FileNameLocked(std::int64_t counter);

    const std::uint64_t m_id;
    std::recursive_mutex m_lock;

    // Settings.
    IQxAutoSaveOwner* m_owner = nullptr;
    std::string m_path;
    std::string m_prefix;
    std::int32_t m_interSampleDelay = 0;
    std::int32_t m_records = 0;
    std::string m_channels;
    std::int32_t m_filesPerFolder = kConstructedFilesPerFolder;
    std::string m_directoryPrefix = kDefaultDirectoryPrefix;
    bool m_longNames = false;
    bool m_fromCardMemory = false;
    std::int32_t m_channelNumber = -1;

    // The run.
    std::atomic<bool> m_running{false};
    std::int32_t m_counter = 0;
    std::uint64_t m_generation = 0;
    bool m_finishPending = false;  // "done" is due once the slot is empty
    bool m_attached = false;       // counted by the writer as a running series
    std::int64_t m_filesWritten = 0;
    std::string m_failedFile;
    std::string m_failure;
    std::string m_lastFolder;  // made (or checked) for the last record
    bool m_madeFolder = false;
    const std::shared_ptr<qx::Event> m_completion;  // auto reset

    // The slot.
    std::atomic<std::int64_t> m_slotWaitNs{0};
    Slot m_slot = Slot::Free;
    std::uint64_t m_slotGeneration = 0;
    std::string m_slotFolder;
    std::string m_slotName;
    std::uint64_t m_slotBytes = 0;
    qx::PageBlock m_slotBlock;
    const std::shared_ptr<qx::Event> m_slotFree;  // manual reset, set while free

    // Notices.
    std::int32_t m_lastStatus = 0;
    std::int32_t m_reportCounter = 0;
    bool m_doneUnread = false;
    bool m_noticePending = false;
};
