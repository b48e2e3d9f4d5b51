// The PLL configuration values: the integer and fractional synthesizer solvers with
// their rational approximation, the charge pump forms with their register word, and
// the lock detector codes.
#include "clock/Hmc1033ChargePumpConfig.h"
#include "clock/Hmc1033LockDetectConfig.h"
#include "clock/Hmc1033SynthesizerConfig.h"
#include "common/Exceptions.h"

#include "ExpectException.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;
using Ksm7100Test::ExpectThrowWithMessage;
using Ksm7100Test::ThrownMessage;

namespace
{

using Synthesizer = std::shared_ptr<const Hmc1033SynthesizerConfig>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The numbers of one configuration: PFD = reference / r, VCO = PFD x (n + fraction / 2^24) and
// output = VCO / k.
struct Dividers
{
    int k;
    int r;
    int n;
    int fraction;
    // Denominator of the VCO / PFD ratio, 5000 for 1133339 / 5000. A solver leaves it 0 in integer
    // mode, when it was not asked for, and when it found none up to 16383.
    int modulus;
    bool fractional;
};

Dividers DividersOf(const Hmc1033SynthesizerConfig& config)
{
    return {config.GetOutputDivider(), config.GetReferenceDivider(), config.GetFeedbackDivider(),
            config.GetFraction(),      config.GetModulus(),          config.IsFractional()};
}

void ExpectDividers(const Dividers& expected, const Hmc1033SynthesizerConfig& config, const std::string& label)
{
    const Dividers actual = DividersOf(config);
    EXPECT_EQ(expected.k, actual.k) << label;
    EXPECT_EQ(expected.r, actual.r) << label;
    EXPECT_EQ(expected.n, actual.n) << label;
    EXPECT_EQ(expected.fraction, actual.fraction) << label;
    EXPECT_EQ(expected.modulus, actual.modulus) << label;
    EXPECT_EQ(expected.fractional, actual.fractional) << label;
}

Synthesizer Fractional(double reference, double output)
{
    return std::make_shared<Hmc1033SynthesizerConfig>(true, reference, output);
}

std::string Infeasible(const std::string& reason)
{
    return "PLL configuration not feasible (" + reason + ")";
}

} // namespace

TEST(Hmc1033SynthesizerConfig, DefaultIsTenMegahertzTimes150Over15)
{
    // An output divider of 15 could not come from a solver, which takes 1 or an even number; for
    // the same 100 MHz they choose 22 and 220.
    const Hmc1033SynthesizerConfig config;
    ExpectDividers({15, 1, 150, 0, 0, false}, config, "default");
    EXPECT_EQ(10e6, config.GetReferenceFrequency());
    EXPECT_EQ(100e6, config.GetOutputFrequency());
    EXPECT_EQ(1.5e9, config.GetVcoFrequency());
}

