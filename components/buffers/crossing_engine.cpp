#include "components/buffers/crossing_engine.h"

#include "components/buffers/crossing_kernels.h"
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
template <class T>
struct TypedValue {
    const T* p;
    double mid, span, inv;
    bool negate;
    double operator()(std::int64_t i) const noexcept
    {
        double r;
        if constexpr (kernels::isCodeType<T>)
            r = mid + span * static_cast<double>(kernels::codeOf(p[i])) * inv;
        else
            r = static_cast<double>(p[i]);
        return negate ? -r : r;
    }
};

constexpr std::int64_t kBlock = kernels::kCrossBlock;

// The engine's own code is compiled once per sample type; the loops over
// the samples are the kernels of crossing_kernels.h, compiled for the
// instruction-set level in use. Every test of samples against a level is
// handed to them as the range of samples that do not pass it, in the
// sample type (see quietRange): they compare samples as they are stored.
template <class T>
class Engine {
public:
    Engine(const SampleView& v, const T* p, double l1, double l2, double l3)
        : v_(v),
          p_(p),
          value_{p, v.mid(), v.span(), v.inverseFullScale(), v.polarity == 0},
          neg_(v.polarity == 0),
          l1_(l1),
          l2_(l2),
          l3_(l3),
          k_(kernels::scanKernels<T>()),
          ck_(kernels::crossKernels<T>()),
          map_(kernels::codeMapOf(v))
    {
        tab_.p = p;
        span_ = v.finish - v.start;
        last_ = static_cast<double>(v.size - 1);
        first_ = std::min(v.start, v.finish);
        final_ = std::max(v.start, v.finish);
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double levels[kSlots] = {l2, l2, l2, l2, l3, l1, inf, -inf};  // up and lo set by firstPass
        std::copy(std::begin(levels), std::end(levels), slotLevel_);
        if constexpr (kernels::isCodeType<T>) {
            // The extremes of a block's values are the values of its extreme
            // codes while every code has a finite value; the codes that pass
            // a level then lie at one end of the codes.
            fast_ = map_.monotonicOver(static_cast<double>(kernels::codeOf(std::numeric_limits<T>::min())),
                                       static_cast<double>(kernels::codeOf(std::numeric_limits<T>::max())));
        } else {
            fast_ = true;
        }
    }

    // Where add() puts the points.
    void setTarget(std::vector<PointRec>* out) { out_ = out; }

    void add(double pos, double val, std::int32_t type, std::int32_t ref)
    {
        out_->push_back(PointRec{pos, val, type, ref});
    }

    // The extremes of every block of kBlock samples from sample `from`
    // (a multiple of kBlock) up to sample `to` (excluded), each computed
    // once, just before the first pass or a scan reaches it: every scan
    // steps over whole blocks by them, and finds the extremes of a
    // half-cycle from them, so the samples are read once, and again only
    // where something happens, while they are still in the cache.
    void prepareBlocks(std::int64_t from, std::int64_t to, std::vector<std::byte>& storage)
    {
        if (!fast_ || to <= from)
            return;
        const std::int64_t blocks = (to - from + kBlock - 1) / kBlock;
        storage.resize(static_cast<std::size_t>(blocks) * 2 * sizeof(T));
        tab_.lo = reinterpret_cast<T*>(storage.data());
        tab_.hi = tab_.lo + blocks;
        tab_.first = from;
        tab_.filled = from;
        tab_.end = to;
    }

    // The position of sample i, as SampleView::positionOf gives it (there
    // samples counted from the start, clamped to the buffer's span), with
    // its factors computed once.
    double pos(std::int64_t i) const
    {
        const double t = v_.size == 1 ? v_.start : v_.start + span_ * static_cast<double>(i) / last_;
        if (std::isnan(t))
            return v_.start;
        return std::clamp(t, first_, final_);
    }

