#pragma once

#include "sequencer/SequencerInstruction.h"

#include <cstdint>
#include <string>

namespace VeltraneKsm7100
{

// Turns sequence program text into a program, one instruction per instruction line, in
// line order. Checks the syntax of every line and that every jump target is a label of
// the text; it neither looks at patterns nor resolves labels to steps (SequenceEncoder
// does). Holds no state.
//
// A line: "[label:] MNEMONIC arg, arg ... [# comment]". Lines end with CR LF, CR or LF;
// blanks around the parts do not count; only a space ends the mnemonic; mnemonics are
// upper case. Names match [a-zA-Z_][a-zA-Z0-9_]*; numbers are unsigned 32-bit, decimal,
// or binary and hexadecimal after "0b" and "0x" (lower-case prefixes only).
//
//   PLAY <pattern>, <length>[, <triggerout>]
//   LOOP <level>, <count>, <label>
//   BRAN [!]<conditions>, <label>[, <loopclearbits>]
//   GOTO <label>[, <loopclearbits>]
//   CLTR <triggerclearbits>
class SequenceAssembler
{
public:
    // The program of the text; the first failing check throws
    // ArgumentOutOfRangeException with its message (README).
    static SequencerProgram Assemble(const std::string& text);

    // The number the whole text gives, when it is one: true with the value. The value
    // becomes 0 once the digits after the prefix are found non-empty and holds the value
    // so far when a bad digit or an overflow ends the reading.
    static bool ParseUnsigned(const std::string& text, std::uint32_t& value);

    // True when the whole text is a name: a letter or underscore, then letters, digits
    // and underscores (ASCII).
    static bool IsValidLabel(const std::string& text);
};

} // namespace VeltraneKsm7100
