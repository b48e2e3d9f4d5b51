#include "ksm7100/Ksm7100.h"

#include "ArgumentOutOfRangeException.h"
#include "analyzer/AnalyzerInput.h"
#include "analyzer/AnalyzerModule.h"
#include "analyzer/AnalyzerModuleHw.h"
#include "board/Backplane.h"
#include "capture/EdgeLevelTrigger.h"
#include "capture/NrzSamplerCommon.h"
#include "capture/NrzSamplerCommonHw.h"
#include "capture/PatternDetector.h"
#include "capture/PatternDetectorHw.h"
#include "capture/PatternRecorder.h"
#include "capture/PatternSampler.h"
#include "capture/PatternSamplerHardware.h"
#include "capture/PwmSamplerCommon.h"
#include "capture/PwmSamplerCommonHw.h"
#include "hardware/CentralFpga.h"
#include "clock/ClockModule.h"
#include "clock/ClockModuleHw.h"
#include "board/CpuBoard.h"
#include "board/DebugIo.h"
#include "sequencer/DividedClockGenerator.h"
#include "board/Display.h"
#include "hardware/EpcqAccess.h"
#include "hardware/EpcqProgrammer.h"
#include "board/ErrorCounter.h"
#include "board/EventSignals.h"
#include "board/FpgaBoard.h"
#include "board/GeneratorModeMux.h"
#include "generator/GeneratorModule.h"
#include "generator/GeneratorModuleHw.h"
#include "generator/GeneratorOutput.h"
#include "generator/GeneratorOutputHw.h"
#include "hardware/IoAccess.h"
#include "board/LanResetButton.h"
#include "Logger.h"
#include "board/Mainframe.h"
#include "board/MemoryTester.h"
#include "ksm7100/ModuleIdentifications.h"
#include "board/OutputChannelMux.h"
#include "board/RetriggerDelay.h"
#include "hardware/FrontendInputLocation.h"
#include "relay/RelayModule.h"
#include "relay/RelayModuleHw.h"
#include "relay/RelayModuleSwitch.h"
#include "sequencer/Sequencer.h"
#include "solidstate/SolidStateSwitchModule.h"
#include "solidstate/SolidStateSwitchModuleDifferentialSwitch.h"
#include "solidstate/SolidStateSwitchModuleHw.h"
#include "board/TransceiverController.h"
#include "modules/UnsupportedModule.h"
#include "trigger/TriggerInput.h"
#include "trigger/TriggerModule.h"
#include "trigger/TriggerModuleHw.h"
#include "trigger/TriggerOutput.h"

#include <cassert>
#include <initializer_list>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
namespace Logger = VeltraneInstrument::Logger;

namespace
{

struct ModuleClassRules
{
    bool needsClockModule;
    unsigned int limit;
    const char* clockWarning;
    const char* limitWarning;
};

// Indexed by the module class.
constexpr ModuleClassRules kModuleClassRules[] = {
    {true, 5, "Generator module will not be instantiated (requires clock module)", "Too many generator modules"},
    {true, 2, "Trigger module will not be instantiated (requires clock module)", "Too many trigger modules"},
    {false, 2, nullptr, "Too many analyzer modules"},
    {false, 7, nullptr, "Too many relay switch modules"},
    {true, 5, "Solid-state switch module will not be instantiated (requires clock module)",
     "Too many solid-state switch modules"},
};

constexpr int kClockModuleChannel = 0;
constexpr unsigned int kFrontendSlotCount = 7;

void LogIdentification(const char* text, const ModuleProbingData& probingData)
{
    Logger::WarningWithNumbers(text, probingData.GetProductId(), ", HWID=", probingData.GetHardwareId(), ", CWID=",
                               probingData.GetConfigwareId());
}

} // namespace

Ksm7100::Ksm7100()
{
    CreateRootSubInstrument();
    Build();
    Reset();
}

Ksm7100::~Ksm7100() = default;

