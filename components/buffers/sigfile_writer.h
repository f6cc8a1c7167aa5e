#pragma once
// Writing signal files from a buffer's samples.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "components/buffers/sigfile_header.h"

namespace bufcore::sig {

// What the writer takes from a buffer. `resolution` already carries the sign
// of the buffer's polarity. Texts are Windows-1252 bytes.
struct SaveSource {
    std::string name;
    std::string comment;
    double start = 0.0;
    double finish = 0.0;
    double min = 0.0;
    double max = 0.0;
    double scale = 1.0;
    double resolution = 0.0;
    std::int32_t size = 0;
    std::int32_t records = 1;
    std::int32_t sampleBits = 12;
    std::int32_t type = 0;  // dataType code: only 8, 12, 16 and 32 are written
    std::uint32_t impedCoupling = 0;
    std::uint32_t dateTime = 0;
    std::uint32_t trigConfig = 0;
    const void* data = nullptr;   // the sample block, record 0
    std::uint64_t dataBytes = 0;  // committed bytes behind `data`
};

// Index of the trigger sample for a record starting at `start` (seconds)
// with `step` seconds per sample: -(start / step), rounded when within 1e-6
// of an integer (so 13 samples at 50 ns stay 13), else truncated.
std::int32_t triggerIndexFor(double start, double step);

// Bytes per stored sample (1, 2 or 4) for the significant bits plus the bits
// the probe scale adds; a scale that is not finite and positive adds none.
BUFCORE_API int storedSampleWidth(std::int32_t sampleBits, double scale);

// The header this library writes for `src`; false for an unsupported type,
// a step that is not finite and positive, or counts that do not fit.
bool buildSaveHeader(const SaveSource& src, disk_file_header& out, int& width);

// The name a signal file is written under: kept when its first ".sig" is its
// ending; a ".wfp" ending becomes ".sig"; anything else gets ".sig" appended.
BUFCORE_API std::string signalFileName(std::string_view utf8Name);

// The image of a signal file: the 512-byte header followed by Records x Size
// samples, each widened from its own stored type to the 32-bit code and then
// narrowed to the stored width. writeSignalFile writes exactly these bytes,
// so an image written elsewhere is the same file by construction.
struct ImagePlan {
    disk_file_header header;
    int width = 0;                  // bytes per stored sample: 1, 2 or 4
    std::uint64_t sampleCount = 0;  // Records x Size
    std::uint64_t bytes = 0;        // header and samples
};
// False for what buildSaveHeader refuses, or when the source's data do not
// hold Records x Size samples of its type.
bool planImage(const SaveSource& src, ImagePlan& plan);
// The encoded bytes of samples [first, first + count) into `out`
// (count x plan.width bytes).
void encodeSamples(const SaveSource& src, const ImagePlan& plan, std::uint64_t first, std::uint64_t count,
                   std::uint8_t* out);
// The whole image into `out`, which holds at least plan.bytes.
void encodeImage(const SaveSource& src, const ImagePlan& plan, std::uint8_t* out);

// Writes the image of `src`. The file is written beside the target and
// renamed over it only when complete, so a failure never leaves a partial
// file or destroys an existing one.
bool writeSignalFile(const std::filesystem::path& path, const SaveSource& src);

}  // namespace bufcore::sig
