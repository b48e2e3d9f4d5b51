/*
 * Forwards the shared PWM settings to the hardware object and keeps only the data rate itself;
 * edge and inversion are read back from the hardware object.
 */
#include "capture/PwmSamplerCommon.h"

#include "capture/PwmSamplerCommonHw.h"

namespace VeltraneKsm7100
{

PwmSamplerCommon::PwmSamplerCommon(std::shared_ptr<PwmSamplerCommonHw> hardware) : m_Hardware(std::move(hardware)) {}

void PwmSamplerCommon::Reset()
{
    m_DataRate = 10e6;
}

void PwmSamplerCommon::SetDataRate(double rate)
{
    // This call throws for a rate outside the range, so GetDataRate keeps returning the last
    // accepted one.
    m_Hardware->SetDataRate(rate);
    m_DataRate = rate;
}

void PwmSamplerCommon::SetRisingEdge()
{
    m_Hardware->SetRisingEdge();
}

void PwmSamplerCommon::SetFallingEdge()
{
    m_Hardware->SetFallingEdge();
}

void PwmSamplerCommon::EnableInversion()
{
    m_Hardware->EnableInversion();
}

void PwmSamplerCommon::DisableInversion()
{
    m_Hardware->DisableInversion();
}

bool PwmSamplerCommon::IsRisingEdge() const
{
    return m_Hardware->IsRisingEdge();
}

bool PwmSamplerCommon::IsInverted() const
{
    return m_Hardware->IsInverted();
}

} // namespace VeltraneKsm7100
