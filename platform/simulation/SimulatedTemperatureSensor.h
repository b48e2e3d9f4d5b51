#pragma once

#include "simulation/BusyPeriod.h"

#include <cstdint>

namespace VeltraneSimulation
{

// A temperature sensor that converts on request. The first request starts a
// conversion; requests that come while it runs do not restart it and read "not
// ready"; the first request after it ended reads the result, and the next one starts
// a new conversion. Readings are the sensors' common format: bit 0 ready, bits 1-13
// the temperature in 13-bit two's complement, in steps of 0.0625 degrees Celsius.
class SimulatedTemperatureSensor
{
public:
    // conversionLength: requests (or microseconds) a conversion takes; neverReady:
    // a broken sensor whose conversion never ends.
    uint32_t Request(double celsius, long conversionLength, bool timeBased, bool neverReady);
    void Reset();

    static uint32_t Encode(double celsius, bool ready);

private:
    bool m_Converting = false;
    BusyPeriod m_Conversion;
};

} // namespace VeltraneSimulation
