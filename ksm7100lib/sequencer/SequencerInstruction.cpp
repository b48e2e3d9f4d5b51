/*
 * Supplies the shared text and label and the field packing that the derived instructions combine
 * with OR.
 */
#include "sequencer/SequencerInstruction.h"

namespace VeltraneKsm7100
{

SequencerInstruction::SequencerInstruction(const std::string& text, const std::string& label)
    : m_Text(text), m_Label(label)
{
}

std::uint64_t SequencerInstruction::Opcode(unsigned int opcode)
{
    return static_cast<std::uint64_t>(opcode & 0x7) << 61;
}

std::uint64_t SequencerInstruction::TargetStep(std::uint32_t step)
{
    // The step is masked, not checked: 511 is the highest that fits, and 513 becomes 1.
    return step & 0x1FF;
}

} // namespace VeltraneKsm7100
