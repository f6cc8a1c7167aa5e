#pragma once
// Record addresses of multiple-record captures stored in signal files.
//
// A card lays the records of a multiple-record capture out in its memory by
// rules that depend on the board type; a signal file keeps that memory as it
// was. These are the library's own versions of the driver's two address
// functions, with the driver's prototypes. When the hardware card driver is
// loaded in the process, its versions are used instead (addressFunctions()).

#include <cstdint>
#include <string_view>

#include "hardware/include/tarn_driver_api.h"

namespace bufcore::sig {

// record -1 (or any negative record): returns the number of records.
// Otherwise returns the record number when that record exists, with its
// trigger, start and end address; 0 when there is no record (trigger and
// start 0, end memorySize - 1). Every divisor is checked: a depth that makes
// one zero or negative means "no record".
std::int32_t ownMrAddresses(std::int32_t record, std::uint16_t boardType, std::uint32_t depth, std::uint32_t memorySize,
                            std::int16_t word, std::uint32_t mode, float period, std::uint32_t* trigger,
                            std::uint32_t* start, std::uint32_t* end);

// Refines the addresses of one record from the raw sample stored at its
// trigger address. Returns 0.
std::int32_t ownMraAddresses(std::uint16_t boardType, std::uint16_t options, std::uint16_t boardChannel,
                             std::uint32_t mode, float period, std::uint32_t* trigger, std::uint32_t* start,
                             std::uint32_t* end, std::int32_t sample);

struct AddressFunctions {
    tarn_calculate_mr_addresses_fn mr = &ownMrAddresses;
    tarn_calculate_mra_addresses_fn mra = &ownMraAddresses;
};

// The pair in use: bound once per process, on first use, from the hardware
// card driver when (and only when) it is already loaded; each function the
// driver lacks falls back to ours. Never loads a library.
const AddressFunctions& addressFunctions();

// The binding rule itself, without the once-per-process cache, for a given
// driver module name (tests use a stand-in name).
AddressFunctions bindAddressFunctions(std::string_view driverModule = "Cardlink");

}  // namespace bufcore::sig
