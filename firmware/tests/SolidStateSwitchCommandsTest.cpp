// The SOLidstateswitch commands through the real engine on the default instrument's
// simulated solid-state switch module (slot 5): answers, queued errors and what the
// simulated switch does.
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwSolidStateSwitchHandlers.h"
#include "HandlerGroupBench.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulatedSolidStateSwitchModule.h"

#include <memory>
#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneSimulation::SimulatedPlatform;
using VeltraneSimulation::SimulatedSolidStateSwitchModule;

// The tests give Run rows of a command, its answer and the errors it queues. Settings carry over
// from row to row and from one Run to the next, so the order of the rows matters.
class SolidStateSwitchCommandsTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwSolidStateSwitchHandlers>(context)};
    }

    static SimulatedSolidStateSwitchModule& Model()
    {
        // Module counts from 1, so 6 is the number SOL0:SLOT? answers. The cast to a reference
        // throws if another kind of module is there, which ends the test at once.
        return dynamic_cast<SimulatedSolidStateSwitchModule&>(
            *SimulatedPlatform::Current()->Hardware().Fpga().Module(6));
    }
};

// A module whose user holds the control source at the front panel.
class OverriddenSolidStateSwitchCommandsTest : public SolidStateSwitchCommandsTest
{
protected:
    void Configure() override
    {
        // The sixth entry, after five nulls, is the place that SOL0:SLOT? answers as 6.
        Describe({{"slots",
                   {nullptr, nullptr, nullptr, nullptr, nullptr,
                    {{"kind", "solidStateSwitch"}, {"frontPanel", {{"controlSourceOverride", true}}}}}}});
    }
};

const std::string NoModule1 = "4000,\"No solid-state switch module with index 1 found\"";
const std::string NoSwitch1 = "4000,\"No solid-state switch with index 1 found\"";
const std::string PathOutOfRange = "4000,\"Manual switch path out of range\"";
const std::string OnlyManual =
    "3000,\"The solid-state switch path can only be set when the control source is set to manual\"";

TEST_F(SolidStateSwitchCommandsTest, IdentityLimitsAndLookUps)
{
    // A query that fails still answers an empty line, so a client waiting for a line gets one. The
    // keyword is checked before the index: SOL1 with MIN reports the keyword and not the missing
    // switch. PATH? takes MAX but not MIN, and the delay takes MAX but not the long form MAXimum.
    // An index that does not exist is reported for the module or for the switch, depending on the
    // command.
    Run({
        {"SOLidstateswitch:COUNt?", "1\n", {}},
        {"SOL0:SLOT?;:SOL0:CONNector?", "6;1\n", {}},
        {"SOL0:TYPE?;:SOL0:SERial?", "\"KSM-71T64Q\";\"DE100016\"\n", {}},
        {"SOL0:TEMPerature?", "30\n", {}},
        {"SOL0:SWITch:SEQuencer:DELay? MAX;:SOL0:SWITch:SEQuencer:DELay? MIN", "30.72e-9;0\n", {}},
        {"SOL0:TRIGger:THReshold? MIN;:SOL0:TRIGger:THReshold? MAX", "-3.5;3.5\n", {}},
        {"SOL0:SWITch:PATH? MAX", "1\n", {}},
        {"SOL0:TRIGger:CALibration:VALid?;:SOL0:TRIGger:CALibration:DATE?", "1;\"2026-01-15\"\n", {}},
        {"SOL0:SWITch:FRONtpaneloverrive:PATH?;:SOL0:SWITch:FRONtpaneloverrive:TRIGger?", "0;0\n", {}},
        {"SOL1:TYPE?", "\n", {NoModule1}},
        {"SOL1:CONNector?", "\n", {NoModule1}},
        {"SOL1:SWITch:PATH? MAX", "\n", {NoSwitch1}},
        {"SOL0:SWITch:PATH? MIN", "\n", {ErrorInvalidKeyword}},
        {"SOL1:SWITch:PATH? MIN", "\n", {ErrorInvalidKeyword}},
        {"SOL0:SWITch:SEQuencer:DELay? MAXimum", "\n", {ErrorInvalidKeyword}},
        {"SOL:SLOT?", "\n", {ErrorSuffixMissing}},
        {"SOL0:SWITch:FRONTPANELOVERRIDE:PATH?", "\n", {ErrorUnknownHeader}},
    });
}

