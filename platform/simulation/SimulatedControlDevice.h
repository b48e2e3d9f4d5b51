#pragma once

#include "Platform.h"

namespace VeltraneSimulation
{

class SimulatedHardware;

// "/dev/ksm7100ctrl" of the simulated kernel module: single bytes 'p' and 'r' switch
// the mode; nothing can be read from it.
class SimulatedControlDevice : public VeltraneInstrument::PlatformDevice
{
public:
    explicit SimulatedControlDevice(SimulatedHardware& hardware) : m_Hardware(hardware) {}

    ssize_t Write(const void* data, std::size_t count) override;
    ssize_t Read(void* data, std::size_t count) override;

private:
    SimulatedHardware& m_Hardware;
};

} // namespace VeltraneSimulation
