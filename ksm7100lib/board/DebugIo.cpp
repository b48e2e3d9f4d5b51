/*
 * Switches two debug outputs through a shadowed register and reads two debug inputs straight from
 * the FPGA.
 */
#include "board/DebugIo.h"

#include "common/ArgumentOutOfRangeException.h"
#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

DebugIo::DebugIo(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)) {}

void DebugIo::Reset()
{
    // The next SetOutput therefore writes the other output as off, whatever it was before.
    m_OutputShadow = 0;
}

void DebugIo::SetOutput(unsigned int index, bool on)
{
    if (index > 1)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid debug output index");
    if (on)
        m_OutputShadow |= 1u << index;
    else
        m_OutputShadow &= ~(1u << index);
    // Both outputs share the register: with output 0 on, switching on output 1 writes 3, not 2.
    m_Fpga->WriteRegister(7, m_OutputShadow);
}

bool DebugIo::GetInput(unsigned int index)
{
    if (index > 1)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid debug input index");
    return (m_Fpga->ReadRegister(254) >> index) & 1;
}

} // namespace VeltraneKsm7100
