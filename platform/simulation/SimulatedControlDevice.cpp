/*
 * Forwards writes to the simulated hardware's control entry and refuses every read with EINVAL,
 * keeping no state itself.
 */
#include "simulation/SimulatedControlDevice.h"

#include "simulation/SimulatedHardware.h"

#include <cerrno>

namespace VeltraneSimulation
{

ssize_t SimulatedControlDevice::Write(const void* data, std::size_t count)
{
    return m_Hardware.WriteControl(data, count);
}

ssize_t SimulatedControlDevice::Read(void*, std::size_t)
{
    errno = EINVAL;
    return -1;
}

} // namespace VeltraneSimulation
