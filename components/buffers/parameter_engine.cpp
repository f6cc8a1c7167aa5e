// The 21 waveform parameters of a range: table, calculators, the value store
// with average and deviation over cycles, and the value texts.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "components/buffers/range_engine.h"
#include "components/buffers/valuetext.h"

namespace bufcore::measure {

namespace {

enum ValueKindCode : std::int32_t { kVtDouble = 0, kVtLong = 1, kVtSec = 2, kVtVolt = 3, kVtHz = 4, kVtdB = 5 };

// Numbers start at 1, so that parameterIndex can return 0 for an unknown name. The order must
// match the rows of kTable, since row i describes parameter i + 1.
enum ParamIndex : int {
    kTop = 1,
    kBottom,
    kMean,
    kRms,
    kAmplitude,
    kPeakToPeak,
    kPeriod,
    kFrequency,
    kTimeStamp,
    kTimeInterval,
    kFallTime,
    kRiseTime,
    kPosWidth,
    kNegWidth,
    kPosDuty,
    kNegDuty,
    kPosOvershoot,
    kNegOvershoot,
    kPeak,
    kTrough,
    kNumCycles,
};

// Each row gives the name, the value kind that selects the text format, a number, and a flag
// telling whether average and deviation exist for the parameter. A new row needs its ParamIndex
// entry at the same place and a case in calculate.
const ParamInfo kTable[kParamCount] = {
    {u"Top", kVtVolt, 246, 0},         {u"Bottom", kVtVolt, 248, 0},       {u"Mean", kVtVolt, 214, 0},
    {u"RMS", kVtVolt, 216, 0},         {u"Amplitude", kVtVolt, 218, 0},    {u"PeakToPeak", kVtVolt, 220, 1},
    {u"Period", kVtSec, 222, 1},       {u"Frequency", kVtHz, 224, 1},      {u"TimeStamp", kVtSec, 282, 0},
    {u"TimeInterval", kVtSec, 284, 1}, {u"FallTime", kVtSec, 226, 1},      {u"RiseTime", kVtSec, 228, 1},
    {u"PosWidth", kVtSec, 230, 1},     {u"NegWidth", kVtSec, 232, 1},      {u"PosDuty", kVtDouble, 234, 1},
    {u"NegDuty", kVtDouble, 236, 1},   {u"PosOvershoot", kVtVolt, 238, 1}, {u"NegOvershoot", kVtVolt, 240, 1},
    {u"Peak", kVtVolt, 242, 1},        {u"Trough", kVtVolt, 244, 1},       {u"NumCycles", kVtLong, 256, 0},
};

// Packs cycle and kind into one key, with the kind in the low two bits: cycle 5 and kind 2 give 5
// * 4 + 2 = 22. The cast through an unsigned 32-bit type keeps the sign of a negative cycle from
// spreading into the upper half.
std::uint64_t storeKey(std::int32_t cycle, std::int32_t kind)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cycle)) << 2) | static_cast<std::uint64_t>(kind & 3);
}

// Standard values of cycles up to this go in the store's table.
constexpr std::int32_t kTableCycles = std::int32_t{1} << 24;

}  // namespace

// Empties the store without touching the table: an entry counts only while its stamp equals the
// current generation, so raising the generation makes the old ones stale at once.
void RangeEngine::ValueStore::clear()
{
    if (++generation_ == 0) {
        // After the counter wraps, old stamps could match again, so they are all reset. Stamp 0
        // means "never written", which is why counting resumes at 1 and the series is marked stale
        // with 0.
        std::fill(stamp_.begin(), stamp_.end(), 0u);
        generation_ = 1;
        seriesGeneration_ = 0;
    }
    if (!other_.empty())
        other_.clear();
}

