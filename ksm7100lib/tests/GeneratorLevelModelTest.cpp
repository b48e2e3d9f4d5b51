// The level model of a generator output: source levels, DAC and trip fractions, the
// write order of a level set and its refusal before any write, with and without
// calibration.
#include "common/Exceptions.h"
#include "generator/GeneratorOutputHw.h"

#include "ExpectException.h"
#include "GeneratorCalBlob.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;
using Ksm7100Test::ExpectThrowWithMessage;
using Ksm7100Test::GeneratorCalBlob;
using Ksm7100Test::ThrownMessage;
using Window = GeneratorOutputHw::LevelWindow;

namespace
{

// NaN compares false with every number, so a range check must be written to fail on it. The
// refusal cases feed it in as an offset and as an amplitude.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An output hardware without a module: only its computations are used.
class Output
{
public:
    // Without the blob the calibration data stays in its default state. IsCalibrationValid then
    // returns false and the date reads 2000-01-01.
    explicit Output(bool calibrated)
    {
        if (calibrated)
            m_Hw.GetCalData()->Parse(GeneratorCalBlob().Words(), false);
    }
    GeneratorOutputHw& operator*() { return m_Hw; }
    GeneratorOutputHw* operator->() { return &m_Hw; }

private:
    GeneratorOutputHw m_Hw {FrontendOutputLocation(3, 0), nullptr};
};

// A level set: scheme, offset, amplitudes, VTERM, R.
struct Levels
{
    // Scheme 0 passes offset and amplitudes through unchanged, 1 refers the offset to vterm and
    // scales everything by the load divider, and 2 scales the amplitudes only. Any other value is
    // refused.
    int scheme;
    double offset;
    double amplitude1;
    double amplitude2;
    // Enters the source offset in scheme 1 only; the scheme 2 cases give 1.0 V here and keep their
    // offset.
    double vterm;
    // Must not be zero in schemes 1 and 2, which divide by it. Scheme 0 accepts zero.
    double ohms;
};

// The default previous window is the empty one that a new output reports. Planning works on a
// const output and remembers nothing, so a test that wants a second set in sequence has to pass
// the window of the first plan itself.
GeneratorOutputHw::LevelPlan Plan(const GeneratorOutputHw& hw, const Levels& l, Window previous = {0, 0})
{
    return hw.PlanLevels(previous, l.scheme, l.offset, l.amplitude1, l.amplitude2, l.vterm, l.ohms);
}

} // namespace

TEST(GeneratorLevelModel, HoldsItsLocationAndCalibration)
{
    Output output(false);
    EXPECT_EQ(3u, output->GetLocation().GetSlot());
    EXPECT_EQ(0u, output->GetLocation().GetConnector());
    EXPECT_FALSE(output->IsCalibrationValid());
    unsigned year, month, day;
    output->GetCalibrationDate(year, month, day);
    EXPECT_EQ(std::make_tuple(2000u, 1u, 1u), std::make_tuple(year, month, day));
    EXPECT_EQ(0, output->GetLevelWindow().bottom);
    EXPECT_EQ(0, output->GetLevelWindow().top);

    Output calibrated(true);
    EXPECT_TRUE(calibrated->IsCalibrationValid());
    EXPECT_EQ(25.0, calibrated->GetCalibrationTemperature());
    calibrated->GetCalibrationDate(year, month, day);
    EXPECT_EQ(std::make_tuple(2026u, 1u, 15u), std::make_tuple(year, month, day));
}

