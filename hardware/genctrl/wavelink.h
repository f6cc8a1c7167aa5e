// Lazy binding of the generator-card driver (Wavelink).
//
// The driver is not linked: each tgen_ function below resolves its entry
// by name on its first call, loading libwavelink.so from the program's own
// library directory (never from a search path). A driver or entry that is
// missing raises DelayLoadError at the call; everything else in the process
// keeps working where no generator driver exists.
#pragma once

#include <stdexcept>

#include "hardware/include/tgen_driver_api.h"

#define QX_WAVELINK_EXPORT __attribute__((visibility("default")))

namespace wavelink {

class QX_WAVELINK_EXPORT DelayLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bound calls.
#define QX_WAVELINK_DECLARE(ret, name, params, args) QX_WAVELINK_EXPORT ret name params;
QX_TGEN_DRIVER_FUNCTIONS(QX_WAVELINK_DECLARE)
#undef QX_WAVELINK_DECLARE

// True when the driver library can be loaded (or a table is installed).
// Never throws.
QX_WAVELINK_EXPORT bool available();

// Drops the binding and the reference to the driver library; the next call
// binds again.
QX_WAVELINK_EXPORT void release();

// Emulator mode: with `boards` > 0 the binding loads the generator
// emulator ("Mockgen", from the program's folder) in place of the driver and
// hands it the board count before the first driver call; 0 (the default)
// returns to the driver. A change drops the current binding. An installed
// table still wins over either.
QX_WAVELINK_EXPORT void setEmulatorMode(int boards);
QX_WAVELINK_EXPORT int emulatorMode();

// Test seam: while a table is installed, every call goes to it (a null
// entry raises DelayLoadError) and no library is loaded. nullptr restores
// the normal binding. The table must outlive its installation.
QX_WAVELINK_EXPORT void installFunctionTable(const tgen_function_table* table);

}  // namespace wavelink
