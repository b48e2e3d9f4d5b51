#pragma once

#include "hardware/FrontendInputLocation.h"
#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class NrzSamplerCommon;
class PatternSamplerHardware;
class PwmSamplerCommon;

// One of the four pattern samplers: its mode (0 PWM, 1 NRZ) and the analyzer input it
// samples. The shared NRZ and PWM timing is reached through its two pointers.
class PatternSampler : public Ksm7100SubInstrument, public IResettable
{
public:
    // The sampler types of SetType and GetType.
    static constexpr int kPwm = 0;
    static constexpr int kNrz = 1;

    PatternSampler(int index, std::shared_ptr<PatternSamplerHardware> hardware,
                   std::shared_ptr<NrzSamplerCommon> nrz, std::shared_ptr<PwmSamplerCommon> pwm);
    ~PatternSampler() override = default;

    // NRZ, no source; writes nothing.
    void Reset() override;
    void SetType(int mode);
    int GetType() const { return m_Mode; }
    void AssignInput(const FrontendInputLocation& location);
    int GetIndex() const { return m_Index; }
    bool IsSourceAssigned() const { return m_SourceAssigned; }
    FrontendInputLocation GetSource() const { return m_Source; }
    std::shared_ptr<NrzSamplerCommon> GetNrzSamplerCommon() const { return m_Nrz; }
    std::shared_ptr<PwmSamplerCommon> GetPwmSamplerCommon() const { return m_Pwm; }

private:
    std::shared_ptr<PwmSamplerCommon> m_Pwm;
    std::shared_ptr<NrzSamplerCommon> m_Nrz;
    std::shared_ptr<PatternSamplerHardware> m_Hardware;
    int m_Index;
    int m_Mode = 1;
    FrontendInputLocation m_Source;
    bool m_SourceAssigned = false;
};

} // namespace VeltraneKsm7100
