/*
 * Derives the module's product number from its hardware version and leaves the supported hardware
 * list to the hardware class.
 */
#include "analyzer/AnalyzerModule.h"

#include "analyzer/AnalyzerModuleHw.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::HardwareVersionType;

AnalyzerModule::AnalyzerModule(std::shared_ptr<AnalyzerModuleHw> hardware)
    : ModuleIdentity(hardware), m_Hardware(std::move(hardware))
{
}

std::string AnalyzerModule::GetProductNumber()
{
    const HardwareVersionType& version = m_Hardware->GetHardwareVersion();
    // Version 1.1 is matched by equality alone: 1.0 and 1.2 give P, while 1.1, 2.0 and 2.2 give Q.
    const bool q = version == HardwareVersionType(1, 1) || !(version < HardwareVersionType(2, 0));
    return q ? "KSM-7130Q" : "KSM-7130P";
}

const std::vector<ModuleProbingData>& AnalyzerModule::GetSupportedHardware()
{
    return AnalyzerModuleHw::GetSupportedHardware();
}

} // namespace VeltraneKsm7100
