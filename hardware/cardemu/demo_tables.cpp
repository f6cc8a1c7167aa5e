/*
 * Turns the shared capability tables into the emulator's own row form. Both public functions look
 * up the tables for one fixed board type, translate each entry's mask into the two-mode layout
 * with modeBits, drop the entries that come out with no mode, and append the others in table
 * order. Nothing is kept between calls, so a result depends only on the two arguments and the
 * tables.
 */
#include "hardware/cardemu/demo_tables.h"

#include "hardware/capabilities/cardtables.h"

#include <cstring>

namespace mockcard {

// The emulated board answers from the shared capability tables as the board
// it imitates.
namespace {
constexpr uint16_t kType = cardtables::kDemoType;

// An entry serving both patterns gives 0x00010001; one serving neither gives 0, which the callers
// treat as not offered.
uint32_t modeBits(uint32_t mask)
{
    uint32_t bits = 0;
    if (cardtables::serves(mask, cardtables::singlePattern(kType)))
        bits |= 0x00010000u;
    if (cardtables::serves(mask, cardtables::dualPattern(kType)))
        bits |= 0x00000001u;
    return bits;
}

void copyName(char (&dst)[16], const char* src, size_t max)
{
    // At most 15 characters are copied over the zeroed field, so a terminator remains.
    std::memset(dst, 0, sizeof dst);
    size_t n = strnlen(src, max);
    if (n > sizeof dst - 1)
        n = sizeof dst - 1;
    std::memcpy(dst, src, n);
}
}  // namespace

std::vector<TableRow> offeredRateRows(uint32_t options, uint16_t version)
{
    const int modes = cardtables::cardModes(kType, options, version);
    const cardtables::SampleRateTable t = cardtables::sampleRateTable(kType, options, version, 0);
    std::vector<TableRow> rows;
    auto add = [&](const cardtables::SampleRateEntry& e) {
        uint32_t bits = modeBits(e.mask);
        // Bit 1 of modes keeps the upper half, bit 2 the lower: with modes 1, 0x00010001 becomes
        // 0x00010000.
        if (!(modes & 1))
            bits &= 0x0000FFFFu;
        if (!(modes & 2))
            bits &= 0xFFFF0000u;
        if (!bits)
            return;
        TableRow r{};
        r.rate = static_cast<uint16_t>(e.rate);
        r.multiplier = static_cast<uint16_t>(e.multiplier);
        r.mask = bits;
        r.periodNs = e.period_ns;
        copyName(r.name, e.name, sizeof e.name);
        rows.push_back(r);
    };
    for (int i = cardtables::kFirstListedRate; i <= cardtables::kLastListedRate; ++i)
        add(t[i]);
    if (options & 0x800)
        add(t[cardtables::kExternalRate]);
    return rows;
}

std::vector<TableRow> offeredRangeRows(uint32_t options, uint16_t version)
{
    const cardtables::RangeTable list = cardtables::rangeTable(kType, options, version);
    std::vector<TableRow> rows;
    // Ranges are not narrowed by cardModes as rates are.
    for (int i = 0; i < list.count; ++i) {
        const cardtables::RangeEntry& e = list.entries[i];
        const uint32_t bits = modeBits(e.mask);
        if (!bits)
            continue;
        TableRow r{};
        r.rate = static_cast<uint16_t>(e.index);
        r.mask = bits;
        r.periodNs = e.half_range_v;
        copyName(r.name, e.name, sizeof e.name);
        rows.push_back(r);
    }
    return rows;
}

}  // namespace mockcard
