/*
 * Moves each captured record of a running series from the worker that fills it to the file that
 * holds it, through a single slot going Free, Filling, Full and back to Free. BeginRecord claims
 * the slot and fixes the record's name, HandOverRecord passes it to the writer, and
 * WriteHandedOver stores it; card-memory records go through RecordWritten instead. CountRecord,
 * Stop and FailLocked each end a run by clearing the running flag and marking "done" as due, and
 * FinishIfDueLocked posts it once the slot is Free. A generation number, raised by each Start,
 * tells a record left over from an earlier run from one of the present run.
 */
#include "app/signals/autosave.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/core/settings.h"
#include "app/signals/autosavewriter.h"
#include "app/signals/seriesnames.h"

namespace {

// Ids count up from 1, so a state id of 0 is not handed out.
std::atomic<std::uint64_t> g_nextId{1};

using Guard = std::lock_guard<std::recursive_mutex>;

// The leaf of a key the composite holds (ChannelAutoSaveInfo::HoldsSetting),
// or null.
template <class T>
const QxTypedSettingValue<T>* HeldLeaf(const QxCompositeSettingValue& c, const char* key)
{
    // The cast gives null when the leaf has another value type, so a key of the wrong type is
    // treated like an absent one and its default stays.
    return ChannelAutoSaveInfo::HoldsSetting(&c, key) ? dynamic_cast<const QxTypedSettingValue<T>*>(c.Find(key))
                                                      : nullptr;
}

bool EndsWithSeparator(const std::string& path) { return !path.empty() && (path.back() == '/' || path.back() == '\\'); }

// EnsureFolderLocked needs this before it asks for the parent: the parent path of "a/b/" is "a/b",
// while that of "a/b" is "a". A lone "/" is kept, since stripping it would leave an empty path.
std::string WithoutTrailingSeparator(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

}  // namespace

// The slot event starts set to match Slot::Free; the two must change together, because BeginRecord
// sleeps on the event but decides by the slot.
ChannelAutoSaveInfo::ChannelAutoSaveInfo()
    : m_id(g_nextId.fetch_add(1)),
      m_completion(qx::Event::create(qx::Event::Reset::Auto, false)),
      m_slotFree(qx::Event::create(qx::Event::Reset::Manual, true))
{}

ChannelAutoSaveInfo::~ChannelAutoSaveInfo()
{
    // A series still counted by the writer (the channel went away while its
    // run was ending) gives its count back.
    if (m_attached)
        QxAutoSaveWriter::Instance().Detach();
}

// ---------------------------------------------------------------------------
// Settings

void ChannelAutoSaveInfo::LoadSettings(const QxCompositeSettingValue* composite, const std::string& defaultPath)
{
    Guard g(m_lock);
    // Defaults go in first, so a key that is absent, empty or of the wrong type needs no handling
    // below. The owner, the channel number and the state of a run are left alone.
    m_path = defaultPath;
    m_prefix = kDefaultPrefix;
    m_interSampleDelay = 0;
    m_records = kDefaultRecords;
    m_filesPerFolder = kDefaultFilesPerFolder;
    m_directoryPrefix = kDefaultDirectoryPrefix;
    m_longNames = false;
    m_channels.clear();
    if (!composite)
        return;
    using namespace QxAutoSaveKey;
    if (auto* v = HeldLeaf<std::string>(*composite, kPath))
        m_path = v->Value();
    if (auto* v = HeldLeaf<std::string>(*composite, kPrefix))
        m_prefix = v->Value();
    if (auto* v = HeldLeaf<std::int32_t>(*composite, kInterSampleDelay))
        m_interSampleDelay = std::clamp(v->Value(), 0, kMaxInterSampleDelay);
    // Clamped while still unsigned, so that a large value cannot turn negative in the cast:
    // 3000000000 becomes 2147483647, and 0 becomes 1.
    if (auto* v = HeldLeaf<std::uint32_t>(*composite, kRecords))
        m_records = static_cast<std::int32_t>(std::clamp<std::uint32_t>(v->Value(), 1u, kMaxLongNameRecords));
    if (auto* v = HeldLeaf<std::string>(*composite, kChannels))
        m_channels = v->Value();
    // The upper limit is the constructed value, 16000, not the default of 10000 set above; a
    // stored 12000 is therefore kept.
    if (auto* v = HeldLeaf<std::int32_t>(*composite, kFilesPerFolder))
        m_filesPerFolder = std::clamp(v->Value(), 1, kConstructedFilesPerFolder);
    if (auto* v = HeldLeaf<std::string>(*composite, kDirectoryPrefix))
        m_directoryPrefix = v->Value();
    if (auto* v = HeldLeaf<bool>(*composite, kLongNames))
        m_longNames = v->Value();
}

bool ChannelAutoSaveInfo::HoldsSetting(const QxCompositeSettingValue* composite, const char* key)
{
    const QxBaseSettingValue* leaf = composite ? composite->Find(key) : nullptr;
    // A leaf that was merely declared exists but has no value from a file or a caller, so finding
    // it is not enough.
    if (!leaf || !(leaf->IsLoaded() || leaf->IsSet()))
        return false;
    // The emptiness test applies to texts alone: a loaded number 0 still counts as held and is
    // then clamped by LoadSettings.
    auto* text = dynamic_cast<const QxStringSettingValue*>(leaf);
    return !text || !text->Value().empty();
}

void ChannelAutoSaveInfo::DeclareSettings(QxCompositeSettingValue& c)
{
    using namespace QxAutoSaveKey;
    // The zeros given to the numeric leaves are not the AutoSave defaults; those come from
    // LoadSettings, which takes a leaf's value once it is loaded or set.
    new QxStringSettingValue(kPath, &c);
    new QxStringSettingValue(kPrefix, &c);
    new QxIntSettingValue(kInterSampleDelay, &c, 0);
    new QxUIntSettingValue(kRecords, &c, 0);
    new QxStringSettingValue(kChannels, &c);
    new QxIntSettingValue(kFilesPerFolder, &c, 0);
    new QxStringSettingValue(kDirectoryPrefix, &c);
    new QxBoolSettingValue(kLongNames, &c, false);
}

void ChannelAutoSaveInfo::SaveSettings(QxCompositeSettingValue& c, const std::string& channels)
{
    using namespace QxAutoSaveKey;
    Guard g(m_lock);
    // Reuses a leaf that is already there and creates one when the key is missing, so the same
    // composite can be saved to repeatedly without doubling its keys.
    const auto set = [&c](const char* key, auto value, auto make) {
        QxBaseSettingValue* leaf = c.Find(key);
        if (!leaf)
            leaf = make();
        leaf->SetValue(value);
    };
    set(kPath, m_path, [&] { return new QxStringSettingValue(kPath, &c); });
    set(kPrefix, m_prefix, [&] { return new QxStringSettingValue(kPrefix, &c); });
    set(kInterSampleDelay, m_interSampleDelay, [&] { return new QxIntSettingValue(kInterSampleDelay, &c, 0); });
    set(kRecords, static_cast<std::uint32_t>(m_records), [&] { return new QxUIntSettingValue(kRecords, &c, 0); });
    set(kChannels, channels, [&] { return new QxStringSettingValue(kChannels, &c); });
    set(kFilesPerFolder, m_filesPerFolder, [&] { return new QxIntSettingValue(kFilesPerFolder, &c, 0); });
    set(kDirectoryPrefix, m_directoryPrefix, [&] { return new QxStringSettingValue(kDirectoryPrefix, &c); });
    set(kLongNames, m_longNames, [&] { return new QxBoolSettingValue(kLongNames, &c, false); });
}

void ChannelAutoSaveInfo::Assign(const ChannelAutoSaveInfo& other)
{
    // Assigning a state to itself must not reach the end of this method, where the record counter
    // is cleared.
    if (&other == this)
        return;
    // Takes both locks with deadlock avoidance, as two states could be assigned to each other from
    // different threads. The cast is needed because locking changes the mutex of a const source.
    std::scoped_lock both(m_lock, const_cast<ChannelAutoSaveInfo&>(other).m_lock);
    m_owner = other.m_owner;
    m_path = other.m_path;
    // Directory and file names are later joined to the path by plain concatenation, so "D:/data"
    // has to become "D:/data/" here.
    if (!m_path.empty() && !EndsWithSeparator(m_path))
        m_path += '/';
    m_prefix = other.m_prefix;
    m_interSampleDelay = other.m_interSampleDelay;
    m_records = other.m_records;
    m_running.store(other.m_running.load());
    m_counter = 0;
}

// The text getters return copies made under the lock, so the caller's string stays unchanged when
// another thread sets a new one.
std::string ChannelAutoSaveInfo::GetPathSetting()
{
    Guard g(m_lock);
    return m_path;
}
std::string ChannelAutoSaveInfo::GetPrefix()
{
    Guard g(m_lock);
    return m_prefix;
}
std::int32_t ChannelAutoSaveInfo::GetRecords()
{
    Guard g(m_lock);
    return m_records;
}
std::string ChannelAutoSaveInfo::GetChannels()
{
    Guard g(m_lock);
    return m_channels;
}
std::int32_t ChannelAutoSaveInfo::GetFilesPerFolder()
{
    Guard g(m_lock);
    return m_filesPerFolder;
}
std::string ChannelAutoSaveInfo::GetDirectoryPrefix()
{
    Guard g(m_lock);
    return m_directoryPrefix;
}
bool ChannelAutoSaveInfo::GetLongNames()
{
    Guard g(m_lock);
    return m_longNames;
}
std::int32_t ChannelAutoSaveInfo::GetRecordCounter()
{
    Guard g(m_lock);
    return m_counter;
}
void ChannelAutoSaveInfo::SetPath(const std::string& path)
{
    Guard g(m_lock);
    m_path = path;
}
void ChannelAutoSaveInfo::SetPrefix(const std::string& prefix)
{
    Guard g(m_lock);
    m_prefix = prefix;
}
void ChannelAutoSaveInfo::SetInterSampleDelay(std::int32_t ms)
{
    Guard g(m_lock);
    m_interSampleDelay = std::clamp(ms, 0, kMaxInterSampleDelay);
}
// Stored as given; a value below 1 is refused later by Start.
void ChannelAutoSaveInfo::SetRecords(std::int32_t records)
{
    Guard g(m_lock);
    m_records = records;
}
void ChannelAutoSaveInfo::SetChannels(const std::string& channels)
{
    Guard g(m_lock);
    m_channels = channels;
}
// Stored as given; Start raises anything below 1 to 1 for the run.
void ChannelAutoSaveInfo::SetFilesPerFolder(std::int32_t files)
{
    Guard g(m_lock);
    m_filesPerFolder = files;
}
void ChannelAutoSaveInfo::SetDirectoryPrefix(const std::string& prefix)
{
    Guard g(m_lock);
    m_directoryPrefix = prefix;
}
void ChannelAutoSaveInfo::SetSavesFromCardMemory(bool on)
{
    Guard g(m_lock);
    m_fromCardMemory = on;
}
void ChannelAutoSaveInfo::SetChannelNumber(std::int32_t number)
{
    Guard g(m_lock);
    m_channelNumber = number;
}
std::int32_t ChannelAutoSaveInfo::GetChannelNumber()
{
    Guard g(m_lock);
    return m_channelNumber;
}
// A notice the previous owner never read would keep the new one from being told, so the pending
// mark is dropped with the change.
void ChannelAutoSaveInfo::SetOwner(IQxAutoSaveOwner* owner)
{
    Guard g(m_lock);
    m_owner = owner;
    m_noticePending = false;
}
IQxAutoSaveOwner* ChannelAutoSaveInfo::GetOwner()
{
    Guard g(m_lock);
    return m_owner;
}
// The comparison keeps a page that goes away late from removing an owner that has since taken its
// place.
void ChannelAutoSaveInfo::DetachOwner(IQxAutoSaveOwner* owner)
{
    Guard g(m_lock);
    if (m_owner == owner)
        m_owner = nullptr;
}

void ChannelAutoSaveInfo::SetLongNameMode(bool longNames, bool append)
{
    Guard g(m_lock);
    m_longNames = longNames;
    // Each call with append adds one more level, so it belongs once after the path has been set
    // afresh, as Start does. The path must already end in a separator or be empty.
    if (append)
        m_path += GetDirectoryName() + "/";
}

std::string ChannelAutoSaveInfo::GetDirectoryName()
{
    Guard g(m_lock);
    return QxAutoSaveDirectoryName(m_directoryPrefix, m_channelNumber);
}

std::string ChannelAutoSaveInfo::FileNameLocked(std::int64_t counter)
{
    QxAutoSaveNaming naming;
    naming.prefix = m_prefix;
    naming.channel = m_channelNumber;
    naming.longNames = m_longNames;
    naming.records = m_records;
    naming.filesPerFolder = m_filesPerFolder;
    return QxAutoSaveFileName(naming, counter);
}

// ---------------------------------------------------------------------------
// A run

bool ChannelAutoSaveInfo::Start(const ChannelAutoSaveInfo& settings)
{
    Guard g(m_lock);
    {
        // Everything is checked before this state is touched, so a refused start leaves a run in
        // progress and its report as they were.
        std::lock_guard other(const_cast<ChannelAutoSaveInfo&>(settings).m_lock);
        if (!QxIsSingleNameComponent(settings.m_prefix) || !QxIsSingleNameComponent(settings.m_directoryPrefix) ||
            settings.m_records < 1)
            return false;
    }
    Assign(settings);
    {
        std::lock_guard other(const_cast<ChannelAutoSaveInfo&>(settings).m_lock);
        m_fromCardMemory = settings.m_fromCardMemory;
        m_directoryPrefix = settings.m_directoryPrefix;
        m_filesPerFolder = std::max(settings.m_filesPerFolder, 1);
        m_longNames = settings.m_longNames;
    }
    // Must follow the copying of the directory prefix and of the path, since the directory name is
    // built from the former and appended to the latter.
    SetLongNameMode(m_longNames, true);
    m_running.store(true);
    // A record of the previous run may still occupy the slot. It carries the old number, by which
    // HandOverRecord discards it instead of queueing it for the new series.
    ++m_generation;
    m_counter = 0;
    m_finishPending = false;  // a previous run's "done" is superseded by this one
    m_doneUnread = false;
    m_filesWritten = 0;
    m_failedFile.clear();
    m_failure.clear();
    // Forgetting the folder lets the first file of this run create every missing level again;
    // later files may not.
    m_lastFolder.clear();
    m_madeFolder = false;
    m_slotWaitNs.store(0, std::memory_order_relaxed);
    // The end of an earlier run may have left this event set, which would cut short the first
    // pause of the new one.
    m_completion->reset();
    // A restart before the previous "done" still holds its count with the writer; attaching again
    // would count one series twice.
    if (!m_attached) {
        m_attached = true;
        QxAutoSaveWriter::Instance().Attach();
    }
    return true;
}

void ChannelAutoSaveInfo::Stop()
{
    Guard g(m_lock);
    // A run that has ended but waits for its slot still passes, so waiters are woken again; a
    // state that is idle returns here.
    if (!m_running.load() && !m_finishPending)
        return;
    if (m_running.exchange(false)) {
        m_finishPending = true;
        m_counter = 0;
    }
    // Wakes a worker waiting in BeginRecord or in its pause. When the slot is already empty, the
    // next call posts "done" before Stop returns; otherwise whichever method frees the slot posts
    // it.
    m_completion->set();
    FinishIfDueLocked();
}

QxAutoSaveReport ChannelAutoSaveInfo::TakeReport()
{
    Guard g(m_lock);
    QxAutoSaveReport r;
    r.status = m_lastStatus;
    r.counter = m_reportCounter;
    r.done = m_doneUnread;
    r.failedFile = m_failedFile;
    r.failure = m_failure;
    r.filesWritten = m_filesWritten;
    // Clearing the pending mark is what allows the next notice, so an owner that does not call
    // this hears nothing more. The failure and the file count stay readable until the next Start.
    m_doneUnread = false;
    m_noticePending = false;
    return r;
}

bool ChannelAutoSaveInfo::IsBusy()
{
    Guard g(m_lock);
    return m_running.load() || m_finishPending;
}

void ChannelAutoSaveInfo::PostStatusLocked(std::int32_t status)
{
    // The progress statuses belong to a run: none once it ended.
    if (status != kAutoSaveDone && !m_running.load())
        return;
    m_lastStatus = status;
    m_reportCounter = m_counter;
    // Kept apart from the latest status, because a restart may post a progress status over it
    // before the owner reads the report.
    if (status == kAutoSaveDone)
        m_doneUnread = true;
    if (m_owner && !m_noticePending) {
        m_noticePending = true;
        m_owner->AutoSaveStatusPosted(m_id);
    }
}

void ChannelAutoSaveInfo::FailLocked(const std::string& file, const std::string& reason)
{
    // The first failure of a run is the one reported. A non-empty text must be stored, since an
    // empty one means that nothing has failed yet.
    if (m_failure.empty()) {
        m_failedFile = file;
        m_failure = reason.empty() ? std::string("the file could not be written") : reason;
    }
    // "Done" is only marked as due here; callers follow with FinishIfDueLocked after freeing the
    // slot.
    if (m_running.exchange(false)) {
        m_finishPending = true;
        m_counter = 0;
    }
    m_completion->set();
}

void ChannelAutoSaveInfo::FreeSlotLocked()
{
    m_slot = Slot::Free;
    m_slotFree->set();
}

void ChannelAutoSaveInfo::FinishIfDueLocked()
{
    if (!m_finishPending || m_slot != Slot::Free)
        return;
    // Cleared before posting, so repeated calls from several places yield one "done" for each
    // ended run.
    m_finishPending = false;
    PostStatusLocked(kAutoSaveDone);
    if (m_attached) {
        m_attached = false;
        QxAutoSaveWriter::Instance().Detach();
    }
}

bool ChannelAutoSaveInfo::EnsureFolderLocked(const std::string& folder, std::string& reason)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir(WithoutTrailingSeparator(folder));
    // Same folder as the last record: it is checked but not recreated, so a folder removed during
    // the run ends the series.
    if (m_madeFolder && folder == m_lastFolder) {
        if (fs::is_directory(dir, ec))
            return true;
        reason = "the folder no longer exists";
        return false;
    }
    if (!m_madeFolder) {
        // The series' first file: every missing level.
        fs::create_directories(dir, ec);
    } else {
        // A later sub-folder: the series folder must still be the one made
        // for the first file; it is never made again.
        if (!fs::is_directory(dir.parent_path(), ec)) {
            reason = "the folder no longer exists";
            return false;
        }
        fs::create_directory(dir, ec);
    }
    // Creating a folder that exists is no error, so the result is also tested to be a directory.
    // The folder is remembered below only on success.
    if (ec || !fs::is_directory(dir)) {
        reason = ec ? ec.message() : std::string("the folder cannot be made");
        return false;
    }
    m_lastFolder = folder;
    m_madeFolder = true;
    return true;
}

