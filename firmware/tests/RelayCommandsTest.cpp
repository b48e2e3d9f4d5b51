// The RELay commands through the real engine on the simulated relay module: what they
// answer, the errors they queue and where the simulated relays end up.
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwRelayHandlers.h"
#include "HandlerGroupBench.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulatedRelayModule.h"

#include <chrono>
#include <memory>
#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneSimulation::SimulatedPlatform;
using VeltraneSimulation::SimulatedRelayModule;

// The default instrument's relay module sits in slot 4 (RELay0 and RELay1).
class RelayCommandsTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwRelayHandlers>(context)};
    }

    static SimulatedRelayModule& Relays()
    {
        // The index matches the 5 that RELay0:SLOT? answers on the default instrument. The
        // reference cast throws if another kind of module sits there, so a wrong index cannot go
        // unnoticed.
        return dynamic_cast<SimulatedRelayModule&>(*SimulatedPlatform::Current()->Hardware().Fpga().Module(5));
    }

    // A switching after the relays' pacing has run out, so the test does not spin.
    std::string Switch(const std::string& message)
    {
        // The time is advanced before the message and not after it. A command sent with plain
        // Transact straight after a switching needs its own Advance, as the reset test does.
        Advance(std::chrono::seconds(3));
        return Transact(message);
    }
};

// A module that switches both relays at once (configware 1.11) in slot 0.
class SynchronousRelayCommandsTest : public RelayCommandsTest
{
protected:
    void Configure() override
    {
        // 267 is 1 * 256 + 11, which gives configware 1.11. With relayType 1 the module answers
        // TELerel to RTYPE?, where the default one answers STANdard.
        Describe({{"slots", {{{"kind", "relay"}, {"configwareId", 267}, {"relayType", 1}}}}});
    }
};

const std::string InvalidPath = "4000,\"Invalid relay path (must be 0 or 1)\"";
const std::string NoSynchronous = "3000,\"Synchronous switching is not supported by this module\"";

