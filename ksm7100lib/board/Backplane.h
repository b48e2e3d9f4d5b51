#pragma once

#include "hardware/Ksm7100HardwareComponent.h"

#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;

// The backplane between the FPGA board and the front-end slots. Its generation
// follows the FPGA board version: before 1.1 the slots see the FPGA's signals with
// per-slot delays and there are no global trigger lines; from 1.1 on the delays are 0
// and the global trigger lines exist.
class Backplane : public Ksm7100HardwareComponent
{
public:
    explicit Backplane(std::shared_ptr<CentralFpga> fpga);
    ~Backplane() override = default;

    bool HasTriggerCapabilities();
    // Seconds; a slot above 6 throws ArgumentOutOfRangeException.
    double GetSlotDelay(unsigned int slot);
    double GetMaxSlotDelay();

private:
    std::shared_ptr<CentralFpga> m_Fpga;
};

} // namespace VeltraneKsm7100
