// What the emulated board offers: its sample-rate rows and input ranges,
// taken from the shared capability tables for the board the emulator
// imitates (type 0x1006, version 0x110, options 0x14000).
#pragma once

#include <cstdint>
#include <vector>

namespace mockcard {

// The emulator's own 32-byte row form: rate, multiplier, availability mask
// (upper 16 bits capture mode 1, lower 16 bits mode 2; in each half the low
// byte marks memory-mode rows), period in nanoseconds, name.
struct TableRow {
    uint16_t rate;
    uint16_t multiplier;
    uint32_t mask;
    double periodNs;
    char name[16];
};
static_assert(sizeof(TableRow) == 32);

// Sample-rate rows offered for the given option and version words. The
// external-clock row is offered only when `options` has bit 0x800.
std::vector<TableRow> offeredRateRows(uint32_t options, uint16_t version);
// Input-range rows: `rate` holds the range index, `periodNs` the half range
// in volts.
std::vector<TableRow> offeredRangeRows(uint32_t options, uint16_t version);

// True when a row mask offers memory-mode capture in mode 1 or 2.
inline bool maskOffersMode(uint32_t mask, int mode)
{
    const uint32_t half = (mode == 1) ? (mask >> 16) : (mask & 0xFFFF);
    return (half & 0xFF) != 0;
}

}  // namespace mockcard
