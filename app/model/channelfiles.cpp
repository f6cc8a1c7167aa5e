// Load Channel, Save Channel and signal files opened as documents.
#include "app/model/channelfiles.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/core/helpers.h"
#include "app/core/waitrunner.h"
#include "app/model/appcontext.h"
#include "app/model/applicationcore.h"
#include "app/model/channel.h"
#include "app/model/channelfiledialogsink.h"
#include "app/model/displayseam.h"
#include "app/model/system.h"
#include "app/model/systemsinks.h"
#include "app/model/systemview.h"
#include "app/res/resource_ids.h"
#include "app/res/strings.h"
#include "components/include/bufcore_core.h"
#include "components/include/bufcore_sigfile.h"
#include "platform/file/atomicfile.h"
#include "platform/text/text.h"
#include "platform/ui/command.h"
#include "platform/ui/guithread.h"
#include "platform/ui/services.h"

namespace {

constexpr const char* kSplitCaption = "Saving split multiple record";
constexpr const char* kUndecimatedCaption = "Saving Undecimated Data";
// The save dialog's line when Save Channel found no selected channel.
constexpr const char* kPreselectedNote = "No channel was selected: %s, the first channel shown, is preselected.";

void message(std::uint32_t id, const std::string& arg = {})
{
    qx::ui::messageBox(QString::fromStdString(qx::format(qxres::loadString(id), arg)));
}

std::string text(std::uint32_t id) { return qxres::loadString(id); }

std::string filterText(std::uint32_t name, std::uint32_t pattern) { return text(name) + " (" + text(pattern) + ")"; }

bool isRegularFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

// What a save writes besides the file name, the same for every file.
struct SaveOptions {
    std::int32_t fileType = kQxSaveSignal;
    std::int32_t valueMode = 0;
    bool timeColumn = true;
    bool visibleOnly = false;
    QxChannelSaveRequest request;  // the signal and parameter files' options
};

bool endsWith(const std::string& text, std::string_view end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The names the signal-file writers give: a ".wfp" name becomes ".sig", a
// name without ".sig" gets it; the parameter file is the name with ".wfp"
// in place of ".sig" (or added).
std::string signalFileOf(const std::string& path)
{
    if (endsWith(path, ".sig"))
        return path;
    if (endsWith(path, ".wfp"))
        return path.substr(0, path.size() - 4) + ".sig";
    return path + ".sig";
}

std::string parameterFileOf(const std::string& path)
{
    if (endsWith(path, ".wfp"))
        return path;
    return (endsWith(path, ".sig") ? path.substr(0, path.size() - 4) : path) + ".wfp";
}

// Every file a save to `path` writes: the text or signal file, and the
// waveform-parameter file beside it when one is asked for.
void addFilesOf(const std::string& path, const SaveOptions& o, std::vector<std::string>& out)
{
    if (o.fileType == kQxSaveAscii) {
        out.push_back(path);
        return;
    }
    if (!o.request.parameterFileOnly)
        out.push_back(signalFileOf(path));
    if (o.request.withParameterFile || o.request.parameterFileOnly)
        out.push_back(parameterFileOf(path));
}

std::string failedText(const std::string& path, const std::string& reason)
{
    return text(IDS_SAVE_CHANNEL_FAILED) + "\n\n" + path + ": " + reason;
}

// Whether the files may be written: none is read-only (else the user is
// told which and why: Refused), and the user said yes to replacing those
// that exist (one question for all of them; No: the user chooses another
// name). Nothing is written unless the answer is Yes.
enum class WriteAnswer : std::uint8_t { Yes, No, Refused };
WriteAnswer mayWriteFiles(const std::vector<std::string>& files)
{
    std::set<std::string> seen;
    std::vector<std::string> existing;
    for (const std::string& f : files) {
        if (!seen.insert(f).second)
            continue;
        std::string reason;
        if (qx::isReadOnlyFile(f, &reason)) {
            qx::ui::messageBox(QString::fromStdString(failedText(f, reason)), {}, qx::MB_OK | qx::MB_ICONWARNING);
            return WriteAnswer::Refused;
        }
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(f), ec)))
            existing.push_back(f);
    }
    if (existing.empty())
        return WriteAnswer::Yes;
    const std::string question =
        existing.size() == 1
            ? qx::format("%s already exists.\nDo you want to replace it?", existing.front())
            : qx::format("%d of the files to be written already exist, among them\n%s\nDo you want to replace them?",
                         static_cast<int>(existing.size()), existing.front());
    return qx::ui::messageBox(QString::fromStdString(question), QString::fromStdString(text(IDS_SAVE_CHANNEL_TITLE)),
                              qx::MB_YESNO | qx::MB_ICONWARNING | qx::MB_DEFBUTTON2) == qx::IDYES
               ? WriteAnswer::Yes
               : WriteAnswer::No;
}