// Looks for a standard value in the table first, then in the series taken over from an averaging
// run, then in the keyed map. For a cycle within the table's size the search ends before the map.
// Other kinds and cycles below 1 go straight to the map. On a miss, out is left as it was.
bool RangeEngine::ValueStore::find(std::int32_t cycle, std::int32_t kind, ParamValue& out) const
{
    if (kind == kPvStandard && cycle >= 1) {
        const auto i = static_cast<std::size_t>(cycle - 1);
        if (i < stamp_.size() && stamp_[i] == generation_) {
            out = standard_[i];
            return true;
        }
        // The series counts only in the generation that stored it. The test against seriesFirst_
        // comes before the subtraction, so the offset cannot be negative: with a first cycle of 1,
        // cycle 3 reads series_[2].
        if (seriesGeneration_ == generation_ && cycle >= seriesFirst_ &&
            static_cast<std::uint64_t>(cycle - seriesFirst_) < series_.size()) {
            out = ParamValue{false, series_[static_cast<std::size_t>(cycle - seriesFirst_)], 0};
            return true;
        }
        if (i < stamp_.size())
            return false;
    }
    if (other_.empty())
        return false;
    const auto it = other_.find(storeKey(cycle, kind));
    if (it == other_.end())
        return false;
    out = it->second;
    return true;
}

void RangeEngine::ValueStore::put(std::int32_t cycle, std::int32_t kind, const ParamValue& v)
{
    if (kind == kPvStandard && cycle >= 1 && cycle <= kTableCycles) {
        const auto i = static_cast<std::size_t>(cycle - 1);
        // The table grows with the cycles asked in turn; a far cycle asked
        // alone goes by key.
        if (i >= stamp_.size() && i <= 2 * stamp_.size() + 4096) {
            // Growth at least doubles the size, which keeps a run of rising cycles cheap. New
            // stamps are 0 and so read as empty. Starting from an empty table, cycle 4097 still
            // enlarges it, while cycle 4098 goes to the map. Both vectors must keep the same
            // length.
            stamp_.resize(std::max(i + 1, 2 * stamp_.size()), 0u);
            standard_.resize(stamp_.size());
        }
        if (i < stamp_.size()) {
            stamp_[i] = generation_;
            standard_[i] = v;
            return;
        }
    }
    other_[storeKey(cycle, kind)] = v;
}

void RangeEngine::ValueStore::takeSeries(std::int32_t firstCycle, std::vector<double>& x)
{
    // Swaps instead of copying, so the caller gets the previous series' storage back for reuse;
    // its contents no longer mean anything to the caller.
    series_.swap(x);
    seriesFirst_ = firstCycle;
    seriesGeneration_ = generation_;
}

// The index must lie in 1..kParamCount; it is not checked here, so callers test it first.
const ParamInfo& parameterInfo(int index) { return kTable[index - 1]; }

int parameterIndex(std::u16string_view name)
{
    if (name.empty())
        return 0;
    // The match is exact, including upper and lower case.
    for (int i = 0; i < kParamCount; ++i)
        if (name == kTable[i].name)
            return i + 1;
    return 0;
}

// --- values -----------------------------------------------------------------

std::int32_t RangeEngine::standardDouble(int index, std::int32_t k, double& out)
{
    // Goes through parameterValue rather than calculate, so a value that several parameters build
    // on is computed once and then read from its own store. On failure out stays unset.
    ParamValue v;
    const std::int32_t hr = parameterValue(index, kPvStandard, k, v);
    if (!succeeded(hr))
        return hr;
    out = v.isInt ? static_cast<double>(v.i) : v.d;
    return kOk;
}

// From the k-th point (t1, r1) to the next point (t2, r2) after it.
std::int32_t RangeEngine::timeDelta(std::int32_t k, std::int32_t t1, std::int32_t r1, std::int32_t t2, std::int32_t r2,
                                    double& out)
{
    // The second search starts at the position found by the first, so the two points belong
    // together. For the rise time, a low crossing at 1.0 and the next high crossing at 1.3 give
    // 0.3. If either point is missing, the cycle has no value.
    PointRec a, b;
    std::int32_t hr = findPoint(k, t1, r1, nullptr, a);
    if (!succeeded(hr))
        return hr;
    hr = findPoint(1, t2, r2, &a.position, b);
    if (!succeeded(hr))
        return hr;
    out = b.position - a.position;
    return kOk;
}