TEST_F(RelayCommandsTest, QueriesAnswerTheSwitchesAndTheirModule)
{
    struct Case
    {
        const char* command;
        std::string answer;
        Strings errors;
    };
    // A refused query still answers an empty line. RELay3:TYPE? looks up module 3 / 2 = 1 and
    // names that index in its error, while SLOT? and PATH? name the switch. PATH? takes MAX but
    // not the long form MAXimum.
    const Case cases[] = {
        {"RELay:COUNt?", "2\n", {}},
        {"RELay0:SLOT?;:RELay1:SLOT?", "5;5\n", {}},
        {"RELay0:CONNector?;:RELay1:CONNector?", "1;2\n", {}},
        {"RELay1:TYPE?", "\"KSM-71L64Q\"\n", {}},
        {"RELay0:SERial?", "\"DE100015\"\n", {}},
        {"RELay1:TEMPerature?", "30\n", {}},
        {"RELay0:RTYPE?", "STANdard\n", {}},
        {"RELay1:BANDwidth?", "40e6\n", {}},
        {"RELay0:PATH? MAX", "1\n", {}},
        // The module of a switch that does not exist is still looked up by n / 2.
        {"RELay3:TYPE?", "\n", {"4000,\"No relay module with index 1 found\""}},
        {"RELay2:SLOT?", "\n", {"4000,\"No relay switch with index 2 found\""}},
        {"RELay2:PATH?", "\n", {"4000,\"No relay switch with index 2 found\""}},
        // The keyword is matched before the look-up.
        {"RELay2:PATH? MIN", "\n", {ErrorInvalidKeyword}},
        {"RELay0:PATH? MAXimum", "\n", {ErrorInvalidKeyword}},
        {"RELay:SLOT?", "\n", {ErrorSuffixMissing}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(c.answer, Transact(c.command));
        // Reading the errors empties the queue, so each row starts without those of the row
        // before.
        EXPECT_EQ(c.errors, Errors());
    }
}

TEST_F(RelayCommandsTest, PathsMoveOneRelayAndBadPathsMoveNothing)
{
    EXPECT_EQ("", Switch("RELay1:PATH ON"));
    EXPECT_EQ(Strings {}, Errors());
    // Reads the contacts of the simulated relays themselves, so the test does not rest on the
    // answer of PATH? alone.
    EXPECT_EQ(1, Relays().ContactPosition(1));
    EXPECT_EQ(0, Relays().ContactPosition(0));
    EXPECT_EQ("0;1\n", Transact("RELay0:PATH?;:RELay1:PATH?"));

    struct Case
    {
        const char* command;
        std::string error;
    };
    // On this module even a synchronous path of -1 reports the missing support, so that is tested
    // before the value. Relay 1 stands at path 1 throughout, so the refused commands with path 0
    // would show if they moved it.
    const Case refused[] = {
        {"RELay1:PATH 2", InvalidPath},
        {"RELay1:PATH -1", InvalidPath},
        {"RELay1:PATH", "1003,\"SCPI syntax error: argument missing\""},
        {"RELay1:PATH:SYNChronous 0", NoSynchronous},
        {"RELay1:PATH:SYNChronous -1", NoSynchronous},
        {"RELay:PATH 0", ErrorSuffixMissing},
        {"RELay2:PATH 0", "4000,\"No relay switch with index 2 found\""},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ("", Switch(c.command));
        EXPECT_EQ(Strings {c.error}, Errors());
        // The driven path and the sequencer mode are checked next to the query, because a refused
        // command must not have written to the module either.
        EXPECT_EQ(1u, Relays().DrivenPath(1));
        EXPECT_EQ(0u, Relays().SequencerMode(1));
        EXPECT_EQ("1\n", Transact("RELay1:PATH?"));
    }
    EXPECT_EQ("", Switch("RELay1:PATH OFF"));
    EXPECT_EQ("0\n", Transact("RELay1:PATH?"));
}

TEST_F(RelayCommandsTest, ResetPutsBothRelaysBackToPathZero)
{
    // Sets both relays to 1 first, since a reset to 0 proves nothing about a relay that is already
    // there.
    EXPECT_EQ("", Switch("RELay0:PATH 1;:RELay1:PATH 1"));
    // *RST goes out through plain Transact, so the pacing of the two switchings has to run out
    // here.
    Advance(std::chrono::seconds(3));
    EXPECT_EQ("", Transact("*RST"));
    EXPECT_EQ("0;0\n", Transact("RELay0:PATH?;:RELay1:PATH?"));
    EXPECT_EQ(0u, Relays().DrivenPath(0));
    EXPECT_EQ(0u, Relays().DrivenPath(1));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(SynchronousRelayCommandsTest, SynchronousPathsMoveBothRelaysOfTheModule)
{
    EXPECT_EQ("TELerel\n", Transact("RELay0:RTYPE?"));
    // The command names relay 1 only, but it moves both relays of the module. SYNC is accepted as
    // the short form of SYNChronous.
    EXPECT_EQ("", Switch("RELay1:PATH:SYNC 1"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ("1;1\n", Transact("RELay0:PATH?;:RELay1:PATH?"));
    // With synchronous switching supported, the value itself is tested: 2 is refused as a path,
    // and both relays stay at 1.
    EXPECT_EQ("", Switch("RELay0:PATH:SYNChronous 2"));
    EXPECT_EQ(Strings {InvalidPath}, Errors());
    EXPECT_EQ("1;1\n", Transact("RELay0:PATH?;:RELay1:PATH?"));
    // A single relay's path leaves the synchronous mode.
    EXPECT_EQ("", Switch("RELay0:PATH 0"));
    // Relay 1 keeps the path from the synchronous command, so going back to single switching must
    // not move the other relay.
    EXPECT_EQ("0;1\n", Transact("RELay0:PATH?;:RELay1:PATH?"));
}

} // namespace
} // namespace Ksm7100Test
