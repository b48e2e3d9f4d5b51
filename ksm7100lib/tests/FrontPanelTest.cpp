// Front panel: display words, cached lines, the text stack, glyphs and the ready
// wait, against the simulated display controller; the LAN-reset button.
#include "board/Display.h"
#include "board/LanResetButton.h"
#include "BoardBench.h"
#include "common/ArgumentOutOfRangeException.h"
#include "common/HardwareException.h"
#include "common/InvalidOperationException.h"
#include "ExpectException.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace VeltraneKsm7100;
using VeltraneInstrument::ArgumentOutOfRangeException;
using Ksm7100Test::BoardBench;
using Ksm7100Test::ExpectThrowWithMessage;

namespace
{

// Checks the words the display code writes to register 13 against its cached lines and against
// what the simulated controller shows, and reads the LAN-reset button. Apart from the
// initialisation word, a display word has a low byte of 05 for a command or 07 for data, with the
// value in the byte above. DisplayWords() returns the words since the last call, so calling it
// without using the result discards them. DataWords() and Join() build the expected sequences.
class FrontPanel : public BoardBench
{
protected:
    Display m_Display {m_Fpga};

    std::vector<uint32_t> DisplayWords() { return TakeWritesTo(13); }
    std::string Visible(unsigned line) { return Sim().Board().Display().VisibleLine(line); }
    std::string TextFile()
    {
        // The simulated platform mirrors the visible text into this file, each line ended by a
        // newline.
        std::ifstream in(VeltraneSimulation::SimulatedBoardFunctions::DisplayTextPath(
            VeltraneSimulation::SimulatedPlatform::Current()->Root()));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

std::vector<uint32_t> DataWords(const std::string& text)
{
    std::vector<uint32_t> words;
    // Characters are taken as unsigned, so that 0xDF gives 0xDF07 and no sign bits spread into the
    // upper part of the word.
    for (unsigned char c : text)
        words.push_back(uint32_t {c} << 8 | 7);
    return words;
}

std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(FrontPanel, PaddedLineIsSelectedAndWrittenInSixteenCharacters)
{
    m_Display.SetLinePadded(1, "Hello");
    EXPECT_EQ(Join({0xC005, 0x4807, 0x6507, 0x6C07, 0x6C07, 0x6F07}, std::vector<uint32_t>(11, 0x2007)),
              DisplayWords());
    EXPECT_EQ("Hello           ", m_Display.GetCachedLine(1));
    EXPECT_EQ("Hello           ", Visible(1));

    // The text has 28 characters. The first 16 go to the display, while the cache keeps the whole
    // text.
    m_Display.SetLine(0, "192.168.5.100 is the address");
    EXPECT_EQ(Join({0x8005}, DataWords("192.168.5.100 is")), DisplayWords());
    EXPECT_EQ("192.168.5.100 is the address", m_Display.GetCachedLine(0));
    EXPECT_EQ("192.168.5.100 is\nHello           \n", TextFile());

    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { m_Display.SetLine(2, "x"); }, "Invalid display line");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { m_Display.SelectLine(2); },
                                                        "Invalid display line number");
    // A bad line number is refused before anything is written, even the line selection.
    EXPECT_TRUE(DisplayWords().empty());
}

TEST_F(FrontPanel, TextBytesAreUnsigned)
{
    // The literal is split because the C would otherwise be read as another digit of the hex
    // escape.
    m_Display.SetLine(0, "25\xDF" "C");
    EXPECT_EQ((std::vector<uint32_t> {0x8005, 0x3207, 0x3507, 0xDF07, 0x4307}), DisplayWords());
    EXPECT_EQ('\xDF', Visible(0)[2]);
}

TEST_F(FrontPanel, GlyphsGoToTheCharacterMemory)
{
    const Display::Glyph rows {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};
    m_Display.DefineGlyph(1, rows);
    std::vector<uint32_t> expected;
    for (uint32_t row = 0; row < 8; ++row)
    {
        // The address is glyph * 8 + row, so glyph 1 covers 8 to 15, and the command adds 0x40:
        // row 0 gives 0x4805 and row 7 gives 0x4F05. An address goes out before each row.
        expected.push_back(((8 + row) << 8) | 0x4005);
        expected.push_back(uint32_t {rows[row]} << 8 | 7);
    }
    EXPECT_EQ(expected, DisplayWords());
    EXPECT_EQ(0x4805u, expected[0]);
    EXPECT_EQ(0x4F05u, expected[14]);
    for (unsigned row = 0; row < 8; ++row)
        EXPECT_EQ(rows[row], Sim().Board().Display().Glyph(1, row));

    m_Display.DefineGlyph(7, rows);
    // The last glyph ends at address 7 * 8 + 7 = 63, hence 0x7F. Glyph 8 would no longer fit in
    // the address bits.
    EXPECT_EQ(0x7F05u, DisplayWords()[14]);
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { m_Display.DefineGlyph(8, rows); },
                                                        "Invalid display glyph number");
    ExpectThrowWithMessage<ArgumentOutOfRangeException>([&] { m_Display.DefineGlyph(16, rows); },
                                                        "Invalid display glyph number");
    EXPECT_TRUE(DisplayWords().empty());
}

