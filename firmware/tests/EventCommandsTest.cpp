// The EVENts commands through the real engine on the simulated instrument.
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwEventHandlers.h"
#include "HandlerGroupBench.h"
#include "platform/simulation/SimulatedPlatform.h"

#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;

// Messages here chain several commands: after a semicolon, a header without a leading colon stays
// at the level of the one before, so TYPE? in EVENts:COUNt?;TYPE? means EVENts:TYPE?. Answers to
// one message come back joined by semicolons.
class EventCommandsTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwEventHandlers>(context)};
    }
};

TEST_F(EventCommandsTest, BuiltinEventsAnswerAfterStartAndReset)
{
    // The second round meets the table as *RST left it: x was defined just before the reset, so a
    // count of 2 shows that it was removed and both built-in events stayed.
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ("2;\"manual\";\"immediate\"\n", Transact("EVENts:COUNt?;IDENtifier? 0;IDENtifier? 1"));
        // Bits 30 and 31 make the mask 2^30 + 2^31 = 3221225472, which a signed 32-bit answer
        // would show as negative.
        EXPECT_EQ("MANual;IMMediate;30;31;3221225472\n",
                  Transact("EVENts:TYPE? \"manual\";TYPE? \"immediate\";BIT? \"manual\";BIT? \"immediate\";"
                           "MASK? \"manual\",\"immediate\""));
        EXPECT_EQ("", Transact("EVENts:TYPE \"x\",MAN;*RST"));
    }
    // Six failures follow. A failed query answers an empty line and a failed command nothing; the
    // errors are read at the end in the order of the messages.
    EXPECT_EQ("\n", Transact("EVENts:IDENtifier? 2"));
    EXPECT_EQ("\n", Transact("EVENts:TYPE? \"Manual\""));
    EXPECT_EQ("", Transact("EVENts:CLEar \"manual\""));
    EXPECT_EQ("\n", Transact("EVENts:MASK?"));
    EXPECT_EQ("", Transact("EVENts:TYPE \"x\",BOGus"));
    EXPECT_EQ("", Transact("EVENts:TYPE x,MAN"));
    EXPECT_EQ((Strings {"4000,\"There is no event with index 2\"", "4000,\"The event \"\"Manual\"\" is not defined\"",
                        "3000,\"The event \"\"manual\"\" cannot be deleted\"",
                        "1003,\"SCPI syntax error: argument missing\"", ErrorInvalidKeyword,
                        "1002,\"SCPI syntax error: invalid argument type\""}),
              Errors());
    // None of the refused commands added or removed an event.
    EXPECT_EQ("2\n", Transact("EVENts:COUNt?"));
}

