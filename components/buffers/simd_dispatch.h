// Runs a hot loop compiled for the widest instruction set the processor
// has: the typed loops are written once, in plain C++, and compiled twice
// (the baseline x86-64 set, and AVX2 where the processor has it). Both give
// the same results; tests lower the level to run the baseline loops too.
#pragma once

namespace bufcore::simd {

enum class Level : int { Baseline = 0, Avx2 = 1 };

// The level in use: the processor's, or lower when a test limited it.
Level level() noexcept;
// Limits the level (tests); the processor's level still caps it.
void limit(Level l) noexcept;

// Sanitizer builds do not inline the whole call tree (with the
// instrumentation that takes the compiler many minutes per file): there
// the typed loops run as the baseline compiles them, with the same results.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QX_SIMD_FLATTEN
#else
#define QX_SIMD_FLATTEN flatten,
#endif

#if defined(__x86_64__) && defined(__GNUC__)
template <class F>
__attribute__((QX_SIMD_FLATTEN target("avx2"))) decltype(auto) runAvx2(F& f)
{
    return f();
}
#endif

template <class F>
__attribute__((QX_SIMD_FLATTEN)) decltype(auto) runBaseline(F& f)
{
    return f();
}

// f() compiled for the level in use (every call inside it inlined, but
// in sanitizer builds).
template <class F>
decltype(auto) run(F&& f)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (level() == Level::Avx2)
        return runAvx2(f);
#endif
    return runBaseline(f);
}

}  // namespace bufcore::simd
