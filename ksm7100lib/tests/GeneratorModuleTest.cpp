// Generator outputs and modules on the simulated instrument: the levels, relays,
// delay line and PRBS checker of the simulated generator CPLDs.
#include "board/OutputChannelMux.h"
#include "clock/ClockModule.h"
#include "clock/ClockModuleHw.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareException.h"
#include "generator/GeneratorModule.h"
#include "generator/GeneratorModuleHw.h"
#include "generator/GeneratorOutput.h"
#include "ksm7100/Ksm7100.h"
#include "LogText.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedGeneratorCpld.h"
#include "platform/simulation/SimulationDescription.h"
#include "SimulatedInstrument.h"
#include "ThrownMessage.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using nlohmann::json;
using testing::ElementsAre;
using testing::ElementsAreArray;
using VeltraneSimulation::SimulatedGeneratorCpld;

namespace
{

using Strings = std::vector<std::string>;

class GeneratorModuleTest : public SimulatedInstrument
{
protected:
    // The default instrument's slots with a patch over slot 0's entry.
    static void DescribeSlot0(const json& patch)
    {
        json slots = VeltraneSimulation::SimulationDescription::Default()["slots"];
        slots[0].merge_patch(patch);
        Describe({{"slots", slots}});
    }

    Ksm7100& Start()
    {
        m_Instrument = std::make_unique<Ksm7100>();
        return *m_Instrument;
    }

    static SimulatedGeneratorCpld& Model(unsigned slot = 0)
    {
        return dynamic_cast<SimulatedGeneratorCpld&>(*Hardware().Fpga().Module(slot + 1));
    }

    // What the module's CPLD carried out since the last clear, as words: "dac<channel>",
    // "swing", "load" (DC-DAC load strobe), "commit" (level update), "relay"; control
    // and other registers left out.
    static Strings Writes(unsigned slot = 0)
    {
        Strings writes;
        for (const auto& [reg, data] : Model(slot).Commands())
        {
            if (reg == 10)
                writes.push_back("dac" + std::to_string(8 * (data & 1) + ((data >> 20) & 7)));
            else if (reg >= 4 && reg <= 7)
                writes.push_back("swing");
            else if (reg == 8)
                writes.push_back(data == 0x10 ? "load" : data <= 2 ? "commit" : "relay");
        }
        return writes;
    }

    std::shared_ptr<GeneratorOutput> Output(unsigned index) { return m_Instrument->Get<GeneratorOutput>(index); }
    std::shared_ptr<GeneratorModule> Module(unsigned index) { return m_Instrument->Get<GeneratorModule>(index); }

    void ChangeClock(double hz)
    {
        const std::shared_ptr<ClockModule> clock = m_Instrument->Get<ClockModule>();
        clock->SetDataRate(hz);
        clock->Apply();
    }

    std::unique_ptr<Ksm7100> m_Instrument;
};

// Within one code of the fraction's.
testing::Matcher<uint32_t> CodeOf(double fraction)
{
    const double code = fraction * 4095;
    return testing::AllOf(testing::Ge(static_cast<uint32_t>(std::floor(code - 1))),
                          testing::Le(static_cast<uint32_t>(std::ceil(code + 1))));
}

} // namespace

