#pragma once

#include "hardware/FrontendInputLocation.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100HardwareComponent.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VeltraneKsm7100
{

class CentralFpga;

// The FPGA registers of the four pattern samplers: the NRZ sampling mask and clock
// (2000-2002), the PWM settings and each sampler's mode (2003) and each sampler's
// source channel (12, one nibble per sampler). Every write changes the shadow and then
// writes the whole register.
class PatternSamplerHardware : public Ksm7100HardwareComponent, public IResettable
{
public:
    explicit PatternSamplerHardware(std::shared_ptr<CentralFpga> fpga);
    ~PatternSamplerHardware() override = default;

    // Shadows back to 0; writes nothing (the FPGA restarts in the same pass).
    void Reset() override;

    // The 80-position mask as 10 bytes, position 0 the top bit of byte 0.
    void SetNrzSamplerBits(const std::vector<uint8_t>& mask);
    void SetNrzClock(uint32_t exponent, bool doubleRate);
    void SetPwmRateExponent(uint32_t exponent);
    void SetPwmField2(uint32_t value);
    void SetPwmEdgeAndInversion(bool risingEdge, bool inverted);
    void SetSamplerNrz(uint32_t index);
    void SetSamplerPwm(uint32_t index);
    void AssignSource(const FrontendInputLocation& location, uint32_t index);

private:
    void WriteShadow(uint32_t& shadow, int reg, uint32_t value);
    void SetModeBit(uint32_t index, bool pwm);

    std::shared_ptr<CentralFpga> m_Fpga;
    uint32_t m_Register2000 = 0;
    uint32_t m_Register2001 = 0;
    uint32_t m_Register2002 = 0;
    uint32_t m_Register2003 = 0;
    uint32_t m_Register12 = 0;
};

} // namespace VeltraneKsm7100
