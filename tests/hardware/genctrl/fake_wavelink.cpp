/*
 * Free functions with the driver's signatures write each call as text into the one active fake and
 * answer from its state. They sit in a constant table of plain function pointers, so they reach
 * the instance through an atomic global. The constructor fills the board records, publishes the
 * instance and installs the table; the destructor undoes the last two in reverse. The instance's
 * mutex guards the log, records, waveforms and selected board. Since log() takes that mutex
 * itself, a function must log before it locks.
 */
#include "tests/hardware/genctrl/fake_wavelink.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "hardware/genctrl/wavelink.h"

namespace qxtest {
namespace {

std::atomic<FakeWavelink*> g_active{nullptr};

// Puts a space before each value, so words({2, 50}) gives " 2 50" and can follow a call name
// directly.
std::string words(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += " " + std::to_string(v);
    return s;
}

// Dereferences without a check: the table's functions may run only while a fake exists.
FakeWavelink& fake() { return *FakeWavelink::active(); }

int16_t readConfig(const char* path, void* buffer)
{
    // The caller's buffer must hold at least kConfigBufferBytes, as that many bytes are cleared.
    if (buffer)
        std::memset(buffer, 0, tgen::kConfigBufferBytes);
    fake().log(std::string("read_config_file ") + (path ? path : "(null)"));
    return 0;
}
int16_t independent(int16_t flag)
{
    fake().log("set_independent_operation" + words({flag}));
    return 0;
}
int16_t initialize(void*, uint16_t option)
{
    fake().log("driver_initialize" + words({option}));
    return static_cast<int16_t>(fake().boards);
}
int16_t selectBoard(int16_t board)
{
    FakeWavelink& f = fake();
    f.log("select" + words({board}));
    std::lock_guard g(f.lock);
    // Boards count from 1. With two boards, selecting 3 is logged but answers 0 and leaves the
    // current board as it was.
    if (board < 1 || board > f.boards)
        return 0;
    f.current = board;
    return board;
}
int16_t driverInfo(tgen_driver_info_type* record)
{
    FakeWavelink& f = fake();
    f.log("get_driver_info");
    std::lock_guard g(f.lock);
    // count() avoids the entry that operator[] would create. Without a record the caller's
    // structure stays untouched, yet the answer is still 1.
    if (record && f.records.count(f.current))
        *record = f.records[f.current];
    return 1;
}
int16_t abortOutput()
{
    fake().log("abort");
    return 1;
}
int16_t generateMode(uint16_t a, uint16_t b, uint16_t c)
{
    fake().log("generate_mode" + words({a, b, c}));
    return 1;
}
int16_t outputControl(uint16_t a, uint16_t b)
{
    fake().log("output_control" + words({a, b}));
    return 1;
}
int16_t triggerControl(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    fake().log("trigger_control" + words({a, b, c, d}));
    return 1;
}
int16_t outerLoop(uint16_t a)
{
    fake().log("set_outer_loop_counter" + words({a}));
    return 1;
}
int16_t syncOut(uint16_t a)
{
    fake().log("set_sync_out" + words({a}));
    return 1;
}
int16_t loadVram(int32_t count, const uint16_t* codes, int16_t a, int16_t b)
{
    FakeWavelink& f = fake();
    f.log("load_vram_from_buffer" + words({count, a, b}));
    std::lock_guard g(f.lock);
    // Replaces the board's earlier waveform. A negative count is logged as given but stores an
    // empty one: -5 becomes codes + 0.
    f.loaded[f.current].assign(codes, codes + std::max(count, 0));
    return 1;
}
int16_t dumpData()
{
    fake().log("dump_data");
    return 1;
}
int16_t softwareTrigger()
{
    fake().log("software_trigger");
    return 1;
}

const tgen_function_table kTable = [] {
    tgen_function_table t;
    t.tgen_read_config_file = readConfig;
    t.tgen_set_independent_operation = independent;
    t.tgen_driver_initialize = initialize;
    t.tgen_select_board = selectBoard;
    t.tgen_get_driver_info = driverInfo;
    t.tgen_abort = abortOutput;
    t.tgen_generate_mode = generateMode;
    t.tgen_output_control = outputControl;
    t.tgen_trigger_control = triggerControl;
    t.tgen_set_outer_loop_counter = outerLoop;
    t.tgen_set_sync_out = syncOut;
    t.tgen_load_vram_from_buffer = loadVram;
    t.tgen_dump_data = dumpData;
    t.tgen_software_trigger = softwareTrigger;
    return t;
}();

}  // namespace

FakeWavelink::FakeWavelink(int boardCount, uint16_t boardType) : boards(boardCount)
{
    for (int b = 1; b <= boardCount; ++b) {
        tgen_driver_info_type r{};
        r.board_type = boardType;
        // For board 2 this stores 2 here and 12 in sync_out.
        r.driver0[0] = static_cast<uint8_t>(b);  // tells the boards apart
        r.sync_out = static_cast<uint16_t>(10 + b);
        records[b] = r;
    }
    // Published before the table is installed, so a call arriving through the table finds an
    // instance.
    g_active.store(this);
    wavelink::installFunctionTable(&kTable);
}

FakeWavelink::~FakeWavelink()
{
    // Uninstalled first, so no new call is routed here once the pointer is null.
    wavelink::installFunctionTable(nullptr);
    g_active.store(nullptr);
}

FakeWavelink* FakeWavelink::active() { return g_active.load(); }
const tgen_function_table& FakeWavelink::table() { return kTable; }

void FakeWavelink::log(std::string call)
{
    std::lock_guard g(lock);
    calls_.push_back(std::move(call));
}

std::vector<std::string> FakeWavelink::calls() const
{
    std::lock_guard g(lock);
    return calls_;
}

void FakeWavelink::clearCalls()
{
    std::lock_guard g(lock);
    calls_.clear();
}

int FakeWavelink::count(const std::string& call) const
{
    std::lock_guard g(lock);
    // Compares whole entries, arguments included: "select 1" does not count "select 10".
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

tgen_driver_info_type& FakeWavelink::record(int board)
{
    std::lock_guard g(lock);
    // The lock covers only the lookup, so use the returned reference while no driver call is
    // running. An unknown board gets a zeroed record, but selectBoard still refuses it because
    // boards is unchanged.
    return records[board];
}

std::vector<uint16_t> FakeWavelink::vram(int board) const
{
    std::lock_guard g(lock);
    auto it = loaded.find(board);
    return it == loaded.end() ? std::vector<uint16_t>{} : it->second;
}

int FakeWavelink::currentBoard() const
{
    std::lock_guard g(lock);
    return current;
}

}  // namespace qxtest
