/*
 * Passes a sampler's type and input on to the shared register object under the sampler's own
 * index, and remembers what was accepted.
 */
#include "capture/PatternSampler.h"

#include "capture/PatternSamplerHardware.h"
#include "common/InvalidOperationException.h"

namespace VeltraneKsm7100
{

PatternSampler::PatternSampler(int index, std::shared_ptr<PatternSamplerHardware> hardware,
                               std::shared_ptr<NrzSamplerCommon> nrz, std::shared_ptr<PwmSamplerCommon> pwm)
    : m_Pwm(std::move(pwm)), m_Nrz(std::move(nrz)), m_Hardware(std::move(hardware)), m_Index(index)
{
}

void PatternSampler::Reset()
{
    m_Mode = 1;
    m_SourceAssigned = false;
}

void PatternSampler::SetType(int mode)
{
    if (mode == 1)
        m_Hardware->SetSamplerNrz(static_cast<uint32_t>(m_Index));
    else if (mode == 0)
        m_Hardware->SetSamplerPwm(static_cast<uint32_t>(m_Index));
    else
        throw VeltraneInstrument::InvalidOperationException("Invalid pattern sampler type");
    // Stored after the hardware call, so a refused type or index leaves the old mode.
    m_Mode = mode;
}

void PatternSampler::AssignInput(const FrontendInputLocation& location)
{
    m_Hardware->AssignSource(location, static_cast<uint32_t>(m_Index));
    // AssignSource throws for an unassigned or out-of-range input, and the previous source then
    // stays recorded.
    m_Source = location;
    m_SourceAssigned = true;
}

} // namespace VeltraneKsm7100
