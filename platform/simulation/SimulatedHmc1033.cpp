/*
 * Keeps the synthesizer's registers and works out frequencies and lock conditions from them at
 * each query, so no derived value has to be kept in step with a write. Output and CanLock both
 * build on VcoFrequency, which gives 0 without supply, reference or reference divider.
 */
#include "simulation/SimulatedHmc1033.h"

namespace VeltraneSimulation
{

void SimulatedHmc1033::SetPowered(bool powered)
{
    if (!powered)
    {
        m_Registers.fill(0);
        m_VcoRegisters.fill(0);
    }
    m_Powered = powered;
}

bool SimulatedHmc1033::Write(unsigned address, uint32_t data)
{
    if (!m_Powered || address == 0 || address >= kRegisters)
        return false;
    data &= 0xFFFFFF;
    m_Registers[address] = data;
    if (address == 5)
    {
        // The word 0x90, for example, has 0 in bits 0 to 2, register 2 in bits 3 to 6 and the
        // value 1 above them, so it sets the output divider to 1.
        if (data == 0 || (data & 0x7) != 0)
            return false;
        const unsigned reg = (data >> 3) & 0xF;
        m_VcoRegisters[reg] = (data >> 7) & 0x1FF;
        return reg == 2;
    }
    return address == 2 || address == 3 || address == 4 || address == 6;
}

uint32_t SimulatedHmc1033::Read(unsigned address)
{
    if (!m_Powered || address >= kRegisters)
        return 0;
    if (address != 0)
        return m_Registers[address];
    if (m_Glitches != 0)
    {
        if (m_Glitches > 0)
            --m_Glitches;
        return 0;
    }
    return m_ChipId;
}

double SimulatedHmc1033::VcoFrequency(double reference) const
{
    const unsigned r = ReferenceDivider();
    if (!m_Powered || r == 0 || !(reference > 0))
        return 0;
    // With a 50 MHz reference, R = 1, N = 40 and a fraction of 0x800000 (one half), this gives 50
    // x 40.5 = 2025 MHz.
    return reference / r * (FeedbackDivider() + Fraction() / 16777216.0);
}

double SimulatedHmc1033::Output(double reference) const
{
    const unsigned k = OutputDivider();
    return k == 0 ? 0 : VcoFrequency(reference) / k;
}

bool SimulatedHmc1033::CanLock(double reference) const
{
    const unsigned r = ReferenceDivider();
    if (!m_Powered || !(reference > 0) || r == 0)
        return false;
    const double pfd = reference / r;
    const unsigned n = FeedbackDivider();
    const bool nInRange = IsFractional() ? n >= 20 && n <= 524284 : n >= 16 && n <= 524287;
    const double vco = VcoFrequency(reference);
    const unsigned k = OutputDivider();
    const bool kValid = k == 1 || (k >= 2 && k <= 62 && k % 2 == 0);
    return pfd >= 6e3 && pfd <= 100e6 && nInRange && vco >= 1.5e9 && vco <= 3e9 && kValid &&
           ChargePumpCurrentCode() != 0;
}

} // namespace VeltraneSimulation
