/*
 * Ties the general delay calibration to one solid-state switch module, taking the slot index from
 * its driver.
 */
#include "solidstate/SolidStateSwitchModuleDelayCal.h"

#include "solidstate/SolidStateSwitchModuleHw.h"

namespace VeltraneKsm7100
{

SolidStateSwitchModuleDelayCal::SolidStateSwitchModuleDelayCal(
    const std::shared_ptr<SolidStateSwitchModuleHw>& hardware)
    : ModuleDelayCal(hardware, "Solid-State Switch", hardware->GetSlotIndex())
{
}

} // namespace VeltraneKsm7100
