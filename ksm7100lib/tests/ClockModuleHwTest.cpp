// The clock module's hardware driver against the simulated clock module: what the
// PLL, meter and DAC of the model end up with, not the driver's own shadows.
#include "clock/ClockModuleHw.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareException.h"
#include "common/InternalCodeException.h"
#include "common/InvalidOperationException.h"
#include "common/OperationFailedException.h"
#include "ExpectException.h"
#include "LogText.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedClockModule.h"
#include "SimulatedInstrument.h"
#include "ThrownMessage.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::HardwareException;
using VeltraneInstrument::InternalCodeException;
using VeltraneInstrument::InvalidOperationException;
using VeltraneInstrument::OperationFailedException;
using VeltraneSimulation::SimulatedClockModule;

namespace
{

// (address, value, read) of one PLL transfer.
using Access = std::tuple<unsigned, uint32_t, bool>;

// Register number in bits 3..6, data from bit 7, low three bits zero. Vco(3, 0x9F) is 0x18 |
// 0x4F80 = 0x4F98. The tests expect this word in writes to PLL register 5.
constexpr uint32_t Vco(uint32_t reg, uint32_t data)
{
    return (reg << 3) | (data << 7);
}

Access W(unsigned address, uint32_t value)
{
    return {address, value, false};
}

// Holds a driver on a simulated FPGA. Tests act through m_Clock and then read Model(), so a wrong
// driver shadow cannot confirm itself. The model is altered with DescribeClock and ClockFault,
// also between two driver calls in the middle of a test.
class ClockModuleHwTest : public SimulatedInstrument
{
protected:
    void SetUp() override
    {
        m_Fpga = MakeFpga();
        m_Fpga->StartModulesIfEnabled();
        m_Clock = std::make_shared<ClockModuleHw>(m_Fpga);
    }

    static void DescribeClock(const nlohmann::json& patch) { Describe({{"clockModule", patch}}); }
    // A fault stays in the model until it is set again, so a test that goes on afterwards has to
    // switch it off itself.
    static void ClockFault(const std::string& name, const nlohmann::json& value)
    {
        DescribeClock({{"faults", {{name, value}}}});
    }

    static SimulatedClockModule& Model() { return *Hardware().Fpga().ClockModule(); }

    // The PLL transfers of an action as the model saw them.
    template <typename Action>
    std::vector<Access> PllAccesses(Action action)
    {
        // Clearing first limits the result to the action's own transfers. An action that throws
        // would lose the list, so callers that expect a refusal catch it inside the action.
        Model().ClearPllAccesses();
        action();
        std::vector<Access> accesses;
        for (const SimulatedClockModule::PllAccess& access : Model().PllAccesses())
            accesses.emplace_back(access.address, access.data, access.read);
        return accesses;
    }

    // The values written to CPLD register 2, in order.
    std::vector<uint32_t> PowerWrites() const
    {
        // Covers the whole trace since its last Clear, so a test clears it before the step it
        // looks at. A matching message has two words, the first being 2; the second has the
        // register number in its low four bits and the value above them, so 0x62 yields 6.
        std::vector<uint32_t> values;
        for (const std::vector<uint32_t>& sent : m_Trace.SentWords())
            if (sent.size() == 2 && sent[0] == 2 && (sent[1] & 0xF) == 2)
                values.push_back(sent[1] >> 4);
        return values;
    }

    // Apply comes last because it programs the PLL from the two settings made before it.
    void ApplyAt(double dataRate, bool fractional)
    {
        m_Clock->SetDataRate(dataRate);
        m_Clock->SetFractionalMode(fractional);
        m_Clock->Apply();
    }

    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<ClockModuleHw> m_Clock;
};

} // namespace

