/*
 * Maps the hardware steps of the delay calibration onto one generator module. The base class
 * drives the order: begin, then delay, tap and error count for each step, then end, which also
 * runs when the sweep fails.
 */
#include "calibration/GeneratorModuleDelayCal.h"

#include "generator/GeneratorModuleHw.h"

namespace VeltraneKsm7100
{

GeneratorModuleDelayCal::GeneratorModuleDelayCal(std::shared_ptr<GeneratorModuleHw> moduleHw)
    : m_ModuleHw(std::move(moduleHw))
{
}

void GeneratorModuleDelayCal::BeginCalibration()
{
    m_ModuleHw->SetDelayLineLoad(false);
}

void GeneratorModuleDelayCal::SetDelayLine(double seconds)
{
    m_ModuleHw->SetDelayLine(seconds);
}

void GeneratorModuleDelayCal::SetTransmitterTap(int tap)
{
    m_ModuleHw->SetTransmitterTap(tap);
}

void GeneratorModuleDelayCal::StartErrorCount(int mode)
{
    m_ModuleHw->SelectErrorCounterMode(static_cast<unsigned>(mode));
    m_ModuleHw->SetErrorCounterRun(false);
    // False before true makes each call a stop followed by a start, even if the previous
    // measurement left the counter running.
    m_ModuleHw->SetErrorCounterRun(true);
}

void GeneratorModuleDelayCal::ReadErrorCount(bool& anyBits, bool& anyErrors)
{
    m_ModuleHw->ReadErrorCounter(anyBits, anyErrors);
}

void GeneratorModuleDelayCal::EndCalibration()
{
    m_ModuleHw->SetDelayLineLoad(true);
    m_ModuleHw->SetErrorCounterRun(false);
}

std::string GeneratorModuleDelayCal::GetName()
{
    // The slot index counts from zero, so index 0 is shown as slot 1.
    return "Generator (slot " + std::to_string(m_ModuleHw->GetSlotIndex() + 1) + ")";
}

} // namespace VeltraneKsm7100
