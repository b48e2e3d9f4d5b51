#pragma once

#include "hardware/ModuleProbingData.h"

#include <vector>

namespace VeltraneKsm7100
{

struct ModuleBuildContext;

// One kind of front-end module: the identifications it accepts (kept in its own
// folder), the function that builds one module of it, and the rules the build
// applies first.
struct ModuleKind
{
    const std::vector<ModuleProbingData>& (*identifications)();
    void (*build)(const ModuleBuildContext& context);
    bool needsClockModule;
    // The most modules of the kind that are built.
    unsigned int limit;
    // The WARNING for a module left unbuilt for want of the clock module (none when the
    // kind needs none) and the one for a module over the limit.
    const char* clockWarning;
    const char* limitWarning;
};

// The kinds in the order in which a probed slot is matched against them: a module
// belongs to the first kind whose identifications hold all three of its ids.
const std::vector<ModuleKind>& ModuleKinds();

} // namespace VeltraneKsm7100
