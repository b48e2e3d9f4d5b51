#pragma once

#include "hardware/ModuleProbingData.h"

#include <vector>

namespace VeltraneKsm7100
{

struct ModuleBuildContext;

// The generator module as a kind of front-end module: the identifications (product,
// hardware and configware id) this firmware accepts, and the build of one module.
namespace GeneratorModuleKind
{

const std::vector<ModuleProbingData>& Identifications();

// The module hardware, its two outputs (hardware, then channel) and the module, which
// joins the tree before its outputs; the outputs take the next two generator output
// numbers.
void Build(const ModuleBuildContext& context);

} // namespace GeneratorModuleKind

} // namespace VeltraneKsm7100
