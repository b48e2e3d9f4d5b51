#pragma once

#include "calibration/DelayCal.h"

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class GeneratorModuleHw;

// The delay calibration of a generator module: the delay line held open (load bit
// low) while it sweeps, the tap on both backplane links, the PRBS error counter in
// modes 0 and 2 (the data of output 0 and output 1).
class GeneratorModuleDelayCal : public DelayCal
{
public:
    explicit GeneratorModuleDelayCal(std::shared_ptr<GeneratorModuleHw> moduleHw);
    ~GeneratorModuleDelayCal() override = default;

    void BeginCalibration() override;
    void SetDelayLine(double seconds) override;
    void SetTransmitterTap(int tap) override;
    void StartErrorCount(int mode) override;
    void ReadErrorCount(bool& anyBits, bool& anyErrors) override;
    void EndCalibration() override;
    // "Generator (slot N)".
    std::string GetName() override;

private:
    std::shared_ptr<GeneratorModuleHw> m_ModuleHw;
};

} // namespace VeltraneKsm7100
