/*
 * Packs the trigger lines to clear into one 64-bit sequence entry; it needs no step index because
 * it does not jump.
 */
#include "sequencer/SequencerClearTriggerInstruction.h"

namespace VeltraneKsm7100
{

SequencerClearTriggerInstruction::SequencerClearTriggerInstruction(const std::string& text, const std::string& label,
                                                                   std::uint32_t triggerClearBits)
    : SequencerInstruction(text, label), m_TriggerClearBits(triggerClearBits)
{
}

std::uint64_t SequencerClearTriggerInstruction::Encode() const
{
    // The unsigned bits widen without sign extension, so they cannot reach the opcode: 0x80000001
    // gives 0xA000000080000001.
    return Opcode(5) | m_TriggerClearBits;
}

} // namespace VeltraneKsm7100