// Top, Bottom, Mean and RMS describe the whole stretch and do not depend on k. Top and Bottom are
// the plain extremes with kCrmMinMax and the flat levels with the other methods; Amplitude follows
// that choice because it is built from the two.
std::int32_t RangeEngine::levelParameter(int index, std::int32_t k, double& d)
{
    switch (index) {
        case kTop:
            d = method != kCrmMinMax ? flatLevels().maxFlat : stats().max;
            return kOk;
        case kBottom:
            d = method != kCrmMinMax ? flatLevels().minFlat : stats().min;
            return kOk;
        case kMean:
            d = stats().mean;
            return kOk;
        case kRms:
            d = stats().rms;
            return kOk;
        default: {  // kAmplitude
            double top, bottom;
            std::int32_t hr = standardDouble(kTop, k, top);
            if (!succeeded(hr))
                return hr;
            hr = standardDouble(kBottom, k, bottom);
            if (!succeeded(hr))
                return hr;
            d = top - bottom;
            return kOk;
        }
    }
}

std::int32_t RangeEngine::peakToPeak(std::int32_t k, double& d)
{
    // Without a top (bottom) of the half-cycles, the first cycle falls back
    // to Top (Bottom).
    double peak, trough;
    std::int32_t hr = standardDouble(kPeak, k, peak);
    if (!succeeded(hr)) {
        // Later cycles must fail here instead of falling back: the averaging loop stops at the
        // first failing cycle, and a fallback for every k would never let it end. In cycle 1, a
        // missing peak with Top at 3 and a trough at -1 gives 4.
        if (k != 1)
            return hr;
        if (!succeeded(hr = standardDouble(kTop, k, peak)))
            return hr;
    }
    hr = standardDouble(kTrough, k, trough);
    if (!succeeded(hr)) {
        if (k != 1)
            return hr;
        if (!succeeded(hr = standardDouble(kBottom, k, trough)))
            return hr;
    }
    d = peak - trough;
    return kOk;
}

std::int32_t RangeEngine::periodParameter(int index, std::int32_t k, double& d)
{
    if (index == kFrequency) {
        double period;
        const std::int32_t hr = standardDouble(kPeriod, k, period);
        if (!succeeded(hr))
            return hr;
        // A period of 0.002 gives 500. Periods below 1e-25, including 0, give DBL_MAX instead of a
        // division by zero.
        d = period >= 1e-25 ? 1.0 / period : DBL_MAX;
        return kOk;
    }
    // From the k-th middle crossing of the first crossing's direction to the next.
    PointRec first;
    const std::int32_t hr = findPoint(1, kPtCross, kRtMiddle, nullptr, first);
    if (!succeeded(hr))
        return hr;
    // Both ends use the direction of the first crossing found, so the distance covers a full
    // cycle; going to the next crossing of either direction would give about half of it.
    return timeDelta(k, first.type, kRtMiddle, first.type, kRtMiddle, d);
}

std::int32_t RangeEngine::timeStampParameter(int index, std::int32_t k, double& d)
{
    const Scope scope(*this);
    const BufferState& st = scope.state();
    // TimeStamp measures from stamp 0 to stamp i, TimeInterval from stamp i to stamp i + 1. With
    // several records, TimeStamp and the first TimeInterval use the current record: for record 4
    // the interval runs from stamp 4 to 5, whereas k = 3 gives stamps 2 to 3.
    std::int32_t i = k - 1;
    if (st.records > 1 && (index == kTimeStamp || k == 1))
        i = st.record;
    std::uint64_t t1, t2;
    std::int32_t hr = source_.timeStamp(index == kTimeStamp ? 0 : i, t1);
    if (!succeeded(hr))
        return hr;
    hr = source_.timeStamp(index == kTimeStamp ? i : i + 1, t2);
    if (!succeeded(hr))
        return hr;
    // A counter of 1..63 bits that wrapped between the two stamps; for
    // other widths the plain 64-bit difference.
    const std::int32_t bits = source_.counterBits();
    std::uint64_t diff = t2 - t1;
    // Example with 8 bits: stamps 250 and 5 give 5 + 256 - 250 = 11 ticks. The bound of 63 also
    // keeps the shift below the width of the type.
    if (t2 < t1 && bits >= 1 && bits <= 63)
        diff = t2 + (std::uint64_t{1} << bits) - t1;
    d = static_cast<double>(diff) * source_.timeStampInc();
    return kOk;
}

