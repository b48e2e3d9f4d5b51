/*
 * Turns the text of a sequence into a program of instruction objects, line by line. Assemble feeds
 * the lines to one Assembly, which strips comment and label, lets InstructionLine cut the rest at
 * the first space and the commas, and builds the instruction that the mnemonic names. Defined and
 * referenced labels are collected separately and compared only in Finish, so a jump may lead
 * forward. The first error throws ArgumentOutOfRangeException and no program is returned.
 * ParseUnsigned and IsValidLabel hold the rules for numbers and names.
 */
#include "sequencer/SequenceAssembler.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/TextUtilities.h"
#include "sequencer/SequencerBranchInstruction.h"
#include "sequencer/SequencerClearTriggerInstruction.h"
#include "sequencer/SequencerGotoInstruction.h"
#include "sequencer/SequencerLoopInstruction.h"
#include "sequencer/SequencerPlayInstruction.h"

#include <set>
#include <vector>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::Trim;

namespace
{

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// 0..35 for 0-9, a-z and A-Z; 36 for anything else.
unsigned int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned int>(c - '0');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned int>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned int>(c - 'A') + 10;
    return 36;
}

bool IsLetterOrUnderscore(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// One instruction line, label and comment taken off, cut into its mnemonic and its
// arguments.
struct InstructionLine
{
    std::string mnemonic;
    std::vector<std::string> arguments;
    // What the count and mnemonic messages name: the last argument, or "" when there is
    // none or the line ends with a comma.
    std::string lastArgument;

    // Only a space ends the mnemonic; without one, find gives npos and substr takes the whole
    // line. "PLAY p1, 0x10" becomes the mnemonic PLAY with the arguments p1 and 0x10.
    explicit InstructionLine(const std::string& line)
    {
        const std::size_t space = line.find(' ');
        mnemonic = line.substr(0, space);
        if (space == std::string::npos)
            return;
        const std::string rest = Trim(line.substr(space + 1));
        if (rest.empty())
            return;
        for (const std::string& piece : VeltraneInstrument::SplitRegex(rest, ","))
            arguments.push_back(Trim(piece));
        if (rest.back() != ',')
            lastArgument = arguments.back();
    }

    std::size_t Count() const { return arguments.size(); }
    // Arguments are numbered from 1, and the number is not checked against the range, so
    // CheckCount has to come first.
    const std::string& Argument(std::size_t number) const { return arguments[number - 1]; }

    void CheckCount(std::size_t least, std::size_t most, const std::string& syntax) const
    {
        if (Count() < least || Count() > most)
            throw ArgumentOutOfRangeException("Invalid argument count: " + Quoted(lastArgument) + syntax);
    }

    std::uint32_t Number(std::size_t number, const std::string& message) const
    {
        std::uint32_t value = 0;
        if (!SequenceAssembler::ParseUnsigned(Argument(number), value))
            throw ArgumentOutOfRangeException(message + Quoted(Argument(number)));
        return value;
    }

    // A missing argument counts as 0, but one that is present has to parse.
    std::uint32_t OptionalNumber(std::size_t number, const std::string& message) const
    {
        return Count() >= number ? Number(number, message) : 0;
    }

    // The returned reference points into arguments and lasts as long as this object; the temporary
    // in AddLine lives until the instruction is built.
    const std::string& Name(std::size_t number, const std::string& message) const
    {
        if (!SequenceAssembler::IsValidLabel(Argument(number)))
            throw ArgumentOutOfRangeException(message + Quoted(Argument(number)));
        return Argument(number);
    }
};

class Assembly
{
public:
    void AddLine(const std::string& sourceLine)
    {
        const std::string text = Trim(sourceLine);
        // The comment is cut first, so a colon behind '#' is not taken for the end of a label. The
        // text variable keeps label and comment for the instruction object.
        std::string line = Trim(text.substr(0, text.find('#')));
        if (line.empty())
            return;
        std::string label;
        const std::size_t colon = line.find(':');
        // Split at the first colon: "a: GOTO a" defines a, then builds GOTO a. A leading colon
        // leaves an empty label, which DefineLabel refuses.
        if (colon != std::string::npos)
        {
            label = Trim(line.substr(0, colon));
            line = Trim(line.substr(colon + 1));
            DefineLabel(label);
        }
        m_Program.push_back(BuildInstruction(text, label, InstructionLine(line)));
    }

    SequencerProgram Finish()
    {
        // Runs after the last line, since a label may be defined below its use; the message names
        // the first undefined one in order of use.
        for (const std::string& label : m_Referenced)
        {
            if (m_Defined.count(label) == 0)
                throw ArgumentOutOfRangeException("Referenced label is not defined: " + Quoted(label));
        }
        return m_Program;
    }

private:
    void DefineLabel(const std::string& label)
    {
        if (!SequenceAssembler::IsValidLabel(label))
            throw ArgumentOutOfRangeException("Invalid label name: " + Quoted(label));
        // The second member of insert's result is false when the name was already in the set.
        if (!m_Defined.insert(label).second)
            throw ArgumentOutOfRangeException("Duplicate label: " + Quoted(label));
    }

    // Notes the label for the check in Finish and hands back the caller's own string, not the
    // stored copy, which may move when the vector grows.
    const std::string& Reference(const std::string& label)
    {
        m_Referenced.push_back(label);
        return label;
    }

    std::shared_ptr<SequencerInstruction> BuildInstruction(const std::string& text, const std::string& label,
                                                           const InstructionLine& line)
    {
        if (line.mnemonic == "PLAY")
        {
            line.CheckCount(2, 3, "; expected syntax is 'PLAY <pattern>, <length>[, <triggerout>]'");
            // The pattern name is checked for its form only; it is not noted as a reference, so
            // Finish does not look for it.
            const std::string& pattern = line.Name(1, "Invalid pattern name in PLAY command: ");
            const std::uint32_t length = line.Number(2, "Invalid pattern length in PLAY command: ");
            const std::uint32_t mask = line.OptionalNumber(3, "Invalid trigger output mask in PLAY command: ");
            return std::make_shared<SequencerPlayInstruction>(text, label, pattern, length,
                                                              static_cast<std::uint8_t>(mask));
        }
        if (line.mnemonic == "LOOP")
        {
            line.CheckCount(3, 3, "; expected sytax is 'LOOP <level>, <count>, <label>'");
            const std::uint32_t level = line.Number(1, "Invalid loop level in LOOP command: ");
            // Levels 0 to 7 pass. The test stands before the narrowing to 8 bits, which would turn
            // 256 into level 0.
            if (level > 7)
                throw ArgumentOutOfRangeException("Invalid loop level too high (" + std::to_string(level) + ")");
            const std::uint32_t count = line.Number(2, "Invalid loop count in LOOP command: ");
            const std::string& target = Reference(line.Name(3, "Invalid branch label name in LOOP command: "));
            return std::make_shared<SequencerLoopInstruction>(text, label, static_cast<std::uint8_t>(level), count,
                                                              target);
        }
        if (line.mnemonic == "BRAN")
        {
            line.CheckCount(2, 3, "; expected sytax is 'BRAN [!]<conditions>, <label>[, <loopclearbits>]'");
            std::string conditionText = line.Argument(1);
            // The '!' has to come off before parsing, as ParseUnsigned refuses it: "!0x3" gives
            // negate true and conditions 3, while "!" alone leaves an empty text and throws.
            const bool negate = !conditionText.empty() && conditionText[0] == '!';
            if (negate)
                conditionText.erase(0, 1);
            std::uint32_t conditions = 0;
            if (!SequenceAssembler::ParseUnsigned(conditionText, conditions))
                throw ArgumentOutOfRangeException("Invalid conditions in BRAN command: " + Quoted(conditionText));
            const std::string& target = Reference(line.Name(2, "Invalid branch label name in BRAN command: "));
            const std::uint32_t clear = line.OptionalNumber(3, "Invalid loop clear bits in BRAN command: ");
            return std::make_shared<SequencerBranchInstruction>(text, label, conditions, negate,
                                                                static_cast<std::uint16_t>(clear), target);
        }
        if (line.mnemonic == "GOTO")
        {
            line.CheckCount(1, 2, "; expected sytax is 'GOTO <label>[, <loopclearbits>]'");
            const std::string& target = Reference(line.Name(1, "Invalid jump label name in GOTO command: "));
            const std::uint32_t clear = line.OptionalNumber(2, "Invalid loop clear bits in GOTO command: ");
            return std::make_shared<SequencerGotoInstruction>(text, label, static_cast<std::uint16_t>(clear), target);
        }
        if (line.mnemonic == "CLTR")
        {
            line.CheckCount(1, 1, "; expected sytax is 'CLTR <triggerclearbits>'");
            const std::uint32_t bits = line.Number(1, "Invalid loop clear bits in CLTR command: ");
            return std::make_shared<SequencerClearTriggerInstruction>(text, label, bits);
        }
        // Mnemonics match in upper case only, so "play" ends here, as does the empty mnemonic left
        // by a label alone on its line.
        throw ArgumentOutOfRangeException("Invalid instruction: " + Quoted(line.lastArgument));
    }

    SequencerProgram m_Program;
    std::set<std::string> m_Defined;
    std::vector<std::string> m_Referenced;
};

} // namespace

