#include "solidstate/SolidStateSwitchModuleDelayCal.h"

#include "solidstate/SolidStateSwitchModuleHw.h"

namespace VeltraneKsm7100
{

SolidStateSwitchModuleDelayCal::SolidStateSwitchModuleDelayCal(std::shared_ptr<SolidStateSwitchModuleHw> hardware)
    : m_Hw(std::move(hardware))
{
}

void SolidStateSwitchModuleDelayCal::BeginCalibration()
{
    m_Hw->SetDelayUpdateBit(false);
}

void SolidStateSwitchModuleDelayCal::SetDelayLine(double seconds)
{
    m_Hw->SetDelayLine(seconds);
}

void SolidStateSwitchModuleDelayCal::SetTransmitterTap(int tap)
{
    m_Hw->SetTransmitterTap(tap);
}

void SolidStateSwitchModuleDelayCal::StartErrorCount(int /*mode*/)
{
    m_Hw->RunPrbsCounter(false);
    m_Hw->RunPrbsCounter(true);
}

void SolidStateSwitchModuleDelayCal::ReadErrorCount(bool& anyBits, bool& anyErrors)
{
    m_Hw->ReadPrbsStatus(anyBits, anyErrors);
}

void SolidStateSwitchModuleDelayCal::EndCalibration()
{
    m_Hw->SetDelayUpdateBit(true);
    m_Hw->RunPrbsCounter(false);
}

std::string SolidStateSwitchModuleDelayCal::GetName()
{
    return "Solid-State Switch (slot " + std::to_string(static_cast<unsigned int>(m_Hw->GetSlotIndex() + 1)) + ")";
}

} // namespace VeltraneKsm7100
