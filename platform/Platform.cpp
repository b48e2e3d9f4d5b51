#include "Platform.h"

#include "LinuxPlatform.h"
#include "simulation/SimulatedPlatform.h"

#include <cstdlib>

namespace VeltraneInstrument
{

namespace
{

std::unique_ptr<Platform> SelectPlatform()
{
    const char* simulation = std::getenv("KSM7100_SIMULATION");
    if (simulation != nullptr && *simulation != '\0')
        return std::make_unique<VeltraneSimulation::SimulatedPlatform>(simulation);
    return std::make_unique<LinuxPlatform>();
}

} // namespace

Platform& Platform::Instance()
{
    static const std::unique_ptr<Platform> instance = SelectPlatform();
    return *instance;
}

} // namespace VeltraneInstrument
