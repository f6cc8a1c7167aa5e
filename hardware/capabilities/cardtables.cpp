// Per-type, option and version rules of the capability tables, and the row
// queries built on them.
#include "hardware/capabilities/cardtables.h"

#include <charconv>
#include <cstring>
#include <optional>

namespace cardtables {
namespace {

// --- entry sets --------------------------------------------------------------

using EntrySet = uint64_t;  // bit i = table entry i

// An index must stay in 0 to 63, because one 64-bit word holds the whole set and a larger shift is
// undefined. The table's highest entry, 47, fits.
constexpr EntrySet E(int i) { return EntrySet{1} << i; }
// Both ends belong to the set: R(9, 11) yields bits 9, 10 and 11, which is 0xE00. A first index
// above the last gives an empty set.
constexpr EntrySet R(int first, int last)
{
    EntrySet s = 0;
    for (int i = first; i <= last; ++i)
        s |= E(i);
    return s;
}

// What each card model offers with option word 0 and version word 0:
// sample-rate entries 9..46 per mode (47, the external clock, is always
// offered), the fastest entry per mode as the default settings choose it,
// and the input ranges offered in both modes.
struct TypeProfile {
    uint16_t type;
    EntrySet dual;
    EntrySet single;
    // The two choices stand in the order single, dual, while the entry sets above stand dual,
    // single. In the row of type 8 the pair 32, 28 therefore means entry 32 for single mode and 28
    // for dual mode.
    int fastestSingle;
    int fastestDual;
    uint32_t ranges;  // bit i = range entry i
};

// Rows are found by the whole type word, so their order does not matter. A set of 0 means that the
// model lists no internal rate in that mode. Type 2 has an empty dual set, and types 3, 32, 1026,
// 2050 and 0x8006 have an empty single set.
constexpr TypeProfile kProfiles[] = {
    {1, R(9, 19) | R(21, 22) | E(25) | E(28) | E(30), R(9, 19) | R(21, 22) | E(24) | E(28) | E(32) | E(35), 21, 21,
     R(1, 5)},
    {2, 0, E(25) | E(28) | E(32) | E(34) | R(37, 38) | E(40), 40, 40, R(1, 6)},
    {3, E(9) | R(11, 12) | R(14, 15) | R(17, 18) | R(20, 22) | E(25) | E(28) | E(32) | E(38) | R(40, 41) | R(43, 44), 0,
     44, 44, R(0, 9)},
    {8, R(9, 19) | R(21, 22) | E(25) | E(28), R(9, 19) | R(21, 22) | E(24) | E(28) | E(32), 32, 28, R(1, 6)},
    {14, R(17, 18) | R(20, 21), R(18, 19) | R(21, 22), 22, 21, R(1, 6)},
    {32, R(9, 18) | E(21), 0, 21, 21, R(1, 6)},
    {64, R(9, 18) | E(21) | E(23) | E(25), R(9, 19) | R(21, 22) | E(25) | E(28), 28, 25, E(1) | R(3, 6)},
    {130, R(15, 19) | R(21, 22) | E(24) | E(28) | E(32) | E(34) | E(38) | R(40, 41),
     E(24) | E(27) | E(32) | R(37, 38) | R(40, 42), 42, 41, R(0, 6)},
    {258, R(17, 19) | R(21, 22) | R(24, 25) | E(28) | E(32), R(17, 19) | R(21, 22) | R(24, 25) | E(28) | E(32), 32, 32,
     R(0, 6)},
    {512, R(9, 19) | R(21, 22) | E(24), R(9, 19) | R(21, 22) | E(24) | E(27), 27, 24, R(1, 6)},
    {1024, R(9, 19) | R(21, 22) | E(25) | E(28), R(9, 19) | R(21, 22) | E(25) | E(28) | E(32), 21, 21, E(1) | R(3, 6)},
    {1026, R(14, 19) | R(21, 22) | E(25) | E(28) | R(32, 33), 0, 32, 32, E(1) | R(3, 6)},
    {2048, R(9, 19) | R(21, 22) | E(24), R(9, 19) | R(21, 22) | E(24) | E(27), 27, 24, E(3) | E(5)},
    {2050, R(14, 19) | R(21, 22) | R(24, 25) | E(28) | R(31, 32) | R(36, 37), 0, 36, 36, R(1, 6)},
    {0x1000, R(9, 19) | R(21, 22), R(9, 19) | R(21, 22) | E(24), 24, 22, R(1, 6)},
    {0x1006, R(9, 19) | R(21, 22) | E(25) | E(28), R(9, 19) | R(21, 22) | E(25) | E(28) | E(32), 32, 28, R(1, 6)},
    {0x2000, R(9, 19) | R(21, 22) | E(26), R(9, 19) | R(21, 22) | E(24) | E(26) | E(29), 29, 26, R(1, 6)},
    {0x2006, R(9, 19) | R(21, 22) | E(25) | E(28) | E(30), R(9, 19) | R(21, 22) | E(25) | E(28) | E(32) | E(35), 35, 30,
     R(1, 6)},
    {0x4000, R(9, 19) | R(21, 22) | E(24) | E(26) | R(28, 29) | E(38),
     R(9, 19) | R(21, 22) | E(24) | E(26) | R(28, 29) | R(32, 33) | E(40), 38, 34, R(1, 4)},
    {0x8000, 0, R(9, 19) | R(21, 22), 22, 22, R(0, 2) | R(4, 7)},
    {0x8006, R(9, 18) | E(20), 0, 20, 20, R(0, 4)},
};

// Returns null for a type without a row. The callers then keep the masks of the static tables as
// the starting point and still apply their option and version rules.
const TypeProfile* profileOf(uint16_t type)
{
    for (const auto& p : kProfiles)
        if (p.type == type)
            return &p;
    return nullptr;
}

// --- helpers on a table copy -------------------------------------------------

struct Patterns {
    uint32_t dual;
    uint32_t single;
};

Patterns patternsOf(uint16_t type) { return {dualPattern(type), singlePattern(type)}; }

// One mask word carries the bits of several types and modes, so give and take change just the bits
// of the pattern passed in and leave the others as they were.
void give(SampleRateTable& t, int i, uint32_t pattern) { t[i].mask |= pattern; }
void take(SampleRateTable& t, int i, uint32_t pattern) { t[i].mask &= ~pattern; }
// Both ends are included, and entries are addressed by table index, not by rate.
void takeRange(SampleRateTable& t, int first, int last, uint32_t pattern)
{
    for (int i = first; i <= last; ++i)
        take(t, i, pattern);
}
void takeSet(SampleRateTable& t, EntrySet set, uint32_t pattern)
{
    for (int i = 0; i < kSampleRateCount; ++i)
        if (set & E(i))
            take(t, i, pattern);
}
// Moves an entry to another one in each mode where it is served.
void move(SampleRateTable& t, int from, int to, const Patterns& p)
{
    // The modes are handled separately because an entry may be served in one and not in the other.
    // Where the source is not served, the target keeps whatever state it had, so a move never
    // withdraws a rate from the target.
    for (uint32_t pattern : {p.dual, p.single}) {
        if (serves(t[from].mask, pattern)) {
            take(t, from, pattern);
            give(t, to, pattern);
        }
    }
}

bool oddVersion(uint16_t version) { return (version & 1) != 0; }
// Looks at bits 4 to 11 alone, so versions 0x100 to 0x10F (256 to 271) match whatever their last
// digit is. Bits 12 to 15 are ignored.
bool versionGroup10(uint16_t version) { return ((version >> 4) & 0xFF) == 0x10; }

// The type adjustment: the model's own entry sets, then the option and
// version rules of the model family.
void adjustSampleRatesForType(SampleRateTable& t, uint16_t type, uint32_t options, uint16_t version)
{
    const Patterns p = patternsOf(type);
    if (p.dual == 0)
        return;  // a type whose pattern is 0 serves nothing

    // The profile replaces the static state of the entries from kFirstListedRate up to the
    // external clock. Entries below that range keep their static masks, and the rules further down
    // that name entries 0 to 6 work on those.
    if (const TypeProfile* prof = profileOf(type)) {
        for (int i = kFirstListedRate; i <= kExternalRate; ++i) {
            // The external clock is given in both modes even when the model's set for a mode is
            // empty. The later filters, removeSingleMode and the mode bits from cardModes, take
            // the missing mode away again.
            const bool external = i == kExternalRate;
            if (external || (prof->dual & E(i)))
                give(t, i, p.dual);
            else
                take(t, i, p.dual);
            if (external || (prof->single & E(i)))
                give(t, i, p.single);
            else
                take(t, i, p.single);
        }
    }
    const uint32_t both = p.dual | p.single;

    // This tests a bit, so it holds for every type word containing 0x4000, unlike the rules below
    // that compare the whole type. The same difference separates the tests on 0x8, 0x8000 and 0x4
    // from those on exact types.
    if (type & 0x4000) {
        // Without the slow clock divider the hertz rates from 5 Hz to 50 Hz go.
        if (options & 0x200000)
            takeRange(t, 2, 5, both);
        // Half-speed clock variant: 250 MHz at most.
        if (options & 0x20) {
            // None of the entries given back next is in the removed set. For type 0x4000 at
            // version 0 the upper entries become 25, 28, 37 and 38 in dual mode and 25, 28, 34 and
            // 38 in single mode.
            takeSet(t, E(24) | E(26) | E(29) | E(32) | E(33) | E(40), both);
            give(t, 25, both);
            give(t, 34, p.single);
            give(t, 37, p.dual);
            give(t, 38, p.single);
        }
        // From version 304 on (or an odd older version) 100 and 120 MHz are
        // offered in dual mode too.
        if (version >= 304 || oddVersion(version)) {
            // This must follow the option rule above, which removes entries 32 and 33 from both
            // modes. With option 0x20 and version 304 they are first taken and then given back to
            // dual mode alone.
            give(t, 32, p.dual);
            give(t, 33, p.dual);
        }
    }
    if (type == 14) {
        // The profile offers 17, 18, 20 and 21 in dual mode. Option 0x20 adds 22, and the next
        // rule removes 17 and 20, so with both in force dual mode keeps 18, 21 and 22.
        if (options & 0x20) {
            give(t, 22, p.dual);
            give(t, 24, p.single);
        }
        if ((options & 0x800000) && oddVersion(version)) {
            take(t, 17, p.dual);
            take(t, 20, p.dual);
        }
    }
    if (type == 0x8006) {
        const bool option = (options & 0x800000) != 0;
        const bool odd = oddVersion(version);
        // The option and the odd version count as two steps. Either one adds entry 21, and both
        // together add 22 as well. skipLimits grades the same type by the same two conditions.
        if (option || odd)
            give(t, 21, p.dual);
        if (option && odd)
            give(t, 22, p.dual);
    }
    // Losing entry 32 is what fastestEntry looks for on this type: its answer drops from 32 to 28
    // in single mode and from 28 to 25 in dual mode.
    if (type == 0x1006 && (options & 0x800000)) {
        take(t, 28, p.dual);
        take(t, 32, both);
    }
    // The two rules are independent and lower the top of the single-mode list in steps. Option
    // 0x400000 leaves 38 as the highest entry, and an early version with option 0x800 then leaves
    // 34.
    if (type == 2) {
        if (options & 0x400000)
            take(t, 40, p.single);
        if (version < 18 && (options & 0x800)) {
            take(t, 37, p.single);
            take(t, 38, p.single);
        }
    }
    // No target of these moves is the source of a later one, so nothing moves twice. The moves
    // must come after the type 14 rule: the entry 24 it gives to single mode under option 0x20
    // ends up here as entry 25.
    if ((type & 0x8) && (options & 0x20)) {
        move(t, 24, 25, p);
        move(t, 26, 29, p);
        move(t, 32, 34, p);
    }
    // For type 0x8000 the profile lists 9 to 19, 21 and 22 in single mode, so after this rule 22
    // is the one internal rate left.
    if ((type & 0x8000) && versionGroup10(version))
        takeRange(t, 9, 21, both);
    if ((type & 0x4) && version >= 512)
        takeRange(t, 0, 6, both);

    // The entry is rewritten in the local copy, so the static table keeps its own rate for other
    // models. All four fields have to agree: 105 with multiplier 3 is 105 MS/s, and 1000 / 105
    // gives the 9.523809 ns period. The 8 bytes copied are seven characters and the terminator.
    if (type == 1026) {
        t[33].rate = 105;
        t[33].multiplier = 3;
        t[33].period_ns = 9.523809f;
        std::memcpy(t[33].name, "105 MHz", 8);
    }
    if (type == 2050) {
        t[36].rate = 160;
        t[36].multiplier = 3;
        t[36].period_ns = 6.25f;
        std::memcpy(t[36].name, "160 MHz", 8);
    }
}

void removeSingleMode(SampleRateTable& t, uint16_t type, uint32_t options)
{
    // Type 0x1006 keeps single mode under option 0x20000, and cardModes makes the same exception.
    // The two must agree, or rows would be built for a mode whose entries had been cleared.
    if (type == 0x1006 || !(options & 0x20000))
        return;
    for (auto& e : t)
        e.mask &= ~singlePattern(type);
}

// The second masks mark what the requested capture mode offers.
void adjustForCaptureMode(SampleRateTable& t, uint16_t type, int captureMode)
{
    // The second masks are cleared before the mode is checked, so a capture mode other than 1 or 2
    // leaves a table with no current-mode marks. makeDefaultSettings passes 0 because it reads
    // just rates and multipliers.
    for (auto& e : t)
        e.mask2 = 0;
    if (captureMode != 1 && captureMode != 2)
        return;
    const Patterns p = patternsOf(type);
    // This type has fixed sets that are marked without consulting the first mask. Entry 20 is
    // marked although the profile does not offer it, which does no harm to the listing because
    // cardSampleRateRows checks the first mask before it looks at the second.
    if (type == 0x1006) {
        for (int i = 9; i <= 22; ++i)
            t[i].mask2 = p.dual | p.single;
        if (captureMode == 1) {
            t[25].mask2 = p.dual | p.single;
            t[28].mask2 = p.single;
        } else {
            t[25].mask2 = p.single;
        }
        return;
    }
    // Reads the first masks, so it has to run after the type rules and removeSingleMode. A rate
    // that those steps withdrew must not be marked as available in the current mode.
    const uint32_t pattern = captureMode == 1 ? p.single : p.dual;
    for (auto& e : t)
        if (serves(e.mask, pattern))
            e.mask2 = pattern;
}

// --- range list ---------------------------------------------------------------

void setRangeServed(RangeEntry& e, uint32_t both, bool served)
{
    if (served)
        e.mask |= both;
    else
        e.mask &= ~both;
}

RangeTable rebuildType3(uint32_t options)
{
    // Largest to smallest, each keeping its static index.
    static constexpr int kWide[] = {8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12};
    // Entries 8, 11 and 12 are left out here and appear only with option 0x8000.
    static constexpr int kNarrow[] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 10};
    const auto& ranges = staticRanges();
    const uint32_t both = dualPattern(3) | singlePattern(3);
    RangeTable out;
    // The position in the result differs from the table index: in the wide list position 0 holds
    // entry 8. Readers must use the entry's own index field, as cardRangeRows does.
    auto add = [&](int index) {
        RangeEntry e = ranges[index];
        e.mask |= both;
        out.entries[out.count++] = e;
    };
    if (options & 0x8000)
        for (int i : kWide)
            add(i);
    else
        for (int i : kNarrow)
            add(i);
    return out;
}

// --- text ----------------------------------------------------------------------

// Appends a fixed-point number, padded on the left to width (C locale).
void appendFixed(char*& p, char* end, double v, int decimals, int width)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    // If the number does not fit the 64-byte buffer, the length counts as 0 and only the padding
    // is written. Output stops at end without an error, so p never passes it.
    const int len = r.ec == std::errc() ? static_cast<int>(r.ptr - buf) : 0;
    for (int pad = width - len; pad > 0 && p < end; --pad)
        *p++ = ' ';
    for (int i = 0; i < len && p < end; ++i)
        *p++ = buf[i];
}

