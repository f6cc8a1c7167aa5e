#pragma once
// Signal-file dialogs: the save dialog of Save Channel (QxSaveSignalDlg),
// the open dialog of Load Channel with its preview of a signal file
// (QxSigOpenDialog, QxPreview), and the partial-load dialog
// (QxPartialLoadDlg) that asks which part of a file to load when the whole
// file would pass the memory limit.
#include <QComboBox>
#include <QSignalBlocker>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/modelsinks.h"
#include "app/signals/sigsave.h"
#include "app/ui/controls/combobox.h"
#include "app/ui/dialogs/channelfiledialogs.h"
#include "platform/ui/dialog.h"

class QPainter;

namespace QxPartialLoadIds {
inline constexpr int IDD = 468;
inline constexpr int kStart = 1392;
inline constexpr int kEnd = 1393;
inline constexpr int kFirstRecord = 1394;
inline constexpr int kRecords = 1395;
inline constexpr int kStartSpin = 1499;
inline constexpr int kEndSpin = 1500;
inline constexpr int kFirstRecordSpin = 1501;
inline constexpr int kRecordsSpin = 1502;
inline constexpr int kFileStart = 1505;
inline constexpr int kFileEnd = 1504;
inline constexpr int kFileFirstRecord = 1508;
inline constexpr int kFileRecords = 1503;
inline constexpr int kSelectedSize = 1498;
inline constexpr int kMaximumSize = 1497;
}  // namespace QxPartialLoadIds

// "Partial file load": the samples around the trigger and the records to
// load, limited to `limit` samples in all.
class QxPartialLoadDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    QxPartialLoadDlg(std::int32_t records, std::int32_t pre, std::int32_t post, std::int64_t limit,
                     QWidget* parent = nullptr);

    struct Selection {
        std::int32_t firstRecord = 1;  // 1-based
        std::int32_t records = 1;
        std::int32_t pre = 0;
        std::int32_t post = 0;
    };
    Selection GetSelection() const;

    // Clamps the fields read from the controls, writes them back and
    // shows the size; true when the size is within the limit.
    bool Validate();

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override;

private:
    // An arrow of a spin button: -delta steps the field up.
    bool OnSpin(int id, int delta);
    void ReadFields();
    void WriteFields();

    const std::int32_t m_fileRecords, m_filePre, m_filePost;
    const std::int64_t m_limit;
    std::int64_t m_start = 0, m_end = 0, m_first = 1, m_records = 1;
};

// "%d G", "%d M", "%d k" or "%d" of a count, followed by "Samples".
QString QxFormatSampleCount(std::int64_t count);

// The preview of a signal file: its first record drawn in yellow on black,
// and the file's size, records, sample format and comment.
class QxPreview : public QWidget {
    Q_OBJECT
public:
    // Files above this size show their header values only.
    static constexpr std::uint64_t kMaxPreviewBytes = 0x4000000;

    explicit QxPreview(QWidget* parent = nullptr);

    void SetShow(bool show) { m_show = show; }
    void SetFile(const std::string& name) { m_fileName = name; }
    // Grey, not valid.
    void Clear(QPainter* painter, const QRect& rect);
    // Draws the preview into `rect` of `painter` (the widget itself when
    // null): true when the file could be read.
    bool DrawPreview(QPainter* painter, const QRect& rect);
    bool IsValid() const { return m_valid; }
    // True when the last drawing showed the "too large" message.
    bool ShowedTooLarge() const { return m_tooLarge; }

    std::string GetSamplesText() const;
    std::string GetRecordsText() const;
    std::string GetFormatText() const;
    std::string GetBytesText() const;
    const std::string& GetComment() const { return m_comment; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_show = true;
    std::string m_fileName;
    bool m_valid = false;
    bool m_tooLarge = false;
    std::int32_t m_samples = 0, m_records = 0, m_bits = 0, m_type = 0;
    std::string m_comment;
};

class QFileDialog;
class QxChannel;
class QxSystem;

// The main frame's Split File Save command, posted by the save dialog's
// "Split" button.
inline constexpr std::uint32_t kQxSplitFileSaveCommand = kCmdSplitFileSave;

namespace QxSaveSignalIds {
inline constexpr int IDD = 369;
inline constexpr int kChannel = 5007;
inline constexpr int kVisibleOnly = 1008;
inline constexpr int kDataFormat = 1243;
inline constexpr int kTimeColumn = 1244;
inline constexpr int kSplitRecords = 1245;
inline constexpr int kUndecimated = 1320;
inline constexpr int kParameterFile = 1365;
inline constexpr int kSplit = 1388;
inline constexpr int kSplitLabel = 1491;
inline constexpr int kComment = 1392;
inline constexpr int kNote = 1493;
}  // namespace QxSaveSignalIds

// What the save dialog reads of the system: its channel list and a few
// facts per channel (from a QxSystem, or a test's fakes). Channels are
// the list's item data: a channel's address, -1 for "All".
struct QxSaveDialogModel {
    std::function<void(IQxComboSink& combo, bool addAll)> fillChannels;
    std::function<std::int32_t(std::intptr_t channel)> recordCount;
    std::function<bool(std::intptr_t channel)> isDecimatedCardChannel;
    std::function<std::string(std::intptr_t channel)> bufferComment;
    bool hasMasterCard = true;
    // The active display is a zoom display: no undecimated save.
    bool zoomDisplayActive = false;

