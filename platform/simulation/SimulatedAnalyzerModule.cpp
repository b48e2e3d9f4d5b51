#include "simulation/SimulatedAnalyzerModule.h"

namespace VeltraneSimulation
{

SimulatedAnalyzerModule::SimulatedAnalyzerModule(ModuleConfiguration configuration)
    : SimulatedThresholdInputModule(std::move(configuration), {0, 1, 13, 14})
{
}

bool SimulatedAnalyzerModule::IsDifferential(unsigned input) const
{
    return ((m_Registers[3] >> (13 + (input & 1))) & 1) != 0;
}

SimulatedThresholdInputModule::Levels
SimulatedAnalyzerModule::Comparator(unsigned input, bool linkEnabled, const SimulatedFrontEndSignals::Signal& signal) const
{
    if (!RailsGood() || !IsLinkSetUp() || !linkEnabled)
        return {false, true};
    return Compare(input, signal);
}

} // namespace VeltraneSimulation
