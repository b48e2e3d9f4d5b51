/*
 * Builds the command table for the hidden DIAGnostic headers and carries out the commands it
 * lists. Short rows are lambdas made by small factories inside MakeCommands, while rows with
 * arguments of their own go to member functions. The usual path is to fetch the suffix and
 * arguments, call FinishCommand, touch the instrument inside WithHardwareMutex and then queue the
 * answer. HandleDisplay departs from this path: it acts on the background tasks before
 * FinishCommand and takes no mutex itself.
 */
#include "Ksm7100FwDiagnosticHandlers.h"

#include "common/ArgumentOutOfRangeException.h"
#include "firmware/services/FirmwareVersion.h"
#include "firmware/services/InstrumentDisplay.h"
#include "firmware/services/Ksm7100FwBackgroundTasks.h"
#include "Ksm7100FwKeywordTable.h"
#include "ksm7100lib/analyzer/AnalyzerModuleKind.h"
#include "ksm7100lib/board/Display.h"
#include "ksm7100lib/board/FpgaBoard.h"
#include "ksm7100lib/board/MemoryTester.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/generator/GeneratorModule.h"
#include "ksm7100lib/generator/GeneratorModuleKind.h"
#include "ksm7100lib/hardware/CentralFpga.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/relay/RelayModuleKind.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModule.h"
#include "ksm7100lib/solidstate/SolidStateSwitchModuleKind.h"
#include "ksm7100lib/trigger/TriggerModule.h"
#include "ksm7100lib/trigger/TriggerModuleKind.h"

#include <sstream>
#include <type_traits>
#include <utility>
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

// The number of DIAGnostic:TRIGger#, GENerator# and SOLidstateswitch# follows the
// second mnemonic.
constexpr int kModuleSuffix = 1;

// These values exist only inside this code: DisplayModes maps a keyword to one of them and
// HandleDisplay switches on the result. A new mode therefore needs both a table row and a case.
enum class DisplayMode
{
    Default,
    Temperature,
    MemoryTest,
    Custom
};

// The table is a function-local static, so it is built once, on the first call, and the returned
// reference stays valid afterwards. In SCPI notation the capitals mark the short form, as TEMP for
// TEMPerature.
const Ksm7100FwKeywordTable<DisplayMode>& DisplayModes()
{
    static const Ksm7100FwKeywordTable<DisplayMode> modes {{"DEFault", DisplayMode::Default},
                                                           {"TEMPerature", DisplayMode::Temperature},
                                                           {"MEMorytest", DisplayMode::MemoryTest},
                                                           {"CUSTom", DisplayMode::Custom}};
    return modes;
}

} // namespace

// MakeCommands runs before the base class is constructed, which is why it is static. The handlers
// it creates receive their group as an argument at call time instead of capturing this.
Ksm7100FwDiagnosticHandlers::Ksm7100FwDiagnosticHandlers(const Ksm7100FwHandlerContext& context)
    : Ksm7100FwHandlerGroup(context, MakeCommands())
{
}