// The source drives the load through 50 ohm, so a level at the load needs (R + 50) / R times as
// much at the source. For scheme 1 with 0 V wanted on 25 ohm to 1.0 V, the factor is 3 and the
// offset becomes 1.0 + (0 - 1.0) x 3 = -2.0 V.
TEST(GeneratorLevelModel, SourceLevelsOfTheTerminationSchemes)
{
    struct Case
    {
        Levels levels;
        double offset;
        double amplitude1;
        double amplitude2;
    };
    const Case cases[] = {
        {{0, 0.3, 1.0, 0.5, 1.0, 50}, 0.3, 1.0, 0.5},
        {{1, 1.2, 0.8, 0.8, 1.0, 50}, 1.4, 1.6, 1.6},
        {{1, 1.2, 0.8, 0.4, 0, 50}, 2.4, 1.6, 0.8},
        {{1, 0, 1.0, 1.0, 1.0, 25}, -2.0, 3.0, 3.0},
        {{2, 1.2, 0.8, 0.4, 1.0, 50}, 1.2, 1.6, 0.8},
    };
    for (const Case& c : cases)
    {
        const Levels& l = c.levels;
        const GeneratorOutputHw::SourceLevels source =
            GeneratorOutputHw::ComputeSourceLevels(l.scheme, l.offset, l.amplitude1, l.amplitude2, l.vterm, l.ohms);
        EXPECT_NEAR(c.offset, source.offset, 1e-12) << l.scheme << " " << l.ohms;
        EXPECT_NEAR(c.amplitude1, source.amplitude1, 1e-12) << l.scheme << " " << l.ohms;
        EXPECT_NEAR(c.amplitude2, source.amplitude2, 1e-12) << l.scheme << " " << l.ohms;
    }
    // PlanLevels refuses the same scheme with another text, "Invalid termination scheme", so the
    // two messages tell which function refused it.
    ExpectThrowWithMessage<ArgumentOutOfRangeException>(
        [] { GeneratorOutputHw::ComputeSourceLevels(3, 0, 1, 1, 0, 50); }, "Unknown termination scheme");
    for (int scheme : {1, 2})
        EXPECT_EQ("Invalid load resistance",
                  ThrownMessage([&] { GeneratorOutputHw::ComputeSourceLevels(scheme, 0, 1, 1, 0, 0); }));
    // ThrownMessage gives an empty string when nothing is thrown.
    EXPECT_EQ("", ThrownMessage([] { GeneratorOutputHw::ComputeSourceLevels(0, 0, 1, 1, 0, 0); }));
}

// The worked level sets, on an uncalibrated output and on one whose tables give the
// same formulas.
TEST(GeneratorLevelModel, FractionsOfWorkedLevelSets)
{
    struct Case
    {
        Levels levels;
        // Filled by position: offset, fixed level, the two trims, then the two swings.
        GeneratorOutputHw::DacFractions dac;
        double lowerTripVolts;
        double upperTripVolts;
    };
    // The offset fraction is 0.5 + 0.085 per source volt, so 1.4 V gives 0.619. A swing fraction
    // is a quarter of the source amplitude, so 1.6 V gives 0.4. In the 500 ohm case the blend is
    // 0.9995 x 0.055 + 0.0005 x 0.1 = 0.0550225 for the trims and 0.9995 x 0.275 + 0.0005 x 0.25 =
    // 0.2749875 for the first swing.
    const Case cases[] = {
        {{0, 0, 1.0, 1.0, 0, 1e6}, {0.5, 0.3, 0.1, 0.1, 0.25, 0.25}, -3.927188724235731, 3.927188724235731},
        // The source at 1.4 V puts 1.2 V on 50 ohm to 1.0 V.
        {{1, 1.2, 0.8, 0.8, 1.0, 50}, {0.619, 0.3, 0.1, 0.1, 0.4, 0.4}, -2.227188724235731, 5.027188724235731},
        // Off 50 ohm the trims scale with the load too (10 % x 0.55, blended).
        {{1, 0, 1.0, 0.5, 0, 500}, {0.5, 0.3, 0.0550225, 0.0550225, 0.2749875, 0.13749375}, -3.877188724235731,
         3.877188724235731},
        // Differential: the open-output offset, the window from the divided amplitudes.
        {{2, 0.5, 0.8, 0.4, 1.0, 50}, {0.5425, 0.3, 0.1, 0.1, 0.4, 0.2}, -3.127188724235731, 4.127188724235731},
    };
    for (bool calibrated : {false, true})
    {
        Output output(calibrated);
        // The calibrated path goes through the tables of the blob and meets the formulas less
        // exactly than the direct computation does.
        const double tolerance = calibrated ? 1e-6 : 1e-12;
        for (const Case& c : cases)
        {
            const Levels& l = c.levels;
            const GeneratorOutputHw::DacFractions dac =
                output->ComputeDacFractions(l.scheme, l.offset, l.amplitude1, l.amplitude2, l.vterm, l.ohms);
            EXPECT_NEAR(c.dac.offset, dac.offset, tolerance) << l.scheme << " " << calibrated;
            EXPECT_NEAR(c.dac.fixed, dac.fixed, tolerance) << l.scheme << " " << calibrated;
            EXPECT_NEAR(c.dac.trimA, dac.trimA, tolerance) << l.scheme << " " << calibrated;
            EXPECT_NEAR(c.dac.trimB, dac.trimB, tolerance) << l.scheme << " " << calibrated;
            EXPECT_NEAR(c.dac.swing1, dac.swing1, tolerance) << l.scheme << " " << calibrated;
            EXPECT_NEAR(c.dac.swing2, dac.swing2, tolerance) << l.scheme << " " << calibrated;

            const GeneratorOutputHw::SourceLevels source =
                GeneratorOutputHw::ComputeSourceLevels(l.scheme, l.offset, l.amplitude1, l.amplitude2, l.vterm, l.ohms);
            // The trip levels follow the larger of the two amplitudes. They lie 4.427 V minus half
            // of it on either side of the source offset: 1.4 V with 1.6 V of swing gives 1.4 -
            // 3.627 = -2.227 V and 1.4 + 3.627 = 5.027 V.
            const double s = std::max(source.amplitude1, source.amplitude2);
            EXPECT_NEAR(c.lowerTripVolts, GeneratorOutputHw::ComputeLowerTripLevel(source.offset, s), 1e-12);
            EXPECT_NEAR(c.upperTripVolts, GeneratorOutputHw::ComputeUpperTripLevel(source.offset, s), 1e-12);
            const GeneratorOutputHw::TripFractions trip =
                output->ComputeTripFractions(l.scheme, l.offset, l.amplitude1, l.amplitude2, l.vterm, l.ohms);
            // The trip DACs put 0 V at half scale and move 6.4 % per volt.
            EXPECT_NEAR((50 + 6.4 * c.lowerTripVolts) / 100, trip.lower, tolerance) << l.scheme;
            EXPECT_NEAR((50 + 6.4 * c.upperTripVolts) / 100, trip.upper, tolerance) << l.scheme;
        }
    }
    Output output(false);
    const GeneratorOutputHw::TripFractions trip = output->ComputeTripFractions(0, 0, 1.0, 1.0, 0, 1e6);
    EXPECT_DOUBLE_EQ(0.2486599216489132, trip.lower);
    EXPECT_DOUBLE_EQ(0.7513400783510867, trip.upper);
    // The two levels lie symmetrically around half scale, at 0.5 - f / 2 and 0.5 + f / 2. A
    // fraction above 1 therefore leaves the DAC range on both sides at once.
    const GeneratorOutputHw::SwingLevels swing = GeneratorOutputHw::ComputeSwingLevels(0.25);
    EXPECT_EQ(0.375, swing.low);
    EXPECT_EQ(0.625, swing.high);
    const GeneratorOutputHw::SwingLevels terminated = GeneratorOutputHw::ComputeSwingLevels(0.4);
    EXPECT_DOUBLE_EQ(0.3, terminated.low);
    EXPECT_DOUBLE_EQ(0.7, terminated.high);
}

