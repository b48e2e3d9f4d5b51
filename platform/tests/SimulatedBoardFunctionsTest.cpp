#include "HardwareBench.h"

#include <fstream>

using Ksm7100SimulationTest::HardwareBench;

namespace
{

class BoardFunctions : public HardwareBench
{
protected:
    void Display(const std::vector<uint32_t>& words)
    {
        for (uint32_t word : words)
            WriteRegister(13, word);
    }
    static bool DisplayReady(uint32_t word0) { return (word0 & 0x10) != 0; }
    std::string DisplayFile()
    {
        std::ifstream in(m_Root + "/display.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace

TEST_F(BoardFunctions, TheDisplayShowsWhatTheControllerWasSent)
{
    // A padded line 1 "Hello", then "Hi" at the start of line 0.
    std::vector<uint32_t> words = {0xC005, 0x4807, 0x6507, 0x6C07, 0x6C07, 0x6F07};
    words.insert(words.end(), 11, 0x2007);
    words.insert(words.end(), {0x8005, 0x4807, 0x6907});
    Display(words);
    EXPECT_EQ(Hardware().Fpga().Display().Line(0), "Hi              ");
    EXPECT_EQ(Hardware().Fpga().Display().Line(1), "Hello           ");
    EXPECT_EQ(DisplayFile(), "Hi              \nHello           \n");

    // Glyph 1: the character-generator address counts up through its rows.
    Display({0x4805, 0x1F07, 0x4905, 0x1107});
    EXPECT_EQ(Hardware().Fpga().Display().Glyph(1), (std::array<uint8_t, 8> {0x1F, 0x11, 0, 0, 0, 0, 0, 0}));

    // A re-initialisation clears the screen; the host writes the lines again. Glyph
    // bytes show as '?' in the file.
    Display({0x80000000, 0x0105, 0x8005, 0x4107, 0x0107, 0xC005, 0x4207});
    EXPECT_EQ(DisplayFile(), "A?              \nB               \n");
    // Line 0 runs on into line 1 after its 40 characters.
    Display({0x8005 + (39 << 8), 0x5A07, 0x5907});
    EXPECT_EQ(Hardware().Fpga().Display().Line(1), "Y               ");
}

TEST_F(BoardFunctions, TheDisplayControllerIsBusyAfterEachWord)
{
    Describe({{"timing", {{"polls", {{"registerWrite", 0}, {"displayWrite", 1}, {"displayClear", 3}}}}}});
    EXPECT_TRUE(DisplayReady(Transact({0x0D01, 0x4807})[0]));
    EXPECT_FALSE(DisplayReady(Transact({0})[0]));
    EXPECT_TRUE(DisplayReady(Transact({0})[0]));
    Transact({0x0D01, 0x0105});
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(DisplayReady(Transact({0})[0])) << i;
    EXPECT_TRUE(DisplayReady(Transact({0})[0]));
    Describe({{"faults", {{"displayNeverReady", true}}}});
    EXPECT_FALSE(DisplayReady(Transact({0})[0]));
}

TEST_F(BoardFunctions, TheLanResetButtonIsPressedWhileItsControlFileExists)
{
    EXPECT_EQ(ReadRegister(1) & 1, 0u);
    std::ofstream(m_Root + "/control/lan-reset-button").close();
    EXPECT_EQ(ReadRegister(1) & 1, 1u);
    std::filesystem::remove(m_Root + "/control/lan-reset-button");
    EXPECT_EQ(ReadRegister(1) & 1, 0u);
}

TEST_F(BoardFunctions, DebugInputsAndOutputsShareTheEchoRegisters)
{
    Hardware().Fpga().SetReadRegister(254, 0x2);
    WriteRegister(7, 0x3);
    EXPECT_EQ(Hardware().Fpga().WrittenRegister(7), 0x3u);
    EXPECT_EQ(ReadRegister(254), 0x2u); // inputs in bits 0-1, the echo of bits 2-9 is 0
}

TEST_F(BoardFunctions, TheMemoryTestConfigwareCountsTheEnabledMemories)
{
    Describe({{"fpga", {{"configware", 47}}}, {"faults", {{"memoryTestErrors", {5}}}}});
    WriteRegister(35, 0x3F);
    // Select memory 5 for the read-out (447 = 63 + 6 * 64), then read 10 and 11.
    WriteRegister(35, 447);
    const uint64_t bits = ReadRegister(10) + (uint64_t(ReadRegister(11) & 0xFFFF) << 32);
    EXPECT_GT(bits, 0u);
    EXPECT_GT(ReadRegister(11) >> 16, 0u);
    EXPECT_GT(Hardware().Fpga().MemoryTestBits(5), bits);
    // Memory 0 has no errors; a memory not enabled compares nothing.
    WriteRegister(35, 0x3E | (1 << 6));
    EXPECT_GT(ReadRegister(10), 0u);
    EXPECT_EQ(ReadRegister(11) >> 16, 0u);
    const uint64_t stopped = Hardware().Fpga().MemoryTestBits(0);
    Poll();
    EXPECT_EQ(Hardware().Fpga().MemoryTestBits(0), stopped);
    // The normal configware has no memory test behind these registers.
    Describe({{"fpga", {{"configware", 48}}}});
    EXPECT_EQ(ReadRegister(10), 0u);
}

namespace
{

class ErrorCounter : public BoardFunctions
{
protected:
    // Latches the counters and decodes registers 10 to 12.
    std::pair<uint64_t, uint64_t> Counts(uint32_t shadow)
    {
        WriteRegister(11, shadow | 0x10);
        const uint64_t r10 = ReadRegister(10);
        const uint64_t r11 = ReadRegister(11);
        const uint64_t r12 = ReadRegister(12);
        return {r10 + ((r11 & 0xFFFF) << 32), (r11 >> 16) + (r12 << 16)};
    }
    // The ratio of the errors to the bits arriving during a few exchanges.
    double IntervalRatio(uint32_t shadow)
    {
        const auto [bits0, errors0] = Counts(shadow);
        Poll();
        const auto [bits1, errors1] = Counts(shadow);
        return bits1 == bits0 ? 0.0 : double(errors1 - errors0) / double(bits1 - bits0);
    }
};

} // namespace

TEST_F(ErrorCounter, CountsOnlyWhatTheSelectedSourceReceivesAndFindsItsGoodPhases)
{
    const uint32_t source2 = 2 << 5;
    WriteRegister(11, source2);
    EXPECT_EQ(Counts(source2), (std::pair<uint64_t, uint64_t> {0, 0})); // nothing routed
    Describe({{"errorCounter", {{"receivingSources", {2}}}}});
    EXPECT_DOUBLE_EQ(IntervalRatio(source2), 0.5); // phase 0 lies outside 3..5
    for (int step = 0; step < 3; ++step)
        WriteRegister(11, source2 | 0x4);
    EXPECT_EQ(Hardware().Fpga().ErrorCounterPhase(), 3);
    EXPECT_DOUBLE_EQ(IntervalRatio(source2), 0.0);
    WriteRegister(11, source2 | 0x8);
    EXPECT_DOUBLE_EQ(IntervalRatio(source2), 0.5);
    // Another source receives nothing; the commands zero the live counts.
    const auto before = Counts(3 << 5);
    EXPECT_EQ(Counts(3 << 5), before);
    WriteRegister(11, 0x3);
    EXPECT_EQ(Hardware().Fpga().ErrorCounterBits(), 0u);
    EXPECT_EQ(Hardware().Fpga().ErrorCounterErrors(), 0u);
}

TEST_F(ErrorCounter, ANeverLockingStreamKeepsErrorsAtTheGoodPhases)
{
    Describe({{"errorCounter", {{"receivingSources", {0}}, {"goodPhases", {0}}}},
              {"faults", {{"errorCounterNeverLocks", true}}}});
    EXPECT_DOUBLE_EQ(IntervalRatio(0), 0.002);
}
