// Synthetic test signals of the card emulator and the trigger search over
// them. Everything here is a pure function of its arguments plus an injected
// random source, so it can be exercised without threads or a driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

namespace mockcard {

// Random values 0..32767, as the emulator's noise and trigger start expect.
// Thread safe. A fixed value can be forced for tests (noise-free signals,
// exact trigger positions).
class Random {
public:
    static constexpr int kMax = 32767;
    explicit Random(uint32_t seed = 1) : engine_(seed) {}
    void seed(uint32_t s);
    int next();
    // n values at once, as n calls of next() give them (one lock).
    void fill(int* out, std::size_t n);

private:
    std::mutex lock_;
    std::minstd_rand engine_;
};

// Process-wide test seam: while a value 0..32767 is forced, every draw of
// every Random returns it. -1 ends the forcing.
void forceRandomValue(int value);
int forcedRandomValue();

// The centre counter of the moving wavelet: starts at 0 with step +1; each
// composite record uses the current value and then steps; above 30 the step
// turns to -1, below -30 to +1.
struct WaveletCounter {
    int w = 0;
    int step = 1;
    int take();
};

// Conversion constants of a channel.
struct Conversion {
    int32_t zero = -1;         // Z: code of 0 V
    int32_t halfScale = 8192;  // F: codes in half the range
    double halfRange = 1.0;    // H: half the input range in volts
};

enum Signal : int {
    kSine = 0,
    kTriangle = 1,
    kAmCarrier = 2,
    kPulseBursts = 3,
    kFmCarrier = 4,
    kComposite = 5,
    kSignalCount = 6
};

// "round" of the signal rules: trunc(x + 0.5).
int64_t roundHalfUp(double x);

// Voltage -> code: Z - round(F v / H), limited to -F .. F - 1. Safe for any
// H (zero, negative, not finite): the value is clamped before conversion.
int16_t voltsToCode(double v, const Conversion& c);

// Noise of size k: U(N_k) with N_k = (Z - k) / F x H, U(x) = (r - 16383) / 16383 x x.
double noise(int k, const Conversion& c, Random& rng);

// Record length of a signal at a sample period of `periodNs` nanoseconds.
uint32_t recordLength(int signal, double periodNs);

// What a channel keeps from one record to the next: the noise-free values
// of its signal at the period of the last record, so that a signal that
// repeats from record to record is computed once (the pulse bursts keep
// the shape of their ringing, the composite its fixed part), and working
// memory. Only the noise, and what moves (the bursts' random pulses, the
// moving wavelet), is computed for each record.
struct SynthesisCache {
    int signal = -1;
    double periodNs = 0.0;
    std::vector<double> clean;
    std::vector<double> volts;
    std::vector<int> draws;
};

// Writes one record of `signal` (recordLength() codes) to `dst` and returns
// its length. The codes follow the rules sample by sample (voltsToCode of
// the value plus noise()), with the random values drawn in the same order.
uint32_t generateRecord(int signal, int16_t* dst, double periodNs, const Conversion& conv, Random& rng,
                        WaveletCounter& wavelet, SynthesisCache& cache);
// The same without a kept cache.
uint32_t generateRecord(int signal, int16_t* dst, double periodNs, const Conversion& conv, Random& rng,
                        WaveletCounter& wavelet);

// Signal number shown by a channel: (2 (board - 1) + (two boards ? 2 : 0) + channel index) mod 6.
int signalFor(int board, bool twoBoards, int channelIndex);

// Trigger search over record `record` of a channel buffer (records of
// `length` samples from index 0).
struct SearchInput {
    const int16_t* samples = nullptr;  // the whole channel buffer
    uint32_t length = 0;               // L, samples per record
    uint32_t record = 0;               // r
    uint16_t source = 1;               // 1, 2, 4, 5
    uint16_t slope = 1;                // 1 rising voltage (falling codes), 2 falling
    uint16_t level = 128;              // 8-bit level
    uint16_t sampleBits = 14;
    int randomStart = 16383;  // r' drawn for the start position
};
struct SearchResult {
    int64_t position = 0;  // P, index in the channel buffer
    bool found = false;
    bool interrupted = false;  // stopped by force or abort
};
// `interrupt` is polled once per step without waiting (force or abort set).
SearchResult searchTrigger(const SearchInput& in, const std::function<bool()>& interrupt = {});

// Trigger position of record r in another channel: (P mod L') + r L'.
int64_t fanOutPosition(int64_t p, uint32_t otherLength, uint32_t record);

}  // namespace mockcard
