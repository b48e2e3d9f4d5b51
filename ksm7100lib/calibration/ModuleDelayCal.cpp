/*
 * Forwards the steps of a delay sweep to the module's hardware. BeginCalibration must come first
 * and EndCalibration last, because they frame the sweep by lowering and raising the load bit. In
 * between, each count is a StartErrorCount followed by ReadErrorCount.
 */
#include "calibration/ModuleDelayCal.h"

#include "calibration/IDelayCalHardware.h"

namespace VeltraneKsm7100
{

ModuleDelayCal::ModuleDelayCal(std::shared_ptr<IDelayCalHardware> hardware, const std::string& kind, int slotIndex)
    : m_Hardware(std::move(hardware)), m_Name(kind + " (slot " + std::to_string(slotIndex + 1) + ")")
{
}

void ModuleDelayCal::BeginCalibration()
{
    m_Hardware->SetDelayLineLoad(false);
}

void ModuleDelayCal::SetDelayLine(double seconds)
{
    m_Hardware->SetDelayLine(seconds);
}

void ModuleDelayCal::SetTransmitterTap(int tap)
{
    m_Hardware->SetTransmitterTap(tap);
}

void ModuleDelayCal::StartErrorCount(int mode)
{
    m_Hardware->SelectErrorCounterMode(static_cast<unsigned>(mode));
    // ReadErrorCount leaves the checker running, so run is dropped first to make the next line a
    // real restart.
    m_Hardware->SetErrorCounterRun(false);
    m_Hardware->SetErrorCounterRun(true);
}

void ModuleDelayCal::ReadErrorCount(bool& anyBits, bool& anyErrors)
{
    m_Hardware->ReadErrorCounter(anyBits, anyErrors);
}

void ModuleDelayCal::EndCalibration()
{
    m_Hardware->SetDelayLineLoad(true);
    m_Hardware->SetErrorCounterRun(false);
}

} // namespace VeltraneKsm7100
