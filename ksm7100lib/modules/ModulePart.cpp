/*
 * Shares ownership of the module's CPLD object, which must not be null, and passes both queries to
 * it.
 */
#include "modules/ModulePart.h"

#include "hardware/ModuleCpld.h"

namespace VeltraneKsm7100
{

ModulePart::ModulePart(std::shared_ptr<ModuleCpld> cpld) : m_Cpld(std::move(cpld)) {}

std::string ModulePart::GetSerialNumber()
{
    return m_Cpld->GetSerialNumber();
}

double ModulePart::GetTemperature()
{
    return m_Cpld->GetTemperature();
}

} // namespace VeltraneKsm7100
