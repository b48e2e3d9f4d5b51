/*
 * Decodes words into channel codes and keeps a bounded history; a word is logged before it is
 * decoded, so one that changes no code is listed too.
 */
#include "simulation/SimulatedThresholdDac.h"

namespace VeltraneSimulation
{

void SimulatedThresholdDac::Write(uint32_t word)
{
    word &= 0xFFFFFF;
    if (m_Words.size() == kKeptWords)
        m_Words.erase(m_Words.begin());
    m_Words.push_back(word);
    if (word == 0x770000)
    {
        m_Codes.fill(0);
        return;
    }
    const unsigned channel = (word >> 16) & 0xF;
    // 0x31ABC0 sets channel 1 to 0xABC.
    if ((word & 0x300000) == 0x300000 && channel < kChannels)
        m_Codes[channel] = static_cast<uint16_t>((word >> 4) & 0xFFF);
}

void SimulatedThresholdDac::Reset()
{
    m_Codes.fill(0);
    m_Words.clear();
}

} // namespace VeltraneSimulation