void appendText(char*& p, char* end, const char* s)
{
    while (*s && p < end)
        *p++ = *s++;
}

// Writes [begin, p) terminated into out (at most size - 1 characters).
void finish(const char* begin, const char* p, char* out, std::size_t size)
{
    // With size 0 there is no room even for the terminator, and size - 1 below would wrap round to
    // a huge value. The caller's buffer is then left untouched.
    if (size == 0)
        return;
    std::size_t n = static_cast<std::size_t>(p - begin);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, begin, n);
    out[n] = '\0';
}

const char* unitOf(int multiplier)
{
    switch (multiplier) {
        case 1:
            return "S/s";
        case 2:
            return "kS/s";
        case 3:
            return "MS/s";
        case 4:
            return "GS/s";
        default:
            return "";  // external clock or out of range: no unit
    }
}

// --- raw row writes -------------------------------------------------------------

// Copies at most size - 1 characters and terminates; the rest of the field
// is zero.
template <std::size_t N>
void copyField(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    for (std::size_t i = 0; i + 1 < N && text[i]; ++i)
        field[i] = text[i];
}

template <class T>
void put(unsigned char* row, std::size_t offset, const T& value)
{
    // A byte copy works at any address, while storing through a typed pointer would need an
    // aligned row. The number of bytes comes from the type of the argument, so the callers must
    // pass values exactly as wide as the row field.
    std::memcpy(row + offset, &value, sizeof value);
}

