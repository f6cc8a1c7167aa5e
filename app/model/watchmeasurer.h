#pragma once
// QxWatchMeasurer: the Info View's values, measured on a thread of their
// own so that the GUI thread never waits for a measurement.
//
// The GUI thread hands over a snapshot of the rows it shows (Request): per
// channel, the channel buffer's lock and buffer object by counted reference,
// a cancel flag, and per row its key, its parameter object (counted) and
// the value kind. At most one pass runs and one waits; a newer request
// replaces the waiting one. Per channel the pass takes the buffer's shared
// lock in 10 ms slices that check the stop and cancel flags (a buffer whose
// worker is stopped or gone refuses it at once, so a pass never waits for a
// capture), reads the texts with the parameter entry that measures outside
// the buffer's object lock, releases the lock and posts the channel's batch.
// A channel whose data version, window, references and rows did not change
// since its last pass is skipped.
//
// Removing rows never waits for the measurer: the GUI thread sets the
// channel's cancel flag and drops the rows; a pass still inside that channel
// finishes on its counted references and its batch is dropped.
//
// Qt Core at most; the poster decides how batches reach the GUI thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/include/bufcore_measure.h"
#include "platform/com/com.h"
#include "platform/sync/sharedlock.h"
#include "platform/sync/sync.h"

struct QxWatchRow {
    std::uint64_t key = 0;
    qx::ComPtr<ITarnParameter> parameter;
    std::int32_t kind = 0;  // 0 standard, 1 average, 2 deviation
};

struct QxWatchChannel {
    std::uint64_t key = 0;
    std::shared_ptr<qx::SharedExclusiveLock> lock;
    qx::ComPtr<ITarnBuffer> buffer;
    // The range the rows' parameters belong to (its window and references
    // are part of the skip test); may be null.
    qx::ComPtr<IRange> range;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::vector<QxWatchRow> rows;
};

// A row's new text; none when the value cannot be read.
struct QxWatchResult {
    std::uint64_t row = 0;
    std::optional<std::string> text;
};

class QxWatchMeasurer {
public:
    // Called on the measurer's thread with one channel's batch.
    using Poster = std::function<void(std::uint64_t channel, std::vector<QxWatchResult> batch)>;

    explicit QxWatchMeasurer(Poster poster);
    // Stop and a bounded join.
    ~QxWatchMeasurer();
    QxWatchMeasurer(const QxWatchMeasurer&) = delete;
    QxWatchMeasurer& operator=(const QxWatchMeasurer&) = delete;

    // A new pass over these channels (replaces a waiting one). `force`
    // measures channels that did not change as well (after a rebuild).
    void Request(std::vector<QxWatchChannel> channels, bool force = false);
    // Asks the thread to end; Join waits at most `timeout` (true: ended).
    void Stop();
    bool Join(std::chrono::milliseconds timeout);
    bool IsRunning() const;
    // Passes completed (tests).
    std::uint64_t Passes() const;

    // A parameter text as the Info View shows it: the micro and plus-minus
    // signs as "<" and ">" (the display font's glyphs), in UTF-8.
    static std::string DisplayText(std::u16string_view text);
    // One value, as a pass reads it (the caller keeps the samples in place).
    static std::optional<std::string> ReadValue(ITarnParameter* parameter, std::int32_t kind);

    // Test seam of this measurer: called on its thread with the channel's
    // key once the channel's lock is held, before its rows are measured
    // (null: none). Takes effect from the next channel measured.
    void SetEngineHook(std::function<void(std::uint64_t channel)> hook);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::shared_ptr<qx::Thread> m_thread;
};
