#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;

// The front panel's LAN-reset push button: bit 0 of FPGA read register 1, 1 while
// it is pressed.
class LanResetButton : public Ksm7100SubInstrument, public IResettable
{
public:
    explicit LanResetButton(std::shared_ptr<CentralFpga> fpga);
    ~LanResetButton() override = default;

    void Reset() override {}
    bool IsPressed();

private:
    uint32_t m_BitNumber = 0;
    std::shared_ptr<CentralFpga> m_Fpga;
};

} // namespace VeltraneKsm7100
