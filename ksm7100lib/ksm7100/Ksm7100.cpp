/*
 * Assembles the instrument from what probing finds, then resets it. Most parts go into two
 * structures: the tree under m_Root, used for lookup by type and index, and m_Lists, which runs
 * the reset passes in the order of enlisting. The build steps depend on each other through
 * members: m_Fpga must exist first, and m_ClockHw stays null without a usable clock module, which
 * makes later steps leave out what needs it. Moving a step therefore changes both the reset order
 * and which pointers later steps receive.
 */
#include "ksm7100/Ksm7100.h"

#include "board/Backplane.h"
#include "board/CpuBoard.h"
#include "board/DebugIo.h"
#include "board/Display.h"
#include "board/ErrorCounter.h"
#include "board/EventSignals.h"
#include "board/FpgaBoard.h"
#include "board/GeneratorModeMux.h"
#include "board/LanResetButton.h"
#include "board/Mainframe.h"
#include "board/MemoryTester.h"
#include "board/OutputChannelMux.h"
#include "board/RetriggerDelay.h"
#include "board/TransceiverController.h"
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
#include "clock/ClockModule.h"
#include "clock/ClockModuleHw.h"
#include "common/Logger.h"
#include "hardware/CentralFpga.h"
#include "hardware/EpcqAccess.h"
#include "hardware/EpcqProgrammer.h"
#include "hardware/IoAccess.h"
#include "ksm7100/ModuleKinds.h"
#include "modules/ModuleBuildContext.h"
#include "modules/UnsupportedModule.h"
#include "sequencer/DividedClockGenerator.h"
#include "sequencer/Sequencer.h"

#include <cassert>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
namespace Logger = VeltraneInstrument::Logger;

namespace
{

// Channel 0 belongs to the clock module, so front-end slots 0 to 6 use channels 1 to 7.
constexpr int kClockModuleChannel = 0;
constexpr unsigned int kFrontendSlotCount = 7;

// The text must end with the label of the product id, because that number follows it directly.
void LogIdentification(const char* text, const ModuleProbingData& probingData)
{
    Logger::WarningWithNumbers(text, probingData.GetProductId(), ", HWID=", probingData.GetHardwareId(), ", CWID=",
                               probingData.GetConfigwareId());
}

} // namespace

Ksm7100::Ksm7100()
{
    // The root must exist before Build, whose steps add children to it, and the reset needs the
    // lists that Build fills. An exception from any of the three leaves no instrument object.
    CreateRootSubInstrument();
    Build();
    Reset();
}

Ksm7100::~Ksm7100() = default;

void Ksm7100::CreateRootSubInstrument()
{
    m_Root = std::make_shared<Ksm7100SubInstrument>();
}

// The declared order of the instrument: each step creates its components and enlists
// them in the order in which the reset passes run them.
void Ksm7100::Build()
{
    // Both counters go into the build context of each front-end module, so they are zeroed before
    // the slots are walked.
    m_GeneratorOutputCounter = 0;
    m_TriggerOutputCounter = 0;
    AddFpga();
    AddBackplane();
    AddClock();
    AddFpgaBoard();
    AddCpuBoard();
    // With the memory test configware the slots are not probed for front-end modules, and the
    // transceiver controller and both muxes stay null.
    if (m_Fpga->IsMemoryTestConfigware())
    {
        AddMemoryTester();
    }
    else
    {
        // This order matters: the front ends need the transceiver controller from the first step
        // and receive the output channel mux from the second.
        AddHsDataComponents();
        AddSequencer();
        AddFrontends();
        AddSamplers();
        AddRecorders();
        AddDetectors();
    }
    AddOtherComponents();
    // Comes last, when the tree holds every part added above.
    m_Lists.TakeSelfTestsFrom(m_Root.get());
}

template <class T>
void Ksm7100::AddPart(const std::shared_ptr<T>& component)
{
    m_Root->AddChild(component);
    m_Lists.Enlist(component);
}

void Ksm7100::AddFpga()
{
    auto ioAccess = std::make_shared<IoAccess>();
    auto epcqAccess = std::make_shared<EpcqAccess>(ioAccess);
    auto programmer = std::make_shared<EpcqProgrammer>(epcqAccess);
    m_Fpga = std::make_shared<CentralFpga>(ioAccess, programmer, false);
    // Called before the first ProbeModule call, which AddClock makes.
    m_Fpga->StartModulesIfEnabled();
    // First in the reset pass: every pass begins by restarting the central FPGA.
    m_Lists.Enlist(m_Fpga);
}

void Ksm7100::AddBackplane()
{
    assert(m_Fpga);
    // Neither in the tree nor enlisted here; it is kept to be handed to the front-end modules.
    m_Backplane = std::make_shared<Backplane>(m_Fpga);
}

// True only for a module whose three ids match a known clock module. Absent and unknown modules
// both give false, but an unknown one also leaves a placeholder in the tree.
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
    // Slot -1 keeps the clock position apart from front-end slots 0 to 6.
    AddPlaceholderModule(-1, probingData, UnsupportedModule::NotSupported);
    return false;
}

