#pragma once

#include "hardware/IPostResettable.h"
#include "hardware/IPreResettable.h"
#include "hardware/IProductNumber.h"
#include "hardware/IResettable.h"
#include "hardware/ISelftestable.h"
#include "hardware/ISerialNumber.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "hardware/ModuleProbingData.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class AnalyzerInput;
class AnalyzerModule;
class Backplane;
class CentralFpga;
class ClockModule;
class ClockModuleHw;
class CpuBoard;
class DebugIo;
class DividedClockGenerator;
class Display;
class EdgeLevelTrigger;
class ErrorCounter;
class EventSignals;
class FpgaBoard;
class GeneratorModeMux;
class GeneratorModule;
class GeneratorOutput;
class LanResetButton;
class Mainframe;
class MemoryTester;
class NrzSamplerCommon;
class OutputChannelMux;
class PatternDetector;
class PatternRecorder;
class PatternSampler;
class PwmSamplerCommon;
class RelayModule;
class RelayModuleSwitch;
class RetriggerDelay;
class SolidStateSwitchModule;
class SolidStateSwitchModuleDifferentialSwitch;
class Sequencer;
class TransceiverController;
class TriggerInput;
class TriggerModule;
class TriggerOutput;
class UnsupportedModule;

// The root of the instrument model. Constructing it brings the instrument up: the
// driver and the central FPGA, the front-end slots powered, the clock-module position
// and the seven slots probed, every component of what was found created in one fixed
// order within the per-class limits (a module that cannot be built is replaced by an
// UnsupportedModule), and one full reset pass. Afterwards it hands out the parts by
// type and index. Nothing here locks: callers hold the HardwareMutex.
class Ksm7100 : public IProductNumber, public ISerialNumber
{
public:
    Ksm7100();
    ~Ksm7100() override;

    Ksm7100(const Ksm7100&) = delete;
    Ksm7100& operator=(const Ksm7100&) = delete;

    // The mainframe's texts ("No mainframe found" without one).
    std::string GetProductNumber() override;
    std::string GetSerialNumber() override;

    // All pre-resets, then all resets, then all post-resets, each in creation order;
    // an exception ends the pass where it happens.
    void Reset();
    // Runs every self-test in order, collecting their messages; false when one failed.
    bool SelfTest(std::vector<std::string>& errors);

    std::shared_ptr<Mainframe> GetMainframe();
    std::shared_ptr<FpgaBoard> GetFpgaBoard();
    std::shared_ptr<CpuBoard> GetCpuBoard();
    std::shared_ptr<DebugIo> GetDebugIo();
    std::shared_ptr<Display> GetDisplay();
    std::shared_ptr<LanResetButton> GetLanResetButton();
    std::shared_ptr<EventSignals> GetEventSignals();
    std::shared_ptr<ErrorCounter> GetErrorCounter();
    std::shared_ptr<ClockModule> GetClockModule();
    bool HasClockModule();
    std::shared_ptr<Sequencer> GetSequencer();
    bool HasSequencer();
    std::shared_ptr<MemoryTester> GetMemoryTester();
    bool HasMemoryTester();
    std::shared_ptr<DividedClockGenerator> GetDividedClockGenerator();
    bool HasDividedClockGenerator();

    // Generator outputs count over the instrument, two a module in slot order.
    std::shared_ptr<GeneratorOutput> GetGeneratorOutput(unsigned int index);
    unsigned int GetGeneratorOutputCount();
    std::shared_ptr<GeneratorModule> GetGeneratorModule(unsigned int index);
    unsigned int GetGeneratorModuleCount();

    std::shared_ptr<UnsupportedModule> GetUnsupportedModule(unsigned int index);
    unsigned int GetUnsupportedModuleCount();

    // Capture and events.
    std::shared_ptr<NrzSamplerCommon> GetNrzSamplerCommon();
    std::shared_ptr<PwmSamplerCommon> GetPwmSamplerCommon();
    std::shared_ptr<PatternSampler> GetPatternSampler(unsigned int index);
    unsigned int GetPatternSamplerCount();
    std::shared_ptr<PatternRecorder> GetPatternRecorder(unsigned int index);
    unsigned int GetPatternRecorderCount();
    std::shared_ptr<PatternDetector> GetPatternDetector(unsigned int index);
    unsigned int GetPatternDetectorCount();
    std::shared_ptr<EdgeLevelTrigger> GetEdgeLevelTrigger(unsigned int index);
    unsigned int GetEdgeLevelTriggerCount();

    // Analyzer inputs (two a module, in slot order) and modules: "No analyzer input
    // with index N found" / "No analyzer module with index N found".
    std::shared_ptr<AnalyzerInput> GetAnalyzerInput(unsigned int index);
    unsigned int GetAnalyzerInputCount();
    std::shared_ptr<AnalyzerModule> GetAnalyzerModule(unsigned int index);
    unsigned int GetAnalyzerModuleCount();

