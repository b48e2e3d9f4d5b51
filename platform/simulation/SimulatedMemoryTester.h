#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace VeltraneSimulation
{

// The memory test of the memory-test configware (revision 47): six memories, each
// with a 48-bit compared-bit count and a 16-bit error count. Register 35 written:
// bits 0-5 enable the test of memory n, bits 6-8 select memory (value - 1) for read-out
// (0: none). Every write of register 35 lets the enabled memories run on by
// `bitsPerWrite` compared bits; a failing memory also counts one error per run.
// Reads of register 10 and 11 show the selected memory: 10 = bits 0-31 of its
// compared-bit count, 11 = bits 32-47 | its error count << 16 (0 with no selection).
class SimulatedMemoryTester
{
public:
    static constexpr unsigned kMemories = 6;

    struct Settings
    {
        uint64_t bitsPerWrite = 0x123456789ull;
        std::vector<unsigned> failingMemories;
    };

    void Configure(const Settings& settings) { m_Settings = settings; }
    void Reset();

    void WriteControl(uint32_t value);
    uint32_t ReadRegister(unsigned reg) const;

    // Inspection and control for tests.
    void SetCounts(unsigned memory, uint64_t bits, uint32_t errors);
    uint64_t Bits(unsigned memory) const { return m_Bits.at(memory); }
    uint32_t Errors(unsigned memory) const { return m_Errors.at(memory); }

private:
    bool IsFailing(unsigned memory) const;

    Settings m_Settings;
    std::array<uint64_t, kMemories> m_Bits {};
    std::array<uint32_t, kMemories> m_Errors {};
    uint32_t m_Control = 0;
};

} // namespace VeltraneSimulation
