// The sequencer driver on the simulated central FPGA: the frames and register writes
// it sends, what it refuses, and what its tables hold afterwards.
#include "sequencer/Sequencer.h"

#include "sequencer/SequencerGotoInstruction.h"
#include "sequencer/SequencerPlayInstruction.h"
#include "ClockedFpga.h"
#include "ThrownMessage.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

using namespace VeltraneKsm7100;
using namespace Ksm7100Test;
using testing::ElementsAre;

namespace
{

// A command word has its operation in the low eight bits and the address or register above them:
// operation 6 on register 253 gives 0xFD06. Counting this word in the trace counts the reads of
// the CRC register.
constexpr uint32_t kCrcRead = (253u << 8) | 6;

using Writes = std::vector<std::pair<int, uint32_t>>;

// Puts a real Sequencer on the simulated FPGA and clock. Tests look at three sides of it: the
// traced frames and register writes, the memory and state of the simulated engine, and the
// driver's own tables.
class SequencerTest : public ClockedFpga
{
protected:
    // The base class must set up first, as the sequencer is built on its FPGA and clock. The trace
    // is cleared last, so the writes made by Reset do not show up in what a test counts.
    void SetUp() override
    {
        ClockedFpga::SetUp();
        // Time passes in fixed steps of 64 cycles an exchange, and through Advance.
        Describe({{"patternEngine", {{"mode", "polls"}}}});
        m_Sequencer = std::make_shared<Sequencer>(m_Fpga, m_Clock, nullptr);
        m_Sequencer->Reset();
        m_Trace.Clear();
    }

    // The state code the FPGA's status word reports, execution frozen; 0 takes the
    // fault off again.
    static void ReportStateCode(int code)
    {
        // A JSON null removes the fault, after which the status word again follows the simulated
        // engine.
        SetFault("sequencerState", code == 0 ? nlohmann::json(nullptr) : nlohmann::json(code));
    }

    // Reads the hardware side directly, without an exchange, so looking at it adds nothing to the
    // trace and costs no simulated time.
    static VeltraneSimulation::SimulatedPatternEngine& Engine() { return Hardware().Fpga().PatternEngine(); }

    // The frames of one block operation (op 3 or 5), whole.
    std::vector<std::vector<uint32_t>> Frames(uint32_t operation) const
    {
        std::vector<std::vector<uint32_t>> frames;
        for (const std::vector<uint32_t>& words : m_Trace.SentWords())
        {
            if (!words.empty() && (words[0] & 0xFF) == operation && words.size() > 2)
                frames.push_back(words);
        }
        return frames;
    }

    // Fills the part with 1, 2, 3 and so on, wrapping after 255. Sizes and offsets are in bytes,
    // while the addresses in the table count words of four bytes.
    void Download(const std::string& name, uint32_t bytes, uint32_t channel = 0, uint32_t offset = 0)
    {
        std::vector<uint8_t> data(bytes);
        std::iota(data.begin(), data.end(), uint8_t(1));
        m_Sequencer->DownloadPatternPart(name, channel, offset, data);
    }

    // Returns a copy, so later downloads do not change it, and throws if the name is not in the
    // table.
    SequencerPatternEntry Entry(const std::string& name) const { return m_Sequencer->GetPatterns().at(name); }

    // Clock change as the clock module makes it: announced, applied, reported.
    void ChangeClock(double dataRate)
    {
        m_Clock->EmitClockAboutToChange();
        m_Clock->SetDataRate(dataRate);
        m_Clock->Apply();
        m_Clock->EmitClockChanged();
    }

