#pragma once
// QxSteppedVariable: a value on the 1-2-5 ladder of an oscilloscope knob
// over 25 decades, 5e12 down to 1e-12 (75 values). It steps one notch at a
// time, snaps an arbitrary value onto the ladder and formats itself as an
// integer with an engineering prefix.
//
// The value is mantissa x 10^(12 - step), mantissa 1, 2 or 5; the step
// grows as the value shrinks (step 0 is 10^12, step 24 is 10^-12).
//
// The scope display keeps its time per division in one, every trace its
// units per division. Not thread-safe: owned and used by one thread.
#include <cstdint>
#include <string>

class QxSteppedVariable {
public:
    static constexpr std::int32_t kLowestStep = 0;
    static constexpr std::int32_t kHighestStep = 24;
    static constexpr std::int32_t kExponentOffset = 12;

    // Starts at mantissa 1 of `initialStep`, clamped into 0..24.
    explicit QxSteppedVariable(std::int32_t initialStep);
    // Plain destructor: the type is owned by value or by its creator.
    virtual ~QxSteppedVariable() = default;

    // The next larger value; 5e12 stays.
    virtual void StepUp();
    // The next smaller value; 1e-12 stays.
    virtual void StepDown();
    // "%d %s": the integer digits of value x scale within its group of three
    // decades and the prefix ("T", "G", "M", "k", "", "m", "<", "n", "p";
    // "<" is the display font's micro sign). Callers keep value x scale
    // within the prefixes; beyond "T" the largest prefix is used.
    virtual std::string Format(std::int32_t scale) const;
    // The current value (cached until the next change).
    virtual float GetValue() const;

    // The smallest ladder value not below x; above 5e12 nothing changes.
    void SetValue(float x);

    std::int32_t GetStep() const { return m_step; }
    std::int32_t GetMantissaIndex() const { return m_mantissaIndex; }

    // mantissa x 10^(12 - step) in double precision, rounded to float.
    static float ValueOf(std::int32_t mantissaIndex, std::int32_t step);

private:
    std::int32_t m_mantissaIndex = 0;
    std::int32_t m_step = 0;
    mutable bool m_cacheInvalid = true;
    mutable float m_cached = 0.0f;
};
