// A driver module with only one of the two address functions.
#include "hardware/include/tarn_driver_api.h"

extern "C" QX_DRIVER_EXPORT int32_t tarn_calculate_mr_addresses(int32_t record, uint16_t, uint32_t, uint32_t, int16_t,
                                                                uint32_t, float, uint32_t* trigger, uint32_t* start,
                                                                uint32_t* end)
{
    if (trigger)
        *trigger = 4242;
    if (start)
        *start = 4242;
    if (end)
        *end = 4242;
    return record < 0 ? 4242 : record;
}
