#include "components/buffers/crossing_engine.h"

#include "components/buffers/sample_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace bufcore::measure {

namespace {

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

// The value of sample i as the value reader gives it, for samples of type T.
template <class T, bool Negate>
struct TypedValue {
    const T* p;
    double mid, span, inv;
    double operator()(std::int64_t i) const noexcept
    {
        double r;
        if constexpr (kernels::isCodeType<T>)
            r = mid + span * static_cast<double>(kernels::codeOf(p[i])) * inv;
        else
            r = static_cast<double>(p[i]);
        return Negate ? -r : r;
    }
};

// Whole blocks of samples are looked at through their extremes first: a
// block whose values cannot change the state of a scan is stepped over.
constexpr std::int64_t kBlock = 64;
constexpr std::int64_t kChunkBlocks = 32;

template <class T, bool Negate>
class Engine {
public:
    Engine(const SampleView& v, const T* p, double l1, double l2, double l3, std::vector<PointRec>& out)
        : v_(v),
          p_(p),
          value_{p, v.mid(), v.span(), v.inverseFullScale()},
          l1_(l1),
          l2_(l2),
          l3_(l3),
          out_(out),
          k_(kernels::scanKernels<T>()),
          map_(kernels::codeMapOf(v))
    {
        if constexpr (kernels::isCodeType<T>) {
            // The extremes of a block's values are the values of its extreme
            // codes while every code has a finite value.
            fast_ = map_.monotonicOver(static_cast<double>(kernels::codeOf(std::numeric_limits<T>::min())),
                                       static_cast<double>(kernels::codeOf(std::numeric_limits<T>::max())));
        } else {
            fast_ = true;
        }
    }

    void add(double pos, double val, std::int32_t type, std::int32_t ref)
    {
        out_.push_back(PointRec{pos, val, type, ref});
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
        auto step = [&](std::int64_t i) {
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
        };
        if (!fast_) {
            for (std::int64_t i = a + 1; i < e; ++i)
                step(i);
        } else {
            T bl[kChunkBlocks], bh[kChunkBlocks];
            for (std::int64_t c = a + 1; c < e;) {
                const std::int64_t ce = std::min(e, c + kBlock * kChunkBlocks);
                k_.ranges(p_ + c, ce - c, kBlock, bl, bh);
                for (std::int64_t b = c, j = 0; b < ce; b += kBlock, ++j) {
                    const std::int64_t be = std::min(b + kBlock, ce);
                    double vmin, vmax;
                    valueRange(bl[j], bh[j], vmin, vmax);
                    // No sample of the block fires a step of the state it
                    // starts in: the state stays, the last step is be - 1.
                    const bool quiet = (!armR || !(vmax > (seen ? up : l2_))) && (!armF || !(vmin < (seen ? lo : l2_)));
                    if (quiet) {
                        pAt = be - 2;
                        pInterp = false;
                        continue;
                    }
                    for (std::int64_t i = b; i < be; ++i)
                        step(i);
                }
                c = ce;
            }
        }
        if (pend)
            add(position(), l2_, armR ? kPtUp : kPtDown, kRtMiddle);
    }

    // Forward scan from sample z up to stop - 1 (startIdx: index of the range
    // start) for the crossing of the high (above) or low level. With
    // untilFound only whether it was found counts; otherwise, when none was
    // found, the extremes of the samples scanned (see substitute).
    Scan forward(std::int64_t z, std::int64_t stop, bool above, std::int64_t startIdx, bool untilFound = false)
    {
        Scan s;
        const double level = above ? l3_ : l1_;
        const std::int64_t i = firstBeyond(z, stop, above, level);
        if (i < stop) {
            const double cur = value_(i);
            const double prev = i == z ? cur : value_(i - 1);
            const double at = i > startIdx ? crossingAt(level, pos(i - 1), prev, pos(i), cur) : pos(i);
            add(at, level, above ? kPtUp : kPtDown, above ? kRtHigh : kRtLow);
            s.found = true;
            return s;
        }
        if (!untilFound)
            s = extremes(z, stop - 1);
        return s;
    }

