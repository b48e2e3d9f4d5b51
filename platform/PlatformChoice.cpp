// The choice of the platform of the process (Platform::ChooseWith, Platform::Instance),
// apart from the seam itself, which knows none of the platforms behind it.
#include "LinuxPlatform.h"
#include "Platform.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace VeltraneInstrument
{

namespace
{

std::mutex g_ChoiceMutex;
bool g_Chosen = false;
Platform::SimulationMaker g_MakeSimulation = nullptr;

std::unique_ptr<Platform> SelectPlatform()
{
    Platform::SimulationMaker makeSimulation = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_ChoiceMutex);
        g_Chosen = true;
        makeSimulation = g_MakeSimulation;
    }
    const char* simulation = std::getenv("KSM7100_SIMULATION");
    if (simulation == nullptr || *simulation == '\0')
        return std::make_unique<LinuxPlatform>();
    // Never the host in place of a simulated instrument asked for.
    if (makeSimulation == nullptr)
        throw std::logic_error("KSM7100_SIMULATION is set, but this program has chosen no simulated instrument");
    return makeSimulation(simulation);
}

} // namespace

void Platform::ChooseWith(SimulationMaker makeSimulation)
{
    const std::lock_guard<std::mutex> lock(g_ChoiceMutex);
    if (g_Chosen)
        return;
    g_Chosen = true;
    g_MakeSimulation = makeSimulation;
}

Platform& Platform::Instance()
{
    // Made at the first use, as the choice says; a platform that could not be made (a
    // simulated instrument's directory that cannot be read) is tried again at the next.
    static const std::unique_ptr<Platform> instance = SelectPlatform();
    return *instance;
}

} // namespace VeltraneInstrument
