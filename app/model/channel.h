#pragma once
// QxChannel: one signal source of a system document: an input of a
// digitizer card, a zoom window over deep card memory, a signal file, a
// generator waveform, or a channel derived from other channels (math,
// sub-channel, average). A system holds at most 60 channels, numbered 1..60.
//
// The channel holds one buffer (IDirectQuillscanBuffer) and keeps a copy of
// its descriptor so that readers reach samples cheaply. The cached values
// (data, time zero, samples per record, ...) are valid only inside a lock
// bracket (QxBufferBracket, below; kQxLockShared 2 for readers,
// kQxLockExclusive 4 for writers): the buffer's worker may replace the data
// between two brackets.
//
// Stored sample codes grow opposite to the input voltage: with a positive
// signed resolution code c is worth -(c x span x 1000 >> bits) x unit
// factor / 10^6 in the channel's units; a negative signed resolution (the
// descriptor's inversion flag) flips the sign.
//
// Card inputs turn their input settings (range, coupling, impedance,
// differential input, inversion, null-input correction) into edits of the
// card's driver record through the card control's locked edit, written to
// the own card only.
//
// Threads: channels are created, changed and deleted on the user-interface
// thread; samples are read on any thread inside a lock bracket.
//
// Brackets are counted per thread: a reader of the samples (GetSample,
// GetMinMax, GetMean, the column reads, SetSample, GetData, GetDataKey) or of
// their shape (records, samples per record, values per sample, pre- and
// post-trigger length, the time/index conversions) checks that the calling
// thread holds a bracket on this channel. Outside one a sample read fails
// (E_FAIL, nothing read); where the checks are on (debug builds, and every
// process that sets QX_CHECK_BUFFER_BRACKETS=1, as the tests do) any such
// read ends the process with the reader's name. A bracket taken again by the
// thread that holds it (shared in shared, anything in exclusive) only counts:
// it never waits for a writer queued behind the outer bracket.
//
// A bracket is only ever a QxBufferBracket: a scope object that begins it
// and ends it on the thread that holds it. Work handed to another thread (a
// wait window's job) takes a lock of its own on the buffer, never a bracket
// of the thread that started it. Where the checks are on, a bracket that
// outlives the event that took it, one held into a modal run, or one a
// worker still holds when its loop turns ends the process with the place
// where it was taken. GetRecordCount and GetShape take their own bracket,
// for readers that want the shape without reading samples.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/eventloopretry.h"
#include "app/core/qxobject.h"
#include "app/model/samplesummary.h"
#include "app/model/tracecolors.h"
#include "app/signals/autosave.h"
#include "app/signals/avgbuffer.h"
#include "app/signals/bufferchannel.h"
#include "app/signals/directbuffer.h"
#include "app/signals/subbuffer.h"
#include "hardware/capabilities/boardcap.h"
#include "hardware/include/tarn_driver_api.h"

class QxCard;
class QxCompositeSettingValue;
struct DefaultRestoreRequest;
class IQxSystemSeam;
class IQxDisplay;
class IQxComboSink;
class IQxChannelPropertyBar;
class IQxWaitRunner;

// Where a lock bracket was taken, for the bracket checks' reports.
struct QxBracketSite {
    const char* file;
    int line;
    const char* function;
};

// Channel type codes.
enum QxChannelType : std::int32_t {
    kQxChannelGenerator = 0,  // also the default constructor's channel
    kQxChannelCard = 1,
    kQxChannelSub = 2,
    kQxChannelMath = 3,
    kQxChannelFile = 4,
    kQxChannelAverage = 5,
    kQxChannelAutoSavePlayback = 6,
    kQxChannelZoom = 7,
    kQxChannelMultiFile = 8,
};