TEST(Hmc1033SynthesizerConfig, SolversMeetTheWorkedFrequencies)
{
    struct Case
    {
        std::string label;
        std::function<Hmc1033SynthesizerConfig()> solve;
        Dividers expected;
    };
    // The firmware's road to an external reference of 9999999.999 Hz: data rate
    // 11111111.11 Hz, multiplier 10, divider 9, PLL output 9 x the data rate. VCO / PFD
    // lies within 2^-24 below 220, so the fraction rounds up to a whole step.
    const double dataRate = 11111111.11;
    const double carryReference = dataRate / (10.0 / 9.0);
    const double carryOutput = dataRate * 9;
    const double carryNf = carryOutput * 22 / carryReference;
    // Guards for the carry row. On paper the ratio is exactly 220, and the rounding of the doubles
    // puts it just below. The test stops if that does not happen, because the row needs a fraction
    // of 2^24, one more than 24 bits hold, which the solver has to turn into N = 220 with fraction
    // 0.
    ASSERT_LT(carryNf, 220.0);
    ASSERT_EQ(16777216.0, std::ceil((carryNf - 219) * 16777216.0));

    // The output divider is 2.25 GHz / output, rounded, made even by going down and held to 62: 50
    // MHz gives 45 and so 44, and 10 MHz x 7 / 2 gives 64 and so 62. The fraction is rounded up:
    // at 101 MHz, 0.2 x 2^24 = 3355443.2 becomes 3355444. A 40 MHz reference exceeds the 35 MHz
    // limit of the fractional PFD, so R is 2 and N 110. At 25.25 MHz the ratio is 8800 / 101, an
    // endless decimal, and the modulus stays 0.
    const std::vector<Case> cases = {
        // 2.25e9 / 100e6 = 22.5 rounds to 23, made even.
        {"fractional 100 MHz", [] { return Hmc1033SynthesizerConfig(true, 10e6, 100e6); }, {22, 1, 220, 0, 1, true}},
        // 226.6678 = 1133339 / 5000.
        {"fractional 66.667 MHz", [] { return Hmc1033SynthesizerConfig(true, 10e6, 66.667e6); },
         {34, 1, 226, 11203825, 5000, true}},
        {"fractional 66.667 MHz, no modulus", [] { return Hmc1033SynthesizerConfig(false, 10e6, 66.667e6); },
         {34, 1, 226, 11203825, 0, true}},
        // 1133339 / 5000 is past both limits: R goes to its limit 1666 (PFD 6002.4 Hz).
        {"integer 66.667 MHz", [] { return Hmc1033SynthesizerConfig(10e6, 66.667e6); },
         {34, 1666, 377629, 0, 0, false}},
        // The PLL output of a 990 Hz data rate: the exact denominator exceeds 16383.
        {"fractional 99.9999 MHz", [] { return Hmc1033SynthesizerConfig(true, 10e6, 99999900); },
         {22, 1, 219, 16773526, 0, true}},
        {"fractional 50 MHz", [] { return Hmc1033SynthesizerConfig(true, 10e6, 50e6); }, {44, 1, 220, 0, 1, true}},
        {"fractional 101 MHz", [] { return Hmc1033SynthesizerConfig(true, 10e6, 101e6); },
         {22, 1, 222, 3355444, 5, true}},
        {"reference 25.25 MHz", [] { return Hmc1033SynthesizerConfig(true, 25.25e6, 100e6); },
         {22, 1, 87, 2159444, 0, true}},
        {"reference 40 MHz", [] { return Hmc1033SynthesizerConfig(true, 40e6, 100e6); }, {22, 2, 110, 0, 1, true}},
        {"carry into N", [=] { return Hmc1033SynthesizerConfig(true, carryReference, carryOutput); },
         {22, 1, 220, 0, 1, true}},
        {"integer 100 MHz", [] { return Hmc1033SynthesizerConfig(10e6, 100e6); }, {22, 1, 220, 0, 0, false}},
        {"multiplier 7 / divider 2", [] { return Hmc1033SynthesizerConfig(7, 2, 10e6); },
         {62, 1, 217, 0, 0, false}},
        // Up to 2 GHz the output divider is 1 or 2.
        {"fractional 2 GHz", [] { return Hmc1033SynthesizerConfig(true, 10e6, 2e9); }, {1, 1, 200, 0, 1, true}},
    };
    for (const Case& c : cases)
    {
        try
        {
            ExpectDividers(c.expected, c.solve(), c.label);
        }
        catch (const InstrumentException& e)
        {
            ADD_FAILURE() << c.label << ": " << e.GetMessage();
        }
    }

    const Hmc1033SynthesizerConfig fractional(true, 10e6, 66.667e6);
    // Rounding the fraction from 11203824.84 up to 11203825 shifts the VCO by about 0.09 Hz, since
    // one step is 10 MHz / 2^24 = 0.6 Hz. Divided by 34, that is 0.003 Hz at the output.
    EXPECT_NEAR(66.667e6, fractional.GetOutputFrequency(), 0.01);
    EXPECT_NEAR(2.266678e9, fractional.GetVcoFrequency(), 1e-1);
    const Hmc1033SynthesizerConfig integer(10e6, 66.667e6);
    // 10 MHz / 1666 lies just above the lower PFD limit of 6 kHz, which is what stops R there:
    // 1667 would give 5998.8 Hz.
    EXPECT_NEAR(6002.4, integer.GetPfdFrequency(), 0.05);
    const Hmc1033SynthesizerConfig carry(true, carryReference, carryOutput);
    EXPECT_NEAR(carryOutput, carry.GetOutputFrequency(), 0.01);
}

