/*
 * Decodes each word by its low byte and applies it to the display or the glyph memory through one
 * shared address. An address instruction sets m_GlyphAddress, which decides where the data bytes
 * after it go. Every word, even one that changes nothing, starts a not-ready period and rewrites
 * the text file.
 */
#include "SimulatedDisplay.h"

#include <filesystem>
#include <fstream>

namespace VeltraneSimulation
{

namespace
{

constexpr std::size_t kVisibleColumns = 16;
constexpr uint8_t kLineLength = 40;
constexpr uint8_t kLine1 = 0x40;

} // namespace

SimulatedDisplay::SimulatedDisplay(std::string textFile) : m_TextFile(std::move(textFile))
{
    m_DisplayRam.fill(' ');
}

void SimulatedDisplay::Clear()
{
    // The glyph memory is left alone, so custom characters survive a clear.
    m_DisplayRam.fill(' ');
    m_Address = 0;
    m_GlyphAddress = false;
}

void SimulatedDisplay::Write(uint32_t word, const TimingConfiguration& timing)
{
    const auto byte = static_cast<uint8_t>(word >> 8);
    long notReady = timing.displayWrite;
    if (word == 0x80000000u)
    {
        Clear();
        notReady = timing.displayClear;
    }
    else if ((word & 0xFF) == 5)
    {
        if (byte & 0x80)
        {
            m_Address = byte & 0x7F;
            m_GlyphAddress = false;
        }
        else if (byte & 0x40)
        {
            m_Address = byte & 0x3F;
            m_GlyphAddress = true;
        }
        else if (byte == 0x01 || byte == 0x02)
        {
            // Home shares the long period with clear but keeps the text.
            if (byte == 0x01)
                Clear();
            m_Address = 0;
            m_GlyphAddress = false;
            notReady = timing.displayClear;
        }
    }
    else if ((word & 0xFF) == 7)
    {
        if (m_GlyphAddress)
        {
            m_GlyphRam[m_Address & 0x3F] = byte;
            m_Address = (m_Address + 1) & 0x3F;
        }
        else
        {
            m_DisplayRam[m_Address & 0x7F] = byte;
            // The two lines follow each other: the end of one leads to the other.
            ++m_Address;
            if (m_Address == kLineLength)
                m_Address = kLine1;
            else if (m_Address >= kLine1 + kLineLength)
                m_Address = 0;
        }
    }
    m_NotReady.Start(notReady, timing.timeBased);
    SaveText();
}

bool SimulatedDisplay::PollReady()
{
    return !m_NotReady.Poll();
}

std::string SimulatedDisplay::Line(unsigned line) const
{
    const auto* begin = m_DisplayRam.data() + (line == 0 ? 0 : kLine1);
    return std::string(begin, begin + kVisibleColumns);
}

std::array<uint8_t, 8> SimulatedDisplay::Glyph(unsigned glyph) const
{
    std::array<uint8_t, 8> rows {};
    for (unsigned row = 0; row < rows.size(); ++row)
        rows[row] = m_GlyphRam[((glyph & 7) * 8 + row)];
    return rows;
}

void SimulatedDisplay::SaveText() const
{
    if (m_TextFile.empty())
        return;
    std::string text;
    for (unsigned line = 0; line < 2; ++line)
    {
        // Bytes from 0x80 up fail this test whether char is signed (negative) or unsigned (above
        // 0x7E).
        for (char c : Line(line))
            text += (c >= 0x20 && c <= 0x7E) ? c : '?';
        text += '\n';
    }
    const std::string temporary = m_TextFile + ".new";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // rename puts it in place.
    std::ofstream(temporary, std::ios::trunc) << text;
    std::error_code ignored;
    std::filesystem::rename(temporary, m_TextFile, ignored);
}

} // namespace VeltraneSimulation
