#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100HardwareComponent.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class PatternSamplerHardware;

// Works out the NRZ sampling of all samplers for a data rate: the 300 MHz sample clock
// divided by a power of two (or doubled above 50 Mbit/s) so that a bit spans 6 to 12
// samples, and one sample position near the middle of each bit of the 80-position
// window. The number of bits the window checks is the achievable run length.
class NrzSamplerCommonHw : public Ksm7100HardwareComponent, public IResettable
{
public:
    explicit NrzSamplerCommonHw(std::shared_ptr<PatternSamplerHardware> hardware);
    ~NrzSamplerCommonHw() override = default;

    // Achievable run length back to 1; writes nothing.
    void Reset() override;
    // Programs mask and clock for the rate (bit/s); the achievable run length is
    // updated also when the rate or the run length is refused.
    void Configure(uint32_t requiredRunLength, double rate);
    int GetAchievableRunLength() const { return m_AchievableRunLength; }

private:
    std::shared_ptr<PatternSamplerHardware> m_Hardware;
    int m_AchievableRunLength = 1;
};

} // namespace VeltraneKsm7100
