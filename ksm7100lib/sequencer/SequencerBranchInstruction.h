#pragma once

#include "sequencer/SequencerInstruction.h"

namespace VeltraneKsm7100
{

// BRAN: jumps to the target when the conditions hold (inverted by negate), clearing the
// loop counters of the loop-clear bits.
class SequencerBranchInstruction : public SequencerInstruction
{
public:
    SequencerBranchInstruction(const std::string& text, const std::string& label, std::uint32_t conditions,
                               bool negate, std::uint16_t loopClearBits, const std::string& targetLabel);

    std::uint32_t GetConditions() const { return m_Conditions; }
    bool IsNegated() const { return m_Negate; }
    std::uint16_t GetLoopClearBits() const { return m_LoopClearBits; }
    const std::string& GetTargetLabel() const { return m_TargetLabel; }

    // Opcode 3; bits 0..8 the target step, bits 12..43 the conditions, bit 44 negate,
    // bits 45..52 the loop-clear bits (low 8 bits).
    std::uint64_t Encode(std::uint32_t targetStep) const;

private:
    const std::uint32_t m_Conditions;
    const bool m_Negate;
    const std::uint16_t m_LoopClearBits;
    const std::string m_TargetLabel;
};

} // namespace VeltraneKsm7100
