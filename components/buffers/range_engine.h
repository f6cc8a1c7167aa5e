// The measurement state of one range, independent of the component objects
// that publish it: settings, the results kept with their keys, the kept
// crossing list, the cycles and the stored parameter values.
//
// The results are computed on request and kept with the inputs they came
// from; the buffer's DataID and CurrentRecord are part of every key, so a new
// capture or a record switch is picked up without notification.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/buffers/crossing_engine.h"
#include "components/buffers/point_list.h"
#include "components/buffers/range_levels.h"
#include "components/buffers/range_samples.h"

namespace bufcore::measure {

// Result codes, the same values as the component layer's.
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kFalse = 1;
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);

inline constexpr bool succeeded(std::int32_t hr) noexcept { return hr >= 0; }

// What a range reads of its buffer, at the moment of a request.
struct BufferState {
    SampleView view;  // the current record
    std::uint32_t dataId = 0;
    std::int32_t record = 0;
    std::int32_t records = 1;
};

class MeasureSource {
public:
    virtual ~MeasureSource() = default;
    // False when the range has no buffer (the state is then empty).
    virtual bool state(BufferState& out) = 0;
    // Time stamp i as a 64-bit counter value; a failure code when it cannot be read.
    virtual std::int32_t timeStamp(std::int32_t index, std::uint64_t& stamp) = 0;
    virtual double timeStampInc() = 0;
    virtual std::int32_t counterBits() = 0;
    // Probe factor (low 16 bits of ImpedCoupling), unit text and unit factor
    // for volt texts; false when the buffer cannot be reached.
    virtual bool voltUnits(std::uint32_t& impedCoupling, std::u16string& unit, double& factor) = 0;
};

enum CalcMethod : std::int32_t { kCrmMinMax = 0, kCrmHistogram = 1 };
enum ParamKind : std::int32_t { kPvStandard = 0, kPvAverage = 1, kPvDeviation = 2 };

// A parameter value: a double, or a 32-bit integer (NumCycles).
struct ParamValue {
    bool isInt = false;
    double d = 0.0;
    std::int32_t i = 0;
};

inline constexpr int kParamCount = 21;

class RangeEngine {
public:
    explicit RangeEngine(MeasureSource& source) : source_(source) {}

    // Settings.
    double start = 0.0;
    double finish = 0.0;
    std::int32_t cookie = 0;
    std::array<double, 3> fractions{0.1, 0.5, 0.9};
    std::int32_t method = kCrmMinMax;

    // Property writes that clamp to the buffer and keep start <= finish.
    void putStart(double v);
    void putFinish(double v);

    // Statistics and levels; a failed computation keeps the previous values.
    RangeStats stats();
    FlatLevels flatLevels();
    std::int32_t referenceValue(std::int32_t refType, double& out);
    std::int32_t getFraction(std::int32_t refType, double& out) const;
    std::int32_t putFraction(std::int32_t refType, double v);

    // The kept crossing list, rebuilt when its key no longer matches. The
    // result is the engine's (S_OK, S_FALSE or E_FAIL); the list is handed
    // out whatever the result. *rebuilt tells whether a new list was made.
    std::int32_t crossPoints(std::shared_ptr<PointList>& out, bool* rebuilt = nullptr);
    std::shared_ptr<PointList> keptCrossPoints() const { return kept_; }
    std::int32_t invalidateCrossPoints();

    // k-th point of (type, ref) after the range start or after startPos;
    // types 4096 and up give the range's start, trigger and end points.
    // *where receives the point's place in the kept list (npos for the
    // range's own start, trigger and end points).
    std::int32_t findPoint(std::int32_t k, std::int32_t type, std::int32_t ref, const double* startPos, PointRec& out,
                           std::int64_t* where = nullptr);

    // Cycles: pairs of like middle crossings. *rebuilt tells whether the
    // cycles were built anew by this call. Result of the build.
    struct CyclesResult {
        const std::vector<std::pair<double, double>>* cycles;
        std::int32_t hr;
        bool rebuilt;
    };
    CyclesResult cycles();
    // Goes up by one whenever the cycles are built anew.
    std::uint64_t cyclesGeneration() const { return cyclesGeneration_; }