TEST_F(ClockModuleHwTest, ResetPowersTheRailsCyclesThePllAndLocksItAtOneHundredMegahertz)
{
    // Both kinds of handler share one counter, since a reset is expected to run neither of them.
    int emissions = 0;
    m_Clock->RegisterClockAboutToChangeHandler(0, [&] { ++emissions; });
    m_Clock->RegisterClockChangedHandler(1, [&] { ++emissions; });
    // Settings a reset puts back.
    m_Clock->UseExternalReference(20e6);
    m_Clock->SetBypass(true);
    m_Clock->SetFractionalMode(false);
    m_Clock->SetDataRate(5e6);
    m_Clock->SetStrictFrequencyCheck(true);
    m_Clock->SetModulatorMode(0);
    // Drops the traffic of the setters above, so that PowerWrites returns the writes of Reset
    // alone.
    m_Trace.Clear();
    m_Clock->Reset();
    EXPECT_EQ(0, emissions);
    EXPECT_TRUE(m_Clock->IsInternalReference() && m_Clock->GetFractionalMode());
    EXPECT_FALSE(m_Clock->GetBypass() || m_Clock->GetStrictFrequencyCheck());
    EXPECT_EQ(10e6, m_Clock->GetExternalReference());
    EXPECT_EQ(2, m_Clock->GetModulatorMode());
    EXPECT_EQ(1, m_Clock->GetBandwidthPreset());
    EXPECT_EQ(1, m_Clock->GetLockDetectSensitivity());
    // The rails one by one, the PLL supply off, then on.
    EXPECT_EQ(PowerWrites(), (std::vector<uint32_t> {0x4, 0x6, 0xE, 0xE, 0x1E}));
    // The last two words carry the codes checked below: 0x8000 is 2048 << 4, and the digit above
    // it is the channel, 0 and 2.
    EXPECT_EQ(Model().Dac().Words(), (std::vector<uint32_t> {0x770000, 0x308000, 0x328000}));
    EXPECT_EQ(2048, Model().Dac().Code(0));
    EXPECT_EQ(2048, Model().Dac().Code(2));
    EXPECT_TRUE(Model().IsPllLocked());
    EXPECT_DOUBLE_EQ(100e6, Model().ClockFrequency());
    EXPECT_TRUE(m_Clock->IsPllLocked());
    EXPECT_EQ(100e6, m_Clock->GetDataRate());
    EXPECT_TRUE(m_Clock->HasTrigger() && m_Clock->HasLed() && m_Clock->HasFrequencyMeter());
    EXPECT_TRUE(m_Clock->IsCalibrated());
    EXPECT_FALSE(m_Clock->HasReducedBandwidthFilter());
    // Zero means internal reference, no bypass, LEDs off and the termination relay on, as the
    // relay's control bit is set for off.
    EXPECT_EQ(0u, Model().Register(3));
}

// The comparison covers order and number of transfers, so an extra, missing or swapped write
// fails. The first case repeats the settings Reset left behind, which shows that Apply writes the
// full sequence even when nothing changed.
TEST_F(ClockModuleHwTest, OneProgrammingWritesThePllInItsOrderInBothModes)
{
    m_Clock->Reset();
    struct Case
    {
        bool fractional;
        // In chargePump, 0x60C is code 12 twice, at bit 0 and at bit 7; 12 steps of 20 uA make the
        // 240 uA. The modulus is 1 in fractional mode even though the fraction is 0, and 0 in
        // integer mode.
        uint32_t chargePump, mode, r, n, fraction, modulus, k;
    };
    // 100 MHz from 10 MHz: 2.2 GHz VCO, k 22; preset 1 is 240 uA, with -10 uA offset in
    // fractional mode; modulator mode 2 in bits 2..3 of register 6.
    const Case cases[] = {
        {true, 0x40860C, 0x200B4A, 1, 220, 0, 1, 22},
        {false, 0x60C, 0x2003CA, 1, 220, 0, 0, 22},
    };
    for (const Case& c : cases)
    {
        // Five configuration writes precede the chip id read; the factors follow only after the id
        // has matched. The output divider goes to VCO register 2 as Vco(2, 22) = 0xB10, and N and
        // the fraction are written last.
        const std::vector<Access> expected = {
            W(9, c.chargePump), W(5, Vco(3, 0x9F)), W(5, Vco(7, 0xF9)), W(5, 0), W(7, 0x14D),
            {0, 0xA7975, true}, W(10, 0x6005), W(5, Vco(1, 0x1BF)), W(2, c.r), W(6, c.mode), W(5, Vco(2, c.k)),
            W(5, 0), W(12, c.modulus), W(15, 0x81), W(3, c.n), W(4, c.fraction)};
        EXPECT_EQ(expected, PllAccesses([&] { ApplyAt(100e6, c.fractional); })) << c.fractional;
        EXPECT_DOUBLE_EQ(100e6, Model().ClockFrequency());
    }
}