// ---------------------------------------------------------------------------
// IQxAutoSaveState

bool ChannelAutoSaveInfo::IsRunning() { return m_running.load(); }

bool ChannelAutoSaveInfo::SavesFromCardMemory()
{
    Guard g(m_lock);
    return m_fromCardMemory;
}

std::string ChannelAutoSaveInfo::GetPath()
{
    Guard g(m_lock);
    return m_path;
}

std::string ChannelAutoSaveInfo::GetFolderPath()
{
    Guard g(m_lock);
    QxAutoSaveNaming naming;
    naming.longNames = m_longNames;
    naming.filesPerFolder = m_filesPerFolder;
    return QxAutoSaveFolderName(naming, m_counter);
}

std::string ChannelAutoSaveInfo::GetFileName()
{
    Guard g(m_lock);
    return FileNameLocked(m_counter);
}

void ChannelAutoSaveInfo::PostStatus(std::int32_t status)
{
    Guard g(m_lock);
    PostStatusLocked(status);
}

// Returns the records counted so far, or 0 once the run is complete: with Records at 4, successive
// calls return 1, 2, 3 and 0. The last record may still be in the slot then, in which case "done"
// waits for it.
std::int32_t ChannelAutoSaveInfo::CountRecord()
{
    Guard g(m_lock);
    if (!m_running.load())
        return m_counter;
    ++m_counter;
    if (m_counter >= m_records) {
        m_running.store(false);
        m_completion->set();
        m_counter = 0;
        m_finishPending = true;
        FinishIfDueLocked();
    }
    return m_counter;
}

