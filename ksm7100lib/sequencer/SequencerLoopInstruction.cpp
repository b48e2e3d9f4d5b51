/*
 * Packs a counted jump into one 64-bit sequence entry. Encode does not validate the count, so
 * CheckCount has to be called before it.
 */
#include "sequencer/SequencerLoopInstruction.h"

#include "common/ArgumentOutOfRangeException.h"

namespace VeltraneKsm7100
{

SequencerLoopInstruction::SequencerLoopInstruction(const std::string& text, const std::string& label,
                                                   std::uint8_t level, std::uint32_t count,
                                                   const std::string& targetLabel)
    : SequencerInstruction(text, label), m_Level(level), m_Count(count), m_TargetLabel(targetLabel)
{
}

void SequencerLoopInstruction::CheckCount() const
{
    if (m_Count == 0)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Loop count must be at least 1");
}

std::uint64_t SequencerLoopInstruction::Encode(std::uint32_t targetStep) const
{
    // The field holds the jumps back, not the passes: count 3 is stored as 2. A count of 0 would
    // wrap to 0xFFFFFFFF, the longest loop.
    const std::uint64_t countField = static_cast<std::uint32_t>(m_Count - 1u);
    return Opcode(2) | (countField << 16) | (static_cast<std::uint64_t>(m_Level & 0xFu) << 12) |
           TargetStep(targetStep);
}

} // namespace VeltraneKsm7100
