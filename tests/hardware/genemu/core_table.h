#pragma once
// The generator emulator's core as the lazy binding's function table, for
// tests that drive the generator in-process (no library is loaded).
#include "hardware/genemu/genemu_core.h"
#include "hardware/include/tgen_driver_api.h"

namespace qxtest {

// The one core behind the table (reset by the installer).
genemu::Core& genCore();

// Installs the core's table into the binding while alive: `boards` SY3300
// boards (or the given types), initialised.
class GenCoreBinding {
public:
    explicit GenCoreBinding(int boards = 1, const uint16_t* types = nullptr);
    ~GenCoreBinding();
    GenCoreBinding(const GenCoreBinding&) = delete;
    GenCoreBinding& operator=(const GenCoreBinding&) = delete;
    genemu::BoardState state(int board) const;
};

}  // namespace qxtest
