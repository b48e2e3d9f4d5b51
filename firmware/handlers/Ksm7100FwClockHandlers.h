#pragma once

#include "Ksm7100FwHandlerGroup.h"

namespace VeltraneKsm7100
{

// The CLOCk commands, none registered yet, and the clock settings that a transaction
// stores and the firmware applies at its end.
class Ksm7100FwClockHandlers : public Ksm7100FwHandlerGroup
{
public:
    using Ksm7100FwHandlerGroup::Ksm7100FwHandlerGroup;

    // Makes sure the clock runs; there is no clock module driver yet.
    void CheckClockRunning();

    // Nothing is stored yet, so there is nothing to apply, forget or reset.
    void ApplyPendingSettings() override;
    void ClearPending() override;
    void ResetSettings() override;
};

} // namespace VeltraneKsm7100
