// The GENerator and CALibration commands through the real engine on the simulated
// generator modules: what they answer, the errors they queue and what the simulated
// generator CPLDs hold afterwards.
#include "firmware/handlers/Ksm7100FwAnalyzerHandlers.h"
#include "firmware/handlers/Ksm7100FwCalibrationHandlers.h"
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwGeneratorHandlers.h"
#include "firmware/handlers/Ksm7100FwTriggerHandlers.h"
#include "HandlerGroupBench.h"
#include "ksm7100lib/generator/GeneratorModule.h"
#include "ksm7100lib/generator/GeneratorOutput.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "platform/simulation/SimulatedAnalyzerModule.h"
#include "platform/simulation/SimulatedGeneratorCpld.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulatedSolidStateSwitchModule.h"
#include "platform/simulation/SimulatedTriggerModule.h"

#include <gmock/gmock.h>

#include <memory>
#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneSimulation::SimulatedGeneratorCpld;
using VeltraneSimulation::SimulatedPlatform;

// Tests send complete messages through Run() and then look into the simulated modules for the
// effect. Outputs are numbered across modules, two to each: GEN0 and GEN1 belong to Model(0), GEN2
// and GEN3 to Model(1).
class GeneratorCommandsTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        // The generator group is also kept under its own type, so that a test can ask it whether
        // levels are still pending. The remaining groups are needed because messages here also use
        // clock, trigger, analyzer, common and calibration commands.
        m_Generators = std::make_shared<Ksm7100FwGeneratorHandlers>(context);
        m_Groups = {clock,
                    m_Generators,
                    std::make_shared<Ksm7100FwTriggerHandlers>(context),
                    std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwAnalyzerHandlers>(context),
                    std::make_shared<Ksm7100FwCalibrationHandlers>(context)};
    }

    // Takes the slot counted from 0, whereas the FPGA model counts its modules from 1. The cast to
    // a reference throws if another kind of module sits in that slot.
    static SimulatedGeneratorCpld& Model(unsigned slot)
    {
        return dynamic_cast<SimulatedGeneratorCpld&>(
            *SimulatedPlatform::Current()->Hardware().Fpga().Module(slot + 1));
    }
    // The level updates (RF-DAC commits) of an output since the model's last clear.
    static int Commits(unsigned slot, unsigned output)
    {
        int commits = 0;
        // A commit is a write to register 8 whose data has just this output's bit set: 1 for
        // output 0, 2 for output 1. A write that carried both bits would count for neither.
        for (const auto& [reg, data] : Model(slot).Commands())
            commits += reg == 8 && data == (1u << output) ? 1 : 0;
        return commits;
    }

    // Each row: the message, what the client reads, the errors it finds queued.
    struct Exchange
    {
        std::string message;
        std::string answer;
        Strings errors;
    };
    // The rows share one instrument and run in order, so a row sees the settings that earlier rows
    // left behind.
    void Run(const std::vector<Exchange>& exchanges)
    {
        for (const Exchange& exchange : exchanges)
        {
            SCOPED_TRACE(exchange.message);
            EXPECT_EQ(exchange.answer, Transact(exchange.message));
            // Fetching the errors also empties the queue, so it must happen after every message or
            // an error would show up in the next row.
            EXPECT_EQ(exchange.errors, Errors());
        }
    }

    std::shared_ptr<Ksm7100FwGeneratorHandlers> m_Generators;
};

const std::vector<std::string> None {};

TEST_F(GeneratorCommandsTest, LevelsAreStoredDuringATransactionAndProgrammedOnceAtItsEnd)
{
    // Drops the register writes made while the instrument was set up, which would otherwise be
    // counted.
    Model(0).ClearCommands();
    // The query inside the first message still answers 0, because 0.5 is merely stored until the
    // message ends. The second message reads the applied values.
    Run({
        {"GEN0:OFFS 0.5;:GEN0:OFFS?;:GEN0:AMPL 0.4V;:GEN0:VTER 0.2", "0\n", None},
        {"GEN0:OFFS?;:GEN0:AMPL?;:GEN0:VTER?", "500e-3;400e-3;200e-3\n", None},
    });
    // Three settings in one message result in a single commit, and the neighbouring output is left
    // alone.
    EXPECT_EQ(1, Commits(0, 0));
    EXPECT_EQ(0, Commits(0, 1));
    EXPECT_NEAR(0.5, Model(0).OutputVolts(0), 0.002);
    // A query alone programs nothing.
    Model(0).ClearCommands();
    Run({{"GEN0:OFFS?", "500e-3\n", None}});
    // Stricter than counting commits: a query must not write to any register.
    EXPECT_TRUE(Model(0).Commands().empty());
}

