/*
 * Plays a series of signal files as one channel, with one file at a time in the channel's buffer
 * and records numbered on across files. The record number divided by the records per file gives
 * the file, the remainder the record inside it; the derived channels turn the file index into a
 * path, from a mask in one folder or an index of numbered sub-folders. When another file is
 * needed, stepping and reading both go through SwitchToFile under the switch lock. Saved settings
 * tell where the series lies, and restoring scans the disk again.
 */
#include "app/model/multifile.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/core/helpers.h"
#include "app/core/settings.h"
#include "app/model/settingleaves.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "app/signals/cardbuffer.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

namespace {

constexpr std::int32_t kResultOk = 0;
constexpr std::int32_t kResultFail = static_cast<std::int32_t>(0x80004005u);  // E_FAIL
constexpr std::int32_t kAll = 0x7fffffff;
// How long a record step tries the buffer's exclusive lock before it
// answers "busy" (a paint or a reader holds the buffer).
constexpr std::chrono::milliseconds kSwitchTry{5};

using qxsettingleaf::loaded;
using qxsettingleaf::put;

using SwitchGuard = std::lock_guard<std::recursive_mutex>;

std::string CompositeName(std::int32_t index) { return qx::format(qxres::loadString(IDS_CHANNEL_SECTION), index); }

std::string Parent(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string FileNamePart(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutSeparator(std::string folder)
{
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

// Shows the wait cursor while a search through folders runs.
class WaitCursor {
public:
    // The sink is looked up once and kept, so the destructor switches the cursor off where it was
    // switched on.
    explicit WaitCursor(const IQxSystemSeam* system) : m_ui(QxSystemUiOf(system))
    {
        if (m_ui)
            m_ui->ShowWaitCursor(true);
    }
    ~WaitCursor()
    {
        if (m_ui)
            m_ui->ShowWaitCursor(false);
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    IQxSystemUiSink* m_ui;
};

}  // namespace

// ---------------------------------------------------------------------------
// The common part

QxChannelMultiFileAb::QxChannelMultiFileAb(IQxSystemSeam* system)
{
    m_system = system;
    m_recordsPerFile = m_records;  // a probe: one record per file
}

QxChannelMultiFileAb::QxChannelMultiFileAb(IQxSystemSeam* system, const std::string& file)
    : QxChannel(system, file, 0, kAll, kAll, kAll)
{
    // Every file of the series is taken to hold as many records as this one
    // (the shape its buffer shows in a bracket, or showed in the last one
    // while it is busy).
    const QxChannelShape shape = GetShape(kLockBufferWait);
    // A first file that gave no data means zero records per file, so GetAvailableRecordCount
    // answers 0 and the CreateFromSettings functions reject the channel.
    m_recordsPerFile = HasData() ? std::max(shape.records, 0) : 0;
    // This is the length of one record, whatever the name says; the accessors divide by it when
    // the record is -1.
    m_samplesPerFile = shape.samplesPerRecord;
    m_folder = WithSeparator(Parent(m_filePath));
}

// Folder strings end in '/' so that a file name can be appended directly. An empty folder stays
// empty, since a lone '/' would turn a relative name into one at the root.
std::string QxChannelMultiFileAb::WithSeparator(std::string folder)
{
    if (!folder.empty() && folder.back() == '\\')
        folder.back() = '/';
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::string QxChannelMultiFileAb::GetFolder() const
{
    SwitchGuard g(m_autoSave->Mutex());
    return m_folder;
}

std::int32_t QxChannelMultiFileAb::GetAvailableRecordCount()
{
    // Multiplied in 64 bits, so that a long series is clamped and does not wrap: 3 files of 100
    // records give 300.
    const std::int64_t records = m_fileCount.load() * std::int64_t(std::max(m_recordsPerFile, 0));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(records, 0, kMaxRecords));
}

// Loads into the buffer the channel already owns. Path and folder change only after a successful
// load, so after a failure they still name the previous file, which SwitchToFile can then bring
// back.
bool QxChannelMultiFileAb::LoadRecordFile(const std::string& path)
{
    SwitchGuard g(m_autoSave->Mutex());
    auto* file = dynamic_cast<QxFileBuffer*>(m_ownedBuffer.get());
    if (!file || path.empty())
        return false;
    m_loads.fetch_add(1);
    if (!file->LoadFromFile(path, 0, kAll, kAll, kAll))
        return false;
    m_filePath = path;
    m_folder = WithSeparator(Parent(path));
    return true;
}

void QxChannelMultiFileAb::ReportLoadFailure(const std::string& path)
{
    // insert tells whether the path is new; otherwise each further read that needs a missing file
    // would raise the message again.
    if (!m_reported.insert(path).second)
        return;  // told once
    qx::ui::MessageBoxRequest r;
    r.text = QString::fromStdString("The file " + path +
                                    " of the series could not be loaded: it is missing or not a signal file.");
    r.style = qx::MB_OK | qx::MB_ICONWARNING;
    qx::ui::postMessageBox(r);
}

// Loads file fileIndex (from 0) and answers true only when it is in the buffer. A missing name or
// a failed load is reported to the user; a busy buffer is not, because a later attempt can
// succeed. The caller moves m_currentRecord, and only after true.
bool QxChannelMultiFileAb::SwitchToFile(std::int64_t fileIndex, bool bounded)
{
    // Called with the switch lock held.
    if (!m_buffer)
        return false;
    const std::string path = GetRecordFileName(fileIndex, true);
    if (path.empty()) {
        ReportLoadFailure(m_folder + "(file " + std::to_string(fileIndex + 1) + ")");
        return false;
    }
    // Readers hold the buffer shared while they paint: the record step tries
    // a few milliseconds, an accessor (inside a reader's bracket) not at all.
    const QxBufferLock exclusive(m_buffer, kQxLockExclusive, bounded ? kSwitchTry : std::chrono::milliseconds::zero());
    if (!exclusive)
        return false;  // busy: nothing changed
    const std::string previous = m_filePath;
    bool ok = LoadRecordFile(path);
    if (!ok) {
        // The failed load may have emptied the buffer: the file shown so
        // far comes back.
        if (!m_buffer->HasData() && !previous.empty())
            if (auto* file = dynamic_cast<QxFileBuffer*>(m_ownedBuffer.get()))
                file->LoadFromFile(previous, 0, kAll, kAll, kAll);
        ReportLoadFailure(path);
    }
    // False even when the earlier file came back: the caller then keeps its old record number,
    // which belongs to that file.
    return ok;
}

bool QxChannelMultiFileAb::SetCurrentRecord(std::int32_t record)
{
    // All records one after another: a flat series reads them through the
    // accessors' record -1 and stays on its file; a folder tree shows one
    // record at a time.
    if (record == -1)
        return m_type != kQxChannelMultiFile;
    if (record < 0 || record >= GetAvailableRecordCount())
        return false;
    // The mutex is recursive because SwitchToFile takes it again in GetRecordFileName and
    // LoadRecordFile.
    SwitchGuard g(m_autoSave->Mutex());
    const std::int32_t current = m_currentRecord.load();
    if (record == current)
        return true;
    // With 100 records per file, record 250 is record 50 of file index 2. Going from 250 to 260
    // stays in that file and loads nothing; going from 199 to 200 loads file index 2.
    const std::int32_t p = std::max(m_recordsPerFile, 1);
    if (record / p != current / p && !SwitchToFile(record / p, true))
        return false;  // the record and the file shown stay
    // Stored only once the file is in place, as OnRecord decides from this number which file the
    // buffer holds.
    m_currentRecord.store(record);
    if (m_buffer)
        if (ITarnBuffer* object = m_buffer->GetBufferObject())
            object->put_CurrentRecord(record % p);
    return true;
}

// Common path of the three accessors: brings the file with the record into the buffer if needed,
// then calls access with the record number inside that file. When the file can't be switched or
// the buffer is busy, the answer is kResultFail and access is not called.
template <class Access>
std::int32_t QxChannelMultiFileAb::OnRecord(std::int32_t record, Access access)
{
    if (record < 0 || record >= GetAvailableRecordCount() || !m_buffer)
        return kResultFail;
    const std::int32_t p = std::max(m_recordsPerFile, 1);
    // The switch lock stays held while the record is read, so no other
    // thread's step changes the file in between.
    SwitchGuard g(m_autoSave->Mutex());
    if (record / p != m_currentRecord.load() / p) {
        if (!SwitchToFile(record / p, false))
            return kResultFail;  // never answered from another file's data
        // A read that changed the file must move the current record too; otherwise the next call
        // would take the buffer to hold the old file.
        m_currentRecord.store(record);
    }
    // A bracket of its own around the read: the caller's covers the file
    // it read before the switch, this one the file now loaded.
    QxBufferBracket bracket(this, kQxLockShared, std::chrono::milliseconds::zero());
    if (!bracket)
        return kResultFail;
    return access(record % p);
}

// Record -1 treats the series as one long run of samples. With 1000 samples per record, index 2500
// becomes index 500 of record 2.
std::int32_t QxChannelMultiFileAb::GetSample(std::int32_t record, std::int32_t index, std::int32_t& code)
{
    if (record == -1) {
        if (m_samplesPerFile <= 0 || index < 0)
            return kResultFail;
        record = index / m_samplesPerFile;
        index %= m_samplesPerFile;
    }
    return OnRecord(record, [&](std::int32_t r) { return QxChannel::GetSample(r, index, code); });
}

// For record -1, first selects the record and both ends move by the same shift: with 1000 samples
// per record, 2500..2700 becomes 500..700 of record 2.
std::int32_t QxChannelMultiFileAb::GetMean(std::int32_t record, std::int32_t first, std::int32_t last,
                                           std::int32_t& mean)
{
    if (record == -1) {
        if (m_samplesPerFile <= 0 || first < 0)
            return kResultFail;
        record = first / m_samplesPerFile;
        const std::int32_t shift = record * m_samplesPerFile;
        first -= shift;
        last -= shift;
    }
    return OnRecord(record, [&](std::int32_t r) { return QxChannel::GetMean(r, first, last, mean); });
}

std::int32_t QxChannelMultiFileAb::GetMinMax(std::int32_t record, std::int32_t first, std::int32_t last,
                                             std::int32_t& min, std::int32_t& max)
{
    if (record == -1) {
        if (m_samplesPerFile <= 0 || first < 0)
            return kResultFail;
        record = first / m_samplesPerFile;
        const std::int32_t shift = record * m_samplesPerFile;
        first -= shift;
        last -= shift;
    }
    return OnRecord(record, [&](std::int32_t r) { return QxChannel::GetMinMax(r, first, last, min, max); });
}

void QxChannelMultiFileAb::SaveSettings(QxCompositeSettingValue& parent, std::int32_t index)
{
    QxChannel::SaveSettings(parent, index);
}

// Counts matching files without touching a channel's series. An unsuitable mask gives 0, and a
// path without a folder is looked up in the current directory.
std::int64_t QxChannelMultiFileAb::CountNumberedFiles(const std::string& pathWithMask)
{
    const std::string folder = Parent(pathWithMask);
    const std::string mask = FileNamePart(pathWithMask);
    if (!QxIsFlatSeriesMask(mask))
        return 0;
    return QxIndexFlatSeries(QxListFolder(WithSeparator(folder.empty() ? "." : folder)), mask).Count();
}

// ---------------------------------------------------------------------------
// 8.3 names in one folder

QxChannel83DosFlat::Scan QxChannel83DosFlat::ScanFolder(const std::string& initialFile, const std::string& mask,
                                                        const std::string& folder)
{
    Scan scan;
    const std::vector<std::string> listing = QxListFolder(WithSeparator(folder));
    if (QxIsFlatSeriesMask(mask))
        scan.series = QxIndexFlatSeries(listing, mask);
    scan.initialPath = initialFile;
    std::error_code ec;
    // The error_code form does not throw; a path that can't be examined counts as absent and is
    // searched for by name.
    if (!std::filesystem::exists(initialFile, ec)) {
        // The pages name it ".Sig"; the disk may say ".sig".
        const std::string name = FileNamePart(initialFile);
        for (const std::string& n : listing)
            if (QxEqualsIgnoreAsciiCase(n, name)) {
                scan.initialPath = WithSeparator(Parent(initialFile).empty() ? folder : Parent(initialFile)) + n;
                break;
            }
    }
    return scan;
}

// The folder is scanned before the base class is built, because the base constructor already loads
// the first file and needs its real path.
QxChannel83DosFlat::QxChannel83DosFlat(IQxSystemSeam* system, const std::string& initialFile, const std::string& mask,
                                       const std::string& folder)
    : QxChannel83DosFlat(system, ScanFolder(initialFile, mask, folder), mask, folder)
{}

QxChannel83DosFlat::QxChannel83DosFlat(IQxSystemSeam* system, Scan scan, const std::string& mask,
                                       const std::string& folder)
    : QxChannelMultiFileAb(system, scan.initialPath), m_mask(mask), m_series(std::move(scan.series))
{
    m_folder = WithSeparator(folder);
    m_fileCount.store(m_series.Count());
    m_currentRecord.store(0);
    m_type = kQxChannelAutoSavePlayback;
}

std::string QxChannel83DosFlat::GetRecordFileName(std::int64_t fileIndex, bool withFolder)
{
    if (fileIndex < 0)
        return {};
    SwitchGuard g(m_autoSave->Mutex());
    // Inside the series the name is the one found on disk; past the end it is built from the mask,
    // so SaveSettings gets a first name even for an empty series.
    const std::string name =
        fileIndex < m_series.Count() ? m_series.names[std::size_t(fileIndex)] : QxFlatSeriesName(m_mask, fileIndex);
    return withFolder ? m_folder + name : name;
}

// Scans again and replaces the series, with an empty one if the pattern is unsuitable. The new
// count is returned, while m_fileCount stays as it was.
std::int64_t QxChannel83DosFlat::CountFiles(const std::string& folder, const std::string& pattern)
{
    QxFlatSeries series;
    if (QxIsFlatSeriesMask(pattern))
        series = QxIndexFlatSeries(QxListFolder(WithSeparator(folder)), pattern);
    // Locked only for the exchange, so that a slow folder listing does not hold up readers.
    SwitchGuard g(m_autoSave->Mutex());
    m_series = std::move(series);
    return m_series.Count();
}

void QxChannel83DosFlat::SaveSettings(QxCompositeSettingValue& parent, std::int32_t index)
{
    QxChannel::SaveSettings(parent, index);
    QxCompositeSettingValue* c = parent.FindComposite(CompositeName(index));
    if (!c)
        return;
    // The series' first file, named without loading anything.
    put<QxStringSettingValue>(c, "InitialName", std::string(), GetRecordFileName(0, true));
    put<QxStringSettingValue>(c, "AsPath", std::string(), GetFolder());
    put<QxStringSettingValue>(c, "Mask", std::string(), m_mask);
}

// A missing entry gives kIncomplete, an empty one gives kRestored without a channel, and an
// unsuitable mask or a series without records gives kFailed. The channel pointer can therefore be
// null even after kRestored.
QxPlaybackRestoreResult QxChannel83DosFlat::CreateFromSettings(const QxCompositeSettingValue& c, QxSystem& system)
{
    const auto initial = loaded<std::string>(c, "InitialName");
    const auto mask = loaded<std::string>(c, "Mask");
    const auto folder = loaded<std::string>(c, "AsPath");
    if (!initial || !mask || !folder)
        return {QxChannelRestorePass::kIncomplete, nullptr};
    if (initial->empty() || mask->empty() || folder->empty())
        return {QxChannelRestorePass::kRestored, nullptr};
    // One '*' and no separator: a mask names files of the folder only.
    if (!QxIsFlatSeriesMask(*mask))
        return {QxChannelRestorePass::kFailed, nullptr};
    auto channel = std::make_unique<QxChannel83DosFlat>(&system, *initial, *mask, *folder);
    if (channel->GetAvailableRecordCount() < 1)
        return {QxChannelRestorePass::kFailed, nullptr};
    return {QxChannelRestorePass::kRestored, std::move(channel)};
}

// ---------------------------------------------------------------------------
// Long names in numbered sub-folders

QxChannelLongNameTree::QxChannelLongNameTree(IQxSystemSeam* system, const std::string& folder)
    : QxChannelMultiFileAb(system)
{
    // Indexes the series without loading a file; CreateFromSettings uses such a channel to find
    // the first file.
    Init(folder);
}

QxChannelLongNameTree::QxChannelLongNameTree(IQxSystemSeam* system, const std::string& folder,
                                             const std::string& firstFile)
    : QxChannelMultiFileAb(system, firstFile)
{
    Init(folder);
}

void QxChannelLongNameTree::Init(const std::string& folder)
{
    m_folder = WithSeparator(folder);
    m_subFolders = 1;
    m_lastHit = 1;
    m_form = QxLongName{};
    Locate();
}

// Tries the folder as one of the numbered sub-folders first, then as the level above them. Each
// CountFiles call replaces the index, so the last call made decides which files the channel finds.
void QxChannelLongNameTree::Locate()
{
    WaitCursor cursor(GetSystem());
    std::int64_t count = CountFiles(m_folder, "*.sig");
    if (count == 0) {
        // A series folder opened at its own level: its first sub-folder.
        const std::string first = m_folder + QxSeriesFolderName(1) + "/";
        const std::int64_t inside = CountFiles(first, "*.sig");
        if (inside > 0) {
            m_folder = first;
            count = inside;
        }
    }
    if (!m_filePath.empty())
        m_folder = WithSeparator(Parent(m_filePath));
    m_fileCount.store(count);
    m_currentRecord.store(0);
    m_type = kQxChannelMultiFile;
}

// Indexes the sub-folders that share the folder's base name and returns the highest file number in
// the last one, not the number of files: if that folder ends at file 250, the answer is 250 even
// with gaps. The pattern argument is ignored.
std::int64_t QxChannelLongNameTree::CountFiles(const std::string& folder, const std::string&)
{
    // The base folder: the folder without its last "."-extension.
    std::string base = NormalizePath(WithoutSeparator(folder));
    // A dot counts only after the last slash: "/data.x/run.001" becomes "/data.x/run", while
    // "/data.x/run" stays as it is.
    const std::size_t slash = base.rfind('/');
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base.resize(dot);
    // Sub-folder k is the base, a dot and what follows the first seven characters of
    // QxSeriesFolderName(k). GetRecordFileName builds the same path and must change with it.
    const auto sub = [&base](std::int64_t k) { return base + "." + QxSeriesFolderName(k).substr(7); };

    std::int32_t folders = 0;
    std::error_code ec;
    // Counts from 1 up to the first gap: with sub-folders 1, 2 and 4 it stops at 2, and the fourth
    // is not read.
    while (std::filesystem::is_directory(sub(folders + 1), ec))
        ++folders;

    std::map<std::int64_t, std::pair<std::int32_t, std::string>> index;
    QxLongName form;
    std::int64_t count = 0;
    if (folders > 0) {
        // The last sub-folder tells the form and the count.
        const std::vector<std::string> last = QxListFolder(sub(folders));
        bool formSet = false;
        for (const std::string& name : last) {
            const std::optional<QxLongName> parsed = QxParseLongName(name);
            if (!parsed)
                continue;
            if (!formSet) {
                form = *parsed;
                formSet = true;
            }
            count = std::max(count, parsed->number);
        }
        // Without a form nothing is indexed. emplace keeps the first entry for a number, so a
        // duplicate in a later sub-folder is ignored.
        for (std::int32_t k = 1; formSet && k <= folders; ++k) {
            const std::vector<std::string> listing = k == folders ? last : QxListFolder(sub(k));
            for (const std::string& name : listing)
                if (QxMatchesLongName(form, name))
                    index.emplace(QxParseLongName(name)->number, std::make_pair(k, name));
        }
    }
    // The disk work is done without this lock; the four members then change together, so
    // GetRecordFileName never pairs a new index with an old base folder.
    SwitchGuard g(m_autoSave->Mutex());
    m_baseFolder = base;
    m_subFolders = folders;
    m_form = form;
    m_index = std::move(index);
    return count;
}

// File numbers start at 1, so index 0 looks for number 1. A gap in the numbering gives an empty
// path, which SwitchToFile reports as a failure.
std::string QxChannelLongNameTree::GetRecordFileName(std::int64_t fileIndex, bool withFolder)
{
    SwitchGuard g(m_autoSave->Mutex());
    const auto it = m_index.find(fileIndex + 1);
    if (fileIndex < 0 || it == m_index.end())
        return {};
    m_lastHit = it->second.first;
    if (!withFolder)
        return it->second.second;
    return m_baseFolder + "." + QxSeriesFolderName(it->second.first).substr(7) + "/" + it->second.second;
}

void QxChannelLongNameTree::SaveSettings(QxCompositeSettingValue& parent, std::int32_t index)
{
    QxChannel::SaveSettings(parent, index);
    QxCompositeSettingValue* c = parent.FindComposite(CompositeName(index));
    if (!c)
        return;
    // The folder of the series' first file, named without loading anything.
    const std::string first = GetRecordFileName(0, true);
    put<QxStringSettingValue>(c, "SplitPath", std::string(),
                              first.empty() ? GetFolder() : WithSeparator(Parent(first)));
    // The key's spelling is part of the stored format: CreateFromSettings asks for the same word
    // and answers kIncomplete without it.
    put<QxStringSettingValue>(c, "Seperator", std::string(), std::string("."));
}

// Works in two passes: a probe indexes the tree to find file 1, then the real channel is built
// with that file and indexes the tree again. Without file 1 the restore fails, even if later files
// exist.
QxPlaybackRestoreResult QxChannelLongNameTree::CreateFromSettings(const QxCompositeSettingValue& c, QxSystem& system)
{
    const auto folder = loaded<std::string>(c, "SplitPath");
    const auto separator = loaded<std::string>(c, "Seperator");  // read, not used
    if (!folder || !separator)
        return {QxChannelRestorePass::kIncomplete, nullptr};
    if (folder->empty())
        return {QxChannelRestorePass::kRestored, nullptr};
    std::string first;
    {
        QxChannelLongNameTree probe(&system, *folder);
        first = probe.GetRecordFileName(0, true);
    }
    if (first.empty())
        return {QxChannelRestorePass::kFailed, nullptr};
    auto channel = std::make_unique<QxChannelLongNameTree>(&system, *folder, first);
    // A first file that is present but can't be loaded ends here, with 0 records per file.
    if (channel->GetAvailableRecordCount() < 1)
        return {QxChannelRestorePass::kFailed, nullptr};
    return {QxChannelRestorePass::kRestored, std::move(channel)};
}

// ---------------------------------------------------------------------------

QxPlaybackRestoreResult QxRestorePlaybackChannel(std::int16_t type, QxSystem& system,
                                                 const QxCompositeSettingValue& composite)
{
    // The two types are those the constructors store in m_type; another type fails without a
    // channel.
    switch (type) {
        case kQxChannelAutoSavePlayback:
            return QxChannel83DosFlat::CreateFromSettings(composite, system);
        case kQxChannelMultiFile:
            return QxChannelLongNameTree::CreateFromSettings(composite, system);
        default:
            return {QxChannelRestorePass::kFailed, nullptr};
    }
}
