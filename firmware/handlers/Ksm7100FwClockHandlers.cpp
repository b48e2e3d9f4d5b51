#include "Ksm7100FwClockHandlers.h"

namespace VeltraneKsm7100
{

void Ksm7100FwClockHandlers::CheckClockRunning() {}

void Ksm7100FwClockHandlers::ApplyPendingSettings() {}

void Ksm7100FwClockHandlers::ClearPending() {}

void Ksm7100FwClockHandlers::ResetSettings() {}

} // namespace VeltraneKsm7100
