// Test seam of the card emulator (libmockcard). Not part of the card-driver
// API and never forwarded by the driver switcher: tests reach it directly
// or with dlsym on the loaded emulator.
#pragma once

#include "hardware/include/tarn_driver_api.h"

extern "C" {

// Forces every random draw of the emulator (noise, burst widths, trigger
// start) to `value` (0..32767): 16383 gives noise-free signals and
// reproducible trigger positions. -1 returns to the time-seeded generator.
QX_DRIVER_EXPORT void qx_mockcard_force_random(int32_t value);

}  // extern "C"

using qx_mockcard_force_random_fn = void (*)(int32_t);