TEST_F(GeneratorModuleTest, WorkedLevelSetsReachTheDacsCalibratedOrNot)
{
    for (bool calibrated : {true, false})
    {
        SCOPED_TRACE(calibrated ? "calibrated" : "uncalibrated");
        DescribeSlot0(calibrated ? json::object() : json {{"calibration", json::array()}});
        Start();
        EXPECT_EQ(calibrated, Output(0)->IsCalibrationValid());

        Output(0)->SetLevels(0, 0.0, 1.0, 1.0, 0.0, 1e6);
        const SimulatedGeneratorCpld& model = Model();
        EXPECT_THAT(model.DacOutputCode(0), CodeOf(0.5));
        EXPECT_THAT(model.DacOutputCode(1), CodeOf(0.3)); // the fixed level reported: 30 %
        EXPECT_THAT(model.DacOutputCode(2), CodeOf(0.1));
        EXPECT_THAT(model.DacOutputCode(3), CodeOf(0.1));
        EXPECT_THAT(model.DacOutputCode(4), CodeOf(0.7513400783510867));
        EXPECT_THAT(model.DacOutputCode(5), CodeOf(0.2486599216489132));
        for (unsigned level : {0u, 2u})
        {
            EXPECT_THAT(model.SwingCode(0, level), CodeOf(0.375));
            EXPECT_THAT(model.SwingCode(0, level + 1), CodeOf(0.625));
        }

        // Terminated to 1 V at 50 ohm: the source must sit at 1.4 V, which 61.9 %
        // gives; the load then sees 1.0 + (1.4 - 1.0) / 2 = 1.2 V.
        Output(0)->SetLevels(1, 1.2, 0.8, 0.8, 1.0, 50);
        EXPECT_THAT(model.DacOutputCode(0), CodeOf(0.619));
        EXPECT_NEAR(1.2, 1.0 + (model.OutputVolts(0) - 1.0) * 0.5, 0.002);
        EXPECT_THAT(model.SwingCode(0, 0), CodeOf(0.3));
        EXPECT_THAT(model.SwingCode(0, 1), CodeOf(0.7));
        EXPECT_THAT(model.DacOutputCode(5), CodeOf((50 + 6.4 * -2.227188724235731) / 100));
        EXPECT_THAT(model.DacOutputCode(4), CodeOf((50 + 6.4 * 5.027188724235731) / 100));
    }
}

TEST_F(GeneratorModuleTest, ALevelSetKeepsTheTripWindowAroundTheOutputWhileItChanges)
{
    Start();
    Model().ClearCommands();
    // Wider than the last (0 V without swing): both trips first.
    Output(0)->SetOpenLevels(0.0, 1.0);
    EXPECT_THAT(Writes(), ElementsAreArray({"dac4", "dac5", "load", "dac0", "dac1", "dac2", "dac3", "load", "swing",
                                            "swing", "swing", "swing", "commit", "dac4", "dac5", "load"}));
    // Narrower: the upper trip (compared with the old bottom), then the swing first.
    Model().ClearCommands();
    Output(0)->SetOpenLevels(0.0, 0.5);
    EXPECT_THAT(Writes(), ElementsAreArray({"dac4", "load", "swing", "swing", "swing", "swing", "commit", "dac0",
                                            "dac1", "dac2", "dac3", "load", "dac4", "dac5", "load"}));
    // The same set again: the upper trip early, the lower not.
    Model().ClearCommands();
    Output(0)->SetOpenLevels(0.0, 0.5);
    EXPECT_THAT(Writes(), ElementsAreArray({"dac4", "load", "dac0", "dac1", "dac2", "dac3", "load", "swing", "swing",
                                            "swing", "swing", "commit", "dac4", "dac5", "load"}));
}

TEST_F(GeneratorModuleTest, ARefusedLevelSetWritesNothingAndKeepsTheAppliedValues)
{
    Start();
    Output(0)->SetOpenLevels(2.0, 0.0);
    const uint32_t offsetCode = Model().DacOutputCode(0);
    Model().ClearCommands();
    // The swing of 6.9 V (0.5 - 0.8625) is out of range; the offset would be fine.
    EXPECT_EQ("Generator swing levels out of range", ThrownMessage([&] { Output(0)->SetOpenLevels(-1.0, 6.9); }));
    EXPECT_TRUE(Model().Commands().empty());
    EXPECT_EQ(offsetCode, Model().DacOutputCode(0));
    EXPECT_EQ(2.0, Output(0)->GetOffset());
    EXPECT_EQ("Invalid termination scheme", ThrownMessage([&] { Output(0)->SetLevels(3, 0, 0, 0, 0, 1e6); }));
    EXPECT_TRUE(Model().Commands().empty());
}

