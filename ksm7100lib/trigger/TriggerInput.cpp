/*
 * Holds the wanted state of one trigger input and sends it to the module's driver under the
 * input's connector number. Changes of the LED or the termination combine the new value with what
 * is stored, so the stored fields decide what the driver gets.
 */
#include "trigger/TriggerInput.h"

#include "board/TransceiverController.h"
#include "trigger/TriggerModuleHw.h"

namespace VeltraneKsm7100
{

// The base class is initialised first and gets a copy of the pointer; moving it there would leave
// m_Hardware empty.
TriggerInput::TriggerInput(const FrontendInputLocation& location, std::shared_ptr<TriggerModuleHw> hardware,
                           std::shared_ptr<TransceiverController> transceiverController)
    : ModulePart(hardware), m_Hardware(std::move(hardware)), m_Links(std::move(transceiverController)),
      m_Location(location)
{
}

unsigned TriggerInput::Index() const
{
    return m_Location.GetConnector();
}

void TriggerInput::Reset()
{
    m_LedMode = 4;
    // Sets just the flag; the relay itself is switched back by the driver's PreReset. It must
    // precede SetThreshold, which converts for this termination.
    m_Terminated = true;
    m_LedDisabled = true;
    m_Threshold = 0.5;
    SetThreshold(0.5);
    ApplyLedMode();
}

void TriggerInput::SetLedMode(int mode)
{
    m_LedMode = mode;
    ApplyLedMode();
}

void TriggerInput::SetLedDisabled(bool disabled)
{
    m_LedDisabled = disabled;
    ApplyLedMode();
}

void TriggerInput::ApplyLedMode()
{
    m_Hardware->SetInputLedMode(Index(), m_LedDisabled ? 0 : m_LedMode);
}

void TriggerInput::EnableTermination()
{
    m_Terminated = true;
    m_Hardware->TerminateInput(Index());
    m_Hardware->SetInputThreshold(Index(), m_Terminated, m_Threshold);
}

void TriggerInput::DisableTermination()
{
    m_Terminated = false;
    m_Hardware->UnterminateInput(Index());
    m_Hardware->SetInputThreshold(Index(), m_Terminated, m_Threshold);
}

void TriggerInput::SetThreshold(double volts)
{
    m_Threshold = volts;
    m_Hardware->SetInputThreshold(Index(), m_Terminated, volts);
}

void TriggerInput::SetThresholdDacLevel(double level)
{
    // The raw level is not kept: a later termination change writes the threshold for 0 V.
    m_Threshold = 0.0;
    m_Hardware->SetInputDacLevel(Index(), level);
}

bool TriggerInput::IsCalibrationValid()
{
    return m_Hardware->IsInputCalValid(Index());
}

double TriggerInput::GetCalibrationTemperature()
{
    return m_Hardware->GetInputCalTemperature(Index());
}

void TriggerInput::GetCalibrationDate(unsigned& year, unsigned& month, unsigned& day)
{
    m_Hardware->GetInputCalDate(Index(), year, month, day);
}

void TriggerInput::SelectAsAsyncSource()
{
    m_Links->SetAsyncSourceLink(m_Location.GetSlot(), 1);
}

} // namespace VeltraneKsm7100