void Ksm7100::CreateRootSubInstrument()
{
    m_Root = std::make_shared<Ksm7100SubInstrument>();
}

void Ksm7100::Build()
{
    m_GeneratorOutputCounter = 0;
    m_TriggerOutputCounter = 0;
    AddFpga();
    AddBackplane();
    AddClock();
    AddFpgaBoard();
    AddCpuBoard();
    if (m_Fpga->IsMemoryTestConfigware())
    {
        AddMemoryTester();
    }
    else
    {
        AddHsDataComponents();
        AddSequencer();
        AddFrontends();
        AddSamplers();
        AddRecorders();
        AddDetectors();
    }
    AddOtherComponents();
}

void Ksm7100::AddFpga()
{
    auto ioAccess = std::make_shared<IoAccess>();
    auto epcqAccess = std::make_shared<EpcqAccess>(ioAccess);
    auto programmer = std::make_shared<EpcqProgrammer>(epcqAccess);
    m_Fpga = std::make_shared<CentralFpga>(ioAccess, programmer, false);
    m_Fpga->StartModulesIfEnabled();
    AddToResetList(m_Fpga);
}

void Ksm7100::AddBackplane()
{
    assert(m_Fpga);
    m_Backplane = std::make_shared<Backplane>(m_Fpga);
}

bool Ksm7100::ProbeClock()
{
    assert(m_Fpga);
    const ModuleProbingData probingData = m_Fpga->ProbeModule(kClockModuleChannel);
    if (probingData.IsNotPresent())
    {
        Logger::Warning("Found no clock module");
        return false;
    }
    if (probingData.MatchesAny(ClockModule::GetProbingData()))
        return true;
    LogIdentification("Found an unknown clock module with with PRID=", probingData);
    AddPlaceholderModule(-1, probingData, UnsupportedModule::NotSupported);
    return false;
}

void Ksm7100::AddClock()
{
    assert(m_Fpga);
    if (!ProbeClock())
    {
        Logger::Warning("Clock will not be instantiated");
        return;
    }
    m_ClockHw = std::make_shared<ClockModuleHw>(m_Fpga);
    auto clockModule = std::make_shared<ClockModule>(m_ClockHw);
    m_Root->AddChild(clockModule);
    AddToResetList(m_ClockHw);
    AddToResetList(clockModule);
    m_PostResetList.push_back(clockModule);
    m_SelfTestList.push_back(clockModule);
}

void Ksm7100::AddFpgaBoard()
{
    assert(m_Fpga);
    auto board = std::make_shared<FpgaBoard>(m_Fpga, m_ClockHw);
    m_Root->AddChild(board);
    AddToResetList(board);
}

void Ksm7100::AddCpuBoard()
{
    m_Root->AddChild(std::make_shared<CpuBoard>());
}

void Ksm7100::AddMemoryTester()
{
    auto tester = std::make_shared<MemoryTester>(m_Fpga);
    m_Root->AddChild(tester);
    AddToResetList(tester);
}

void Ksm7100::AddHsDataComponents()
{
    assert(m_Fpga);
    if (m_ClockHw)
    {
        m_GeneratorModeMux = std::make_shared<GeneratorModeMux>(m_Fpga, m_ClockHw);
        AddToResetList(m_GeneratorModeMux);
    }
    m_TransceiverController = std::make_shared<TransceiverController>(m_Fpga);
    AddToResetList(m_TransceiverController);
}

void Ksm7100::AddSequencer()
{
    if (!m_ClockHw)
    {
        Logger::Warning("Sequencer will not be instantiated (requires clock module)");
        return;
    }
    m_OutputChannelMux = std::make_shared<OutputChannelMux>(m_Fpga, m_ClockHw);
    auto sequencer = std::make_shared<Sequencer>(m_Fpga, m_ClockHw, m_OutputChannelMux);
    m_Root->AddChild(sequencer);
    AddToResetList(m_OutputChannelMux);
    AddToResetList(sequencer);
    m_SelfTestList.push_back(sequencer);
}

