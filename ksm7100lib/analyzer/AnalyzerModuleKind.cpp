/*
 * Builds one analyzer module for a slot and passes on the identifications that AnalyzerModuleHw
 * accepts. Build makes a single hardware object and hands it to both inputs and the module, so
 * relay and calibration state exists once per slot. The finished objects are enlisted first and
 * then tied into the tree, inputs below module and module below root.
 */
#include "analyzer/AnalyzerModuleKind.h"

#include "analyzer/AnalyzerInput.h"
#include "analyzer/AnalyzerModule.h"
#include "analyzer/AnalyzerModuleHw.h"
#include "hardware/ComponentLists.h"
#include "hardware/FrontendInputLocation.h"
#include "modules/ModuleBuildContext.h"

#include <cassert>

namespace VeltraneKsm7100
{

const std::vector<ModuleProbingData>& AnalyzerModuleKind::Identifications()
{
    return AnalyzerModuleHw::GetSupportedHardware();
}

void AnalyzerModuleKind::Build(const ModuleBuildContext& context)
{
    assert(context.fpga && context.transceiverController && context.relayRetriggerDelay);
    const unsigned int slot = context.slot;
    const int slotIndex = static_cast<int>(slot);
    // The SPI channel is one above the slot index: slot 0 gets channel 1, slot 3 channel 4.
    auto hardware = std::make_shared<AnalyzerModuleHw>(slotIndex + 1, slotIndex, context.fpga,
                                                       context.transceiverController, context.relayRetriggerDelay);
    auto input0 = std::make_shared<AnalyzerInput>(FrontendInputLocation(slot, 0), hardware);
    auto input1 = std::make_shared<AnalyzerInput>(FrontendInputLocation(slot, 1), hardware);
    auto module = std::make_shared<AnalyzerModule>(hardware);
    context.lists.Enlist(hardware, input0, input1, module);
    context.root.AddChild(module);
    module->AddChild(input0);
    module->AddChild(input1);
}

} // namespace VeltraneKsm7100
