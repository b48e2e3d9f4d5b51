#include "analyzer/AnalyzerModule.h"

#include "analyzer/AnalyzerModuleHw.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::HardwareVersionType;

AnalyzerModule::AnalyzerModule(std::shared_ptr<AnalyzerModuleHw> hardware) : m_Hardware(std::move(hardware)) {}

std::string AnalyzerModule::GetProductNumber()
{
    const HardwareVersionType& version = m_Hardware->GetHardwareVersion();
    const bool q = version == HardwareVersionType(1, 1) || !(version < HardwareVersionType(2, 0));
    return q ? "KSM-7130Q" : "KSM-7130P";
}

std::string AnalyzerModule::GetSerialNumber()
{
    return m_Hardware->GetSerialNumber();
}

double AnalyzerModule::GetTemperature()
{
    return m_Hardware->GetTemperature();
}

VeltraneInstrument::HardwareVersionType AnalyzerModule::GetHardwareVersion() const
{
    return m_Hardware->GetHardwareVersion();
}

VeltraneInstrument::ConfigwareVersionType AnalyzerModule::GetConfigwareVersion() const
{
    return m_Hardware->GetConfigwareVersion();
}

int AnalyzerModule::GetSlotIndex() const
{
    return m_Hardware->GetSlotIndex();
}

const std::vector<ModuleProbingData>& AnalyzerModule::GetSupportedHardware()
{
    return AnalyzerModuleHw::GetSupportedHardware();
}

} // namespace VeltraneKsm7100