    // Parameter values: index 1..21 in table order.
    std::int32_t parameterValue(int index, std::int32_t kind, std::int32_t cycle, ParamValue& out);
    // Texts of a parameter value.
    std::int32_t parameterString(int index, std::int32_t kind, std::int32_t cycle, std::u16string& out);
    std::int32_t parameterUnitName(int index, std::u16string& out);
    std::int32_t parameterValueWithUnit(int index, std::int32_t cycle, ParamValue& value, std::u16string& unit);

    MeasureSource& source() { return source_; }

    // --- Measuring outside the object lock ---------------------------------
    // What every kept result depends on besides the samples themselves.
    struct Inputs {
        double start, finish;
        std::array<double, 3> fractions;
        std::int32_t method;
        std::uint32_t dataId;
        std::int32_t record;
    };
    Inputs inputs(const BufferState& st) const
    {
        return Inputs{start, finish, fractions, method, st.dataId, st.record};
    }
    static bool sameInputs(const Inputs& a, const Inputs& b);
    // A working engine over `source` (which answers the buffer state `st`):
    // the settings of `from` and those of its kept results that hold for
    // `st` and parameter `index` (the crossing list copied, so that the
    // working engine shares nothing with `from`).
    RangeEngine(MeasureSource& source, const RangeEngine& from, const BufferState& st, int index);
    // True when the value of (index, kind, cycle) is kept for state `st`,
    // so that its text is a lookup.
    bool holdsValue(int index, std::int32_t kind, std::int32_t cycle, const BufferState& st) const;
    // Takes over the results a working engine made from the same inputs,
    // where this engine holds none for them yet; the values of parameter
    // `index` (the one asked for) always.
    void adopt(RangeEngine& work, const BufferState& st, int index);
    // The crossing engine's scratch (a working engine borrows the caller's
    // thread's, so that it does not allocate anew each time).
    CrossScratch& crossScratch() { return scratch_; }

private:
    struct StatsKey {
        double start, finish;
        std::uint32_t dataId;
        std::int32_t record;
    };
    struct CrossKey {
        double start, finish;
        std::array<double, 3> fr;
        std::int32_t method;
    };
    // Stored values of one parameter: the standard values of cycles 1, 2,
    // ... in a table, anything else by key (cycle, kind). Clearing keeps
    // the table's memory: an entry counts only when it was put since.
    class ValueStore {
    public:
        void clear();
        // The value kept for (cycle, kind) into out; false when none is.
        bool find(std::int32_t cycle, std::int32_t kind, ParamValue& out) const;
        bool holds(std::int32_t cycle, std::int32_t kind) const
        {
            ParamValue v;
            return find(cycle, kind, v);
        }
        // Values held (what a copy costs).
        std::size_t size() const { return standard_.size() + other_.size() + series_.size(); }
        void put(std::int32_t cycle, std::int32_t kind, const ParamValue& v);
        // The standard values x[0], x[1], ... of cycles firstCycle,
        // firstCycle + 1, ... (doubles), taken over as they are: x receives
        // the memory of the series held before.
        void takeSeries(std::int32_t firstCycle, std::vector<double>& x);

    private:
        std::vector<ParamValue> standard_;  // cycle c at c - 1
        std::vector<std::uint32_t> stamp_;  // generation that put it
        std::uint32_t generation_ = 1;
        std::unordered_map<std::uint64_t, ParamValue> other_;
        // A series of standard values, current while seriesGeneration_ is.
        std::vector<double> series_;
        std::int32_t seriesFirst_ = 0;
        std::uint32_t seriesGeneration_ = 0;
    };
    // The request being answered: the buffer state is read once, when a
    // member is called from outside, and every step nested in it uses that
    // state (and the reference values once computed for it).
    struct Request {
        BufferState state;
        bool refsValid = false;
        double r1 = 0.0, r2 = 0.0, r3 = 0.0;
        bool crossCurrent = false;  // the kept crossing list is current
    };
    class Scope {
    public:
        explicit Scope(RangeEngine& e);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        const BufferState& state() const { return e_.request_->state; }

