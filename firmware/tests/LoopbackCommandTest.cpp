// The hidden loopback test SYSTem:SELFtest:LOOPback? as a client meets it, on the
// simulated instrument whose cable runs from generator output 0 into analyzer input 0:
// what the error counter counts follows from the cable's description (rate, counting
// times, dropout, noise, attenuation), and the instrument ends in its reset state.
#include "HandlerGroupBench.h"

#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwGeneratorHandlers.h"
#include "firmware/handlers/Ksm7100FwTriggerHandlers.h"
#include "ksm7100lib/analyzer/AnalyzerInput.h"
#include "ksm7100lib/board/ErrorCounter.h"
#include "ksm7100lib/capture/PatternSampler.h"
#include "ksm7100lib/generator/GeneratorOutput.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "platform/simulation/SimulationDescription.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using nlohmann::json;

// The test's fixed figures: 100 Mbit/s, counted for 2.5 s at 0.5 V and for 1 s at
// 0.1 V swing between the differential legs.
constexpr double kRate = 1e8;
constexpr double kFirstSeconds = 2.5;
constexpr double kLowSwingSeconds = 1.0;
constexpr double kFirstSwing = 0.5;
constexpr double kLowSwing = 0.1;

// The share of bits that noise of `noise` volts rms turns at `swing` volts from the
// decision point.
double ErrorShare(double swing, double noise)
{
    return noise > 0 ? 0.5 * std::erfc(swing / (noise * std::sqrt(2.0))) : 0.0;
}

// A failure message with its count: the text with "#" for the number, the count the
// description makes expected, and how far the count may stray (a share of it).
struct Expected
{
    std::string text;
    double count = 0;
    double tolerance = 0;
};

class LoopbackCommandTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwGeneratorHandlers>(context),
                    std::make_shared<Ksm7100FwTriggerHandlers>(context),
                    std::make_shared<Ksm7100FwCommonHandlers>(context)};
    }

    void SetUp() override
    {
        HandlerGroupBench::SetUp();
        // The counter's synchronisation spins on the clock; a reading takes 100 us.
        m_TestClock.SetStep(std::chrono::microseconds(100));
    }

    // The default instrument with the cable's keys, the error counter's and the slots'
    // entries changed.
    static void DescribeCable(const json& cable, const json& counter = {},
                              const std::function<void(json&)>& slotsChange = {})
    {
        json slots = VeltraneSimulation::SimulationDescription::Default()["slots"];
        if (cable.is_object())
            slots[2]["inputs"][0]["cable"].update(cable);
        if (slotsChange)
            slotsChange(slots);
        json counterEntry = {{"neverLocks", false}};
        if (counter.is_object())
            counterEntry.update(counter);
        Describe({{"slots", slots}, {"errorCounter", counterEntry}});
    }

    // The failure messages of the answer (empty for "pass").
    static std::vector<std::string> Messages(const std::string& answer)
    {
        if (answer == "\"pass\"\n")
            return {};
        const std::string head = "\"fail: ";
        EXPECT_EQ(0u, answer.rfind(head, 0)) << answer;
        std::string rest = answer.substr(head.size(), answer.size() - head.size() - 2);
        std::vector<std::string> messages;
        for (std::size_t end; (end = rest.find("; ")) != std::string::npos; rest.erase(0, end + 2))
            messages.push_back(rest.substr(0, end));
        messages.push_back(rest);
        return messages;
    }

    static void ExpectMessages(const std::vector<Expected>& expected, const std::vector<std::string>& messages,
                               const std::string& what)
    {
        ASSERT_EQ(expected.size(), messages.size()) << what;
        const std::regex number("[0-9]+");
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            std::smatch found;
            const bool counted = std::regex_search(messages[i], found, number);
            const std::string shape =
                counted ? std::regex_replace(messages[i], number, "#", std::regex_constants::format_first_only)
                        : messages[i];
            EXPECT_EQ(expected[i].text, shape) << what;
            if (counted)
            {
                EXPECT_NEAR(expected[i].count, std::strtod(found.str().c_str(), nullptr),
                            expected[i].count * expected[i].tolerance)
                    << what << ": " << messages[i];
            }
        }
    }
};

