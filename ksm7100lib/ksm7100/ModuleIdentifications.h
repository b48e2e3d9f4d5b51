#pragma once

#include "hardware/ModuleProbingData.h"

#include <vector>

namespace VeltraneKsm7100
{

// The identifications (product, hardware and configware id) that this firmware
// accepts for each module class. A probed module belongs to a class only when all
// three words equal one entry.
namespace ModuleIdentifications
{

const std::vector<ModuleProbingData>& ClockModule();
const std::vector<ModuleProbingData>& GeneratorModule();
const std::vector<ModuleProbingData>& TriggerModule();
const std::vector<ModuleProbingData>& AnalyzerModule();
const std::vector<ModuleProbingData>& RelayModule();
const std::vector<ModuleProbingData>& SolidStateSwitchModule();

} // namespace ModuleIdentifications

} // namespace VeltraneKsm7100
