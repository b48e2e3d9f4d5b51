#pragma once

#include "sequencer/SequencerInstruction.h"

namespace VeltraneKsm7100
{

// GOTO: jumps to the target, clearing the loop counters of the loop-clear bits.
class SequencerGotoInstruction : public SequencerInstruction
{
public:
    SequencerGotoInstruction(const std::string& text, const std::string& label, std::uint16_t loopClearBits,
                             const std::string& targetLabel);

    std::uint16_t GetLoopClearBits() const { return m_LoopClearBits; }
    const std::string& GetTargetLabel() const { return m_TargetLabel; }

    // Opcode 4; bits 0..8 the target step, bits 45..52 the loop-clear bits (low 8 bits).
    std::uint64_t Encode(std::uint32_t targetStep) const;

private:
    const std::uint16_t m_LoopClearBits;
    const std::string m_TargetLabel;
};

} // namespace VeltraneKsm7100
