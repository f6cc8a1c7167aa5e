// Waveform-parameter files (".wfp"): a 332-byte header followed by 56-byte
// value entries, little-endian. One codec for the writer in the signal-buffer
// library and for the parameter-file viewer.
//
// Text fields are 8-bit (Windows-1252), zero-padded, and may fill their field
// without a terminator: they are read with a bound, never as C strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wfp {

inline constexpr std::size_t kHeaderSize = 332;
inline constexpr std::size_t kEntrySize = 56;
inline constexpr std::uint32_t kFormatVersion = 1;

inline constexpr std::size_t kNameWidth = 32;
inline constexpr std::size_t kFileNameWidth = 256;
inline constexpr std::size_t kParamNameWidth = 32;
inline constexpr std::size_t kUnitWidth = 8;

// Entry kinds: the numbers are the file's own, not variant type codes.
enum EntryKind : std::uint32_t {
    kKindOther = 0,
    kKindUInt32 = 1,
    kKindFloat = 2,
    kKindDouble = 4,
    kKindInt32 = 8,
};

// The on-disk layout, for reference and size checks only; the codec reads and
// writes each field explicitly.
struct HeaderLayout {
    std::uint32_t headerSize;
    std::uint32_t reserved4;
    std::uint32_t version;
    char name[kNameWidth];
    char fileName[kFileNameWidth];
    std::uint16_t time[8];
    std::uint32_t records;
    std::uint32_t parameters;
    std::uint32_t valuesPerRecord;
    std::uint32_t reserved328;
};
static_assert(sizeof(HeaderLayout) == kHeaderSize);
static_assert(offsetof(HeaderLayout, name) == 12);
static_assert(offsetof(HeaderLayout, fileName) == 44);
static_assert(offsetof(HeaderLayout, time) == 300);
static_assert(offsetof(HeaderLayout, records) == 316);
static_assert(offsetof(HeaderLayout, parameters) == 320);
static_assert(offsetof(HeaderLayout, valuesPerRecord) == 324);
static_assert(offsetof(HeaderLayout, reserved328) == 328);

struct EntryLayout {
    std::uint32_t kind;
    std::uint32_t reserved4;
    std::uint8_t value[8];
    char name[kParamNameWidth];
    char unit[kUnitWidth];
};
static_assert(sizeof(EntryLayout) == kEntrySize);
static_assert(offsetof(EntryLayout, value) == 8);
static_assert(offsetof(EntryLayout, name) == 16);
static_assert(offsetof(EntryLayout, unit) == 48);

// UTC time of writing: year, month, day of week (Sunday 0), day, hour,
// minute, second, milliseconds.
struct FileTime {
    std::uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
};

struct Header {
    std::uint32_t headerSize = kHeaderSize;
    std::uint32_t version = kFormatVersion;
    std::string name;      // 8-bit text, at most 32 bytes are kept
    std::string fileName;  // 8-bit text, at most 256 bytes are kept
    FileTime time;
    std::uint32_t records = 0;
    std::uint32_t parameters = 0;
    std::uint32_t valuesPerRecord = 0;  // measurements per record
    std::uint32_t reserved328 = 0;      // no meaning; written as 0
};

struct Entry {
    std::uint32_t kind = kKindOther;
    std::array<std::uint8_t, 8> value{};  // by kind: i32/u32/f32 in bytes 0-3, f64 in 0-7
    std::string name;                     // at most 32 bytes kept
    std::string unit;                     // at most 8 bytes kept

    void setInt32(std::int32_t v);
    void setDouble(double v);
    // The value as a double for kinds 1, 2, 4 and 8; nothing for other kinds.
    std::optional<double> number() const;
};

void encodeHeader(const Header& h, std::span<std::uint8_t, kHeaderSize> out);
// False when fewer than 332 bytes are given.
bool decodeHeader(std::span<const std::uint8_t> in, Header& h);
void encodeEntry(const Entry& e, std::span<std::uint8_t, kEntrySize> out);
bool decodeEntry(std::span<const std::uint8_t> in, Entry& e);

// Largest entry block the writer and the reader accept (bytes).
inline constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{1} << 31;

// records x values x parameters x 56 in 64 bits; nothing when it exceeds the cap.
std::optional<std::uint64_t> entryBlockBytes(std::uint64_t records, std::uint64_t values, std::uint64_t params);

// Writes header and entries to a new temporary file beside the target and
// renames it over the target, so a failure never leaves a half-written file.
// False when the file cannot be written (an empty path included).
bool writeFile(const std::filesystem::path& path, const Header& h, const std::vector<Entry>& entries);

// Reads a whole file. False on a short or malformed file (a header that
// announces more entries than the file holds, or more than the cap), and for
// anything but a regular file (opened without blocking: a FIFO is refused,
// never waited on).
bool readFile(const std::filesystem::path& path, Header& h, std::vector<Entry>& entries);
// The same checks over file content held in memory.
bool decodeFile(std::span<const std::uint8_t> bytes, Header& h, std::vector<Entry>& entries);

// ---------------------------------------------------------------------------
// Reading a range of records (the parameter-file viewer)
// ---------------------------------------------------------------------------

enum class RangeStatus : std::uint8_t {
    Ok,
    OpenFailed,   // the file cannot be opened (sysError says why)
    ReadFailed,   // a read failed (sysError says why)
    ShortHeader,  // fewer than 332 bytes
    BadRange,     // first < 1, last < first or last > the header's records
    TooLarge,     // the range's entry block exceeds kMaxEntryBytes
};

struct RangeResult {
    RangeStatus status = RangeStatus::Ok;
    int sysError = 0;  // errno of OpenFailed and ReadFailed
    bool ok() const { return status == RangeStatus::Ok; }
};

// The entries of records first..last (1-based, inclusive) as one block of
// raw bytes. A file that ends early holds only part of the block: the
// entries beyond its end read as blank entries (kind 0, no name, no unit),
// and no memory is taken for them.
struct RecordRange {
    Header header;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::vector<std::uint8_t> bytes;  // the entries the file holds, from the range's first

    std::uint64_t recordCount() const { return last >= first && first > 0 ? std::uint64_t{last} - first + 1 : 0; }
    std::uint64_t entryCount() const { return recordCount() * header.valuesPerRecord * header.parameters; }
    // Entry of record r (first..last), measurement m and parameter p.
    Entry entry(std::uint32_t record, std::uint32_t measurement, std::uint32_t parameter) const;
    // The same by its index in the block (parameter fastest).
    Entry entryAt(std::uint64_t index) const;
    // Raw bytes of an entry (null when the file's end cuts it or lies before it).
    const std::uint8_t* rawAt(std::uint64_t index) const;
};

// Reads only the header: every field is taken as it stands (ShortHeader
// when 332 bytes cannot be read). Only regular files are opened.
RangeResult readHeader(const std::filesystem::path& path, Header& h);
// Reads the header and the records first..last in one block. The header's
// record count bounds the range (BadRange, compared unsigned); the block is
// bounded by kMaxEntryBytes (TooLarge) and by what the file holds.
RangeResult readRecordRange(const std::filesystem::path& path, std::uint32_t first, std::uint32_t last,
                            RecordRange& out);

}  // namespace wfp
