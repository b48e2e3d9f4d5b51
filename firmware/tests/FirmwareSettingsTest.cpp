// The settings the service starts with, read from the simulated instrument's description.
#include "FirmwareSettings.h"

#include "platform/LinuxPlatform.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "testsupport/LogFileReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace VeltraneKsm7100;
using nlohmann::json;
using testing::ElementsAre;

namespace
{

class FirmwareSettingsTest : public Ksm7100Test::LoggedTest
{
protected:
    // The simulated platform is shared by the tests of the process, so a section left behind would
    // change the settings that the next test reads.
    void TearDown() override { Describe(nullptr); }

    static void Describe(const json& section)
    {
        VeltraneSimulation::SimulatedPlatform::Current()->Description().Update({{"firmware", section}});
    }
};

// Works in two steps: the defaults of a new FirmwareSettings are held against literal numbers,
// then the given settings against those defaults. Without the first step, a changed default would
// pass unnoticed. The listen address is left out because it differs between the board and the
// simulation.
void ExpectBuiltIn(const FirmwareSettings& settings)
{
    const FirmwareSettings builtIn;
    EXPECT_EQ(builtIn.tcpPort, 5025);
    EXPECT_EQ(builtIn.requestScheduler.transactionWaitMs, 10000);
    EXPECT_EQ(builtIn.requestScheduler.housekeepingPeriodMs, 1000);
    EXPECT_EQ(builtIn.requestScheduler.closedSourceLifetimeMs, 179999);
    EXPECT_EQ(builtIn.requestScheduler.abandonedTransactionMs, 179999);
    EXPECT_EQ(builtIn.responseEnqueueWaitMs, 30000);
    EXPECT_EQ(settings.tcpPort, builtIn.tcpPort);
    EXPECT_EQ(settings.requestScheduler.transactionWaitMs, builtIn.requestScheduler.transactionWaitMs);
    EXPECT_EQ(settings.requestScheduler.housekeepingPeriodMs, builtIn.requestScheduler.housekeepingPeriodMs);
    EXPECT_EQ(settings.requestScheduler.closedSourceLifetimeMs, builtIn.requestScheduler.closedSourceLifetimeMs);
    EXPECT_EQ(settings.requestScheduler.abandonedTransactionMs, builtIn.requestScheduler.abandonedTransactionMs);
    EXPECT_EQ(settings.responseEnqueueWaitMs, builtIn.responseEnqueueWaitMs);
}

TEST_F(FirmwareSettingsTest, WithoutASectionTheBuiltInValuesHold)
{
    ExpectBuiltIn(FirmwareSettings::Read());
    // A section that is not an object counts as absent: the defaults hold and, as the last check
    // shows, no warning is logged.
    Describe("not an object");
    ExpectBuiltIn(FirmwareSettings::Read());
    EXPECT_THAT(m_Log.Messages(), ElementsAre());
}

TEST_F(FirmwareSettingsTest, TheSectionGivesThePortAndTheWaits)
{
    // The six values differ from each other and from the defaults, so a setting that is ignored or
    // stored in the wrong field shows up.
    Describe({{"tcpPort", 6001},
              {"transactionWaitMs", 500},
              {"housekeepingPeriodMs", 20},
              {"closedSourceLifetimeMs", 3000},
              {"abandonedTransactionMs", 4000},
              {"responseEnqueueWaitMs", 700}});
    const FirmwareSettings settings = FirmwareSettings::Read();
    EXPECT_EQ(settings.tcpPort, 6001);
    EXPECT_EQ(settings.requestScheduler.transactionWaitMs, 500);
    EXPECT_EQ(settings.requestScheduler.housekeepingPeriodMs, 20);
    EXPECT_EQ(settings.requestScheduler.closedSourceLifetimeMs, 3000);
    EXPECT_EQ(settings.requestScheduler.abandonedTransactionMs, 4000);
    EXPECT_EQ(settings.responseEnqueueWaitMs, 700);
    EXPECT_THAT(m_Log.Messages(), ElementsAre());
}

TEST_F(FirmwareSettingsTest, AValueOfTheWrongTypeOrOutOfRangeIsLoggedAndTheBuiltInOneKept)
{
    // Each setting gets a different kind of bad value: 65536 is one above the highest TCP port,
    // "500" is a string, 0 is too small for a period, 2.5 is not whole, 4294967296 is 2 to the
    // power of 32 and so one more than 32 unsigned bits hold, and -1 is negative.
    Describe({{"tcpPort", 65536},
              {"transactionWaitMs", "500"},
              {"housekeepingPeriodMs", 0},
              {"closedSourceLifetimeMs", 2.5},
              {"abandonedTransactionMs", 4294967296LL},
              {"responseEnqueueWaitMs", -1}});
    // Read is called just once here, because a second call could log its warnings again and break
    // the exact list below.
    ExpectBuiltIn(FirmwareSettings::Read());
    const std::string prefix = "WARNING: Ignoring the firmware setting ";
    // ElementsAre demands exactly these six messages in this order. It is not the order of the
    // section's keys, which the json object keeps sorted and would start with
    // abandonedTransactionMs. The values are shown as JSON, so the string keeps its quotes.
    EXPECT_THAT(m_Log.Messages(),
                ElementsAre(prefix + "tcpPort of the simulated instrument: 65536",
                            prefix + "transactionWaitMs of the simulated instrument: \"500\"",
                            prefix + "housekeepingPeriodMs of the simulated instrument: 0",
                            prefix + "closedSourceLifetimeMs of the simulated instrument: 2.5",
                            prefix + "abandonedTransactionMs of the simulated instrument: 4294967296",
                            prefix + "responseEnqueueWaitMs of the simulated instrument: -1"));
}

// The source decides, not the platform the process runs on: the board's gives nothing.
TEST_F(FirmwareSettingsTest, TheBoardListensEverywhereWithTheBuiltInValuesTheSimulationOnLoopback)
{
    // Sets a port that differs from the default, so the checks can tell whether a source used the
    // description: the board must still give 5025, the simulation 6001.
    Describe({{"tcpPort", 6001}});
    const FirmwareSettings board = FirmwareSettings::Read(VeltraneInstrument::LinuxPlatform());
    EXPECT_EQ(board.listenAddress, "0.0.0.0");
    ExpectBuiltIn(board);
    // Without an argument the settings come from the simulated platform of this process.
    const FirmwareSettings simulated = FirmwareSettings::Read();
    EXPECT_EQ(simulated.listenAddress, "127.0.0.1");
    EXPECT_EQ(simulated.tcpPort, 6001);
}

TEST_F(FirmwareSettingsTest, ADescriptionThatCannotBeParsedGivesTheBuiltInValues)
{
    const std::string path = VeltraneSimulation::SimulatedPlatform::Current()->Description().FilePath();
    // The text breaks off before its two closing braces. The port in it is readable, yet it must
    // not be taken over: a description that fails to parse counts for nothing as a whole.
    std::ofstream(path) << "{\"firmware\": {\"tcpPort\": 6001";
    ExpectBuiltIn(FirmwareSettings::Read());
}

} // namespace