// Masks of the range rows' allowed settings.
namespace QxRangeMask {
inline constexpr std::uint32_t kOneMegOhm = 0x0F0F;
inline constexpr std::uint32_t kFiftyOhm = 0xF0F0;
inline constexpr std::uint32_t kDC = 0x55555555;
inline constexpr std::uint32_t kAC = 0xAAAAAAAA;
}  // namespace QxRangeMask

// Value modes of SaveAsAscii.
enum QxAsciiValueMode : std::int32_t {
    kQxAsciiVolts = 0,
    kQxAsciiRaw = 1,
    kQxAsciiRawHex = 2,
    kQxAsciiCorrected = 3,
    kQxAsciiCorrectedHex = 4,
};
// SaveAsAscii options: the low 15 bits choose the layout (2 adds a time
// column); bit 15 exports the current record only.
inline constexpr std::int32_t kQxAsciiTimeColumn = 2;
inline constexpr std::int32_t kQxAsciiCurrentRecord = 0x8000;

// A save of the channel's buffer to a signal file, as the buffer takes it.
struct QxChannelSaveRequest {
    std::string fileName;
    double start = 1.0;  // seconds; start after finish: the whole record
    double finish = -1.0;
    bool undecimated = false;
    bool visibleOnly = false;
    bool withParameterFile = false;
    bool parameterFileOnly = false;
    // The signal-buffer object's current record alone (one file per record).
    bool currentRecordOnly = false;
    // The comment the user gave, for a file written from card memory (the
    // other files carry the signal-buffer object's comment).
    std::string comment{};
};

// The shape of a channel's data: what GetShape reads in a bracket.
struct QxChannelShape {
    std::int32_t records = 1;
    std::int32_t samplesPerRecord = 0;
    std::int32_t preTrigger = 0;
    std::int32_t postTrigger = 0;
    std::uint16_t valuesPerSample = 1;
    std::int32_t sampleBits = 12;
    double samplePeriod = 0.0;  // seconds
};

// What turns a stored code into a value: the buffer's span and sample bits,
// the channel's unit factor and signed resolution.
struct QxCodeConversion {
    double spanMv = 0.0;
    std::int32_t sampleBits = 12;
    double unitFactor = 1.0;
    std::int32_t signedResolution = 1;
};

// A text export of a buffer's data without its channel, for a worker: the
// descriptor read under the buffer's lock (held while it runs), the
// buffer's object (its current record), the channel's unit factor and
// resolution (taken on the GUI thread). Arguments as QxChannel::SaveAsAscii.
// A file that cannot be written is told in a message box, or, with
// `failure`, only written there (for a caller that holds a lock bracket and
// tells the user once it has ended).
struct QxAsciiSource {
    QxBufferDescriptor descriptor;
    ITarnBuffer* object = nullptr;
    double unitFactor = 1.0;
    std::int32_t resolution = 1;
};
std::int32_t QxWriteAscii(const QxAsciiSource& source, const std::string& fileName, double start, double finish,
                          std::int32_t options, std::int32_t valueMode, std::string* failure = nullptr);

class QxChannel : public QxObject, public IQxBufferChannel {
public:
    static constexpr std::int32_t kMaxChannels = 60;
    static constexpr std::int32_t kMaxFileNameLength = 260;

    // Default: the common initialisation only.
    QxChannel();
    // Card input `index` (0 or 1) of `card`.
    QxChannel(QxCard* card, std::int32_t index);
    // Zoom window `window` (0..3) over card input `cardInput` (1 or 2).
    QxChannel(QxCard* card, std::int32_t cardInput, std::int32_t window);
    // A signal file (records from `firstRecord`, `recordCount` of them, the
    // samples around the trigger as the file buffer takes them).
    QxChannel(IQxSystemSeam* system, const std::string& fileName, std::int32_t firstRecord, std::int32_t recordCount,
              std::int32_t preSamples, std::int32_t postSamples);
    // A generator waveform: the waveform's buffer, taken over.
    QxChannel(IQxSystemSeam* system, std::unique_ptr<IDirectQuillscanBuffer> waveform);
    // Math: operation 1..7 over one or two sources.
    QxChannel(IQxSystemSeam* system, QxChannel* source1, std::int32_t operation, QxChannel* source2);
    // Sub-channel over `source` between two end conditions (copied).
    QxChannel(IQxSystemSeam* system, QxChannel* source, const QxSubChannelLimit& start,
              const QxSubChannelLimit& finish);
    // Average of `source` with the averaging parameters.
    QxChannel(IQxSystemSeam* system, QxChannel* source, const QxControlVertAvgInfo& parameters);
    ~QxChannel() override;
    QxChannel(const QxChannel&) = delete;
    QxChannel& operator=(const QxChannel&) = delete;

