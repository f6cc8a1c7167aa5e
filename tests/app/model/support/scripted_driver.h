#pragma once
// ScriptedDriver: an in-process, deterministic card driver behind the
// driver table (app/model/drivertable.h), for tests and benchmarks.
//
// - Boards: one or more, each with its own configuration record (board type
//   0xFFFF by default, or any other, 14 or 8 bits) and two channel memories
//   of `depth` samples filled with a ramp or a step.
// - Configuration calls store their arguments in the board's record as a
//   driver that never refuses does; tarn_get_driver_info hands the record out.
// - Captures follow a script: the trigger comes after N polls of
//   tarn_triggered (or never), the capture stays busy for N polls after it
//   (or for ever, or until an abort), a forced trigger triggers at once.
// - Addresses: a single capture answers the script's trigger, start and end
//   addresses; multiple-record addresses lay the records one after another.
// - The transfer is a plain copy out of the channel memory (wrapping), at a
//   scripted offset in the caller's buffer.
// - Every call is logged (name and numeric arguments; pointers as 0) while
//   logging is on, and tarn_start_capture calls are counted.
//
// One instance at a time: constructing it installs its table as the driver
// in force, destroying it puts the previous table back. Every member is
// thread-safe.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/include/tarn_driver_table.h"
#include "platform/sync/sync.h"

namespace qxtest {

struct DriverCall {
    std::string name;
    std::vector<double> args;
};

class ScriptedDriver {
public:
    // Noise: codes from a hash of the address and channel over the whole
    // 16-bit range (with 16-bit samples), the smallest and largest code
    // every few dozen samples.
    enum class Signal { Ramp, Step, Noise };
    static constexpr std::int32_t kNever = -1;

    // `boards` boards of type 0xFFFF, 14 bits, `depth` samples per channel
    // in dual mode (the record's max_memory is twice that).
    explicit ScriptedDriver(int boards = 1, std::uint32_t depth = 1024);
    ~ScriptedDriver();
    ScriptedDriver(const ScriptedDriver&) = delete;
    ScriptedDriver& operator=(const ScriptedDriver&) = delete;

    static ScriptedDriver* Current();
    const TarnDriverTable& Table() const { return m_table; }

    // --- The boards' records ---------------------------------------------------
    // Changes every board's record: board type, sample bits (8: 8-bit memory
    // and levels), zero code.
    void SetBoardType(std::uint16_t type);
    void SetSampleBits(std::uint16_t bits);
    void SetZeroCode(std::int32_t zero);
    // A change of a record field of one board (1-based), under the lock.
    template <class F>
    void EditRecord(int board, F&& edit)
    {
        std::lock_guard lock(m_lock);
        edit(m_boards.at(std::size_t(board - 1)).record);
    }
    tarn_driver_info_type Record(int board) const;
    // The version and record size tarn_get_driver_info_structure reports.
    void SetDriverVersion(std::uint16_t major, std::uint16_t minor);
    void SetStructureSize(std::uint32_t size);
    void SetIndependentOperation(bool on);
    // Time-stamp unit type (0 none) and the event count it reports.
    void SetTimeStampUnit(std::uint16_t type, std::uint32_t events);

    // --- Memory ------------------------------------------------------------------
    // Channel memories of `depth` samples (both channels of every board).
    void SetDepth(std::uint32_t depth);
    void SetSignal(Signal signal);
    // The sample a channel (1/2) of a board holds at an address: the ramp
    // is (address + 1000 x (channel - 1) + 7000 x (board - 1)) masked to the
    // sample width; the step is low before the middle of memory, high after.
    std::int16_t SampleAt(int board, int channel, std::uint32_t address) const;
    // Where tarn_transfer_buffer_3 (and _2) puts the first sample (samples), and
    // whether it answers an offset outside any buffer.
    void SetTransferOffset(std::int32_t offset);

