// Display texts of values: engineering prefixes ("2.500 µS", "1.500 MHz"),
// the short "%.2g" text and the "%d" text. Numbers are always written in the
// C locale. Shared by the global object and the waveform parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "components/include/bufcore_core.h"

namespace bufcore {

// The engineering text of x with the unit: |x| picks the prefix (p, n, µ,
// m, none, K, M, G) and the signed value divided by the prefix's factor is
// printed with three decimals. Below 1e-12, from 1e12 on, and for NaN the
// printed value is 0.
BUFCORE_API std::u16string engineeringText(double x, std::u16string_view unit);
// "%.2g" of x; "0" when |x| < 1e-12.
BUFCORE_API std::u16string shortValueText(double x);
// "%d" of v.
BUFCORE_API std::u16string longValueText(std::int32_t v);

// The same as new BSTRs (the caller frees them).
BUFCORE_API BSTR engineeringBstr(double x, std::u16string_view unit);
BUFCORE_API BSTR shortValueBstr(double x);
BUFCORE_API BSTR longValueBstr(std::int32_t v);

}  // namespace bufcore
