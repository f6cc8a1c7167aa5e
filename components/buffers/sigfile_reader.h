#pragma once
// Reading signal files: header pass and data pass over one parsed header.
//
// A signal file is outside input. Every count, address and divisor taken
// from its header is checked before use; the header is read once, and the
// data pass works from that parsed copy and the same open source, so a file
// changed in between cannot enlarge what is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "components/buffers/sigfile_addresses.h"
#include "components/buffers/sigfile_header.h"

namespace bufcore::sig {

// Random-access bytes of a signal file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly n bytes at offset; false when they are not all there.
    virtual bool readAt(std::uint64_t offset, void* dst, std::size_t n) = 0;
};

// A file opened for reading (shared read), 64-bit offsets.
class FileSource final : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    bool open(const std::filesystem::path& path);
    bool isOpen() const { return fd_ >= 0; }
    std::uint64_t size() const override { return size_; }
    bool readAt(std::uint64_t offset, void* dst, std::size_t n) override;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Bytes in memory (tests, fuzzing).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, void* dst, std::size_t n) override;

private:
    std::span<const std::uint8_t> bytes_;
};

inline constexpr std::int32_t kAllSamples = 0x7FFFFFFF;

// Which part of the file to load: records of multiple-record files (first
// is 1-based; below 1 means 1) and a window of `pre` samples before and
// `post` from the trigger when both are below kAllSamples.
struct LoadRequest {
    std::int32_t startRecord = 1;
    std::int32_t records = kAllSamples;
    std::int32_t pre = kAllSamples;
    std::int32_t post = kAllSamples;
};

// Largest number of 32-bit values one file may load (the sample block's byte
// count is a 32-bit quantity).
inline constexpr std::uint64_t kMaxLoadValues = 0x3FFFF000u;

// What the header says about the signal, in buffer terms. Texts are the
// file's Windows-1252 bytes.
struct SignalDescription {
    std::string name;
    std::string comment;
    std::int32_t records = 0;
    std::int32_t size = 0;
    double start = 0.0;
    double finish = 0.0;
    double min = 0.0;
    double max = 0.0;
    double scale = 1.0;
    double resolution = 0.0;
    std::uint32_t impedCoupling = 0;
    std::uint32_t dateTime = 0;
    std::int32_t sampleBits = 0;
    std::int32_t type = 32;  // dtInt32: samples are widened on reading
    std::int16_t multiSampleCount = 1;
};

// Interval in ns for a header (rate index, interval and rate fields).
double headerIntervalNs(const disk_file_header& h);

class SignalFileReader {
public:
    explicit SignalFileReader(ByteSource& source, AddressFunctions fns = addressFunctions()) : src_(source), fns_(fns)
    {}

    // Header pass: reads and checks the header once, plans the data pass and
    // fills `out`. On false `out` is untouched.
    bool readHeader(const LoadRequest& request, SignalDescription& out);

    // Values the data pass writes (Records x Size) once readHeader succeeded.
    std::uint64_t valueCount() const { return planned_ ? std::uint64_t(size_) * records_ : 0; }
    // True when every planned read lies inside the source's bytes.
    bool dataWithinSource() const;

    // Data pass: writes valueCount() 32-bit sample codes to dst, refusing to
    // write more than `capacity` values. False on any short or outside read.
    bool readData(std::int32_t* dst, std::uint64_t capacity);

    const disk_file_header& header() const { return hdr_; }
    int sampleWidth() const { return w_; }

private:
    bool planSingle(std::int64_t wStart, std::int64_t wLen, SignalDescription& d);
    bool planCardRecords(std::int64_t wStart, std::int64_t wLen, const LoadRequest& rq, SignalDescription& d);
    bool planConsecutive(std::int64_t wStart, std::int64_t wLen, const LoadRequest& rq, SignalDescription& d);
    bool stretchInside(std::int64_t a, std::int64_t count) const;
    bool readStretch(std::int64_t a, std::int64_t count, std::int32_t* dst);
    bool readPlain(std::int64_t a, std::int64_t count, std::int32_t* dst);
    bool readTwoBank(std::int64_t a, std::int64_t count, std::int32_t* dst);
    bool extentWithinSource(std::int64_t a, std::int64_t count) const;

    ByteSource& src_;
    AddressFunctions fns_;
    disk_file_header hdr_{};
    bool planned_ = false;
    int w_ = 0;
    std::int32_t offset_ = 0;
    bool twoBank_ = false;
    double intervalNs_ = 0.0;
    std::int64_t m_ = 0;
    std::int32_t size_ = 0;
    std::int32_t records_ = 0;
    // Where each record's stretch starts: one or two stretches for a single
    // record, else a start per record.
    std::int64_t firstStretchA_ = 0, firstStretchCount_ = 0;
    std::int64_t secondStretchCount_ = 0;                       // wrapped single record: 0..count-1
    std::vector<std::uint32_t> recordStarts_;                   // card records
    std::int64_t consecutiveBase_ = 0, consecutiveStride_ = 0;  // consecutive records
};

}  // namespace bufcore::sig
