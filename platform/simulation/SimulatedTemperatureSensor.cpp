/*
 * Plays a sensor's request-and-poll cycle: one flag and a busy period carry the conversion from
 * call to call, and Encode packs each answer.
 */
#include "simulation/SimulatedTemperatureSensor.h"

#include <cmath>

namespace VeltraneSimulation
{

uint32_t SimulatedTemperatureSensor::Encode(double celsius, bool ready)
{
    // Rounds to the nearest step: 25 degrees gives 400 and reads 0x321 when ready; -0.0625 gives
    // -1, masked to 0x1FFF.
    const auto steps = static_cast<int32_t>(std::lround(celsius / 0.0625));
    return ((static_cast<uint32_t>(steps) & 0x1FFFu) << 1) | (ready ? 1u : 0u);
}

uint32_t SimulatedTemperatureSensor::Request(double celsius, long conversionLength, bool timeBased, bool neverReady)
{
    if (!m_Converting)
    {
        m_Converting = true;
        m_Conversion.Start(neverReady ? -1 : conversionLength, timeBased);
    }
    if (m_Conversion.Poll())
        return Encode(celsius, false);
    m_Converting = false;
    return Encode(celsius, true);
}

void SimulatedTemperatureSensor::Reset()
{
    m_Converting = false;
    m_Conversion.Clear();
}

} // namespace VeltraneSimulation
