#pragma once
// Limits of the derived channels' edits, shared by the New dialog's pages
// and the channel property pages: the spectrum points step, the averaging
// limits and the sub-channel count range. Pure functions.
#include <cstdint>

// One step of the spectrum points: up about a tenth more (x 11 / 10), down
// about a tenth less (x 10 / 11); a step that crosses a power of two from a
// size that is not one stops on that power of two. In 64 bits; the result
// is at least 1.
std::int64_t QxSpectrumPointsStep(std::int64_t points, bool up);

// What the averaging limits depend on.
struct QxAverageLimitInputs {
    std::int32_t records = 0;     // the source's available records
    std::int32_t pre = 0;         // samples before the trigger
    std::int32_t post = 0;        // samples after it
    std::int32_t resolution = 0;  // bits; the sign is the polarity
    std::int32_t depth = 0;       // the depth as typed
    bool multiRecord = false;     // averaging over the records of one capture
    bool averageRunning = false;  // "Average" with "Running Average"
    std::int32_t appLimit = 32768;
};
struct QxAverageLimits {
    std::int32_t countMax = 1;
    std::int32_t depthMax = 1;
    std::int32_t startMin = 0;
    std::int32_t startMax = 0;
};
// The count maximum (the application's limit; the records with
// multi-record averaging; 256 for a running average; at most
// 2^(31 - |resolution|), 1 from 31 bits on; never below 1), the depth
// maximum (pre + post, at most 8192 for a running average; never below 1)
// and the start range (-pre .. post - depth, within +-2147483647).
QxAverageLimits QxComputeAverageLimits(const QxAverageLimitInputs& in);

// The four fields of the averaging parameters as the Averaging page shows
// them: count, window start and depth, and the record of a running average
// (counted from 1).
struct QxAvgFields {
    std::int64_t count = 1;
    std::int64_t start = 0;
    std::int64_t depth = 1;
    std::int64_t record = 1;
    friend bool operator==(const QxAvgFields&, const QxAvgFields&) = default;
};

// What the checks know of the source.
struct QxAvgSource {
    bool captured = false;        // captured at least once
    std::int32_t records = 0;     // available records
    std::int32_t pre = 0;         // samples before the trigger
    std::int32_t post = 0;        // samples after it
    std::int32_t resolution = 0;  // bits; the sign is the polarity
};

// The fields clamped to what the source allows (with `multiRecord` and an
// average with `averageRunning`); before the first capture the basic bounds
// (count 1 .. `appLimit`, depth and record at least 1, every value within
// +-2147483647). The page shows these values and the averaged channel uses
// them.
QxAvgFields QxValidateAvgFields(const QxAvgFields& typed, const QxAvgSource& source, bool multiRecord,
                                bool averageRunning, std::int32_t appLimit);

// The count range of a sub-channel limit of reference `ref` (1 the record's
// start: 1 .. 2^31 - 1; 2 the trigger: the whole 32-bit range; 3 the
// record's end: -2^31 .. -1). False for another reference (the range is
// left as it was).
bool QxSubChannelCountRange(std::int32_t ref, std::int32_t& min, std::int32_t& max);

// The sample width in bits of a channel's resolution (its half-scale code:
// 8192 for 14-bit samples; the sign is the polarity): the bits of twice its
// magnitude, at least 1.
std::int32_t QxResolutionBits(std::int32_t resolution);
