#pragma once
// Signal files written by the buffers.
//
// A buffer saves its channel as a signal file (".sig") in one of three ways:
//   - from its signal-buffer object (IDirectQuillscanBuffer::SaveToFile): the
//     whole object, or one record cut to a time range;
//   - from card memory (SaveUndecimated): the full-resolution samples of a
//     deep capture are streamed from the card into the file;
//   - as a series of files (SaveSplitFiles): the card memory of one channel
//     cut into files of a fixed number of samples (or one record per file)
//     in numbered folders.
// SaveToFile is called with the buffer's lock held (the channel's exclusive
// bracket, or the shared lock of a save's job); the saves from card memory
// run in a job that takes the buffer's lock shared itself, which keeps the
// worker's transfer (exclusive) out until the files are written. AutoSave
// calls SaveUndecimated from the buffer's worker.
//
// Every file is written beside its target and renamed over it only when it
// is complete (qx::AtomicFile): a failed or cancelled write, a crash or a
// full disk leaves the previous file as it was and no partial file behind.
//
// Card memory is reached through IQxCardMemory, which the card control
// implements; the writers hold the driver-access mutex from the header to
// the last file (IQxCardMemory::DriverAccess).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/waitrunner.h"
#include "app/signals/bufferdescriptor.h"
#include "components/include/bufcore_sigfile.h"
#include "hardware/include/tarn_driver_api.h"

// ---------------------------------------------------------------------------
// What a save asks of the buffer's signal-buffer object.
struct QxSignalSaveRequest {
    std::string fileName;
    // Seconds relative to the trigger; start 1.0 with finish -1.0 (any start
    // not before the finish) means the whole buffer.
    double start = 1.0;
    double finish = -1.0;
    // From card memory, when the buffer is a card buffer shown decimated.
    bool undecimated = false;
    // The current record alone.
    bool currentRecordOnly = false;
    // With currentRecordOnly from card memory: the 1-based record of the
    // capture to write (0: the one shown).
    std::int32_t record = 0;
    // Waveform-parameter file beside the signal file, or that file alone.
    bool withParameterFile = false;
    bool parameterFileOnly = false;
    // A progress window for a save from card memory, shown by `waitRunner`
    // (null: none; the save runs at once).
    bool showProgress = true;
    IQxWaitRunner* waitRunner = nullptr;
    // From card memory: the comment the user gave for the file's header
    // (empty: the program's fixed text).
    std::string comment{};
};

// ---------------------------------------------------------------------------
// Parameters of a split save.
class QxSplitFileSaveParam {
public:
    QxSplitFileSaveParam() = default;
    QxSplitFileSaveParam(const QxSplitFileSaveParam&) = default;
    QxSplitFileSaveParam& operator=(const QxSplitFileSaveParam&) = default;
    virtual ~QxSplitFileSaveParam() = default;

    // Puts the channel number into the first "%02d" of the file prefix, the
    // directory prefix and the base folder. The texts come from the user:
    // nothing else in them is a conversion.
    void FormatForChannel(std::int32_t channel);

    // The folder that receives the numbered sub-folders, ending with a
    // separator; may hold one "%02d" for the channel number.
    std::string baseFolder;
    // Already part of the base folder; may hold one "%02d".
    std::string directoryPrefix;
    // First part of every file name; may hold one "%02d".
    std::string filePrefix;
    std::int32_t filesPerFolder = 1;  // at least 1
    std::int32_t samplesPerFile = 0;
    std::int32_t numberOfFiles = 0;
    std::string comment;  // at most 255 characters
    // Appends "File n of m" to each file's comment.
    bool addFileNumber = false;
};

// Replaces the first "%02d" of `text` by `number`, two digits at least;
// everything else stays as it is.
std::string QxFormatChannelConversion(const std::string& text, std::int32_t number);

// ---------------------------------------------------------------------------
// Card memory as the writers stream it. The card control implements it;
// tests use a fake.
class IQxCardMemory {
public:
    // Takes the process-wide driver-access mutex (without limit) and selects
    // this card's board; false when the board cannot be selected (nothing is
    // held then). EndDriverAccess releases it.
    virtual bool BeginDriverAccess() = 0;
    virtual void EndDriverAccess() = 0;
    // The board's driver-info record as the driver holds it now.
    virtual bool ReadDriverRecord(tarn_driver_info_type* record) = 0;
    // The addresses of the last capture in card memory (channel 1 or 2,
    // capture mode ORed with the header flags, sample period in ns); 0 on
    // failure.
    virtual std::int16_t CalculateAddresses(std::int16_t channel, std::uint32_t mode, float periodNs,
                                            std::uint32_t* trigger, std::uint32_t* start, std::uint32_t* end) = 0;
    // Reads `count` samples from `address` of one channel (or half) into
    // `buffer`; returns where in `buffer` the first sample lies, null on
    // failure.
    virtual std::int16_t* TransferBuffer2(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                          std::uint32_t count) = 0;
    // The same, returning the byte offset of the first sample; negative on
    // failure.
    virtual std::int32_t TransferBuffer3(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                         std::uint32_t count) = 0;

protected:
    ~IQxCardMemory() = default;
};