TEST_F(GeneratorModuleTest, PendingLevelsMergeWithTheAppliedOnesOnce)
{
    Start();
    const std::shared_ptr<GeneratorOutput> output = Output(1);
    output->SetLevels(1, 0.2, 0.6, 0.6, 0.5, 50);
    output->SetOffset(0.3);
    output->ApplyPendingLevels();
    EXPECT_EQ(0.3, output->GetOffset());
    EXPECT_EQ(0.6, output->GetAmplitude());
    EXPECT_EQ(1, output->GetTerminationScheme());
    EXPECT_EQ(0.5, output->GetTerminationVoltage());
    EXPECT_EQ(50, output->GetLoadResistance());
    Model().ClearCommands();
    output->ApplyPendingLevels();
    EXPECT_TRUE(Model().Commands().empty());

    // A refused pending set is forgotten and leaves the applied values.
    output->SetAmplitude(10.0);
    EXPECT_EQ("Generator swing levels out of range", ThrownMessage([&] { output->ApplyPendingLevels(); }));
    EXPECT_FALSE(output->HasPendingLevels());
    EXPECT_EQ(0.6, output->GetAmplitude());

    // The default sequencer channel is the output number modulo 12.
    const auto clock = std::make_shared<ClockModuleHw>(MakeFpga());
    EXPECT_EQ(10u, GeneratorOutput(nullptr, nullptr, nullptr, nullptr, clock, 10).GetDefaultSequencerChannel());
    EXPECT_EQ(0u, GeneratorOutput(nullptr, nullptr, nullptr, nullptr, clock, 12).GetDefaultSequencerChannel());
}

TEST_F(GeneratorModuleTest, OutputSelfTestDrivesTwoLevelSetsAgainstTheTripWindow)
{
    Start();
    Strings errors;
    EXPECT_TRUE(Output(0)->SelfTest(errors));
    EXPECT_TRUE(errors.empty());

    // Shorted to -1.5 V: inside the first window's trip region and outside the second's.
    DescribeSlot0({{"faults", {{"outputForcedVolts", {-1.5, nullptr}}}}});
    EXPECT_FALSE(Output(0)->SelfTest(errors));
    EXPECT_TRUE(Output(1)->SelfTest(errors));
    EXPECT_THAT(errors, ElementsAre("generator output (slot 1, output 1) failed with levels I",
                                    "generator output (slot 1, output 1) failed with levels II"));
}

