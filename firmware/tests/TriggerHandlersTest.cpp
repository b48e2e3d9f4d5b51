// The TRIGger commands through the real engine on the simulated trigger module: what
// they answer, the errors they queue and what the module and the FPGA are left with.
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwTriggerHandlers.h"
#include "HandlerGroupBench.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulatedTriggerModule.h"
#include "platform/simulation/SimulationDescription.h"

#include <cstdio>
#include <memory>
#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneSimulation::SimulatedCentralFpga;
using VeltraneSimulation::SimulatedPlatform;
using VeltraneSimulation::SimulatedTriggerModule;

constexpr unsigned kSlot = 3; // the trigger module of the default instrument
constexpr unsigned kTriggerSelector = 12;

// Loads the clock and common commands beside the trigger ones, because the tests also send
// CLOCk:FREQuency and *RST. The two accessors ask for the current platform on each call, so they
// hold no reference that could go stale.
class TriggerHandlersTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        // The order shows in the header listing: the last test expects *RST straight after the
        // last trigger header, so the common group has to follow the trigger group.
        m_Groups = {clock, std::make_shared<Ksm7100FwTriggerHandlers>(context),
                    std::make_shared<Ksm7100FwCommonHandlers>(context)};
    }

    static SimulatedCentralFpga& Fpga() { return SimulatedPlatform::Current()->Hardware().Fpga(); }
    static SimulatedTriggerModule& Module() { return *Fpga().TriggerModule(kSlot); }
};

TEST_F(TriggerHandlersTest, QueriesAnswerTheInputsAndOutputsOfTheDefaultModule)
{
    // Slots and connectors are answered from 1: slot index 3 reads 4, input 1 reads connector 2
    // and output 0 reads connector 1. The pulse limits are counts of the 10 ns clock period: one
    // period is 10e-9, and 2^20 = 1048576 periods are 10.48576e-3.
    struct Case
    {
        const char* request;
        const char* answer;
    };
    // The default trigger module: slot index 3, product 52141 (hardware 1.1), serial
    // 100014, 30 degrees, both inputs calibrated on 2026-01-15 at 25 degrees.
    const Case cases[] = {
        {"TRIGger:INPut:COUNt?;:TRIG:OUTPut:COUNt?", "2;2"},
        {"TRIG:INP1:IDENtifier?", "\"TRIGGER1\""},
        {"TRIG:INP1:SLOT?;:TRIG:INP1:CONNector?", "4;2"},
        {"TRIG:OUTP0:SLOT?;:TRIG:OUTP0:CONN?", "4;1"},
        {"TRIG:INP0:TYPE?;:TRIG:OUTP1:TYPE?", "\"KSM-7140Q\";\"KSM-7140Q\""},
        {"TRIG:INP0:SERial?;:TRIG:OUTP1:SER?", "\"DE100014\";\"DE100014\""},
        {"TRIG:INP1:TEMPerature?;:TRIG:OUTP0:TEMP?", "30;30"},
        {"TRIG:INP0:TERMinated?;:TRIG:INP0:THReshold?", "1;500e-3"},
        {"TRIG:INP0:THR? MIN;:TRIG:INP0:THR? MAX", "-3.5;3.5"},
        {"TRIG:INP1:CAL:VALid?;:TRIG:INP1:CAL:TEMP?;:TRIG:INP1:CAL:TEMP:DELTa?", "1;25;5"},
        {"TRIG:INP1:CAL:DATE?", "\"2026-01-15\""},
        {"TRIG:OUTP0:CHANnel?;:TRIG:OUTP1:CHAN?;:TRIG:OUTP1:CHAN:ASSIgned?", "0;1;1"},
        {"TRIG:OUTP0:POLarity?;:TRIG:OUTP3:POL?", "POSitive;POSitive"},
        // The pulse length limits follow the 100 MHz clock.
        {"TRIG:OUTP:PULSe:LENGth? MIN;:TRIG:OUTP:PULS:LENG? MAX", "10e-9;10.48576e-3"},
    };
    // The queue is read after each request, so an unexpected error is reported with the request
    // that caused it. Answers of a compound request are joined by semicolons and end in one
    // newline.
    for (const Case& c : cases)
    {
        EXPECT_EQ(std::string(c.answer) + "\n", Transact(c.request)) << c.request;
        EXPECT_EQ(Strings {}, Errors()) << c.request;
    }
}

