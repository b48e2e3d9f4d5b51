#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <memory>

namespace VeltraneKsm7100
{

class PwmSamplerCommonHw;

// The PWM data rate, edge and inversion shared by the four samplers.
class PwmSamplerCommon : public Ksm7100SubInstrument, public IResettable
{
public:
    explicit PwmSamplerCommon(std::shared_ptr<PwmSamplerCommonHw> hardware);
    ~PwmSamplerCommon() override = default;

    // Rate back to 10 Mbit/s; writes nothing.
    void Reset() override;
    void SetDataRate(double rate);
    double GetDataRate() const { return m_DataRate; }
    void SetRisingEdge();
    void SetFallingEdge();
    void EnableInversion();
    void DisableInversion();
    bool IsRisingEdge() const;
    bool IsInverted() const;

private:
    std::shared_ptr<PwmSamplerCommonHw> m_Hardware;
    double m_DataRate = 10e6;
};

} // namespace VeltraneKsm7100
