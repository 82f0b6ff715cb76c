/*
 * Covers the easing curves and the keyframe interpolation built on them. A name is looked up as an
 * Easing, eased maps progress from 0 to 1 through that curve, and Keyframes::value spreads a list
 * of values evenly over a time window and eases between neighbours. With no values there is no
 * result, so the function returns an optional.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "KestruneCore/document/Keyframes.h"

using namespace kestrune::edit;

TEST(Easing, NamesLookUpAndUnknownOrAbsentIsInOut) {
    EXPECT_EQ(easingNamed("linear"), Easing::linear);
    EXPECT_EQ(easingNamed("in"), Easing::in);
    EXPECT_EQ(easingNamed("out"), Easing::out);
    EXPECT_EQ(easingNamed("inOut"), Easing::inOut);
    EXPECT_EQ(easingNamed("snap"), Easing::snap);
    EXPECT_EQ(easingNamed("back"), Easing::back);
    EXPECT_EQ(easingNamed("spring"), Easing::spring);
    EXPECT_EQ(easingNamed("bounce"), Easing::inOut);
    // The lookup is case-sensitive, so "Linear" falls back to inOut like any unknown name.
    EXPECT_EQ(easingNamed("Linear"), Easing::inOut);
    EXPECT_EQ(easingNamed(""), Easing::inOut);
    EXPECT_EQ(easingNamed(std::optional<std::string>()), Easing::inOut);
    EXPECT_EQ(easingNamed(std::optional<std::string>("out")), Easing::out);
}

TEST(Easing, CurvesByTheirFormulas) {
    struct Case {
        Easing easing;
        double t;
        double value;
    };
    // The expected values follow from cubes: in gives 0.5³ = 0.125, out gives 1 - 0.5³ = 0.875,
    // and inOut at 0.25 gives 4 · 0.25³ = 0.0625. Snap is 0 only at the very start, and back at
    // 0.5 is about 1.088, past its end value.
    const Case cases[] = {
        {Easing::linear, 0.25, 0.25},
        {Easing::in, 0.5, 0.125},
        {Easing::out, 0.5, 0.875},
        {Easing::inOut, 0.25, 0.0625},
        {Easing::inOut, 0.5, 0.5},
        {Easing::inOut, 0.75, 0.9375},
        {Easing::snap, 0, 0},
        {Easing::snap, 1e-9, 1},
        {Easing::back, 0, 1 - 2.70158 + 1.70158},
        {Easing::back, 0.5, 1 + 2.70158 * -0.125 + 1.70158 * 0.25},
        {Easing::spring, 0.3, 1 - std::exp(-2.1) * std::cos(3.0)},
        // t is clamped to 0…1 before any curve.
        {Easing::linear, -1, 0},
        {Easing::linear, 2, 1},
        {Easing::snap, -0.5, 0},
        {Easing::back, 3, 1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(eased(c.easing, c.t), c.value, 1e-12) << static_cast<int>(c.easing) << " at " << c.t;
    }
    // Spring is left out of this list because its curve is not held to ending on 1 within this
    // tolerance.
    for (Easing e : {Easing::linear, Easing::in, Easing::out, Easing::inOut, Easing::snap, Easing::back}) {
        EXPECT_NEAR(eased(e, 1), 1, 1e-12) << static_cast<int>(e);
    }
}

TEST(Keyframes, InterpolatesOverTheWindow) {
    const std::vector<double> zoom{1, 2};
    // A move over 0…2 s zooming from 1 to 2.
    EXPECT_DOUBLE_EQ(*Keyframes::value(zoom, 0, 2, 1, easingNamed("in")), 1.125);
    // Time 1 is halfway through the window; an absent name means inOut, which gives 0.5 there,
    // hence 1.5.
    EXPECT_DOUBLE_EQ(*Keyframes::value(zoom, 0, 2, 1, easingNamed(std::optional<std::string>())), 1.5);
    EXPECT_DOUBLE_EQ(*Keyframes::value(zoom, 0, 2, 0.5, Easing::linear), 1.25);

    // Before and after the window the ends hold.
    EXPECT_DOUBLE_EQ(*Keyframes::value(zoom, 0, 2, -3, Easing::linear), 1);
    EXPECT_DOUBLE_EQ(*Keyframes::value(zoom, 0, 2, 2, Easing::linear), 2);
    EXPECT_DOUBLE_EQ(*Keyframes::value(zoom, 0, 2, 9, Easing::inOut), 2);

    // Three values: spread at 0, 1 and 2 s of a 2 s window; the last segment ends on the last value.
    const std::vector<double> three{0, 10, 4};
    EXPECT_DOUBLE_EQ(*Keyframes::value(three, 1, 3, 2, Easing::linear), 10);
    // Time 2.5 is 0.75 of the window, or 1.5 segments: halfway from 10 to 4, which is 7.
    EXPECT_DOUBLE_EQ(*Keyframes::value(three, 1, 3, 2.5, Easing::linear), 7);
    EXPECT_DOUBLE_EQ(*Keyframes::value(three, 1, 3, 3, Easing::linear), 4);
    // Easing works within each segment. Time 1.5 is halfway through the first one, so the result
    // is 10 · 0.5³ = 1.25; easing the whole window first would give 0.3125.
    EXPECT_DOUBLE_EQ(*Keyframes::value(three, 1, 3, 1.5, Easing::in), 10 * 0.125);
}

TEST(Keyframes, NoValuesOneValueAndDegenerateWindows) {
    EXPECT_FALSE(Keyframes::value(std::vector<double>{}, 0, 2, 1, Easing::linear));
    EXPECT_FALSE(Keyframes::value(std::optional<std::vector<double>>(), 0, 2, 1, Easing::linear));
    for (double t : {-1.0, 0.0, 1.0, 5.0}) {
        EXPECT_DOUBLE_EQ(*Keyframes::value(std::vector<double>{1.4}, 0, 2, t, Easing::inOut), 1.4) << t;
    }

    const std::vector<double> zoom{1, 2};
    // A window whose end is not after its start divides by 0.001 s.
    EXPECT_NEAR(*Keyframes::value(zoom, 4, 4, 4.0005, Easing::linear), 1.5, 1e-9);
    // An end before the start behaves like an equal one: 0.0005 s over 0.001 s is half the way, so
    // 1.5.
    EXPECT_NEAR(*Keyframes::value(zoom, 4, 3, 4.0005, Easing::linear), 1.5, 1e-9);
    // One second over 0.001 s is a progress of 1000, clamped to 1, so the last value holds.
    EXPECT_DOUBLE_EQ(*Keyframes::value(zoom, 5, 4, 6, Easing::linear), 2);
    // A time that is not a number stays at the start rather than reading outside the values.
    EXPECT_DOUBLE_EQ(*Keyframes::value(zoom, 0, 2, std::numeric_limits<double>::quiet_NaN(), Easing::linear), 1);
}
