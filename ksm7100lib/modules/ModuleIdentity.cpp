/*
 * Forwards the identity queries to the CPLD object and keeps no copy, so values that a bring-up
 * changes show at once.
 */
#include "modules/ModuleIdentity.h"

#include "hardware/ModuleCpld.h"

namespace VeltraneKsm7100
{

VeltraneInstrument::HardwareVersionType ModuleIdentity::GetHardwareVersion() const
{
    return Cpld().GetHardwareVersion();
}

VeltraneInstrument::ConfigwareVersionType ModuleIdentity::GetConfigwareVersion() const
{
    return Cpld().GetConfigwareVersion();
}

int ModuleIdentity::GetSlotIndex() const
{
    return Cpld().GetSlotIndex();
}

} // namespace VeltraneKsm7100