    const char* GetClassName() const override { return "QxChannel"; }

    // --- Overridable sample access (multi-file subclasses) ------------------
    // Record -1 addresses all records as one sequence. 0 on success, E_FAIL
    // without data. Call inside a lock bracket.
    virtual std::int32_t GetMinMax(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& min,
                                   std::int32_t& max);
    // Mean over first..last-1 (at least one sample), truncated toward zero.
    virtual std::int32_t GetMean(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& mean);
    virtual std::int32_t GetSample(std::int32_t record, std::int32_t index, std::int32_t& code);
    // Freehand edit: the index must lie in the record; the code is clamped
    // to -2^(bits-1) .. 2^(bits-1) - 1. Call under the exclusive lock.
    virtual std::int32_t SetSample(std::int32_t record, std::int32_t index, std::int32_t code);
    // The records of the data, read in a bracket of its own (the caller's
    // when it holds one; else taken without waiting, and while a transfer
    // holds the buffer, the count seen in the last bracket).
    virtual std::int32_t GetAvailableRecordCount();
    // What identifies the data now in the buffer (inside a lock bracket):
    // the buffer's data identity, the data address, the number of values
    // and the count of the channel's own writes.
    QxSampleSummary::Key GetDataKey() const;
    // True for channels whose samples are not all in this buffer.
    virtual bool HasOwnSampleAccess() const { return false; }
    // GetMinMax and GetMean with the same answers, for the display's columns
    // (GUI thread, inside a lock bracket): over a deep record unchanged
    // since the last passes they read a per-block summary of the codes,
    // built once the plain scans of those data have cost one and a half
    // scans of the whole buffer (so data that change every frame are never
    // summarised). A channel with its own sample access (multi-file
    // playback) answers through GetMinMax and GetMean.
    std::int32_t GetColumnMinMax(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& min,
                                 std::int32_t& max);
    // Benchmarks compare the column reads with the plain scans in one run:
    // off, GetColumnMinMax and GetColumnMean scan plainly and the display's
    // traces keep no column codes (process-wide; on by default).
    static void SetColumnShortcutsForBenchmarks(bool on);
    static bool ColumnShortcuts();
    std::int32_t GetColumnMean(std::int32_t record, std::int32_t first, std::int32_t last, std::int32_t& mean);
    // Makes `record` the one shown (-1: all); false when the channel
    // refuses it and stays on the record it had (a playback channel whose
    // file for that record did not load, or whose buffer was busy: the
    // caller may try again later; a folder-tree series asked for all).
    virtual bool SetCurrentRecord(std::int32_t record);

