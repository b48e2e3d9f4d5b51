// The simulated cable from generator output 0 (slot 0, connector 0) into analyzer input
// 0 (slot 2, connector 0) of the default instrument: what the input receives for the
// levels the GENerator commands set and the bits the sequencer plays, and what its
// comparator shows of it.
#include "firmware/handlers/Ksm7100FwAnalyzerHandlers.h"
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwGeneratorHandlers.h"
#include "firmware/handlers/Ksm7100FwSequencerHandlers.h"
#include "firmware/handlers/Ksm7100FwTriggerHandlers.h"
#include "HandlerGroupBench.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulationDescription.h"

#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneSimulation::SignalLegs;
using VeltraneSimulation::SimulatedFrontEndSignals;
using VeltraneSimulation::SimulatedPlatform;

constexpr unsigned kCabledInput = 4; // slot 2, connector 0
// One DC-DAC code of the offset (100 % / 4095 over 8.5 % a volt) and a few RF-DAC codes.
constexpr double kLevelTolerance = 0.005;

class CabledInputTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock,
                    std::make_shared<Ksm7100FwGeneratorHandlers>(context),
                    std::make_shared<Ksm7100FwTriggerHandlers>(context),
                    std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwAnalyzerHandlers>(context),
                    std::make_shared<Ksm7100FwSequencerHandlers>(context)};
    }

    static VeltraneSimulation::SimulatedCentralFpga& Fpga() { return SimulatedPlatform::Current()->Hardware().Fpga(); }
    static SimulatedFrontEndSignals::Received Received() { return Fpga().FrontEnd().Receive(kCabledInput); }

    // The cable of the default instrument with some of its keys changed.
    static void DescribeCable(const nlohmann::json& changes)
    {
        nlohmann::json slots = VeltraneSimulation::SimulationDescription::Default()["slots"];
        slots[2]["inputs"][0]["cable"].update(changes);
        Describe({{"slots", slots}});
    }
    // Generator output 0 open, at an offset and an amplitude, switched on.
    void SetGenerator(double offset, double amplitude)
    {
        EXPECT_EQ("", Transact("GEN0:TERM OPEN;:GEN0:OFFS " + std::to_string(offset) + ";:GEN0:AMPL " +
                               std::to_string(amplitude) + ";:GEN0:CHAN 0;:GEN0:ENAB ON"));
    }
    // Plays the bits on sequencer channel 0 over and over (as a pattern of 32).
    void Play(const std::string& bits)
    {
        std::string pattern;
        while (pattern.size() < 32)
            pattern += bits;
        EXPECT_EQ("", Transact("SEQuencer:PATTern:DOWNload \"p\",0,\"" + pattern + "\";:SEQuencer:RUN"));
        // Let the sequencer play a few hundred bits.
        for (int i = 0; i < 10; ++i)
            Transact("SEQ:STAT?");
    }
};

void ExpectLegs(double p, double n, const SignalLegs& legs, const std::string& what)
{
    EXPECT_NEAR(p, legs.p, kLevelTolerance) << what;
    EXPECT_NEAR(n, legs.n, kLevelTolerance) << what;
}

