// The sequence memory entries of programs, in the validating and the write pass, and
// the encoder's failures.
#include "common/ArgumentOutOfRangeException.h"
#include "common/InternalCodeException.h"
#include "sequencer/SequenceAssembler.h"
#include "sequencer/SequenceEncoder.h"
#include "sequencer/SequencerClearTriggerInstruction.h"
#include "sequencer/SequencerGotoInstruction.h"

#include "ExpectException.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace VeltraneKsm7100;
using VeltraneInstrument::ArgumentOutOfRangeException;
using VeltraneInstrument::InternalCodeException;

namespace
{

// What the lookup gives the encoder for a name. The size is in bytes and one byte covers eight
// units of play length, so 125 bytes are just enough for PLAY p, 1000.
struct Pattern
{
    std::uint32_t address;
    std::uint32_t size;
};

// A pass as the sequencer makes it: with a pattern table a write pass (patterns noted
// per step), without one a validating pass. A failure ends it with the entries made
// before.
struct Pass
{
    // Not owned; the table must outlive the run. Null selects the validating pass.
    const std::map<std::string, Pattern>* patterns = nullptr;
    std::vector<std::uint64_t> entries;
    // Filled by the lookup and not by the loop, so it shows which steps asked for a pattern that
    // exists, even if their encoding failed afterwards.
    std::map<std::size_t, std::string> stepPatterns;
    // Gathers the masks of all PLAY steps, because EncodeStep adds to the value it is handed.
    std::uint32_t usedTriggers = 0;

