// The exported generator-driver functions of the generator emulator: every
// call runs on the one emulator core under one lock, so the test seam may be
// called from any thread.
#include "hardware/genemu/genemu_core.h"
#include "hardware/genemu/mockgen_testing.h"
#include "hardware/include/tgen_driver_api.h"
#include "platform/module/moduleversion.h"

#include <mutex>

namespace {

// Guards the core, which does no locking itself; reach it through locked() only.
std::mutex g_lock;

genemu::Core& core()
{
    // Built on the first call, under the lock. Its constructor resets it, so one SY3300 board
    // exists even if qx_mockgen_set_boards is never called.
    static genemu::Core c;
    return c;
}

template <class F>
auto locked(F&& body)
{
    // The mutex is not recursive, so a body must not call another exported function here or it
    // would block on itself. The plain auto return type makes the result a copy, taken before the
    // lock is released.
    std::lock_guard guard(g_lock);
    return body(core());
}

}  // namespace

// C linkage keeps the names unmangled, which lets the binding find them by plain name.
#define QX_MOCKGEN_EXPORT extern "C" __attribute__((visibility("default")))

QX_MOCKGEN_EXPORT int16_t tgen_read_config_file(const char* path, void* buffer)
{
    return locked([&](genemu::Core& c) { return c.readConfigFile(path, buffer); });
}
QX_MOCKGEN_EXPORT int16_t tgen_set_independent_operation(int16_t flag)
{
    return locked([&](genemu::Core& c) { return c.setIndependentOperation(flag); });
}
QX_MOCKGEN_EXPORT int16_t tgen_driver_initialize(void* buffer, uint16_t option)
{
    return locked([&](genemu::Core& c) { return c.initialize(buffer, option); });
}
// The selection is shared by the whole process and the lock covers one call only. Threads that
// select a board and then configure it must arrange between themselves that no other selection
// falls in between.
QX_MOCKGEN_EXPORT int16_t tgen_select_board(int16_t board)
{
    return locked([&](genemu::Core& c) { return c.selectBoard(board); });
}
QX_MOCKGEN_EXPORT int16_t tgen_get_driver_info(tgen_driver_info_type* record)
{
    return locked([&](genemu::Core& c) { return c.getDriverInfo(record); });
}
QX_MOCKGEN_EXPORT int16_t tgen_abort(void)
{
    return locked([&](genemu::Core& c) { return c.abort(); });
}
QX_MOCKGEN_EXPORT int16_t tgen_generate_mode(uint16_t mode, uint16_t rate, uint16_t multiplier)
{
    return locked([&](genemu::Core& c) { return c.generateMode(mode, rate, multiplier); });
}
QX_MOCKGEN_EXPORT int16_t tgen_output_control(uint16_t gain, uint16_t filter)
{
    return locked([&](genemu::Core& c) { return c.outputControl(gain, filter); });
}
QX_MOCKGEN_EXPORT int16_t tgen_trigger_control(uint16_t source, uint16_t word2, uint16_t word3, uint16_t word4)
{
    return locked([&](genemu::Core& c) { return c.triggerControl(source, word2, word3, word4); });
}
QX_MOCKGEN_EXPORT int16_t tgen_set_outer_loop_counter(uint16_t count)
{
    return locked([&](genemu::Core& c) { return c.setOuterLoopCounter(count); });
}
QX_MOCKGEN_EXPORT int16_t tgen_set_sync_out(uint16_t setting)
{
    return locked([&](genemu::Core& c) { return c.setSyncOut(setting); });
}
// The codes are copied before the call returns, so the caller may reuse its buffer at once.
QX_MOCKGEN_EXPORT int16_t tgen_load_vram_from_buffer(int32_t count, const uint16_t* codes, int16_t a, int16_t b)
{
    return locked([&](genemu::Core& c) { return c.loadVram(count, codes, a, b); });
}
QX_MOCKGEN_EXPORT int16_t tgen_dump_data(void)
{
    return locked([&](genemu::Core& c) { return c.dumpData(); });
}
QX_MOCKGEN_EXPORT int16_t tgen_software_trigger(void)
{
    return locked([&](genemu::Core& c) { return c.softwareTrigger(); });
}

// Replaces every board, so records, waveforms and counters are lost and board 1 is selected; the
// independent-operation flag is kept.
void qx_mockgen_set_boards(int32_t count, const uint16_t* types)
{
    locked([&](genemu::Core& c) {
        c.setBoards(count, types);
        return 0;
    });
}

int32_t qx_mockgen_board_state(int32_t board, qx_mockgen_state* out)
{
    if (!out)
        return -1;
    return locked([&](genemu::Core& c) -> int32_t {
        genemu::BoardState s;
        // For a board number out of range the caller's struct is left untouched.
        if (!c.boardState(board, s))
            return -1;
        out->record = s.record;
        // The run state goes out as a plain number: 0 stopped, 1 armed, 2 running.
        out->state = static_cast<int32_t>(s.state);
        out->codes = s.codes;
        out->loads = s.loads;
        out->starts = s.starts;
        out->triggers = s.triggers;
        out->aborts = s.aborts;
        return 0;
    });
}

// Takes the board by number and leaves the driver's selection as it was; max counts codes, not
// bytes.
int32_t qx_mockgen_read_vram(int32_t board, uint16_t* codes, int32_t max)
{
    return locked([&](genemu::Core& c) { return c.readVram(board, codes, max); });
}

// Unlike qx_mockgen_set_boards, this also clears the independent-operation flag.
void qx_mockgen_reset(void)
{
    locked([](genemu::Core& c) {
        c.reset();
        return 0;
    });
}

// The library's version.
QX_DEFINE_SUITE_FILE_VERSION()
