/*
 * Connects the lazy driver binding to an emulator core that lives in the test process. A call made
 * through the binding goes to a table entry, which forwards it to the one shared core and returns
 * the core's result. A GenCoreBinding prepares that core and installs the table, and its
 * destructor removes the table again. Since the core is shared, two bindings alive at once would
 * disturb each other.
 */
#include "tests/hardware/genemu/core_table.h"

#include "hardware/genctrl/wavelink.h"

namespace qxtest {

genemu::Core& genCore()
{
    // Built on first use, so the order in which files set up their globals doesn't matter.
    static genemu::Core core;
    return core;
}

namespace {

const tgen_function_table& table()
{
    // Static because the binding is handed its address, which must stay valid after the call. The
    // entries capture nothing, as only such lambdas convert to plain function pointers; that is
    // why they reach the core through genCore().
    static const tgen_function_table t = [] {
        tgen_function_table f;
        f.tgen_read_config_file = [](const char* p, void* b) { return genCore().readConfigFile(p, b); };
        f.tgen_set_independent_operation = [](int16_t v) { return genCore().setIndependentOperation(v); };
        f.tgen_driver_initialize = [](void* b, uint16_t o) { return genCore().initialize(b, o); };
        f.tgen_select_board = [](int16_t b) { return genCore().selectBoard(b); };
        f.tgen_get_driver_info = [](tgen_driver_info_type* r) { return genCore().getDriverInfo(r); };
        f.tgen_abort = [] { return genCore().abort(); };
        f.tgen_generate_mode = [](uint16_t m, uint16_t r, uint16_t x) { return genCore().generateMode(m, r, x); };
        f.tgen_output_control = [](uint16_t g, uint16_t fl) { return genCore().outputControl(g, fl); };
        f.tgen_trigger_control = [](uint16_t s, uint16_t a, uint16_t b, uint16_t c) {
            return genCore().triggerControl(s, a, b, c);
        };
        f.tgen_set_outer_loop_counter = [](uint16_t c) { return genCore().setOuterLoopCounter(c); };
        f.tgen_set_sync_out = [](uint16_t s) { return genCore().setSyncOut(s); };
        f.tgen_load_vram_from_buffer = [](int32_t n, const uint16_t* c, int16_t a, int16_t b) {
            return genCore().loadVram(n, c, a, b);
        };
        f.tgen_dump_data = [] { return genCore().dumpData(); };
        f.tgen_software_trigger = [] { return genCore().softwareTrigger(); };
        return f;
    }();
    return t;
}

}  // namespace

GenCoreBinding::GenCoreBinding(int boards, const uint16_t* types)
{
    // The reset clears what an earlier test left behind. The table goes in last, so calls through
    // the binding find a core that already has its boards.
    genCore().reset();
    genCore().setBoards(boards, types);
    genCore().initialize(nullptr, 0);
    wavelink::installFunctionTable(&table());
}

// Only the table is removed; the core keeps its state until the next binding resets it.
GenCoreBinding::~GenCoreBinding() { wavelink::installFunctionTable(nullptr); }

genemu::BoardState GenCoreBinding::state(int board) const
{
    genemu::BoardState s;
    genCore().boardState(board, s);
    return s;
}

}  // namespace qxtest
