#pragma once

#include "hardware/ModuleProbingData.h"

#include <vector>

namespace VeltraneKsm7100
{

struct ModuleBuildContext;

// The trigger module as a kind of front-end module: the identifications (product,
// hardware and configware id) this firmware accepts, and the build of one module.
namespace TriggerModuleKind
{

const std::vector<ModuleProbingData>& Identifications();

// The module hardware, its two outputs (the next two trigger output numbers), its two
// inputs and the module; the channels are children of the module, inputs first.
void Build(const ModuleBuildContext& context);

} // namespace TriggerModuleKind

} // namespace VeltraneKsm7100
