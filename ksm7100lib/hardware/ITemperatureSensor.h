#pragma once

namespace VeltraneKsm7100
{

// A component with a temperature sensor: the present temperature in degrees Celsius,
// read from the hardware on every call; hardware failures pass as exceptions.
class ITemperatureSensor
{
public:
    virtual ~ITemperatureSensor() = default;
    virtual double GetTemperature() = 0;
};

} // namespace VeltraneKsm7100