// Every data rate of the clock's range (990 Hz to 101 MHz, PLL output = rate x
// floor(100 MHz / rate)) from the internal reference in integer mode and from external
// references of 990 kHz to 25.25 MHz in fractional mode: dividers the registers take,
// and an output within 4 ppm (integer) or 1 ppb (fractional) of the request.
TEST(Hmc1033SynthesizerConfig, EveryDataRateOfTheClockRangeIsMet)
{
    // Holds a result to the register fields: 14 bits for R and the modulus, 24 for the fraction.
    // The range of N depends on the mode and is narrower at both ends in fractional mode. The
    // output error is taken as a ratio, so the tolerance is relative.
    const auto expectRegisterable = [](const Hmc1033SynthesizerConfig& config, double output, double tolerance) {
        const int r = config.GetReferenceDivider();
        const int n = config.GetFeedbackDivider();
        const int k = config.GetOutputDivider();
        EXPECT_TRUE(r >= 1 && r <= 16383 && k >= 1 && k <= 62 && (k == 1 || k % 2 == 0)) << output;
        if (config.IsFractional())
            EXPECT_TRUE(n >= 20 && n <= 524284 && config.GetFraction() >= 0 && config.GetFraction() <= 0xFFFFFF &&
                        config.GetModulus() >= 0 && config.GetModulus() <= 16383)
                << output;
        else
            EXPECT_TRUE(n >= 16 && n <= 524287) << output;
        EXPECT_NEAR(1.0, config.GetOutputFrequency() / output, tolerance) << output;
    };
    std::vector<double> rates;
    for (double rate = 990; rate < 101e6; rate *= 1.01)
        rates.push_back(rate);
    rates.push_back(101e6);
    for (double rate : rates)
    {
        // The multiplier brings slow rates up to the PLL's range: 990 Hz x 101010 = 99999900 Hz.
        // Above 100 MHz the floor is 0 and max makes it 1, so 101 MHz is requested as it is.
        const double output = rate * std::max(1.0, std::floor(100e6 / rate));
        try
        {
            // The tolerances follow from the step size. In integer mode the PFD can fall to about
            // 6 kHz, where one step of N near 370000 is 2.7 ppm. In fractional mode a step is at
            // most 25.25 MHz / 2^24 = 1.5 Hz, below 1 ppb of a VCO near 2.2 GHz.
            expectRegisterable(Hmc1033SynthesizerConfig(10e6, output), output, 4e-6);
            for (double reference : {990e3, 1e6, 2.5e6, 7.3e6, 10e6, 12.8e6, 19.2e6, 25e6, 25.25e6})
                expectRegisterable(Hmc1033SynthesizerConfig(true, reference, output), output, 1e-9);
        }
        catch (const InstrumentException& e)
        {
            ADD_FAILURE() << output << ": " << e.GetMessage();
        }
    }
}