std::int32_t RangeEngine::dutyParameter(int index, std::int32_t k, double& d)
{
    double width, period;
    std::int32_t hr = standardDouble(index == kPosDuty ? kPosWidth : kNegWidth, k, width);
    if (!succeeded(hr))
        return hr;
    hr = standardDouble(kPeriod, k, period);
    if (!succeeded(hr))
        return hr;
    // A zero period has no duty and counts as a failure. Otherwise the result is in percent: a
    // width of 0.25 in a period of 1 gives 25.
    if (period == 0.0)
        return kFail;
    d = width * 100.0 / period;
    return kOk;
}

std::int32_t RangeEngine::overshoot(int index, std::int32_t k, double& d)
{
    // Beyond the flat levels, so only with the histogram references.
    if (method == kCrmMinMax)
        return kFail;
    double extreme;
    const std::int32_t hr = standardDouble(index == kPosOvershoot ? kPeak : kTrough, k, extreme);
    if (!succeeded(hr))
        return hr;
    // The result never changes sign: a peak of 3.4 over a flat top of 3.0 gives 0.4, a peak below
    // the flat top gives 0. The negative side is 0 or less in the same way.
    const FlatLevels f = flatLevels();
    if (index == kPosOvershoot)
        d = std::max(extreme - f.maxFlat, 0.0);
    else
        d = std::min(extreme - f.minFlat, 0.0);
    return kOk;
}

std::int32_t RangeEngine::calculate(int index, std::int32_t k, ParamValue& out)
{
    // The result is reset first, and d refers into it, so the calculators write straight to out.d.
    // Only NumCycles uses the integer field, and it ignores k.
    out = ParamValue{};
    double& d = out.d;
    switch (index) {
        case kTop:
        case kBottom:
        case kMean:
        case kRms:
        case kAmplitude:
            return levelParameter(index, k, d);
        case kPeakToPeak:
            return peakToPeak(k, d);
        case kPeriod:
        case kFrequency:
            return periodParameter(index, k, d);
        case kTimeStamp:
        case kTimeInterval:
            return timeStampParameter(index, k, d);
        case kFallTime:
            return timeDelta(k, kPtDown, kRtHigh, kPtDown, kRtLow, d);
        case kRiseTime:
            return timeDelta(k, kPtUp, kRtLow, kPtUp, kRtHigh, d);
        case kPosWidth:
            return timeDelta(k, kPtUp, kRtMiddle, kPtDown, kRtMiddle, d);
        case kNegWidth:
            return timeDelta(k, kPtDown, kRtMiddle, kPtUp, kRtMiddle, d);
        case kPosDuty:
        case kNegDuty:
            return dutyParameter(index, k, d);
        case kPosOvershoot:
        case kNegOvershoot:
            return overshoot(index, k, d);
        case kPeak:
        case kTrough: {
            PointRec p;
            const std::int32_t hr = findPoint(k, index == kPeak ? kPtTop : kPtBottom, kRtNone, nullptr, p);
            if (!succeeded(hr))
                return hr;
            d = p.value;
            return kOk;
        }
        case kNumCycles:
            out.isInt = true;
            out.i = static_cast<std::int32_t>(cycles().cycles->size());
            return kOk;
        default:
            return kFail;
    }
}