// A negative size counts as no room, so no row is written.
int32_t clampSize(int32_t size) { return size < 0 ? 0 : size; }

}  // namespace

// ---------------------------------------------------------------------------

SampleRateTable sampleRateTable(uint16_t type, uint32_t options, uint16_t version, int captureMode)
{
    // The order of the steps matters. The emulated type is mapped to the model it stands in for,
    // the type rules build the first masks, single mode is removed from them, and the second masks
    // are derived from what remains.
    type = effectiveType(type);
    SampleRateTable t = staticSampleRates();
    adjustSampleRatesForType(t, type, options, version);
    removeSingleMode(t, type, options);
    adjustForCaptureMode(t, type, captureMode);
    return t;
}

RangeTable rangeTable(uint16_t type, uint32_t options, uint16_t version)
{
    type = effectiveType(type);
    // Type 3 leaves here because it orders its list by size and uses entries 8 to 12, which the
    // steps below withdraw from the other types.
    if (type == 3)
        return rebuildType3(options);

    RangeTable out;
    std::array<RangeEntry, kRangeCount> r = staticRanges();
    const uint32_t both = dualPattern(type) | singlePattern(type);

    // Entries 8..12 belong to the type-3 family alone.
    for (int i = 8; i <= 12; ++i)
        r[i].mask &= ~0x00030003u;
    // With a profile, every range is set explicitly to served or not served. Without one, the
    // static masks stand, apart from the bits just cleared in entries 8 to 12.
    if (const TypeProfile* prof = profileOf(type))
        for (int i = 0; i < kRangeCount; ++i)
            setRangeServed(r[i], both, (prof->ranges >> i) & 1);

    if (type & 0x4000) {
        // Without option 0x200000, version 0 keeps the profile's ranges 1 to 4, version 2 gains
        // range 7 and loses range 2, and version 304 gains range 7 and keeps range 2.
        const bool newer = version >= 304;
        if (!(options & 0x200000) && (newer || (version & 2)))
            setRangeServed(r[7], both, true);
        if (!newer && (version & 2))
            setRangeServed(r[2], both, false);
    }
    // Version bit 2 decides ranges 5 to 7 in both directions, whatever the profile said: version 4
    // adds all three and version 3 has none of them.
    if (type == 0x8006)
        for (int i = 5; i <= 7; ++i)
            setRangeServed(r[i], both, (version & 4) != 0);
    // Here the ranges stand for logic families, so the names are replaced and cardRangeRows prints
    // them in place of voltages. They repeat along the index: with option 0x8000 entries 0 to 3
    // read PECL, LVDS, ECL, PECL, otherwise CMOS and TTL alternate. Clearing first keeps the tail
    // of a longer old name out.
    if (type == 258) {
        static constexpr const char* kFast[] = {"PECL", "LVDS", "ECL"};
        static constexpr const char* kSlow[] = {"CMOS", "TTL"};
        for (int i = 0; i <= 7; ++i) {
            const char* name = (options & 0x8000) ? kFast[i % 3] : kSlow[i % 2];
            std::memset(r[i].name, 0, sizeof r[i].name);
            std::memcpy(r[i].name, name, std::strlen(name));
        }
    }
    // This comes after the rules that address ranges by position. The entries carry their index
    // field with them, so the order of the list changes but not the index reported for a range.
    if ((type & 0x8000) && versionGroup10(version))
        std::swap(r[1], r[2]);  // listed in the other order

    // Entries that are not served are copied too. The reader has to filter them by mask.
    for (const auto& e : r)
        out.entries[out.count++] = e;
    return out;
}