std::int32_t ChannelAutoSaveInfo::GetInterSampleDelay()
{
    Guard g(m_lock);
    return m_interSampleDelay;
}

bool ChannelAutoSaveInfo::BeginRecord(const std::shared_ptr<qx::Event>& stop)
{
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
        {
            // The lock is held for the check alone and released before waiting, as the writer
            // needs it to free the slot.
            Guard g(m_lock);
            if (!m_running.load())
                return false;
            if (m_slot == Slot::Free) {
                m_slotWaitNs.fetch_add(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin)
                        .count(),
                    std::memory_order_relaxed);
                m_slot = Slot::Filling;
                m_slotFree->reset();
                // Generation, folder and name are fixed now, so a later count, setting or restart
                // cannot rename a record that is already being filled.
                m_slotGeneration = m_generation;
                m_slotFolder = m_path + GetFolderPath();
                m_slotName = FileNameLocked(m_counter);
                m_slotBytes = 0;
                return true;
            }
        }
        // The previous record is still on its way to disk.
        if (stop && stop->isSet())
            return false;
        // The events merely shorten the wait; after each slice the loop looks at the running flag
        // and the slot again, so a missed signal costs one slice at most.
        if (stop)
            qx::waitAny({stop, m_completion, m_slotFree}, qx::kWaitSlice);
        else
            qx::waitAny({m_completion, m_slotFree}, qx::kWaitSlice);
    }
}

