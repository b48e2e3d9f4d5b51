#pragma once

#include "sequencer/SequencerInstruction.h"

namespace VeltraneKsm7100
{

// CLTR: clears the sequencer trigger lines of its bits.
class SequencerClearTriggerInstruction : public SequencerInstruction
{
public:
    SequencerClearTriggerInstruction(const std::string& text, const std::string& label,
                                     std::uint32_t triggerClearBits);

    std::uint32_t GetTriggerClearBits() const { return m_TriggerClearBits; }

    // Opcode 5; bits 0..31 the trigger clear bits.
    std::uint64_t Encode() const;

private:
    const std::uint32_t m_TriggerClearBits;
};

} // namespace VeltraneKsm7100
