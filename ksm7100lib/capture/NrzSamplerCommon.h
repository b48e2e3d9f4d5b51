#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class NrzSamplerCommonHw;

// The NRZ data rate and required run length shared by the four samplers.
class NrzSamplerCommon : public Ksm7100SubInstrument, public IResettable
{
public:
    explicit NrzSamplerCommon(std::shared_ptr<NrzSamplerCommonHw> hardware);
    ~NrzSamplerCommon() override = default;

    // Programs 10 Mbit/s with no required run length.
    void Reset() override;
    void SetDataRate(double rate);
    void SetDataRateAndRunLength(uint32_t runLength, double rate);
    double GetDataRate() const { return m_DataRate; }
    int GetRunLength() const { return m_RunLength; }
    // The run length the window checks at the last rate set.
    int GetMaxRunLength() const;

private:
    std::shared_ptr<NrzSamplerCommonHw> m_Hardware;
    double m_DataRate = 10e6;
    int m_RunLength = 1;
};

} // namespace VeltraneKsm7100
