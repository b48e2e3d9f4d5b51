#pragma once

#include "hardware/ModuleProbingData.h"

#include <vector>

namespace VeltraneKsm7100
{

struct ModuleBuildContext;

// The analyzer module as a kind of front-end module: the identifications (product,
// hardware and configware id) this firmware accepts, and the build of one module.
namespace AnalyzerModuleKind
{

const std::vector<ModuleProbingData>& Identifications();

// The module hardware, its two inputs (children of the module) and the module.
void Build(const ModuleBuildContext& context);

} // namespace AnalyzerModuleKind

} // namespace VeltraneKsm7100
