#pragma once

#include "Ksm7100FwHandlerGroup.h"

namespace VeltraneKsm7100
{

// The CLOCk commands, none registered yet, and the clock settings that a transaction
// stores and the firmware applies at its end. It offers the clock check that the
// other groups run before they touch the hardware.
class Ksm7100FwClockHandlers : public Ksm7100FwHandlerGroup
{
public:
    using Ksm7100FwHandlerGroup::Ksm7100FwHandlerGroup;

    // EnsureClockRunning; its failure becomes InvalidOperationException "Clock is not
    // running properly (<reason>)".
    void CheckClockRunning();
    // Under the HardwareMutex (nested when the caller holds it): re-applies the clock
    // module when its last programming failed or it is not locked. A failure of the
    // look-up or of the apply leaves as it is, the failure mark unchanged.
    void EnsureClockRunning();

    // Nothing is stored yet, so there is nothing to apply, forget or reset.
    void ApplyPendingSettings() override;
    void ClearPending() override;
    void ResetSettings() override;

private:
    // The last programming at the end of a transaction failed.
    bool m_ApplyFailed = false;
};

} // namespace VeltraneKsm7100