// The hardware's reset programs the default clock before the module's own reset
// counts it as applied, and the module's post-reset, the first of the pass, applies it
// with the clock-change signals so that every later post-reset finds the default clock.
void Ksm7100::AddClock()
{
    assert(m_Fpga);
    if (!ProbeClock())
    {
        Logger::Warning("Clock will not be instantiated");
        return;
    }
    // The only place that sets m_ClockHw, so a null pointer later means that no usable clock
    // module was found. The hardware object is enlisted but not in the tree, so lookups by type do
    // not find it.
    m_ClockHw = std::make_shared<ClockModuleHw>(m_Fpga);
    auto clockModule = std::make_shared<ClockModule>(m_ClockHw);
    m_Root->AddChild(clockModule);
    m_Lists.Enlist(m_ClockHw, clockModule);
}

void Ksm7100::AddFpgaBoard()
{
    assert(m_Fpga);
    // m_ClockHw can be null here, as this step runs with or without a clock module.
    AddPart(std::make_shared<FpgaBoard>(m_Fpga, m_ClockHw));
}

void Ksm7100::AddCpuBoard()
{
    // In the tree only, so the reset passes do not run it.
    m_Root->AddChild(std::make_shared<CpuBoard>());
}

void Ksm7100::AddMemoryTester()
{
    AddPart(std::make_shared<MemoryTester>(m_Fpga));
}

void Ksm7100::AddHsDataComponents()
{
    assert(m_Fpga);
    // Only the mux depends on the clock; the transceiver controller is created either way because
    // AddFrontends requires it.
    if (m_ClockHw)
    {
        m_GeneratorModeMux = std::make_shared<GeneratorModeMux>(m_Fpga, m_ClockHw);
        m_Lists.Enlist(m_GeneratorModeMux);
    }
    m_TransceiverController = std::make_shared<TransceiverController>(m_Fpga);
    m_Lists.Enlist(m_TransceiverController);
}

void Ksm7100::AddSequencer()
{
    if (!m_ClockHw)
    {
        Logger::Warning("Sequencer will not be instantiated (requires clock module)");
        return;
    }
    // Kept as a member because the front-end modules receive it too; it stays null when the
    // sequencer is left out.
    m_OutputChannelMux = std::make_shared<OutputChannelMux>(m_Fpga, m_ClockHw);
    auto sequencer = std::make_shared<Sequencer>(m_Fpga, m_ClockHw, m_OutputChannelMux);
    m_Root->AddChild(sequencer);
    m_Lists.Enlist(m_OutputChannelMux, sequencer);
}

// Each occupied slot goes to the first kind whose identifications hold its three ids.
void Ksm7100::AddFrontends()
{
    assert(m_Fpga && m_TransceiverController);
    // One delay object is handed to all front-end modules, so they share its timing.
    m_GlobalRelayRetriggerDelay = std::make_shared<RetriggerDelay>(25, false);
    const std::vector<ModuleKind>& kinds = ModuleKinds();
    // Runs parallel to kinds: entry k counts the modules built of kinds[k], whatever slots they
    // sit in.
    std::vector<unsigned int> builtOfKind(kinds.size(), 0);
    for (unsigned int slot = 0; slot < kFrontendSlotCount; ++slot)
    {
        const ModuleProbingData probingData = m_Fpga->ProbeModule(static_cast<int>(slot) + 1);
        if (probingData.IsNotPresent())
            continue;
        std::size_t kind = 0;
        // Ends with kind equal to kinds.size() when nothing matches, which leads to the
        // placeholder below. If two kinds listed the same ids, the earlier one would win.
        while (kind < kinds.size() && !probingData.MatchesAny(kinds[kind].identifications()))
            ++kind;
        if (kind < kinds.size())
        {
            AddModule(kinds[kind], builtOfKind[kind], slot, probingData);
            continue;
        }
        LogIdentification("Found an unsupported front-end module with PRID=", probingData);
        AddPlaceholderModule(static_cast<int>(slot), probingData, UnsupportedModule::NotSupported);
    }
}

// The clock requirement and then the limit of the kind; a module that fails either
// gets its WARNING and a placeholder.
void Ksm7100::AddModule(const ModuleKind& kind, unsigned int& builtOfKind, unsigned int slot,
                        const ModuleProbingData& probingData)
{
    if (kind.needsClockModule && !m_ClockHw)
    {
        Logger::Warning(kind.clockWarning);
        AddPlaceholderModule(static_cast<int>(slot), probingData, UnsupportedModule::NeedsClockModule);
        return;
    }
    if (builtOfKind >= kind.limit)
    {
        Logger::Warning(kind.limitWarning);
        AddPlaceholderModule(static_cast<int>(slot), probingData, UnsupportedModule::TooManyOfItsClass);
        return;
    }
    // Counted only after both checks, so a refused module uses up none of the limit. With a limit
    // of 2, the third module finds a count of 2 and is refused. The count is a reference into the
    // caller's vector and so carries over to later slots.
    ++builtOfKind;
    // Without a clock module, m_ClockHw and both muxes are null here; a kind that does not set
    // needsClockModule must be able to build with that.
    kind.build({slot, *m_Root, m_Lists, m_Fpga, m_ClockHw, m_GeneratorModeMux, m_OutputChannelMux,
                m_TransceiverController, m_Backplane, m_GlobalRelayRetriggerDelay, m_GeneratorOutputCounter,
                m_TriggerOutputCounter});
}