TEST_F(ClockModuleHwTest, TheModuleMakesTheClockTheDriverBelieves)
{
    m_Clock->Reset();
    struct Case
    {
        double dataRate;
        bool fractional;
        uint32_t divider;
    };
    // The expected divider is 100 MHz over the data rate, rounded down and at least 1: 100e6 /
    // 12345678.9 is 8.1, giving 8 and a clock near 98.77 MHz. 50 MHz and 50000001 Hz sit on the
    // two sides of a step: one hertz more drops the divider from 2 to 1 and halves the clock.
    const Case cases[] = {
        {100e6, true, 1},     {101e6, true, 1},      {50e6, true, 2},      {50000001, true, 1},
        {66.667e6, true, 1},  {66.667e6, false, 1},  {990, true, 101010},  {990, false, 101010},
        {10e6, false, 10},    {12345678.9, true, 8}, {1.01e8, false, 1},   {99999900, true, 1},
    };
    for (const Case& c : cases)
    {
        ApplyAt(c.dataRate, c.fractional);
        const std::string label = std::to_string(c.dataRate) + (c.fractional ? " fractional" : " integer");
        EXPECT_EQ(c.divider, m_Clock->GetDivider()) << label;
        EXPECT_TRUE(Model().IsPllLocked()) << label;
        // The integer solver comes within 2 ppm, the fractional one within a fraction
        // of a hertz; the meter counts in 100 Hz.
        EXPECT_NEAR(1.0, Model().ClockFrequency() / m_Clock->GetClockFrequency(), 2e-6) << label;
        // Compared as a ratio, so that one tolerance serves 990 Hz as well as 101 MHz.
        EXPECT_NEAR(1.0, m_Clock->GetDataRate() / c.dataRate, 2e-6) << label;
        EXPECT_EQ(std::floor(Model().ClockFrequency() / 100) * 100, m_Clock->MeasureFrequency()) << label;
    }
}

TEST_F(ClockModuleHwTest, ExternalReferenceAndBypassGiveTheirClocks)
{
    m_Clock->Reset();
    // The model gets the signal at its input, the driver is told its frequency separately. Both
    // must agree, because the driver computes the PLL factors from the number it is told.
    DescribeClock({{"externalReference", 12.5e6}});
    m_Clock->UseExternalReference(12.5e6);
    ApplyAt(75e6, true);
    EXPECT_EQ(0x2u, Model().Register(3));
    EXPECT_NEAR(75e6, Model().ClockFrequency(), 1);

    // Bypassed, the reference is the clock; the PLL is programmed for 100 MHz without
    // waiting for its lock (which never comes here).
    ClockFault("pllNeverLocks", true);
    m_Clock->SetBypass(true);
    ApplyAt(20e6, true);
    // Bit 1 selects the external reference, bit 2 the bypass.
    EXPECT_EQ(0x6u, Model().Register(3));
    // The requested 20 MHz has no effect while bypassed: the divider is 1 and the reported data
    // rate is the reference itself.
    EXPECT_EQ(1u, m_Clock->GetDivider());
    EXPECT_EQ(12.5e6, m_Clock->GetDataRate());
    EXPECT_EQ(12.5e6, Model().ClockFrequency());
    EXPECT_NEAR(100e6, Model().PllOutput(), 1);
    EXPECT_EQ(12.5e6, m_Clock->MeasureFrequency());

    // Bypass is still on, so changing the reference changes the clock directly, from 12.5 to 10
    // MHz.
    m_Clock->UseInternalReference();
    m_Clock->Apply();
    EXPECT_EQ(10e6, Model().ClockFrequency());

    // Nothing connected at the reference input: an external selection never locks.
    ClockFault("pllNeverLocks", false);
    DescribeClock({{"externalReference", nullptr}});
    // Bypass has to be off here, as a bypassed Apply does not wait for the lock and would not
    // notice the absent reference.
    m_Clock->SetBypass(false);
    m_Clock->UseExternalReference(10e6);
    EXPECT_EQ("PLL does not lock", ThrownMessage([&] { m_Clock->Apply(); }));
    EXPECT_EQ(0, Model().ClockFrequency());
}

