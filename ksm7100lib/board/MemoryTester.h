#pragma once

#include "hardware/IResettable.h"
#include "hardware/Ksm7100SubInstrument.h"

#include <cstdint>
#include <memory>

namespace VeltraneKsm7100
{

class CentralFpga;

// The memory test of the memory-test configware: six memories, each tested while its
// enable bit in register 35 is set (bits 0-5, written whole from a shadow). A read-out
// selects one memory (register 35 bits 6-8 = index + 1, never kept in the shadow)
// and reads its 48-bit compared-bit count and 16-bit error count from registers 10
// and 11.
class MemoryTester : public Ksm7100SubInstrument, public IResettable
{
public:
    explicit MemoryTester(std::shared_ptr<CentralFpga> fpga);
    ~MemoryTester() override = default;

    // Forgets the enables and the last counts; writes nothing.
    void Reset() override;
    void EnableTest(unsigned int index, bool on);
    // Reads out one memory and returns its error count.
    uint32_t ReadResult(unsigned int index);

    // The counts of the last read-out.
    uint64_t GetBitCount() const { return m_BitCount; }
    uint32_t GetErrorCount() const { return m_ErrorCount; }
    // The same counts by the names the command sets use; the error count is also the
    // memory's status (not 0: failed).
    uint64_t GetComparedBitCount() const { return GetBitCount(); }
    uint32_t GetBitErrorCount() const { return GetErrorCount(); }
    uint32_t GetStatus() const { return GetErrorCount(); }

private:
    std::shared_ptr<CentralFpga> m_Fpga;
    uint32_t m_EnableShadow = 0;
    uint64_t m_BitCount = 0;
    uint32_t m_ErrorCount = 0;
};

} // namespace VeltraneKsm7100
