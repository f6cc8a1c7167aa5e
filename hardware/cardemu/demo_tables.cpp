#include "hardware/cardemu/demo_tables.h"

#include <cstdio>
#include <cstring>

namespace mockcard {

// Interim source of the offered rows until the shared capability tables are
// linked in: the rows the emulated board is documented to offer.
namespace {
TableRow makeRow(uint16_t rate, uint16_t mult, uint32_t mask, double period, const char* name)
{
    TableRow r{};
    r.rate = rate;
    r.multiplier = mult;
    r.mask = mask;
    r.periodNs = period;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    return r;
}
}  // namespace

std::vector<TableRow> offeredRateRows(uint32_t options, uint16_t version)
{
    (void)version;
    std::vector<TableRow> rows;
    const uint32_t both = 0x00010001;
    const uint32_t single = 0x00010000;
    const struct {
        uint16_t rate, mult;
        uint32_t mask;
        const char* name;
    } table[] = {
        {1, 2, both, "1 kHz"},    {2, 2, both, "2 kHz"},    {5, 2, both, "5 kHz"},
        {10, 2, both, "10 kHz"},  {20, 2, both, "20 kHz"},  {50, 2, both, "50 kHz"},
        {100, 2, both, "100 kHz"}, {200, 2, both, "200 kHz"}, {500, 2, both, "500 kHz"},
        {1, 3, both, "1 MHz"},    {2, 3, both, "2 MHz"},    {5, 3, both, "5 MHz"},
        {10, 3, both, "10 MHz"},  {25, 3, both, "25 MHz"},  {50, 3, both, "50 MHz"},
        {100, 3, single, "100 MHz"},
    };
    for (const auto& t : table) {
        double hz = t.rate * (t.mult == 2 ? 1e3 : 1e6);
        rows.push_back(makeRow(t.rate, t.mult, t.mask, 1e9 / hz, t.name));
    }
    if (options & 0x800)
        rows.push_back(makeRow(1, 5, both, 0.0, "ExtClk"));
    return rows;
}

std::vector<TableRow> offeredRangeRows(uint32_t options, uint16_t version)
{
    (void)options;
    (void)version;
    std::vector<TableRow> rows;
    const struct {
        uint16_t index;
        double half;
        const char* name;
    } table[] = {{1, 5.0, "+/-5 V"},     {2, 2.0, "+/-2 V"},     {3, 1.0, "+/-1 V"},
                 {4, 0.5, "+/-500 mV"},  {5, 0.2, "+/-200 mV"}, {6, 0.1, "+/-100 mV"}};
    for (const auto& t : table)
        rows.push_back(makeRow(t.index, 0, 0x00010001, t.half, t.name));
    return rows;
}

}  // namespace mockcard
