#pragma once
// The description of a generator waveform and the computation of its
// samples. Samples are 32-bit codes between -2000 and 2000 (with the
// default full-scale factor); the generator adds 2047 when it loads them.
//
// Segment texts come from users and files: they reach the equation parser
// only, never anything that runs them otherwise.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct IEquationParser;

// One duration/equation segment (a value type).
struct QxEquationSegment {
    std::int32_t length = 0;  // samples
    std::string equation;
    std::string duration;
    // The parser's normal form of the duration equals the entered text: the
    // segment ramps to its one value (see QxComputeSegmentWaveform).
    bool valid = false;
    friend bool operator==(const QxEquationSegment&, const QxEquationSegment&) = default;
};

enum QxWaveformType : std::int32_t {
    kWaveformNone = 0,
    kWaveformEquation = 1,
    kWaveformFile = 2,
    kWaveformStandard = 3,
    kWaveformEdited = 4,
};
enum QxWaveformShape : std::int32_t { kShapeSine = 0, kShapeSquare = 1, kShapeTriangle = 2, kShapeUnknown = 3 };

struct QxGenWaveformInfo {
    std::vector<QxEquationSegment> segments;
    double offset = 0.0;     // fraction of full scale
    double amplitude = 1.0;  // fraction of full scale
    double duty = 0.5;       // standard shapes
    std::int32_t sampleCount = 2;
    std::string waveformFile;
    std::int32_t waveformType = kWaveformNone;
    std::int32_t shape = kShapeUnknown;
    void ClearSegments() { segments.clear(); }
    friend bool operator==(const QxGenWaveformInfo&, const QxGenWaveformInfo&) = default;
};

// The generator's memory: no waveform holds more samples.
inline constexpr std::int32_t kQxMaxWaveformSamples = 16'777'216;

// "Sine", "Square", "Triangle", or "Unknown".
const char* QxShapeName(std::int32_t shape);

// The two segments of a standard shape of `samples` samples: k =
// round(duty x 100) (halves up) x samples, f = k / 100, g = samples - f.
// False (and no segments) for a shape other than sine, square or triangle.
bool QxStandardShapeSegments(std::int32_t shape, std::int32_t samples, double duty,
                             std::vector<QxEquationSegment>& segments);

// The result of a computation: on refusal `message` says why (for the
// user) and nothing was written.
struct QxWaveformResult {
    bool ok = false;
    std::string message;
    std::int64_t total = 0;  // samples written
};

// Computes the samples of a segment list: the lengths and valid flags of
// the segments (from the parser's durations), then the values (from its
// equations), scaled to codes: full = -2000 x fullScaleFactor, peak = the
// largest magnitude, code = trunc(full x offset) + trunc(trunc(full x y /
// peak) x amplitude), limited to +-full. `samplesFor(total)` is asked once
// for room for `total` codes (null: refused); it is not asked on refusal.
// Without a parser every length is 0. A duration the parser refuses (its
// syntax, or out of range on its own: negative, not finite, beyond the
// memory) gives its segment length 0. Refused (with the message): a value
// that is not finite, a total beyond the memory, no memory for the scratch
// values.
QxWaveformResult QxComputeSegmentWaveform(IEquationParser* parser, std::vector<QxEquationSegment>& segments,
                                          double offset, double amplitude, std::int32_t fullScaleFactor,
                                          const std::function<std::int32_t*(std::int64_t total)>& samplesFor);

// The codes of a waveform file: v -> trunc(v x amplitude) + trunc(offset x
// -2000), limited to -2000 .. 2000.
void QxScaleFileCodes(std::int32_t* codes, std::int64_t count, double offset, double amplitude);