// Each row gives a header, a handler and the kHidden flag. The handlers outlive this function, so
// the factories capture their parameters by value; a reference to a local here would dangle by the
// time a command runs.
Ksm7100FwHandlerGroup::Commands Ksm7100FwDiagnosticHandlers::MakeCommands()
{
    // The reader gets the instrument, and the answer is the Dispatcher member that sends what the
    // reader returned. The two must agree in type, which is why some readers below cast their
    // result.
    const auto query = [](auto read, auto answer) { return AnsweringQuery(read, answer); };
    // A query that answers a text that needs no hardware and no lock.
    const auto text = [](std::string (*make)()) -> Handler {
        // FinishCommand comes first because it is where a surplus argument is reported. The text
        // is made only when the query runs, not when the table is built.
        return [make](Ksm7100FwHandlerGroup&, Dispatcher& dispatcher) {
            dispatcher.FinishCommand();
            dispatcher.AddStringResponse(make());
        };
    };
    const auto floatAnswer = &Dispatcher::AddFloatResponse;
    const auto boolAnswer = &Dispatcher::AddBoolResponse;
    const auto unsignedAnswer = &Dispatcher::AddUintResponse;
    // A row without arguments on the module its number names: FinishCommand, then
    // act(instrument, n) under the mutex; what it returns, if anything, is answered as a
    // bool.
    const auto moduleCommand = [](auto act) -> Handler {
        return [act](Ksm7100FwHandlerGroup& group, Dispatcher& dispatcher) {
            const int n = dispatcher.GetSuffix(kModuleSuffix);
            dispatcher.FinishCommand();
            // The cast down from the base holds because this table is only handed to the base of a
            // Ksm7100FwDiagnosticHandlers object.
            auto& diagnostic = static_cast<Group&>(group);
            // The return type of act picks the branch at compile time. TRIGger#:GLOBal:CLEar
            // returns nothing and so answers nothing, while TRIGger#:GLOBal:STATe? returns a value
            // that is answered. A plain if would not compile, since a void result cannot be passed
            // to AddBoolResponse. In the answering branch the mutex wrapper has returned before
            // the response is added.
            if constexpr (std::is_void_v<decltype(act(std::declval<Ksm7100&>(), n))>)
                diagnostic.WithHardwareMutex([&](Ksm7100& instrument) { act(instrument, n); });
            else
                dispatcher.AddBoolResponse(
                    diagnostic.WithHardwareMutex([&](Ksm7100& instrument) { return act(instrument, n); }));
        };
    };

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
                 [](Ksm7100& instrument) { instrument.Get<Display>()->Reinitialize(); });
         },
         kHidden},
        {"DIAGnostic:FPGA:TEMPerature?",
         query([](Ksm7100& instrument) { return instrument.Get<FpgaBoard>()->GetTemperature(); }, floatAnswer),
         kHidden},
        {"DIAGnostic:CLOCk:MEASure?",
         query([](Ksm7100& instrument) { return instrument.Get<ClockModule>()->MeasureFrequency(); }, floatAnswer),
         kHidden},
        {"DIAGnostic:SUPPort:HARDware?", text(&SupportedHardwareText), kHidden},
        {"DIAGnostic:MEMTest:AVAilable?",
         query([](Ksm7100& instrument) { return instrument.Has<MemoryTester>(); }, boolAnswer), kHidden},
        {"DIAGnostic:MEMTest:NUMBer?", query([](Ksm7100& instrument) {
                                                 // The tester is looked up although the pointer is
                                                 // dropped: the answer is a constant, so this lookup
                                                 // is the row's only contact with the instrument.
                                                 // MEMTest:AVAilable? asks Has instead, which yields
                                                 // a bool.
                                                 instrument.Get<MemoryTester>();
                                                 return kTestedMemories;
                                             },
                                             unsignedAnswer),
         kHidden},
        {"DIAGnostic:MEMTest:ENABle", &Group::HandleMemoryTestEnable, kHidden},
        {"DIAGnostic:MEMTest:COUNters:LATCh", &Group::HandleMemoryTestLatch, kHidden},
        {"DIAGnostic:MEMTest:COUNters:BITS?", query([](Ksm7100& instrument) {
                                                        // The count is converted to double because it leaves
                                                        // through the float response. A double holds whole
                                                        // numbers exactly up to 2 to the 53rd, far above the
                                                        // total of 67108864, which is 2 to the 26th.
                                                        return static_cast<double>(
                                                            instrument.Get<MemoryTester>()->GetComparedBitCount());
                                                    },
                                                    floatAnswer),
         kHidden},
        {"DIAGnostic:MEMTest:COUNters:BITS:TOTal?", query([](Ksm7100& instrument) {
                                                              // As in MEMTest:NUMBer?, the lookup comes before a
                                                              // constant answer. The total is not read from the
                                                              // tester.
                                                              instrument.Get<MemoryTester>();
                                                              return kComparedBitsTotal;
                                                          },
                                                          floatAnswer),
         kHidden},
        {"DIAGnostic:MEMTest:COUNters:ERRors?",
         query([](Ksm7100& instrument) { return instrument.Get<MemoryTester>()->GetBitErrorCount(); }, unsignedAnswer),
         kHidden},
        {"DIAGnostic:TRIGger#:GLOBal:SENSitivity", &Group::HandleGlobalTriggerSensitivity, kHidden},
        {"DIAGnostic:TRIGger#:GLOBal:CLEar", moduleCommand([](Ksm7100& instrument, int n) {
             instrument.Get<TriggerModule>(ModuleIndexOfChannel(n))->ArmGlobalTriggerDetector();
         }),
         kHidden},
        {"DIAGnostic:TRIGger#:GLOBal:STATe?", moduleCommand([](Ksm7100& instrument, int n) {
             return instrument.Get<TriggerModule>(ModuleIndexOfChannel(n))->ReadGlobalTriggerDetector();
         }),
         kHidden},
        {"DIAGnostic:GENerator#:ICHeck?", moduleCommand([](Ksm7100& instrument, int n) {
             return instrument.Get<GeneratorModule>(ModuleIndexOfChannel(n))->CheckDataIntegrity();
         }),
         kHidden},
        {"DIAGnostic:SOLidstateswitch#:ICHeck?", moduleCommand([](Ksm7100& instrument, int n) {
             // The number in the header is used directly as the module index here, whereas the
             // trigger and generator rows convert theirs with ModuleIndexOfChannel.
             return instrument.Get<SolidStateSwitchModule>(static_cast<unsigned int>(n))->CheckDataIntegrity();
         }),
         kHidden},
    };
}

