#pragma once
// IQxChannelFileDialogs: the dialogs of the system's Load Channel and Save
// Channel commands, as the core sees them: the signal-file open dialog
// (several files), the save dialog with the channel and the save options,
// and the partial-load dialog for files larger than the memory allows.
//
// The main frame provides one implementation (app/ui) through the
// application's context (appcontext.h); without one every dialog answers
// Cancel. Texts are UTF-8; paths are native paths.
// GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QxSystem;
class QxChannel;

// --- Open ---------------------------------------------------------------------
struct QxSigOpenRequest {
    std::string title;    // "Load channel"
    std::string filter;   // "Quillscan signal file (*.sig)"
    std::string pattern;  // "*.sig"
    std::string folder;   // the folder the dialog starts in
};

struct QxSigOpenResult {
    // The folder of the chosen files and their names inside it (one or
    // more, in the dialog's order).
    std::string folder;
    std::vector<std::string> names;
};

// --- Save ---------------------------------------------------------------------
// The file types of the save dialog: its filter index (1-based).
enum QxSaveFileType : std::int32_t {
    kQxSaveAscii = 1,
    kQxSaveSignal = 2,
    kQxSaveParameters = 3,
};

// What the save dialog's channel list selected: nothing, one channel, or
// "All".
enum class QxSaveTarget : std::uint8_t { None, One, All };

struct QxSaveFilterEntry {
    std::string name;     // "ASCII file (*.asc)"
    std::string pattern;  // "*.asc"
};

struct QxSigSaveResult {
    std::string path;  // the chosen file, with its folder
    std::int32_t fileType = kQxSaveSignal;
    QxSaveTarget target = QxSaveTarget::One;
    QxChannel* channel = nullptr;  // with QxSaveTarget::One
    // Text files: value mode 0..4 (Volts, Raw, Raw Hex, Corrected,
    // Corrected Hex) and the time column.
    std::int32_t valueMode = 0;
    bool timeColumn = true;
    // One file per record of a multiple-record channel.
    bool split = false;
    // Only the time window shown by the active scope display.
    bool visibleOnly = false;
    // The header option as the dialog shows it; the caller inverts it for
    // waveform-parameter files.
    bool header = true;
    // Signal files: a waveform-parameter file beside the signal file.
    bool parameterFile = false;
    bool undecimated = false;
    std::string comment;  // at most 255 characters; empty: unchanged
};

struct QxSigSaveRequest {
    QxSystem* system = nullptr;  // the channel list's system
    std::string title;           // "Save Channel to File"
    std::vector<QxSaveFilterEntry> filters;
    std::int32_t filterIndex = kQxSaveSignal;  // 1-based, preselected
    std::string fileName;                      // "*.sig"
    std::string folder;                        // start folder
    bool hideReadOnly = true;
    // Whether the dialog asks before the name chosen replaces a file. Save
    // Channel asks itself, about every file it writes, and clears it.
    bool overwritePrompt = true;
    // A line the dialog shows below its options (empty: none), e.g. why a
    // channel is preselected.
    std::string note;
    // The choices of the dialog's last showing, when it shows again after
    // the user declined to replace files: every option starts as chosen
    // then. Empty: the dialog starts on its own defaults.
    std::optional<QxSigSaveResult> previous;
};

// --- Partial load ---------------------------------------------------------------
struct QxPartialLoadSelection {
    std::int32_t firstRecord = 0;
    std::int32_t recordCount = 0;
    std::int32_t preSamples = 0;
    std::int32_t postSamples = 0;
};

class IQxChannelFileDialogs {
public:
    virtual ~IQxChannelFileDialogs() = default;
    // Empty on Cancel.
    virtual std::optional<QxSigOpenResult> OpenSignalFiles(const QxSigOpenRequest& request) = 0;
    virtual std::optional<QxSigSaveResult> SaveSignalFile(const QxSigSaveRequest& request) = 0;
    // The part of a file too large for the memory limit to load; empty when
    // the user loads nothing.
    virtual std::optional<QxPartialLoadSelection> PartialLoad(const std::string& path, std::int32_t records,
                                                              std::int32_t preSamples, std::int32_t postSamples) = 0;
};
