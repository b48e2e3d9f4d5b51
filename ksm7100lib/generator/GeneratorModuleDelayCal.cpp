/*
 * Binds the shared delay calibration to a generator by passing its hardware, name and slot index.
 */
#include "generator/GeneratorModuleDelayCal.h"

#include "generator/GeneratorModuleHw.h"

namespace VeltraneKsm7100
{

GeneratorModuleDelayCal::GeneratorModuleDelayCal(const std::shared_ptr<GeneratorModuleHw>& moduleHw)
    : ModuleDelayCal(moduleHw, "Generator", moduleHw->GetSlotIndex())
{
}

} // namespace VeltraneKsm7100
