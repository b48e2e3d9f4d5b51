/*
 * Keeps a shadow of one trigger's register, edits single fields in it and sends the whole word to
 * the FPGA. The flags and the input list mirror the settings, so the getters need no hardware
 * access. After Reset the register keeps its old content until the next setter writes.
 */
#include "capture/EdgeLevelTrigger.h"

#include "common/InvalidOperationException.h"
#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

EdgeLevelTrigger::EdgeLevelTrigger(int number, std::shared_ptr<CentralFpga> fpga)
    : IEventSource(number), m_Fpga(std::move(fpga)), m_Number(number)
{
}

void EdgeLevelTrigger::Reset()
{
    m_Shadow = 0;
    m_Rising = m_Falling = m_High = m_Low = false;
    m_Inputs.clear();
}

void EdgeLevelTrigger::Write()
{
    m_Fpga->WriteRegister(64 + m_Number, m_Shadow);
}

void EdgeLevelTrigger::SetFlag(bool& member, uint32_t bit, bool flag)
{
    // The shift binds tighter than the or, so just the named bit changes; bit 14 is 0x4000.
    m_Shadow = flag ? m_Shadow | 1u << bit : m_Shadow & ~(1u << bit);
    member = flag;
}

// All four flags go into the shadow before the single write, so the hardware sees no intermediate
// mix of old and new conditions.
void EdgeLevelTrigger::Configure(bool rising, bool falling, bool high, bool low)
{
    SetFlag(m_Rising, m_RisingBit, rising);
    SetFlag(m_Falling, m_FallingBit, falling);
    SetFlag(m_High, m_HighBit, high);
    SetFlag(m_Low, m_LowBit, low);
    Write();
}

void EdgeLevelTrigger::SetRising(bool flag)
{
    SetFlag(m_Rising, m_RisingBit, flag);
    Write();
}

void EdgeLevelTrigger::SetFalling(bool flag)
{
    SetFlag(m_Falling, m_FallingBit, flag);
    Write();
}

void EdgeLevelTrigger::SetHigh(bool flag)
{
    SetFlag(m_High, m_HighBit, flag);
    Write();
}

void EdgeLevelTrigger::SetLow(bool flag)
{
    SetFlag(m_Low, m_LowBit, flag);
    Write();
}

void EdgeLevelTrigger::SetInputs(const std::vector<FrontendInputLocation>& inputs)
{
    // Clears the input field, 0x3FFF at offset 0, and keeps the edge and level bits above it.
    m_Shadow &= ~(((1u << m_InputFieldWidth) - 1) << m_InputFieldOffset);
    m_Inputs.clear();
    for (const FrontendInputLocation& location : inputs)
    {
        if (!location.IsAssigned())
            throw VeltraneInstrument::InvalidOperationException("Connector is not assigned");
        // Two connectors per slot: connector 1 of slot 3 gives bit 7.
        const uint32_t bit = location.m_Connector + 2 * location.m_Slot + m_InputFieldOffset;
        if (bit < 32)
            m_Shadow |= 1u << bit;
        m_Inputs.push_back(location);
    }
    Write();
}

void EdgeLevelTrigger::GetInputs(std::vector<FrontendConnectorLocation>& inputs) const
{
    inputs.clear();
    inputs.insert(inputs.end(), m_Inputs.begin(), m_Inputs.end());
}

} // namespace VeltraneKsm7100