    // Results are added to what the object already holds, so each test case uses a fresh Pass.
    void Run(const SequencerProgram& program)
    {
        for (std::size_t step = 0; step < program.size(); ++step)
        {
            // Left empty when there is no table. EncodeStep then neither checks the name nor the
            // size and encodes address 0.
            SequenceEncoder::PatternLookup lookup;
            if (patterns)
                lookup = [&, step](const std::string& name, std::uint32_t& address, std::uint32_t& size) {
                    const auto found = patterns->find(name);
                    if (found == patterns->end())
                        return false;
                    // Noted as soon as the name is found, before the encoder compares the size
                    // with the play length.
                    stepPatterns[step] = name;
                    address = found->second.address;
                    size = found->second.size;
                    return true;
                };
            // An exception leaves here before the entry is stored, so the number of entries equals
            // the index of the step that failed.
            const std::uint64_t entry = SequenceEncoder::EncodeStep(program, step, lookup, usedTriggers);
            entries.push_back(entry);
        }
    }
};

// The sizes are chosen to sit on the limit: 125 bytes for a play of 1000, 2 for 16 and 8 for 64.
// The address 0x7FFFF has all of its 19 bits set, which would show an address field that is too
// narrow.
const std::map<std::string, Pattern> kPatterns = {{"p", {0x100, 125}}, {"q", {0x7FFFF, 2}}, {"p8", {0x20, 8}}};

// The labels stand at steps 0, 2 and 3. The program has jumps back to each of them, and its two
// masks, 5 and 0x13, combine to 5 | 3 = 7.
const char* const kEveryKind = "top: PLAY p, 1000, 5\n"
                               "BRAN !0x5, top, 0x1FF\n"
                               "two: CLTR 0xF\n"
                               "three: GOTO two, 1\n"
                               "LOOP 7, 1, three\n"
                               "PLAY q, 16, 0x13\n";

TEST(SequenceEncoderTest, AWritePassPlacesPatternsAndResolvesLabels)
{
    Pass pass;
    pass.patterns = &kPatterns;
    pass.Run(SequenceAssembler::Assemble(kEveryKind));
    // Entry 0 is 999 = 0x3E7 from bit 24 plus the address 0x100. Entry 3 is a GOTO to step 2 with
    // clear bit 0, which lands in bit 45. Entry 4 loops to step 3 at level 7, hence 0x7003.
    const std::vector<std::uint64_t> expected = {0x2A000003E7000100, 0x601FF00000005000, 0xA00000000000000F,
                                                 0x8000200000000002, 0x4000000000007003, 0x260000000F07FFFF};
    EXPECT_EQ(expected, pass.entries);
    EXPECT_EQ(0x7u, pass.usedTriggers);
    EXPECT_EQ((std::map<std::size_t, std::string>{{0, "p"}, {5, "q"}}), pass.stepPatterns);
    // The length field crosses the 32-bit border: of 0x3E7 the 3 ends up in the high word and E7
    // in the low one.
    EXPECT_EQ(0xE7000100u, SequenceEncoder::LowWord(expected[0]));
    EXPECT_EQ(0x2A000003u, SequenceEncoder::HighWord(expected[0]));
}

TEST(SequenceEncoderTest, AValidatingPassNeedsNoPatterns)
{
    Pass pass;
    // The added step names a pattern in no table and still encodes. Its length 0xFFFFFF becomes
    // 0xFFFFFE in the field.
    pass.Run(SequenceAssembler::Assemble(std::string(kEveryKind) + "PLAY unknown, 0xFFFFFF"));
    // Same entries as in the write pass except for the address bits, which are 0.
    EXPECT_EQ(0x2A000003E7000000u, pass.entries.at(0));
    EXPECT_EQ(0x260000000F000000u, pass.entries.at(5));
    EXPECT_EQ(0x2000FFFFFE000000u, pass.entries.at(6));
    EXPECT_EQ(0x7u, pass.usedTriggers);
    EXPECT_EQ(7u, pass.entries.size());
}

TEST(SequenceEncoderTest, FailuresOfBothPassesAndOfTheWritePassOnly)
{
    // One text run through both passes, each with the message it must fail with.
    struct Case
    {
        std::string text;
        std::string validating; // "" passes
        std::string writing;
    };
    // The least play length and loop count need no pattern and fail in both passes. An unknown
    // name or a pattern too short needs the table, so only the write pass sees it: 8 bytes allow a
    // play of 64, and 65 is refused.
    const std::vector<Case> cases = {
        {"PLAY p, 16", "", ""},
        {"PLAY p, 15", "Play length must be at least 16", "Play length must be at least 16"},
        {"PLAY p8, 64", "", ""},
        {"PLAY p8, 65", "", "Pattern length in PLAY command is longer than the actual pattern in memory"},
        {"PLAY nope, 16", "", "Undefined pattern name: \"nope\""},
        {"l: LOOP 0, 0, l", "Loop count must be at least 1", "Loop count must be at least 1"},
    };
    for (const Case& c : cases)
    {
        const SequencerProgram program = SequenceAssembler::Assemble(c.text);
        Pass validating;
        EXPECT_EQ(c.validating, Ksm7100Test::ThrownMessage([&] { validating.Run(program); })) << c.text;
        Pass writing;
        writing.patterns = &kPatterns;
        EXPECT_EQ(c.writing, Ksm7100Test::ThrownMessage([&] { writing.Run(program); })) << c.text;
    }

    // The step that plays a pattern too short is noted before its size check fails.
    Pass writing;
    writing.patterns = &kPatterns;
    Ksm7100Test::ThrownMessage([&] { writing.Run(SequenceAssembler::Assemble("PLAY p, 16, 1\nPLAY p8, 65, 2")); });
    EXPECT_EQ((std::map<std::size_t, std::string>{{0, "p"}, {1, "p8"}}), writing.stepPatterns);
    // The mask 2 of the failing step is not added, unlike its pattern name, so only the 1 of the
    // first step remains.
    EXPECT_EQ(0x1u, writing.usedTriggers);
}

TEST(SequenceEncoderTest, LabelsAreFoundInTheProgramBeingEncoded)
{
    // Built by hand because the assembler refuses a duplicate label and never leaves a step empty.
    // The search must step over the null at index 0, tell "Top" from "top", and stop at step 2
    // although step 3 carries the same label.
    const SequencerProgram program = {
        nullptr,
        std::make_shared<SequencerClearTriggerInstruction>("dummy", "Top", 1),
        std::make_shared<SequencerClearTriggerInstruction>("dummy", "top", 2),
        std::make_shared<SequencerGotoInstruction>("dummy", "top", 0, "top"),
    };
    EXPECT_EQ(2, SequenceEncoder::FindLabel("top", program));
    EXPECT_EQ(1, SequenceEncoder::FindLabel("Top", program));
    Ksm7100Test::ExpectThrowWithMessage<ArgumentOutOfRangeException>(
        [&] { SequenceEncoder::FindLabel("TOP", program); }, "Sequence label not found: \"TOP\"");
    std::uint32_t usedTriggers = 0;
    // The GOTO at step 3 targets the first "top", so its entry holds 2 and not its own number.
    EXPECT_EQ(0x8000000000000002u, SequenceEncoder::EncodeStep(program, 3, {}, usedTriggers));
}

TEST(SequenceEncoderTest, EmptyAndForeignStepsAreUnknownInstructions)
{
    // An instruction of a kind the encoder does not handle, derived straight from the base class.
    class Foreign : public SequencerInstruction
    {
    public:
        Foreign() : SequencerInstruction("dummy", "") {}
    };
    for (const SequencerProgram& program :
         {SequencerProgram{nullptr}, SequencerProgram{std::make_shared<Foreign>()}})
    {
        std::uint32_t usedTriggers = 0;
        // Caught by hand since the error code is checked too, and the message helpers look at the
        // text alone.
        try
        {
            SequenceEncoder::EncodeStep(program, 0, {}, usedTriggers);
            ADD_FAILURE() << "no exception";
        }
        catch (const InternalCodeException& e)
        {
            EXPECT_EQ(7000, e.GetErrorCode());
            EXPECT_EQ("Unknown instruction in sequence data", e.GetMessage());
        }
    }
}

TEST(SequenceEncoderTest, SequenceMemoryHoldsFiveHundredTwelveSteps)
{
    // The text ends in a newline, so "CLTR 2" below becomes a line of its own and the 513th step,
    // index 512.
    std::string text;
    for (int i = 0; i < 512; ++i)
        text += "CLTR 1\n";
    Pass full;
    full.Run(SequenceAssembler::Assemble(text));
    EXPECT_EQ(512u, full.entries.size());

    Pass tooLong;
    tooLong.patterns = &kPatterns;
    EXPECT_EQ("Sequence is too long and does not fit into memory",
              Ksm7100Test::ThrownMessage([&] { tooLong.Run(SequenceAssembler::Assemble(text + "CLTR 2")); }));
    // The text assembles; the limit is met while encoding, after all 512 entries that fit were
    // made.
    EXPECT_EQ(512u, tooLong.entries.size());
}

} // namespace
