/*
 * Keeps running bit and error counts and a latched copy of them, which is what the registers
 * return. Counts arrive through Count or, while receiving is set, are made up at each latch.
 * Control writes move the phase, from which Delay and CurrentRatio work out the distance to the
 * window.
 */
#include "simulation/SimulatedErrorCounter.h"

#include <algorithm>
#include <cmath>

namespace VeltraneSimulation
{

void SimulatedErrorCounter::Reset()
{
    m_Bits = m_Errors = m_LatchedBits = m_LatchedErrors = 0;
    m_BitFraction = m_ErrorFraction = 0;
    m_Source = 0;
    m_Phase = 0;
}

unsigned SimulatedErrorCounter::Delay() const
{
    const int period = std::clamp(m_Settings.period, 1, kMostPeriod);
    // The remainder of a negative number is negative in C++, so the period is added once more:
    // phase 0 with windowStart 5 and period 8 gives -5, then 3.
    return static_cast<unsigned>((((m_Phase - m_Settings.windowStart) % period) + period) % period);
}

double SimulatedErrorCounter::CurrentRatio() const
{
    if (m_Settings.neverLocks)
        return m_Settings.errorRatio;
    const int period = m_Settings.period > 0 ? m_Settings.period : 1;
    const int offset = (((m_Phase - m_Settings.windowStart) % period) + period) % period;
    return offset < m_Settings.windowLength ? 0.0 : m_Settings.errorRatio;
}

void SimulatedErrorCounter::Add(double bits, double errors)
{
    const double allBits = bits + m_BitFraction;
    const double allErrors = errors + m_ErrorFraction;
    const double wholeBits = std::floor(allBits);
    const double wholeErrors = std::floor(allErrors);
    // Fractions wait for later calls: adding 0.4 errors three times counts one error and keeps
    // about 0.2.
    m_BitFraction = allBits - wholeBits;
    m_ErrorFraction = allErrors - wholeErrors;
    m_Bits = (m_Bits + static_cast<uint64_t>(wholeBits)) & kCounterMask;
    m_Errors = (m_Errors + static_cast<uint64_t>(wholeErrors)) & kCounterMask;
}

void SimulatedErrorCounter::AddLatchBits()
{
    const auto bits = static_cast<double>(m_Settings.bitsPerLatch);
    Add(bits, std::round(bits * CurrentRatio()));
}

void SimulatedErrorCounter::WriteControl(uint32_t value)
{
    // Every write replaces the source, so a write of 16 alone latches but also selects source 0.
    m_Source = (value >> 5) & 7;
    if (value & 1)
    {
        m_Bits = 0;
        m_BitFraction = 0;
    }
    if (value & 2)
    {
        m_Errors = 0;
        m_ErrorFraction = 0;
    }
    if (value & 4)
        ++m_Phase;
    if (value & 8)
        --m_Phase;
    // Latching comes last, so zeroing and phase steps in the same write already affect the latched
    // values.
    if (value & 16)
    {
        if (m_Settings.receiving)
            AddLatchBits();
        m_LatchedBits = m_Bits;
        m_LatchedErrors = m_Errors;
    }
}

uint32_t SimulatedErrorCounter::ReadRegister(unsigned reg) const
{
    switch (reg)
    {
    case 10: return static_cast<uint32_t>(m_LatchedBits);
    // The shift pushes the upper error bits out of the 32-bit value: 0x12345 errors show 0x2345 in
    // the upper half here and 1 in register 12.
    case 11: return static_cast<uint32_t>((m_LatchedBits >> 32) & 0xFFFF) | static_cast<uint32_t>(m_LatchedErrors << 16);
    case 12: return static_cast<uint32_t>(m_LatchedErrors >> 16);
    default: return 0;
    }
}

void SimulatedErrorCounter::SetLiveCounts(uint64_t bits, uint64_t errors)
{
    m_Bits = bits & kCounterMask;
    m_Errors = errors & kCounterMask;
    m_BitFraction = m_ErrorFraction = 0;
}

} // namespace VeltraneSimulation