TEST(Hmc1033SynthesizerConfig, ExplicitValuesAreKeptAndTheFractionSetsTheMode)
{
    // The arguments are reference, a flag, R, N, fraction, modulus and K. The flag is true here
    // and false in the next configuration, yet the modes come out the other way round, because a
    // nonzero fraction decides.
    const Hmc1033SynthesizerConfig integer(10e6, true, 1, 100, 0, 7, 2);
    ExpectDividers({2, 1, 100, 0, 7, false}, integer, "fraction 0");
    EXPECT_EQ(500e6, integer.GetOutputFrequency());
    const Hmc1033SynthesizerConfig fractional(10e6, false, 2, 100, 1 << 23, 0, 1);
    ExpectDividers({1, 2, 100, 1 << 23, 0, true}, fractional, "fraction 2^23");
    // 2^23 is half of 2^24, so the divider counts as 100.5, and 10 MHz / 2 x 100.5 = 502.5 MHz.
    EXPECT_EQ(100.5, fractional.GetEffectiveFeedbackDivider());
    EXPECT_EQ(502.5e6, fractional.GetOutputFrequency());
    // Nothing is checked here; the hardware refuses such values when it writes them.
    const Hmc1033SynthesizerConfig garbage(10e6, false, 0, -3, 0, 99999, 63);
    ExpectDividers({63, 0, -3, 0, 99999, false}, garbage, "unchecked");
}

TEST(Hmc1033SynthesizerConfig, InfeasibleRequestsAreRefused)
{
    struct Case
    {
        std::string label;
        std::function<void()> solve;
        std::string reason;
    };
    // The VCO has to lie between 1.5 and 3 GHz. With the largest divider 62, 20 MHz reaches 1.24
    // GHz and 10 MHz x 3 / 2 reaches 0.93 GHz. R ends at 16383, so 1e12 Hz still leaves a PFD of
    // 61 MHz against the fractional limit of 35 MHz, and 1e13 Hz leaves 610 MHz against the
    // integer limit of 100 MHz. A divider of 0 makes the output infinite, or not a number when the
    // multiplier is 0 too, and the check of the output frequency catches both.
    const std::vector<Case> cases = {
        {"output above 3 GHz", [] { Hmc1033SynthesizerConfig(true, 10e6, 3.5e9); }, "VCO frequency out of range"},
        {"output below 24.2 MHz", [] { Hmc1033SynthesizerConfig(10e6, 20e6); }, "VCO frequency out of range"},
        {"multiplier 3 / divider 2", [] { Hmc1033SynthesizerConfig(3, 2, 10e6); }, "VCO frequency out of range"},
        {"integer, reference below 6 kHz", [] { Hmc1033SynthesizerConfig(5000.0, 100e6); },
         "PFD frequency out of range"},
        {"fractional, reference below 6 kHz", [] { Hmc1033SynthesizerConfig(true, 5000.0, 100e6); },
         "PFD frequency too low"},
        {"fractional, reference past 16383 x 35 MHz", [] { Hmc1033SynthesizerConfig(true, 1e12, 100e6); },
         "reference divider too high"},
        {"integer, reference past 16383 x 100 MHz", [] { Hmc1033SynthesizerConfig(1e13, 100e6); },
         "PFD frequency out of range"},
        // VCO / reference = 0.0009375: no numerator to double up to the minimum.
        {"integer, ratio without a numerator", [] { Hmc1033SynthesizerConfig(1.6e12, 750e6); },
         "feedback divider out of range"},
        // Not a positive finite number: refused before any arithmetic.
        {"reference not a number", [] { Hmc1033SynthesizerConfig(true, kNaN, 100e6); },
         "reference frequency out of range"},
        {"reference 0", [] { Hmc1033SynthesizerConfig(0.0, 100e6); }, "reference frequency out of range"},
        {"reference negative", [] { Hmc1033SynthesizerConfig(true, -10e6, 100e6); },
         "reference frequency out of range"},
        {"reference infinite", [] { Hmc1033SynthesizerConfig(kInfinity, 100e6); }, "reference frequency out of range"},
        {"output not a number", [] { Hmc1033SynthesizerConfig(10e6, kNaN); }, "output frequency out of range"},
        {"output 0", [] { Hmc1033SynthesizerConfig(true, 10e6, 0.0); }, "output frequency out of range"},
        {"output negative", [] { Hmc1033SynthesizerConfig(10e6, -100e6); }, "output frequency out of range"},
        {"output infinite", [] { Hmc1033SynthesizerConfig(true, 10e6, kInfinity); }, "output frequency out of range"},
        {"output tiny", [] { Hmc1033SynthesizerConfig(true, 10e6, 1e-300); }, "VCO frequency out of range"},
        {"divider 0", [] { Hmc1033SynthesizerConfig(10, 0, 10e6); }, "output frequency out of range"},
        {"multiplier and divider 0", [] { Hmc1033SynthesizerConfig(0, 0, 10e6); }, "output frequency out of range"},
        {"multiplier 0", [] { Hmc1033SynthesizerConfig(0, 1, 10e6); }, "output frequency out of range"},
    };
    for (const Case& c : cases)
    {
        try
        {
            c.solve();
            // Reached when the constructor accepts the request. An exception of another type is
            // not caught here and ends the test as failed.
            ADD_FAILURE() << c.label << ": no exception";
        }
        catch (const ArgumentOutOfRangeException& e)
        {
            EXPECT_EQ(Infeasible(c.reason), e.GetMessage()) << c.label;
            EXPECT_EQ(4000, e.GetErrorCode()) << c.label;
        }
    }
}