void Ksm7100::AddFrontends()
{
    assert(m_Fpga);
    m_GlobalRelayRetriggerDelay = std::make_shared<RetriggerDelay>(25, false);
    for (unsigned int slot = 0; slot < kFrontendSlotCount; ++slot)
    {
        const ModuleProbingData probingData = m_Fpga->ProbeModule(static_cast<int>(slot) + 1);
        if (probingData.IsNotPresent())
            continue;
        if (probingData.MatchesAny(ModuleIdentifications::GeneratorModule()))
            AddGeneratorModule(slot, probingData);
        else if (probingData.MatchesAny(ModuleIdentifications::TriggerModule()))
            AddTriggerModule(slot, probingData);
        else if (probingData.MatchesAny(ModuleIdentifications::AnalyzerModule()))
            AddAnalyzerModule(slot, probingData);
        else if (probingData.MatchesAny(ModuleIdentifications::RelayModule()))
            AddRelayModule(slot, probingData);
        else if (probingData.MatchesAny(ModuleIdentifications::SolidStateSwitchModule()))
            AddSolidStateSwitchModule(slot, probingData);
        else
            AddUnknownModule(slot, probingData);
    }
}

bool Ksm7100::AcceptModule(ModuleClass moduleClass, unsigned int slot, const ModuleProbingData& probingData)
{
    const ModuleClassRules& rules = kModuleClassRules[moduleClass];
    if (rules.needsClockModule && !m_ClockHw)
    {
        Logger::Warning(rules.clockWarning);
        AddPlaceholderModule(static_cast<int>(slot), probingData, UnsupportedModule::NeedsClockModule);
        return false;
    }
    if (m_AcceptedModules[moduleClass] >= rules.limit)
    {
        Logger::Warning(rules.limitWarning);
        AddPlaceholderModule(static_cast<int>(slot), probingData, UnsupportedModule::TooManyOfItsClass);
        return false;
    }
    ++m_AcceptedModules[moduleClass];
    return true;
}

// A module that matches no class's identification list.
void Ksm7100::AddUnknownModule(unsigned int slot, const ModuleProbingData& probingData)
{
    LogIdentification("Found an unsupported front-end module with PRID=", probingData);
    AddPlaceholderModule(static_cast<int>(slot), probingData, UnsupportedModule::NotSupported);
}

// The module hardware, its two outputs (hardware, then channel) and the module, which
// joins the tree before its outputs.
void Ksm7100::AddGeneratorModule(unsigned int slot, const ModuleProbingData& probingData)
{
    assert(m_Fpga && m_TransceiverController && m_GlobalRelayRetriggerDelay && m_Backplane);
    if (!AcceptModule(Generator, slot, probingData))
        return;
    const int slotIndex = static_cast<int>(slot);
    auto moduleHw = std::make_shared<GeneratorModuleHw>(slotIndex + 1, slotIndex, m_Fpga, m_ClockHw,
                                                        m_TransceiverController, m_GlobalRelayRetriggerDelay);
    auto outputHw0 = std::make_shared<GeneratorOutputHw>(FrontendOutputLocation(slot, 0), moduleHw);
    auto outputHw1 = std::make_shared<GeneratorOutputHw>(FrontendOutputLocation(slot, 1), moduleHw);
    auto output0 = std::make_shared<GeneratorOutput>(moduleHw, outputHw0, m_OutputChannelMux, m_GeneratorModeMux,
                                                     m_ClockHw, m_GeneratorOutputCounter);
    auto output1 = std::make_shared<GeneratorOutput>(moduleHw, outputHw1, m_OutputChannelMux, m_GeneratorModeMux,
                                                     m_ClockHw, m_GeneratorOutputCounter + 1);
    auto module = std::make_shared<GeneratorModule>(moduleHw, m_OutputChannelMux, m_GeneratorModeMux, outputHw0,
                                                    outputHw1, m_ClockHw, m_Backplane);
    m_Root->AddChild(module);
    module->AddChild(output0);
    module->AddChild(output1);
    m_PreResetList.push_back(moduleHw);
    for (const std::shared_ptr<IResettable>& component :
         std::initializer_list<std::shared_ptr<IResettable>> {moduleHw, outputHw0, output0, outputHw1, output1, module})
        AddToResetList(component);
    m_PostResetList.push_back(module);
    m_SelfTestList.push_back(module);
    m_SelfTestList.push_back(output0);
    m_SelfTestList.push_back(output1);
    m_GeneratorOutputCounter += 2;
}