    // Backward scan from min(z + 1, r) down to stopS + 1 (as forward).
    Scan backward(std::int64_t z, std::int64_t stopS, bool above, std::int64_t r, bool untilFound = false)
    {
        Scan s;
        const std::int64_t from = std::min(z + 1, r);
        const double level = above ? l3_ : l1_;
        const std::int64_t i = lastBeyond(stopS + 1, from, above, level);
        if (i > stopS) {
            const double cur = value_(i);
            const double nxt = i == from ? cur : value_(i + 1);
            const double at = i < r ? crossingAt(level, pos(i + 1), nxt, pos(i), cur) : pos(i + 1);
            add(at, level, above ? kPtDown : kPtUp, above ? kRtHigh : kRtLow);
            s.found = true;
            return s;
        }
        if (untilFound)
            return s;
        // Going down, each extreme keeps the lowest index at which it is
        // reached; it starts from sample `from` at index stopS, and nothing
        // replaces a NaN there.
        const double first = value_(from);
        if (from <= stopS || std::isnan(first)) {
            s.max = s.min = first;
            s.imax = s.imin = stopS;
            return s;
        }
        return numberExtremes(stopS + 1, from);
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
    // it is reached (a NaN at lo stays).
    Scan extremes(std::int64_t lo, std::int64_t hi) const
    {
        const double first = value_(lo);
        if (hi <= lo || std::isnan(first)) {
            Scan s;
            s.max = s.min = first;
            s.imax = s.imin = lo;
            return s;
        }
        return numberExtremes(lo, hi);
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
    // The values of a block's extreme samples as the lowest and highest value.
    void valueRange(T lo, T hi, double& vmin, double& vmax) const noexcept
    {
        if constexpr (kernels::isCodeType<T>) {
            const double a = map_.value(static_cast<double>(kernels::codeOf(lo)));
            const double b = map_.value(static_cast<double>(kernels::codeOf(hi)));
            vmin = a < b ? a : b;
            vmax = a < b ? b : a;
        } else if constexpr (Negate) {
            vmin = -static_cast<double>(hi);
            vmax = -static_cast<double>(lo);
        } else {
            vmin = static_cast<double>(lo);
            vmax = static_cast<double>(hi);
        }
    }

    static bool beyond(double v, bool above, double level) noexcept { return above ? v > level : v < level; }

    // The first sample of z .. stop-1 beyond the level; stop when none.
    std::int64_t firstBeyond(std::int64_t z, std::int64_t stop, bool above, double level) const
    {
        // The crossing mostly lies close to where the scan starts.
        std::int64_t i = z;
        const std::int64_t near = fast_ ? std::min(stop, z + 2 * kBlock) : stop;
        for (; i < near; ++i)
            if (beyond(value_(i), above, level))
                return i;
        T bl[kChunkBlocks], bh[kChunkBlocks];
        while (i < stop) {
            const std::int64_t ce = std::min(stop, i + kBlock * kChunkBlocks);
            k_.ranges(p_ + i, ce - i, kBlock, bl, bh);
            for (std::int64_t b = i, j = 0; b < ce; b += kBlock, ++j) {
                double vmin, vmax;
                valueRange(bl[j], bh[j], vmin, vmax);
                if (!beyond(above ? vmax : vmin, above, level))
                    continue;
                const std::int64_t be = std::min(b + kBlock, ce);
                for (std::int64_t x = b; x < be; ++x)
                    if (beyond(value_(x), above, level))
                        return x;
            }
            i = ce;
        }
        return stop;
    }

    // The last sample of lo .. hi beyond the level; lo - 1 when none.
    std::int64_t lastBeyond(std::int64_t lo, std::int64_t hi, bool above, double level) const
    {
        std::int64_t i = hi;
        const std::int64_t near = fast_ ? std::max(lo, hi - 2 * kBlock + 1) : lo;
        for (; i >= near; --i)
            if (beyond(value_(i), above, level))
                return i;
        // Samples lo .. i remain, in chunks from the top.
        T bl[kChunkBlocks], bh[kChunkBlocks];
        while (i >= lo) {
            const std::int64_t cs = std::max(lo, i + 1 - kBlock * kChunkBlocks);
            k_.ranges(p_ + cs, i + 1 - cs, kBlock, bl, bh);
            const std::int64_t blocks = (i + 1 - cs + kBlock - 1) / kBlock;
            for (std::int64_t j = blocks - 1; j >= 0; --j) {
                double vmin, vmax;
                valueRange(bl[j], bh[j], vmin, vmax);
                if (!beyond(above ? vmax : vmin, above, level))
                    continue;
                const std::int64_t b = cs + j * kBlock;
                for (std::int64_t x = std::min(b + kBlock - 1, i); x >= b; --x)
                    if (beyond(value_(x), above, level))
                        return x;
            }
            i = cs - 1;
        }
        return lo - 1;
    }

    // Maximum and minimum of the values of samples lo .. hi (lo < hi), NaN
    // skipped, each at the lowest index where it is reached, with that
    // sample's own value. Some sample there is a number.
    Scan numberExtremes(std::int64_t lo, std::int64_t hi) const
    {
        Scan s;
        const std::int64_t n = hi - lo + 1;
        if (!fast_) {
            s.max = -std::numeric_limits<double>::infinity();
            s.min = std::numeric_limits<double>::infinity();
            bool anyMax = false, anyMin = false;
            for (std::int64_t i = lo; i <= hi; ++i) {
                const double v = value_(i);
                if (v > s.max || (!anyMax && v == s.max)) {
                    s.max = v;
                    s.imax = i;
                    anyMax = true;
                }
                if (v < s.min || (!anyMin && v == s.min)) {
                    s.min = v;
                    s.imin = i;
                    anyMin = true;
                }
            }
            return s;
        }
        T l, h;
        k_.ranges(p_ + lo, n, n, &l, &h);
        T atMax, atMin;  // the sample values that give the extreme values
        if constexpr (kernels::isCodeType<T>) {
            const double vl = map_.value(static_cast<double>(kernels::codeOf(l)));
            const double vh = map_.value(static_cast<double>(kernels::codeOf(h)));
            if (vl == vh) {  // every sample has the same value
                s.max = s.min = value_(lo);
                s.imax = s.imin = lo;
                return s;
            }
            atMax = vh > vl ? h : l;
            atMin = vh > vl ? l : h;
            s.imax = lo + firstWithCode(lo, n, atMax, atMax == h ? l : h);
            s.imin = lo + firstWithCode(lo, n, atMin, atMin == h ? l : h);
        } else {
            atMax = Negate ? l : h;
            atMin = Negate ? h : l;
            s.imax = lo + k_.firstEqual(p_ + lo, n, atMax);
            s.imin = lo + k_.firstEqual(p_ + lo, n, atMin);
        }
        s.max = value_(s.imax);
        s.min = value_(s.imin);
        return s;
    }

    // The first of the n samples from lo whose value is that of code c, the
    // extreme code at one end of the samples' codes (other: the one at the
    // other end). Neighbouring codes may round to one value: then by value.
    std::int64_t firstWithCode(std::int64_t lo, std::int64_t n, T c, T other) const
    {
        const double vc = map_.value(static_cast<double>(kernels::codeOf(c)));
        const T next = c > other ? static_cast<T>(c - 1) : static_cast<T>(c + 1);
        if (map_.value(static_cast<double>(kernels::codeOf(next))) != vc)
            return k_.firstEqual(p_ + lo, n, c);
        for (std::int64_t i = 0; i < n; ++i)
            if (value_(lo + i) == vc)
                return i;
        return 0;
    }

    const SampleView& v_;
    const T* p_;
    TypedValue<T, Negate> value_;
    double l1_, l2_, l3_;
    std::vector<PointRec>& out_;  // in the order found
    kernels::ScanKernels<T> k_;
    kernels::CodeMap map_;
    bool fast_ = false;
};

}  // namespace

CrossResult findCrossPoints(const SampleView& view, double l1, double l2, double l3, double start, double finish,
                            std::vector<PointRec>& out)
{
    CrossScratch scratch;
    return findCrossPoints(view, l1, l2, l3, start, finish, out, scratch);
}

CrossResult findCrossPoints(const SampleView& view, double l1, double l2, double l3, double start, double finish,
                            std::vector<PointRec>& out, CrossScratch& scratch)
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

