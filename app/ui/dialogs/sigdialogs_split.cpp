// The split-file save dialog (sigdialogs.h).
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/core/helpers.h"
#include "app/model/applicationcore.h"
#include "app/model/card.h"
#include "app/model/channel.h"
#include "app/model/directcontrol.h"
#include "app/model/modelsinks.h"
#include "app/model/system.h"
#include "app/ui/dialogs/sigdialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/ids.h"
#include "platform/ui/services.h"
#include "platform/ui/widgetservices.h"

using qx::ui::Ctl;
namespace F = qx::ui::CtlFlag;
namespace P = QxSplitSaveIds;

namespace {

// The limit counts bytes of the std::string texts, so a letter outside ASCII uses more than one of
// the 255.
constexpr int kMaxComment = 255;
// Ceiling for doubling a field with its spin. MakeParameters narrows the counts further, to
// INT32_MAX.
constexpr std::int64_t kMaxCount = 4294967295LL;

// The two hidden labels are switched on later, the MulRec note by OnChannelSelected and the space
// warning by Recompute. The group box gets its title in onInitDialog, because the text carries
// kMaxComment.
constexpr qx::ui::ControlDef kControls[] = {
    {qx::ui::IDC_STATIC, Ctl::Label, "Channel:", 7, 9, 60, 8, 0},
    {P::kChannel, Ctl::ComboDropList, "", 100, 7, 90, 80, 0},
    {P::kMulRecNote, Ctl::Label, "This is a MulRec capture and will be saved one record per file.", 7, 22, 250, 8,
     F::Hidden},
    {qx::ui::IDC_STATIC, Ctl::Label, "Save Files in Folder:", 7, 36, 90, 8, 0},
    {P::kFolder, Ctl::Edit, "", 100, 34, 140, 12, 0},
    {P::kBrowse, Ctl::PushButton, "...", 242, 34, 16, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "File Size in Samples:", 7, 52, 90, 8, 0},
    {P::kSamples, Ctl::Edit, "", 100, 50, 70, 12, F::Number},
    {P::kSamplesSpin, Ctl::Spin, "", 170, 50, 10, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Number of Files per Folder:", 7, 68, 90, 8, 0},
    {P::kPerFolder, Ctl::Edit, "", 100, 66, 70, 12, F::Number},
    {P::kPerFolderSpin, Ctl::Spin, "", 170, 66, 10, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Files to be Created:", 7, 84, 90, 8, 0},
    {P::kFiles, Ctl::Edit, "", 100, 82, 70, 12, F::ReadOnly},
    {qx::ui::IDC_STATIC, Ctl::Label, "File Prefix:", 7, 100, 90, 8, 0},
    {P::kFilePrefix, Ctl::Edit, "", 100, 98, 90, 12, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Directory Prefix:", 7, 116, 90, 8, 0},
    {P::kDirectoryPrefix, Ctl::Edit, "", 100, 114, 120, 12, 0},
    {P::kAppendChannel, Ctl::CheckBox, "Append Channel Number to Directory Prefix", 7, 130, 200, 10, 0},
    {P::kCommentLabel, Ctl::GroupBox, "", 7, 144, 256, 78, 0},
    {P::kCustom, Ctl::CheckBox, "Custom", 14, 156, 50, 10, 0},
    {P::kCustomText, Ctl::Edit, "", 66, 155, 190, 12, 0},
    {P::kFileNumber, Ctl::CheckBox, "Include Sequential File Number", 14, 170, 150, 10, 0},
    {P::kIncludeDirectory, Ctl::CheckBox, "Include Directory Prefix", 14, 182, 100, 10, 0},
    {P::kIncludeFile, Ctl::CheckBox, "Include File Prefix", 14, 194, 80, 10, 0},
    {qx::ui::IDC_STATIC, Ctl::Label, "Sample:", 14, 207, 30, 8, 0},
    {P::kSample, Ctl::Edit, "", 46, 205, 210, 12, F::ReadOnly},
    {P::kSpaceWarning, Ctl::Label, "There may not be enough free space to save all files on the selected drive.", 7,
     226, 256, 8, F::Hidden},
    {qx::ui::IDOK, Ctl::DefPushButton, "OK", 270, 7, 50, 14, 0},
    {qx::ui::IDCANCEL, Ctl::PushButton, "Cancel", 270, 24, 50, 14, 0},
};
constexpr qx::ui::DialogTemplate kTemplate{P::IDD, "Split File Save", 327, 240, kControls};

// Gives the folder with forward slashes and resolves a leading "./" against the working directory.
// With /home/u as working directory, ".\out" first becomes "./out" and then "/home/u/out";
// substr(1) drops just the dot, so the slash stays. Other relative paths, such as "../out", pass
// through unresolved.
std::string FolderText(std::string folder)
{
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (folder.rfind("./", 0) == 0 || folder == ".") {
        std::error_code ec;
        folder = std::filesystem::current_path(ec).string() + folder.substr(1);
    }
    return folder;
}

}  // namespace

// Binds the dialog to the live system through callbacks. They keep the raw system pointer and run
// later, so the system must outlive the model, and they answer with its state at the time of the
// call. With a null system they fall back to harmless values such as length 0 or one byte per
// sample.
QxSplitSaveModel QxSplitSaveModel::FromSystem(QxSystem* system)
{
    QxSplitSaveModel m;
    // A channel travels through the combo data as a pointer stored in an integer. Zero (nothing
    // selected) and negative values (-1 stands for all channels) are no pointers and must not be
    // cast.
    const auto channel = [](std::intptr_t c) { return c > 0 ? reinterpret_cast<QxChannel*>(c) : nullptr; };
    m.fillChannels = [system](IQxComboSink& combo) {
        if (system)
            system->FillChannelCombo(combo, true, false, false, true, true);
    };
    m.multipleRecord = [system](std::intptr_t) {
        return system && system->GetCard() && system->GetCard()->GetMultipleRecord() != 0;
    };
    m.captureLength = [system](std::intptr_t) -> std::int64_t {
        QxCard* card = system ? system->GetCard() : nullptr;
        if (!card || !card->GetControl())
            return 0;
        // The first term is widened before the addition, so the sum is formed in 64 bits.
        return std::int64_t(card->GetControl()->_GetDeltaTrigger()) + card->GetPostTriggerDepth();
    };
    m.recordCount = [channel](std::intptr_t c) { return channel(c) ? channel(c)->GetRecordCount() : 1; };
    m.bytesPerSample = [system](std::intptr_t) -> std::int32_t {
        QxCard* card = system ? system->GetCard() : nullptr;
        return card && card->GetControl() ? card->GetControl()->GetBytesPerSample() : 1;
    };
    m.allChannels = [system]() {
        std::vector<std::intptr_t> out;
        // Channels without a buffer are left out. Testing system in the loop condition makes a
        // null system yield an empty list.
        for (std::int32_t i = 0; system && i < system->GetChannelCount(); ++i)
            if (QxChannel* c = system->GetChannelAt(i); c && c->GetBuffer())
                out.push_back(reinterpret_cast<std::intptr_t>(c));
        return out;
    };
    m.save = [channel](std::intptr_t c, const QxSplitFileSaveParam& p) {
        return channel(c) && channel(c)->SaveSplitFiles(p) != 0;
    };
    m.freeBytes = [](const std::string& folder) { return GetDiskFreeSpace64(folder); };
    m.folder = QxResolveFolder(QxApp().defaultSavePath).string();
    return m;
}

QxSplitFileSave::QxSplitFileSave(QxSplitSaveModel model, QWidget* parent)
    : qx::ui::Dialog(&kTemplate, parent), m_model(std::move(model))
{}

// Fills the fields first and then lets OnChannelSelected derive the rest from them. The
// files-per-folder field gets no text here, since the first Recompute writes it.
bool QxSplitFileSave::onInitDialog()
{
    std::error_code ec;
    // Remembered so that done() can restore the working directory.
    m_startFolder = std::filesystem::current_path(ec);
    qx::ui::setItemText(this, P::kFolder, QString::fromStdString(m_model.folder));
    qx::ui::setItemText(this, P::kSamples, QStringLiteral("4096"));
    qx::ui::setItemText(this, P::kFilePrefix, QStringLiteral("AA"));
    qx::ui::setItemText(this, P::kDirectoryPrefix,
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
    qx::ui::setItemCheck(this, P::kAppendChannel, 1);
    if (auto* combo = qx::ui::item<QComboBox>(this, P::kChannel); combo && m_model.fillChannels) {
        QxComboBoxSink fill(combo);
        m_model.fillChannels(fill);
    }
    // Must be set before OnChannelSelected: the Recompute it triggers then puts the largest
    // possible count into the files-per-folder field.
    m_automatic = true;
    // Zero defeats the "same channel" shortcut in OnChannelSelected, so the first selection is
    // processed in full.
    m_channel = 0;
    OnChannelSelected();
    char label[64];
    std::snprintf(label, sizeof label, "Comment (max %d chars):", kMaxComment);
    qx::ui::setItemText(this, P::kCommentLabel, QString::fromLatin1(label));
    qx::ui::enableItem(this, P::kCustomText, qx::ui::itemCheck(this, P::kCustom) == 1);
    BuildComment();
    return true;
}

// Loads the capture's properties for the chosen channel into members, which Recompute then uses
// without asking the model again.
void QxSplitFileSave::OnChannelSelected()
{
    auto* combo = qx::ui::item<QComboBox>(this, P::kChannel);
    const std::intptr_t selected =
        combo && combo->currentIndex() >= 0 ? std::intptr_t(combo->currentData().toLongLong()) : 0;
    // Choosing the same entry again changes nothing. Zero is excepted, so an empty selection still
    // gets its values computed.
    if (selected == m_channel && m_channel != 0)
        return;
    m_channel = selected;
    if (selected > 0)
        m_lastSingle = selected;
    // The all-channels entry has no properties of its own, so the single channel chosen last is
    // asked in its place.
    const std::intptr_t probe = selected > 0 ? selected : m_lastSingle;
    m_multipleRecord = m_model.multipleRecord && m_model.multipleRecord(probe);
    const bool note = selected > 0 && m_multipleRecord;
    qx::ui::showItem(this, P::kMulRecNote, note);
    // One record per file fixes the file size, so the samples field and its spin are locked.
    qx::ui::enableItems(this, {P::kSamples, P::kSamplesSpin}, !note);
    // The lower bounds protect the arithmetic in Recompute from negative lengths, zero records and
    // zero-byte samples, and also serve as defaults when a callback is not set.
    m_captureLength = m_model.captureLength ? std::max<std::int64_t>(m_model.captureLength(probe), 0) : 0;
    m_records = m_model.recordCount ? std::max(m_model.recordCount(probe), 1) : 1;
    m_bytesPerSample = m_model.bytesPerSample ? std::max(m_model.bytesPerSample(probe), 1) : 1;
    Recompute(P::kChannel);
}

// Joins folder, directory prefix and channel suffix: "/data" and "run" give "/data/run_CH%02d/"
// with the box checked and "/data/run/" without. The %02d stays in the text as a placeholder for
// the channel number. An empty folder gets no leading slash, which would turn the path into one
// from the root.
std::string QxSplitFileSave::BaseFolder() const
{
    std::string base = FolderText(qx::ui::itemText(this, P::kFolder).toStdString());
    if (!base.empty() && base.back() != '/')
        base += '/';
    base += qx::ui::itemText(this, P::kDirectoryPrefix).toStdString();
    if (qx::ui::itemCheck(this, P::kAppendChannel) == 1)
        base += "_CH%02d";
    return base + "/";
}

// Brings the fields into agreement: reads them, limits them, writes the corrected values back and
// refreshes the disk warning and the comment. A nonzero focus names the control that gets the
// keyboard focus afterwards.
void QxSplitFileSave::Recompute(int focus)
{
    std::int64_t samples = std::max<std::int64_t>(1, qx::ui::itemInt(this, P::kSamples).value_or(1));
    // A MulRec file holds one whole record, whatever was typed. Otherwise a file can't be longer
    // than the capture. Both branches give at least 1, as samples is a divisor below.
    if (m_multipleRecord)
        samples = std::max<std::int64_t>(m_captureLength, 1);
    else
        samples = std::min(samples, std::max<std::int64_t>(m_captureLength, 1));
    qx::ui::setItemInt(this, P::kSamples, samples);

    std::int64_t perFolder = std::max<std::int64_t>(1, qx::ui::itemInt(this, P::kPerFolder).value_or(1));
    // The base folder of the first channel (its number is not known here:
    // the entries of the folder as it stands).
    const std::string base = QxFormatChannelConversion(BaseFolder(), 1);
    const std::int64_t entries = GetFreeFileSlots(base);
    std::int64_t files = 0;
    // Rounds up, so a shorter last file takes the remainder: 10000 samples at 4096 per file give
    // (10000 + 4095) / 4096 = 3 files. A capture length of 0 gives 0 files.
    if (m_multipleRecord)
        files = m_records;
    else
        files = (m_captureLength + samples - 1) / samples;
    files = std::max<std::int64_t>(files, 0);
    perFolder = std::min(perFolder, std::max<std::int64_t>(files, 1));
    // The most files one folder can take in this series, at least 1. It is kept for the handler of
    // the typed count, which compares against it.
    m_largest = std::max<std::int64_t>(std::min(files, entries), 1);
    qx::ui::setItemInt(this, P::kFiles, files);
    m_filesRequested = files;

    perFolder = std::min(perFolder, std::max<std::int64_t>(entries, 1));
    // In automatic mode the count follows m_largest. Typing 2 when 3 files are due leaves the
    // mode; raising the count to 3 enters it again, and if a smaller file size then makes 10
    // files, the field moves to 10 as well, given enough free entries.
    if (m_automatic)
        perFolder = m_largest;
    if (perFolder == m_largest)
        m_automatic = true;
    qx::ui::setItemInt(this, P::kPerFolder, perFolder);

    // Disk check: a file holds its samples at the card's bytes per sample
    // and a header.
    const std::int64_t estimate = samples * m_bytesPerSample + 4608;
    const std::int64_t free =
        m_model.freeBytes ? m_model.freeBytes(FolderText(qx::ui::itemText(this, P::kFolder).toStdString())) : -1;
    // A negative free size means unknown and skips the check. For example, 4096 samples of 2 bytes
    // give an estimate of 12800 bytes; ten files need 128000, so with 100000 free m_fit becomes 7.
    if (free >= 0 && files * estimate > free) {
        m_fit = free / estimate;
        qx::ui::showItem(this, P::kSpaceWarning, true);
    } else {
        // -1 means no shortage was found. Zero is a real result, not even one file fitting, so
        // onOK tests for >= 0.
        m_fit = -1;
        qx::ui::showItem(this, P::kSpaceWarning, false);
    }
    // Has to follow the update of the files field, whose text BuildComment uses as the total.
    BuildComment();
    // The series of several channels are told apart by the number in the directory name, so the
    // suffix is forced on and locked. Going back to a single channel unlocks the box but leaves it
    // checked.
    if (m_channel == -1) {
        qx::ui::setItemCheck(this, P::kAppendChannel, 1);
        qx::ui::enableItem(this, P::kAppendChannel, false);
    } else {
        qx::ui::enableItem(this, P::kAppendChannel, true);
    }
    if (focus)
        if (QWidget* w = qx::ui::item(this, focus))
            w->setFocus();
}

// Puts the comment together from the checked parts, custom text in front and file number last.
// "Test", directory "run", file prefix "AA" and 12 files give "Test, run, AA, File 01 of 12".
void QxSplitFileSave::BuildComment()
{
    std::string comment, suffix;
    const bool custom = qx::ui::itemCheck(this, P::kCustom) == 1;
    const bool number = qx::ui::itemCheck(this, P::kFileNumber) == 1;
    const bool directory = qx::ui::itemCheck(this, P::kIncludeDirectory) == 1;
    const bool file = qx::ui::itemCheck(this, P::kIncludeFile) == 1;
    if (directory) {
        if (!comment.empty())
            comment += ", ";
        comment += qx::ui::itemText(this, P::kDirectoryPrefix).toStdString();
    }
    if (file) {
        if (!comment.empty())
            comment += ", ";
        comment += qx::ui::itemText(this, P::kFilePrefix).toStdString();
    }
    if (number) {
        const std::string total = qx::ui::itemText(this, P::kFiles).toStdString();
        char first[32];
        // Pads the number with zeros to the width of the total, so 12 files start at 01 and 150 at
        // 001.
        std::snprintf(first, sizeof first, "%0*d", int(std::max<std::size_t>(total.size(), 1)), 1);
        suffix = std::string(comment.empty() ? "" : ", ") + "File " + first + " of " + total;
    }
    if (custom) {
        if (!comment.empty())
            comment = ", " + comment;
        std::string text = qx::ui::itemText(this, P::kCustomText).toStdString();
        // The custom text gives way first when space is short. In the example above ", run, AA"
        // takes 9 and ", File 01 of 12" takes 15, leaving 231 for it. The sizes are unsigned, so
        // they are compared before subtracting; a plain difference could wrap to a huge value.
        const std::size_t room = std::size_t(kMaxComment) > comment.size() + suffix.size()
                                     ? std::size_t(kMaxComment) - comment.size() - suffix.size()
                                     : 0;
        if (text.size() > room)
            text.resize(room);
        comment = text + comment;
    }
    if (!custom && !number && !directory && !file)
        comment = kQxDefaultSignalComment;
    // Reserves room for the number and cuts the rest. This matters when the prefixes alone are too
    // long, which shortening the custom text can't cure.
    const std::size_t keep = std::size_t(kMaxComment) > suffix.size() ? kMaxComment - suffix.size() : 0;
    if (comment.size() > keep)
        comment.resize(keep);
    // The series' comment; each file appends its own number.
    m_comment = comment;
    qx::ui::setItemText(this, P::kSample, QString::fromStdString(comment + suffix));
}

// Reads the fields as they stand, so Recompute must have run before. The clamps make the 64-bit
// field values fit the 32-bit parameters; the file count may be 0, the other two are at least 1.
QxSplitFileSaveParam QxSplitFileSave::MakeParameters() const
{
    QxSplitFileSaveParam p;
    p.filesPerFolder =
        std::int32_t(std::clamp<std::int64_t>(qx::ui::itemInt(this, P::kPerFolder).value_or(1), 1, INT32_MAX));
    p.samplesPerFile =
        std::int32_t(std::clamp<std::int64_t>(qx::ui::itemInt(this, P::kSamples).value_or(1), 1, INT32_MAX));
    p.numberOfFiles =
        std::int32_t(std::clamp<std::int64_t>(qx::ui::itemInt(this, P::kFiles).value_or(0), 0, INT32_MAX));
    p.baseFolder = BaseFolder();
    p.directoryPrefix = qx::ui::itemText(this, P::kDirectoryPrefix).toStdString();
    // The placeholder stays unformatted here too, so one set of parameters serves several
    // channels.
    if (qx::ui::itemCheck(this, P::kAppendChannel) == 1)
        p.directoryPrefix += "_CH%02d";
    p.filePrefix = qx::ui::itemText(this, P::kFilePrefix).toStdString();
    p.addFileNumber = qx::ui::itemCheck(this, P::kFileNumber) == 1;
    p.comment = m_comment;
    return p;
}

bool QxSplitFileSave::onCommand(std::uint32_t id, int code)
{
    // Spin notifications are taken out before the switch, since OnSpin needs the delta that comes
    // with them.
    if (code == qx::ui::UDN_DELTAPOS) {
        const auto* spin = notifyData<qx::ui::NotifyUpDown>();
        return spin && OnSpin(static_cast<int>(id), spin->delta);
    }
    switch (id) {
        case P::kChannel:
            if (code == qx::ui::CBN_SELCHANGE)
                OnChannelSelected();
            return true;
        case P::kBrowse: {
            const QString chosen = qx::ui::dialogService().folder(this, QStringLiteral("Split File Save Directory"),
                                                                  qx::ui::itemText(this, P::kFolder));
            // An empty answer keeps the folder already entered.
            if (!chosen.isEmpty())
                qx::ui::setItemText(this, P::kFolder, chosen);
            Recompute();
            return true;
        }
        case P::kSamples:
            // Recompute rewrites the field, so it waits until the focus leaves; running it during
            // typing would change half-entered numbers.
            if (code == qx::ui::EN_KILLFOCUS)
                Recompute();
            return true;
        case P::kPerFolder:
            if (code == qx::ui::EN_KILLFOCUS) {
                // Must precede Recompute, which acts on the flag. An empty field counts as 0 and
                // so as a manual choice, because m_largest is at least 1.
                m_automatic = qx::ui::itemInt(this, P::kPerFolder).value_or(0) >= m_largest;
                Recompute();
            }
            return true;
        case P::kFilePrefix:
        case P::kDirectoryPrefix:
        case P::kCustomText:
            if (code == qx::ui::EN_CHANGE)
                BuildComment();
            return true;
        case P::kCustom:
            qx::ui::enableItem(this, P::kCustomText, qx::ui::itemCheck(this, P::kCustom) == 1);
            BuildComment();
            return true;
        case P::kFileNumber:
        case P::kIncludeDirectory:
        case P::kIncludeFile:
            BuildComment();
            return true;
        default:
            return qx::ui::Dialog::onCommand(id, code);
    }
}

// A negative delta doubles the field and a positive one halves it: 4096 goes to 8192 or 2048.
// Halving stops at 1.
bool QxSplitFileSave::OnSpin(int id, int delta)
{
    if (id != P::kSamplesSpin && id != P::kPerFolderSpin)
        return false;
    const int field = id == P::kSamplesSpin ? P::kSamples : P::kPerFolder;
    std::int64_t v = std::max<std::int64_t>(1, qx::ui::itemInt(this, field).value_or(1));
    if (delta < 0) {
        v = std::min(v * 2, kMaxCount);
    } else if (delta > 0) {
        v = std::max<std::int64_t>(v / 2, 1);
        // Without this Recompute would put the largest count straight back.
        if (id == P::kPerFolderSpin)
            m_automatic = false;
    }
    qx::ui::setItemInt(this, field, v);
    Recompute(field);
    setNotifyResult(1);  // the field moves, not the spin
    return true;
}

void QxSplitFileSave::onOK()
{
    // Takes in edits not yet processed and makes m_fit current before it is tested.
    Recompute();
    if (m_fit >= 0) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "Only %lld of the %lld files that you requested \ncan be saved to this location. \n\nContinue?",
                      static_cast<long long>(m_fit), static_cast<long long>(m_filesRequested));
        // Any answer but Yes returns to the open dialog with nothing saved.
        if (qx::ui::messageBox(QString::fromLatin1(text), windowTitle(), qx::MB_YESNO | qx::MB_ICONQUESTION, this) !=
            qx::IDYES)
            return;
    }
    const QxSplitFileSaveParam p = MakeParameters();
    // Keeps the folder as entered, without the conversion of FolderText, for whoever reads the
    // model afterwards.
    m_model.folder = qx::ui::itemText(this, P::kFolder).toStdString();
    if (m_model.save) {
        if (m_channel == -1) {
            if (m_model.allChannels)
                for (std::intptr_t c : m_model.allChannels())
                    m_model.save(c, p);
        } else if (m_channel > 0) {
            m_model.save(m_channel, p);
        }
    }
    endDialog(qx::ui::IDOK);
}

// Restores the working directory from before the dialog, then closes. An empty m_startFolder means
// the lookup failed in onInitDialog, so there is nothing to go back to. The error_code overload
// keeps a vanished directory from throwing.
void QxSplitFileSave::done(int result)
{
    std::error_code ec;
    if (!m_startFolder.empty())
        std::filesystem::current_path(m_startFolder, ec);
    qx::ui::Dialog::done(result);
}