TEST(Hmc1033SynthesizerConfig, RationalApproximation)
{
    struct Case
    {
        double x;
        int64_t minNum;
        int64_t minDen;
        int64_t num;
        int64_t den;
    };
    // The value is scaled by powers of ten and common factors are then removed. 226.6678 becomes
    // 2266678 / 10000 and halves to 1133339 / 5000. 22.5 becomes 225 / 10 and loses the factor 5
    // to give 45 / 2, unless the minimum is 50, which 45 would miss. 15 / 1 is below 16 and
    // doubles to 30 / 2. 214748364.5 x 10 = 2147483645 still fits 31 bits and reduces to 429496729
    // / 2, while 214748364.75 x 10 does not, and its whole part stays over 1.
    const std::vector<Case> cases = {
        {226.6678, 16, 1, 1133339, 5000},
        {220, 16, 1, 220, 1},
        // Doubled up to the denominator's minimum, then halved back while the numerator
        // allows: the minimum denominator does not hold the halving back.
        {220, 16, 3, 220, 1},
        {15, 16, 1, 30, 2},
        // Odd common factors go while the numerator stays at its minimum.
        {22.5, 16, 1, 45, 2},
        {22.5, 50, 1, 225, 10},
        {214.75, 16, 1, 859, 4},
        // Up to nine powers of ten.
        {1.23456789012, 1, 1, 123456789, 100000000},
        // Scaling stops when the next power of ten would pass 31 bits.
        {21474836.375, 16, 1, 2147483637, 100},
        {214748364.5, 16, 1, 429496729, 2},
        {214748364.75, 16, 1, 214748364, 1},
        // A fractional part of at most 0.001 is dropped.
        {1.0009765625, 16, 1, 16, 16},
    };
    for (const Case& c : cases)
    {
        const auto ratio = Hmc1033SynthesizerConfig::ApproximateRatio(c.x, c.minNum, c.minDen);
        EXPECT_EQ(c.num, ratio.num) << c.x;
        EXPECT_EQ(c.den, ratio.den) << c.x;
    }
    // None of these has a usable numerator: 0.0005 loses its fraction and leaves 0, and 1e300 is
    // far beyond 31 bits.
    for (double x : {0.0005, 0.0, -3.0, kNaN, kInfinity, 1e300})
        EXPECT_EQ(Infeasible("feedback divider out of range"),
                  ThrownMessage([&] { Hmc1033SynthesizerConfig::ApproximateRatio(x, 16, 1); }))
            << x;
}

