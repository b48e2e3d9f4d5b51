/*
 * Shows text and custom characters by packing instruction and data bytes into words for one FPGA
 * register. SetLine first places the cursor with SelectLine, then WriteText sends the characters
 * one by one through WriteData. What was sent is remembered in m_Lines, which PushText saves and
 * PopText sends again, so the display itself is not read back for its text.
 */
#include "board/Display.h"

#include "common/ArgumentOutOfRangeException.h"
#include "common/InvalidOperationException.h"
#include "common/Timeout.h"
#include "hardware/CentralFpga.h"

#include <chrono>

namespace VeltraneKsm7100
{

using VeltraneInstrument::ArgumentOutOfRangeException;

namespace
{

constexpr int kDisplayRegister = 13;
constexpr uint32_t kInitWord = 0x80000000u;
constexpr uint32_t kReadyFlag = 1u << 1;
constexpr std::size_t kColumns = 16;
constexpr unsigned kLastGlyph = 7;

} // namespace

Display::Display(std::shared_ptr<CentralFpga> fpga) : m_Fpga(std::move(fpga)) {}

void Display::Reset()
{
    m_Lines = {};
}

void Display::SetLinePadded(unsigned int line, const std::string& text)
{
    std::string padded = text;
    if (padded.size() < kColumns)
        padded.resize(kColumns, ' ');
    SetLine(line, padded);
}

void Display::SetLine(unsigned int line, const std::string& text)
{
    if (line > 1)
        throw ArgumentOutOfRangeException("Invalid display line");
    SelectLine(line);
    WriteText(text);
    // Cached only after sending, so a ready timeout on the way leaves the previous text in the
    // cache.
    m_Lines[line] = text;
}

void Display::DefineGlyph(unsigned int glyph, const Glyph& rows)
{
    // Glyph 8 on would alias glyph 0 or turn into other instructions.
    if (glyph > kLastGlyph)
        throw ArgumentOutOfRangeException("Invalid display glyph number");
    for (unsigned row = 0; row < rows.size(); ++row)
    {
        // Each glyph takes eight consecutive addresses, so row 3 of glyph 2 goes to address 19.
        SetCgramAddress(glyph * 8 + row);
        WriteData(rows[row]);
    }
}

void Display::Reinitialize()
{
    // The cached lines must be saved before the init word, because PopText takes what it redraws
    // from the stack.
    PushText();
    SendInitWord();
    PopText();
}

void Display::PushText()
{
    m_Stack.emplace(m_Lines[0], m_Lines[1]);
}

void Display::PopText()
{
    if (m_Stack.empty())
        throw VeltraneInstrument::InvalidOperationException("Cannot pop display text, stack is empty");
    const std::pair<std::string, std::string> saved = m_Stack.top();
    m_Stack.pop();
    // WriteText sends no padding, so without clearing, a shorter saved text would leave old
    // characters behind it.
    Clear();
    const std::string* texts[] = {&saved.first, &saved.second};
    for (unsigned line = 0; line < 2; ++line)
    {
        SelectLine(line);
        WriteText(*texts[line]);
        m_Lines[line] = *texts[line];
    }
}

void Display::Clear()
{
    WaitReady();
    SendInstruction(0x01);
}

bool Display::IsReady()
{
    return (m_Fpga->ReadStatus() & kReadyFlag) != 0;
}

void Display::SendInitWord()
{
    WriteWord(kInitWord);
}

void Display::SelectLine(unsigned int line)
{
    WaitReady();
    if (line > 1)
        throw ArgumentOutOfRangeException("Invalid display line number");
    // Sets the display memory address: 0x80 is the instruction bit, and the second line starts at
    // address 0x40, which gives 0xC0.
    SendInstruction(line == 0 ? 0x80 : 0xC0);
}

void Display::SetCgramAddress(unsigned int address)
{
    WaitReady();
    // 0x4000 is the set-CGRAM-address bit 0x40 moved into the instruction byte; address 19 gives
    // the word 0x5305.
    WriteWord(((address & 0xFF) << 8) | 0x4000 | 5);
}

void Display::WriteData(uint8_t byte)
{
    WaitReady();
    // The byte lands wherever the last address instruction points, so SelectLine must come before
    // text and SetCgramAddress before glyph rows.
    WriteWord((uint32_t {byte} << 8) | 7);
}

void Display::WriteText(const std::string& text)
{
    for (std::size_t i = 0; i < text.size() && i < kColumns; ++i)
        WriteData(static_cast<unsigned char>(text[i]));
}

void Display::WaitReady()
{
    VeltraneInstrument::Timeout timeout(std::chrono::seconds(2));
    while (!IsReady())
        timeout.ThrowHardwareExceptionIfExpired("Display controller does not become ready");
}

void Display::WriteWord(uint32_t word)
{
    m_Fpga->WriteRegister(kDisplayRegister, word);
}

void Display::SendInstruction(uint8_t code)
{
    WriteWord((uint32_t {code} << 8) | 5);
}

} // namespace VeltraneKsm7100