    // --- Addresses ---------------------------------------------------------------
    void SetAddresses(std::uint32_t trigger, std::uint32_t start, std::uint32_t end);
    // Multiple record: record r (1-based) starts at (r - 1) x stride, has its
    // trigger `pre` samples later and ends `post` samples after that.
    void SetRecordLayout(std::uint32_t stride, std::uint32_t pre, std::uint32_t post);
    // Records tarn_calculate_mr_addresses(-1, ...) answers as fitting.
    void SetRecordsFitting(std::int32_t records);

    // --- Capture script ------------------------------------------------------------
    // The trigger comes on the n-th poll of tarn_triggered after a start
    // (kNever: only a forced trigger triggers).
    void SetTriggerAfterPolls(std::int32_t polls);
    // After the trigger the capture stays busy for n polls of tarn_busy
    // (kNever: until an abort).
    void SetBusyPollsAfterTrigger(std::int32_t polls);
    // The capture stays busy whatever happens, aborts included.
    void SetStuckBusy(bool stuck);
    // Timed captures (both > 0): the trigger comes `trigger` after the start
    // and the board finishes `end` after the start, whatever the polls; a
    // force triggers at once, an abort ends at once. Zero puts the poll
    // script back. LastEnd(): when the last timed capture finished.
    void SetTimedCapture(std::chrono::microseconds trigger, std::chrono::microseconds end);
    std::chrono::steady_clock::time_point LastEnd() const;
    // While on, the driver offers its state-change event
    // (tarn::kStateChangeEventName) and sets it after a force or an abort,
    // and after every poll that leaves a scripted change to come (the
    // changes that come with the polls or with time): a caller that sleeps
    // on it until it is set polls again and so sees that change.
    void OfferStateChangeEvent(bool on);
    // Calls of tarn_busy and tarn_triggered so far.
    std::int64_t PollCount() const { return m_polls.load(); }
    // While held, a call of tarn_busy or tarn_triggered does not return
    // (a driver that hangs); releasing lets every held call go on.
    void HoldPolls(bool hold);
    // Calls held right now.
    int HeldPolls() const { return m_held.load(); }
    // While held, tarn_transfer_buffer_3 does not return (a long read of
    // card memory); releasing lets every held transfer go on.
    void HoldTransfers(bool hold);
    int HeldTransfers() const { return m_heldTransfers.load(); }

    // --- Log -------------------------------------------------------------------
    void SetLogging(bool on);
    std::vector<DriverCall> Calls() const;
    void ClearCalls();
    // Calls of one function in the log.
    std::vector<DriverCall> CallsOf(const std::string& name) const;
    // Called on the calling thread after each logged call of the function
    // `name` (without the driver's own lock held); empty: none.
    void SetCallHook(const std::string& name, std::function<void()> hook);
    std::int32_t StartCount() const { return m_starts.load(); }
    std::int32_t AbortCount() const { return m_aborts.load(); }
    std::int32_t ForceCount() const { return m_forces.load(); }
    std::string LastCalTableName() const;
    // tmb_transfer byte counts asked for.
    std::uint32_t LastTimeStampBytes() const { return m_lastTmbBytes.load(); }