TEST_F(ClockModuleHwTest, AWrongSolverResultShowsInTheLockOrTheMeasuredRate)
{
    m_Clock->Reset();
    // A copy, so the right factors stay at hand while the lambda below programs wrong ones.
    const Hmc1033SynthesizerConfig right = *m_Clock->GetSynthesizerConfig();
    auto programWith = [&](int n, int k) {
        m_Clock->ConfigurePllFactorsDirectly(right.GetReferenceFrequency(), right.IsFractional(),
                                             right.GetReferenceDivider(), n, right.GetFraction(), right.GetModulus(),
                                             k);
    };
    // k off by one is odd: no lock. N off by one: locked, but 0.45 % fast.
    EXPECT_EQ("PLL does not lock",
              ThrownMessage([&] { programWith(right.GetFeedbackDivider(), right.GetOutputDivider() + 1); }));
    // 10 MHz * 221 / 22 is 100.4545 MHz. The PLL locks on it without complaint, so only the meter
    // reveals the error; the 100 Hz tolerance below is the meter's step.
    programWith(right.GetFeedbackDivider() + 1, right.GetOutputDivider());
    EXPECT_NE(m_Clock->GetClockFrequency(), m_Clock->MeasureFrequency());
    EXPECT_NEAR(100e6 * 221 / 220, m_Clock->MeasureFrequency(), 100);
}

TEST_F(ClockModuleHwTest, AnOffReferenceIsWarnedAboutOrRefusedBeyondFivePercent)
{
    m_Clock->Reset();
    struct Case
    {
        // Changes only the model's oscillator. The driver goes on computing with 10 MHz, so the
        // clock is off by the same ratio: 9.4 MHz gives 94 MHz, 6 % low.
        double internalReference;
        bool strict;
        const char* warning; // "" none
        const char* error;   // "" none
    };
    const Case cases[] = {
        {9.4e6, false, "WARNING: Expected a clock frequency of 1e+08, but measured 9.4e+07", ""},
        {9.4e6, true, "", "Measured clock frequency deviates by more than 5% from the expected value"},
        {10.6e6, false, "WARNING: Expected a clock frequency of 1e+08, but measured 1.06e+08", ""},
        {9.6e6, true, "", ""},
        {9.5e6, true, "", ""}, // exactly 5 %: not more than
        {9.5e6, false, "", ""},
    };
    for (const Case& c : cases)
    {
        DescribeClock({{"internalReference", c.internalReference}});
        m_Clock->SetStrictFrequencyCheck(c.strict);
        // Made anew for each case and before Apply, since the later cases expect no warning and
        // must not find one from an earlier case.
        const LogText log;
        EXPECT_EQ(c.error, ThrownMessage([&] { m_Clock->Apply(); })) << c.internalReference;
        const std::string warning = c.warning;
        // Searches for the common part of the text, so a warning with other numbers also fails the
        // cases that expect none. In strict mode the exception takes the place of the warning.
        EXPECT_EQ(!warning.empty(), log.Contains("Expected a clock frequency")) << c.internalReference;
        if (!warning.empty())
        {
            EXPECT_TRUE(log.Contains(warning)) << log.Since();
        }
    }
}