// Entry point for a single value: checks that the store still belongs to the current state, looks
// the value up, and computes it only on a miss. Calculators come back here for the parameters they
// build on; PosDuty, for example, asks for PosWidth and Period, each of which has its own store.
std::int32_t RangeEngine::parameterValue(int index, std::int32_t kind, std::int32_t cycle, ParamValue& out)
{
    if (index < 1 || index > kParamCount)
        return kFail;
    ParamStore& ps = params_[static_cast<std::size_t>(index - 1)];
    // The key: data version, record, the three references, the stretch.
    const Scope scope(*this);
    const BufferState& st = scope.state();
    double r3 = 0, r2 = 0, r1 = 0;
    referenceValues(st, r1, r2, r3);
    // A store holds values for one state only. Any difference in the key drops the values of this
    // parameter; the other parameters' stores are checked when they are asked for.
    if (!ps.valid || ps.dataId != st.dataId || ps.record != st.record || !sameBits(ps.r3, r3) || !sameBits(ps.r2, r2) ||
        !sameBits(ps.r1, r1) || !sameBits(ps.start, start) || !sameBits(ps.finish, finish)) {
        ps.values.clear();
        ps.valid = true;
        ps.dataId = st.dataId;
        ps.record = st.record;
        ps.r3 = r3;
        ps.r2 = r2;
        ps.r1 = r1;
        ps.start = start;
        ps.finish = finish;
    }
    // An unknown kind is treated as a standard value.
    if (kind != kPvAverage && kind != kPvDeviation)
        kind = kPvStandard;
    // Average and deviation are kept as cycle 1 whatever cycle was asked.
    const std::int32_t slot = kind == kPvStandard ? cycle : 1;
    if (ps.values.find(slot, kind, out))
        return kOk;
    // Only successes are stored, so a cycle that failed is computed afresh at the next request.
    if (kind == kPvStandard) {
        ParamValue v;
        const std::int32_t hr = calculate(index, cycle, v);
        if (!succeeded(hr))
            return hr;
        params_[static_cast<std::size_t>(index - 1)].values.put(cycle, kPvStandard, v);
        out = v;
        return kOk;
    }
    return averageAndDeviation(index, kind, out);
}

// Computes average and deviation together and stores both, so asking for one makes the other a
// plain lookup. Parameters without the average flag fail, and so do those whose first cycle has no
// value; past that check there is at least one cycle, so the divisions by n are sound.
std::int32_t RangeEngine::averageAndDeviation(int index, std::int32_t kind, ParamValue& out)
{
    if (!parameterInfo(index).isAverage)
        return kFail;
    // Cycles 1, 2, ... up to the first that fails; each one's value stays
    // in the store, where the deviation reads it again.
    const Scope scope(*this);
    ParamValue v;
    if (!succeeded(parameterValue(index, kPvStandard, 1, v)))
        return kFail;
    const bool isInt = v.isInt;
    ParamStore& store = params_[static_cast<std::size_t>(index - 1)];
    ParamValue avg, dev;
    avg.isInt = dev.isInt = isInt;
    if (!isInt && standardSeries(index, v.d, series_)) {
        // The cycles' values from one walk, kept as if each had been asked.
        const std::vector<double>& x = series_;
        const auto n = static_cast<std::int64_t>(x.size());
        double dsum = 0.0;
        // Example: the values 2, 4 and 6 give the average 4, the squares 4 + 0 + 4 = 8 and the
        // deviation sqrt(8 / 3), about 1.63.
        for (const double d : x)
            dsum += d;
        avg.d = dsum / static_cast<double>(n);
        double sq = 0.0;
        for (const double d : x)
            sq += (avg.d - d) * (avg.d - d);
        dev.d = std::sqrt(sq / static_cast<double>(n));
        // Cycle 1 is in the store already (the same value as x[0]).
        store.values.takeSeries(1, series_);
        // After the swap, x names the old contents of the store's series, so both sums have to be
        // finished before that point.
        store.values.put(1, kPvAverage, avg);
        store.values.put(1, kPvDeviation, dev);
        out = kind == kPvAverage ? avg : dev;
        return kOk;
    }
    // The plain way, one request per cycle, for TimeInterval, which standardSeries does not
    // handle, and for point lists that cannot be walked in order.
    std::int64_t n = 0;
    std::int64_t isum = 0;
    double dsum = 0.0;
    // The counter has 64 bits, so it can pass INT32_MAX and end the loop without overflowing.
    // Cycle 1 is in v already and is not asked again.
    for (std::int64_t c = 1; c <= INT32_MAX; ++c) {
        if (c > 1 && !succeeded(parameterValue(index, kPvStandard, static_cast<std::int32_t>(c), v)))
            break;
        isum += v.i;
        dsum += v.d;
        ++n;
    }
    auto valueOf = [&](std::int64_t c) {
        ParamValue kept;
        store.values.find(static_cast<std::int32_t>(c), kPvStandard, kept);
        return kept;
    };
    if (isInt) {
        avg.i = static_cast<std::int32_t>(isum / n);
        double sq = 0.0;
        for (std::int64_t c = 1; c <= n; ++c) {
            const double d = static_cast<double>(avg.i - static_cast<std::int64_t>(valueOf(c).i));
            sq += d * d;
        }
        dev.i = static_cast<std::int32_t>(std::sqrt(sq / static_cast<double>(n)));
    } else {
        avg.d = dsum / static_cast<double>(n);
        double sq = 0.0;
        for (std::int64_t c = 1; c <= n; ++c)
            sq += (avg.d - valueOf(c).d) * (avg.d - valueOf(c).d);
        // Population deviation over the N cycles.
        dev.d = std::sqrt(sq / static_cast<double>(n));
    }
    store.values.put(1, kPvAverage, avg);
    store.values.put(1, kPvDeviation, dev);
    out = kind == kPvAverage ? avg : dev;
    return kOk;
}