int fastestEntry(uint16_t type, uint32_t options, uint16_t version, int captureMode)
{
    type = effectiveType(type);
    // Builds the table without capture-mode marks, because the search depends on what is offered
    // and not on the current mode. It is a function so that the same steps can run for the real
    // options and for the zero baseline.
    auto adjusted = [type](uint32_t opts, uint16_t ver) {
        SampleRateTable t = staticSampleRates();
        adjustSampleRatesForType(t, type, opts, ver);
        removeSingleMode(t, type, opts);
        return t;
    };
    const SampleRateTable t = adjusted(options, version);
    const Patterns p = patternsOf(type);
    const uint32_t pattern = captureMode == 1 ? p.single : p.dual;

    // This type is decided by one question, whether single mode still has entry 32. With it the
    // answers are 32 and 28 for single and dual, without it 28 and 25.
    if (type == 0x1006) {
        const bool has100 = serves(t[32].mask, p.single);
        return captureMode == 1 ? (has100 ? 32 : 28) : (has100 ? 28 : 25);
    }
    if (const TypeProfile* prof = profileOf(type)) {
        // The model's own choice holds unless the option or version rules
        // changed whether that entry is offered at all.
        const int choice = captureMode == 1 ? prof->fastestSingle : prof->fastestDual;
        // The comparison is with option word 0 and version 0, the state the profile describes.
        // Faster entries added by a rule do not change the answer: type 0x8006 may gain 21 or 22
        // and still yields 20. For type 2, option 0x400000 withdraws the choice 40, so the scan
        // below runs and finds 38.
        const SampleRateTable base = adjusted(0, 0);
        // The entry counts as offered when either mode has it, not just the mode asked for.
        auto offered = [&](const SampleRateTable& tt) {
            return serves(tt[choice].mask, p.dual) || serves(tt[choice].mask, p.single);
        };
        if (offered(t) == offered(base))
            return choice;
    }
    // Scans from the top index down and accepts only the requested mode. For type 8 with option
    // 0x20 in single mode, entry 32 has moved to 34, and 34 is what the scan returns. The external
    // clock is outside the scan, and -1 means that no internal rate is left.
    for (int i = kLastListedRate; i >= kFirstListedRate; --i)
        if (serves(t[i].mask, pattern))
            return i;
    return -1;
}

void formatRateText(int rate, int multiplier, char* out, std::size_t size)
{
    char buf[32];
    char* p = buf;
    char* end = buf + sizeof buf;
    if (rate < 1000) {
        appendFixed(p, end, rate, 0, 3);
        appendText(p, end, " ");
        appendText(p, end, unitOf(multiplier));
    } else {
        appendFixed(p, end, rate / 1000.0, 1, 0);
        appendText(p, end, " ");
        appendText(p, end, multiplier >= 1 && multiplier <= 3 ? unitOf(multiplier + 1) : "");
    }
    finish(buf, p, out, size);
}

// The unit is chosen by half the span, not by the span. A span of 1000000 has a half of 500000 and
// reads ±500 mV, and 8000000 reads ±4.0 V. The sign and the micro prefix are single bytes, not
// UTF-8, so ±500 mV and its terminator just fit the 8-byte field used by the range rows.
void formatRangeText(double span_uv, char* out, std::size_t size, UnitStyle style)
{
    const bool gen = style == UnitStyle::Generator;
    char buf[32];
    char* p = buf;
    char* end = buf + sizeof buf;
    appendText(p, end, "\xB1");
    const double half = span_uv / 2.0;  // the text shows half the span
    if (half >= 1000000.0) {
        appendFixed(p, end, span_uv / 2000000.0, 1, 3);
        appendText(p, end, gen ? " v" : " V");
    } else if (half >= 1000.0) {
        appendFixed(p, end, span_uv / 2000.0, 0, 3);
        appendText(p, end, gen ? " mv" : " mV");
    } else {
        appendFixed(p, end, half, 0, 3);
        appendText(p, end, gen ? " uv" : " \xB5V");
    }
    finish(buf, p, out, size);
}

// The row must have sizeof(SRTableRow) bytes available, which is for the caller to check. Text too
// long for the field is cut and still terminated.
void writeRateRow(unsigned char* row, int16_t rate, int16_t multiplier, int16_t index, uint32_t availability,
                  double period_ns, const char* text)
{
    put(row, offsetof(SRTableRow, rate), rate);
    put(row, offsetof(SRTableRow, multiplier), multiplier);
    put(row, offsetof(SRTableRow, index), index);
    put(row, offsetof(SRTableRow, availability), availability);
    put(row, offsetof(SRTableRow, period_ns), period_ns);
    char field[sizeof SRTableRow::text];
    copyField(field, text);
    std::memcpy(row + offsetof(SRTableRow, text), field, sizeof field);
}

void writeRangeRow(unsigned char* row, int16_t index, uint32_t bits, double span_uv, const char* text)
{
    put(row, offsetof(RangeTableRow, index), index);
    put(row, offsetof(RangeTableRow, bits), bits);
    put(row, offsetof(RangeTableRow, span_uv), span_uv);
    const uint32_t zero[2] = {0, 0};
    put(row, offsetof(RangeTableRow, zero), zero);
    char field[sizeof RangeTableRow::text];
    copyField(field, text);
    std::memcpy(row + offsetof(RangeTableRow, text), field, sizeof field);
    // The same number of bytes goes into both text fields, so text2 must never be made shorter
    // than text.
    std::memcpy(row + offsetof(RangeTableRow, text2), field, sizeof field);
}