    static QxSaveDialogModel FromSystem(QxSystem* system, bool zoomDisplayActive);
};

// The explorer-style save dialog of Save Channel: a file browser with the
// channel to save and the save options below it.
class QxSaveSignalDlg : public qx::ui::Dialog {
    Q_OBJECT
public:
    // `filters`: "name (pattern)" texts, `filterIndex` 1-based (1 text, 2
    // signal file, 3 waveform-parameter file).
    QxSaveSignalDlg(QxSaveDialogModel model, const QString& title, const QStringList& filters, int filterIndex,
                    const QString& folder, const QString& fileName, QWidget* parent = nullptr);

    QFileDialog* fileDialog() const { return m_files; }
    // Where "Split" posts its command (the main frame); null: nowhere.
    void SetCommandTarget(QObject* target) { m_commandTarget = target; }
    // The line below the options (empty: hidden); set before the dialog runs.
    void SetNote(const QString& note) { m_note = note; }

    // Choices a showing starts with in place of the defaults: those of an
    // earlier showing, as its results read them. A choice that the channel
    // or the type does not offer keeps the dialog's own state.
    struct Choices {
        std::intptr_t channel = 0;  // -1: all; 0: the system's selected one
        int dataFormat = 0;
        bool timeColumn = true;
        bool splitRecords = false;
        bool visibleOnly = false;
        // "Save wfp file" (signal files) or "Save sig file" (waveform-
        // parameter files) checked.
        bool otherFile = false;
        bool undecimated = false;
        std::string comment;
    };
    // Set before the dialog runs.
    void SetChoices(const Choices& choices) { m_choices = choices; }

    // Results.
    QString GetPathName() const { return m_path; }
    std::intptr_t GetChannel() const { return m_channel; }  // -1: all
    int GetFileType() const { return m_type; }
    int GetDataFormat() const { return m_dataFormat; }
    bool GetTimeColumn() const { return m_timeColumn; }
    bool GetSplitRecords() const { return m_splitRecords; }
    bool GetVisibleOnly() const { return m_visibleOnly; }
    bool GetParameterFile() const { return m_withWfp; }
    bool GetParameterFileOnly() const { return m_wfpOnly; }
    bool GetUndecimated() const { return m_undecimated; }
    std::string GetComment() const { return m_comment; }

    // The steps of the dialog, also run by the file browser's signals.
    void OnTypeChange(int type);
    void OnChannelSelected();

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void done(int result) override;

private:
    void UndecimatedStep();
    void FillChannels(bool addAll);
    bool SplitOffered() const;
    bool UndecimatedOffered() const;
    void ApplyChoices(const Choices& choices);

    QxSaveDialogModel m_model;
    QStringList m_filters;
    QString m_title, m_folder, m_fileName, m_note;
    QFileDialog* m_files = nullptr;
    QObject* m_commandTarget = nullptr;
    std::filesystem::path m_startFolder;
    bool m_forbidUndecimated = false;

    QString m_path;
    std::intptr_t m_channel = 0;
    int m_type = 2;
    int m_dataFormat = 0;
    bool m_timeColumn = true;
    bool m_splitRecords = false;
    bool m_visibleOnly = false;
    bool m_withWfp = false;
    bool m_wfpOnly = false;
    bool m_undecimated = false;
    std::string m_comment;
    std::string m_rememberedComment;
    std::optional<Choices> m_choices;
};

namespace QxSigOpenIds {
inline constexpr int IDD = 5000;
inline constexpr int kPreview = 5001;
inline constexpr int kData = 5003;
inline constexpr int kDepth = 5004;
inline constexpr int kRecords = 5005;
inline constexpr int kShowPreview = 5006;
inline constexpr int kBytes = 5007;
inline constexpr int kComment = 1392;
}  // namespace QxSigOpenIds

// The explorer-style open dialog of Load Channel (several files), with a
// preview of the selected signal file.
class QxSigOpenDialog : public qx::ui::Dialog {
    Q_OBJECT
public:
    QxSigOpenDialog(const QString& title, const QString& filter, const QString& folder, QWidget* parent = nullptr);

    QFileDialog* fileDialog() const { return m_files; }
    QxPreview* preview() const { return m_preview; }
    QStringList GetPathNames() const { return m_paths; }
    // What the file-name field starts with (a pattern such as "*.sig").
    void SetFileName(const QString& name) { m_fileName = name; }