TEST_F(GeneratorCommandsTest, LimitsFollowTheAppliedSchemeNotThePendingOne)
{
    // In the second row the maximum is still 3.5, as the new termination is not applied before the
    // message ends. The third row shows the new limits, which lie 1.0 on either side of the
    // termination voltage: 1.2 gives 2.2 and 0.2. A query that fails still answers with an empty
    // line, while a failing command answers nothing.
    Run({
        {"GEN0:OFFS? MAX;:GEN0:AMPL? MAX;:GEN0:AMPL? MIN;:GEN0:VTER? MIN", "3.5;3.4;0;-3.5\n", None},
        {"GEN0:TERM SING;:GEN0:VTER 1.2;:GEN0:OFFS? MAX", "3.5\n", None},
        {"GEN0:OFFS? MAX;:GEN0:OFFS? MIN;:GEN0:AMPL? MAX;:GEN0:AMPL:PAM? MAX;:GEN0:TERM?", "2.2;200e-3;1.7;1.7,1.7;SINGle\n", None},
        {"GEN0:TERM DIFF;:GEN0:OFFS 0", "", None},
        {"GEN0:OFFS? MAX;:GEN0:TERM?", "3.5;DIFFerential\n", None},
        {"GEN0:OFFS? MAXimum", "\n", {ErrorInvalidKeyword}},
        {"GEN0:TERM HALF", "", {ErrorInvalidKeyword}},
    });
    EXPECT_EQ(50.0, m_Instrument->Get<GeneratorOutput>(0)->GetLoadResistance());
}

TEST_F(GeneratorCommandsTest, EncodingModeAndChannelRouteTheOutput)
{
    const std::string nrzOnly = "4000,\"Generator is in NRZ mode, cannot handle two amplitude values\"";
    // Changing to the divided clock reports channel 0 and NRZ. Changing back restores channel 7
    // but not PAM4, so the encoding has to be set again. The refused channel 12 leaves 7 in place.
    Run({
        // Refused in NRZ; the offset of the same transaction is still applied.
        {"GEN1:OFFS 0.1;:GEN1:AMPL:PAM 0.2,0.4", "", {nrzOnly}},
        {"GEN1:OFFS?;:GEN1:ENC?", "100e-3;NRZ\n", None},
        {"GEN1:ENC PAM4;:GEN1:AMPL:PAM 0.2,0.4", "", None},
        {"GEN1:AMPL:PAM?;:GEN1:ENC?", "200e-3,400e-3;PAM4\n", None},
        {"GEN1:CHAN 7;:GEN1:CHAN?;:GEN1:MODE?", "7;DATapattern\n", None},
        {"GEN1:MODE DIV;:GEN1:MODE?;:GEN1:CHAN?;:GEN1:ENC?", "DIVidedclock;0;NRZ\n", None},
        {"GEN1:MODE DAT;:GEN1:MODE?;:GEN1:CHAN?;:GEN1:ENC?", "DATapattern;7;NRZ\n", None},
        {"GEN1:MODE TRIG", "", {ErrorInvalidKeyword}},
        {"GEN1:ENC PAM3", "", {ErrorInvalidKeyword}},
        {"GEN1:CHAN 12", "", {"4000,\"Invalid sequencer channel index\""}},
        {"GEN1:CHAN?", "7\n", None},
    });
}

