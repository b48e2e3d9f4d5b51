/*
 * Packs an unconditional jump into one 64-bit sequence entry, with the target step supplied by the
 * caller.
 */
#include "sequencer/SequencerGotoInstruction.h"

namespace VeltraneKsm7100
{

SequencerGotoInstruction::SequencerGotoInstruction(const std::string& text, const std::string& label,
                                                   std::uint16_t loopClearBits, const std::string& targetLabel)
    : SequencerInstruction(text, label), m_LoopClearBits(loopClearBits), m_TargetLabel(targetLabel)
{
}

std::uint64_t SequencerGotoInstruction::Encode(std::uint32_t targetStep) const
{
    // Loop-clear bits 0x1 and step 2 give 0x8000200000000002; loop-clear bits above the eighth are
    // dropped.
    return Opcode(4) | (static_cast<std::uint64_t>(m_LoopClearBits & 0xFFu) << 45) | TargetStep(targetStep);
}

} // namespace VeltraneKsm7100
