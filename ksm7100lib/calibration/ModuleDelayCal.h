#pragma once

#include "calibration/DelayCal.h"

#include <memory>
#include <string>

namespace VeltraneKsm7100
{

class IDelayCalHardware;

// The delay calibration of a module with a delay line: the load bit held low for the
// sweep, the tap on the module's backplane links, the error checker restarted in the
// mode asked for before each count; at the end the load bit set again and the checker
// stopped. Named "<kind> (slot N)", N counted from 1.
class ModuleDelayCal : public DelayCal
{
public:
    ModuleDelayCal(std::shared_ptr<IDelayCalHardware> hardware, const std::string& kind, int slotIndex);
    ~ModuleDelayCal() override = default;

    void BeginCalibration() override;
    void SetDelayLine(double seconds) override;
    void SetTransmitterTap(int tap) override;
    void StartErrorCount(int mode) override;
    void ReadErrorCount(bool& anyBits, bool& anyErrors) override;
    void EndCalibration() override;
    std::string GetName() override { return m_Name; }

private:
    std::shared_ptr<IDelayCalHardware> m_Hardware;
    std::string m_Name;
};

} // namespace VeltraneKsm7100