    private:
        RangeEngine& e_;
        Request own_;
        bool outer_ = false;
    };
    struct ParamStore {
        bool valid = false;
        std::uint32_t dataId = 0;
        std::int32_t record = 0;
        double r3 = 0, r2 = 0, r1 = 0, start = 0, finish = 0;
        ValueStore values;
    };

    // A position clamped into the buffer's span (as it is without a buffer).
    double clampToBuffer(double v);
    static bool sameStatsKey(const StatsKey& a, const StatsKey& b);
    CrossKey crossKey() const { return CrossKey{start, finish, fractions, method}; }
    // Statistics and levels for a buffer state read by the caller.
    const RangeStats& statsFor(const BufferState& st);
    const FlatLevels& flatLevelsFor(const BufferState& st);
    // The reference values from the base and top levels.
    void referencesFrom(double base, double top, double& r1, double& r2, double& r3) const;
    bool keptValidFor(const BufferState& st) const;
    bool cyclesValidFor(const BufferState& st) const;
    bool storeValidFor(const ParamStore& ps, const BufferState& st) const;
    // The three reference values (low, middle, high) for that state.
    void referenceValues(const BufferState& st, double& r1, double& r2, double& r3);
    static bool sameCrossKey(const CrossKey& a, const CrossKey& b);
    // Makes the kept crossing list current (crossPoints without handing it
    // out).
    std::int32_t refreshCrossPoints(bool* rebuilt);

    // The standard value of parameter `index` for cycle k, and its steps by
    // kind of parameter.
    std::int32_t calculate(int index, std::int32_t k, ParamValue& out);
    std::int32_t levelParameter(int index, std::int32_t k, double& out);  // Top .. Amplitude
    std::int32_t peakToPeak(std::int32_t k, double& out);
    std::int32_t periodParameter(int index, std::int32_t k, double& out);     // Period, Frequency
    std::int32_t timeStampParameter(int index, std::int32_t k, double& out);  // TimeStamp, TimeInterval
    std::int32_t dutyParameter(int index, std::int32_t k, double& out);       // PosDuty, NegDuty
    std::int32_t overshoot(int index, std::int32_t k, double& out);           // PosOvershoot, NegOvershoot
    // Average and deviation over cycles 1, 2, ... up to the first that fails.
    std::int32_t averageAndDeviation(int index, std::int32_t kind, ParamValue& out);
    // The standard values of cycles 1, 2, ... up to the first that fails,
    // in one walk over the kept crossing list (cycle 1 given: `first`), the
    // same as asking each cycle in turn; false for a parameter or a list
    // that is not walked so (then each cycle is asked in turn).
    bool standardSeries(int index, double first, std::vector<double>& out);
    std::int32_t standardDouble(int index, std::int32_t k, double& out);
    std::int32_t timeDelta(std::int32_t k, std::int32_t t1, std::int32_t r1, std::int32_t t2, std::int32_t r2,
                           double& out);

    MeasureSource& source_;

    bool statsValid_ = false;
    StatsKey statsKey_{};
    RangeStats stats_;

    bool flatValid_ = false;
    StatsKey flatKey_{};
    FlatLevels flat_;

    std::shared_ptr<PointList> kept_;
    // A working engine: the list it started with (a rebuilt one differs).
    const PointList* keptOrigin_ = nullptr;
    CrossKey keptKey_{};
    CrossScratch scratch_;

    bool cyclesValid_ = false;
    CrossKey cyclesKey_{};
    std::uint32_t cyclesDataId_ = 0;
    std::int32_t cyclesRecord_ = 0;
    std::int32_t cyclesHr_ = kFail;
    std::vector<std::pair<double, double>> cycles_;
    std::uint64_t cyclesGeneration_ = 0;

    std::array<ParamStore, kParamCount> params_;
    // Working memory of standardSeries.
    std::vector<double> series_, seriesA_, seriesB_;

    Request* request_ = nullptr;
};

struct ParamInfo {
    const char16_t* name;
    std::int32_t valueKind;  // vtDouble 0, vtLong 1, vtSec 2, vtVolt 3, vtHz 4, vtdB 5
    std::int32_t icon;
    std::int32_t isAverage;
};
const ParamInfo& parameterInfo(int index);     // 1..21
int parameterIndex(std::u16string_view name);  // 0 when unknown (exact, case-sensitive)

}  // namespace bufcore::measure
