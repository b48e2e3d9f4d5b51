/*
 * Keeps the termination, mode and threshold last requested for one analyzer input and passes each
 * change to the module's hardware object, with the location's connector as input index. The
 * threshold write depends on the termination, so both termination setters and the reset end in
 * SetThreshold, which sends the current flag along.
 */
#include "analyzer/AnalyzerInput.h"

#include "analyzer/AnalyzerModuleHw.h"

namespace VeltraneKsm7100
{

AnalyzerInput::AnalyzerInput(const FrontendInputLocation& location, std::shared_ptr<AnalyzerModuleHw> hardware)
    : ModulePart(hardware), m_Hardware(std::move(hardware)), m_Location(location)
{
}

unsigned AnalyzerInput::Index() const
{
    return m_Location.GetConnector();
}

void AnalyzerInput::Reset()
{
    m_Terminated = true;
    m_Differential = false;
    m_Threshold = 0.5;
    SetThreshold(0.5);
}

bool AnalyzerInput::IsCalibrationValid()
{
    return m_Hardware->IsInputCalibrated(Index());
}

double AnalyzerInput::GetCalibrationTemperature()
{
    return m_Hardware->GetInputCalTemperature(Index());
}

void AnalyzerInput::GetCalibrationDate(unsigned& year, unsigned& month, unsigned& day)
{
    m_Hardware->GetInputCalDate(Index(), year, month, day);
}

void AnalyzerInput::EnableTermination()
{
    m_Terminated = true;
    m_Hardware->EnableTermination(Index());
    SetThreshold(m_Threshold);
}

void AnalyzerInput::DisableTermination()
{
    m_Terminated = false;
    m_Hardware->DisableTermination(Index());
    SetThreshold(m_Threshold);
}

void AnalyzerInput::SetSingleEnded()
{
    m_Differential = false;
    // No threshold rewrite here: its conversion takes the termination and the volts, not the mode.
    m_Hardware->SetSingleEnded(Index());
}

void AnalyzerInput::SetDifferential()
{
    m_Differential = true;
    m_Hardware->SetDifferential(Index());
}

void AnalyzerInput::SetThreshold(double volts)
{
    m_Threshold = volts;
    m_Hardware->SetThreshold(Index(), m_Terminated, volts);
}

void AnalyzerInput::SetThresholdDacRaw(double level)
{
    // A later termination switch writes this 0 V threshold over the raw level.
    m_Threshold = 0;
    m_Hardware->SetThresholdDacRaw(Index(), level);
}

} // namespace VeltraneKsm7100