    std::shared_ptr<Sequencer> m_Sequencer;
};

TEST_F(SequencerTest, PatternDataGoesInBlocksOf1022WordsEachCheckedFromTheMask)
{
    // 4097 words make four full blocks of 1022 and a last one of 9, since 4 * 1022 = 4088. The
    // byte values repeat every 256.
    std::vector<uint8_t> data(4097 * 4);
    std::iota(data.begin(), data.end(), uint8_t(0));
    EXPECT_EQ(4097u, m_Sequencer->WritePatternMemory(0x100, static_cast<uint32_t>(data.size()), 7, data.data()));

    const auto frames = Frames(5);
    ASSERT_EQ(5u, frames.size());
    for (size_t block = 0; block < frames.size(); ++block)
    {
        // Each frame has two words ahead of the data, the command with the start address and the
        // mask with one bit per bank; 1 << 7 selects bank 7.
        const uint32_t words = block < 4 ? 1022 : 9;
        EXPECT_EQ(words + 2, frames[block].size());
        EXPECT_EQ(((0x100 + 1022 * block) << 8) | 5, frames[block][0]);
        EXPECT_EQ(1u << 7, frames[block][1]);
        // Little-endian packing: byte 4k in bits 0..7 of word k.
        const uint32_t k = static_cast<uint32_t>(1022 * block);
        // For block 1, k is 1022 and 4k is 4088, which is 0xF8 in eight bits, so the first data
        // word must be 0xFBFAF9F8.
        EXPECT_EQ(uint32_t(uint8_t(4 * k)) | uint32_t(uint8_t(4 * k + 1)) << 8 | uint32_t(uint8_t(4 * k + 2)) << 16 |
                      uint32_t(uint8_t(4 * k + 3)) << 24,
                  frames[block][2]);
    }
    // Bank 7 holds the words, the other banks nothing.
    EXPECT_EQ(0x03020100u, Engine().Bank(7, 0x100));
    EXPECT_EQ(0x0B0A0908u, Engine().Bank(7, 0x102));
    // The last block starts at word 4088 and its data at index 2, so index 10 is word 4096, the
    // very last one.
    EXPECT_EQ(frames[4][10], Engine().Bank(7, 0x100 + 4096));
    EXPECT_EQ(0u, Engine().Bank(6, 0x100));
    // Every block is framed by two reads of the CRC register.
    const std::vector<uint32_t> commands = m_Trace.CommandWords();
    // Five blocks with two reads each.
    EXPECT_EQ(10, std::count(commands.begin(), commands.end(), kCrcRead));

    m_Trace.Clear();
    // A length that is no multiple of four is rounded up to whole words: five bytes take two, and
    // the missing bytes of the second are sent as zero.
    const uint8_t five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(2u, m_Sequencer->WritePatternMemory(0, 5, 0, five));
    EXPECT_THAT(Frames(5), ElementsAre(ElementsAre(5u, 1u, 0x04030201u, 0x00000005u)));
    EXPECT_EQ(0x00000005u, Engine().Bank(0, 1));
}

TEST_F(SequencerTest, FailedTransferChecksPassThroughAndKeepWhatWasWritten)
{
    SetFault("crcCorruption", true);
    // The table entry is made before the data is sent, so a failed check comes too late to undo
    // it. The size of 16 below shows that.
    EXPECT_THAT(ThrownMessage([&] { Download("p", 16); }), testing::StartsWith("Data transmit CRC mismatch"));
    // The entry stays at the size reached.
    EXPECT_EQ(16u, Entry("p").size);
}

TEST_F(SequencerTest, AllocationGrowsInPlaceAndNeverOverlapsAnotherPattern)
{
    // Part 2 first, then part 1: the size stays, the bit length follows the last part.
    Download("a", 8, 0, 8);
    EXPECT_EQ(16u, Entry("a").size);
    EXPECT_EQ(128u, Entry("a").bitLength);
    Download("a", 8, 1, 0);
    EXPECT_EQ(16u, Entry("a").size);
    EXPECT_EQ(64u, Entry("a").bitLength);

    // The next pattern lies behind; growing the first into it is refused and changes
    // neither.
    Download("b", 16);
    // Pattern a takes 16 bytes, which is four words, so b starts at word 4. Twenty bytes for a
    // would need word 4 as well.
    EXPECT_EQ(4u, Entry("b").address);
    EXPECT_EQ("Not enough contiguous memory to store pattern", ThrownMessage([&] { Download("a", 20); }));
    EXPECT_EQ(16u, Entry("a").size);
    EXPECT_EQ(64u, Entry("a").bitLength);
    EXPECT_EQ(16u, Entry("b").size);

    // An empty part of the first pattern again is no overlap.
    EXPECT_NO_THROW(Download("a", 0));
    EXPECT_EQ(0u, Entry("a").bitLength);

    // A zero-size pattern shares its address with the next; growing it would write over
    // that one's words.
    Download("z", 0);
    // Patterns a and b end after 32 bytes, which is word 8. An empty pattern takes no room, so c
    // is given the same address.
    EXPECT_EQ(8u, Entry("z").address);
    Download("c", 16);
    EXPECT_EQ(8u, Entry("c").address);
    EXPECT_EQ("Not enough contiguous memory to store pattern", ThrownMessage([&] { Download("z", 16); }));
    EXPECT_EQ(0u, Entry("z").size);
}

TEST_F(SequencerTest, APatternMustEndBelowTheEndOfItsBank)
{
    // A bank is 0x200000 bytes. A pattern that fills it to the last byte is refused, and one word
    // less is accepted.
    EXPECT_EQ("Not enough free memory to store pattern",
              ThrownMessage([&] { m_Sequencer->AllocatePattern("p", 0x200000, 0); }));
    EXPECT_TRUE(m_Sequencer->GetPatterns().empty());
    EXPECT_NO_THROW(m_Sequencer->AllocatePattern("p", 0x200000 - 4, 0));
    // No sum wraps past 32 bits.
    EXPECT_FALSE(m_Sequencer->IsMemoryAvailable(4, 0xFFFFFFFC));
    EXPECT_EQ("Not enough free memory to store pattern",
              ThrownMessage([&] { m_Sequencer->DownloadPatternPart("q", 0, 0xFFFFFFFC, 4, nullptr); }));
}

TEST_F(SequencerTest, ARefusedPatternPartLeavesTheTableAsItWas)
{
    // One refused part: its position and length in bytes, the state code the status reports at the
    // time, and the expected message.
    struct Case
    {
        uint32_t channel, offset, length;
        int stateCode;
        const char* message;
    };
    // Channels run from 0 to 11. Any state code other than 0 counts as running, including 8 with
    // an empty part, so the state is checked even when there is nothing to send.
    const Case cases[] = {
        {12, 0, 4, 0, "Invalid sequencer channel index"},
        {0, 2, 4, 0, "Invalid pattern offset (must be a multiple of 4 bytes)"},
        {0, 0, 6, 0, "Invalid pattern length (must be a multiple of 4 bytes)"},
        {0, 0, 4, 1, "Cannot download pattern while sequencer is running"},
        {0, 0, 4, 2, "Cannot download pattern while sequencer is running"},
        {0, 0, 4, 3, "Cannot download pattern while sequencer is running"},
        {0, 0, 0, 8, "Cannot download pattern while sequencer is running"},
        {0, 0, 4, 12, "Cannot download pattern while sequencer is running"},
        {0, 0, 4, 5, "Cannot download pattern while sequencer is running"},
    };
    // Eight bytes, more than the longest length in the cases.
    const std::vector<uint8_t> data(8, 0xFF);
    for (const Case& c : cases)
    {
        ReportStateCode(c.stateCode);
        m_Trace.Clear();
        EXPECT_EQ(c.message, ThrownMessage([&] {
                      m_Sequencer->DownloadPatternPart("x", c.channel, c.offset, c.length, data.data());
                  })) << c.channel << " " << c.stateCode;
        // Checked after every case: a name first seen in a refused part must not stay behind as an
        // empty entry.
        EXPECT_TRUE(m_Sequencer->GetPatterns().empty());
        EXPECT_TRUE(Frames(5).empty());
    }
    // An empty part skips the channel check.
    ReportStateCode(0);
    // Takes the same channel 12 that is refused above for a part of four bytes.
    EXPECT_NO_THROW(m_Sequencer->DownloadPatternPart("x", 12, 0, 0, nullptr));
}

TEST_F(SequencerTest, StartWritesTheProgramOnceAndAgainAfterAPatternDownload)
{
    // Pattern p fills words 0 and 1, so q starts at word 2. That 2 is the address in the first
    // entry below.
    Download("p", 8);
    Download("q", 16);
    m_Sequencer->SetSequence("top: PLAY q, 100, 0x13\nLOOP 7, 1, top\nGOTO top, 1 # back");
    // Known as soon as the program is set, before a start: 0x13 cut to its four trigger lines is
    // 3.
    EXPECT_EQ(3u, m_Sequencer->GetUsedTriggerMask());
    m_Trace.Clear();
    m_Sequencer->Start();
    // Each frame is the step number above operation 3, then the low and the high half of the
    // entry. A play of 100 gives 99 = 0x63 in the top byte of the low half.
    EXPECT_THAT(Frames(3), ElementsAre(ElementsAre(3u, 0x63000002u, 0x26000000u),
                                       ElementsAre((1u << 8) | 3, 0x00007000u, 0x40000000u),
                                       ElementsAre((2u << 8) | 3, 0x00000000u, 0x80002000u)));
    // Register 1 runs the sequencer; with the immediate condition a start writes 1 and a stop 0.
    EXPECT_THAT(WritesOf(1), ElementsAre(1u));
    EXPECT_EQ(0x2600000063000002u, Engine().SequenceEntry(0));
    EXPECT_EQ(0x8000200000000000u, Engine().SequenceEntry(2));
    EXPECT_NE(0u, m_Sequencer->GetState());
    EXPECT_EQ("q", m_Sequencer->GetStepPatternName(0));
    EXPECT_EQ("top", m_Sequencer->GetStepLabel(0));
    EXPECT_EQ("", m_Sequencer->GetStepLabel(2));
    // Step 1 is the LOOP. It exists but plays nothing, so it has no pattern name, while for labels
    // only a step beyond the program is an error.
    EXPECT_EQ("Invalid step index, cannot determine pattern name",
              ThrownMessage([&] { m_Sequencer->GetStepPatternName(1); }));
    EXPECT_EQ("Invalid step index, cannot determine step label",
              ThrownMessage([&] { m_Sequencer->GetStepLabel(3); }));

    m_Trace.Clear();
    // The entries are already in memory, so a repeated start sends none and writes only the run
    // register.
    m_Sequencer->Start();
    EXPECT_TRUE(Frames(3).empty());
    EXPECT_THAT(WritesOf(1), ElementsAre(1u));

    m_Trace.Clear();
    m_Sequencer->Stop();
    EXPECT_THAT(WritesOf(1), ElementsAre(0u));
    EXPECT_EQ(0, m_Sequencer->GetState());

    // A download can change addresses and sizes that the entries were made from, so it marks the
    // program for writing again even though its text is unchanged.
    Download("q", 16);
    m_Trace.Clear();
    m_Sequencer->Start();
    EXPECT_EQ(3u, Frames(3).size());
}

TEST_F(SequencerTest, TheStatusFollowsTheProgramTheFpgaRuns)
{
    Download("p", 64);
    Download("q", 64);
    // A program that runs off its end meets an empty entry: an error state.
    m_Sequencer->SetSequence("PLAY p, 16");
    // The play lasts 16 cycles and 100 pass, so the engine is well beyond the only step when its
    // state is read.
    m_Sequencer->Start();
    Engine().Advance(100);
    EXPECT_EQ(4, m_Sequencer->GetState());
    EXPECT_FALSE(m_Sequencer->IsIdle());
    // The error state refuses a download just like a running program. Stop brings the state back
    // to idle and clears the way.
    EXPECT_EQ("Cannot download pattern while sequencer is running", ThrownMessage([&] { Download("p", 4); }));
    m_Sequencer->Stop();
    EXPECT_TRUE(m_Sequencer->IsIdle());

    // Each pattern of 64 bytes allows a play of exactly 512. That is long against the 64 cycles an
    // exchange takes, so reading the status does not carry the engine out of the step being
    // tested.
    m_Sequencer->SetSequence("CLTR 0\nagain: PLAY p, 512\nPLAY q, 512\nGOTO again");
    m_Sequencer->Start();
    Engine().Advance(16 + 1 + 100);
    SequencerStatus status = m_Sequencer->ReadStatus();
    EXPECT_EQ(3, status.state);
    EXPECT_EQ(1, status.currentStep);
    EXPECT_EQ(1, status.patternStep);
    EXPECT_EQ("p", m_Sequencer->GetStepPatternName(status.patternStep));
    // Another 512 cycles is one full play, so the engine is now the same distance into step 2.
    Engine().Advance(512);
    EXPECT_EQ(2, m_Sequencer->GetPatternStep());
    EXPECT_EQ(2, m_Sequencer->GetCurrentAddress());
    EXPECT_EQ("again", m_Sequencer->GetStepLabel(1));
}

TEST_F(SequencerTest, AWritePassThatFailsKeepsTheEntriesBeforeAndThePendingState)
{
    // The unknown q is accepted here, since setting a program runs only the validating pass. The
    // start finds it missing when it reaches step 1, after step 0 was sent.
    Download("p", 8);
    m_Sequencer->SetSequence("l: PLAY p, 64\nPLAY q, 16\nGOTO l");
    EXPECT_EQ("Undefined pattern name: \"q\"", ThrownMessage([&] { m_Sequencer->Start(); }));
    EXPECT_EQ(1u, Frames(3).size());
    EXPECT_EQ(Sequencer::SequencePending, m_Sequencer->GetSequenceState());
    // The run register is written after all entries, so a program written in part is never
    // started.
    EXPECT_TRUE(WritesOf(1).empty());

    m_Sequencer->SetSequence("PLAY p, 65");
    EXPECT_EQ("Pattern length in PLAY command is longer than the actual pattern in memory",
              ThrownMessage([&] { m_Sequencer->Start(); }));

    // While the status is not stopped no entry is written.
    m_Sequencer->SetSequence("PLAY p, 64");
    ReportStateCode(2);
    m_Trace.Clear();
    EXPECT_EQ("Cannot download sequence while sequencer is running", ThrownMessage([&] { m_Sequencer->Start(); }));
    EXPECT_TRUE(Frames(3).empty());
    EXPECT_EQ("Sequence address is out of range", ThrownMessage([&] {
                  // The fault comes off before the call, so the message can only be about the
                  // address. Steps go from 0 to 511, and 512 is the first beyond them.
                  ReportStateCode(0);
                  m_Sequencer->WriteSequenceEntry(512, 0, 0);
              }));
}

TEST_F(SequencerTest, ARefusedProgramLeavesTextProgramAndStateAsTheyWere)
{
    Download("p", 8);
    m_Sequencer->SetSequence("PLAY p, 64, 2\nGOTO start\nstart: CLTR 1");
    // A copy of the list that shares the instruction objects. Comparing it later compares
    // pointers, so a program assembled again from the same text would not pass.
    const SequencerProgram before = m_Sequencer->GetInstructions();
    // The first two texts assemble and fail in the validating pass; the last two fail in the
    // assembler. Both stages must be over before anything is stored.
    for (const char* text : {"PLAY p, 15", "LOOP 0, 0, x\nx: CLTR 1", "PLAY 1p, 16", "GOTO nowhere"})
    {
        EXPECT_NE("", ThrownMessage([&] { m_Sequencer->SetSequence(text); })) << text;
        EXPECT_EQ("PLAY p, 64, 2\nGOTO start\nstart: CLTR 1", m_Sequencer->GetSequence());
        EXPECT_EQ(before, m_Sequencer->GetInstructions());
        EXPECT_EQ(Sequencer::SequencePending, m_Sequencer->GetSequenceState());
        EXPECT_EQ(2u, m_Sequencer->GetUsedTriggerMask());
    }
}

TEST_F(SequencerTest, ProgramsOf512StepsFitAnd513DoNot)
{
    // The labelled line and 511 more make 512 steps. The GOTO added below would be step 512, one
    // too many, and it is refused when the program is set and not only at the start.
    std::string text = "l: CLTR 0";
    for (int step = 1; step < 512; ++step)
        text += "\nCLTR " + std::to_string(step);
    EXPECT_NO_THROW(m_Sequencer->SetSequence(text));
    EXPECT_EQ("Sequence is too long and does not fit into memory",
              ThrownMessage([&] { m_Sequencer->SetSequence(text + "\nGOTO l"); }));
    EXPECT_EQ(512u, m_Sequencer->GetInstructions().size());
}

TEST_F(SequencerTest, WithoutAProgramTheOnlyPatternIsRepeated)
{
    EXPECT_EQ("No sequence was provided, cannot proceed", ThrownMessage([&] { m_Sequencer->Start(); }));
    // The length in the made-up program is the bit length 1000 and not the 1024 bits that 128
    // bytes can hold.
    m_Sequencer->AllocatePattern("p", 128, 1000);
    m_Sequencer->Start();
    EXPECT_EQ("start: PLAY p, 1000\nGOTO start", m_Sequencer->GetSequence());
    EXPECT_EQ(2u, Frames(3).size());

    // Clearing keeps the text, but a start needs a program or one pattern again.
    m_Sequencer->DeleteAllPatterns();
    EXPECT_EQ("start: PLAY p, 1000\nGOTO start", m_Sequencer->GetSequence());
    // With two patterns there is no single one to repeat, so the start is refused as it was with
    // none.
    m_Sequencer->AllocatePattern("a", 8, 64);
    m_Sequencer->AllocatePattern("b", 8, 64);
    EXPECT_EQ("No sequence was provided, cannot proceed", ThrownMessage([&] { m_Sequencer->Start(); }));

    // What the assembler and the encoder refuse of a made-up program.
    m_Sequencer->DeleteAllPatterns();
    // The table takes any name, while a program text needs one that starts with a letter or
    // underscore.
    m_Sequencer->AllocatePattern("1p", 8, 64);
    EXPECT_EQ("Invalid pattern name in PLAY command: \"1p\"", ThrownMessage([&] { m_Sequencer->Start(); }));
    m_Sequencer->DeleteAllPatterns();
    // The bit length 3 becomes the play length, which is below the least of 16.
    m_Sequencer->AllocatePattern("p", 4, 3);
    EXPECT_EQ("Play length must be at least 16", ThrownMessage([&] { m_Sequencer->Start(); }));
}

TEST_F(SequencerTest, StartConditionAndTriggerLinesWriteTheirRegisters)
{
    m_Sequencer->SetStartTriggers(1, {0, 5, 32, -1});
    m_Sequencer->SetConditionSourceMask(0x2001);
    m_Sequencer->SetConditionLevels(true, false, false, true);
    m_Sequencer->SetTriggeredCondition();
    m_Sequencer->SetTriggerOutputLevel(2, false);
    m_Sequencer->SetTriggerOutputEnable(3, false);
    m_Sequencer->SetImmediateCondition();
    // The levels are added to the source mask 0x2001 in register 1001: rising is 0x4000 and low is
    // 0x20000, together 0x26001. Register 1007 starts at 0xFF with the output levels in bits 0 to
    // 3 and the enables in bits 4 to 7. Clearing level 2 leaves 0xFB, and clearing enable 3 leaves
    // 0x7B.
    EXPECT_EQ((Writes {{113, 0x21}, {1001, 0x2001}, {1001, 0x26001}, {1, 2}, {1007, 0xFB}, {1007, 0x7B}, {1, 0}}),
              RegisterWrites());
    EXPECT_THAT(m_Sequencer->GetStartTriggers(1), ElementsAre(0, 5, 32, -1));
    EXPECT_FALSE(m_Sequencer->GetTriggerOutputPulseMode(3));
    EXPECT_FALSE(m_Sequencer->GetTriggerOutputLevel(2));
    bool rising, falling, high, low;
    m_Sequencer->GetConditionLevels(rising, falling, high, low);
    EXPECT_THAT((std::vector<bool> {rising, falling, high, low}), ElementsAre(true, false, false, true));

    m_Trace.Clear();
    // The mask has 14 source bits. 0x4000 is the next one, which in the same register already
    // means the rising edge.
    EXPECT_EQ("Invalid channel mask for triggered sequencer start",
              ThrownMessage([&] { m_Sequencer->SetConditionSourceMask(0x4000); }));
    EXPECT_EQ("Invalid sequencer trigger index", ThrownMessage([&] { m_Sequencer->SetStartTriggers(4, {}); }));
    EXPECT_EQ("Invalid sequencer trigger index", ThrownMessage([&] { m_Sequencer->GetStartTriggers(4); }));
    EXPECT_EQ("Invalid trigger index", ThrownMessage([&] { m_Sequencer->SetTriggerOutputLevel(4, true); }));
    EXPECT_EQ("Invalid trigger index", ThrownMessage([&] { m_Sequencer->GetTriggerOutputEnable(4); }));
    // Indices are checked before any write, so refused calls leave the hardware alone.
    EXPECT_TRUE(RegisterWrites().empty());
}

TEST_F(SequencerTest, PulseLengthsBecomeCyclesOfTheClock)
{
    // At 100 MHz.
    m_Sequencer->SetTriggerPulseLength(25e-9);
    EXPECT_THAT(WritesOf(1008), ElementsAre(2u));
    EXPECT_DOUBLE_EQ(30e-9, m_Sequencer->GetTriggerPulseDuration());
    // The longest pulse is 2^20 = 1048576 cycles of 10 ns, and that exact length is still
    // accepted.
    EXPECT_DOUBLE_EQ(10.48576e-3, m_Sequencer->GetMaxTriggerPulseLength());
    EXPECT_NO_THROW(m_Sequencer->SetTriggerPulseLength(10.48576e-3));
    EXPECT_EQ("The requested trigger pulse length is too high (10486 us max.)",
              ThrownMessage([&] { m_Sequencer->SetTriggerPulseLength(10.5e-3); }));
    // A length of 0 still gives a pulse of one cycle.
    m_Sequencer->SetTriggerPulseLength(0);
    EXPECT_DOUBLE_EQ(10e-9, m_Sequencer->GetTriggerPulseDuration());

    // A refused length keeps the one before, also through the next clock change.
    m_Sequencer->SetTriggerPulseLength(50e-9);
    // Converting a negative number of cycles to an unsigned register value would not give a usable
    // length, so these are refused before the conversion, from one cycle below zero to far outside
    // any integer.
    for (double refused : {-1000.0, -1e-8, -1e300})
    {
        EXPECT_EQ("The requested trigger pulse length is out of range",
                  ThrownMessage([&] { m_Sequencer->SetTriggerPulseLength(refused); }))
            << refused;
        EXPECT_EQ(50e-9, m_Sequencer->GetTriggerPulseLength());
    }
    m_Trace.Clear();
    ChangeClock(60e6);
    ASSERT_EQ(60e6, m_Clock->GetClockFrequency());
    // The requested length is kept and converted again for the new clock: 50 ns at 60 MHz is 3
    // cycles, written as 2. At 100 MHz it was 5 cycles. The last write is the one that counts, as
    // a clock change may write the register more than once.
    EXPECT_EQ(2u, WritesOf(1008).back());
    EXPECT_DOUBLE_EQ(50e-9, m_Sequencer->GetTriggerPulseDuration());
}

TEST_F(SequencerTest, AClockChangeStopsARunningSequencerAndRestartsIt)
{
    // No program is set, so the start makes one from this single pattern.
    m_Sequencer->AllocatePattern("p", 8, 64);
    m_Sequencer->SetConditionLevels(true, false, false, false);
    m_Sequencer->Start();
    m_Trace.Clear();
    ChangeClock(10e6);
    const Writes writes = RegisterWrites();
    // Index of the first write to a register, or the number of all writes if there is none. A
    // missing register would therefore pass as the right side of a comparison, and the checks of
    // the values below make sure that each one was written.
    const auto at = [&](int reg) {
        return std::find_if(writes.begin(), writes.end(), [reg](const auto& write) { return write.first == reg; }) -
               writes.begin();
    };
    // Stopped before the clock changes; registers rewritten, the pulse re-applied, run
    // again after.
    ASSERT_FALSE(WritesOf(1).empty());
    // Looks at the first and last write to the run register: 0 from the stop before the change, 1
    // from the restart after it.
    EXPECT_EQ(0u, WritesOf(1).front());
    EXPECT_EQ(1u, WritesOf(1).back());
    EXPECT_LT(at(1001), at(1000));
    EXPECT_LT(at(1000), at(1007));
    EXPECT_LT(at(1007), at(1008));
    EXPECT_THAT(WritesOf(1001), ElementsAre(0x4000u));
    // Register 1000 holds the divider less one: a rate of 10 MHz divides by 10 and gives 9, and
    // 100 MHz further down gives 0.
    EXPECT_THAT(WritesOf(1000), ElementsAre(9u));
    EXPECT_THAT(WritesOf(1007), ElementsAre(0xFFu));
    // The FPGA clock stays at 100 MHz (PLL output 100 MHz, divided by 10).
    EXPECT_THAT(WritesOf(1008), ElementsAre(99u, 99u));
    // The entries stay in sequence memory through the change, so the restart does not send them
    // again.
    EXPECT_TRUE(Frames(3).empty());
    EXPECT_NE(0u, Engine().State());

    // Stopped: rewritten only.
    m_Sequencer->Stop();
    m_Trace.Clear();
    ChangeClock(100e6);
    // A sequencer that was stopped before the change must not be started by it.
    EXPECT_TRUE(WritesOf(1).empty());
    EXPECT_THAT(WritesOf(1000), ElementsAre(0u));
}

TEST_F(SequencerTest, ResetForgetsEverythingAndWritesOnlyThePulseAndTriggerRegisters)
{
    // Everything Reset has to forget is first moved off its default, so that a value left behind
    // would show.
    m_Sequencer->AllocatePattern("p", 8, 64);
    m_Sequencer->SetSequence("PLAY p, 64");
    m_Sequencer->SetTriggerPulseLength(5e-6);
    m_Sequencer->SetTriggeredCondition();
    m_Sequencer->SetStartTriggers(0, {3});
    m_Trace.Clear();
    m_Sequencer->Reset();
    // The default pulse of 1 us is 100 cycles at 100 MHz, hence 99. Register 1007 goes up from 1
    // to 0xFF one bit at a time, as the four levels and the four enables are each set with a write
    // of their own. The start condition and the start triggers are forgotten without a write to
    // their registers.
    EXPECT_EQ((Writes {{1008, 99}, {1007, 1}, {1007, 3}, {1007, 7}, {1007, 0xF}, {1007, 0x1F}, {1007, 0x3F},
                       {1007, 0x7F}, {1007, 0xFF}}),
              RegisterWrites());
    EXPECT_TRUE(m_Sequencer->GetPatterns().empty());
    EXPECT_EQ("", m_Sequencer->GetSequence());
    EXPECT_EQ(Sequencer::NoSequence, m_Sequencer->GetSequenceState());
    EXPECT_FALSE(m_Sequencer->IsTriggeredCondition());
    EXPECT_TRUE(m_Sequencer->GetStartTriggers(0).empty());
    EXPECT_EQ(1e-6, m_Sequencer->GetTriggerPulseLength());
}

TEST_F(SequencerTest, SelfTestMovesOneMebibyteAndRunsATwoStepProgram)
{
    std::vector<std::string> errors;
    EXPECT_TRUE(m_Sequencer->SelfTest(errors));
    EXPECT_TRUE(errors.empty());
    // One mebibyte is 262144 words: 256 blocks of 1022 make 261632, and the 512 left over need one
    // block more.
    EXPECT_EQ(257u, Frames(5).size());
    EXPECT_EQ(2u, Frames(3).size());
    EXPECT_THAT(WritesOf(1), ElementsAre(1u, 0u));

    // With corrupted transfers the download and the start fail; each says so.
    m_Sequencer->Reset();
    SetFault("crcCorruption", true);
    // Errors are appended to the caller's list, so what was in it stays in front.
    errors = {"before"};
    EXPECT_FALSE(m_Sequencer->SelfTest(errors));
    // The start fails separately: the test pattern kept its table entry despite the failed
    // transfer, so its name is found and it is the transfer of the program that fails.
    ASSERT_EQ(3u, errors.size());
    EXPECT_EQ("before", errors[0]);
    EXPECT_THAT(errors[1], testing::StartsWith("sequencer pattern download failed (Data transmit CRC mismatch"));
    EXPECT_THAT(errors[2], testing::StartsWith("sequencer start/stop failed (Data transmit CRC mismatch"));

    // Without room for the test pattern its program cannot start either.
    m_Sequencer->Reset();
    SetFault("crcCorruption", false);
    // This takes 1.5 of the 2 MiB in a bank, leaving too little for the 1 MiB test pattern. Its
    // allocation is refused and no entry is made, so this time the start fails on the name.
    m_Sequencer->AllocatePattern("big", 0x180000, 8);
    errors.clear();
    EXPECT_FALSE(m_Sequencer->SelfTest(errors));
    EXPECT_THAT(errors, ElementsAre("sequencer pattern download failed (Not enough free memory to store pattern)",
                                    "sequencer start/stop failed (Undefined pattern name: \"test\")"));
}

} // namespace