// With null rows the result is the number of bytes needed, otherwise the number written. Only
// whole rows are written, and when the room runs out the remaining ones are dropped without an
// error, so a caller sizes the buffer with a first call.
int32_t cardSampleRateRows(int captureMode, uint16_t rawType, uint32_t options, uint16_t version, void* rows,
                           int32_t size)
{
    const uint16_t type = effectiveType(rawType);
    // The raw type is tested because the emulated type can no longer be recognised after the
    // mapping. Clearing the option here switches off both the external-clock row and the
    // external-only case below.
    if (rawType == kEmulatedType || rawType == 2048)
        options &= ~tarn::kOptionExternalClock;
    const int modes = cardModes(type, options, version);
    // A mode that cardModes does not report gets pattern 0, the value that stands for serving
    // nothing, so its half of the availability word stays empty.
    const uint32_t D = (modes & 2) ? dualPattern(type) : 0;
    const uint32_t S = (modes & 1) ? singlePattern(type) : 0;
    const SampleRateTable t = sampleRateTable(type, options, version, captureMode);

    const bool external = (options & tarn::kOptionExternalClock) != 0;
    const uint32_t T = typePattern(type);
    // On these types the external clock replaces the internal rates, so the list holds at most the
    // ExtClk row. The last test wants bit 0x2000 without bit 0x4: type 0x2000 matches, while
    // 0x2006 keeps its internal rates.
    const bool externalOnly =
        external && (T == 32 || T == 512 || T == 1024 || T == 2048 || T == 4096 || (type & 0x2004) == 0x2000);

    auto* out = static_cast<unsigned char*>(rows);
    const int32_t room = clampSize(size);
    int32_t written = 0;
    int32_t needed = 0;
    constexpr int32_t kRow = static_cast<int32_t>(sizeof(SRTableRow));

    // The size needed grows even when nothing can be written, which lets one pass serve both kinds
    // of call.
    auto emit = [&](int16_t rate, int16_t mult, int16_t index, uint32_t avail, double period, const char* text) {
        needed += kRow;
        if (!out || written + kRow > room)
            return;
        writeRateRow(out + written, rate, mult, index, avail, period, text);
        written += kRow;
    };

    if (!externalOnly) {
        for (int i = kFirstListedRate; i <= kLastListedRate; ++i) {
            const auto& e = t[i];
            const bool d = serves(e.mask, D);
            const bool s = serves(e.mask, S);
            if (!d && !s)
                continue;
            // The word has one byte per fact: from the lowest, offered in dual, dual in the
            // current capture mode, offered in single, single in the current capture mode. A rate
            // offered only in single mode gives 0xFFFF0000 under capture mode 1 and 0x00FF0000
            // under capture mode 2.
            uint32_t avail = 0;
            if (d)
                avail |= 0x000000FF;
            if (s)
                avail |= 0x00FF0000;
            if (serves(e.mask2, D))
                avail |= 0x0000FF00;
            if (serves(e.mask2, S))
                avail |= 0xFF000000;
            char text[16];
            formatRateText(e.rate, e.multiplier, text, sizeof text);
            emit(e.rate, e.multiplier, static_cast<int16_t>(i), avail, static_cast<double>(e.period_ns), text);
        }
    }
    if (external) {
        const auto& e = t[kExternalRate];
        const bool d = serves(e.mask, D);
        const bool s = serves(e.mask, S);
        if (d || s) {
            // The external clock does not depend on the capture mode, so both bytes of an offered
            // mode are set from the first mask alone.
            const uint32_t avail = (s ? 0xFFFF0000u : 0u) | (d ? 0x0000FFFFu : 0u);
            emit(0, 5, kExternalRate, avail, 1000.0, "ExtClk");
        }
    }
    return out ? written : needed;
}

// Follows the same size convention as cardSampleRateRows: null rows ask for the bytes needed,
// otherwise the bytes written are returned and rows that do not fit are dropped.
int32_t cardRangeRows(uint16_t rawType, uint32_t options, uint16_t version, void* rows, int32_t size)
{
    const bool emulated = rawType == kEmulatedType;
    const uint16_t type = effectiveType(rawType);
    const uint32_t M = dualPattern(type) | singlePattern(type);
    const RangeTable list = rangeTable(type, options, version);

    // The masks narrow one after another, and the order counts. Type 2 starts as 0x0F0F, is
    // widened to 0xFFFF, falls to 0x5F5F and ends as 0x13. Type 8 ends as 0x03, type 1026 as 0x20
    // and type 0x8000 as 0x10. The upper byte survives only where differential input is available,
    // as in 0x1313 for type 0x8006.
    uint32_t bits = type == 0x8000 ? 0xF0F0u : 0x0F0Fu;
    if (type & 0x4007)
        bits |= 0xF0F0u;
    if (type == 0x8000)
        bits &= 0x55555555u;
    if (type == 1026)
        bits = 0xA0A0u;
    else
        bits &= ~0xA0A0u;
    bits &= diffInputAvailable(type, options, version) ? 0x3333u : 0x33u;
    if (emulated)
        bits &= 0x1010u;

    auto* out = static_cast<unsigned char*>(rows);
    const int32_t room = clampSize(size);
    int32_t written = 0;
    int32_t listed = 0;
    constexpr int32_t kRow = static_cast<int32_t>(sizeof(RangeTableRow));

    auto emit = [&](int16_t index, uint32_t rowBits, double span, const char* text) {
        if (!out || written + kRow > room)
            return;
        writeRangeRow(out + written, index, rowBits, span, text);
        written += kRow;
    };
    auto emitSpan = [&](int16_t index, uint32_t rowBits, double span) {
        char text[8];
        formatRangeText(span, text, sizeof text);
        emit(index, rowBits, span, text);
    };

    // The same condition makes diffInputAvailable return 0 for this type, so these rows carry the
    // larger span and an empty upper byte.
    const bool oddDiffBoard = type == 0x8006 && (options & 0x800000) && (version & 1);
    for (int k = 0; k < list.count; ++k) {
        const RangeEntry& e = list.entries[k];
        if (!serves(e.mask, M))
            continue;
        // Counted before the test for a null buffer, because the size query at the end is built
        // from this count.
        ++listed;
        if (!out)
            continue;
        const auto index = static_cast<int16_t>(e.index);
        // Converts half a range in volts to the full span in microvolts: 1.0 becomes 2000000.
        double span = e.half_range_v * 2000000.0;
        uint32_t rowBits = bits;

        // With this option the type has just two ranges, with fixed bits and spans that do not
        // come from the table. The other ranges are skipped. dataRange returns the matching 500
        // for range 5.
        if (type == 130 && (options & 0x8000)) {
            if (e.index == 4)
                emitSpan(4, 0x50, 1000000.0);
            else if (e.index == 5)
                emitSpan(5, 0x50, 500000.0);
            continue;
        }
        if (type == 2) {
            // Ranges 1 and 4 differ in span by input setting, so each becomes two rows with the
            // same index and disjoint bits. With bits 0x13, the table's span gets 0x10 and the
            // fixed span gets 0x03. dataRange makes the same split, returning 8000 and 800 when
            // its combined code is 0.
            if (e.index == 1) {
                emitSpan(index, bits & ~0xAFAFu, span);
                emitSpan(1, bits & 0x303u, 8000000.0);
                continue;
            }
            if (e.index == 4) {
                emitSpan(index, bits & ~0x0F0Fu, span);
                emitSpan(4, bits & 0x303u, 800000.0);
                continue;
            }
            if (e.index == 6)
                rowBits &= ~0x0F0Fu;
        }
        if (type == 130) {
            if (e.index == 0 || e.index == 1 || e.index == 6)
                rowBits &= ~0xF0F0u;
            // The split is the reverse of type 2: the table's span keeps 0x03 and the 8000000 span
            // gets 0x10. dataRange agrees by returning 8000 for range 1 with code 16.
            if (e.index == 1) {
                emitSpan(index, rowBits, span);
                emitSpan(1, bits & 0x3030u, 8000000.0);
                continue;
            }
        }
        if (type == 3 && (e.half_range_v == 10.0 || e.half_range_v == 20.0))
            rowBits &= ~0xF0F0u;

        char text[8];
        if (type == 258) {
            copyField(text, e.name);
        } else {
            formatRangeText(span, text, sizeof text);
        }
        // The factor is 8/7, so 2000000 becomes about 2285714. The text has to be formed before
        // this step to keep the nominal value. dataRange applies the same ratio in whole numbers.
        if (oddDiffBoard)
            span *= 1.1428571428571428;  // the span alone; the text stays
        emit(index, rowBits, span, text);

        // An additional row beside the normal one for range 4. The low four bits of its index 68
        // are again 4, so dataRange finds the same table entry for it.
        if (type == 2050 && e.index == 4)
            emit(68, bits & 0x3030u, 1002000.0, "Dir A/D");
    }
    if (!out) {
        // Adds the rows that the splits and the direct input produce beyond one per range. This is
        // an upper bound: type 130 with option 0x8000 writes at most two rows although all its
        // served ranges are counted. The length really used is what the writing call returns.
        int32_t need = listed * kRow;
        if (type == 2)
            need += 2 * kRow;
        else if (type == 130 || type == 2050)
            need += kRow;
        return need;
    }
    return written;
}

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------

