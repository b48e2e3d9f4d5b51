/*
 * Presents a trigger module to the instrument and forwards to the shared driver, which throws if
 * the global trigger detector is not supported.
 */
#include "trigger/TriggerModule.h"

#include "trigger/TriggerModuleHw.h"

namespace VeltraneKsm7100
{

TriggerModule::TriggerModule(std::shared_ptr<TriggerModuleHw> hardware)
    : ModuleIdentity(hardware), m_Hardware(std::move(hardware))
{
}

std::string TriggerModule::GetProductNumber()
{
    // The configware plays no part: hardware id 256 is version 1.0 and gives KSM-7140P, 257 is 1.1
    // and gives KSM-7140Q.
    return m_Hardware->GetHardwareVersion() < VeltraneInstrument::HardwareVersionType(1, 1) ? "KSM-7140P"
                                                                                           : "KSM-7140Q";
}

bool TriggerModule::HasGlobalTriggerDetector() const
{
    // The driver derives this from the versions in its Reset.
    return m_Hardware->SupportsGlobalTriggerDetector();
}

void TriggerModule::ConfigureGlobalTriggerDetector(bool flag1, bool flag2, bool flag3, bool flag4)
{
    m_Hardware->ConfigureGlobalTriggerDetector(flag1, flag2, flag3, flag4);
}

void TriggerModule::ArmGlobalTriggerDetector()
{
    m_Hardware->ArmGlobalTriggerDetector();
}

bool TriggerModule::ReadGlobalTriggerDetector()
{
    return m_Hardware->ReadGlobalTriggerDetector();
}

const std::vector<ModuleProbingData>& TriggerModule::GetSupportedHardware()
{
    return TriggerModuleHw::GetSupportedHardware();
}

} // namespace VeltraneKsm7100
