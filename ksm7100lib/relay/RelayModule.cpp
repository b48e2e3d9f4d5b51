#include "relay/RelayModule.h"

#include "relay/RelayModuleHw.h"

namespace VeltraneKsm7100
{

RelayModule::RelayModule(std::shared_ptr<RelayModuleHw> hardware) : m_Hw(std::move(hardware)) {}

const std::vector<ModuleProbingData>& RelayModule::GetSupportedHardware()
{
    return RelayModuleHw::GetSupportedHardware();
}

std::string RelayModule::GetSerialNumber()
{
    return m_Hw->GetSerialNumber();
}

double RelayModule::GetTemperature()
{
    return m_Hw->GetTemperature();
}

VeltraneInstrument::HardwareVersionType RelayModule::GetHardwareVersion() const
{
    return m_Hw->GetHardwareVersion();
}

VeltraneInstrument::ConfigwareVersionType RelayModule::GetConfigwareVersion() const
{
    return m_Hw->GetConfigwareVersion();
}

int RelayModule::GetSlotIndex() const
{
    return m_Hw->GetSlotIndex();
}

void RelayModule::SetLedModeFeedback()
{
    m_Hw->SetLedMode(0);
}

void RelayModule::SetLedModeDriver()
{
    m_Hw->SetLedMode(1);
}

void RelayModule::SetLedModeFirmware()
{
    m_Hw->SetLedMode(2);
}

} // namespace VeltraneKsm7100