int defaultPowerSetting(uint16_t type, uint32_t, uint16_t version)
{
    type = effectiveType(type);
    if (type == 2 || type == 130)
        return 0;
    if ((type == 1 || type == 0x4000) && version >= 304)
        return 0;
    return 1;
}

int numChannels(uint16_t type, uint32_t, uint16_t)
{
    type = effectiveType(type);
    return (type == 2 || type == 258 || type == 0x8000) ? 1 : 2;
}

// Both outputs are set on every path, so callers need not initialise them. Only bit 0 of the mode
// is looked at.
void skipLimits(uint16_t type, uint32_t options, uint16_t version, int mode, int32_t& first, int32_t& second)
{
    type = effectiveType(type);
    auto set = [&](int32_t a, int32_t b) {
        first = a;
        second = b;
    };
    const bool modeBit = (mode & 1) != 0;
    switch (type) {
        case 2:
            set(1000, 8000);
            return;
        case 130:
            modeBit ? set(500, 500) : set(1000, 1000);
            return;
        case 1026:
            set(1000, 1000);
            return;
        case 2050:
            set(500, 1000);
            return;
        case 0x8006: {
            // Each condition met lowers the limits: 8000 with none, 2000 with one, 1000 with both.
            // These are the conditions that add rate entries 21 and 22 for this type.
            const bool opt = (options & 0x800000) != 0;
            const bool odd = (version & 1) != 0;
            if (opt && odd)
                set(1000, 1000);
            else if (opt || odd)
                set(2000, 2000);
            else
                set(8000, 8000);
            return;
        }
        case 0x1006:
            (modeBit || (options & 0x20000)) ? set(1000, 1000) : set(2000, 2000);
            return;
        default:
            if (options & 0x20000)
                set(1000, 1000);
            else if (modeBit || (type & 0x20))
                set(1000, 1000);
            else
                set(2000, 2000);
    }
}

// Bit 0 of the result is single mode and bit 1 is dual mode. The result can be 0: type 2 starts
// with single mode only, and option 0x20000 removes it.
int cardModes(uint16_t type, uint32_t options, uint16_t)
{
    type = effectiveType(type);
    int modes = (type == 0x8000 || type == 2) ? 1 : 3;
    if (type == 3 || type == 32 || type == 1026 || type == 2050 || type == 0x8006)
        modes &= ~1;
    if (type != 0x1006 && (options & 0x20000))
        modes &= ~1;
    return modes;
}

// The mode word is both input and output. Bits are added to what the caller passed, and only 0x40
// is ever cleared. The return value is the mapped type.
uint16_t modeOptions(uint16_t type, uint32_t options, uint16_t version, uint16_t& mode)
{
    type = effectiveType(type);
    // The clearing comes first so that option 0x20000 can still set 0x40 again further down.
    if (type == 0x8000 || type == 2)
        mode &= static_cast<uint16_t>(~0x40u);
    const bool bit2 = (type & 4) != 0;
    const bool odd = (version & 1) != 0;
    if (bit2 && odd)
        mode |= 0x10;
    if ((bit2 && version >= 512) || (type == 0x8006 && (options & 0x800000) && odd) ||
        (type == 0x1006 && (options & 0x400000)))
        mode |= 0x20;
    if (type == 32 || (options & 0x20000))
        mode |= 0x40;
    if (options & 0x4000)
        mode |= 0x08;
    return type;
}

int maxPreMulRec(const tarn_driver_info_type& r)
{
    // The switch uses the type as stored, because the emulated type has a case of its own.
    // maxGroupNum does the same.
    switch (r.board_type) {
        case 130:
            return 0x8000;
        case 1026:
        case 2050:
            return 4096;
        case 0x1006:
        case kEmulatedType:
            return r.mode == 1 ? 64 : 32;
        case 0x8006:
            return 24;
        default:
            return 0;
    }
}

int triggerChannelSource(uint16_t type, uint32_t options, uint16_t)
{
    type = effectiveType(type);
    if (options & 0x100000)
        return 0;
    if (type == 258)
        return 0;
    // Bits 18 and 19 of the options are read as one two-bit field with the value 2. isDigital
    // applies the same test, and checkExtRateLimit writes it as a shift.
    if ((type & 0x100) && (options & 0xC0000) == 0x80000)
        return 0;
    return 1;
}