    // --- Buffer -------------------------------------------------------------
    void SetBuffer(IDirectQuillscanBuffer* buffer);
    IDirectQuillscanBuffer* GetBuffer() const { return m_buffer; }
    // The longest a bracket of the user-interface thread waits for the
    // buffer when it may wait at all: the buffer's worker holds the lock for
    // a whole transfer, and that thread never waits for one.
    static constexpr std::chrono::milliseconds kLockBufferWait{100};
    bool HasData() const;
    void RefreshBuffer();
    // The number of records shown: a decimated card buffer's count of card
    // memory, else GetAvailableRecordCount.
    std::int32_t GetRecordCount();
    // The shape of the data, read in a bracket taken within `wait` (the
    // calling thread's own bracket when it holds one); while the buffer stays
    // busy, the shape seen in the last bracket. Never reads a sample.
    QxChannelShape GetShape(std::chrono::milliseconds wait = std::chrono::milliseconds::zero());
    // Whether the calling thread holds a lock bracket on this channel.
    bool HoldsBufferLock() const;
    // The bracket checks that end the process (see the top of this file).
    static bool BracketChecks();
    // A worker's loop turns: where the checks are on, a bracket the calling
    // thread still holds ends the process, named with `loop`.
    static void CheckNoBracketHeld(const char* loop);

    // --- Conversions (inside a lock bracket) ---------------------------------
    // Millionths of the channel's unit, in the stored-code sign convention.
    std::int64_t CodeToValue(std::int32_t code) const;
    static std::int64_t CodeToValueOf(std::int32_t code, const QxCodeConversion& conversion);
    std::int32_t GetPreTriggerLength() const;
    std::int32_t GetPostTriggerLength() const;
    double SampleToTime(std::int64_t index) const;
    std::int64_t TimeToSampleUnclamped(double seconds) const;
    std::int32_t TimeToSampleIndex(double seconds) const;

    // --- Settings composite "Channel %02d" (channelsettings.cpp) ------------------
    // Writes the common keys and then the keys of the channel's kind.
    virtual void SaveSettings(QxCompositeSettingValue& parent, std::int32_t index);
    // Declares every key of the composite and its three sub-composites.
    static void DeclareSettings(QxCompositeSettingValue& parent, std::int32_t index);
    // Id 0 the unit text ("Volts"), 1 the unit factor (1.0), 7 both.
    void RestoreDefault(const DefaultRestoreRequest& request);
    // The board's defaults of a card input's settings (ids 2 to 6, 7 all).
    void RestoreInputDefault(const DefaultRestoreRequest& request);
    void RestoreAllInputDefaults();
    // Reports a refused input setting; true when every input setting was
    // reset by the answer.
    bool ReportRestoreFailure(const DefaultRestoreRequest& request);

    // --- Source tree ----------------------------------------------------------
    bool IsActive() const;
    bool DependsOn(const QxChannel* channel) const;
    IQxSystemSeam* GetSystem() const;
    std::int32_t GetSystemChannelNumber() const;

    // --- Numbering, colours, units ----------------------------------------------
    void SetNumber(std::int32_t number);
    void SetColor(QxColorRef color, bool notify);
    // Both pass unit text and factor to the buffer under its exclusive lock,
    // tried for a few milliseconds: when a worker holds it, the channel keeps
    // the new values and passes them again from the event loop until the
    // lock is taken (without an event loop: waits up to 2 s, as before).
    void SetUnits(const std::string& units);
    void SetUnitFactor(double factor);
    // Units wait to be passed to the buffer.
    bool IsUnitsPending() const;
    std::string GetUnits() const { return m_units; }
    double GetUnitFactor() const { return m_unitFactor; }
    // The resolution without the sign of the inversion (a setting of the
    // channel; the descriptor's inversion flag gives the sign).
    std::int32_t GetUnsignedResolution() const { return m_resolution; }
    void UpdatePropertyBar();
    // The system gives the channel its property bar (null: none).
    void SetPropertyBar(std::unique_ptr<IQxChannelPropertyBar> bar);
    IQxChannelPropertyBar* GetPropertyBar() const { return m_propertyBar.get(); }

