// The FPGA board's functions of the simulated instrument, spoken to through the word
// protocol: display controller and its text file, LAN-reset button, event states,
// bit-error counter and memory test.
#include "HardwareBench.h"

#include "simulation/SimulatedBoardFunctions.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using VeltraneSimulation::SimulatedBoardFunctions;

namespace
{

class BoardFunctions : public Ksm7100SimulationTest::HardwareBench
{
protected:
    SimulatedBoardFunctions& Board() { return Hardware().Fpga().Board(); }

    // Display words as the host sends them: each after the ready flag is back.
    void DisplayWord(uint32_t word)
    {
        int polls = 0;
        while ((Transact({0})[0] & 0x10) == 0 && ++polls < 100)
        {
        }
        WriteRegister(13, word);
    }
    void Instruction(uint8_t code) { DisplayWord(uint32_t {code} << 8 | 5); }
    void Text(const std::string& text)
    {
        for (unsigned char c : text)
            DisplayWord(uint32_t {c} << 8 | 7);
    }

    std::string DisplayFile()
    {
        std::ifstream in(SimulatedBoardFunctions::DisplayTextPath(m_Root), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

} // namespace

TEST_F(BoardFunctions, DisplayShowsTwoLinesAndKeepsThemInAFile)
{
    Instruction(0x01);
    Instruction(0x80);
    Text("Hello");
    Instruction(0xC0);
    Text("192.168.5.100   and more");
    EXPECT_EQ("Hello           ", Board().Display().VisibleLine(0));
    EXPECT_EQ("192.168.5.100   ", Board().Display().VisibleLine(1));
    EXPECT_EQ("Hello           \n192.168.5.100   \n", DisplayFile());

    // Glyph rows go to the character memory, not onto the screen; glyph codes show as '?'.
    Instruction(0x48);
    Text(std::string("\x1F\x11", 2));
    EXPECT_EQ(0x1F, Board().Display().Glyph(1, 0));
    EXPECT_EQ(0x11, Board().Display().Glyph(1, 1));
    Instruction(0x80);
    DisplayWord(0x0107);
    EXPECT_EQ("?ello           \n192.168.5.100   \n", DisplayFile());

    DisplayWord(0x80000000);
    EXPECT_EQ(1u, Board().Display().InitialisationCount());
    EXPECT_EQ(std::string(16, ' ') + "\n" + std::string(16, ' ') + "\n", DisplayFile());
}

TEST_F(BoardFunctions, DisplayIsNotReadyForAWhileAfterEachWord)
{
    EXPECT_NE(0u, Transact({0})[0] & 0x10);
    Transact({13 << 8 | 1, 0x0105}); // clear: the longest wait
    int notReady = 0;
    while ((Transact({0})[0] & 0x10) == 0 && notReady < 100)
        ++notReady;
    EXPECT_EQ(4, notReady);

    Describe({{"display", {{"busyPolls", 0}, {"clearBusyPolls", 0}}}});
    Transact({13 << 8 | 1, 0x0105});
    Hardware().Configuration();
    EXPECT_NE(0u, Transact({0})[0] & 0x10);
}

TEST_F(BoardFunctions, LanResetButtonIsPressedWhileItsControlFileExists)
{
    EXPECT_EQ(0u, ReadRegister(1) & 1);
    std::ofstream(SimulatedBoardFunctions::LanResetButtonPath(m_Root)).put('\n');
    EXPECT_EQ(1u, ReadRegister(1) & 1);
    std::filesystem::remove(SimulatedBoardFunctions::LanResetButtonPath(m_Root));
    EXPECT_EQ(0u, ReadRegister(1) & 1);
    Board().SetLanResetPressed(true);
    EXPECT_EQ(1u, ReadRegister(1) & 1);
}

TEST_F(BoardFunctions, SoftwareEventsLatchUntilReadAndPulseTheirState)
{
    Board().SetEventStates(0x100);
    WriteRegister(3, 0x21);
    EXPECT_EQ(0x121u, ReadRegister(2));
    EXPECT_EQ(0x100u, ReadRegister(2));
    EXPECT_EQ(0x21u, ReadRegister(3));
    EXPECT_EQ(0u, ReadRegister(3));
}

TEST_F(BoardFunctions, ErrorCounterCountsWhileReceivingWithAPhaseWindow)
{
    // Nothing received: no bits, no errors.
    WriteRegister(11, 0x10);
    EXPECT_EQ(0u, ReadRegister(10));
    EXPECT_EQ(0u, ReadRegister(11));

    Describe({{"errorCounter", {{"receiving", true}, {"bitsPerLatch", 1000}, {"windowStart", 2}, {"windowLength", 2}}}});
    Hardware().Configuration();
    WriteRegister(11, 0x60 | 0x10); // source 3, latch at phase 0: half the bits in error
    EXPECT_EQ(3u, Board().ErrorCounter().Source());
    EXPECT_EQ(1000u, ReadRegister(10));
    EXPECT_EQ(500u << 16, ReadRegister(11));
    WriteRegister(11, 0x60 | 0x03 | 0x04 | 0x04); // both counters zeroed, phase 1
    WriteRegister(11, 0x04);
    EXPECT_EQ(2, Board().ErrorCounter().Phase());
    WriteRegister(11, 0x10);
    EXPECT_EQ(1000u, ReadRegister(10));
    EXPECT_EQ(0u, ReadRegister(11)); // inside the window
    WriteRegister(11, 0x08);
    EXPECT_EQ(1, Board().ErrorCounter().Phase());

    // The 48-bit counters and how they spread over the three registers.
    Board().ErrorCounter().SetLiveCounts(0xABCD12345678ull, 0x123456789ABCull);
    Describe({{"errorCounter", {{"receiving", false}}}});
    Hardware().Configuration();
    WriteRegister(11, 0x10);
    EXPECT_EQ(0x12345678u, ReadRegister(10));
    EXPECT_EQ(0x9ABCABCDu, ReadRegister(11));
    EXPECT_EQ(0x12345678u, ReadRegister(12));
}

TEST_F(BoardFunctions, MemoryTestConfigwareShowsTheSelectedMemory)
{
    Describe({{"fpga", {{"configware", 47}}}, {"memoryTest", {{"bitsPerWrite", 5}, {"failingMemories", {2}}}}});
    Hardware().Configuration();
    WriteRegister(35, 0x3F);
    WriteRegister(35, 0x3F | (3 << 6));
    EXPECT_EQ(10u, ReadRegister(10));
    EXPECT_EQ(2u << 16, ReadRegister(11));
    Board().MemoryTester().SetCounts(5, (uint64_t {7} << 32) | 9, 0);
    WriteRegister(35, 6 << 6); // selection alone: nothing runs on
    EXPECT_EQ(9u, ReadRegister(10));
    EXPECT_EQ(7u, ReadRegister(11));
    WriteRegister(35, 0);
    EXPECT_EQ(0u, ReadRegister(10));
}
