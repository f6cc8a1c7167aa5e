// Writes "Demo records.sig", the multiple-record example that ships with the
// demo setup: ten records of 400 samples (12 bits, 1 µs apart, the trigger
// after the first 100 samples), each of its own shape, so that stepping
// through the records with the record player shows something different at
// every step. The samples are computed from integer arithmetic and a fixed
// table of sines, and the file carries no date, so every run writes the same
// bytes.
//
// usage: make_demo_records OUT_FILE
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "components/buffers/sigfile_writer.h"

namespace {

constexpr std::int32_t kRecords = 10;
constexpr std::int32_t kSize = 400;
constexpr std::int32_t kTrigger = 100;  // samples before the trigger
constexpr double kPeriod = 1e-6;        // seconds per sample
constexpr std::int32_t kAmplitude = 1500;

// sin(2 pi k / 400) x 2^20 for k = 0 .. 399, rounded once here: the table
// is built by integer rounding of one libm call per entry, the rest is
// integer arithmetic.
std::vector<std::int64_t> sineTable()
{
    std::vector<std::int64_t> t(kSize);
    for (std::int32_t k = 0; k < kSize; ++k)
        t[std::size_t(k)] = std::llround(std::sin(2.0 * M_PI * k / kSize) * (1 << 20));
    return t;
}

// The code of sample `i` of record `r`; `t` is the sample's place from the
// trigger (negative before it).
std::int32_t sample(const std::vector<std::int64_t>& sine, std::int32_t r, std::int32_t i)
{
    auto sin400 = [&](std::int64_t phase) {  // one turn per 400 steps
        const std::int64_t k = ((phase % kSize) + kSize) % kSize;
        return sine[std::size_t(k)];
    };
    auto scale = [](std::int64_t v, std::int64_t a) { return static_cast<std::int32_t>((v * a) >> 20); };
    const std::int32_t t = i - kTrigger;
    switch (r) {
        case 0:  // sine, four periods
            return scale(sin400(4 * t), kAmplitude);
        case 1:  // square, rising at the trigger
            return ((t % 100) + 100) % 100 < 50 ? kAmplitude : -kAmplitude;
        case 2: {  // triangle, period 100
            const std::int32_t p = ((t % 100) + 100) % 100;
            return p < 50 ? -kAmplitude + p * 2 * kAmplitude / 50 : kAmplitude - (p - 50) * 2 * kAmplitude / 50;
        }
        case 3: {  // sawtooth, period 80
            const std::int32_t p = ((t % 80) + 80) % 80;
            return -kAmplitude + p * 2 * kAmplitude / 80;
        }
        case 4: {  // a sine from the trigger, halving every 64 samples
            if (t < 0)
                return 0;
            const std::int64_t v = scale(sin400(8 * t), kAmplitude);
            return static_cast<std::int32_t>((v * (64 - t % 64)) / 64 >> (t / 64));
        }
        case 5:  // narrow pulses, 10 samples every 100
            return ((t % 100) + 100) % 100 < 10 ? kAmplitude : -kAmplitude / 5;
        case 6: {  // a charge from the trigger: closes half the gap every 40 samples
            if (t < 0)
                return -kAmplitude;
            const std::int64_t gap = (std::int64_t(2 * kAmplitude) * (40 - t % 40 + 40)) / 80 >> (t / 40);
            return static_cast<std::int32_t>(kAmplitude - gap);
        }
        case 7:  // a sine with its third harmonic
            return scale(sin400(2 * t), kAmplitude * 3 / 4) + scale(sin400(6 * t), kAmplitude / 4);
        case 8:  // a staircase of eight steps, rising from the trigger
            return -kAmplitude + (((t % 200) + 200) % 200 / 25) * 2 * kAmplitude / 7;
        default: {  // a sweep: the phase grows with the square of the time
            const std::int64_t s = i;
            return scale(sin400(s * s / 100), kAmplitude);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_records OUT_FILE\n");
        return 2;
    }
    const std::vector<std::int64_t> sine = sineTable();
    std::vector<std::int32_t> codes(std::size_t(kRecords) * kSize);
    for (std::int32_t r = 0; r < kRecords; ++r)
        for (std::int32_t i = 0; i < kSize; ++i)
            codes[std::size_t(r) * kSize + std::size_t(i)] = std::clamp(sample(sine, r, i), -2048, 2047);

    bufcore::sig::SaveSource src;
    src.name = "Demo records";
    src.comment = "Demo records: ten records of different shapes for the record player";
    src.start = -kTrigger * kPeriod;
    src.finish = (kSize - kTrigger) * kPeriod;
    src.min = -1.0;
    src.max = 1.0;
    src.scale = 1.0;
    src.resolution = 2048.0;
    src.size = kSize;
    src.records = kRecords;
    src.sampleBits = 12;
    src.type = 32;
    src.data = codes.data();
    src.dataBytes = codes.size() * sizeof(std::int32_t);
    if (!bufcore::sig::writeSignalFile(argv[1], src)) {
        std::fprintf(stderr, "make_demo_records: %s could not be written\n", argv[1]);
        return 1;
    }
    return 0;
}
