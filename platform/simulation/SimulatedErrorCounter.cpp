#include "simulation/SimulatedErrorCounter.h"

#include <cmath>

namespace VeltraneSimulation
{

void SimulatedErrorCounter::Reset()
{
    m_Bits = m_Errors = m_LatchedBits = m_LatchedErrors = 0;
    m_Source = 0;
    m_Phase = 0;
}

double SimulatedErrorCounter::CurrentRatio() const
{
    if (m_Settings.neverLocks)
        return m_Settings.errorRatio;
    const int period = m_Settings.period > 0 ? m_Settings.period : 1;
    const int offset = (((m_Phase - m_Settings.windowStart) % period) + period) % period;
    return offset < m_Settings.windowLength ? 0.0 : m_Settings.errorRatio;
}

void SimulatedErrorCounter::Accumulate()
{
    if (!m_Settings.receiving)
        return;
    const uint64_t bits = m_Settings.bitsPerLatch;
    const auto errors = static_cast<uint64_t>(std::llround(static_cast<double>(bits) * CurrentRatio()));
    m_Bits = (m_Bits + bits) & kCounterMask;
    m_Errors = (m_Errors + errors) & kCounterMask;
}

void SimulatedErrorCounter::WriteControl(uint32_t value)
{
    m_Source = (value >> 5) & 7;
    if (value & 1)
        m_Bits = 0;
    if (value & 2)
        m_Errors = 0;
    if (value & 4)
        ++m_Phase;
    if (value & 8)
        --m_Phase;
    if (value & 16)
    {
        Accumulate();
        m_LatchedBits = m_Bits;
        m_LatchedErrors = m_Errors;
    }
}

uint32_t SimulatedErrorCounter::ReadRegister(unsigned reg) const
{
    switch (reg)
    {
    case 10: return static_cast<uint32_t>(m_LatchedBits);
    case 11: return static_cast<uint32_t>((m_LatchedBits >> 32) & 0xFFFF) | static_cast<uint32_t>(m_LatchedErrors << 16);
    case 12: return static_cast<uint32_t>(m_LatchedErrors >> 16);
    default: return 0;
    }
}

void SimulatedErrorCounter::SetLiveCounts(uint64_t bits, uint64_t errors)
{
    m_Bits = bits & kCounterMask;
    m_Errors = errors & kCounterMask;
}

} // namespace VeltraneSimulation