    // --- The entries (called through the table) ------------------------------------
    void Log(const char* name, std::vector<double> args);
    std::int16_t select_board(std::int16_t board);
    std::int16_t get_boards_found();
    std::int16_t get_driver_info(tarn_driver_info_type* info);
    std::int16_t get_driver_info_structure(std::uint16_t* a, std::uint16_t* b, std::uint16_t* type, std::uint32_t* d,
                                           std::uint32_t* size);
    std::int16_t get_independant_operation();
    std::int16_t use_cal_table(std::int16_t flag);
    std::int16_t read_cal_table(const char* name);
    std::int16_t capture_mode(std::int16_t mode, std::int16_t rate, std::int16_t multiplier);
    std::int16_t input_control(std::int16_t channel, std::int16_t input, std::int16_t coupling, std::int16_t gain);
    std::int16_t trigger_control_2(std::int16_t s1, std::int16_t s2, std::int16_t ext, std::int16_t range,
                                   std::int16_t slope1, std::int16_t slope2, std::int16_t level1, std::int16_t level2,
                                   std::uint32_t depth);
    std::int16_t multiple_record(std::int16_t on);
    std::int32_t record_count(std::int32_t count);
    std::int16_t start_capture();
    std::int16_t busy();
    std::int16_t triggered();
    std::int16_t abort_capture();
    std::int16_t force_capture();
    std::int16_t calculate_addresses(std::int16_t channel, std::uint32_t* t, std::uint32_t* s, std::uint32_t* e);
    std::int32_t calculate_mr_addresses(std::int32_t record, std::uint32_t* t, std::uint32_t* s, std::uint32_t* e);
    std::int16_t* transfer_buffer_2(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                    std::uint32_t count);
    std::int32_t transfer_buffer_3(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                   std::uint32_t count);
    std::int16_t mem_read(int channel, std::uint32_t address);
    std::int16_t tmb_get_board_info(tmb_board_info_type* info);
    std::int16_t tmb_read_event_count(std::uint32_t* value);
    std::int16_t tmb_transfer(void* buffer, std::uint32_t bytes);

private:
    struct Board {
        tarn_driver_info_type record{};
        std::vector<std::int16_t> memory[2];
    };
    void FillMemories();  // with the lock held
    // With the lock held: waits while the polls are held.
    void WaitWhileHeld(std::unique_lock<std::mutex>& lock);
    std::int16_t Sample(const Board& b, int board, int channel, std::uint32_t address) const;

    TarnDriverTable m_table;
    const TarnDriverTable* m_previous = nullptr;
    mutable std::mutex m_lock;
    std::vector<Board> m_boards;
    int m_current = 1;
    std::uint32_t m_depth;
    Signal m_signal = Signal::Ramp;
    std::int32_t m_transferOffset = 0;
    std::uint16_t m_major = 3, m_minor = 60;
    std::uint32_t m_structSize = 140;
    bool m_independent = false;
    std::uint16_t m_tmbType = 0;
    std::uint32_t m_tmbEvents = 0;
    std::uint32_t m_trigger = 0, m_start = 0, m_end = 0;
    bool m_addressesSet = false;
    std::uint32_t m_stride = 0, m_recPre = 0, m_recPost = 0;
    std::int32_t m_recordsFitting = 16;
    std::int32_t m_triggerAfter = 1;
    std::int32_t m_busyAfter = 1;
    bool m_stuck = false;
    bool m_holdPolls = false;  // under m_lock
    std::condition_variable m_pollGate;
    std::atomic<int> m_held{0};
    bool m_holdTransfers = false;  // under m_lock
    std::atomic<int> m_heldTransfers{0};
    // Capture state.
    bool m_running = false;
    bool m_triggered = false;
    bool m_aborted = false;
    std::int32_t m_triggerPolls = 0;
    std::int32_t m_busyPolls = 0;
    bool m_logging = true;
    std::vector<DriverCall> m_calls;
    std::string m_hookName;
    std::function<void()> m_hook;
    std::string m_calTableName;
    std::atomic<std::int32_t> m_starts{0};
    std::atomic<std::int32_t> m_aborts{0};
    std::atomic<std::int32_t> m_forces{0};
    std::atomic<std::uint32_t> m_lastTmbBytes{0};
    bool m_filled = false;
    std::atomic<std::int64_t> m_polls{0};
    std::chrono::microseconds m_timedTrigger{0}, m_timedEnd{0};  // under m_lock
    std::chrono::steady_clock::time_point m_startedAt{};         // under m_lock
    std::shared_ptr<qx::Event> m_stateChange;                    // under m_lock
    // With m_lock held: sets the state-change event, when offered.
    void SignalChangeToCome();
};

}  // namespace qxtest
