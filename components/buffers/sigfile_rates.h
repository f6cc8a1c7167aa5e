#pragma once
// The sample-rate table as signal files use it: index -> period in ns, kept
// in single precision. The table itself lives with the card capability
// tables; this is only the view of it that the file code needs.

namespace bufcore::sig {

inline constexpr int kExternalRateIndex = 47;

// Period in ns (single precision) of table entry 0..46; 0 for other indices.
float ratePeriodNs(int index);

// Index of the entry whose period is within 0.01 % of intervalNs, else 47.
int rateIndexFor(double intervalNs);

}  // namespace bufcore::sig