// Trip fractions are clamped, unlike the level fractions, which make PlanLevels refuse the set
// when they leave the range.
TEST(GeneratorLevelModel, TripFractionsAreLimitedToTheDacRange)
{
    Output output(false);
    // An 8 V offset puts the window above 7.8125 V; -8 V below -7.8125 V.
    const GeneratorOutputHw::TripFractions high = output->ComputeTripFractions(0, 8, 0, 0, 0, 1e6);
    // The upper trip would be at 8 + 4.427 = 12.427 V, a fraction of 1.295, and is held at full
    // scale. The lower one, about 0.729, is in range and stays as computed.
    EXPECT_EQ(1, high.upper);
    EXPECT_NEAR((50 + 6.4 * (8 - 4.427188724235731)) / 100, high.lower, 1e-12);
    const GeneratorOutputHw::TripFractions low = output->ComputeTripFractions(0, -8, 0, 0, 0, 1e6);
    EXPECT_EQ(0, low.lower);
}

// A trip flagged early is written before the levels move. In these cases the upper trip is early
// when the new top is above the old bottom, the lower trip when the new bottom is below the old
// bottom, and the swing goes first when the new window is narrower. Equal edges count as neither
// above nor below, which is why an unchanged set has no early lower trip.
TEST(GeneratorLevelModel, WriteOrderFollowsTheChangeOfTheWindow)
{
    struct Case
    {
        Window previous;
        Window next;
        bool upperTripEarly;
        bool lowerTripEarly;
        bool swingFirst;
    };
    const Case cases[] = {
        // The first set after a reset: the empty old window is never wider.
        {{0, 0}, {-0.5, 0.5}, true, true, false},
        {{0, 0}, {0, 0}, false, false, false},
        // The same set again: the new top lies above the old bottom.
        {{-0.5, 0.5}, {-0.5, 0.5}, true, false, false},
        // Narrower: swing first.
        {{-1, 1}, {-0.25, 0.25}, true, false, true},
        // Wider and lower.
        {{-0.25, 0.25}, {-1.25, 0.75}, true, true, false},
        // Entirely below the old window.
        {{1, 2}, {-2, 0.5}, false, true, false},
    };
    for (const Case& c : cases)
    {
        const GeneratorOutputHw::WriteOrder order = GeneratorOutputHw::ComputeWriteOrder(c.previous, c.next);
        EXPECT_EQ(c.upperTripEarly, order.upperTripEarly) << c.previous.bottom << " " << c.next.top;
        EXPECT_EQ(c.lowerTripEarly, order.lowerTripEarly) << c.previous.bottom << " " << c.next.bottom;
        EXPECT_EQ(c.swingFirst, order.swingFirst) << c.previous.top << " " << c.next.top;
    }
    // Half of the larger amplitude on each side of the offset: 0.5 - 0.5 and 0.5 + 0.5.
    const Window window = GeneratorOutputHw::ComputeLevelWindow(0.5, 0.4, 1.0);
    EXPECT_EQ(0.0, window.bottom);
    EXPECT_EQ(1.0, window.top);

    Output output(false);
    const GeneratorOutputHw::LevelPlan plan = Plan(*output, {0, 0, 1.0, 1.0, 0, 1e6});
    EXPECT_EQ(-0.5, plan.window.bottom);
    EXPECT_EQ(0.5, plan.window.top);
    EXPECT_TRUE(plan.order.upperTripEarly && plan.order.lowerTripEarly && !plan.order.swingFirst);
    EXPECT_EQ(0.5, plan.dac.offset);
    EXPECT_DOUBLE_EQ(0.7513400783510867, plan.trip.upper);
    // Handing back the window of the first plan makes this a repeat of the same set, so the lower
    // trip is no longer early.
    const GeneratorOutputHw::LevelPlan again = Plan(*output, {0, 0, 1.0, 1.0, 0, 1e6}, plan.window);
    EXPECT_TRUE(again.order.upperTripEarly && !again.order.lowerTripEarly && !again.order.swingFirst);
}

