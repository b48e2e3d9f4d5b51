/*
 * Packs a pattern playback into one 64-bit sequence entry. The pattern is held by name, and its
 * size and word address come from the caller. Encode masks without checking, so CheckLength and
 * CheckFitsPattern belong before it.
 */
#include "sequencer/SequencerPlayInstruction.h"

#include "common/ArgumentOutOfRangeException.h"

namespace VeltraneKsm7100
{

SequencerPlayInstruction::SequencerPlayInstruction(const std::string& text, const std::string& label,
                                                   const std::string& patternName, std::uint32_t length,
                                                   std::uint8_t triggerMask)
    : SequencerInstruction(text, label), m_PatternName(patternName), m_Length(length), m_TriggerMask(triggerMask)
{
}

std::uint32_t SequencerPlayInstruction::GetUsedTriggers() const
{
    return m_TriggerMask & 0xFu;
}

void SequencerPlayInstruction::CheckLength() const
{
    if (m_Length < kMinLength)
        throw VeltraneInstrument::ArgumentOutOfRangeException("Play length must be at least 16");
}

void SequencerPlayInstruction::CheckFitsPattern(std::uint32_t patternBytes) const
{
    // The product is taken in 64 bits because 0x20000000 bytes or more would overflow 32. A
    // pattern of 2 bytes allows length 16 but refuses 17.
    if (m_Length > static_cast<std::uint64_t>(patternBytes) * 8)
        throw VeltraneInstrument::ArgumentOutOfRangeException(
            "Pattern length in PLAY command is longer than the actual pattern in memory");
}

std::uint64_t SequencerPlayInstruction::Encode(std::uint32_t patternWordAddress) const
{
    // Storing length - 1 lets 24 bits reach 16777216: length 16 is stored as 15, and that maximum
    // as 0xFFFFFF.
    const std::uint64_t lengthField = (m_Length - 1u) & 0xFFFFFFu;
    return Opcode(1) | (static_cast<std::uint64_t>(GetUsedTriggers()) << 57) | (lengthField << 24) |
           (patternWordAddress & 0xFFFFFFu);
}

} // namespace VeltraneKsm7100
