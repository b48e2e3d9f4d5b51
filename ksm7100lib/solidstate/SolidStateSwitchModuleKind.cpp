/*
 * Creates the driver, the switch and the module object for one slot and links them into the
 * instrument. Switch and module share the one driver; the switch is made before the module but is
 * attached as its child only after the module has joined the root. The component lists receive the
 * three last.
 */
#include "solidstate/SolidStateSwitchModuleKind.h"

#include "hardware/ComponentLists.h"
#include "hardware/FrontendConnectorLocation.h"
#include "modules/ModuleBuildContext.h"
#include "solidstate/SolidStateSwitchModule.h"
#include "solidstate/SolidStateSwitchModuleDifferentialSwitch.h"
#include "solidstate/SolidStateSwitchModuleHw.h"

#include <cassert>

namespace VeltraneKsm7100
{

const std::vector<ModuleProbingData>& SolidStateSwitchModuleKind::Identifications()
{
    return SolidStateSwitchModuleHw::GetSupportedHardware();
}

void SolidStateSwitchModuleKind::Build(const ModuleBuildContext& context)
{
    // Clock and generator mode multiplexer are not asserted, as the switch checks for them itself
    // when a source needs them.
    assert(context.fpga && context.transceiverController && context.backplane);
    const unsigned int slot = context.slot;
    const int slotIndex = static_cast<int>(slot);
    // SPI channels count from 1: slot index 2 uses channel 3.
    auto hardware = std::make_shared<SolidStateSwitchModuleHw>(slotIndex + 1, slotIndex, context.fpga,
                                                               context.transceiverController);
    auto differentialSwitch = std::make_shared<SolidStateSwitchModuleDifferentialSwitch>(
        FrontendConnectorLocation(slot, 0), hardware, context.outputChannelMux, context.generatorModeMux,
        context.clockHw, context.backplane, context.generatorOutputCounter);
    auto module = std::make_shared<SolidStateSwitchModule>(hardware, context.outputChannelMux, context.generatorModeMux,
                                                           context.clockHw, context.backplane);
    context.root.AddChild(module);
    module->AddChild(differentialSwitch);
    context.generatorOutputCounter += 1;
    context.lists.Enlist(hardware, module, differentialSwitch);
}

} // namespace VeltraneKsm7100