TEST_F(GeneratorModuleTest, AnUncalibratedOutputFailsItsSelfTestWithoutTouchingTheModule)
{
    DescribeSlot0({{"calibration", json::array()}});
    Start();
    Model().ClearCommands();
    Strings errors;
    EXPECT_FALSE(Output(1)->SelfTest(errors));
    EXPECT_THAT(errors, ElementsAre("generator output (slot 1, output 2) is not calibrated"));
    EXPECT_TRUE(Model().Commands().empty());
    // *TST? can pass on the default instrument: every other part is healthy.
    errors.clear();
    DescribeSlot0({});
    m_Instrument.reset();
    Start();
    EXPECT_TRUE(m_Instrument->SelfTest(errors));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(GeneratorModuleTest, AClockChangeStopsTheDacClocksAndRestoresThemAsEnabled)
{
    Start();
    Output(1)->Enable();
    Output(0)->SetOpenLevels(0.5, 1.0);
    const uint32_t offsetCode = Model().DacOutputCode(0);
    Model().ClearCommands();
    ChangeClock(50e6);
    // The first two control writes stop the DAC clocks, before any level is written.
    const auto& commands = Model().Commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(3u, commands[0].first);
    EXPECT_EQ(3u, commands[1].first);
    EXPECT_EQ(0u, commands[1].second & (0x3u << 19));
    EXPECT_EQ(10u, commands[2].first);
    EXPECT_THAT(Writes(), testing::Contains("dac0"));
    EXPECT_THAT(Writes(), testing::Contains("dac8"));
    EXPECT_EQ(offsetCode, Model().DacOutputCode(0));
    EXPECT_FALSE(Model().IsDacClockOn(0));
    EXPECT_TRUE(Model().IsDacClockOn(1));
    EXPECT_TRUE(Model().IsRelayClosed(1));
}

// The taps of a status picture, one per calibration point.
static std::vector<int> Taps(const std::string& picture)
{
    std::vector<int> taps;
    for (char c : picture)
        if (c >= '0' && c <= '9')
            taps.push_back(c - '0');
    return taps;
}

TEST_F(GeneratorModuleTest, DelayCalibrationCoversTheRangeAtEveryRate)
{
    Start();
    Strings errors;
    EXPECT_TRUE(Module(0)->SelfTest(errors));
    // 48 points, none failed, the taps rising from 0 and at most 5 at 100 MHz (a period
    // of 10 ns is two taps per 10 ns of delay).
    const std::string at100MHz = Module(0)->DumpDelayCalibration();
    const std::vector<int> taps100 = Taps(at100MHz);
    ASSERT_EQ(48u, taps100.size()) << at100MHz;
    EXPECT_EQ(at100MHz.find('-'), std::string::npos) << at100MHz;
    EXPECT_NE(at100MHz.find('>'), std::string::npos) << at100MHz;
    EXPECT_TRUE(std::is_sorted(taps100.begin(), taps100.end())) << at100MHz;
    EXPECT_LE(taps100.back(), 5) << at100MHz;
    EXPECT_GE(taps100.back(), 4) << at100MHz;
    // 33 MHz of data rate: the module clock the PLL makes for it is another
    // phase grid, still within the eight taps.
    ChangeClock(33e6);
    EXPECT_NE(100e6, Hardware().Fpga().ModuleClock());
    EXPECT_TRUE(Module(0)->SelfTest(errors));
    const std::string at33MHz = Module(0)->DumpDelayCalibration();
    const std::vector<int> taps33 = Taps(at33MHz);
    ASSERT_EQ(48u, taps33.size()) << at33MHz;
    EXPECT_EQ(at33MHz.find('-'), std::string::npos) << at33MHz;
    EXPECT_TRUE(std::is_sorted(taps33.begin(), taps33.end())) << at33MHz;
    EXPECT_LE(taps33.back(), 7) << at33MHz;
    EXPECT_NE(taps100, taps33);
    EXPECT_TRUE(errors.empty());
    // The calibration leaves the routing and the DAC clocks as it found them.
    EXPECT_EQ(OutputChannelMux::kSequencerChannel, Output(0)->GetMode());
    EXPECT_TRUE(Model().IsDacClockOn(0) == false && Model().IsDacClockOn(1) == false);
}

TEST_F(GeneratorModuleTest, FailedCalibrationPointsAreReportedAndRefusedToClients)
{
    DescribeSlot0({{"faults", {{"prbsFailingDelays", {{5e-9, 6e-9}}}}}});
    const LogText log;
    Start();
    EXPECT_TRUE(log.Contains("WARNING: Generator (slot 1),5.22894e-09s delay cal failed\n"));
    EXPECT_TRUE(log.Contains("WARNING: Generator (slot 1),5.88255e-09s delay cal failed\n"));
    Strings errors;
    EXPECT_FALSE(Module(0)->SelfTest(errors));
    EXPECT_THAT(errors, ElementsAre("generator module (slot 1) delay range cannot be covered completely"));
    const double before = Module(0)->GetCurrentDelay();
    EXPECT_EQ("Setting this delay on Generator (slot 1) is not possible",
              ThrownMessage([&] { Module(0)->SetDelay(5.5e-9); }));
    EXPECT_EQ(before, Module(0)->GetCurrentDelay());
    EXPECT_NO_THROW(Module(0)->SetDelay(7e-9));
    EXPECT_EQ(700u, Model().EffectiveDelayCode());
}

TEST_F(GeneratorModuleTest, ADefaultDelayAtAFailedPointFallsBackToTheNearestValidOne)
{
    // The default delay of slot 0 (15.36 ns, calibration point 24) lies in a failed
    // range of two points; point 23 is the nearest valid one.
    DescribeSlot0({{"faults", {{"prbsFailingDelays", {{15.5e-9, 16.5e-9}}}}}});
    const LogText log;
    ASSERT_NO_THROW(Start());
    const double used = 23 * 3.072e-8 / 47;
    EXPECT_TRUE(log.Contains("WARNING: Generator (slot 1): delay of 1.536e-08 s cannot be set, using 1.50332e-08 s\n"))
        << log.Since();
    EXPECT_DOUBLE_EQ(used, Module(0)->GetCurrentDelay());
    EXPECT_EQ(std::lround(used / 1e-11), Model().EffectiveDelayCode());
    // Every later reset pass goes through as well.
    EXPECT_NO_THROW(m_Instrument->Reset());
    EXPECT_DOUBLE_EQ(used, Module(0)->GetCurrentDelay());
}

TEST_F(GeneratorModuleTest, DefaultDelaysEvenOutTheBackplaneTraces)
{
    // Old backplane (FPGA board 1.0), modules without the extended delay line.
    const json shortDelay = {{"kind", "generator"}, {"productId", 52120}, {"hardwareId", 256}, {"configwareId", 256}};
    Describe({{"fpga", {{"boardId", 52100}, {"boardVersion", "1.0"}}},
              {"slots", {shortDelay, json {{"kind", "generator"}}, nullptr, nullptr, nullptr, nullptr, shortDelay}}});
    Hardware().ResetFlashImage();
    Start();
    EXPECT_NEAR(6.345e-9, Module(0)->GetCurrentDelay(), 1e-15);
    EXPECT_NEAR(16.585e-9 - 0.36e-9, Module(1)->GetCurrentDelay(), 1e-15); // extended, slot 1
    EXPECT_NEAR(3.895e-9, Module(2)->GetCurrentDelay(), 1e-15);
    EXPECT_EQ("KSM-7120P", Module(0)->GetProductNumber());
    EXPECT_EQ("KSM-7120Q", Module(1)->GetProductNumber());

    // The default backplane has no slot delays: half the range everywhere.
    m_Instrument.reset();
    Hardware().RestoreDefaultInstrument();
    Hardware().ResetFlashImage();
    Start();
    EXPECT_DOUBLE_EQ(1.536e-8, Module(0)->GetCurrentDelay());
    EXPECT_DOUBLE_EQ(1.536e-8, Module(1)->GetCurrentDelay());
}

TEST_F(GeneratorModuleTest, AnExplicitTapAndDelayLeaveTheTapsAloneWhenRefused)
{
    Start();
    const uint32_t taps = Hardware().Fpga().WrittenRegister(37);
    Module(0)->SetTransmitterDelay(-1, 2e-9);
    EXPECT_EQ(taps, Hardware().Fpga().WrittenRegister(37));
    EXPECT_EQ(200u, Model().EffectiveDelayCode());
    EXPECT_EQ(2e-9, Module(0)->GetCurrentDelay());
    for (const auto& [tap, seconds, message] :
         {std::make_tuple(8, 3e-9, "The requested transmitter delay is too high"),
          std::make_tuple(3, 5e-8, "Invalid generator module delay line value")})
    {
        EXPECT_EQ(message, ThrownMessage([&] { Module(0)->SetTransmitterDelay(tap, seconds); }));
        EXPECT_EQ(taps, Hardware().Fpga().WrittenRegister(37));
        EXPECT_EQ(200u, Model().EffectiveDelayCode());
        EXPECT_EQ(2e-9, Module(0)->GetCurrentDelay());
    }
    Module(0)->SetTransmitterDelay(3, 2e-9);
    EXPECT_NE(taps, Hardware().Fpga().WrittenRegister(37));
}

TEST_F(GeneratorModuleTest, TheIntegrityCheckSeesTheTestPatternAndPutsTheRoutingBack)
{
    Start();
    Output(0)->SetSequencerChannel(5);
    Output(1)->SelectDividedClock();
    Output(1)->SetEncodingMode(3);
    const uint32_t selectors = Hardware().Fpga().WrittenRegister(1002);
    const uint32_t modes = Hardware().Fpga().WrittenRegister(1006);
    EXPECT_TRUE(Module(0)->CheckDataIntegrity());
    EXPECT_FALSE(Model().IsErrorCounterRunning());

    DescribeSlot0({{"faults", {{"prbsNoBits", true}}}});
    EXPECT_FALSE(Module(0)->CheckDataIntegrity());

    DescribeSlot0({{"faults", {{"invalidAccess", true}}}});
    EXPECT_THROW(Module(0)->CheckDataIntegrity(), VeltraneInstrument::HardwareException);
    for (const uint32_t reg : {1002u, 1006u})
        EXPECT_EQ(reg == 1002 ? selectors : modes, Hardware().Fpga().WrittenRegister(reg)) << reg;
    EXPECT_EQ(5, Output(0)->GetSequencerChannel());
    EXPECT_EQ(OutputChannelMux::kDividedClock, Output(1)->GetMode());
}
