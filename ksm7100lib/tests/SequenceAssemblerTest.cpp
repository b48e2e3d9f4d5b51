// The sequence text assembler: program texts and the entries their steps encode to,
// bad texts and their messages, the number and name rules.
#include "common/ArgumentOutOfRangeException.h"
#include "sequencer/SequenceAssembler.h"
#include "sequencer/SequenceEncoder.h"
#include "sequencer/SequencerBranchInstruction.h"
#include "sequencer/SequencerLoopInstruction.h"
#include "sequencer/SequencerPlayInstruction.h"

#include "ExpectException.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

// The entries of a validating pass (PLAY addresses 0).
std::vector<std::uint64_t> EntriesOf(const SequencerProgram& program)
{
    // EncodeStep takes the whole program and a step number, not a lone instruction, because a jump
    // entry holds the step its label stands at. The empty braces are an empty pattern lookup,
    // which is what makes this a validating pass. The trigger mask is collected only because the
    // call needs somewhere to put it.
    std::vector<std::uint64_t> entries;
    std::uint32_t usedTriggers = 0;
    for (std::size_t step = 0; step < program.size(); ++step)
        entries.push_back(SequenceEncoder::EncodeStep(program, step, {}, usedTriggers));
    return entries;
}

// One label per step in program order, with "" for a step without one, so the result lines up
// index by index with the entries.
std::vector<std::string> LabelsOf(const SequencerProgram& program)
{
    std::vector<std::string> labels;
    for (const auto& instruction : program)
        labels.push_back(instruction->GetLabel());
    return labels;
}

// One accepted text with what it must yield. Both lists hold one element per instruction, so blank
// and comment lines add nothing to either.
struct GoodText
{
    std::string text;
    std::vector<std::uint64_t> entries;
    std::vector<std::string> labels;
};

TEST(SequenceAssemblerTest, TextsAssembleToTheirEntriesAndLabels)
{
    // The expected values show the layout. PLAY puts the length less one from bit 24: 1000 gives
    // 999 = 0x3E7, and 4294967295 keeps its low 24 bits, 0xFFFFFE. Its mask sits from bit 57, cut
    // to four bits, so 0x13 counts as 3. LOOP has the count less one from bit 16 and the level
    // from bit 12. BRAN has conditions from bit 12, the negation in bit 44 and eight clear bits
    // from bit 45, as GOTO does. Jump targets are step numbers in the lowest bits.
    const std::vector<GoodText> cases = {
        {"", {}, {}},
        {"# a comment only\n\n \t \r\n   # and another\r", {}, {}},
        {"start: PLAY p, 1000\nGOTO start", {0x20000003E7000000, 0x8000000000000000}, {"start", ""}},
        {"PLAY x, 16,", {0x200000000F000000}, {""}},
        {"PLAY x, 0x10, 0b101", {0x2A0000000F000000}, {""}},
        {"PLAY x, 4294967295, 0x13", {0x2600FFFFFE000000}, {""}},
        {"_a9: LOOP 7, 1, _a9", {0x4000000000007000}, {"_a9"}},
        {"l: LOOP 0, 4294967295, l", {0x4000FFFFFFFE0000}, {"l"}},
        {"BRAN !0b101, top, 0x1FF   # forward\ntop: CLTR 0xF", {0x601FF00000005001, 0xA00000000000000F}, {"", "top"}},
        {"BRAN 4294967295, t\nt :\tGOTO t, 0xFFFF", {0x60000FFFFFFFF001, 0x801FE00000000001}, {"", "t"}},
        {"CLTR 1\r\nCLTR 2\rCLTR 3\nCLTR 4294967295",
         {0xA000000000000001, 0xA000000000000002, 0xA000000000000003, 0xA0000000FFFFFFFF},
         {"", "", "", ""}},
    };
    // Entries and labels are compared separately, since an entry carries only target step numbers
    // and would not reveal a label lost on its own step. The text is printed on failure to tell
    // the cases apart.
    for (const GoodText& c : cases)
    {
        const SequencerProgram program = SequenceAssembler::Assemble(c.text);
        EXPECT_EQ(c.entries, EntriesOf(program)) << c.text;
        EXPECT_EQ(c.labels, LabelsOf(program)) << c.text;
    }
}