TEST(Hmc1033ChargePumpConfig, PresetsAndBandwidthsForOneHundredMegahertz)
{
    struct Case
    {
        std::string label;
        // The constructors differ in argument types: (reduced filter, synthesizer, int) takes a
        // preset, the same with a double takes a bandwidth in Hz, and (synthesizer, reduced
        // filter, current, offset) takes the values as given. An integer literal meant as a
        // bandwidth would therefore select the preset form.
        std::function<Hmc1033ChargePumpConfig()> make;
        double current;
        double offset;
        double loopBandwidth;
        // Current code in bits 0 to 6 and again in 7 to 13, offset code from bit 14, then bit 21
        // for a positive or bit 22 for a negative offset. 240 uA in steps of 20 uA is 12 and 10 uA
        // in steps of 5 uA is 2, so 0x400000 + (2 << 14) + (12 << 7) + 12 = 0x40860C.
        uint32_t reg;
        // 0 is high and 1 is low; the bandwidth and explicit forms report 2.
        int preset;
    };
    const Synthesizer fractional = Fractional(10e6, 100e6);
    const Synthesizer integer = std::make_shared<Hmc1033SynthesizerConfig>(10e6, 100e6);
    // Phase detector 10 kHz: N 220000, so the floor current 0.0528 / N is below 20 uA.
    const Synthesizer slowPfd = Fractional(10e3, 100e6);
    // Phase detector 100 MHz, N 22: the floor current 0.0528 / 22, and an offset that
    // would pass a quarter of it.
    const Synthesizer fastPfd = std::make_shared<Hmc1033SynthesizerConfig>(100e6, true, 1, 22, 1, 0, 22);
    // The loop bandwidth is 1 MHz x sqrt(current / 2.54 mA) x sqrt(220 / N), or 274 kHz with the
    // reduced filter. The low preset rests on the floor current, 0.0528 / 220 = 240 uA, which
    // gives 307 kHz. A request of 500 kHz needs 2.54 mA x 0.5^2 = 635 uA, and 2 MHz is held at
    // 2.54 mA, code 127. Preset and bandwidth forms apply a negative offset in fractional mode and
    // none in integer mode; the explicit form keeps its +200 uA even there.
    const std::vector<Case> cases = {
        {"low", [&] { return Hmc1033ChargePumpConfig(false, fractional, 1); }, 240e-6, -10e-6, 307389.31, 0x40860C, 1},
        {"high", [&] { return Hmc1033ChargePumpConfig(false, fractional, 0); }, 2.54e-3, -110e-6, 1e6, 0x45BFFF, 0},
        {"low, integer mode", [&] { return Hmc1033ChargePumpConfig(false, integer, 1); }, 240e-6, 0, 307389.31, 0x60C,
         1},
        {"high, integer mode", [&] { return Hmc1033ChargePumpConfig(false, integer, 0); }, 2.54e-3, 0, 1e6, 0x3FFF,
         0},
        // The reduced-bandwidth filter does not look at the preset.
        {"reduced filter, preset 3", [&] { return Hmc1033ChargePumpConfig(true, fractional, 3); }, 2.54e-3, -110e-6,
         274e3, 0x45BFFF, 3},
        {"500 kHz", [&] { return Hmc1033ChargePumpConfig(false, fractional, 500e3); }, 635e-6, -25e-6, 500e3,
         0x415020, 2},
        {"2 MHz, clipped", [&] { return Hmc1033ChargePumpConfig(false, fractional, 2e6); }, 2.54e-3, -110e-6, 1e6,
         0x45BFFF, 2},
        {"reduced filter, 500 kHz", [&] { return Hmc1033ChargePumpConfig(true, integer, 500e3); }, 2.54e-3, 0, 274e3,
         0x3FFF, 2},
        // An offset smaller than 5 uA becomes -5 uA.
        {"floor current", [&] { return Hmc1033ChargePumpConfig(false, slowPfd, 1); }, 20e-6, -5e-6,
         std::sqrt(20e-6 / 2.54e-3) * 1e6 * std::sqrt(220 / slowPfd->GetEffectiveFeedbackDivider()), 0x404081, 1},
        {"offset at a quarter of the current", [&] { return Hmc1033ChargePumpConfig(false, fastPfd, 0); }, 2.4e-3,
         -600e-6, std::sqrt(2.4 / 2.54 * 10) * 1e6, 0x5E3C78, 0},
        {"explicit", [&] { return Hmc1033ChargePumpConfig(integer, false, 1e-3, 200e-6); }, 1e-3, 200e-6,
         std::sqrt(1 / 2.54) * 1e6, 0x2A1932, 2},
    };
    for (const Case& c : cases)
    {
        try
        {
            const Hmc1033ChargePumpConfig config = c.make();
            EXPECT_NEAR(c.current, config.GetCurrent(), 1e-10) << c.label;
            EXPECT_NEAR(c.offset, config.GetOffset(), 1e-10) << c.label;
            EXPECT_NEAR(c.loopBandwidth, config.GetLoopBandwidth(), 0.01) << c.label;
            EXPECT_EQ(c.reg, config.GetRegisterValue()) << c.label << std::hex << " 0x" << config.GetRegisterValue();
            EXPECT_EQ(c.preset, config.GetPreset()) << c.label;
        }
        catch (const InstrumentException& e)
        {
            ADD_FAILURE() << c.label << ": " << e.GetMessage();
        }
    }

    const Hmc1033ChargePumpConfig low(false, fractional, 1);
    // The target is what the preset asks for, not what results: 0.2 here, against 307 kHz reached
    // through the floor current.
    EXPECT_EQ(0.2, low.GetTargetBandwidth());
    EXPECT_EQ(fractional, low.GetSynthesizer());
    EXPECT_EQ(12u, low.GetCurrentCode());
    EXPECT_EQ(2u, low.GetOffsetCode());
    EXPECT_EQ(274e3, Hmc1033ChargePumpConfig(true, fractional, 1).GetTargetBandwidth());
    EXPECT_EQ(0, Hmc1033ChargePumpConfig(integer, false, 1e-3, 0).GetTargetBandwidth());

    const Hmc1033ChargePumpConfig none;
    EXPECT_EQ(nullptr, none.GetSynthesizer());
    EXPECT_EQ(2, none.GetPreset());
    EXPECT_EQ(0.0, none.GetLoopBandwidth());
    EXPECT_EQ(0u, none.GetRegisterValue());
}

