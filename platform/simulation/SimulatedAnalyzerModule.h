#pragma once

#include "simulation/SimulatedThresholdInputModule.h"

namespace VeltraneSimulation
{

// The CPLD of an analyzer module and the two comparator inputs behind it (the shared
// part in SimulatedThresholdInputModule). Control bits 13, 14 make input 0, 1
// differential; the relay log records bits 0, 1, 13 and 14. A differential input
// compares its P leg with its N leg (0 V for a `level` / `levels` input); the DAC does
// not enter.
// Nothing reaches the FPGA (the input reads low) before control bit 10 is set and
// while the FPGA's link 0 of the slot is off (the backplane tells).
class SimulatedAnalyzerModule : public SimulatedThresholdInputModule
{
public:
    SimulatedAnalyzerModule(ModuleConfiguration configuration, const SimulatedBackplane& backplane, unsigned channel);

    bool IsDifferential(unsigned input) const override;
    Levels Comparator(unsigned input, const ComparatorSignal& signal) const override;
};

} // namespace VeltraneSimulation
