#pragma once
// The numeric core of the spectrum object: transform lengths, windows, the
// record built from the source samples, the FFT plan, coherent averaging and
// the output (level in dB or unwrapped phase). It knows nothing of buffers
// or components, so it is tested and measured on plain arrays.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace spectro {

enum WindowType : int {
    WinRect = 0,
    WinParzen = 1,
    WinHanning = 2,
    WinWelch = 3,
    WinHamming = 4,
    WinExactBlackman = 5,
    WinBlackmanHarris = 6,
};

enum OutputType : int { OutDBfs = 0, OutDBm = 1, OutDBV = 2, OutRad = 3, OutDeg = 4 };

constexpr int kMinSize = 32;
constexpr int kMaxSize = 4194304;
constexpr int kMaxSizeRunning = 4096;
constexpr int kMaxAvgCount = 256;
constexpr int kMaxAvgCountRunning = 16;
// Level of a bin without power when no bin has any (an all-zero record) and
// the Min a fresh result buffer is given.
constexpr double kFloorLevel = -150.0;

// True when n, after dividing out every factor 2, 3, 5 and 7, leaves 1, 11
// or 13.
bool isAllowedSize(std::int64_t n);
// The transform length a put of v gives: clamped into 32..max, then the
// largest allowed length not above it.
int clampSize(std::int64_t v, bool running);
int clampAvgCount(std::int64_t v, bool running);

// Window weight w(i) for i = 1..M (the index runs from 1; d = M - 1). A type
// outside 0..6 gives 1 (the samples are only scaled).
double windowWeight(int type, int i, int M);

// Scale factor applied to every sample code before windowing.
double scaleFactor(int outputType, int sampleBits, double min, double max, std::uint32_t impedCoupling);

// Level of a power ratio in dB. One function so the rule is in one place.
double levelOf(double power);

// Sample codes of the source as the record builder reads them.
struct SourceSamples {
    const void* data = nullptr;  // record 0
    std::int32_t type = 32;      // dataType code: 8, 12, 16 or 32
    std::int64_t size = 0;       // samples available
};
bool isSupportedSourceType(std::int32_t type);

// The offset in effect and the number of samples taken for a source of S
// samples, transform length N and the offset as set. taken < 32 means the
// source is too short.
struct RecordSpan {
    std::int64_t offset = 0;
    std::int64_t taken = 0;
    std::int64_t lead = 0;  // zeros before the samples
};
RecordSpan recordSpan(std::int64_t S, std::int64_t offsetSet, int N);

// Cached weights for one (type, M); recomputed only when either changes.
// scaled() gives them times a factor, as the floats the record is built
// with (recomputed when the factor changes too).
class WindowTable {
public:
    const std::vector<double>& get(int type, int M);
    const std::vector<float>& scaled(int type, int M, double factor);

private:
    int type_ = -1;
    int m_ = -1;
    std::vector<double> w_;
    bool scaledValid_ = false;
    double factor_ = 0.0;
    std::vector<float> scaled_;
};

// Fills out[0..N): lead zeros, the taken samples scaled and windowed, then
// trailing zeros.
void buildRecord(const SourceSamples& src, const RecordSpan& span, int N, double factor,
                 const std::vector<double>& weights, float* out);
// The same with the weights already multiplied by the factor (see
// WindowTable::scaled); the product is rounded once, to float.
void buildRecord(const SourceSamples& src, const RecordSpan& span, int N, const std::vector<float>& scaledWeights,
                 float* out);

// FFTW single-precision real-to-half-complex plan. Planning and destruction
// are serialised process-wide (the planner is not thread-safe); execution
// with new arrays is safe from any thread. A plan is destroyed without
// waiting: when the planner is busy, the next holder of the planner mutex
// destroys it.
class R2HCPlan {
public:
    R2HCPlan() = default;
    ~R2HCPlan();
    R2HCPlan(const R2HCPlan&) = delete;
    R2HCPlan& operator=(const R2HCPlan&) = delete;

    // Plans length n with the two arrays (n + 1 floats each, from allocFloats).
    bool create(int n, float* in, float* out);
    void reset();
    bool valid() const { return plan_ != nullptr; }
    int size() const { return n_; }
    // out = half-complex transform of in; both from allocFloats.
    void execute(float* in, float* out) const;

    // The one planner lock of the process (a named mutex of the platform
    // layer, so that every library that plans with FFTW takes the same one).
    class PlannerLock {
    public:
        void lock();
        void unlock();
        bool try_lock();
    };
    static PlannerLock& plannerMutex();

private:
    void* plan_ = nullptr;
    int n_ = 0;
};

// A plan of one length shared by every spectrum of that length: estimated
// (made at once) or measured (made by the background planner, faster to
// run). Executing is safe from any thread; the plan is destroyed, without
// waiting, when the last holder lets go.
class Plan {
public:
    Plan(void* plan, int n, bool measured) : plan_(plan), n_(n), measured_(measured) {}
    ~Plan();
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    int size() const { return n_; }
    bool measured() const { return measured_; }
    // out = half-complex transform of in; both from allocFloats.
    void execute(float* in, float* out) const;

private:
    void* plan_;
    int n_;
    bool measured_;
};