    // --- Saving ---------------------------------------------------------------
    // Saves the channel as a signal file through its buffer (whole, one
    // record cut to the window, or from card memory, in the wait window of
    // the system's context); 1 written, 0 not (no
    // data: "Sorry, there is no data to save."; a failed write was
    // reported and left a previous file as it was).
    std::int32_t SaveToFile(const QxChannelSaveRequest& request);
    // Saves the card memory of the channel as a split-file series (in the
    // wait window of the system's context); 1 when every file was written.
    std::int32_t SaveSplitFiles(const QxSplitFileSaveParam& parameters);
    // Writes the samples as text (see the value modes and options above);
    // 1 written, 0 nothing written (no data, an empty window, or the file
    // could not be written: the user is told once the lock bracket of the
    // write has ended, a previous file stays).
    std::int32_t SaveAsAscii(const std::string& fileName, double start, double finish, std::int32_t options,
                             std::int32_t valueMode);

    // --- Texts ----------------------------------------------------------------
    std::string GetDisplayName(bool decorate) const;
    std::string GetInputText(bool withImpedance) const;
    std::string GetRangeText();
    std::string GetSampleRateText() const;
    // The acquisition time of the buffer when its lock is free now, else the
    // one read last (as GetRangeText: a tool tip or a printed table never
    // waits for a transfer); "N/A" texts and 0 while none was ever read.
    std::string GetAcquisitionTimeText(std::int32_t flags);
    std::uint32_t GetAcquisitionTime();
    std::string GetReferenceLevelText(std::int32_t level, const IQxDisplay* display);
    std::string GetDescription();
    static char GetMathOperatorChar(std::int32_t operation);
    static std::string GetOperationName(std::int32_t operation);
    std::string GetZoomTriggerText();
    std::string GetZoomFirstSampleText();
    std::string GetZoomLastSampleText();
    std::string GetZoomLengthText();
    std::string GetBufferComment();
    void SetBufferComment(const std::string& text);
    void FillRangeComboBox(IQxComboSink& combo) const;

    // --- Card input settings ----------------------------------------------------
    bool SetImpedance(std::uint16_t impedance);
    bool SetCoupling(std::uint16_t coupling);
    std::uint32_t GetCouplingMask() const;
    bool SetDifferentialInput(bool on);
    void SetInvert(bool on);
    // The inversion as set for the card's input (in effect from the next
    // capture); a channel without card answers its data's inversion.
    bool IsInvertRequested() const;
    void CorrectNullInput();
    bool SelectRange(std::int32_t row);
    bool SelectRangeFromDriver(std::uint32_t mask);
    void AutoSelectRange();

    // --- Card queries -----------------------------------------------------------
    std::string GetFileName() const { return m_filePath; }
    bool IsDecimatedCardChannel() const;
    bool HoldsDecimatedData() const;

    // --- AutoSave ------------------------------------------------------------------
    // Starts AutoSave on this channel with the settings of `settings` (a
    // state without channel filled by the AutoSave page): the series is
    // named with this channel's number. False when the settings were
    // refused (autosave.h).
    bool StartAutoSave(const ChannelAutoSaveInfo& settings);
    // Ends AutoSave; "done" follows once the last record is on disk.
    bool StopAutoSave();
    ChannelAutoSaveInfo& GetAutoSaveInfo() const { return *m_autoSave; }
    const std::shared_ptr<ChannelAutoSaveInfo>& GetAutoSaveInfoPtr() const { return m_autoSave; }

    // --- IQxBufferChannel ---------------------------------------------------------
    IQxAutoSaveState* GetAutoSaveState() override { return m_autoSave.get(); }
    int GetInputPolarity() override;
    void CopySourceInputSettings() override;
    std::int32_t GetResolution() override { return m_resolutionAtomic.load(std::memory_order_relaxed); }
    std::int32_t GetEffectiveResolution() override;
    std::int32_t GetNumber() override { return m_numberAtomic.load(std::memory_order_relaxed); }
    std::int32_t GetInputChannelNumber() override { return m_numberOnCard; }

