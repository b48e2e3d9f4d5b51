// The delay calibration sweep, its tap rules, the tap look-up and the status picture,
// against a module whose checker passes or fails per step and tap as scripted.
#include "calibration/DelayCal.h"
#include "calibration/IDelayCalHardware.h"
#include "calibration/ModuleDelayCal.h"
#include "common/Exceptions.h"
#include "testsupport/LogFileReader.h"

#include "ExpectException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;
using Ksm7100Test::ExpectThrowWithMessage;

namespace
{

// The transmitter taps that receive without errors at a step.
enum Pass
{
    None,
    Tap0,
    Tap1,
    Both
};

// DelayCal drives the sweep and calls these overrides in place of hardware. The current step is
// not passed in but derived from the number of delays set so far, so m_Delays must be cleared
// before a second sweep.
class ScriptedDelayCal : public DelayCal
{
public:
    explicit ScriptedDelayCal(std::vector<Pass> steps) : m_Steps(std::move(steps)) {}

    void BeginCalibration() override { m_Calls.push_back("begin"); }
    void SetDelayLine(double seconds) override
    {
        // Recorded before the failure check, so the size minus one is the index of the step being
        // set, and the failing step's delay is kept too.
        m_Delays.push_back(seconds);
        if (m_FailAtStep == m_Delays.size() - 1)
            throw HardwareException("delay line broken");
    }
    void SetTransmitterTap(int tap) override { m_Tap = tap; }
    void StartErrorCount(int mode) override { m_Modes.push_back(mode); }
    void ReadErrorCount(bool& anyBits, bool& anyErrors) override
    {
        // Measure may be called without a sweep, when no delay has been set; step 0 of the script
        // then applies. A sweep longer than the script throws from at().
        const Pass pass = m_Steps.at(m_Delays.empty() ? 0 : m_Delays.size() - 1);
        anyBits = m_DataArrives;
        // The outcome depends on the step and the tap but not on the counter mode, so both modes
        // of a tap always agree.
        anyErrors = !(pass == Both || (pass == Tap0 && m_Tap == 0) || (pass == Tap1 && m_Tap == 1));
    }
    void EndCalibration() override
    {
        // Recorded before throwing, so a test can prove that the call was made even when it fails.
        m_Calls.push_back("end");
        if (m_EndFails)
            throw HardwareException("cannot leave calibration");
    }
    std::string GetName() override { return "Generator (slot 3)"; }

    std::vector<Pass> m_Steps;
    std::vector<std::string> m_Calls;
    std::vector<double> m_Delays;
    std::vector<int> m_Modes;
    // Neither tap 0 nor 1, so a single-tap step cannot pass before a tap has been selected.
    int m_Tap = -9;
    bool m_DataArrives = true;
    // The largest size_t is an index that no sweep reaches, so nothing fails by default.
    std::size_t m_FailAtStep = ~std::size_t {0};
    bool m_EndFails = false;
};

// Must differ from -1, which a look-up can return as a valid tap.
constexpr int kNotPossible = -100;

// The tap of every step; kNotPossible where the look-up refuses the step.
std::vector<int> Taps(ScriptedDelayCal& cal, double maximumDelay)
{
    const unsigned steps = static_cast<unsigned>(cal.m_Steps.size());
    std::vector<int> taps;
    for (unsigned i = 0; i < steps; ++i)
    {
        try
        {
            // Asks for the exact delay of step i. With 4 steps and 3 ns the spacing is 3 / (4 - 1)
            // = 1 ns, so the steps lie at 0, 1, 2 and 3 ns.
            taps.push_back(cal.GetTapForDelay(i * maximumDelay / (steps - 1)));
        }
        catch (const ArgumentOutOfRangeException&)
        {
            taps.push_back(kNotPossible);
        }
    }
    return taps;
}

using DelayCalTest = Ksm7100Test::LoggedTest;

// A module's delay line, transmitter taps and error counter, recording each step;
// every count sees bits and no errors.
class RecordingDelayLine : public IDelayCalHardware
{
public:
    // Written in nanoseconds with the six decimals of to_string, so 2e-9 becomes "delay 2.000000".
    void SetDelayLine(double seconds) override { m_Calls.push_back("delay " + std::to_string(seconds * 1e9)); }
    void SetDelayLineLoad(bool on) override { m_Calls.push_back(on ? "load on" : "load off"); }
    void SetTransmitterTap(int tap) override { m_Calls.push_back("tap " + std::to_string(tap)); }
    void SelectErrorCounterMode(unsigned mode) override { m_Calls.push_back("mode " + std::to_string(mode)); }
    void SetErrorCounterRun(bool on) override { m_Calls.push_back(on ? "run" : "stop"); }
    void ReadErrorCounter(bool& anyBits, bool& anyErrors) override
    {
        m_Calls.push_back("read");
        anyBits = true;
        anyErrors = false;
    }