    // The points in the order found: a point's place there is its age.
    std::vector<PointRec>& pts = scratch.found;
    pts.clear();
    auto run = [&](auto& eng) {
        eng.firstPass(a, e, up, lo);
        const std::size_t n = pts.size();
        if (n == 0)
            return CrossResult::NoCrossing;
        // Every half-cycle adds four points, each end stretch one.
        pts.reserve(5 * n + 2);
        std::vector<PointRec>& mids = scratch.middles;
        mids.assign(pts.begin(), pts.end());
        auto idxOf = [&](const PointRec& c) { return static_cast<std::int64_t>(view.indexOf(c.position)); };
        // Where the points of each half-cycle begin in pts (then the tail's).
        std::vector<std::size_t>& groups = scratch.groups;
        groups.assign(n + 1, 0);

        // The stretch before the first crossing: a substitute only.
        {
            const bool above = mids[0].type == kPtDown;
            eng.substitute(eng.backward(idxOf(mids[0]), pIdx, above, rIdx), above, false);
        }
        for (std::size_t k = 1; k < n; ++k) {
            groups[k] = pts.size();
            const bool above = mids[k - 1].type == kPtUp;
            const std::int64_t zPrev = idxOf(mids[k - 1]);
            const std::int64_t zCur = idxOf(mids[k]);
            const auto [lo, hi] = eng.halfCycleSamples(mids[k - 1].position, mids[k].position, zPrev, zCur);
            const Scan halfCycle = eng.extremes(lo, hi);
            eng.closeHalfCycle(halfCycle, eng.forward(zPrev, zCur, above, pIdx, true).found, above, true);
            eng.closeHalfCycle(halfCycle, eng.backward(zCur, zPrev, above, rIdx, true).found, above, false);
        }
        groups[n] = pts.size();
        // The stretch after the last crossing: a substitute only.
        {
            const bool above = mids[n - 1].type == kPtUp;
            eng.substitute(eng.forward(idxOf(mids[n - 1]), rIdx, above, pIdx), above, true);
        }
        // Ascending position; at equal positions the later point goes first,
        // as inserting each point before its equals would place it.
        // (A NaN position, from NaN samples, sorts after every number.)
        auto before = [&](std::uint32_t i, std::uint32_t j) {
            const double x = pts[i].position;
            const double y = pts[j].position;
            const bool xn = std::isnan(x);
            const bool yn = std::isnan(y);
            if (xn != yn)
                return yn;
            if (!xn) {
                if (x < y)
                    return true;
                if (y < x)
                    return false;
            }
            return i > j;
        };
        // The points laid out as they lie along the record (the head, each
        // middle crossing followed by its half-cycle's points, the tail) are
        // nearly in order: an insertion sort puts them in order, or a full
        // sort where they are not.
        std::vector<std::uint32_t>& order = scratch.order;
        order.clear();
        order.reserve(pts.size());
        const std::size_t head = n;  // the head's point follows the middle crossings
        for (std::size_t i = head; i < (n > 1 ? groups[1] : groups[n]); ++i)
            order.push_back(static_cast<std::uint32_t>(i));
        for (std::size_t k = 0; k < n; ++k) {
            order.push_back(static_cast<std::uint32_t>(k));
            const std::size_t g0 = k + 1 < n ? groups[k + 1] : groups[n];
            const std::size_t g1 = k + 1 < n ? groups[k + 2 <= n ? k + 2 : n] : pts.size();
            for (std::size_t i = g0; i < g1; ++i)
                order.push_back(static_cast<std::uint32_t>(i));
        }
        std::int64_t budget = 16 * static_cast<std::int64_t>(order.size()) + 64;
        for (std::size_t i = 1; i < order.size() && budget >= 0; ++i) {
            const std::uint32_t x = order[i];
            std::size_t j = i;
            for (; j > 0 && before(x, order[j - 1]); --j, --budget)
                order[j] = order[j - 1];
            order[j] = x;
        }
        if (budget < 0)
            std::sort(order.begin(), order.end(), before);
        out.reserve(order.size());
        for (const std::uint32_t i : order)
            out.push_back(pts[i]);
        return CrossResult::Ok;
    };
    return kernels::withTypedSamples(view, [&](const auto* p) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
        if (view.polarity == 0) {
            Engine<T, true> eng(view, p, l1, l2, l3, pts);
            return run(eng);
        }
        Engine<T, false> eng(view, p, l1, l2, l3, pts);
        return run(eng);
    });
}

}  // namespace bufcore::measure
