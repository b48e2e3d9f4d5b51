#pragma once

#include "hardware/ModuleProbingData.h"

#include <vector>

namespace VeltraneKsm7100
{

struct ModuleBuildContext;

// The solid-state switch module as a kind of front-end module: the identifications (product,
// hardware and configware id) this firmware accepts, and the build of one module.
namespace SolidStateSwitchModuleKind
{

const std::vector<ModuleProbingData>& Identifications();

// The module hardware, its switch (the module's only child, with the next generator
// output number) and the module.
void Build(const ModuleBuildContext& context);

} // namespace SolidStateSwitchModuleKind

} // namespace VeltraneKsm7100
