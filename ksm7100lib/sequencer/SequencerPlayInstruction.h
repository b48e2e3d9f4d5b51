#pragma once

#include "sequencer/SequencerInstruction.h"

namespace VeltraneKsm7100
{

// PLAY: plays the first length bits of a pattern on all twelve sequencer channels and
// drives the sequencer trigger lines of the trigger mask (bit t for line t).
class SequencerPlayInstruction : public SequencerInstruction
{
public:
    // Sequence memory takes no shorter play.
    static constexpr std::uint32_t kMinLength = 16;

    SequencerPlayInstruction(const std::string& text, const std::string& label, const std::string& patternName,
                             std::uint32_t length, std::uint8_t triggerMask);

    const std::string& GetPatternName() const { return m_PatternName; }
    std::uint32_t GetLength() const { return m_Length; }
    std::uint8_t GetTriggerMask() const { return m_TriggerMask; }

    // The trigger lines 0..3 the step drives: the low 4 bits of the trigger mask.
    std::uint32_t GetUsedTriggers() const;

    // A length below 16: ArgumentOutOfRangeException "Play length must be at least 16".
    void CheckLength() const;
    // A length above the pattern's bits (8 per byte): ArgumentOutOfRangeException
    // "Pattern length in PLAY command is longer than the actual pattern in memory".
    void CheckFitsPattern(std::uint32_t patternBytes) const;

    // Opcode 1; bits 0..23 the pattern's word address, bits 24..47 length - 1 (each
    // its low 24 bits), bits 57..60 the used triggers.
    std::uint64_t Encode(std::uint32_t patternWordAddress) const;

private:
    const std::string m_PatternName;
    const std::uint32_t m_Length;
    const std::uint8_t m_TriggerMask;
};

} // namespace VeltraneKsm7100
