/*
 * Converts a signal file header between its 512 raw bytes and disk_file_header, and translates the
 * coded values stored in it. decodeHeader and encodeHeader mirror each other field by field over
 * the offsets in the off namespace, using the small little-endian helpers. A header read from an
 * older file is then passed through upgradeHeader, which renumbers its fields in place according
 * to the version text. The range, probe and date functions work on single values and hold no
 * state.
 */
#include "components/buffers/sigfile_header.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace bufcore::sig {
namespace {

// The fields lie end to end: each offset is the previous one plus its width.
static_assert(off::version + 14 == off::crlf1 && off::crlf1 + 2 == off::name && off::name + 9 == off::crlf2 &&
              off::crlf2 + 2 == off::comment && off::comment + 256 == off::crlf3 && off::crlf3 + 2 == off::marker);
// A changed offset or width breaks the build here instead of shifting the later fields. The checks
// compare offsets only; the member types in disk_file_header must be kept in step by hand.
static_assert(off::marker + 2 == off::rate_index && off::rate_index + 2 == off::channel_mode &&
              off::channel_mode + 2 == off::depth && off::depth + 4 == off::trigger1 &&
              off::trigger1 + 2 == off::trigger2 && off::trigger2 + 2 == off::trigger3 &&
              off::trigger3 + 2 == off::memory_size && off::memory_size + 4 == off::range_code &&
              off::range_code + 2 == off::coupling_code && off::coupling_code + 2 == off::pretrigger_depth &&
              off::pretrigger_depth + 4 == off::start_address && off::start_address + 4 == off::trigger_address &&
              off::trigger_address + 4 == off::end_address && off::end_address + 4 == off::datetime_low);
static_assert(off::datetime_low + 2 == off::datetime_high && off::datetime_high + 2 == off::card_setting1 &&
              off::card_setting1 + 2 == off::card_setting2 && off::card_setting2 + 2 == off::probe_code &&
              off::probe_code + 2 == off::inversion_code && off::inversion_code + 2 == off::board_type &&
              off::board_type + 2 == off::sample_width && off::sample_width + 2 == off::record_layout &&
              off::record_layout + 2 == off::reserved343 && off::reserved343 + 2 == off::sample_offset &&
              off::sample_offset + 2 == off::code_scale && off::code_scale + 2 == off::sample_bits &&
              off::sample_bits + 2 == off::legacy_time && off::legacy_time + 4 == off::impedance_code);
static_assert(off::impedance_code + 2 == off::reserved357 && off::reserved357 + 2 == off::sample_interval &&
              off::sample_interval + 4 == off::sample_rate && off::sample_rate + 4 == off::reserved367 &&
              off::reserved367 + 4 == off::board_options && off::board_options + 2 == off::record_flags &&
              off::record_flags + 4 == off::reserved377 && off::reserved377 + 4 == off::reserved381 &&
              off::reserved381 + 4 == off::offset32 && off::offset32 + 4 == off::resolution32);
static_assert(off::resolution32 + 4 == off::end_of_fields);
// The fields end at 393, which leaves 119 bytes that encodeHeader writes as zero.
static_assert(off::end_of_fields <= kHeaderSize);
// getF32 and putF32 copy the bit pattern, so a host float must have the same 32-bit IEEE form as
// the file.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

// Little-endian access at any offset, independent of host order/alignment.
template <typename T>
T getLE(std::span<const std::uint8_t, kHeaderSize> b, std::size_t at)
{
    // Floats are kept out, since the shifts below need an integer; they go through getF32.
    static_assert(std::is_integral_v<T>);
    std::make_unsigned_t<T> v = 0;
    // The lowest byte comes first: 34 12 in the file gives 0x1234. The index is not checked, so
    // the offset plus the size of T must stay within the header.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(b[at + i]) << (8 * i));
    // The bits are gathered unsigned and reinterpreted at the end, so FF FF read as a 16-bit
    // signed field is -1.
    return static_cast<T>(v);
}

template <typename T>
void putLE(std::span<std::uint8_t, kHeaderSize> b, std::size_t at, T value)
{
    static_assert(std::is_integral_v<T>);
    // Going through the unsigned type gives the two's complement bytes of a negative value: -2 in
    // 16 bits is written as FE FF.
    auto v = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

float getF32(std::span<const std::uint8_t, kHeaderSize> b, std::size_t at)
{
    // Copying bits rather than converting the number lets any pattern pass through the codec,
    // including NaN.
    return std::bit_cast<float>(getLE<std::uint32_t>(b, at));
}
void putF32(std::span<std::uint8_t, kHeaderSize> b, std::size_t at, float f)
{
    putLE<std::uint32_t>(b, at, std::bit_cast<std::uint32_t>(f));
}

// The length comes from the array type of the member, and bytes after a zero are copied too, so a
// text field survives a decode and encode unchanged.
template <std::size_t N>
void getChars(std::span<const std::uint8_t, kHeaderSize> b, std::size_t at, std::array<char, N>& out)
{
    std::memcpy(out.data(), b.data() + at, N);
}
template <std::size_t N>
void putChars(std::span<std::uint8_t, kHeaderSize> b, std::size_t at, const std::array<char, N>& in)
{
    std::memcpy(b.data() + at, in.data(), N);
}

// acceptedVersionIndex returns positions in this table, so inserting a text renumbers those after
// it. upgradeHeader compares texts directly and does not depend on the table.
constexpr std::string_view kVersions[] = {
    "Qx V.1.20",
    "Qx V.2.00",
    "Qx V.2.05",
    "Qx V.2.10",
    "Qx V.2.15",
    "Qx V.2.20",
    "Qx V.2.25",
    "Qx V.2.50",
    "Qx V.2.60",
    "Qx V.2.65",
    "Qx V.2.70",
    "Qx V.2.75",
    "Qx V.2.80",
    "Qx V.2.85",
    "Qx V.2.95",
    "Qx V.3.00",
    // The version 1.00 text exists in two spellings; files of both are around.
    "Qx Win V.1.00",
    "Qx Win V 1.00",
};

}  // namespace

// Accepts any 512 bytes without looking at the marker or version, so a caller has to check those
// itself before trusting the values.
disk_file_header decodeHeader(std::span<const std::uint8_t, kHeaderSize> b)
{
    disk_file_header h;
    getChars(b, off::version, h.version);
    getChars(b, off::crlf1, h.crlf1);
    getChars(b, off::name, h.name);
    getChars(b, off::crlf2, h.crlf2);
    getChars(b, off::comment, h.comment);
    getChars(b, off::crlf3, h.crlf3);
    // The type named in each call sets how many bytes are read and whether they are signed; it has
    // to match the width noted beside the offset.
    h.marker = getLE<std::uint16_t>(b, off::marker);
    h.rate_index = getLE<std::int16_t>(b, off::rate_index);
    h.channel_mode = getLE<std::int16_t>(b, off::channel_mode);
    h.depth = getLE<std::int32_t>(b, off::depth);
    h.trigger1 = getLE<std::int16_t>(b, off::trigger1);
    h.trigger2 = getLE<std::int16_t>(b, off::trigger2);
    h.trigger3 = getLE<std::int16_t>(b, off::trigger3);
    h.memory_size = getLE<std::int32_t>(b, off::memory_size);
    h.range_code = getLE<std::int16_t>(b, off::range_code);
    h.coupling_code = getLE<std::int16_t>(b, off::coupling_code);
    h.pretrigger_depth = getLE<std::int32_t>(b, off::pretrigger_depth);
    h.start_address = getLE<std::int32_t>(b, off::start_address);
    h.trigger_address = getLE<std::int32_t>(b, off::trigger_address);
    h.end_address = getLE<std::int32_t>(b, off::end_address);
    h.datetime_low = getLE<std::uint16_t>(b, off::datetime_low);
    h.datetime_high = getLE<std::uint16_t>(b, off::datetime_high);
    h.card_setting1 = getLE<std::int16_t>(b, off::card_setting1);
    h.card_setting2 = getLE<std::int16_t>(b, off::card_setting2);
    h.probe_code = getLE<std::int16_t>(b, off::probe_code);
    h.inversion_code = getLE<std::int16_t>(b, off::inversion_code);
    h.board_type = getLE<std::uint16_t>(b, off::board_type);
    h.sample_width = getLE<std::int16_t>(b, off::sample_width);
    h.record_layout = getLE<std::int16_t>(b, off::record_layout);
    h.reserved343 = getLE<std::int16_t>(b, off::reserved343);
    h.sample_offset = getLE<std::int16_t>(b, off::sample_offset);
    h.code_scale = getLE<std::int16_t>(b, off::code_scale);
    h.sample_bits = getLE<std::int16_t>(b, off::sample_bits);
    h.legacy_time = getLE<std::uint32_t>(b, off::legacy_time);
    h.impedance_code = getLE<std::int16_t>(b, off::impedance_code);
    h.reserved357 = getLE<std::int16_t>(b, off::reserved357);
    h.sample_interval = getF32(b, off::sample_interval);
    h.sample_rate = getF32(b, off::sample_rate);
    h.reserved367 = getF32(b, off::reserved367);
    h.board_options = getLE<std::uint16_t>(b, off::board_options);
    h.record_flags = getLE<std::uint32_t>(b, off::record_flags);
    h.reserved377 = getLE<std::uint32_t>(b, off::reserved377);
    h.reserved381 = getLE<std::uint32_t>(b, off::reserved381);
    h.offset32 = getLE<std::int32_t>(b, off::offset32);
    h.resolution32 = getLE<std::int32_t>(b, off::resolution32);
    return h;
}

// The order of the calls does not matter, as each field has its own bytes. A field added to
// decodeHeader must be added here too, or it is lost on writing.
void encodeHeader(const disk_file_header& h, std::span<std::uint8_t, kHeaderSize> b)
{
    // Clearing first keeps old contents of the caller's buffer out of the unused tail.
    std::fill(b.begin(), b.end(), std::uint8_t{0});
    putChars(b, off::version, h.version);
    putChars(b, off::crlf1, h.crlf1);
    putChars(b, off::name, h.name);
    putChars(b, off::crlf2, h.crlf2);
    putChars(b, off::comment, h.comment);
    putChars(b, off::crlf3, h.crlf3);
    // The width written is the size of the member, so widening a member in disk_file_header would
    // overwrite the start of the next field.
    putLE(b, off::marker, h.marker);
    putLE(b, off::rate_index, h.rate_index);
    putLE(b, off::channel_mode, h.channel_mode);
    putLE(b, off::depth, h.depth);
    putLE(b, off::trigger1, h.trigger1);
    putLE(b, off::trigger2, h.trigger2);
    putLE(b, off::trigger3, h.trigger3);
    putLE(b, off::memory_size, h.memory_size);
    putLE(b, off::range_code, h.range_code);
    putLE(b, off::coupling_code, h.coupling_code);
    putLE(b, off::pretrigger_depth, h.pretrigger_depth);
    putLE(b, off::start_address, h.start_address);
    putLE(b, off::trigger_address, h.trigger_address);
    putLE(b, off::end_address, h.end_address);
    putLE(b, off::datetime_low, h.datetime_low);
    putLE(b, off::datetime_high, h.datetime_high);
    putLE(b, off::card_setting1, h.card_setting1);
    putLE(b, off::card_setting2, h.card_setting2);
    putLE(b, off::probe_code, h.probe_code);
    putLE(b, off::inversion_code, h.inversion_code);
    putLE(b, off::board_type, h.board_type);
    putLE(b, off::sample_width, h.sample_width);
    putLE(b, off::record_layout, h.record_layout);
    putLE(b, off::reserved343, h.reserved343);
    putLE(b, off::sample_offset, h.sample_offset);
    putLE(b, off::code_scale, h.code_scale);
    putLE(b, off::sample_bits, h.sample_bits);
    putLE(b, off::legacy_time, h.legacy_time);
    putLE(b, off::impedance_code, h.impedance_code);
    putLE(b, off::reserved357, h.reserved357);
    putF32(b, off::sample_interval, h.sample_interval);
    putF32(b, off::sample_rate, h.sample_rate);
    putF32(b, off::reserved367, h.reserved367);
    putLE(b, off::board_options, h.board_options);
    putLE(b, off::record_flags, h.record_flags);
    putLE(b, off::reserved377, h.reserved377);
    putLE(b, off::reserved381, h.reserved381);
    putLE(b, off::offset32, h.offset32);
    putLE(b, off::resolution32, h.resolution32);
}

HeaderBytes encodeHeader(const disk_file_header& h)
{
    HeaderBytes out{};
    // The explicit span selects the overload that fills a buffer.
    encodeHeader(h, std::span<std::uint8_t, kHeaderSize>(out));
    return out;
}

disk_file_header makeHeader()
{
    disk_file_header h;
    // The nine characters leave zero bytes in the 14-byte field, so the text is terminated and
    // acceptedVersionIndex finds it.
    setFieldText(h.version, kWriterVersion);
    h.crlf1 = {'\r', '\n'};
    h.crlf2 = {'\r', '\n'};
    h.crlf3 = {'\r', '\n'};
    h.marker = kHeaderMarker;
    return h;
}

// The view refers to a static table and stays valid for the whole run.
std::span<const std::string_view> acceptedVersions() { return kVersions; }

// Only an exact match counts; a text that fills all 14 bytes is refused before the search because
// it has no terminator.
int acceptedVersionIndex(const disk_file_header& h)
{
    const std::string_view text = fieldText(h.version);
    if (text.size() >= h.version.size())
        return -1;  // no terminator inside the field
    for (std::size_t i = 0; i < std::size(kVersions); ++i)
        if (text == kVersions[i])
            return static_cast<int>(i);
    return -1;
}

// Byte order equals version order only among texts of the same "Qx V." form. "Qx Win" sorts after
// all of those, because W follows V, so such headers count as older than none of the versions
// tested in upgradeHeader.
bool versionOlderThan(const disk_file_header& h, std::string_view reference)
{
    // std::char_traits<char> compares as unsigned char: plain byte order.
    return fieldText(h.version).compare(reference) < 0;
}

namespace {
// Keeps the low 16 bits, so a value with bit 15 set turns negative instead of being clamped;
// packed range codes rely on this.
std::int16_t to16(std::int32_t v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}
}  // namespace

// Call it once per decoded header: the version text is left as it was, so a second call would
// shift the rate index and range code again. The order of the steps matters, because the board
// type is guessed from the rate index and range code already brought up to date.
void upgradeHeader(disk_file_header& h)
{
    // 1. Sample-rate index: rows were inserted into the table over the versions.
    std::int32_t r = h.rate_index;
    // The test for 26 comes first because the next branch would make it 28 rather than 29.
    if (versionOlderThan(h, "Qx V.2.70")) {
        if (r == 26)
            r = 29;
        else if (r >= 24)
            r += 2;
        else if (r >= 20)
            r += 1;
    }
    // Each threshold is in the numbering left by the step before, so these steps cannot be
    // reordered. Index 30 from version 2.60 becomes 32, skips this step, then becomes 33 and
    // finally 36.
    if (versionOlderThan(h, "Qx V.2.80") && r >= 39)
        r += 1;
    if (versionOlderThan(h, "Qx V.2.85") && r >= 23)
        r += 1;
    // The highest threshold is tested first, so an index receives only one of the three shifts.
    if (versionOlderThan(h, "Qx V.3.00")) {
        if (r >= 42)
            r += 5;
        else if (r >= 33)
            r += 3;
        else if (r >= 30)
            r += 2;
    }
    // Saturates, so an index near the 16-bit limit does not wrap to a negative one.
    h.rate_index = static_cast<std::int16_t>(std::min<std::int32_t>(r, INT16_MAX));

    // 2. Sample format fields did not exist before 2.70.
    if (versionOlderThan(h, "Qx V.2.70")) {
        // Whatever the file held in these three fields is replaced. The scale is half the number
        // of codes: 2048 for 12 bits, 128 for 8.
        if (h.sample_width != 0) {
            h.sample_offset = -1;
            h.code_scale = 2048;
            h.sample_bits = 12;
        } else {
            h.sample_offset = 127;
            h.code_scale = 128;
            h.sample_bits = 8;
        }
    }

    // 3. Range codes were renumbered twice.
    if (fieldText(h.version) == "Qx V.1.20")
        h.range_code = to16(2 * std::int32_t{h.range_code} + 3);
    // Version 1.20 also sorts before 2.15 and takes both steps: its code 1 becomes 5 above and
    // then 6 here.
    if (versionOlderThan(h, "Qx V.2.15") && h.range_code > 2)
        h.range_code = to16(h.range_code + 1);

    // 4. Board type, when the file does not name one.
    if (h.board_type == 0) {
        const std::int32_t m = h.memory_size;
        std::uint16_t bt;
        // The first match wins: inversion, then rate index, then range code, and the memory size
        // only when those decide nothing. A size between the listed ones falls into a band: 0xC000
        // is above 0x8000 but not above 0x10000 and gives 2048. A zero or negative size ends in
        // the lowest band, also 2048.
        if (h.inversion_code != 0)
            bt = 512;
        else if (h.rate_index == 23 || h.rate_index == 25 || h.rate_index == 26)
            bt = 1024;
        else if (h.rate_index == 22 || h.rate_index == 24)
            bt = 2048;
        else if (h.range_code < 2)
            bt = 1024;
        else if (m == 0x4000 || m == 0x10000)
            bt = 2048;
        else if (m == 0x8000 || m == 0x20000)
            bt = 1024;
        else if (m == 0x40000 || m == 0x100000 || m == 0x200000 || m == 0x400000 || m == 0x800000)
            bt = 512;
        else if (m <= 0x4000)
            bt = 2048;
        else if (m <= 0x8000)
            bt = 1024;
        else if (m <= 0x10000)
            bt = 2048;
        else if (m <= 0x20000)
            bt = 1024;
        else if (m > 0x800000)
            bt = 2048;
        else
            bt = 512;
        h.board_type = bt;
    }

    // 5. Sample bits.
    if (h.sample_bits == 0)
        h.sample_bits = h.sample_width != 0 ? 12 : 8;
}

// Codes 0 to 6 index a table, other non-negative codes give 0, and a negative code holds the range
// packed as decimal digits.
double rangeFromCode(std::int16_t code)
{
    static constexpr double kFixed[] = {10.0, 5.0, 2.0, 1.0, 0.5, 0.2, 0.1};
    if (code >= 0 && code <= 6)
        return kFixed[code];
    // Taken as unsigned so that the shifts below bring in zeros rather than copies of the sign
    // bit.
    const auto c = static_cast<std::uint16_t>(code);
    if ((c & 0x8000u) == 0)
        return 0.0;
    // From the low end: three bits of 2 mV steps, four bits of tens, four bits of hundreds and a
    // two-bit power of ten. 0x8928 has hundreds 2, tens 5 and exponent 1, so 250 mV times 10 gives
    // 2.5 V.
    const unsigned u = c & 7u, t = (c >> 3) & 0xFu, hd = (c >> 7) & 0xFu, e = (c >> 11) & 3u;
    double mv = 100.0 * hd + 10.0 * t + 2.0 * u;
    for (unsigned i = 0; i < e; ++i)
        mv *= 10.0;
    return mv / 1000.0;
}

// Reverses rangeFromCode: a span in the table gets its short code, others are packed as digits
// with the exponent. Multiplying the decoded range by factor restores the size of a very large
// span.
RangeCode rangeCodeFor(double halfSpanVolts)
{
    const double mv = halfSpanVolts * 1000.0;
    // Rounded to whole millivolts, which makes the equality test against the table dependable.
    double v = std::floor(mv + 0.5);
    static constexpr struct {
        double mv;
        std::int16_t code;
    } kFixed[] = {{100, 6}, {200, 5}, {500, 4}, {1000, 3}, {2000, 2}, {5000, 1}, {10000, 0}};
    for (const auto& f : kFixed)
        if (v == f.mv)
            return {f.code, 1};
    // Written as a negated comparison so that NaN is caught as well. It must come before the loop
    // below, which would never end for an infinite value.
    if (!(v >= 1.0) || !std::isfinite(v))
        v = 2.0;  // also NaN and infinite spans
    std::int64_t factor = 1;
    // Values below this limit need at most three divisions by ten to reach 998, so the exponent
    // fits its two bits. 1500 V is 1500000 mV, which becomes 150000 with factor 10.
    while (v >= 998001.0) {
        v = std::floor(v / 10.0);
        // Stops the factor at 10^18 instead of overflowing, while v goes on shrinking.
        if (factor < INT64_MAX / 10)
            factor *= 10;
    }
    auto vi = static_cast<std::int64_t>(v);
    unsigned e = 0;
    // 998 is the largest value the digits can hold, as the last one is stored in steps of two.
    while (vi > 998) {
        vi /= 10;
        ++e;
    }
    // Halving the last digit drops an odd millivolt: 347 mV is packed as 0x81A3 and reads back as
    // 346.
    const std::uint32_t code = 0x8000u | (e << 11) | static_cast<std::uint32_t>((vi / 100) << 7) |
                               static_cast<std::uint32_t>(((vi % 100) / 10) << 3) |
                               static_cast<std::uint32_t>((vi % 10) >> 1);
    return {to16(static_cast<std::int32_t>(code)), factor};
}

// Codes 0 to 7 pick a listed factor, and codes of 8 and above count as 1.
double probeFromCode(std::int16_t code)
{
    static constexpr double kFactors[] = {1, 10, 20, 50, 100, 200, 500, 1000};
    if (code >= 0 && code <= 7)
        return kFactors[code];
    if (code < 0)
        return -static_cast<double>(code);
    return 1.0;
}

// A listed factor returns its table position and other products are stored negated: 25 becomes
// -25, which probeFromCode turns back into 25. The table must stay the same as the one there.
std::int16_t probeCodeFor(std::int64_t p)
{
    static constexpr std::int64_t kFactors[] = {1, 10, 20, 50, 100, 200, 500, 1000};
    for (std::int16_t i = 0; i < 8; ++i)
        if (p == kFactors[i])
            return i;
    // A negative code carries the factor itself; it must fit the 16-bit field.
    p = std::clamp<std::int64_t>(p, -32767, 32767);
    // The symmetric clamp above guarantees that the negated value fits in 16 bits.
    return static_cast<std::int16_t>(-p);
}

// Bit 31 selects which of two packings the word uses. Either way the result has at most 14 bits,
// so it fits the low half of the word built by headerDateTime.
std::uint32_t convertLegacyTime(std::uint32_t d)
{
    if (d & 0x80000000u)
        return ((((((d >> 4) & 0x1F00000u) | (d & 0x3F0000u)) >> 2) | (d & 0x3E00u)) >> 9);
    return ((((d >> 2) & 0x3E0000u) | (d & 0x7FF00u)) >> 8);
}

std::uint32_t headerDateTime(const disk_file_header& h)
{
    // A low word of zero is taken as "not set", and only then is the older time field used.
    const std::uint32_t low = h.datetime_low != 0 ? h.datetime_low : convertLegacyTime(h.legacy_time);
    // The high word is widened to 32 bits unsigned first, so the shift cannot run into a sign bit.
    return (std::uint32_t{h.datetime_high} << 16) | low;
}

}  // namespace bufcore::sig