TEST_F(TriggerHandlersTest, SettersReachTheModuleAndSwitchTheirInputOrOutputOn)
{
    // LED mode 0 means off and 4 means switched on. No command here enables the input explicitly;
    // setting its threshold does.
    EXPECT_EQ(0, Module().LedMode(0));
    EXPECT_EQ("", Transact("TRIG:INP0:THReshold 1.0"));
    // The code fits a 14.56 V range centred on zero with 4095 steps: (1.0 + 7.28) * 4095 / 14.56
    // is about 2328.75, rounded to 2329.
    EXPECT_EQ(2329, Module().Dac().Code(0));
    EXPECT_EQ(4, Module().LedMode(0));
    EXPECT_EQ("0;1\n", Transact("TRIG:INP1:TERMinated OFF;:TRIG:INP1:TERM?;:TRIG:INP0:THR?"));
    EXPECT_FALSE(Module().IsTerminated(1));
    EXPECT_EQ(4, Module().LedMode(1));

    // The LEDs are numbered across the module: 0 and 1 belong to the inputs, 2 and 3 to the
    // outputs. Output 1 is therefore LED 3.
    EXPECT_EQ(0, Module().LedMode(3));
    EXPECT_EQ("3;1\n", Transact("TRIG:OUTP1:CHANnel 3;:TRIG:OUTP1:CHAN?;:TRIG:OUTP1:CHAN:ASSI?"));
    EXPECT_EQ(kTriggerSelector + 3, Fpga().OutputSelector(2 * kSlot + 1));
    EXPECT_EQ(4, Module().LedMode(3));
    EXPECT_EQ("NEGative\n", Transact("TRIG:OUTP0:POLarity NEG;:TRIG:OUTP0:POL?"));
    EXPECT_EQ(4, Module().LedMode(2));
    EXPECT_EQ("1e-6\n", Transact("TRIG:OUTP:PULSe:LENGth 1e-6;:TRIG:OUTP:PULS:LENG?"));
    EXPECT_EQ(Strings {}, Errors());

    // *RST: the lines back to their outputs, the outputs off, the inputs at 0.5 V.
    EXPECT_EQ("1;0;500e-3;1\n", Transact("*RST;:TRIG:OUTP1:CHAN?;:TRIG:OUTP0:CHAN?;:TRIG:INP0:THR?;:TRIG:INP1:TERM?"));
    EXPECT_EQ(kTriggerSelector + 1, Fpga().OutputSelector(2 * kSlot + 1));
    for (unsigned connector = 0; connector < 4; ++connector)
        EXPECT_EQ(0, Module().LedMode(connector)) << connector;
    EXPECT_TRUE(Module().IsTerminated(1));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(TriggerHandlersTest, ARefusedChannelKeepsTheOldLine)
{
    Transact("TRIG:OUTP1:CHAN 2");
    Transact("TRIG:OUTP1:CHAN 4");
    EXPECT_EQ(Strings {"4000,\"Invalid sequencer trigger index\""}, Errors());
    EXPECT_EQ("2\n", Transact("TRIG:OUTP1:CHAN?"));
    EXPECT_EQ(kTriggerSelector + 2, Fpga().OutputSelector(2 * kSlot + 1));
    // A clock change calibrates again and leaves the output active on its line.
    EXPECT_EQ("", Transact("CLOCk:FREQuency 50e6"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ(kTriggerSelector + 2, Fpga().OutputSelector(2 * kSlot + 1));
    EXPECT_TRUE(Module().IsOutputActive(1));
    EXPECT_EQ(4, Module().LedMode(3));
}

TEST_F(TriggerHandlersTest, BadInputIsRefusedWithItsError)
{
    struct Case
    {
        const char* request;
        std::string error;
    };
    // Some refusals depend on which lookup fails first. Output 3 has a polarity although the
    // module has two outputs, since polarity belongs to the line, and only index 4 is invalid
    // there. The pulse limit of 10.48576 ms appears in its message rounded to 10486 us.
    const Case cases[] = {
        {"TRIG:INP:TERM ON", ErrorSuffixMissing},
        {"TRIG:INP2:IDEN?", "4000,\"No trigger input with index 2 found\""},
        {"TRIG:INP2:THR 0.1", "4000,\"No trigger input with index 2 found\""},
        {"TRIG:INP0:THR? FOO", ErrorInvalidKeyword},
        {"TRIG:INP0:THR 9", "4000,\"Trigger threshold levels out of range\""},
        {"TRIG:OUTP2:CHAN 1", "4000,\"No trigger output with index 2 found\""},
        {"TRIG:OUTP7:TYPE?", "4000,\"No trigger module with index 3 found\""},
        {"TRIG:OUTP4:POL POS", "4000,\"Invalid trigger index\""},
        {"TRIG:OUTP0:POL UP", ErrorInvalidKeyword},
        {"TRIG:OUTP:PULS:LENG 1", "4000,\"The requested trigger pulse length is too high (10486 us max.)\""},
        {"TRIG:OUTP0:LED ON", "3000,\"Obsolete command\""},
        {"TRIG:OUTP0:LED?", "3000,\"Obsolete query\""},
        {"TRIG:INP:LED?", "3000,\"Obsolete query\""},
    };
    for (const Case& c : cases)
    {
        // The answer is ignored on purpose. Comparing with a one-element list proves that each
        // request queues exactly one error, with nothing left over from the previous one.
        Transact(c.request);
        EXPECT_EQ(Strings {c.error}, Errors()) << c.request;
    }
    // The input stays disabled, the threshold out of range is stored.
    EXPECT_EQ(0, Module().LedMode(0));
    EXPECT_EQ("9\n", Transact("TRIG:INP0:THR?"));
}

TEST_F(TriggerHandlersTest, PolaritySetsTheLineBeforeItLooksTheOutputUp)
{
    Transact("TRIG:OUTP3:POL NEG");
    EXPECT_EQ(Strings {"4000,\"No trigger output with index 3 found\""}, Errors());
    EXPECT_EQ("NEGative\n", Transact("TRIG:OUTP3:POL?"));
}

TEST_F(TriggerHandlersTest, AnOutputTakesOneNamedEventForItsLine)
{
    // Without an event the query answers a bare 0; with one it answers the quoted name.
    EXPECT_EQ("0;0\n", Transact("TRIG:OUTP1:EVEN?;:TRIG:OUTP1:EVEN:ASSI?"));
    EXPECT_EQ("", Transact("TRIG:OUTP1:EVENt \"manual\""));
    EXPECT_EQ("\"manual\";1\n", Transact("TRIG:OUTP1:EVEN?;:TRIG:OUTP1:EVEN:ASSI?"));
    // A refused name keeps the list; the index is the source manager's to check.
    EXPECT_EQ("", Transact("TRIG:OUTP1:EVEN \"none\";:TRIG:OUTP1:EVEN;:TRIG:OUTP2:EVEN \"manual\""));
    // A failing query still ends its response, so a lone newline comes back and the reason is in
    // the queue.
    EXPECT_EQ("\n", Transact("TRIG:OUTP2:EVEN?"));
    // The errors stand in the order of the requests: undefined name, missing argument, then output
    // 2 refused once for the setter and once for the query. Quotes inside an error text are
    // doubled.
    EXPECT_EQ((Strings {"4000,\"The event \"\"none\"\" is not defined\"",
                        "1003,\"SCPI syntax error: argument missing\"", "4000,\"Invalid trigger output index\"",
                        "4000,\"Invalid trigger output index\""}),
              Errors());
    EXPECT_EQ("\"manual\";0;0\n", Transact("TRIG:OUTP1:EVEN?;:TRIG:OUTP0:EVEN?;:TRIG:OUTP0:EVEN:ASSI?"));
    // *RST empties the lists.
    EXPECT_EQ("0\n", Transact("*RST;:TRIG:OUTP1:EVEN:ASSI?"));
}

TEST_F(TriggerHandlersTest, TheAutomaticThresholdFindsTheLevelsOfTheSignal)
{
    // Input 1 gets a signal with the two levels -1.0 V and 2.0 V, while input 0 stays constant.
    // The search should answer the midpoint, (-1.0 + 2.0) / 2 = 0.5, and the distance, 3.0.
    nlohmann::json slots = VeltraneSimulation::SimulationDescription::Default()["slots"];
    slots[kSlot]["inputs"] = {{{"level", 0.0}}, {{"levels", {-1.0, 2.0}}}};
    Describe({{"slots", slots}});
    // The search's event lights the LED of no input that was off.
    EXPECT_EQ(0, Module().LedMode(1));
    const std::string answer = Transact("TRIG:INP1:THR:AUTO? 0");
    EXPECT_EQ(0, Module().LedMode(1));
    double threshold = 0;
    double width = 0;
    // An assertion rather than an expectation, because the comparisons below mean nothing unless
    // both numbers were read.
    ASSERT_EQ(2, std::sscanf(answer.c_str(), "%lf,%lf", &threshold, &width)) << answer;
    // One DAC step of the terminated range, plus the search's resolution.
    const double tolerance = 14.56 / 4095 + 0.0005;
    EXPECT_NEAR(0.5, threshold, tolerance);
    // The width is the difference of two found levels, and each may be off by the tolerance of
    // about 4 mV, so twice that is allowed.
    EXPECT_NEAR(3.0, width, 2 * tolerance);
    EXPECT_EQ("", Transact("TRIG:INP1:THR:AUTO"));
    EXPECT_NEAR(0.5, std::stod(Transact("TRIG:INP1:THR?")), tolerance);
    EXPECT_EQ(0, Module().LedMode(1));
    EXPECT_EQ(Strings {}, Errors());
    // Searching works with an event of its own. The count shows that no such definition stays
    // behind after the query and the command.
    EXPECT_EQ(2, m_Events->GetDefinedEventCount());
    // An input that was on stays on.
    EXPECT_EQ("", Transact("TRIG:INP1:TERM ON;:TRIG:INP1:THR:AUTO"));
    // The search puts the input back into the state it found, so this one must still be lit,
    // unlike the earlier runs that began with it off.
    EXPECT_EQ(4, Module().LedMode(1));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(TriggerHandlersTest, TheHiddenHeadersWorkButAreNotListed)
{
    const std::string listing = Transact("SYSTem:HELP:HEADers?");
    // Headers are separated by carriage returns. Finding these two side by side also shows that no
    // hidden header stands between them.
    EXPECT_NE(std::string::npos, listing.find("TRIGger:OUTPut:PULSe:LENGth?\r*RST"));
    EXPECT_EQ(std::string::npos, listing.find("LED"));
    EXPECT_EQ(std::string::npos, listing.find("TRIGger:INPut#:CALibration"));
    EXPECT_EQ("1\n", Transact("TRIG:INP0:CAL:VAL?"));
}

} // namespace
} // namespace Ksm7100Test