// The process's plans, one per length. The first time a length is used it
// gets an estimated plan at once, and the background planner measures a
// faster one, which replaces it when ready; the measurements are kept as
// FFTW wisdom in the settings folder, so a later run has its measured
// plans at once.
namespace plans {

// The best plan of length n at hand: the measured one when there is one
// (or the wisdom has it), else an estimated one, made now when none is
// held. Null when FFTW refuses the length. This is the one call that may
// wait for the planner (which the background planner holds while it
// measures another length: FFTW plans one at a time).
std::shared_ptr<const Plan> acquire(int n);
// The measured plan of length n when it is ready; never waits.
std::shared_ptr<const Plan> measured(int n);
// Goes up each time a measured plan becomes ready (a cheap check before
// measured()).
std::uint64_t generation();
// Waits up to `timeout` for the measured plan of n (benchmarks, tests).
std::shared_ptr<const Plan> waitMeasured(int n, std::chrono::milliseconds timeout);

// Stops the background planner: no further length is measured; the one
// being measured is waited for up to `wait`, and otherwise left to finish
// on its own (its state stays alive; its result is dropped). Runs at the
// end of the process too.
void stopBackground(std::chrono::milliseconds wait);

// Settings, before the first plan (tests): the wisdom file (default: in
// the settings folder; empty: none), where log lines go (default: standard
// error), whether lengths are measured in the background at all, and what
// measures a length (default: FFTW_MEASURE; the function runs with the
// planner mutex held and returns an fftwf_plan or null).
void setWisdomFile(const std::filesystem::path& file);
void setLogSink(std::function<void(const std::string&)> sink);
void setBackgroundMeasuring(bool on);
void setMeasureForTests(std::function<void*(int n, float* in, float* out)> measure);
// Forgets every plan held, FFTW's wisdom and the settings above (tests):
// the next acquire starts afresh.
void resetForTests();

}  // namespace plans

// Aligned float arrays for the transform; zero-filled. Null on failure.
float* allocFloats(std::size_t n);
void freeFloats(float* p);

// The single spectra and their sum, with the averaging state.
class SpectrumStore {
public:
    ~SpectrumStore();
    // Makes the store fit the averaging mode for length n. Returns false
    // when a buffer cannot be allocated.
    bool shape(int avgCount, bool running, int n, bool* restarted);
    void clear();
    void restart();

    int averaging() const { return avgEff_; }
    int accumulated() const { return acc_; }
    bool running() const { return running_; }
    std::size_t buffers() const { return bufs_.size(); }
    // The buffer the next transform writes into.
    float* current() const { return bufs_.empty() ? nullptr : bufs_[pos_]; }
    // After a transform into current(): updates the average. Returns the
    // spectrum to output and the divisor count a, or null while a block
    // average is still collecting.
    const float* accumulate(int* a);
    // After a result was written: restarts (single spectrum), zeroes the sum
    // and restarts (block), or moves to the next ring entry (running).
    void advance();

private:
    std::vector<float*> bufs_;
    int n_ = 0;
    int avgEff_ = 0;
    bool running_ = false;
    int acc_ = 0;
    std::size_t pos_ = 0;
};

// Writes N/2 + 1 output values from the half-complex spectrum X averaged
// over a spectra. Returns the value range. The levels come from one
// vectorised sweep (a logarithm of our own, within 1e-9 dB of levelOf).
struct OutputRange {
    double min = 0;
    double max = 0;
};
OutputRange writeMagnitude(const float* X, int N, int a, float* out);
OutputRange writePhase(const float* X, int N, bool degrees, float* out);

// The whole calculation of one spectrum object, minus the buffers: the plan
// for the current length, the input record, the store with its averaging
// state and the settings in effect. Not thread-safe: the owner serialises.
class SpectrumEngine {
public:
    struct Settings {
        int size = 0;
        int window = WinRect;
        int output = OutDBfs;
        std::int64_t offset = 0;
        int avgCount = 1;
        bool running = false;
    };
    enum class PlanStatus { Ready, NoMemory, Refused };
    enum class RunStatus { Done, Collecting, TooShort, NoOutput };

    SpectrumEngine() = default;
    ~SpectrumEngine();
    SpectrumEngine(const SpectrumEngine&) = delete;
    SpectrumEngine& operator=(const SpectrumEngine&) = delete;

    int planSize() const { return plan_ ? plan_->size() : 0; }
    // True when a new plan is needed for this length.
    bool needsPlan(int size) const { return !plan_ || plan_->size() != size; }
    // Whether the plan in use is the measured one.
    bool measuredPlan() const { return plan_ && plan_->measured(); }
    // Builds store, input record and plan for s.size (a new length), or only
    // reshapes the store (same length); then takes over changed window,
    // output type or offset. On failure everything is freed.
    PlanStatus prepare(const Settings& s);
    // Frees plan, record and store.
    void release();
    void restart() { store_.restart(); }

    // Record, transform, averaging and output for a source; out receives
    // size / 2 + 1 values when Done.
    RunStatus run(const SourceSamples& src, double factor, float* out, OutputRange* range);
    // The same with the output asked for only once there is a result to
    // write (never while a block average collects or when the source is too
    // short); an output of null gives NoOutput and restarts the average.
    RunStatus run(const SourceSamples& src, double factor, const std::function<float*()>& output, OutputRange* range);

    const SpectrumStore& store() const { return store_; }
    const Settings& inEffect() const { return eff_; }
    // The offset actually used by the last run (moved back when the source
    // is too short for offset + size).
    std::int64_t offsetUsed() const { return offsetUsed_; }
    // For tests: the last record fed to the transform (size values).
    const float* record() const { return in_; }

private:
    std::shared_ptr<const Plan> plan_;
    std::uint64_t planGeneration_ = 0;
    SpectrumStore store_;
    WindowTable window_;
    float* in_ = nullptr;
    Settings eff_;
    std::int64_t offsetUsed_ = 0;
};

}  // namespace spectro