TEST_F(SolidStateSwitchCommandsTest, ControlAndPathsRefuseWhatTheSwitchCannotAndKeepTheRest)
{
    // Path 1 is set first and must outlast two refused paths and the changes of inversion,
    // sensitivity and control source. Once the source is the sequencer, even the valid path 0 is
    // refused. The unknown source SIDEways then leaves the sequencer selected, as the next query
    // shows.
    Run({
        {"SOL0:SWITch:PATH ON;:SOL0:SWITch:PATH?", "1\n", {}},
        {"SOL0:SWITch:PATH 2", "", {PathOutOfRange}},
        {"SOL0:SWITch:PATH -1", "", {PathOutOfRange}},
        // A refused path leaves nothing behind for the later settings.
        {"SOL0:SWITch:CONTrol:INVert ON;:SOL0:SWITch:CONTrol:INVert?", "1\n", {}},
        {"SOL0:SWITch:CONTrol:SENSitivity EDGE;:SOL0:SWITch:CONTrol:SENSitivity?", "EDGE\n", {}},
        {"SOL0:SWITch:CONTrol:SENSitivity LEVel;:SOL0:SWITch:CONTrol:SENSitivity?", "LEVel\n", {}},
        {"SOL0:SWITch:CONTrol LOCaltrigger;:SOL0:SWITch:CONTrol?", "LOCaltrigger\n", {}},
        {"SOL0:SWITch:CONTrol MANual;:SOL0:SWITch:CONTrol?", "MANual\n", {}},
        {"SOL0:SWITch:PATH?", "1\n", {}},
        {"SOL0:SWITch:CONTrol SEQ;:SOL0:SWITch:CONTrol?", "SEQuencer\n", {}},
        {"SOL0:SWITch:PATH 0", "", {OnlyManual}},
        {"SOL0:SWITch:CONTrol SIDEways", "", {ErrorInvalidKeyword}},
        {"SOL0:SWITch:CONTrol?", "SEQuencer\n", {}},
        {"SOL0:SWITch:SEQuencer:CHANnel 4;:SOL0:SWITch:SEQuencer:CHANnel?", "4\n", {}},
        {"SOL0:SWITch:SEQuencer:CHANnel 12", "", {"4000,\"Invalid sequencer channel index\""}},
    });
    // The model must still be in the mode of the sequencer, the last source accepted.
    EXPECT_EQ(0u, Model().ControlMode());
}

TEST_F(SolidStateSwitchCommandsTest, DelaysThresholdsAndTheirReset)
{
    // 31 ns is just over the limit of 30.72 ns, and the 15 ns set before stays. One delay code is
    // 10 ps, so 15 ns is code 1500 and the starting value of 15.36 ns is 1536. Switching the
    // termination leaves the threshold at 1.2.
    Run({
        {"SOL0:SWITch:SEQuencer:DELay?", "15.36e-9\n", {}},
        {"SOL0:SWITch:SEQuencer:DELay 1.5e-8;:SOL0:SWITch:SEQuencer:DELay?", "15e-9\n", {}},
        {"SOL0:SWITch:SEQuencer:DELay 3.1e-8", "", {"4000,\"Invalid solid-state switch module delay line value\""}},
        {"SOL0:SWITch:SEQuencer:DELay?", "15e-9\n", {}},
        {"SOL0:TRIGger:THReshold 1.2;:SOL0:TRIGger:THReshold?", "1.2\n", {}},
        {"SOL0:TRIGger:THReshold 9", "", {"4000,\"Trigger threshold levels out of range\""}},
        {"SOL0:TRIGger:TERMinated OFF;:SOL0:TRIGger:TERMinated?;:SOL0:TRIGger:THReshold?", "0;1.2\n", {}},
    });
    EXPECT_EQ(1500u, Model().EffectiveDelayCode());
    EXPECT_FALSE(Model().IsTerminated());
    // Control source and inversion are moved off their reset values first; otherwise *RST could
    // leave them alone and the test would still pass.
    Run({
        {"SOL0:SWITch:CONTrol LOC;:SOL0:SWITch:CONTrol:INVert ON", "", {}},
        {"*RST", "", {}},
        {"SOL0:TRIGger:TERMinated?;:SOL0:TRIGger:THReshold?", "1;500e-3\n", {}},
        {"SOL0:SWITch:CONTrol?;:SOL0:SWITch:CONTrol:INVert?;:SOL0:SWITch:SEQuencer:DELay?", "MANual;0;15.36e-9\n", {}},
    });
    EXPECT_EQ(1536u, Model().EffectiveDelayCode());
    EXPECT_TRUE(Model().IsTerminated());
}

TEST_F(OverriddenSolidStateSwitchCommandsTest, TheFrontPanelHoldsTheControlSourceUntilCleared)
{
    // While the override holds, asking for the source already in force is accepted, and another
    // one is refused. CLEar releases the hold but does not change the source: it stays
    // LOCaltrigger until a command sets MANual.
    Run({
        {"SOL0:SWITch:FRONtpaneloverrive:TRIGger?;:SOL0:SWITch:CONTrol?", "1;LOCaltrigger\n", {}},
        {"SOL0:SWITch:CONTrol LOCaltrigger", "", {}},
        {"SOL0:SWITch:CONTrol MANual",
         "",
         {"3000,\"The solid-state switch control source is currently overridden by the user\""}},
        {"SOL0:SWITch:FRONtpaneloverrive:CLEar;:SOL0:SWITch:CONTrol?", "LOCaltrigger\n", {}},
        {"SOL0:SWITch:FRONtpaneloverrive:TRIGger?", "0\n", {}},
        {"SOL0:SWITch:CONTrol MANual;:SOL0:SWITch:CONTrol?", "MANual\n", {}},
    });
}

} // namespace
} // namespace Ksm7100Test
