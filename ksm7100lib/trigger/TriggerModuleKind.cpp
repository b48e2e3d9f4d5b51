/*
 * Builds the object tree of one trigger module and reports which identifications belong to it.
 * Build makes the hardware object first and hands the same shared pointer to both inputs, both
 * outputs and the module, so all of them work on one set of register shadows. The parts are then
 * enlisted and hung below the context's root. The trigger output counter in the context carries
 * the numbering on, so the order in which modules are built decides their output numbers.
 */
#include "trigger/TriggerModuleKind.h"

#include "hardware/ComponentLists.h"
#include "hardware/FrontendInputLocation.h"
#include "hardware/FrontendOutputLocation.h"
#include "modules/ModuleBuildContext.h"
#include "trigger/TriggerInput.h"
#include "trigger/TriggerModule.h"
#include "trigger/TriggerModuleHw.h"
#include "trigger/TriggerOutput.h"

#include <cassert>

namespace VeltraneKsm7100
{

const std::vector<ModuleProbingData>& TriggerModuleKind::Identifications()
{
    return TriggerModuleHw::GetSupportedHardware();
}

void TriggerModuleKind::Build(const ModuleBuildContext& context)
{
    assert(context.fpga && context.transceiverController && context.relayRetriggerDelay);
    const unsigned int slot = context.slot;
    const int slotIndex = static_cast<int>(slot);
    // The SPI channel is one above the slot index: slot 0 uses channel 1.
    auto hardware = std::make_shared<TriggerModuleHw>(slotIndex + 1, slotIndex, context.fpga,
                                                      context.transceiverController, context.relayRetriggerDelay);
    auto output0 = std::make_shared<TriggerOutput>(FrontendOutputLocation(slot, 0), hardware, context.outputChannelMux,
                                                   context.generatorModeMux, context.clockHw,
                                                   context.transceiverController, context.triggerOutputCounter);
    auto output1 = std::make_shared<TriggerOutput>(FrontendOutputLocation(slot, 1), hardware, context.outputChannelMux,
                                                   context.generatorModeMux, context.clockHw,
                                                   context.transceiverController, context.triggerOutputCounter + 1);
    auto input0 =
        std::make_shared<TriggerInput>(FrontendInputLocation(slot, 0), hardware, context.transceiverController);
    auto input1 =
        std::make_shared<TriggerInput>(FrontendInputLocation(slot, 1), hardware, context.transceiverController);
    auto module = std::make_shared<TriggerModule>(hardware);
    // Both outputs have taken their numbers by now: from 4 they get 4 and 5, and the next module
    // starts at 6.
    context.triggerOutputCounter += 2;
    context.lists.Enlist(hardware, input0, input1, output0, output1, module);
    context.root.AddChild(module);
    module->AddChild(input0);
    module->AddChild(input1);
    module->AddChild(output0);
    module->AddChild(output1);
}

} // namespace VeltraneKsm7100
