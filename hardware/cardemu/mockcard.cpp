// The exported card-driver functions of the card emulator.
//
// Every export runs under one recursive API lock, so the current-board state
// is safe even for callers that forget the driver-access mutex. Before
// tarn_driver_initialize and after tarn_driver_remove there is no driver:
// every call then answers 0 and does nothing, except the functions that
// need no board (configuration file, texts for board 0, pure arithmetic).
#include "hardware/cardemu/demo_driver.h"
#include "hardware/cardemu/mockcard_testing.h"
#include "hardware/include/tarn_config_file.h"
#include "hardware/include/tarn_driver_api.h"
#include "platform/module/moduleversion.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

using namespace mockcard;

namespace {

// The driver version the emulator reports (major, minor), which is also its
// own version.
constexpr std::uint16_t kDriverMajor = 3;
constexpr std::uint16_t kDriverMinor = 60;

// Guards g_driver and the board selection inside it. It is recursive, so a thread that already
// holds it can enter again without blocking itself. Where an export also needs the demo mutex, it
// takes this lock first; keep that order.
std::recursive_mutex g_api;
// Null means that no driver is initialised; the exports test exactly this pointer.
std::unique_ptr<DemoDriver> g_driver;

// Runs `body(driver)` under the API lock, or answers `none` without driver.
template <class R, class F>
R withDriver(R none, F&& body)
{
    // The lock comes before the null test and stays until the body returns, so another thread
    // cannot remove the driver while the body is using it.
    std::lock_guard<std::recursive_mutex> lock(g_api);
    if (!g_driver)
        return none;
    return body(*g_driver);
}

// Like withDriver, but also answers `none` when a driver exists and no board is current. The
// caller cannot tell the two cases apart from the answer.
template <class R, class F>
R withBoard(R none, F&& body)
{
    return withDriver(none, [&](DemoDriver& d) -> R { return d.current ? body(*d.current) : none; });
}

// Copies `text` into the caller's buffer: at most length - 1 characters and
// a terminator; nothing at all for a length below 1.
char* copyText(char* out, int length, const std::string& text)
{
    // The caller's pointer is returned in every case, so a null buffer gives null back.
    if (!out || length < 1)
        return out;
    // One place is held back for the terminator: "VEDide" with length 5 is cut to "VEDi", and
    // length 1 gives an empty text.
    const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return out;
}

// Builds the text from flag bits: 1 adds the name, 2 adds the memory size, and 4 picks the other
// name but does nothing without bit 1. Flags 3 with 0x100000 samples give "VEDide1M". Bit 8, upper
// case, is left to the caller.
std::string modelText(int flags, uint32_t memory)
{
    std::string text;
    if (flags & 1)
        text = (flags & 4) ? "Ostrasense Demo" : "VEDide";
    if (flags & 2) {
        char size[32];
        // The shifts drop any fraction, so 0x180000 prints as "1M". Testing the largest unit first
        // keeps 0x40000000 as "1G" instead of "1024M".
        if (memory >= 0x40000000u)
            std::snprintf(size, sizeof size, "%" PRIu32 "G", memory >> 30);
        else if (memory < 0x100000u)
            std::snprintf(size, sizeof size, "%" PRIu32 "K", memory >> 10);
        else
            std::snprintf(size, sizeof size, "%" PRIu32 "M", memory >> 20);
        text += size;
    }
    return text;
}

// Writes an optional out value.
template <class T>
void put(T* p, T value)
{
    if (p)
        *p = value;
}

// The address outputs, always in the order trigger, start, end.
void putAddresses(const AddressEntry& e, uint32_t* trigger, uint32_t* start, uint32_t* end)
{
    put(trigger, e.trigger);
    put(start, e.start);
    put(end, e.end);
}

void toUpper(std::string& s)
{
    // std::toupper is undefined for negative values other than EOF, so a plain char has to pass
    // through unsigned char first.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Set-up and removal
// ---------------------------------------------------------------------------
int16_t QX_STDCALL tarn_driver_initialize(void* config, uint16_t option)
{
    (void)config;  // the emulator ignores the configuration file's contents
    // Held for the whole set-up, so calls from other threads wait and never meet a half-built
    // driver.
    std::lock_guard<std::recursive_mutex> lock(g_api);
    // A second initialisation replaces the first driver completely.
    g_driver.reset();
    // Read between the end of the old driver and the building of the new one, so the memory size
    // does not change under a live driver.
    readMemoryOption();
    auto driver = std::make_unique<DemoDriver>(option == tarn::kTwoBoardOption);
    // The count of initialised boards is only the answer. The driver is kept even when it is 0, so
    // later calls still find a driver and tarn_driver_remove still has one to remove.
    const int ok = driver->initialize();
    g_driver = std::move(driver);
    return static_cast<int16_t>(ok);
}

int16_t QX_STDCALL tarn_driver_remove(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_api);
    // A second removal in a row finds nothing and answers 0.
    if (!g_driver)
        return 0;
    // The API lock is still held while the workers are joined. A worker must therefore not call an
    // exported function that takes this lock, or both threads would wait for each other.
    g_driver.reset();  // signals shutdown and joins every worker
    return 1;
}

int16_t QX_STDCALL tarn_get_boards_found(void)
{
    return withDriver<int16_t>(0, [](DemoDriver& d) { return static_cast<int16_t>(d.boardCount()); });
}

// Board numbers count from 1. A number outside the list, including 0 and negatives, answers 0 and
// leaves the earlier selection in place. The pointer and the number are changed together and must
// stay a pair.
int16_t QX_STDCALL tarn_select_board(int16_t board)
{
    return withDriver<int16_t>(0, [&](DemoDriver& d) -> int16_t {
        DemoBoard* b = d.board(board);
        if (!b)
            return 0;
        d.current = b;
        d.currentNumber = board;
        return board;
    });
}

int16_t QX_STDCALL tarn_get_driver_info(tarn_driver_info_type* info)
{
    return withDriver<int16_t>(0, [&](DemoDriver& d) -> int16_t {
        if (!d.current) {
            return 0;
        }
        if (!info)
            return 0;
        // The requested settings are copied, not the active ones, so a caller reads back what the
        // configuration calls stored. The whole structure is written, so the caller must supply
        // one of full size.
        std::memcpy(info, &d.current->requested, sizeof *info);
        return 1;
    });
}

// Needs a driver but no current board. Null outputs are skipped, and without a driver none of the
// outputs is written.
int16_t QX_STDCALL tarn_get_driver_info_structure(uint16_t* a, uint16_t* b, uint16_t* boardType, uint32_t* d,
                                                  uint32_t* size)
{
    return withDriver<int16_t>(0, [&](DemoDriver&) -> int16_t {
        put<uint16_t>(a, kDriverMajor);
        put<uint16_t>(b, kDriverMinor);
        put(boardType, tarn::kBoardTypeDemo);
        put<uint32_t>(d, 0);
        put(size, tarn::kDriverInfoSize);
        return 1;
    });
}

int16_t QX_STDCALL tarn_get_error_code(void)
{
    // Reading does not clear the word. It is unsigned inside, so a value of 0x8000 or above
    // arrives negative and has to be cast back to 16 bits unsigned.
    return withBoard<int16_t>(0, [](DemoBoard& b) { return static_cast<int16_t>(b.error); });
}

int16_t QX_STDCALL tarn_make_error_code(int16_t cls, int16_t detail)
{
    return withBoard<int16_t>(0, [&](DemoBoard& b) {
        // The word is stored as well as returned: it replaces the current board's error, and the
        // next tarn_get_error_code reports it.
        b.error = tarn::makeErrorWord(static_cast<uint16_t>(cls), static_cast<uint16_t>(detail));
        return static_cast<int16_t>(b.error);
    });
}

// Works without a driver and takes no lock. No buffer length is passed on, so the caller must
// provide room for the complete path.
int16_t QX_STDCALL tarn_get_config_filename(char* buffer)
{
    std::string dir;
    // An exception must not cross the C interface, so a failed directory lookup becomes an empty
    // text and the answer 0.
    try {
        dir = qx::windowsDirectory().string();
    } catch (...) {
        if (buffer)
            buffer[0] = '\0';
        return 0;
    }
    return tarn::buildConfigFileName(dir, tarn::kCardConfigFileName, buffer);
}

int16_t QX_STDCALL tarn_read_config_file(const char* name, void* buffer) { return tarn::readConfigFile(name, buffer); }

// The argument is ignored; the answer only tells whether a driver exists. Several of the set-up
// calls below follow the same pattern.
int16_t QX_STDCALL tarn_need_ram(int16_t)
{
    return withDriver<int16_t>(0, [](DemoDriver&) { return int16_t(1); });
}

int16_t QX_STDCALL tarn_set_independant_operation(int16_t)
{
    return withDriver<int16_t>(0, [](DemoDriver&) { return int16_t(1); });
}

// Stays 0 even after the setter above answered 1, because neither call keeps any state.
int16_t QX_STDCALL tarn_get_independant_operation(void) { return 0; }

int16_t QX_STDCALL tarn_power_control(int16_t) { return 0; }

int16_t QX_STDCALL tarn_read_cal_table(const char*)
{
    // The emulator has no calibration; the file is never opened.
    return withDriver<int16_t>(0, [](DemoDriver&) { return int16_t(1); });
}

int16_t QX_STDCALL tarn_use_cal_table(int16_t flag)
{
    // Echoes the flag, so a flag of 0 gives the same answer as a missing driver.
    return withDriver<int16_t>(0, [&](DemoDriver&) { return flag; });
}

int16_t QX_STDCALL tarn_offset_adjust(int16_t, int16_t)
{
    return withDriver<int16_t>(0, [](DemoDriver&) { return int16_t(1); });
}

int16_t QX_STDCALL tarn_set_ext_clock_variables(uint16_t, uint16_t, float)
{
    return withDriver<int16_t>(0, [](DemoDriver&) { return int16_t(1); });
}

// Describes a board and, for a number that exists, also selects it. The lock is taken here and not
// through withDriver because board 0 and absent boards must yield a text even without a driver. In
// those two cases the type, options, version and memory outputs are left untouched.
char* QX_STDCALL tarn_board_type_size_to_text(char* text, int16_t length, int16_t flags, int16_t board, uint16_t* type,
                                              uint32_t* options, uint16_t* version, uint32_t* memory)
{
    std::lock_guard<std::recursive_mutex> lock(g_api);
    std::string s;
    if (board == 0) {
        // Text only, for the board the emulator imitates.
        s = modelText(flags, boardMemory());
    } else {
        DemoBoard* b = g_driver ? g_driver->board(board) : nullptr;
        if (!b) {
            s = "Absent";
        } else {
            // From here on the calls that act on the current board address this one, just as after
            // tarn_select_board.
            g_driver->current = b;
            g_driver->currentNumber = board;
            // This call is made for the optional outputs; the text the caller ends up with is
            // built below and written last by copyText.
            b->typeSizeText(text, length, flags, type, options, version, memory);
            s = modelText(flags, b->requested.max_memory);
        }
    }
    // Runs after every branch, so the answer for a missing board is also raised, to "ABSENT".
    if (flags & 8)
        toUpper(s);
    return copyText(text, length, s);
}

char* QX_STDCALL tarn_support_to_text(char* text, int16_t length, uint16_t typeMask)
{
    const std::string s = (typeMask & tarn::kBoardTypeDemo) ? " OS-105 Demo,." : " Driver supports no boards. ";
    return copyText(text, length, s);
}

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------
int16_t QX_STDCALL tarn_capture_mode(int16_t mode, int16_t rate, int16_t multiplier)
{
    // This call and the input and trigger controls below act on the current board only, unlike the
    // multiple-record calls, which go to every board.
    return withBoard<int16_t>(0, [&](DemoBoard& b) { return b.captureMode(mode, rate, multiplier); });
}

int16_t QX_STDCALL tarn_input_control(int16_t channel, int16_t input, int16_t coupling, int16_t gain)
{
    return withBoard<int16_t>(0, [&](DemoBoard& b) { return b.inputControl(channel, input, coupling, gain); });
}

int16_t QX_STDCALL tarn_trigger_control_2(int16_t source1, int16_t source2, int16_t extCoupling, int16_t extRange,
                                          int16_t slope1, int16_t slope2, int16_t level1, int16_t level2,
                                          uint32_t depth, int16_t, int16_t)
{
    return withBoard<int16_t>(0, [&](DemoBoard& b) {
        return b.triggerControl2(source1, source2, extCoupling, extRange, slope1, slope2, level1, level2, depth);
    });
}

int16_t QX_STDCALL tarn_trigger_control(int16_t source, int16_t extCoupling, int16_t extRange, int16_t slope,
                                        int16_t level, uint32_t depth)
{
    return withBoard<int16_t>(
        0, [&](DemoBoard& b) { return b.triggerControl(source, extCoupling, extRange, slope, level, depth); });
}

int16_t QX_STDCALL tarn_multiple_record(int16_t on)
{
    // Switching off puts the count back to 1 on every board, so a count from an earlier set-up
    // does not linger. Switching on keeps whatever count is stored.
    return withDriver<int16_t>(0, [&](DemoDriver& d) {
        for (auto& b : d.boards) {
            b->requested.multiple_record = static_cast<uint16_t>(on);
            if (!on)
                b->requested.record_count = 1;
            b->changed = true;
        }
        return int16_t(1);
    });
}

namespace {
// Keeps `count` on every board when 1 <= count <= min(depth / trigger_depth, 16);
// returns the count kept, or board 1's limit when it was refused.
int32_t setRecordCount(DemoDriver& d, int64_t count)
{
    // Each board decides by its own depths, so one may keep the count while another refuses it.
    // Only board 1's result is reported.
    int32_t answer = 0;
    for (auto& b : d.boards) {
        const uint32_t td = b->requested.trigger_depth;
        // A trigger depth of 0 would divide by zero and counts as room for one record.
        const int64_t fit = td ? b->requested.depth / td : 1;
        // Depth 65536 with trigger depth 8192 gives 8, so a count of 10 is refused and 8 is
        // answered. Trigger depth 2048 would fit 32, cut to 16. The lower bound of 1 covers a
        // trigger depth larger than the depth.
        const int64_t limit = std::max<int64_t>(1, std::min<int64_t>(fit, 16));
        const bool kept = count >= 1 && count <= limit;
        // A refused count leaves the board's earlier count and its changed flag as they were.
        if (kept) {
            b->requested.record_count = static_cast<uint32_t>(count);
            b->changed = true;
        }
        if (b->isMaster())
            answer = static_cast<int32_t>(kept ? count : limit);
    }
    return answer;
}
}  // namespace

int16_t QX_STDCALL tarn_multiple_record_acquisitions(int16_t count)
{
    // The result is never above 16, so narrowing it to 16 bits loses nothing.
    return withDriver<int16_t>(0, [&](DemoDriver& d) { return static_cast<int16_t>(setRecordCount(d, count)); });
}

int32_t QX_STDCALL tarn_multiple_record_acquisitions_32(int32_t count)
{
    return withDriver<int32_t>(0, [&](DemoDriver& d) { return setRecordCount(d, count); });
}

int16_t QX_STDCALL tarn_detect_multiple_record(void)
{
    return withBoard<int16_t>(0, [](DemoBoard& b) { return b.multipleRecordSupported(); });
}

int16_t QX_STDCALL tarn_set_delay_trigger(int16_t flag, uint16_t delay)
{
    return withDriver<int16_t>(0, [&](DemoDriver& d) {
        // The delay belongs to board 1, whichever board is current. Flag 0 only reads the stored
        // value. Delays above 32767 come back negative through the signed return type.
        DemoBoard& m = d.master();
        if (flag != 0)
            m.delay16 = delay;
        return static_cast<int16_t>(m.delay16);
    });
}

int32_t QX_STDCALL tarn_delay_trigger_32(int16_t, uint32_t* delay, uint32_t*)
{
    return withDriver<int32_t>(0, [&](DemoDriver& d) -> int32_t {
        if (!delay)
            return 0;
        // Kept apart from the 16-bit delay, so setting one does not alter the other. A delay of 0
        // is stored but gives the same answer as a null pointer.
        d.master().delay32 = *delay;
        return static_cast<int32_t>(*delay);
    });
}

int32_t QX_STDCALL tarn_set_trigger_view_offset(int32_t offset)
{
    return withBoard<int32_t>(0, [&](DemoBoard& b) {
        // The offset is stored unchecked on the current board; selecting another board does not
        // carry it over.
        b.viewOffset = offset;
        return offset;
    });
}

// The table is the caller's and must hold 64 words, split into two halves of 16 pairs: v1 and v2
// go into the first half, v3 and v4 into the second. Index 3 fills words 6, 7, 38 and 39; index 15
// ends at word 63. No driver state is touched, so no lock is needed.
int16_t QX_STDCALL tarn_set_records(uint16_t* table, int16_t index, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4)
{
    if (!table || index < 0 || index > 15)
        return 0;
    table[2 * index] = v1;
    table[2 * index + 1] = v2;
    table[2 * (16 + index)] = v3;
    table[2 * (16 + index) + 1] = v4;
    return 1;
}

// Reads the layout tarn_set_records writes. Null outputs are skipped, and a refused index leaves
// all outputs unchanged.
int16_t QX_STDCALL tarn_get_records(const uint16_t* table, int16_t index, uint16_t* v1, uint16_t* v2, uint16_t* v3,
                                    uint16_t* v4)
{
    if (!table || index < 0 || index > 15)
        return 0;
    put(v1, table[2 * index]);
    put(v2, table[2 * index + 1]);
    put(v3, table[2 * (16 + index)]);
    put(v4, table[2 * (16 + index) + 1]);
    return 1;
}

// ---------------------------------------------------------------------------
// Capture control
// ---------------------------------------------------------------------------
int16_t QX_STDCALL tarn_start_capture(int16_t)
{
    return withDriver<int16_t>(0, [](DemoDriver& d) { return d.startCapture(); });
}

int16_t QX_STDCALL tarn_board_start_capture(int16_t, int16_t)
{
    // Both arguments are ignored: this starts the same driver-wide capture as tarn_start_capture.
    return withDriver<int16_t>(0, [](DemoDriver& d) { return d.startCapture(); });
}

int16_t QX_STDCALL tarn_initialize_start_capture(int16_t) { return 0; }

int16_t QX_STDCALL tarn_busy(void)
{
    return withDriver<int16_t>(0, [](DemoDriver& d) { return int16_t(d.busy() ? 1 : 0); });
}

int16_t QX_STDCALL tarn_triggered(void)
{
    // Looks at board 1's first trigger, whichever board is current. The flag is atomic, so the
    // demo mutex is not needed.
    return withDriver<int16_t>(0, [](DemoDriver& d) { return int16_t(d.master().triggers[0].triggered ? 1 : 0); });
}

namespace {
// Shared by the abort exports, which all ignore their board argument. An answer of 1 says that a
// driver took the request, not that the capture has ended; tarn_busy tells that.
int16_t signalAbort()
{
    return withDriver<int16_t>(0, [](DemoDriver& d) {
        d.signalAbort();
        return int16_t(1);
    });
}
// The counterpart for forcing a trigger: a software trigger and both force calls take this one
// path.
int16_t signalForce()
{
    return withDriver<int16_t>(0, [](DemoDriver& d) {
        d.signalForce();
        return int16_t(1);
    });
}
}  // namespace

int16_t QX_STDCALL tarn_abort(void) { return signalAbort(); }
int16_t QX_STDCALL tarn_abort_capture(int16_t) { return signalAbort(); }
int16_t QX_STDCALL tarn_board_abort_capture(int16_t) { return signalAbort(); }
int16_t QX_STDCALL tarn_force_capture(int16_t) { return signalForce(); }
int16_t QX_STDCALL tarn_software_trigger(void) { return signalForce(); }
int16_t QX_STDCALL tarn_board_force_capture(int16_t) { return signalForce(); }

// ---------------------------------------------------------------------------
// Addresses
// ---------------------------------------------------------------------------
int16_t QX_STDCALL tarn_calculate_addresses(int16_t, uint32_t, float, uint32_t* trigger, uint32_t* start, uint32_t* end)
{
    // The rate and depth arguments are ignored; the addresses come from the record table of the
    // capture. Without a current board the outputs stay untouched, while a board without records
    // sets them to 0. Both cases answer 0.
    return withDriver<int16_t>(0, [&](DemoDriver& d) -> int16_t {
        if (!d.current)
            return 0;
        // Record 1 of the channel the current board triggers on (channel 1
        // for an external or no source).
        AddressEntry e{0, 0, 0, 0};
        bool have = false;
        {
            // The entries are guarded by the demo mutex. The entry is copied out, so the mutex is
            // already released when the caller's pointers are written.
            qx::MutexLock lock(d.demoMutex);
            const DemoChannel& ch = d.current->channel(d.current->sourceChannelIndex());
            if (!ch.entries.empty()) {
                e = ch.entries.front();
                have = true;
            }
        }
        putAddresses(e, trigger, start, end);
        return have ? 1 : 0;
    });
}

int32_t QX_STDCALL tarn_calculate_mr_addresses(int32_t record, uint16_t, uint32_t recordSize, uint32_t, int16_t,
                                               uint32_t, float, uint32_t* trigger, uint32_t* start, uint32_t* end)
{
    return withBoard<int32_t>(0, [&](DemoBoard& b) -> int32_t {
        // Record -1 asks how many records fit into the active depth, at most 16: depth 65536 with
        // size 8192 gives 8. Size 0 is caught before the division. The outputs are not written.
        if (record == -1) {
            if (recordSize == 0)
                return 0;
            return static_cast<int32_t>(std::min<uint32_t>(b.active.depth / recordSize, 16));
        }
        // Any other record number is echoed in all three outputs. The trigger output then carries
        // the number that tarn_calculate_mra_addresses expects to find in its trigger argument.
        const uint32_t echo = static_cast<uint32_t>(record);
        putAddresses(AddressEntry{echo, echo, echo, 0}, trigger, start, end);
        return record;
    });
}

int32_t QX_STDCALL tarn_calculate_mra_addresses(uint16_t, uint16_t, uint16_t boardChannel, uint32_t, float,
                                                uint32_t* trigger, uint32_t* start, uint32_t* end, int32_t)
{
    return withDriver<int32_t>(0, [&](DemoDriver& d) -> int32_t {
        // The trigger pointer is both input and output: it brings the record number in, so it must
        // be read before putAddresses overwrites it. A null pointer counts as record 0, which
        // matches no entry.
        const int64_t record = trigger ? *trigger : 0;
        // The high byte is the board number, counted from 1, and the low byte the channel index,
        // counted from 0: 0x0201 means board 2, second channel.
        const int boardNo = boardChannel >> 8;
        const int channel = boardChannel & 0xFF;
        AddressEntry e{0, 0, 0, 0};
        DemoBoard* b = d.board(boardNo);
        if (b && channel < kChannelsPerBoard) {
            qx::MutexLock lock(d.demoMutex);
            const DemoChannel& ch = b->channel(channel);
            // Records count from 1. The comparison is done in 64 bits, so even 0xFFFFFFFF is
            // simply too large and the addresses stay 0.
            if (record >= 1 && record <= static_cast<int64_t>(ch.entries.size()))
                e = ch.entries[record - 1];
        }
        putAddresses(e, trigger, start, end);
        // The answer is 0 whether or not the record was found; only the outputs show the
        // difference.
        return 0;
    });
}

uint32_t QX_STDCALL tarn_normalize_address(uint32_t start, uint32_t address, uint32_t size)
{
    if (size == 0)
        return 0;
    const int64_t s = size;
    // Gives the distance from start to address within a ring of `size`. Start 100, address 50 and
    // size 1000 give 950. The signed 64-bit type allows a negative difference.
    const int64_t v = int64_t(address) + s - int64_t(start);
    // The remainder of a negative number is negative in C++, hence the second step: start 2500,
    // address 100 and size 1000 give -1400, then -400, then 600.
    return static_cast<uint32_t>(((v % s) + s) % s);
}

// ---------------------------------------------------------------------------
// Memory reads and transfers (current board)
// ---------------------------------------------------------------------------
int16_t QX_STDCALL tarn_mem_read_chan_a(uint32_t address)
{
    return withBoard<int16_t>(0, [&](DemoBoard& b) { return b.readSample(0, address); });
}

int16_t QX_STDCALL tarn_mem_read_chan_b(uint32_t address)
{
    return withBoard<int16_t>(0, [&](DemoBoard& b) { return b.readSample(1, address); });
}

int16_t QX_STDCALL tarn_mem_read_single(uint32_t address)
{
    // Reads the same channel as tarn_mem_read_chan_a.
    return withBoard<int16_t>(0, [&](DemoBoard& b) { return b.readSample(0, address); });
}

int16_t QX_STDCALL tarn_mem_read_dual(int16_t channel, uint32_t address)
{
    // Callers count channels from 1, readSample from 0, so channel 2 reads what
    // tarn_mem_read_chan_b reads.
    return withBoard<int16_t>(0, [&](DemoBoard& b) { return b.readSample(channel - 1, address); });
}

int16_t QX_STDCALL tarn_mem_read_master(uint32_t) { return 0; }

// The three transfer variants pass on the same arguments and differ in the type of the answer.
// Without a driver or current board the pointer variant gives null and the others 0, and the
// buffer is not written.
int16_t QX_STDCALL tarn_transfer_buffer(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count)
{
    return withBoard<int16_t>(0, [&](DemoBoard& b) { return b.transfer(address, channel, buffer, count); });
}

int16_t* QX_STDCALL tarn_transfer_buffer_2(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count)
{
    return withBoard<int16_t*>(nullptr, [&](DemoBoard& b) { return b.transfer2(address, channel, buffer, count); });
}

int32_t QX_STDCALL tarn_transfer_buffer_3(uint32_t address, int16_t channel, int16_t* buffer, uint32_t count)
{
    return withBoard<int32_t>(0, [&](DemoBoard& b) { return b.transfer3(address, channel, buffer, count); });
}

int16_t QX_STDCALL tarn_trigger_view_transfer(int16_t channel, int16_t* buffer, uint32_t count)
{
    // The view calls take no address. The view offset is stored per board, so
    // tarn_set_trigger_view_offset and the transfer must run with the same board selected.
    return withBoard<int16_t>(0, [&](DemoBoard& b) { return b.triggerViewTransfer(channel, buffer, count); });
}

int16_t* QX_STDCALL tarn_trigger_view_transfer_2(int16_t channel, int16_t* buffer, uint32_t count)
{
    return withBoard<int16_t*>(nullptr, [&](DemoBoard& b) { return b.triggerViewTransfer2(channel, buffer, count); });
}

int32_t QX_STDCALL tarn_trigger_view_transfer_3(int16_t channel, int16_t* buffer, uint32_t count)
{
    return withBoard<int32_t>(0, [&](DemoBoard& b) { return b.triggerViewTransfer3(channel, buffer, count); });
}

// ---------------------------------------------------------------------------
// Time-stamp unit: the emulated board has none.
// ---------------------------------------------------------------------------
int16_t QX_STDCALL tmb_set_default_board(int16_t) { return 0; }
// Answers 0 with or without a driver, but clears the structure only when there is one. A caller
// should therefore set it to zero beforehand if it reads the unit type afterwards.
int16_t QX_STDCALL tmb_get_board_info(tmb_board_info_type* info)
{
    return withDriver<int16_t>(0, [&](DemoDriver&) {
        if (info)
            std::memset(info, 0, sizeof *info);  // unit type 0: no unit
        return int16_t(0);
    });
}
int16_t QX_STDCALL tmb_init_board(int16_t) { return 0; }
int16_t QX_STDCALL tmb_enable_operation(int16_t) { return 0; }
int16_t QX_STDCALL tmb_disable_operation(int16_t) { return 0; }
int16_t QX_STDCALL tmb_write_board_memory(int16_t, int32_t, int32_t) { return 0; }
int16_t QX_STDCALL tmb_read_board_memory(int16_t, int32_t, int32_t) { return 0; }
int16_t QX_STDCALL tmb_write_tc(int16_t, int32_t) { return 0; }
int16_t QX_STDCALL tmb_write_control_reg(int16_t, int32_t) { return 0; }
int16_t QX_STDCALL tmb_set_index_event_polarity(int16_t, int32_t, int32_t) { return 0; }
// This and the next two reads leave their output variable unwritten.
int16_t QX_STDCALL tmb_read_index_value(int16_t, uint32_t*) { return 0; }
int16_t QX_STDCALL tmb_read_event_count(int16_t, uint32_t*) { return 0; }
int16_t QX_STDCALL tmb_read_status_reg(int16_t, uint32_t*) { return 0; }
int16_t QX_STDCALL tmb_transfer(int16_t, void*, uint32_t, uint32_t)
{
    // With a driver present the transfer reports -1; without one it answers 0. The buffer is not
    // written in either case.
    return withDriver<int16_t>(0, [](DemoDriver&) { return int16_t(-1); });
}
int16_t QX_STDCALL tmb_verify_memory_size(int16_t) { return 0; }

// ---------------------------------------------------------------------------
// Test seam
// ---------------------------------------------------------------------------
void qx_mockcard_force_random(int32_t value) { forceRandomValue(value); }

}  // extern "C"

// The library's version: the driver version it reports.
QX_DEFINE_FILE_VERSION(kDriverMajor, kDriverMinor, 0, 0)