void Ksm7100::AddTriggerModule(unsigned int slot, const ModuleProbingData& probingData)
{
    assert(m_Fpga && m_TransceiverController && m_GlobalRelayRetriggerDelay);
    if (!AcceptModule(Trigger, slot, probingData))
        return;
    auto hardware = std::make_shared<TriggerModuleHw>(static_cast<int>(slot) + 1, static_cast<int>(slot), m_Fpga,
                                                      m_TransceiverController, m_GlobalRelayRetriggerDelay);
    auto output0 = std::make_shared<TriggerOutput>(FrontendOutputLocation(slot, 0), hardware, m_OutputChannelMux,
                                                   m_GeneratorModeMux, m_ClockHw, m_TransceiverController,
                                                   m_TriggerOutputCounter);
    auto output1 = std::make_shared<TriggerOutput>(FrontendOutputLocation(slot, 1), hardware, m_OutputChannelMux,
                                                   m_GeneratorModeMux, m_ClockHw, m_TransceiverController,
                                                   m_TriggerOutputCounter + 1);
    auto input0 = std::make_shared<TriggerInput>(FrontendInputLocation(slot, 0), hardware, m_TransceiverController);
    auto input1 = std::make_shared<TriggerInput>(FrontendInputLocation(slot, 1), hardware, m_TransceiverController);
    auto module = std::make_shared<TriggerModule>(hardware);
    m_TriggerOutputCounter += 2;
    m_PreResetList.push_back(hardware);
    AddToResetList(hardware);
    AddToResetList(input0);
    AddToResetList(input1);
    AddToResetList(output0);
    AddToResetList(output1);
    AddToResetList(module);
    m_PostResetList.push_back(output0);
    m_PostResetList.push_back(output1);
    m_Root->AddChild(module);
    module->AddChild(input0);
    module->AddChild(input1);
    module->AddChild(output0);
    module->AddChild(output1);
}

void Ksm7100::AddAnalyzerModule(unsigned int slot, const ModuleProbingData& probingData)
{
    assert(m_Fpga && m_TransceiverController && m_GlobalRelayRetriggerDelay);
    if (!AcceptModule(Analyzer, slot, probingData))
        return;
    auto hardware = std::make_shared<AnalyzerModuleHw>(static_cast<int>(slot) + 1, static_cast<int>(slot), m_Fpga,
                                                       m_TransceiverController, m_GlobalRelayRetriggerDelay);
    auto input0 = std::make_shared<AnalyzerInput>(FrontendInputLocation(slot, 0), hardware);
    auto input1 = std::make_shared<AnalyzerInput>(FrontendInputLocation(slot, 1), hardware);
    auto module = std::make_shared<AnalyzerModule>(hardware);
    m_PreResetList.push_back(hardware);
    AddToResetList(hardware);
    AddToResetList(input0);
    AddToResetList(input1);
    AddToResetList(module);
    m_Root->AddChild(module);
    module->AddChild(input0);
    module->AddChild(input1);
}