TEST_F(ClockModuleHwTest, FaultsOfTheModuleGiveTheirMessages)
{
    m_Clock->Reset();
    struct Case
    {
        const char* fault;
        nlohmann::json value;
        const char* message;
    };
    const Case cases[] = {
        {"pllNeverLocks", true, "PLL does not lock"},
        {"frequencyMeterNeverReady", true, "Frequency meter does not get ready"},
    };
    for (const Case& c : cases)
    {
        ClockFault(c.fault, c.value);
        ExpectThrowWithMessage<OperationFailedException>([&] { m_Clock->Apply(); }, c.message);
        // Switched off before the next case, so that one fault cannot cover the message of
        // another.
        ClockFault(c.fault, false);
    }
    // With the faults gone Apply must succeed without a Reset in between; an exception here fails
    // the test.
    m_Clock->Apply();
}

TEST_F(ClockModuleHwTest, AWrongChipIdIsRetriedOnceAfterAPowerCycle)
{
    m_Clock->Reset();
    // Once wrong: a DEBUG line, the long power cycle, and the registers it cleared are
    // written again before the synthesizer.
    ClockFault("pllChipIdGlitches", 1);
    const LogText log;
    m_Trace.Clear();
    const std::vector<Access> accesses = PllAccesses([&] { m_Clock->Apply(); });
    EXPECT_TRUE(log.Contains("DEBUG: PLL reported wrong chip ID, power-cycling and retrying"));
    // Only bit 4, the PLL supply, drops and returns; the other rails stay on.
    EXPECT_EQ(PowerWrites(), (std::vector<uint32_t> {0xE, 0x1E}));
    // The checks below index up to element 12, so a shorter list has to end the test here.
    ASSERT_GE(accesses.size(), 13u);
    // Elements 0 to 4 are the configuration writes and 5 is the bad read, which gives 0. After the
    // power cycle the id is read again at 6, the five writes are repeated at 7 to 11, and the
    // normal sequence goes on at 12 with register 10.
    EXPECT_EQ(Access(0, 0, true), accesses[5]);
    EXPECT_EQ(Access(0, 0xA7975, true), accesses[6]);
    EXPECT_EQ(9u, std::get<0>(accesses[7]));
    EXPECT_EQ(W(7, 0x14D), accesses[11]);
    EXPECT_EQ(W(10, 0x6005), accesses[12]);
    EXPECT_TRUE(Model().IsPllLocked());

    // Wrong twice: refused, nothing written after the second read.
    for (const auto& [glitches, chipId, got] : {std::tuple {2, 0xA7975, 0}, std::tuple {0, 12345, 12345}})
    {
        // Two glitches spoil both reads of a chip with the right id; the second case has no glitch
        // but a chip whose id is wrong each time.
        DescribeClock({{"pllChipId", chipId}, {"faults", {{"pllChipIdGlitches", glitches}}}});
        std::string message;
        const std::vector<Access> refused = PllAccesses([&] { message = ThrownMessage([&] { m_Clock->Apply(); }); });
        EXPECT_EQ("PLL reported wrong Chip ID (got " + std::to_string(got) + ", expected 0xA7975)", message);
        ASSERT_FALSE(refused.empty());
        // A read as the last transfer proves that no write followed the refusal.
        EXPECT_EQ(Access(0, got, true), refused.back());
    }
}