// Values are cut to their field width only when encoded. The instruction objects hold what the
// text said: 0x13 and 0x1FF come back whole here, though their entries keep just 0x3 and 0xFF.
TEST(SequenceAssemblerTest, InstructionsKeepTheirLineAndTheirFieldsAsGiven)
{
    const SequencerProgram program =
        SequenceAssembler::Assemble("  start: PLAY p, 1000, 0x13  # first\nBRAN !0b101, start, 0x1FF\nGOTO start");
    // An assertion rather than an expectation, because the lines below index three elements and
    // would read past the end of a shorter program.
    ASSERT_EQ(3u, program.size());
    // The stored text loses its leading blanks but keeps the label and the trailing comment.
    EXPECT_EQ("start: PLAY p, 1000, 0x13  # first", program[0]->GetText());
    const auto& play = dynamic_cast<const SequencerPlayInstruction&>(*program[0]);
    EXPECT_EQ("p", play.GetPatternName());
    EXPECT_EQ(1000u, play.GetLength());
    EXPECT_EQ(0x13, play.GetTriggerMask());
    // The used triggers are the low four bits of the mask: 0x13 & 0xF = 0x3.
    EXPECT_EQ(0x3u, play.GetUsedTriggers());
    const auto& branch = dynamic_cast<const SequencerBranchInstruction&>(*program[1]);
    EXPECT_TRUE(branch.IsNegated());
    EXPECT_EQ(5u, branch.GetConditions());
    EXPECT_EQ(0x1FF, branch.GetLoopClearBits());
    EXPECT_EQ("start", branch.GetTargetLabel());
    EXPECT_EQ("GOTO start", program[2]->GetText());
}

TEST(SequenceAssemblerTest, BadTextsFailWithTheirMessage)
{
    // Shared by the three cases with a wrong argument count for PLAY; the quoted part before it is
    // the last argument found, or "" where there is none or the text ends in a comma.
    const std::string playSyntax = "; expected syntax is 'PLAY <pattern>, <length>[, <triggerout>]'";
    // The cases also fix which error wins. Labels are resolved after all lines are read, so "GOTO
    // b, GOTO a, CLTR x" reports the bad number in the last line and not the missing labels. Among
    // missing labels the first one in program order is named, "b" before "a". In "BRAN ! 5, t"
    // only the exclamation mark is taken off, which leaves " 5" with its blank as the text that is
    // refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a:", "Invalid instruction: \"\""},
        {"play x, 16", "Invalid instruction: \"16\""},
        {"PLAY\tx, 16", "Invalid instruction: \"16\""},
        {"PLAY,\tx,16", "Invalid instruction: \"\""},
        {"NOP 1,", "Invalid instruction: \"\""},
        {"PLAY x", "Invalid argument count: \"x\"" + playSyntax},
        {"PLAY", "Invalid argument count: \"\"" + playSyntax},
        {"PLAY x, 16, 1, 2,", "Invalid argument count: \"\"" + playSyntax},
        {"PLAY x,,16", "Invalid pattern length in PLAY command: \"\""},
        {"PLAY 1x, 16", "Invalid pattern name in PLAY command: \"1x\""},
        {"PLAY x, 0X10", "Invalid pattern length in PLAY command: \"0X10\""},
        {"PLAY x, 4294967296", "Invalid pattern length in PLAY command: \"4294967296\""},
        {"PLAY x, 0x100000000", "Invalid pattern length in PLAY command: \"0x100000000\""},
        {"PLAY x, 16, 0b2", "Invalid trigger output mask in PLAY command: \"0b2\""},
        {"LOOP 1, 2", "Invalid argument count: \"2\"; expected sytax is 'LOOP <level>, <count>, <label>'"},
        {"LOOP x, 2, t", "Invalid loop level in LOOP command: \"x\""},
        {"LOOP 8, 2, top", "Invalid loop level too high (8)"},
        {"LOOP 1, -2, t", "Invalid loop count in LOOP command: \"-2\""},
        {"LOOP 1, 2, 9t", "Invalid branch label name in LOOP command: \"9t\""},
        {"BRAN 5",
         "Invalid argument count: \"5\"; expected sytax is 'BRAN [!]<conditions>, <label>[, <loopclearbits>]'"},
        {"BRAN ! 5, t", "Invalid conditions in BRAN command: \" 5\""},
        {"BRAN 5, t-1", "Invalid branch label name in BRAN command: \"t-1\""},
        {"t: BRAN 5, t, 0x", "Invalid loop clear bits in BRAN command: \"0x\""},
        {"GOTO", "Invalid argument count: \"\"; expected sytax is 'GOTO <label>[, <loopclearbits>]'"},
        {"GOTO a b", "Invalid jump label name in GOTO command: \"a b\""},
        {"t: GOTO t, 1 2", "Invalid loop clear bits in GOTO command: \"1 2\""},
        {"CLTR 1, 2", "Invalid argument count: \"2\"; expected sytax is 'CLTR <triggerclearbits>'"},
        {"CLTR 0b", "Invalid loop clear bits in CLTR command: \"0b\""},
        {"1a: CLTR 1", "Invalid label name: \"1a\""},
        {": CLTR 1", "Invalid label name: \"\""},
        {"a: GOTO a\na: CLTR 1", "Duplicate label: \"a\""},
        {"GOTO nowhere\nCLTR 1", "Referenced label is not defined: \"nowhere\""},
        {"GOTO b\nGOTO a\nCLTR x", "Invalid loop clear bits in CLTR command: \"x\""},
        {"GOTO b\nGOTO a\nLOOP 0, 1, a", "Referenced label is not defined: \"b\""},
    };
    for (const auto& c : cases)
    {
        // Names the failing text in any failure reported inside the helper, which by itself knows
        // only the expected message.
        SCOPED_TRACE(c.first);
        Ksm7100Test::ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { SequenceAssembler::Assemble(c.first); },
                                                                         c.second);
    }
}

