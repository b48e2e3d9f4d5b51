#include "simulation/SimulatedErrorCounter.h"

#include <cmath>

namespace VeltraneSimulation
{

void SimulatedErrorCounter::Reset()
{
    m_Bits = m_Errors = m_LatchedBits = m_LatchedErrors = 0;
    m_BitFraction = m_ErrorFraction = 0;
    m_Source = 0;
    m_Phase = 0;
    m_Since = VeltraneInstrument::WaitClock::Now();
}

double SimulatedErrorCounter::CurrentRatio(double windowErrorShare) const
{
    if (m_Settings.neverLocks)
        return m_Settings.errorRatio;
    const int period = m_Settings.period > 0 ? m_Settings.period : 1;
    const int offset = (((m_Phase - m_Settings.windowStart) % period) + period) % period;
    return offset < m_Settings.windowLength ? windowErrorShare : m_Settings.errorRatio;
}

void SimulatedErrorCounter::Add(double bits, double errors)
{
    const double allBits = bits + m_BitFraction;
    const double allErrors = errors + m_ErrorFraction;
    const double wholeBits = std::floor(allBits);
    const double wholeErrors = std::floor(allErrors);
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

void SimulatedErrorCounter::AddArrivedBits(const DataPath& path)
{
    const auto now = VeltraneInstrument::WaitClock::Now();
    const double seconds = std::chrono::duration<double>(now - m_Since).count();
    m_Since = now;
    if (m_Settings.receiving || !path || seconds <= 0)
        return;
    const Arrival arrival = path(m_Source);
    const double bits = arrival.bitRate * seconds;
    if (!(bits > 0))
        return;
    const double ratio = arrival.aligned ? CurrentRatio(arrival.windowErrorShare) : m_Settings.errorRatio;
    Add(bits, bits * ratio);
}

void SimulatedErrorCounter::WriteControl(uint32_t value, const DataPath& path)
{
    AddArrivedBits(path);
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