// The samplers, recorders, detectors and edge/level triggers need no clock module.
void Ksm7100::AddSamplers()
{
    assert(m_Fpga);
    // One hardware object serves the NRZ part, the PWM part and all four samplers.
    auto hardware = std::make_shared<PatternSamplerHardware>(m_Fpga);
    auto nrzHw = std::make_shared<NrzSamplerCommonHw>(hardware);
    auto nrz = std::make_shared<NrzSamplerCommon>(nrzHw);
    auto pwmHw = std::make_shared<PwmSamplerCommonHw>(hardware);
    auto pwm = std::make_shared<PwmSamplerCommon>(pwmHw);
    m_Root->AddChild(nrz);
    m_Root->AddChild(pwm);
    // Enlisted from the bottom up, so in each pass the shared hardware comes before the parts
    // built on it, and the four samplers follow.
    m_Lists.Enlist(hardware, nrzHw, nrz, pwmHw, pwm);
    for (int i = 0; i < 4; ++i)
        AddPart(std::make_shared<PatternSampler>(i, hardware, nrz, pwm));
}

void Ksm7100::AddRecorders()
{
    assert(m_Fpga);
    for (int i = 0; i < 4; ++i)
        AddPart(std::make_shared<PatternRecorder>(i, m_Fpga));
}

void Ksm7100::AddDetectors()
{
    assert(m_Fpga);
    auto hardware = std::make_shared<PatternDetectorHw>(m_Fpga);
    // Enlisted ahead of the 16 detectors that share it; the edge/level triggers below use the
    // central FPGA directly.
    m_Lists.Enlist(hardware);
    for (int i = 0; i < 16; ++i)
        AddPart(std::make_shared<PatternDetector>(i, hardware));
    for (int i = 0; i < 8; ++i)
        AddPart(std::make_shared<EdgeLevelTrigger>(i, m_Fpga));
}

void Ksm7100::AddOtherComponents()
{
    assert(m_Fpga);
    // Kept as a member because Get<Mainframe> returns it without searching the tree. It is not
    // enlisted for the reset passes.
    m_Mainframe = std::make_shared<Mainframe>();
    m_Root->AddChild(m_Mainframe);
    AddPart(std::make_shared<DebugIo>(m_Fpga));
    AddPart(std::make_shared<EventSignals>(m_Fpga));
    AddPart(std::make_shared<Display>(m_Fpga));
    AddPart(std::make_shared<LanResetButton>(m_Fpga));
    AddPart(std::make_shared<ErrorCounter>(m_Fpga));
    // This check must stay behind the parts above, since its return would skip them on an
    // instrument without a clock module.
    if (!m_ClockHw)
    {
        Logger::Warning("Divided clock generator will not be instantiated (requires clock module)");
        return;
    }
    AddPart(std::make_shared<DividedClockGenerator>(m_Fpga, m_ClockHw));
}

// The placeholder goes into the tree alone: it records the slot, the ids read and the reason, and
// takes no part in the reset passes.
void Ksm7100::AddPlaceholderModule(int slot, const ModuleProbingData& probingData, int reason)
{
    m_Root->AddChild(std::make_shared<UnsupportedModule>(slot, probingData, reason));
}

void Ksm7100::Reset()
{
    m_Lists.Reset();
}

bool Ksm7100::SelfTest(std::vector<std::string>& errors)
{
    return m_Lists.SelfTest(errors);
}

std::string Ksm7100::GetProductNumber()
{
    // The mainframe exists with either configware, because AddOtherComponents runs after both
    // branches of Build.
    return Get<Mainframe>()->GetProductNumber();
}

std::string Ksm7100::GetSerialNumber()
{
    return Get<Mainframe>()->GetSerialNumber();
}

void Ksm7100::ThrowMissing(const char* name)
{
    throw ArgumentOutOfRangeException(std::string("No ") + name + " found");
}

void Ksm7100::ThrowMissing(const char* name, unsigned int index)
{
    // A null name has to be caught first, since joining it to a std::string would be undefined
    // behaviour.
    if (name == nullptr)
        throw ArgumentOutOfRangeException("The requested sub-instrument was not found");
    throw ArgumentOutOfRangeException(std::string("No ") + name + " with index " + std::to_string(index) + " found");
}

} // namespace VeltraneKsm7100