void* ChannelAutoSaveInfo::RecordMemory(std::uint64_t bytes)
{
    // The slot is the worker's while it fills it: no lock (this runs under
    // the signal-buffer object's lock and must not wait).
    if (bytes == 0)
        return nullptr;
    // The block grows but does not shrink, and is reused between records. The old one is released
    // first, so both are never held together; its contents and earlier pointers are lost.
    if (m_slotBlock.size() < bytes) {
        m_slotBlock.release();
        m_slotBlock = qx::PageBlock::allocate(std::size_t(bytes));
        if (m_slotBlock.empty())
            return nullptr;
    }
    return m_slotBlock.data();
}

bool ChannelAutoSaveInfo::HandOverRecord(std::uint64_t bytes)
{
    {
        Guard g(m_lock);
        if (m_slot != Slot::Filling)
            return false;
        if (!m_running.load() || m_slotGeneration != m_generation) {
            // The run ended while the image was taken: nothing to count.
            FreeSlotLocked();
            FinishIfDueLocked();
            return false;
        }
        m_slot = Slot::Full;
        m_slotBytes = bytes;
        // Queued under the lock with the slot already Full, which WriteHandedOver requires. The
        // state must be owned by a shared pointer, as made by Create, or shared_from_this throws.
        QxAutoSaveWriter::Instance().Enqueue(shared_from_this());
    }
    // Waits outside the lock, because WriteHandedOver must take it to free the slot.
    if (QxAutoSaveWriter::IsSynchronous())
        m_slotFree->wait();
    return true;
}

