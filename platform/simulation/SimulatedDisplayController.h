#pragma once

#include "simulation/BusyPeriod.h"

#include <array>
#include <cstdint>
#include <string>

namespace VeltraneSimulation
{

// The front panel's character display controller (HD44780 style), fed with the
// display words of FPGA register 13: (c << 8) | 5 sends instruction c, (b << 8) | 7
// writes b at the current address, 0x80000000 re-initialises the controller.
// Instructions: 0x01 clear, 0x02/0x03 home, 0x80 | a display address a (line 0 at
// 0x00, line 1 at 0x40), 0x40 | a character-generator address a (glyph x 8 + row);
// data writes go to the current address, which counts up. After each word the
// controller is not ready for a few status polls (longer after a clear or an
// initialisation). It has two 40-character lines of which 16 are visible, and the
// visible text is kept current in a file: two lines of 16 characters, each ended by a
// line feed (bytes below 0x20, the custom glyphs, shown as '?').
class SimulatedDisplayController
{
public:
    static constexpr std::size_t kLineLength = 40;
    static constexpr std::size_t kVisible = 16;
    static constexpr long kDefaultBusyPolls = 2;
    static constexpr long kDefaultClearBusyPolls = 4;

    SimulatedDisplayController();

    // The file kept current; none when empty.
    void SetTextFile(const std::string& path);
    void SetTiming(long busyPolls, long clearBusyPolls);

    void Write(uint32_t word);
    // One look at the ready flag, as a status poll makes it.
    bool PollReady();

    // The 16 visible characters of line 0 or 1.
    std::string VisibleLine(unsigned line) const;
    uint8_t Glyph(unsigned glyph, unsigned row) const;
    uint8_t Address() const { return m_Address; }
    bool IsGlyphMode() const { return m_GlyphMode; }
    unsigned InitialisationCount() const { return m_Initialisations; }

private:
    void Instruction(uint8_t code);
    void Data(uint8_t byte);
    void Clear();
    void SaveText() const;

    std::array<std::array<uint8_t, kLineLength>, 2> m_Lines {};
    std::array<uint8_t, 64> m_Glyphs {};
    uint8_t m_Address = 0;
    bool m_GlyphMode = false;
    unsigned m_Initialisations = 0;
    BusyPeriod m_Busy;
    long m_BusyPolls = kDefaultBusyPolls;
    long m_ClearBusyPolls = kDefaultClearBusyPolls;
    std::string m_TextFile;
};

} // namespace VeltraneSimulation