// ---------------------------------------------------------------------------
// The card-memory writer's pieces.

// Gain code of the header for a buffer's descriptor (see the header table).
std::int16_t QxHeaderGainCode(const QxBufferDescriptor& descriptor);
// The flags ORed into the capture mode of the address calculation.
std::uint16_t QxCardHeaderFlags(const tarn_driver_info_type& record);
// The header of a card-memory file: `descriptor` carries the undecimated
// card sample period; `channel` is the card channel (1 or 2); `comment`
// fills the comment field (cut to its 256 bytes; empty: the program's fixed
// text).
bool BuildSignalFileHeader(bufcore::sig::disk_file_header& header, const tarn_driver_info_type& record,
                           const QxBufferDescriptor& descriptor, const std::string& channelName, int channel,
                           const std::string& comment = {});
// "%d G", "%d M", "%d k" or "%d " of a byte count.
std::string QxFormatSaveSize(std::uint64_t bytes);

// What the writers need of the card and its last capture.
struct QxCardWriteSource {
    IQxCardMemory* memory = nullptr;
    int channel = 1;                   // 1 or 2
    tarn_driver_info_type record{};    // read at save time
    std::uint16_t flags = 0;           // QxCardHeaderFlags(record)
    float periodNs = 0.0f;             // card sample period
    std::int32_t usablePre = 0;        // usable pre-trigger samples
    std::int32_t recordDepth = 0;      // samples per record
    std::int32_t recordDepthStep = 0;  // the record's depth step
    std::int32_t records = 1;          // records of the capture
    std::int32_t chunkLimit = 614400;  // the deep-memory buffer limit
    // Card-memory address of a record's trigger (1-based).
    std::function<std::int64_t(std::int32_t record)> triggerAddress;
    // AutoSave: the file is named only when no file of that name exists;
    // failures go to *failure instead of to the user.
    bool noReplace = false;
    std::string* failure = nullptr;
    // Set when a writer told of a failure (to the user or *failure).
    bool* told = nullptr;
};

// Write `n` samples from `first` (relative to the trigger), one record of
// a multiple-record capture, or all records; false after a failure (the
// user was told) or a Cancel (the file is not written). `progress` may be
// null. The file is named as the signal-file writer names its files
// (".sig" appended to a name without it).
bool WriteRangeFromCard(std::int64_t n, std::int64_t first, const std::string& fileName,
                        const QxCardWriteSource& source, bufcore::sig::disk_file_header header,
                        IQxWaitDialog* progress);
bool WriteRecordFromCard(std::int32_t recordNumber, const std::string& fileName, const QxCardWriteSource& source,
                         bufcore::sig::disk_file_header header, IQxWaitDialog* progress);
bool WriteAllRecordsFromCard(const std::string& fileName, const QxCardWriteSource& source,
                             bufcore::sig::disk_file_header header, IQxWaitDialog* progress);

// Split-series names. Kind 0: the base folder with a separator; 1: the
// numbered sub-folder "Folder.%05d"; 2: the file "<prefix>-<n>.sig", whose
// "File n of m" text goes to *fileNumberText. `lastBase` / `lastBaseSep`
// remember the last base folder given (the buffer keeps them).
enum class QxSplitName { Base = 0, Folder = 1, File = 2 };
std::string ComposeSplitName(QxSplitName kind, const QxSplitFileSaveParam& parameters, const std::string& folder,
                             std::int32_t number, std::string* fileNumberText, std::string& lastBase,
                             std::string& lastBaseSep);
// Creates the base folder and sub-folder `number`; the sub-folder with a
// trailing separator, or empty when it could not be made (also when it
// exists already: an earlier series is never replaced), with the reason in
// *reason.
std::string CreateSplitFolder(const QxSplitFileSaveParam& parameters, std::int32_t number, std::string& lastBase,
                              std::string& lastBaseSep, std::string* reason = nullptr);
