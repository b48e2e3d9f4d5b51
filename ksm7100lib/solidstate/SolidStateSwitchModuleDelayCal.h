#pragma once

#include "calibration/DelayCal.h"

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class SolidStateSwitchModuleHw;

// The calibrated delay line of a solid-state switch module: the sweep's hardware
// steps on the module's delay line, transmitter taps and PRBS checker.
class SolidStateSwitchModuleDelayCal : public DelayCal
{
public:
    explicit SolidStateSwitchModuleDelayCal(std::shared_ptr<SolidStateSwitchModuleHw> hardware);

    void BeginCalibration() override;
    void SetDelayLine(double seconds) override;
    void SetTransmitterTap(int tap) override;
    void StartErrorCount(int mode) override;
    void ReadErrorCount(bool& anyBits, bool& anyErrors) override;
    void EndCalibration() override;
    // "Solid-State Switch (slot N)".
    std::string GetName() override;

private:
    std::shared_ptr<SolidStateSwitchModuleHw> m_Hw;
};

} // namespace VeltraneKsm7100