    // Middle crossings with hysteresis, samples a .. e-1; each is handed to
    // onMiddle(point), which places it.
    template <class OnMiddle>
    void firstPass(std::int64_t a, std::int64_t e, double up, double lo, OnMiddle onMiddle)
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
                    onMiddle(PointRec{position(), l2_, kPtUp, kRtMiddle});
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
                    onMiddle(PointRec{position(), l2_, kPtDown, kRtMiddle});
                    seen = pend = false;
                    armF = false;
                    armR = true;
                }
            }
        };
        // A step that fires nothing only moves the crossing position on:
        // the samples are searched for the next one that fires a step of
        // the state, which is then taken in full.
        slotLevel_[kAboveUp] = up;
        slotLevel_[kBelowLo] = lo;
        slotsDone_ &= ~((1u << kAboveUp) | (1u << kBelowLo));
        std::int64_t last = a;  // the last step taken
        for (std::int64_t i = a + 1; i < e; ++i) {
            const int rise = armR ? (seen ? kAboveUp : kAboveMiddle) : kNoRise;
            const int fall = armF ? (seen ? kBelowLo : kBelowMiddle) : kNoFall;
            i = nextFiring(i, e, rise, fall);
            if (i >= e)
                break;
            step(i);
            last = i;
        }
        if (e > a + 1 && last != e - 1) {
            // Steps that fired nothing up to the last sample.
            pAt = e - 2;
            pInterp = false;
        }
        if (pend)
            onMiddle(PointRec{position(), l2_, armR ? kPtUp : kPtDown, kRtMiddle});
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
            s = extremes(z, stop - 1, above);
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
        return numberExtremes(stopS + 1, from, above);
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

    // Maximum (above) or minimum of samples lo .. hi, at the first index
    // where it is reached (a NaN at lo stays): the other extreme is left out.
    Scan extremes(std::int64_t lo, std::int64_t hi, bool above) const
    {
        const double first = value_(lo);
        if (hi <= lo || std::isnan(first)) {
            Scan s;
            s.max = s.min = first;
            s.imax = s.imin = lo;
            return s;
        }
        return numberExtremes(lo, hi, above);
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
    // The samples, in the sample type, whose values do not pass a level: a
    // range lo .. hi (empty when lo > hi; a NaN sample never passes).
    struct Quiet {
        T lo, hi;
    };

    // The tests of samples against a level that the engine makes: above or
    // below it, each level's range of samples computed when first needed.
    enum Slot { kAboveMiddle, kBelowMiddle, kAboveUp, kBelowLo, kAboveHigh, kBelowLow, kNoRise, kNoFall, kSlots };
    static bool slotAbove(int k) noexcept
    {
        return k == kAboveMiddle || k == kAboveUp || k == kAboveHigh || k == kNoRise;
    }
    Quiet slot(int k)
    {
        if (!((slotsDone_ >> k) & 1u)) {
            slotRange_[k] = computeNotBeyond(slotLevel_[k], slotAbove(k));
            slotsDone_ |= 1u << k;
        }
        return slotRange_[k];
    }

    Quiet computeNotBeyond(double level, bool above) const
    {
        if constexpr (kernels::isCodeType<T>) {
            // The values are a monotonic function of the codes (fast_): the
            // codes that pass lie at one end, found by bisection.
            auto holds = [&](std::int64_t x) {
                const double v = map_.value(static_cast<double>(kernels::codeOf(static_cast<T>(x))));
                return !beyond(v, above, level);
            };
            constexpr std::int64_t kMin = std::numeric_limits<T>::min();
            constexpr std::int64_t kMax = std::numeric_limits<T>::max();
            const bool atMin = holds(kMin);
            const bool atMax = holds(kMax);
            if (atMin && atMax)
                return Quiet{T(kMin), T(kMax)};
            if (!atMin && !atMax)
                return Quiet{T(kMax), T(kMin)};
            std::int64_t yes = atMin ? kMin : kMax;
            std::int64_t no = atMin ? kMax : kMin;
            while (yes - no > 1 || no - yes > 1) {
                const std::int64_t m = yes + (no - yes) / 2;
                (holds(m) ? yes : no) = m;
            }
            return atMin ? Quiet{T(kMin), T(yes)} : Quiet{T(yes), T(kMax)};
        } else {
            // value <= level (above) or value >= level, the value being the
            // sample or its negation.
            constexpr double inf = std::numeric_limits<double>::infinity();
            if (std::isnan(level))
                return Quiet{T(-inf), T(inf)};
            const bool upper = above != neg_;  // the sample lies at most at the bound
            const double bound = neg_ ? -level : level;
            return upper ? Quiet{T(-inf), atMost(bound)} : Quiet{atLeast(bound), T(inf)};
        }
    }

    // The largest sample value at most x, the smallest at least x (x a number).
    static T atMost(double x) noexcept
    {
        T t = static_cast<T>(x);
        if (static_cast<double>(t) > x)
            t = std::nextafter(t, -std::numeric_limits<T>::infinity());
        return t;
    }
    static T atLeast(double x) noexcept
    {
        T t = static_cast<T>(x);
        if (static_cast<double>(t) < x)
            t = std::nextafter(t, std::numeric_limits<T>::infinity());
        return t;
    }

    // The samples that fire no step of a state that tests rise and fall.
    Quiet quietBetween(int rise, int fall)
    {
        const Quiet a = slot(rise);
        const Quiet b = slot(fall);
        return Quiet{a.lo > b.lo ? a.lo : b.lo, a.hi < b.hi ? a.hi : b.hi};
    }

    // The table covers samples i0 .. i1 (i0 <= i1).
    bool coveredByTable(std::int64_t i0, std::int64_t i1) const noexcept
    {
        return tab_.lo && i0 >= tab_.first && i1 < tab_.end && i0 <= i1;
    }
    kernels::BlockTable<T>* tableFor(std::int64_t i0, std::int64_t i1) noexcept
    {
        return coveredByTable(i0, i1) ? &tab_ : nullptr;
    }

    // The first sample of i .. e-1 whose value passes the test rise (above
    // a level) or fall (below one); e when none.
    std::int64_t nextFiring(std::int64_t i, std::int64_t e, int riseSlot, int fallSlot)
    {
        if (!fast_) {
            const double rise = slotLevel_[riseSlot];
            const double fall = slotLevel_[fallSlot];
            for (; i < e; ++i) {
                const double cur = value_(i);
                if (cur > rise || cur < fall)
                    return i;
            }
            return e;
        }
        const Quiet q = quietBetween(riseSlot, fallSlot);
        return ck_.firstOutside(tableFor(i, e - 1), p_, i, e, q.lo, q.hi);
    }

    static bool beyond(double v, bool above, double level) noexcept { return above ? v > level : v < level; }

    // The table covers samples i0 .. i1 (filled up to there when needed,
    // whole blocks from the first not yet filled: the first pass fills the
    // rest as it goes).
    bool inTable(std::int64_t i0, std::int64_t i1) const noexcept
    {
        if (!coveredByTable(i0, i1))
            return false;
        if (i1 >= tab_.filled) {
            const std::int64_t to = std::min(tab_.end, tab_.first + (i1 - tab_.first) / kBlock * kBlock + kBlock);
            const std::int64_t j = (tab_.filled - tab_.first) / kBlock;
            k_.ranges(p_ + tab_.filled, to - tab_.filled, kBlock, tab_.lo + j, tab_.hi + j);
            tab_.filled = to;
        }
        return true;
    }
    // (i never lies before the table's first sample: an unsigned division is a shift.)
    std::int64_t blockOf(std::int64_t i) const noexcept
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(i - tab_.first) / kBlock);
    }
    std::int64_t blockStart(std::int64_t i) const noexcept { return tab_.first + blockOf(i) * kBlock; }
    std::int64_t blockEnd(std::int64_t i) const noexcept { return std::min(blockStart(i) + kBlock, tab_.end); }

    // The first sample of z .. stop-1 beyond the level; stop when none.
    std::int64_t firstBeyond(std::int64_t z, std::int64_t stop, bool above, double level)
    {
        if (!fast_) {
            for (; z < stop; ++z)
                if (beyond(value_(z), above, level))
                    return z;
            return stop;
        }
        const Quiet q = slot(above ? kAboveHigh : kBelowLow);  // the level is l3 or l1
        return ck_.firstOutside(tableFor(z, stop - 1), p_, z, stop, q.lo, q.hi);
    }

    // The last sample of lo .. hi beyond the level; lo - 1 when none.
    std::int64_t lastBeyond(std::int64_t lo, std::int64_t hi, bool above, double level)
    {
        if (!fast_) {
            for (; hi >= lo; --hi)
                if (beyond(value_(hi), above, level))
                    return hi;
            return lo - 1;
        }
        const Quiet q = slot(above ? kAboveHigh : kBelowLow);  // the level is l3 or l1
        return ck_.lastOutside(tableFor(lo, hi), p_, lo, hi, q.lo, q.hi);
    }

    // Extremes of the samples lo .. hi in the sample type (NaN skipped):
    // whole blocks from the table, the pieces at either end read.
    void sampleRange(std::int64_t lo, std::int64_t hi, T& l, T& h) const noexcept
    {
        if (!inTable(lo, hi) || blockOf(lo) == blockOf(hi)) {
            k_.ranges(p_ + lo, hi - lo + 1, hi - lo + 1, &l, &h);
            return;
        }
        auto take = [&](T bl, T bh) {
            l = bl <= l ? bl : l;
            h = bh >= h ? bh : h;
        };
        std::int64_t jb = blockOf(lo), je = blockOf(hi);
        if (lo == blockStart(lo)) {
            l = tab_.lo[jb];
            h = tab_.hi[jb];
        } else {
            k_.ranges(p_ + lo, blockEnd(lo) - lo, blockEnd(lo) - lo, &l, &h);
        }
        for (std::int64_t j = jb + 1; j < je; ++j)
            take(tab_.lo[j], tab_.hi[j]);
        if (hi == blockEnd(hi) - 1) {
            take(tab_.lo[je], tab_.hi[je]);
        } else {
            T bl, bh;
            k_.ranges(p_ + blockStart(hi), hi - blockStart(hi) + 1, hi - blockStart(hi) + 1, &bl, &bh);
            take(bl, bh);
        }
    }

    // The first sample of lo .. hi equal to x (either zero for a zero), x an
    // extreme of those samples; lo when none.
    std::int64_t firstEqualIn(std::int64_t lo, std::int64_t hi, T x) const noexcept
    {
        if (!inTable(lo, hi)) {
            const std::int64_t k = k_.firstEqual(p_ + lo, hi - lo + 1, x);
            return k <= hi - lo ? lo + k : lo;
        }
        for (std::int64_t i = lo; i <= hi;) {
            const std::int64_t be = std::min(blockEnd(i), hi + 1);
            const auto j = static_cast<std::size_t>(blockOf(i));
            if (tab_.lo[j] <= x && x <= tab_.hi[j]) {
                const std::int64_t k = k_.firstEqual(p_ + i, be - i, x);
                if (k < be - i)
                    return i + k;
            }
            i = be;
        }
        return lo;
    }

    // Maximum (above) or minimum of the values of samples lo .. hi (lo <
    // hi), NaN skipped, at the lowest index where it is reached, with that
    // sample's own value (the other may be left out). Some sample there is
    // a number.
    Scan numberExtremes(std::int64_t lo, std::int64_t hi, bool above) const
    {
        Scan s;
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
        sampleRange(lo, hi, l, h);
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
            if (above)
                s.imax = firstWithCode(lo, hi, atMax, atMax == h ? l : h);
            else
                s.imin = firstWithCode(lo, hi, atMin, atMin == h ? l : h);
        } else {
            atMax = neg_ ? l : h;
            atMin = neg_ ? h : l;
            if (above)
                s.imax = firstEqualIn(lo, hi, atMax);
            else
                s.imin = firstEqualIn(lo, hi, atMin);
        }
        if (above)
            s.max = value_(s.imax);
        else
            s.min = value_(s.imin);
        return s;
    }

    // The first of the samples lo .. hi whose value is that of code c, the
    // extreme code at one end of the samples' codes (other: the one at the
    // other end). Neighbouring codes may round to one value: then by value.
    std::int64_t firstWithCode(std::int64_t lo, std::int64_t hi, T c, T other) const
    {
        const double vc = map_.value(static_cast<double>(kernels::codeOf(c)));
        const T next = c > other ? static_cast<T>(c - 1) : static_cast<T>(c + 1);
        if (map_.value(static_cast<double>(kernels::codeOf(next))) != vc)
            return firstEqualIn(lo, hi, c);
        for (std::int64_t i = lo; i <= hi; ++i)
            if (value_(i) == vc)
                return i;
        return lo;
    }

    const SampleView& v_;
    double span_ = 0.0, last_ = 0.0, first_ = 0.0, final_ = 0.0;  // pos()
    const T* p_;
    TypedValue<T> value_;
    bool neg_;
    double l1_, l2_, l3_;
    std::vector<PointRec>* out_ = nullptr;  // in the order found
    kernels::ScanKernels<T> k_;
    kernels::CrossKernels<T> ck_;
    kernels::CodeMap map_;
    bool fast_ = false;
    // The block table (prepareBlocks).
    mutable kernels::BlockTable<T> tab_;
    // The ranges of samples that do not pass a level, as computed.
    double slotLevel_[kSlots];
    Quiet slotRange_[kSlots] = {};
    unsigned slotsDone_ = 0;
};

