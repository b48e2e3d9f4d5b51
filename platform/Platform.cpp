#include "Platform.h"

#include "LinuxPlatform.h"
#include "simulation/SimulatedPlatform.h"

#include <atomic>
#include <cstdlib>
#include <iostream>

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

std::atomic<Platform::WarningHandler> g_WarningHandler {nullptr};

} // namespace

void Platform::SetWarningHandler(WarningHandler handler)
{
    g_WarningHandler.store(handler);
}

void Platform::Warn(const std::string& text)
{
    const WarningHandler handler = g_WarningHandler.load();
    if (handler != nullptr)
        handler(text);
    else
        std::cerr << "WARNING: " << text << std::endl;
}

Platform& Platform::Instance()
{
    static const std::unique_ptr<Platform> instance = SelectPlatform();
    return *instance;
}

} // namespace VeltraneInstrument
