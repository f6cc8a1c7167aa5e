/*
 * Converts parameter files between bytes and Header and Entry objects, and does the file I/O
 * around that. Fixed-offset encoders and decoders sit at the bottom; writeFile builds the complete
 * image in memory before it touches the disk. Two read paths share them: readFile and decodeFile
 * want the whole entry block and decode it at once, while readRecordRange keeps raw bytes that
 * RecordRange decodes on request and accepts a block cut by the file's end. Both paths size the
 * block through entryBlockBytes before they allocate, so a header's counts cannot ask for more
 * than the cap.
 */
#include "components/wfpfile/wfpfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "platform/file/atomicfile.h"
#include "platform/file/regularfile.h"

#include <unistd.h>

namespace wfp {

namespace {

// Shifts instead of a copy keep the stored order little-endian on any host and put no alignment
// demand on p: 332 (0x14C) becomes 4C 01 00 00.
void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Zero-padded field; a text that fills it keeps no terminator.
void putText(std::uint8_t* p, std::size_t width, const std::string& s)
{
    // Clearing first supplies the padding, and the bounded copy cuts longer text: a 10-byte unit
    // in the 8-byte field keeps its first 8 bytes.
    std::memset(p, 0, width);
    std::memcpy(p, s.data(), std::min(width, s.size()));
}

std::string getText(const std::uint8_t* p, std::size_t width)
{
    // strnlen stops at the first zero or at the field's width, so a completely filled field does
    // not run on into the next one.
    const auto* c = reinterpret_cast<const char*>(p);
    return std::string(c, strnlen(c, width));
}

}  // namespace

void Entry::setInt32(std::int32_t v)
{
    kind = kKindInt32;
    // An int uses bytes 0-3 only; without the fill, bytes 4-7 of an earlier double would stay and
    // reach the file.
    value.fill(0);
    put32(value.data(), static_cast<std::uint32_t>(v));
}

void Entry::setDouble(double v)
{
    kind = kKindDouble;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put32(value.data(), static_cast<std::uint32_t>(bits));
    put32(value.data() + 4, static_cast<std::uint32_t>(bits >> 32));
}

std::optional<double> Entry::number() const
{
    const std::uint32_t lo = get32(value.data());
    switch (kind) {
        case kKindInt32:
            // The sign matters here: bytes FF FF FF FF give -1 for this kind but 4294967295 for
            // kKindUInt32.
            return static_cast<double>(static_cast<std::int32_t>(lo));
        case kKindUInt32:
            return static_cast<double>(lo);
        case kKindFloat: {
            float f;
            std::memcpy(&f, &lo, sizeof f);
            return static_cast<double>(f);
        }
        case kKindDouble: {
            const std::uint64_t bits = lo | (static_cast<std::uint64_t>(get32(value.data() + 4)) << 32);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        default:
            return std::nullopt;
    }
}

void encodeHeader(const Header& h, std::span<std::uint8_t, kHeaderSize> out)
{
    std::uint8_t* p = out.data();
    // Bytes 4-7 are not written below, so this clearing is what makes them zero.
    std::memset(p, 0, kHeaderSize);
    put32(p + 0, h.headerSize);
    put32(p + 8, h.version);
    putText(p + 12, kNameWidth, h.name);
    putText(p + 44, kFileNameWidth, h.fileName);
    // The day of the week stands between month and day; decodeHeader reads the eight values back
    // in the same order.
    const std::uint16_t t[8] = {h.time.year, h.time.month,  h.time.dayOfWeek, h.time.day,
                                h.time.hour, h.time.minute, h.time.second,    h.time.millis};
    for (int i = 0; i < 8; ++i)
        put16(p + 300 + 2 * i, t[i]);
    put32(p + 316, h.records);
    put32(p + 320, h.parameters);
    put32(p + 324, h.valuesPerRecord);
    put32(p + 328, h.reserved328);
}

bool decodeHeader(std::span<const std::uint8_t> in, Header& h)
{
    if (in.size() < kHeaderSize)
        return false;
    const std::uint8_t* p = in.data();
    // Size and version are taken over without comparison; the entries are still looked for at
    // kHeaderSize, whatever size is stored here.
    h.headerSize = get32(p);
    h.version = get32(p + 8);
    h.name = getText(p + 12, kNameWidth);
    h.fileName = getText(p + 44, kFileNameWidth);
    h.time = FileTime{get16(p + 300), get16(p + 302), get16(p + 304), get16(p + 306),
                      get16(p + 308), get16(p + 310), get16(p + 312), get16(p + 314)};
    h.records = get32(p + 316);
    h.parameters = get32(p + 320);
    h.valuesPerRecord = get32(p + 324);
    h.reserved328 = get32(p + 328);
    return true;
}

void encodeEntry(const Entry& e, std::span<std::uint8_t, kEntrySize> out)
{
    std::uint8_t* p = out.data();
    std::memset(p, 0, kEntrySize);
    put32(p, e.kind);
    // The value is already in file order, since setInt32 and setDouble store it through put32, so
    // it is copied as it is.
    std::memcpy(p + 8, e.value.data(), 8);
    putText(p + 16, kParamNameWidth, e.name);
    putText(p + 48, kUnitWidth, e.unit);
}

bool decodeEntry(std::span<const std::uint8_t> in, Entry& e)
{
    if (in.size() < kEntrySize)
        return false;
    const std::uint8_t* p = in.data();
    e.kind = get32(p);
    std::memcpy(e.value.data(), p + 8, 8);
    e.name = getText(p + 16, kParamNameWidth);
    e.unit = getText(p + 48, kUnitWidth);
    return true;
}

std::optional<std::uint64_t> entryBlockBytes(std::uint64_t records, std::uint64_t values, std::uint64_t params)
{
    // Each product is checked before the next one uses it. 10 records x 2 values x 3 parameters x
    // 56 gives 3360 bytes; the cap of 2^31 admits at most 38347922 entries. A count of zero gives
    // an empty block, which is valid.
    std::uint64_t n = 0;
    if (__builtin_mul_overflow(records, values, &n) || __builtin_mul_overflow(n, params, &n) ||
        __builtin_mul_overflow(n, std::uint64_t{kEntrySize}, &n) || n > kMaxEntryBytes)
        return std::nullopt;
    return n;
}

bool writeFile(const std::filesystem::path& path, const Header& h, const std::vector<Entry>& entries)
{
    if (!path.has_filename())
        return false;
    // The header's counts are not compared with entries.size(). The caller must make them agree:
    // if they announce more entries than are given, readFile and decodeFile refuse the result.
    std::vector<std::uint8_t> bytes(kHeaderSize + entries.size() * kEntrySize);
    encodeHeader(h, std::span<std::uint8_t, kHeaderSize>(bytes.data(), kHeaderSize));
    for (std::size_t i = 0; i < entries.size(); ++i)
        encodeEntry(entries[i],
                    std::span<std::uint8_t, kEntrySize>(bytes.data() + kHeaderSize + i * kEntrySize, kEntrySize));

    // Replace the target in one step: a failure never leaves a partial file.
    qx::AtomicFile file(path);
    // The order matters: commit runs only after a complete write, so a failed write does not
    // replace the target.
    return file.write(bytes.data(), bytes.size()) && file.commit();
}

namespace {

// The entries a header announces, when `available` bytes follow it.
std::optional<std::size_t> entryCount(const Header& h, std::uint64_t available)
{
    const auto bytes = entryBlockBytes(h.records, h.valuesPerRecord, h.parameters);
    // Only a shortage is refused; extra bytes after the announced block are accepted and ignored.
    if (!bytes || available < *bytes)
        return std::nullopt;
    return static_cast<std::size_t>(*bytes / kEntrySize);
}

}  // namespace

bool decodeFile(std::span<const std::uint8_t> bytes, Header& h, std::vector<Entry>& entries)
{
    entries.clear();
    // This check comes first because it guarantees at least kHeaderSize bytes; the subtraction
    // below would otherwise wrap.
    if (!decodeHeader(bytes, h))
        return false;
    const auto count = entryCount(h, bytes.size() - kHeaderSize);
    if (!count)
        return false;
    // A block within the cap can still be too much for memory, as each decoded Entry holds two
    // strings; that ends as false, not as an exception.
    try {
        entries.resize(*count);
    } catch (const std::bad_alloc&) {
        entries.clear();
        return false;
    }
    for (std::size_t i = 0; i < *count; ++i)
        decodeEntry(bytes.subspan(kHeaderSize + i * kEntrySize, kEntrySize), entries[i]);
    return true;
}

bool readFile(const std::filesystem::path& path, Header& h, std::vector<Entry>& entries)
{
    entries.clear();
    // Opened without blocking, checked to be a regular file on the open
    // descriptor, and read from that descriptor only.
    std::uint64_t size = 0;
    const int fd = qx::openRegularFile(path, nullptr, &size);
    if (fd < 0)
        return false;
    // Fills all n bytes or fails. pread may deliver less than asked, so the loop goes on from
    // where it stopped; an interrupted call is repeated, and the file's end before n bytes counts
    // as failure.
    auto readAt = [fd](std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
        while (n > 0) {
            const ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            dst += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    };
    bool ok = false;
    std::array<std::uint8_t, kHeaderSize> head{};
    // The size test must stay in front: it keeps size - kHeaderSize below from wrapping.
    if (size >= kHeaderSize && readAt(0, head.data(), head.size()) && decodeHeader(head, h)) {
        const auto count = entryCount(h, size - kHeaderSize);
        try {
            if (count) {
                entries.resize(*count);
                constexpr std::size_t kChunk = 4096;  // entries per read
                std::vector<std::uint8_t> buf(std::min(*count, kChunk) * kEntrySize);
                // Set before the loop so that a file announcing zero entries succeeds with an
                // empty list.
                ok = true;
                // Reading in chunks limits the raw buffer to 4096 x 56 = 229376 bytes beside the
                // decoded entries. 10000 entries take three reads of 4096, 4096 and 1808.
                for (std::size_t i = 0; ok && i < *count; i += kChunk) {
                    const std::size_t n = std::min(kChunk, *count - i);
                    ok = readAt(kHeaderSize + std::uint64_t(i) * kEntrySize, buf.data(), n * kEntrySize);
                    for (std::size_t k = 0; ok && k < n; ++k)
                        decodeEntry(std::span<const std::uint8_t>(buf).subspan(k * kEntrySize, kEntrySize),
                                    entries[i + k]);
                }
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    ::close(fd);
    // A late read error leaves some entries decoded; they are dropped so that failure gives an
    // empty list. The header may already have been overwritten by then.
    if (!ok)
        entries.clear();
    return ok;
}

// ---------------------------------------------------------------------------

namespace {

// pread until `n` bytes or the end of the file; the bytes read, or -1.
std::int64_t readUpTo(int fd, std::uint64_t offset, std::uint8_t* dst, std::size_t n)
{
    // Unlike readAt in readFile, reaching the end is no error here: the caller gets the shorter
    // count and decides what it means.
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, dst + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

// Owns one descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same descriptor twice; a negative value means nothing to close.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

RangeResult failure(RangeStatus s, int err = 0) { return RangeResult{s, err}; }

// Opens the file and reads its header; the descriptor stays open in `fd`.
RangeResult openAndReadHeader(const std::filesystem::path& path, Header& h, int& fd, std::uint64_t& size)
{
    fd = -1;
    qx::OpenStatus st = qx::OpenStatus::Ok;
    // Cleared so that a value left by an earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    fd = qx::openRegularFile(path, &st, &size);
    if (fd < 0) {
        int err = errno;
        // Each failed open ends with a nonzero error: Missing is always ENOENT, a non-regular file
        // without an errno becomes EINVAL, and anything else without one becomes EIO.
        if (st == qx::OpenStatus::Missing)
            err = ENOENT;
        else if (st == qx::OpenStatus::NotRegular && err == 0)
            err = EINVAL;
        return failure(RangeStatus::OpenFailed, err ? err : EIO);
    }
    std::array<std::uint8_t, kHeaderSize> head{};
    const std::int64_t got = readUpTo(fd, 0, head.data(), head.size());
    if (got < 0)
        return failure(RangeStatus::ReadFailed, errno);
    if (static_cast<std::size_t>(got) < kHeaderSize)
        return failure(RangeStatus::ShortHeader);
    decodeHeader(head, h);
    return {};
}

}  // namespace

// Needs the entry both inside the announced range and wholly inside the bytes held. With 100 bytes
// held, entry 0 is returned, but entry 1 would end at 112 and gives null.
const std::uint8_t* RecordRange::rawAt(std::uint64_t index) const
{
    if (index >= entryCount())
        return nullptr;
    const std::uint64_t off = index * kEntrySize;
    if (off + kEntrySize > bytes.size())
        return nullptr;
    return bytes.data() + off;
}

Entry RecordRange::entryAt(std::uint64_t index) const
{
    Entry e;
    if (const std::uint8_t* p = rawAt(index)) {
        decodeEntry(std::span<const std::uint8_t>(p, kEntrySize), e);
    } else if (index < entryCount() && index * kEntrySize < bytes.size()) {
        // The entry the file's end cuts: its missing bytes read as zero.
        std::array<std::uint8_t, kEntrySize> part{};
        // With 100 bytes held, entry 1 gets its 44 remaining bytes: kind, value and the first 28
        // bytes of the name; the unit comes out empty.
        std::memcpy(part.data(), bytes.data() + index * kEntrySize, bytes.size() - index * kEntrySize);
        decodeEntry(part, e);
    }
    return e;
}

Entry RecordRange::entry(std::uint32_t record, std::uint32_t measurement, std::uint32_t parameter) const
{
    if (record < first || record > last || measurement >= header.valuesPerRecord || parameter >= header.parameters)
        return Entry{};
    // Records count from `first`, measurements and parameters from 0. For first 5, 2 measurements
    // and 3 parameters, record 6, measurement 1, parameter 2 is ((6 - 5) x 2 + 1) x 3 + 2 = 11.
    const std::uint64_t index =
        ((std::uint64_t{record} - first) * header.valuesPerRecord + measurement) * header.parameters + parameter;
    return entryAt(index);
}

RangeResult readHeader(const std::filesystem::path& path, Header& h)
{
    int fd = -1;
    std::uint64_t size = 0;
    const RangeResult r = openAndReadHeader(path, h, fd, size);
    // Takes over the descriptor even after a failure, since a header that cannot be read leaves
    // the file open.
    FileHandle guard(fd);
    return r;
}

RangeResult readRecordRange(const std::filesystem::path& path, std::uint32_t first, std::uint32_t last,
                            RecordRange& out)
{
    // The old block is let go before the new one is allocated, so both need not fit in memory
    // together. After a failure the range 0..0 counts no records, and lookups give blank entries.
    out.bytes.clear();
    out.bytes.shrink_to_fit();
    out.first = out.last = 0;
    int fd = -1;
    std::uint64_t size = 0;
    Header h;
    RangeResult r = openAndReadHeader(path, h, fd, size);
    FileHandle guard(fd);
    if (!r.ok())
        return r;
    // A file with zero records fails for every range, since last is at least 1 once the first two
    // tests pass.
    if (first < 1 || last < first || last > h.records)
        return failure(RangeStatus::BadRange);
    // Widened before the arithmetic: 1..4294967295 would wrap to 0 when 1 is added in 32 bits.
    const std::uint64_t count = std::uint64_t{last} - first + 1;
    const auto block = entryBlockBytes(count, h.valuesPerRecord, h.parameters);
    if (!block)
        return failure(RangeStatus::TooLarge);
    // Entries of the records before the range are skipped; what lies beyond
    // the file's end is not read (nor allocated).
    std::uint64_t skip = 0;
    // Stays 0 when the range starts at or past the file's end or the skip overflows; the result is
    // then Ok with no bytes. For record 3 with 2 values and 5 parameters, skip is 2 x 2 x 5 x 56 =
    // 1120; a 2000-byte file leaves 548 of the 560 bytes wanted.
    std::uint64_t available = 0;
    if (!__builtin_mul_overflow(std::uint64_t{first} - 1, std::uint64_t{h.valuesPerRecord}, &skip) &&
        !__builtin_mul_overflow(skip, std::uint64_t{h.parameters}, &skip) &&
        !__builtin_mul_overflow(skip, std::uint64_t{kEntrySize}, &skip) && size > kHeaderSize &&
        skip < size - kHeaderSize)
        available = std::min(*block, size - kHeaderSize - skip);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(available));
    } catch (const std::bad_alloc&) {
        return failure(RangeStatus::TooLarge);
    }
    if (available > 0) {
        const std::int64_t got = readUpTo(fd, kHeaderSize + skip, bytes.data(), bytes.size());
        if (got < 0)
            return failure(RangeStatus::ReadFailed, errno);
        // The file may have shrunk since it was opened: keep what was read.
        bytes.resize(static_cast<std::size_t>(got));
    }
    // `out` is filled only here, after the last step that can fail, so header, range and bytes
    // belong to the same read.
    out.header = std::move(h);
    out.first = first;
    out.last = last;
    out.bytes = std::move(bytes);
    return {};
}

}  // namespace wfp