TEST(Hmc1033ChargePumpConfig, RefusedFormsAndRegisterCodes)
{
    const Synthesizer fractional = Fractional(10e6, 100e6);
    // 2 marks a configuration made without a preset and cannot be asked for. The normal filter is
    // what makes the preset matter; with the reduced one, 3 passes in the table above.
    for (int preset : {2, 3, -1})
        ExpectThrowWithMessage<ArgumentOutOfRangeException>(
            [&] { Hmc1033ChargePumpConfig(false, fractional, preset); }, "Invalid clock bandwidth preset");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([] { Hmc1033ChargePumpConfig(false, nullptr, 1); },
                                                        Infeasible("no synthesizer configuration"));
    ExpectThrowWithMessage<ArgumentOutOfRangeException>(
        [] { Hmc1033ChargePumpConfig(nullptr, false, 1e-3, 0.0); }, Infeasible("no synthesizer configuration"));
    // The reduced-bandwidth filter fixes the loop bandwidth without the dividers.
    EXPECT_EQ(274e3, Hmc1033ChargePumpConfig(nullptr, true, 1e-3, 0.0).GetLoopBandwidth());
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { Hmc1033ChargePumpConfig(false, fractional, kNaN); },
                                                        Infeasible("loop bandwidth out of range"));
    // Dividers given explicitly that would divide by zero.
    const Synthesizer zeroN = std::make_shared<Hmc1033SynthesizerConfig>(10e6, false, 1, 0, 0, 0, 22);
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { Hmc1033ChargePumpConfig(false, zeroN, 0); },
                                                        Infeasible("feedback divider out of range"));
    // The fraction of 5 selects fractional mode, where the offset needs the PFD frequency, here 10
    // MHz / 0. The next configuration differs in its fraction of 0 alone and is accepted.
    const Synthesizer zeroR = std::make_shared<Hmc1033SynthesizerConfig>(10e6, false, 0, 100, 5, 0, 22);
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { Hmc1033ChargePumpConfig(false, zeroR, 0); },
                                                        Infeasible("PFD frequency out of range"));
    // Integer mode does not use the phase detector frequency.
    const Synthesizer integerZeroR = std::make_shared<Hmc1033SynthesizerConfig>(10e6, false, 0, 100, 0, 0, 22);
    EXPECT_EQ(0.0, Hmc1033ChargePumpConfig(false, integerZeroR, 0).GetOffset());

    // The codes are 7 bits: 2.549 mA is code 127, 2.56 mA would be 129; a negative
    // current or one that is not a number has no code at all.
    struct Case
    {
        double current;
        double offset;
        bool valid;
    };
    for (const Case& c : {Case {2.549e-3, 0, true}, Case {2.56e-3, 0, false}, Case {1e-3, 637e-6, true},
                          Case {1e-3, -638e-6, false}, Case {-1e-4, 0, false}, Case {kNaN, 0, false},
                          Case {1e-3, kNaN, false}})
    {
        // The constructor accepts all of these; the check comes with GetRegisterValue. Offsets
        // count in steps of 5 uA, rounded to the nearest: 637 uA gives 127 and passes, 638 uA
        // gives 128 and does not fit 7 bits. The sign has bits of its own, so -638 uA is judged by
        // its size.
        const Hmc1033ChargePumpConfig config(fractional, false, c.current, c.offset);
        const std::string message = ThrownMessage([&] { config.GetRegisterValue(); });
        EXPECT_EQ(c.valid ? "" : "Calculated PLL charge pump parameters are invalid", message)
            << c.current << " " << c.offset;
    }
    ExpectThrowWithMessage<InternalCodeException>(
        [&] { Hmc1033ChargePumpConfig(fractional, false, 3e-3, 0).GetRegisterValue(); },
        "Calculated PLL charge pump parameters are invalid");
}

