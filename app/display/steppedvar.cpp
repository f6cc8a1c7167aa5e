/*
 * Moves a value along a 1-2-5 ladder held as a mantissa index and a decade step, where a larger
 * step means a smaller value. Changes to the pair mark the cached float as stale, and GetValue
 * works it out again when next asked. Format works from the integers instead, so its text is free
 * of float rounding.
 */
#include "app/display/steppedvar.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

constexpr std::array<std::int32_t, 3> kMantissa{1, 2, 5};
// The digits of a value within its group of three decades, by step mod 3:
// step 12 (10^0) -> 1, step 13 (10^-1) -> 100 (of milli), step 14 -> 10.
constexpr std::array<std::int32_t, 3> kTextFactor{1, 100, 10};
constexpr std::array<const char*, 9> kPrefix{"T", "G", "M", "k", "", "m", "<", "n", "p"};

}  // namespace

QxSteppedVariable::QxSteppedVariable(std::int32_t initialStep)
{
    m_step = initialStep > kLowestStep ? initialStep : kLowestStep;
    if (m_step > kHighestStep)
        m_step = kHighestStep;
}

float QxSteppedVariable::ValueOf(std::int32_t mantissaIndex, std::int32_t step)
{
    const double v = kMantissa[static_cast<std::size_t>(mantissaIndex)] *
                     std::pow(10.0, static_cast<double>(kExponentOffset - step));
    return static_cast<float>(v);
}

void QxSteppedVariable::StepUp()
{
    // From 5 (step 12) the index wraps to 1 and the step drops to 11, giving 10. At the top both
    // are put back, so the value stays.
    if (++m_mantissaIndex > 2) {
        m_mantissaIndex = 0;
        if (--m_step < kLowestStep) {
            m_step = kLowestStep;
            m_mantissaIndex = 2;
        }
    }
    m_cacheInvalid = true;
}

void QxSteppedVariable::StepDown()
{
    if (--m_mantissaIndex < 0) {
        m_mantissaIndex = 2;
        if (++m_step > kHighestStep) {
            m_step = kHighestStep;
            m_mantissaIndex = 0;
        }
    }
    m_cacheInvalid = true;
}

float QxSteppedVariable::GetValue() const
{
    if (m_cacheInvalid) {
        m_cached = ValueOf(m_mantissaIndex, m_step);
        m_cacheInvalid = false;
    }
    return m_cached;
}

// Searches from the smallest value upwards, so the first hit is the nearest one not below x: 3
// becomes 5. Zero and negative numbers give 1e-12; a NaN matches nothing and changes nothing.
void QxSteppedVariable::SetValue(float x)
{
    for (std::int32_t step = kHighestStep; step >= kLowestStep; --step)
        for (std::int32_t m = 0; m < 3; ++m)
            if (ValueOf(m, step) >= x) {
                m_step = step;
                m_mantissaIndex = m;
                m_cacheInvalid = true;
                return;
            }
}

std::string QxSteppedVariable::Format(std::int32_t scale) const
{
    // For 0.05 (mantissa 5, step 14) this is 5 x 10 = 50, and the prefix index (14 + 2) / 3 = 5 is
    // "m": "50 m". With scale 100 the 5000 is reduced to 5 with k = 1, and the index becomes 4, no
    // prefix.
    const std::int32_t c =
        kMantissa[static_cast<std::size_t>(m_mantissaIndex)] * kTextFactor[static_cast<std::size_t>(m_step % 3)];
    double f = static_cast<double>(c) * scale;
    std::int32_t k = 0;
    while (f >= 1000.0) {
        f /= 1000.0;
        ++k;
    }
    std::int32_t prefix = (m_step + 2) / 3 - k;
    // Beyond "T" (or a negative scale below "p"): the nearest prefix of the
    // table; such values are outside what callers ask for.
    if (prefix < 0)
        prefix = 0;
    if (prefix > 8)
        prefix = 8;
    char text[48];
    std::snprintf(text, sizeof text, "%d %s", static_cast<int>(f + 0.5), kPrefix[static_cast<std::size_t>(prefix)]);
    return text;
}