// Puts points laid out along the record (see findCrossPoints) in ascending
// position; at equal positions the later-found point goes first, as
// inserting each point before its equals would place it. (A NaN position,
// from NaN samples, sorts after every number.) They are nearly in order: an
// insertion sort, or a full sort where they are not.
void sortLaidOut(std::vector<PointRec>& pts, CrossScratch& scratch)
{
    // -1, 0 or 1 as position x lies before, with or after position y.
    auto order = [](double x, double y) {
        const bool xn = std::isnan(x);
        const bool yn = std::isnan(y);
        if (xn != yn)
            return xn ? 1 : -1;
        if (!xn) {
            if (x < y)
                return -1;
            if (y < x)
                return 1;
        }
        return 0;
    };
    auto middle = [](const PointRec& p) { return p.ref == kRtMiddle; };
    const std::size_t total = pts.size();
    std::int64_t budget = 16 * static_cast<std::int64_t>(total) + 64;
    std::size_t i = 1;
    for (; i < total && budget >= 0; ++i) {
        // Every point before pts[i] was laid out before it.
        const PointRec x = pts[i];
        const bool xm = middle(x);
        std::size_t j = i;
        for (; j > 0; --j, --budget) {
            const PointRec& y = pts[j - 1];
            const int c = order(x.position, y.position);
            if (c > 0 || (c == 0 && xm && !middle(y)))
                break;
            pts[j] = y;
        }
        if (j != i)
            pts[j] = x;
    }
    if (budget >= 0)
        return;
    // pts[0, i) is in order, the rest as laid out. A rank that grows with
    // the age within each kind: going down the sorted part (later-found
    // first among equals), then along the rest (all found later).
    auto rank = [i](std::size_t k) { return k < i ? i - k : k + 1; };
    std::vector<std::size_t>& perm = scratch.perm;
    perm.resize(total);
    for (std::size_t k = 0; k < total; ++k)
        perm[k] = k;
    std::sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) {
        const int c = order(pts[a].position, pts[b].position);
        if (c != 0)
            return c < 0;
        const bool am = middle(pts[a]);
        if (am != middle(pts[b]))
            return !am;
        return rank(a) > rank(b);
    });
    std::vector<PointRec>& sorted = scratch.sorted;
    sorted.resize(total);
    for (std::size_t k = 0; k < total; ++k)
        sorted[k] = pts[perm[k]];
    pts.swap(sorted);
}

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

    // A point's age is its place in the order found: the middle crossings
    // first, then the head's point, then the points of each half-cycle, then
    // the tail's (the half-cycles are scanned as soon as their closing
    // crossing is found, while their samples are in the cache). The points
    // are written once, straight into out, as they lie along the record: the
    // head, each middle crossing followed by its half-cycle's points, the
    // tail. Along that layout the middle crossings (the only points on the
    // middle level) and the others each keep the order found, so ages never
    // need storing: of two points at one position the later-found is the
    // other point when just one is a middle crossing, else the one laid out
    // later.
    auto run = [&](auto& eng) {
        // Every scan stays within a - 1 .. max(e, R) + 1 (blocks aligned to
        // the record).
        const std::int64_t from = std::max<std::int64_t>(std::min(a, pIdx) - 1, 0) / kBlock * kBlock;
        const std::int64_t to = std::min<std::int64_t>(std::max(e, rIdx) + 2, view.size);
        eng.prepareBlocks(from, to, scratch.blocks);
        eng.setTarget(&out);
        auto idxOf = [&](const PointRec& c) { return static_cast<std::int64_t>(view.indexOf(c.position)); };
        std::size_t n = 0;  // middle crossings so far
        PointRec prev;      // the last of them
        eng.firstPass(a, e, up, lo, [&](const PointRec& cur) {
            if (n == 0) {
                // The stretch before the first crossing: a substitute only.
                const bool above = cur.type == kPtDown;
                eng.substitute(eng.backward(idxOf(cur), pIdx, above, rIdx), above, false);
            } else {
                // The half-cycle between the last two crossings.
                const bool above = prev.type == kPtUp;
                const std::int64_t zPrev = idxOf(prev);
                const std::int64_t zCur = idxOf(cur);
                const auto [lo, hi] = eng.halfCycleSamples(prev.position, cur.position, zPrev, zCur);
                const Scan halfCycle = eng.extremes(lo, hi, above);
                eng.closeHalfCycle(halfCycle, eng.forward(zPrev, zCur, above, pIdx, true).found, above, true);
                eng.closeHalfCycle(halfCycle, eng.backward(zCur, zPrev, above, rIdx, true).found, above, false);
            }
            out.push_back(cur);
            prev = cur;
            ++n;
        });
        if (n == 0)
            return CrossResult::NoCrossing;
        // The stretch after the last crossing: a substitute only.
        {
            const bool above = prev.type == kPtUp;
            eng.substitute(eng.forward(idxOf(prev), rIdx, above, pIdx), above, true);
        }
        sortLaidOut(out, scratch);
        return CrossResult::Ok;
    };
    return kernels::withTypedSamples(view, [&](const auto* p) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
        Engine<T> eng(view, p, l1, l2, l3);
        return run(eng);
    });
}

}  // namespace bufcore::measure
