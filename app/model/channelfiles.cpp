// Load Channel, Save Channel and signal files opened as documents.
#include "app/model/channelfiles.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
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
#include "platform/text/text.h"
#include "platform/ui/command.h"
#include "platform/ui/guithread.h"
#include "platform/ui/services.h"

namespace {

constexpr const char* kSplitCaption = "Saving split multiple record";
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

// Writes one file of `channel`; `currentRecord` limits a text export to the
// current record.
bool writeFile(QxChannel& channel, const std::string& path, const SaveOptions& o, double start, double finish,
               bool currentRecord)
{
    if (o.fileType == kQxSaveAscii) {
        const std::int32_t options =
            (o.timeColumn ? kQxAsciiTimeColumn : 1) | (currentRecord ? kQxAsciiCurrentRecord : 0);
        return channel.SaveAsAscii(path, start, finish, options, o.valueMode) != 0;
    }
    QxChannelSaveRequest request = o.request;
    request.fileName = path;
    request.start = start;
    request.finish = finish;
    request.currentRecordOnly = currentRecord;
    return channel.SaveToFile(request) != 0;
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
    // A file that cannot be probed opens the document without channel.
    std::int32_t records = 0, pre = 0, post = 0;
    if (!isRegularFile(path) || !ProbeSignalFile(path, records, pre, post) || records < 1)
        return true;
    auto channel = std::make_unique<QxChannel>(this, path, 1, records, pre, post);
    if (channel->HasData())
        NameLoadedChannel(*channel);
    if (channel->HasData() && AddChannel(channel.get(), static_cast<qx::ui::View*>(nullptr), true)) {
        channel.release();  // the list owns it now
        return true;
    }
    channel.reset();
    message(IDS_CANNOT_LOAD_CHANNEL);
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
                message(IDS_CANNOT_LOAD_CHANNEL);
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

// One file per record of `channel`, named name.stem + prefix + record
// number + extension, while the wait dialog shows. The job writes the files
// on its worker from the channel's buffer, whose lock it holds (shared)
// from here to its end: no capture replaces the data under way, and the
// buffer outlives the job even when the channel goes meanwhile. The
// channel's conversion settings are taken here. The user-interface thread
// never waits for the job, nor the job for it. False when the series did
// not complete (no room, the buffer busy, Cancel); its message shows once
// the window has closed.
bool saveSplit(QxSystem& system, QxChannel& channel, const QxSeriesName& name, const std::string& prefix,
               const std::string& extension, const SaveOptions& o)
{
    struct Series {
        IDirectQuillscanBuffer* buffer = nullptr;
        std::int32_t count = 0;
        QxSeriesName name;
        std::string prefix, extension;
        SaveOptions options;
        double start = 1.0, finish = -1.0;
        bool decimatedCard = false;
        double unitFactor = 1.0;
        std::int32_t resolution = 1;
        bool locked = false;
        ~Series()
        {
            if (locked)
                buffer->Unlock(kQxLockShared);
        }
        // Record r (0-based) into its file.
        bool Write(std::int32_t r) const
        {
            const std::string path = name.Make(prefix + twoDigits(r + 1), extension);
            ITarnBuffer* object = buffer->GetBufferObject();
            if (object && !decimatedCard)
                object->put_CurrentRecord(r);
            if (options.fileType == kQxSaveAscii) {
                QxAsciiSource source;
                if (!buffer->GetDescriptor(&source.descriptor))
                    return false;
                source.object = object;
                source.unitFactor = unitFactor;
                source.resolution = resolution;
                const std::int32_t layout = (options.timeColumn ? kQxAsciiTimeColumn : 1) | kQxAsciiCurrentRecord;
                return QxWriteAscii(source, path, start, finish, layout, options.valueMode) != 0;
            }
            QxSignalSaveRequest save;
            save.fileName = path;
            save.start = start;
            save.finish = finish;
            save.undecimated = options.request.undecimated;
            save.currentRecordOnly = true;
            save.record = decimatedCard ? r + 1 : 0;
            save.withParameterFile = options.request.withParameterFile;
            save.parameterFileOnly = options.request.parameterFileOnly;
            return buffer->SaveToFile(save);
        }
    };
    auto series = std::make_shared<Series>();
    series->buffer = channel.GetBuffer();
    series->count = channel.GetRecordCount();
    if (!series->buffer || series->count < 1)
        return false;
    if (GetFreeFileSlots(name.folder.empty() ? "." : name.folder) < series->count) {
        message(IDS_SPLIT_RECORD_NO_SPACE);
        return false;
    }
    series->name = name;
    series->prefix = prefix;
    series->extension = extension;
    series->options = o;
    timeWindow(system, &channel, o.visibleOnly, series->start, series->finish);
    series->decimatedCard = channel.GetCard() && series->buffer->IsDecimated();
    series->unitFactor = channel.GetUnitFactor();
    series->resolution = channel.GetUnsignedResolution();
    series->locked = series->buffer->Lock(kQxLockShared, QxChannel::kLockBufferWait);
    if (!series->locked) {
        qx::ui::messageBox(
            QStringLiteral("The data of the channel are being updated (a capture is read in); "
                           "nothing was saved. Try again in a moment, or stop the acquisition "
                           "first."));
        return false;
    }
    LONG current = 0;
    if (ITarnBuffer* object = series->buffer->GetBufferObject())
        object->get_CurrentRecord(&current);

    QxAppContext* context = system.GetContext();
    IQxWaitRunner* waitRunner = context ? context->WaitRunner() : nullptr;
    const bool complete = QxRunWithWaitDialog(waitRunner, kSplitCaption, "", [series, current](IQxWaitDialog& dialog) {
        bool ok = true;
        for (std::int32_t r = 0; ok && r < series->count; ++r) {
            if (!dialog.PumpMessages()) {
                ok = false;  // Cancel: the files written so far stay
                break;
            }
            ok = series->Write(r);
            dialog.SetPercent(static_cast<std::int32_t>(std::int64_t{100} * (r + 1) / series->count));
        }
        // The record shown before the series.
        if (ITarnBuffer* object = series->buffer->GetBufferObject(); object && !series->decimatedCard)
            object->put_CurrentRecord(current);
        return ok;
    });
    return complete;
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
    request.overwritePrompt = true;
    request.note = note;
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

    if (r.target != QxSaveTarget::All) {
        QxChannel* target = r.target == QxSaveTarget::One ? r.channel : m_selectedChannel;
        if (!target || !inList(target)) {
            // No channel chosen and none selected, or the chosen one went
            // while the dialog was open.
            message(IDS_NO_DATA_TO_SAVE);
            return;
        }
        if (r.target == QxSaveTarget::One && !r.comment.empty())
            target->SetBufferComment(r.comment);
        if (r.target == QxSaveTarget::One && r.split && target->GetRecordCount() > 1) {
            saveSplit(*this, *target, name, "", name.extension, o);
            return;
        }
        double start = 1.0, finish = -1.0;
        timeWindow(*this, target, o.visibleOnly, start, finish);
        writeFile(*target, r.path, o, start, finish, false);
        return;
    }

    // All channels: one file (or one series) per active channel with data.
    const std::string extension = r.fileType == kQxSaveAscii ? ".asc" : ".sig";
    std::set<std::int32_t> used;
    std::vector<std::uint64_t> serials;
    for (const QxChannel* c : m_channels)
        serials.push_back(c->GetSerial());
    for (const std::uint64_t serial : serials) {
        if (alive.expired())
            return;
        QxChannel* c = FindChannelBySerial(serial);
        if (!c || !c->IsActive() || !c->HasData())
            continue;
        if (!r.comment.empty())
            c->SetBufferComment(r.comment);
        const std::string number = twoDigits(QxSaveAllNumber(c->GetName(), c->GetChannelNumber(), used));
        if (r.split && c->GetRecordCount() > 1) {
            if (!saveSplit(*this, *c, name, number, extension, o))
                return;
            continue;
        }
        double start = 1.0, finish = -1.0;
        timeWindow(*this, c, o.visibleOnly, start, finish);
        writeFile(*c, name.Make(number, extension), o, start, finish, false);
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
