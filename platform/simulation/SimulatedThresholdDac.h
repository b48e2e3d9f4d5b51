#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace VeltraneSimulation
{

// A four-channel 12-bit threshold DAC driven by 24-bit words: 0x770000 initialises
// the DAC and resets every channel to code 0; a word with bits 20 and 21 set writes
// the code in bits 4..15 to the channel in bits 16..19 (channels above 3 do not
// exist); other words change nothing.
class SimulatedThresholdDac
{
public:
    static constexpr unsigned kChannels = 4;

    void Write(uint32_t word);
    void Reset();

    uint16_t Code(unsigned channel) const { return m_Codes.at(channel); }
    // The words received since the last ClearWords, oldest first (at most kKeptWords,
    // the latest).
    const std::vector<uint32_t>& Words() const { return m_Words; }
    void ClearWords() { m_Words.clear(); }

    static constexpr std::size_t kKeptWords = 1024;

private:
    std::array<uint16_t, kChannels> m_Codes {};
    std::vector<uint32_t> m_Words;
};

} // namespace VeltraneSimulation
