/*
 * Reads the FPGA register on each call and keeps no button state of its own.
 */
#include "board/LanResetButton.h"

#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

LanResetButton::LanResetButton(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)) {}

bool LanResetButton::IsPressed()
{
    return (m_Fpga->ReadRegister(1) >> m_BitNumber) & 1;
}

} // namespace VeltraneKsm7100
