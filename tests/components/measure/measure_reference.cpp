// The plain per-sample implementations of the measurements, kept as they
// were first written: the fast paths must give their results bit for bit.
#include "tests/components/measure/measure_reference.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>

namespace measure_reference {

using namespace bufcore::measure;

RangeStats computeStats(const SampleView& view, double start, double finish)
{
    RangeStats s;
    if (!view.hasSamples())
        return s;
    const std::int64_t l = view.indexOf(start);
    const std::int64_t m = view.indexOf(finish);
    if (m <= l)
        return s;
    withValueReader(view, [&](auto value) {
        double mn = DBL_MAX;
        double mx = -DBL_MAX;
        double sum = 0.0;
        double sq = 0.0;
        for (std::int64_t i = l; i < m; ++i) {
            const double v = value(i);
            if (v <= mn)
                mn = v;
            if (v >= mx)
                mx = v;
            sum += v;
            sq += v * v;
        }
        s.min = mn;
        s.max = mx;
        const double n = static_cast<double>(m - l);
        s.mean = sum / n;
        s.rms = std::sqrt(sq / n);
        s.count = m - l;
        return 0;
    });
    return s;
}

void buildHistogram(const SampleView& view, double start, double finish, std::vector<double>& counts, bool* refused)
{
    counts.clear();
    if (refused)
        *refused = false;
    // The histogram uses the resolution as the buffer reports it: truncated.
    const double res = std::trunc(std::fabs(view.resolution));
    if (!(res >= 1.0))
        return;
    if (res * 2.0 > static_cast<double>(kMaxHistogramBins)) {
        if (refused)
            *refused = true;
        return;
    }
    const auto n = static_cast<std::int64_t>(res) * 2;
    counts.assign(static_cast<std::size_t>(n), 0.0);
    if (!view.hasSamples())
        return;
    const double width = (view.max - view.min) * view.scale / static_cast<double>(n);
    const double base = view.scale * view.min;
    const std::int64_t l = view.indexOf(start);
    const std::int64_t m = view.indexOf(finish);
    if (!(width != 0.0) || !std::isfinite(width))
        return;
    withRawReader(view, [&](auto raw) {
        // Values beyond the scale go into the end bins, as the buffer's own
        // value histogram does: a sample at full scale (a clipped signal)
        // lies half a bin past the last bin and must still count there.
        const double half = width / 2.0;
        const double last = static_cast<double>(n - 1);
        for (std::int64_t k = l; k < m; ++k) {
            const double bin = std::floor((half + raw(k) - base) / width);
            if (std::isnan(bin))
                continue;
            counts[static_cast<std::size_t>(std::clamp(bin, 0.0, last))] += 1.0;
        }
        return 0;
    });
}

FlatResult computeFlatLevels(const SampleView& view, double start, double finish, FlatLevels& out)
{
    std::vector<double> counts;
    bool refused = false;
    measure_reference::buildHistogram(view, start, finish, counts, &refused);
    if (refused)
        return FlatResult::Refused;
    return flatLevelsFromHistogram(counts, view.scale * view.min, view.scale * view.max, view.polarity, out);
}

namespace {

struct Seq {
    PointRec p;
    std::uint64_t seq;
};

struct Scan {
    bool found = false;
    double max = 0.0;
    double min = 0.0;
    std::int64_t imax = 0;
    std::int64_t imin = 0;

    // Takes sample i of a scan going up: each extreme keeps the first index
    // at which it is reached.
    void takeGoingUp(double v, std::int64_t i)
    {
        if (v > max) {
            max = v;
            imax = i;
        }
        if (v < min) {
            min = v;
            imin = i;
        }
    }
};

template <class Value>
class Engine {
public:
    Engine(const SampleView& v, Value value, double l1, double l2, double l3, std::vector<Seq>& out)
        : v_(v), value_(value), l1_(l1), l2_(l2), l3_(l3), out_(out)
    {}

    void add(double pos, double val, std::int32_t type, std::int32_t ref)
    {
        out_.push_back(Seq{PointRec{pos, val, type, ref}, seq_++});
    }

    double pos(std::int64_t i) const { return v_.positionOf(static_cast<double>(i)); }