    // Trigger inputs and outputs (two a module, in slot order) and modules: "No trigger
    // input / output / module with index N found".
    std::shared_ptr<TriggerInput> GetTriggerInput(unsigned int index);
    unsigned int GetTriggerInputCount();
    std::shared_ptr<TriggerOutput> GetTriggerOutput(unsigned int index);
    unsigned int GetTriggerOutputCount();
    std::shared_ptr<TriggerModule> GetTriggerModule(unsigned int index);
    unsigned int GetTriggerModuleCount();

    std::shared_ptr<RelayModule> GetRelayModule(unsigned int index);
    unsigned int GetRelayModuleCount();
    // Two a relay module, in slot order.
    std::shared_ptr<RelayModuleSwitch> GetRelaySwitch(unsigned int index);
    unsigned int GetRelaySwitchCount();

    std::shared_ptr<SolidStateSwitchModule> GetSolidStateSwitchModule(unsigned int index);
    unsigned int GetSolidStateSwitchModuleCount();
    // One a solid-state switch module.
    std::shared_ptr<SolidStateSwitchModuleDifferentialSwitch> GetSolidStateSwitch(unsigned int index);
    unsigned int GetSolidStateSwitchCount();

    // The root of the sub-instrument tree (for diagnosis).
    std::shared_ptr<Ksm7100SubInstrument> GetRoot() const { return m_Root; }

private:
    // The front-end module classes, in the order in which a probed slot is matched.
    enum ModuleClass
    {
        Generator,
        Trigger,
        Analyzer,
        Relay,
        SolidStateSwitch,
        ModuleClassCount
    };

    void CreateRootSubInstrument();
    void Build();
    void AddFpga();
    void AddBackplane();
    bool ProbeClock();
    void AddClock();
    void AddFpgaBoard();
    void AddCpuBoard();
    void AddMemoryTester();
    void AddHsDataComponents();
    void AddSequencer();
    void AddFrontends();
    void AddSamplers();
    void AddRecorders();
    void AddDetectors();
    void AddOtherComponents();
    void AddGeneratorModule(unsigned int slot, const ModuleProbingData& probingData);
    void AddTriggerModule(unsigned int slot, const ModuleProbingData& probingData);
    void AddAnalyzerModule(unsigned int slot, const ModuleProbingData& probingData);
    void AddRelayModule(unsigned int slot, const ModuleProbingData& probingData);
    void AddSolidStateSwitchModule(unsigned int slot, const ModuleProbingData& probingData);
    void AddPlaceholderModule(int slot, const ModuleProbingData& probingData, int reason);

    // The clock requirement and then the limit of the class; a module that fails
    // either gets its WARNING and a placeholder, and the result is false.
    bool AcceptModule(ModuleClass moduleClass, unsigned int slot, const ModuleProbingData& probingData);
    // A module that matches no class's identification list: reported as an
    // unsupported module.
    void AddUnknownModule(unsigned int slot, const ModuleProbingData& probingData);

    // Joins the reset list.
    void AddToResetList(const std::shared_ptr<IResettable>& component) { m_ResetList.push_back(component); }

    template <class T>
    std::shared_ptr<T> FindUnique(const char* message);
    template <class T>
    std::shared_ptr<T> FindByIndex(const char* messageStart, unsigned int index);
    template <class T>
    unsigned int Count();

    std::shared_ptr<Ksm7100SubInstrument> m_Root;
    uint32_t m_GeneratorOutputCounter = 0;
    uint32_t m_TriggerOutputCounter = 0;
    std::shared_ptr<CentralFpga> m_Fpga;
    std::shared_ptr<ClockModuleHw> m_ClockHw;
    std::shared_ptr<GeneratorModeMux> m_GeneratorModeMux;
    std::shared_ptr<OutputChannelMux> m_OutputChannelMux;
    std::shared_ptr<TransceiverController> m_TransceiverController;
    std::shared_ptr<Backplane> m_Backplane;
    std::shared_ptr<Mainframe> m_Mainframe;
    std::vector<std::shared_ptr<IPreResettable>> m_PreResetList;
    std::vector<std::shared_ptr<IResettable>> m_ResetList;
    std::vector<std::shared_ptr<IPostResettable>> m_PostResetList;
    std::vector<std::shared_ptr<ISelftestable>> m_SelfTestList;
    std::shared_ptr<RetriggerDelay> m_GlobalRelayRetriggerDelay;
    // Modules accepted per class so far (the limits count them).
    std::array<unsigned int, ModuleClassCount> m_AcceptedModules {};
};

} // namespace VeltraneKsm7100