TEST_F(GeneratorCommandsTest, EnableSwitchesTheRelayAndErrorReadsTheOutputMonitor)
{
    // The query in the same message already answers 1, so enabling takes effect at once and is not
    // held back like the levels. GEN2 is the first output of the second module, hence Model(1) and
    // output 0.
    Run({{"GEN2:ENAB ON;:GEN2:ENAB?;:GEN2:ERR?", "1;0\n", None}});
    EXPECT_TRUE(Model(1).IsRelayClosed(0));
    EXPECT_TRUE(Model(1).IsDacClockOn(0));
    Run({{"GEN2:ENAB OFF;:GEN2:ENAB?", "0\n", None}});
    EXPECT_FALSE(Model(1).IsRelayClosed(0));
}

TEST_F(GeneratorCommandsTest, IdentityQueriesAndLookUps)
{
    // Slot and connector are counted from 1, so output 3 is slot 2, connector 2. For index 4 the
    // offset looks up the output and reports 4, while the type looks up the module, 4 / 2, and
    // reports 2. The count does without a suffix, but the offset needs one.
    Run({
        {"GEN:COUN?", "4\n", None},
        {"GEN3:SLOT?;:GEN3:CONN?;:GEN3:TYPE?;:GEN3:SER?", "2;2;\"KSM-7120Q\";\"DE100012\"\n", None},
        {"GEN0:TEMP?;:GEN0:CAL:VAL?;:GEN0:CAL:TEMP?;:GEN0:CAL:DATE?", "30;1;25;\"2026-01-15\"\n", None},
        {"GEN0:CAL:TEMP:DELT?", "5\n", None},
        {"GEN4:OFFS?", "\n", {"4000,\"No generator output with index 4 found\""}},
        {"GEN4:TYPE?", "\n", {"4000,\"No generator module with index 2 found\""}},
        {"GEN4:OFFS 1", "", {"4000,\"No generator output with index 4 found\""}},
        {"GEN:OFFS 1", "", {ErrorSuffixMissing}},
    });
}

TEST_F(GeneratorCommandsTest, TheDelayIsTheModulesOfTheOutput)
{
    // GEN2 follows the value set through GEN3 because both share one delay line, while GEN0 on the
    // other module keeps its default.
    Run({
        {"GEN3:DEL?;:GEN3:DEL? MIN;:GEN3:DEL? MAX", "15.36e-9;0;30.72e-9\n", None},
        {"GEN3:DEL 7e-9;:GEN3:DEL?;:GEN2:DEL?;:GEN0:DEL?", "7e-9;7e-9;15.36e-9\n", None},
        // Beyond the line: refused before the taps are touched.
        {"GEN3:DEL 5e-8", "", {"4000,\"Invalid generator module delay line value\""}},
        {"GEN3:DEL?", "7e-9\n", None},
    });
    // One step of the delay code is 10 ps, so 7 ns is 700. The refused 50 ns left it unchanged.
    EXPECT_EQ(700u, Model(1).EffectiveDelayCode());
}

TEST_F(GeneratorCommandsTest, AFailingOutputEndsTheApplyAndDiscardsTheRest)
{
    // Outputs are applied in order: GEN0 gets its offset, GEN1 fails, and GEN2 and GEN3 are never
    // reached. The transaction that follows queues no further error, and the second row shows that
    // it did not apply the remaining offsets either.
    Run({
        // The failed apply does not end the transaction for the test's dispatcher: a
        // second one follows in the same write.
        {"GEN0:OFFS 0.1;:GEN1:AMPL 9;:GEN2:OFFS 0.2;:GEN3:OFFS 0.3\n*OPC", "",
         {"4000,\"Generator swing levels out of range\""}},
        {"GEN0:OFFS?;:GEN1:AMPL?;:GEN2:OFFS?;:GEN3:OFFS?", "100e-3;0;0;0\n", None},
    });
    // A level left pending here would be programmed by some later, unrelated message.
    for (unsigned index = 0; index < 4; ++index)
        EXPECT_FALSE(m_Instrument->Get<GeneratorOutput>(index)->HasPendingLevels()) << index;
    EXPECT_FALSE(m_Generators->IsPending());
}