    // Middle crossings with hysteresis, samples a .. e-1.
    void firstPass(std::int64_t a, std::int64_t e, double up, double lo)
    {
        const double va = value_(a);
        bool armR, armF, seen;
        if (va > up) {
            armR = false;
            armF = true;
            seen = false;
        } else if (va < lo) {
            armR = true;
            armF = false;
            seen = false;
        } else {
            armR = true;
            armF = true;
            seen = true;
        }
        bool pend = false;
        // The crossing position of the current step: pos(i - 1) unless an
        // interpolated crossing replaced it (kept as an index until needed).
        std::int64_t pAt = a;
        bool pInterp = false;
        double p = 0.0;
        auto position = [&] { return pInterp ? p : pos(pAt); };
        for (std::int64_t i = a + 1; i < e; ++i) {
            const double prev = value_(i - 1);
            const double cur = value_(i);
            pAt = i - 1;
            pInterp = false;
            if (armR) {
                if (!seen && cur > l2_) {
                    p = crossingAt(l2_, pos(i - 1), prev, pos(i), cur);
                    pInterp = true;
                    seen = pend = true;
                }
                if (seen && cur > up) {
                    add(position(), l2_, kPtUp, kRtMiddle);
                    seen = pend = false;
                    armR = false;
                    armF = true;
                }
            }
            if (armF) {
                if (!seen && cur < l2_) {
                    p = crossingAt(l2_, pos(i - 1), prev, pos(i), cur);
                    pInterp = true;
                    seen = pend = true;
                }
                if (seen && cur < lo) {
                    add(position(), l2_, kPtDown, kRtMiddle);
                    seen = pend = false;
                    armF = false;
                    armR = true;
                }
            }
        }
        if (pend)
            add(position(), l2_, armR ? kPtUp : kPtDown, kRtMiddle);
    }

    // Forward scan from sample z up to stop - 1 (p: index of the range start).
    // With untilFound the scan ends at its crossing (its extremes are then
    // those of the samples read so far).
    Scan forward(std::int64_t z, std::int64_t stop, bool above, std::int64_t startIdx, bool untilFound = false)
    {
        Scan s;
        s.max = s.min = value_(z);
        s.imax = s.imin = z;
        for (std::int64_t i = z; i < stop; ++i) {
            const double cur = value_(i);
            const double prev = i == z ? cur : value_(i - 1);
            s.takeGoingUp(cur, i);
            if (s.found)
                continue;
            const double level = above ? l3_ : l1_;
            if (above ? cur > l3_ : cur < l1_) {
                const double at = i > startIdx ? crossingAt(level, pos(i - 1), prev, pos(i), cur) : pos(i);
                add(at, level, above ? kPtUp : kPtDown, above ? kRtHigh : kRtLow);
                s.found = true;
                if (untilFound)
                    break;
            }
        }
        return s;
    }

    // Backward scan from min(z + 1, r) down to s + 1 (untilFound: as forward).
    Scan backward(std::int64_t z, std::int64_t stopS, bool above, std::int64_t r, bool untilFound = false)
    {
        Scan s;
        const std::int64_t from = std::min(z + 1, r);
        s.max = s.min = value_(from);
        s.imax = s.imin = stopS;
        for (std::int64_t i = from; i > stopS; --i) {
            const double cur = value_(i);
            const double nxt = i == from ? cur : value_(i + 1);
            if (cur >= s.max) {
                s.max = cur;
                s.imax = i;
            }
            if (cur <= s.min) {
                s.min = cur;
                s.imin = i;
            }
            if (s.found)
                continue;
            const double level = above ? l3_ : l1_;
            if (above ? cur > l3_ : cur < l1_) {
                const double at = i < r ? crossingAt(level, pos(i + 1), nxt, pos(i), cur) : pos(i + 1);
                add(at, level, above ? kPtDown : kPtUp, above ? kRtHigh : kRtLow);
                s.found = true;
                if (untilFound)
                    break;
            }
        }
        return s;
    }

    // The samples of a complete half-cycle: those whose positions lie between
    // its opening and closing crossings. The index of a position drifts by up
    // to a sample over the buffer, so the scans' own index ranges would each
    // miss a sample at one end or the other (an overshoot right after an
    // edge); both scans take their top or bottom from these samples instead.
    std::pair<std::int64_t, std::int64_t> halfCycleSamples(double open, double close, std::int64_t zOpen,
                                                           std::int64_t zClose) const
    {
        const double span = v_.finish - v_.start;
        if (v_.size < 2 || !(span != 0.0))
            return {zOpen, zClose};
        const double perSample = static_cast<double>(v_.size - 1) / span;
        const double u0 = std::ceil((open - v_.start) * perSample - 1e-9);
        const double u1 = std::floor((close - v_.start) * perSample + 1e-9);
        const double last = static_cast<double>(v_.size - 1);
        if (!(u0 <= u1) || !(u0 <= last) || !(u1 >= 0.0))
            return {zOpen, zClose};  // no sample in between (or no numbers): the crossings' own samples
        return {static_cast<std::int64_t>(std::max(u0, 0.0)), static_cast<std::int64_t>(std::min(u1, last))};
    }