int triggerNum(uint16_t type, uint32_t, uint16_t)
{
    switch (type) {  // 0xFFFF is not replaced here
        case 1:
        case 8:
        case 14:
        case 32:
        case 1026:
        case 2050:
        case 4096:
        case 0x1006:
        case 8192:
        case 0x4000:
        case 0x8006:
            return 2;
        default:
            return 1;
    }
}

int enablePreTrig(uint16_t type, uint32_t, uint16_t version)
{
    type = effectiveType(type);
    if (type == 512 || type == 2048)
        return 0;
    if (type == 1024)
        return version == 384 ? 1 : 0;
    return 1;
}

int trigCaps(uint16_t type, uint32_t, uint16_t)
{
    if (type == 130)
        return 3;
    if (type == 0x1006 || type == 8198 || type == kEmulatedType)
        return 1;
    return 0;
}

int extTrigCaps(uint16_t type, uint32_t, uint16_t)
{
    type = effectiveType(type);
    if (type == 3)
        return 11;
    if (type == 32 || type == 258)
        return 2;
    return 15;
}

// Limits are inclusive. Inside them the rate stays as it is and the result is 1; outside, the rate
// is moved to the nearer limit and the result is 0. For type 64 a rate of 6e7 becomes 5e7.
int checkExtRateLimit(uint16_t type, uint32_t options, uint16_t version, double& rate)
{
    type = effectiveType(type);
    // The order of the tests decides the result. Whole types are compared first, then the single
    // bits of the family with bit 1 and without bit 3. There the option test stands before the one
    // for 0x80, so type 130 with option bits 0xC0000 gets 2.5e7 to 1.25e8 and not 1e7 to 1e9.
    auto limits = [&]() -> std::pair<double, double> {
        if (type == 2048)
            return {1, 4e7};
        if (type == 1024)
            return {1, 1e8};
        if (type == 64)
            return {1, 5e7};
        const bool b1 = type & 0x2, b3 = type & 0x8;
        if (b1 && !b3) {
            if (type & 0x2000)
                return {1000, 1.3e8};
            if (type & 0x1000)
                return {1000, 1.25e8};
            if (type & 0x8000)
                return {((options & 0x800000) && (version & 1)) ? 1000.0 : 2000.0, 2e7};
            if (type & 0x100)
                return {5e5, 1e8};
            if (type & 0x800)
                return {2e6, 8e7};
            if (type & 0x400)
                return {3e7, 1.05e8};
            if ((options & 0xC0000) == 0xC0000)
                return {2.5e7, 1.25e8};
            if (type & 0x80)
                return {1e7, 1e9};
            return {1e8, 5e8};
        }
        if (b1 && b3) {
            if (options & 0x20)
                return {1e6, (options & 0x800000) ? 5e7 : 1e8};
            return {1000, 1e7};
        }
        if (type == 0x4000)
            return {100, (options & 0x20) ? 2.5e8 : 5e8};
        if (type == 1)
            return {100, 1.3e8};
        if (type == 0x8000)
            return {5e6, 1e7};
        if (type == 32)
            return {1000, 1e7};
        if (type == 4096)
            return {4e4, 2e7};
        if (type == 8192)
            return {4e4, 6e7};
        if (!b3)
            return {1, 4e7};
        // Only types with bit 3 and without bit 1 get this far. Their minimum is always 1e7, and
        // the options just choose the maximum.
        const bool group2 = ((options >> 18) & 3) == 2;
        if (group2 && (options & 0x20000))
            return {1e7, 4e7};
        if (group2)
            return {1e7, 8e7};
        if (options & 0x20)
            return {1e7, 8e7};
        return {1e7, 1e8};
    };
    const auto [lo, hi] = limits();
    // A rate that is not a number lies inside no limits: it gets the minimum.
    if (!(rate >= lo)) {
        rate = lo;
        return 0;
    }
    if (rate > hi) {
        rate = hi;
        return 0;
    }
    return 1;
}

// Returns the full span in millivolts. A channel other than 2 is read as channel 1, and a range
// whose low four bits lie past the table gives 0.
int dataRange(const tarn_driver_info_type& r, int channel)
{
    const uint16_t type = effectiveType(r.board_type);
    const uint16_t range = channel == 2 ? r.chan2_range : r.chan1_range;
    const uint16_t rangeBit = channel == 2 ? r.chan2_range_bit : r.chan1_range_bit;
    // Joins the high four bits of the range with the range bit into one code. The special spans
    // below depend on it: range 1 on type 2 gives 8000 only with code 0, and on type 130 only with
    // code 16.
    const int c = (range & 0xF0) | rangeBit;
    const int i = range & 0xF;
    if (i >= kRangeCount)
        return 0;
    int span = static_cast<int>(staticRanges()[i].half_range_v * 2000.0);
    // Whole-number division drops the fraction, so 2000 becomes 2285.
    if (type == 0x8006 && (r.options & 0x800000) && (r.version & 1))
        span = span * 8 / 7;
    if (type == 2 && c == 0) {
        if (i == 1)
            return 8000;
        if (i == 4)
            return 800;
    }
    if (type == 130) {
        if (i == 5 && (r.options & 0x8000))
            return 500;
        if (i == 1 && c == 16)
            return 8000;
    }
    return span;
}

uint32_t impedCoupling(const tarn_driver_info_type& r, int channel)
{
    channel &= 0xFFFF;  // the high half may carry the sign of the sample offset
    uint16_t impedance, coupling, rangeBit;
    if (channel == 1) {
        impedance = r.chan1_impedance;
        coupling = r.chan1_coupling;
        rangeBit = r.chan1_range_bit;
    } else if (channel == 2) {
        impedance = r.chan2_impedance;
        coupling = r.chan2_coupling;
        rangeBit = r.chan2_range_bit;
    } else {
        return 0;
    }
    // The three settings are independent bits. Impedance 128, coupling 2 and range bit 16 together
    // give 0x70000, and a channel other than 1 or 2 has already returned 0.
    uint32_t bits = 0;
    if (impedance == 128)
        bits |= 1u << 18;
    if (coupling == 2)
        bits |= 1u << 16;
    if (rangeBit >= 16 && rangeBit <= 31)
        bits |= 1u << 17;
    return bits;
}

uint32_t trigConfig(const tarn_driver_info_type& r)
{
    uint32_t v = r.board_type;
    // The type fills the low 16 bits, the level starts at bit 16 and the source at bit 24. The
    // mask cuts the source to seven bits so that bit 31 stays free for the slope. Type 2 with
    // source 1, level 128 and slope 1 gives 0x81800002.
    v |= ((static_cast<uint32_t>(r.trigger_source) << 8 | r.trigger_level) & 0x7FFFu) << 16;
    if (r.trigger_slope == 1)
        v |= 0x80000000u;
    return v;
}

