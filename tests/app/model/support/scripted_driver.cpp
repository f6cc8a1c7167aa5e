/*
 * Answers the driver table's entry points from an in-memory model of one or more boards, so code
 * that talks to the card can run without one. A macro list yields one thunk per entry; a thunk
 * finds the live ScriptedDriver through a global pointer, logs the call, then forwards it to a
 * Handle overload or answers 0. Configuration calls write the selected board's record, a start
 * resets the capture state, and the polls that follow move that capture to its trigger and its
 * end. Channel memories are generated lazily from a formula. One non-recursive mutex guards the
 * model, so no method may call another locking method while it holds it.
 */
#include "tests/app/model/support/scripted_driver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <type_traits>

#include "app/model/drivertable.h"

namespace qxtest {

namespace {

// The thunks are plain functions with no instance argument, so this pointer is their way to the
// object. The constructor claims it and the destructor clears it.
std::atomic<ScriptedDriver*> g_current{nullptr};

ScriptedDriver& Driver()
{
    // A table entry called with no live instance ends in an exception here instead of a null
    // dereference.
    ScriptedDriver* d = g_current.load();
    if (!d)
        throw std::logic_error("no scripted driver");
    return *d;
}

template <class T>
double AsNumber(T v)
{
    // Pointers are logged as 0, so logs can be compared between runs although buffer addresses
    // differ.
    if constexpr (std::is_pointer_v<T>)
        return 0.0;
    else
        return static_cast<double>(v);
}

template <class... A>
std::vector<double> Numbers(A... a)
{
    // The braces choose the initializer-list constructor: one argument of 5 gives a vector holding
    // 5.0, not five elements. An entry without arguments gives an empty vector.
    return {AsNumber(a)...};
}

// One tag per entry: the handlers below are found by overload on it.
#define QX_SCRIPT_TAG(ret, name, params, args, ordinal, kind) \
    struct Tag_##name {};
// Each tag is a distinct type, so an overload can match one entry only, even where several entries
// share the same parameter types.
QX_TARN_DRIVER_FUNCTIONS(QX_SCRIPT_TAG)
#undef QX_SCRIPT_TAG

// --- The entries the script answers; every other one answers 0 ---------------
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_select_board, std::int16_t b) { return d.select_board(b); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_get_boards_found) { return d.get_boards_found(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_get_driver_info, tarn_driver_info_type* i)
{
    return d.get_driver_info(i);
}
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_get_driver_info_structure, std::uint16_t* a, std::uint16_t* b,
                    std::uint16_t* t, std::uint32_t* x, std::uint32_t* s)
{
    return d.get_driver_info_structure(a, b, t, x, s);
}
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_get_independant_operation) { return d.get_independant_operation(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_use_cal_table, std::int16_t f) { return d.use_cal_table(f); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_read_cal_table, const char* n) { return d.read_cal_table(n); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_capture_mode, std::int16_t m, std::int16_t r, std::int16_t x)
{
    return d.capture_mode(m, r, x);
}
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_input_control, std::int16_t c, std::int16_t i, std::int16_t k,
                    std::int16_t g)
{
    return d.input_control(c, i, k, g);
}
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_trigger_control_2, std::int16_t s1, std::int16_t s2, std::int16_t e,
                    std::int16_t r, std::int16_t p1, std::int16_t p2, std::int16_t l1, std::int16_t l2,
                    std::uint32_t depth, std::int16_t, std::int16_t)
{
    return d.trigger_control_2(s1, s2, e, r, p1, p2, l1, l2, depth);
}
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_multiple_record, std::int16_t on) { return d.multiple_record(on); }
// The 16-bit entry reads its count as unsigned: 40000 arrives as -25536 and is turned back into
// 40000 before the clamp. The answer is narrowed again on the way out.
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_multiple_record_acquisitions, std::int16_t n)
{
    return static_cast<std::int16_t>(d.record_count(static_cast<std::uint16_t>(n)));
}
std::int32_t Handle(ScriptedDriver& d, Tag_tarn_multiple_record_acquisitions_32, std::int32_t n)
{
    return d.record_count(n);
}
// Both start entries drop their arguments and start the one capture that all boards share; the
// abort and force entries below do the same.
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_start_capture, std::int16_t) { return d.start_capture(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_board_start_capture, std::int16_t, std::int16_t)
{
    return d.start_capture();
}
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_busy) { return d.busy(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_triggered) { return d.triggered(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_abort) { return d.abort_capture(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_abort_capture, std::int16_t) { return d.abort_capture(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_board_abort_capture, std::int16_t) { return d.abort_capture(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_force_capture, std::int16_t) { return d.force_capture(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_board_force_capture, std::int16_t) { return d.force_capture(); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_calculate_addresses, std::int16_t c, std::uint32_t, float,
                    std::uint32_t* t, std::uint32_t* s, std::uint32_t* e)
{
    return d.calculate_addresses(c, t, s, e);
}
std::int32_t Handle(ScriptedDriver& d, Tag_tarn_calculate_mr_addresses, std::int32_t r, std::uint16_t, std::uint32_t,
                    std::uint32_t, std::int16_t, std::uint32_t, float, std::uint32_t* t, std::uint32_t* s,
                    std::uint32_t* e)
{
    return d.calculate_mr_addresses(r, t, s, e);
}
std::int32_t Handle(ScriptedDriver& d, Tag_tarn_transfer_buffer_3, std::uint32_t a, std::int16_t c, std::int16_t* b,
                    std::uint32_t n)
{
    return d.transfer_buffer_3(a, c, b, n);
}
std::int16_t* Handle(ScriptedDriver& d, Tag_tarn_transfer_buffer_2, std::uint32_t a, std::int16_t c, std::int16_t* b,
                     std::uint32_t n)
{
    return d.transfer_buffer_2(a, c, b, n);
}
// Channel A, single and master reads all come from channel 1; only the channel B entry reads
// channel 2.
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_mem_read_chan_a, std::uint32_t a) { return d.mem_read(1, a); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_mem_read_chan_b, std::uint32_t a) { return d.mem_read(2, a); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_mem_read_single, std::uint32_t a) { return d.mem_read(1, a); }
std::int16_t Handle(ScriptedDriver& d, Tag_tarn_mem_read_master, std::uint32_t a) { return d.mem_read(1, a); }
std::int16_t Handle(ScriptedDriver& d, Tag_tmb_get_board_info, tmb_board_info_type* i)
{
    return d.tmb_get_board_info(i);
}
std::int16_t Handle(ScriptedDriver& d, Tag_tmb_read_event_count, std::int16_t, std::uint32_t* v)
{
    return d.tmb_read_event_count(v);
}
std::int16_t Handle(ScriptedDriver& d, Tag_tmb_transfer, std::int16_t, void* b, std::uint32_t n, std::uint32_t)
{
    return d.tmb_transfer(b, n);
}

// What a thunk answers: the handler's answer, or 0 for an entry without one.
template <class R, class F>
R CallOr(F&& call, ScriptedDriver& driver)
{
    // The test is made at compile time. An overload whose parameters cannot take the entry's
    // arguments counts as no handler, so a mismatched signature compiles and quietly answers 0.
    if constexpr (std::is_invocable_v<F, ScriptedDriver&>)
        return static_cast<R>(call(driver));
    else
        return R{};
}

// The thunks in the table: log, then the handler or 0.
#define QX_SCRIPT_THUNK(ret, name, params, args, ordinal, kind)                                        \
    ret QX_STDCALL Thunk_##name params                                                                 \
    {                                                                                                  \
        ScriptedDriver& script_ = Driver();                                                            \
        script_.Log(#name, std::apply([](auto... v) { return Numbers(v...); }, std::make_tuple args)); \
        return CallOr<ret>(                                                                            \
            [&](auto& drv_) -> decltype(Handle(                                                        \
                                drv_, Tag_##name {} QX_SCRIPT_COMMA args)) {                           \
                return Handle(                                                                         \
                    drv_, Tag_##name {} QX_SCRIPT_COMMA args);                                         \
            },                                                                                         \
            script_);                                                                                  \
    }
// Puts a comma before the arguments only when there are some: (a, b) becomes ", a, b" and ()
// becomes nothing, so the call after the tag is well formed for entries without parameters.
#define QX_SCRIPT_COMMA_EXPAND(...) __VA_OPT__(, ) __VA_ARGS__
// Naming the function-like macro without parentheses lets it pick up the parenthesised argument
// list that follows it in the thunk.
#define QX_SCRIPT_COMMA QX_SCRIPT_COMMA_EXPAND
// The order inside each thunk matters: the call is logged, and its hook run, before the handler
// changes any state. The lambda takes the driver as auto& and spells out its return type so that a
// missing Handle makes it non-invocable instead of a compile error.
QX_TARN_DRIVER_FUNCTIONS(QX_SCRIPT_THUNK)
#undef QX_SCRIPT_THUNK

}  // namespace

// ---------------------------------------------------------------------------
ScriptedDriver::ScriptedDriver(int boards, std::uint32_t depth) : m_depth(depth)
{
// Fills the table from the same list that made the thunks, so an entry added to the list gets its
// slot here without further work.
#define QX_SCRIPT_ENTRY(ret, name, params, args, ordinal, kind) m_table.name = &Thunk_##name;
    QX_TARN_DRIVER_FUNCTIONS(QX_SCRIPT_ENTRY)
#undef QX_SCRIPT_ENTRY
    m_boards.resize(std::size_t(std::max(boards, 1)));
    // At least one board exists even when 0 or less is asked for, which keeps the initial
    // selection, board 1, a valid index.
    for (std::size_t i = 0; i < m_boards.size(); ++i) {
        tarn_driver_info_type& r = m_boards[i].record;
        r.board_type = tarn::kBoardTypeEmulated;
        r.max_memory = depth * 2;
        r.depth = depth;
        r.mode = 2;
        r.chan1_input = r.chan2_input = 1;
        r.sample_rate = 50;
        r.sample_multiplier = tarn::kMultMHz;
        r.chan1_coupling = r.chan2_coupling = 2;
        r.ext_coupling = 1;
        r.chan1_range = r.chan2_range = 3;
        r.ext_gain = 3;
        r.trigger_depth = depth / 4;
        r.trigger_level = 128;
        r.trigger_slope = 1;
        r.trigger_source = 1;
        r.depth_granularity = 64;
        r.sample_bits = 14;
        // The same rate as the 50 and MHz multiplier given above, in hertz.
        r.sample_rate_hz = 50e6f;
        r.trigger2_level = 128;
        r.trigger2_slope = 1;
        r.trigger2_source = 5;
        r.version = 0x110;
        r.options = 0x14000;
        r.zero_code = -1;
        r.half_scale_code = 8192;
        r.record_count = 1;
        // Board numbers count from 1, while the vector index counts from 0.
        r.board_number = static_cast<std::uint16_t>(i + 1);
    }
    // The slot is claimed before the table is installed. A second instance therefore throws while
    // the first one's table is still in force, and since its destructor does not run, it cannot
    // disturb the first.
    ScriptedDriver* expected = nullptr;
    if (!g_current.compare_exchange_strong(expected, this))
        throw std::logic_error("one scripted driver at a time");
    m_previous = QxInstallDriverTable(&m_table);
}

ScriptedDriver::~ScriptedDriver()
{
    // The previous table goes back before the pointer is cleared. In the other order, a call
    // arriving in between would still reach these thunks and throw.
    QxInstallDriverTable(m_previous);
    g_current.store(nullptr);
}

ScriptedDriver* ScriptedDriver::Current() { return g_current.load(); }

void ScriptedDriver::SetBoardType(std::uint16_t type)
{
    std::lock_guard lock(m_lock);
    for (auto& b : m_boards)
        b.record.board_type = type;
}

void ScriptedDriver::SetSampleBits(std::uint16_t bits)
{
    std::lock_guard lock(m_lock);
    for (auto& b : m_boards)
        b.record.sample_bits = bits;
    // Stored samples are already folded to the old width, so they are made anew at the next start
    // or transfer. The board type and the zero code do not enter the sample formula and need no
    // refill.
    m_filled = false;
}

void ScriptedDriver::SetZeroCode(std::int32_t zero)
{
    std::lock_guard lock(m_lock);
    for (auto& b : m_boards)
        b.record.zero_code = zero;
}

tarn_driver_info_type ScriptedDriver::Record(int board) const
{
    // A board number outside 1 to the board count throws std::out_of_range; 0 wraps to a huge
    // index and is caught as well.
    std::lock_guard lock(m_lock);
    return m_boards.at(std::size_t(board - 1)).record;
}

void ScriptedDriver::SetDriverVersion(std::uint16_t major, std::uint16_t minor)
{
    std::lock_guard lock(m_lock);
    m_major = major;
    m_minor = minor;
}

void ScriptedDriver::SetStructureSize(std::uint32_t size)
{
    std::lock_guard lock(m_lock);
    m_structSize = size;
}

void ScriptedDriver::SetIndependentOperation(bool on)
{
    std::lock_guard lock(m_lock);
    m_independent = on;
}

void ScriptedDriver::SetTimeStampUnit(std::uint16_t type, std::uint32_t events)
{
    std::lock_guard lock(m_lock);
    m_tmbType = type;
    m_tmbEvents = events;
}

void ScriptedDriver::SetDepth(std::uint32_t depth)
{
    std::lock_guard lock(m_lock);
    // m_depth sizes the memories, while the record's depth is what callers are told, so both
    // change together. The record's trigger_depth keeps its value.
    m_depth = depth;
    for (auto& b : m_boards) {
        b.record.depth = depth;
        b.record.max_memory = depth * 2;
    }
    m_filled = false;
}

void ScriptedDriver::SetSignal(Signal signal)
{
    std::lock_guard lock(m_lock);
    m_signal = signal;
    m_filled = false;
}

// The single source of sample values: the memory fill, SampleAt and the single-sample reads all
// use it, so a test can compare transferred data with SampleAt. The lock must be held.
std::int16_t ScriptedDriver::Sample(const Board& b, int board, int channel, std::uint32_t address) const
{
    // A depth of 0 counts as 1 to keep the modulo defined. Addresses wrap: with a depth of 1024,
    // address 1030 reads as 6.
    const std::uint32_t depth = std::max<std::uint32_t>(m_depth, 1);
    address %= depth;
    std::int32_t v;
    if (m_signal == Signal::Noise) {
        // Address, channel and board are packed into separate bits and then mixed, so a given
        // place yields the same code in each run while neighbours look unrelated.
        std::uint64_t h =
            (std::uint64_t(address) << 8 | std::uint64_t(channel) << 4 | std::uint64_t(board)) + 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        h ^= h >> 31;
        // The first matching test wins: address 0, and 3127 (53 x 59), both give 0x8000. These
        // fixed codes make sure the extremes, -1 and 0 occur in a 16-bit capture.
        const std::uint16_t code = address % 53 == 0   ? 0x8000
                                   : address % 59 == 0 ? 0x7FFF
                                   : address % 61 == 0 ? 0xFFFF
                                   : address % 67 == 0 ? 0
                                                       : std::uint16_t(h);
        // Keeps the high byte, so the extremes survive the narrowing: 0x8000 becomes 0x80 and
        // 0x7FFF becomes 0x7F.
        if (b.record.sample_bits <= 8)
            return static_cast<std::int16_t>(code >> 8);
        if (b.record.sample_bits >= 16)
            return static_cast<std::int16_t>(code);
        // Widths between 8 and 16 go through the 14-bit fold below, where 0x7FFF becomes -1.
        v = code;
    } else if (m_signal == Signal::Ramp) {
        // Channel and board shift the ramp, so a sample from the wrong place shows: address 5 on
        // channel 2 of board 2 gives 5 + 1000 + 7000 = 8005.
        v = std::int32_t(address) + 1000 * (channel - 1) + 7000 * (board - 1);
    } else {
        v = address < depth / 2 ? -1000 : 1000;
    }
    // 8-bit samples are unsigned codes: the step's -1000 becomes 24 and its 1000 becomes 232.
    if (b.record.sample_bits <= 8)
        return static_cast<std::int16_t>(v & 0xFF);
    // Sign-extends the low 14 bits. A ramp value of 8200 has bit 0x2000 set and becomes 8200 -
    // 16384 = -8184; -1000 comes back as -1000.
    return static_cast<std::int16_t>(v & 0x3FFF) - (v & 0x2000 ? 0x4000 : 0);
}

std::int16_t ScriptedDriver::SampleAt(int board, int channel, std::uint32_t address) const
{
    std::lock_guard lock(m_lock);
    return Sample(m_boards.at(std::size_t(board - 1)), board, channel, address);
}

void ScriptedDriver::FillMemories()
{
    // Setters that change depth, width or signal only clear the flag, so several of them in a row
    // cost one fill.
    if (m_filled)
        return;
    for (std::size_t i = 0; i < m_boards.size(); ++i)
        for (int c = 0; c < 2; ++c) {
            auto& mem = m_boards[i].memory[c];
            mem.resize(m_depth);
            for (std::uint32_t a = 0; a < m_depth; ++a)
                mem[a] = Sample(m_boards[i], int(i) + 1, c + 1, a);
        }
    m_filled = true;
}

void ScriptedDriver::SetTransferOffset(std::int32_t offset)
{
    // The offset is stored as given and answered as given; only the place where the samples are
    // copied is clamped, in the transfer itself.
    std::lock_guard lock(m_lock);
    m_transferOffset = offset;
}

void ScriptedDriver::SetAddresses(std::uint32_t trigger, std::uint32_t start, std::uint32_t end)
{
    std::lock_guard lock(m_lock);
    m_trigger = trigger;
    m_start = start;
    m_end = end;
    // From here on the scripted addresses replace the computed ones for the life of the object,
    // even if all three are 0.
    m_addressesSet = true;
}

void ScriptedDriver::SetRecordLayout(std::uint32_t stride, std::uint32_t pre, std::uint32_t post)
{
    std::lock_guard lock(m_lock);
    m_stride = stride;
    m_recPre = pre;
    m_recPost = post;
}

void ScriptedDriver::SetRecordsFitting(std::int32_t records)
{
    std::lock_guard lock(m_lock);
    // Serves both as the answer to a query for record -1 and as the ceiling for record_count.
    // Counts already stored in the records stay as they are.
    m_recordsFitting = records;
}

void ScriptedDriver::SetTriggerAfterPolls(std::int32_t polls)
{
    std::lock_guard lock(m_lock);
    // 0 behaves like 1, because the poll is counted before it is compared.
    m_triggerAfter = polls;
}

void ScriptedDriver::SetBusyPollsAfterTrigger(std::int32_t polls)
{
    std::lock_guard lock(m_lock);
    // With 0, the first busy poll that finds the capture triggered already answers idle.
    m_busyAfter = polls;
}

void ScriptedDriver::SetStuckBusy(bool stuck)
{
    std::lock_guard lock(m_lock);
    m_stuck = stuck;
}

void ScriptedDriver::SetLogging(bool on)
{
    std::lock_guard lock(m_lock);
    m_logging = on;
}

std::vector<DriverCall> ScriptedDriver::Calls() const
{
    std::lock_guard lock(m_lock);
    // A copy taken under the lock, so the caller can walk it while other threads go on logging.
    return m_calls;
}

void ScriptedDriver::ClearCalls()
{
    std::lock_guard lock(m_lock);
    m_calls.clear();
}

std::vector<DriverCall> ScriptedDriver::CallsOf(const std::string& name) const
{
    std::lock_guard lock(m_lock);
    std::vector<DriverCall> out;
    for (const auto& c : m_calls)
        if (c.name == name)
            out.push_back(c);
    return out;
}

std::string ScriptedDriver::LastCalTableName() const
{
    std::lock_guard lock(m_lock);
    return m_calTableName;
}

void ScriptedDriver::Log(const char* name, std::vector<double> args)
{
    // The hook is copied under the lock and run after it is released, so it may call this driver's
    // own methods without a deadlock. It runs whether or not logging is on, and a replacement set
    // meanwhile does not affect the copy being run.
    std::function<void()> hook;
    {
        std::lock_guard lock(m_lock);
        if (m_logging)
            m_calls.push_back(DriverCall{name, std::move(args)});
        if (m_hook && m_hookName == name)
            hook = m_hook;
    }
    if (hook)
        hook();
}

void ScriptedDriver::SetCallHook(const std::string& name, std::function<void()> hook)
{
    std::lock_guard lock(m_lock);
    // There is one hook at a time; setting another replaces the name and the function together.
    m_hookName = name;
    m_hook = std::move(hook);
}

// --- Entries -------------------------------------------------------------------
std::int16_t ScriptedDriver::select_board(std::int16_t board)
{
    std::lock_guard lock(m_lock);
    // A refused number answers 0 and leaves the earlier selection in place, so m_current stays a
    // valid 1-based index for the methods that use it unchecked.
    if (board < 1 || std::size_t(board) > m_boards.size())
        return 0;
    m_current = board;
    return board;
}

std::int16_t ScriptedDriver::get_boards_found()
{
    std::lock_guard lock(m_lock);
    return static_cast<std::int16_t>(m_boards.size());
}

std::int16_t ScriptedDriver::get_driver_info(tarn_driver_info_type* info)
{
    std::lock_guard lock(m_lock);
    if (info)
        *info = m_boards[std::size_t(m_current - 1)].record;
    return 0;
}

std::int16_t ScriptedDriver::get_driver_info_structure(std::uint16_t* a, std::uint16_t* b, std::uint16_t* type,
                                                       std::uint32_t* d, std::uint32_t* size)
{
    std::lock_guard lock(m_lock);
    if (a)
        *a = m_major;
    if (b)
        *b = m_minor;
    // The type reported here is fixed and does not follow SetBoardType, which changes only the
    // boards' records. Each output may be null.
    if (type)
        *type = tarn::kBoardTypeDemo;
    if (d)
        *d = 0;
    if (size)
        *size = m_structSize;
    return 0;
}

std::int16_t ScriptedDriver::get_independant_operation()
{
    std::lock_guard lock(m_lock);
    return m_independent ? 1 : 0;
}

// Keeps no state and so takes no lock: -1 is answered with 0, any other flag with itself.
std::int16_t ScriptedDriver::use_cal_table(std::int16_t flag) { return flag == -1 ? 0 : flag; }

std::int16_t ScriptedDriver::read_cal_table(const char* name)
{
    std::lock_guard lock(m_lock);
    // A std::string must not be assigned from a null pointer, so null is stored as an empty name.
    m_calTableName = name ? name : "";
    return 0;
}

std::int16_t ScriptedDriver::capture_mode(std::int16_t mode, std::int16_t rate, std::int16_t multiplier)
{
    std::lock_guard lock(m_lock);
    // Writes to the selected board only, so select_board must come first on a system with several
    // boards.
    tarn_driver_info_type& r = m_boards[std::size_t(m_current - 1)].record;
    r.mode = static_cast<std::uint16_t>(mode);
    r.sample_rate = static_cast<std::uint16_t>(rate);
    r.sample_multiplier = static_cast<std::uint16_t>(multiplier);
    return 1;
}

std::int16_t ScriptedDriver::input_control(std::int16_t channel, std::int16_t input, std::int16_t coupling,
                                           std::int16_t gain)
{
    std::lock_guard lock(m_lock);
    tarn_driver_info_type& r = m_boards[std::size_t(m_current - 1)].record;
    // The gain word carries three fields, stored masked but not shifted: 0x93 gives range 3, range
    // bit 0x10 and impedance 0x80. Any channel other than 1 is treated as channel 2.
    const auto g = static_cast<std::uint16_t>(gain);
    if (channel == 1) {
        r.chan1_input = static_cast<std::uint16_t>(input);
        r.chan1_coupling = static_cast<std::uint16_t>(coupling);
        r.chan1_range = g & 0x0F;
        r.chan1_range_bit = g & 0x10;
        r.chan1_impedance = g & 0x80;
    } else {
        r.chan2_input = static_cast<std::uint16_t>(input);
        r.chan2_coupling = static_cast<std::uint16_t>(coupling);
        r.chan2_range = g & 0x0F;
        r.chan2_range_bit = g & 0x10;
        r.chan2_impedance = g & 0x80;
    }
    return 1;
}

std::int16_t ScriptedDriver::trigger_control_2(std::int16_t s1, std::int16_t s2, std::int16_t ext, std::int16_t range,
                                               std::int16_t slope1, std::int16_t slope2, std::int16_t level1,
                                               std::int16_t level2, std::uint32_t depth)
{
    std::lock_guard lock(m_lock);
    tarn_driver_info_type& r = m_boards[std::size_t(m_current - 1)].record;
    // Levels arrive on a 12-bit scale unless samples are 8 bits, and are stored on an 8-bit scale:
    // 2048 becomes 128, and 5000 is clamped to 4095 and becomes 255. The clamp comes first, so a
    // negative level becomes 0 rather than a large unsigned value.
    const int shift = r.sample_bits == 8 ? 0 : 4;
    const int top = r.sample_bits == 8 ? 255 : 4095;
    r.trigger_source = static_cast<std::uint16_t>(s1);
    r.trigger2_source = static_cast<std::uint16_t>(s2);
    r.ext_coupling = static_cast<std::uint16_t>(ext);
    r.ext_gain = static_cast<std::uint16_t>(range);
    r.trigger_slope = static_cast<std::uint16_t>(slope1);
    r.trigger2_slope = static_cast<std::uint16_t>(slope2);
    r.trigger_level = static_cast<std::uint16_t>(std::clamp<int>(level1, 0, top) >> shift);
    r.trigger2_level = static_cast<std::uint16_t>(std::clamp<int>(level2, 0, top) >> shift);
    r.trigger_depth = depth;
    return 1;
}

std::int16_t ScriptedDriver::multiple_record(std::int16_t on)
{
    std::lock_guard lock(m_lock);
    // Applies to all boards, not just the selected one. Switching off also drops the record count
    // to 1; switching on leaves it alone.
    for (auto& b : m_boards) {
        b.record.multiple_record = static_cast<std::uint16_t>(on);
        if (!on)
            b.record.record_count = 1;
    }
    return 1;
}

std::int32_t ScriptedDriver::record_count(std::int32_t count)
{
    std::lock_guard lock(m_lock);
    // The inner max keeps the upper bound at 1 or more, as std::clamp needs a range that is not
    // reversed. With 16 fitting, 20 gives 16 and 0 gives 1.
    const std::int32_t kept = std::clamp(count, 1, std::max(m_recordsFitting, 1));
    for (auto& b : m_boards)
        b.record.record_count = static_cast<std::uint32_t>(kept);
    return kept;
}

std::int16_t ScriptedDriver::start_capture()
{
    std::lock_guard lock(m_lock);
    // The fill comes before the clock is read, so the time it takes does not eat into a timed
    // capture.
    FillMemories();
    m_running = true;
    m_triggered = false;
    m_aborted = false;
    // Both poll counters and the trigger and abort flags start over, so each capture replays the
    // script from its beginning.
    m_triggerPolls = 0;
    m_busyPolls = 0;
    m_startedAt = std::chrono::steady_clock::now();
    ++m_starts;
    return 0;
}

void ScriptedDriver::SetTimedCapture(std::chrono::microseconds trigger, std::chrono::microseconds end)
{
    std::lock_guard lock(m_lock);
    // A positive end is what switches timed mode on; a trigger time with a zero end leaves the
    // poll script in force.
    m_timedTrigger = trigger;
    m_timedEnd = end;
}

std::chrono::steady_clock::time_point ScriptedDriver::LastEnd() const
{
    std::lock_guard lock(m_lock);
    // Computed from the last start, not observed: it can lie in the future while a capture runs,
    // and an abort does not move it.
    return m_startedAt + m_timedEnd;
}

void ScriptedDriver::OfferStateChangeEvent(bool on)
{
    std::lock_guard lock(m_lock);
    m_stateChange = on ? qx::createNamedEvent(tarn::kStateChangeEventName, qx::Event::Reset::Auto) : nullptr;
}

void ScriptedDriver::SignalChangeToCome()
{
    if (m_stateChange)
        m_stateChange->set();
}

void ScriptedDriver::WaitWhileHeld(std::unique_lock<std::mutex>& lock)
{
    if (!m_holdPolls)
        return;
    // The count rises under the lock before the wait gives the lock up, so a test that sees
    // HeldPolls() above 0 and then releases cannot miss that call. The lock is held again on
    // return.
    ++m_held;
    m_pollGate.wait(lock, [this] { return !m_holdPolls; });
    --m_held;
}

void ScriptedDriver::HoldPolls(bool hold)
{
    {
        std::lock_guard lock(m_lock);
        m_holdPolls = hold;
    }
    // Held polls and held transfers share this condition variable, so all waiters must be woken;
    // each one checks its own flag and goes back to sleep if it is still held.
    m_pollGate.notify_all();
}

void ScriptedDriver::HoldTransfers(bool hold)
{
    {
        std::lock_guard lock(m_lock);
        m_holdTransfers = hold;
    }
    m_pollGate.notify_all();
}

std::int16_t ScriptedDriver::triggered()
{
    // Counted before the lock and the hold, so PollCount() includes calls that have not returned
    // yet.
    ++m_polls;
    std::unique_lock lock(m_lock);
    WaitWhileHeld(lock);
    if (m_running && m_timedEnd.count() > 0 && std::chrono::steady_clock::now() - m_startedAt >= m_timedTrigger)
        m_triggered = true;
    // This counter is shared with busy(), so polls of either kind bring the trigger nearer. The
    // test for kNever comes first, since a count compared with -1 would trigger at once.
    if (m_running && m_timedEnd.count() == 0 && !m_triggered && m_triggerAfter != kNever &&
        ++m_triggerPolls >= m_triggerAfter)
        m_triggered = true;
    // Signals only if a further poll can see a change by itself; with kNever, only a force
    // triggers, and that sets the event on its own.
    if (m_running && !m_triggered && (m_timedEnd.count() > 0 || m_triggerAfter != kNever))
        SignalChangeToCome();
    return m_triggered ? 1 : 0;
}

std::int16_t ScriptedDriver::busy()
{
    ++m_polls;
    std::unique_lock lock(m_lock);
    WaitWhileHeld(lock);
    // The order of these tests sets the priorities: stuck beats everything, even an idle board,
    // then an abort, then the timed end, and last the poll script.
    if (!m_running)
        return m_stuck ? 1 : 0;
    if (m_stuck)
        return 1;
    if (m_aborted) {
        m_running = false;
        return 0;
    }
    if (m_timedEnd.count() > 0) {
        if (std::chrono::steady_clock::now() - m_startedAt < m_timedEnd) {
            SignalChangeToCome();
            return 1;
        }
        m_running = false;
        return 0;
    }
    if (!m_triggered) {
        // A capture nobody watches the trigger of (multiple record) counts
        // its polls here.
        if (m_triggerAfter == kNever)
            return 1;
        if (++m_triggerPolls < m_triggerAfter) {
            SignalChangeToCome();
            return 1;
        }
        m_triggered = true;
    }
    // With the default of 1, the first poll after the trigger counts 1 and answers busy, and the
    // second counts 2 and ends the capture.
    if (m_busyAfter != kNever && ++m_busyPolls > m_busyAfter) {
        m_running = false;
        return 0;
    }
    if (m_busyAfter != kNever)
        SignalChangeToCome();
    return 1;
}

std::int16_t ScriptedDriver::abort_capture()
{
    std::lock_guard lock(m_lock);
    ++m_aborts;
    // Only flags the abort; the next busy() poll ends the capture and answers 0. The flag lasts
    // until the next start.
    m_aborted = true;
    if (m_stateChange)
        m_stateChange->set();
    return 0;
}

std::int16_t ScriptedDriver::force_capture()
{
    std::lock_guard lock(m_lock);
    ++m_forces;
    // Without a running capture a force is counted and signalled but triggers nothing.
    if (m_running)
        m_triggered = true;
    if (m_stateChange)
        m_stateChange->set();
    return 0;
}

std::int16_t ScriptedDriver::calculate_addresses(std::int16_t, std::uint32_t* t, std::uint32_t* s, std::uint32_t* e)
{
    std::lock_guard lock(m_lock);
    const tarn_driver_info_type& r = m_boards[std::size_t(m_current - 1)].record;
    std::uint32_t trigger = m_trigger, start = m_start, end = m_end;
    if (!m_addressesSet) {
        // As the emulator answers: the whole memory precedes the trigger.
        const std::uint32_t depth = std::max<std::uint32_t>(r.depth, 1);
        // With a depth of 1024 and a trigger depth of 256, the trigger is at 512, the end at 769
        // and the start at 770. The start follows the end directly because the memory is a full
        // ring.
        trigger = depth / 2;
        end = (trigger + r.trigger_depth + 1) % depth;
        start = (end + 1) % depth;
    }
    if (t)
        *t = trigger;
    if (s)
        *s = start;
    if (e)
        *e = end;
    return 1;  // as the emulator answers: addresses given
}

std::int32_t ScriptedDriver::calculate_mr_addresses(std::int32_t record, std::uint32_t* t, std::uint32_t* s,
                                                    std::uint32_t* e)
{
    std::lock_guard lock(m_lock);
    // -1 asks how many records fit. Any other number outside 1 to that count answers 0 and leaves
    // the outputs untouched.
    if (record == -1)
        return m_recordsFitting;
    if (record < 1 || record > m_recordsFitting)
        return 0;
    // With stride 1000, pre 100 and post 900, record 2 starts at 1000, triggers at 1100 and ends
    // at 1999; the end address is inclusive.
    const std::uint32_t start = std::uint32_t(record - 1) * m_stride;
    if (s)
        *s = start;
    if (t)
        *t = start + m_recPre;
    if (e)
        *e = start + m_recPre + m_recPost - 1;
    return record;
}

std::int16_t* ScriptedDriver::transfer_buffer_2(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                                std::uint32_t count)
{
    // The same copy, answered as the address of the first sample.
    const std::int32_t offset = transfer_buffer_3(address, channel, buffer, count);
    if (!buffer)
        return nullptr;
    const std::uint32_t n = count > 4 ? count - 4 : count;
    const std::int64_t placed = std::clamp<std::int64_t>(offset, 0, std::int64_t(count - n));
    // Taken only now because transfer_buffer_3 locks the same mutex itself. The clamp above must
    // match the one in that method, or the pointer would miss the first sample.
    std::lock_guard lock(m_lock);
    const bool bytes = m_boards[std::size_t(m_current - 1)].record.sample_bits <= 8;
    return bytes ? reinterpret_cast<std::int16_t*>(reinterpret_cast<std::uint8_t*>(buffer) + placed) : buffer + placed;
}

std::int32_t ScriptedDriver::transfer_buffer_3(std::uint32_t address, std::int16_t channel, std::int16_t* buffer,
                                               std::uint32_t count)
{
    std::unique_lock lock(m_lock);
    // The wait releases the lock, so other calls go on during a held transfer. The selected board
    // and the offset are read after it, as they stand at release.
    if (m_holdTransfers) {
        ++m_heldTransfers;
        m_pollGate.wait(lock, [this] { return !m_holdTransfers; });
        --m_heldTransfers;
    }
    FillMemories();
    // The last 4 slots are room for the offset: a count of 1028 copies 1024 samples, placed 0 to 4
    // slots in. A count of 4 or less leaves no room, so its samples go to the start.
    const std::uint32_t n = count > 4 ? count - 4 : count;
    const Board& b = m_boards[std::size_t(m_current - 1)];
    const auto& mem = b.memory[channel == 2 ? 1 : 0];
    // With no buffer or a depth of 0 nothing is copied; the return also keeps the modulo below
    // from dividing by zero.
    if (!buffer || mem.empty())
        return m_transferOffset;
    const std::size_t depth = mem.size();
    std::size_t at = address % depth;
    // The answer may be any offset (tests script nonsense ones), but the
    // samples themselves always stay inside the `count` slots the caller
    // gave, as a real driver keeps them.
    const std::int32_t offset = m_transferOffset;
    const std::int32_t placed = std::clamp<std::int64_t>(offset, 0, std::int64_t(count - n));
    // 8-bit samples are packed one per byte, so the offset and the count are in bytes here.
    if (b.record.sample_bits <= 8) {
        auto* out = reinterpret_cast<std::uint8_t*>(buffer) + placed;
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(mem[(at + i) % depth]);
        return offset;
    }
    std::int16_t* out = buffer + placed;
    std::size_t left = n;
    while (left > 0) {
        // Copies in runs up to the end of memory, then goes on from address 0: at 1000 with a
        // depth of 1024, 100 samples are copied as 24 and then 76.
        const std::size_t k = std::min(left, depth - at);
        std::memcpy(out, mem.data() + at, k * sizeof(std::int16_t));
        out += k;
        left -= k;
        at = 0;
    }
    return offset;
}

std::int16_t ScriptedDriver::mem_read(int channel, std::uint32_t address)
{
    std::lock_guard lock(m_lock);
    // Computed directly, so a read works before any capture has filled the memories.
    return Sample(m_boards[std::size_t(m_current - 1)], m_current, channel, address);
}

std::int16_t ScriptedDriver::tmb_get_board_info(tmb_board_info_type* info)
{
    std::lock_guard lock(m_lock);
    if (info) {
        // Clears the whole structure first, so the fields other than the unit type read as 0.
        std::memset(info, 0, sizeof(*info));
        info->unit_type = m_tmbType;
    }
    return 0;
}

std::int16_t ScriptedDriver::tmb_read_event_count(std::uint32_t* value)
{
    std::lock_guard lock(m_lock);
    if (value)
        *value = m_tmbEvents;
    return 0;
}

std::int16_t ScriptedDriver::tmb_transfer(void* buffer, std::uint32_t bytes)
{
    // An atomic, so no lock is taken. The buffer must hold the full byte count, as each of those
    // bytes is set to 0x5A.
    m_lastTmbBytes.store(bytes);
    if (buffer)
        std::memset(buffer, 0x5A, bytes);
    return 0;
}

}  // namespace qxtest
