/*
 * Switches tests on and off through an enable shadow and reads one memory's counters at a time
 * into the two count fields. These fields are shared by all memories, so fetch them before reading
 * out the next one.
 */
#include "board/MemoryTester.h"

#include "common/ArgumentOutOfRangeException.h"
#include "hardware/CentralFpga.h"

namespace VeltraneKsm7100
{

namespace
{

constexpr unsigned kLastMemory = 5;

void CheckIndex(unsigned int index)
{
    if (index > kLastMemory)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Invalid memory index");
}

} // namespace

MemoryTester::MemoryTester(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)) {}

void MemoryTester::Reset()
{
    m_EnableShadow = 0;
    m_BitCount = 0;
    m_ErrorCount = 0;
}

void MemoryTester::EnableTest(unsigned int index, bool on)
{
    CheckIndex(index);
    if (on)
        m_EnableShadow |= 1u << index;
    else
        m_EnableShadow &= ~(1u << index);
    m_Fpga->WriteRegister(35, m_EnableShadow);
}

uint32_t MemoryTester::ReadResult(unsigned int index)
{
    CheckIndex(index);
    // The enable bits go along, so selecting a memory stops no test. Index 2 adds 3 << 6 = 0xC0.
    m_Fpga->WriteRegister(35, (m_EnableShadow & ~(7u << 6)) | ((index + 1) << 6));
    m_Fpga->WaitReadyDefault();
    const uint32_t low = m_Fpga->ReadRegister(10);
    const uint32_t high = m_Fpga->ReadRegister(11);
    // Widened before the shift: high 0x00020001 with low 5 gives 2^32 + 5 bits and 2 errors.
    m_BitCount = low + (uint64_t {high & 0xFFFF} << 32);
    m_ErrorCount = high >> 16;
    return m_ErrorCount;
}

} // namespace VeltraneKsm7100