TEST_F(LoopbackCommandTest, TheDefaultCablePassesAndTheTestHoldsTheHardwareForItsCounting)
{
    const auto start = m_TestClock.Now();
    EXPECT_EQ("\"pass\"\n", Transact("SYSTem:SELFtest:LOOPback? 0,0"));
    EXPECT_GE(m_TestClock.Now() - start, std::chrono::milliseconds(3500));
    EXPECT_TRUE(Logged("INFO: Self-test passed"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(LoopbackCommandTest, AMovedCablePassesWithItsIndexesAndTheOldOnesCannotSynchronise)
{
    // From generator output 3 (slot 1, connector 1) into analyzer input 1; input 0 open.
    DescribeCable({}, {}, [](json& slots) {
        slots[2]["inputs"][1] = slots[2]["inputs"][0];
        slots[2]["inputs"][1]["cable"].update({{"slot", 1}, {"connector", 1}});
        slots[2]["inputs"][0] = {{"level", 0.0}};
    });
    EXPECT_EQ("\"pass\"\n", Transact("SYST:SELF:LOOP? 3,1"));
    EXPECT_EQ("\"fail: unable to synchronize\"\n", Transact("SYST:SELF:LOOP? 0,0"));
    // The cabled input, fed by an output that is not cabled.
    EXPECT_EQ("\"fail: unable to synchronize\"\n", Transact("SYST:SELF:LOOP? 0,1"));
    EXPECT_TRUE(Logged("WARNING: Self-test failed"));
    EXPECT_TRUE(Logged("WARNING: Self-test error: unable to synchronize"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(LoopbackCommandTest, EachFaultOfTheCableGivesItsMessagesWithTheCountsItMakes)
{
    const double firstBits = kRate * kFirstSeconds;
    const double lowBits = kRate * kLowSwingSeconds;
    const std::string firstShort = "detected only # bits, expected around 250M";
    const std::string lowShort = "detected only # bits, expected around 100M at low swing";
    // The bit counts within the counting times' few readings of the clock; the error
    // counts within what the levels' DAC steps change of the noise's share.
    const double bitTolerance = 0.01;
    const double errorTolerance = 0.2;
    const struct
    {
        json cable;
        json counter;
        std::vector<Expected> expected;
    } cases[] = {
        {{{"broken", true}}, {}, {{"unable to synchronize"}}},
        {{}, {{"neverLocks", true}}, {{"unable to synchronize"}}},
        {{{"noise", 1.0}}, {}, {{"unable to synchronize"}}},
        {{{"dropout", 0.5}},
         {},
         {{firstShort, firstBits * 0.5, bitTolerance}, {lowShort, lowBits * 0.5, bitTolerance}}},
        // 0.5 V arrives as 25 mV, above the input's sensitivity of 10 mV; 0.1 V does not.
        {{{"attenuation", 0.05}}, {}, {{lowShort, 0, 0}}},
        {{{"noise", 0.05}},
         {},
         {{"detected # errors at low swing", lowBits * ErrorShare(kLowSwing, 0.05), errorTolerance}}},
        {{{"noise", 0.15}},
         {},
         {{"detected # errors", firstBits * ErrorShare(kFirstSwing, 0.15), errorTolerance},
          {"detected # errors at low swing", lowBits * ErrorShare(kLowSwing, 0.15), errorTolerance}}},
        {{{"noise", 0.15}, {"dropout", 0.5}},
         {},
         {{firstShort, firstBits * 0.5, bitTolerance},
          {"detected # errors", firstBits * 0.5 * ErrorShare(kFirstSwing, 0.15), errorTolerance},
          {lowShort, lowBits * 0.5, bitTolerance},
          {"detected # errors at low swing", lowBits * 0.5 * ErrorShare(kLowSwing, 0.15), errorTolerance}}},
    };
    for (const auto& c : cases)
    {
        const std::string what = c.cable.dump() + " " + c.counter.dump();
        DescribeCable(c.cable, c.counter);
        ExpectMessages(c.expected, Messages(Transact("SYST:SELF:LOOP? 0,0")), what);
    }
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(LoopbackCommandTest, AMissingComponentOrAFailingModuleIsTheWholeFailureText)
{
    EXPECT_EQ("\"fail: No generator output with index 9 found\"\n", Transact("SYST:SELF:LOOP? 9,0"));
    EXPECT_EQ("\"fail: No analyzer input with index 5 found\"\n", Transact("SYST:SELF:LOOP? 0,5"));
    EXPECT_EQ("\"fail: No generator output with index 9 found\"\n", Transact("SYST:SELF:LOOP? 9,5"));
    DescribeCable({}, {}, [](json& slots) { slots[0]["faults"] = {{"invalidAccess", true}}; });
    EXPECT_EQ("\"fail: CPLD interface on module in slot 1 reports an invalid access\"\n",
              Transact("SYST:SELF:LOOP? 0,0"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(LoopbackCommandTest, BadArgumentsAreRefusedBeforeAnyTestStep)
{
    WatchPanel();
    const struct
    {
        const char* request;
        std::string error;
    } cases[] = {
        {"SYST:SELF:LOOP? 0", "1003,\"SCPI syntax error: argument missing\""},
        {"SYST:SELF:LOOP?", "1003,\"SCPI syntax error: argument missing\""},
        {"SYST:SELF:LOOP? -1,0", "1002,\"SCPI syntax error: invalid argument type\""},
        {"SYST:SELF:LOOP? 0,-1", "1002,\"SCPI syntax error: invalid argument type\""},
        {"SYST:SELF:LOOP? 0,0,0", ErrorTooManyArguments},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ("\n", Transact(c.request)) << c.request;
        EXPECT_EQ(Strings {c.error}, Errors()) << c.request;
    }
    EXPECT_EQ(std::string::npos, PanelTraffic().find("Loopback-Test...")) << "a test ran";
}

// Whatever the outcome, the test leaves what the user set reset and its own set-up
// undone.
TEST_F(LoopbackCommandTest, EveryOutcomeEndsInTheResetState)
{
    EXPECT_EQ("", Transact("*RST"));
    const std::string resetClock = Transact("CLOCk:FREQuency?");
    const auto output = m_Instrument->Get<GeneratorOutput>(0);
    const auto input = m_Instrument->Get<AnalyzerInput>(0);
    const int resetChannel = output->GetSequencerChannel();
    const bool resetTerminated = input->IsTerminated();
    const bool resetDifferential = input->IsDifferential();

    const struct
    {
        const char* request;
        const char* answer;
    } cases[] = {
        {"SYST:SELF:LOOP? 0,0", "\"pass\"\n"},
        {"SYST:SELF:LOOP? 0,1", "\"fail: unable to synchronize\"\n"},
        {"SYST:SELF:LOOP? 0,5", "\"fail: No analyzer input with index 5 found\"\n"},
    };
    for (const auto& c : cases)
    {
        m_Events->DefineEvent("mine", 0);
        m_Tasks->ShowCustomText("custom");
        EXPECT_EQ("", Transact("CLOCk:FREQuency 50e6"));
        WatchPanel();
        EXPECT_EQ(c.answer, Transact(c.request));
        const std::string traffic = PanelTraffic();
        EXPECT_LT(traffic.find("Loopback-Test..."), traffic.find("Resetting...")) << traffic;
        EXPECT_EQ(Padded("KSM-7100"), PanelLine(0)) << c.request;
        EXPECT_FALSE(m_Events->HasEvent("mine")) << c.request;
        EXPECT_EQ(resetClock, Transact("CLOCk:FREQuency?")) << c.request;
        EXPECT_FALSE(output->IsEnabled()) << c.request;
        EXPECT_EQ(resetChannel, output->GetSequencerChannel()) << c.request;
        EXPECT_EQ(resetTerminated, input->IsTerminated()) << c.request;
        EXPECT_EQ(resetDifferential, input->IsDifferential()) << c.request;
        EXPECT_FALSE(m_Instrument->Get<PatternSampler>(0)->IsSourceAssigned()) << c.request;
        EXPECT_FALSE(m_Instrument->Get<ErrorCounter>()->IsEnabled()) << c.request;
    }
    EXPECT_EQ(Strings {}, Errors());
}

} // namespace
} // namespace Ksm7100Test