TEST_F(GeneratorCommandsTest, ResetRoutesOutputIToChannelIAndForgetsPendingLevels)
{
    // The offset and the reset share one message, so the offset is still pending when the reset
    // arrives. It reads 0 afterwards because the reset drops it instead of letting the end of the
    // message apply it.
    Run({
        {"GEN0:CHAN 9;:GEN3:CHAN 1;:GEN2:ENC PAM4", "", None},
        {"GEN0:OFFS 1;*RST", "", None},
        {"GEN0:CHAN?;:GEN1:CHAN?;:GEN2:CHAN?;:GEN3:CHAN?;:GEN2:ENC?;:GEN0:OFFS?", "0;1;2;3;NRZ;0\n", None},
    });
}

TEST_F(GeneratorCommandsTest, OnlyTheEncodingWorksWhileTheClockIsNotRunning)
{
    // A data rate the clock module cannot make fails its programming.
    TransactMayFailAtEnd("CLOC:FREQ 5");
    // Throws away the errors of the failed frequency, so that the loop below counts just the one
    // its own command causes.
    Errors();
    Run({{"GEN0:ENC PAM4;:GEN0:ENC?", "PAM4\n", None}});
    for (const char* command : {"GEN0:ENAB ON", "GEN0:MODE DIV", "GEN0:CHAN 1", "GEN0:OFFS 1", "GEN0:DEL 1e-9",
                                "CAL:GEN0:SWIN 0.5", "CAL:ANA0:THR 0.5", "CAL:TRIG:INP0:THR 0.5",
                                "CAL:SOL0:DEL 1e-9", "CAL:SOL0:TRIG:THR 0.5"})
    {
        Transact(command);
        const Strings errors = Errors();
        // Has to end the test on a mismatch, since the next line reads the first element.
        ASSERT_EQ(1u, errors.size()) << command;
        // The text must begin this way; the details in the parentheses are left open.
        EXPECT_EQ(0u, errors[0].find("3000,\"Clock is not running properly (")) << errors[0];
    }
}

