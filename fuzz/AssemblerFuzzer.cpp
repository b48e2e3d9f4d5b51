// The sequence text assembler and the sequence memory encoder behind it: arbitrary
// program texts either assemble or fail with one of the assembler's own messages, and
// nothing a read reserves is larger than the text can back. An assembled program is
// turned into its entries (a validating pass, as when a program is set): each step
// either gives its entry or fails with one of the encoder's own messages, and each
// entry decodes back to the fields of its instruction. The program is disassembled
// into text, which assembles to the same program.
//
// Input: byte 0 picks the form. Even: the rest is the text as it stands. Odd: the rest
// is read four bytes a line and made into a program text of well-formed lines (with or
// without a label, with the five mnemonics, numbers in the three bases, jump targets
// among the labels made so far and two of later lines, pattern names of a few kinds),
// so that most inputs get past the syntax to the encoder.
#include "common/ArgumentOutOfRangeException.h"
#include "common/Exceptions.h"
#include "FuzzSandbox.h"
#include "ksm7100lib/sequencer/SequenceAssembler.h"
#include "ksm7100lib/sequencer/SequenceEncoder.h"
#include "ksm7100lib/sequencer/SequencerBranchInstruction.h"
#include "ksm7100lib/sequencer/SequencerClearTriggerInstruction.h"
#include "ksm7100lib/sequencer/SequencerGotoInstruction.h"
#include "ksm7100lib/sequencer/SequencerLoopInstruction.h"
#include "ksm7100lib/sequencer/SequencerPlayInstruction.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using namespace VeltraneInstrument;
using Ksm7100Fuzz::AllocationWatch;
using Ksm7100Fuzz::Check;
using Ksm7100Fuzz::Fail;

namespace
{

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The assembler's messages: each either whole or as the start of one that names the
// offending text.
bool IsAssemblerMessage(const std::string& message)
{
    static const std::vector<std::string> prefixes {
        "Invalid label name: \"", "Duplicate label: \"", "Referenced label is not defined: \"",
        "Invalid argument count: \"", "Invalid pattern name in PLAY command: \"",
        "Invalid pattern length in PLAY command: \"", "Invalid trigger output mask in PLAY command: \"",
        "Invalid loop level in LOOP command: \"", "Invalid loop level too high (",
        "Invalid loop count in LOOP command: \"", "Invalid branch label name in LOOP command: \"",
        "Invalid conditions in BRAN command: \"", "Invalid branch label name in BRAN command: \"",
        "Invalid loop clear bits in BRAN command: \"", "Invalid jump label name in GOTO command: \"",
        "Invalid loop clear bits in GOTO command: \"", "Invalid loop clear bits in CLTR command: \"",
        "Invalid instruction: \""};
    for (const std::string& prefix : prefixes)
        if (StartsWith(message, prefix))
            return true;
    return false;
}

// The fields of one step, as its instruction holds them or as its entry gives them back.
struct Step
{
    unsigned opcode = 0;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t c = 0;
    std::uint64_t d = 0;

