#pragma once

#include "Ksm7100FwHandlerGroup.h"

namespace VeltraneKsm7100
{

// The GENerator commands, none registered yet, and the generator settings that a
// transaction stores and the firmware applies at its end, after the clock's.
class Ksm7100FwGeneratorHandlers : public Ksm7100FwHandlerGroup
{
public:
    using Ksm7100FwHandlerGroup::Ksm7100FwHandlerGroup;

    // Nothing is stored yet, so there is nothing to apply, forget or reset.
    void ApplyPendingSettings() override;
    void ClearPending() override;
    void ResetSettings() override;
};

} // namespace VeltraneKsm7100