TEST_F(GeneratorCommandsTest, CalibrationRowsWriteRawDacValues)
{
    // The suffix means an output for the trip, offset and swing rows but a module for the delay
    // rows. CAL:GEN1:OFFS therefore acts on the first module, CAL:GEN1:DEL on the second, and
    // CAL:GEN2:DEL already finds none.
    Run({
        {"CAL:GEN0:TRIP DIS", "", None},
        {"CAL:GEN1:TRIP 0.2,0.8", "", None},
        {"CAL:GEN0:TRIP ENAB", "", {ErrorInvalidKeyword}},
        {"CAL:GEN0:TRIP ENAB,0.5", "", {ErrorInvalidKeyword}},
        {"CAL:GEN0:TRIP 0.2", "", {"1003,\"SCPI syntax error: argument missing\""}},
        {"CAL:GEN1:OFFS 0.5,0.25,0.75,1", "", None},
        {"CAL:GEN1:SWIN 0.5", "", None},
        {"CAL:GEN1:OFFS 1.5,0,0,0", "", {"4000,\"Generator levels are out of range\""}},
        {"CAL:GEN0:DEL 2e-9,-1", "", None},
        {"GEN0:DEL?", "2e-9\n", None},
        {"CAL:GEN1:DEL:CAL", "", None},
        {"CAL:GEN1:DEL 3e-9,3", "", None},
        {"CAL:GEN1:DEL 3e-9,8", "", {"4000,\"The requested transmitter delay is too high\""}},
        {"CAL:GEN2:DEL 1e-9", "", {"4000,\"No generator module with index 2 found\""}},
        {"CAL:GEN2:DEL:CAL", "", {"4000,\"No generator module with index 2 found\""}},
        // The raw thresholds of the analyzer (slot 2) and trigger (slot 3) inputs; the
        // stored threshold becomes 0.
        {"ANA0:THR 1;:CAL:ANA0:THR 0.5;:ANA0:THR?", "0\n", None},
        {"CAL:ANA0:THR 1.5", "", {"4000,\"Analyzer threshold level out of range\""}},
        {"CAL:ANA2:THR 0.5", "", {"4000,\"No analyzer input with index 2 found\""}},
        {"TRIG:INP1:THR 1;:CAL:TRIG:INP1:THR 0.25;:TRIG:INP1:THR?", "0\n", None},
        {"CAL:TRIG:INP2:THR 0.5", "", {"4000,\"No trigger input with index 2 found\""}},
        // The solid-state switch module in slot 5: its delay line and tap, its trigger DAC.
        {"CAL:SOL0:DEL 1e-9,2", "", None},
        {"CAL:SOL0:DEL 2e-9,8", "", {"4000,\"The requested transmitter delay is too high\""}},
        {"CAL:SOL1:DEL 1e-9", "", {"4000,\"No solid-state switch module with index 1 found\""}},
        {"CAL:SOL0:TRIG:THR 0.5", "", None},
        {"CAL:SOL1:TRIG:THR 0.5", "", {"4000,\"No solid-state switch module with index 1 found\""}},
        {"CAL:CLOC:TRIG:THR 0.5", "", None},
    });
    // Levels are fractions of the full scale of 4095, rounded: 0.2 gives 819, 0.5 gives 2048 and 1
    // gives 4095. Disabling the trip moves its two thresholds to the ends of the scale, 0 and
    // 4095.
    EXPECT_EQ(0u, Model(0).DacOutputCode(5));
    EXPECT_EQ(4095u, Model(0).DacOutputCode(4));
    EXPECT_EQ(819u, Model(0).DacOutputCode(13));
    EXPECT_EQ(3276u, Model(0).DacOutputCode(12));
    EXPECT_EQ(2048u, Model(0).DacOutputCode(8));
    // Still the 0.25 of the accepted row. The refused row would have written 0 here, so a value
    // out of range keeps the whole row from being written.
    EXPECT_EQ(1024u, Model(0).DacOutputCode(9));
    EXPECT_EQ(4095u, Model(0).DacOutputCode(11));
    // A swing of 0.5 is spread evenly around mid-scale, from 0.25 (1024) to 0.75 (3071).
    EXPECT_EQ(1024u, Model(0).SwingCode(1, 0));
    EXPECT_EQ(3071u, Model(0).SwingCode(1, 3));
    EXPECT_EQ(200u, Model(0).EffectiveDelayCode());
    // 3 ns in steps of 10 ps.
    EXPECT_EQ(300u, Model(1).EffectiveDelayCode());
    auto& fpga = SimulatedPlatform::Current()->Hardware().Fpga();
    EXPECT_EQ(2048, fpga.AnalyzerModule(2)->Dac().Code(0));
    EXPECT_EQ(1024, fpga.TriggerModule(3)->Dac().Code(1));
    // Slot 5 counted from 0 is module 6 here, whereas AnalyzerModule() and TriggerModule() above
    // take the slot number itself.
    const auto& solidStateSwitch = dynamic_cast<VeltraneSimulation::SimulatedSolidStateSwitchModule&>(*fpga.Module(6));
    // Still the 1 ns of the accepted row. The refused tap 8 came with 2 ns, which would have given
    // 200, so neither the delay nor the tap below was changed.
    EXPECT_EQ(100u, solidStateSwitch.EffectiveDelayCode());
    EXPECT_EQ(2u, fpga.TransmitterTap(10));
    EXPECT_EQ(2048, solidStateSwitch.Dac().Code(0));
    // The raw settings put the stored levels back to their defaults.
    Run({{"GEN1:OFFS?;:GEN1:AMPL?;:GEN1:TERM?", "0;10e-3;OPEN\n", None}});
}

// A clock module before hardware 1.1 has no trigger input.
class OldClockModuleTest : public GeneratorCommandsTest
{
protected:
    // Hardware id 256 is 0x100, revision 1.0. The rest of the instrument keeps its default
    // description.
    void Configure() override { Describe({{"clockModule", {{"productId", 52110}, {"hardwareId", 256}}}}); }
};

TEST_F(OldClockModuleTest, TheClockTriggerRowFailsWithAnErrorEntry)
{
    // The second row shows that the missing trigger costs one error entry and nothing more: the
    // next message is answered normally and finds the queue empty.
    Run({{"CAL:CLOC:TRIG:THR 0.5", "", {"3000,\"Clock module has no trigger\""}}, {"*OPC?", "1\n", None}});
}

} // namespace
} // namespace Ksm7100Test