    bool operator==(const Step& other) const
    {
        return opcode == other.opcode && a == other.a && b == other.b && c == other.c && d == other.d;
    }
};

std::uint64_t Bits(std::uint64_t entry, unsigned low, unsigned count)
{
    return (entry >> low) & ((std::uint64_t {1} << count) - 1);
}

// What the entry of the instruction must hold: its fields cut to the entry's widths,
// the jump target resolved in the program, the pattern address 0 (a validating pass).
Step Expected(const SequencerProgram& program, const SequencerInstruction& instruction)
{
    if (const auto* play = dynamic_cast<const SequencerPlayInstruction*>(&instruction))
        return {1, 0, (play->GetLength() - 1) & 0xFFFFFF, play->GetTriggerMask() & 0xFu, 0};
    if (const auto* loop = dynamic_cast<const SequencerLoopInstruction*>(&instruction))
        return {2, static_cast<std::uint64_t>(SequenceEncoder::FindLabel(loop->GetTargetLabel(), program)) & 0x1FF,
                loop->GetLevel() & 0xFu, loop->GetCount() - 1u, 0};
    if (const auto* branch = dynamic_cast<const SequencerBranchInstruction*>(&instruction))
        return {3, static_cast<std::uint64_t>(SequenceEncoder::FindLabel(branch->GetTargetLabel(), program)) & 0x1FF,
                branch->GetConditions(), branch->IsNegated() ? 1u : 0u, branch->GetLoopClearBits() & 0xFFu};
    if (const auto* jump = dynamic_cast<const SequencerGotoInstruction*>(&instruction))
        return {4, static_cast<std::uint64_t>(SequenceEncoder::FindLabel(jump->GetTargetLabel(), program)) & 0x1FF,
                0, 0, jump->GetLoopClearBits() & 0xFFu};
    if (const auto* clear = dynamic_cast<const SequencerClearTriggerInstruction*>(&instruction))
        return {5, clear->GetTriggerClearBits(), 0, 0, 0};
    Fail("the assembler made an instruction of none of the five kinds");
}

// The fields an entry holds, by its opcode; any bit outside them must be 0.
Step Decoded(std::uint64_t entry)
{
    Step step;
    step.opcode = static_cast<unsigned>(entry >> 61);
    std::uint64_t used = std::uint64_t {7} << 61;
    auto field = [&](unsigned low, unsigned count) {
        used |= ((std::uint64_t {1} << count) - 1) << low;
        return Bits(entry, low, count);
    };
    switch (step.opcode)
    {
    case 1: step = {1, field(0, 24), field(24, 24), field(57, 4), 0}; break;
    case 2: step = {2, field(0, 9), field(12, 4), field(16, 32), 0}; break;
    case 3: step = {3, field(0, 9), field(12, 32), field(44, 1), field(45, 8)}; break;
    case 4: step = {4, field(0, 9), 0, 0, field(45, 8)}; break;
    case 5: step = {5, field(0, 32), 0, 0, 0}; break;
    default: Fail("an entry has the opcode " + std::to_string(step.opcode));
    }
    Check((entry & ~used) == 0, "an entry has bits set outside its fields");
    return step;
}

// One instruction as a line of text that gives it again: the label, the mnemonic and
// the fields as the instruction holds them, in decimal.
std::string Disassemble(const SequencerInstruction& instruction)
{
    std::string line = instruction.GetLabel().empty() ? "" : instruction.GetLabel() + ": ";
    if (const auto* play = dynamic_cast<const SequencerPlayInstruction*>(&instruction))
        return line + "PLAY " + play->GetPatternName() + ", " + std::to_string(play->GetLength()) + ", " +
               std::to_string(play->GetTriggerMask());
    if (const auto* loop = dynamic_cast<const SequencerLoopInstruction*>(&instruction))
        return line + "LOOP " + std::to_string(loop->GetLevel()) + ", " + std::to_string(loop->GetCount()) + ", " +
               loop->GetTargetLabel();
    if (const auto* branch = dynamic_cast<const SequencerBranchInstruction*>(&instruction))
        return line + "BRAN " + (branch->IsNegated() ? "!" : "") + std::to_string(branch->GetConditions()) + ", " +
               branch->GetTargetLabel() + ", " + std::to_string(branch->GetLoopClearBits());
    if (const auto* jump = dynamic_cast<const SequencerGotoInstruction*>(&instruction))
        return line + "GOTO " + jump->GetTargetLabel() + ", " + std::to_string(jump->GetLoopClearBits());
    if (const auto* clear = dynamic_cast<const SequencerClearTriggerInstruction*>(&instruction))
        return line + "CLTR " + std::to_string(clear->GetTriggerClearBits());
    Fail("the assembler made an instruction of none of the five kinds");
}

// The fields of an instruction exactly as it holds them, its label and kind included.
std::string Fields(const SequencerInstruction& instruction)
{
    std::string fields = instruction.GetLabel() + "|";
    if (const auto* play = dynamic_cast<const SequencerPlayInstruction*>(&instruction))
        return fields + "P|" + play->GetPatternName() + "|" + std::to_string(play->GetLength()) + "|" +
               std::to_string(play->GetTriggerMask());
    if (const auto* loop = dynamic_cast<const SequencerLoopInstruction*>(&instruction))
        return fields + "L|" + std::to_string(loop->GetLevel()) + "|" + std::to_string(loop->GetCount()) + "|" +
               loop->GetTargetLabel();
    if (const auto* branch = dynamic_cast<const SequencerBranchInstruction*>(&instruction))
        return fields + "B|" + std::to_string(branch->GetConditions()) + "|" + std::to_string(branch->IsNegated()) +
               "|" + std::to_string(branch->GetLoopClearBits()) + "|" + branch->GetTargetLabel();
    if (const auto* jump = dynamic_cast<const SequencerGotoInstruction*>(&instruction))
        return fields + "G|" + std::to_string(jump->GetLoopClearBits()) + "|" + jump->GetTargetLabel();
    if (const auto* clear = dynamic_cast<const SequencerClearTriggerInstruction*>(&instruction))
        return fields + "C|" + std::to_string(clear->GetTriggerClearBits());
    Fail("the assembler made an instruction of none of the five kinds");
}

// Assembles the text, watching its allocations; false with a message of the
// assembler's own when it refuses the text.
bool Assemble(const std::string& text, SequencerProgram& program)
{
    AllocationWatch::Start();
    bool assembled = true;
    try
    {
        program = SequenceAssembler::Assemble(text);
    }
    catch (const ArgumentOutOfRangeException& exception)
    {
        AllocationWatch::Stop();
        const std::string message = exception.GetMessage();
        if (!IsAssemblerMessage(message))
            Fail("the assembler failed with a message of its own kind but not its own: " + message);
        assembled = false;
    }
    catch (const std::exception& exception)
    {
        Fail(std::string("the assembler failed with an exception not its own: ") + exception.what());
    }
    const std::size_t largest = AllocationWatch::Stop();
    // At most one step per line; a step's pointer and strings cost no more than a few
    // times the text, however the vector grows.
    if (largest > 64 * text.size() + 4096)
        Fail("assembling " + std::to_string(text.size()) + " bytes allocated " + std::to_string(largest) +
             " bytes at once");
    return assembled;
}

// The encoder's refusal of the step, or "" when it has nothing to refuse.
std::string ExpectedRefusal(const SequencerProgram& program, std::size_t step)
{
    if (step >= SequenceEncoder::kSequenceMemoryEntries)
        return "Sequence is too long and does not fit into memory";
    if (const auto* play = dynamic_cast<const SequencerPlayInstruction*>(program[step].get()))
        if (play->GetLength() < SequencerPlayInstruction::kMinLength)
            return "Play length must be at least 16";
    if (const auto* loop = dynamic_cast<const SequencerLoopInstruction*>(program[step].get()))
        if (loop->GetCount() == 0)
            return "Loop count must be at least 1";
    return "";
}

void CheckProgram(const std::string& text, const SequencerProgram& program)
{
    std::set<std::string> labels;
    for (const auto& instruction : program)
    {
        Check(instruction != nullptr, "the program holds an empty step");
        Check(!instruction->GetText().empty(), "a step has no source text");
        Check(text.find(instruction->GetText()) != std::string::npos, "a step's text is not in the program text");
        if (!instruction->GetLabel().empty())
        {
            Check(SequenceAssembler::IsValidLabel(instruction->GetLabel()), "a step has an invalid label");
            Check(labels.insert(instruction->GetLabel()).second, "two steps have the same label");
        }
    }

    std::uint32_t usedTriggers = 0;
    for (std::size_t step = 0; step < program.size(); ++step)
    {
        const std::string refusal = ExpectedRefusal(program, step);
        std::uint64_t entry = 0;
        try
        {
            entry = SequenceEncoder::EncodeStep(program, step, {}, usedTriggers);
        }
        catch (const InstrumentException& exception)
        {
            if (exception.GetMessage() != refusal)
                Fail("the encoder refused step " + std::to_string(step) + " with \"" + exception.GetMessage() +
                     "\" where \"" + refusal + "\" was due");
            continue;
        }
        Check(refusal.empty(), "the encoder took a step it must refuse");
        Check(Decoded(entry) == Expected(program, *program[step]), "an entry does not decode to its instruction");
    }

    std::string disassembled;
    for (const auto& instruction : program)
        disassembled += Disassemble(*instruction) + "\n";
    SequencerProgram again;
    if (!Assemble(disassembled, again))
        Fail("the disassembled program does not assemble: " + disassembled);
    Check(again.size() == program.size(), "the disassembled program has another length");
    for (std::size_t step = 0; step < program.size(); ++step)
        Check(Fields(*again[step]) == Fields(*program[step]), "the disassembled program differs");
}

// A number in one of the three bases, sometimes beyond 32 bits or malformed.
std::string Number(std::uint8_t how, std::uint8_t value)
{
    switch (how % 8)
    {
    case 0: return std::to_string(value);
    case 1: return "0x" + std::to_string(value % 16) + "F";
    case 2: return "0b" + std::to_string(value % 2) + "1";
    case 3: return std::to_string(value * 1000u);
    case 4: return "4294967296";
    case 5: return "0x";
    case 6: return std::to_string(16u + value);
    default: return "0xFFFFFFFF";
    }
}

std::string Label(unsigned index)
{
    return "l" + std::to_string(index);
}

// A program of well-formed lines from four bytes each: kind and label, two values, and
// how the numbers are written.
std::string MakeProgram(const std::uint8_t* data, std::size_t size)
{
    static const char* const patterns[] {"p", "_q", "Pattern_1", "9bad", "a-b"};
    std::string text;
    for (std::size_t at = 0, line = 0; at + 4 <= size; at += 4, ++line)
    {
        const std::uint8_t kind = data[at];
        const std::uint8_t x = data[at + 1];
        const std::uint8_t y = data[at + 2];
        const std::uint8_t how = data[at + 3];
        // Targets among the lines so far and the next two.
        const std::string target = Label(x % (line + 2));
        if (kind & 8)
            text += Label(line) + ": ";
        switch (kind % 8)
        {
        case 0:
        case 5: text += "PLAY " + std::string(patterns[y % 5]) + ", " + Number(how, x) + ", " + Number(how >> 3, y); break;
        case 1: text += "LOOP " + std::to_string(y % 9) + ", " + Number(how, x) + ", " + target; break;
        case 2: text += "BRAN " + std::string(y & 1 ? "!" : "") + Number(how, y) + ", " + target + ", " + Number(how >> 3, x); break;
        case 3: text += "GOTO " + target + (y & 1 ? ", " + Number(how, y) : std::string()); break;
        case 4: text += "CLTR " + Number(how, y); break;
        case 6: text += "  # comment " + std::to_string(x); break;
        default: text += "PLAY p, 16"; break;
        }
        text += (kind & 16) ? "\r\n" : (kind & 32) ? "\r" : "\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Ksm7100Fuzz::FuzzSandbox::Install();
    AllocationWatch::Install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string text = data[0] % 2 == 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1)
                                              : MakeProgram(data + 1, size - 1);
    SequencerProgram program;
    if (Assemble(text, program))
        CheckProgram(text, program);
    Ksm7100Fuzz::FuzzSandbox::BoundLog();
    return 0;
}