// The relay hardware (SPI channel slot + 1, the shared relay pacing), its two
// switches, children of the module, and the module; the switches alone are self-tested.
void Ksm7100::AddRelayModule(unsigned int slot, const ModuleProbingData& probingData)
{
    assert(m_Fpga && m_TransceiverController && m_GlobalRelayRetriggerDelay);
    if (!AcceptModule(Relay, slot, probingData))
        return;
    const int index = static_cast<int>(slot);
    auto hardware = std::make_shared<RelayModuleHw>(index + 1, index, m_Fpga, m_TransceiverController,
                                                    m_GlobalRelayRetriggerDelay);
    auto switch0 = std::make_shared<RelayModuleSwitch>(FrontendInputLocation(slot, 0), hardware, m_OutputChannelMux,
                                                       m_GeneratorModeMux);
    auto switch1 = std::make_shared<RelayModuleSwitch>(FrontendInputLocation(slot, 1), hardware, m_OutputChannelMux,
                                                       m_GeneratorModeMux);
    auto module = std::make_shared<RelayModule>(hardware);
    m_Root->AddChild(module);
    module->AddChild(switch0);
    module->AddChild(switch1);
    AddToResetList(hardware);
    AddToResetList(module);
    AddToResetList(switch0);
    AddToResetList(switch1);
    m_SelfTestList.push_back(switch0);
    m_SelfTestList.push_back(switch1);
}

void Ksm7100::AddSolidStateSwitchModule(unsigned int slot, const ModuleProbingData& probingData)
{
    assert(m_Fpga && m_TransceiverController && m_Backplane);
    if (!AcceptModule(SolidStateSwitch, slot, probingData))
        return;
    const int index = static_cast<int>(slot);
    auto hardware = std::make_shared<SolidStateSwitchModuleHw>(index + 1, index, m_Fpga, m_TransceiverController);
    auto differentialSwitch = std::make_shared<SolidStateSwitchModuleDifferentialSwitch>(
        FrontendConnectorLocation(slot, 0), hardware, m_OutputChannelMux, m_GeneratorModeMux, m_ClockHw, m_Backplane,
        m_GeneratorOutputCounter);
    auto module = std::make_shared<SolidStateSwitchModule>(hardware, m_OutputChannelMux, m_GeneratorModeMux, m_ClockHw,
                                                           m_Backplane);
    m_Root->AddChild(module);
    module->AddChild(differentialSwitch);
    m_GeneratorOutputCounter += 1;
    m_PreResetList.push_back(hardware);
    AddToResetList(hardware);
    AddToResetList(module);
    AddToResetList(differentialSwitch);
    m_PostResetList.push_back(module);
    m_SelfTestList.push_back(module);
}

// The samplers, recorders, detectors and edge/level triggers need no clock module.
void Ksm7100::AddSamplers()
{
    assert(m_Fpga);
    auto hardware = std::make_shared<PatternSamplerHardware>(m_Fpga);
    auto nrzHw = std::make_shared<NrzSamplerCommonHw>(hardware);
    auto nrz = std::make_shared<NrzSamplerCommon>(nrzHw);
    auto pwmHw = std::make_shared<PwmSamplerCommonHw>(hardware);
    auto pwm = std::make_shared<PwmSamplerCommon>(pwmHw);
    m_Root->AddChild(nrz);
    m_Root->AddChild(pwm);
    for (const std::shared_ptr<IResettable>& component :
         std::initializer_list<std::shared_ptr<IResettable>> {hardware, nrzHw, nrz, pwmHw, pwm})
        AddToResetList(component);
    for (int i = 0; i < 4; ++i)
    {
        auto sampler = std::make_shared<PatternSampler>(i, hardware, nrz, pwm);
        m_Root->AddChild(sampler);
        AddToResetList(sampler);
    }
}

void Ksm7100::AddRecorders()
{
    assert(m_Fpga);
    for (int i = 0; i < 4; ++i)
    {
        auto recorder = std::make_shared<PatternRecorder>(i, m_Fpga);
        m_Root->AddChild(recorder);
        AddToResetList(recorder);
    }
}

