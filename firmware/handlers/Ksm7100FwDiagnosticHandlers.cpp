#include "Ksm7100FwDiagnosticHandlers.h"

#include "ArgumentOutOfRangeException.h"
#include "board/Display.h"
#include "board/FpgaBoard.h"
#include "board/MemoryTester.h"
#include "clock/ClockModule.h"
#include "FirmwareVersion.h"
#include "hardware/CentralFpga.h"
#include "InstrumentDisplay.h"
#include "Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwKeywordTable.h"
#include "ksm7100/Ksm7100.h"
#include "ksm7100/ModuleIdentifications.h"

#include <sstream>
#include <vector>

namespace VeltraneKsm7100
{

namespace
{

using Group = Ksm7100FwDiagnosticHandlers;
using Dispatcher = Ksm7100FwHandlerGroup::Dispatcher;

// DIAGnostic:IDENtify: both lines for 25 s.
const std::vector<unsigned int> kIdentifyLines {0, 1};
constexpr unsigned int kIdentifySeconds = 25;

enum class DisplayMode
{
    Default,
    Temperature,
    MemoryTest,
    Custom
};

const Ksm7100FwKeywordTable<DisplayMode>& DisplayModes()
{
    static const Ksm7100FwKeywordTable<DisplayMode> modes {{"DEFault", DisplayMode::Default},
                                                           {"TEMPerature", DisplayMode::Temperature},
                                                           {"MEMorytest", DisplayMode::MemoryTest},
                                                           {"CUSTom", DisplayMode::Custom}};
    return modes;
}

} // namespace

Ksm7100FwDiagnosticHandlers::Ksm7100FwDiagnosticHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

Ksm7100FwHandlerGroup::Commands Ksm7100FwDiagnosticHandlers::MakeCommands()
{
    const auto query = [](auto read, auto answer) { return AnsweringQuery(read, answer); };
    // A query that answers a text that needs no hardware and no lock.
    const auto text = [](std::string (*make)()) -> Handler {
        return [make](Ksm7100FwHandlerGroup&, Dispatcher& dispatcher) {
            dispatcher.FinishCommand();
            dispatcher.AddStringResponse(make());
        };
    };
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto unsignedAnswer = &Dispatcher::AddUintResponse;

    return {
        {"DIAGnostic:IDENtify", &Group::HandleIdentify, kHidden},
        {"DIAGnostic:HEADers?",
         [](Ksm7100FwHandlerGroup&, Dispatcher& dispatcher) { dispatcher.ListHeaders(true); }, kHidden},
        {"DIAGnostic:BUILd?", text(&GetBuildTimestamp), kHidden},
        {"DIAGnostic:DISPlay", &Group::HandleDisplay, kHidden},
        {"DIAGnostic:DISPlay:RESet",
         [](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
             dispatcher.FinishCommand();
             static_cast<Group&>(group).WithHardwareMutex(
                 [](Ksm7100& instrument) { instrument.GetDisplay()->Reinitialize(); });
         },
         kHidden},
        {"DIAGnostic:FPGA:TEMPerature?",
         query([](Ksm7100& instrument) { return instrument.GetFpgaBoard()->GetTemperature(); }, floatAnswer),
         kHidden},
        {"DIAGnostic:CLOCk:MEASure?",
         query([](Ksm7100& instrument) { return instrument.GetClockModule()->MeasureFrequency(); }, floatAnswer),
         kHidden},
        {"DIAGnostic:SUPPort:HARDware?", text(&SupportedHardwareText), kHidden},
        {"DIAGnostic:MEMTest:AVAilable?",
         query([](Ksm7100& instrument) { return instrument.HasMemoryTester(); }, boolAnswer), kHidden},
        {"DIAGnostic:MEMTest:NUMBer?", query([](Ksm7100& instrument) {
                                                 instrument.GetMemoryTester();
                                                 return kTestedMemories;
                                             },
                                             unsignedAnswer),
         kHidden},
        {"DIAGnostic:MEMTest:ENABle", &Group::HandleMemoryTestEnable, kHidden},
        {"DIAGnostic:MEMTest:COUNters:LATCh", &Group::HandleMemoryTestLatch, kHidden},
        {"DIAGnostic:MEMTest:COUNters:BITS?", query([](Ksm7100& instrument) {
                                                        return static_cast<double>(
                                                            instrument.GetMemoryTester()->GetComparedBitCount());
                                                    },
                                                    floatAnswer),
         kHidden},
        {"DIAGnostic:MEMTest:COUNters:BITS:TOTal?", query([](Ksm7100& instrument) {
                                                              instrument.GetMemoryTester();
                                                              return kComparedBitsTotal;
                                                          },
                                                          floatAnswer),
         kHidden},
        {"DIAGnostic:MEMTest:COUNters:ERRors?",
         query([](Ksm7100& instrument) { return instrument.GetMemoryTester()->GetBitErrorCount(); }, unsignedAnswer),
         kHidden},
        // The trigger modules' global trigger detector (TRIGger#:GLOBal:SENSitivity,
        // :CLEar, :STATe?) and the data-integrity checks of the generator and
        // solid-state switch modules (GENerator#:ICHeck?, SOLidstateswitch#:ICHeck?)
        // come here, with those modules.
    };
}

std::string Ksm7100FwDiagnosticHandlers::SupportedHardwareText()
{
    std::ostringstream text;
    const char* separator = "";
    for (const SupportedFpga& fpga : CentralFpga::BuildSupportedFpgaTable())
    {
        text << separator << "FPGA:HW=" << fpga.m_BoardVersion << ",CW=" << fpga.m_ConfigwareRevision;
        separator = ";";
    }
    text << std::hex;
    for (const auto* modules :
         {&ModuleIdentifications::GeneratorModule(), &ModuleIdentifications::AnalyzerModule(),
          &ModuleIdentifications::TriggerModule(), &ModuleIdentifications::RelayModule(),
          &ModuleIdentifications::SolidStateSwitchModule()})
        for (const ModuleProbingData& module : *modules)
            text << separator << "Module:PN=" << module.GetProductId() << ",HW=0x" << module.GetHardwareId()
                 << ",CW=0x" << module.GetConfigwareId();
    return text.str();
}

void Ksm7100FwDiagnosticHandlers::HandleIdentify(Dispatcher& dispatcher)
{
    dispatcher.FinishCommand();
    // Returns at once; the display blinks in the background.
    WithHardwareMutex([this](Ksm7100&) { m_Context.display->Blink(kIdentifyLines, kIdentifySeconds); });
}

void Ksm7100FwDiagnosticHandlers::HandleDisplay(Dispatcher& dispatcher)
{
    // The mode is switched before FinishCommand, so with a surplus argument the new mode
    // holds and 1004 is queued as well. The background tasks take the mutex where they
    // touch the display.
    Ksm7100FwBackgroundTasks& tasks = *m_Context.backgroundTasks;
    switch (DisplayModes().Match(dispatcher.GetKeywordArgument()))
    {
    case DisplayMode::Default:
        tasks.SelectDefaultMode();
        break;
    case DisplayMode::Temperature:
        tasks.SelectTemperatureMode();
        break;
    case DisplayMode::MemoryTest:
        tasks.StartMemoryTestDisplay();
        break;
    case DisplayMode::Custom:
        tasks.ShowCustomText(dispatcher.GetShortStringArgument());
        break;
    }
    dispatcher.FinishCommand();
}

unsigned int Ksm7100FwDiagnosticHandlers::CheckedMemoryIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(kTestedMemories))
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid memory index");
    return static_cast<unsigned int>(index);
}

void Ksm7100FwDiagnosticHandlers::HandleMemoryTestEnable(Dispatcher& dispatcher)
{
    const int index = dispatcher.GetIntArgument();
    const bool on = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<MemoryTester> tester = instrument.GetMemoryTester();
        tester->EnableTest(CheckedMemoryIndex(index), on);
    });
}

void Ksm7100FwDiagnosticHandlers::HandleMemoryTestLatch(Dispatcher& dispatcher)
{
    const int index = dispatcher.GetIntArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<MemoryTester> tester = instrument.GetMemoryTester();
        tester->ReadResult(CheckedMemoryIndex(index));
    });
}

} // namespace VeltraneKsm7100
