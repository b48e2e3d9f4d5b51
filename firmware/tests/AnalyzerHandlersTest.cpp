// The ANAlyzer commands through the real engine on the simulated analyzer module: what
// they answer, the errors they queue and what the simulated module is left with.
#include "firmware/handlers/Ksm7100FwAnalyzerHandlers.h"
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "HandlerGroupBench.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/capture/PatternSampler.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "platform/simulation/SimulatedAnalyzerModule.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulationDescription.h"

#include <cstdio>
#include <memory>
#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneSimulation::SimulatedAnalyzerModule;
using VeltraneSimulation::SimulatedPlatform;

constexpr unsigned kSlot = 2; // the analyzer of the default instrument

class AnalyzerHandlersTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwAnalyzerHandlers>(context)};
    }

    static SimulatedAnalyzerModule& Module(unsigned slot = kSlot)
    {
        return *SimulatedPlatform::Current()->Hardware().Fpga().AnalyzerModule(slot);
    }
};

std::string NoInput(int n)
{
    return "4000,\"No analyzer input with index " + std::to_string(n) + " found\"";
}

TEST_F(AnalyzerHandlersTest, QueriesAnswerTheInputsOfTheDefaultModule)
{
    struct Case
    {
        const char* request;
        const char* answer;
    };
    // The default analyzer: slot index 2, product 52131 (hardware 1.1), serial 100013,
    // 30 degrees, both inputs calibrated on 2026-01-15 at 25 degrees.
    const Case cases[] = {
        {"ANAlyzer:COUNt?", "2"},
        {"ANA1:IDENtifier?", "\"ANALYZER1\""},
        {"ANA0:SLOT?;:ANA0:CONNector?", "3;1"},
        {"ANA1:SLOT?;:ANA1:CONN?", "3;2"},
        {"ANA1:TYPE?", "\"KSM-7130Q\""},
        {"ANA0:SERial?", "\"DE100013\""},
        {"ANA1:TEMPerature?", "30"},
        {"ANA0:TERMinated?;:ANA0:MODE?;:ANA0:THReshold?", "1;SINGle;500e-3"},
        {"ANA0:THReshold? MIN;:ANA0:THR? MAX;:ANA0:THR? max", "-3.5;3.5;3.5"},
        {"ANA1:CALibration:VALid?;:ANA1:CAL:TEMPerature?;:ANA1:CAL:TEMPerature:DELTa?", "1;25;5"},
        {"ANA1:CAL:DATE?", "\"2026-01-15\""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(std::string(c.answer) + "\n", Transact(c.request)) << c.request;
        EXPECT_EQ(Strings {}, Errors()) << c.request;
    }
}

TEST_F(AnalyzerHandlersTest, SettersReachTheRelaysAndTheDac)
{
    EXPECT_EQ("", Transact("ANA0:THReshold 1.0"));
    EXPECT_EQ(2329, Module().Dac().Code(0));
    // Switching the termination writes the threshold again for the new state.
    EXPECT_EQ("0;1\n", Transact("ANA0:TERMinated OFF;:ANA0:TERMinated?;:ANA0:THReshold?"));
    EXPECT_FALSE(Module().IsTerminated(0));
    EXPECT_EQ(2610, Module().Dac().Code(0));
    EXPECT_EQ("DIFFerential\n", Transact("ANA1:MODE DIFF;:ANA1:MODE?"));
    EXPECT_TRUE(Module().IsDifferential(1));
    EXPECT_EQ("SINGle\n", Transact("ANA1:MODE single;:ANA1:MODE?"));
    EXPECT_FALSE(Module().IsDifferential(1));
    EXPECT_EQ("-250e-3\n", Transact("ANA1:THR -0.25;:ANA1:THR?"));
    EXPECT_EQ(Strings {}, Errors());

    // *RST: relays back (the pre-reset), thresholds at 0.5 V.
    Transact("ANA0:MODE DIFF");
    EXPECT_EQ("1;SINGle;500e-3\n", Transact("*RST;:ANA0:TERM?;:ANA0:MODE?;:ANA0:THR?"));
    EXPECT_TRUE(Module().IsTerminated(0));
    EXPECT_FALSE(Module().IsDifferential(0));
    EXPECT_EQ(2188, Module().Dac().Code(0));
    EXPECT_EQ(2188, Module().Dac().Code(1));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(AnalyzerHandlersTest, BadInputIsRefusedWithItsError)
{
    struct Case
    {
        const char* request;
        std::string error;
    };
    const Case cases[] = {
        {"ANA5:IDEN?", NoInput(5)},
        {"ANA2:THReshold 0.1", NoInput(2)},
        {"ANA2:TYPE?", "4000,\"No analyzer module with index 1 found\""},
        {"ANAlyzer:MODE?", ErrorSuffixMissing},
        {"ANA0:MODE LEFT", ErrorInvalidKeyword},
        {"ANA0:THReshold? MAXimum", ErrorInvalidKeyword},
        {"ANA0:THReshold? 3", ErrorTooManyArguments},
        {"ANA0:THReshold", "1003,\"SCPI syntax error: argument missing\""},
        {"ANA0:THReshold 1V", "1002,\"SCPI syntax error: invalid argument type\""},
        {"ANA0:TERMinated MAYBE", "1002,\"SCPI syntax error: invalid argument type\""},
        {"ANA0:CONNector", ErrorUnknownHeader},
    };
    for (const Case& c : cases)
    {
        Transact(c.request);
        EXPECT_EQ(Strings {c.error}, Errors()) << c.request;
    }
    // Nothing changed on the module.
    EXPECT_EQ(2188, Module().Dac().Code(0));
    EXPECT_TRUE(Module().IsTerminated(0) && !Module().IsDifferential(0));
}

// The keyword settings finish the command before they match the keyword: a surplus
// argument is 1004 whatever the keyword, and nothing is routed or set.
TEST_F(AnalyzerHandlersTest, KeywordSettingsReportASurplusArgumentBeforeTheKeyword)
{
    Run({
        {"ANA0:SAMP:MODE FOO,1", "", {ErrorTooManyArguments}},
        {"ANA0:SAMP:PWM:EDGE FOO,1", "", {ErrorTooManyArguments}},
        {"ANA0:SAMP:MODE PWM,1", "", {ErrorTooManyArguments}},
        {"ANA0:SAMP:PWM:EDGE FALL,1", "", {ErrorTooManyArguments}},
        {"ANA0:MODE FOO,1", "", {ErrorTooManyArguments}},
        {"ANA0:SAMP:MODE FOO", "", {ErrorInvalidKeyword}},
        {"ANA0:SAMP:PWM:EDGE FOO", "", {ErrorInvalidKeyword}},
        {"ANA0:SAMP:MODE?;:ANA0:SAMP:PWM:EDGE?;:ANA0:MODE?", "NRZ;RISing;SINGle\n", {}},
    });
    EXPECT_FALSE(m_Instrument->Get<PatternSampler>(0)->IsSourceAssigned());
}

TEST_F(AnalyzerHandlersTest, AnUnreachableThresholdIsStoredButNotWritten)
{
    // Unterminated, 4 V is 104.9 % of the DAC range.
    Transact("ANA0:TERM OFF");
    EXPECT_EQ("4\n", Transact("ANA0:THReshold 4;:ANA0:THReshold?"));
    EXPECT_EQ(Strings {"4000,\"Analyzer threshold level out of range\""}, Errors());
    EXPECT_EQ(2329, Module().Dac().Code(0));
    // MIN and MAX do not follow the termination.
    EXPECT_EQ("-3.5;3.5\n", Transact("ANA0:THR? MIN;:ANA0:THR? MAX"));
}

// The two numbers of a THReshold:AUTO? answer.
std::pair<double, double> ThresholdAndWidth(const std::string& answer)
{
    std::pair<double, double> values {0, 0};
    EXPECT_EQ(2, std::sscanf(answer.c_str(), "%lf,%lf", &values.first, &values.second)) << answer;
    return values;
}

// A trial threshold is one DAC step of the terminated range away, plus the search's
// resolution.
constexpr double kThresholdTolerance = 14.56 / 4095 + 0.0005;

TEST_F(AnalyzerHandlersTest, TheAutomaticThresholdWatchesTheInputThroughAnEdgeLevelEvent)
{
    nlohmann::json slots = VeltraneSimulation::SimulationDescription::Default()["slots"];
    slots[kSlot]["inputs"] = {{{"levels", {0.0, 1.0}}}, {{"level", 0.0}}};
    Describe({{"slots", slots}});
    const int events = m_Events->GetDefinedEventCount();

    // With every edge/level event taken there is nothing to watch the input with.
    for (int i = 0; i < 8; ++i)
        m_Events->DefineEvent("level" + std::to_string(i), EventManager::Level);
    EXPECT_EQ("\n", Transact("ANA0:THR:AUTO?;:ANA9:THR:AUTO"));
    EXPECT_EQ((Strings {"3000,\"No edge/level trigger event available (required for this functionality)\"",
                        NoInput(9)}),
              Errors());
    EXPECT_DOUBLE_EQ(0.5, std::stod(Transact("ANA0:THR?")));
    m_Events->DeleteAllEvents();

    const auto [threshold, width] = ThresholdAndWidth(Transact("ANA0:THR:AUTO?"));
    EXPECT_NEAR(0.5, threshold, kThresholdTolerance);
    EXPECT_NEAR(1.0, width, 2 * kThresholdTolerance);
    // The query leaves the last trial level; the command sets the midpoint.
    EXPECT_NE(0.5, std::stod(Transact("ANA0:THR?")));
    EXPECT_EQ("", Transact("ANA0:THR:AUTO 2ms"));
    EXPECT_NEAR(0.5, std::stod(Transact("ANA0:THR?")), kThresholdTolerance);
    EXPECT_EQ(events, m_Events->GetDefinedEventCount());
    EXPECT_FALSE(m_Events->IsUnlocked());
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(AnalyzerHandlersTest, ASamplerSettingRoutesItsInputAndTheTimingIsShared)
{
    const std::shared_ptr<PatternSampler> sampler1 = m_Instrument->Get<PatternSampler>(1);
    EXPECT_EQ("NRZ;NRZ\n", Transact("ANA0:SAMP:MODE?;:ANA1:SAMP:MODE?"));
    EXPECT_EQ("",
              Transact("ANA1:SAMP:MODE PWM;:ANA1:SAMP:PWM:RATE 2e6;:ANA1:SAMP:PWM:EDGE FALL;:ANA1:SAMP:PWM:INV ON"));
    EXPECT_TRUE(sampler1->IsSourceAssigned());
    // Analyzer input 1: slot 2, connector 1.
    EXPECT_EQ(kSlot, sampler1->GetSource().m_Slot);
    EXPECT_EQ(1u, sampler1->GetSource().m_Connector);
    EXPECT_FALSE(m_Instrument->Get<PatternSampler>(0)->IsSourceAssigned());
    // The type is the sampler's own; the PWM timing is one for all four.
    EXPECT_EQ("NRZ;PWM;FALLing;1\n",
              Transact("ANA0:SAMP:MODE?;:ANA1:SAMP:MODE?;:ANA0:SAMP:PWM:EDGE?;:ANA0:SAMP:PWM:INV?"));
    EXPECT_DOUBLE_EQ(2e6, std::stod(Transact("ANA0:SAMP:PWM:RATE?")));
    EXPECT_EQ("", Transact("ANA0:SAMP:NRZ:RATE 2e7"));
    EXPECT_DOUBLE_EQ(2e7, std::stod(Transact("ANA1:SAMP:NRZ:RATE?")));

    // The run length the NRZ rate allows is accepted, one more refused.
    const std::string maximum = Transact("ANA0:SAMP:NRZ:RUNL:MAX?");
    const int bits = std::stoi(maximum);
    EXPECT_EQ("", Transact("ANA0:SAMP:NRZ:RUNL:REQ " + std::to_string(bits) + ";:ANA0:SAMP:NRZ:RUNL:REQ " +
                           std::to_string(bits + 1)));
    EXPECT_EQ((Strings {"4000,\"The required run length is not achievable (maximum supported run length is " +
                        std::to_string(bits) + " bit)\""}),
              Errors());

    EXPECT_EQ("\n", Transact("ANA2:SAMP:MODE PWM;:ANA4:SAMP:MODE?;:ANA0:SAMP:MODE DIFF;:ANA0:SAMP:PWM:RATE 1e12"));
    EXPECT_EQ((Strings {NoInput(2), "4000,\"No pattern sampler with index 4 found\"", ErrorInvalidKeyword,
                        "4000,\"PWM data rate too high\""}),
              Errors());
    // The refused rate has routed input 0 already.
    EXPECT_TRUE(m_Instrument->Get<PatternSampler>(0)->IsSourceAssigned());
    EXPECT_DOUBLE_EQ(2e6, std::stod(Transact("ANA0:SAMP:PWM:RATE?")));
}

TEST_F(AnalyzerHandlersTest, TheHiddenCalibrationQueriesAreNotListed)
{
    const std::string listing = Transact("SYSTem:HELP:HEADers?");
    EXPECT_NE(std::string::npos, listing.find("CONFiguration?\rANAlyzer:COUNt?\rANAlyzer#:IDENtifier?"));
    EXPECT_EQ(std::string::npos, listing.find("ANAlyzer#:CALibration"));
    EXPECT_EQ("1\n", Transact("ANA0:CAL:VAL?"));
}

class AnalyzerHandlersTwoModulesTest : public AnalyzerHandlersTest
{
protected:
    // A 1.0 module (KSM-7130P) in slot 0, the default one in slot 2, both uncalibrated.
    void Configure() override
    {
        Describe({{"slots",
                   {{{"kind", "analyzer"}, {"productId", 52130}, {"hardwareId", 256}, {"serial", 7},
                     {"calibration", {0}}},
                    nullptr,
                    {{"kind", "analyzer"}, {"serial", 8}, {"calibration", {0}}}}}});
    }
};

TEST_F(AnalyzerHandlersTwoModulesTest, InputsAreCountedOverBothModulesInSlotOrder)
{
    EXPECT_EQ("4\n", Transact("ANA:COUN?"));
    EXPECT_EQ("\"KSM-7130P\";\"KSM-7130Q\";\"KSM-7130Q\"\n", Transact("ANA1:TYPE?;:ANA2:TYPE?;:ANA3:TYPE?"));
    EXPECT_EQ("3;2;\"DE000008\"\n", Transact("ANA3:SLOT?;:ANA3:CONN?;:ANA3:SER?"));
    // Without calibration: the defaults of a record, and the uncalibrated rule.
    EXPECT_EQ("0;25;\"2000-01-01\";5\n", Transact("ANA3:CAL:VAL?;:ANA3:CAL:TEMP?;:ANA3:CAL:DATE?;:ANA3:CAL:TEMP:DELT?"));
    EXPECT_EQ(2189, Module(2).Dac().Code(1));
    Transact("ANA3:TERM OFF");
    EXPECT_EQ(2330, Module(2).Dac().Code(1));
    EXPECT_EQ(Strings {}, Errors());
}

class AnalyzerHandlersWithoutClockModuleTest : public AnalyzerHandlersTest
{
protected:
    void Configure() override { Describe({{"clockModule", nullptr}}); }
};

TEST_F(AnalyzerHandlersWithoutClockModuleTest, SettersFailTheClockCheckQueriesAnswer)
{
    const std::string noClock = "3000,\"Clock is not running properly (No clock module found)\"";
    for (const char* request : {"ANA0:THReshold 1", "ANA0:TERMinated OFF", "ANA0:MODE DIFF", "ANA0:SAMP:PWM:RATE 2e6",
                                "ANA0:SAMP:PWM:EDGE FALL", "ANA0:SAMP:PWM:INV ON", "ANA0:SAMP:NRZ:RATE 2e6"})
    {
        Transact(request);
        EXPECT_EQ(Strings {noClock}, Errors()) << request;
    }
    EXPECT_EQ("1;SINGle;500e-3;2\n", Transact("ANA0:TERM?;:ANA0:MODE?;:ANA0:THR?;:ANA:COUN?"));
    EXPECT_EQ(2188, Module().Dac().Code(0));
    // The sampler type and the run length check need no clock.
    EXPECT_EQ("", Transact("ANA0:SAMP:MODE PWM;:ANA0:SAMP:NRZ:RUNL:REQ 0"));
    EXPECT_EQ("PWM;RISing;0\n", Transact("ANA0:SAMP:MODE?;:ANA0:SAMP:PWM:EDGE?;:ANA0:SAMP:PWM:INV?"));
    EXPECT_EQ(Strings {}, Errors());
}

} // namespace
} // namespace Ksm7100Test
