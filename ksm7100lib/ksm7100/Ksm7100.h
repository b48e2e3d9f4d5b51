#pragma once

#include "common/ArgumentOutOfRangeException.h"
#include "hardware/ComponentLists.h"
#include "hardware/IProductNumber.h"
#include "hardware/ISerialNumber.h"
#include "hardware/Ksm7100SubInstrument.h"
#include "hardware/ModuleProbingData.h"
#include "ksm7100/PartName.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class Backplane;
class CentralFpga;
class ClockModuleHw;
class GeneratorModeMux;
class OutputChannelMux;
class RetriggerDelay;
class TransceiverController;
struct ModuleKind;

// The root of the instrument model. Constructing it brings the instrument up: the
// driver and the central FPGA, the front-end slots powered, the clock-module position
// and the seven slots probed, every component of what was found created in one fixed
// order within the per-kind limits (a module that cannot be built is replaced by an
// UnsupportedModule), and one full reset pass. Afterwards it hands out the parts by
// type and index. Nothing here locks: callers hold the HardwareMutex.
class Ksm7100 : public IProductNumber, public ISerialNumber
{
public:
    Ksm7100();
    ~Ksm7100() override;

    Ksm7100(const Ksm7100&) = delete;
    Ksm7100& operator=(const Ksm7100&) = delete;

    // The mainframe's texts.
    std::string GetProductNumber() override;
    std::string GetSerialNumber() override;

    // All pre-resets, then all resets, then all post-resets, each in the declared
    // order; an exception ends the pass where it happens.
    void Reset();
    // Runs every self-test in order, collecting their messages; false when one failed.
    bool SelfTest(std::vector<std::string>& errors);

    // The only part of type T (Get<ClockModule>()); none, or a second one, throws
    // ArgumentOutOfRangeException "No clock module found" (PartName gives the name).
    template <class T>
    std::shared_ptr<T> Get();
    // The part of type T at position index of the walk (Get<GeneratorOutput>(3): the
    // outputs count over the instrument in slot order, connector 0 first); a missing
    // one throws "No generator output with index 3 found".
    template <class T>
    std::shared_ptr<T> Get(unsigned int index);
    // How many parts of type T there are, and whether there is one; neither throws.
    template <class T>
    unsigned int Count()
    {
        return Ksm7100SubInstrument::CountOfType<T>(m_Root.get());
    }
    template <class T>
    bool Has()
    {
        return Count<T>() != 0;
    }

    // The root of the sub-instrument tree and the lists of the passes (for diagnosis).
    std::shared_ptr<Ksm7100SubInstrument> GetRoot() const { return m_Root; }
    const ComponentLists& GetComponentLists() const { return m_Lists; }

private:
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
    // The module of the slot, built by its kind once the kind's rules let it.
    void AddModule(const ModuleKind& kind, unsigned int& builtOfKind, unsigned int slot,
                   const ModuleProbingData& probingData);
    void AddPlaceholderModule(int slot, const ModuleProbingData& probingData, int reason);
    // Adds the component to the tree and enlists it.
    template <class T>
    void AddPart(const std::shared_ptr<T>& component);

    [[noreturn]] static void ThrowMissing(const char* name);
    [[noreturn]] static void ThrowMissing(const char* name, unsigned int index);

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
    ComponentLists m_Lists;
    std::shared_ptr<RetriggerDelay> m_GlobalRelayRetriggerDelay;
};

template <class T>
std::shared_ptr<T> Ksm7100::Get()
{
    std::shared_ptr<T> result;
    try
    {
        Ksm7100SubInstrument::FindUnique<T>(m_Root.get(), result);
    }
    catch (const VeltraneInstrument::ArgumentOutOfRangeException&)
    {
        // A second one: the search says "not unique", the instrument names the part.
        result.reset();
    }
    if (!result)
        ThrowMissing(PartName<T>());
    return result;
}

// Built with the tree, which does not change after construction; *IDN? asks on every
// query, so it is kept rather than searched for.
template <>
inline std::shared_ptr<Mainframe> Ksm7100::Get<Mainframe>()
{
    return m_Mainframe;
}

template <class T>
std::shared_ptr<T> Ksm7100::Get(unsigned int index)
{
    std::shared_ptr<T> result;
    Ksm7100SubInstrument::FindByIndex<T>(m_Root.get(), result, index);
    if (!result)
        ThrowMissing(PartName<T>(), index);
    return result;
}

} // namespace VeltraneKsm7100