TEST_F(ClockModuleHwTest, TriggerDacCodesTerminationAndLedLines)
{
    m_Clock->Reset();
    struct Case
    {
        unsigned channel;
        double level;
        int code;            // -1: refused
        const char* message; // of the refusal
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The level is a fraction of full scale. An overshoot of half a millionth is taken as the end
    // code, 0 or 4095, while 0.00001 too much is refused. NaN needs its own row because it
    // compares false with both limits, so a plain range test would let it through.
    const Case cases[] = {
        {0, 1.0000005, 4095, ""},
        {0, -0.0000005, 0, ""},
        {1, 0.25, 1024, ""},
        {3, 1.0, 4095, ""},
        {0, 1.00001, -1, "Trigger threshold levels out of range"},
        {0, -0.001, -1, "Trigger threshold levels out of range"},
        {0, nan, -1, "Trigger threshold levels out of range"},
        {4, 0.5, -1, "Invalid trigger DAC channel index"},
    };
    for (const Case& c : cases)
    {
        // An unchanged word count shows that a refused level sent nothing to the DAC.
        const std::size_t before = Model().Dac().Words().size();
        const std::string message = ThrownMessage([&] { m_Clock->SetDacLevel(c.channel, c.level, true); });
        if (c.code < 0)
        {
            EXPECT_EQ(c.message, message) << c.level;
            EXPECT_EQ(before, Model().Dac().Words().size()) << c.level;
        }
        else
            EXPECT_EQ(c.code, Model().Dac().Code(c.channel)) << c.level;
    }

    // 0.5 V terminated with the module's calibration: 53.43 % of full scale.
    m_Clock->SetTriggerThresholdVoltage(0.5, true);
    EXPECT_EQ(2188, Model().Dac().Code(0));
    // Switching the relay off sets bit 9. The four LED arguments go to bits 5 to 8 in order, so
    // the second alone is 0x40, and the first, third and fourth make 0x1A0. Each call has to keep
    // the bits of the other.
    m_Clock->SetTriggerTerminationRelay(false);
    EXPECT_EQ(0x200u, Model().Register(3));
    m_Clock->SetLedConfig(false, true, false, false);
    EXPECT_EQ(0x240u, Model().Register(3));
    m_Clock->SetLedConfig(true, false, true, true);
    m_Clock->SetTriggerTerminationRelay(true);
    EXPECT_EQ(0x1A0u, Model().Register(3));

    // The status flags pulse control bit 10 once; the shadow keeps it clear.
    bool flagA = true;
    // Both flags start true, so reading false proves that the call wrote them.
    bool flagB = true;
    m_Clock->ReadStatusFlags(flagA, flagB);
    EXPECT_FALSE(flagA || flagB);
    EXPECT_EQ(0x5A0u, Model().Register(3));
    // The model still holds the word with the pulse, 0x5A0. This write is built from the shadow,
    // so it sets bit 0 and sends no second pulse: 0x1A1.
    m_Clock->SetOutputSourceExternal();
    EXPECT_EQ(0x1A1u, Model().Register(3));
}

TEST_F(ClockModuleHwTest, AVersionOneModuleHasNoTriggerNoLedsAndNoFrequencyWarnings)
{
    // A 9 MHz reference puts the clock 10 % low, which would bring a warning on a module with a
    // frequency meter. The description precedes Reset, which detects what the module has.
    DescribeClock({{"productId", 52110}, {"hardwareId", 256}, {"internalReference", 9e6}});
    const LogText log;
    m_Clock->Reset();
    EXPECT_TRUE(Model().Dac().Words().empty());
    EXPECT_FALSE(m_Clock->HasTrigger() || m_Clock->HasLed() || m_Clock->HasFrequencyMeter());
    m_Clock->Apply();
    EXPECT_FALSE(log.Contains("Expected a clock frequency"));

    // Taken before the refused calls, to show afterwards that none of them touched the control
    // register.
    const uint32_t control = Model().Register(3);
    const std::pair<std::function<void()>, const char*> refusals[] = {
        {[&] { m_Clock->SetLedConfig(true, true, true, true); }, "Clock module has no LED"},
        {[&] { m_Clock->SetTriggerTerminationRelay(false); }, "Clock module has no trigger"},
        {[&] { m_Clock->SetTriggerThresholdVoltage(0.5, true); }, "Clock module has no trigger"},
        {[&] { m_Clock->InitAndResetDac(); }, "Clock module has no trigger"},
        {[&] { m_Clock->WriteToDac(0x770000); }, "Clock module has no trigger"},
        {[&] { m_Clock->IsCalibrated(); }, "Clock module does not contain components that can be calibrated"},
        {[&] { m_Clock->GetCalTemperature(); }, "Clock module does not contain components that can be calibrated"},
    };
    for (const auto& [call, message] : refusals)
        ExpectThrowWithMessage<InvalidOperationException>(call, message);
    EXPECT_EQ(control, Model().Register(3));
    EXPECT_TRUE(Model().Dac().Words().empty());
}

TEST_F(ClockModuleHwTest, CalibrationBlobsMoveTheAddressAndFallBackToDefaults)
{
    // A header of 0x0A00: ten words after it, an eleven-word blob of an unknown format.
    DescribeClock({{"calibration", {0x0A00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}});
    const LogText log;
    m_Clock->Reset();
    EXPECT_TRUE(log.Contains("WARNING: Could not load cal table for clock module trigger input of module in slot 0, "
                             "using default cal data"));
    EXPECT_FALSE(m_Clock->IsCalibrated());
    EXPECT_EQ(25.0, m_Clock->GetCalTemperature());
    // The address is advanced past a blob even when its contents are unusable, 5 + 11 = 16, so
    // whatever is stored behind it can still be found.
    uint32_t address = 5;
    m_Clock->ReadCalTableFromFlash(address);
    EXPECT_EQ(16u, address);

    // The default blob: valid, its date and temperature.
    DescribeClock({{"calibration", VeltraneSimulation::HardwareConfiguration::DefaultModule("clock")["calibration"]}});
    address = 5;
    m_Clock->ReadCalTableFromFlash(address);
    EXPECT_EQ(5u + 22, address);
    EXPECT_TRUE(m_Clock->IsCalibrated());
    uint32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    m_Clock->GetCalDate(year, month, day);
    EXPECT_EQ(std::make_tuple(2026u, 1u, 15u), std::make_tuple(year, month, day));
}

TEST_F(ClockModuleHwTest, TheFirstTwoTestSerialsHaveTheReducedBandwidthFilter)
{
    // SetUp has already built the driver, but the filter is determined in Reset, so the serial
    // only has to be changed before that.
    DescribeClock({{"serial", 1}});
    const LogText log;
    m_Clock->Reset();
    EXPECT_TRUE(log.Contains("INFO: Clock module has reduced bandwidth loop filter"));
    EXPECT_TRUE(m_Clock->HasReducedBandwidthFilter());
    EXPECT_EQ(127u, Model().Pll().ChargePumpCurrentCode()); // 2.54 mA
    EXPECT_DOUBLE_EQ(274e3, m_Clock->GetLoopBandwidth());
    EXPECT_TRUE(Model().IsPllLocked());
}

TEST_F(ClockModuleHwTest, LoopSettingsAreWrittenAtOnceAndARefusedOneChangesNothing)
{
    m_Clock->Reset();
    m_Clock->SetBandwidthPreset(0);
    // The low 14 bits are all ones: both 7-bit current codes stand at their maximum of 127, which
    // is 2.54 mA.
    EXPECT_EQ(0x45BFFFu, Model().Pll().Register(9));
    EXPECT_DOUBLE_EQ(1e6, m_Clock->GetLoopBandwidth());
    m_Clock->SetLoopBandwidth(500e3);
    EXPECT_EQ(2, m_Clock->GetBandwidthPreset());
    // The current moves in steps of 20 uA, so a requested bandwidth is met only approximately.
    EXPECT_NEAR(500e3, m_Clock->GetLoopBandwidth(), 20e3);
    // Kept to show that the refused preset neither reaches the chip nor replaces the stored one.
    const uint32_t pump = Model().Pll().Register(9);
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { m_Clock->SetBandwidthPreset(3); },
                                                        "Invalid clock bandwidth preset");
    EXPECT_EQ(2, m_Clock->GetBandwidthPreset());
    EXPECT_EQ(pump, Model().Pll().Register(9));

    m_Clock->SetLockDetectSensitivity(2);
    // Sensitivity 2 gives 0xCE. The 0x14D written for sensitivity 1 has the same 0x48, with 5 in
    // place of 6 and 2 << 7 in place of 1 << 7.
    EXPECT_EQ(0x48u | 6 | (1 << 7), Model().Pll().Register(7));
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { m_Clock->SetLockDetectSensitivity(3); },
                                                        "Invalid lock detect sensitivity");
    EXPECT_EQ(2, m_Clock->GetLockDetectSensitivity());
    // 1 mA in steps of 20 uA is code 50.
    m_Clock->SetChargePumpDirect(1e-3, -50e-6);
    EXPECT_EQ(50u, Model().Pll().ChargePumpCurrentCode());
    // Neither unlocks the running loop.
    EXPECT_TRUE(m_Clock->IsPllLocked());

    // Each call uses the first value beyond its field: 6 bits of address and 24 of data for the
    // PLL, 4 bits of register and 9 of data for the VCO.
    ExpectThrowWithMessage<InternalCodeException>([&] { m_Clock->WritePllRegister(64, 0); },
                                                  "PLL register address/data out of range");
    ExpectThrowWithMessage<InternalCodeException>([&] { m_Clock->WritePllRegister(9, 0x1000000); },
                                                  "PLL register address/data out of range");
    ExpectThrowWithMessage<InternalCodeException>([&] { m_Clock->WriteVcoRegister(16, 0); },
                                                  "PLL VCO register address/data invalid");
    ExpectThrowWithMessage<InternalCodeException>([&] { m_Clock->WriteVcoRegister(2, 512); },
                                                  "PLL VCO register address/data invalid");
}

