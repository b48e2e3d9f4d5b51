// The DIAGnostic commands through the real engine on the simulated instrument: the
// display, the build and hardware texts, the board temperature, the clock frequency
// meter, the memory test of the memory-test configware, the global trigger detector and
// the data-integrity checks of generator and solid-state switch modules.
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwDiagnosticHandlers.h"
#include "firmware/services/FirmwareVersion.h"
#include "HandlerGroupBench.h"
#include "platform/simulation/SimulatedBoardFunctions.h"
#include "platform/simulation/SimulatedCentralFpga.h"
#include "platform/simulation/SimulatedMemoryTester.h"
#include "platform/simulation/SimulatedPlatform.h"
#include "platform/simulation/SimulatedTriggerModule.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using namespace std::chrono_literals;
using VeltraneSimulation::SimulatedPlatform;

// Each test sends SCPI text with Transact, or with Run for a table of message, answer and errors,
// and then looks at the panel, the display mode or the FPGA registers. Errors() empties the queue,
// so a later call sees just what was added since.
class DiagnosticHandlersTest : public HandlerGroupBench
{
protected:
    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwDiagnosticHandlers>(context)};
    }

    static VeltraneSimulation::SimulatedCentralFpga& Fpga() { return SimulatedPlatform::Current()->Hardware().Fpga(); }
};

const std::string kNoTester = "4000,\"No memory tester found\"";
const std::string kInvalidIndex = "4000,\"Invalid memory index\"";

TEST_F(DiagnosticHandlersTest, IdentifyReturnsAtOnceAndTheLinesBlinkFor25Seconds)
{
    m_Display->SetLine(0, "KSM-7100");
    m_Display->Update();
    EXPECT_EQ("", Transact("DIAG:IDEN"));
    EXPECT_EQ(Strings {}, Errors());
    // The dark phase comes first: both lines are blank right after the command, and by 550 ms the
    // text is back.
    EXPECT_EQ((Strings {Padded(""), Padded("")}), PanelLines());
    Advance(550ms);
    m_Display->Update();
    EXPECT_EQ(Padded("KSM-7100"), PanelLine(0));
    // Now at 24.55 s, still inside the 25 seconds; the next step of 2 s reaches 26.55 s, where the
    // blinking must have ended with the text showing, not blank.
    Advance(24s);
    m_Display->Update();
    Advance(2s);
    m_Display->Update();
    EXPECT_EQ(Padded("KSM-7100"), PanelLine(0));
}