    // --- Plain accessors ------------------------------------------------------------
    std::int32_t GetType() const { return m_type; }
    // The picture of the channel's kind in the tab image list: 6 card, zoom
    // and generator channels, 8 file and playback channels, 10 math, 12
    // sub-channels, 14 averaged channels.
    std::int32_t GetImageCode() const
    {
        switch (m_type) {
            case kQxChannelFile:
            case kQxChannelAutoSavePlayback:
            case kQxChannelMultiFile:
                return 8;
            case kQxChannelMath:
                return 10;
            case kQxChannelSub:
                return 12;
            case kQxChannelAverage:
                return 14;
            default:
                return 6;
        }
    }
    QxCard* GetCard() const { return m_card; }
    QxChannel* GetSource1() const { return m_source1; }
    QxChannel* GetSource2() const { return m_source2; }
    std::int32_t GetMathOperation() const { return m_mathOperation; }
    bool IsFromCard() const { return m_fromCard; }
    bool IsZoom() const { return m_isZoom; }
    std::int32_t GetZoomNumber() const { return m_zoomNumber; }
    std::int32_t GetNumberOnCard() const { return m_numberOnCard; }
    std::int32_t GetChannelNumber() const { return m_number; }
    // An id no other channel of this process has had: what code that let
    // the user interface run (a modal call) looks the channel up by.
    std::uint64_t GetSerial() const { return m_serial; }
    const std::string& GetName() const { return m_name; }
    QxColorRef GetColor() const { return m_color; }
    QxColorRef GetPreviousColor() const { return m_previousColor; }
    QxColorRef GetPrintColor() const { return m_printColor; }
    // The colour used when printing (the print-colours dialog, trace settings).
    void SetPrintColor(QxColorRef color) { m_printColor = color; }
    double GetFullScaleMv() const { return m_fullScaleMv; }
    double GetSpanMv() const { return m_spanMv; }
    std::uint16_t GetImpedance() const { return m_impedance; }
    std::uint16_t GetCoupling() const { return m_coupling; }
    bool IsDifferential() const { return m_differential; }
    std::uint32_t GetAllowedMasks() const { return m_allowedMasks; }
    std::uint32_t GetChangedSinceCorrection() const { return m_changedSinceCorrection; }
    bool IsNullInputCorrected() const { return m_nullInputCorrected; }
    double GetSamplePeriod() const { return m_samplePeriod; }
    std::int32_t GetSampleBits() const { return m_sampleBits; }
    std::int32_t GetCodeOffset() const { return m_codeOffset; }
    std::int32_t GetSignedResolution() const { return m_signedResolution; }
    std::int32_t GetRecords() const
    {
        CheckShapeRead(__func__);
        return m_records;
    }
    std::int32_t GetSamplesPerRecord() const
    {
        CheckShapeRead(__func__);
        return static_cast<std::int32_t>(m_samplesPerRecord);
    }
    std::uint16_t GetValuesPerSample() const
    {
        CheckShapeRead(__func__);
        return m_valuesPerSample;
    }
    // The data's inversion, as the last capture (or file) delivered them.
    bool IsInverted() const { return m_inverted != 0; }
    const std::vector<RangeTableRow>& GetRangeTable() const { return m_rangeTable; }
    // Index of the selected range row, -1 when none.
    std::int32_t GetSelectedRangeIndex() const { return m_selectedRange; }
    const RangeTableRow* GetSelectedRange() const;
    const QxSubChannelLimit* GetStartCondition() const { return m_startCondition.get(); }
    const QxSubChannelLimit* GetFinishCondition() const { return m_finishCondition.get(); }
    std::vector<std::unique_ptr<QxParameter>>& GetParameters() { return m_parameters; }
    // The cached data (inside a lock bracket; null outside one).
    const std::int32_t* GetData() const { return InBracket(__func__) ? m_data : nullptr; }

protected:
    // A save that found the buffer busy tells the user so.
    void ShowDataBusy();
    // The wait window of the system's context; null without one.
    IQxWaitRunner* WaitRunner() const;
    // The common initialisation of every constructor.
    void CommonInit();
    // GetPreTriggerLength without the bracket check (the cache's own use).
    std::int32_t PreTriggerLength() const;
    // Refreshes the cache from a descriptor; `all` also when data is null.
    void TakeDescriptor(const QxBufferDescriptor& d, bool all);
    // The first number 1..60 the system does not use (-1 when all are).
    std::int32_t FirstFreeNumber() const;
    // Takes the first free number with the name and colours that go with it.
    void TakeFirstFreeNumber();
    // After a derived buffer was created: message 450 when it holds data
    // without a data block.
    void CheckDataBlock();
    // Index limits of the sample access; false outside a bracket (the
    // reader's name goes to the bracket check).
    bool IndexRange(std::int32_t record, std::int64_t& offset, std::int64_t& limit,
                    const char* reader = __builtin_FUNCTION()) const;
    // IndexRange without the bracket check, for the reads that made it.
    bool Limits(std::int32_t record, std::int64_t& offset, std::int64_t& limit) const;
    // The scans of GetMinMax and GetMean within limits IndexRange gave.
    void ScanMinMax(std::int64_t offset, std::int64_t limit, std::int32_t first, std::int32_t last, std::int32_t& min,
                    std::int32_t& max) const;
    void ScanMean(std::int64_t offset, std::int64_t limit, std::int32_t first, std::int32_t last,
                  std::int32_t& mean) const;
    // GetDataKey without the bracket check.
    QxSampleSummary::Key DataKey() const;
    // True when the calling thread holds a bracket on this channel; else
    // false, after the bracket check ended the process where checks are on.
    bool InBracket(const char* reader) const;
    // A read of the data's shape: checked where checks are on.
    void CheckShapeRead(const char* reader) const
    {
        if (BracketChecks())
            InBracket(reader);
    }
    // The record field of this input, for the setters.
    std::uint16_t* InputField(tarn_driver_info_type& r, int which) const;
    // The card's driver record as the control holds it (no lock).
    bool ReadCardRecord(tarn_driver_info_type& r) const;

