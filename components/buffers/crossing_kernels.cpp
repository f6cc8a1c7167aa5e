/*
 * Finds the first or last sample outside a closed range, either by a plain scan or through a table
 * of block extremes. With a table, a search tests a block's extremes first and scans its samples
 * only when these leave the range. Extremes are computed when a search first needs them and stay
 * in the table, so later searches in either direction reuse them. The same templates are built
 * into baseline and AVX2 wrappers, and crossKernels hands out the matching pair.
 */
#include "components/buffers/crossing_kernels.h"

#include "components/buffers/sample_kernels.h"
#include "components/buffers/simd_dispatch.h"

#include <algorithm>
#include <cstdint>

namespace bufcore::measure::kernels {

namespace {

// How far ahead of the block being filled the samples are fetched, in bytes
// (a page: the processor's own prefetching stops at the end of one).
constexpr std::int64_t kPrefetchAhead = 4096;

template <class T>
inline bool outside(T x, T qlo, T qhi) noexcept
{
    // Two direct comparisons, both false for a NaN, so a NaN counts as inside; a negated in-range
    // test would report it.
    return x < qlo || x > qhi;
}

// Some of the 32 bytes of samples from p lies outside the range.
template <class T>
inline bool anyOutside(const T* p, T qlo, T qhi) noexcept
{
    using V = vec::V32<T>;
    const V x = vec::load<V>(p);
    const auto m = (x < qlo) | (x > qhi);
    // Or-ed down within the vector registers, then one test.
    using W = typename vec::Of<std::uint64_t, 32>::type;
    W w;
    __builtin_memcpy(&w, &m, sizeof w);
    // Two folds gather the four words in w[0]: the first ors word 2 into 0 and word 3 into 1, the
    // second ors word 1 into 0.
    w |= __builtin_shufflevector(w, w, 2, 3, 0, 1);
    w |= __builtin_shufflevector(w, w, 1, 0, 3, 2);
    return w[0] != 0;
}

template <class T>
inline std::int64_t scanFirst(const T* p, std::int64_t i, std::int64_t to, T qlo, T qhi) noexcept
{
    constexpr std::int64_t kW = 32 / sizeof(T);
    // Stops without advancing i at the first vector with a hit, so that the loop below finds the
    // exact sample. That loop also takes the tail: for std::uint8_t and samples 0 to 69, vectors
    // start at 0 and 32, and 64 to 69 go singly.
    for (; i + kW <= to; i += kW)
        if (anyOutside(p + i, qlo, qhi))
            break;
    for (; i < to; ++i)
        if (outside(p[i], qlo, qhi))
            return i;
    return to;
}

template <class T>
inline std::int64_t scanLast(const T* p, std::int64_t lo, std::int64_t i, T qlo, T qhi) noexcept
{
    constexpr std::int64_t kW = 32 / sizeof(T);
    // Here i is the last sample still to look at, so a vector covers i - kW + 1 to i. For
    // std::int16_t with lo 0 and i 20 it covers 5 to 20, and 4 to 0 go singly.
    for (; i - (kW - 1) >= lo; i -= kW)
        if (anyOutside(p + i - (kW - 1), qlo, qhi))
            break;
    for (; i >= lo; --i)
        if (outside(p[i], qlo, qhi))
            return i;
    return lo - 1;
}

template <class T>
inline void blockRange(const T* q, std::int64_t n, T& lo, T& hi) noexcept
{
    if constexpr (isCodeType<T>)
        codeRangeOf(q, n, lo, hi);
    else
        floatRange(q, n, lo, hi);
}

// (i never lies before the table's first sample: an unsigned division is a
// shift.)
template <class T>
inline std::int64_t blockOf(const BlockTable<T>& t, std::int64_t i) noexcept
{
    // With first 100, sample 230 gives 130 / 64, block 2.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(i - t.first) / kCrossBlock);
}

// Fills the table up to sample `to` (a block boundary or the table's end).
template <class T>
inline void fillTo(BlockTable<T>& t, std::int64_t to) noexcept
{
    if (to <= t.filled)
        return;
    // Past the test above, filled is a block boundary, so slot j starts a new block. Once filled
    // equals end, no valid `to` gets this far.
    const std::int64_t j = blockOf(t, t.filled);
    blockRanges(t.p + t.filled, to - t.filled, kCrossBlock, t.lo + j, t.hi + j);
    t.filled = to;
}

template <class T>
std::int64_t firstOutsideOf(BlockTable<T>* t, const T* p, std::int64_t from, std::int64_t to, T qlo, T qhi) noexcept
{
    if (!t)
        return scanFirst(p, from, to, qlo, qhi);
    if (from >= to)
        return to;
    std::int64_t j = blockOf(*t, from);
    std::int64_t bs = t->first + j * kCrossBlock;
    // Fills the blocks skipped before `from`, since everything below filled must be valid. With
    // first 0, filled 128 and from 300, blocks 2 and 3 are computed here and the loop starts at
    // block 4.
    fillTo(*t, bs);
    // Locals keep the loop from reloading the table's fields: a store through a std::uint8_t
    // pointer could otherwise alias them. filled is therefore written back after the loop, on a
    // hit too.
    T* __restrict tlo = t->lo;
    T* __restrict thi = t->hi;
    const std::int64_t end = t->end;
    std::int64_t filled = t->filled;
    std::int64_t found = to;
    // Each block's extremes are computed as the search reaches it (those
    // found before are in the table): the samples come from memory once.
    for (std::int64_t i = from; i < to; ++j, bs += kCrossBlock) {
        const std::int64_t bEnd = std::min(bs + kCrossBlock, end);
        T bl, bh;
        if (bs >= filled) {
            // The samples further on are asked for while the caller works
            // on what it found here.
            // (An address only: it may lie past the samples.)
            const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(p + bs) + kPrefetchAhead;
            // One request per 64 bytes: two for a block of std::int16_t, eight for a block of
            // double.
            for (std::uintptr_t k = 0; k < kCrossBlock * sizeof(T); k += 64)
                __builtin_prefetch(reinterpret_cast<const void*>(ahead + k));
            // Measures the whole block even when the search starts or ends inside it, because
            // later searches rely on the entry.
            blockRange(p + bs, bEnd - bs, bl, bh);
            tlo[j] = bl;
            thi[j] = bh;
            filled = bEnd;
        } else {
            bl = tlo[j];
            bh = thi[j];
        }
        const std::int64_t be = std::min(bEnd, to);
        // The extremes cover the whole block, but the search only i to be - 1. The outlying sample
        // may lie before `from` or from `to` on; scanFirst then returns be and the search moves
        // on.
        if (bl < qlo || bh > qhi) {
            const std::int64_t x = scanFirst(p, i, be, qlo, qhi);
            if (x < be) {
                found = x;
                break;
            }
        }
        i = be;
    }
    t->filled = filled;
    return found;
}

template <class T>
std::int64_t lastOutsideOf(BlockTable<T>* t, const T* p, std::int64_t lo, std::int64_t hi, T qlo, T qhi) noexcept
{
    if (!t)
        return scanLast(p, lo, hi, qlo, qhi);
    if (hi < lo)
        return lo - 1;
    std::int64_t j = blockOf(*t, hi);
    std::int64_t bs = t->first + j * kCrossBlock;
    // Going backwards, the loop only reads the table, so every block up to the one holding hi must
    // be filled first.
    fillTo(*t, std::min(bs + kCrossBlock, t->end));
    const T* tlo = t->lo;
    const T* thi = t->hi;
    // With first 0, lo 70 and hi 200, the steps cover 192 to 200, 128 to 191 and 70 to 127.
    for (std::int64_t i = hi; i >= lo; --j, bs -= kCrossBlock) {
        const std::int64_t from = std::max(bs, lo);
        if (tlo[j] < qlo || thi[j] > qhi) {
            const std::int64_t x = scanLast(p, from, i, qlo, qhi);
            if (x >= from)
                return x;
        }
        i = from - 1;
    }
    return lo - 1;
}

template <class T>
__attribute__((QX_SIMD_FLATTEN)) std::int64_t firstOutsideBaseline(BlockTable<T>* t, const T* p, std::int64_t from,
                                                                   std::int64_t to, T qlo, T qhi) noexcept
{
    return firstOutsideOf(t, p, from, to, qlo, qhi);
}

template <class T>
__attribute__((QX_SIMD_FLATTEN)) std::int64_t lastOutsideBaseline(BlockTable<T>* t, const T* p, std::int64_t lo,
                                                                  std::int64_t hi, T qlo, T qhi) noexcept
{
    return lastOutsideOf(t, p, lo, hi, qlo, qhi);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The target attribute reaches only this function and what is inlined into it. It may run only on
// a processor with AVX2, which crossKernels checks before handing it out.
template <class T>
__attribute__((QX_SIMD_FLATTEN target("avx2"))) std::int64_t firstOutsideAvx2(BlockTable<T>* t, const T* p,
                                                                              std::int64_t from, std::int64_t to, T qlo,
                                                                              T qhi) noexcept
{
    return firstOutsideOf(t, p, from, to, qlo, qhi);
}

template <class T>
__attribute__((QX_SIMD_FLATTEN target("avx2"))) std::int64_t lastOutsideAvx2(BlockTable<T>* t, const T* p,
                                                                             std::int64_t lo, std::int64_t hi, T qlo,
                                                                             T qhi) noexcept
{
    return lastOutsideOf(t, p, lo, hi, qlo, qhi);
}
#endif

}  // namespace

template <class T>
CrossKernels<T> crossKernels() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (simd::level() == simd::Level::Avx2)
        return CrossKernels<T>{&firstOutsideAvx2<T>, &lastOutsideAvx2<T>};
#endif
    return CrossKernels<T>{&firstOutsideBaseline<T>, &lastOutsideBaseline<T>};
}

// The template's body is visible only here, so a further sample type needs its own line or fails
// to link.
template CrossKernels<std::uint8_t> crossKernels<std::uint8_t>() noexcept;
template CrossKernels<std::int16_t> crossKernels<std::int16_t>() noexcept;
template CrossKernels<std::int32_t> crossKernels<std::int32_t>() noexcept;
template CrossKernels<float> crossKernels<float>() noexcept;
template CrossKernels<double> crossKernels<double>() noexcept;

}  // namespace bufcore::measure::kernels