TEST(SequenceAssemblerTest, UnsignedNumbersInThreeBases)
{
    struct Case
    {
        std::string text;
        bool ok;
        // Failing input may still change the output, so callers must look at the result before
        // using the value.
        std::uint32_t value; // after the call, starting from 77
    };
    // Digits are added one at a time and reading stops at the first that does not fit: 4294967296
    // fails on its last digit and leaves 429496729, and "12a" leaves 12. With no digits at all, as
    // in "" or "0x", the 77 stays. " 1" and "+1" leave 0, so the value is cleared before the first
    // character is judged. The prefixes are lower case only, hence "0X10" reads its 0 and stops at
    // the X.
    const std::vector<Case> cases = {
        {"0", true, 0},
        {"4294967295", true, 4294967295u},
        {"0xFFFFFFFF", true, 0xFFFFFFFF},
        {"0xaB", true, 0xAB},
        {"0b101", true, 5},
        {"007", true, 7},
        {"4294967296", false, 429496729},
        {"0x100000000", false, 0x10000000},
        {"12a", false, 12},
        {"0b102", false, 2},
        {"0X10", false, 0},
        {" 1", false, 0},
        {"+1", false, 0},
        {"0b", false, 77},
        {"0x", false, 77},
        {"", false, 77},
    };
    for (const Case& c : cases)
    {
        // Set anew for each case, as a value left by the case before could hide whether the call
        // wrote anything.
        std::uint32_t value = 77;
        EXPECT_EQ(c.ok, SequenceAssembler::ParseUnsigned(c.text, value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
    }
}

TEST(SequenceAssemblerTest, NamesAreALetterOrUnderscoreThenWordCharacters)
{
    for (const std::string name : {"a", "_", "Z_9", "__init__"})
        EXPECT_TRUE(SequenceAssembler::IsValidLabel(name)) << name;
    // The two bytes C3 A4 are one accented letter in UTF-8; only ASCII letters count. "a\n" guards
    // the end of the match, where a pattern anchor that tolerates a final newline would let it
    // through.
    for (const std::string name : {"", "9a", "a-b", "a b", "a.", "\xC3\xA4", "a\n"})
        EXPECT_FALSE(SequenceAssembler::IsValidLabel(name)) << name;
}

TEST(SequenceAssemblerTest, ANameAsLongAsTheLongestTextIsReadWithoutTrouble)
{
    // Twice 49990 characters and the seven of ": GOTO " make a text of 99987. A matcher that
    // recurses once per character could exhaust the stack on names this long.
    const std::string name(49990, 'n');
    const SequencerProgram program = SequenceAssembler::Assemble(name + ": GOTO " + name);
    ASSERT_EQ(1u, program.size());
    EXPECT_EQ(name, program[0]->GetLabel());
    EXPECT_TRUE(SequenceAssembler::IsValidLabel(std::string(100000, 'x')));
}

} // namespace