    std::vector<std::string> m_Calls;
};

} // namespace

TEST_F(DelayCalTest, SweepVisitsEveryStepWithBothTapsAndBothModes)
{
    ScriptedDelayCal cal({Both, Both, Both, Both});
    cal.Calibrate(4, 3e-9);
    EXPECT_EQ((std::vector<std::string> {"begin", "end"}), cal.m_Calls);
    EXPECT_EQ((std::vector<double> {0, 1e-9, 2e-9, 3e-9}), cal.m_Delays);
    // 4 steps x 2 taps x 2 modes give 16 counts. The first four belong to step 0: modes 0 and 2 on
    // tap 0, then the same on tap 1.
    ASSERT_EQ(16u, cal.m_Modes.size());
    EXPECT_EQ((std::vector<int> {0, 2, 0, 2}), std::vector<int>(cal.m_Modes.begin(), cal.m_Modes.begin() + 4));
    EXPECT_TRUE(cal.IsCalibrated());
}

TEST_F(DelayCalTest, TapRulesKeepParityAndNeverDecrease)
{
    struct Case
    {
        std::vector<Pass> steps;
        std::vector<int> taps;
    };
    // A step that passes on one tap gets the smallest number of that parity which is not below the
    // one before. In 0, 1, 2, 3 the third step passes on tap 0 and so needs an even number, but 0
    // would go back below 1, so it takes 2.
    const std::vector<Case> cases = {
        {{Tap0, Tap0, Tap0}, {0, 0, 0}},
        {{Tap1, Tap1, Tap1}, {1, 1, 1}},
        {{Tap0, Tap1, Tap0, Tap1}, {0, 1, 2, 3}},
        // A run of both-tap steps carries the tap before it; its last step takes the next one's.
        {{Tap0, Tap1, Tap0, Both, Both, Tap1}, {0, 1, 2, 2, 3, 3}},
        // Both taps passing right after a failed step copy its -1 and are still valid.
        {{None, Both, Both}, {kNotPossible, -1, -1}},
    };
    for (const Case& c : cases)
    {
        ScriptedDelayCal cal(c.steps);
        cal.Calibrate(static_cast<unsigned>(c.steps.size()), 3e-9);
        EXPECT_EQ(c.taps, Taps(cal, 3e-9));
    }
}

TEST_F(DelayCalTest, FailedStepIsLoggedAndRefusedButTheSweepGoesOn)
{
    ScriptedDelayCal cal({Tap0, Tap0, None, Tap0, Both, Tap0});
    cal.Calibrate(6, 6e-9);
    EXPECT_EQ(6u, cal.m_Delays.size());
    // One failed step makes the whole calibration count as incomplete, yet look-ups on the steps
    // that passed still work.
    EXPECT_FALSE(cal.IsCalibrated());
    // The spacing is 6 / 5 = 1.2 ns, so 1.5 ns is 1.25 steps and rounds to step 1. The failed step
    // 2 lies at 2.4 ns.
    EXPECT_EQ(0, cal.GetTapForDelay(1.5e-9));
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { cal.GetTapForDelay(2.4e-9); },
                                                        "Setting this delay on Generator (slot 3) is not possible");
    EXPECT_EQ((std::vector<std::string> {"WARNING: Generator (slot 3),2.4e-09s delay cal failed"}), m_Log.Messages());
}

