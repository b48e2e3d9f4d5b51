// The SEQuencer commands through the real engine on the simulated pattern engine: the
// patterns the banks hold afterwards, the programs it runs, what the queries answer
// and the errors the client reads.
#include "firmware/handlers/Ksm7100FwClockHandlers.h"
#include "firmware/handlers/Ksm7100FwCommonHandlers.h"
#include "firmware/handlers/Ksm7100FwSequencerHandlers.h"
#include "firmware/services/HardwareMutex.h"
#include "HandlerGroupBench.h"
#include "ksm7100lib/board/EventSignals.h"
#include "ksm7100lib/clock/ClockModule.h"
#include "ksm7100lib/ksm7100/Ksm7100.h"
#include "ksm7100lib/sequencer/Sequencer.h"
#include "platform/simulation/SimulatedPatternEngine.h"
#include "platform/simulation/SimulatedPlatform.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ksm7100Test
{
namespace
{

using namespace VeltraneKsm7100;
using VeltraneSimulation::SimulatedPatternEngine;
using VeltraneSimulation::SimulatedPlatform;

// The tests compare errors whole, as the queue gives them: the code, a comma and the message in
// quotes.
const std::string InvalidArgumentType = "1002,\"SCPI syntax error: invalid argument type\"";
const std::string InvalidBits = "4000,\"Invalid binary pattern data (must be '1' and '0' only)\"";
const std::string NoFreeMemory = "3000,\"Not enough free memory to store pattern\"";
const std::string NoContiguousMemory = "3000,\"Not enough contiguous memory to store pattern\"";
const std::string NoSequence = "3000,\"No sequence was provided, cannot proceed\"";
const std::string PlayTooShort = "4000,\"Play length must be at least 16\"";
const std::string DownloadWhileRunning = "3000,\"Cannot download pattern while sequencer is running\"";

// A definite-length block of the bytes.
std::string Block(const std::string& bytes)
{
    // The digit after # says how many digits the byte count has: five bytes begin with #15, 8197
    // bytes with #48197.
    const std::string count = std::to_string(bytes.size());
    return "#" + std::to_string(count.size()) + count + bytes;
}

std::string Bytes(std::size_t count, uint8_t (*value)(std::size_t))
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(value(i));
    return bytes;
}

uint8_t Counting(std::size_t i)
{
    // The cast keeps the low eight bits. As 7 is odd, the values run through all 256 before they
    // repeat: bytes 0 to 3 are 1, 8, 15 and 22, and byte 8192 is 1 again.
    return static_cast<uint8_t>(i * 7 + 1);
}

// Word i of pattern memory for Counting bytes: byte 4i in its bits 0..7.
uint32_t CountingWord(uint32_t i)
{
    // Word 0 comes to 0x160F0801. Each byte is widened to 32 bits before its shift, so that the
    // last one can reach bits 24 to 31.
    uint32_t word = 0;
    for (uint32_t k = 0; k < 4; ++k)
        word |= uint32_t(Counting(4 * i + k)) << 8 * k;
    return word;
}

constexpr unsigned kSequenceLength = Ksm7100FwSequencerHandlers::kMaxSequenceLength;

// Each test sends command text with Transact, which returns the answer, and then takes the queued
// errors with Errors. Taking them empties the queue, so an error left there would turn up in the
// next comparison.
class SequencerCommandsTest : public HandlerGroupBench
{
protected:
    // With startCycles at 16, the first pattern bit comes 16 cycles after a run begins. That is
    // why the tests write their advances as 16 plus the bits they want played.
    void Configure() override
    {
        // The engine moves only when a test advances it.
        Describe({{"patternEngine", {{"mode", "polls"}, {"cyclesPerExchange", 0}, {"startCycles", 16}}}});
    }

    void MakeGroups(Ksm7100FwHandlerContext& context) override
    {
        const auto clock = std::make_shared<Ksm7100FwClockHandlers>(context);
        m_Groups = {clock, std::make_shared<Ksm7100FwCommonHandlers>(context),
                    std::make_shared<Ksm7100FwSequencerHandlers>(context)};
    }

    // A rate the clock module cannot make: the next clock check fails.
    void SetDataRate(double rate)
    {
        // The module is reached past the command path, so the lock is taken by hand. It is
        // released on return, before the test sends its next command.
        const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
        m_Instrument->Get<ClockModule>()->SetDataRate(rate);
    }
    static constexpr const char* kClockCannotRun = "3000,\"Clock is not running properly (Data rate out of range)\"";

    static SimulatedPatternEngine& Engine() { return SimulatedPlatform::Current()->Hardware().Fpga().PatternEngine(); }

    std::string Download(const std::string& name, unsigned channel, const std::string& data)
    {
        return Transact("SEQuencer:PATTern:DOWNload \"" + name + "\"," + std::to_string(channel) + "," + data);
    }
    // The program SEQuencer:RUN makes up for a lone pattern: its length in bits.
    std::string AutomaticProgram(const std::string& name, const std::string& bits)
    {
        return "\"start: PLAY " + name + ", " + bits + "\nGOTO start\"\n";
    }
    // The sequencer's steps as the queries answer them: STATe?, STEP?, STEP:LABel?,
    // PATTern:STEP?, PATTern:NAME?, PATTern:LABel?.
    std::string Steps()
    {
        // A header without a leading colon goes on from the level of the one before it, so STEP?
        // is read under SEQ. After STEP:LAB? that level is SEQ:STEP, hence the colon and the full
        // path to PATT.
        return Transact("SEQ:STAT?;STEP?;STEP:LAB?;:SEQ:PATT:STEP?;NAME?;LAB?");
    }
};

// Each case downloads a pattern, reads its words straight from the simulated bank and lets RUN
// show its length through the program made for it. The first character is the top bit of byte 0,
// and byte 0 is the low byte of word 0: "101" gives 0xA0.
TEST_F(SequencerCommandsTest, PatternsLandInTheBanksPackedInTheOrderGiven)
{
    struct Word
    {
        uint32_t address;
        uint32_t value;
    };
    struct Case
    {
        const char* what;
        unsigned channel;
        std::string data;
        std::vector<Word> words;
        // Text counts its own characters, so 8192 + 40 gives 8232. A block counts the whole words
        // it fills: five bytes take 8, or 64 bits, and 8197 bytes take 8200, or 65600 bits.
        std::string bits; // "" when the pattern is too short to play
    };
    // Fills the first piece exactly. The 1 placed after it is character 8192, the top bit of byte
    // 1024, which is why word 256 must read 0x80.
    const std::string piece(8192, '0');
    const std::vector<Case> cases {
        {"three characters", 0, "\"101\"", {{0, 0xA0}}, ""},
        {"whole words, the first bit the top of byte 0", 1, "\"11111111111111110000000010000001\"",
         {{0, 0x8100FFFF}, {1, 0}}, "32"},
        // 8192 + 40 characters: two pieces, 1032 bytes.
        {"text across a piece", 2, "\"" + piece + "1" + std::string(39, '0') + "\"", {{255, 0}, {256, 0x80}, {257, 0}},
         "8232"},
        {"a block of five bytes", 11, Block("\x01\x02\x03\x04\x05"), {{0, 0x04030201}, {1, 0x05}}, "64"},
        // 8192 + 5 bytes: two pieces, 8200 bytes.
        {"a block across a piece", 4, Block(Bytes(8197, Counting)),
         {{0, CountingWord(0)}, {2048, CountingWord(2048)}, {2049, Counting(8196)}}, "65600"},
        {"the empty string", 0, "\"\"", {}, ""},
    };
    for (const Case& test : cases)
    {
        EXPECT_EQ("", Download("p", test.channel, test.data)) << test.what;
        EXPECT_EQ(Strings {}, Errors()) << test.what;
        for (const Word& word : test.words)
            EXPECT_EQ(word.value, Engine().Bank(test.channel, word.address)) << test.what << " word " << word.address;
        EXPECT_EQ("", Transact("SEQuencer:RUN"));
        if (test.bits.empty())
        {
            // The pattern exists here, even the one from an empty string: RUN complains of a
            // length under 16 and not of a missing sequence.
            EXPECT_EQ(Strings {PlayTooShort}, Errors()) << test.what;
        }
        else
        {
            EXPECT_EQ(Strings {}, Errors()) << test.what;
            EXPECT_EQ(AutomaticProgram("p", test.bits), Transact("SEQuencer:SEQuence?")) << test.what;
        }
        // Ends the run and frees the name p for the next case. STOP is sent after a refused run
        // too, and the next case's error check shows that it queues nothing.
        EXPECT_EQ("", Transact("SEQuencer:STOP;CLEar"));
    }
}

// Data is checked and stored piece by piece, so the bad character does not undo what came before
// its piece. The first 8192 characters fill words 0 to 255, and RUN plays just those bits.
TEST_F(SequencerCommandsTest, BadPatternDataIsRefusedAndKeepsThePiecesBeforeIt)
{
    // A '2' in the second piece: the first is stored, the pattern as far as it came.
    EXPECT_EQ("", Download("p", 0, "\"" + std::string(8192, '1') + "0120\""));
    EXPECT_EQ(Strings {InvalidBits}, Errors());
    EXPECT_EQ(0xFFFFFFFFu, Engine().Bank(0, 255));
    EXPECT_EQ("", Transact("SEQuencer:RUN"));
    EXPECT_EQ(AutomaticProgram("p", "8192"), Transact("SEQuencer:SEQuence?;STOP"));
    // Without this, RUN in the loop below would find p and play it where the cases expect no
    // sequence.
    EXPECT_EQ("", Transact("SEQuencer:CLEar"));

    struct Case
    {
        const char* what;
        std::string arguments;
        std::string error;
    };
    // A blank is bad data, not skipped white space. The name of 8193 characters is one longer than
    // a piece, and a name has to arrive in a single one.
    const std::vector<Case> cases {
        {"a blank", "\"q\",0,\"1 0\"", InvalidBits},
        {"no data", "\"q\",0", InvalidArgumentType},
        {"a number for data", "\"q\",0,5", InvalidArgumentType},
        {"a negative channel", "\"q\",-1,\"1\"", InvalidArgumentType},
        {"a channel above 11", "\"q\",12,\"1\"", "4000,\"Invalid sequencer channel index\""},
        {"a name in pieces", "\"" + std::string(8193, 'q') + "\",0,\"1\"", InvalidArgumentType},
    };
    for (const Case& test : cases)
    {
        EXPECT_EQ("", Transact("SEQuencer:PATTern:DOWNload " + test.arguments)) << test.what;
        EXPECT_EQ(Strings {test.error}, Errors()) << test.what;
        // No pattern was made.
        EXPECT_EQ("", Transact("SEQuencer:RUN")) << test.what;
        EXPECT_EQ(Strings {NoSequence}, Errors()) << test.what;
    }
}

TEST_F(SequencerCommandsTest, AFullBankIsTakenAndTheEndOfPatternMemoryRefused)
{
    // That is 0x7FFFF words, at addresses 0 to 0x7FFFE. The loop reads the first word, one from
    // the middle and the last.
    const std::string full = Bytes(0x200000 - 4, Counting);
    EXPECT_EQ("", TransactStreamed("SEQuencer:PATTern:DOWNload \"full\",3," + Block(full)));
    EXPECT_EQ(Strings {}, Errors());
    for (const uint32_t address : {0u, 0x40000u, 0x7FFFEu})
        EXPECT_EQ(CountingWord(address), Engine().Bank(3, address)) << address;
    EXPECT_EQ("", Download("more", 3, "\"" + std::string(32, '1') + "\""));
    EXPECT_EQ(Strings {NoFreeMemory}, Errors());

    // A whole bank is one word too many: refused where it reaches the end, and the
    // connection answers on.
    EXPECT_EQ("", Transact("SEQuencer:CLEar"));
    // Four more bytes make 0x200000, or 256 pieces of 2048 words. The first 255 end at word
    // 0x7F7FF; the last would start at 0x7F800 and is refused whole. *OPC? can answer only if the
    // rest of the block was still taken as data and not read as commands.
    EXPECT_EQ("1\n", TransactStreamed("SEQuencer:PATTern:DOWNload \"big\",5," + Block(full + "abcd") + ";*OPC?"));
    EXPECT_EQ(Strings {NoFreeMemory}, Errors());
    // The pieces before the last are stored.
    EXPECT_EQ(CountingWord(0x7F7FF), Engine().Bank(5, 0x7F7FF));
    EXPECT_EQ(0u, Engine().Bank(5, 0x7F800));
}

// a takes words 0 to 3 and b words 4 to 7. The empty z is made between them, so it starts at word
// 4 without taking room there. The order of the steps matters: made after b, z would not share its
// start.
TEST_F(SequencerCommandsTest, AnEmptyPatternNeitherBlocksNorHidesTheSpaceOfOthers)
{
    struct Step
    {
        std::string name;
        std::string data;
        Strings errors;
    };
    const std::string sixteenBytes = "\"" + std::string(128, '1') + "\"";
    const std::vector<Step> steps {
        {"a", sixteenBytes, {}},
        {"z", "\"\"", {}},
        {"b", "\"" + std::string(128, '0') + "\"", {}},
        // z lies where b begins: growing it would write over b.
        {"z", sixteenBytes, {NoContiguousMemory}},
        // a at word 0 again, empty.
        {"a", "\"\"", {}},
    };
    for (const Step& step : steps)
    {
        EXPECT_EQ("", Download(step.name, 0, step.data)) << step.name;
        EXPECT_EQ(step.errors, Errors()) << step.name;
    }
    // Word 3 is the last of a and keeps its ones, since emptying a writes nothing. Word 4 is the
    // first of b; had z been grown in place, it would read all ones.
    EXPECT_EQ(0xFFFFFFFFu, Engine().Bank(0, 3));
    EXPECT_EQ(0u, Engine().Bank(0, 4));
}

// The fault setting forces the code the engine reports, so each state is tried without a program.
// In the answers -1 means no step, and an empty string no name or label.
TEST_F(SequencerCommandsTest, StateAndStepQueriesFollowTheStatus)
{
    struct Case
    {
        unsigned code;
        std::string answer;
    };
    const std::vector<Case> cases {
        {0, "STOPped;-1;\"\";-1;\"\";\"\"\n"}, {1, "RUNNing;-1;\"\";-1;\"\";\"\"\n"},
        {2, "WAITing;-1;\"\";-1;\"\";\"\"\n"}, {3, "RUNNing;0;\"\";0;\"\";\"\"\n"},
        {8, "ERRor;-1;\"\";-1;\"\";\"\"\n"},   {9, "ERRor;-1;\"\";-1;\"\";\"\"\n"},
        {11, "ERRor;-1;\"\";-1;\"\";\"\"\n"},  {12, "ERRor;-1;\"\";-1;\"\";\"\"\n"},
        {5, "ERRor;-1;\"\";-1;\"\";\"\"\n"},
    };
    for (const Case& test : cases)
    {
        Describe({{"faults", {{"sequencerState", test.code}}}});
        EXPECT_EQ(test.answer, Steps()) << test.code;
        // With no program the step look-ups fail, and the queries do not say so.
        EXPECT_EQ(Strings {}, Errors()) << test.code;
        EXPECT_EQ("", Download("p", 0, "\"" + std::string(32, '1') + "\"")) << test.code;
        EXPECT_EQ(test.code == 0 ? Strings {} : Strings {DownloadWhileRunning}, Errors()) << test.code;
    }
}

TEST_F(SequencerCommandsTest, SequenceTextIsKeptWholeAndARefusedOneChangesNothing)
{
    EXPECT_EQ("", Download("a", 0, "\"" + std::string(32, '1') + "\""));
    EXPECT_EQ("", Download("b", 0, "\"" + std::string(32, '0') + "\""));
    const std::string program = "top: PLAY a, 32\n  PLAY b, 32 # the second\nGOTO top";
    EXPECT_EQ("", Transact("SEQuencer:SEQuence:DOWNload \"" + program + "\""));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ("\"" + program + "\"\n", Transact("SEQuencer:SEQuence?"));

    struct Case
    {
        std::string text;
        std::string error;
    };
    // Each text fails for one reason: a length of 8 bits, a loop level of 8, an undefined label, a
    // keyword in small letters. The last is a comment and would pass but for its length of
    // kSequenceLength + 1.
    const std::vector<Case> refused {
        {"PLAY a, 8", PlayTooShort},
        {"PLAY a, 32\nLOOP 8, 2, x", "4000,\"Invalid loop level too high (8)\""},
        {"GOTO nowhere", "4000,\"Referenced label is not defined: \"\"nowhere\"\"\""},
        {"play a, 32", "4000,\"Invalid instruction: \"\"32\"\"\""},
        {"#" + std::string(kSequenceLength, 'x'), "4000,\"String argument is too long\""},
    };
    for (const Case& test : refused)
    {
        EXPECT_EQ("", Transact("SEQuencer:SEQuence:DOWNload \"" + test.text + "\""));
        EXPECT_EQ(Strings {test.error}, Errors());
        EXPECT_EQ("\"" + program + "\"\n", Transact("SEQuencer:SEQuence?"));
    }
    // The program of before runs.
    EXPECT_EQ("", Transact("SEQuencer:RUN"));
    // 16 cycles to start, 32 for a and 10 into b. That is step 1, whose label is empty because the
    // second line of the program has none.
    Engine().Advance(16 + 32 + 10);
    EXPECT_EQ("RUNNing;1;\"\";1;\"b\";\"\"\n", Steps());
    EXPECT_EQ("", Transact("SEQuencer:STOP"));

    // The longest text.
    const std::string longest = "#" + std::string(kSequenceLength - 1, 'x');
    EXPECT_EQ("", Transact("SEQuencer:SEQuence:DOWNload \"" + longest + "\""));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ("\"" + longest + "\"\n", Transact("SEQuencer:SEQuence?"));
}

// Steps count from 0 in the order of the lines: PLAY a, PLAY b, LOOP, GOTO. The 3 in LOOP is how
// often b plays in all, not how often it is repeated.
TEST_F(SequencerCommandsTest, AProgramLoopsAndJumpsAsTheQueriesFollowIt)
{
    EXPECT_EQ("", Download("a", 0, "\"" + std::string(32, '1') + "\""));
    EXPECT_EQ("", Download("b", 0, "\"" + std::string(32, '0') + "\""));
    EXPECT_EQ("", Transact("SEQuencer:SEQuence:DOWNload \"top: PLAY a, 32\nagain: PLAY b, 32\nLOOP 0, 3, again\n"
                           "GOTO top\""));
    EXPECT_EQ("STOPped;-1;\"\";-1;\"\";\"\"\n", Steps());
    EXPECT_EQ("", Transact("SEQuencer:RUN"));
    EXPECT_EQ(Strings {}, Errors());
    // Starting up.
    EXPECT_EQ("RUNNing;-1;\"\";-1;\"\";\"\"\n", Steps());
    Engine().Advance(16 + 5);
    EXPECT_EQ("RUNNing;0;\"top\";0;\"a\";\"top\"\n", Steps());
    Engine().Advance(32);
    EXPECT_EQ("RUNNing;1;\"again\";1;\"b\";\"again\"\n", Steps());
    // a, then b three times (with a LOOP step after each), the GOTO, and a again.
    Engine().Advance(107);
    EXPECT_EQ("RUNNing;0;\"top\";0;\"a\";\"top\"\n", Steps());
    const std::string played = Engine().PlayedBits(0);
    // The 1 follows directly on the 96 zeros, so the LOOP and GOTO steps put no bits of their own
    // into the output.
    EXPECT_EQ(std::string(32, '1') + std::string(96, '0') + "1", played.substr(0, 129));

    EXPECT_EQ("", Transact("SEQuencer:STOP"));
    EXPECT_EQ("STOPped;-1;\"\";-1;\"\";\"\"\n", Steps());
}

// The mask 0x4 is bit 2, the event that TriggerEvent(2) raises. Until then BRAN falls through to
// GOTO wait, and 200 cycles give that loop several rounds to show it.
TEST_F(SequencerCommandsTest, ABranchTakesAnEventRaisedOnTheBoard)
{
    EXPECT_EQ("", Download("idle", 0, "\"" + std::string(32, '0') + "\""));
    EXPECT_EQ("", Download("hit", 0, "\"" + std::string(32, '1') + "\""));
    EXPECT_EQ("", Transact("SEQuencer:SEQuence:DOWNload \"wait: PLAY idle, 32\nBRAN 0x4, seen\nGOTO wait\n"
                           "seen: PLAY hit, 32\nGOTO seen\""));
    EXPECT_EQ("", Transact("SEQuencer:RUN"));
    Engine().Advance(16 + 200);
    EXPECT_EQ("\"idle\"\n", Transact("SEQ:PATT:NAME?"));
    {
        const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
        m_Instrument->Get<EventSignals>()->TriggerEvent(2);
    }
    // At most one pass of idle has to end before BRAN is reached, so 100 cycles are enough to
    // arrive in hit. GOTO seen keeps it there, although the event was raised once.
    Engine().Advance(100);
    EXPECT_EQ("\"hit\";\"seen\"\n", Transact("SEQ:PATT:NAME?;LAB?"));
    EXPECT_EQ(Strings {}, Errors());
}

TEST_F(SequencerCommandsTest, TheStartConditionAndItsLevels)
{
    EXPECT_EQ("IMMediate;0;0;0;0\n", Transact("SEQ:COND?;COND:LEV:RIS?;FALL?;HIGH?;LOW?"));
    EXPECT_EQ("", Transact("SEQ:COND TRIG;COND:LEV:RIS 1;HIGH 1;RIS 0;FALL 1"));
    EXPECT_EQ("TRIGgered;0;1;1;0\n", Transact("SEQ:COND?;COND:LEV:RIS?;FALL?;HIGH?;LOW?"));
    // The keyword is TRIG or, in full, TRIGgered; TRIGGER is neither. Each command queues its own
    // error, in the order sent, and the condition stays as it was.
    EXPECT_EQ("", Transact("SEQ:COND TRIGGER;COND IMMEDIATE,1"));
    EXPECT_EQ((Strings {ErrorInvalidKeyword, ErrorTooManyArguments}), Errors());
    EXPECT_EQ("TRIGgered\n", Transact("SEQ:COND?"));

    // A triggered run waits for its condition.
    EXPECT_EQ("", Download("p", 0, "\"" + std::string(32, '1') + "\""));
    EXPECT_EQ("", Transact("SEQuencer:RUN"));
    Engine().Advance(100);
    EXPECT_EQ("WAITing\n", Transact("SEQ:STAT?"));
    EXPECT_EQ("", Transact("SEQuencer:STOP;CONDition IMMediate;RUN"));
    Engine().Advance(100);
    EXPECT_EQ("RUNNing\n", Transact("SEQ:STAT?"));
}

TEST_F(SequencerCommandsTest, TheStrobeAndItsQueriesUseTheManualEvent)
{
    const int bit = m_Events->GetEventBits("manual");
    // The expected mask is 1u shifted by this bit, which C++ leaves undefined from 32 on, so the
    // test must stop here.
    ASSERT_LT(bit, 32);
    EXPECT_EQ(std::to_string(bit) + ";" + std::to_string(bit) + ";" + std::to_string(1u << bit) + "\n",
              Transact("SEQ:STR:B?;BIT?;MASK?"));
    // Reading the latch also clears it. This read discards any earlier event, so the true below
    // comes from the strobe, and reading that clears the latch for the false at the end.
    m_Events->ReadLatchedState("manual");
    EXPECT_EQ("", Transact("SEQuencer:STRobe"));
    EXPECT_TRUE(m_Events->ReadLatchedState("manual"));

    // A clock that cannot run fails the clock check before the strobe.
    SetDataRate(5);
    EXPECT_EQ("", Transact("SEQuencer:STRobe"));
    EXPECT_EQ(Strings {kClockCannotRun}, Errors());
    EXPECT_FALSE(m_Events->ReadLatchedState("manual"));
}

TEST_F(SequencerCommandsTest, TheConditionSourceIsAFrontEndInputAndARefusedOneKeepsTheOld)
{
    EXPECT_EQ("\"\"\n", Transact("SEQ:COND:SOUR?"));
    // The default trigger module's inputs are channels 6 and 7.
    EXPECT_EQ("", Transact("SEQuencer:CONDition:SOURce \"TRIGGER1\""));
    EXPECT_EQ("\"TRIGGER1\"\n", Transact("SEQ:COND:SOUR?"));
    // Each name fails for its own reason: SEQUENCER is not an input, there is no analyzer input 2,
    // and a name in small letters is not recognised.
    EXPECT_EQ("", Transact("SEQ:COND:SOUR \"SEQUENCER\";SOUR \"ANALYZER2\";SOUR \"analyzer0\""));
    SetDataRate(5);
    EXPECT_EQ("", Transact("SEQ:COND:SOUR \"ANALYZER0\""));
    EXPECT_EQ((Strings {"4000,\"Invalid source identifier\"", "4000,\"No analyzer input with index 2 found\"",
                        "4000,\"Invalid source identifier\"", kClockCannotRun}),
              Errors());
    EXPECT_EQ("\"TRIGGER1\"\n", Transact("SEQ:COND:SOUR?"));
    const std::lock_guard<std::recursive_mutex> lock(HardwareMutex);
    EXPECT_EQ(1u << 7, m_Instrument->Get<Sequencer>()->GetConditionSourceMask());
}

TEST_F(SequencerCommandsTest, TheDividedClockTakesEvenDividersItCanMake)
{
    struct Case
    {
        const char* divider;
        Strings errors;
    };
    const std::string odd = "4000,\"Invalid clock divider (must be an even number)\"";
    const std::string range = "4000,\"Invalid clock divider (must be in the range 2 to 256)\"";
    // 3 is in the range and fails for being odd, while 0 and 258 are even and fail on the range.
    // -2 is refused earlier, as an argument of the wrong type.
    const std::vector<Case> cases {
        {"2", {}}, {"256", {}}, {"3", {odd}}, {"0", {range}}, {"258", {range}}, {"-2", {InvalidArgumentType}},
    };
    for (const Case& test : cases)
    {
        EXPECT_EQ("", Transact(std::string("SEQuencer:CLOCkgenerator ") + test.divider)) << test.divider;
        EXPECT_EQ(test.errors, Errors()) << test.divider;
    }
    // At 10 MHz the clock module divides by 10 already.
    EXPECT_EQ("", Transact("CLOCk:FREQuency 10e6"));
    // Both dividers are even and in the range. 50 is taken and 52 is not, so the single error
    // comes from what the clock can make at 10 MHz.
    EXPECT_EQ("", Transact("SEQuencer:CLOCkgenerator 50;CLOCkgenerator 52"));
    EXPECT_EQ(Strings {"3000,\"Cannot set clock divider: the requested divider is not achievable with the current "
                       "reference clock frequency\""},
              Errors());
}

TEST_F(SequencerCommandsTest, TheClockStaysWhileTheSequencerRuns)
{
    EXPECT_EQ("", Download("p", 0, "\"" + std::string(32, '1') + "\""));
    EXPECT_EQ("", Transact("SEQuencer:RUN"));
    // The refusal ends the transaction with an error: a second message ends the run.
    EXPECT_EQ("", Transact("CLOCk:FREQuency 1e6\n*OPC"));
    EXPECT_EQ(Strings {"3000,\"Clock cannot be stopped while sequencer is running\""}, Errors());
    EXPECT_EQ("100e6\n", Transact("CLOCk:FREQuency?"));
    EXPECT_EQ("", Transact("SEQuencer:STOP"));
    // The divider is sent without a new frequency, yet the query then reads 1e6, the value of the
    // command refused during the run, and no longer 100e6.
    EXPECT_EQ("", Transact("CLOCk:DIVider 1"));
    EXPECT_EQ(Strings {}, Errors());
    EXPECT_EQ("1e6\n", Transact("CLOCk:FREQuency?"));
}

TEST_F(SequencerCommandsTest, TheSelfTestReportsTheSequencer)
{
    // The self-test paces the relays for seconds of the test clock: a millisecond a reading.
    m_TestClock.SetStep(std::chrono::milliseconds(1));
    EXPECT_EQ("0\n", Transact("*TST?"));
    EXPECT_EQ("\"pass\"\n", Transact("SYSTem:SELFtest?"));
    // Every transfer fails its check: the pattern and the program are not written.
    Describe({{"faults", {{"crcCorruption", true}}}});
    const std::string answer = Transact("SYSTem:SELFtest?");
    // Position 0 includes the opening quote, so the download must be the first failure named. The
    // second one, after a semicolon, shows that the self-test goes on after a failure and joins
    // the texts.
    EXPECT_EQ(0u, answer.find("\"fail: sequencer pattern download failed (Data transmit CRC mismatch")) << answer;
    EXPECT_NE(std::string::npos, answer.find("; sequencer start/stop failed (Data transmit CRC mismatch")) << answer;
}

} // namespace
} // namespace Ksm7100Test