// Fills out with the values of cycles 1, 2, ... in one pass over the kept points instead of a
// search per cycle. The results are stored as standard values, so they must equal what calculate
// gives for the same cycle; a change to a calculator has to be made here as well. False means that
// the caller must ask cycle by cycle.
bool RangeEngine::standardSeries(int index, double first, std::vector<double>& out)
{
    out.clear();
    switch (index) {
        case kPeakToPeak:
        case kPeriod:
        case kFrequency:
        case kFallTime:
        case kRiseTime:
        case kPosWidth:
        case kNegWidth:
        case kPosDuty:
        case kNegDuty:
        case kPosOvershoot:
        case kNegOvershoot:
        case kPeak:
        case kTrough:
            break;
        default:
            return false;
    }
    refreshCrossPoints(nullptr);
    const PointList& list = *kept_;
    PointList::Run probe;
    if (!list.runAfter(start, kPtCross, kRtMiddle, probe))
        return false;  // out of position order: the plain searches
    // Cycle 1 comes from the caller because it can follow rules of its own, such as the fallback
    // of PeakToPeak to Top and Bottom.
    out.push_back(first);

    // The values (kPeak, kTrough) of the k-th top or bottom after the start.
    auto extremes = [&](std::int32_t type, std::vector<double>& x) {
        x.clear();
        PointList::Run run;
        list.runAfter(start, type, kRtNone, run);
        // Uses the run's own value array when it has one; otherwise each point is looked up in the
        // list.
        if (run.values) {
            x.assign(run.values, run.values + run.size);
            return;
        }
        x.reserve(run.size);
        for (std::size_t i = 0; i < run.size; ++i)
            x.push_back(list.at(run.first[i]).value);
    };
    // From the k-th point (t1, r1) after the start to the first (t2, r2)
    // after it (timeDelta), for k = 1, 2, ...
    auto deltas = [&](std::int32_t t1, std::int32_t r1, std::int32_t t2, std::int32_t r2, std::vector<double>& x) {
        x.clear();
        PointList::Run a, b;
        list.runAfter(start, t1, r1, a);
        // The end points are taken from the very beginning of the list; the loop below skips those
        // that do not lie after their start point.
        list.runAfter(-std::numeric_limits<double>::infinity(), t2, r2, b);
        x.reserve(a.size);
        std::size_t j = 0;
        for (std::size_t i = 0; i < a.size; ++i) {
            // The runs carry their points' positions: no visit to the
            // points themselves.
            const double from = a.positions[i];
            if (std::isnan(from))
                break;
            // Finds the first end point strictly after from. Since positions ascend, j never has
            // to go back. Starts 1, 3, 5 and ends 0.5, 2, 4 give 2 - 1 = 1 and 4 - 3 = 1; the
            // start at 5 has no end and closes the walk. When both runs are the same, the strict
            // test keeps a point from pairing with itself.
            while (j < b.size && !(from < b.positions[j]))
                ++j;
            if (j == b.size)
                break;
            x.push_back(b.positions[j] - from);
        }
    };
    auto periods = [&](std::vector<double>& x) {
        x.clear();
        // Without any middle crossing there is no direction to follow, and no periods.
        if (probe.size == 0)
            return;
        const std::int32_t dir = list.at(probe.first[0]).type;
        deltas(dir, kRtMiddle, dir, kRtMiddle, x);
    };
    auto widths = [&](bool positive, std::vector<double>& x) {
        if (positive)
            deltas(kPtUp, kRtMiddle, kPtDown, kRtMiddle, x);
        else
            deltas(kPtDown, kRtMiddle, kPtUp, kRtMiddle, x);
    };

    // Scratch vectors kept as members so that their storage is reused; nothing in them is valid
    // from one call to the next.
    std::vector<double>& a = seriesA_;
    std::vector<double>& b = seriesB_;
    // Cycle 1 is given; from cycle 2 on each value from a and b (the walk's
    // k-th values) up to the first cycle that has none.
    auto from2 = [&](std::size_t have, auto value) {
        // Starts at index 1 because index 0 belongs to cycle 1. Stopping at the first missing
        // value keeps out free of gaps, so an entry's place still tells its cycle. With five
        // entries, out ends up with the given value and four more.
        for (std::size_t k = 1; k < have; ++k) {
            double d;
            if (!value(k, d))
                break;
            out.push_back(d);
        }
    };
    switch (index) {
        case kPeak:
        case kTrough:
            extremes(index == kPeak ? kPtTop : kPtBottom, a);
            from2(a.size(), [&](std::size_t k, double& d) { return d = a[k], true; });
            break;
        case kPeakToPeak:
            extremes(kPtTop, a);
            extremes(kPtBottom, b);
            // A cycle needs both a top and a bottom: four tops and three bottoms make three
            // cycles.
            from2(std::min(a.size(), b.size()), [&](std::size_t k, double& d) { return d = a[k] - b[k], true; });
            break;
        case kPosOvershoot:
        case kNegOvershoot: {
            const bool pos = index == kPosOvershoot;
            // The flat levels can be used here because the caller has already obtained cycle 1,
            // and overshoot fails with kCrmMinMax.
            const FlatLevels f = flatLevels();
            extremes(pos ? kPtTop : kPtBottom, a);
            from2(a.size(), [&](std::size_t k, double& d) {
                d = pos ? std::max(a[k] - f.maxFlat, 0.0) : std::min(a[k] - f.minFlat, 0.0);
                return true;
            });
            break;
        }
        case kPeriod:
            periods(a);
            from2(a.size(), [&](std::size_t k, double& d) { return d = a[k], true; });
            break;
        case kFrequency:
            periods(a);
            from2(a.size(), [&](std::size_t k, double& d) {
                // The same limit as in periodParameter, so both ways give the same frequency.
                d = a[k] >= 1e-25 ? 1.0 / a[k] : DBL_MAX;
                return true;
            });
            break;
        case kFallTime:
        case kRiseTime:
        case kPosWidth:
        case kNegWidth:
            if (index == kFallTime)
                deltas(kPtDown, kRtHigh, kPtDown, kRtLow, a);
            else if (index == kRiseTime)
                deltas(kPtUp, kRtLow, kPtUp, kRtHigh, a);
            else
                widths(index == kPosWidth, a);
            from2(a.size(), [&](std::size_t k, double& d) { return d = a[k], true; });
            break;
        default:  // kPosDuty, kNegDuty
            widths(index == kPosDuty, a);
            periods(b);
            from2(std::min(a.size(), b.size()), [&](std::size_t k, double& d) {
                // A zero period ends the series, just as dutyParameter fails for that cycle.
                if (b[k] == 0.0)
                    return false;
                d = a[k] * 100.0 / b[k];
                return true;
            });
            break;
    }
    return true;
}

