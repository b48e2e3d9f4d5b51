#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VeltraneKsm7100
{

class SequencerInstruction;

// A sequence program: one instruction per step, step i being entry i of sequence memory.
using SequencerProgram = std::vector<std::shared_ptr<SequencerInstruction>>;

// One step of a sequence program. The kind of a step is its dynamic type, one of the
// five classes derived from this one (play, loop, branch, goto, clear trigger); each
// of them packs itself into a 64-bit sequence memory entry with the opcode in bits
// 61..63. An instruction is never changed after construction.
class SequencerInstruction
{
public:
    // text: the source line, trimmed, with its label and comment; label: the step's
    // label, empty when it has none.
    SequencerInstruction(const std::string& text, const std::string& label);
    virtual ~SequencerInstruction() = default;

    const std::string& GetText() const { return m_Text; }
    const std::string& GetLabel() const { return m_Label; }

protected:
    // The opcode in bits 61..63 of an entry.
    static std::uint64_t Opcode(unsigned int opcode);
    // A jump target in bits 0..8 of an entry (the low 9 bits of the step index).
    static std::uint64_t TargetStep(std::uint32_t step);

private:
    const std::string m_Text;
    const std::string m_Label;
};

} // namespace VeltraneKsm7100