// A level set with a value outside the DAC range is refused whole, before its first
// write, with the message of the write that would have refused it.
TEST(GeneratorLevelModel, RefusesALevelSetBeforeAnyWrite)
{
    GeneratorCalBlob overdriven;
    // In percent, so the fixed level's fraction is 1.5. Even a set of all zeros is then refused.
    overdriven.fixedLevel = 150;
    struct Case
    {
        bool calibrated;
        Levels levels;
        // Decides which write comes first, and so which message a set with several bad values
        // gets.
        Window previous;
        // Empty when the plan is accepted.
        std::string message;
    };
    // A 7 V offset gives 0.5 + 0.595 = 1.095, above full scale. After the window from -10 to 10 V
    // the 6.9 V swing is narrower, so it is checked first. An amplitude of 4.0 V is the limit,
    // with swing levels at exactly 0 and 1. A negative amplitude only exchanges the low and high
    // level and passes.
    const Case cases[] = {
        // From 2 V without swing to -1 V with 6.9 V: the offset (41.5 %) would fit, the
        // swing (0.5 - 0.8625) does not.
        {false, {0, -1, 6.9, 6.9, 0, 1e6}, {2, 2}, "Generator swing levels out of range"},
        {true, {0, -1, 0.5, 6.9, 0, 1e6}, {2, 2}, "Generator swing levels out of range"},
        // Offset and swing both out: the offset is written first unless the window narrows.
        {false, {0, 7, 6.9, 6.9, 0, 1e6}, {0, 0}, "Generator levels are out of range"},
        {false, {0, 7, 6.9, 6.9, 0, 1e6}, {-10, 10}, "Generator swing levels out of range"},
        {false, {1, 3, 0.5, 0.5, 0, 50}, {0, 0}, "Generator levels are out of range"},
        // Not a number reaches no DAC word.
        {false, {0, kNaN, 0.5, 0.5, 0, 1e6}, {0, 0}, "Generator levels are out of range"},
        {false, {0, 0, kNaN, 0.5, 0, 1e6}, {0, 0}, "Generator swing levels out of range"},
        {false, {0, 0, -0.5, -0.5, 0, 1e6}, {0, 0}, ""},
        {false, {0, 0, 4.0, 4.0, 0, 1e6}, {0, 0}, ""},
        {false, {0, 0, 4.0001, 4.0, 0, 1e6}, {0, 0}, "Generator swing levels out of range"},
        {false, {3, 0, 1, 1, 0, 50}, {0, 0}, "Invalid termination scheme"},
        {false, {1, 0, 1, 1, 0, 0}, {0, 0}, "Invalid load resistance"},
    };
    for (const Case& c : cases)
    {
        Output output(c.calibrated);
        EXPECT_EQ(c.message, ThrownMessage([&] { Plan(*output, c.levels, c.previous); }))
            << c.levels.scheme << " " << c.levels.offset << " " << c.levels.amplitude1;
    }
    // Built directly because Output can only load the standard blob.
    GeneratorOutputHw hw(FrontendOutputLocation(0, 1), nullptr);
    hw.GetCalData()->Parse(overdriven.Words(), false);
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { Plan(hw, {0, 0, 0, 0, 0, 1e6}); },
                                                        "Generator levels are out of range");
}
