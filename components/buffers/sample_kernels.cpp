/*
 * Compiles the blockRanges and firstEqual loops for a baseline build and, on x86-64 with GNU
 * extensions, for AVX2 as well. scanKernels asks simd::level() which set to use and returns it as
 * a pair of function pointers. Both sets wrap the same templates, so a change to a loop reaches
 * both.
 */
#include "components/buffers/sample_kernels.h"

#include "components/buffers/simd_dispatch.h"

namespace bufcore::measure::kernels {

namespace {

template <class T>
__attribute__((QX_SIMD_FLATTEN)) void rangesBaseline(const T* p, std::int64_t n, std::int64_t block, T* lo,
                                                     T* hi) noexcept
{
    blockRanges(p, n, block, lo, hi);
}

template <class T>
__attribute__((QX_SIMD_FLATTEN)) std::int64_t firstEqualBaseline(const T* p, std::int64_t n, T x) noexcept
{
    return firstEqual(p, n, x);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <class T>
__attribute__((QX_SIMD_FLATTEN target("avx2"))) void rangesAvx2(const T* p, std::int64_t n, std::int64_t block, T* lo,
                                                                T* hi) noexcept
{
    blockRanges(p, n, block, lo, hi);
}

template <class T>
__attribute__((QX_SIMD_FLATTEN target("avx2"))) std::int64_t firstEqualAvx2(const T* p, std::int64_t n, T x) noexcept
{
    return firstEqual(p, n, x);
}
#endif

}  // namespace

template <class T>
ScanKernels<T> scanKernels() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The AVX2 pointers must stay behind this test, because running those instructions on a
    // processor without them faults.
    if (simd::level() == simd::Level::Avx2)
        return ScanKernels<T>{&rangesAvx2<T>, &firstEqualAvx2<T>};
#endif
    return ScanKernels<T>{&rangesBaseline<T>, &firstEqualBaseline<T>};
}

// The header only declares scanKernels, so a further sample type needs its own instantiation here
// to link.
template ScanKernels<std::uint8_t> scanKernels<std::uint8_t>() noexcept;
template ScanKernels<std::int16_t> scanKernels<std::int16_t>() noexcept;
template ScanKernels<std::int32_t> scanKernels<std::int32_t>() noexcept;
template ScanKernels<float> scanKernels<float>() noexcept;
template ScanKernels<double> scanKernels<double>() noexcept;

}  // namespace bufcore::measure::kernels
