#include "modules/ModuleIdentity.h"

#include "hardware/ModuleCpld.h"

namespace VeltraneKsm7100
{

ModuleIdentity::ModuleIdentity(std::shared_ptr<ModuleCpld> cpld) : m_Cpld(std::move(cpld)) {}

std::string ModuleIdentity::GetSerialNumber()
{
    return m_Cpld->GetSerialNumber();
}

double ModuleIdentity::GetTemperature()
{
    return m_Cpld->GetTemperature();
}

VeltraneInstrument::HardwareVersionType ModuleIdentity::GetHardwareVersion() const
{
    return m_Cpld->GetHardwareVersion();
}

VeltraneInstrument::ConfigwareVersionType ModuleIdentity::GetConfigwareVersion() const
{
    return m_Cpld->GetConfigwareVersion();
}

int ModuleIdentity::GetSlotIndex() const
{
    return m_Cpld->GetSlotIndex();
}

} // namespace VeltraneKsm7100
