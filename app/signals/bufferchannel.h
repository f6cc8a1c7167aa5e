#pragma once
// The channel that owns a buffer, as the buffer's worker calls it: the
// channel of the data model implements IQxBufferChannel, its AutoSave state
// implements IQxAutoSaveState. The buffers include nothing of the model.
//
// Threads: the buffer's worker calls these with the buffer's channel mutex
// held (IDirectQuillscanBuffer::GetChannel(true)); the user-interface thread
// changes the AutoSave state under the state's own lock.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync/sync.h"

// Statuses an AutoSave state reports to the AutoSave page.
enum QxAutoSaveStatus : std::int32_t {
    kAutoSavePausing = 1,  // after a record, for the inter-sample delay
    kAutoSaveWaiting = 2,  // for the next acquisition
    kAutoSaveSaving = 3,   // a record is being written
    kAutoSaveDone = 4,     // the records are written, or AutoSave was stopped
};

// The per-channel AutoSave state (ChannelAutoSaveInfo, autosave.h), as the
// buffer's AutoSave step uses it.
class IQxAutoSaveState {
public:
    // AutoSave is on.
    virtual bool IsRunning() = 0;
    // Records are written straight from card memory (undecimated) rather
    // than from the buffer's signal-buffer object.
    virtual bool SavesFromCardMemory() = 0;
    // The series folder, ending with a separator.
    virtual std::string GetPath() = 0;
    // The sub-folder of the next record (with a trailing separator, or
    // empty), relative to GetPath().
    virtual std::string GetFolderPath() = 0;
    // The file name of the next record.
    virtual std::string GetFileName() = 0;
    // Posts a status (QxAutoSaveStatus) to the AutoSave page, when it has
    // one; never waits for the user-interface thread.
    virtual void PostStatus(std::int32_t status) = 0;
    // Counts a record handed over; ends AutoSave after the last one.
    // Returns the record counter.
    virtual std::int32_t CountRecord() = 0;
    // Pause after each record, in milliseconds.
    virtual std::int32_t GetInterSampleDelay() = 0;
    // Set when AutoSave ends; it cuts the pause short.
    virtual std::shared_ptr<qx::Event> GetCompletionEvent() = 0;

    // One record. BeginRecord waits until the series can take it (in slices
    // that `stop` and the end of AutoSave end) and names it; false: no
    // record now (AutoSave ended, or stop). Then either the image goes into
    // RecordMemory (null when that memory cannot be had) and HandOverRecord
    // gives it to the writer (false: dropped, the run ended meanwhile), or
    // the worker writes GetRecordPath() itself after PrepareRecordFolder and
    // reports it with RecordWritten (true: a record to count). AbandonRecord
    // ends a record that could not be taken: with a failure text the run
    // stops and reports it, without one (a stop) it is just dropped.
    virtual bool BeginRecord(const std::shared_ptr<qx::Event>& stop) = 0;
    virtual void* RecordMemory(std::uint64_t bytes) = 0;
    virtual bool HandOverRecord(std::uint64_t bytes) = 0;
    virtual void AbandonRecord(const std::string& failure) = 0;
    virtual std::string GetRecordPath() = 0;
    virtual bool PrepareRecordFolder(std::string& reason) = 0;
    virtual bool RecordWritten(bool ok, const std::string& reason) = 0;

protected:
    ~IQxAutoSaveState() = default;
};

class IQxBufferChannel {
public:
    // The channel's AutoSave state; null when it has none.
    virtual IQxAutoSaveState* GetAutoSaveState() = 0;
    // The sign of the channel's input polarity: -1 when higher voltages give
    // lower codes on its input range, else 1. Card buffers sign the
    // published resolution with it.
    virtual int GetInputPolarity() { return 1; }
    // A zoom channel takes the input settings (range, coupling, ...) of the
    // card channel it zooms into; card buffers call it before each zoom
    // transfer. Other channels do nothing.
    virtual void CopySourceInputSettings() {}

    // What derived buffers read of their own channel and of their sources'
    // channels. Unlike the AutoSave state these are read WITHOUT the
    // channel mutex (a buffer must not wait for another buffer's AutoSave
    // step), from buffer workers, while the user-interface thread may change
    // them: implement them with atomics. The channel stays alive while its
    // buffer's worker runs (it stops the worker before it goes away).
    //
    // The signed resolution in bits: its sign is the input polarity; 0 when
    // the channel has none.
    virtual std::int32_t GetResolution() { return 0; }
    // The signed resolution, negated while the channel's buffer descriptor
    // has the inversion flag set; a derived buffer negates its Resolution
    // when its own channel's effective resolution is negative.
    virtual std::int32_t GetEffectiveResolution() { return GetResolution(); }
    // The channel number (1..60), -1 until the channel is numbered; and the
    // number of the card input it was made for (-1 when none). A
    // sub-channel registers its measurement range on its source under the
    // number (the input-channel number while the number is -1).
    virtual std::int32_t GetNumber() { return -1; }
    virtual std::int32_t GetInputChannelNumber() { return -1; }

protected:
    ~IQxBufferChannel() = default;
};
