#pragma once

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class Backplane;
class CentralFpga;
class ComponentLists;
class GeneratorModeMux;
class IClockSource;
class Ksm7100SubInstrument;
class OutputChannelMux;
class RetriggerDelay;
class TransceiverController;

// What the build function of a front-end module kind is given: the slot, the parts of
// the instrument that its components share (the muxes and the clock source are empty
// without a clock module), the running output numbers, the tree it adds the module to
// and the lists it enlists the components in, in its declared order.
struct ModuleBuildContext
{
    unsigned int slot;
    Ksm7100SubInstrument& root;
    ComponentLists& lists;
    std::shared_ptr<CentralFpga> fpga;
    std::shared_ptr<IClockSource> clockHw;
    std::shared_ptr<GeneratorModeMux> generatorModeMux;
    std::shared_ptr<OutputChannelMux> outputChannelMux;
    std::shared_ptr<TransceiverController> transceiverController;
    std::shared_ptr<Backplane> backplane;
    // The instrument-wide relay pacing.
    std::shared_ptr<RetriggerDelay> relayRetriggerDelay;
    // Generator-type outputs (two a generator module, one a solid-state switch module)
    // and trigger outputs numbered so far; a build raises them after its module exists.
    uint32_t& generatorOutputCounter;
    uint32_t& triggerOutputCounter;
};

} // namespace VeltraneKsm7100