    // Maximum and minimum of samples lo .. hi, each at the first index where
    // it is reached.
    Scan extremes(std::int64_t lo, std::int64_t hi) const
    {
        Scan s;
        s.max = s.min = value_(lo);
        s.imax = s.imin = lo;
        for (std::int64_t i = lo + 1; i <= hi; ++i)
            s.takeGoingUp(value_(i), i);
        return s;
    }

    // The substitute crossing of a scan that found none: at the stretch's
    // maximum (above the middle level) or minimum (below), rising after a
    // forward scan above or a backward scan below, falling otherwise.
    void substitute(const Scan& s, bool above, bool forward)
    {
        if (s.found)
            return;
        if (above)
            add(pos(s.imax), s.max, forward ? kPtUp : kPtDown, kRtHigh);
        else
            add(pos(s.imin), s.min, forward ? kPtDown : kPtUp, kRtLow);
    }

    // After a scan of a complete half-cycle that found its crossing or not:
    // the half-cycle's top (or bottom), then the substitute when needed.
    void closeHalfCycle(Scan halfCycle, bool found, bool above, bool forward)
    {
        if (above)
            add(pos(halfCycle.imax), halfCycle.max, kPtTop, kRtNone);
        else
            add(pos(halfCycle.imin), halfCycle.min, kPtBottom, kRtNone);
        halfCycle.found = found;
        substitute(halfCycle, above, forward);
    }

private:
    const SampleView& v_;
    Value value_;
    double l1_, l2_, l3_;
    std::vector<Seq>& out_;
    std::uint64_t seq_ = 0;
};

}  // namespace

CrossResult findCrossPoints(const SampleView& view, double l1, double l2, double l3, double start, double finish,
                            std::vector<PointRec>& out)
{
    out.clear();
    if (!view.hasSamples())
        return CrossResult::Failed;
    if (start == 0.0 && finish == 0.0) {
        start = view.start;
        finish = view.finish;
    }
    if (std::fabs((view.max - view.min) * 0.05) > std::fabs(l3 - l1))
        return CrossResult::Failed;
    const double h = (l3 - l1) * 0.05;
    const double up = l2 + h;
    const double lo = l2 - h;
    const std::int64_t a = view.indexOf(std::max(start, view.start));
    const std::int64_t e = view.indexOf(std::min(finish, view.finish));
    const std::int64_t pIdx = view.indexOf(start);
    const std::int64_t rIdx = view.indexOf(finish);

    std::vector<Seq> pts;
    return withValueReader(view, [&](auto value) {
        Engine eng(view, value, l1, l2, l3, pts);
        eng.firstPass(a, e, up, lo);
        const std::size_t n = pts.size();
        if (n == 0)
            return CrossResult::NoCrossing;
        std::vector<PointRec> mids;
        mids.reserve(n);
        for (const Seq& s : pts)
            mids.push_back(s.p);
        auto idxOf = [&](const PointRec& c) { return static_cast<std::int64_t>(view.indexOf(c.position)); };

        // The stretch before the first crossing: a substitute only.
        {
            const bool above = mids[0].type == kPtDown;
            eng.substitute(eng.backward(idxOf(mids[0]), pIdx, above, rIdx), above, false);
        }
        for (std::size_t k = 1; k < n; ++k) {
            const bool above = mids[k - 1].type == kPtUp;
            const std::int64_t zPrev = idxOf(mids[k - 1]);
            const std::int64_t zCur = idxOf(mids[k]);
            const auto [lo, hi] = eng.halfCycleSamples(mids[k - 1].position, mids[k].position, zPrev, zCur);
            const Scan halfCycle = eng.extremes(lo, hi);
            eng.closeHalfCycle(halfCycle, eng.forward(zPrev, zCur, above, pIdx, true).found, above, true);
            eng.closeHalfCycle(halfCycle, eng.backward(zCur, zPrev, above, rIdx, true).found, above, false);
        }
        // The stretch after the last crossing: a substitute only.
        {
            const bool above = mids[n - 1].type == kPtUp;
            eng.substitute(eng.forward(idxOf(mids[n - 1]), rIdx, above, pIdx), above, true);
        }
        // Ascending position; at equal positions the later point goes first,
        // as inserting each point before its equals would place it.
        // (A NaN position, from NaN samples, sorts after every number.)
        std::sort(pts.begin(), pts.end(), [](const Seq& x, const Seq& y) {
            const bool xn = std::isnan(x.p.position);
            const bool yn = std::isnan(y.p.position);
            if (xn != yn)
                return yn;
            if (!xn) {
                if (x.p.position < y.p.position)
                    return true;
                if (y.p.position < x.p.position)
                    return false;
            }
            return x.seq > y.seq;
        });
        out.reserve(pts.size());
        for (const Seq& s : pts)
            out.push_back(s.p);
        return CrossResult::Ok;
    });
}

namespace numeric {

using namespace bufcore::numeric;

namespace {

template <class T, int Bias>
void sumInts(const void* data, std::int64_t i0, std::int64_t i1, StretchSums& s)
{
    const T* p = static_cast<const T*>(data) + i0;
    std::int64_t n = i1 - i0 + 1;
    std::int64_t mn = std::numeric_limits<std::int64_t>::max();
    std::int64_t mx = std::numeric_limits<std::int64_t>::min();
    std::int64_t sum = 0;
    // Block-wise in the sample type so the loop vectorises; the block sum
    // fits 64 bits for every block length used.
    constexpr std::int64_t kBlock = 4096;
    for (std::int64_t b = 0; b < n; b += kBlock) {
        std::int64_t m = std::min(kBlock, n - b);
        T bmn = p[b], bmx = p[b];
        std::int64_t bsum = 0;
        for (std::int64_t k = 0; k < m; ++k) {
            T v = p[b + k];
            bmn = v < bmn ? v : bmn;
            bmx = v > bmx ? v : bmx;
            bsum += v;
        }
        mn = std::min<std::int64_t>(mn, bmn);
        mx = std::max<std::int64_t>(mx, bmx);
        sum += bsum;
    }
    s.imin = mn - Bias;
    s.imax = mx - Bias;
    s.isum = sum - Bias * n;
}

template <class T>
void sumFloats(const void* data, std::int64_t i0, std::int64_t i1, StretchSums& s)
{
    const T* p = static_cast<const T*>(data) + i0;
    std::int64_t n = i1 - i0 + 1;
    double mn = p[0], mx = p[0], sum = 0.0;
    for (std::int64_t k = 0; k < n; ++k) {
        double v = p[k];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
        sum += v;
    }
    s.fmin = mn;
    s.fmax = mx;
    s.fsum = sum;
}

}  // namespace

StretchSums sumStretch(const SampleSpan& span, std::int64_t i0, std::int64_t i1)
{
    StretchSums s;
    s.floating = span.type == dtFloat || span.type == dtDouble;
    if (!span.data || span.count <= 0)
        return s;
    i0 = std::max<std::int64_t>(i0, 0);
    i1 = std::min<std::int64_t>(i1, span.count - 1);
    if (i1 < i0)
        return s;
    switch (span.type) {
        case dtInt8:
            sumInts<std::uint8_t, 128>(span.data, i0, i1, s);
            break;
        case dtInt12:
        case dtInt16:
            sumInts<std::int16_t, 0>(span.data, i0, i1, s);
            break;
        case dtInt32:
            sumInts<std::int32_t, 0>(span.data, i0, i1, s);
            break;
        case dtFloat:
            sumFloats<float>(span.data, i0, i1, s);
            break;
        case dtDouble:
            sumFloats<double>(span.data, i0, i1, s);
            break;
        default:
            return s;  // no sample memory for this type
    }
    s.count = i1 - i0 + 1;
    return s;
}

double statistic(const SampleSpan& span, std::int64_t i0, std::int64_t i1, std::int32_t mode, const CodeScale& scale)
{
    StretchSums s = measure_reference::numeric::sumStretch(span, i0, i1);
    if (s.count == 0)
        return 0.0;
    if (s.floating) {
        switch (mode) {
            case StatMin:
                return s.fmin;
            case StatMax:
                return s.fmax;
            case StatMean:
                return s.fsum / double(s.count);
            default:
                return 0.0;  // the raw mean is a statistic of integer codes only
        }
    }
    switch (mode) {
        case StatMin:
            return codeToValue(double(s.imin), scale);
        case StatMax:
            return codeToValue(double(s.imax), scale);
        case StatMean:
            return codeToValue(double(s.isum / s.count), scale);
        case StatRawMean:
            return double(s.isum / s.count);
        default:
            return 0.0;
    }
}

}  // namespace numeric

}  // namespace measure_reference