SequencerProgram SequenceAssembler::Assemble(const std::string& text)
{
    // A new Assembly for each text, so labels do not carry over from one sequence to the next.
    Assembly assembly;
    for (const std::string& line : VeltraneInstrument::SplitLines(text))
        assembly.AddLine(line);
    return assembly.Finish();
}

// Reads binary after 0b, hexadecimal after 0x and decimal otherwise. A sign, a space or an
// upper-case 0X fails as a digit. After a false result value may hold the digits read so far, so
// it is meaningful only on true.
bool SequenceAssembler::ParseUnsigned(const std::string& text, std::uint32_t& value)
{
    unsigned int base = 10;
    std::size_t start = 0;
    if (text.compare(0, 2, "0b") == 0)
    {
        base = 2;
        start = 2;
    }
    else if (text.compare(0, 2, "0x") == 0)
    {
        base = 16;
        start = 2;
    }
    // Refuses an empty text as well as a bare prefix.
    if (start == text.size())
        return false;
    value = 0;
    for (std::size_t index = start; index < text.size(); ++index)
    {
        const unsigned int digit = DigitValue(text[index]);
        if (digit >= base)
            return false;
        // Computed in 64 bits so that the overflow shows: for 4294967296 the last step is
        // 429496729 * 10 + 6, one above the limit, where 32 bits would wrap to 0.
        const std::uint64_t next = static_cast<std::uint64_t>(value) * base + digit;
        if (next > 0xFFFFFFFFu)
            return false;
        value = static_cast<std::uint32_t>(next);
    }
    return true;
}

// By hand rather than with std::regex, whose matcher recurses once per character and
// runs out of stack on names of a few tens of thousands of characters, within a text's limit.
bool SequenceAssembler::IsValidLabel(const std::string& text)
{
    // A digit may not lead: p1 is a name, 1p is not.
    if (text.empty() || !IsLetterOrUnderscore(text[0]))
        return false;
    for (char c : text)
    {
        if (!IsLetterOrUnderscore(c) && !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

} // namespace VeltraneKsm7100
