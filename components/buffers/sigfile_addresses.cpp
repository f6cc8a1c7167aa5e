/*
 * Works out where a record of a multiple-record capture starts, triggers and ends inside the
 * stored card memory, with one rule per board type. ownMrAddresses widens its arguments to 64
 * bits, lets compute() pick the rule and wraps the answers back to 32 bits. ownMraAddresses runs
 * second, because it reads the start and end written by the first step and shifts the trigger by a
 * sample value. bindAddressFunctions chooses between this pair and the driver's, and
 * addressFunctions keeps that choice for the whole process.
 */
#include "components/buffers/sigfile_addresses.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/module/library.h"

namespace bufcore::sig {
namespace {

// Caps the counts of the unsegmented rows of types 14, 0x2006, 0x1006 and 0x8006 at 16777216; the
// other rows do not use it.
constexpr std::int64_t kMaxRecords = std::int64_t{1} << 24;

// The exact float comparisons hold because small whole numbers have exact float values; a period
// that is even slightly off falls through to 1.
std::int64_t kOf(float x)
{
    if (x == 2.0f || x == 5.0f)
        return 9;
    if (x == 10.0f || x == 4.0f)
        return 4;
    if (x == 20.0f || x == 8.0f)
        return 2;
    return 1;
}

// The limits are inclusive, so 50 gives 4 and 50.5 gives 8. The last step is a parameter because
// compute() passes 25 and ownMraAddresses passes 24. A NaN fails every comparison and also gets
// above200.
std::int64_t periodSteps(float x, std::int64_t above200)
{
    if (x <= 50.0f)
        return 4;
    if (x <= 100.0f)
        return 8;
    if (x <= 200.0f)
        return 16;
    return above200;
}

// The % operator keeps the sign of a, so -3 and 10 leave -3, which becomes 7 here. Needs m above
// zero; the caller returns early otherwise.
std::int64_t floorMod(std::int64_t a, std::int64_t m)
{
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

std::uint32_t store(std::int64_t v)
{
    // Addresses outside 0..INT32_MAX cannot belong to any memory; they are
    // passed on wrapped and rejected by the caller's bounds check.
    return static_cast<std::uint32_t>(v);
}

// 64-bit members let a record number times a stride be formed without overflow before store()
// narrows it.
struct Rec {
    std::int64_t result = 0, trigger = 0, start = 0, end = 0;
};

// N for the "otherwise" rows of types 14, 0x2006, 0x1006.
std::int64_t countByStride(std::int64_t m, std::int64_t s, std::int64_t fp)
{
    // Short strides are counted as if they filled 128 (fp 2) or 256 (fp 1) addresses: m 65536 with
    // s 100 and fp 2 gives 512, not 655.
    std::int64_t n;
    if (s < 128 && fp == 2)
        n = m >> 7;
    else if (s < 256 && fp == 1)
        n = m >> 8;
    else if (s > 0)
        n = m / s;
    else
        n = 0;
    return std::min(n, kMaxRecords);
}

// Record number used: R, or N when R asks for the count or lies beyond it.
std::int64_t recordUsed(std::int64_t r, std::int64_t n) { return (r < 0 || r > n) ? n : r; }

// r is 1-based; 0 means no record, and a negative r asks for the count and also gets the addresses
// of the last record. d is the depth and m the memory size, both possibly negative, so every
// stride is tested before it divides.
Rec compute(std::int64_t r, std::uint16_t bt, std::int64_t d, std::int64_t m, std::uint32_t mode, float x)
{
    const std::int64_t f = mode;
    // F': the mode without its flag bits (2..5 and the segmented bit 13).
    // The mask the address rules were defined with clears bit 6 as well; it
    // is kept exactly, since the rows below were laid out against it.
    const std::int64_t fp = f & 0xDF83;
    // Must be taken from f, since fp has bit 13 cleared: mode 0x2002 gives fp 2 with seg true.
    const bool seg = (f & 0x2000) != 0;
    Rec none{0, 0, 0, m - 1};
    // Type 2 is let through because its unsegmented row still reports a trigger offset for record
    // 0.
    if (r == 0 && bt != 2)
        return none;

    // Shared ending for most rows: a count of zero or less, as from a memory smaller than one
    // stride, becomes "no record", so fill only sees k of 1 or more.
    auto finish = [&](std::int64_t n, auto&& fill) -> Rec {
        if (n <= 0)
            return none;
        Rec out;
        out.result = n;
        fill(n, out);
        return out;
    };

    switch (bt) {
        case 2: {
            if (seg) {
                const std::int64_t s = d + 124;
                if (s <= 0)
                    return none;
                // A record beyond the memory becomes the last one that fits: d 76 gives s 200, so
                // with m 1000 a request for record 7 yields 5.
                const std::int64_t n = (r > 0 && s * r > m) ? m / s : recordUsed(r, m / s);
                if (r == 0)
                    return none;
                return finish(n, [&](std::int64_t k, Rec& o) {
                    // Since s is d + 124, the bit 5 form equals s * (k - 1) - 4. Start is clamped
                    // to 0 last, so trigger and end keep the shift: d 76 and k 1 give start 0,
                    // trigger 192, end 191.
                    std::int64_t st = (f & 0x20) ? (k == 1 ? -4 : s * (k - 2) + d + 120) : s * (k - 1);
                    o.trigger = st + d + 120;
                    o.end = st + d + 119;
                    o.start = st < 0 ? 0 : st;
                });
            }
            const std::int64_t offset = (f & 8) ? kOf(x) : 8;
            std::int64_t count;
            // The divisor is at least 256, which also keeps a negative or zero depth from
            // dividing.
            if (d + 128 < 256)
                count = m >> 8;
            else
                count = m / (d + 128);
            const std::int64_t n = recordUsed(r, count);
            // Past this test m is positive, as floorMod needs.
            if (r == 0 || n <= 0 || m <= 0) {
                Rec o = none;
                o.trigger = offset;
                return o;
            }
            Rec o;
            o.result = n;
            o.start = (n - 1) * d;
            o.trigger = o.start + offset;
            // With d 256, m 1024 and record 2, start is 256 and end 511; the trigger is 264 when
            // bit 3 of the mode is clear.
            o.end = floorMod(o.start + d, m) - 1;
            return o;
        }
        case 14: {
            if (seg) {
                // One or two extra addresses follow each record, and the trigger points at the
                // first of them: d 100 and fp 2 put record 2 at 101..200 with trigger 201.
                const std::int64_t s = d + (fp == 2 ? 1 : 2);
                if (s <= 0)
                    return none;
                const std::int64_t n = (r > 0 && s * r > m) ? m / s : recordUsed(r, m / s);
                return finish(n, [&](std::int64_t k, Rec& o) {
                    o.start = (k - 1) * s;
                    o.trigger = o.start + d;
                    o.end = o.start + d - 1;
                });
            }
            std::int64_t s = d;
            if (fp == 2 && x < 40.0f)
                s = d + 4;
            else if (fp == 1 && x < 20.0f)
                s = d + 8;
            if (s <= 0)
                return none;
            const std::int64_t n = recordUsed(r, countByStride(m, s, fp));
            return finish(n, [&](std::int64_t k, Rec& o) {
                o.start = (k - 1) * s;
                o.trigger = o.start;
                o.end = o.start + d - 1;
            });
        }
        case 0x8006:
        case 0x2006:
        case 0x1006: {
            if (seg) {
                const std::int64_t s = d + (fp == 2 ? 1 : 2);
                if (s <= 0)
                    return none;
                // Eight addresses of the memory are held back from the records, so a memory under
                // 8 gives no record.
                const std::int64_t n = (r > 0 && s * r > m - 8) ? (m - 8) / s : recordUsed(r, (m - 8) / s);
                return finish(n, [&](std::int64_t k, Rec& o) {
                    o.start = (k - 1) * s;
                    o.trigger = o.start + d;
                    o.end = o.start + d - 1;
                });
            }
            if (bt == 0x8006) {
                // The shift branch counts short records as 128 long and keeps d from dividing when
                // it is zero or negative: m 4096 and d 100 give 31.
                std::int64_t count = d < 128 ? (m - 8) >> 7 : (m - 8) / d;
                count = std::min(count, kMaxRecords);
                const std::int64_t n = recordUsed(r, count);
                return finish(n, [&](std::int64_t k, Rec& o) {
                    o.start = (k - 1) * d;
                    // Bit 5 wins over bit 2, and the period matters only when both are clear.
                    std::int64_t off;
                    if (f & 0x20)
                        off = 2;
                    else if (f & 4)
                        off = 8;
                    else
                        off = periodSteps(x, 25);
                    o.trigger = o.start + off;
                    o.end = o.start + d - 1;
                });
            }
            std::int64_t s = d;
            if (bt == 0x2006) {
                if (fp == 2 && x < 40.0f)
                    s = d + 4;
                else if (fp != 2 && x < 20.0f)
                    s = d + 8;
            } else {
                // The gap applies only with bit 5 set; for fp 1 and 2, ownMraAddresses later moves
                // the trigger by half of it.
                if ((f & 0x20) && fp == 1)
                    s = d + 128;
                else if (f & 0x20)
                    s = d + 64;
            }
            if (s <= 0)
                return none;
            const std::int64_t n = recordUsed(r, countByStride(m, s, fp));
            return finish(n, [&](std::int64_t k, Rec& o) {
                o.start = (k - 1) * s;
                o.trigger = o.start + (bt == 0x1006 && fp == 1 ? 4 : 0);
                // End is measured from the stride, not the depth: type 0x2006 with d 100, fp 2 and
                // a period under 40 has s 104 and ends at start + 99.
                o.end = o.start + s - 1 - (fp == 2 ? 4 : 8);
            });
        }
        case 258: {
            // Tail is half of extra: d 100 and fp 1 give a stride of 116, so record 2 covers
            // 116..223 and record 3 starts at 232.
            std::int64_t extra, tail;
            if (fp == 1)
                extra = 16, tail = 8;
            else if (fp == 2)
                extra = 8, tail = 4;
            else if (fp == 3)
                extra = 4, tail = 2;
            else
                return none;
            const std::int64_t s = d + extra;
            if (s <= 0)
                return none;
            const std::int64_t n = r < 0 ? m / s : r;  // a record number is not checked against the memory
            return finish(n, [&](std::int64_t k, Rec& o) {
                o.start = (k - 1) * s;
                o.trigger = o.start;
                o.end = o.start + tail + d - 1;
            });
        }
        case 130: {
            // Start and trigger carry the record number here, not an address; ownMraAddresses
            // turns it into addresses once it has the sample.
            if (r > 0) {
                Rec o;
                o.result = r;
                o.start = r;
                o.trigger = r;
                o.end = d - 1;
                return o;
            }
            const std::int64_t s = (fp == 1 ? 256 : 128) + d;
            if (s <= 0)
                return none;
            return finish(m / s, [&](std::int64_t k, Rec& o) {
                o.start = k;
                o.trigger = k;
                o.end = k + d - 1;
            });
        }
        default:
            return none;
    }
}

}  // namespace

// Each output pointer may be null and is skipped then; the others are written even when the result
// is 0. The unnamed parameter only keeps the driver's prototype.
std::int32_t ownMrAddresses(std::int32_t record, std::uint16_t boardType, std::uint32_t depth, std::uint32_t memorySize,
                            std::int16_t, std::uint32_t mode, float period, std::uint32_t* trigger,
                            std::uint32_t* start, std::uint32_t* end)
{
    // Depth and memory size are signed in the file; keep their sign here.
    const Rec rec = compute(record, boardType, static_cast<std::int32_t>(depth), static_cast<std::int32_t>(memorySize),
                            mode, period);
    if (trigger)
        *trigger = store(rec.trigger);
    if (start)
        *start = store(rec.start);
    if (end)
        *end = store(rec.end);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(rec.result, 0, INT32_MAX));
}

// Does nothing if a pointer is null. Start and end are inputs, and only type 130 rewrites them; a
// type without a rule gets its trigger back unchanged.
std::int32_t ownMraAddresses(std::uint16_t bt, std::uint16_t, std::uint16_t, std::uint32_t mode, float x,
                             std::uint32_t* trigger, std::uint32_t* start, std::uint32_t* end, std::int32_t v)
{
    if (!trigger || !start || !end)
        return 0;
    const std::int64_t f = mode;
    const std::int64_t fp = f & 0xDF83;
    const bool seg = (f & 0x2000) != 0;
    const std::int64_t s = static_cast<std::int32_t>(*start);
    std::int64_t t = static_cast<std::int32_t>(*trigger);
    switch (bt) {
        case 14:
            t = s;
            break;
        case 0x2006:
            // The sample's low bit counts inverted here: an even sample moves the trigger up by
            // one, an odd one leaves it at start. Type 0x1006 below does the opposite.
            t = (!seg && (fp & 1)) ? s + ((v & 1) ^ 1) : s;
            break;
        case 0x1006:
            t = seg ? s : s + ((fp & 1) ? (v & 1) : 0);
            if (f & 0x20)
                t += (fp & 2) ? 32 : 64;
            break;
        case 0x8006:
            t = s + (fp == 2 ? 0 : (v & 1)) + periodSteps(x, 24);
            break;
        case 2:
            if (seg) {
                // The three low bits move the trigger 1 to 5 addresses past start: 3 gives 1, 7
                // gives 3, 0 gives 4 and 2 gives 5.
                const std::int64_t c = v & 7;
                t = s + (c >> 1) + (c < 3 ? 4 : 0);
            }
            break;
        case 130: {
            const std::int64_t w = v & 0xFFFF;
            const std::int64_t e = static_cast<std::int32_t>(*end);
            // Here s is the record number from compute(). With end 99, w 16, record 3 and fp 2 the
            // stride is 244, so start is 488, trigger 504 and end 603.
            const std::int64_t stride = e + w + 129 + (fp == 1 ? 128 : 0);
            const std::int64_t ns = stride * (s - 1);
            *start = store(ns);
            *trigger = store(ns + w);
            *end = store(e + ns + w);
            // Returns here because the common ending would overwrite the trigger with t.
            return 0;
        }
        case 258: {
            // The largest shift, for c 7, is 16, 8 or 4 for fp 1, 2 or 3, the same as the extra
            // that compute() adds to the stride.
            const std::int64_t c = v & 7;
            if (fp == 1)
                t = s + c + 8 + 1;
            else if (fp == 2)
                t = s + (c >> 1) + 4 + 1;
            else if (fp == 3)
                t = s + (c >> 2) + 2 + 1;
            break;
        }
        default:
            break;
    }
    *trigger = store(t);
    return 0;
}

// Starts from our own pair and replaces each function separately, so a driver that exports only
// one of the names gives a mixed pair.
AddressFunctions bindAddressFunctions(std::string_view driverModule)
{
    AddressFunctions fns;
    // Bind from the hardware driver only when something else already loaded
    // it: attach() takes a reference without loading.
    qx::Library driver = qx::Library::attach(driverModule);
    if (!driver)
        return fns;
    if (auto mr = driver.function<tarn_calculate_mr_addresses_fn>("tarn_calculate_mr_addresses"))
        fns.mr = mr;
    if (auto mra = driver.function<tarn_calculate_mra_addresses_fn>("tarn_calculate_mra_addresses"))
        fns.mra = mra;
    // The functions are kept for the life of the process: keep the module
    // pinned so that our reference does not outlive its code.
    if (fns.mr != &ownMrAddresses || fns.mra != &ownMraAddresses) {
        // The lock is needed because this function can be called directly from several threads,
        // and each successful binding adds a reference to the shared list.
        static std::mutex pinLock;
        static std::vector<qx::Library> pinned;
        std::lock_guard<std::mutex> lock(pinLock);
        pinned.push_back(std::move(driver));
    }
    return fns;
}

const AddressFunctions& addressFunctions()
{
    // Initialisation of a local static is thread-safe and happens once, so a driver loaded after
    // the first call is not picked up.
    static const AddressFunctions fns = bindAddressFunctions();
    return fns;
}

}  // namespace bufcore::sig
