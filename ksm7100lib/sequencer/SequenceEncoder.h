#pragma once

#include "sequencer/SequencerInstruction.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace VeltraneKsm7100
{

// Turns the steps of a sequence program into sequence memory entries: the checks that
// need only the program (its length, the kinds of its steps, play lengths, loop counts,
// jump labels) and the entry layout. What a step needs of the pattern table comes from
// the caller's look-up, so the sequencer's validating pass and write pass are both a
// loop over EncodeStep:
//
//     for (std::size_t step = 0; step < program.size(); ++step)
//         entry = EncodeStep(program, step, lookup (empty to validate), usedTriggerMask);
//         (write pass) write entry `step` with LowWord(entry), HighWord(entry)
class SequenceEncoder
{
public:
    // Entries of sequence memory, steps 0..511.
    static constexpr std::size_t kSequenceMemoryEntries = 512;

    // For a PLAY step of a write pass: true, with the pattern's word address and its
    // size in bytes, when a pattern of that name is allocated; false when not. It is
    // asked after the step's length check and before the check against the pattern's
    // size, once per PLAY step, so the sequencer notes there which pattern the step
    // plays.
    using PatternLookup =
        std::function<bool(const std::string& patternName, std::uint32_t& wordAddress, std::uint32_t& sizeBytes)>;

    // The entry of program[step]. Without a look-up (a validating pass) PLAY steps get
    // word address 0 and their patterns are not looked at. A PLAY step that passes its
    // checks ORs its used triggers into usedTriggerMask. Failures, in this order:
    // - step 512 or beyond: ArgumentOutOfRangeException "Sequence is too long and does
    //   not fit into memory";
    // - an empty pointer or a kind that is none of the five: InternalCodeException
    //   "Unknown instruction in sequence data";
    // - PLAY: "Play length must be at least 16"; with a look-up, "Undefined pattern
    //   name: " + the name in double quotes, then "Pattern length in PLAY command is
    //   longer than the actual pattern in memory";
    // - LOOP: "Loop count must be at least 1";
    // - LOOP, BRAN, GOTO: the failure of FindLabel.
    static std::uint64_t EncodeStep(const SequencerProgram& program, std::size_t step, const PatternLookup& lookup,
                                    std::uint32_t& usedTriggerMask);

    // The index of the first instruction of the program whose label is exactly the
    // label (case-sensitive); empty pointers have no label. None:
    // ArgumentOutOfRangeException "Sequence label not found: " + the label in double
    // quotes.
    static int FindLabel(const std::string& label, const SequencerProgram& program);

    // Bits 0..31 and bits 32..63 of an entry, as the sequence write command carries them.
    static std::uint32_t LowWord(std::uint64_t entry);
    static std::uint32_t HighWord(std::uint64_t entry);
};

} // namespace VeltraneKsm7100