TEST_F(DiagnosticHandlersTest, DisplayModesSwitchBeforeTheSurplusArgumentIsReported)
{
    EXPECT_EQ("", Transact("DIAG:DISP CUST,'Hello'"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Custom, m_Tasks->GetDisplayMode());
    EXPECT_EQ(Padded("Hello"), PanelLine(0));
    // Without its text CUSTom changes nothing.
    Transact("DIAG:DISP TEMP;:DIAG:DISP CUST");
    // The TEMP in the same message did take effect, so finding Temperature below shows that the
    // failed CUST neither set Custom nor fell back to Default.
    EXPECT_EQ(Strings {"1003,\"SCPI syntax error: argument missing\""}, Errors());
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Temperature, m_Tasks->GetDisplayMode());
    // Temperature is still set here, so reading Default afterwards proves that the switch happened
    // although the surplus 1 put an error in the queue.
    Transact("DIAG:DISP DEF,1");
    EXPECT_EQ(Strings {ErrorTooManyArguments}, Errors());
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Default, m_Tasks->GetDisplayMode());
    Transact("DIAG:DISP MEM;:DIAG:DISP TEMPERA");
    EXPECT_EQ((Strings {"3000,\"Memory tests are not supported by this firmware\"", ErrorInvalidKeyword}), Errors());
    EXPECT_EQ(Ksm7100FwBackgroundTasks::Default, m_Tasks->GetDisplayMode());
    // Re-initialising clears the controller and writes the text back.
    const Strings shown = PanelLines();
    // The recording starts just before the reset. Equal lines alone could not tell a rewrite from
    // a command that did nothing; the non-empty traffic can.
    WatchPanel();
    EXPECT_EQ("", Transact("DIAG:DISP:RES"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_NE("", PanelTraffic());
    EXPECT_EQ(shown, PanelLines());
}

TEST_F(DiagnosticHandlersTest, TextsTemperatureAndClockMeter)
{
    const std::string build = Transact("DIAG:BUIL?");
    EXPECT_EQ("\"" + GetBuildTimestamp() + "\"\n", build);
    const std::string hardware = Transact("DIAG:SUPP:HARD?");
    const std::string start = "\"FPGA:HW=1.0,CW=48;FPGA:HW=1.1,CW=48;FPGA:HW=1.2,CW=48;FPGA:HW=2.2,CW=48;"
                              "FPGA:HW=1.0,CW=47;FPGA:HW=1.1,CW=47;FPGA:HW=1.2,CW=47;FPGA:HW=2.2,CW=47;"
                              "Module:PN=cb98,HW=0x1,CW=0x2;";
    const std::string end = ";Module:PN=ccc4,HW=0x101,CW=0x100\"\n";
    EXPECT_EQ(start, hardware.substr(0, start.size()));
    EXPECT_EQ(end, hardware.substr(hardware.size() - end.size()));
    // Eight FPGA entries and 27 module entries, single separators.
    EXPECT_EQ(34, std::count(hardware.begin(), hardware.end(), ';'));
    EXPECT_EQ(std::string::npos, hardware.find(";;"));

    Describe({{"fpga", {{"temperature", 41.5}}}});
    EXPECT_EQ("41.5\n", Transact("DIAG:FPGA:TEMP?"));
    const double measured = std::stod(Transact("DIAG:CLOC:MEAS?"));
    EXPECT_NEAR(100e6, measured, 100e6 * 1e-3);
}

TEST_F(DiagnosticHandlersTest, WithoutAMemoryTesterTheMemoryTestIsRefused)
{
    EXPECT_EQ("0\n", Transact("DIAG:MEMT:AVA?"));
    // Seven commands, seven errors. Indices 6 and -1 also report the missing tester and not an
    // invalid index, so the tester is looked for before the index is checked.
    Transact("DIAG:MEMT:NUMB?;:DIAG:MEMT:ENAB 6,ON;:DIAG:MEMT:ENAB -1,ON;:DIAG:MEMT:COUN:LATC 0;"
             ":DIAG:MEMT:COUN:BITS?;:DIAG:MEMT:COUN:BITS:TOT?;:DIAG:MEMT:COUN:ERR?");
    EXPECT_EQ((Strings {kNoTester, kNoTester, kNoTester, kNoTester, kNoTester, kNoTester, kNoTester}), Errors());
}

class DiagnosticMemoryTestTest : public DiagnosticHandlersTest
{
protected:
    void Configure() override
    {
        Describe({{"fpga", {{"configware", 47}}}, {"memoryTest", {{"bitsPerWrite", 1000}, {"failingMemories", {2}}}}});
    }
};

TEST_F(DiagnosticMemoryTestTest, TheCountersOfTheLatchedMemoryAreRead)
{
    EXPECT_EQ("1;6;67.108864e6\n", Transact("DIAG:MEMT:AVA?;:DIAG:MEMT:NUMB?;:DIAG:MEMT:COUN:BITS:TOT?"));
    EXPECT_EQ("", Transact("DIAG:MEMT:ENAB 2,ON;:DIAG:MEMT:ENAB 5,ON"));
    // 0x24 is bit 2 plus bit 5: enabling memory 5 keeps memory 2 enabled. The mask 0x3F covers the
    // six memories.
    EXPECT_EQ(0x24u, Fpga().WrittenRegister(35) & 0x3F);
    Transact("DIAG:MEMT:COUN:LATC 2");
    // The select field in bits 6 to 8 holds the index plus one, so memory 2 is written as 3; the
    // mask keeps the enable bits below out of the comparison.
    EXPECT_EQ(3u << 6, Fpga().WrittenRegister(35) & (7u << 6)); // memory 2 selected
    const auto& tester = Fpga().Board().MemoryTester();
    const std::string counts = Transact("DIAG:MEMT:COUN:BITS?;:DIAG:MEMT:COUN:ERR?");
    EXPECT_DOUBLE_EQ(static_cast<double>(tester.Bits(2)), std::stod(counts)) << counts;
    EXPECT_EQ(";" + std::to_string(tester.Errors(2)) + "\n", counts.substr(counts.find(';'))) << counts;
    // Without this, two zero counters would pass the comparison above.
    EXPECT_NE(0u, tester.Errors(2));
    Transact("DIAG:MEMT:COUN:LATC 5");
    EXPECT_EQ("0\n", Transact("DIAG:MEMT:COUN:ERR?"));

    Transact("DIAG:MEMT:ENAB 6,ON;:DIAG:MEMT:ENAB -1,ON;:DIAG:MEMT:COUN:LATC 6;:DIAG:MEMT:COUN:LATC -1;"
             ":DIAG:MEMT:ENAB 4294967298,ON");
    const Strings errors = Errors();
    // 4294967298 is 2^32 + 2 and would become the valid index 2 if cut to 32 bits, so a fifth
    // error is expected. The assertion ends the test when entries are missing, because begin() + 4
    // below could run past the end.
    ASSERT_EQ(5u, errors.size());
    EXPECT_EQ((Strings {kInvalidIndex, kInvalidIndex, kInvalidIndex, kInvalidIndex}),
              Strings(errors.begin(), errors.begin() + 4));
    EXPECT_EQ(0x24u, Fpga().WrittenRegister(35) & 0x3F);
    EXPECT_EQ("", Transact("DIAG:DISP MEM"));
    EXPECT_EQ(Ksm7100FwBackgroundTasks::MemoryTest, m_Tasks->GetDisplayMode());
}

// Two generator modules, a trigger module with the global trigger detector and one
// without it, and two solid-state switch modules; the entries that the test varies are
// given.
nlohmann::json ModuleSlots(bool globalTrigger, const nlohmann::json& generator1Faults = nlohmann::json::object(),
                           const nlohmann::json& switch1Faults = nlohmann::json::object())
{
    // The position in the list is the slot: the trigger modules sit in slots 2 and 3. Both get the
    // same globalTrigger value, so the refusal by the second one comes from its configwareId and
    // not from a quiet line.
    return {{"slots",
             {{{"kind", "generator"}},
              {{"kind", "generator"}, {"faults", generator1Faults}},
              {{"kind", "trigger"}, {"globalTrigger", globalTrigger}},
              {{"kind", "trigger"}, {"configwareId", 1}, {"globalTrigger", globalTrigger}},
              {{"kind", "solidStateSwitch"}},
              {{"kind", "solidStateSwitch"}, {"faults", switch1Faults}},
              nullptr}}};
}

class DiagnosticModulesTest : public DiagnosticHandlersTest
{
protected:
    void Configure() override { Describe(ModuleSlots(false)); }

    // Mask 0x1F0 takes in the four flags in bits 4 to 7 and also bit 8, so that a bit 8 left set
    // after a clear would show in the comparisons.
    static uint32_t DetectorBits() { return Fpga().TriggerModule(2)->Register(6) & 0x1F0; }
};

const std::string kNoDetector = "3000,\"This trigger module does not support a global trigger detector\"";

TEST_F(DiagnosticModulesTest, TheGlobalTriggerDetectorLatchesUntilItIsArmedAgain)
{
    // Flags 1 to 4 are register-6 bits 6, 7, 4, 5; numbers 0 and 1 are trigger module 0.
    Run({{"DIAG:TRIG1:GLOB:SENS ON,OFF,OFF,ON", "", {}}});
    EXPECT_EQ(0x60u, DetectorBits());
    Run({{"DIAG:TRIG0:GLOB:SENS OFF,ON,ON,OFF", "", {}}});
    // Number 0 rewrites the flags that number 1 set: 0x80 and 0x10 replace 0x60 instead of being
    // added.
    EXPECT_EQ(0x90u, DetectorBits());
    // Three or five flags change nothing, unlike DIAG:DISP, which switches its mode before it
    // reports a surplus argument.
    Run({{"DIAG:TRIG0:GLOB:SENS ON,ON,ON", "", {"1003,\"SCPI syntax error: argument missing\""}},
         {"DIAG:TRIG0:GLOB:SENS ON,ON,ON,ON,ON", "", {ErrorTooManyArguments}}});
    EXPECT_EQ(0x90u, DetectorBits());

    Run({{"DIAG:TRIG1:GLOB:CLE;:DIAG:TRIG1:GLOB:STAT?", "0\n", {}}});
    // The line goes active and inactive again, yet the state stays 1, even after it has been read
    // once; the CLE that follows brings it back to 0.
    Describe(ModuleSlots(true));
    Run({{"DIAG:TRIG1:GLOB:STAT?", "1\n", {}}});
    Describe(ModuleSlots(false));
    Run({{"DIAG:TRIG0:GLOB:STAT?", "1\n", {}}, {"DIAG:TRIG0:GLOB:CLE;:DIAG:TRIG0:GLOB:STAT?", "0\n", {}}});
    EXPECT_EQ(0x90u, DetectorBits()); // the arm pulse is over
    // Without a sensitivity flag the line is not seen.
    Run({{"DIAG:TRIG0:GLOB:SENS OFF,OFF,OFF,OFF;:DIAG:TRIG0:GLOB:CLE", "", {}}});
    Describe(ModuleSlots(true));
    Run({{"DIAG:TRIG0:GLOB:STAT?", "0\n", {}}});

    // A failed query answers an empty line.
    const std::string noModule = "4000,\"No trigger module with index 2 found\"";
    // Numbers 2 and 3 are the module without a detector (3000); 4 and 5 would be module 4 / 2 = 2,
    // which does not exist (4000). The message names the module index, not the number in the
    // command.
    Run({{"DIAG:TRIG2:GLOB:SENS ON,ON,ON,ON", "", {kNoDetector}},
         {"DIAG:TRIG3:GLOB:CLE", "", {kNoDetector}},
         {"DIAG:TRIG3:GLOB:STAT?", "\n", {kNoDetector}},
         {"DIAG:TRIG4:GLOB:SENS ON,ON,ON,ON", "", {noModule}},
         {"DIAG:TRIG4:GLOB:CLE", "", {noModule}},
         {"DIAG:TRIG5:GLOB:STAT?", "\n", {noModule}},
         {"DIAG:TRIG:GLOB:STAT?", "\n", {ErrorSuffixMissing}}});
    EXPECT_EQ(0u, Fpga().TriggerModule(3)->Register(6) & 0x1F0);
}

TEST_F(DiagnosticModulesTest, IntegrityChecksAddressTheirModulesAndSeeInjectedErrors)
{
    const std::string noGenerator = "4000,\"No generator module with index 2 found\"";
    const std::string noSwitch = "4000,\"No solid-state switch module with index 2 found\"";
    // Generator 4 leads to module 4 / 2 = 2, while a solid-state switch number is the module index
    // itself, so both messages name index 2.
    Run({{"DIAG:GEN0:ICH?;:DIAG:GEN1:ICH?;:DIAG:GEN2:ICH?;:DIAG:GEN3:ICH?", "1;1;1;1\n", {}},
         {"DIAG:SOL0:ICH?;:DIAG:SOL1:ICH?", "1;1\n", {}},
         {"DIAG:GEN4:ICH?", "\n", {noGenerator}},
         {"DIAG:SOL2:ICH?", "\n", {noSwitch}},
         {"DIAG:GEN0:ICH? 1", "\n", {ErrorTooManyArguments}}});

    // Generator numbers 2 and 3 are module 1, solid-state switch number 1 is module 1.
    for (const char* fault : {"prbsAlwaysErrors", "prbsNoBits"})
    {
        // The check must fail on errors as well as when no bits arrive, since zero errors in zero
        // bits prove nothing.
        SCOPED_TRACE(fault);
        Describe(ModuleSlots(false, {{fault, true}}, {{fault, true}}));
        Run({{"DIAG:GEN1:ICH?;:DIAG:GEN2:ICH?;:DIAG:GEN3:ICH?", "1;0;0\n", {}},
             {"DIAG:SOL0:ICH?;:DIAG:SOL1:ICH?", "1;0\n", {}}});
    }
    Describe(ModuleSlots(false));
    Run({{"DIAG:GEN2:ICH?;:DIAG:SOL1:ICH?", "1;1\n", {}}});
}

} // namespace
} // namespace Ksm7100Test
