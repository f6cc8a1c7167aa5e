/*
 * Looks up sample periods by table index and finds the index for a given interval, answering with
 * the external-rate index when nothing fits.
 */
#include "components/buffers/sigfile_rates.h"

#include <cmath>

#include "hardware/capabilities/cardtables.h"

namespace bufcore::sig {

static_assert(kExternalRateIndex == cardtables::kExternalRate);

float ratePeriodNs(int index)
{
    if (index < 0 || index >= kExternalRateIndex)
        return 0.0f;
    return cardtables::staticSampleRates()[static_cast<std::size_t>(index)].period_ns;
}

int rateIndexFor(double intervalNs)
{
    if (!std::isfinite(intervalNs) || !(intervalNs > 0.0))
        return kExternalRateIndex;
    for (int i = 0; i < kExternalRateIndex; ++i) {
        const double p = ratePeriodNs(i);
        // The tolerance scales with the entry: a period of 1000 ns accepts about 999.9 to 1000.1.
        if (p > 0.0 && std::fabs(p - intervalNs) <= 1e-4 * p)
            return i;
    }
    return kExternalRateIndex;
}

}  // namespace bufcore::sig