// --- texts ------------------------------------------------------------------

std::int32_t RangeEngine::parameterString(int index, std::int32_t kind, std::int32_t cycle, std::u16string& out)
{
    if (index < 1 || index > kParamCount)
        return kFail;
    ParamValue v;
    // A value that cannot be computed is no error here: the text becomes "--" and the call
    // succeeds. Callers that need to tell the difference must ask parameterValue.
    if (!succeeded(parameterValue(index, kind, cycle, v))) {
        out = u"--";
        return kOk;
    }
    const double x = v.isInt ? static_cast<double>(v.i) : v.d;
    switch (parameterInfo(index).valueKind) {
        case kVtDouble:
            out = bufcore::shortValueText(x);
            return kOk;
        case kVtLong:
            out = bufcore::longValueText(v.isInt ? v.i : static_cast<std::int32_t>(x));
            return kOk;
        case kVtSec:
            out = bufcore::engineeringText(x, u"S");
            return kOk;
        case kVtHz:
            out = bufcore::engineeringText(x, u"Hz");
            return kOk;
        case kVtdB:
            out = bufcore::engineeringText(x, u"dB");
            return kOk;
        case kVtVolt: {
            std::uint32_t ic = 1;
            std::u16string unit = u"V";
            double factor = 1.0;
            // The three defaults are set again on failure, so nothing the call may have written to
            // them is used.
            if (!source_.voltUnits(ic, unit, factor)) {
                ic = 1;
                unit = u"V";
                factor = 1.0;
            }
            // A buffer that never got a probe factor (word 0) reads as factor 1.
            std::uint32_t probe = ic & 0xFFFFu;
            if (probe == 0)
                probe = 1;
            // Only the low 16 bits of ic count as the probe factor. A value of 0.25 with probe 10
            // and factor 1 is shown as 2.5 volts.
            out = bufcore::engineeringText(x * static_cast<double>(probe) * factor, unit);
            return kOk;
        }
        default:
            return kFail;
    }
}