    // A new file selected (its path), or a folder entered (empty).
    void OnFileChanged(const QString& path);
    void Update();

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void done(int result) override;

private:
    QString m_title, m_filter, m_folder, m_fileName;
    QFileDialog* m_files = nullptr;
    QxPreview* m_preview = nullptr;
    bool m_showPreview = true;
    QStringList m_paths;
    std::filesystem::path m_startFolder;
};

// ---------------------------------------------------------------------------
// The dialogs above behind the core's channel-file seam: Load Channel opens
// QxSigOpenDialog, Save Channel QxSaveSignalDlg, a file too large for the
// memory limit QxPartialLoadDlg (a quarter of the deep-memory buffer, in
// samples).

class QxSignalFileDialogs : public QxChannelFileDialogsStandIn {
public:
    explicit QxSignalFileDialogs(QWidget* parent = nullptr);
    ~QxSignalFileDialogs() override;

    std::optional<QxSigOpenResult> OpenSignalFiles(const QxSigOpenRequest& request) override;
    std::optional<QxSigSaveResult> SaveSignalFile(const QxSigSaveRequest& request) override;
    std::optional<QxPartialLoadSelection> PartialLoad(const std::string& path, std::int32_t records,
                                                      std::int32_t preSamples, std::int32_t postSamples) override;

    // Where the save dialog's "Split" button posts its command.
    void SetCommandTarget(QObject* target) { m_commandTarget = target; }

private:
    QWidget* m_owner;
    QObject* m_commandTarget = nullptr;
};

// ---------------------------------------------------------------------------
// "Split File Save": the card memory of one card channel, or of all, as a
// series of signal files of a fixed size in numbered folders.
namespace QxSplitSaveIds {
inline constexpr int IDD = 454;
inline constexpr int kFolder = 1392;
inline constexpr int kBrowse = 1388;
inline constexpr int kSamples = 1393;
inline constexpr int kSamplesSpin = 1445;
inline constexpr int kPerFolder = 1394;
inline constexpr int kPerFolderSpin = 1446;
inline constexpr int kFiles = 1397;
inline constexpr int kFilePrefix = 1395;
inline constexpr int kDirectoryPrefix = 1396;
inline constexpr int kAppendChannel = 1365;
inline constexpr int kChannel = 5007;
inline constexpr int kMulRecNote = 1245;
inline constexpr int kCommentLabel = 1496;
inline constexpr int kCustom = 1459;
inline constexpr int kCustomText = 1458;
inline constexpr int kFileNumber = 1457;
inline constexpr int kIncludeDirectory = 1456;
inline constexpr int kIncludeFile = 1463;
inline constexpr int kSample = 1465;
inline constexpr int kSpaceWarning = 1246;
}  // namespace QxSplitSaveIds

// What the split dialog reads and calls of the system (a QxSystem's card
// channels, or a test's fakes); channels are the list's item data.
struct QxSplitSaveModel {
    std::function<void(IQxComboSink& combo)> fillChannels;  // the card channels and "All"
    std::function<bool(std::intptr_t channel)> multipleRecord;
    std::function<std::int64_t(std::intptr_t channel)> captureLength;  // pre + post samples
    std::function<std::int32_t(std::intptr_t channel)> recordCount;
    // The bytes a sample of the channel's card takes in a file (1 when not
    // given).
    std::function<std::int32_t(std::intptr_t channel)> bytesPerSample;
    // Every channel of the system that is valid and has a buffer ("All").
    std::function<std::vector<std::intptr_t>()> allChannels;
    std::function<bool(std::intptr_t channel, const QxSplitFileSaveParam& parameters)> save;
    std::function<std::int64_t(const std::string& folder)> freeBytes;  // -1 unknown
    std::string folder;                                                // the last split-save folder

    static QxSplitSaveModel FromSystem(QxSystem* system);
};

class QxSplitFileSave : public qx::ui::Dialog {
    Q_OBJECT
public:
    explicit QxSplitFileSave(QxSplitSaveModel model, QWidget* parent = nullptr);

    // Recomputes the counts, the disk check and the comment; `focus` gets
    // the focus (0: none).
    void Recompute(int focus = 0);
    void BuildComment();

    std::int64_t GetFilesThatFit() const { return m_fit; }  // -1: all fit
    const std::string& GetComment() const { return m_comment; }
    const std::string& GetFolder() const { return m_model.folder; }
    // The parameters OK hands to the channels.
    QxSplitFileSaveParam MakeParameters() const;

    bool onCommand(std::uint32_t id, int code) override;

protected:
    bool onInitDialog() override;
    void onOK() override;
    void done(int result) override;

private:
    // An arrow of a count's spin button doubles or halves the count.
    bool OnSpin(int id, int delta);
    void OnChannelSelected();
    std::string BaseFolder() const;

    QxSplitSaveModel m_model;
    std::filesystem::path m_startFolder;
    std::intptr_t m_channel = 0, m_lastSingle = 0;
    std::int64_t m_captureLength = 0;
    std::int32_t m_records = 1;
    std::int32_t m_bytesPerSample = 1;
    bool m_multipleRecord = false;
    bool m_automatic = true;
    std::int64_t m_largest = 1;
    std::string m_comment;
    std::int64_t m_fit = -1;
    std::int64_t m_filesRequested = 0;
};