void Ksm7100::AddDetectors()
{
    assert(m_Fpga);
    auto hardware = std::make_shared<PatternDetectorHw>(m_Fpga);
    AddToResetList(hardware);
    for (int i = 0; i < 16; ++i)
    {
        auto detector = std::make_shared<PatternDetector>(i, hardware);
        m_Root->AddChild(detector);
        AddToResetList(detector);
    }
    for (int i = 0; i < 8; ++i)
    {
        auto trigger = std::make_shared<EdgeLevelTrigger>(i, m_Fpga);
        m_Root->AddChild(trigger);
        AddToResetList(trigger);
    }
}

void Ksm7100::AddOtherComponents()
{
    assert(m_Fpga);
    m_Mainframe = std::make_shared<Mainframe>();
    m_Root->AddChild(m_Mainframe);
    auto debugIo = std::make_shared<DebugIo>(m_Fpga);
    m_Root->AddChild(debugIo);
    AddToResetList(debugIo);
    auto eventSignals = std::make_shared<EventSignals>(m_Fpga);
    m_Root->AddChild(eventSignals);
    AddToResetList(eventSignals);
    auto display = std::make_shared<Display>(m_Fpga);
    m_Root->AddChild(display);
    AddToResetList(display);
    auto lanResetButton = std::make_shared<LanResetButton>(m_Fpga);
    m_Root->AddChild(lanResetButton);
    AddToResetList(lanResetButton);
    auto errorCounter = std::make_shared<ErrorCounter>(m_Fpga);
    m_Root->AddChild(errorCounter);
    AddToResetList(errorCounter);
    if (!m_ClockHw)
    {
        Logger::Warning("Divided clock generator will not be instantiated (requires clock module)");
        return;
    }
    auto dividedClockGenerator = std::make_shared<DividedClockGenerator>(m_Fpga, m_ClockHw);
    m_Root->AddChild(dividedClockGenerator);
    AddToResetList(dividedClockGenerator);
}

void Ksm7100::AddPlaceholderModule(int slot, const ModuleProbingData& probingData, int reason)
{
    m_Root->AddChild(std::make_shared<UnsupportedModule>(slot, probingData, reason));
}

void Ksm7100::Reset()
{
    for (std::shared_ptr<IPreResettable> entry : m_PreResetList)
        entry->PreReset();
    for (std::shared_ptr<IResettable> entry : m_ResetList)
        entry->Reset();
    for (std::shared_ptr<IPostResettable> entry : m_PostResetList)
        entry->PostReset();
}

bool Ksm7100::SelfTest(std::vector<std::string>& errors)
{
    bool passed = true;
    for (std::shared_ptr<ISelftestable> entry : m_SelfTestList)
    {
        if (!entry->SelfTest(errors))
            passed = false;
    }
    return passed;
}

std::string Ksm7100::GetProductNumber()
{
    return GetMainframe()->GetProductNumber();
}

std::string Ksm7100::GetSerialNumber()
{
    return GetMainframe()->GetSerialNumber();
}

template <class T>
std::shared_ptr<T> Ksm7100::FindUnique(const char* message)
{
    std::shared_ptr<T> result;
    try
    {
        Ksm7100SubInstrument::FindUnique<T>(m_Root.get(), result);
    }
    catch (const ArgumentOutOfRangeException&)
    {
        result.reset();
    }
    if (!result)
        throw ArgumentOutOfRangeException(message);
    return result;
}

template <class T>
std::shared_ptr<T> Ksm7100::FindByIndex(const char* messageStart, unsigned int index)
{
    std::shared_ptr<T> result;
    Ksm7100SubInstrument::FindByIndex<T>(m_Root.get(), result, index);
    if (!result)
        throw ArgumentOutOfRangeException(messageStart + std::to_string(index) + " found");
    return result;
}

template <class T>
unsigned int Ksm7100::Count()
{
    return Ksm7100SubInstrument::CountOfType<T>(m_Root.get());
}

std::shared_ptr<Mainframe> Ksm7100::GetMainframe()
{
    // Built with the tree, which does not change after construction; *IDN? asks
    // on every query, so it is kept rather than searched for.
    return m_Mainframe;
}