int sampleRateChangeNullInput(uint16_t type, uint32_t, uint16_t)
{
    type = effectiveType(type);
    return (type == 8192 || type == 8) ? 1 : 0;
}

int bufferDemuxed(uint16_t type, uint32_t, uint16_t, int mode)
{
    if (type == 2 || type == 3 || type == kEmulatedType)
        return 1;
    return mode == 2 ? 1 : 0;
}

int useTransferBuffer(uint16_t type, uint32_t, uint16_t) { return effectiveType(type) == 512 ? 0 : 1; }

int acqCountAvailable(uint16_t type, uint32_t options, uint16_t)
{
    type = effectiveType(type);
    if (type == 1026 || type == 2050)
        return 1;
    return (options & 0x10000) ? 1 : 0;
}

int diffInputAvailable(uint16_t type, uint32_t options, uint16_t version)
{
    type = effectiveType(type);
    if (type != 0x8006)
        return 0;
    return ((options & 0x800000) && (version & 1)) ? 0 : 1;
}

int nullInputAvailable(uint16_t type, uint32_t, uint16_t)
{
    switch (type) {  // 0xFFFF is not replaced here
        case 3:
        case 8:
        case 32:
        case 4096:
        case 0x1006:
        case 8192:
        case 0x8006:
            return 1;
        default:
            return 0;
    }
}

int32_t maxGroupNum(const tarn_driver_info_type& r)
{
    switch (r.board_type) {
        case 2:
        case 14:
        case 258:
        case 0x1006:
        case 0x8006:
            return 0xFFFFFF;
        case 1026:
        case 2050:
            return 0x7FFFFFFF;
        case kEmulatedType:
            return 16;
        default:
            return 0xFFFF;
    }
}

int32_t groupSize(const tarn_driver_info_type& r, int32_t count)
{
    // The sum is formed in 64 bits so that the addition cannot overflow. The result is narrowed to
    // 32 bits on return.
    int64_t size = r.trigger_depth;
    if (effectiveType(r.board_type) == 130 && (r.options & 0x400000))
        size += count;
    return static_cast<int32_t>(size);
}

int32_t minDepth(const tarn_driver_info_type& r)
{
    const uint16_t type = effectiveType(r.board_type);
    // The two doublings are independent and multiply. A granularity of 8 on a two-channel card in
    // mode 1 with multiple record gives 32. Type 2 has one channel, so only the second applies and
    // 8 gives 16.
    int32_t depth = r.depth_granularity;
    if (r.mode == 1 && numChannels(type, r.options, r.version) == 2)
        depth *= 2;
    if (r.multiple_record || type == 2 || type == 130)
        depth *= 2;
    return depth;
}

bool tmbParams(const tmb_board_info_type* d, double& period, int32_t& bits)
{
    // A null board is treated as unit type 1, giving a period of 50 ns and 40 bits. For an unknown
    // unit type the result is false and both outputs keep their old values.
    const uint16_t unit = d ? d->unit_type : 1;
    if (unit == 2) {
        period = 7.518796992481204e-9;
        bits = 44;
        return true;
    }
    if (unit == 1) {
        period = 5e-8;
        bits = 40;
        return true;
    }
    return false;
}

int isDigital(const tarn_driver_info_type& r)
{
    const uint16_t type = effectiveType(r.board_type);
    if (type == 258)
        return 1;
    return ((type & 0x100) && (r.options & 0xC0000) == 0x80000) ? 1 : 0;
}

// The board type, options and version must be filled in beforehand, since the other settings are
// derived from them. Returns the chosen rate entry, or -1 when no rate is offered, in which case
// the rate fields keep their previous values.
int makeDefaultSettings(tarn_driver_info_type& r, bool master)
{
    const uint16_t raw = r.board_type;
    const uint16_t type = effectiveType(raw);
    r.multiple_record = 0;
    // The mode has to be set before the search below, which picks the fastest entry for that mode.
    // Mode 1 goes to the same three types for which numChannels reports one channel.
    r.mode = (type == 2 || type == 258 || type == 0x8000) ? 1 : 2;

    const int index = fastestEntry(type, r.options, r.version, r.mode);
    if (index >= 0) {
        // Type 3 gets a fixed 5 with multiplier 4, which is 5 GS/s, whatever entry the search
        // returned. The returned index is still the one that was found.
        if (type == 3) {
            r.sample_rate = 5;
            r.sample_multiplier = 4;
        } else {
            const SampleRateTable t = sampleRateTable(type, r.options, r.version, 0);
            r.sample_rate = static_cast<uint16_t>(t[index].rate);
            r.sample_multiplier = static_cast<uint16_t>(t[index].multiplier);
        }
    }

    // General defaults come first, and the blocks that follow overwrite them for single types, so
    // these lines must stay ahead of them.
    r.chan1_range = r.chan2_range = 3;
    r.chan1_coupling = r.chan2_coupling = 1;
    r.chan1_range_bit = r.chan2_range_bit = 0;
    // The raw type is needed here and for the trigger source, because the mapped type no longer
    // shows that the board is emulated.
    if (raw == kEmulatedType)
        r.chan1_range_bit = r.chan2_range_bit = 16;
    if (type == 1026) {
        r.chan1_range = r.chan2_range = 4;
        r.chan1_coupling = r.chan2_coupling = 2;
        r.chan1_range_bit = r.chan2_range_bit = 16;
    }
    if (type == 0x8000) {
        r.chan1_range = 2;
        r.chan1_range_bit = 16;
    }
    if (type == 130 && (r.options & 0x8000)) {
        // Range 5 replaces the general 3 because option 0x8000 limits this type to ranges 4 and 5
        // in cardRangeRows.
        r.chan1_range = r.chan2_range = 5;
        r.chan1_range_bit = r.chan2_range_bit = 16;
    }

    r.trigger_depth = 4096;
    // The master flag is tested first, so a board that is not the master gets source 5 whatever
    // its type. The second trigger below is set to the same value.
    if (!master)
        r.trigger_source = 5;
    else if (type == 258 || type == 0x8000 || raw == kEmulatedType)
        r.trigger_source = 4;
    else
        r.trigger_source = 1;
    r.ext_gain = 3;
    r.trigger_slope = 1;
    r.trigger_level = 128;
    r.ext_coupling = 1;
    r.trigger2_source = 5;
    r.trigger2_slope = 1;
    r.trigger2_level = 128;
    r.trigger_sensitivity = r.trigger_bandwidth = 0;
    r.trigger2_sensitivity = r.trigger2_bandwidth = 0;
    return index;
}

}  // namespace cardtables
