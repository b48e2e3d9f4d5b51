/*
 * Hands rate and run length to the shared sampler calculation and remembers them once it has
 * accepted them; a refused request throws and leaves both remembered values alone.
 */
#include "capture/NrzSamplerCommon.h"

#include "capture/NrzSamplerCommonHw.h"

namespace VeltraneKsm7100
{

NrzSamplerCommon::NrzSamplerCommon(std::shared_ptr<NrzSamplerCommonHw> hardware) : m_Hardware(std::move(hardware)) {}

void NrzSamplerCommon::Reset()
{
    SetDataRate(10e6);
}

void NrzSamplerCommon::SetDataRate(double rate)
{
    SetDataRateAndRunLength(0, rate);
}

void NrzSamplerCommon::SetDataRateAndRunLength(uint32_t runLength, double rate)
{
    m_Hardware->Configure(runLength, rate);
    m_DataRate = rate;
    m_RunLength = static_cast<int>(runLength);
}

int NrzSamplerCommon::GetMaxRunLength() const
{
    // A request refused for its run length still changes this value, while GetDataRate keeps the
    // old rate.
    return m_Hardware->GetAchievableRunLength();
}

} // namespace VeltraneKsm7100