namespace {

std::u16string unitOf(const std::u16string& text)
{
    // Takes what follows the first space: "2.5 mV" gives "mV", while a text without a space, such
    // as "--", gives an empty unit.
    const auto sp = text.find(u' ');
    return sp == std::u16string::npos ? std::u16string() : text.substr(sp + 1);
}

}  // namespace

std::int32_t RangeEngine::parameterUnitName(int index, std::u16string& out)
{
    std::u16string text;
    // The unit is that of the first cycle's printed value, so it can carry a prefix that depends
    // on the size of that value. If the value cannot be computed, the unit is empty and the call
    // still succeeds; "N/A" is set only when the text itself fails.
    const std::int32_t hr = parameterString(index, kPvStandard, 1, text);
    if (!succeeded(hr)) {
        out = u"N/A";
        return hr;
    }
    out = unitOf(text);
    return kOk;
}

std::int32_t RangeEngine::parameterValueWithUnit(int index, std::int32_t cycle, ParamValue& value, std::u16string& unit)
{
    if (index < 1 || index > kParamCount)
        return kFail;
    // A value that cannot be computed is reported as such, not as the
    // number 0 read from the "--" text.
    ParamValue raw;
    std::int32_t hr = parameterValue(index, kPvStandard, cycle, raw);
    if (!succeeded(hr))
        return hr;
    std::u16string text;
    hr = parameterString(index, kPvStandard, cycle, text);
    if (!succeeded(hr))
        return hr;
    unit = unitOf(text);
    // The number as printed (in the printed prefix's unit), read back in the C locale.
    std::string narrow;
    // Copies the part before the space, so that number and unit match: "2.5 mV" becomes 2.5 with
    // the unit "mV", rounded as printed. Characters outside ASCII become '?', at which the number
    // parser stops.
    for (char16_t c : text) {
        if (c == u' ')
            break;
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    const std::int32_t kindCode = parameterInfo(index).valueKind;
    value = ParamValue{};
    if (kindCode == kVtLong) {
        value.isInt = true;
        std::from_chars(narrow.data(), narrow.data() + narrow.size(), value.i);
        return kOk;
    }
    // The range test relies on the numbering of ValueKindCode, where seconds, volts, hertz and
    // decibels are 2 to 5.
    if (kindCode == kVtDouble || (kindCode >= kVtSec && kindCode <= kVtdB)) {
        std::from_chars(narrow.data(), narrow.data() + narrow.size(), value.d);
        return kOk;
    }
    return kFail;
}

}  // namespace bufcore::measure