TEST(Hmc1033LockDetectConfig, SensitivitiesCodesAndRegisterWord)
{
    struct Case
    {
        Hmc1033LockDetectConfig config;
        int windowCount;
        int window;
        int timer;
        // Window count in bits 0 to 2, a fixed 0x48, window in bits 7 to 9 and timer from bit 10.
        // For codes 2, 6 and 0 that is 2 + 0x48 + (6 << 7) = 0x34A.
        uint32_t reg;
    };
    // The default constructor equals sensitivity 1. In the last row 8, 9 and 4 shrink to 0, 1 and
    // 0 in the register, leaving 0x48 + (1 << 7) = 0xC8, while the getters return the full codes.
    const std::vector<Case> cases = {
        {Hmc1033LockDetectConfig(0), 2, 6, 0, 0x34A},
        {Hmc1033LockDetectConfig(1), 5, 2, 0, 0x14D},
        {Hmc1033LockDetectConfig(2), 6, 1, 0, 0xCE},
        {Hmc1033LockDetectConfig(), 5, 2, 0, 0x14D},
        {Hmc1033LockDetectConfig(7, 7, 3), 7, 7, 3, 0xFCF},
        // Codes wider than their fields keep only their low bits in the register.
        {Hmc1033LockDetectConfig(8, 9, 4), 8, 9, 4, 0xC8},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.windowCount, c.config.GetWindowCount());
        EXPECT_EQ(c.window, c.config.GetWindow());
        EXPECT_EQ(c.timer, c.config.GetTimer());
        EXPECT_EQ(c.reg, c.config.GetRegisterValue()) << c.windowCount << c.window << c.timer;
    }
    // The object in the lambda needs its name: the statement Hmc1033LockDetectConfig(sensitivity);
    // would declare a new default-constructed variable called sensitivity, and nothing would
    // throw.
    for (int sensitivity : {3, -1})
        ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { Hmc1033LockDetectConfig config(sensitivity); },
                                                            "Invalid lock detect sensitivity");
}