    static std::uint64_t NextSerial();
    const std::uint64_t m_serial = NextSerial();

private:
    friend class QxBufferBracket;
    // Begins a bracket of the calling thread: takes the buffer lock (when
    // the thread's brackets do not cover it yet) within `wait` and
    // refreshes the cache, with `all` every value, also those of a
    // descriptor without data. 0 when the lock was not taken, else the
    // bracket's number for EndBracket.
    std::uint64_t BeginBracket(int flag, bool all, std::chrono::milliseconds wait, const QxBracketSite& where);
    void EndBracket(std::uint64_t bracket);

protected:
    std::int32_t m_type = kQxChannelGenerator;
    bool m_fromCard = false;
    std::int32_t m_selectedRange = -1;
    std::vector<RangeTableRow> m_rangeTable;
    bool m_isZoom = false;
    std::int32_t m_zoomNumber = -1;
    std::unique_ptr<QxSubChannelLimit> m_startCondition;
    std::unique_ptr<QxSubChannelLimit> m_finishCondition;
    std::vector<std::unique_ptr<QxParameter>> m_parameters;
    IQxSystemSeam* m_system = nullptr;
    QxChannel* m_source1 = nullptr;
    QxChannel* m_source2 = nullptr;
    std::int32_t m_mathOperation = 0;
    QxColorRef m_color = 0;
    QxColorRef m_previousColor = 0;
    QxColorRef m_printColor = 0;
    std::string m_name;
    std::string m_filePath;
    QxCard* m_card = nullptr;
    std::int32_t m_numberOnCard = -1;
    std::int32_t m_number = -1;
    bool m_nullInputCorrected = false;
    std::uint32_t m_changedSinceCorrection = 0;
    IDirectQuillscanBuffer* m_buffer = nullptr;
    // Its worker is waited for a bounded time when it goes (directbuffer.h).
    QxOwnedBuffer<IDirectQuillscanBuffer> m_ownedBuffer;
    QxSampleSummary* ColumnSummary(std::int64_t rangeValues, std::unique_lock<std::mutex>& lock);
    std::int32_t* m_data = nullptr;
    // The channel's own writes (SetSample): part of the summary's key.
    std::atomic<std::uint64_t> m_ownWrites{0};
    // The display's per-block summary of the codes (GetColumnMinMax), taken
    // with a try only, so no reader ever waits for another.
    std::mutex m_summaryMutex;
    std::unique_ptr<QxSampleSummary> m_summary;
    QxSampleSummary::Key m_summaryCandidate;  // the data the plain scans read
    std::int64_t m_summaryScanned = 0;        // values scanned of them
    std::int32_t* m_timeZero = nullptr;
    std::int64_t m_preTriggerValues = 0;  // distance data -> time zero in values
    std::uint32_t m_samplesPerRecord = 0;
    std::unique_ptr<IQxChannelPropertyBar> m_propertyBar;
    double m_fullScaleMv = 0.0;
    double m_spanMv = 0.0;
    // The acquisition time the descriptor held when it was last read (bit 32
    // set once one was read), for texts that do not wait for the buffer.
    std::atomic<std::uint64_t> m_acquisitionTime{0};
    std::uint16_t m_impedance = 0;
    bool m_differential = false;
    std::uint16_t m_coupling = 0;
    std::uint32_t m_allowedMasks = 0;
    double m_samplePeriod = 1.0;
    std::int32_t m_sampleBits = 1;
    std::int32_t m_codeOffset = 0;
    std::int32_t m_signedResolution = 1;
    std::int32_t m_resolution = 1;
    double m_unitFactor = 1.0;
    std::string m_units = "V";
    // Retries a units pass that met the buffer's lock held.
    QxEventLoopRetry m_unitsRetry{[this] { PassUnits(); }};
    void PassUnits();
    std::int32_t m_records = 1;
    // The shape seen in the last bracket (GetShape, GetRecordCount while
    // the buffer is busy).
    QxChannelShape m_lastShape;
    std::int32_t m_inverted = 0;
    std::uint16_t m_valuesPerSample = 1;
    // Copies the buffer workers read without the channel mutex.
    std::atomic<std::int32_t> m_resolutionAtomic{1};
    std::atomic<std::int32_t> m_effectiveResolutionAtomic{1};
    std::atomic<std::int32_t> m_numberAtomic{-1};
    // The user-interface thread, which made the channel.
    const std::thread::id m_ownerThread = std::this_thread::get_id();
    // The channel's AutoSave state (shared: the AutoSave writer may still
    // hold it while the channel goes).
    const std::shared_ptr<ChannelAutoSaveInfo> m_autoSave = ChannelAutoSaveInfo::Create();
};

// A lock bracket on a channel's buffer for one scope of one thread: taken
// within `wait` (a paint: zero; a mouse or an edit path: a few tens of
// milliseconds; the user-interface thread at most
// QxChannel::kLockBufferWait), ended when it goes. `all` refreshes every
// cached value, also those of a descriptor without data. `where` names the
// place that took it in the bracket checks' reports.
class QxBufferBracket {
public:
    QxBufferBracket(QxChannel* channel, int flag, std::chrono::milliseconds wait, bool all = false,
                    const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                    const char* function = __builtin_FUNCTION())
        : m_channel(channel), m_bracket(channel ? channel->BeginBracket(flag, all, wait, {file, line, function}) : 0)
    {}
    ~QxBufferBracket()
    {
        if (m_bracket)
            m_channel->EndBracket(m_bracket);
    }
    QxBufferBracket(const QxBufferBracket&) = delete;
    QxBufferBracket& operator=(const QxBufferBracket&) = delete;
    bool held() const { return m_bracket != 0; }
    explicit operator bool() const { return m_bracket != 0; }

private:
    QxChannel* m_channel;
    std::uint64_t m_bracket;
};
