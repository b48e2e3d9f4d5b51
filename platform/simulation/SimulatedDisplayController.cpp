/*
 * Sorts each word by its low byte into an instruction or a data byte, and keeps two line arrays
 * and a glyph memory behind one shared address. An address instruction chooses through m_GlyphMode
 * where the following data goes. The text file is rewritten when its path is set, on a clear and
 * after line data, but not for address moves or glyph bytes, which cannot change the visible text.
 */
#include "simulation/SimulatedDisplayController.h"

#include <filesystem>
#include <fstream>

namespace VeltraneSimulation
{

SimulatedDisplayController::SimulatedDisplayController()
{
    for (auto& line : m_Lines)
        line.fill(' ');
}

void SimulatedDisplayController::SetTextFile(const std::string& path)
{
    m_TextFile = path;
    SaveText();
}

void SimulatedDisplayController::SetTiming(long busyPolls, long clearBusyPolls)
{
    m_BusyPolls = busyPolls;
    m_ClearBusyPolls = clearBusyPolls;
}

void SimulatedDisplayController::Write(uint32_t word)
{
    long busy = m_BusyPolls;
    if (word == 0x80000000u)
    {
        ++m_Initialisations;
        Clear();
        busy = m_ClearBusyPolls;
    }
    else if ((word & 0xFF) == 5)
    {
        const uint8_t code = static_cast<uint8_t>(word >> 8);
        Instruction(code);
        // Home keeps the ordinary period; only clear and initialisation take the long one.
        if (code == 0x01)
            busy = m_ClearBusyPolls;
    }
    else if ((word & 0xFF) == 7)
        Data(static_cast<uint8_t>(word >> 8));
    m_Busy.Start(busy, false);
}

bool SimulatedDisplayController::PollReady()
{
    return !m_Busy.Poll();
}

void SimulatedDisplayController::Instruction(uint8_t code)
{
    if (code & 0x80)
    {
        m_Address = code & 0x7F;
        m_GlyphMode = false;
    }
    else if (code & 0x40)
    {
        m_Address = code & 0x3F;
        m_GlyphMode = true;
    }
    else if (code == 0x01)
        Clear();
    else if ((code & 0xFE) == 0x02)
    {
        m_Address = 0;
        m_GlyphMode = false;
    }
    // Entry mode, display control, shift and function set change nothing seen here.
}

void SimulatedDisplayController::Data(uint8_t byte)
{
    if (m_GlyphMode)
    {
        m_Glyphs[m_Address & 0x3F] = byte;
        m_Address = (m_Address + 1) & 0x3F;
        return;
    }
    // Line 0 is 0x00..0x27, line 1 0x40..0x67; the count runs from one to the other.
    const unsigned line = (m_Address & 0x40) ? 1 : 0;
    const unsigned column = m_Address & 0x3F;
    if (column < kLineLength)
        m_Lines[line][column] = byte;
    if (column + 1 < kLineLength)
        ++m_Address;
    else
        m_Address = line == 0 ? 0x40 : 0x00;
    SaveText();
}

void SimulatedDisplayController::Clear()
{
    for (auto& line : m_Lines)
        line.fill(' ');
    m_Address = 0;
    m_GlyphMode = false;
    SaveText();
}

std::string SimulatedDisplayController::VisibleLine(unsigned line) const
{
    // A line other than 0 or 1 throws std::out_of_range.
    const auto& characters = m_Lines.at(line);
    return std::string(characters.begin(), characters.begin() + kVisible);
}

uint8_t SimulatedDisplayController::Glyph(unsigned glyph, unsigned row) const
{
    // The mask wraps large indexes: glyph 9, row 0 is 72, which becomes 8, the first row of glyph
    // 1.
    return m_Glyphs.at((glyph * 8 + row) & 0x3F);
}

void SimulatedDisplayController::SaveText() const
{
    if (m_TextFile.empty())
        return;
    std::string text;
    for (unsigned line = 0; line < 2; ++line)
    {
        for (char c : VisibleLine(line))
            text += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
        text += '\n';
    }
    // Readers see the old or the new screen, never a part.
    const std::string temporary = m_TextFile + ".new";
    {
        // The inner block closes the stream, so all text is written out before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code error;
    std::filesystem::rename(temporary, m_TextFile, error);
}

} // namespace VeltraneSimulation