TEST_F(ClockModuleHwTest, InvalidSynthesizerFactorsAreRefusedBeforeTheChipIsAsked)
{
    m_Clock->Reset();
    struct Case
    {
        int r, n, fraction, modulus, k;
    };
    // The rows spoil the working 100 MHz set 1, 220, 0, 0, 22. N is tried at 15 and 524288 without
    // a fraction, and at 19 and 524285 with one. The others are R at 0 and 16384, an odd k, a
    // modulus of 0x4000 and a negative fraction.
    const Case cases[] = {
        {0, 220, 0, 0, 22},       {16384, 220, 0, 0, 22}, {1, 15, 0, 0, 22},       {1, 524288, 0, 0, 22},
        {1, 220, 0, 0, 63},       {1, 19, 5, 0, 22},      {1, 524285, 5, 0, 22},   {1, 220, 5, 0x4000, 22},
        {1, 220, -5, 0, 22},
    };
    for (const Case& c : cases)
    {
        // The exception is caught inside the action, so the transfers made before it are still
        // returned and can be counted.
        const std::vector<Access> accesses = PllAccesses([&] {
            ExpectThrowWithMessage<InternalCodeException>(
                [&] { m_Clock->ConfigurePllFactorsDirectly(10e6, true, c.r, c.n, c.fraction, c.modulus, c.k); },
                "Calculated PLL synthesizer parameters are invalid");
        });
        // Charge pump, VCO and lock detect went out; the chip id was not read.
        EXPECT_EQ(5u, accesses.size()) << c.r << " " << c.n << " " << c.fraction << " " << c.k;
    }
}

