#include "components/buffers/crossing_engine.h"

#include "components/buffers/sample_kernels.h"
#include "components/buffers/simd_dispatch.h"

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
    // Samples i .. i + 3.
    kernels::vec::D4 at4(std::int64_t i) const noexcept
    {
        kernels::vec::D4 r;
        if constexpr (kernels::isCodeType<T>)
            r = mid + span * kernels::vec::codes4(p + i) * inv;
        else
            r = kernels::vec::codes4(p + i);
        return Negate ? -r : r;
    }
};

// Whole blocks of samples are looked at through their extremes first: a
// block whose values cannot change the state of a scan is stepped over.
constexpr std::int64_t kBlock = 64;

template <class T, bool Negate>
class Engine {
public:
    Engine(const SampleView& v, const T* p, double l1, double l2, double l3)
        : v_(v),
          p_(p),
          value_{p, v.mid(), v.span(), v.inverseFullScale()},
          l1_(l1),
          l2_(l2),
          l3_(l3),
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
        tlo_ = reinterpret_cast<T*>(storage.data());
        thi_ = tlo_ + blocks;
        tFirst_ = from;
        tFilled_ = from;
        tEnd_ = to;
    }

    double pos(std::int64_t i) const { return v_.positionOf(static_cast<double>(i)); }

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
        // A step that fires nothing only moves the crossing position on: the
        // samples b .. be-1 are looked at for the first that fires a step of
        // the state, which is then taken in full.
        constexpr double inf = std::numeric_limits<double>::infinity();
        auto steps = [&](std::int64_t b, std::int64_t be) {
            if (b >= be)
                return;
            for (std::int64_t i = b; i < be; ++i) {
                const double rise = armR ? (seen ? up : l2_) : inf;
                const double fall = armF ? (seen ? lo : l2_) : -inf;
                std::int64_t k = i;  // kept in a register
                for (; k + 4 <= be; k += 4) {
                    const kernels::vec::D4 v = value_.at4(k);
                    if (anyLane((v > rise) | (v < fall)))
                        break;
                }
                i = k;
                while (i < be) {
                    const double cur = value_(i);
                    if (cur > rise || cur < fall)
                        break;
                    ++i;
                }
                if (i == be)
                    break;
                step(i);
                if (i == be - 1)
                    return;
            }
            pAt = be - 2;
            pInterp = false;
        };
        if (!inTable(a + 1, a + 1) || e - 1 >= tEnd_) {
            steps(a + 1, e);
        } else {
            // The blocks' extremes are computed here, block by block, as
            // the pass reaches them (those a scan already needed are in the
            // table): the samples come from memory once, for both.
            std::int64_t j = blockOf(a + 1);
            std::int64_t bs = tFirst_ + j * kBlock;
            T lastLo{}, lastHi{};
            bool first = true;
            double vmin = 0.0, vmax = 0.0;
            for (std::int64_t b = a + 1; b < e; ++j, bs += kBlock) {
                const std::int64_t bEnd = std::min(bs + kBlock, tEnd_);
                const std::int64_t be = std::min(bEnd, e);
                T bl, bh;
                if (bs >= tFilled_) {
                    blockRange(p_ + bs, bEnd - bs, bl, bh);
                    tlo_[j] = bl;
                    thi_[j] = bh;
                    tFilled_ = bEnd;
                } else {
                    bl = tlo_[j];
                    bh = thi_[j];
                }
                // Neighbouring blocks of a flat stretch mostly share their
                // extremes: their values are computed once.
                if (bl != lastLo || bh != lastHi || first) {
                    valueRange(bl, bh, vmin, vmax);
                    lastLo = bl;
                    lastHi = bh;
                    first = false;
                }
                // No sample of the block fires a step of the state it
                // starts in: the state stays, the last step is be - 1.
                const bool quiet = (!armR || !(vmax > (seen ? up : l2_))) && (!armF || !(vmin < (seen ? lo : l2_)));
                if (quiet) {
                    pAt = be - 2;
                    pInterp = false;
                } else {
                    steps(b, be);
                }
                b = be;
            }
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

    // Extremes of the samples q[0..n) in the sample type, as the block
    // kernel gives them.
    static void blockRange(const T* q, std::int64_t n, T& lo, T& hi) noexcept
    {
        if constexpr (kernels::isCodeType<T>)
            kernels::codeRangeOf(q, n, lo, hi);
        else
            kernels::floatRange(q, n, lo, hi);
    }

    // The table covers samples i0 .. i1 (filled up to there when needed,
    // whole blocks from the first not yet filled: the first pass fills the
    // rest as it goes).
    bool inTable(std::int64_t i0, std::int64_t i1) const noexcept
    {
        if (!tlo_ || i0 < tFirst_ || i1 >= tEnd_ || i0 > i1)
            return false;
        if (i1 >= tFilled_) {
            const std::int64_t to = std::min(tEnd_, tFirst_ + (i1 - tFirst_) / kBlock * kBlock + kBlock);
            const std::int64_t j = (tFilled_ - tFirst_) / kBlock;
            k_.ranges(p_ + tFilled_, to - tFilled_, kBlock, tlo_ + j, thi_ + j);
            tFilled_ = to;
        }
        return true;
    }
    // (i never lies before tFirst_: an unsigned division is a shift.)
    std::int64_t blockOf(std::int64_t i) const noexcept
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(i - tFirst_) / kBlock);
    }
    std::int64_t blockStart(std::int64_t i) const noexcept { return tFirst_ + blockOf(i) * kBlock; }
    std::int64_t blockEnd(std::int64_t i) const noexcept { return std::min(blockStart(i) + kBlock, tEnd_); }
    // The lowest and highest value of the block that holds sample i.
    void blockValues(std::int64_t i, double& vmin, double& vmax) const noexcept
    {
        const auto j = static_cast<std::size_t>(blockOf(i));
        valueRange(tlo_[j], thi_[j], vmin, vmax);
    }

    static bool anyLane(decltype(kernels::vec::D4{} < kernels::vec::D4{}) m) noexcept
    {
        // Halves or-ed first: one vector or and a test, not four extracts.
        using H = kernels::vec::Of<std::int64_t, 16>::type;
        H m0, m1;
        __builtin_memcpy(&m0, &m, sizeof m0);
        __builtin_memcpy(&m1, reinterpret_cast<const char*>(&m) + sizeof m0, sizeof m1);
        const H o = m0 | m1;
        return (o[0] | o[1]) != 0;
    }

    // The first sample of i .. be-1 beyond the level; be when none.
    std::int64_t scanUp(std::int64_t i, std::int64_t be, bool above, double level) const noexcept
    {
        for (; i + 4 <= be; i += 4) {
            const kernels::vec::D4 v = value_.at4(i);
            if (anyLane(above ? v > level : v < level))
                break;
        }
        for (; i < be; ++i)
            if (beyond(value_(i), above, level))
                return i;
        return be;
    }

    // The last sample of bs .. i beyond the level; bs - 1 when none.
    std::int64_t scanDown(std::int64_t i, std::int64_t bs, bool above, double level) const noexcept
    {
        for (; i - 3 >= bs; i -= 4) {
            const kernels::vec::D4 v = value_.at4(i - 3);
            if (anyLane(above ? v > level : v < level))
                break;
        }
        for (; i >= bs; --i)
            if (beyond(value_(i), above, level))
                return i;
        return bs - 1;
    }

    // The first sample of z .. stop-1 beyond the level; stop when none.
    std::int64_t firstBeyond(std::int64_t z, std::int64_t stop, bool above, double level) const
    {
        if (!inTable(z, stop - 1))
            return scanUp(z, stop, above, level);
        // The samples up to the end of the first block one by one (the
        // crossing mostly lies close to where the scan starts), then by
        // blocks.
        std::int64_t i = z;
        while (i < stop) {
            const std::int64_t be = std::min(blockEnd(i), stop);
            double vmin = 0.0, vmax = 0.0;
            if (i != z)
                blockValues(i, vmin, vmax);
            if (i == z || beyond(above ? vmax : vmin, above, level)) {
                const std::int64_t x = scanUp(i, be, above, level);
                if (x < be)
                    return x;
            }
            i = be;
        }
        return stop;
    }

    // The last sample of lo .. hi beyond the level; lo - 1 when none.
    std::int64_t lastBeyond(std::int64_t lo, std::int64_t hi, bool above, double level) const
    {
        if (!inTable(lo, hi))
            return scanDown(hi, lo, above, level);
        std::int64_t i = hi;
        while (i >= lo) {
            const std::int64_t bs = std::max(blockStart(i), lo);
            double vmin = 0.0, vmax = 0.0;
            if (i != hi)
                blockValues(i, vmin, vmax);
            if (i == hi || beyond(above ? vmax : vmin, above, level)) {
                const std::int64_t x = scanDown(i, bs, above, level);
                if (x >= bs)
                    return x;
            }
            i = bs - 1;
        }
        return lo - 1;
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
            l = tlo_[jb];
            h = thi_[jb];
        } else {
            k_.ranges(p_ + lo, blockEnd(lo) - lo, blockEnd(lo) - lo, &l, &h);
        }
        for (std::int64_t j = jb + 1; j < je; ++j)
            take(tlo_[j], thi_[j]);
        if (hi == blockEnd(hi) - 1) {
            take(tlo_[je], thi_[je]);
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
            if (tlo_[j] <= x && x <= thi_[j]) {
                const std::int64_t k = k_.firstEqual(p_ + i, be - i, x);
                if (k < be - i)
                    return i + k;
            }
            i = be;
        }
        return lo;
    }

    // Maximum and minimum of the values of samples lo .. hi (lo < hi), NaN
    // skipped, each at the lowest index where it is reached, with that
    // sample's own value. Some sample there is a number.
    Scan numberExtremes(std::int64_t lo, std::int64_t hi) const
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
            s.imax = firstWithCode(lo, hi, atMax, atMax == h ? l : h);
            s.imin = firstWithCode(lo, hi, atMin, atMin == h ? l : h);
        } else {
            atMax = Negate ? l : h;
            atMin = Negate ? h : l;
            s.imax = firstEqualIn(lo, hi, atMax);
            s.imin = firstEqualIn(lo, hi, atMin);
        }
        s.max = value_(s.imax);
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
    const T* p_;
    TypedValue<T, Negate> value_;
    double l1_, l2_, l3_;
    std::vector<PointRec>* out_ = nullptr;  // in the order found
    kernels::ScanKernels<T> k_;
    kernels::CodeMap map_;
    bool fast_ = false;
    // The block table (prepareBlocks): blocks from sample tFirst_, the last
    // one ending at tEnd_.
    T* tlo_ = nullptr;
    T* thi_ = nullptr;
    std::int64_t tFirst_ = 0;
    mutable std::int64_t tFilled_ = 0;
    std::int64_t tEnd_ = 0;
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
                const Scan halfCycle = eng.extremes(lo, hi);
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
    return simd::run([&] {
        return kernels::withTypedSamples(view, [&](const auto* p) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
            if (view.polarity == 0) {
                Engine<T, true> eng(view, p, l1, l2, l3);
                return run(eng);
            }
            Engine<T, false> eng(view, p, l1, l2, l3);
            return run(eng);
        });
    });
}

}  // namespace bufcore::measure
