/*
 * Turns the PWM data rate into a register exponent and keeps edge and inversion as a pair, since
 * both are written together and changing one must repeat the other.
 */
#include "capture/PwmSamplerCommonHw.h"

#include "capture/PatternSamplerHardware.h"
#include "common/ArgumentOutOfRangeException.h"

#include <cmath>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

PwmSamplerCommonHw::PwmSamplerCommonHw(std::shared_ptr<PatternSamplerHardware> hardware)
    : m_Hardware(std::move(hardware))
{
}

void PwmSamplerCommonHw::Reset()
{
    // This writes register 2003, so it has to follow PatternSamplerHardware::Reset; clearing the
    // shadow afterwards would drop the edge bit at the next write.
    SetEdgeAndInversion(true, false);
}

void PwmSamplerCommonHw::SetDataRate(double rate)
{
    if (rate >= 34e6)
        throw ArgumentOutOfRangeException("PWM data rate too high");
    // Compared as a double, so that a rate of 0 (an infinite exponent) is refused
    // before it is converted.
    const double exponent = rate > 0 ? std::ceil(std::log2(3e8 / (rate * 30.4))) : HUGE_VAL;
    // The register field has five bits, so 32 would be cut to 0. A rate of 1e6 gives 9.87, whose
    // logarithm 3.3 rounds up to 4.
    if (!(exponent <= 31))
        throw ArgumentOutOfRangeException("PWM data rate too low");
    // Rates above about 9.87e6 need no division; their exponent is 0 or negative and is written as
    // 0.
    m_Hardware->SetPwmRateExponent(exponent < 0 ? 0 : static_cast<uint32_t>(exponent));
}

void PwmSamplerCommonHw::SetEdgeAndInversion(bool risingEdge, bool inverted)
{
    m_RisingEdge = risingEdge;
    m_Inverted = inverted;
    m_Hardware->SetPwmEdgeAndInversion(m_RisingEdge, m_Inverted);
}

void PwmSamplerCommonHw::SetRisingEdge()
{
    SetEdgeAndInversion(true, m_Inverted);
}

void PwmSamplerCommonHw::SetFallingEdge()
{
    SetEdgeAndInversion(false, m_Inverted);
}

void PwmSamplerCommonHw::EnableInversion()
{
    SetEdgeAndInversion(m_RisingEdge, true);
}

void PwmSamplerCommonHw::DisableInversion()
{
    SetEdgeAndInversion(m_RisingEdge, false);
}

} // namespace VeltraneKsm7100