TEST(ClockModuleHwSignals, EveryClockChangedHandlerRunsAndTheFirstFailureIsRaised)
{
    // Registering and emitting need no FPGA, so a null one is enough here.
    ClockModuleHw clock(nullptr);
    std::string calls;
    auto handler = [&calls](char name, bool fails) {
        // The name and the flag are captured by value because they are parameters that end with
        // the outer call; calls is shared by reference so that the handlers append to one string.
        return [&calls, name, fails] {
            calls += name;
            if (fails)
                throw std::runtime_error(std::string(1, name));
        };
    };
    // Registered out of order on purpose: the lower number runs first, and equal numbers run in
    // order of registration, giving a, b, c, d. Both a and c throw, and the exception of a is
    // raised because it ran first, although c was registered first.
    clock.RegisterClockChangedHandler(1, handler('c', true));
    clock.RegisterClockChangedHandler(0, handler('a', true));
    clock.RegisterClockChangedHandler(1, handler('d', false));
    clock.RegisterClockChangedHandler(0, handler('b', false));
    try
    {
        clock.EmitClockChanged();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ("a", error.what());
    }
    EXPECT_EQ("abcd", calls);

    // About to change: the first failure ends the emission.
    calls.clear();
    // The two signals keep separate handler lists: a to d are still registered, yet the string
    // ends up as x alone. y is missing because x threw before its turn.
    clock.RegisterClockAboutToChangeHandler(0, handler('x', true));
    clock.RegisterClockAboutToChangeHandler(1, handler('y', false));
    EXPECT_THROW(clock.EmitClockAboutToChange(), std::runtime_error);
    EXPECT_EQ("x", calls);
}
