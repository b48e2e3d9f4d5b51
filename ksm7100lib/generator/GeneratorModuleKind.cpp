/*
 * Builds one generator module from a build context and passes on the hardware identifications it
 * is accepted under. Build creates the objects bottom up, because each takes shared pointers to
 * the ones below it: module hardware, output hardware, output channels, then the module. It then
 * hangs them in the instrument tree and enlists them. The running output counter in the context is
 * shared by successive builds and gives each output its number.
 */
#include "generator/GeneratorModuleKind.h"

#include "generator/GeneratorModule.h"
#include "generator/GeneratorModuleHw.h"
#include "generator/GeneratorOutput.h"
#include "generator/GeneratorOutputHw.h"
#include "hardware/ComponentLists.h"
#include "hardware/FrontendOutputLocation.h"
#include "modules/ModuleBuildContext.h"

#include <cassert>

namespace VeltraneKsm7100
{

const std::vector<ModuleProbingData>& GeneratorModuleKind::Identifications()
{
    return GeneratorModuleHw::GetSupportedHardware();
}

void GeneratorModuleKind::Build(const ModuleBuildContext& context)
{
    assert(context.fpga && context.transceiverController && context.relayRetriggerDelay && context.backplane);
    const unsigned int slot = context.slot;
    const int slotIndex = static_cast<int>(slot);
    // The SPI channel counts from one and the slot index from zero, so slot 2 gives SPI channel 3
    // and slot index 2. The clock source must be set as well, since each GeneratorOutput registers
    // handlers on it in its constructor.
    auto moduleHw = std::make_shared<GeneratorModuleHw>(slotIndex + 1, slotIndex, context.fpga, context.clockHw,
                                                        context.transceiverController, context.relayRetriggerDelay);
    auto outputHw0 = std::make_shared<GeneratorOutputHw>(FrontendOutputLocation(slot, 0), moduleHw);
    auto outputHw1 = std::make_shared<GeneratorOutputHw>(FrontendOutputLocation(slot, 1), moduleHw);
    auto output0 = std::make_shared<GeneratorOutput>(moduleHw, outputHw0, context.outputChannelMux,
                                                     context.generatorModeMux, context.clockHw,
                                                     context.generatorOutputCounter);
    auto output1 = std::make_shared<GeneratorOutput>(moduleHw, outputHw1, context.outputChannelMux,
                                                     context.generatorModeMux, context.clockHw,
                                                     context.generatorOutputCounter + 1);
    auto module = std::make_shared<GeneratorModule>(moduleHw, context.outputChannelMux, context.generatorModeMux,
                                                    outputHw0, outputHw1, context.clockHw, context.backplane);
    context.root.AddChild(module);
    module->AddChild(output0);
    module->AddChild(output1);
    context.lists.Enlist(moduleHw, outputHw0, output0, outputHw1, output1, module);
    // Advanced last, so a build that throws earlier uses up no numbers. With the counter at 4 the
    // outputs become 4 and 5 and the next module starts at 6.
    context.generatorOutputCounter += 2;
}

} // namespace VeltraneKsm7100
