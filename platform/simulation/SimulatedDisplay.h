#pragma once

#include "BusyPeriod.h"
#include "HardwareConfiguration.h"

#include <array>
#include <cstdint>
#include <string>

namespace VeltraneSimulation
{

// The front panel's two-line character display controller, fed with the words the
// central FPGA's register 13 receives: (c << 8) | 5 sends instruction c, (b << 8) | 7
// writes byte b at the current address (which then counts up), 0x80000000
// re-initialises the controller. Instructions: 0x01 clear, 0x02 home, 0x40 | a the
// character-generator address a, 0x80 | a the display address a (line 0 from 0x00,
// line 1 from 0x40, 40 characters each, 16 visible); others change nothing here.
//
// After each word the controller is not ready for a while (longer after a clear or
// an initialisation). The visible text is kept in a file: two lines of 16 characters,
// bytes outside 0x20..0x7E shown as '?'.
class SimulatedDisplay
{
public:
    explicit SimulatedDisplay(std::string textFile);

    void Write(uint32_t word, const TimingConfiguration& timing);
    // One look at the ready flag (a status reply shows it).
    bool PollReady();

    // The 16 visible characters of a line (0 or 1), as the controller holds them.
    std::string Line(unsigned line) const;
    // The eight rows of a custom character (0..7).
    std::array<uint8_t, 8> Glyph(unsigned glyph) const;

private:
    void Clear();
    void SaveText() const;

    std::string m_TextFile;
    std::array<uint8_t, 128> m_DisplayRam {};
    std::array<uint8_t, 64> m_GlyphRam {};
    uint8_t m_Address = 0;
    bool m_GlyphAddress = false;
    BusyPeriod m_NotReady;
};

} // namespace VeltraneSimulation
