/*
 * Checks a stepper that moves along a ladder of 1, 2 and 5 in each decade, from 1e-12 to 5e12, and
 * prints its value with an engineering prefix. Most tests run a table of cases through the helper,
 * which places a stepper with SetValue; the test then steps it, reads it or formats it.
 */
#include "app/display/steppedvar.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sets a stepper onto an exact ladder value.
QxSteppedVariable at(float value)
{
    // Index 12 starts at 1.0, and SetValue then moves on from there; a value above the ladder
    // would leave 1.0 in place.
    QxSteppedVariable v(12);
    v.SetValue(value);
    return v;
}

TEST(SteppedVariable, ConstructorClampsTheStep)
{
    // The index falls as the value rises: index n starts at 10^(12 - n), so 15 gives 1e-3. Below 0
    // it is held at 1e12, above 24 at 1e-12.
    struct Case {
        int step;
        float value;
    } const cases[] = {{0, 1e12f}, {-3, 1e12f}, {15, 1e-3f}, {24, 1e-12f}, {30, 1e-12f}, {12, 1.0f}};
    for (const Case& c : cases) {
        QxSteppedVariable v(c.step);
        EXPECT_FLOAT_EQ(v.GetValue(), c.value) << "step " << c.step;
    }
}

TEST(SteppedVariable, StepsAlongTheLadderAndStopsAtTheEnds)
{
    struct Case {
        float from;
        bool up;
        float to;
    } const cases[] = {
        {5e-6f, true, 1e-5f},    {1e-5f, false, 5e-6f}, {1e-3f, false, 5e-4f}, {1.0f, true, 2.0f},
        {2.0f, true, 5.0f},      {5.0f, true, 10.0f},   {5e12f, true, 5e12f},  {1e-12f, false, 1e-12f},
        {2e-12f, false, 1e-12f}, {2e12f, true, 5e12f},
    };
    for (const Case& c : cases) {
        QxSteppedVariable v = at(c.from);
        ASSERT_FLOAT_EQ(v.GetValue(), c.from);
        c.up ? v.StepUp() : v.StepDown();
        EXPECT_FLOAT_EQ(v.GetValue(), c.to) << c.from << (c.up ? " up" : " down");
    }
}

TEST(SteppedVariable, WalksAllSeventyFiveValuesBothWays)
{
    QxSteppedVariable v(24);
    float previous = v.GetValue();
    int notches = 0;
    for (;;) {
        v.StepUp();
        // At the top StepUp leaves the value as it was, so an exact comparison ends the loop.
        if (v.GetValue() == previous)
            break;
        EXPECT_GT(v.GetValue(), previous);
        previous = v.GetValue();
        ++notches;
    }
    // 25 decades of three values make 75, with 74 steps between them.
    EXPECT_EQ(notches, 74);
    EXPECT_FLOAT_EQ(previous, 5e12f);
    for (int i = 0; i < 74; ++i)
        v.StepDown();
    EXPECT_FLOAT_EQ(v.GetValue(), 1e-12f);
}

TEST(SteppedVariable, SetValueSnapsToTheSmallestStepNotBelow)
{
    struct Case {
        float x;
        float value;
    } const cases[] = {{3e-6f, 5e-6f}, {5e-6f, 5e-6f}, {0.0f, 1e-12f}, {-7.0f, 1e-12f},
                       {1.01f, 2.0f},  {4e12f, 5e12f}, {5e12f, 5e12f}, {0.15f, 0.2f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(at(c.x).GetValue(), c.value) << c.x;

    QxSteppedVariable v = at(2e-3f);
    v.SetValue(1e13f);  // above the ladder: unchanged
    EXPECT_FLOAT_EQ(v.GetValue(), 2e-3f);
}

TEST(SteppedVariable, DisplayStartsAtFiveMicroseconds)
{
    QxSteppedVariable v(15);
    v.SetValue(5e-6f);
    EXPECT_FLOAT_EQ(v.GetValue(), 5e-6f);
    EXPECT_EQ(v.Format(1), "5 <");
}

TEST(SteppedVariable, FormatsWithEngineeringPrefixes)
{
    // The scale is multiplied in before the prefix is chosen: 5e-3 x 100000000 = 500000 gives "500
    // k". Without a prefix the space after the number stays.
    struct Case {
        float value;
        int scale;
        std::string text;
    } const cases[] = {
        {5e-6f, 1, "5 <"},
        {2e-2f, 1, "20 m"},
        {1.0f, 1, "1 "},
        {500.0f, 1, "500 "},
        {2e-7f, 1, "200 n"},
        {1e-12f, 1, "1 p"},
        {5e12f, 1, "5 T"},
        {1e3f, 1, "1 k"},
        {1e-6f, 100000000, "100 "},
        {5e-3f, 100000000, "500 k"},
        {2e-9f, 100000000, "200 m"},
        {1e12f, 1000, "1 T"},  // beyond "T": stays at the largest prefix
    };
    for (const Case& c : cases)
        EXPECT_EQ(at(c.value).Format(c.scale), c.text) << c.value << " x " << c.scale;
}

}  // namespace
