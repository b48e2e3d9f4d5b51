/*
 * Describes the front-end kinds as rows of one table, so that choosing and building a module needs
 * no code per kind: the row supplies the functions to call and the rules to apply.
 */
#include "ksm7100/ModuleKinds.h"

#include "analyzer/AnalyzerModuleKind.h"
#include "generator/GeneratorModuleKind.h"
#include "relay/RelayModuleKind.h"
#include "solidstate/SolidStateSwitchModuleKind.h"
#include "trigger/TriggerModuleKind.h"

namespace VeltraneKsm7100
{

const std::vector<ModuleKind>& ModuleKinds()
{
    // A null clock warning goes with needsClockModule false, so the flag has to be tested before
    // the text is used. With a limit of 2, a third trigger module gets the limit warning.
    static const std::vector<ModuleKind> kinds {
        {&GeneratorModuleKind::Identifications, &GeneratorModuleKind::Build, true, 5,
         "Generator module will not be instantiated (requires clock module)", "Too many generator modules"},
        {&TriggerModuleKind::Identifications, &TriggerModuleKind::Build, true, 2,
         "Trigger module will not be instantiated (requires clock module)", "Too many trigger modules"},
        {&AnalyzerModuleKind::Identifications, &AnalyzerModuleKind::Build, false, 2, nullptr,
         "Too many analyzer modules"},
        {&RelayModuleKind::Identifications, &RelayModuleKind::Build, false, 7, nullptr,
         "Too many relay switch modules"},
        {&SolidStateSwitchModuleKind::Identifications, &SolidStateSwitchModuleKind::Build, true, 5,
         "Solid-state switch module will not be instantiated (requires clock module)",
         "Too many solid-state switch modules"},
    };
    return kinds;
}

} // namespace VeltraneKsm7100