std::shared_ptr<FpgaBoard> Ksm7100::GetFpgaBoard()
{
    return FindUnique<FpgaBoard>("No FPGA board found");
}

std::shared_ptr<CpuBoard> Ksm7100::GetCpuBoard()
{
    return FindUnique<CpuBoard>("No CPU board found");
}

std::shared_ptr<DebugIo> Ksm7100::GetDebugIo()
{
    return FindUnique<DebugIo>("No debug I/O module found");
}

std::shared_ptr<Display> Ksm7100::GetDisplay()
{
    return FindUnique<Display>("No display module found");
}

std::shared_ptr<LanResetButton> Ksm7100::GetLanResetButton()
{
    return FindUnique<LanResetButton>("No LAN reset module found");
}

std::shared_ptr<EventSignals> Ksm7100::GetEventSignals()
{
    return FindUnique<EventSignals>("No event signals component found");
}

std::shared_ptr<ErrorCounter> Ksm7100::GetErrorCounter()
{
    return FindUnique<ErrorCounter>("No error counter found");
}

std::shared_ptr<MemoryTester> Ksm7100::GetMemoryTester()
{
    return FindUnique<MemoryTester>("No memory tester found");
}

std::shared_ptr<ClockModule> Ksm7100::GetClockModule()
{
    return FindUnique<ClockModule>("No clock module found");
}

bool Ksm7100::HasClockModule()
{
    return Count<ClockModule>() != 0;
}

std::shared_ptr<Sequencer> Ksm7100::GetSequencer()
{
    return FindUnique<Sequencer>("No sequencer found");
}

bool Ksm7100::HasSequencer()
{
    return Count<Sequencer>() != 0;
}

bool Ksm7100::HasMemoryTester()
{
    return Count<MemoryTester>() != 0;
}

std::shared_ptr<DividedClockGenerator> Ksm7100::GetDividedClockGenerator()
{
    return FindUnique<DividedClockGenerator>("No divided clock generator found");
}

bool Ksm7100::HasDividedClockGenerator()
{
    return Count<DividedClockGenerator>() != 0;
}

std::shared_ptr<GeneratorOutput> Ksm7100::GetGeneratorOutput(unsigned int index)
{
    return FindByIndex<GeneratorOutput>("No generator output with index ", index);
}

unsigned int Ksm7100::GetGeneratorOutputCount()
{
    return Count<GeneratorOutput>();
}

std::shared_ptr<GeneratorModule> Ksm7100::GetGeneratorModule(unsigned int index)
{
    return FindByIndex<GeneratorModule>("No generator module with index ", index);
}

unsigned int Ksm7100::GetGeneratorModuleCount()
{
    return Count<GeneratorModule>();
}

std::shared_ptr<UnsupportedModule> Ksm7100::GetUnsupportedModule(unsigned int index)
{
    return FindByIndex<UnsupportedModule>("No unsupported module placeholder with index ", index);
}

unsigned int Ksm7100::GetUnsupportedModuleCount()
{
    return Count<UnsupportedModule>();
}

std::shared_ptr<NrzSamplerCommon> Ksm7100::GetNrzSamplerCommon()
{
    return FindUnique<NrzSamplerCommon>("No common NRZ sampler configuration component found");
}

std::shared_ptr<PwmSamplerCommon> Ksm7100::GetPwmSamplerCommon()
{
    return FindUnique<PwmSamplerCommon>("No common PWM sampler configuration component found");
}

std::shared_ptr<PatternSampler> Ksm7100::GetPatternSampler(unsigned int index)
{
    return FindByIndex<PatternSampler>("No pattern sampler with index ", index);
}

unsigned int Ksm7100::GetPatternSamplerCount()
{
    return Count<PatternSampler>();
}

