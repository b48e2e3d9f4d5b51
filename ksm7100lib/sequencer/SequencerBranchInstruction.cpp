/*
 * Packs a conditional jump into one 64-bit sequence entry. The target is kept as a label, and the
 * caller passes Encode the step index that the label stands for.
 */
#include "sequencer/SequencerBranchInstruction.h"

namespace VeltraneKsm7100
{

SequencerBranchInstruction::SequencerBranchInstruction(const std::string& text, const std::string& label,
                                                       std::uint32_t conditions, bool negate,
                                                       std::uint16_t loopClearBits, const std::string& targetLabel)
    : SequencerInstruction(text, label),
      m_Conditions(conditions),
      m_Negate(negate),
      m_LoopClearBits(loopClearBits),
      m_TargetLabel(targetLabel)
{
}

std::uint64_t SequencerBranchInstruction::Encode(std::uint32_t targetStep) const
{
    // Each field is widened before its shift, which would otherwise run past 32 bits. Conditions
    // 0x5, negated, no loop-clear bits and step 3 give 0x6000100000005003.
    return Opcode(3) | (static_cast<std::uint64_t>(m_LoopClearBits & 0xFFu) << 45) |
           (static_cast<std::uint64_t>(m_Negate ? 1 : 0) << 44) | (static_cast<std::uint64_t>(m_Conditions) << 12) |
           TargetStep(targetStep);
}

} // namespace VeltraneKsm7100