TEST_F(EventCommandsTest, MasksLevelsAndTypeChanges)
{
    EXPECT_EQ("", Transact("EVENts:TYPE \"a\",LEV;TYPE \"b\",LEV;TYPE \"c\",LEV;TYPE \"d\",LEV;TYPE \"e\",LEV;"
                           "TYPE \"f\",LEV"));
    // LEVel events take bits 0 to 5 in the order of definition, so d and f give 8 + 32 = 40.
    EXPECT_EQ("3;5;40\n", Transact("EVENts:BIT? \"d\";BIT? \"f\";MASK? \"d\",\"f\""));
    EXPECT_EQ("", Transact("EVENts:LEVels:RISing \"a\",1;LOW \"a\",ON"));
    EXPECT_EQ("1;0;0;1\n", Transact("EVENts:LEVels:RISing? \"a\";FALLing? \"a\";HIGH? \"a\";LOW? \"a\""));
    // LEVel to PATTern frees the trigger and counts once.
    EXPECT_EQ("", Transact("EVENts:TYPE \"a\",PATT"));
    // The first PATTern event gets bit 8. The count of 8 is the two built-in events and a to f.
    EXPECT_EQ("PATTern;8;8\n", Transact("EVENts:TYPE? \"a\";BIT? \"a\";COUNt?"));
    EXPECT_EQ("", Transact("EVENts:TYPE \"g\",LEV"));
    EXPECT_EQ("0\n", Transact("EVENts:BIT? \"g\""));
    EXPECT_EQ("", Transact("EVENts:CLEar"));
    EXPECT_EQ("2\n", Transact("EVENts:COUNt?"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(EventCommandsTest, SourcesAndPatternsAreCheckedWhereTheyAreApplied)
{
    EXPECT_EQ("", Transact("EVENts:TYPE \"p\",PATT;PATTern \"p\",\"1-0\";SOURce \"p\",\"ANALYZER01\""));
    EXPECT_EQ("\"ANALYZER01\"\n", Transact("EVENts:SOURce? \"p\""));
    // 768 characters pass as an argument but exceed the detector's 528 bits; with 769 the string
    // argument itself is refused. So the two messages leave different errors.
    EXPECT_EQ("", Transact("EVENts:PATTern \"p\",\"" + std::string(768, '1') + "\""));
    EXPECT_EQ("", Transact("EVENts:PATTern \"p\",\"" + std::string(769, '1') + "\""));
    EXPECT_EQ("", Transact("EVENts:TYPE \"l\",LEV;SOURce \"l\",\"ANALYZER2\""));
    // The refused source is not kept.
    EXPECT_EQ("\"\"\n", Transact("EVENts:SOURce? \"l\""));
    EXPECT_EQ("", Transact("EVENts:SOURce \"l\",\"UNDEFINED\""));
    EXPECT_EQ((Strings {"4000,\"Detector pattern is too long, maximum length is 528 bits\"",
                        "4000,\"String argument is too long\"", "4000,\"No analyzer input with index 2 found\"",
                        "4000,\"The source identifier \"\"UNDEFINED\"\" that is needed for edge-/level-event "
                        "\"\"l\"\" is not defined\""}),
              Errors());
}

TEST_F(EventCommandsTest, AStrobeIsLatchedOnce)
{
    EXPECT_EQ("0\n", Transact("EVENts:STATe:LATChed? \"manual\""));
    EXPECT_EQ("", Transact("EVENts:STRobe \"manual\""));
    // Reading takes the latched state away, so the second query in the same message answers 0.
    EXPECT_EQ("1;0\n", Transact("EVENts:STATe:LATChed? \"manual\";LATChed? \"manual\""));
    // A software strobe is a pulse: its present state shows once.
    EXPECT_EQ("1;0\n", Transact("EVENts:STATe:CURRent? \"manual\";CURRent? \"manual\""));
    EXPECT_EQ(Strings {}, Errors());
}

// Commands refused while the FPGA reports an error leave nothing half-done: once the
// fault is off, *RST brings the instrument back. Only their error entries stay, one a
// refused command and in order, until read (*CLS clears nothing), so a client that
// reads one entry a message meets them after the reset.
TEST_F(EventCommandsTest, RefusedCommandsOfAFaultLeaveOnlyTheirErrorEntries)
{
    const std::string define = "EVENts:TYPE \"ev1\",PATT;PATTern \"ev1\",\"01-\";SOURce \"ev1\",\"ANALYZER1\"";
    const std::string refused = "3000,\"Clock is not running properly (FPGA interface reports an error)\"";
    Describe({{"faults", {{"fpgaStatus", 6}}}});
    // The three refused definitions queue three entries and SYST:ERR? takes one. CLEar below adds
    // another, the query after the reset takes one more, and 3 - 1 + 1 - 1 = 2 remain.
    EXPECT_EQ(refused + "\n", Transact("*CLS;" + define + ";:SYST:ERR?"));
    EXPECT_EQ("", Transact("EVENts:CLEar \"ev1\""));
    Describe({{"faults", {{"fpgaStatus", nullptr}}}});
    EXPECT_EQ("1;" + refused + "\n", Transact("*CLS;*RST;*OPC?;:SYST:ERR?"));
    EXPECT_EQ((Strings {refused, refused}), Errors());
    EXPECT_EQ("\n", Transact("EVENts:TYPE? \"ev1\""));
    EXPECT_EQ((Strings {"4000,\"The event \"\"ev1\"\" is not defined\""}), Errors());
    // The very text refused before now works, with nothing left over in the queue.
    EXPECT_EQ("PATTern;\"ANALYZER1\";0,\"No Error\"\n",
              Transact(define + ";TYPE? \"ev1\";SOURce? \"ev1\";:SYST:ERR?"));
}

} // namespace
} // namespace Ksm7100Test
