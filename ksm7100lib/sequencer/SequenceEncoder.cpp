/*
 * Converts one program step at a time into its 64-bit sequence memory entry. EncodeStep finds the
 * kind of a step by dynamic_cast, runs the checks of that kind and leaves the bit layout to the
 * instruction's own Encode; for jumping kinds FindLabel first turns the label into a step index.
 * Nothing is kept between calls: program, pattern look-up and trigger mask come from the caller,
 * so the same code serves validation and writing.
 */
#include "sequencer/SequenceEncoder.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "sequencer/SequencerBranchInstruction.h"
#include "sequencer/SequencerClearTriggerInstruction.h"
#include "sequencer/SequencerGotoInstruction.h"
#include "sequencer/SequencerLoopInstruction.h"
#include "sequencer/SequencerPlayInstruction.h"

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

std::uint64_t EncodePlay(const SequencerPlayInstruction& play, const SequenceEncoder::PatternLookup& lookup,
                         std::uint32_t& usedTriggerMask)
{
    play.CheckLength();
    std::uint32_t wordAddress = 0;
    // An empty std::function tests false, which is how a validating pass accepts a program before
    // its patterns exist.
    if (lookup)
    {
        std::uint32_t sizeBytes = 0;
        if (!lookup(play.GetPatternName(), wordAddress, sizeBytes))
            throw ArgumentOutOfRangeException("Undefined pattern name: \"" + play.GetPatternName() + "\"");
        play.CheckFitsPattern(sizeBytes);
    }
    // Reached only after the checks above have passed, and ORed so that the mask gathers over the
    // caller's steps: 0x1 and then 0x4 give 0x5.
    usedTriggerMask |= play.GetUsedTriggers();
    return play.Encode(wordAddress);
}

std::uint32_t TargetOf(const std::string& label, const SequencerProgram& program)
{
    return static_cast<std::uint32_t>(SequenceEncoder::FindLabel(label, program));
}

} // namespace

std::uint64_t SequenceEncoder::EncodeStep(const SequencerProgram& program, std::size_t step,
                                          const PatternLookup& lookup, std::uint32_t& usedTriggerMask)
{
    if (step >= kSequenceMemoryEntries)
        throw ArgumentOutOfRangeException("Sequence is too long and does not fit into memory");
    // A step at or past the end becomes a null pointer; each dynamic_cast of it gives null, so
    // control falls through to the exception at the end.
    const SequencerInstruction* instruction = step < program.size() ? program[step].get() : nullptr;

    if (const auto* play = dynamic_cast<const SequencerPlayInstruction*>(instruction))
        return EncodePlay(*play, lookup, usedTriggerMask);
    if (const auto* loop = dynamic_cast<const SequencerLoopInstruction*>(instruction))
    {
        loop->CheckCount();
        return loop->Encode(TargetOf(loop->GetTargetLabel(), program));
    }
    if (const auto* branch = dynamic_cast<const SequencerBranchInstruction*>(instruction))
        return branch->Encode(TargetOf(branch->GetTargetLabel(), program));
    if (const auto* jump = dynamic_cast<const SequencerGotoInstruction*>(instruction))
        return jump->Encode(TargetOf(jump->GetTargetLabel(), program));
    if (const auto* clear = dynamic_cast<const SequencerClearTriggerInstruction*>(instruction))
        return clear->Encode();
    throw VeltraneInstrument::InternalCodeException("Unknown instruction in sequence data");
}

int SequenceEncoder::FindLabel(const std::string& label, const SequencerProgram& program)
{
    for (std::size_t index = 0; index < program.size(); ++index)
    {
        if (program[index] && program[index]->GetLabel() == label)
            return static_cast<int>(index);
    }
    throw ArgumentOutOfRangeException("Sequence label not found: \"" + label + "\"");
}

std::uint32_t SequenceEncoder::LowWord(std::uint64_t entry)
{
    return static_cast<std::uint32_t>(entry);
}

std::uint32_t SequenceEncoder::HighWord(std::uint64_t entry)
{
    return static_cast<std::uint32_t>(entry >> 32);
}

} // namespace VeltraneKsm7100
