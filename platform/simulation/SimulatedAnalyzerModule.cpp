/*
 * Passes an input's inherited comparison on to the FPGA only while rails, link setup and the
 * slot's link all allow it.
 */
#include "simulation/SimulatedAnalyzerModule.h"

namespace VeltraneSimulation
{

SimulatedAnalyzerModule::SimulatedAnalyzerModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane,
                                                 unsigned channel)
    : SimulatedThresholdInputModule(std::move(configuration), backplane, channel, {0, 1, 13, 14})
{
}

bool SimulatedAnalyzerModule::IsDifferential(unsigned input) const
{
    // Input 0 reads bit 13, input 1 bit 14; just the lowest bit of `input` counts.
    return ((m_Registers[3] >> (13 + (input & 1))) & 1) != 0;
}

SimulatedThresholdInputModule::Levels
SimulatedAnalyzerModule::Comparator(unsigned input, const ComparatorSignal& signal) const
{
    if (!RailsGood() || !IsLinkSetUp() || !Backplane().IsSlotLinkEnabled(Slot()))
        return {false, true};
    return Compare(input, signal);
}

} // namespace VeltraneSimulation