TEST_F(CabledInputTest, TheInputGetsTheSourceLevelsThroughItsLoadAndTheCable)
{
    struct Case
    {
        const char* what;
        bool terminated;
        double attenuation;
        bool enabled;
        double share; // of the open-circuit source levels that reaches the connector
    };
    const Case cases[] = {
        {"unterminated", false, 1.0, true, 1.0},
        {"terminated: half", true, 1.0, true, 0.5},
        {"attenuated", false, 0.25, true, 0.25},
        {"attenuated and terminated", true, 0.5, true, 0.25},
        {"output off", false, 1.0, false, 0.0},
    };
    const double offset = 0.4;
    const double amplitude = 1.2;
    for (const Case& c : cases)
    {
        DescribeCable({{"attenuation", c.attenuation}});
        SetGenerator(offset, amplitude);
        if (!c.enabled)
        {
            EXPECT_EQ("", Transact("GEN0:ENAB OFF"));
        }
        EXPECT_EQ("", Transact(std::string("ANA0:TERM ") + (c.terminated ? "ON" : "OFF")));
        const SimulatedFrontEndSignals::Received received = Received();
        EXPECT_EQ(SimulatedFrontEndSignals::Source::kSequencerChannel, received.source) << c.what;
        EXPECT_EQ(0u, received.sourceIndex) << c.what;
        EXPECT_EQ(0, received.generatorSlot) << c.what;
        EXPECT_EQ(0, received.fpgaOutput) << c.what;
        // The N leg mirrors the P leg around the offset.
        ExpectLegs((offset - amplitude / 2) * c.share, (offset + amplitude / 2) * c.share, received.zero, c.what);
        ExpectLegs((offset + amplitude / 2) * c.share, (offset - amplitude / 2) * c.share, received.one, c.what);
        // The sequencer stands still: the output holds the level of a 0.
        EXPECT_FALSE(received.bothBits) << c.what;
        EXPECT_FALSE(received.toggles) << c.what;
    }
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(CabledInputTest, TheBitsTheSequencerPlaysDecideWhichLevelsAppear)
{
    SetGenerator(0.0, 1.0);
    EXPECT_EQ("", Transact("ANA0:TERM OFF;:ANA0:THR 0"));
    // The sequencer stopped: a 0 only, so the comparator reads low.
    EXPECT_FALSE(Fpga().FrontendInput(kCabledInput).high);
    EXPECT_TRUE(Fpga().FrontendInput(kCabledInput).low);

    struct Case
    {
        const char* bits;
        bool high;
        bool low;
    };
    for (const Case& c : {Case {"0110", true, true}, Case {"1111", true, false}, Case {"0000", false, true}})
    {
        EXPECT_EQ("", Transact("SEQuencer:STOP;CLEar"));
        Fpga().PatternEngine().ClearRecord();
        Play(c.bits);
        const auto levels = Fpga().FrontendInput(kCabledInput);
        EXPECT_EQ(c.high, levels.high) << c.bits;
        EXPECT_EQ(c.low, levels.low) << c.bits;
        EXPECT_EQ(c.high && c.low, Received().toggles) << c.bits;
    }
    EXPECT_EQ("", Transact("SEQuencer:STOP"));
    EXPECT_FALSE(Fpga().FrontendInput(kCabledInput).high);

    // The divided clock toggles whatever the sequencer does.
    EXPECT_EQ("", Transact("GEN0:MODE DIV"));
    EXPECT_EQ(SimulatedFrontEndSignals::Source::kDividedClock, Received().source);
    EXPECT_TRUE(Received().toggles);
    EXPECT_TRUE(Fpga().FrontendInput(kCabledInput).high);
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(CabledInputTest, ADifferentialInputComparesTheLegsAndNeedsItsSensitivity)
{
    struct Case
    {
        const char* what;
        double amplitude;
        double attenuation;
        bool broken;
        bool toggles;
    };
    // The P - N difference swings by the amplitude around 0 (unterminated, attenuation
    // 1): 0.02 V at the connector passes 0.01 V of sensitivity; a quarter of it does not.
    const Case cases[] = {
        {"swing above the sensitivity", 0.02, 1.0, false, true},
        {"swing below the sensitivity", 0.02, 0.25, false, false},
        {"broken cable", 1.0, 1.0, true, false},
    };
    for (const Case& c : cases)
    {
        DescribeCable({{"attenuation", c.attenuation}, {"broken", c.broken}});
        SetGenerator(0.3, c.amplitude);
        // A threshold far above the levels does not enter a differential comparison.
        EXPECT_EQ("", Transact("ANA0:TERM OFF;:ANA0:MODE DIFF;:ANA0:THR 3"));
        Play("01");
        const SimulatedFrontEndSignals::Received received = Received();
        EXPECT_TRUE(received.differential) << c.what;
        EXPECT_TRUE(received.bothBits) << c.what;
        EXPECT_EQ(c.broken, received.broken) << c.what;
        EXPECT_NEAR(c.broken ? 0.0 : c.amplitude * c.attenuation, received.swing, kLevelTolerance / 5) << c.what;
        EXPECT_DOUBLE_EQ(0.01, received.sensitivity) << c.what;
        EXPECT_EQ(c.toggles, received.toggles) << c.what;
        const auto levels = Fpga().FrontendInput(kCabledInput);
        EXPECT_EQ(c.toggles, levels.high) << c.what;
        EXPECT_TRUE(levels.low) << c.what;
        EXPECT_EQ("", Transact("SEQuencer:STOP"));
    }
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(CabledInputTest, AChangedCableAppliesAtOnceAndReportsItsNoise)
{
    SetGenerator(0.0, 1.0);
    EXPECT_EQ("", Transact("ANA0:TERM OFF;:ANA0:THR 0"));
    Play("01");
    EXPECT_TRUE(Fpga().FrontendInput(kCabledInput).high);

    DescribeCable({{"broken", true}, {"noise", 0.05}, {"dropout", 0.5}});
    // The next exchange with the FPGA sees the new description.
    Transact("SEQ:STAT?");
    const SimulatedFrontEndSignals::Received received = Received();
    EXPECT_FALSE(Fpga().FrontendInput(kCabledInput).high);
    ExpectLegs(0, 0, received.one, "broken");
    EXPECT_DOUBLE_EQ(0.05, received.noise);
    EXPECT_DOUBLE_EQ(0.5, received.dropout);
    EXPECT_EQ("", Transact("SEQuencer:STOP"));
}

// A generator of hardware 0.1 drives its RF-DAC complemented, and its driver writes the
// codes so: the levels at the input are those of any other generator.
class CabledEarlyGeneratorTest : public CabledInputTest
{
protected:
    void Configure() override
    {
        nlohmann::json slots = VeltraneSimulation::SimulationDescription::Default()["slots"];
        // An early module: product 52120, hardware 0.1, configware 1.0.
        slots[0]["productId"] = 52120;
        slots[0]["hardwareId"] = 0x0001;
        Describe({{"slots", slots}});
    }
};

TEST_F(CabledEarlyGeneratorTest, TheLevelsAreThoseOfTheSettings)
{
    SetGenerator(0.2, 1.0);
    EXPECT_EQ("", Transact("ANA0:TERM OFF"));
    EXPECT_EQ(0, Received().generatorSlot);
    EXPECT_EQ("1\n", Transact("GEN0:SLOT?"));
    ExpectLegs(-0.3, 0.7, Received().zero, "a 0");
    ExpectLegs(0.7, -0.3, Received().one, "a 1");
    EXPECT_EQ(Strings {}, Errors());
}

} // namespace
} // namespace Ksm7100Test