TEST_F(DelayCalTest, NoDataCountsAsFailure)
{
    ScriptedDelayCal cal({Both, Both});
    cal.m_DataArrives = false;
    // An error-free count means nothing if no bits arrived, so both flags have to be checked.
    EXPECT_FALSE(cal.Measure(0));
    cal.Calibrate(2, 1.0);
    EXPECT_FALSE(cal.IsCalibrated());
    // One warning for each of the two steps of the sweep; the direct Measure before it logs
    // nothing.
    EXPECT_EQ(2u, m_Log.Messages().size());
}

TEST_F(DelayCalTest, DelaysRoundHalfAwayFromZeroAndClampToTheEnds)
{
    ScriptedDelayCal cal({Tap0, Tap1, Tap0, Tap1});
    // The spacing is 1 s, so the delays below read directly as step numbers, and the script gives
    // each step its own tap.
    cal.Calibrate(4, 3.0);
    EXPECT_EQ(2, cal.GetTapForDelay(1.5)); // half a step: the higher one
    EXPECT_EQ(1, cal.GetTapForDelay(1.49));
    EXPECT_EQ(0, cal.GetTapForDelay(-5));
    EXPECT_EQ(3, cal.GetTapForDelay(100));
    // Far beyond what an integer can hold, so the step has to be clamped while it is still a
    // floating-point number.
    EXPECT_EQ(3, cal.GetTapForDelay(1e300));
}

TEST_F(DelayCalTest, StatusTextMarksTheStepOfTheDelay)
{
    ScriptedDelayCal cal({Both, Tap0, Tap1, Both});
    EXPECT_EQ("Uncal", cal.GetStatusText(0));
    cal.Calibrate(4, 3.0);
    // Each step shows its tap, followed by a star if both taps passed or a space if only one did.
    // The step nearest to the delay stands between > and < in place of the bars.
    EXPECT_EQ("|0*>0 <1 |1*|", cal.GetStatusText(1));
    EXPECT_EQ("|0*|0 |1 >1*<", cal.GetStatusText(3));
    EXPECT_EQ(">0*<0 |1 |1*|", cal.GetStatusText(-1));
    // Beyond the last step nothing is marked, although GetTapForDelay would clamp such a delay to
    // that step. A delay below zero does mark the first one.
    EXPECT_EQ("|0*|0 |1 |1*|", cal.GetStatusText(10));

    ScriptedDelayCal failing({Tap0, None});
    failing.Calibrate(2, 1.0);
    // A failed step appears as a dash, and the picture is available even though the sweep did not
    // fully pass.
    EXPECT_EQ(">0 <-|", failing.GetStatusText(0));
}

TEST_F(DelayCalTest, InvalidateKeepsTheTablesButRefusesLookUps)
{
    ScriptedDelayCal cal({Tap0, Tap0});
    cal.Calibrate(2, 1.0);
    cal.Invalidate();
    EXPECT_FALSE(cal.IsCalibrated());
    EXPECT_EQ("Uncal", cal.GetStatusText(0));
    // A missing calibration gives another exception type than a single impossible delay, so
    // callers can tell the two apart.
    ExpectThrowWithMessage<InvalidOperationException>([&] { cal.GetTapForDelay(0); },
                                                      "Generator (slot 3) delay was not calibrated yet");
}