std::string Ksm7100FwDiagnosticHandlers::SupportedHardwareText()
{
    std::ostringstream text;
    const char* separator = "";
    for (const SupportedFpga& fpga : CentralFpga::BuildSupportedFpgaTable())
    {
        // The separator is written in front of an entry, so the text never ends with one. These
        // numbers are printed in decimal.
        text << separator << "FPGA:HW=" << fpga.m_BoardVersion << ",CW=" << fpga.m_ConfigwareRevision;
        separator = ";";
    }
    // The hex setting stays on the stream until it is changed, so it has to come after the FPGA
    // loop. From here an integer 26 prints as 1a, and the 0x is written by hand because std::hex
    // does not add it.
    text << std::hex;
    // The order of this list is the order of the answer: generator, analyzer, trigger, relay,
    // solid-state switch. The entries are addresses, so each Identifications function has to
    // return a reference, and all of them to the same type. A new module kind shows up in the
    // answer only once it is added here.
    for (const auto* modules :
         {&GeneratorModuleKind::Identifications(), &AnalyzerModuleKind::Identifications(),
          &TriggerModuleKind::Identifications(), &RelayModuleKind::Identifications(),
          &SolidStateSwitchModuleKind::Identifications()})
        for (const ModuleProbingData& module : *modules)
            text << separator << "Module:PN=" << module.GetProductId() << ",HW=0x" << module.GetHardwareId()
                 << ",CW=0x" << module.GetConfigwareId();
    return text.str();
}

// The instrument passed to the callback is unused; the wrapper is there so that the blink is
// started under the hardware mutex.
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
        // The text is fetched only in this case, as the other modes take no second argument.
        // CUSTom,"abc" uses up both arguments, while DEFault,"abc" leaves the string for
        // FinishCommand to report.
        tasks.ShowCustomText(dispatcher.GetShortStringArgument());
        break;
    }
    dispatcher.FinishCommand();
}

void Ksm7100FwDiagnosticHandlers::HandleGlobalTriggerSensitivity(Dispatcher& dispatcher)
{
    const int n = dispatcher.GetSuffix(kModuleSuffix);
    bool flags[4] {};
    // One flag is fetched per pass, so the arguments are taken in the order they were sent. Four
    // fetches written inside one call's argument list would have no guaranteed order.
    for (bool& flag : flags)
        flag = dispatcher.GetBoolArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        instrument.Get<TriggerModule>(ModuleIndexOfChannel(n))
            ->ConfigureGlobalTriggerDetector(flags[0], flags[1], flags[2], flags[3]);
    });
}

unsigned int Ksm7100FwDiagnosticHandlers::CheckedMemoryIndex(int index)
{
    // The bound is cast to int so that the comparison stays signed. With six memories, 0 to 5
    // pass, while -1 and 6 throw. After this check the conversion to unsigned cannot change the
    // value.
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
        // The lookup comes before CheckedMemoryIndex, so a failure to find the tester takes
        // precedence over a bad index.
        const std::shared_ptr<MemoryTester> tester = instrument.Get<MemoryTester>();
        tester->EnableTest(CheckedMemoryIndex(index), on);
    });
}

// This command answers nothing itself. COUNters:BITS? and COUNters:ERRors? return the numbers but
// take no memory index, so the memory is named here, before they are sent.
void Ksm7100FwDiagnosticHandlers::HandleMemoryTestLatch(Dispatcher& dispatcher)
{
    const int index = dispatcher.GetIntArgument();
    dispatcher.FinishCommand();
    WithHardwareMutex([&](Ksm7100& instrument) {
        const std::shared_ptr<MemoryTester> tester = instrument.Get<MemoryTester>();
        tester->ReadResult(CheckedMemoryIndex(index));
    });
}

} // namespace VeltraneKsm7100