std::string twoDigits(std::int32_t n) { return qx::format("%02d", n); }

}  // namespace

// ---------------------------------------------------------------------------
// Series names

std::string QxSeriesName::Make(const std::string& suffix, const std::string& ext) const
{
    return folder + stem + suffix + ext;
}

QxSeriesName QxSplitSeriesName(const std::string& path)
{
    // The file name is what follows the last separator; a dot in the folder
    // never cuts the name.
    const auto slash = path.find_last_of('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    QxSeriesName n;
    n.folder = path.substr(0, nameAt);
    const std::string file = path.substr(nameAt);
    const auto dot = file.find_last_of('.');
    if (dot == std::string::npos) {
        n.stem = file;
    } else {
        n.stem = file.substr(0, dot);
        n.extension = file.substr(dot);
    }
    return n;
}

std::int32_t QxSaveAllNumber(const std::string& name, std::int32_t ownNumber, std::set<std::int32_t>& used)
{
    // Read as an integer: leading blanks, then digits; nothing readable is 0.
    std::int32_t number = 0;
    if (name.size() > 3) {
        std::size_t at = 3;
        while (at < name.size() && (name[at] == ' ' || name[at] == '\t'))
            ++at;
        const char* first = name.data() + at;
        const char* last = name.data() + name.size();
        if (first < last && *first == '+')
            ++first;
        if (std::from_chars(first, last, number).ec != std::errc())
            number = 0;
    }
    auto take = [&used](std::int32_t n) {
        used.insert(n);
        return n;
    };
    if (number >= 1 && number <= QxChannel::kMaxChannels && !used.count(number))
        return take(number);
    if (ownNumber >= 1 && !used.count(ownNumber))
        return take(ownNumber);
    std::int32_t n = 1;
    while (used.count(n))
        ++n;
    return take(n);
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// A file channel takes the first free number when it is made; its name
// ("Ch %02d"), colours and buffer name follow that number.
void NameLoadedChannel(QxChannel& channel)
{
    if (channel.GetChannelNumber() >= 1)
        channel.SetNumber(channel.GetChannelNumber());
}

}  // namespace

std::string QxCannotLoadChannelText(const std::string& path)
{
    std::string out = std::string(qxres::loadString(IDS_CANNOT_LOAD_CHANNEL)) + "\n" + path;
    if (const std::string why = bufcore::DescribeSignalFileFault(path); !why.empty())
        out += ": " + why;
    return out;
}

QxSystem::FileLoadResult QxSystem::LoadChannelFile(const std::string& path, qx::ui::View* view)
{
    QX_ASSERT_GUI_THREAD();
    // Only regular files are probed: a pipe or a device would block.
    if (!isRegularFile(path))
        return FileLoadResult::NotSignalFile;
    std::int32_t records = 0, pre = 0, post = 0;
    const bool fits = ProbeSignalFile(path, records, pre, post);
    if (records < 1 || std::int64_t{pre} + post < 1)
        return FileLoadResult::NotSignalFile;
    std::int32_t first = 1;
    if (!fits) {
        IQxChannelFileDialogs* dialogs = m_context ? m_context->ChannelFileDialogs() : nullptr;
        const std::optional<QxPartialLoadSelection> part =
            dialogs ? dialogs->PartialLoad(path, records, pre, post) : std::nullopt;
        if (!part)
            return FileLoadResult::PartialLoadRefused;
        first = part->firstRecord;
        records = part->recordCount;
        pre = part->preSamples;
        post = part->postSamples;
    }
    auto channel = std::make_unique<QxChannel>(this, path, first, records, pre, post);
    if (!channel->HasData())
        return FileLoadResult::Failed;
    // Named before it is shown: its tab, label and list entries have the
    // name from the start.
    NameLoadedChannel(*channel);
    if (!AddChannel(channel.get(), view, true))
        return FileLoadResult::Failed;
    channel.release();  // the list owns it now
    return FileLoadResult::Added;
}

bool QxSystem::OnOpenDocument(const std::string& path)
{
    if (!onNewDocument())
        return false;
    // A file that cannot be probed opens the document without channel; the
    // user is told why.
    std::int32_t records = 0, pre = 0, post = 0;
    if (!isRegularFile(path) || !ProbeSignalFile(path, records, pre, post) || records < 1) {
        message(IDS_NOT_A_SIGNAL_FILE, path);
        return true;
    }
    auto channel = std::make_unique<QxChannel>(this, path, 1, records, pre, post);
    if (channel->HasData())
        NameLoadedChannel(*channel);
    if (channel->HasData() && AddChannel(channel.get(), static_cast<qx::ui::View*>(nullptr), true)) {
        channel.release();  // the list owns it now
        return true;
    }
    channel.reset();
    qx::ui::messageBox(QString::fromStdString(QxCannotLoadChannelText(path)));
    return false;
}

void QxSystem::LoadChannels()
{
    QX_ASSERT_GUI_THREAD();
    if (m_genCard) {
        if (IQxSystemUiSink* ui = QxSystemUiOf(this))
            ui->ShowNewDialog(this, 32, 256, 0);
        return;
    }
    if (GetChannelCount() >= kMaxChannels + 1) {
        message(IDS_TOO_MANY_CHANNELS);
        return;
    }
    IQxChannelFileDialogs* dialogs = m_context ? m_context->ChannelFileDialogs() : nullptr;
    if (!dialogs)
        return;
    QxSigOpenRequest request;
    request.title = text(IDS_LOAD_CHANNEL_TITLE);
    request.filter = filterText(IDS_FILTER_SIG_NAME, IDS_FILTER_SIG_PATTERN);
    request.pattern = text(IDS_FILTER_SIG_PATTERN);
    request.folder =
        m_lastLoadFolder.isEmpty() ? QxResolveFolder(QxApp().defaultLoadPath).string() : m_lastLoadFolder.toStdString();
    const std::optional<QxSigOpenResult> chosen = dialogs->OpenSignalFiles(request);
    if (!chosen || chosen->names.empty())
        return;
    m_lastLoadFolder = QString::fromStdString(chosen->folder);

    const bool several = chosen->names.size() > 1;
    for (const std::string& name : chosen->names) {
        if (several && GetChannelCount() > kMaxChannels) {
            message(IDS_TOO_MANY_CHANNELS);
            return;
        }
        const std::string path = (std::filesystem::path(chosen->folder) / name).string();
        switch (LoadChannelFile(path, nullptr)) {
            case FileLoadResult::Added:
            case FileLoadResult::PartialLoadRefused:
                break;
            case FileLoadResult::NotSignalFile:
                message(IDS_NOT_A_SIGNAL_FILE, path);
                break;
            case FileLoadResult::Failed:
                qx::ui::messageBox(QString::fromStdString(QxCannotLoadChannelText(path)));
                return;
        }
    }
}

// ---------------------------------------------------------------------------
// Saving

namespace {

// The whole record (start after finish), or with the visible-window option
// the window of the active scope display for `channel`.
void timeWindow(QxSystem& system, const QxChannel* channel, bool visibleOnly, double& start, double& finish)
{
    start = 1.0;
    finish = -1.0;
    if (!visibleOnly)
        return;
    auto* view = dynamic_cast<IQxSystemView*>(system.GetActiveView(QxViewKind::ScopeDisplay));
    IQxDisplay* display = view ? view->AsDisplay() : nullptr;
    double s = 0.0, f = 0.0;
    if (display && display->GetVisibleTimeWindow(channel, s, f)) {
        start = s;
        finish = f;
    }
}

// One file of a save: the whole channel, or one record of it.
struct SaveItem {
    std::string path;
    std::int32_t record = -1;  // 0-based; -1: the whole channel
};

// The files of a save: one per record of `records` when `split` (named
// name.stem + prefix + record number + extension), else `path`.
std::vector<SaveItem> plannedItems(std::int32_t records, bool split, const QxSeriesName& name,
                                   const std::string& prefix, const std::string& extension, const std::string& path)
{
    std::vector<SaveItem> items;
    if (!split) {
        items.push_back({path, -1});
        return items;
    }
    for (std::int32_t r = 0; r < records; ++r)
        items.push_back({name.Make(prefix + twoDigits(r + 1), extension), r});
    return items;
}

constexpr const char* kDataBusy =
    "The data of the channel are being updated (a capture is read in); "
    "nothing was saved. Try again in a moment, or stop the acquisition "
    "first.";

void tellDataBusy() { qx::ui::messageBox(QString::fromUtf8(kDataBusy)); }

// The records the channel's buffer holds now, read inside its lock
// bracket; -1 (the user told) while the data are being updated.
std::int32_t recordsNow(QxChannel& channel)
{
    const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
    if (!bracket) {
        tellDataBusy();
        return -1;
    }
    return channel.GetRecordCount();
}

// Tells the user that a capture changed the records a save was planned on,
// and that nothing was saved.
void tellCaptureChanged(bool fromJob)
{
    const std::string changed = text(IDS_SAVE_CAPTURE_CHANGED);
    if (fromJob)
        QxTellUser(IDS_SAVE_CAPTURE_CHANGED, changed);
    else
        qx::ui::messageBox(QString::fromStdString(changed));
}

// Writes the files of `channel` while the wait dialog shows. The job writes
// them on its worker from the channel's buffer, under a shared lock of the
// buffer that the job itself takes when it starts and lets go when it ends
// (QxJobLock): no capture replaces the data under way, and a buffer that
// went before the job started is never touched. The channel's
// conversion settings, the time window and the record shown are read here,
// in a bracket of this thread that ends before the window shows, with the
// buffer's count of data changes and its records. A capture that comes in
// before the job has its lock is found by that count: the job then writes
// the capture held now where the plan fits it, else nothing (the user is
// told). The user-interface thread never waits for the job, nor the job for
// it. False when the save did not complete (no room, the buffer busy, the
// capture changed, a failure, Cancel); a failure's message shows once the
// window has closed.
bool writeInWaitWindow(QxSystem& system, QxChannel& channel, std::vector<SaveItem> items, const SaveOptions& o)
{
    struct Job {
        IDirectQuillscanBuffer* buffer = nullptr;
        std::shared_ptr<qx::SharedExclusiveLock> lock;
        std::vector<SaveItem> items;
        SaveOptions options;
        double start = 1.0, finish = -1.0;
        bool decimatedCard = false;
        double unitFactor = 1.0;
        std::int32_t resolution = 1;
        LONG current = 0;
        // The channel counts the records its buffer holds (not those of a
        // series of files): the records can be checked against the plan.
        bool recheckRecords = false;
        // The data the plan was made on: the buffer's count of data changes
        // and the records it held, read in the planning bracket.
        std::uint64_t plannedChanges = 0;
        std::int32_t plannedRecords = 0;
        // The records the buffer holds now, under the job's lock (or the
        // planning bracket).
        std::int32_t Records() const
        {
            if (decimatedCard)
                return buffer->GetDecimatedRecordCount();
            QxBufferDescriptor d;
            return buffer->GetDescriptor(&d) ? static_cast<std::int32_t>(std::min<std::uint32_t>(d.records, 0x7FFFFFFF))
                                             : 0;
        }
        // Under the job's lock: whether the files planned are written from
        // the data held now. The data planned on: yes. Another capture: the
        // whole channel is written as it is now; a series of its records, or
        // the window of the record shown, was planned on the records the user
        // saw, and is written from the capture held now only when that has
        // as many records (the same record numbers, all of one capture).
        bool PlanHolds() const
        {
            if (buffer->GetDataChangeCount() == plannedChanges)
                return true;
            const bool whole = items.front().record < 0 && !options.visibleOnly;
            return whole || (recheckRecords && Records() == plannedRecords);
        }
        bool Write(const SaveItem& item, IQxWaitDialog& dialog) const
        {
            const bool one = item.record >= 0;
            ITarnBuffer* object = buffer->GetBufferObject();
            if (one && object && !decimatedCard)
                object->put_CurrentRecord(item.record);
            else if (options.visibleOnly && object && !decimatedCard)
                object->put_CurrentRecord(current);  // the record shown when planned
            if (options.fileType == kQxSaveAscii) {
                QxAsciiSource source;
                if (!buffer->GetDescriptor(&source.descriptor))
                    return false;
                source.object = object;
                source.unitFactor = unitFactor;
                source.resolution = resolution;
                const std::int32_t layout =
                    (options.timeColumn ? kQxAsciiTimeColumn : 1) | (one ? kQxAsciiCurrentRecord : 0);
                std::string failure;
                if (QxWriteAscii(source, item.path, start, finish, layout, options.valueMode, &failure) != 0)
                    return true;
                // Nothing written without a failure: the time window holds
                // no sample of the record.
                if (failure.empty())
                    QxTellUser(IDS_NO_DATA_TO_SAVE, text(IDS_NO_DATA_TO_SAVE));
                else
                    qx::ui::messageBox(QString::fromStdString(failure));
                return false;
            }
            // A save from card memory reports into this window.
            QxNestedWaitRunner nested(dialog);
            QxSignalSaveRequest save;
            save.fileName = item.path;
            save.start = start;
            save.finish = finish;
            save.undecimated = options.request.undecimated;
            save.currentRecordOnly = one || options.visibleOnly;
            save.record = one && decimatedCard ? item.record + 1 : 0;
            save.withParameterFile = options.request.withParameterFile;
            save.parameterFileOnly = options.request.parameterFileOnly;
            save.comment = options.request.comment;
            save.showProgress = !one;
            save.waitRunner = &nested;
            return buffer->SaveToFile(save);
        }
        // The whole job, on the window's worker.
        bool Run(IQxWaitDialog& dialog)
        {
            const QxJobLock held(lock, kQxLockShared, &dialog);
            if (!held) {
                if (dialog.PumpMessages())
                    QxTellUser(0, kDataBusy);
                return false;
            }
            // A capture may have come in since the files were planned: a save
            // that cannot write every file planned writes none.
            if (!PlanHolds()) {
                tellCaptureChanged(true);
                return false;
            }
            const bool split = items.front().record >= 0;
            bool ok = true;
            const auto count = static_cast<std::int64_t>(items.size());
            for (std::int64_t i = 0; ok && i < count; ++i) {
                if (!dialog.PumpMessages()) {
                    ok = false;  // Cancel: the files written so far stay
                    break;
                }
                ok = Write(items[std::size_t(i)], dialog);
                if (split)
                    dialog.SetPercent(static_cast<std::int32_t>(100 * (i + 1) / count));
            }
            // The record shown before the series.
            if (ITarnBuffer* object = buffer->GetBufferObject(); split && object && !decimatedCard)
                object->put_CurrentRecord(current);
            return ok;
        }
    };
    auto job = std::make_shared<Job>();
    job->buffer = channel.GetBuffer();
    if (items.empty())
        return false;
    if (!job->buffer || !channel.HasData()) {
        message(IDS_NO_DATA_TO_SAVE);
        return false;
    }
    const bool split = items.front().record >= 0;
    if (split) {
        const std::string folder = QxSplitSeriesName(items.front().path).folder;
        if (GetFreeFileSlots(folder.empty() ? "." : folder) < std::int64_t(items.size())) {
            message(IDS_SPLIT_RECORD_NO_SPACE);
            return false;
        }
    }
    job->items = std::move(items);
    job->options = o;
    bool changed = false;
    {
        // What the job takes of the channel, read in a bracket of this
        // thread that ends here.
        const QxBufferBracket bracket(&channel, kQxLockShared, QxChannel::kLockBufferWait);
        if (!bracket) {
            tellDataBusy();
            return false;
        }
        timeWindow(system, &channel, o.visibleOnly, job->start, job->finish);
        job->decimatedCard = channel.GetCard() && job->buffer->IsDecimated();
        job->unitFactor = channel.GetUnitFactor();
        job->resolution = channel.GetUnsignedResolution();
        if (ITarnBuffer* object = job->buffer->GetBufferObject())
            object->get_CurrentRecord(&job->current);
        job->plannedChanges = job->buffer->GetDataChangeCount();
        job->plannedRecords = job->Records();
        job->recheckRecords = channel.GetRecordCount() == job->plannedRecords;
        // The series was planned on the records counted before the user was
        // asked about the files: a capture since then may have changed them.
        changed = split && job->recheckRecords && std::int64_t(job->items.size()) != job->plannedRecords;
    }
    if (changed) {
        tellCaptureChanged(false);
        return false;
    }
    job->lock = job->buffer->GetLockReference();

    const std::string caption = split ? kSplitCaption
                                : o.request.undecimated && channel.IsDecimatedCardChannel()
                                    ? kUndecimatedCaption
                                    : text(IDS_SAVE_CHANNEL_TITLE);
    QxAppContext* context = system.GetContext();
    IQxWaitRunner* waitRunner = context ? context->WaitRunner() : nullptr;
    return QxRunWithWaitDialog(waitRunner, caption, "", [job](IQxWaitDialog& dialog) { return job->Run(dialog); });
}

}  // namespace

void QxSystem::SaveChannel(QxChannel* channel)
{
    QX_ASSERT_GUI_THREAD();
    if (m_savingChannels)
        return;
    auto inList = [this](const QxChannel* c) {
        return std::find(m_channels.begin(), m_channels.end(), c) != m_channels.end();
    };
    if (channel && inList(channel))
        m_selectedChannel = channel;
    IQxChannelFileDialogs* dialogs = m_context ? m_context->ChannelFileDialogs() : nullptr;
    if (!dialogs)
        return;
    // Nothing selected yet (a fresh start, a loaded setup): the dialog
    // offers the first channel that the display shows, and says so.
    std::string note;
    if (!m_selectedChannel || !inList(m_selectedChannel)) {
        m_selectedChannel = FirstShownChannel();
        if (m_selectedChannel)
            note = qx::format(kPreselectedNote, m_selectedChannel->GetDisplayName(false));
    }

    QxSigSaveRequest request;
    request.system = this;
    request.title = text(IDS_SAVE_CHANNEL_TITLE);
    request.filters = {
        {filterText(IDS_FILTER_ASC_NAME, IDS_FILTER_ASC_PATTERN), text(IDS_FILTER_ASC_PATTERN)},
        {filterText(IDS_FILTER_SIG_NAME, IDS_FILTER_SIG_PATTERN), text(IDS_FILTER_SIG_PATTERN)},
        {filterText(IDS_FILTER_WFP_NAME, IDS_FILTER_WFP_PATTERN), text(IDS_FILTER_WFP_PATTERN)},
    };
    request.filterIndex = kQxSaveSignal;
    request.fileName = "*.sig";
    request.folder =
        m_lastSaveFolder.isEmpty() ? QxResolveFolder(QxApp().defaultSavePath).string() : m_lastSaveFolder.toStdString();
    request.hideReadOnly = true;
    // The command asks before it replaces a file, once it knows every file
    // it writes (a save of all channels or of each record writes names of
    // its own): the dialog never asks about the name typed.
    request.overwritePrompt = false;
    request.note = note;
    // After No to replacing files the dialog shows again with the name
    // chosen, for another one, and with every other choice as the user
    // left it: the channel (or "All") and each save option.
    const auto again = [&request, this](const QxSigSaveResult& r) {
        const std::filesystem::path chosenPath(r.path);
        request.fileName = chosenPath.filename().string();
        request.folder = chosenPath.parent_path().string();
        request.filterIndex = r.fileType;
        request.note.clear();
        request.previous = r;
        if (r.target == QxSaveTarget::One && r.channel)
            m_selectedChannel = r.channel;
    };
    for (;;) {
        const std::optional<QxSigSaveResult> chosen = dialogs->SaveSignalFile(request);
        if (!chosen || chosen->path.empty())
            return;

        // A split save lets the user interface run (its wait dialog): the
        // system may go meanwhile, and its channels are looked up again.
        const std::weak_ptr<const void> alive = GetLiveness();
        m_savingChannels = true;
        struct Reset {
            QxSystem& system;
            const std::weak_ptr<const void>& alive;
            ~Reset()
            {
                if (!alive.expired())
                    system.m_savingChannels = false;
            }
        } reset{*this, alive};

        const QxSigSaveResult& r = *chosen;
        const QxSeriesName name = QxSplitSeriesName(r.path);
        m_lastSaveFolder = QString::fromStdString(name.folder);

        SaveOptions o;
        o.fileType = r.fileType;
        o.valueMode = r.valueMode;
        o.timeColumn = r.timeColumn;
        o.visibleOnly = r.visibleOnly;
        // The header option as chosen for text and signal files, inverted for
        // waveform-parameter files: there it asks for the signal file too.
        const bool parameters = r.fileType == kQxSaveParameters;
        const bool header = parameters ? !r.header : r.header;
        o.request.undecimated = r.undecimated;
        o.request.visibleOnly = r.visibleOnly;
        o.request.withParameterFile = parameters || r.parameterFile;
        o.request.parameterFileOnly = parameters && !header;
        // The comment typed goes to the channels saved (below) and into the
        // header of a file written from card memory.
        if (r.target != QxSaveTarget::None)
            o.request.comment = r.comment;

        if (r.target != QxSaveTarget::All) {
            QxChannel* target = r.target == QxSaveTarget::One ? r.channel : m_selectedChannel;
            if (!target || !inList(target)) {
                // No channel chosen and none selected, or the chosen one went
                // while the dialog was open.
                message(IDS_NO_DATA_TO_SAVE);
                return;
            }
            const std::int32_t records = recordsNow(*target);
            if (records < 0)
                return;
            const bool split = r.target == QxSaveTarget::One && r.split && records > 1;
            std::vector<SaveItem> items = plannedItems(records, split, name, "", name.extension, r.path);
            std::vector<std::string> files;
            for (const SaveItem& item : items)
                addFilesOf(item.path, o, files);
            const WriteAnswer answer = mayWriteFiles(files);
            if (answer == WriteAnswer::No && !alive.expired()) {
                again(r);
                continue;
            }
            if (answer != WriteAnswer::Yes || alive.expired())
                return;
            if (!inList(target)) {
                // The channel went while the user was asked.
                message(IDS_NO_DATA_TO_SAVE);
                return;
            }
            if (r.target == QxSaveTarget::One && !r.comment.empty())
                target->SetBufferComment(r.comment);
            writeInWaitWindow(*this, *target, std::move(items), o);
            return;
        }

        // All channels: one file (or one series) per active channel with data,
        // the files of all of them asked about at once.
        const std::string extension = r.fileType == kQxSaveAscii ? ".asc" : ".sig";
        std::set<std::int32_t> used;
        std::vector<std::pair<std::uint64_t, std::vector<SaveItem>>> plans;
        std::vector<std::string> files;
        for (QxChannel* c : m_channels) {
            if (!c || !c->IsActive() || !c->HasData())
                continue;
            const std::int32_t records = recordsNow(*c);
            if (records < 0)
                return;
            const std::string number = twoDigits(QxSaveAllNumber(c->GetName(), c->GetChannelNumber(), used));
            const bool split = r.split && records > 1;
            std::vector<SaveItem> items =
                plannedItems(records, split, name, number, extension, name.Make(number, extension));
            for (const SaveItem& item : items)
                addFilesOf(item.path, o, files);
            plans.emplace_back(c->GetSerial(), std::move(items));
        }
        if (plans.empty()) {
            // No channel holds data (a generator system lists none).
            message(IDS_NO_DATA_TO_SAVE);
            return;
        }
        const WriteAnswer answer = mayWriteFiles(files);
        if (answer == WriteAnswer::No && !alive.expired()) {
            again(r);
            continue;
        }
        if (answer != WriteAnswer::Yes)
            return;
        bool anyLeft = false;
        for (auto& [serial, items] : plans) {
            if (alive.expired())
                return;
            QxChannel* c = FindChannelBySerial(serial);
            if (!c || !c->IsActive() || !c->HasData())
                continue;
            anyLeft = true;
            if (!r.comment.empty())
                c->SetBufferComment(r.comment);
            const bool split = items.front().record >= 0;
            if (!writeInWaitWindow(*this, *c, std::move(items), o) && split)
                return;
        }
        // Every channel planned went, or lost its data, while the user was
        // asked.
        if (!anyLeft)
            message(IDS_NO_DATA_TO_SAVE);
        return;
    }
}

QxChannel* QxSystem::FirstShownChannel() const
{
    const auto* active = dynamic_cast<const IQxSystemView*>(GetActiveView(std::nullopt));
    const IQxSystemView* display =
        active && active->document() == this && active->IsScopeDisplay() ? active : GetFirstDisplayView();
    if (!display)
        return nullptr;
    std::vector<QxChannel*> shown;
    display->CollectVisibleChannels(shown);
    for (QxChannel* c : shown)
        if (c && c->IsActive() && std::find(m_channels.begin(), m_channels.end(), c) != m_channels.end())
            return c;
    return nullptr;
}

void QxSystem::RegisterChannelFileCommands()
{
    addCommand(QxChannelFileCommand::kLoadChannel, [this] { LoadChannels(); });
    addCommand(QxChannelFileCommand::kSaveChannel, [this] { SaveChannel(nullptr); });
    addUpdate(QxChannelFileCommand::kSaveChannel, [this](qx::ui::CmdUI& ui) { ui.enable(!m_savingChannels); });
}