void ChannelAutoSaveInfo::AbandonRecord(const std::string& failure)
{
    Guard g(m_lock);
    if (m_slot != Slot::Filling)
        return;
    const std::string file = m_slotFolder + m_slotName;
    FreeSlotLocked();
    // An empty text drops the record and lets the run go on; a failure belonging to an earlier run
    // does not end the present one.
    if (!failure.empty() && m_slotGeneration == m_generation)
        FailLocked(file, failure);
    FinishIfDueLocked();
}

std::string ChannelAutoSaveInfo::GetRecordPath()
{
    Guard g(m_lock);
    return m_slotFolder + m_slotName;
}

bool ChannelAutoSaveInfo::PrepareRecordFolder(std::string& reason)
{
    Guard g(m_lock);
    return EnsureFolderLocked(m_slotFolder, reason);
}

bool ChannelAutoSaveInfo::RecordWritten(bool ok, const std::string& reason)
{
    Guard g(m_lock);
    if (m_slot != Slot::Filling)
        return false;
    const std::string file = m_slotFolder + m_slotName;
    const bool current = m_slotGeneration == m_generation;
    FreeSlotLocked();
    if (ok)
        ++m_filesWritten;
    else if (current)
        FailLocked(file, reason);
    FinishIfDueLocked();
    // True tells the worker to count the record, so it is false when the run was stopped while the
    // file was being written.
    return ok && current && m_running.load();
}

