/*
 * Assembles the objects of one relay module. Build creates a single RelayModuleHw and shares it
 * with the module and both switches, so the two relays work on the same control state and pacing;
 * then it hangs the module under the root and the switches under the module, and enlists them
 * together with the hardware.
 */
#include "relay/RelayModuleKind.h"

#include "hardware/ComponentLists.h"
#include "hardware/FrontendInputLocation.h"
#include "modules/ModuleBuildContext.h"
#include "relay/RelayModule.h"
#include "relay/RelayModuleHw.h"
#include "relay/RelayModuleSwitch.h"

#include <cassert>

namespace VeltraneKsm7100
{

const std::vector<ModuleProbingData>& RelayModuleKind::Identifications()
{
    return RelayModuleHw::GetSupportedHardware();
}

void RelayModuleKind::Build(const ModuleBuildContext& context)
{
    assert(context.fpga && context.transceiverController && context.relayRetriggerDelay);
    const unsigned int slot = context.slot;
    const int slotIndex = static_cast<int>(slot);
    auto hardware = std::make_shared<RelayModuleHw>(slotIndex + 1, slotIndex, context.fpga,
                                                    context.transceiverController, context.relayRetriggerDelay);
    // Connector 0 is relay 0 and connector 1 is relay 1. The muxes are passed on unchecked, since
    // they may be empty without a clock module.
    auto switch0 = std::make_shared<RelayModuleSwitch>(FrontendInputLocation(slot, 0), hardware,
                                                       context.outputChannelMux, context.generatorModeMux);
    auto switch1 = std::make_shared<RelayModuleSwitch>(FrontendInputLocation(slot, 1), hardware,
                                                       context.outputChannelMux, context.generatorModeMux);
    auto module = std::make_shared<RelayModule>(hardware);
    context.root.AddChild(module);
    module->AddChild(switch0);
    module->AddChild(switch1);
    context.lists.Enlist(hardware, module, switch0, switch1);
}

} // namespace VeltraneKsm7100
