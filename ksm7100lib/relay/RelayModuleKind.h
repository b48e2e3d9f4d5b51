#pragma once

#include "hardware/ModuleProbingData.h"

#include <vector>

namespace VeltraneKsm7100
{

struct ModuleBuildContext;

// The relay module as a kind of front-end module: the identifications (product,
// hardware and configware id) this firmware accepts, and the build of one module.
namespace RelayModuleKind
{

const std::vector<ModuleProbingData>& Identifications();

// The relay hardware (SPI channel slot + 1, the shared relay pacing), its two switches,
// children of the module, and the module; the switches alone are self-tested.
void Build(const ModuleBuildContext& context);

} // namespace RelayModuleKind

} // namespace VeltraneKsm7100
