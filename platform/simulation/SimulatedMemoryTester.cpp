/*
 * Counts compared bits and errors per memory, moving on only when the control register is written,
 * so results depend on the number of writes and not on time. Reset clears the counts and the
 * selection but keeps the settings.
 */
#include "simulation/SimulatedMemoryTester.h"

#include <algorithm>

namespace VeltraneSimulation
{

namespace
{

constexpr uint64_t kBitMask = (uint64_t {1} << 48) - 1;

} // namespace

void SimulatedMemoryTester::Reset()
{
    m_Bits.fill(0);
    m_Errors.fill(0);
    m_Control = 0;
}

bool SimulatedMemoryTester::IsFailing(unsigned memory) const
{
    const auto& failing = m_Settings.failingMemories;
    return std::find(failing.begin(), failing.end(), memory) != failing.end();
}

void SimulatedMemoryTester::WriteControl(uint32_t value)
{
    // The whole value is kept for its selection bits. A write that only selects a memory therefore
    // leaves the counts alone.
    m_Control = value;
    for (unsigned memory = 0; memory < kMemories; ++memory)
    {
        if ((value & (1u << memory)) == 0)
            continue;
        m_Bits[memory] = (m_Bits[memory] + m_Settings.bitsPerWrite) & kBitMask;
        if (IsFailing(memory))
            m_Errors[memory] = (m_Errors[memory] + 1) & 0xFFFF;
    }
}

uint32_t SimulatedMemoryTester::ReadRegister(unsigned reg) const
{
    // After a reset, writing 0x41 runs and selects memory 0. With the default step, register 10
    // then reads 0x23456789 and register 11 reads 1.
    const unsigned selected = (m_Control >> 6) & 7;
    if (selected == 0 || selected > kMemories)
        return 0;
    const unsigned memory = selected - 1;
    if (reg == 10)
        return static_cast<uint32_t>(m_Bits[memory]);
    if (reg == 11)
        return static_cast<uint32_t>((m_Bits[memory] >> 32) & 0xFFFF) | (m_Errors[memory] << 16);
    return 0;
}

void SimulatedMemoryTester::SetCounts(unsigned memory, uint64_t bits, uint32_t errors)
{
    m_Bits.at(memory) = bits & kBitMask;
    m_Errors.at(memory) = errors & 0xFFFF;
}

} // namespace VeltraneSimulation