std::shared_ptr<PatternRecorder> Ksm7100::GetPatternRecorder(unsigned int index)
{
    std::shared_ptr<PatternRecorder> result;
    Ksm7100SubInstrument::FindByIndex<PatternRecorder>(m_Root.get(), result, index);
    if (!result)
        throw ArgumentOutOfRangeException("The requested sub-instrument was not found");
    return result;
}

unsigned int Ksm7100::GetPatternRecorderCount()
{
    return Count<PatternRecorder>();
}

std::shared_ptr<PatternDetector> Ksm7100::GetPatternDetector(unsigned int index)
{
    return FindByIndex<PatternDetector>("No pattern detector with index ", index);
}

unsigned int Ksm7100::GetPatternDetectorCount()
{
    return Count<PatternDetector>();
}

std::shared_ptr<EdgeLevelTrigger> Ksm7100::GetEdgeLevelTrigger(unsigned int index)
{
    return FindByIndex<EdgeLevelTrigger>("No edge/level trigger with index ", index);
}

unsigned int Ksm7100::GetEdgeLevelTriggerCount()
{
    return Count<EdgeLevelTrigger>();
}

std::shared_ptr<AnalyzerInput> Ksm7100::GetAnalyzerInput(unsigned int index)
{
    return FindByIndex<AnalyzerInput>("No analyzer input with index ", index);
}

unsigned int Ksm7100::GetAnalyzerInputCount()
{
    return Count<AnalyzerInput>();
}

std::shared_ptr<AnalyzerModule> Ksm7100::GetAnalyzerModule(unsigned int index)
{
    return FindByIndex<AnalyzerModule>("No analyzer module with index ", index);
}

unsigned int Ksm7100::GetAnalyzerModuleCount()
{
    return Count<AnalyzerModule>();
}

std::shared_ptr<TriggerInput> Ksm7100::GetTriggerInput(unsigned int index)
{
    return FindByIndex<TriggerInput>("No trigger input with index ", index);
}

unsigned int Ksm7100::GetTriggerInputCount()
{
    return Count<TriggerInput>();
}

std::shared_ptr<TriggerOutput> Ksm7100::GetTriggerOutput(unsigned int index)
{
    return FindByIndex<TriggerOutput>("No trigger output with index ", index);
}

unsigned int Ksm7100::GetTriggerOutputCount()
{
    return Count<TriggerOutput>();
}

std::shared_ptr<TriggerModule> Ksm7100::GetTriggerModule(unsigned int index)
{
    return FindByIndex<TriggerModule>("No trigger module with index ", index);
}

unsigned int Ksm7100::GetTriggerModuleCount()
{
    return Count<TriggerModule>();
}

std::shared_ptr<RelayModule> Ksm7100::GetRelayModule(unsigned int index)
{
    return FindByIndex<RelayModule>("No relay module with index ", index);
}

unsigned int Ksm7100::GetRelayModuleCount()
{
    return Count<RelayModule>();
}

std::shared_ptr<RelayModuleSwitch> Ksm7100::GetRelaySwitch(unsigned int index)
{
    return FindByIndex<RelayModuleSwitch>("No relay switch with index ", index);
}

unsigned int Ksm7100::GetRelaySwitchCount()
{
    return Count<RelayModuleSwitch>();
}

std::shared_ptr<SolidStateSwitchModule> Ksm7100::GetSolidStateSwitchModule(unsigned int index)
{
    return FindByIndex<SolidStateSwitchModule>("No solid-state switch module with index ", index);
}

unsigned int Ksm7100::GetSolidStateSwitchModuleCount()
{
    return Count<SolidStateSwitchModule>();
}

std::shared_ptr<SolidStateSwitchModuleDifferentialSwitch> Ksm7100::GetSolidStateSwitch(unsigned int index)
{
    return FindByIndex<SolidStateSwitchModuleDifferentialSwitch>("No solid-state switch with index ", index);
}

unsigned int Ksm7100::GetSolidStateSwitchCount()
{
    return Count<SolidStateSwitchModuleDifferentialSwitch>();
}

} // namespace VeltraneKsm7100