void ChannelAutoSaveInfo::WriteHandedOver()
{
    std::string folder, name;
    std::uint64_t bytes = 0;
    bool current = false;
    std::string reason;
    bool ok = false;
    {
        Guard g(m_lock);
        if (m_slot != Slot::Full)
            return;
        folder = m_slotFolder;
        name = m_slotName;
        bytes = m_slotBytes;
        current = m_slotGeneration == m_generation;
        ok = EnsureFolderLocked(folder, reason);
    }
    // The slot is the writer's while it is full: the data are read without
    // the lock, so the page is never held up by the disk.
    if (ok) {
        // The shared pointer keeps the sink alive for the whole write, even if another one is
        // installed meanwhile.
        const std::shared_ptr<IQxAutoSaveFileSink> sink = QxAutoSaveWriter::FileSink();
        ok = sink->WriteFile(std::filesystem::path(folder + name), m_slotBlock.data(), bytes, reason);
    }
    Guard g(m_lock);
    // The slot is freed before the outcome is handled, so that a failure which ends the run can
    // have its "done" posted by the final call here.
    FreeSlotLocked();
    if (ok) {
        if (current)
            ++m_filesWritten;
    } else if (current) {
        FailLocked(folder + name, reason);
    }
    FinishIfDueLocked();
}
