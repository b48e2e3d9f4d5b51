#pragma once

#include "sequencer/SequencerInstruction.h"

namespace VeltraneKsm7100
{

// LOOP: jumps to the target count - 1 times, counting on the loop counter of its level
// (0..7), then goes on with the next step.
class SequencerLoopInstruction : public SequencerInstruction
{
public:
    SequencerLoopInstruction(const std::string& text, const std::string& label, std::uint8_t level,
                             std::uint32_t count, const std::string& targetLabel);

    std::uint8_t GetLevel() const { return m_Level; }
    std::uint32_t GetCount() const { return m_Count; }
    const std::string& GetTargetLabel() const { return m_TargetLabel; }

    // A count of 0: ArgumentOutOfRangeException "Loop count must be at least 1".
    void CheckCount() const;

    // Opcode 2; bits 0..8 the target step, bits 12..15 the level (low 4 bits), bits
    // 16..47 count - 1.
    std::uint64_t Encode(std::uint32_t targetStep) const;

private:
    const std::uint8_t m_Level;
    const std::uint32_t m_Count;
    const std::string m_TargetLabel;
};

} // namespace VeltraneKsm7100
