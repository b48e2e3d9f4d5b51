#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100HardwareComponent.h"

#include <memory>

namespace VeltraneKsm7100
{

class PatternSamplerHardware;

// The PWM timing shared by all samplers: the rate exponent, the edge that starts a bit
// and the inversion of the measured value.
class PwmSamplerCommonHw : public Ksm7100HardwareComponent, public IResettable
{
public:
    explicit PwmSamplerCommonHw(std::shared_ptr<PatternSamplerHardware> hardware);
    ~PwmSamplerCommonHw() override = default;

    // Rising edge, not inverted, written so that the register agrees with the flags.
    void Reset() override;
    void SetDataRate(double rate);
    void SetRisingEdge();
    void SetFallingEdge();
    void EnableInversion();
    void DisableInversion();
    bool IsRisingEdge() const { return m_RisingEdge; }
    bool IsInverted() const { return m_Inverted; }

private:
    void SetEdgeAndInversion(bool risingEdge, bool inverted);

    std::shared_ptr<PatternSamplerHardware> m_Hardware;
    bool m_RisingEdge = true;
    bool m_Inverted = false;
};

} // namespace VeltraneKsm7100