TEST_F(DelayCalTest, StepCountsBelowTwoAndNonPositiveMaximumsAreRefused)
{
    // A single step would make the spacing a division by zero, as it is the maximum delay over the
    // step count less one.
    ScriptedDelayCal cal({Both, Both});
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { cal.Calibrate(1, 1.0); },
                                                        "Invalid delay calibration step count");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { cal.Calibrate(0, 1.0); },
                                                        "Invalid delay calibration step count");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { cal.Calibrate(2, 0.0); },
                                                        "Invalid delay calibration maximum delay");
    // The arguments are checked before the hardware is put into calibration, so a refusal leaves
    // nothing to undo.
    EXPECT_TRUE(cal.m_Calls.empty());
    EXPECT_EQ("Uncal", cal.GetStatusText(0));
}

TEST_F(DelayCalTest, HardwareFailureEndsTheCalibrationAndPassesTheError)
{
    ScriptedDelayCal cal({Tap0, Tap1, Tap0, Tap1});
    cal.Calibrate(4, 3.0);

    // A shorter sweep cut short: the old settings stay, the tables are shorter.
    ScriptedDelayCal& again = cal;
    again.m_Steps = {Tap0, Tap1};
    // The script finds its step from this list; with the four old delays still in it, the new
    // sweep would start at step 4.
    again.m_Delays.clear();
    again.m_Calls.clear();
    again.m_FailAtStep = 1;
    ExpectThrowWithMessage<HardwareException>([&] { again.Calibrate(2, 1.0); }, "delay line broken");
    // The calibration is ended even though the sweep was cut short; otherwise the module would
    // stay in calibration mode.
    EXPECT_EQ((std::vector<std::string> {"begin", "end"}), again.m_Calls);
    // Look-ups stay within the tables that are left.
    EXPECT_EQ(1, again.GetTapForDelay(3.0));
    // With the spacing of 1 s, delay 1.0 is step 1. Delay 3.0 is step 3, which the two remaining
    // entries do not have, so the next picture has no mark.
    EXPECT_EQ("|0 >1 <", again.GetStatusText(1.0));
    EXPECT_EQ("|0 |1 |", again.GetStatusText(3.0));
    EXPECT_FALSE(again.IsCalibrated());

    // When leaving fails too, that is logged and the original error still passes.
    again.m_Delays.clear();
    again.m_Calls.clear();
    again.m_EndFails = true;
    ExpectThrowWithMessage<HardwareException>([&] { again.Calibrate(2, 1.0); }, "delay line broken");
    EXPECT_EQ((std::vector<std::string> {"begin", "end"}), again.m_Calls);
    const std::vector<std::string> messages = m_Log.Messages();
    // The log also holds messages from earlier in the test, so the expected one is searched for
    // instead of comparing the whole list.
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(),
                                        "ERROR: Unable to end the delay calibration after a failure: "
                                        "cannot leave calibration"));
}

TEST_F(DelayCalTest, AModuleDelayLineSweepsWithTheLoadBitLowAndEachCountRestartedInItsMode)
{
    const auto hardware = std::make_shared<RecordingDelayLine>();
    ModuleDelayCal cal(hardware, "Solid-State Switch", 4);
    // The index passed in counts from zero and the name from one, so 4 is shown as slot 5.
    EXPECT_EQ("Solid-State Switch (slot 5)", cal.GetName());

    cal.Calibrate(2, 2e-9);
    // Builds the whole call order: 19 calls for each of the two delays, one before them and two
    // after. The counter is stopped and started again after every mode selection, so that a read
    // covers only its own tap and mode.
    std::vector<std::string> expected {"load off"};
    for (const char* delay : {"delay 0.000000", "delay 2.000000"})
    {
        expected.push_back(delay);
        for (const char* tap : {"tap 0", "tap 1"})
        {
            expected.push_back(tap);
            for (const char* mode : {"mode 0", "mode 2"})
                expected.insert(expected.end(), {mode, "stop", "run", "read"});
        }
    }
    expected.insert(expected.end(), {"load on", "stop"});
    EXPECT_EQ(expected, hardware->m_Calls);
    EXPECT_TRUE(cal.IsCalibrated());
}
