// Small buffers for the measurement tests. With 12 bits, Min -2048 and
// Max 2048 a code r reads as the value -r, so expected values stay exact.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "components/buffers/range_engine.h"

namespace measure_test {

using namespace bufcore::measure;

inline std::vector<std::int32_t> codesOf(const std::vector<double>& values)
{
    std::vector<std::int32_t> c;
    c.reserve(values.size());
    for (double v : values)
        c.push_back(static_cast<std::int32_t>(-v));
    return c;
}

// A view over int32 codes; positions run from start to finish.
inline SampleView viewOf(const std::vector<std::int32_t>& codes, double start, double finish)
{
    SampleView v;
    v.data = codes.empty() ? nullptr : codes.data();
    v.type = kTypeInt32;
    v.size = static_cast<std::int32_t>(codes.size());
    v.start = start;
    v.finish = finish;
    v.min = -2048;
    v.max = 2048;
    v.bits = 12;
    v.resolution = 2048;
    v.polarity = 1;
    return v;
}

// One period of 40 samples of a trapezoid between 0 and 1000: 10 low, a
// rising ramp 50, 150, ... 950, 10 high, a falling ramp 950 ... 50.
inline void appendTrapezoidPeriod(std::vector<double>& v, int lowSamples = 10)
{
    for (int i = 0; i < lowSamples; ++i)
        v.push_back(0);
    for (int i = 0; i < 10; ++i)
        v.push_back(50 + 100 * i);
    for (int i = 0; i < 10; ++i)
        v.push_back(1000);
    for (int i = 0; i < 10; ++i)
        v.push_back(950 - 100 * i);
}

// Trapezoid periods with the given low lengths, then 10 low samples.
inline std::vector<double> trapezoid(std::initializer_list<int> lows)
{
    std::vector<double> v;
    for (int low : lows)
        appendTrapezoidPeriod(v, low);
    v.resize(v.size() + 10, 0.0);
    return v;
}

// Half periods of `half` samples alternating between 0 and 1000.
inline std::vector<double> squareWave(int halfPeriods, int half, bool startHigh = false)
{
    std::vector<double> v;
    for (int h = 0; h < halfPeriods; ++h)
        v.insert(v.end(), static_cast<std::size_t>(half), ((h % 2 == 0) == startHigh) ? 1000.0 : 0.0);
    return v;
}

// A buffer the range engine reads: records of codes, time stamps.
class FakeSource : public MeasureSource {
public:
    std::vector<std::vector<std::int32_t>> records;  // codes per record
    SampleView base;                                 // scale and span (data/size taken from records)
    std::uint32_t dataId = 1;
    std::int32_t current = 0;
    bool reachable = true;
    std::vector<std::uint64_t> stamps;
    double inc = 1.0;
    std::int32_t bits = 0;
    std::uint32_t impedCoupling = 1;
    std::u16string unit = u"V";
    double unitFactor = 1.0;

    static FakeSource ofValues(const std::vector<double>& values, double start = -1, double finish = -1)
    {
        FakeSource s;
        s.records.push_back(codesOf(values));
        s.base = viewOf(s.records[0], 0, 0);
        s.base.start = start < 0 ? 0.0 : start;
        s.base.finish = finish < 0 ? static_cast<double>(values.size()) - 1 : finish;
        return s;
    }

    bool state(BufferState& out) override
    {
        if (!reachable)
            return false;
        out.view = base;
        const auto& rec = records.at(static_cast<std::size_t>(current));
        out.view.data = rec.empty() ? nullptr : rec.data();
        out.view.size = static_cast<std::int32_t>(rec.size());
        out.dataId = dataId;
        out.record = current;
        out.records = static_cast<std::int32_t>(records.size());
        return true;
    }
    std::int32_t timeStamp(std::int32_t index, std::uint64_t& stamp) override
    {
        if (static_cast<std::uint32_t>(index) >= stamps.size())
            return kFail;
        stamp = stamps[static_cast<std::size_t>(index)];
        return kOk;
    }
    double timeStampInc() override { return inc; }
    std::int32_t counterBits() override { return bits; }
    bool voltUnits(std::uint32_t& ic, std::u16string& u, double& f) override
    {
        ic = impedCoupling;
        u = unit;
        f = unitFactor;
        return reachable;
    }
};

// A range over the whole buffer of a source.
inline RangeEngine wholeRange(FakeSource& src)
{
    RangeEngine r(src);
    r.start = src.base.start;
    r.finish = src.base.finish;
    return r;
}

}  // namespace measure_test
