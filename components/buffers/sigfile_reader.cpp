/*
 * Turns a signal file's bytes into 32-bit sample codes in two passes. The header pass decodes the
 * header, limits the requested window to what the record holds and passes it to one of three
 * planners, chosen by record layout, which leave addresses and sizes in the reader's fields. The
 * data pass walks that plan and reads each stretch, either as one run or interleaved from two
 * halves of the data area. readHeader must succeed before readData can deliver anything. Planned
 * addresses count samples, not bytes.
 */
#include "components/buffers/sigfile_reader.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "components/buffers/sigfile_rates.h"
#include "platform/file/regularfile.h"

namespace bufcore::sig {

static_assert(std::endian::native == std::endian::little,
              "sample data are read in place; a big-endian host needs byte swapping");

// ---- Sources --------------------------------------------------------------

FileSource::~FileSource()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileSource::open(const std::filesystem::path& path)
{
    if (fd_ >= 0)
        ::close(fd_);
    // Never waits on a FIFO or a device; only a regular file is read.
    fd_ = qx::openRegularFile(path, nullptr, &size_);
    return fd_ >= 0;
}

bool FileSource::readAt(std::uint64_t offset, void* dst, std::size_t n)
{
    if (fd_ < 0)
        return false;
    auto* p = static_cast<char*>(dst);
    while (n > 0) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return false;
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped; each
        // call is capped at 1 GiB. A result of 0 means the file ended before n bytes were read,
        // which counts as failure and may leave dst partly filled.
        const ssize_t got = ::pread(fd_, p, std::min<std::size_t>(n, std::size_t{1} << 30), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool MemorySource::readAt(std::uint64_t offset, void* dst, std::size_t n)
{
    // The offset is tested first so that the subtraction cannot wrap; adding offset and n instead
    // could overflow and pass.
    if (offset > bytes_.size() || n > bytes_.size() - offset)
        return false;
    if (n)
        std::memcpy(dst, bytes_.data() + offset, n);
    return true;
}

// ---- Header values ----------------------------------------------------------

namespace {

constexpr std::int64_t kNoWindow = 0x7FFFFFFF;
constexpr std::int64_t kMaxCardRecords = std::int64_t{1} << 24;

// The % operator takes the sign of a, so a negative remainder is lifted by m: -40 with m = 1000
// gives 960. m must be positive.
std::int64_t floorModulo(std::int64_t a, std::int64_t m)
{
    const std::int64_t r = a % m;
    return r < 0 ? r + m : r;
}

bool usable(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

// With the external rate index the interval field wins, then the rate field, so a rate of 1e6
// gives 1000 ns. An index outside the table, or an entry without a positive period, falls back to
// 1000 ns.
double headerIntervalNs(const disk_file_header& h)
{
    const int idx = h.rate_index;
    if (idx == kExternalRateIndex) {
        // A NaN, infinite or non-positive field counts as "not set".
        if (usable(h.sample_interval))
            return h.sample_interval;
        if (usable(h.sample_rate))
            return 1e9 / static_cast<double>(h.sample_rate);
        return 1000.0;
    }
    if (idx < 0 || idx > kExternalRateIndex)
        return 1000.0;
    const double period = ratePeriodNs(idx);
    if (!(period > 0.0))
        return 1000.0;
    return std::floor(period * 1000.0 + 0.5) / 1000.0;
}

// ---- Header pass ---------------------------------------------------------------

bool SignalFileReader::readHeader(const LoadRequest& rq, SignalDescription& out)
{
    // The old plan is dropped before the first check, so after a failed call readData refuses to
    // run instead of using addresses from an earlier header.
    planned_ = false;
    recordStarts_.clear();
    HeaderBytes raw{};
    if (src_.size() < kHeaderSize || !src_.readAt(0, raw.data(), raw.size()))
        return false;
    disk_file_header h = decodeHeader(raw);
    if (h.marker != kHeaderMarker || acceptedVersionIndex(h) < 0)
        return false;
    upgradeHeader(h);

    const int w = h.sample_width + 1;
    if (w != 1 && w != 2 && w != 4)
        return false;
    if (h.record_layout < 0 || h.record_layout > 2)
        return false;
    hdr_ = h;
    w_ = w;
    offset_ = (h.code_scale == 1 || w == 4) ? h.offset32 : std::int32_t{h.sample_offset};
    twoBank_ = (h.channel_mode & 1) != 0;
    m_ = h.memory_size;
    intervalNs_ = headerIntervalNs(h);

    // The window: `pre` samples before and `post` from the trigger.
    std::int64_t wStart = 0, wLen = 0;
    // Both limits must be given for a window; otherwise wLen stays 0, which the planners take as
    // no window.
    if (rq.pre < kAllSamples && rq.post < kAllSamples) {
        if (m_ < 1)
            return false;
        const std::int64_t t = h.trigger_address, s = h.start_address, e = h.end_address;
        // p counts the samples held before the trigger and q those from the trigger to the end,
        // going round the ring where needed. With m_ = 1000, start 900, trigger 10 and end 899, p
        // is 1000 - 900 + 10 = 110 and q is 899 - 10 + 1 = 890.
        const std::int64_t p = s <= t ? t - s : m_ - s + t;
        const std::int64_t q = e >= t ? e - t + 1 : m_ - t + e + 1;
        // A negative pre starts the window after the trigger. The lower limits keep pre + post at
        // 1 or more, so a window never ends up with wLen 0: pre = -20 raises post to at least 21.
        const std::int64_t pre = std::max(std::min<std::int64_t>(p, rq.pre), 1 - q);
        const std::int64_t post = std::max(std::min<std::int64_t>(rq.post, q), 1 - pre);
        // Continuing the example, a request for 50 before and 100 from the trigger gives wStart =
        // 10 - 50 + 1000 = 960 and wLen = 150.
        wStart = floorModulo(t - pre, m_);
        wLen = pre + post;
    }

    SignalDescription d;
    const double range = rangeFromCode(h.range_code);
    d.min = -range;
    d.max = range;
    d.type = 32;
    d.name = std::string(fieldText(h.name));
    d.comment = std::string(fieldText(h.comment));
    d.sampleBits = h.sample_bits;
    d.resolution = h.resolution32 != 0 ? static_cast<double>(h.resolution32)
                                       : static_cast<double>(static_cast<std::uint16_t>(h.code_scale));
    d.scale = probeFromCode(h.probe_code);
    d.dateTime = headerDateTime(h);
    d.impedCoupling = 1u | (h.coupling_code == 2 ? 0x10000u : 0u) | (h.impedance_code == 16 ? 0x20000u : 0u);
    d.multiSampleCount = 1;

    bool ok = false;
    try {
        switch (h.record_layout) {
            case 0:
                ok = planSingle(wStart, wLen, d);
                break;
            case 1:
                ok = planCardRecords(wStart, wLen, rq, d);
                break;
            case 2:
                ok = planConsecutive(wStart, wLen, rq, d);
                break;
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok)
        return false;
    if (size_ < 1 || records_ < 1 || std::uint64_t(size_) * std::uint64_t(records_) > kMaxLoadValues)
        return false;
    d.size = size_;
    d.records = records_;
    d.finish = d.start + static_cast<double>(size_) * intervalNs_ * 1e-9;
    planned_ = true;
    out = std::move(d);
    return true;
}

bool SignalFileReader::stretchInside(std::int64_t a, std::int64_t count) const
{
    return count >= 1 && a >= 0 && a + count - 1 <= m_ - 1;
}

bool SignalFileReader::planSingle(std::int64_t wStart, std::int64_t wLen, SignalDescription& d)
{
    if (m_ < 1)
        return false;
    std::int64_t s = hdr_.start_address, e = hdr_.end_address;
    const std::int64_t t = hdr_.trigger_address;
    if (s < 0 || s > m_ - 1 || e < 0 || e > m_ - 1)
        return false;
    if (wLen > 0) {
        // The window lies inside the record (pre and post are limited to what
        // it holds), so it is taken as it is. In a record that wraps, a window
        // reaching back across address 0 stays one stretch of wLen samples
        // instead of turning into the whole ring.
        const std::int64_t s2 = wStart;
        // With m_ = 1000 and a record from 900 round to 899, a window of 150 samples at 960 ends
        // at 1109 - 1000 = 109. A window from 920 to 949 ends above s and must not be cut at e =
        // 899, hence the condition.
        std::int64_t e2 = floorModulo(s2 + wLen - 1, m_);
        if (s < e || e2 < s)
            e2 = std::min(e2, e);
        s = s2;
        e = e2;
    }
    std::int64_t trig;
    if (e >= s) {
        firstStretchA_ = s;
        firstStretchCount_ = e - s + 1;
        secondStretchCount_ = 0;
        trig = t - s;
    } else {
        firstStretchA_ = s;
        firstStretchCount_ = m_ - s;
        secondStretchCount_ = e + 1;
        // In a wrapped stretch the trigger sits either in the upper part or past the wrap; for s =
        // 960 and t = 10 it is sample 1000 - 960 + 10 = 50.
        trig = (s <= t && t <= m_ - 1) ? t - s : m_ - s + t;
    }
    const std::int64_t size = firstStretchCount_ + secondStretchCount_;
    if (size > INT32_MAX)
        return false;
    size_ = static_cast<std::int32_t>(size);
    records_ = 1;
    d.start = -static_cast<double>(trig) * intervalNs_ * 1e-9;
    return true;
}

// Asks the address function for the trigger, start and end of each wanted record, then gives all
// of them one common size, as the output is a block of equal records.
bool SignalFileReader::planCardRecords(std::int64_t wStart, std::int64_t wLen, const LoadRequest& rq,
                                       SignalDescription& d)
{
    const std::uint16_t bt = hdr_.board_type;
    const std::uint16_t opts = hdr_.board_options;
    std::uint32_t mode = static_cast<std::uint16_t>(hdr_.channel_mode);
    if ((bt & 4) && (opts & 1))
        mode |= 0x10;
    if ((bt & 4) && opts >= 0x200)
        mode |= 0x20;
    const auto depth = static_cast<std::uint32_t>(hdr_.depth);
    const auto mem = static_cast<std::uint32_t>(hdr_.memory_size);
    const auto period = static_cast<float>(intervalNs_);
    if (m_ < 1)
        return false;

    std::uint32_t t = 0, s = 0, e = 0;
    const std::int64_t n = fns_.mr(-1, bt, depth, mem, 1, mode, period, &t, &s, &e);
    if (n < 1 || n > kMaxCardRecords)
        return false;
    const std::int64_t first = std::clamp<std::int64_t>(rq.startRecord, 1, n);
    // The sum is made in 64 bits because rq.records may be 0x7FFFFFFF. With n = 10, startRecord 3
    // and records 4, records 3 to 6 are planned.
    std::int64_t last = std::clamp<std::int64_t>(first + std::int64_t{rq.records} - 1, 1, n);
    // Every record starts at an address of its own and loads at least one
    // sample from the data area, so no more records can come from the file
    // than its data area holds samples: bounded before the records are
    // planned one by one (a tiny file claiming millions of records is
    // refused at once).
    const std::uint64_t fileBytes = src_.size();
    const std::uint64_t dataSamples = fileBytes > kHeaderSize ? (fileBytes - kHeaderSize) / std::uint64_t(w_) : 0;
    if (std::uint64_t(last - first + 1) > std::min(dataSamples, std::uint64_t(m_)))
        return false;

    std::vector<std::int64_t> triggers;
    std::int64_t minPre = 0x7FFFFFFF, minPost = 0x7FFFFFFF;
    for (std::int64_t rec = first; rec <= last; ++rec) {
        const std::int32_t got = fns_.mr(static_cast<std::int32_t>(rec), bt, depth, mem, 1, mode, period, &t, &s, &e);
        // A different answer ends the list: records already collected are kept, and a failure on
        // the first one is caught by the check after the loop.
        if (got != rec) {
            last = rec - 1;
            break;
        }
        if (hdr_.record_flags & 8) {
            // The first stored sample refines the record's addresses.
            std::int64_t at = static_cast<std::int32_t>(t);
            if (hdr_.channel_mode == 1)
                at /= 2;
            if (at < 0 || at > m_ - 1)
                return false;
            std::uint8_t b[4] = {};
            if (!src_.readAt(kHeaderSize + std::uint64_t(at) * std::uint64_t(w_), b, std::size_t(w_)))
                return false;
            std::int32_t v;
            if (w_ == 1)
                v = static_cast<std::int8_t>(b[0]);
            else if (w_ == 2)
                v = b[0] | (b[1] << 8);
            else
                v = static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                              std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
            fns_.mra(bt, opts, 1, mode, period, &t, &s, &e, v);
        }
        const std::int64_t ti = static_cast<std::int32_t>(t), si = static_cast<std::int32_t>(s),
                           ei = static_cast<std::int32_t>(e);
        triggers.push_back(ti);
        // The smallest part before and the smallest part from the trigger fit in every record.
        // Records holding 100 + 900 and 80 + 950 samples give 80 and 900, so 980 samples each when
        // there is no window.
        minPre = std::min(minPre, ti - si);
        minPost = std::min(minPost, ei - ti + 1);
    }
    if (last < first)
        return false;

    // A wStart of 0 also means no limit here, whether or not a window was asked for.
    const std::int64_t ws = wStart != 0 ? wStart : kNoWindow;
    const std::int64_t wl = wLen != 0 ? wLen : kNoWindow;
    // The window start address stands in for a pre-trigger count here; files
    // and callers rely on this, so it is kept.
    const std::int64_t pre = std::max(std::min(ws, minPre), 2 - minPost);
    const std::int64_t size = std::min(minPost + pre, wl);
    if (size < 1 || size > INT32_MAX)
        return false;
    recordStarts_.reserve(triggers.size());
    for (const std::int64_t a : triggers) {
        if (!stretchInside(a - pre, size))
            return false;
        recordStarts_.push_back(static_cast<std::uint32_t>(a - pre));
    }
    size_ = static_cast<std::int32_t>(size);
    records_ = static_cast<std::int32_t>(last - first + 1);
    d.start = 0.0;
    return true;
}

// Records of len samples lie back to back. With start 0, end 99 and m_ = 1000 there are 10; asking
// for 3 from record 4 without a window plans 100 samples each at 300, 400 and 500.
bool SignalFileReader::planConsecutive(std::int64_t wStart, std::int64_t wLen, const LoadRequest& rq,
                                       SignalDescription& d)
{
    const std::int64_t s = hdr_.start_address, e = hdr_.end_address, t = hdr_.trigger_address;
    const std::int64_t len = e - s + 1;
    if (len < 1 || m_ < 1)
        return false;
    const std::int64_t n = m_ / len;
    const std::int64_t first = std::max<std::int64_t>(std::min<std::int64_t>(rq.startRecord, n), 1);
    const std::int64_t count = std::max<std::int64_t>(std::min<std::int64_t>(n - first + 1, rq.records), 1);
    // As the format has always done it: a partial load takes the first
    // pre + post samples of each record.
    const std::int64_t o = std::min(std::max<std::int64_t>(s - wStart, 0), m_ - 2);
    const std::int64_t length = wLen != 0 ? wLen : len;
    // The end is kept at least one address past o, so no fewer than two samples are planned; with
    // m_ = 1, o becomes -1 and stretchInside refuses the plan.
    const std::int64_t lastAddr = std::min(std::max(o + length - 1, o + 1), m_ - 1);
    const std::int64_t size = lastAddr - o + 1;
    if (size < 1 || size > INT32_MAX || count > INT32_MAX)
        return false;
    const std::int64_t base = o + (first - 1) * len;
    // Records are evenly spaced, so if the first and last fit, those between fit as well.
    if (!stretchInside(base, size) || !stretchInside(base + (count - 1) * len, size))
        return false;
    consecutiveBase_ = base;
    consecutiveStride_ = len;
    size_ = static_cast<std::int32_t>(size);
    records_ = static_cast<std::int32_t>(count);
    d.start = t > o ? static_cast<double>(o - t) * intervalNs_ * 1e-9 : 0.0;
    return true;
}

// ---- Data pass -------------------------------------------------------------------

namespace {

struct BankPlan {
    std::int64_t firstIdx, firstCount, secondIdx, secondCount;
    bool beginSecond;
};

// Even addresses lie in the first bank and odd ones in the second, each at half the address. For a
// = 5 and c = 3 without swapping, address 5 is entry 2 of the second bank, 6 is entry 3 of the
// first and 7 is entry 3 of the second, so the counts are 1 and 2.
BankPlan bankPlan(std::int64_t a, std::int64_t c, bool swapBanks)
{
    BankPlan p{};
    p.beginSecond = ((a & 1) != 0) != swapBanks;
    const std::int64_t nBegin = (c + 1) / 2, nOther = c / 2;
    p.firstIdx = (a + 1) / 2;
    p.secondIdx = a / 2;
    p.firstCount = p.beginSecond ? nOther : nBegin;
    p.secondCount = p.beginSecond ? nBegin : nOther;
    return p;
}

}  // namespace

bool SignalFileReader::extentWithinSource(std::int64_t a, std::int64_t count) const
{
    const std::uint64_t f = src_.size();
    if (f < kHeaderSize)
        return false;
    const auto w = std::uint64_t(w_);
    if (!twoBank_)
        return kHeaderSize + std::uint64_t(a + count) * w <= f;
    // The data area is split in the middle: 2000 bytes of data put the second bank 1000 bytes
    // after the header. The first bank must end by that point, or its reads would run into the
    // second bank's samples.
    const std::uint64_t half2 = kHeaderSize + (f - kHeaderSize) / 2;
    const BankPlan p = bankPlan(a, count, w_ == 1 && hdr_.inversion_code == 2);
    return kHeaderSize + std::uint64_t(p.firstIdx + p.firstCount) * w <= half2 &&
           half2 + std::uint64_t(p.secondIdx + p.secondCount) * w <= f;
}

bool SignalFileReader::dataWithinSource() const
{
    if (!planned_)
        return false;
    switch (hdr_.record_layout) {
        case 0:
            return extentWithinSource(firstStretchA_, firstStretchCount_) &&
                   (secondStretchCount_ == 0 || extentWithinSource(0, secondStretchCount_));
        case 1:
            for (const std::uint32_t a : recordStarts_)
                if (!extentWithinSource(a, size_))
                    return false;
            return true;
        default:
            for (std::int64_t k = 0; k < records_; ++k)
                if (!extentWithinSource(consecutiveBase_ + k * consecutiveStride_, size_))
                    return false;
            return true;
    }
}

// The capacity is compared in values, not bytes, before the first write. A read that fails later
// returns false with the earlier stretches already in dst.
bool SignalFileReader::readData(std::int32_t* dst, std::uint64_t capacity)
{
    if (!planned_ || !dst || valueCount() > capacity)
        return false;
    std::int32_t* out = dst;
    switch (hdr_.record_layout) {
        case 0:
            if (!readStretch(firstStretchA_, firstStretchCount_, out))
                return false;
            out += firstStretchCount_;
            return secondStretchCount_ == 0 || readStretch(0, secondStretchCount_, out);
        case 1:
            for (const std::uint32_t a : recordStarts_) {
                if (!readStretch(a, size_, out))
                    return false;
                out += size_;
            }
            return true;
        default:
            for (std::int64_t k = 0; k < records_; ++k) {
                if (!readStretch(consecutiveBase_ + k * consecutiveStride_, size_, out))
                    return false;
                out += size_;
            }
            return true;
    }
}

bool SignalFileReader::readStretch(std::int64_t a, std::int64_t count, std::int32_t* dst)
{
    if (!stretchInside(a, count) || !extentWithinSource(a, count))
        return false;
    return twoBank_ ? readTwoBank(a, count, dst) : readPlain(a, count, dst);
}

bool SignalFileReader::readPlain(std::int64_t a, std::int64_t count, std::int32_t* dst)
{
    const auto c = static_cast<std::size_t>(count);
    const auto w = static_cast<std::size_t>(w_);
    // The stored bytes go to the tail of the destination and are widened
    // front to back: value i never overwrites a stored sample not yet read.
    auto* bytes = reinterpret_cast<std::uint8_t*>(dst);
    // With 3 samples of 2 bytes, raw starts at byte 6 of 12: writing value 1 covers bytes 4 to 7,
    // while sample 2 waits at byte 10. Each sample is copied to a local before its slot is
    // written, as the last one overlaps its own slot.
    std::uint8_t* raw = bytes + c * (4 - w);
    if (!src_.readAt(kHeaderSize + std::uint64_t(a) * w, raw, c * w))
        return false;
    const auto off = static_cast<std::uint32_t>(offset_);
    if (w == 4) {
        if (off != 0)
            for (std::size_t i = 0; i < c; ++i) {
                std::uint32_t v;
                std::memcpy(&v, bytes + 4 * i, 4);
                v -= off;
                std::memcpy(bytes + 4 * i, &v, 4);
            }
    } else if (w == 2) {
        // Only the low 16 bits of the offset count, read as signed: 0xFFFF is -1, so a sample of 5
        // becomes 6.
        const std::int32_t off16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(off));
        for (std::size_t i = 0; i < c; ++i) {
            std::int16_t s;
            std::memcpy(&s, raw + 2 * i, 2);
            const std::int32_t v = std::int32_t{s} - off16;
            std::memcpy(bytes + 4 * i, &v, 4);
        }
    } else {
        const bool inverted = hdr_.inversion_code != 0;
        for (std::size_t i = 0; i < c; ++i) {
            std::uint8_t b = raw[i];
            if (inverted)
                b = static_cast<std::uint8_t>(~b);
            const std::uint32_t v = std::uint32_t{b} - off;
            std::memcpy(bytes + 4 * i, &v, 4);
        }
        // Swaps neighbours after widening, so stored samples 0 1 2 come out as 1 0 2; a last
        // sample without a partner stays in place.
        if (hdr_.inversion_code == 2)
            for (std::size_t i = 0; i + 1 < c; i += 2)
                std::swap(dst[i], dst[i + 1]);
    }
    return true;
}

// Reads two banks side by side and interleaves them: the bank holding the first sample fills
// dst[0], dst[2] and so on, the other the odd places. Subtracting the header size from the file
// size relies on readStretch having checked the extent first.
bool SignalFileReader::readTwoBank(std::int64_t a, std::int64_t count, std::int32_t* dst)
{
    const std::uint64_t f = src_.size();
    const std::uint64_t half2 = kHeaderSize + (f - kHeaderSize) / 2;
    const auto w = std::uint64_t(w_);
    const BankPlan p = bankPlan(a, count, w_ == 1 && hdr_.inversion_code == 2);
    const std::int64_t beginIdx = p.beginSecond ? p.secondIdx : p.firstIdx;
    const std::int64_t otherIdx = p.beginSecond ? p.firstIdx : p.secondIdx;
    const std::uint64_t beginBase = p.beginSecond ? half2 : kHeaderSize;
    const std::uint64_t otherBase = p.beginSecond ? kHeaderSize : half2;
    const std::int64_t nBegin = (count + 1) / 2, nOther = count / 2;

    // 1-byte samples use only the low byte of the offset here.
    const std::uint32_t off =
        w_ == 1 ? (static_cast<std::uint32_t>(offset_) & 0xFFu) : static_cast<std::uint32_t>(offset_);
    const bool inverted = hdr_.inversion_code != 0;
    auto widen = [&](const std::uint8_t* s) -> std::int32_t {
        if (w_ == 4) {
            std::uint32_t v;
            std::memcpy(&v, s, 4);
            return static_cast<std::int32_t>(v - off);
        }
        if (w_ == 2) {
            std::int16_t v;
            std::memcpy(&v, s, 2);
            return std::int32_t{v} - std::int32_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(off))};
        }
        std::uint8_t b = *s;
        if (inverted)
            b = static_cast<std::uint8_t>(~b);
        return static_cast<std::int32_t>(std::uint32_t{b} - off);
    };

    constexpr std::int64_t kChunk = 1 << 16;
    std::vector<std::uint8_t> bufBegin(std::size_t(std::min(nBegin, kChunk) * std::int64_t(w)));
    std::vector<std::uint8_t> bufOther(
        std::size_t(std::min(std::max<std::int64_t>(nOther, 1), kChunk) * std::int64_t(w)));
    for (std::int64_t j = 0; j < nBegin; j += kChunk) {
        const std::int64_t kb = std::min(kChunk, nBegin - j);
        // The other bank has as many samples as the beginning one or one fewer. For count = 131073
        // they hold 65536 and 65537, so the second round reads 1 sample from the beginning bank
        // and none from the other.
        const std::int64_t ko = std::max<std::int64_t>(0, std::min(kChunk, nOther - j));
        if (!src_.readAt(beginBase + std::uint64_t(beginIdx + j) * w, bufBegin.data(), std::size_t(kb) * w))
            return false;
        if (ko > 0 && !src_.readAt(otherBase + std::uint64_t(otherIdx + j) * w, bufOther.data(), std::size_t(ko) * w))
            return false;
        for (std::int64_t i = 0; i < kb; ++i) {
            dst[2 * (j + i)] = widen(bufBegin.data() + i * std::int64_t(w));
            if (i < ko)
                dst[2 * (j + i) + 1] = widen(bufOther.data() + i * std::int64_t(w));
        }
    }
    return true;
}

}  // namespace bufcore::sig