TEST_F(FrontPanel, ReinitializeRestoresTheCachedLines)
{
    m_Display.SetLine(0, "A");
    m_Display.SetLine(1, "B");
    DisplayWords();
    m_Display.Reinitialize();
    // After the initialisation, each line is selected and sent again as cached, unpadded: one
    // character each. The rest of the line is blank from the initialisation.
    EXPECT_EQ((std::vector<uint32_t> {0x80000000, 0x0105, 0x8005, 0x4107, 0xC005, 0x4207}), DisplayWords());
    EXPECT_EQ(0u, m_Display.GetStackDepth());
    EXPECT_EQ(1u, Sim().Board().Display().InitialisationCount());
    EXPECT_EQ("A               ", Visible(0));
    EXPECT_EQ("B               ", Visible(1));

    // After a reset the cache is empty, so the screen comes back blank.
    m_Display.Reset();
    // Reset() clears the cached text alone; the display is not touched until Reinitialize().
    EXPECT_TRUE(DisplayWords().empty());
    m_Display.Reinitialize();
    EXPECT_EQ((std::vector<uint32_t> {0x80000000, 0x0105, 0x8005, 0xC005}), DisplayWords());
    EXPECT_EQ(std::string(16, ' '), Visible(0));
}

TEST_F(FrontPanel, PushAndPopKeepTheScreens)
{
    m_Display.SetLinePadded(0, "first");
    m_Display.SetLinePadded(1, "screen");
    m_Display.PushText();
    m_Display.SetLinePadded(0, "LAN Reset");
    // Saves the screen as it is now, so the first pop brings back the same text and the second one
    // the original screen.
    m_Display.PushText();
    EXPECT_EQ(2u, m_Display.GetStackDepth());
    m_Display.PopText();
    EXPECT_EQ("LAN Reset       ", Visible(0));
    m_Display.PopText();
    EXPECT_EQ("first           ", Visible(0));
    EXPECT_EQ("screen          ", Visible(1));
    // Popping restores the cache as well as the screen; a later Reinitialize() would otherwise
    // bring back the wrong text.
    EXPECT_EQ("first           ", m_Display.GetCachedLine(0));
    DisplayWords();
    ExpectThrowWithMessage<VeltraneInstrument::InvalidOperationException>(
        [&] { m_Display.PopText(); }, "Cannot pop display text, stack is empty");
    EXPECT_TRUE(DisplayWords().empty());
}

TEST_F(FrontPanel, ReadyIsAwaitedBeforeEveryWord)
{
    // The simulated controller is not ready for a few polls after each word.
    m_Display.Clear();
    EXPECT_FALSE(m_Display.IsReady());
    // Sent while the controller is still busy. The text arrives complete only because the display
    // code waits before each word.
    m_Display.SetLinePadded(0, "ready");
    EXPECT_EQ("ready           ", Visible(0));
    DisplayWords();

    Describe({{"faults", {{"displayNeverReady", true}}}});
    ExpectThrowWithMessage<VeltraneInstrument::HardwareException>([&] { m_Display.Clear(); },
                                                                  "Display controller does not become ready");
    // The wait comes before the write, so a controller that never becomes ready gets no word at
    // all.
    EXPECT_TRUE(DisplayWords().empty());
}

TEST_F(FrontPanel, LanResetButton)
{
    LanResetButton button(m_Fpga);
    EXPECT_FALSE(button.IsPressed());
    const std::string control = VeltraneSimulation::SimulatedBoardFunctions::LanResetButtonPath(
        VeltraneSimulation::SimulatedPlatform::Current()->Root());
    // The button counts as pressed as long as this file exists. The temporary stream creates and
    // closes it in one statement.
    std::ofstream(control).put('\n');
    EXPECT_TRUE(button.IsPressed());
    std::filesystem::remove(control);
    EXPECT_FALSE(button.IsPressed());

    // All bits but the lowest are set and the button still reads as released: bit 0 of register 1
    // alone decides.
    Sim().SetReadRegister(1, 0xFE);
    EXPECT_FALSE(button.IsPressed());
    Sim().SetReadRegister(1, 1);
    EXPECT_TRUE(button.IsPressed());
    Sim().SetReadRegister(1, 0);
    // Nothing is checked afterwards; the call just has to return without an exception.
    button.Reset();
}
